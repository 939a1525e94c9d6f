// Reads the module matrix of one ECC 200 DataMatrix symbol into text: the
// codewords by the ECC 200 placement rule, Reed-Solomon correction of the
// interleaved blocks over the DataMatrix field, then the data codewords by the
// encodation schemes (ASCII, C40, Text, X12, EDIFACT, Base 256) with FNC1,
// the two macros, structured append and ECI designators.
//
// The text is NUL-ended, so zero bytes of the message (ASCII codeword 1, a
// shift-1 control 0, zero bytes of a Base 256 field) are dropped. Bytes after
// an ECI designator of ISO-8859-1 (3) or Shift JIS (20) come out as UTF-8;
// UTF-8 (26), any other designator and data without designator keep their
// bytes. FNC1 comes out as "FNC1 " (after a space unless it opens the text),
// the macro codewords 236 and 237 as "05M " and "06M ".
#pragma once

#include <cstdint>

#include "DataMatrixSymbolAttributes.h"
#include "ReedSolomonCodec.h"
#include "qor/containers.h"

// Results of decodeDataMatrix.
enum : int {
    kDataMatrixOk = 0,
    kDataMatrixReedSolomonFailed = -2,
    kDataMatrixBadVersion = -5,  // invalid index, not an ECC 200 size, or another size than the matrix
    kDataMatrixBadMatrix = -6,   // cell count outside 100..20,736, or the codeword count read is wrong
    kDataMatrixBadData = -7,     // the data codewords break the encodation rules, or the text is too long
};

class DataMatrixDecoder {
public:
    static constexpr int kTextBytes = 3131;  // 3,130 bytes of text and the NUL
    static constexpr int kMaxTextLength = kTextBytes - 1;
    static constexpr int kCodewordBytes = 2184;  // room for the 2,178 codewords of 144 x 144
    static constexpr uint32_t kNoEci = 0xFFFFFFFFu;

    DataMatrixDecoder();
    DataMatrixDecoder(const DataMatrixDecoder&) = delete;
    DataMatrixDecoder& operator=(const DataMatrixDecoder&) = delete;

    // Decodes the data codewords of the size named by versionIndex into text:
    // 0, or -7 when they break the encodation rules, when the text would pass
    // 3,130 bytes, or when versionIndex names no size. data holds at least the
    // size's data codewords.
    int dataToMessage(const uint8_t* data);

    uint32_t type;         // 0, or kBarcodeDataMatrix (10) after a successful decode
    uint8_t versionIndex;  // the size being decoded; 255 = none
    uint32_t eci;          // the last ECI designator read by dataToMessage; kNoEci = none
    char text[kTextBytes];
    ReedSolomonCodec rsCodec;  // DataMatrix field workspace
};

// matrix: the symbol's rows x columns modules, borders included (row 0 the top
// clock row, column 0 the solid finder column); 0 = dark, anything else light.
// Returns 0 (text and type set) or one of the results above; on any other
// result text and type are to be ignored.
int decodeDataMatrix(DataMatrixDecoder& state, const qor::matrix<uint8_t>& matrix, uint32_t versionIndex);

// Reads every codeword of the size named by state.versionIndex into codewords
// (room for the size's data and error-correction codewords): data first, then
// error correction, interleaved as in the symbol. True when the placement rule
// gave exactly the table's count.
bool readPlacementCodewords(const DataMatrixDecoder& state, const qor::matrix<uint8_t>& matrix, uint8_t* codewords);

// Corrects the interleaved data and error-correction codewords in place; false
// when a block cannot be corrected.
bool correctCodewordBlocks(DataMatrixDecoder& state, uint8_t* data, uint8_t* errorCorrection);
