#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qor/TextEncodingGuess.h"

namespace {

struct GuessCase {
    std::vector<uint8_t> bytes;
    int32_t result;
    uint8_t bom;
};

TEST(TextEncodingGuess, Table) {
    const GuessCase cases[] = {
        {{}, 2, 0},
        {{0xEF, 0xBB, 0xBF, 0x41}, 1, 1},
        {{0xEF, 0xBB, 0xBF}, 1, 0},  // one three-byte sequence
        {{0xEF, 0xBB, 0xBF, 0xFF}, 1, 1},
        {{0x41, 0x42, 0x43}, 2, 0},
        {{0xC3, 0xA9}, 1, 0},
        {{0x41, 0x80, 0x42}, 2, 0},  // a lone continuation byte is not UTF-8
        {{0xE9}, 2, 0},
        {{0xC3, 0x28}, 2, 0},
        {{0x82, 0xA0, 0x82, 0xA2}, 3, 0},
        {{0xB1, 0xB2, 0xB3}, 3, 0},
        {{0xB1, 0xB2}, 3, 0},
        {{0xB1, 0x41, 0xB2}, 3, 0},
        {{0x82}, 2, 0},
        {{0xE3, 0x81, 0x82, 0xE3, 0x81, 0x84}, 1, 0},  // UTF-8 wins over the double-byte reading
        {{0xF0, 0x9F, 0x98, 0x80}, 1, 0},
        // Strict UTF-8: overlong forms, surrogates, out-of-range and truncated sequences.
        {{0xC0, 0xAF}, 3, 0},  // not UTF-8 (overlong), but two katakana bytes
        {{0xC1, 0xBF}, 3, 0},
        {{0xE0, 0x80, 0xAF}, 2, 0},
        {{0xED, 0xA0, 0x80}, 2, 0},
        {{0xF0, 0x80, 0x80, 0xAF}, 2, 0},
        {{0xF4, 0x90, 0x80, 0x80}, 2, 0},
        {{0xF5, 0x80, 0x80, 0x80}, 2, 0},
        {{0xC3, 0xA9, 0xC3}, 3, 0},  // truncated UTF-8, three katakana bytes
        {{0xE2, 0x82, 0xAC, 0xC3, 0xA9}, 1, 0},
    };
    for (const GuessCase& c : cases) {
        uint8_t bom = 7;
        EXPECT_EQ(guessTextEncoding(c.bytes.data(), int32_t(c.bytes.size()), &bom), c.result)
            << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(bom, c.bom) << ::testing::PrintToString(c.bytes);
    }
}

TEST(TextEncodingGuess, BadArguments) {
    uint8_t bom = 7;
    EXPECT_EQ(guessTextEncoding(nullptr, 5, &bom), 2);
    EXPECT_EQ(bom, 0);
    const uint8_t b[2] = {0xC3, 0xA9};
    EXPECT_EQ(guessTextEncoding(b, -3, &bom), 2);
    EXPECT_EQ(guessTextEncoding(b, 2, nullptr), 1);
}

TEST(TextEncodingGuess, AnswersUtf8OnlyForWellFormedText) {
    std::mt19937 rng(1);
    for (int trial = 0; trial < 5000; ++trial) {
        std::vector<uint8_t> b(1 + rng() % 8);
        for (auto& v : b) v = uint8_t(rng() % 3 ? 0x80 + rng() % 0x80 : rng() % 0x80);
        uint8_t bom = 0;
        const int32_t r = guessTextEncoding(b.data(), int32_t(b.size()), &bom);
        ASSERT_TRUE(r == 1 || r == 2 || r == 3);
        if (r == 1 && !bom) {
            ASSERT_TRUE(isWellFormedUtf8(b.data(), int32_t(b.size()))) << ::testing::PrintToString(b);
        }
    }
}

TEST(TextEncodingGuess, WellFormedUtf8Check) {
    const uint8_t ok[] = {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF4, 0x8F, 0xBF, 0xBF};
    EXPECT_TRUE(isWellFormedUtf8(ok, sizeof ok));
    EXPECT_TRUE(isWellFormedUtf8(nullptr, 0));
    EXPECT_FALSE(isWellFormedUtf8(ok, 2));  // cut inside a sequence
    EXPECT_FALSE(isWellFormedUtf8(nullptr, 1));
}

}  // namespace
