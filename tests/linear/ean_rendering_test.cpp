/*
 * Renders EAN-8, EAN-13, UPC-A and UPC-E through LinearEAN and checks the completed text, the
 * bars, the caption layout and the refusals. Tests call render on a fresh Rendered, which keeps
 * the first pixel row together with the codec and the DecodedText, because renderSymbol leaves its
 * results in both. Expected check digits come from fixed examples or from standardCheck, which for
 * UPC-E works on the number expanded by upcEToUpcA. Bars are compared with zint's runs, and
 * enlarged images are given to ZXing and zbar.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "BarcodeSymbol.h"
#include "LinearEAN.h"
#include "linear_test_helpers.h"
#include "support/test_support.h"

using namespace lineartest;

namespace {

// Renders one row of `width` pixels (0: the symbol's width in modules).
struct Rendered {
    bool ok = false;
    std::string text;  // the text after rendering, check digit included
    std::vector<uint8_t> row;
    // Kept after rendering because the caption positions and texts (leadX, leftText and so on) are
    // read from the codec's own fields.
    LinearEAN codec;
    DecodedText decoded;
};

void render(Rendered& r, uint32_t type, const std::string& data, int width = 0) {
    // The default-constructed object is destroyed and a new one built in the same storage, so
    // r.decoded stays a valid member that the caller can inspect afterwards.
    r.decoded.~DecodedText();
    new (&r.decoded) DecodedText(type, data.data(), int32_t(data.size()));
    // The width depends on the text, so it can be asked for only once the new object exists.
    if (width == 0) width = r.codec.widthInModules(r.decoded);
    std::vector<uint8_t> image(size_t(width) * 3, 7);
    r.ok = r.codec.renderSymbol(r.decoded, Size16(width, 3), image.data());
    // Read after renderSymbol, which has by then added or replaced the check digit.
    r.text = textOf(r.decoded);
    r.row.assign(image.begin(), image.begin() + width);
}

// Standard check digit of ISO/IEC 15420 written independently: weights 3 and
// 1 alternating from the right of the data digits.
char standardCheck(const std::string& digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Counting from the right keeps the weight 3 on the last data digit whatever the length.
        // For 9638507 the sum is 86, so the digit is 4.
        int d = digits[digits.size() - 1 - i] - '0';
        sum += (i % 2 == 0) ? 3 * d : d;
    }
    return char('0' + (10 - sum % 10) % 10);
}

// The UPC-A number of a six-digit UPC-E with number system 0.
std::string upcEToUpcA(const std::string& e) {
    // The last digit decides where the zeros go, and every branch returns 11 digits. 123456 ends
    // in 6 and becomes 01234500006, whose weighted sum of 45 gives check digit 5.
    const char last = e[5];
    if (last <= '2') return "0" + e.substr(0, 2) + last + "0000" + e.substr(2, 3);
    if (last == '3') return "0" + e.substr(0, 3) + "00000" + e.substr(3, 2);
    if (last == '4') return "0" + e.substr(0, 4) + "00000" + e[4];
    return "0" + e.substr(0, 5) + "0000" + last;
}

// The image for the readers: the row three times wider, 60 rows high.
std::string readerImage(const std::vector<uint8_t>& row, const std::string& name) {
    std::vector<uint8_t> wide;
    for (uint8_t v : row) wide.insert(wide.end(), 3, v);
    return writeRowImage(wide, name, 60, 10);
}

struct TypeCase {
    uint32_t type;
    // Data digits without the check digit, which the renderer appends.
    int digits;
    int zintSymbology;
    const char* zxingFormat;
};
// EAN-8 and EAN-13 share one zint symbology number, so there the digit count alone tells the two
// apart.
const TypeCase kTypes[] = {
    {kBarcodeEAN8, 7, 13, "EAN-8"},
    {kBarcodeEAN13, 12, 13, "EAN-13"},
    {kBarcodeUPCE, 6, 37, "UPC-E"},
    {kBarcodeUPCA, 11, 34, "UPC-A"},
};

TEST(EanRendering, KnownCheckDigits) {
    struct {
        uint32_t type;
        const char* data;
        const char* text;
    } cases[] = {
        {kBarcodeEAN13, "590123412345", "5901234123457"},
        {kBarcodeEAN13, "400638133393", "4006381333931"},
        {kBarcodeEAN13, "4006381333930", "4006381333931"},  // a wrong check digit is replaced
        {kBarcodeEAN8, "9638507", "96385074"},
        {kBarcodeUPCA, "03600029145", "036000291452"},
        {kBarcodeUPCE, "123456", "1234565"},
        {kBarcodeUPCE, "000000", "0000000"},
        {kBarcodeUPCE, "000001", "0000019"},  // from the UPC-A expansion 00000000001
        {kBarcodeUPCE, "425261", "4252614"},
        {kBarcodeUPCE, "654321", "6543217"},
    };
    for (const auto& c : cases) {
        Rendered r;
        render(r, c.type, c.data);
        EXPECT_TRUE(r.ok) << c.data;
        EXPECT_EQ(r.text, c.text) << c.data;
    }
}

// Every six-digit UPC-E gets the check digit of its UPC-A expansion.
TEST(EanRendering, UpcECheckDigitFromExpansion) {
    std::mt19937 rng(7);
    // Random last digits reach all four ways of expanding a UPC-E number.
    for (int i = 0; i < 500; ++i) {
        const std::string e = randomDigits(rng, 6);
        Rendered r;
        render(r, kBarcodeUPCE, e);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.text, e + standardCheck(upcEToUpcA(e))) << e;
    }
}

// The bars are exactly zint's for the same number.
TEST(EanRendering, BarsMatchZint) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(11);
    for (const auto& t : kTypes) {
        for (int i = 0; i < 6; ++i) {
            const std::string data = randomDigits(rng, t.digits);
            Rendered r;
            render(r, t.type, data);
            ASSERT_TRUE(r.ok) << data;
            const std::vector<int> expected = zintRuns(t.zintSymbology, data);
            ASSERT_FALSE(expected.empty()) << data;
            // Both sides are in modules because render drew one pixel per module, and quiet zones
            // do not count as runs.
            EXPECT_EQ(runsOfRow(r.row), expected) << t.zxingFormat << " " << data;
        }
    }
}

TEST(EanRendering, ReadersAcceptEveryType) {
    if (!testsupport::requireTool("ZXingReader") || !testsupport::requireTool("zbarimg")) return;
    std::mt19937 rng(3);
    for (const auto& t : kTypes) {
        for (int i = 0; i < 4; ++i) {
            std::string data = randomDigits(rng, t.digits);
            if (i == 0) data = std::string(size_t(t.digits - 1), '0') + "1";  // 000001 among them
            Rendered r;
            render(r, t.type, data);
            ASSERT_TRUE(r.ok) << data;
            const std::string path = readerImage(r.row, std::string("ean_") + t.zxingFormat + std::to_string(i));
            // ZXing gives UPC-E with its number system digit.
            const std::string zx = t.type == kBarcodeUPCE ? "0" + r.text : r.text;
            EXPECT_EQ(zxingRead(path, t.zxingFormat), zx) << data;
            // zbar reports UPC-A and UPC-E in their EAN-13 form.
            std::string zb = r.text;
            if (t.type == kBarcodeUPCA) zb = "0" + r.text;
            // Number system 0, ten expanded digits and the check digit make the UPC-A number; one
            // more 0 in front gives 13 digits.
            if (t.type == kBarcodeUPCE) zb = "0" + upcEToUpcA(data) + r.text.back();
            EXPECT_EQ(zbarRead(path), zb) << data;
        }
    }
}

TEST(EanRendering, LayoutAndCaptionGroups) {
    Rendered r;
    render(r, kBarcodeEAN13, "590123412345");
    ASSERT_TRUE(r.ok);
    // 14 quiet modules, 95 modules of symbol and 14 quiet modules again.
    ASSERT_EQ(r.row.size(), 123u);
    EXPECT_EQ(r.decoded.moduleCount, 123);
    EXPECT_EQ(r.decoded.captionCharWidth, 7);
    // Bars from pixel 14 to 108, quiet zones white.
    for (int x = 0; x < 14; ++x) EXPECT_EQ(r.row[x], 255) << x;
    for (int x = 109; x < 123; ++x) EXPECT_EQ(r.row[x], 255) << x;
    EXPECT_EQ(r.row[14], 0);
    EXPECT_EQ(r.row[108], 0);
    EXPECT_EQ(r.codec.leadX, 7);
    EXPECT_EQ(r.codec.leadText, "5");
    EXPECT_EQ(r.codec.leftX, 18);
    EXPECT_EQ(r.codec.leftText, "901234");
    // The right half starts after the quiet zone, the start guard, six digits and the centre
    // guard: 14 + 3 + 42 + 5 = 64.
    EXPECT_EQ(r.codec.rightX, 64);
    EXPECT_EQ(r.codec.rightText, "123457");
    // A caption group that the symbol type does not use has position 0.
    EXPECT_EQ(r.codec.trailX, 0);

    Rendered a;
    render(a, kBarcodeUPCA, "03600029145");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.codec.leadText, "0");
    EXPECT_EQ(a.codec.leadX, 14 - 7 / 3);
    EXPECT_EQ(a.codec.leftText, "36000");
    // Seven modules further right than in EAN-13, since the first digit of the left half is
    // printed as the lead text.
    EXPECT_EQ(a.codec.leftX, 25);
    EXPECT_EQ(a.codec.rightText, "29145");
    EXPECT_EQ(a.codec.trailText, "2");
    EXPECT_EQ(a.codec.trailX, a.codec.rightX + 42);

    Rendered e;
    render(e, kBarcodeUPCE, "123456");
    ASSERT_TRUE(e.ok);
    // UPC-E has 3 + 42 + 6 = 51 modules, and with 14 on either side that makes 79.
    EXPECT_EQ(e.row.size(), 79u);
    EXPECT_EQ(e.codec.leftText, "123456");
    EXPECT_EQ(e.codec.rightX, 0);
    EXPECT_EQ(e.codec.trailX, 0);
    // UPC-E end guard 0 1 0 1 0 1 after 45 modules: last bar at module 50.
    EXPECT_EQ(e.row[14 + 50], 0);
    EXPECT_EQ(e.row[14 + 51], 255);
}

TEST(EanRendering, ModuleWidthAndCentring) {
    Rendered r;
    // 247 pixels allow two per module with one left over. The bars start at 28 and take 190, so
    // the spare pixel falls into the right margin.
    render(r, kBarcodeEAN13, "590123412345", 2 * 123 + 1);
    ASSERT_TRUE(r.ok);
    for (int x = 0; x < 28; ++x) EXPECT_EQ(r.row[x], 255);
    EXPECT_EQ(r.row[28], 0);
    EXPECT_EQ(r.row[29], 0);
    EXPECT_EQ(r.row[30], 255);
    EXPECT_EQ(r.decoded.captionCharWidth, 14);
    Rendered single;
    render(single, kBarcodeEAN13, "590123412345");
    std::vector<int> runs1 = runsOfRow(single.row), runs2 = runsOfRow(r.row);
    ASSERT_EQ(runs1.size(), runs2.size());
    // Only bars and inner spaces are compared; the margins, 28 and 29 pixels, are not both
    // doubled.
    for (size_t i = 0; i < runs1.size(); ++i) EXPECT_EQ(runs2[i], 2 * runs1[i]);
}

TEST(EanRendering, RefusedTexts) {
    struct {
        uint32_t type;
        const char* data;
        int width;
    } cases[] = {
        {kBarcodeEAN13, "59012341234", 0},   // too short
        {kBarcodeEAN13, "5901234x2345", 0},  // not a digit
        {kBarcodeEAN8, "12a4567", 0},
        {kBarcodeUPCE, "12345", 0},
        {kBarcodeUPCE, "12 456", 0},
        {kBarcodeUPCA, "0360002914", 0},
        {kBarcodeEAN13, "590123412345", 122},  // narrower than the symbol
    };
    for (const auto& c : cases) {
        Rendered r;
        // A width of 0 lets render choose the symbol's own width; only the last case sets one, a
        // single pixel below the 123 needed.
        render(r, c.type, c.data, c.width);
        EXPECT_FALSE(r.ok) << c.data;
    }
}

TEST(EanRendering, WidthInModules) {
    LinearEAN codec;
    // All rows use the same type, so the width here follows from the text length alone: 6 digits
    // give 79, 7 to 10 give 95, 11 and 12 give 123.
    const std::pair<const char*, int> cases[] = {{"123456", 79},   {"1234567", 95},     {"12345678", 95},
                                                 {"1234567890", 95}, {"12345678901", 123}, {"123456789012", 123}};
    for (const auto& c : cases) {
        DecodedText t(kBarcodeEAN13, c.first, int32_t(std::string(c.first).size()));
        EXPECT_EQ(codec.widthInModules(t), c.second) << c.first;
    }
}

// The whole image is the bar row repeated: captions are not drawn here.
TEST(EanRendering, ImageRowsRepeatTheBars) {
    LinearEAN codec;
    // Set so that the comparison also covers a codec with the caption flag on: the lower rows must
    // still equal the first.
    codec.captionFlag = 1;
    DecodedText t(kBarcodeEAN8, "1234567", 7);
    std::vector<uint8_t> image(95 * 50, 7);
    ASSERT_TRUE(codec.renderSymbol(t, Size16(95, 50), image.data()));
    for (int y = 1; y < 50; ++y)
        ASSERT_TRUE(std::equal(image.begin(), image.begin() + 95, image.begin() + y * 95)) << y;
}

}  // namespace
