#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "BarcodeSymbol.h"
#include "Code39Codec.h"
#include "linear_test_helpers.h"
#include "support/test_support.h"

using namespace lineartest;

namespace {

const std::string kData43 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Module runs of a symbol written character by character (start and stop
// included in the string), wide elements `wide` modules, gaps of one module.
std::vector<int> runsOfChars(const std::string& chars, int wide = 3) {
    std::vector<int> runs;
    for (size_t i = 0; i < chars.size(); ++i) {
        int index = int(std::strchr(Code39Codec::kAlphabet, chars[i]) - Code39Codec::kAlphabet);
        for (int k = 0; k < 9; ++k) runs.push_back(Code39Codec::kPatterns[index] >> (8 - k) & 1 ? wide : 1);
        if (i + 1 < chars.size()) runs.push_back(1);
    }
    return runs;
}

bool decodeChars(const std::string& chars, DecodedText& text) {
    Code39Codec codec;
    std::mt19937 rng(3);
    std::vector<float> w = widthsOf(runsOfChars(chars), WidthOptions(), rng);
    SymbolRange state;
    return codec.decodeWidths(w.data(), int32_t(w.size()), state, text);
}

TEST(Code39Codec, AcceptsOnlyItsType) {
    Code39Codec codec;
    EXPECT_TRUE(codec.acceptsType(kBarcodeCode39));
    EXPECT_FALSE(codec.acceptsType(kBarcodeCode93));
    EXPECT_FALSE(codec.acceptsType(kBarcodeCode25));
}

TEST(Code39Codec, PatternsHaveThreeWideElements) {
    for (int i = 0; i < 44; ++i) {
        int wide = 0;
        for (int b = 0; b < 9; ++b) wide += Code39Codec::kPatterns[i] >> b & 1;
        EXPECT_EQ(wide, 3) << Code39Codec::kAlphabet[i];
    }
}

TEST(Code39Codec, FullAsciiPairs) {
    struct Case {
        std::string symbol;
        std::string text;
    } cases[] = {
        {"*+A+B*", "ab"},      {"*$M*", "\r"},      {"*/Z*", ":"},      {"*+1*", "+1"},
        {"*++A*", "+a"},       {"*%V%W*", "@`"},    {"*/O/L*", "/,"},   {"*%T%X*", "\x7F\x7F"},
        {"*%A%F%K%P*", "\x1B;[{"},
        // A byte made by a pair never starts another pair.
        {"*/KA*", "+A"},       {"*/D$A*", "$\x01"}, {"*/E%U*", std::string("%\0", 2)},
        {"*/K/KA*", "++A"},    {"*AB/*", "AB/"},
    };
    for (const auto& c : cases) {
        DecodedText text;
        ASSERT_TRUE(decodeChars(c.symbol, text)) << c.symbol;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.chars), c.text.size()), c.text) << c.symbol;
        EXPECT_EQ(text.chars[c.text.size()], 0);
        EXPECT_EQ(text.moduleCount, 17 * int(c.text.size()) + 66);
        EXPECT_EQ(text.type, kBarcodeCode39);
    }
    DecodedText text;
    ASSERT_TRUE(decodeChars("*%U*", text));
    EXPECT_EQ(text.chars[0], 0);
    EXPECT_EQ(text.moduleCount, 17 + 66);
}

TEST(Code39Codec, RejectsMalformedRuns) {
    Code39Codec codec;
    DecodedText text;
    SymbolRange state;
    EXPECT_FALSE(decodeChars("**", text));
    EXPECT_FALSE(decodeChars("*AB", text));  // no stop
    std::mt19937 rng(4);
    std::vector<float> w = widthsOf(runsOfChars("*A*"), WidthOptions(), rng);
    EXPECT_FALSE(codec.decodeWidths(w.data(), 17, state, text));
    EXPECT_TRUE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
    EXPECT_EQ(state.symbolStart, 1);
    // A cluttered lead-in needs a real quiet zone: three short elements before the start fail.
    std::vector<float> lead{3, 3, 3, 3};
    lead.insert(lead.end(), w.begin() + 1, w.end());
    EXPECT_FALSE(codec.decodeWidths(lead.data(), int32_t(lead.size()), state, text));
    lead[3] = 20;
    EXPECT_TRUE(codec.decodeWidths(lead.data(), int32_t(lead.size()), state, text));
    EXPECT_EQ(state.symbolStart, 4);
}

// A symbol whose start character is lost (cut by the border, blurred into
// the quiet zone) gives no text: its first data character 0 has the start's
// narrow elements in the same places but not its wide ones, so it does not
// start a shortened text; the whole symbol still reads.
TEST(Code39Codec, DataCharacterIsNoStart) {
    Code39Codec codec;
    DecodedText text;
    SymbolRange state;
    EXPECT_FALSE(decodeChars("0AB*", text));
    EXPECT_FALSE(decodeChars("0*", text));
    ASSERT_TRUE(decodeChars("*0AB*", text));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.chars)), "0AB");
    // With every wide element 2 modules as well.
    std::mt19937 rng(5);
    std::vector<float> w = widthsOf(runsOfChars("00AB*", 2), WidthOptions(), rng);
    EXPECT_FALSE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
    w = widthsOf(runsOfChars("*00AB*", 2), WidthOptions(), rng);
    ASSERT_TRUE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.chars)), "00AB");
}

TEST(Code39Codec, RenderingLayout) {
    Code39Codec codec;
    DecodedText text(kBarcodeCode39, "ABC", 3);
    EXPECT_EQ(codec.widthInModules(text), 117);
    std::vector<uint8_t> image(117 * 2, 7);
    ASSERT_TRUE(codec.renderSymbol(text, Size16(117, 2), image.data()));
    EXPECT_EQ(text.captionCharWidth, 17);
    EXPECT_EQ(text.moduleCount, 117);
    int first = 0;
    while (image[first] == 255) ++first;
    EXPECT_EQ(first, 17);
    std::vector<int> expected = runsOfChars("*ABC*");
    // The rendered gaps are two modules: each character and its gap take 17.
    for (size_t i = 9; i < expected.size(); i += 10) expected[i] = 2;
    EXPECT_EQ(runsOfRow(std::vector<uint8_t>(image.begin(), image.begin() + 117)), expected);

    std::vector<uint8_t> untouched(300 * 2, 7);
    DecodedText lower(kBarcodeCode39, "AbC", 3);
    EXPECT_FALSE(codec.renderSymbol(lower, Size16(300, 2), untouched.data()));
    // A '*' inside the text would end the symbol early: refused.
    DecodedText star(kBarcodeCode39, "A*B", 3);
    EXPECT_FALSE(codec.renderSymbol(star, Size16(300, 2), untouched.data()));
    EXPECT_FALSE(codec.renderSymbol(text, Size16(116, 2), untouched.data()));
}

// zint's Code 39 (the 43 characters; no shift characters, which a reader
// cannot tell from full-ASCII pairs) and Extended Code 39 (bytes 1 to 127)
// decode to zint's input, also rescaled, with ink spread, jittered, with
// clutter and from the other side.
TEST(Code39Codec, DecodesZintSymbols) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(39);
    std::uniform_int_distribution<int> len(1, 25), ascii(1, 127);
    Code39Codec codec;
    for (int trial = 0; trial < 50; ++trial) {
        const bool extended = trial % 2 == 1;
        std::string data;
        if (extended) {
            for (int n = len(rng); n > 0; --n) data += char(ascii(rng));
            if (trial % 4 == 1) data += "+A$/%Z";  // shift characters as data
        } else {
            data = randomText(rng, kData43.substr(0, 39), len(rng));
        }
        std::vector<int> runs = zintRuns(extended ? 9 : 8, data, "", extended);
        ASSERT_FALSE(runs.empty()) << data;
        expectReadsUnderConditions(codec, runs, data, trial % 3 == 0, rng);
    }
}

TEST(Code39Codec, RenderingsReadBack) {
    if (!testsupport::requireTool("zbarimg") || !testsupport::requireTool("ZXingReader")) return;
    Code39Codec codec;
    expectReadersReadRandom(codec, kBarcodeCode39, kData43.substr(0, 39), "Code39", 8, 40);
}

}  // namespace
