// Where everything lies in a QR symbol of versions 1 to 40: function patterns,
// the eight data masks, format and version information, codeword placement,
// the block tables, and the rendering of a module matrix with its quiet zone.
//
// Module matrices are bytes with row stride 177: module (row i, column j) at
// i * 177 + j, 1 = light, 0 = dark. Mask plane p realises the ISO/IEC 18004
// mask pattern reference p XOR 2.
#pragma once

#include <cstdint>

class BarcodeSymbol;

constexpr int kQrMaxVersion = 40;

// Tables by [version - 1] or [version - 1][level] (0 = L, 1 = M, 2 = Q, 3 = H).
extern const int32_t kQrTotalCodewords[kQrMaxVersion];
extern const int32_t kQrEccCodewords[kQrMaxVersion][4];       // total error-correction codewords
extern const int32_t kQrBlockCount[kQrMaxVersion][4];         // Reed-Solomon blocks
extern const int32_t kQrCorrectableErrors[kQrMaxVersion][4];  // errors corrected per block
// Alignment pattern centre coordinates, 0 after the last (all 0 for version 1).
extern const int32_t kQrAlignmentCoordinates[kQrMaxVersion][7];
// BCH(18,6) version information codes; 0 for versions 1..6.
extern const uint32_t kQrVersionCodes[kQrMaxVersion];
// Module values of the version information for versions 7..40: byte i is
// 1 - bit i of the code.
extern const uint8_t kQrVersionModules[kQrMaxVersion - 6][18];
// The 32 BCH(15,5) format codes for data values 0..31, before the format mask.
extern const uint16_t kQrFormatCodes[32];
constexpr uint16_t kQrFormatMask = 0x5412;  // 101010000010010

// 4 * version + 17.
inline int qrSide(int version) { return 4 * version + 17; }

// The 15 format bits (mask applied, bit 14 first) for a level and a mask plane:
// the error-correction indicator (level XOR 1), the mask reference (plane XOR
// 2) and ten BCH bits computed with the format generator polynomial.
uint16_t qrFormatBits(int level, int maskPlane);

// Fills the eight planes of the shared mask table.
void fillQrMaskTable(uint8_t* table);

// Fills the symbol's data-module map for its version: 1 on data modules, 0 on
// function modules. Versions outside 1..40 give an all-zero map.
void markFunctionModules(BarcodeSymbol* symbol);

// Places the data codewords (block after block, short blocks first) and the
// error-correction codewords of the symbol's error-correction area into the
// data modules, interleaved. singleMask false: plane p into matrix p of eight
// matrices 31,329 bytes apart; true: the symbol's mask into one matrix.
// Versions outside 1..40 write nothing.
void placeCodewords(BarcodeSymbol* symbol, const uint8_t* data, uint8_t* matrices, bool singleMask);

// Writes format information (for each matrix's mask), version information and
// the light modules of the function patterns. Dark function modules are not
// written: the matrices must already hold 0 there.
void drawFunctionModules(BarcodeSymbol* symbol, uint8_t* matrices, bool singleMask);

// Renders a finished matrix as the symbol's module image: (side + 8) * s pixels
// square, 255 light, 0 dark, four quiet-zone modules on every side. s is the
// pixel size, raised to at least 4 and stored in the symbol. False (no image
// drawn) when the image cannot be allocated or the symbol has no side.
bool renderModuleImage(BarcodeSymbol* symbol, const uint8_t* matrix, uint32_t pixelSize);

// Visits the modules of the data area in placement order: column pairs from
// the right edge, right module first, upward first and turning at each edge,
// column 6 skipped. Only modules that map marks as data are visited.
template <class Visit>
inline void walkQrDataModules(const uint8_t* map, int side, Visit&& visit) {
    bool upward = true;
    for (int right = side - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;
        for (int step = 0; step < side; ++step) {
            const int row = upward ? side - 1 - step : step;
            for (int k = 0; k < 2; ++k) {
                const int col = right - k;
                const int at = row * 177 + col;
                if (map[at]) visit(at);
            }
        }
        upward = !upward;
    }
}
