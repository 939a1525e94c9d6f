/*
 * Checks scalar float and integer helpers and a byte-array squared distance. The approximations
 * are measured against double-precision library functions, by absolute error for sine and cosine
 * and by relative error for the inverse square root. The other helpers are compared with exact
 * values, and where the sign of zero matters the raw bits are compared instead. The squared
 * distance is run against a plain loop over many start offsets and lengths, so that differences
 * between block and tail handling would show up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "qor/numeric.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Copies the bytes because reading a float through an integer pointer breaks the aliasing rules.
// Comparing bits separates -0.0f from 0.0f, which == treats as equal.
uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Largest |approximation - reference| over an even sampling of [-range, range].
template <class F, class R>
double maxError(F approx, R reference, double range, int samples) {
    double worst = 0;
    for (int i = 0; i <= samples; ++i) {
        // The sample is rounded to float first and that same value goes to both functions, so the
        // result measures the approximation and not the rounding of the argument. Both ends of the
        // range are sampled.
        float x = float(-range + 2 * range * i / samples);
        worst = std::max(worst, std::fabs(double(approx(x)) - reference(double(x))));
    }
    return worst;
}

}  // namespace

TEST(ScalarHelpers, FastSinAndCosValues) {
    EXPECT_EQ(fastSin(0.0f), 0.0f);
    // At the float nearest to pi / 2 the approximation peaks slightly below 1. fastCos(0) must
    // return this same value, because the cosine is the sine of the argument shifted by pi / 2.
    float top = fastSin(1.5707964f);
    EXPECT_NEAR(top, 0.9999992f, 1e-7f);
    EXPECT_NE(top, 1.0f);
    EXPECT_EQ(fastCos(0.0f), top);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
    for (int i = 0; i < 20000; ++i) {
        float x = any(rng);
        ASSERT_EQ(bitsOf(fastSin(-x)), bitsOf(-fastSin(x))) << x;  // exactly odd
        ASSERT_EQ(fastCos(x), fastSin(x + 1.5707964f)) << x;
    }
}

TEST(ScalarHelpers, FastSinAndCosErrorBounds) {
    auto s = [](float x) { return fastSin(x); };
    auto c = [](float x) { return fastCos(x); };
    auto sr = [](double x) { return std::sin(x); };
    auto cr = [](double x) { return std::cos(x); };
    const double twoPi = 6.283185307179586;
    // The bounds are absolute errors over one full turn either way. The wider ranges further down
    // get looser bounds, growing from 1e-6 to 5e-5 at 1000.
    EXPECT_LT(maxError(s, sr, twoPi, 400000), 1e-6);
    EXPECT_LT(maxError(c, cr, twoPi, 400000), 1e-6);
    // The single-precision reduction loses accuracy as |x| grows.
    EXPECT_LT(maxError(s, sr, 100.0, 400000), 4e-6);
    EXPECT_LT(maxError(c, cr, 100.0, 400000), 8e-6);
    EXPECT_LT(maxError(s, sr, 1000.0, 400000), 4e-5);
    EXPECT_LT(maxError(c, cr, 1000.0, 400000), 5e-5);
}

TEST(ScalarHelpers, FastInvSqrtRelativeError) {
    double worst = 0;
    // Multiplying by a constant factor spreads the samples evenly over the exponents, about
    // 197,000 of them across 60 decades. The results run from 1e15 down to 1e-15, so only a
    // relative error is meaningful.
    for (float x = 1e-30f; x < 1e30f; x *= 1.0007f) {
        double r = 1.0 / std::sqrt(double(x));
        worst = std::max(worst, std::fabs(double(fastInvSqrt(x)) - r) / r);
    }
    EXPECT_LT(worst, 3e-7);
    EXPECT_NEAR(fastInvSqrt(4.0f), 0.5f, 1e-7f);
    EXPECT_NEAR(fastInvSqrt(0.01f), 10.0f, 3e-6f);
    // No special cases: zero gives a large finite estimate, not a trap.
    EXPECT_TRUE(std::isfinite(fastInvSqrt(0.0f)));
    EXPECT_GT(fastInvSqrt(0.0f), 1e18f);
    EXPECT_EQ(reciprocal(4.0f), 0.25f);
    EXPECT_TRUE(std::isinf(reciprocal(0.0f)));
}

TEST(ScalarHelpers, AbsoluteDifferences) {
    EXPECT_EQ(absDiff(1.0f, 3.5f), 2.5f);
    EXPECT_EQ(absDiff(3.5f, 1.0f), 2.5f);
    EXPECT_EQ(bitsOf(absDiff(0.0f, 0.0f)), 0u);
    EXPECT_EQ(bitsOf(absDiff(-0.0f, 0.0f)), 0u);  // the sign bit is cleared
    EXPECT_TRUE(std::isnan(absDiff(kNaN, 1.0f)));
    EXPECT_EQ(absDiff(-INFINITY, 0.0f), INFINITY);

    // The difference is taken modulo 2^32 and then made positive. INT32_MAX - (-1) wraps to
    // INT32_MIN, whose negation is again INT32_MIN, so the result can be negative.
    struct Case {
        int32_t a, b, r;
    } cases[] = {
        {5, -3, 8},
        {-3, 5, 8},
        {0, 0, 0},
        {INT32_MIN, 0, INT32_MIN},          // wraps
        {0, INT32_MIN, INT32_MIN},          // 0 - MIN wraps to MIN
        {INT32_MAX, -1, INT32_MIN},         // the difference wraps
        {INT32_MAX, 0, INT32_MAX},
        {INT32_MIN, INT32_MAX, 1},          // wrapped difference 1
        {-1000000, 1000000, 2000000},
    };
    for (const Case& c : cases) EXPECT_EQ(absDiffInt(c.a, c.b), c.r) << c.a << " " << c.b;
}

TEST(ScalarHelpers, MinimaAndMaxima) {
    EXPECT_EQ(minFloat(1.0f, 2.0f), 1.0f);
    EXPECT_EQ(minFloat(2.0f, 1.0f), 1.0f);
    EXPECT_EQ(maxFloat(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(maxFloat(2.0f, 1.0f), 2.0f);
    // Unordered comparisons return the first argument.
    EXPECT_TRUE(std::isnan(minFloat(kNaN, 1.0f)));
    // The NaN and equality results together match the form b <= a ? b : a for the minimum: an
    // unordered comparison is false and picks a, while equality is true and picks b. Swapping the
    // arguments or using < would change these cases.
    EXPECT_EQ(minFloat(1.0f, kNaN), 1.0f);
    EXPECT_TRUE(std::isnan(maxFloat(kNaN, 1.0f)));
    EXPECT_EQ(maxFloat(1.0f, kNaN), 1.0f);
    // Equal arguments give the second one.
    EXPECT_EQ(bitsOf(minFloat(-0.0f, 0.0f)), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(maxFloat(-0.0f, 0.0f)), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(minFloat(0.0f, -0.0f)), bitsOf(-0.0f));

    EXPECT_EQ(minInt(INT32_MIN, INT32_MAX), INT32_MIN);
    EXPECT_EQ(maxInt(INT32_MIN, INT32_MAX), INT32_MAX);
    EXPECT_EQ(minInt(-1, -2), -2);
    EXPECT_EQ(maxInt(-1, -2), -1);
    // Read as signed, 0x80000000 is the most negative value and would win the minimum.
    EXPECT_EQ(minUnsigned(0x80000000u, 1u), 1u);  // unsigned order, not signed
    EXPECT_EQ(maxUnsigned(0x80000000u, 1u), 0x80000000u);
    EXPECT_EQ(minUnsigned(0u, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(maxUnsigned(0u, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(ScalarHelpers, Popcount16AllValues) {
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(popcount16(v), __builtin_popcount(v)) << v;
    // All 32 bits are set in the argument, but the count stops at 16, so callers need not mask the
    // upper half.
    EXPECT_EQ(popcount16(uint32_t(-1)), 16);
    EXPECT_EQ(popcount16(0), 0);
    EXPECT_EQ(popcount16(0x10001u), 1);  // only the low 16 bits count
    EXPECT_EQ(popcount16(0xFFFF0000u), 0);
}

TEST(ScalarHelpers, SumSquaredDiffAtEveryAlignmentAndLength) {
    std::mt19937 rng(77);
    std::vector<uint8_t> abuf(100 + 64), bbuf(100 + 64);
    for (auto& v : abuf) v = uint8_t(rng());
    for (auto& v : bbuf) v = uint8_t(rng());
    // Start a on each offset from a 64-byte boundary, b on a few others.
    uint8_t* abase = abuf.data() + (64 - reinterpret_cast<uintptr_t>(abuf.data()) % 64) % 64;
    // The outer remainder turns a skip of 64 into 0 when the buffer is already aligned.
    uint8_t* bbase = bbuf.data() + (64 - reinterpret_cast<uintptr_t>(bbuf.data()) % 64) % 64;
    // The largest offset 15 plus the longest length 100 reaches 115 bytes, so copies of 116 bytes
    // cover what the loops read. They are compared at the end.
    std::vector<uint8_t> acopy(abase, abase + 100 + 16), bcopy(bbase, bbase + 100 + 16);
    for (int aoff = 0; aoff < 16; ++aoff)
        for (int boff : {0, 1, 7, 15})
            for (int n = 0; n <= 100; ++n) {
                const uint8_t* a = abase + aoff;
                const uint8_t* b = bbase + boff;
                int64_t expected = 0;
                // Widening to int before subtracting keeps negative differences, and their squares
                // are added in 64 bits.
                for (int i = 0; i < n; ++i) expected += int64_t(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
                ASSERT_EQ(sumSquaredDiff(a, b, n), expected) << "a+" << aoff << " b+" << boff << " n=" << n;
            }
    EXPECT_EQ(sumSquaredDiff(abase, bbase, 0), 0);
    // A negative length counts as empty, and with length 0 null pointers are accepted because
    // nothing is read.
    EXPECT_EQ(sumSquaredDiff(abase, bbase, -5), 0);
    EXPECT_EQ(sumSquaredDiff(nullptr, nullptr, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(abase, abase + 116), acopy);  // inputs untouched
    EXPECT_EQ(std::vector<uint8_t>(bbase, bbase + 116), bcopy);
}

TEST(ScalarHelpers, SumSquaredDiffNeedsSixtyFourBits) {
    // 255^2 * 100,000 = 6,502,500,000 > 2^32.
    std::vector<uint8_t> zeros(100003, 0), full(100003, 255);
    for (int off = 0; off < 3; ++off) {
        EXPECT_EQ(sumSquaredDiff(zeros.data() + off, full.data(), 100000), 6502500000LL);
        EXPECT_EQ(sumSquaredDiff(full.data() + off, zeros.data(), 100000), 6502500000LL);
    }
    // Two overlapping ranges of equal bytes must give exactly zero.
    EXPECT_EQ(sumSquaredDiff(full.data(), full.data() + 1, 100000), 0);
}
