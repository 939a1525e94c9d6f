// The exact quotients by a fixed divisor (float estimate and one correction;
// 32 x 32 -> 64-bit multiply and shift) against integer division: exhaustively
// over whole numerator ranges, at the boundaries of every quotient for a wide
// range of divisors, and the vector forms against the scalar ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qor/ExactQuotient.h"

namespace {

using qor::BlendQuotient;
using qor::ExactQuotient;
using qor::ReciprocalQuotient;

// Numerators of the form k d - 1 and k d for k = 1 .. 255 and 255 d itself.
// The estimate trunc(float(n) * scale) does not decrease as n grows, so it
// lies in {q - 1, q} for every n <= 255 d exactly when the corrected quotient
// is right at these numerators; checking them checks the divisor completely.
// So does floor(n m / 2^s), which does not decrease either.
template <class Quotient = ExactQuotient>
void expectBoundariesExact(uint32_t d) {
    const Quotient q(d);
    for (uint32_t k = 1; k <= 255; ++k) {
        const uint32_t n = k * d;
        ASSERT_EQ(q(n - 1), k - 1) << "d " << d << " n " << n - 1;
        ASSERT_EQ(q(n), k) << "d " << d << " n " << n;
    }
    ASSERT_EQ(q(0), 0u) << d;
}

#if QOR_HAVE_VECTORS
// The 4-lane form on numerators spread over [0, 255 d], the first ones the
// ends of that range and the first boundary.
template <class Quotient>
void expectLanesExact(uint32_t d) {
    typedef qor::simd::Lanes<4>::u32 U;
    const Quotient q(d);
    uint32_t s = d;
    for (int i = 0; i < 200000; ++i) {
        U n;
        for (int k = 0; k < 4; ++k) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            n[k] = uint32_t(uint64_t(s) * (255ull * d + 1) >> 32);
        }
        if (i == 0) n = U{0, 255 * d, d - 1, d};
        const U v = q.template lanes<4>(n);
        for (int k = 0; k < 4; ++k) ASSERT_EQ(v[k], n[k] / d) << "d " << d << " n " << n[k] << " lane " << k;
    }
}
#endif

}  // namespace

TEST(ExactQuotient, DivisorRange) {
    EXPECT_FALSE(ExactQuotient::fits(0));
    EXPECT_TRUE(ExactQuotient::fits(1));
    EXPECT_TRUE(ExactQuotient::fits(ExactQuotient::kMaxDivisor));
    EXPECT_FALSE(ExactQuotient::fits(uint64_t(ExactQuotient::kMaxDivisor) + 1));
    // 255 times the largest divisor still fits a signed 32-bit lane.
    EXPECT_LE(uint64_t(ExactQuotient::kMaxDivisor) * 255, uint64_t(INT32_MAX));
    EXPECT_GT((uint64_t(ExactQuotient::kMaxDivisor) + 1) * 255, uint64_t(INT32_MAX));
}

TEST(ExactQuotient, EveryNumeratorOfSomeDivisors) {
    // 639 x 359 is the divisor of 1280 x 720 -> 640 x 360; the others are
    // small, prime, a power of two and the divisors of nearby sizes.
    for (uint32_t d : {1u, 2u, 3u, 7u, 255u, 256u, 4093u, 229401u, 230400u, 230761u}) {
        const ExactQuotient q(d);
        for (uint32_t n = 0; n <= 255 * d; ++n)
            if (q(n) != n / d) FAIL() << "d " << d << " n " << n << ": " << q(n) << " != " << n / d;
    }
}

TEST(ExactQuotient, QuotientBoundariesOfManyDivisors) {
    for (uint32_t d = 1; d <= 65536; ++d) expectBoundariesExact(d);
    // Larger divisors: a spread sample, powers of two and their neighbours, and
    // the largest one.
    for (uint64_t d = 65537; d <= ExactQuotient::kMaxDivisor; d += 9973) expectBoundariesExact(uint32_t(d));
    for (uint32_t p = 17; p <= 23; ++p)
        for (uint32_t d : {(1u << p) - 1, 1u << p, (1u << p) + 1})
            if (ExactQuotient::fits(d)) expectBoundariesExact(d);
    for (uint32_t d = ExactQuotient::kMaxDivisor - 64; d <= ExactQuotient::kMaxDivisor; ++d)
        expectBoundariesExact(d);
}

#if QOR_HAVE_VECTORS
TEST(ExactQuotient, LanesAgreeWithTheScalarForm) {
    for (uint32_t d : {1u, 5u, 639u * 359u, 40000u, ExactQuotient::kMaxDivisor}) expectLanesExact<ExactQuotient>(d);
}
#endif

TEST(ReciprocalQuotient, DivisorRange) {
    EXPECT_FALSE(ReciprocalQuotient::fits(0));
    EXPECT_FALSE(ReciprocalQuotient::fits(1));  // its multiplier would be 2^32
    EXPECT_TRUE(ReciprocalQuotient::fits(2));
    EXPECT_TRUE(ReciprocalQuotient::fits(ExactQuotient::kMaxDivisor));
    EXPECT_FALSE(ReciprocalQuotient::fits(uint64_t(ExactQuotient::kMaxDivisor) + 1));
    // s = 48 from the first divisor whose multiplier then fits 32 bits to the
    // last with 255 d^2 <= 2^48 (the boundary tests below cover both sides).
    EXPECT_FALSE(ReciprocalQuotient(65536).inThirdBytes());
    EXPECT_TRUE(ReciprocalQuotient(65537).inThirdBytes());
    EXPECT_TRUE(ReciprocalQuotient(639 * 359).inThirdBytes());
    EXPECT_TRUE(ReciprocalQuotient(1050630).inThirdBytes());
    EXPECT_FALSE(ReciprocalQuotient(1050631).inThirdBytes());
}

TEST(ReciprocalQuotient, EveryNumeratorOfSomeDivisors) {
    // 639 x 359 is the divisor of 1280 x 720 -> 640 x 360, 640 x 360 that of
    // 641 x 361; the others are small, prime, powers of two and their neighbours.
    for (uint32_t d : {2u, 3u, 7u, 255u, 256u, 4093u, 65535u, 65536u, 65537u, 229401u, 230400u, 230761u}) {
        const ReciprocalQuotient q(d);
        for (uint32_t n = 0; n <= 255 * d; ++n)
            if (q(n) != n / d) FAIL() << "d " << d << " n " << n << ": " << q(n) << " != " << n / d;
    }
}

TEST(ReciprocalQuotient, QuotientBoundariesOfManyDivisors) {
    for (uint32_t d = 2; d <= 65536; ++d) expectBoundariesExact<ReciprocalQuotient>(d);
    for (uint64_t d = 65537; d <= ExactQuotient::kMaxDivisor; d += 9973)
        expectBoundariesExact<ReciprocalQuotient>(uint32_t(d));
    // Both ends of the divisors with s = 48.
    for (uint32_t d : {65537u, 65538u, 1050629u, 1050630u, 1050631u}) expectBoundariesExact<ReciprocalQuotient>(d);
    for (uint32_t p = 17; p <= 23; ++p)
        for (uint32_t d : {(1u << p) - 1, 1u << p, (1u << p) + 1})
            if (ReciprocalQuotient::fits(d)) expectBoundariesExact<ReciprocalQuotient>(d);
    // The largest divisors have the largest multipliers (just below 2^32).
    for (uint32_t d = ExactQuotient::kMaxDivisor - 64; d <= ExactQuotient::kMaxDivisor; ++d)
        expectBoundariesExact<ReciprocalQuotient>(d);
}

TEST(BlendQuotient, Usable) {
    // Shifts 32 to 40 whose multipliers (at most 2^s / dx, rounded up) fit 32 bits.
    EXPECT_FALSE(BlendQuotient(1, 1).usable());   // 2^32
    EXPECT_FALSE(BlendQuotient(1, 300).usable());
    EXPECT_TRUE(BlendQuotient(2, 300).usable());
    EXPECT_TRUE(BlendQuotient(639, 359).usable());
    EXPECT_EQ(BlendQuotient(639, 359).shift(), 37u);
    EXPECT_TRUE(BlendQuotient(2000, 538).usable());
    EXPECT_EQ(BlendQuotient(2000, 538).shift(), 40u);
    EXPECT_FALSE(BlendQuotient(2000, 539).usable());  // needs 2^41
    EXPECT_FALSE(BlendQuotient(0, 5).usable());
    EXPECT_FALSE(BlendQuotient(5, 0).usable());
    EXPECT_FALSE(BlendQuotient(40000, 300).usable());  // divisor beyond the exact quotients
}

namespace {

// Column and row units of a resize (dW - 1, dH - 1).
struct Axes {
    uint32_t dx, dy;
};

}  // namespace

TEST(BlendQuotient, AgreesWithDivisionAtEveryQuotientBoundary) {
    // For each row weight, pairs of rows whose blend is k d - 1 or k d for
    // every k (each h1 of a spread set, h0 just below and at the boundary),
    // the largest rows, and random ones; the divisors of 1280 x 720 -> 640 x
    // 360 and 641 x 361, small ones and those at the largest shifts.
    for (const Axes a : {Axes{639, 359}, Axes{640, 360}, Axes{2, 3}, Axes{15, 1}, Axes{31, 7}, Axes{2000, 538},
                         Axes{32767, 1}, Axes{3, 4000}}) {
        const BlendQuotient q(a.dx, a.dy);
        ASSERT_TRUE(q.usable()) << a.dx << " x " << a.dy;
        const uint64_t d = uint64_t(a.dx) * a.dy, top = 255ull * a.dx;
        uint32_t s = a.dx * 7919u + a.dy;
        const uint32_t weightStep = a.dy / 400 + 1;
        for (uint32_t wl = 0; wl <= a.dy; wl = wl + weightStep > a.dy && wl < a.dy ? a.dy : wl + weightStep) {
            const uint32_t wu = a.dy - wl;
            const uint32_t ma = uint32_t(q.multiplier(wl)), mb = uint32_t(q.multiplier(wu));
            auto expectExact = [&](uint64_t h0, uint64_t h1) {
                if (h0 > top || h1 > top) return;
                const uint64_t n = wl * h0 + wu * h1;
                ASSERT_EQ(q(uint32_t(h0), uint32_t(h1), ma, mb), n / d)
                    << a.dx << " x " << a.dy << " wl " << wl << " h0 " << h0 << " h1 " << h1;
            };
            expectExact(top, top);
            expectExact(0, 0);
            for (uint64_t k = 1; k <= 255; ++k) {
                for (uint64_t h1 : {uint64_t(0), top / 7, top / 3, top / 2, top - 1, top}) {
                    const uint64_t target = k * d, rest = wu * h1;
                    if (wl == 0) {
                        expectExact(0, h1);
                        continue;
                    }
                    if (rest > target) continue;
                    const uint64_t h0 = (target - rest + wl - 1) / wl;  // the first h0 reaching k d
                    expectExact(h0, h1);
                    if (h0 > 0) expectExact(h0 - 1, h1);
                }
            }
            for (int i = 0; i < 2000; ++i) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const uint64_t h0 = uint64_t(s) * (top + 1) >> 32;
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                expectExact(h0, uint64_t(s) * (top + 1) >> 32);
            }
        }
    }
}

TEST(BlendQuotient, NumeratorsJustBelowABoundaryAtTheTopOfTheRange) {
    // The rounding of the multipliers adds most where the rows are largest:
    // for every row weight, every h0 of the top 2000 values with each h1 of
    // the top 2000 that puts the blend at k d - 1, the closest below a
    // quotient boundary (the divisors of 1280 x 720 -> 640 x 360, 641 x 361,
    // and the largest at shift 40).
    for (const Axes a : {Axes{639, 359}, Axes{640, 360}, Axes{1999, 537}}) {
        const BlendQuotient q(a.dx, a.dy);
        ASSERT_TRUE(q.usable()) << a.dx << " x " << a.dy;
        const uint64_t d = uint64_t(a.dx) * a.dy, top = 255ull * a.dx, window = 2000;
        uint64_t checked = 0;
        for (uint32_t wl = 1; wl < a.dy; ++wl) {
            const uint32_t wu = a.dy - wl;
            const uint32_t ma = uint32_t(q.multiplier(wl)), mb = uint32_t(q.multiplier(wu));
            for (uint64_t h0 = top - window; h0 <= top; ++h0) {
                const uint64_t base = wl * h0;
                // k d - 1 - base = wu h1 with h1 in [top - window, top].
                const uint64_t lowest = base + wu * (top - window) + 1, highest = base + wu * top + 1;
                for (uint64_t k = (lowest + d - 1) / d; k * d <= highest; ++k) {
                    const uint64_t h1 = (k * d - 1 - base) / wu;
                    if (h1 < top - window || h1 > top) continue;
                    const uint64_t n = base + wu * h1;
                    ++checked;
                    ASSERT_EQ(q(uint32_t(h0), uint32_t(h1), ma, mb), n / d)
                        << a.dx << " x " << a.dy << " wl " << wl << " h0 " << h0 << " h1 " << h1;
                }
            }
        }
        EXPECT_GT(checked, 4000u) << a.dx << " x " << a.dy;
    }
}

#if QOR_HAVE_VECTORS
TEST(ReciprocalQuotient, LanesAgreeWithTheScalarForm) {
    for (uint32_t d : {2u, 5u, 639u * 359u, 40000u, 1u << 22, ExactQuotient::kMaxDivisor})
        expectLanesExact<ReciprocalQuotient>(d);
}

// The quotients of two vectors as 16-bit lanes, a's four then b's, over every
// numerator of the 640 x 360 divisor and of smaller ones, and over numerators
// spread up to 255 d of larger divisors; each vector is taken both as a and as
// b, and every even lane has an odd neighbour holding another numerator.
// 65537 and 1050630 are the ends of the divisors whose quotients are read
// from the third byte of the products' high halves (s = 48).
TEST(ReciprocalQuotient, WordsAgreeWithTheScalarForm) {
    typedef qor::simd::Lanes<4>::u32 U;
    for (uint32_t d : {2u, 7u, 4093u, 65536u, 65537u, 639u * 359u, 1050630u, 1u << 22, ExactQuotient::kMaxDivisor}) {
        const ReciprocalQuotient q(d);
        const uint64_t last = 255ull * d;
        const bool every = d <= 639u * 359u;
        const uint64_t step = every ? 1 : last / 4000000 + 1;
        for (uint64_t n = 0; n <= last; n += 8 * step) {
            U a, b;
            for (int k = 0; k < 4; ++k) {
                a[k] = uint32_t(std::min<uint64_t>(n + uint64_t(k) * step, last));
                b[k] = uint32_t(std::min<uint64_t>(n + uint64_t(4 + k) * step, last));
            }
            const qor::simd::Lanes<4>::u16Pairs w = q.words<4>(a, b);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(w[k], a[k] / d) << "d " << d << " n " << a[k] << " lane " << k;
                ASSERT_EQ(w[4 + k], b[k] / d) << "d " << d << " n " << b[k] << " lane " << 4 + k;
            }
            // The same numerators in the other lane positions: b's lanes first.
            const qor::simd::Lanes<4>::u16Pairs r = q.words<4>(b, a);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(r[k], b[k] / d) << "d " << d << " n " << b[k];
        }
    }
}

#if QOR_X86_BUILTINS && QOR_WIDTH_VERSIONS
namespace {

// bytes<8> of the AVX2 copy: per 128-bit half a's four quotients, b's four and
// eight zeros, over every numerator of d (spread ones from 2^20 numerators on).
__attribute__((target("avx2"))) void expectBytesExact(uint32_t d) {
    typedef qor::simd::Lanes<8>::u32 U;
    const ReciprocalQuotient q(d);
    ASSERT_TRUE(q.inThirdBytes()) << d;
    const uint64_t last = 255ull * d;
    const uint64_t step = last < (1u << 24) ? 1 : last / (1u << 22) + 1;
    for (uint64_t n = 0; n <= last; n += 16 * step) {
        U a, b;
        for (int k = 0; k < 8; ++k) {
            a[k] = uint32_t(std::min<uint64_t>(n + uint64_t(k) * step, last));
            b[k] = uint32_t(std::min<uint64_t>(n + uint64_t(8 + k) * step, last));
        }
        const qor::simd::Lanes<32>::u8 bytes = q.bytes<8>(a, b);
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(bytes[16 * half + k], a[4 * half + k] / d) << "d " << d << " n " << a[4 * half + k];
                ASSERT_EQ(bytes[16 * half + 4 + k], b[4 * half + k] / d) << "d " << d << " n " << b[4 * half + k];
                ASSERT_EQ(bytes[16 * half + 8 + k] | bytes[16 * half + 12 + k], 0) << "d " << d;
            }
    }
}

}  // namespace

TEST(ReciprocalQuotient, BytesAgreeWithTheScalarFormOnAvx2) {
    if (!qor::simd::copyRunnable(qor::simd::Copy::Avx2)) GTEST_SKIP() << "this processor runs no AVX2";
    for (uint32_t d : {65537u, 65538u, 639u * 359u, 1050629u, 1050630u}) expectBytesExact(d);
}
#endif
#endif
