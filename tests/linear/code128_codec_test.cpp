#include <gtest/gtest.h>

#include <random>

#include "BarcodeSymbol.h"
#include "Code128Codec.h"
#include "Code128Encoder.h"
#include "code128_oracle.h"
#include "linear_test_helpers.h"
#include "support/test_support.h"

using namespace lineartest;

namespace {

std::vector<float> widthsOfValues(const std::vector<int>& values, float scale = 3.0f) {
    std::mt19937 rng(1);
    WidthOptions o;
    o.scale = scale;
    return widthsOf(code128test::runsOfValues(values), o, rng);
}

bool decodeValues(const std::vector<int>& values, std::string& out, DecodedText& text) {
    Code128Codec codec;
    std::vector<float> w = widthsOfValues(values);
    SymbolRange state;
    if (!codec.decodeWidths(w.data(), int32_t(w.size()), state, text)) return false;
    out = textOf(text);
    return true;
}

TEST(Code128Codec, AcceptsOnlyItsType) {
    Code128Codec codec;
    EXPECT_TRUE(codec.acceptsType(kBarcodeCode128));
    for (uint32_t t : {0u, 6u, 7u, 11u, 3u}) EXPECT_FALSE(codec.acceptsType(t));
}

TEST(Code128Codec, PatternTableIsWellFormed) {
    for (int v = 0; v < 107; ++v) {
        int sum = 0, bars = 0;
        for (int k = 0; k < 6; ++k) sum += Code128Codec::kPatterns[v][k], bars += k % 2 ? 0 : Code128Codec::kPatterns[v][k];
        EXPECT_EQ(sum, 11) << v;
        EXPECT_EQ(bars % 2, 0) << v;  // even bar modules: the parity rule of the symbology
    }
}

TEST(Code128Codec, ValueSequences) {
    struct Case {
        std::vector<int> values;
        std::string text;
    } cases[] = {
        {{105, 12, 34, 100, 33}, "1234A"},
        {{104, 102, 33, 102, 34}, "AB"},               // FNC1 leaves nothing
        {{103, 96, 33, 97, 34}, "AB"},                 // FNC3, FNC2 in code set A
        {{104, 97, 65, 96}, "a"},                      // and in code set B
        {{103, 64, 95, 65}, std::string("\0\x1F\x01", 3)},  // control bytes of code set A
        {{103, 101, 101, 64, 95}, "\x80\x9F"},         // with the extended mode latched
        {{103, 101, 64, 65}, "\x80\x01"},              // a single FNC4 marks one character
        {{104, 101, 101, 100, 65, 65}, "\xE1" "a"},    // CODE A, FNC4; the mark outlives CODE B
        {{104, 65, 98, 64, 65}, "a\0a"},               // SHIFT reads one character of A
        {{105, 1, 101, 33, 99, 99}, "01A99"},
    };
    for (const auto& c : cases) {
        DecodedText text;
        std::string got;
        ASSERT_TRUE(decodeValues(c.values, got, text)) << c.text;
        std::string expected = c.text;
        // Embedded NULs: compare the bytes before the terminator the decoder wrote.
        std::string raw(reinterpret_cast<const char*>(text.chars), expected.size());
        EXPECT_EQ(raw, expected);
        EXPECT_EQ(text.chars[expected.size()], 0);
        EXPECT_EQ(text.type, kBarcodeCode128);
        EXPECT_EQ(text.moduleCount, 11 * (int(c.values.size()) - 1 + 5) + 2);
    }
}

TEST(Code128Codec, RejectsBadSymbols) {
    Code128Codec codec;
    DecodedText text;
    SymbolRange state;
    // Only an FNC1: no character.
    std::string got;
    EXPECT_FALSE(decodeValues({104, 102}, got, text));
    // Wrong check character.
    std::vector<int> runs = code128test::runsOfValues({104, 33, 34});
    std::vector<int> badRuns = runs;
    for (int k = 0; k < 6; ++k) badRuns[18 + k] = Code128Codec::kPatterns[(104 + 33 + 68 + 1) % 103][k];
    std::mt19937 rng(2);
    std::vector<float> w = widthsOf(badRuns, WidthOptions(), rng);
    EXPECT_FALSE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
    w = widthsOf(runs, WidthOptions(), rng);
    EXPECT_TRUE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
    EXPECT_EQ(textOf(text), "AB");
    EXPECT_EQ(state.symbolStart, 1);
    EXPECT_EQ(state.symbolEnd, int16_t(1 + runs.size()));
    // 17 widths are never tried; null widths are refused.
    EXPECT_FALSE(codec.decodeWidths(w.data(), 17, state, text));
    EXPECT_FALSE(codec.decodeWidths(nullptr, 40, state, text));
}

// From index 4 on the element before the start must be a quiet zone: more than
// two thirds of the start character, or three elements above three of them.
TEST(Code128Codec, LeadingQuietZoneFromIndexFour) {
    Code128Codec codec;
    std::vector<int> runs = code128test::runsOfValues({104, 33, 34});
    auto build = [&](std::vector<float> lead) {
        for (int r : runs) lead.push_back(float(r));
        lead.push_back(10);
        return lead;
    };
    struct Case {
        std::vector<float> lead;
        bool ok;
    } cases[] = {
        {{1, 1}, true},              // start at index 2: no test
        {{1, 1, 1, 7.4f}, true},     // 3 * 7.4 > 2 * 11
        {{1, 1, 1, 7.3f}, false},
        {{1, 14.5f, 12, 7}, true},   // three elements above 33
        {{1, 14, 12, 7}, false},
    };
    for (const auto& c : cases) {
        std::vector<float> w = build(c.lead);
        DecodedText text;
        SymbolRange state;
        EXPECT_EQ(codec.decodeWidths(w.data(), int32_t(w.size()), state, text), c.ok) << c.lead.back();
    }
}

// zint's Code 128 over the full byte range decodes to its input, as measured,
// rescaled, with ink spread, with clutter around it, jittered and from the
// other side. zint 2.11 writes some runs of bytes above 127 in the latched
// extended mode with FNC4 marks that read back as other bytes (ZXingReader
// reads those symbols just as we do); there the symbol's own reading by
// ZXingReader is the truth, and such symbols must stay rare.
TEST(Code128Codec, DecodesZintSymbols) {
    if (!testsupport::requireTool("zint") || !testsupport::requireTool("ZXingReader")) return;
    std::mt19937 rng(1281);
    std::uniform_int_distribution<int> len(1, 30), byte(0, 255);
    int zintDiffers = 0;
    const int trials = 60;
    for (int trial = 0; trial < trials; ++trial) {
        std::string data;
        for (int n = len(rng); n > 0; --n) {
            const int b = byte(rng);
            data += char(trial % 3 == 0 ? '0' + b % 10 : trial % 3 == 1 ? b % 128 : b);
        }
        std::vector<int> runs = zintRuns(20, data, "", true);
        ASSERT_FALSE(runs.empty()) << trial;
        std::string truth = data;
        if (trial % 3 == 2) {
            std::vector<uint8_t> row;
            for (size_t i = 0; i < runs.size(); ++i) row.insert(row.end(), size_t(runs[i]) * 2, i % 2 ? 255 : 0);
            truth = zxingRead(writeRowImage(row, "zint128_" + std::to_string(trial)), "Code128");
            zintDiffers += truth != data;
        }
        Code128Codec codec;
        for (int variant = 0; variant < kConditions; ++variant) {
            std::vector<float> w = conditionWidths(runs, variant, trial % 2, rng);
            DecodedText text;
            ASSERT_TRUE(decodeEitherWay(codec, w, text)) << "trial " << trial << " variant " << variant;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.chars), truth.size()), truth) << "trial " << trial;
            EXPECT_EQ(text.chars[truth.size()], 0);
        }
    }
    EXPECT_LE(zintDiffers, trials / 6);
}

TEST(Code128Codec, RenderingLayout) {
    Code128Codec codec;
    DecodedText text(kBarcodeCode128, "ABC", 3);
    EXPECT_EQ(codec.widthInModules(text), 88);
    std::vector<uint8_t> image(200 * 3, 7);
    ASSERT_TRUE(codec.renderSymbol(text, Size16(200, 3), image.data()));
    EXPECT_EQ(text.moduleCount, 88);
    EXPECT_EQ(text.captionCharWidth, 22);
    int first = 0;
    while (image[first] == 255) ++first;
    EXPECT_EQ(first, 34);
    for (int y = 1; y < 3; ++y) EXPECT_TRUE(std::equal(image.begin(), image.begin() + 200, image.begin() + 200 * y));
    // Last bar: the stop's final 2 modules end 9 modules plus the leftover before the edge.
    int last = 199;
    while (image[last] == 255) --last;
    EXPECT_EQ(last, 34 + (88 - 11 - 9) * 2 - 1);
    std::vector<int> runs = runsOfRow(std::vector<uint8_t>(image.begin(), image.begin() + 200));
    std::vector<int> expected = code128test::runsOfValues({103, 33, 34, 35});
    for (int& r : expected) r *= 2;
    EXPECT_EQ(runs, expected);

    // Too narrow an image: false, nothing written.
    std::vector<uint8_t> narrow(87 * 2, 7);
    EXPECT_FALSE(codec.renderSymbol(text, Size16(87, 2), narrow.data()));
    EXPECT_TRUE(std::all_of(narrow.begin(), narrow.end(), [](uint8_t v) { return v == 7; }));
    DecodedText empty(kBarcodeCode128, "", 0);
    EXPECT_EQ(codec.widthInModules(empty), 0);
    EXPECT_FALSE(codec.renderSymbol(empty, Size16(200, 2), image.data()));
    EXPECT_FALSE(codec.renderSymbol(text, Size16(200, 2), nullptr));
}

// Our renderings of random texts decode back, and zbarimg and ZXingReader read
// them to the same text.
TEST(Code128Codec, RenderingsReadBack) {
    if (!testsupport::requireTool("zbarimg") || !testsupport::requireTool("ZXingReader")) return;
    std::mt19937 rng(1282);
    std::uniform_int_distribution<int> len(1, 24), printable(32, 126), any(1, 255);
    Code128Codec codec;
    for (int trial = 0; trial < 12; ++trial) {
        std::string data;
        const int n = len(rng);
        for (int i = 0; i < n; ++i) data += char(trial % 4 == 3 ? '0' + printable(rng) % 10 : printable(rng));
        std::vector<uint8_t> row = renderRow(codec, kBarcodeCode128, data, 3);
        ASSERT_FALSE(row.empty());
        std::vector<float> w;
        for (int run : runsOfRow(row)) w.push_back(float(run));
        w.insert(w.begin(), 30.0f);
        w.push_back(30.0f);
        DecodedText text;
        ASSERT_TRUE(decodeEitherWay(codec, w, text)) << data;
        EXPECT_EQ(textOf(text), data);
        expectReadersRead(codec, kBarcodeCode128, data, "Code128", "code128_" + std::to_string(trial));
    }
    // Bytes above 127 through FNC4, read as raw bytes by ZXingReader.
    for (int trial = 0; trial < 4; ++trial) {
        std::string data;
        for (int i = 0; i < 10; ++i) data += char(any(rng));
        std::vector<uint8_t> row = renderRow(codec, kBarcodeCode128, data, 3);
        ASSERT_FALSE(row.empty());
        const std::string path = writeRowImage(row, "code128_bytes_" + std::to_string(trial), 60, 0);
        EXPECT_EQ(zxingRead(path, "Code128"), data);
    }
}

}  // namespace
