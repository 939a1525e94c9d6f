/*
 * Builds lines a x + b y + c = 0 from points, measures and projects points against them, fits them
 * to point sets and samples segments. Lines made from two points are not normalised, so
 * lineDistance divides by the length of the normal. Both fitters reduce their points to centred
 * second moments, take the direction from normalFromMoments and choose c so that the line passes
 * through the centroid. fitLineRobust alternates such a fit with a selection of the points close
 * to the line.
 */
#include "qor/Line2D.h"

#include <cmath>
#include <vector>

#include "qor/numeric.h"

// For (0, 1) and (2, 1) this gives (0, -2, 2), that is y = 1. Equal points give a = b = 0, which
// has no direction.
Line2D Line2D::fromPoints(Point2f p, Point2f q) {
    return {q.y - p.y, p.x - q.x, std::fma(p.y, q.x, -(q.y * p.x))};
}

Line2D Line2D::fromPoints16(Point16 p, Point16 q) {
    // The product of two 16-bit values is at most 2^30, so it is exact in 32 bits and is rounded
    // only by the conversion to float.
    const float product = float(int32_t(q.y) * int32_t(p.x));
    return {float(int32_t(q.y) - p.y), float(int32_t(p.x) - q.x), std::fma(float(p.y), float(q.x), -product)};
}

Line2D Line2D::fromPointPair(const Vector3f pair[2]) {
    const Vector3f l = cross3(pair[0], pair[1]);
    return {l.x, l.y, l.z};
}

Vector3f homogeneousCross(const Vector3f& u, const Vector3f& v) { return cross3(u, v); }

namespace {

// |a x + b y + c| / sqrt(a^2 + b^2) by the fast inverse square root, with
// values not above 0.001 taken as exactly 0.
inline float lineDistance(const Line2D& l, float x, float y) {
    const float d = std::fabs(l.a * x + l.b * y + l.c) * fastInvSqrt(l.a * l.a + l.b * l.b);
    return d <= 0.001f ? 0.0f : d;
}

}  // namespace

float Line2D::distance(Point16 p) const { return lineDistance(*this, float(p.x), float(p.y)); }

Line2D Line2D::parallelThrough(Point16 p) const {
    Line2D out = *this;
    // A point within 0.001 of the line gets an unchanged copy. Otherwise only c changes: (0, -2,
    // 2) through (5, 4) gets c = 8, that is y = 4.
    if (distance(p) > 0.001f) out.c = -(a * float(p.x) + b * float(p.y));
    return out;
}

// The value compared scales with the lengths of both normals, so for lines that are not normalised
// the limit is not a fixed angle.
bool Line2D::isParallel(const Line2D& o) const { return std::fabs(a * o.b - b * o.a) < 0.001f; }

Point2f Line2D::project(Point2f p) const {
    // The line through p at right angles to this one; its intersection with this line is the foot
    // of the perpendicular. The divisor x.z is -(a^2 + b^2), so a and b must not both be zero.
    const Vector3f perpendicular{-b, a, b * p.x - a * p.y};
    const Vector3f x = cross3(perpendicular, asVector());
    return {x.x / x.z, x.y / x.z};
}

// ---- fitting ----

namespace {

// The unit normal (a >= 0) of the line through the centroid from the centred
// second moments: the eigenvector of the smaller scatter eigenvalue, read from
// the better conditioned row. False when the moments define no direction.
bool normalFromMoments(double sxx, double syy, double sxy, float& a, float& b) {
    // Points (0, 0), (1, 1), (2, 2) have sxx = syy = sxy = 2, so d = 4, lambda = 0 and e1 = 2.
    // Then t = e1 / sxy = 1, and the normal is about (0.707, -0.707), the line y = x.
    const double d = std::sqrt((sxx - syy) * (sxx - syy) + 4.0 * sxy * sxy);
    const double lambda = (sxx + syy - d) / 2.0;
    const double limit = double(0.001f);
    const double e1 = sxx - lambda;
    double t;
    float unitPart;    // 1 / sqrt(1 + t^2)
    double scaledPart; // |t| / sqrt(1 + t^2)
    bool aIsUnit;
    auto parts = [&](double tt) {
        t = tt;
        unitPart = fastInvSqrt(float(1.0 + t * t));
        scaledPart = std::fabs(t) / std::sqrt(1.0 + t * t);
    };
    // When e1 is close to zero the first row carries no usable direction, as for a vertical line,
    // so the second row is used.
    if (std::fabs(e1) > limit) {
        // Dividing by the larger of the two entries keeps |t| at or below 1.
        if (e1 * e1 > sxy * sxy) {
            parts(sxy / e1);
            aIsUnit = false;
        } else {
            parts(e1 / sxy);
            aIsUnit = true;
        }
    } else {
        const double e2 = syy - lambda;
        if (e2 * e2 > sxy * sxy) {
            parts(sxy / e2);
            aIsUnit = true;
        } else {
            if (sxy == 0.0) return false;  // 0 / 0: coincident points or an isotropic spread
            parts(e2 / sxy);
            aIsUnit = false;
        }
    }
    a = aIsUnit ? unitPart : float(scaledPart);
    const float bAbs = aIsUnit ? float(scaledPart) : unitPart;
    // The smaller eigenvalue never exceeds sxx, so with a >= 0 the row equation e1 * a = -sxy * b
    // forces b to have the sign opposite to sxy.
    b = sxy > 0.0 ? -bAbs : bAbs;
    return std::isfinite(a) && std::isfinite(b);
}

struct Sums {
    double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
    int32_t n = 0;
};

Sums sumPoints(const Point2f* p, int32_t n) {
    Sums s;
    s.n = n;
    for (int32_t i = 0; i < n; ++i) {
        const float x = p[i].x, y = p[i].y;
        s.sx += x;
        s.sy += y;
        s.sxy += double(x * y);
        s.sxx += double(x * x);
        s.syy += double(y * y);
    }
    return s;
}

// The plain fit of fitLineRobust.
bool fitPoints(Line2D& out, const Point2f* p, int32_t n) {
    if (n < 2) return false;
    const Sums s = sumPoints(p, n);
    const double sxy = s.sxy - s.sx * s.sy / n;
    const double sxx = s.sxx - s.sx * s.sx / n;
    const double syy = s.syy - s.sy * s.sy / n;
    float a, b;
    if (!normalFromMoments(sxx, syy, sxy, a, b)) return false;
    // Solves a * x + b * y + c = 0 at the centroid. out is written only after all checks have
    // passed.
    const float c = -float(double(a) * s.sx + double(b) * s.sy) / float(n);
    if (!std::isfinite(c)) return false;
    out.set(a, b, c);
    return true;
}

}  // namespace

bool fitLine(Line2D& out, const Point16* begin, const Point16* end, float tolerance) {
    // The points form the half-open range from begin up to but not including end.
    if (!begin || !end || end <= begin) return false;
    const int64_t n = end - begin;
    // 64-bit sums: 32 bits overflow for a few thousand points of large coordinates.
    int64_t Sx = 0, Sy = 0, Sxy = 0, Sxx = 0, Syy = 0;
    for (const Point16* p = begin; p != end; ++p) {
        const int64_t x = p->x, y = p->y;
        Sx += x;
        Sy += y;
        Sxy += x * y;
        Sxx += x * x;
        Syy += y * y;
    }
    const double sxy = double(Sxy - Sx * Sy / n);
    const double sxx = double(Sxx - Sx * Sx / n);
    const double syy = double(Syy - Sy * Sy / n);
    if (tolerance > 1e-6f) {
        const double d = std::sqrt((sxx - syy) * (sxx - syy) + 4.0 * sxy * sxy);
        const double lambda = (sxx + syy - d) / 2.0;
        const double lambdaMax = (d + sxx + syy) / 2.0;
        // A ratio near 1 means a round cloud without a clear direction. The corners (0, 0), (2,
        // 0), (0, 2), (2, 2) give a ratio of 1, so out becomes the vertical line x = 1 and the
        // result is false. For coincident points the ratio is 0 / 0, the comparison fails and
        // normalFromMoments refuses them.
        if (lambda / lambdaMax > double(1.0f - tolerance)) {
            out.set(1.0f, 0.0f, -float(Sx) / float(n));
            return false;
        }
    }
    float a, b;
    if (!normalFromMoments(sxx, syy, sxy, a, b)) return false;
    out.set(a, b, -(a * float(Sx) + b * float(Sy)) / float(n));
    return true;
}

bool fitLineRobust(Line2D& out, const Point2f* points, int32_t count, int32_t iterations, float threshold) {
    if (!points || count < 2) return false;
    if (iterations <= 0) return fitPoints(out, points, count);
    std::vector<Point2f> work(points, points + count);
    std::vector<Point2f> inliers;
    inliers.reserve(size_t(count));
    for (int32_t pass = 0; pass < iterations; ++pass) {
        // A failure in a later pass leaves the line of the previous pass in out, so callers must
        // go by the result.
        if (!fitPoints(out, work.data(), int32_t(work.size()))) return false;
        inliers.clear();
        // Every pass tests all the original points, not just the current inliers, so a point
        // dropped earlier can come back.
        for (int32_t i = 0; i < count; ++i)
            if (threshold > lineDistance(out, points[i].x, points[i].y)) inliers.push_back(points[i]);
        if (inliers.empty()) return false;
        // Compares only the number of points, not which ones they are.
        const bool converged = inliers.size() == work.size();
        work.swap(inliers);
        if (converged) break;
    }
    // The final fit uses the last inlier set.
    return fitPoints(out, work.data(), int32_t(work.size()));
}

bool fitLineRobust(Line2D& out, const qor::vector<Point2f>& points, int32_t iterations, float threshold) {
    // The pointer overload reads adjacent elements, so strided data is first gathered into a
    // contiguous copy.
    if (points.stride != 1) {
        std::vector<Point2f> copy;
        for (int32_t i = 0; i < points.size(); ++i) copy.push_back(points[i]);
        return fitLineRobust(out, copy.data(), int32_t(copy.size()), iterations, threshold);
    }
    return fitLineRobust(out, points.data, points.size(), iterations, threshold);
}

// ---- sampling ----

namespace {

inline int16_t roundToInt16(float v) {
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2.
    const float f = std::floor(v + 0.5f);
    if (!(f == f)) return 0;
    // Converting a float outside the int32 range is undefined, hence the limits come first. The
    // narrowing to 16 bits wraps and does not clamp: 40000 becomes -25536.
    if (f >= 2147483520.0f) return int16_t(INT32_MAX);
    if (f <= -2147483648.0f) return int16_t(INT32_MIN);
    return int16_t(int32_t(f));
}

}  // namespace

bool sampleSegment(const float segment[4], int32_t n, qor::vector<Point16>& out) {
    if (n <= 1 || !segment) return false;
    if (!out.resize(n)) return false;
    const int16_t X0 = roundToInt16(segment[0]), Y0 = roundToInt16(segment[1]);
    const int16_t X1 = roundToInt16(segment[2]), Y1 = roundToInt16(segment[3]);
    // Two samples at least are required, since n - 1 is the divisor. From (0, 0) to (10, 5) with n
    // = 3 the steps are 5 and 2.5, giving (0, 0), (5, 3), (10, 5).
    const float dx = float(int32_t(X1) - X0) / float(n - 1);
    const float dy = float(int32_t(Y1) - Y0) / float(n - 1);
    float x = X0, y = Y0;
    for (int32_t i = 0; i < n - 1; ++i) {
        out[i] = Point16(roundToInt16(x), roundToInt16(y));
        x += dx;
        y += dy;
    }
    // Written from the rounded end point itself, so rounding errors accumulated in x and y cannot
    // shift it.
    out[n - 1] = Point16(X1, Y1);
    return true;
}
