#include "StructureTensor.h"

#include <cmath>

#include "qor/Logger.h"
#include "qor/numeric.h"
#include "qor/VectorTypes.h"

namespace {

// The unit eigenvector of the tensor (sxx sxy; sxy syy) for eigenvalue lambda.
// The difference of the two textbook forms (lambda - syy, sxy) and
// (sxy, lambda - sxx) stays usable when one of them vanishes; it vanishes
// itself when both are equal (a gradient along the diagonal), and then their
// sum is taken. (0, 0) when the tensor has no direction at all.
Point2f unitEigenvector(double lambda, double sxx, double syy, double sxy) {
    const double ax = lambda - syy, ay = sxy;
    const double bx = sxy, by = lambda - sxx;
    double vx = ax - bx, vy = ay - by;
    const double scaleSq = ax * ax + ay * ay + bx * bx + by * by;
    if (vx * vx + vy * vy <= 1e-6 * scaleSq) {
        vx = ax + bx;
        vy = ay + by;
    }
    const float lengthSq = float(vx * vx + vy * vy);
    if (!(lengthSq > 0.0f) || !std::isfinite(lengthSq)) return Point2f{0.0f, 0.0f};
    const float inv = fastInvSqrt(lengthSq);
    return Point2f{float(vx) * inv, float(vy) * inv};
}

#if QOR_HAVE_VECTORS && !QOR_X86_BUILTINS
// Eight bytes in 32-bit lanes, widened in two steps (which every target turns
// into plain zero-extensions).
typedef uint16_t U16x8 __attribute__((vector_size(16)));
QOR_INLINE qor::simd::i32x8 widened(const uint8_t* p) {
    return __builtin_convertvector(__builtin_convertvector(qor::simd::load<qor::simd::u8x8>(p), U16x8),
                                   qor::simd::i32x8);
}
#endif

}  // namespace

bool computeStructureTensor(const qor::matrix<uint8_t>& image, Rect16 rect, float* eigenvalues,
                            Point2f* eigenvectorMin, Point2f* eigenvectorMax) {
    if (!eigenvalues || !eigenvectorMin || !eigenvectorMax) {
        QLOG_ERROR("No place for the structure tensor's results\n");
        return false;
    }
    if (!image.data || image.rows < 3 || image.cols < 3 || image.colStride != 1) {
        QLOG_ERROR("Cannot take the structure tensor of a %dx%d image\n", int(image.cols), int(image.rows));
        return false;
    }
    int32_t x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    if (x0 < 1) x0 = 1;
    if (y0 < 1) y0 = 1;
    if (x1 + 1 >= image.cols) x1 = image.cols - 2;
    if (y1 + 1 >= image.rows) y1 = image.rows - 2;
    // A reversed rectangle holds no pixel even though its product is positive.
    if (x1 < x0 || y1 < y0 || int64_t(x1 - x0) * (y1 - y0) < 1) return false;

    const int32_t step = image.rowStride;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
#if QOR_X86_BUILTINS
    // Sixteen pixels at a time: the differences in 16-bit lanes, their
    // products summed in pairs into 32-bit lanes by one multiply-add (SSE2,
    // part of every x86-64 processor). The lanes gather the products of
    // several rows and are emptied into 64-bit sums before any lane holds
    // more than 32768 products of at most 255² (below 2^31). All sums are
    // exact integers (far below 2^53), so their total equals the row by row
    // sum of doubles of the other forms.
    int64_t txx = 0, tyy = 0, txy = 0;
    __m128i vxx = _mm_setzero_si128(), vyy = vxx, vxy = vxx;
    const __m128i zero = _mm_setzero_si128();
    const int32_t width = x1 - x0 + 1;
    const int32_t laneProductsPerRow = 4 * (width / 16) + ((width % 16) >= 8 ? 2 : 0) + ((width % 8) ? 2 : 0);
    // The last under eight pixels of a row in one half block whose lanes past
    // the rectangle are zeroed (their products add 0), where the eight bytes
    // read stay inside the image; the pixels one by one elsewhere.
    const __m128i tailMask = _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(width % 8)));
    const uint8_t* const imageEnd = image.row(image.rows - 1) + image.cols;
    int32_t laneProducts = 0;
    const auto empty = [&]() {
        alignas(16) int32_t lanes[3][4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), vxx);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), vyy);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), vxy);
        for (int k = 0; k < 4; ++k) {
            txx += lanes[0][k];
            tyy += lanes[1][k];
            txy += lanes[2][k];
        }
        vxx = vyy = vxy = zero;
        laneProducts = 0;
    };
    const auto at = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto half = [zero](const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* row = image.row(y);
        const uint8_t* above = row - step;
        const uint8_t* below = row + step;
        if (laneProducts + laneProductsPerRow > 32768) empty();
        laneProducts += laneProductsPerRow;
        int32_t x = x0;
        for (; x + 16 <= x1 + 1; x += 16) {
            const __m128i r = at(row + x + 1), l = at(row + x - 1), b = at(below + x), a = at(above + x);
            const __m128i gxLo = _mm_sub_epi16(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(l, zero));
            const __m128i gxHi = _mm_sub_epi16(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(l, zero));
            const __m128i gyLo = _mm_sub_epi16(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(a, zero));
            const __m128i gyHi = _mm_sub_epi16(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(a, zero));
            vxx = _mm_add_epi32(vxx, _mm_add_epi32(_mm_madd_epi16(gxLo, gxLo), _mm_madd_epi16(gxHi, gxHi)));
            vyy = _mm_add_epi32(vyy, _mm_add_epi32(_mm_madd_epi16(gyLo, gyLo), _mm_madd_epi16(gyHi, gyHi)));
            vxy = _mm_add_epi32(vxy, _mm_add_epi32(_mm_madd_epi16(gxLo, gyLo), _mm_madd_epi16(gxHi, gyHi)));
        }
        if (x + 8 <= x1 + 1) {
            const __m128i gx = _mm_sub_epi16(half(row + x + 1), half(row + x - 1));
            const __m128i gy = _mm_sub_epi16(half(below + x), half(above + x));
            vxx = _mm_add_epi32(vxx, _mm_madd_epi16(gx, gx));
            vyy = _mm_add_epi32(vyy, _mm_madd_epi16(gy, gy));
            vxy = _mm_add_epi32(vxy, _mm_madd_epi16(gx, gy));
            x += 8;
        }
        if (x <= x1 && below + x + 8 <= imageEnd) {
            const __m128i gx = _mm_and_si128(_mm_sub_epi16(half(row + x + 1), half(row + x - 1)), tailMask);
            const __m128i gy = _mm_and_si128(_mm_sub_epi16(half(below + x), half(above + x)), tailMask);
            vxx = _mm_add_epi32(vxx, _mm_madd_epi16(gx, gx));
            vyy = _mm_add_epi32(vyy, _mm_madd_epi16(gy, gy));
            vxy = _mm_add_epi32(vxy, _mm_madd_epi16(gx, gy));
            x = x1 + 1;
        }
        for (; x <= x1; ++x) {
            const int32_t gx = int32_t(row[x + 1]) - row[x - 1];
            const int32_t gy = int32_t(below[x]) - above[x];
            txx += gx * gx;
            tyy += gy * gy;
            txy += gx * gy;
        }
    }
    empty();
    sxx = double(txx);
    syy = double(tyy);
    sxy = double(txy);
#else
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* row = image.row(y);
        const uint8_t* above = row - step;
        const uint8_t* below = row + step;
        int64_t rxx = 0, ryy = 0, rxy = 0;
        int32_t x = x0;
#if QOR_HAVE_VECTORS
        // Eight pixels at a time in 32-bit lanes: a lane sums at most 4096
        // products of at most 255², well inside its range.
        using qor::simd::i32x8;
        using qor::simd::u8x8;
        i32x8 vxx = {}, vyy = {}, vxy = {};
        for (; x + 8 <= x1 + 1; x += 8) {
            const i32x8 gx = widened(row + x + 1) - widened(row + x - 1);
            const i32x8 gy = widened(below + x) - widened(above + x);
            vxx += gx * gx;
            vyy += gy * gy;
            vxy += gx * gy;
        }
        for (int k = 0; k < 8; ++k) {
            rxx += vxx[k];
            ryy += vyy[k];
            rxy += vxy[k];
        }
#endif
        for (; x <= x1; ++x) {
            const int32_t gx = int32_t(row[x + 1]) - row[x - 1];
            const int32_t gy = int32_t(below[x]) - above[x];
            rxx += gx * gx;
            ryy += gy * gy;
            rxy += gx * gy;
        }
        sxx += double(rxx);
        syy += double(ryy);
        sxy += double(rxy);
    }
#endif

    const double m = 0.5 * (sxx + syy);
    const double disc = m * m - sxx * syy + sxy * sxy;
    const double d = disc > 0.0 ? std::sqrt(disc) : 0.0;
    const double lambdaMin = m - d, lambdaMax = m + d;
    eigenvalues[0] = float(lambdaMin);
    eigenvalues[1] = float(lambdaMax);
    *eigenvectorMin = unitEigenvector(lambdaMin, sxx, syy, sxy);
    *eigenvectorMax = unitEigenvector(lambdaMax, sxx, syy, sxy);
    return true;
}
