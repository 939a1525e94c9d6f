// Image comparison, pyramid level counts and the sharpness measure.
#include <cmath>
#include <cstdlib>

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

// a * b + c rounded once to single precision (the fused multiply-add). Here
// |a * b| <= 255 * 255 is exact in single precision and c is a whole number,
// so the exact sum is rounded once by a plain single-precision addition too:
// the same value as through a double, with less latency on the three
// accumulating chains.
inline float fmaInteger(int32_t a, int32_t b, float c) { return c + float(a * b); }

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
            const uint8_t* row = p + size_t(y) * w;
            int64_t xx = 0, xy = 0, yy = 0, xyMagnitude = 0;
            for (int32_t x = r.x0; x < r.x1; ++x) {
                const int32_t gx = int32_t(row[x + 1]) - row[x - 1];
                const int32_t gy = int32_t(row[x + w]) - row[x - w];
                xx += gx * gx;
                yy += gy * gy;
                xy += gx * gy;
                xyMagnitude += std::abs(gx * gy);
            }
            if (exactXx + xx > kExact || exactYy + yy > kExact || std::abs(exactXy) + xyMagnitude > kExact) break;
            exactXx += xx;
            exactXy += xy;
            exactYy += yy;
        }
        sxx = float(exactXx);
        sxy = float(exactXy);
        syy = float(exactYy);
        for (; y < r.y1; ++y) {
            const uint8_t* row = p + size_t(y) * w;
            for (int32_t x = r.x0; x < r.x1; ++x) {
                const int32_t gx = int32_t(row[x + 1]) - row[x - 1];
                const int32_t gy = int32_t(row[x + w]) - row[x - w];
                sxx = fmaInteger(gx, gx, sxx);
                sxy = fmaInteger(gx, gy, sxy);
                syy = fmaInteger(gy, gy, syy);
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
