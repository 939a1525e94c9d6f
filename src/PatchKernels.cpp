// Pixel kernels of the patch tracker. Integer arithmetic on the 256 scale for
// the bilinear weights (the weighted sum divided once by 65536); only the
// perspective mapping, the NCC score and the alignment use floating point.
#include "PatchKernels.h"

#include <cmath>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qor/Cholesky.h"
#include "qor/VectorTypes.h"

namespace {

// True when the 8 x 8 block with this top-left pixel lies inside the view.
bool blockInside(const PatchImageView& v, int32_t left, int32_t top) {
    // The right and lower limits are inclusive for the sum: in a view 640 pixels wide, left = 632
    // passes because 632 + 8 = 640, and 633 is refused. A view without pixels holds no block, so
    // callers that come through here need no null test of their own.
    return v.pixels != nullptr && left >= 0 && top >= 0 && left + kPatchSide <= v.width &&
           top + kPatchSide <= v.height;
}

// The block whose top-left pixel index is `index` (row * stride + column);
// false when it does not lie inside the view.
bool blockAtIndex(const PatchImageView& v, int64_t index, int32_t& left, int32_t& top) {
    // Both tests must come before the division: a stride of 0 would divide by zero, and a negative
    // index would truncate towards row 0 with a negative column.
    if (index < 0 || v.stride <= 0) return false;
    top = int32_t(index / v.stride);
    // An index just left of a row start shows up at the end of the row above. With stride and
    // width 640, index 6399 gives row 9, column 639, which blockInside refuses since 639 + 8 >
    // 640.
    left = int32_t(index % v.stride);
    return blockInside(v, left, top);
}

// The block centred nearest (x, y): its top-left pixel index.
int64_t baseIndex(const PatchImageView& v, float x, float y) {
    // The centre lies 4 pixels right of and below the top-left pixel, and adding 0.5 before the
    // cast rounds to nearest for values that are not negative. x = 20.3 gives 16.8, so column 16
    // and centre 20; x = 20.5 gives column 17 and centre 21.
    return int64_t(int32_t(x - 4.0f + 0.5f)) + int64_t(int32_t(y - 4.0f + 0.5f)) * v.stride;
}

uint32_t blockSad(const uint8_t* p, int32_t stride, const uint8_t* t) {
    uint32_t s = 0;
    // The image pointer moves by the view's stride but the template pointer by 8, because the
    // template is packed without row padding. The largest sum is 64 * 255 = 16320.
    for (int32_t j = 0; j < kPatchSide; ++j, p += stride, t += kPatchSide)
        for (int32_t i = 0; i < kPatchSide; ++i) s += uint32_t(std::abs(int32_t(p[i]) - int32_t(t[i])));
    return s;
}

// Sum, sum of squares and cross sum with the template of one block. The 64
// products of bytes sum to at most 64 * 255 * 255, so 32-bit sums are exact.
#if !defined(__SSE2__)
void blockSumsScalar(const uint8_t* p, int32_t stride, const uint8_t* t, int64_t& s, int64_t& ss, int64_t& c) {
    int32_t sum = 0, squares = 0, cross = 0;
    for (int32_t j = 0; j < kPatchSide; ++j, p += stride, t += kPatchSide)
        for (int32_t i = 0; i < kPatchSide; ++i) {
            const int32_t value = p[i];
            sum += value;
            squares += value * value;
            cross += value * int32_t(t[i]);
        }
    s = sum;
    ss = squares;
    c = cross;
}
#endif

// The template as 16-bit words, two rows to a register (widened once per
// search instead of once per block).
struct WideTemplate {
#if defined(__SSE2__)
    // low[k] holds template row 2k and high[k] row 2k + 1, the order in which blockSumsWide
    // unpacks its pairs of image rows. Both sides must keep the same order or the cross sum pairs
    // wrong pixels.
    __m128i low[4], high[4];
    explicit WideTemplate(const uint8_t* t) {
        const __m128i zero = _mm_setzero_si128();
        for (int32_t k = 0; k < 4; ++k) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16 * k));
            low[k] = _mm_unpacklo_epi8(b, zero);
            high[k] = _mm_unpackhi_epi8(b, zero);
        }
    }
#else
    // Only the pointer is kept here, so the template bytes must outlive this object.
    const uint8_t* t;
    explicit WideTemplate(const uint8_t* bytes) : t(bytes) {}
#endif
};

// The block's sums against a widened template: on x86 two rows at a time
// through SSE2's byte sums and 16-bit multiply-adds (the same integers as the
// scalar loop).
inline void blockSumsWide(const uint8_t* p, int32_t stride, const WideTemplate& w, int64_t& s, int64_t& ss,
                          int64_t& c) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, squares = zero, cross = zero;
    for (int32_t k = 0; k < 4; ++k, p += 2 * int64_t(stride)) {
        // Two separate 8-byte loads join rows 2k and 2k + 1 of the block. A 16-byte load per row
        // would read past the block's right edge, and so possibly past the last row of the image.
        const __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
        // The absolute difference against zero is the byte itself, so this adds eight bytes into
        // each 64-bit half.
        sum = _mm_add_epi64(sum, _mm_sad_epu8(a, zero));
        const __m128i aLow = _mm_unpacklo_epi8(a, zero), aHigh = _mm_unpackhi_epi8(a, zero);
        // Bytes widened with zeros stay positive as signed 16-bit words, so the signed
        // multiply-add is exact: one 32-bit lane gains at most 2 * 255 * 255 = 130050 per call.
        squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(aLow, aLow), _mm_madd_epi16(aHigh, aHigh)));
        cross = _mm_add_epi32(cross,
                              _mm_add_epi32(_mm_madd_epi16(aLow, w.low[k]), _mm_madd_epi16(aHigh, w.high[k])));
    }
    // Horizontal sums: the two 64-bit byte sums, the four 32-bit lanes.
    squares = _mm_add_epi32(squares, _mm_srli_si128(squares, 8));
    squares = _mm_add_epi32(squares, _mm_srli_si128(squares, 4));
    cross = _mm_add_epi32(cross, _mm_srli_si128(cross, 8));
    cross = _mm_add_epi32(cross, _mm_srli_si128(cross, 4));
    // Each half has collected 32 bytes, at most 8160, so its low 32 bits carry the whole value.
    s = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
    ss = _mm_cvtsi128_si32(squares);
    c = _mm_cvtsi128_si32(cross);
#else
    blockSumsScalar(p, stride, w.t, s, ss, c);
#endif
}

// Widens the template again on each call, which suits searchPatchZMSSD; searchPatchNCC instead
// keeps one WideTemplate for its whole loop.
void blockSums(const uint8_t* p, int32_t stride, const uint8_t* t, int64_t& s, int64_t& ss, int64_t& c) {
    blockSumsWide(p, stride, WideTemplate(t), s, ss, c);
}

// The sum and the sum of squares of the template's bytes (exact integers;
// with SSE2 sixteen bytes at a time).
void statistics(const uint8_t* t, PatchStatistics& stats) {
#if defined(__SSE2__)
    // These two sums are all the searches need to remove the template's mean: sumSquares - sum *
    // sum / 64 is the sum of squared deviations from it.
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, squares = zero;
    for (int32_t k = 0; k < kPatchBytes; k += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(b, zero));
        const __m128i low = _mm_unpacklo_epi8(b, zero), high = _mm_unpackhi_epi8(b, zero);
        squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
    }
    squares = _mm_add_epi32(squares, _mm_srli_si128(squares, 8));
    squares = _mm_add_epi32(squares, _mm_srli_si128(squares, 4));
    stats.sum = uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
    stats.sumSquares = uint32_t(_mm_cvtsi128_si32(squares));
#else
    stats.sum = 0;
    stats.sumSquares = 0;
    for (int32_t k = 0; k < kPatchBytes; ++k) {
        stats.sum += t[k];
        stats.sumSquares += uint32_t(t[k]) * t[k];
    }
#endif
}

}  // namespace

// Samples the reference at an affine grid around (x, y) in fixed point with 8 fractional bits. If
// a sample would need a pixel outside the view it returns false before writing anything, so templ
// and stats keep their old content.
bool warpPatchAffine(const PatchImageView& reference, const float jacobian[4], float x, float y,
                     uint8_t templ[kPatchBytes], PatchStatistics& stats) {
    // jacobian[0] and [1] are the steps in u and v for one template column, [2] and [3] those for
    // one template row. The cast cuts them to 1/256 pixel towards zero; a step of 1.0 becomes 256.
    const int32_t dux = int32_t(256.0f * jacobian[0]);
    const int32_t dvx = int32_t(256.0f * jacobian[1]);
    const int32_t duy = int32_t(256.0f * jacobian[2]);
    const int32_t dvy = int32_t(256.0f * jacobian[3]);
    // Going back four columns and four rows places template pixel (4, 4) on (x, y). With unit
    // steps and x = 100, u0 = 25600 - 1024 = 24576, which is column 96.
    const int32_t u0 = int32_t(256.0f * x) - 4 * dux - 4 * duy;
    const int32_t v0 = int32_t(256.0f * y) - 4 * dvx - 4 * dvy;
    if (reference.pixels == nullptr) return false;
    // The sample positions are affine in (i, j): the four corners bound them.
    for (int32_t corner = 0; corner < 4; ++corner) {
        // Bit 0 of corner picks the first or last column, bit 1 the first or last row.
        const int32_t i = (corner & 1) ? 7 : 0, j = (corner & 2) ? 7 : 0;
        // The shift rounds down where a division would round towards zero: -1 becomes pixel -1 and
        // is refused below, not taken for pixel 0.
        const int32_t iu = (u0 + i * dux + j * duy) >> 8, iv = (v0 + i * dvx + j * dvy) >> 8;
        // Blending also reads the right and lower neighbours, hence the + 1. Since this loop has
        // cleared the whole grid, the sampling loop below reads pixels with no further test.
        if (iu < 0 || iv < 0 || iu + 1 >= reference.width || iv + 1 >= reference.height) return false;
    }
    for (int32_t j = 0; j < kPatchSide; ++j)
        for (int32_t i = 0; i < kPatchSide; ++i) {
            const int32_t u = u0 + i * dux + j * duy, v = v0 + i * dvx + j * dvy;
            const int32_t fx = u & 255, fy = v & 255;
            const uint8_t* p = reference.pixels + int64_t(v >> 8) * reference.stride + (u >> 8);
            // The four weights add up to 65536, so the blend cannot exceed 255 after the shift:
            // four pixels of 255 give 255 * 65536 >> 16 = 255. The sum stays below 2^24 and fits
            // 32 bits.
            const uint32_t value = ((256 - fx) * (256 - fy) * p[0] + fx * (256 - fy) * p[1] +
                                    (256 - fx) * fy * p[reference.stride] + fx * fy * p[reference.stride + 1]) >>
                                   16;
            templ[j * kPatchSide + i] = uint8_t(value);
        }
    // The sums describe the finished template, so they must be taken after the last pixel is
    // written.
    statistics(templ, stats);
    return true;
}

namespace {

// The four pixels of each of `lanes` samples at whole pixels (ius, ivs) as
// 16-bit pairs (top left, top right), (bottom left, bottom right); the pairs
// of samples whose bit in `inside` is clear are left as they are.
inline void samplePairs(const PatchImageView& reference, const int32_t* ius, const int32_t* ivs, int32_t inside,
                        int32_t lanes, int16_t* topPairs, int16_t* bottomPairs) {
    for (int32_t l = 0; l < lanes; ++l) {
        // The coordinates of an outside sample may come from a division by zero or lie far off the
        // image, so no address may be formed from them.
        if (!(inside & (1 << l))) continue;
        const uint8_t* p = reference.pixels + int64_t(ivs[l]) * reference.stride + ius[l];
        topPairs[2 * l] = p[0];
        topPairs[2 * l + 1] = p[1];
        bottomPairs[2 * l] = p[reference.stride];
        bottomPairs[2 * l + 1] = p[reference.stride + 1];
    }
}

}  // namespace

#if QOR_WIDTH_VERSIONS
namespace {

// The homography warp of warpPatchHomography with AVX2: the eight rows at
// once, a row to a lane, with the same operations lane by lane.
__attribute__((target("avx2"), noinline)) void warpHomographyAvx2(const PatchImageView& reference, const float h[9],
                                                                   float x, float y, uint8_t templ[kPatchBytes]) {
    // Fills templ only; the caller computes the statistics afterwards. A lane l stands for
    // template row l, and the loop walks the columns.
    const float px0 = x - 4.0f, top0 = y - 4.0f;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(256.0f),
                 half = _mm256_set1_ps(0.5f), W = _mm256_set1_ps(float(reference.width)),
                 H = _mm256_set1_ps(float(reference.height)), unit = _mm256_set1_ps(1.0f / 65536.0f);
    const __m256i full = _mm256_set1_epi32(256), byte = _mm256_set1_epi32(255);
    // A mask of all ones, or of zeros for a view without pixels. In the second case each lane
    // counts as outside and the whole template becomes 255.
    const __m256 usable = reference.pixels != nullptr ? _mm256_castsi256_ps(_mm256_set1_epi32(-1)) : zero;
    const __m256 py = _mm256_setr_ps(top0, top0 + 1.0f, top0 + 2.0f, top0 + 3.0f, top0 + 4.0f, top0 + 5.0f,
                                     top0 + 6.0f, top0 + 7.0f);
    // The matrix is stored by columns: h[0], h[3], h[6] make the numerator of u, h[1], h[4], h[7]
    // that of v, and h[2], h[5], h[8] the common denominator. The terms are added in the same
    // order as in the one-row loop, so that they round alike.
    __m256 nu = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(h[0] * px0), _mm256_mul_ps(_mm256_set1_ps(h[3]), py)),
                              _mm256_set1_ps(h[6]));
    __m256 nv = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(h[1] * px0), _mm256_mul_ps(_mm256_set1_ps(h[4]), py)),
                              _mm256_set1_ps(h[7]));
    __m256 nw = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(h[2] * px0), _mm256_mul_ps(_mm256_set1_ps(h[5]), py)),
                              _mm256_set1_ps(h[8]));
    const __m256 stepU = _mm256_set1_ps(h[0]), stepV = _mm256_set1_ps(h[1]), stepW = _mm256_set1_ps(h[2]);
    // Indexed by template column first and row second, so it has to be transposed when copied to
    // templ.
    int32_t columns[kPatchSide][8];
    for (int32_t i = 0; i < kPatchSide; ++i) {
        if (i > 0) {
            // Adds the step again for each column. Computing i * step would round differently and
            // could move a sample across a weight or pixel boundary compared with the other two
            // paths.
            nu = _mm256_add_ps(nu, stepU);
            nv = _mm256_add_ps(nv, stepV);
            nw = _mm256_add_ps(nw, stepW);
        }
        // A denominator of 0 yields an infinity or a NaN here. The ordered comparisons below are
        // false for NaN, and an infinity fails one of the limits, so such lanes end up outside.
        const __m256 u = _mm256_div_ps(nu, nw), v = _mm256_div_ps(nv, nw);
        const __m256 in = _mm256_and_ps(
            usable, _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(u, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, zero, _CMP_GE_OQ)),
                                  _mm256_and_ps(_mm256_cmp_ps(_mm256_add_ps(u, one), W, _CMP_LT_OQ),
                                                _mm256_cmp_ps(_mm256_add_ps(v, one), H, _CMP_LT_OQ))));
        const __m256i iu = _mm256_cvttps_epi32(u), iv = _mm256_cvttps_epi32(v);
        // The fraction is rounded to 0 .. 256, both ends included: 0.999 gives 255.744 + 0.5, so
        // 256. Then full - wx is 0 and the right pixel takes all the weight.
        const __m256i wx =
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(u, _mm256_cvtepi32_ps(iu)), scale), half));
        const __m256i wy =
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v, _mm256_cvtepi32_ps(iv)), scale), half));
        int32_t ius[8], ivs[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ius), iu);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ivs), iv);
        const int32_t inside = _mm256_movemask_ps(in);
        int16_t topPairs[16] = {}, bottomPairs[16] = {};
        samplePairs(reference, ius, ivs, inside, 8, topPairs, bottomPairs);
        // Each 32-bit lane packs 256 - wx in its low and wx in its high half, matching the (left,
        // right) pairs from samplePairs. One multiply-add then gives the horizontal blend, at most
        // 256 * 255 = 65280.
        const __m256i weights = _mm256_or_si256(_mm256_sub_epi32(full, wx), _mm256_slli_epi32(wx, 16));
        const __m256i topSum =
            _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(topPairs)), weights);
        const __m256i bottomSum =
            _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottomPairs)), weights);
        const __m256 blend =
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(wy), _mm256_cvtepi32_ps(bottomSum)),
                          _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(full, wy)), _mm256_cvtepi32_ps(topSum)));
        const __m256i value = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_mul_ps(blend, unit)), byte);
        const __m256i inMask = _mm256_castps_si256(in);
        // Lanes inside take the blended value, the others 255, the same fill as in the scalar
        // loop.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(columns[i]),
                            _mm256_or_si256(_mm256_and_si256(inMask, value), _mm256_andnot_si256(inMask, byte)));
    }
    // Transposes the column results into row order.
    for (int32_t l = 0; l < 8; ++l)
        for (int32_t i = 0; i < kPatchSide; ++i) templ[l * kPatchSide + i] = uint8_t(columns[i][l]);
}

}  // namespace
#endif

// Maps each template pixel (x - 4 + i, y - 4 + j) through h and samples the reference there.
// Unlike warpPatchAffine it has no failure result: a sample outside the view becomes 255 and
// counts in stats like a real pixel. The AVX2, SSE2 and scalar paths perform the same steps, so a
// change to one has to be made in all three.
void warpPatchHomography(const PatchImageView& reference, const float h[9], float x, float y,
                         uint8_t templ[kPatchBytes], PatchStatistics& stats) {
#if QOR_WIDTH_VERSIONS
    // Chosen at run time. The statistics have to be taken on this path too, because it returns
    // before the call at the end.
    if (qor::simd::activeCopy() >= qor::simd::Copy::Avx2) {
        warpHomographyAvx2(reference, h, x, y, templ);
        statistics(templ, stats);
        return;
    }
#endif
    const float px0 = x - 4.0f;
    const float width = float(reference.width), height = float(reference.height);
#if defined(__SSE2__)
    // Four rows at a time, one row to a lane, column by column: each lane
    // makes its row's terms at the first column and adds one column step per
    // pixel, as a row on its own does; then per pixel the sample's place,
    // whether it lies inside, its whole pixel and its 8-bit weights, and the
    // blend (the same divisions, comparisons and conversions lane by lane;
    // the blend's integers, below 2^24, are exact in single precision).
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(256.0f),
                 half = _mm_set1_ps(0.5f), W = _mm_set1_ps(width), H = _mm_set1_ps(height),
                 unit = _mm_set1_ps(1.0f / 65536.0f);
    const __m128i full = _mm_set1_epi32(256), byte = _mm_set1_epi32(255);
    const __m128 usable = reference.pixels != nullptr ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero;
    const __m128 stepU = _mm_set1_ps(h[0]), stepV = _mm_set1_ps(h[1]), stepW = _mm_set1_ps(h[2]);
    // Two passes: j0 = 0 fills rows 0 to 3, j0 = 4 fills rows 4 to 7.
    for (int32_t j0 = 0; j0 < kPatchSide; j0 += 4) {
        const float top0 = y - 4.0f;
        const __m128 py = _mm_setr_ps(top0 + float(j0), top0 + float(j0 + 1), top0 + float(j0 + 2), top0 + float(j0 + 3));
        __m128 nu = _mm_add_ps(_mm_add_ps(_mm_set1_ps(h[0] * px0), _mm_mul_ps(_mm_set1_ps(h[3]), py)), _mm_set1_ps(h[6]));
        __m128 nv = _mm_add_ps(_mm_add_ps(_mm_set1_ps(h[1] * px0), _mm_mul_ps(_mm_set1_ps(h[4]), py)), _mm_set1_ps(h[7]));
        __m128 nw = _mm_add_ps(_mm_add_ps(_mm_set1_ps(h[2] * px0), _mm_mul_ps(_mm_set1_ps(h[5]), py)), _mm_set1_ps(h[8]));
        int32_t columns[kPatchSide][4];
        for (int32_t i = 0; i < kPatchSide; ++i) {
            if (i > 0) {
                nu = _mm_add_ps(nu, stepU);
                nv = _mm_add_ps(nv, stepV);
                nw = _mm_add_ps(nw, stepW);
            }
            // As in the AVX2 version, a zero denominator needs no test of its own, since the
            // infinity or NaN fails the comparisons that follow.
            const __m128 u = _mm_div_ps(nu, nw), v = _mm_div_ps(nv, nw);
            const __m128 in = _mm_and_ps(
                usable, _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmpge_ps(v, zero)),
                                   _mm_and_ps(_mm_cmplt_ps(_mm_add_ps(u, one), W), _mm_cmplt_ps(_mm_add_ps(v, one), H))));
            const __m128i iu = _mm_cvttps_epi32(u), iv = _mm_cvttps_epi32(v);
            const __m128i wx = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(u, _mm_cvtepi32_ps(iu)), scale), half));
            const __m128i wy = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(iv)), scale), half));
            int32_t ius[4], ivs[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ius), iu);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ivs), iv);
            // One bit per lane, lane 0 lowest, as samplePairs expects.
            const int32_t inside = _mm_movemask_ps(in);
            // 0 for samples outside.
            int16_t topPairs[8] = {}, bottomPairs[8] = {};
            samplePairs(reference, ius, ivs, inside, 4, topPairs, bottomPairs);
            // (256 - wx, wx) as a pair of 16-bit weights per sample.
            const __m128i weights = _mm_or_si128(_mm_sub_epi32(full, wx), _mm_slli_epi32(wx, 16));
            const __m128i topSum = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(topPairs)), weights);
            const __m128i bottomSum =
                _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottomPairs)), weights);
            const __m128 blend = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(wy), _mm_cvtepi32_ps(bottomSum)),
                                            _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(full, wy)), _mm_cvtepi32_ps(topSum)));
            // The factor 1 / 65536 is a power of two and adds no rounding, so the truncation gives
            // the same integer as the scalar shift by 16.
            const __m128i value = _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(blend, unit)), byte);
            const __m128i inMask = _mm_castps_si128(in);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(columns[i]),
                             _mm_or_si128(_mm_and_si128(inMask, value), _mm_andnot_si128(inMask, byte)));
        }
        // Transposes this pass's four rows; l is the row within the pass, so j0 + l is the
        // template row.
        for (int32_t l = 0; l < 4; ++l)
            for (int32_t i = 0; i < kPatchSide; ++i) templ[(j0 + l) * kPatchSide + i] = uint8_t(columns[i][l]);
    }
#else
    for (int32_t j = 0; j < kPatchSide; ++j) {
        const float py = y - 4.0f + float(j);
        // Row terms at the first column, then one column step per pixel.
        float nu = h[0] * px0 + h[3] * py + h[6];
        float nv = h[1] * px0 + h[4] * py + h[7];
        float nw = h[2] * px0 + h[5] * py + h[8];
        for (int32_t i = 0; i < kPatchSide; ++i, nu += h[0], nv += h[1], nw += h[2]) {
            const float u = nu / nw, v = nv / nw;
            // Stays 255 when the sample cannot be read.
            uint32_t value = 255;
            // The limits are tested on the floats, before any cast: converting a NaN or a value
            // beyond the int range is undefined, and these comparisons keep both out.
            if (reference.pixels != nullptr && u >= 0.0f && v >= 0.0f && u + 1.0f < width && v + 1.0f < height) {
                const int32_t iu = int32_t(u), iv = int32_t(v);
                const int32_t wx = int32_t((u - float(iu)) * 256.0f + 0.5f);
                const int32_t wy = int32_t((v - float(iv)) * 256.0f + 0.5f);
                const uint8_t* p = reference.pixels + int64_t(iv) * reference.stride + iu;
                const uint32_t top = uint32_t((256 - wx) * p[0] + wx * p[1]);
                const uint32_t bottom = uint32_t((256 - wx) * p[reference.stride] + wx * p[reference.stride + 1]);
                // top and bottom are at most 65280 and the two row weights add up to 256, so the
                // sum is at most 16711680 and fits 32 bits.
                value = ((uint32_t(wy) * bottom + uint32_t(256 - wy) * top) >> 16) & 255u;
            }
            templ[j * kPatchSide + i] = uint8_t(value);
        }
    }
#endif
    statistics(templ, stats);
}

// Tries the offsets in table order around the block centred nearest (x, y) and keeps the lowest
// sum of absolute differences. On return x and y are whole-pixel centres even if nothing was
// found, provided the stride is positive.
bool searchPatchSAD(const PatchImageView& image, float& x, float& y, const uint8_t templ[kPatchBytes],
                    uint32_t& score, const int32_t* offsets, int32_t offsetCount) {
    const int64_t base = baseIndex(image, x, y);
    int64_t taken = base;
    uint32_t best = kSadNotFound;
    bool found = false;
    for (int32_t k = 0; offsets != nullptr && k < offsetCount; ++k) {
        const int64_t index = base + offsets[k];
        int32_t left, top;
        // Passing over a candidate outside the view leaves the rest of the table in play, so a
        // search near the border simply has fewer candidates.
        if (!blockAtIndex(image, index, left, top)) continue;
        const uint32_t sad = blockSad(image.pixels + index, image.stride, templ);
        // Strictly lower, so among equal scores the earlier offset wins. With a table from
        // buildSearchOffsets that is the one on the inner ring.
        if (sad < best) {
            taken = index;
            best = sad;
            found = true;
            // Stops at the first block below the threshold, which need not be the best in the
            // table. The order of the offsets therefore affects the result.
            if (sad < kSadEarlyStop) break;
        }
    }
    score = best;
    // Turns the top-left index back into a centre. With stride 640, index 6416 is column 16, row
    // 10, so x = 20 and y = 14.
    if (image.stride > 0) {
        x = float(taken % image.stride + 4);
        y = float(taken / image.stride + 4);
    }
    return found;
}

// Visits the whole disc row by row with no early stop. If no block in it lies inside the view, or
// the radius is negative, it returns false with score kZmssdNotFound, and x and y are still
// rounded to whole pixels.
bool searchPatchZMSSD(const PatchImageView& image, float& x, float& y, const uint8_t templ[kPatchBytes],
                      const PatchStatistics& stats, int32_t radius, int64_t& score) {
    const int32_t cx = int32_t(x + 0.5f), cy = int32_t(y + 0.5f);
    // Signed 64-bit copies, since the score below subtracts products of these sums.
    const int64_t tsum = stats.sum, tt = stats.sumSquares;
    int64_t best = kZmssdNotFound;
    int32_t bx = cx, by = cy;
    bool found = false;
    for (int32_t dy = -radius; dy <= radius; ++dy)
        for (int32_t dx = -radius; dx <= radius; ++dx) {
            // Keeps the disc only: with radius 2, (2, 0) gives 4 and stays, (2, 1) gives 5 and is
            // dropped.
            if (dx * dx + dy * dy > radius * radius) continue;
            const int32_t left = cx + dx - 4, top = cy + dy - 4;
            if (!blockInside(image, left, top)) continue;
            int64_t s, ss, c;
            blockSums(image.pixels + int64_t(top) * image.stride + left, image.stride, templ, s, ss, c);
            // This is the squared difference ss - 2c + tt less (s - tsum)^2 / 64, the part caused
            // by different mean brightness. A block of 10s against a template of 0s has s = 640,
            // ss = 6400 and the rest 0: 6400 - 409600 / 64 = 0, a perfect match in spite of the
            // brightness.
            const int64_t value = ss + (2 * tsum * s - tsum * tsum - s * s) / 64 + tt - 2 * c;
            // Equal scores keep the first one met, the one with the smaller dy, then the smaller
            // dx.
            if (value < best) {
                best = value;
                bx = cx + dx;
                by = cy + dy;
                found = true;
            }
        }
    x = float(bx);
    y = float(by);
    score = best;
    return found;
}

namespace {

// The NCC search's constants and its best candidate so far.
struct NccSearch {
    // Set by searchPatchNCC before the first call of take. templateVariance is the sum of squared
    // deviations from the mean, not divided by 64, and blockVariance in take is on the same scale.
    double tsum, templateVariance;
    double best = kNccNotFound;
    // Top-left index of the best block. It starts at the base index, so a search that finds
    // nothing still reports a position.
    int64_t taken;
    bool found = false;

    // Scores the candidate block at index from its sums; true when the search
    // stops there.
    QOR_INLINE bool take(int64_t index, int64_t s, int64_t ss, int64_t c) {
        const double minimumDenominator = double(1e-5f);
        // The sum of products of the two blocks' deviations from their means. For a block equal to
        // the template it is templateVariance, so num / den = 1 and the score is 0.
        const double num = double(c) - tsum * double(s) / 64.0;
        // Dividing by 64 is exact in binary and the sums are small integers, so no rounding occurs
        // here and the result cannot fall below 0, which the square root relies on.
        const double blockVariance = double(ss) - double(s) * double(s) / 64.0;
        // A block whose correlation is plainly below the best one's (num / den
        // short of 1 - best by far more than rounding) is passed over without
        // the square root; every block that may be better is scored as before.
        const double needed = 1.0 - best;
        // Compares squares to spare the root, which is valid only while both sides are positive,
        // hence the two guards. With best = 0.2, needed is 0.8, so a correlation of 0.5 is dropped
        // because 0.25 < 0.64. The factor just below 1 keeps rounding from dropping a block that
        // ties or wins.
        if (num > 0.0 && needed > 0.0 &&
            num * num < needed * needed * blockVariance * templateVariance * (1.0 - 1e-9))
            return false;
        const double den = std::sqrt(blockVariance * templateVariance);
        // A flat block or template makes den 0, and the minimum keeps it out of the division. Such
        // blocks, and those with no positive correlation, score 1, so the score runs from 0 for a
        // match to 1.
        const double value = (num > 0.0 && den >= minimumDenominator) ? 1.0 - num / den : 1.0;
        if (value < best) {
            taken = index;
            best = value;
            found = true;
            // The caller has to end its loop on true; the winner is already stored by then.
            if (value < kNccEarlyStop) return true;
        }
        return false;
    }
};

#if QOR_WIDTH_VERSIONS
// The candidates of an NCC search whose blocks all lie inside the view, two at
// a time with AVX2: each 128-bit half sums one block as blockSums does (the
// same integers); the candidates are then scored in table order, so the
// search stops where the one-at-a-time search stops.
__attribute__((target("avx2"), noinline)) void nccCandidatesAvx2(const uint8_t* pixels, int32_t stride,
                                                                  const uint8_t* templ, int64_t base,
                                                                  const int32_t* offsets, int32_t offsetCount,
                                                                  NccSearch& search) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i low[4], high[4];
    for (int32_t k = 0; k < 4; ++k) {
        // The same two template rows go into both 128-bit halves, because unpacking and
        // multiply-add work within each half and the halves hold different candidates.
        const __m256i t = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(templ + 16 * k)));
        low[k] = _mm256_unpacklo_epi8(t, zero);
        high[k] = _mm256_unpackhi_epi8(t, zero);
    }
    auto rows = [stride](const uint8_t* p) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
    };
    for (int32_t k = 0; k < offsetCount; k += 2) {
        // Indices are used without any check, so the caller must have established that each offset
        // keeps its block inside the view.
        const int64_t first = base + offsets[k];
        // An odd last candidate is paired with itself.
        const int64_t second = base + offsets[k + 1 < offsetCount ? k + 1 : k];
        const uint8_t* a = pixels + first;
        const uint8_t* b = pixels + second;
        __m256i sum = zero, squares = zero, cross = zero;
        for (int32_t r = 0; r < 4; ++r, a += 2 * int64_t(stride), b += 2 * int64_t(stride)) {
            // The first candidate sits in the low half, the second in the high half, and they stay
            // apart through all the sums below.
            const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(rows(a)), rows(b), 1);
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, zero));
            const __m256i vLow = _mm256_unpacklo_epi8(v, zero), vHigh = _mm256_unpackhi_epi8(v, zero);
            squares = _mm256_add_epi32(squares,
                                       _mm256_add_epi32(_mm256_madd_epi16(vLow, vLow), _mm256_madd_epi16(vHigh, vHigh)));
            cross = _mm256_add_epi32(cross, _mm256_add_epi32(_mm256_madd_epi16(vLow, low[r]),
                                                             _mm256_madd_epi16(vHigh, high[r])));
        }
        // These byte shifts also act within each half, so the fold leaves one total per candidate
        // in that half's lowest lane.
        squares = _mm256_add_epi32(squares, _mm256_srli_si256(squares, 8));
        squares = _mm256_add_epi32(squares, _mm256_srli_si256(squares, 4));
        cross = _mm256_add_epi32(cross, _mm256_srli_si256(cross, 8));
        cross = _mm256_add_epi32(cross, _mm256_srli_si256(cross, 4));
        sum = _mm256_add_epi64(sum, _mm256_srli_si256(sum, 8));
        const __m128i sumHigh = _mm256_extracti128_si256(sum, 1), squaresHigh = _mm256_extracti128_si256(squares, 1),
                      crossHigh = _mm256_extracti128_si256(cross, 1);
        // The first candidate must be scored before the second. If it ends the search, the second
        // one's sums are discarded, as if they had never been computed.
        if (search.take(first, _mm256_cvtsi256_si32(sum), _mm256_cvtsi256_si32(squares), _mm256_cvtsi256_si32(cross)))
            return;
        // Skips the duplicate that filled the pair when the count is odd.
        if (k + 1 < offsetCount &&
            search.take(second, _mm_cvtsi128_si32(sumHigh), _mm_cvtsi128_si32(squaresHigh), _mm_cvtsi128_si32(crossHigh)))
            return;
    }
}
#endif

}  // namespace

// Finds the offset with the lowest correlation score, 0 being a perfect match. reach is the
// caller's promise that the table goes no further than that many pixels in either direction; a
// negative value makes no promise, and each candidate is then checked on its own.
bool searchPatchNCC(const PatchImageView& image, float& x, float& y, const uint8_t templ[kPatchBytes],
                    const PatchStatistics& stats, double& score, const int32_t* offsets, int32_t offsetCount,
                    int32_t reach) {
    const int64_t base = baseIndex(image, x, y);
    NccSearch search;
    // These fields must be set before any candidate is scored, since take reads them all.
    search.tsum = stats.sum;
    search.templateVariance = double(stats.sumSquares) - search.tsum * search.tsum / 64.0;
    search.taken = base;
    // With every candidate inside the view (offsets within the reach, built
    // for rows of the stride), no candidate needs its row and column.
    const int32_t left0 = int32_t(x - 4.0f + 0.5f), top0 = int32_t(y - 4.0f + 0.5f);
    // With width 640 and reach 5, left0 must lie in 5 .. 627, since 627 + 5 + 8 = 640. The stride
    // must equal the width here.
    const bool allInside = reach >= 0 && image.pixels != nullptr && image.stride == image.width &&
                           left0 - reach >= 0 && top0 - reach >= 0 && left0 + reach + kPatchSide <= image.width &&
                           top0 + reach + kPatchSide <= image.height;
#if QOR_WIDTH_VERSIONS
    // The AVX2 routine tests neither the offsets pointer nor the bounds, so both have to be
    // settled here first.
    if (allInside && offsets != nullptr && qor::simd::activeCopy() >= qor::simd::Copy::Avx2) {
        nccCandidatesAvx2(image.pixels, image.stride, templ, base, offsets, offsetCount, search);
    } else
#endif
    {
        const WideTemplate wide(templ);
        for (int32_t k = 0; offsets != nullptr && k < offsetCount; ++k) {
            const int64_t index = base + offsets[k];
            int32_t left, top;
            // blockAtIndex runs only when the common test failed. It also refuses a null view, so
            // the address below is formed only for a block that exists.
            if (!allInside && !blockAtIndex(image, index, left, top)) continue;
            int64_t s, ss, c;
            blockSumsWide(image.pixels + index, image.stride, wide, s, ss, c);
            if (search.take(index, s, ss, c)) break;
        }
    }
    score = search.best;
    // Back from top-left index to centre, as in searchPatchSAD.
    if (image.stride > 0) {
        x = float(search.taken % image.stride + 4);
        y = float(search.taken / image.stride + 4);
    }
    return search.found;
}

// Prepares what alignPatchStep needs and what depends on the template alone, so it is done once
// however many steps follow. The unknowns are the shift in x, the shift in y and a brightness
// offset, and the matrix holds the sums of products of their derivatives over the inner 6 x 6
// pixels.
bool preparePatchAlignment(const uint8_t templ[kPatchBytes], float gradientX[kPatchBytes],
                           float gradientY[kPatchBytes], float inverseNormal[9]) {
    // The derivative for the brightness offset is 1 at each pixel, so its square adds up to 36
    // over the 6 x 6 pixels.
    double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 36.0}};
    // The border stays 0, because its pixels lack a neighbour on one side. alignPatchStep may load
    // whole rows of these arrays, so the border has to hold defined values.
    for (int32_t k = 0; k < kPatchBytes; ++k) gradientX[k] = gradientY[k] = 0.0f;
#if defined(__SSE2__)
    // A row's six gradients at a time. The sums are of whole numbers far
    // below 2^31 (and 2^53), so the integer sums are the double sums exactly.
    const __m128i zero = _mm_setzero_si128();
    // Lanes 6 and 7 have no right neighbour in the row; the byte shift brings in zeros there and
    // would leave false gradients without this mask.
    const __m128i six = _mm_setr_epi16(-1, -1, -1, -1, -1, -1, 0, 0);
    auto words = [&](int32_t row) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(templ + 8 * row)), zero);
    };
    auto store = [](__m128i g, float* out) {
        // Doubling each word and shifting right by 16 with sign widens it to 32 bits, so negative
        // gradients stay negative.
        _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(g, g), 16)));
        _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(g, g), 16)));
    };
    __m128i xx = zero, xy = zero, yy = zero, sx = zero, sy = zero;
    for (int32_t j = 1; j <= 6; ++j) {
        const __m128i row = words(j);
        // Lane k: pixel k + 1 of the row, k = 0 .. 5; lanes 6 and 7 zero.
        const __m128i gx = _mm_and_si128(_mm_sub_epi16(_mm_srli_si128(row, 4), row), six);
        // Shifting the difference by one word brings pixel k + 1 into lane k, in line with gx;
        // otherwise the products below would mix neighbouring pixels.
        const __m128i gy = _mm_and_si128(_mm_srli_si128(_mm_sub_epi16(words(j + 1), words(j - 1)), 2), six);
        // Pixels 1 .. 8 of row j: 7 and 8 (the next row's 0) stay zero.
        store(gx, gradientX + j * 8 + 1);
        // In the last row, j = 6, the eight floats end at element 56, still within the 64.
        store(gy, gradientY + j * 8 + 1);
        xx = _mm_add_epi32(xx, _mm_madd_epi16(gx, gx));
        xy = _mm_add_epi32(xy, _mm_madd_epi16(gx, gy));
        yy = _mm_add_epi32(yy, _mm_madd_epi16(gy, gy));
        // Six rows of differences reach at most 6 * 255 = 1530 in size, so 16 bits are enough.
        sx = _mm_add_epi16(sx, gx);
        sy = _mm_add_epi16(sy, gy);
    }
    auto total32 = [](__m128i v) {
        int32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
        return double(int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3]);
    };
    const __m128i ones = _mm_set1_epi16(1);
    a[0][0] = total32(xx);
    a[0][1] = total32(xy);
    a[1][1] = total32(yy);
    // Multiplying by ones adds neighbouring words and widens them to 32 bits.
    a[0][2] = total32(_mm_madd_epi16(sx, ones));
    a[1][2] = total32(_mm_madd_epi16(sy, ones));
#else
    for (int32_t j = 1; j <= 6; ++j)
        for (int32_t i = 1; i <= 6; ++i) {
            const int32_t gx = int32_t(templ[j * 8 + i + 1]) - int32_t(templ[j * 8 + i - 1]);
            const int32_t gy = int32_t(templ[(j + 1) * 8 + i]) - int32_t(templ[(j - 1) * 8 + i]);
            gradientX[j * 8 + i] = float(gx);
            gradientY[j * 8 + i] = float(gy);
            a[0][0] += double(gx) * gx;
            a[0][1] += double(gx) * gy;
            a[1][1] += double(gy) * gy;
            a[0][2] += gx;
            a[1][2] += gy;
        }
#endif
    float normal[9];
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = r; c < 3; ++c) normal[3 * r + c] = normal[3 * c + r] = float(a[r][c]);
    // The inverse is symmetric: by rows or by columns alike.
    return choleskyInverse3(normal, inverseNormal);
}

// One least-squares step: compares the template with the image at (x, y), then updates x, y and
// the brightness offset in place. It returns the squared length of the shift, or -1 with all three
// unchanged when the block leaves the view, so a caller must test for the negative value before
// reading the result as a small step.
float alignPatchStep(const PatchImageView& image, const uint8_t templ[kPatchBytes], const float gradientX[kPatchBytes],
                     const float gradientY[kPatchBytes], const float inverseNormal[9], float& offset, float& x,
                     float& y) {
    // Positions with 8 fractional bits: x = 20.25 becomes 5184, which splits into pixel 20 and
    // weight 64, and left is 16.
    const int32_t fixedX = int32_t(256.0f * x), fixedY = int32_t(256.0f * y);
    const int32_t fx = fixedX & 255, fy = fixedY & 255;
    const int32_t left = (fixedX >> 8) - 4, top = (fixedY >> 8) - 4;
    // Interior samples read pixels 1..7 of the block.
    if (!blockInside(image, left, top)) return -1.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
#if defined(__SSE2__)
    // Eight columns of a row at a time: the bilinear value as
    // ((256 - fy) * top + fy * bottom) >> 16 with top = (256 - fx) p0 + fx p1
    // (the same integer, below 2^24, so exact in single precision too), the
    // error and its two products lane by lane; the three sums then add
    // columns 1 to 6 in the scalar order.
    const __m128i zero = _mm_setzero_si128();
    // The low word 256 - fx goes with the left pixel and the high word fx with the right one,
    // matching the interleaved pairs below.
    const __m128i wx = _mm_set1_epi32(int32_t(uint32_t(fx) << 16 | uint32_t(256 - fx)));
    const __m128 wTop = _mm_set1_ps(float(256 - fy)), wBottom = _mm_set1_ps(float(fy));
    const __m128 unit = _mm_set1_ps(1.0f / 65536.0f), shift = _mm_set1_ps(offset);
    for (int32_t j = 1; j <= 6; ++j) {
        const uint8_t* row = image.pixels + int64_t(top + j) * image.stride + left;
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
        const __m128i b =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + image.stride)), zero);
        // Lane k now holds pixel k + 1, the right neighbour. Lane 7 receives 0 instead of a real
        // pixel, so column 7 comes out wrong and must stay out of the sums.
        const __m128i a1 = _mm_srli_si128(a, 2), b1n = _mm_srli_si128(b, 2);
        const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(templ + j * 8)), zero);
        const __m128i tLow = _mm_unpacklo_epi16(t, zero), tHigh = _mm_unpackhi_epi16(t, zero);
        float e[8], px[8], py[8];
        // The first half handles columns 0 to 3, the second columns 4 to 7.
        for (int32_t half = 0; half < 2; ++half) {
            const __m128i topPairs = half ? _mm_unpackhi_epi16(a, a1) : _mm_unpacklo_epi16(a, a1);
            const __m128i bottomPairs = half ? _mm_unpackhi_epi16(b, b1n) : _mm_unpacklo_epi16(b, b1n);
            const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(topPairs, wx)), wTop),
                                          _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(bottomPairs, wx)), wBottom));
            const __m128i value = _mm_cvttps_epi32(_mm_mul_ps(sum, unit));
            const __m128 err =
                _mm_add_ps(_mm_cvtepi32_ps(_mm_sub_epi32(value, half ? tHigh : tLow)), shift);
            _mm_storeu_ps(e + 4 * half, err);
            _mm_storeu_ps(px + 4 * half, _mm_mul_ps(_mm_loadu_ps(gradientX + j * 8 + 4 * half), err));
            _mm_storeu_ps(py + 4 * half, _mm_mul_ps(_mm_loadu_ps(gradientY + j * 8 + 4 * half), err));
        }
        // Skips columns 0 and 7. Their gradients are 0 but their errors are not, so they would
        // distort b2. Adding one by one also keeps the float rounding of the scalar loop.
        for (int32_t i = 1; i <= 6; ++i) {
            b0 += px[i];
            b1 += py[i];
            b2 += e[i];
        }
    }
#else
    // The weights add up to 65536, so after the shift by 16 the value is again 0 .. 255.
    const int32_t w00 = (256 - fx) * (256 - fy), w01 = fx * (256 - fy), w10 = (256 - fx) * fy, w11 = fx * fy;
    for (int32_t j = 1; j <= 6; ++j) {
        const uint8_t* row = image.pixels + int64_t(top + j) * image.stride + left;
        for (int32_t i = 1; i <= 6; ++i) {
            const uint8_t* p = row + i;
            const int32_t value =
                int32_t((w00 * p[0] + w01 * p[1] + w10 * p[image.stride] + w11 * p[image.stride + 1]) >> 16);
            // The error is image minus template plus the current offset, so an image 10 levels
            // brighter than the template gives no error once offset is -10.
            const float e = float(value - int32_t(templ[j * 8 + i])) + offset;
            b0 += gradientX[j * 8 + i] * e;
            b1 += gradientY[j * 8 + i] * e;
            b2 += e;
        }
    }
#endif
    // Multiplies the inverse by the three sums. The matrix is symmetric, so reading it by columns
    // gives the same result as by rows.
    const float dx = inverseNormal[0] * b0 + inverseNormal[3] * b1 + inverseNormal[6] * b2;
    const float dy = inverseNormal[1] * b0 + inverseNormal[4] * b1 + inverseNormal[7] * b2;
    const float doff = inverseNormal[2] * b0 + inverseNormal[5] * b1 + inverseNormal[8] * b2;
    // Subtracted, because the sums are of image minus template.
    x -= dx;
    y -= dy;
    offset -= doff;
    // Only the shift counts: a step that changes nothing but the brightness offset returns about
    // 0.
    return dx * dx + dy * dy;
}

// Converts a pass's radius to a pyramid level, halving it per level and rounding down. For radius
// 16, passLevel 1, baseLevel 2 and level 1: 16 << 2 = 64, 64 >> 3 = 8, 8 >> 1 = 4. The result can
// reach 0, for which buildSearchOffsets still yields the centre.
int32_t patchLevelRadius(int32_t passRadius, int32_t passLevel, int32_t baseLevel, int32_t level) {
    return ((passRadius << baseLevel) >> (passLevel + baseLevel)) >> level;
}

// Lists the pixels of a disc as index offsets, centre first and then square ring by ring, so that
// a search with an early stop tries near positions first. width must be the stride of the view
// searched, or the offsets point to other pixels.
void buildSearchOffsets(int32_t reach, int32_t width, std::vector<int32_t>& offsets) {
    offsets.clear();
    // A negative reach leaves the list empty, so a search over it finds nothing.
    if (reach < 0) return;
    // Room for the full square, an upper bound: reach 2 reserves 25 entries and the disc keeps 13.
    offsets.reserve(size_t(2 * reach + 1) * size_t(2 * reach + 1));
    offsets.push_back(0);
    const int32_t limit = reach * reach;
    auto add = [&](int32_t dx, int32_t dy) {
        // The rings are square, so their corners are cut here to make the disc.
        if (dx * dx + dy * dy <= limit) offsets.push_back(dy * width + dx);
    };
    for (int32_t k = 1; k <= reach; ++k) {
        // The four sides run top, right, bottom, left, and each leaves its last corner to the next
        // side, so no offset appears twice. For reach 1 the list is 0, -width, 1, width, -1.
        for (int32_t dx = -k; dx <= k - 1; ++dx) add(dx, -k);
        for (int32_t dy = -k; dy <= k - 1; ++dy) add(k, dy);
        for (int32_t dx = k; dx >= -k + 1; --dx) add(dx, k);
        for (int32_t dy = k; dy >= -k + 1; --dy) add(-k, dy);
    }
}

// Picks pyramid levels that bring the area ratio near 1. A large ratio raises the reference level
// and a small one the current level, so at most one of the two ends up above 0.
bool choosePatchLevels(float area, int32_t extent, int32_t referenceLevels, int32_t currentLevels,
                       int32_t& referenceLevel, int32_t& currentLevel) {
    referenceLevel = 0;
    currentLevel = 0;
    if (area > 3.0f) {
        while (area > 3.0f && referenceLevel < referenceLevels - 1) {
            // One level up halves both sides, so the area falls to a quarter. Area 10 becomes 2.5
            // at level 1 and is accepted.
            area *= 0.25f;
            ++referenceLevel;
        }
        // Fails only if the levels ran out too early: area 50 with two levels stops at 12.5 and is
        // refused, while 3.5 with a single level still passes.
        return area <= 4.0f;
    }
    if (area < 0.75f) {
        // The extent limits the climb: reaching level 1 needs at least 8, level 2 at least 16.
        // Area 0.1 goes to 0.4 and then 1.6, so level 2. A value below 0.75 times 4 stays below 3,
        // so the loop cannot overshoot the upper limit.
        while (area < 0.75f && currentLevel < currentLevels - 1 && extent >= (8 << currentLevel)) {
            area *= 4.0f;
            ++currentLevel;
        }
    }
    // Also reached when the area is still below 0.75 because the levels or the extent ran out; a
    // small ratio is not refused.
    return true;
}
