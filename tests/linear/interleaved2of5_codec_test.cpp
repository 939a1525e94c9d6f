#include <gtest/gtest.h>

#include <random>

#include "BarcodeSymbol.h"
#include "Interleaved2of5Codec.h"
#include "linear_test_helpers.h"
#include "support/test_support.h"

using namespace lineartest;

namespace {

// The row's runs between quiet zones, with a little clutter beyond them.
std::vector<float> widthsOfRow(const std::vector<uint8_t>& row, float quiet = 30.0f) {
    std::vector<float> w{2, 2, quiet};
    for (int r : runsOfRow(row)) w.push_back(float(r));
    w.insert(w.end(), {quiet, 2, 2});
    return w;
}

std::string decodeRendering(const std::string& data, int32_t* modules = nullptr) {
    Interleaved2of5Codec codec;
    std::vector<uint8_t> row = renderRow(codec, kBarcodeCode25, data, 2);
    if (row.empty()) return "<no rendering>";
    std::vector<float> w = widthsOfRow(row);
    DecodedText text;
    SymbolRange state;
    if (!codec.decodeWidths(w.data(), int32_t(w.size()), state, text)) return "<no read>";
    if (modules) *modules = text.moduleCount;
    return textOf(text);
}

int itfCheckDigit(const std::string& digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 ? 1 : 3);
    return (10 - sum % 10) % 10;
}

TEST(Interleaved2of5Codec, AcceptsOnlyItsType) {
    Interleaved2of5Codec codec;
    EXPECT_TRUE(codec.acceptsType(kBarcodeCode25));
    EXPECT_FALSE(codec.acceptsType(kBarcodeCode39));
    EXPECT_FALSE(codec.acceptsType(kBarcodeCode128));
}

// Every digit is kept: a leading 0, padded or real, reads back.
TEST(Interleaved2of5Codec, KeepsEveryDigit) {
    Interleaved2of5Codec codec;
    DecodedText odd(kBarcodeCode25, "123", 3), even(kBarcodeCode25, "0123", 4);
    EXPECT_EQ(codec.widthInModules(odd), 63);
    EXPECT_EQ(codec.widthInModules(even), 63);
    EXPECT_EQ(renderRow(codec, kBarcodeCode25, "123"), renderRow(codec, kBarcodeCode25, "0123"));
    int32_t modules = 0;
    EXPECT_EQ(decodeRendering("0123", &modules), "0123");
    EXPECT_EQ(modules, (18 * (24 - 5)) / 10 + 25);  // 18 modules a pair + 23
    EXPECT_EQ(decodeRendering("123"), "0123");
    EXPECT_EQ(decodeRendering("00"), "00");
    EXPECT_EQ(decodeRendering("0000000001"), "0000000001");
    EXPECT_EQ(decodeRendering("05"), "05");
}

TEST(Interleaved2of5Codec, RenderingLayout) {
    Interleaved2of5Codec codec;
    DecodedText text(kBarcodeCode25, "12", 2);
    std::vector<uint8_t> image(100 * 2, 7);
    ASSERT_TRUE(codec.renderSymbol(text, Size16(100, 2), image.data()));
    EXPECT_EQ(text.moduleCount, 45);
    EXPECT_EQ(text.captionCharWidth, 18);
    // s = 2, x = (100 - 90 + 36) / 2 = 23: start bars at 23 and 27.
    std::vector<uint8_t> row(image.begin(), image.begin() + 100);
    std::vector<int> runs = runsOfRow(row);
    int first = 0;
    while (row[first] == 255) ++first;
    EXPECT_EQ(first, 23);
    // Start 1 1 1 1, digits 1 (WNNNW) on the bars and 2 (NWNNW) on the spaces, stop 3 1 1.
    std::vector<int> expected{1, 1, 1, 1, 3, 1, 1, 3, 1, 1, 1, 1, 3, 3, 3, 1, 1};
    for (int& r : expected) r *= 2;
    EXPECT_EQ(runs, expected);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 100, image.begin() + 100));

    // A letter is refused before anything is drawn.
    DecodedText letter(kBarcodeCode25, "12A4", 4);
    std::vector<uint8_t> untouched(200 * 2, 7);
    EXPECT_FALSE(codec.renderSymbol(letter, Size16(200, 2), untouched.data()));
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t v) { return v == 7; }));
    EXPECT_FALSE(codec.renderSymbol(text, Size16(44, 2), untouched.data()));
}

TEST(Interleaved2of5Codec, RunLimitsAndEnds) {
    Interleaved2of5Codec codec;
    std::vector<uint8_t> row = renderRow(codec, kBarcodeCode25, "1234");
    std::vector<float> w;
    for (int r : runsOfRow(row)) w.push_back(float(r));
    ASSERT_EQ(w.size(), 4u + 20 + 3);
    DecodedText text;
    SymbolRange state;
    // The symbol alone, ending with the stop's last bar, is read.
    EXPECT_TRUE(codec.decodeWidths(w.data(), int32_t(w.size()), state, text));
    EXPECT_EQ(textOf(text), "1234");
    EXPECT_EQ(state.symbolStart, 0);
    EXPECT_EQ(state.symbolEnd, 27);
    // 19 widths are never tried.
    EXPECT_FALSE(codec.decodeWidths(w.data(), 19, state, text));
    // A short leading space before the start (offset 2) is not a quiet zone.
    std::vector<float> cluttered{3, 1};
    cluttered.insert(cluttered.end(), w.begin(), w.end());
    EXPECT_FALSE(codec.decodeWidths(cluttered.data(), int32_t(cluttered.size()), state, text));
    cluttered[0] = 12;
    cluttered[1] = 2;  // 12 + 2 >= 2 * 1.6 * 4
    EXPECT_TRUE(codec.decodeWidths(cluttered.data(), int32_t(cluttered.size()), state, text));
    EXPECT_EQ(state.symbolStart, 2);
}

// zint's ITF and ITF-14 symbols decode to zint's digits (odd lengths padded
// with a leading 0, ITF-14 with its check digit), plain, rescaled, with ink
// spread, with clutter and read from the other side. Jittered by 0.2 module,
// the start's bar/space test (within 4/3) refuses some symbols; most still
// read, and none reads wrong.
TEST(Interleaved2of5Codec, DecodesZintSymbols) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(25);
    std::uniform_int_distribution<int> len(3, 30);  // one pair and its quiet zones are only 19 widths
    Interleaved2of5Codec codec;
    int jittered = 0, jitteredRead = 0;
    for (int trial = 0; trial < 50; ++trial) {
        const bool itf14 = trial % 5 == 4;
        std::string data = randomDigits(rng, itf14 ? 13 : len(rng));
        std::vector<int> runs = zintRuns(itf14 ? 89 : 3, data);
        ASSERT_FALSE(runs.empty()) << data;
        std::string expected = itf14 ? data + char('0' + itfCheckDigit(data)) : data.size() % 2 ? "0" + data : data;
        for (int variant = 0; variant < kConditions; ++variant) {
            // The start allows bars up to 4/3 of the spaces: ink spread of 0.12 module.
            std::vector<float> w = conditionWidths(runs, variant, trial % 2, rng, 0.12f);
            DecodedText text;
            const bool ok = decodeEitherWay(codec, w, text);
            if (variant == 2) {
                ++jittered;
                jitteredRead += ok;
                if (!ok) continue;
            }
            ASSERT_TRUE(ok) << data << " variant " << variant;
            EXPECT_EQ(textOf(text), expected) << "variant " << variant;
            EXPECT_EQ(text.type, kBarcodeCode25);
            EXPECT_EQ(text.moduleCount, int32_t(expected.size() / 2 * 18 + 23));
        }
    }
    EXPECT_GE(jitteredRead, jittered * 8 / 10);
}

TEST(Interleaved2of5Codec, RenderingsReadBack) {
    if (!testsupport::requireTool("zbarimg") || !testsupport::requireTool("ZXingReader")) return;
    std::mt19937 rng(26);
    std::uniform_int_distribution<int> pairs(3, 10);
    Interleaved2of5Codec codec;
    for (int trial = 0; trial < 8; ++trial) {
        expectReadersRead(codec, kBarcodeCode25, randomDigits(rng, 2 * pairs(rng)), "ITF", "itf_" + std::to_string(trial));
    }
}

}  // namespace
