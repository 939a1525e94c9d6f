// Exact quotients floor(n / d) by a fixed divisor d, for numerators up to
// 255 d, without a division per numerator: a single-precision estimate q0 and
// one integer correction. The scalar and the vector forms do the same IEEE
// operations, so they agree lane for lane (and both are exact).
//
// Why it is exact. The scale is (1 / d) (1 - 2^-20) rounded to float; the
// estimate rounds n to float and rounds the product, so, with |e1|, |e2|, |e3|
// <= 2^-24 (plus below 2^-52 for the double 1 / d), it equals (n / d) F with
//   F = (1 - 2^-20) (1 + e1) (1 + e2) (1 + e3),  1 - 2^-19 < F < 1 - 2^-21.
// F < 1 makes the estimate smaller than n / d, so q0 = trunc(estimate) <= q =
// floor(n / d). As q <= 255, the estimate is at least q (1 - 2^-19) > q - 1, so
// q0 >= q - 1. The remainder r = n - q0 d is then in [0, 2d) and q = q0 +
// (r >= d). With 255 d < 2^31 every value fits a signed 32-bit lane.
#pragma once

#include <cstdint>
#include <utility>

#include "qor/VectorTypes.h"

namespace qor {

class ExactQuotient {
public:
    // Whether d is usable: 1 <= d and 255 d < 2^31.
    static constexpr bool fits(uint64_t d) { return d >= 1 && d <= kMaxDivisor; }
    static constexpr uint32_t kMaxDivisor = 0x7FFFFFFFu / 255u;

    explicit ExactQuotient(uint32_t d)
        : divisor_(d), scale_(float((1.0 / double(d)) * (1.0 - 0x1p-20))) {}

    uint32_t divisor() const { return divisor_; }

    // floor(n / d) for n <= 255 d.
    uint32_t operator()(uint32_t n) const {
        const uint32_t q0 = uint32_t(int32_t(float(int32_t(n)) * scale_));
        return q0 + (n - q0 * divisor_ >= divisor_ ? 1u : 0u);
    }

#if QOR_HAVE_VECTORS
    // The same for N lanes.
    template <int N>
    QOR_INLINE typename simd::Lanes<N>::u32 lanes(const typename simd::Lanes<N>::u32& n) const {
        typedef typename simd::Lanes<N>::u32 U;
        typedef typename simd::Lanes<N>::i32 I;
        typedef typename simd::Lanes<N>::f32 F;
        const U q0 = (U)__builtin_convertvector(__builtin_convertvector((I)n, F) * scale_, I);
        if constexpr (N >= 16) {
            return n - q0 * divisor_ >= divisor_ ? q0 + 1u : q0;
        } else {
            // The remainder is below 2^31: a signed compare, whose all-ones
            // lanes subtract one (x86 below AVX-512 has no unsigned compare).
            const I more = (I)(n - q0 * divisor_) >= int32_t(divisor_);
            return q0 - (U)more;
        }
    }
#endif

private:
    uint32_t divisor_;
    float scale_;
};

// The same quotients floor(n / d), n <= 255 d, by a 32 x 32 -> 64-bit multiply
// and a shift: floor(n m / 2^s) with m = ceil(2^s / d), which x86 has in every
// vector width (SSE2 has no 32-bit lane multiply, but this one).
//
// Why it is exact. With m d = 2^s + e, 0 <= e < d, n m / 2^s = n / d + n e /
// (d 2^s). The second term is at least 0, and with n = q d + r (r < d) the sum
// stays below q + 1 when r + n e / 2^s < d, which holds when n e < 2^s: n e <=
// 255 d (d - 1) < 2^s for every s with 2^s >= 255 d^2. For the smallest such
// s >= 32, m < 2^s / d + 1 <= max(2^31, 510 d) + 1 < 2^32 for 2 <= d <=
// kMaxDivisor; s = 48, taken where 255 d^2 <= 2^48 and d > 65536, gives m <=
// 2^48 / 65537 + 1 < 2^32 as well.
class ReciprocalQuotient {
public:
    // Whether d is usable: 2 <= d and 255 d < 2^31.
    static constexpr bool fits(uint64_t d) { return d >= 2 && d <= ExactQuotient::kMaxDivisor; }

    explicit ReciprocalQuotient(uint32_t d) : divisor_(d) {
        const uint64_t bound = 255ull * d * d;
        // Any larger s keeps the proof while m stays below 2^32: s = 48 (for
        // 65536 < d and 255 d^2 <= 2^48) puts each quotient in bits 16 .. 23 of
        // the high half of its product, where one byte shuffle finds it.
        if (d > 65536 && bound <= (uint64_t(1) << 48)) {
            shift_ = 48;
        } else {
            shift_ = 32;
            while ((uint64_t(1) << shift_) < bound) ++shift_;
        }
        multiplier_ = uint32_t(((uint64_t(1) << shift_) + d - 1) / d);
    }

    uint32_t divisor() const { return divisor_; }
    // Whether the quotients lie in the third byte of the products' high halves
    // (s = 48), which bytes() reads.
    bool inThirdBytes() const { return shift_ == 48; }

    // floor(n / d) for n <= 255 d.
    uint32_t operator()(uint32_t n) const { return uint32_t((uint64_t(n) * multiplier_) >> shift_); }

#if QOR_HAVE_VECTORS
    // The same for N lanes: the even and the odd lanes multiplied as 64-bit
    // lanes, each quotient shifted back into its 32-bit lane.
    template <int N>
    QOR_INLINE typename simd::Lanes<N>::u32 lanes(const typename simd::Lanes<N>::u32& n) const {
        typedef typename simd::Lanes<N>::u32 U;
        typedef uint64_t Q __attribute__((vector_size(4 * N)));
        const Q m = Q{} + uint64_t(multiplier_);
        const Q even = productsOfLowHalves<N>((Q)n, m), odd = productsOfLowHalves<N>((Q)n >> 32, m);
        // Even lanes: bits s .. s + 31 of the even products; odd lanes: the
        // high halves of the odd products shifted right by s - 32.
        const U low = (U)(even >> shift_), high = (U)(odd >> (shift_ - 32));
        return blendOddLanes(low, high, std::make_index_sequence<N>());
    }

    // The quotients of two vectors as 2N 16-bit lanes, in the order of the x86
    // packs: per 128-bit part (four 32-bit lanes), a's four, then b's four.
    template <int N>
    QOR_INLINE typename simd::Lanes<N>::u16Pairs words(const typename simd::Lanes<N>::u32& a,
                                                       const typename simd::Lanes<N>::u32& b) const {
        typedef uint64_t Q __attribute__((vector_size(4 * N)));
        return wordsOfHalves<N>((Q)a, (Q)a >> 32, (Q)b, (Q)b >> 32);
    }

    // The same from numerators held in the low halves of 64-bit lanes (the high
    // halves are not read): a's even lanes, a's odd lanes, b's even, b's odd.
    // The quotient of each is bits s .. s + 7 of its product, so the high
    // halves of the products, gathered by one two-source shuffle per parity
    // and shifted by s - 32, are the quotients; the odd ones go to the upper
    // 16 bits of their 32-bit lanes. Two shifts per 2N quotients instead of
    // one per 64-bit lane and a blend.
    template <int N, class Q>
    QOR_INLINE typename simd::Lanes<N>::u16Pairs wordsOfHalves(const Q& aEven, const Q& aOdd, const Q& bEven,
                                                               const Q& bOdd) const {
        typedef typename simd::Lanes<N>::u32 U;
        const Q m = Q{} + uint64_t(multiplier_);
        const U even = highHalves<N>(productsOfLowHalves<N>(aEven, m), productsOfLowHalves<N>(bEven, m));
        const U odd = highHalves<N>(productsOfLowHalves<N>(aOdd, m), productsOfLowHalves<N>(bOdd, m));
        // With s = 48 the odd quotients are already in the upper 16 bits.
        if (shift_ == 48) return (typename simd::Lanes<N>::u16Pairs)((even >> 16) | (odd & 0xFFFF0000u));
        return (typename simd::Lanes<N>::u16Pairs)((even >> (shift_ - 32)) | ((odd >> (shift_ - 32)) << 16));
    }

#if QOR_X86_BUILTINS
    // With inThirdBytes() and AVX2: the quotients of two 8-lane vectors as
    // bytes, per 128-bit part eight bytes (a's four quotients, then b's) and
    // eight zeros. The third byte of each gathered high half is its quotient:
    // one byte shuffle per parity and one interleave replace the shifts, the
    // merge and the byte pack of words().
    template <int N>
    QOR_INLINE typename simd::Lanes<32>::u8 bytes(const typename simd::Lanes<N>::u32& a,
                                                  const typename simd::Lanes<N>::u32& b) const {
        static_assert(N == 8, "AVX2 only");
        typedef uint64_t Q __attribute__((vector_size(32)));
        const Q m = Q{} + uint64_t(multiplier_);
        typedef typename simd::Lanes<N>::u32 U;
        const U even = highHalves<N>(productsOfLowHalves<N>((Q)a, m), productsOfLowHalves<N>((Q)b, m));
        const U odd = highHalves<N>(productsOfLowHalves<N>((Q)a >> 32, m), productsOfLowHalves<N>((Q)b >> 32, m));
        const __v32qi third = {2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                               2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        const __v32qi e = __builtin_ia32_pshufb256((__v32qi)even, third);
        const __v32qi o = __builtin_ia32_pshufb256((__v32qi)odd, third);
        return (typename simd::Lanes<32>::u8)__builtin_ia32_punpcklbw256(e, o);
    }

    // The multiplier in every 64-bit lane, for bytesOfFour.
    template <int N>
    QOR_INLINE auto multipliers() const {
        typedef uint64_t Q __attribute__((vector_size(4 * N)));
        return Q{} + uint64_t(multiplier_);
    }

    // The same for four vectors: per 128-bit part, bytes(a, b)'s eight bytes,
    // then bytes(c, d)'s. The byte shuffles of (c, d) put their quotients in
    // the second four bytes, so an or joins them to those of (a, b) and one
    // interleave serves all four vectors. m is multipliers<N>(), which a
    // caller's loop keeps in a register.
    template <int N, class Q>
    static QOR_INLINE typename simd::Lanes<32>::u8 bytesOfFour(const typename simd::Lanes<N>::u32& a,
                                                               const typename simd::Lanes<N>::u32& b,
                                                               const typename simd::Lanes<N>::u32& c,
                                                               const typename simd::Lanes<N>::u32& d, const Q& m) {
        static_assert(N == 8, "AVX2 only");
        typedef typename simd::Lanes<N>::u32 U;
        auto gathered = [&](const U& x, const U& y, int shift) QOR_INLINE_LAMBDA {
            return highHalves<N>(productsOfLowHalves<N>((Q)x >> shift, m), productsOfLowHalves<N>((Q)y >> shift, m));
        };
        const __v32qi low = {2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                             2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        const __v32qi high = {-1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1,
                              -1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1};
        const __v32qi e = __builtin_ia32_pshufb256((__v32qi)gathered(a, b, 0), low) |
                          __builtin_ia32_pshufb256((__v32qi)gathered(c, d, 0), high);
        const __v32qi o = __builtin_ia32_pshufb256((__v32qi)gathered(a, b, 32), low) |
                          __builtin_ia32_pshufb256((__v32qi)gathered(c, d, 32), high);
        return (typename simd::Lanes<32>::u8)__builtin_ia32_punpcklbw256(e, o);
    }
#endif

    // The products of the low 32 bits of each 64-bit lane.
    template <int N, class Q>
    static QOR_INLINE Q productsOfLowHalves(const Q& a, const Q& b) {
#if QOR_X86_BUILTINS
        if constexpr (N == 16) return (Q)__builtin_ia32_pmuludq512_mask((__v16si)a, (__v16si)b, (__v8di)Q{}, 0xFF);
        else if constexpr (N == 8) return (Q)__builtin_ia32_pmuludq256((__v8si)a, (__v8si)b);
        else if constexpr (N == 4) return (Q)__builtin_ia32_pmuludq128((__v4si)a, (__v4si)b);
        else
#endif
        return (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu);
    }
    // The high 32 bits of the 64-bit lanes of x and y: per 128-bit part, x's two
    // then y's two (one shufps on x86).
    template <int N, class Q>
    static QOR_INLINE typename simd::Lanes<N>::u32 highHalves(const Q& x, const Q& y) {
        typedef typename simd::Lanes<N>::u32 U;
        const U a = (U)x, b = (U)y;
#if QOR_X86_BUILTINS
        // GCC makes two shuffles and a blend of the generic form for AVX2.
        if constexpr (N == 8) return (U)__builtin_ia32_shufps256((__v8sf)a, (__v8sf)b, 0xDD);
#endif
        if constexpr (N == 4) return __builtin_shufflevector(a, b, 1, 3, 5, 7);
        else if constexpr (N == 8) return __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
        else return __builtin_shufflevector(a, b, 1, 3, 17, 19, 5, 7, 21, 23, 9, 11, 25, 27, 13, 15, 29, 31);
    }
    // The even lanes of `even` (whose odd lanes are 0) and the odd ones of `odd`:
    // a blend from AVX2 on, a mask and an or on SSE2 (which has no blend).
    template <class U, size_t... I>
    static QOR_INLINE U blendOddLanes(const U& even, const U& odd, std::index_sequence<I...>) {
        if constexpr (sizeof...(I) == 4) return even | (odd & U{0, ~0u, 0, ~0u});
        else return __builtin_shufflevector(even, odd, (I % 2 ? sizeof...(I) + I : I)...);
    }
#endif

private:
    uint32_t divisor_;
    uint32_t multiplier_;
    uint32_t shift_;
};

// floor((wl h0 + wu h1) / d), d = dx dy, for two interpolated rows h0, h1 <=
// 255 dx and row weights wl + wu = dy, without forming the blend: floor((h0 a +
// h1 b) / 2^s) with a = ceil(wl 2^s / d) and b = ceil(wu 2^s / d), fixed per
// output row. Two 32 x 32 -> 64-bit products per pixel (the one multiply SSE2
// has for 32-bit lanes) serve the blend and the quotient together.
//
// Why it is exact. With a = wl 2^s / d + ea and b = wu 2^s / d + eb, 0 <= ea,
// eb < 1, (h0 a + h1 b) / 2^s = n / d + (h0 ea + h1 eb) / 2^s for n = wl h0 +
// wu h1. The second term is at least 0 and below (h0 + h1) / 2^s <= 510 dx /
// 2^s <= 1 / d for 2^s >= 510 dx d (or 0 when h0 + h1 = 0); with n = q d + r,
// r <= d - 1, the sum stays below q + 1.
class BlendQuotient {
public:
    BlendQuotient(uint32_t dx, uint32_t dy) : divisor_(uint64_t(dx) * dy), shift_(32), usable_(false) {
        if (dx == 0 || dy == 0 || divisor_ > ExactQuotient::kMaxDivisor) return;
        const uint64_t bound = 510ull * dx * divisor_;
        while (shift_ < 40 && (uint64_t(1) << shift_) < bound) ++shift_;
        // The largest multiplier is that of wl = dy (2^s / dx, rounded up).
        usable_ = (uint64_t(1) << shift_) >= bound && multiplier(dy) <= 0xFFFFFFFFull;
    }

    // Whether the multipliers fit 32 bits and 32 <= s <= 40: then each
    // quotient q lies in bits s - 32 .. s - 25 of the high half of its sum,
    // which is below 2^16.
    bool usable() const { return usable_; }
    uint32_t shift() const { return shift_; }
    // The multiplier of a row weight w <= dy.
    uint64_t multiplier(uint32_t w) const { return ((uint64_t(w) << shift_) + divisor_ - 1) / divisor_; }
    // The quotient of the rows h0 and h1 with the multipliers a and b of their weights.
    uint32_t operator()(uint32_t h0, uint32_t h1, uint32_t a, uint32_t b) const {
        return uint32_t((uint64_t(h0) * a + uint64_t(h1) * b) >> shift_);
    }

private:
    uint64_t divisor_;
    uint32_t shift_;
    bool usable_;
};

}  // namespace qor
