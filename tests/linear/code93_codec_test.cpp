/*
 * Builds Code 93 symbols from character values and checks that Code93Codec decodes, refuses and
 * draws them as expected. Several tests share one path: checks works out C and K, runsOfValues
 * turns everything into module runs, widthsOf makes element widths of them, and decodeWidths fills
 * a DecodedText. C and K are computed here without the codec, so an error in its arithmetic shows
 * up as a mismatch. The bar patterns do come from Code93Codec::kPatterns, so only the tests with
 * zint and the external readers compare them with an outside source.
 */
#include <gtest/gtest.h>

#include <random>

#include "BarcodeSymbol.h"
#include "Code93Codec.h"
#include "linear_test_helpers.h"
#include "support/test_support.h"

using namespace lineartest;

namespace {

const std::string kData43 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
// Shift values follow the 43 data characters and differ from the literal characters of the same
// look: '$' in kData43 has value 39, while kDollar is 43.
constexpr int kDollar = 43, kPercent = 44, kSlash = 45, kPlus = 46;

// The index in kData43 is the value: '0' is 0, 'A' is 10, '%' is 42. A character outside the
// string would give -1, which must not be used as an index into kPatterns.
int valueOf(char c) { return int(kData43.find(c)); }

// The standard check characters: C weighs positions 1..20 from the right, K
// weighs 1..15 over the data followed by C.
std::pair<int, int> checks(const std::vector<int>& v) {
    int c = 0, k = 0;
    const int n = int(v.size());
    // For the values {46, 10}: C = 46 * 2 + 10 * 1 = 102, mod 47 = 8. K then covers {46, 10, 8}:
    // 46 * 3 + 10 * 2 + 8 * 1 = 166, mod 47 = 25.
    for (int i = 0; i < n; ++i) c += v[i] * ((n - 1 - i) % 20 + 1);
    c %= 47;
    std::vector<int> withC = v;
    withC.push_back(c);
    for (int i = 0; i <= n; ++i) k += withC[i] * ((n - i) % 15 + 1);
    return {c, k % 47};
}

// Module runs of start, values, C and K (or the given ones), stop and termination bar.
std::vector<int> runsOfValues(const std::vector<int>& values, int badC = -1) {
    auto [c, k] = checks(values);
    // K stays the one computed over the right C, so a replaced C contradicts both checks.
    if (badC >= 0) c = badC;
    std::vector<int> all{47};
    all.insert(all.end(), values.begin(), values.end());
    all.insert(all.end(), {c, k, 47});
    std::vector<int> runs;
    for (int v : all)
        for (int e = 0; e < 6; ++e) runs.push_back(Code93Codec::kPatterns[v][e]);
    // Each pattern has six elements and starts with a bar, so this last bar makes the run count
    // odd: two values give 6 * 6 + 1 = 37 runs.
    runs.push_back(1);
    return runs;
}

std::vector<int> valuesOf(const std::string& s) {
    std::vector<int> v;
    for (char c : s) v.push_back(valueOf(c));
    return v;
}

bool decodeValues(const std::vector<int>& values, DecodedText& text, int badC = -1) {
    Code93Codec codec;
    // The generator is seeded anew on each call, so the outcome of a case does not depend on the
    // cases before it.
    std::mt19937 rng(5);
    std::vector<float> w = widthsOf(runsOfValues(values, badC), WidthOptions(), rng);
    SymbolRange state;
    return codec.decodeWidths(w.data(), int32_t(w.size()), state, text);
}

TEST(Code93Codec, AcceptsOnlyItsType) {
    Code93Codec codec;
    EXPECT_TRUE(codec.acceptsType(kBarcodeCode93));
    EXPECT_FALSE(codec.acceptsType(kBarcodeCode39));
    EXPECT_FALSE(codec.acceptsType(kBarcodeCode128));
}

TEST(Code93Codec, CheckCharactersMatchTheStandard) {
    std::mt19937 rng(93);
    // Lengths up to 40 pass the points where the weights start again, after 20 positions for C and
    // 15 for K. The values include the four shifts, 43 to 46.
    std::uniform_int_distribution<int> value(0, 46), len(1, 40);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<int> v(len(rng));
        for (int& x : v) x = value(rng);
        std::vector<uint8_t> bytes(v.begin(), v.end());
        int c = 0, k = 0;
        Code93Codec::checkCharacters(bytes.data(), int32_t(bytes.size()), c, k);
        EXPECT_EQ(std::make_pair(c, k), checks(v));
    }
}

TEST(Code93Codec, TestRendersAndReadsBack) {
    Code93Codec codec;
    DecodedText text(kBarcodeCode93, "TEST", 4);
    EXPECT_EQ(codec.widthInModules(text), 90);
    // The fill value 7 is neither bar (0) nor space (255), so a pixel that the renderer left alone
    // would be noticed.
    std::vector<uint8_t> image(90 * 2, 7);
    ASSERT_TRUE(codec.renderSymbol(text, Size16(90, 2), image.data()));
    EXPECT_EQ(text.captionCharWidth, 9);
    std::vector<uint8_t> row(image.begin(), image.begin() + 90);
    EXPECT_EQ(runsOfRow(row), runsOfValues(valuesOf("TEST")));
    int first = 0;
    while (row[first] == 255) ++first;
    EXPECT_EQ(first, 9);
    // The decoder wants the surrounding light elements too, and runsOfRow leaves them out, so a
    // wide space is added at both ends.
    std::vector<float> w{20};
    for (int r : runsOfRow(row)) w.push_back(float(r));
    w.push_back(20);
    DecodedText read;
    SymbolRange state;
    ASSERT_TRUE(codec.decodeWidths(w.data(), int32_t(w.size()), state, read));
    EXPECT_EQ(textOf(read), "TEST");
    EXPECT_EQ(read.moduleCount, 108);
    // Index 0 is the added space. The 8 characters and the last bar take elements 1 to 49, and
    // symbolEnd is 50, one past that bar.
    EXPECT_EQ(state.symbolStart, 1);
    EXPECT_EQ(state.symbolEnd, int16_t(w.size() - 1));
}

TEST(Code93Codec, ShiftPairs) {
    struct Case {
        std::vector<int> values;
        std::string text;
    } cases[] = {
        {{kPlus, valueOf('A')}, "a"},
        {{kPercent, valueOf('U')}, std::string(1, '\0')},
        {{kSlash, valueOf('Z')}, ":"},
        {{kDollar, valueOf('M'), valueOf('1')}, "\r1"},
        {{kPercent, valueOf('A'), kPercent, valueOf('F'), kPercent, valueOf('K'), kPercent, valueOf('P')}, "\x1B;[{"},
        {{kPercent, valueOf('V'), kPercent, valueOf('W'), kPercent, valueOf('T')}, "@`\x7F"},
        {{kSlash, valueOf('A'), kSlash, valueOf('F'), kSlash, valueOf('L')}, "!&,"},
        {{valueOf('A'), kPlus}, "A"},                       // a shift with nothing after it
        {{kPlus, kPlus, valueOf('B')}, "b"},                // a shift followed by a shift
        {{valueOf('$'), valueOf('/'), valueOf('+'), valueOf('%')}, "$/+%"},
    };
    for (const auto& c : cases) {
        DecodedText text;
        ASSERT_TRUE(decodeValues(c.values, text)) << c.text;
        // The length comes from the expected text because one case decodes to a zero byte, where a
        // C string comparison would stop at once.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.chars), c.text.size()), c.text);
        EXPECT_EQ(text.chars[c.text.size()], 0);
        // The count follows the symbol's values and not the decoded characters: the pair for "a"
        // gives (2 + 8) * 9 = 90.
        EXPECT_EQ(text.moduleCount, (int(c.values.size()) + 2 + 6) * 9);
    }
}

TEST(Code93Codec, RejectsBadSymbols) {
    DecodedText text;
    std::vector<int> v = valuesOf("CODE93");
    EXPECT_TRUE(decodeValues(v, text));
    EXPECT_FALSE(decodeValues(v, text, (checks(v).first + 1) % 47));  // wrong C
    EXPECT_FALSE(decodeValues({kSlash, valueOf('M')}, text));       // no such pair
    EXPECT_FALSE(decodeValues({kPlus, valueOf('1')}, text));
    EXPECT_FALSE(decodeValues({48, valueOf('A')}, text));           // reversed stop before data
    Code93Codec codec;
    std::mt19937 rng(6);
    std::vector<float> w = widthsOf(runsOfValues(v), WidthOptions(), rng);
    SymbolRange state;
    // Eleven elements cannot hold even two characters of six, so the otherwise good widths are
    // refused.
    EXPECT_FALSE(codec.decodeWidths(w.data(), 11, state, text));
    // Wrong K: change the last value before the stop.
    std::vector<int> runs = runsOfValues(v);
    // Steps back over the termination bar, the stop and K itself. For the six values of CODE93
    // there are 61 runs, so K starts at 48, after start, data and C.
    const size_t kAt = runs.size() - 1 - 6 - 6;
    auto [c, k] = checks(v);
    for (int e = 0; e < 6; ++e) runs[kAt + e] = Code93Codec::kPatterns[(k + 1) % 47][e];
    w = widthsOf(runs, WidthOptions(), rng);
    EXPECT_FALSE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
    (void)c;
}

// Check characters that look like a shift pair do not take part in the text.
TEST(Code93Codec, ShiftLikeCheckCharacters) {
    std::mt19937 rng(7);
    // Values stop at 42, so the data holds no shift and any shift value in the symbol comes from
    // the check characters.
    std::uniform_int_distribution<int> value(0, 42);
    int found = 0;
    for (int trial = 0; trial < 5000 && found < 3; ++trial) {
        std::vector<int> v(4);
        for (int& x : v) x = value(rng);
        // Relies on the four shift values being consecutive, with kDollar the lowest and kPlus the
        // highest.
        if (checks(v).first < kDollar || checks(v).first > kPlus) continue;
        ++found;
        DecodedText text;
        ASSERT_TRUE(decodeValues(v, text));
        std::string expected;
        for (int x : v) expected += kData43[x];
        EXPECT_EQ(textOf(text), expected);
    }
    // Fails if the trials ran out before three such symbols turned up, so the test cannot pass
    // without having decoded any.
    EXPECT_EQ(found, 3);
}

// Leading elements: a start at index 2 is read without a quiet-zone test,
// from index 4 on a short space before the start fails.
TEST(Code93Codec, QuietZone) {
    Code93Codec codec;
    std::vector<int> runs = runsOfValues(valuesOf("AB"));
    auto with = [&](std::vector<float> lead) {
        for (int r : runs) lead.push_back(float(r));
        lead.push_back(10);
        return lead;
    };
    DecodedText text;
    SymbolRange state;
    std::vector<float> w = with({1, 1});
    EXPECT_TRUE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
    EXPECT_EQ(state.symbolStart, 2);
    // The start now sits at index 4 behind a space of 5: 3 * 5 = 15 does not exceed 2 * 9 = 18.
    w = with({1, 1, 1, 5});
    EXPECT_FALSE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
    w = with({1, 1, 1, 6.1f});  // 3 * 6.1 > 2 * 9
    EXPECT_TRUE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
}

// Only the 43 data characters are drawn: the shift, start and stop patterns
// are refused, as are bytes outside the alphabet.
TEST(Code93Codec, RendersOnlyDataCharacters) {
    Code93Codec codec;
    for (const char* s : {"ABa", "b", "Xc", "d", "e", "TESTf", "a1", "lower", "A*B"}) {
        DecodedText text(kBarcodeCode93, s, int32_t(strlen(s)));
        std::vector<uint8_t> image(400 * 2, 7);
        EXPECT_FALSE(codec.renderSymbol(text, Size16(400, 2), image.data())) << s;
        // A refusal must come before the first pixel is written, so the buffer still holds its
        // fill value.
        EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 7; })) << s;
    }
    DecodedText ok(kBarcodeCode93, "A-. $/+%9", 9);
    std::vector<uint8_t> image(400 * 2, 7);
    EXPECT_TRUE(codec.renderSymbol(ok, Size16(400, 2), image.data()));
    // Nine characters need (9 + 6) * 9 = 135 modules, so 134 pixels are one too few.
    EXPECT_FALSE(codec.renderSymbol(ok, Size16(134, 2), image.data()));
}

// zint's Code 93 of random bytes 1 to 127 (shift pairs where needed) decodes
// to its input, also rescaled, with ink spread, jittered, with clutter and
// from the other side.
TEST(Code93Codec, DecodesZintSymbols) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(930);
    std::uniform_int_distribution<int> len(1, 25), ascii(1, 127);
    Code93Codec codec;
    for (int trial = 0; trial < 50; ++trial) {
        std::string data;
        // Odd trials draw from all of 1 to 127 and so call for shift pairs; even trials stay
        // within the 43 data characters.
        for (int n = len(rng); n > 0; --n) data += trial % 2 ? char(ascii(rng)) : kData43[size_t(ascii(rng)) % 43];
        std::vector<int> runs = zintRuns(25, data, "", true);
        ASSERT_FALSE(runs.empty()) << data;
        expectReadsUnderConditions(codec, runs, data, trial % 3 == 0, rng);
    }
}

TEST(Code93Codec, RenderingsReadBack) {
    if (!testsupport::requireTool("zbarimg") || !testsupport::requireTool("ZXingReader")) return;
    Code93Codec codec;
    // The first 39 characters end at the space, which leaves out the literal $, /, + and %.
    expectReadersReadRandom(codec, kBarcodeCode93, kData43.substr(0, 39), "Code93", 8, 931);
}

}  // namespace
