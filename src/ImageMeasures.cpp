// Image comparison, pyramid level counts and the sharpness measure.
#include <cmath>
#include <algorithm>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qor/Logger.h"
#include "qor/numeric.h"
#include "src/Image.h"

float imageRmsDifference(const Image* a, const Image* b) {
    if (!a || !b) {
        QLOG_ERROR("Image is missing (a = %p, b = %p)\n", static_cast<const void*>(a), static_cast<const void*>(b));
        return 1.0f;
    }
    const ImageSize sa = a->size(), sb = b->size();
    if (sa != sb) {
        QLOG_ERROR("Image sizes differ (%d x %d and %d x %d)\n", sa.width, sa.height, sb.width, sb.height);
        return 1.0f;
    }
    const int64_t n = int64_t(sa.width) * sa.height;
    if (n == 0) return 0.0f;
    const uint8_t* pa = a->data();
    const uint8_t* pb = b->data();
    if (!pa || !pb) {
        QLOG_ERROR("Image data is missing\n");
        return 1.0f;
    }
    // sumSquaredDiff counts in 32 bits; a 65535 x 65535 plane is summed in parts.
    uint64_t sum = 0;
    for (int64_t done = 0; done < n;) {
        const int32_t part = int32_t(n - done > (int64_t(1) << 30) ? (int64_t(1) << 30) : n - done);
        sum += uint64_t(sumSquaredDiff(pa + done, pb + done, part));
        done += part;
    }
    return float(std::sqrt(double(sum) / double(n)) / 255.0);
}

namespace {

// Bit lengths of 0..31.
const uint16_t kBitLength[32] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
                                 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

int32_t bitLength(int32_t q) {
    if (q <= 0) return 0;
    int32_t bits = 0;
    while (q >= 32) {
        q >>= 5;
        bits += 5;
    }
    return bits + kBitLength[q];
}

}  // namespace

int32_t levelCountForSize(int32_t width, int32_t height, int32_t minWidth, int32_t minHeight) {
    const int32_t qw = minWidth < 0 ? 0 : width / (minWidth + 1);
    const int32_t qh = minHeight < 0 ? 0 : height / (minHeight + 1);
    return bitLength(qw > qh ? qw : qh);
}

int32_t levelCountForArea(int32_t area, int32_t minArea) {
    if (area < 1 || minArea < 1) return 0;
    int32_t q = area / (minArea + 1);
    int32_t count = 0;
    while (q > 0) {
        q >>= 2;
        ++count;
    }
    return count;
}

namespace {

// The central-difference gradients at pixel x of a row (w the row stride).
inline void gradientsAt(const uint8_t* row, int32_t w, int32_t x, int32_t& gx, int32_t& gy) {
    gx = int32_t(row[x + 1]) - row[x - 1];
    gy = int32_t(row[x + w]) - row[x - w];
}

#if defined(__SSE2__)
// Eight bytes as 16-bit words.
inline __m128i bytesAsWords(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The eight products a * b of 16-bit lanes (differences of bytes) as floats.
inline void storeProducts(__m128i a, __m128i b, float* out) {
    const __m128i low = _mm_mullo_epi16(a, b), high = _mm_mulhi_epi16(a, b);
    _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, high)));
    _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, high)));
}
#endif

// The integer sums of one row's gradient products over x0 .. x1 - 1: xx, xy,
// yy and the sum of |gx gy|. With SSE2 eight pixels at a time (the same
// integers: the products of bytes' differences and their sums are exact).
void rowGradientSums(const uint8_t* row, int32_t w, int32_t x0, int32_t x1, int64_t& xx, int64_t& xy, int64_t& yy,
                     int64_t& xyMagnitude) {
    xx = xy = yy = xyMagnitude = 0;
    int32_t x = x0;
#if defined(__SSE2__)
    // A row of at most 2^13 pixels keeps every 32-bit lane below 2^31.
    const __m128i zero = _mm_setzero_si128();
    __m128i sxx = zero, sxy = zero, syy = zero, sm = zero;
    for (int32_t done = 0; x + 8 <= x1 && done < 8192; x += 8, done += 8) {
        const __m128i gx = _mm_sub_epi16(bytesAsWords(row + x + 1), bytesAsWords(row + x - 1));
        const __m128i gy = _mm_sub_epi16(bytesAsWords(row + x + w), bytesAsWords(row + x - w));
        sxx = _mm_add_epi32(sxx, _mm_madd_epi16(gx, gx));
        syy = _mm_add_epi32(syy, _mm_madd_epi16(gy, gy));
        sxy = _mm_add_epi32(sxy, _mm_madd_epi16(gx, gy));
        const __m128i ax = _mm_max_epi16(gx, _mm_sub_epi16(zero, gx));
        const __m128i ay = _mm_max_epi16(gy, _mm_sub_epi16(zero, gy));
        sm = _mm_add_epi32(sm, _mm_madd_epi16(ax, ay));
    }
    int32_t lanes[4];
    auto total = [&lanes](__m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
        return int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    };
    xx = total(sxx);
    xy = total(sxy);
    yy = total(syy);
    xyMagnitude = total(sm);
#endif
    for (; x < x1; ++x) {
        int32_t gx, gy;
        gradientsAt(row, w, x, gx, gy);
        xx += gx * gx;
        yy += gy * gy;
        xy += gx * gy;
        xyMagnitude += std::abs(gx * gy);
    }
}

float sharpnessOfPlane(const uint8_t* p, int32_t w, int32_t h, const Rect16& rect) {
    Rect16 r(1, 1, w - 2, h - 2);
    r.intersect(rect);
    const int32_t rw = r.width(), rh = r.height();
    float sxx = 0.0f, sxy = 0.0f, syy = 0.0f;
    if (rw > 0 && rh > 0) {
        // The sums are accumulated pixel by pixel in single precision. While
        // every partial sum stays within 2^24 each of those additions is
        // exact, so whole rows are summed as integers (no chain of rounded
        // additions to wait on) until a row could pass that bound; from that
        // row on the single-precision additions run pixel by pixel.
        constexpr int64_t kExact = int64_t(1) << 24;
        int64_t exactXx = 0, exactXy = 0, exactYy = 0;
        int32_t y = r.y0;
        for (; y < r.y1; ++y) {
            int64_t xx, xy, yy, xyMagnitude;
            rowGradientSums(p + size_t(y) * w, w, r.x0, r.x1, xx, xy, yy, xyMagnitude);
            if (exactXx + xx > kExact || exactYy + yy > kExact || std::abs(exactXy) + xyMagnitude > kExact) break;
            exactXx += xx;
            exactXy += xy;
            exactYy += yy;
        }
        sxx = float(exactXx);
        sxy = float(exactXy);
        syy = float(exactYy);
        // The products (at most 255 * 255, exact in single precision) a block
        // of pixels at a time, then their rounded additions in pixel order:
        // each addition of a product to a whole number is rounded once, as
        // the fused multiply-add of the integers would round it.
        constexpr int32_t kBlock = 64;
        float pxx[kBlock], pxy[kBlock], pyy[kBlock];
        for (; y < r.y1; ++y) {
            const uint8_t* row = p + size_t(y) * w;
            for (int32_t x0 = r.x0; x0 < r.x1; x0 += kBlock) {
                const int32_t n = std::min(kBlock, int32_t(r.x1) - x0);
                int32_t i = 0;
#if defined(__SSE2__)
                for (; i + 8 <= n; i += 8) {
                    const uint8_t* q = row + x0 + i;
                    const __m128i gx = _mm_sub_epi16(bytesAsWords(q + 1), bytesAsWords(q - 1));
                    const __m128i gy = _mm_sub_epi16(bytesAsWords(q + w), bytesAsWords(q - w));
                    storeProducts(gx, gx, pxx + i);
                    storeProducts(gx, gy, pxy + i);
                    storeProducts(gy, gy, pyy + i);
                }
#endif
                for (; i < n; ++i) {
                    int32_t gx, gy;
                    gradientsAt(row, w, x0 + i, gx, gy);
                    pxx[i] = float(gx * gx);
                    pxy[i] = float(gx * gy);
                    pyy[i] = float(gy * gy);
                }
                for (int32_t i = 0; i < n; ++i) {
                    sxx += pxx[i];
                    sxy += pxy[i];
                    syy += pyy[i];
                }
            }
        }
    }
    float v = 0.0f;
    if (rh > 0) {
        const float t = sxx + syy;
        v = t * t - 2.0f * (sxx * syy - sxy * sxy);
    }
    const int64_t n = (rw > 0 && rh > 0) ? int64_t(rw) * rh : 0;
    double big = double(n) * (double(n) * 45000.0);
    const int64_t q = n / 2304;
    if (q >= 1) big *= double(q < 16 ? q : 16);
    if (big <= double(v)) return 1.0f;
    return float(double(v) / big);
}

}  // namespace

float measureSharpness(const Image* image, const Rect16& rect) {
    if (!image) return 0.0f;
    const uint8_t* p = image->data();
    const ImageSize s = image->size();
    if (!p) return (s.width == 0 || s.height == 0) ? 1.0f : 0.0f;
    return sharpnessOfPlane(p, s.width, s.height, rect);
}
