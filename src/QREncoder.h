// QR symbol generation: text to data codewords, Reed-Solomon codewords, the
// eight masked matrices, the mask of least penalty and the module image.
// Linear types are handed to BarcodeSymbol::encodeLinear.
#pragma once

#include <cstdint>

#include "BarcodeSymbol.h"

class QREncoder : public BarcodeSymbol {
public:
    static constexpr int kMaxTextLength = kDataAreaBytes - 1;  // the text and its NUL fill the data area
    static constexpr uint32_t kDataCodewordBytes = 2956;        // most data codewords of any version and level

    QREncoder() {}
    ~QREncoder() override {}

    // text: NUL-terminated bytes. type: a BarcodeType; 1 (QR) and 9 (Micro QR)
    // both make a regular QR symbol, whose type is then 1 so that symbolWidth
    // and symbolHeight measure its image; other nonzero types a linear symbol
    // with flag as its caption flag. mode: QR mode indicator, 1 numeric, 2
    // alphanumeric, 4 byte (Shift JIS-like bytes through JIS X 0201 when that
    // converts them whole), 7 UTF-8 byte mode (with flag: behind a byte-order
    // mark); every other mode is written as byte mode. level: 0 = L .. 3 = H.
    // True when the module image was made.
    bool encodeQR(const char* text, uint32_t type, int mode, int level, uint8_t flag);

    // Data and error-correction codewords, placement, mask choice and module
    // image for the stored version, level, mode, data length and data area.
    bool buildQRCodewords(uint32_t pixelSize);

    // Stores in mask the index of the matrix (eight matrices 31,329 bytes
    // apart) with the lowest penalty; ties go to the lower index.
    void chooseQRMask(const uint8_t* matrices);
};

// Penalty of a side x side module matrix (row stride 177, 1 light, 0 dark)
// as the mask choice scores it.
int32_t qrMaskPenalty(const uint8_t* matrix, int side);
