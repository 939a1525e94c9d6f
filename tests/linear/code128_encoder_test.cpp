/*
 * Checks the Code 128 encoder as a whole and its two stages: choosing one state per text byte,
 * then turning text and states into symbol values. Expected values come from short hand-written
 * sequences or from the oracle, which reads values back to text and searches for the smallest
 * possible count. Sequences begin with a start character and carry neither check character nor
 * stop, the form the oracle reads.
 */
#include <gtest/gtest.h>

#include <random>

#include "Code128Encoder.h"
#include "code128_oracle.h"

namespace {

// Asks for the count with a null buffer, then encodes into a buffer of exactly that size. The
// check is an EXPECT because gtest's ASSERT macros need a function that returns void.
std::vector<int> encode(const std::string& s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t n = encodeCode128(p, s.size(), nullptr, 0);
    std::vector<uint8_t> out(n);
    EXPECT_EQ(encodeCode128(p, s.size(), out.data(), n), n);
    return std::vector<int>(out.begin(), out.end());
}

// Builds text from byte numbers, so a zero byte is kept where a C string literal would end.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += char(v);
    return s;
}

TEST(Code128Encoder, KnownSequences) {
    // In "12345", 105 starts in code set C, 12 and 34 are digit pairs, 101 switches to A and 21 is
    // '5' (53 - 32). For 193, 194, 195 the double 101 latches the extended mode, then 33 is 193 -
    // 128 - 32. "a1234b" takes seven values with or without a detour through C, so this row also
    // pins how the tie is broken.
    struct Case {
        std::string text;
        std::vector<int> values;
    } cases[] = {
        {"ABC", {103, 33, 34, 35}},
        {"abc", {104, 65, 66, 67}},
        {"1234", {105, 12, 34}},
        {"12345", {105, 12, 34, 101, 21}},
        {"123456", {105, 12, 34, 56}},
        {"a1234b", {104, 65, 17, 18, 19, 20, 66}},
        {bytes({1, 97, 2}), {103, 65, 98, 65, 66}},
        {bytes({193, 194, 195}), {103, 101, 101, 33, 34, 35}},
        {bytes({225}), {104, 100, 65}},
        {bytes({0}), {103, 64}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.text), c.values) << c.text;
}

TEST(Code128Encoder, EmptyAndNullTextsGiveNoValues) {
    uint8_t out[4] = {7, 7, 7, 7};
    EXPECT_EQ(encodeCode128(reinterpret_cast<const uint8_t*>("A"), 0, out, 4), 0u);
    EXPECT_EQ(encodeCode128(nullptr, 5, out, 4), 0u);
    EXPECT_EQ(out[0], 7);
    qor::vector<uint8_t> states, values;
    EXPECT_FALSE(chooseCode128States(nullptr, 0, states));
    // The states are still empty here, so they do not cover the two text bytes.
    EXPECT_FALSE(emitCode128Values(reinterpret_cast<const uint8_t*>("AB"), 2, states, values));
    EXPECT_EQ(values.size(), 0);
}

TEST(Code128Encoder, SizeQueryAndShortBuffer) {
    const std::string s = "Hello, World 12345678";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t n = encodeCode128(p, s.size(), nullptr, 0);
    ASSERT_GT(n, 3u);
    // The fourth byte of the buffer is a sentinel: with a capacity of 3 the call must still return
    // the full count, yet write only the first three values.
    std::vector<uint8_t> full(n), part(3, 0xEE);
    part.push_back(0xEE);
    EXPECT_EQ(encodeCode128(p, s.size(), full.data(), n), n);
    EXPECT_EQ(encodeCode128(p, s.size(), part.data(), 3), n);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 3, full.begin()));
    EXPECT_EQ(part[3], 0xEE);
}

// A path whose states do not fit the text (a letter in code set C, a latched
// start in code set C) gives no values rather than a wrong sequence.
TEST(Code128Encoder, PathThatDoesNotFitGivesNoValues) {
    const uint8_t text[] = {'A', 'B'};
    qor::vector<uint8_t> states, values;
    ASSERT_TRUE(states.resize(2));
    states[0] = kCode128CHalf;
    states[1] = kCode128C;
    EXPECT_FALSE(emitCode128Values(text, 2, states, values));
    EXPECT_EQ(values.size(), 0);
    const uint8_t digits[] = {'1', '2'};
    states[0] = kCode128ExtCHalf;
    states[1] = kCode128ExtC;
    EXPECT_FALSE(emitCode128Values(digits, 2, states, values));
    states[0] = kCode128A;
    states[1] = kCode128End;
    EXPECT_FALSE(emitCode128Values(digits, 2, states, values));
    // One state for two bytes: the lengths must match.
    ASSERT_TRUE(states.resize(1));
    EXPECT_FALSE(emitCode128Values(digits, 2, states, values));
}

// The count equals the fewest values any encoding needs (a search over the
// symbol values themselves) and the values read back to the text.
TEST(Code128Encoder, CountIsOptimalOnShortTexts) {
    std::mt19937 rng(128);
    // Bytes from every character class, digits weighted so that code set C matters.
    const std::string pool = bytes({0, 5, 31, 32, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 65, 90, 95, 96, 97,
                                    122, 127, 128, 150, 160, 200, 223, 224, 255});
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    // Texts stay short because the oracle's search tries every data value from each state it
    // reaches.
    std::uniform_int_distribution<int> len(1, 6);
    for (int trial = 0; trial < 300; ++trial) {
        std::string s;
        for (int n = len(rng); n > 0; --n) s += pool[pick(rng)];
        std::vector<int> values = encode(s);
        std::string back;
        // Both checks are needed: reading back alone would pass a wasteful sequence, the count
        // alone a wrong one.
        ASSERT_TRUE(code128test::interpretValues(values, back));
        EXPECT_EQ(back, s);
        EXPECT_EQ(int(values.size()), code128test::fewestValues(s)) << "trial " << trial;
    }
}

TEST(Code128Encoder, ChosenStatesFitTheText) {
    const std::string s = "ab12345\x81xyz";
    qor::vector<uint8_t> states;
    ASSERT_TRUE(chooseCode128States(reinterpret_cast<const uint8_t*>(s.data()), s.size(), states));
    ASSERT_EQ(states.size(), int32_t(s.size()));
    for (int32_t i = 0; i < states.size(); ++i) EXPECT_LT(states[i], kCode128End);
}

// Costs far beyond 65,535 symbols still give the cheapest, correct sequence.
TEST(Code128Encoder, LongTextBeyondTheOldCostLimit) {
    std::string s;
    // Neighbouring bytes need different code sets or extended marks, so 60000 bytes cost more than
    // 65535 values.
    const std::string unit = bytes({1, 'a', 0x81, 0xE1, '7', 0xC5});
    while (s.size() < 60000) s += unit;
    std::vector<int> values = encode(s);
    ASSERT_GT(values.size(), 65535u);
    std::string back;
    ASSERT_TRUE(code128test::interpretValues(values, back));
    // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
    EXPECT_TRUE(back == s);
    const std::string tooLong(kCode128MaxTextLength + 1, 'A');
    EXPECT_EQ(encodeCode128(reinterpret_cast<const uint8_t*>(tooLong.data()), tooLong.size(), nullptr, 0), 0u);
}

}  // namespace
