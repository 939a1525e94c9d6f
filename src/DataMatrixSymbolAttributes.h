// The DataMatrix symbol sizes the reader knows, addressed by their row number
// (the version index): the 24 square and 6 rectangular ECC 200 sizes with
// their codeword counts, and the 21 odd square sizes of the older ECC 000-140
// symbols, which are measured but never decoded.
#pragma once

#include <cstdint>

enum : uint32_t {
    kDataMatrixEcc200 = 1,  // decodable size
    kDataMatrixEcc000 = 2,  // older ECC 000-140 size: no codeword counts
};

struct DataMatrixSymbolAttribute {
    uint8_t columns;         // symbol width in modules, finder and clock borders included
    uint8_t rows;            // symbol height in modules
    uint8_t regionsAcross;   // data regions side by side
    uint8_t regionsDown;     // data regions one above the other
    uint32_t kind;           // kDataMatrixEcc200 or kDataMatrixEcc000
    uint8_t regions;         // regionsAcross * regionsDown
    uint8_t mappingColumns;  // columns - 2 * regionsAcross
    uint8_t mappingRows;     // rows - 2 * regionsDown
    uint8_t blocks;          // interleaved Reed-Solomon blocks
    uint16_t dataCodewords;  // of the whole symbol
    uint16_t eccCodewords;   // of the whole symbol
};

constexpr uint32_t kDataMatrixVersionCount = 51;
// The largest symbol (144 x 144) holds 1,558 + 620 codewords.
constexpr int kDataMatrixMaxCodewords = 2178;

// Square sizes by increasing size (both kinds mixed), then the six rectangles
// (columns before rows: index 45 is 18 wide and 8 high).
extern const DataMatrixSymbolAttribute DataMatrixSymbolAttributes[kDataMatrixVersionCount];

// True for an index below 51 taken as unsigned: the detector's "no symbol"
// index -1 fails. Check an index with it before reading its row.
inline bool isValidDataMatrixVersion(uint32_t index) { return index < kDataMatrixVersionCount; }
