/*
 * Checks the QR tables and drawing routines against values worked out independently. Three small
 * helpers recompute check codes, module counts and alignment centres by formula, and the table
 * tests compare the stored tables with them. The layout tests then follow the drawing order: mark
 * the function modules, place the codewords, draw the function modules, render the image. Matrices
 * are flat arrays with row stride S whatever the symbol's side, and a module is 0 when dark and 1
 * when light. The last two tests decode symbols made by external tools and compare the redrawn
 * matrix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "BarcodeSymbol.h"
#include "QRDecoder.h"
#include "QrLayout.h"
#include "qr_test_helpers.h"
#include "support/test_support.h"

namespace {

constexpr int S = BarcodeSymbol::kQrStride;

// BCH code word: data followed by the remainder of data * x^(degree of g) by g.
uint32_t bchCode(uint32_t data, uint32_t g) {
    // The degree is the position of the highest set bit of g: 10 for 0x537 and 12 for 0x1F25.
    int degree = 0;
    while ((g >> (degree + 1)) != 0) ++degree;
    uint32_t r = data << degree;
    // Working from the top bit down, each XOR clears the current bit and touches only lower ones,
    // so r ends below 1 << degree and the OR cannot overlap the data. With data 1 and g 0x537, r
    // goes from 0x400 to 0x137 and the result is 0x537.
    for (int bit = 31; bit >= degree; --bit)
        if (r & (1u << bit)) r ^= g << (bit - degree);
    return (data << degree) | r;
}

// Codewords from the module count: side^2 minus function patterns, over 8.
int rawDataModules(int v) {
    // Counts modules, not codewords; callers divide by 8. Version 1 gives (16 + 128) * 1 + 64 =
    // 208.
    int r = (16 * v + 128) * v + 64;
    if (v >= 2) {
        const int a = v / 7 + 2;
        // Removes a * a - 3 alignment patterns of 25 modules, adding back the 5 modules that each
        // of 2 * (a - 2) patterns shares with a timing line. Version 2 has a = 2, so 25 go and 384
        // becomes 359.
        r -= (25 * a - 10) * a - 55;
        // From version 7 on, two version information blocks of 18 modules each are taken out.
        if (v >= 7) r -= 36;
    }
    return r;
}

std::vector<int> alignmentCentres(int v) {
    if (v == 1) return {};
    const int count = v / 7 + 2, side = 4 * v + 17;
    // Integer division followed by doubling keeps the step even. Version 7 gives 35 / 4 * 2 = 16
    // and so centres 6, 22, 38. Version 32 is the exception, as the formula would yield 28 there.
    const int step = v == 32 ? 26 : (v * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> c(static_cast<size_t>(count));
    c[0] = 6;
    // Filled from the far edge inwards, so any uneven spacing falls between the fixed 6 and the
    // second centre.
    for (int i = count - 1, pos = side - 7; i >= 1; --i, pos -= step) c[size_t(i)] = pos;
    return c;
}

TEST(QrTables, CodewordsAndBlocksAreConsistent) {
    for (int v = 1; v <= 40; ++v) {
        EXPECT_EQ(kQrTotalCodewords[v - 1], rawDataModules(v) / 8) << v;
        for (int l = 0; l < 4; ++l) {
            const int E = kQrEccCodewords[v - 1][l], m = kQrBlockCount[v - 1][l], t = kQrCorrectableErrors[v - 1][l];
            // Must hold before the division below, or e would not be the exact error correction
            // length of one block.
            ASSERT_EQ(E % m, 0) << v << "-" << l;
            const int e = E / m;
            // Misdecode-protection codewords of ISO/IEC 18004 Table 9: 1-L 3, 1-M 2, 1-Q and 1-H 1, 2-L 2, 3-L 1.
            int p = 0;
            if (v == 1) p = l == 0 ? 3 : l == 1 ? 2 : 1;
            if (v == 2 && l == 0) p = 2;
            if (v == 3 && l == 0) p = 1;
            // Two check codewords are spent per corrected error, after p is set aside. For 1-L, 26
            // - 19 = 7 check codewords less 3 leaves t = 2.
            EXPECT_EQ(t, (e - p) / 2) << v << "-" << l;
            EXPECT_EQ(qrCapacity(3, v, l), kQrTotalCodewords[v - 1] - E);
            // Every data block is longer than its error correction.
            EXPECT_GT((kQrTotalCodewords[v - 1] - E) / m, 0);
        }
    }
    EXPECT_EQ(kQrTotalCodewords[0], 26);
    EXPECT_EQ(kQrTotalCodewords[39], 3706);
    EXPECT_EQ(kQrEccCodewords[39][3], 2430);
    EXPECT_EQ(kQrBlockCount[39][3], 81);
    EXPECT_EQ(kQrCorrectableErrors[39][3], 15);
}

TEST(QrTables, FormatAndVersionCodesAreTheirBchCodes) {
    for (uint32_t d = 0; d < 32; ++d) EXPECT_EQ(kQrFormatCodes[d], bchCode(d, 0x537)) << d;
    EXPECT_EQ(kQrFormatCodes[1], 0x537);
    for (int v = 1; v <= 40; ++v) {
        EXPECT_EQ(kQrVersionCodes[v - 1], v < 7 ? 0u : bchCode(uint32_t(v), 0x1F25)) << v;
        // The v >= 7 test sits in the loop condition so that v - 7 never indexes below zero.
        // Stored modules are the inverse of the code bits, since a set bit is drawn dark, as 0.
        for (int i = 0; v >= 7 && i < 18; ++i)
            EXPECT_EQ(kQrVersionModules[v - 7][i], 1 - ((kQrVersionCodes[v - 1] >> i) & 1)) << v << " bit " << i;
    }
    EXPECT_EQ(kQrVersionCodes[6], 0x7C94u);
    for (int level = 0; level < 4; ++level)
        for (int plane = 0; plane < 8; ++plane) {
            // Levels are numbered L, M, Q, H here, and flipping the low bit gives the standard's
            // indicator: L becomes 1, M 0, Q 3, H 2. Planes differ from mask references by bit 1,
            // so plane 2 is reference 0.
            const uint32_t data = uint32_t(((level ^ 1) << 3) | (plane ^ 2));
            EXPECT_EQ(qrFormatBits(level, plane), bchCode(data, 0x537) ^ 0x5412);
        }
}

TEST(QrTables, AlignmentCoordinates) {
    for (int v = 1; v <= 40; ++v) {
        std::vector<int> expect = alignmentCentres(v);
        // Slots beyond the version's own centres must be zero, which for version 1 means all
        // seven.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(kQrAlignmentCoordinates[v - 1][i], i < int(expect.size()) ? expect[size_t(i)] : 0)
                << v << " " << i;
    }
}

TEST(QrMasks, PlanesRealiseTheStandardPatterns) {
    auto symbol = std::make_unique<BarcodeSymbol>();
    const uint8_t* table = BarcodeSymbol::maskTable();
    ASSERT_NE(table, nullptr);
    for (int p = 0; p < 8; ++p) {
        const int ref = p ^ 2;
        for (int i = 0; i < S; ++i)
            for (int j = 0; j < S; ++j) {
                bool inverted = false;
                switch (ref) {  // ISO/IEC 18004 mask conditions by reference
                    case 0: inverted = (i + j) % 2 == 0; break;
                    case 1: inverted = i % 2 == 0; break;
                    case 2: inverted = j % 3 == 0; break;
                    case 3: inverted = (i + j) % 3 == 0; break;
                    case 4: inverted = (i / 2 + j / 3) % 2 == 0; break;
                    case 5: inverted = (i * j) % 2 + (i * j) % 3 == 0; break;
                    case 6: inverted = ((i * j) % 2 + (i * j) % 3) % 2 == 0; break;
                    default: inverted = ((i + j) % 2 + (i * j) % 3) % 2 == 0; break;
                }
                // The table holds 0 where the mask inverts a module and 1 where it leaves it
                // alone. Planes lie one after another, S * S entries each.
                ASSERT_EQ(table[p * S * S + i * S + j], inverted ? 0 : 1) << p << " " << i << "," << j;
            }
    }
}

TEST(QrLayout, DataModuleCounts) {
    auto symbol = std::make_unique<BarcodeSymbol>();
    for (int v = 1; v <= 40; ++v) {
        symbol->version = uint8_t(v);
        markFunctionModules(symbol.get());
        int count = 0;
        // Map entries are 1 for data modules and 0 otherwise, so their sum is the data module
        // count.
        for (int i = 0; i < S * S; ++i) count += symbol->dataModuleMap[i];
        EXPECT_EQ(count, rawDataModules(v)) << v;
        // Nothing outside the side is marked.
        const int side = qrSide(v);
        for (int i = 0; i < S; ++i)
            for (int j = 0; j < S; ++j)
                if (i >= side || j >= side) {
                    ASSERT_EQ(symbol->dataModuleMap[i * S + j], 0);
                }
    }
    // Going back from version 40 to 1 on the same symbol shows that marking clears what a larger
    // version left behind.
    symbol->version = 1;
    markFunctionModules(symbol.get());
    int v1 = 0;
    for (int i = 0; i < S * S; ++i) v1 += symbol->dataModuleMap[i];
    EXPECT_EQ(v1, 208);
    symbol->version = 2;
    markFunctionModules(symbol.get());
    int v2 = 0;
    for (int i = 0; i < S * S; ++i) v2 += symbol->dataModuleMap[i];
    // 359 is 44 codewords of 8 bits plus 7 remainder modules.
    EXPECT_EQ(v2, 359);
    // An out-of-range version must still wipe the version 2 marks, leaving the map empty.
    symbol->version = 41;
    markFunctionModules(symbol.get());
    for (int i = 0; i < S * S; ++i) ASSERT_EQ(symbol->dataModuleMap[i], 0);
}

TEST(QrLayout, Version7AlignmentPatternsAndVersionInformation) {
    auto symbol = std::make_unique<BarcodeSymbol>();
    symbol->version = 7;
    symbol->side = 45;
    symbol->errorCorrection = 1;
    symbol->mask = 0;
    markFunctionModules(symbol.get());
    std::vector<uint8_t> m(size_t(S) * S, 0);
    drawFunctionModules(symbol.get(), m.data(), true);
    // Centres 6, 22 and 38 make nine pairs; (6, 6), (6, 38) and (38, 6) are left out because
    // finder patterns stand there.
    const int centres[6][2] = {{6, 22}, {22, 6}, {22, 22}, {22, 38}, {38, 22}, {38, 38}};
    for (const auto& c : centres) {
        for (int dr = -2; dr <= 2; ++dr)
            for (int dc = -2; dc <= 2; ++dc) {
                EXPECT_EQ(symbol->dataModuleMap[(c[0] + dr) * S + c[1] + dc], 0);
                // Distance 1 from the centre is the light ring; the centre itself and the border
                // at distance 2 are dark.
                const bool ring = std::max(std::abs(dr), std::abs(dc)) == 1;
                EXPECT_EQ(m[(c[0] + dr) * S + c[1] + dc], ring ? 1 : 0) << c[0] << "," << c[1];
            }
    }
    // Bit i goes to row 34 + i % 3, column i / 3, and to the transposed position. Bit 2 of 0x7C94
    // is set, so (36, 0) and (0, 36) are dark.
    for (int i = 0; i < 18; ++i) {
        const int bit = (0x7C94 >> i) & 1;
        EXPECT_EQ(m[(45 - 11 + i % 3) * S + i / 3], 1 - bit);
        EXPECT_EQ(m[(i / 3) * S + 45 - 11 + i % 3], 1 - bit);
    }
    // Version 6 carries none: those modules are data.
    symbol->version = 6;
    markFunctionModules(symbol.get());
    EXPECT_EQ(symbol->dataModuleMap[0 * S + 41 - 11], 1);
}

TEST(QrLayout, FormatInformationOfLevelMWithMaskReference0) {
    auto symbol = std::make_unique<BarcodeSymbol>();
    symbol->version = 1;
    symbol->errorCorrection = 1;  // M
    symbol->mask = 2;             // plane 2 = ISO reference 0
    std::vector<uint8_t> m(size_t(S) * S, 0);
    drawFunctionModules(symbol.get(), m.data(), true);
    // Bits 14..0 along row 8 (columns 0..5, 7, then 13..20): dark at bits 14, 12, 10, 4, 1.
    const int cols[15] = {0, 1, 2, 3, 4, 5, 7, 13, 14, 15, 16, 17, 18, 19, 20};
    // Column 6 is skipped because the vertical timing line crosses row 8 there. Level M with
    // reference 0 has all-zero data, so the pattern seen is the constant 0x5412 itself.
    for (int k = 0; k < 15; ++k) {
        const int bit = 14 - k;
        const bool dark = bit == 14 || bit == 12 || bit == 10 || bit == 4 || bit == 1;
        EXPECT_EQ(m[8 * S + cols[k]], dark ? 0 : 1) << "bit " << bit;
    }
    // The dark module stays dark.
    EXPECT_EQ(m[13 * S + 8], 0);
}

TEST(QrLayout, EightMaskPlacementAgreesWithSingleMask) {
    auto symbol = std::make_unique<BarcodeSymbol>();
    std::mt19937 rng(3);
    symbol->version = 9;
    symbol->errorCorrection = 2;
    markFunctionModules(symbol.get());
    std::vector<uint8_t> data(2956);
    for (auto& b : data) b = uint8_t(rng());
    for (auto& b : symbol->eccArea) b = uint8_t(rng());
    std::vector<uint8_t> all(size_t(8) * S * S, 0), one(size_t(S) * S, 0);
    placeCodewords(symbol.get(), data.data(), all.data(), false);
    drawFunctionModules(symbol.get(), all.data(), false);
    for (int p = 0; p < 8; ++p) {
        symbol->mask = uint8_t(p);
        // Cleared for each mask so that modules from the previous pass cannot hide one that was
        // not written.
        std::fill(one.begin(), one.end(), 0);
        placeCodewords(symbol.get(), data.data(), one.data(), true);
        drawFunctionModules(symbol.get(), one.data(), true);
        // Compares the whole stride area, including the part outside the symbol, which starts as
        // zero in both buffers.
        ASSERT_TRUE(std::equal(one.begin(), one.end(), all.begin() + p * S * S)) << p;
    }
}

TEST(QrLayout, RenderedImageHasTheQuietZone) {
    auto symbol = std::make_unique<BarcodeSymbol>();
    symbol->version = 1;
    symbol->side = 21;
    symbol->barcodeType = kBarcodeQR;
    std::vector<uint8_t> m(size_t(S) * S, 1);
    m[0] = 0;
    m[20 * S + 20] = 0;
    ASSERT_TRUE(renderModuleImage(symbol.get(), m.data(), 2));  // raised to 4
    EXPECT_EQ(symbol->modulePixelSize, 4u);
    // (21 modules + 4 quiet modules on both sides) * 4 pixels = 116.
    EXPECT_EQ(symbol->symbolWidth(), 116u);
    EXPECT_EQ(symbol->symbolHeight(), 116u);
    const uint8_t* img = symbol->moduleImage;
    int first = -1;
    for (int i = 0; i < 116 * 116 && first < 0; ++i)
        if (img[i] == 0) first = i;
    // The dark corner module starts after 4 * 4 = 16 quiet pixels in both directions.
    EXPECT_EQ(first, 16 * 116 + 16);
    int dark = 0;
    for (int i = 0; i < 116 * 116; ++i) dark += img[i] == 0;
    EXPECT_EQ(dark, 2 * 16);
    // Pixel 99 is the last of module 20 and pixel 100 the first of the quiet zone, so this pair
    // pins the far edge.
    EXPECT_EQ(img[(16 + 80 + 3) * 116 + 16 + 80 + 3], 0);
    EXPECT_EQ(img[(16 + 84) * 116 + 16 + 84], 255);
    symbol->side = 0;
    EXPECT_FALSE(renderModuleImage(symbol.get(), m.data(), 4));
}

// The corrected symbol that the decoder redraws equals the oracle's matrix
// module for module: function patterns, format and version information,
// codeword placement and masks all match an independent generator.
TEST(QrLayout, RedrawnSymbolsEqualQrencodeForEveryVersion) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(21);
    auto dec = std::make_unique<QRDecoder>();
    const char* levels = "LMQH";
    for (int v = 1; v <= 40; ++v) {
        // Cycling the level with the version uses each of the four levels ten times over the 40
        // versions.
        const int l = v % 4;
        // The modulo gives 0 to capacity - 1, so adding 1 keeps the requested size between 1 and
        // the full capacity.
        const std::string text = qrtest::randomUtf8(rng, size_t(1 + rng() % uint32_t(qrCapacity(4, v, l))));
        qrtest::Modules mod;
        ASSERT_TRUE(qrtest::qrencodeModules("-8 -v " + std::to_string(v) + " -l " + levels[l], text, mod));
        ASSERT_EQ(mod.side, qrSide(v));
        ASSERT_EQ(dec->decodeQR(mod.cells.data(), mod.side), 0) << v;
        for (int i = 0; i < mod.side; ++i)
            for (int j = 0; j < mod.side; ++j)
                ASSERT_EQ(dec->workMatrix[i * S + j], mod.dark(i, j) ? 0 : 1) << "version " << v << " at " << i << "," << j;
    }
}

TEST(QrLayout, EveryMaskMatchesZint) {
    if (!testsupport::requireTool("zint")) return;
    auto dec = std::make_unique<QRDecoder>();
    for (int ref = 0; ref < 8; ++ref) {
        qrtest::Modules mod;
        ASSERT_TRUE(qrtest::zintModules("--mask=" + std::to_string(ref) + " --vers=7", "MASK TEST 0123", mod));
        ASSERT_EQ(dec->decodeQR(mod.cells.data(), mod.side), 0) << ref;
        // The decoder stores the plane number, so bit 1 is flipped to get back the reference
        // passed to the tool.
        EXPECT_EQ(dec->mask ^ 2, ref);
        for (int i = 0; i < mod.side; ++i)
            for (int j = 0; j < mod.side; ++j)
                ASSERT_EQ(dec->workMatrix[i * S + j], mod.dark(i, j) ? 0 : 1) << "mask " << ref;
    }
}

}  // namespace
