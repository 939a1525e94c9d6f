/*
 * Checks linear encoding in BarcodeSymbol: which types are refused, the size and aspect of the
 * result, the width limit, and whether outside readers decode the drawn symbol. The tests go
 * through encode, which fills the symbol's input fields before calling encodeLinear. The reader
 * test enlarges moduleImage into a PGM file and compares the text from ZXing and zbar.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BarcodeSymbol.h"
#include "linear_test_helpers.h"
#include "support/test_support.h"

using namespace lineartest;

namespace {

// Copies the terminating zero as well, though dataLength leaves it out; the data plus that zero
// must fit in dataArea.
bool encode(BarcodeSymbol& s, uint32_t type, const std::string& data, bool caption) {
    s.barcodeType = type;
    s.dataLength = uint32_t(data.size());
    std::memcpy(s.dataArea, data.c_str(), data.size() + 1);
    return s.encodeLinear(caption);
}

TEST(LinearSymbol, TypesWithoutLinearCodecRefuse) {
    BarcodeSymbol s;
    for (uint32_t type : {0u, 1u, 9u, 10u, 12u}) EXPECT_FALSE(encode(s, type, "123456", false)) << type;
}

TEST(LinearSymbol, SizeAndAspect) {
    BarcodeSymbol s;
    ASSERT_TRUE(encode(s, kBarcodeCode39, "A", true));
    // Saved before s is encoded again below. The expected height is aspect times width, rounded
    // half up.
    const uint32_t w = s.side;
    EXPECT_EQ(s.symbolWidth(), w);
    EXPECT_FLOAT_EQ(s.aspect, 0.7f);
    EXPECT_EQ(s.symbolHeight(), uint32_t(std::floor(0.7f * float(w) + 0.5f)));
    ASSERT_TRUE(encode(s, kBarcodeCode39, "A", false));
    EXPECT_FLOAT_EQ(s.aspect, 0.4f);
    // The caption raises the aspect to 0.7 for "A" but leaves it at 0.4 for "ABC".
    ASSERT_TRUE(encode(s, kBarcodeCode39, "ABC", true));
    EXPECT_FLOAT_EQ(s.aspect, 0.4f);
    ASSERT_TRUE(encode(s, kBarcodeEAN13, "590123412345", false));
    // 0.4 * 123 is 49.2, which rounds to the 49 expected next.
    EXPECT_EQ(s.side, 123u);
    EXPECT_EQ(s.symbolHeight(), 49u);
}

// A symbol wider than a 16-bit image size cannot be drawn and is refused.
TEST(LinearSymbol, OversizedSymbolRefused) {
    BarcodeSymbol s;
    // Code 128 spends 11 modules on each of these letters: 6500 need 71500, above 65535, while 500
    // need only 5500.
    EXPECT_FALSE(encode(s, kBarcodeCode128, std::string(6500, 'a'), false));
    EXPECT_TRUE(encode(s, kBarcodeCode128, std::string(500, 'a'), false));
}

// Every linear type renders a symbol that both readers take back.
TEST(LinearSymbol, ReadersAcceptEveryType) {
    if (!testsupport::requireTool("ZXingReader") || !testsupport::requireTool("zbarimg")) return;
    struct {
        uint32_t type;
        std::string data;
        const char* format;
        // The readers report UPC differently, hence two columns. For UPC-E "000001" ZXing gives
        // the short form with number system 0 and check digit 9, while zbar gives the expanded
        // number padded to 13 digits.
        std::string zxing;  // expected texts
        std::string zbar;
    } cases[] = {
        {kBarcodeEAN8, "1234567", "EAN-8", "12345670", "12345670"},
        {kBarcodeEAN13, "590123412345", "EAN-13", "5901234123457", "5901234123457"},
        {kBarcodeUPCE, "000001", "UPC-E", "00000019", "0000100000009"},
        {kBarcodeUPCA, "03600029145", "UPC-A", "036000291452", "0036000291452"},
        {kBarcodeCode25, "12345678", "ITF", "12345678", "12345678"},
        {kBarcodeCode39, "CODE-39 $%", "Code39", "CODE-39 $%", "CODE-39 $%"},
        {kBarcodeCode128, "Hello, world 123456", "Code128", "Hello, world 123456", "Hello, world 123456"},
        {kBarcodeCode93, "CODE 93/X", "Code93", "CODE 93/X", "CODE 93/X"},
    };
    int n = 0;
    for (const auto& c : cases) {
        BarcodeSymbol s;
        ASSERT_TRUE(encode(s, c.type, c.data, false)) << c.data;
        const uint32_t w = s.symbolWidth(), h = s.symbolHeight();
        // Three pixels a module for the readers.
        testsupport::GrayImage img;
        img.width = int(3 * w + 20);
        img.height = int(h + 20);
        // Starts all white, so the 10 pixels left around the symbol act as a light border.
        img.pixels.assign(size_t(img.width) * img.height, 255);
        // Only the width is tripled: columns 0 to 2 show module 0, and rows are copied one to one.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < 3 * w; ++x) img.at(int(x + 10), int(y + 10)) = s.moduleImage[y * w + x / 3];
        const std::string path = testsupport::tempPath("linear_symbol_" + std::to_string(n++) + ".pgm");
        ASSERT_TRUE(testsupport::writePgm(path, img));
        EXPECT_EQ(zxingRead(path, c.format), c.zxing) << c.format;
        EXPECT_EQ(zbarRead(path), c.zbar) << c.format;
    }
}

}  // namespace
