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

}  // namespace qor
