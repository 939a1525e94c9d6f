/*
 * Samples a gray image between its pixels, finds where the brightness along a short segment
 * crosses from one side of an edge to the other, and fits a line through such points. One bilinear
 * sampler serves both the single sample and the profile search, and its negative result for a
 * place outside makes the search give up. The search picks its threshold from the profile itself,
 * so it reads all samples before it looks for the crossing. The line fit works on points alone and
 * never touches the image.
 */
#include "SubpixelEdges.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace subpixel {

namespace {

float lineValue(const Line2D& l, float x, float y) { return l.a * x + l.b * y + l.c; }

// The bilinear sample of the pixels around (x, y), which lies inside: a
// non-negative x below xEnd = cols - 1 and y below yEnd = rows - 1 (also
// false for not a number), whose whole parts truncate to what floor gives.
struct Bilinear {
    // A single row or column makes the matching limit 0, so every position is then refused.
    explicit Bilinear(const qor::matrix<uint8_t>& image)
        : image(image), xEnd(float(image.cols - 1)), yEnd(float(image.rows - 1)) {}
    float operator()(float x, float y) const {
        // The test is negated so that a coordinate that is not a number fails it too. The upper
        // bounds are strict because the pixel one further on is read as well: with 10 columns, x =
        // 8.5 blends columns 8 and 9, while x = 9 is refused.
        if (!(x >= 0.0f && y >= 0.0f && x < xEnd && y < yEnd)) return -1.0f;
        const int32_t ix = int32_t(x), iy = int32_t(y);
        const float fx = float(ix), fy = float(iy);
        const float sx = x - fx, sy = y - fy;
        const int64_t across = image.colStride, down = image.rowStride;
        const uint8_t* q = image.data + int64_t(iy) * down + int64_t(ix) * across;
        const float top = q[0] + sx * (float(q[across]) - q[0]);
        const float bottom = q[down] + sx * (float(q[down + across]) - q[down]);
        return top + sy * (bottom - top);
    }
    // Held by reference, so the image must outlive the sampler.
    const qor::matrix<uint8_t>& image;
    const float xEnd, yEnd;
};

}  // namespace

float sampleAt(const qor::matrix<uint8_t>& image, float x, float y) { return Bilinear(image)(x, y); }

bool edgeAlong(const qor::matrix<uint8_t>& image, Point2f p, Point2f out, float reach, Point2f& edge) {
    constexpr float kStep = 0.25f;
    constexpr int32_t kMaxSamples = 512;
    // Samples run from t = reach down to -reach: a reach of 3 gives 2 * 3 / 0.25 + 1 = 25. The
    // limit of 512, the size of the profile array, refuses a reach of 64 or more.
    const int32_t n = int32_t(2.0f * reach / kStep) + 1;
    if (!(reach > 0.0f) || n < 3 || n > kMaxSamples) return false;
    float profile[kMaxSamples];
    const Bilinear sample(image);
    // Both start beyond the gray levels, so the first sample replaces each of them.
    float lo = 256.0f, hi = -1.0f;
    int32_t i = 0;
#if defined(__SSE2__)
    // Four samples at a time, each lane with the operations of Bilinear in
    // their order; a sample outside ends the search as it does one by one.
    {
        const __m128 zero = _mm_setzero_ps(), step = _mm_set1_ps(kStep), from = _mm_set1_ps(reach);
        const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), ox = _mm_set1_ps(out.x), oy = _mm_set1_ps(out.y);
        const __m128 xEnd = _mm_set1_ps(sample.xEnd), yEnd = _mm_set1_ps(sample.yEnd);
        const int64_t across = image.colStride, down = image.rowStride;
        for (; i + 4 <= n; i += 4) {
            const __m128 t = _mm_sub_ps(from, _mm_mul_ps(step, _mm_cvtepi32_ps(_mm_setr_epi32(i, i + 1, i + 2, i + 3))));
            const __m128 x = _mm_add_ps(px, _mm_mul_ps(t, ox)), y = _mm_add_ps(py, _mm_mul_ps(t, oy));
            const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmpge_ps(y, zero)),
                                             _mm_and_ps(_mm_cmplt_ps(x, xEnd), _mm_cmplt_ps(y, yEnd)));
            // All four lanes must be inside before any pixel is read, since the loads below have
            // no bounds test of their own.
            if (_mm_movemask_ps(inside) != 15) return false;
            const __m128i ix = _mm_cvttps_epi32(x), iy = _mm_cvttps_epi32(y);
            const __m128 sx = _mm_sub_ps(x, _mm_cvtepi32_ps(ix)), sy = _mm_sub_ps(y, _mm_cvtepi32_ps(iy));
            int32_t xs[4], ys[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(xs), ix);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ys), iy);
            float q00[4], q01[4], q10[4], q11[4];
            for (int32_t l = 0; l < 4; ++l) {
                const uint8_t* q = image.data + int64_t(ys[l]) * down + int64_t(xs[l]) * across;
                q00[l] = q[0];
                q01[l] = q[across];
                q10[l] = q[down];
                q11[l] = q[down + across];
            }
            const __m128 a = _mm_loadu_ps(q00), b = _mm_loadu_ps(q01), c = _mm_loadu_ps(q10), d = _mm_loadu_ps(q11);
            const __m128 top = _mm_add_ps(a, _mm_mul_ps(sx, _mm_sub_ps(b, a)));
            const __m128 bottom = _mm_add_ps(c, _mm_mul_ps(sx, _mm_sub_ps(d, c)));
            _mm_storeu_ps(profile + i, _mm_add_ps(top, _mm_mul_ps(sy, _mm_sub_ps(bottom, top))));
        }
        for (int32_t k = 0; k < i; ++k) {
            if (profile[k] < lo) lo = profile[k];
            if (profile[k] > hi) hi = profile[k];
        }
    }
#endif
    // Takes the samples left over from the blocks of four, such as the last of 25, or all of them
    // without SSE2.
    for (; i < n; ++i) {
        const float t = reach - kStep * float(i);
        profile[i] = sample(p.x + t * out.x, p.y + t * out.y);
        if (profile[i] < 0.0f) return false;
        // Samples are gray levels (never not a number): the plain comparisons
        // give what fmin and fmax do.
        if (profile[i] < lo) lo = profile[i];
        if (profile[i] > hi) hi = profile[i];
    }
    // Past this test the threshold lies strictly between the darkest and lightest samples.
    if (hi - lo < 20.0f) return false;
    const float mid = 0.5f * (lo + hi);
    // Sample 0 is the outer end, so its side of the threshold stands for the quiet zone, and light
    // on dark works as well as dark on light.
    const bool outsideLight = profile[0] > mid;
    for (int32_t i = 1; i < n; ++i) {
        const bool before = profile[i - 1] > mid, now = profile[i] > mid;
        if (before != outsideLight || now == outsideLight) continue;
        // The two samples lie on different sides of mid, so the divisor is not 0. With mid 150,
        // samples 180 and 130 give f = 30 / 50 = 0.6; if 180 is sample 8 and reach is 3, t = 3 -
        // 0.25 * 8.6 = 0.85.
        const float f = (profile[i - 1] - mid) / (profile[i - 1] - profile[i]);
        const float t = reach - kStep * (float(i - 1) + f);
        edge = Point2f{p.x + t * out.x, p.y + t * out.y};
        return true;
    }
    return false;
}

bool fitLine(const Point2f* points, int32_t count, Line2D& out) {
    constexpr int32_t kMaxPoints = 256;
    if (count > kMaxPoints) count = kMaxPoints;
    bool keep[kMaxPoints];
    for (int32_t i = 0; i < count; ++i) keep[i] = true;
    for (int32_t pass = 0; pass < 2; ++pass) {
        float mx = 0.0f, my = 0.0f;
        int32_t n = 0;
        for (int32_t i = 0; i < count; ++i)
            if (keep[i]) mx += points[i].x, my += points[i].y, ++n;
        // Also applies to the second pass: when too few points remain, out already holds the first
        // line although the result is false.
        if (n < 3) return false;
        mx /= float(n), my /= float(n);
        float sxx = 0.0f, sxy = 0.0f, syy = 0.0f;
        for (int32_t i = 0; i < count; ++i) {
            if (!keep[i]) continue;
            const float dx = points[i].x - mx, dy = points[i].y - my;
            sxx += dx * dx, sxy += dx * dy, syy += dy * dy;
        }
        // Half the angle of the doubled terms is the direction of greatest spread, which handles
        // upright lines without a slope. Points (0,0), (1,1), (2,2) give sxx = syy = sxy = 2, so
        // atan2(4, 0) / 2 is 45 degrees.
        const float angle = 0.5f * std::atan2(2.0f * sxy, sxx - syy);
        const Point2f d{std::cos(angle), std::sin(angle)};
        out = Line2D::fromPoints(Point2f{mx, my}, Point2f{mx + d.x, my + d.y});
        // Runs after the first pass only, since a new selection after the second would not be
        // used.
        if (pass == 0)
            for (int32_t i = 0; i < count; ++i) keep[i] = std::fabs(lineValue(out, points[i].x, points[i].y)) <= 1.0f;
    }
    return true;
}

}  // namespace subpixel
