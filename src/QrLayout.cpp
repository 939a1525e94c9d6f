/*
 * Holds the QR tables by version and error correction level, and turns codewords into module
 * matrices and a pixel image. The matrices have a fixed stride of 177 with 1 for light and 0 for
 * dark. markFunctionModules must run first, since placeCodewords walks the data modules it marks
 * and writes the interleaved, masked stream there. drawFunctionModules adds format bits, version
 * bits and the light function modules; the dark ones are not written, so the matrices must start
 * out zeroed. renderModuleImage then paints one finished matrix with its quiet zone.
 */
#include "QrLayout.h"

#include <cstdlib>
#include <cstring>

#include "BarcodeSymbol.h"
#include "GaloisField256.h"
#include "qor/Logger.h"

// Data and error correction codewords together, entry version - 1. The last entry, 3706, is also
// the size of the stream buffer in placeCodewords.
const int32_t kQrTotalCodewords[40] = {
    26, 44, 70, 100, 134, 172, 196, 242, 292, 346,
    404, 466, 532, 581, 655, 733, 815, 901, 991, 1085,
    1156, 1258, 1364, 1474, 1588, 1706, 1828, 1921, 2051, 2185,
    2323, 2465, 2611, 2761, 2876, 3034, 3196, 3362, 3532, 3706,
};
// Error correction codewords of the whole symbol, by version - 1 and level, where level 0 has the
// fewest. placeCodewords divides them by the block count, so a row must stay a multiple of its
// blocks: version 5, level 2 has 72 in 4 blocks, 18 each.
const int32_t kQrEccCodewords[40][4] = {
    {7, 10, 13, 17}, {10, 16, 22, 28}, {15, 26, 36, 44}, {20, 36, 52, 64},
    {26, 48, 72, 88}, {36, 64, 96, 112}, {40, 72, 108, 130}, {48, 88, 132, 156},
    {60, 110, 160, 192}, {72, 130, 192, 224}, {80, 150, 224, 264}, {96, 176, 260, 308},
    {104, 198, 288, 352}, {120, 216, 320, 384}, {132, 240, 360, 432}, {144, 280, 408, 480},
    {168, 308, 448, 532}, {180, 338, 504, 588}, {196, 364, 546, 650}, {224, 416, 600, 700},
    {224, 442, 644, 750}, {252, 476, 690, 816}, {270, 504, 750, 900}, {300, 560, 810, 960},
    {312, 588, 870, 1050}, {336, 644, 952, 1110}, {360, 700, 1020, 1200}, {390, 728, 1050, 1260},
    {420, 784, 1140, 1350}, {450, 812, 1200, 1440}, {480, 868, 1290, 1530}, {510, 924, 1350, 1620},
    {540, 980, 1440, 1710}, {570, 1036, 1530, 1800}, {570, 1064, 1590, 1890}, {600, 1120, 1680, 1980},
    {630, 1204, 1770, 2100}, {660, 1260, 1860, 2220}, {720, 1316, 1950, 2310}, {750, 1372, 2040, 2430},
};
// Blocks by version - 1 and level. When the data codewords do not divide evenly, the last blocks
// hold one more than the first.
const int32_t kQrBlockCount[40][4] = {
    {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 2, 2}, {1, 2, 2, 4},
    {1, 2, 4, 4}, {2, 4, 4, 4}, {2, 4, 6, 5}, {2, 4, 6, 6},
    {2, 5, 8, 8}, {4, 5, 8, 8}, {4, 5, 8, 11}, {4, 8, 10, 11},
    {4, 9, 12, 16}, {4, 9, 16, 16}, {6, 10, 12, 18}, {6, 10, 17, 16},
    {6, 11, 16, 19}, {6, 13, 18, 21}, {7, 14, 21, 25}, {8, 16, 20, 25},
    {8, 17, 23, 25}, {9, 17, 23, 34}, {9, 18, 25, 30}, {10, 20, 27, 32},
    {12, 21, 29, 35}, {12, 23, 34, 37}, {12, 25, 34, 40}, {13, 26, 35, 42},
    {14, 28, 38, 45}, {15, 29, 40, 48}, {16, 31, 43, 51}, {17, 33, 45, 54},
    {18, 35, 48, 57}, {19, 37, 51, 60}, {19, 38, 53, 63}, {20, 40, 56, 66},
    {21, 43, 59, 70}, {22, 45, 62, 74}, {24, 47, 65, 77}, {25, 49, 68, 81},
};
// Errors that can be corrected in one block, not in the symbol: version 5, level 0 has 26 check
// codewords in one block and corrects 13. Some small symbols list less than half, as version 1,
// level 0 with 2 for 7 codewords.
const int32_t kQrCorrectableErrors[40][4] = {
    {2, 4, 6, 8}, {4, 8, 11, 14}, {7, 13, 9, 11}, {10, 9, 13, 8},
    {13, 12, 9, 11}, {9, 8, 12, 14}, {10, 9, 9, 13}, {12, 11, 11, 13},
    {15, 11, 10, 12}, {9, 13, 12, 14}, {10, 15, 14, 12}, {12, 11, 13, 14},
    {13, 11, 12, 11}, {15, 12, 10, 12}, {11, 12, 15, 12}, {12, 14, 12, 15},
    {14, 14, 14, 14}, {15, 13, 14, 14}, {14, 13, 13, 13}, {14, 13, 15, 14},
    {14, 13, 14, 15}, {14, 14, 15, 12}, {15, 14, 15, 15}, {15, 14, 15, 15},
    {13, 14, 15, 15}, {14, 14, 14, 15}, {15, 14, 15, 15}, {15, 14, 15, 15},
    {15, 14, 15, 15}, {15, 14, 15, 15}, {15, 14, 15, 15}, {15, 14, 15, 15},
    {15, 14, 15, 15}, {15, 14, 15, 15}, {15, 14, 15, 15}, {15, 14, 15, 15},
    {15, 14, 15, 15}, {15, 14, 15, 15}, {15, 14, 15, 15}, {15, 14, 15, 15},
};
// Format codes before the XOR with kQrFormatMask. The index is the five data bits, which are also
// the top bits of the code: 0x0537 >> 10 is 1.
const uint16_t kQrFormatCodes[32] = {
    0x0000, 0x0537, 0x0A6E, 0x0F59, 0x11EB, 0x14DC, 0x1B85, 0x1EB2,
    0x23D6, 0x26E1, 0x29B8, 0x2C8F, 0x323D, 0x370A, 0x3853, 0x3D64,
    0x429B, 0x47AC, 0x48F5, 0x4DC2, 0x5370, 0x5647, 0x591E, 0x5C29,
    0x614D, 0x647A, 0x6B23, 0x6E14, 0x70A6, 0x7591, 0x7AC8, 0x7FFF,
};
// Version codes by version - 1, with the version in the top six of 18 bits: 0x07C94 >> 12 is 7.
// The zeros of versions 1 to 6 stand for no version information and are no codes to compare with.
const uint32_t kQrVersionCodes[40] = {
    0x00000, 0x00000, 0x00000, 0x00000, 0x00000, 0x00000,
    0x07C94, 0x085BC, 0x09A99, 0x0A4D3, 0x0BBF6, 0x0C762,
    0x0D847, 0x0E60D, 0x0F928, 0x10B78, 0x1145D, 0x12A17,
    0x13532, 0x149A6, 0x15683, 0x168C9, 0x177EC, 0x18EC4,
    0x191E1, 0x1AFAB, 0x1B08E, 0x1CC1A, 0x1D33F, 0x1ED75,
    0x1F250, 0x209D5, 0x216F0, 0x228BA, 0x2379F, 0x24B0B,
    0x2542E, 0x26A64, 0x27541, 0x28C69,
};

// Row and column coordinates of the alignment centres, by version - 1. Shorter rows end in zeros,
// but from version 35 all seven are in use, so a scan for the zero needs a bound too. The last
// coordinate is side - 7.
const int32_t kQrAlignmentCoordinates[kQrMaxVersion][7] = {
    {0},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
    {6, 30, 54},
    {6, 32, 58},
    {6, 34, 62},
    {6, 26, 46, 66},
    {6, 26, 48, 70},
    {6, 26, 50, 74},
    {6, 30, 54, 78},
    {6, 30, 56, 82},
    {6, 30, 58, 86},
    {6, 34, 62, 90},
    {6, 28, 50, 72, 94},
    {6, 26, 50, 74, 98},
    {6, 30, 54, 78, 102},
    {6, 28, 54, 80, 106},
    {6, 32, 58, 84, 110},
    {6, 30, 58, 86, 114},
    {6, 34, 62, 90, 118},
    {6, 26, 50, 74, 98, 122},
    {6, 30, 54, 78, 102, 126},
    {6, 26, 52, 78, 104, 130},
    {6, 30, 56, 82, 108, 134},
    {6, 34, 60, 86, 112, 138},
    {6, 30, 58, 86, 114, 142},
    {6, 34, 62, 90, 118, 146},
    {6, 30, 54, 78, 102, 126, 150},
    {6, 24, 50, 76, 102, 128, 154},
    {6, 28, 54, 80, 106, 132, 158},
    {6, 32, 58, 84, 110, 136, 162},
    {6, 26, 54, 82, 110, 138, 166},
    {6, 30, 58, 86, 114, 142, 170},
};

namespace {

// The side of version 40, 4 * 40 + 17. All versions share it, so a module has the same offset
// whatever the symbol's size.
constexpr int S = 177;  // row stride

// Every function-module region is written through these helpers.
void fillRect(uint8_t* m, int row0, int col0, int rows, int cols, uint8_t value) {
    for (int i = row0; i < row0 + rows; ++i) std::memset(m + i * S + col0, value, size_t(cols));
}

// Calls f(row, col) for every alignment pattern centre of the version.
template <class F>
void forEachAlignmentCentre(int version, int side, F&& f) {
    if (version < 2) return;
    // Versions 2 to 6 have the coordinates 6 and side - 7, and three of their four pairs fall on
    // finder patterns, which leaves one centre.
    if (version < 7) {
        f(side - 7, side - 7);
        return;
    }
    const int32_t* c = kQrAlignmentCoordinates[version - 1];
    int count = 0;
    while (count < 7 && c[count] != 0) ++count;
    const int last = c[count - 1];
    for (int a = 0; a < count; ++a)
        for (int b = 0; b < count; ++b) {
            const int r = c[a], col = c[b];
            // These three pairs lie on the finder patterns. Version 7 keeps 6 of its 9 pairs.
            if ((r == 6 && col == 6) || (r == 6 && col == last) || (r == last && col == 6)) continue;
            f(r, col);
        }
}

// Writes ones and nothing else: the dark squares, centres and timing modules are whatever was
// there, so they need a zeroed matrix.
void drawLightFunctionModules(uint8_t* m, int version, int side) {
    // Finder rings one module inside the outer squares.
    const int finders[3][2] = {{0, 0}, {0, side - 7}, {side - 7, 0}};
    for (const auto& fp : finders) {
        const int r = fp[0], c = fp[1];
        for (int k = 1; k <= 5; ++k) {
            m[(r + 1) * S + c + k] = 1;
            m[(r + 5) * S + c + k] = 1;
            m[(r + k) * S + c + 1] = 1;
            m[(r + k) * S + c + 5] = 1;
        }
    }
    // Separators.
    for (int k = 0; k < 8; ++k) {
        m[7 * S + k] = 1;
        m[k * S + 7] = 1;
        m[7 * S + side - 8 + k] = 1;
        m[k * S + side - 8] = 1;
        m[(side - 8) * S + k] = 1;
        m[(side - 8 + k) * S + 7] = 1;
    }
    // Timing patterns: light at odd positions.
    for (int k = 9; k < side - 8; k += 2) {
        m[6 * S + k] = 1;
        m[k * S + 6] = 1;
    }
    // Alignment rings.
    forEachAlignmentCentre(version, side, [&](int r, int c) {
        // The 3 x 3 ring around the centre is light; the centre and the outer 5 x 5 square stay
        // dark.
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
                if (dr != 0 || dc != 0) m[(r + dr) * S + c + dc] = 1;
    });
}

// Writes the 15 format bits twice, so that one copy can be lost. A set bit is a dark module, hence
// the inversion to 0.
void drawFormatBits(uint8_t* m, int side, uint16_t bits) {
    auto value = [&](int bit) { return uint8_t(1 - ((bits >> bit) & 1)); };
    for (int b = 14; b >= 9; --b) m[8 * S + (14 - b)] = value(b);
    // Bits 8 to 6 turn the corner at (8, 8) and step over column 6 and row 6, which belong to the
    // timing patterns.
    m[8 * S + 7] = value(8);
    m[8 * S + 8] = value(7);
    m[7 * S + 8] = value(6);
    for (int b = 5; b >= 0; --b) m[b * S + 8] = value(b);
    // The second copy is split: bits 14 to 8 go up column 8 from the bottom, bits 7 to 0 along row
    // 8 to the right edge. Module (side - 8, 8) just above the lower part is left untouched and so
    // stays dark, as the standard wants it.
    for (int b = 14; b >= 8; --b) m[(side - 1 - (14 - b)) * S + 8] = value(b);
    for (int b = 7; b >= 0; --b) m[8 * S + side - 1 - b] = value(b);
}

void drawVersionBits(uint8_t* m, int version, int side) {
    if (version < 7) return;
    const uint8_t* v = kQrVersionModules[version - 7];
    // Two copies, one the transpose of the other: 3 rows by 6 columns at the bottom left, 6 by 3
    // at the top right. Entry 4 goes to row side - 10, column 1, and to row 1, column side - 10.
    for (int i = 0; i < 18; ++i) {
        m[(side - 11 + i % 3) * S + i / 3] = v[i];
        m[(i / 3) * S + side - 11 + i % 3] = v[i];
    }
}

// Guards the table lookups at version - 1, and a null symbol.
bool validVersion(const BarcodeSymbol* symbol) {
    return symbol && symbol->version >= 1 && symbol->version <= kQrMaxVersion;
}

}  // namespace

// The codes of kQrVersionCodes as module values, lowest bit first and inverted, since 1 is light
// here. Version 7 is 0x07C94, whose low bits 0, 0, 1, 0 become 1, 1, 0, 1. A change in one table
// has to be made in the other.
const uint8_t kQrVersionModules[kQrMaxVersion - 6][18] = {
    {1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1},
    {1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1},
    {0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1},
    {0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1},
    {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1},
    {1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1},
    {0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1},
    {0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1},
    {1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1},
    {1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1},
    {0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1},
    {0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1},
    {1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1},
    {1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1},
    {0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1},
    {0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1},
    {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1},
    {1, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1},
    {0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1},
    {0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1},
    {1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1},
    {1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1},
    {0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1},
    {1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1},
    {0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0},
    {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 0},
    {1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0},
    {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0},
    {0, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0},
    {1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0},
    {1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0},
    {0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 1, 0},
    {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0},
};

uint16_t qrFormatBits(int level, int maskPlane) {
    // Both numbers are translated to the standard's. Levels 0, 1, 2, 3 become 1, 0, 3, 2, and mask
    // plane p of fillQrMaskTable is the standard's pattern p ^ 2: plane 0, every third column, is
    // pattern 2. Level 0 with plane 0 gives 8 + 2 = 10.
    const uint8_t data = uint8_t((((level ^ 1) & 3) << 3) | ((maskPlane ^ 2) & 7));
    uint8_t message[15] = {};
    for (int i = 0; i < 5; ++i) message[i] = (data >> (4 - i)) & 1;
    // The data bits are the top coefficients of a degree 14 polynomial, the other ten being zero.
    // This is the data shifted by ten places, as the division for the check bits needs it.
    BinaryPolynomial dividend(message, 14);
    BinaryPolynomial parity = BinaryPolynomial::remainder(dividend, formatBchGenerator());
    uint16_t bits = uint16_t(data) << 10;
    if (parity.valid())
        for (uint32_t i = 0; i <= parity.degree; ++i)
            bits |= uint16_t(parity.first[i] & 1) << (parity.degree - i);
    return uint16_t(bits ^ kQrFormatMask);
}

// Fills eight planes of S * S bytes, which must match the kMatrixBytes steps placeCodewords takes.
// The patterns depend on row i and column j alone, so one table serves every version.
void fillQrMaskTable(uint8_t* table) {
    if (!table) return;
    for (int p = 0; p < 8; ++p) {
        uint8_t* plane = table + size_t(p) * S * S;
        for (int i = 0; i < S; ++i)
            for (int j = 0; j < S; ++j) {
                bool invert = false;
                switch (p) {
                    case 0: invert = j % 3 == 0; break;
                    case 1: invert = (i + j) % 3 == 0; break;
                    case 2: invert = (i + j) % 2 == 0; break;
                    case 3: invert = i % 2 == 0; break;
                    case 4: invert = ((i * j) % 2 + (i * j) % 3) % 2 == 0; break;
                    case 5: invert = ((i + j) % 2 + (i * j) % 3) % 2 == 0; break;
                    case 6: invert = (i / 2 + j / 3) % 2 == 0; break;
                    // i * j divisible by 6 is the same as both i * j % 2 and i * j % 3 being zero.
                    default: invert = (i * j) % 6 == 0; break;
                }
                // The value is 0 where the mask inverts. A set data bit is dark, but dark is
                // stored as 0, so the XOR in placeCodewords has to flip exactly the modules the
                // mask leaves alone.
                plane[i * S + j] = invert ? 0 : 1;
            }
    }
}

// Leaves 1 in the modules that carry codewords and 0 everywhere else. The whole map is cleared
// first, so an invalid version ends with no data modules instead of those of an earlier symbol.
void markFunctionModules(BarcodeSymbol* symbol) {
    if (!symbol) return;
    uint8_t* map = symbol->dataModuleMap;
    std::memset(map, 0, BarcodeSymbol::kMatrixBytes);
    if (!validVersion(symbol)) return;
    const int version = symbol->version, side = qrSide(version);
    fillRect(map, 0, 0, side, side, 1);
    // The corner blocks take in the finder patterns with their separators and the format bits
    // beside them. Version 1 is left with 441 - 81 - 72 - 72 - 4 - 4 = 208 modules, exactly its 26
    // codewords.
    fillRect(map, 0, 0, 9, 9, 0);
    fillRect(map, 0, side - 8, 9, 8, 0);
    fillRect(map, side - 8, 0, 8, 9, 0);
    fillRect(map, 6, 9, 1, side - 17, 0);
    fillRect(map, 9, 6, side - 17, 1, 0);
    forEachAlignmentCentre(version, side, [&](int r, int c) { fillRect(map, r - 2, c - 2, 5, 5, 0); });
    if (version >= 7) {
        fillRect(map, 0, side - 11, 6, 3, 0);
        fillRect(map, side - 11, 0, 3, 6, 0);
    }
}

// Interleaves the blocks and writes them, masked, into the data modules. `data` holds the blocks
// one after another; symbol->eccArea must already hold their check codewords, e for each block.
// With singleMask one plane is written with symbol->mask, otherwise eight, one for each mask, so
// `matrices` needs room for eight.
void placeCodewords(BarcodeSymbol* symbol, const uint8_t* data, uint8_t* matrices, bool singleMask) {
    if (!validVersion(symbol) || !data || !matrices) return;
    const uint8_t* masks = BarcodeSymbol::maskTable();
    if (!masks) return;
    const int version = symbol->version, level = int(symbol->errorCorrection & 3);
    const int side = qrSide(version);
    const int D = qrCapacity(3, version, level);
    const int blocks = kQrBlockCount[version - 1][level];
    const int e = kQrEccCodewords[version - 1][level] / blocks;
    const int k = D / blocks;
    // The first blocks have k codewords and the others k + 1. Version 5, level 2 has 134 - 72 = 62
    // data codewords in 4 blocks: k = 15, two blocks of 15, then two of 16. An even division makes
    // all of them short.
    const int shortBlocks = blocks - D % blocks;
    const int total = kQrTotalCodewords[version - 1];

    // Interleaved codeword stream.
    uint8_t stream[3706];
    int n = 0;
    for (int i = 0; i <= k; ++i)
        for (int b = 0; b < blocks; ++b) {
            // In the extra round i = k the short blocks have nothing left.
            if (i == k && b < shortBlocks) continue;
            // Each long block before b moves its start by one more: in the example above the
            // blocks start at 0, 15, 30 and 46.
            stream[n++] = data[b * k + (b > shortBlocks ? b - shortBlocks : 0) + i];
        }
    for (int i = 0; i < e; ++i)
        for (int b = 0; b < blocks; ++b) stream[n++] = symbol->eccArea[b * e + i];

    const int planes = singleMask ? 1 : 8;
    int bit = 0;
    walkQrDataModules(symbol->dataModuleMap, side, [&](int at) {
        const int byte = bit >> 3;
        // Highest bit first. Some versions have a few modules more than codeword bits, 359 for 352
        // in version 2; these get a 0, which is masked like the rest.
        const uint8_t value = byte < total ? uint8_t((stream[byte] >> (7 - (bit & 7))) & 1) : 0;
        ++bit;
        for (int p = 0; p < planes; ++p) {
            const int plane = singleMask ? (symbol->mask & 7) : p;
            matrices[size_t(p) * BarcodeSymbol::kMatrixBytes + at] =
                uint8_t(value ^ masks[size_t(plane) * BarcodeSymbol::kMatrixBytes + at]);
        }
    });
}

// Completes the matrices placeCodewords wrote, with the same singleMask: each plane's format bits
// must name the mask its data was written with, or the symbol decodes to nonsense.
void drawFunctionModules(BarcodeSymbol* symbol, uint8_t* matrices, bool singleMask) {
    if (!validVersion(symbol) || !matrices) return;
    const int version = symbol->version, side = qrSide(version);
    const int level = int(symbol->errorCorrection & 3);
    const int planes = singleMask ? 1 : 8;
    for (int p = 0; p < planes; ++p) {
        uint8_t* m = matrices + size_t(p) * BarcodeSymbol::kMatrixBytes;
        const int plane = singleMask ? (symbol->mask & 7) : p;
        drawFormatBits(m, side, qrFormatBits(level, plane));
        drawVersionBits(m, version, side);
        drawLightFunctionModules(m, version, side);
    }
}

// Paints one matrix, 0 as black, into symbol->moduleImage, which the symbol owns. A pixelSize
// below the default is raised to it.
bool renderModuleImage(BarcodeSymbol* symbol, const uint8_t* matrix, uint32_t pixelSize) {
    if (!symbol || !matrix || symbol->side == 0 || symbol->side > uint32_t(S)) return false;
    if (pixelSize < BarcodeSymbol::kDefaultPixelSize) pixelSize = BarcodeSymbol::kDefaultPixelSize;
    symbol->modulePixelSize = pixelSize;
    const size_t side = symbol->side, s = pixelSize;
    // Four light modules of quiet zone on each side: version 1 comes out 29 modules wide.
    const size_t width = (side + 8) * s;
    // The old buffer is reused, so it must be null or come from malloc. The result goes to a local
    // first: on failure the old block is still allocated, and the symbol must not lose its
    // pointer.
    void* grown = std::realloc(symbol->moduleImage, width * width);
    if (!grown) {
        QLOG_ERROR("Memory allocation failed %d bytes\n", int(width * width));
        return false;
    }
    uint8_t* image = static_cast<uint8_t*>(grown);
    symbol->moduleImage = image;
    std::memset(image, 255, width * width);
    for (size_t i = 0; i < side; ++i)
        for (size_t j = 0; j < side; ++j) {
            if (matrix[i * S + j] != 0) continue;
            // Module (i, j) starts 4 + i modules down and 4 + j across. The light ones are there
            // from the fill with 255.
            for (size_t y = 0; y < s; ++y) std::memset(image + (4 * s + i * s + y) * width + 4 * s + j * s, 0, s);
        }
    return true;
}
