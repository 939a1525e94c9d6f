// 2-D lines a * x + b * y + c = 0 (not normalised), their intersections in
// homogeneous form, orthogonal least-squares fits and segment sampling.
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

struct Line2D {
    float a, b, c;

    void set(float na, float nb, float nc) {
        a = na;
        b = nb;
        c = nc;
    }
    // The line through p and q: (q.y - p.y, p.x - q.x, p.y * q.x - q.y * p.x);
    // (0, 0, 0) when they coincide.
    [[nodiscard]] static Line2D fromPoints(Point2f p, Point2f q);
    [[nodiscard]] static Line2D fromPoints16(Point16 p, Point16 q);
    static void fromPoints(Line2D& out, Point2f p, Point2f q) { out = fromPoints(p, q); }
    static void fromPoints16(Line2D& out, Point16 p, Point16 q) { out = fromPoints16(p, q); }
    // The line through two homogeneous points: first x second.
    [[nodiscard]] static Line2D fromPointPair(const Vector3f pair[2]);

    Vector3f asVector() const { return {a, b, c}; }
    // A copy moved parallel to pass through p (unchanged when p already lies on it).
    Line2D parallelThrough(Point16 p) const;
    // |a x + b y + c| / sqrt(a^2 + b^2); results not above 0.001 are 0.
    float distance(Point16 p) const;
    // |a * o.b - b * o.a| < 0.001 on the coefficients as stored.
    bool isParallel(const Line2D& o) const;
    // The foot of the perpendicular from p (division by zero for a = b = 0).
    Point2f project(Point2f p) const;
};

// u x v: the intersection of two lines (divide by the third component; 0 for
// parallel lines) or the line through two homogeneous points.
Vector3f homogeneousCross(const Vector3f& u, const Vector3f& v);
inline Vector3f homogeneousCross(const Line2D& u, const Line2D& v) {
    return homogeneousCross(u.asVector(), v.asVector());
}

// Orthogonal least-squares line through the points [begin, end) with a unit
// normal (a >= 0). With tolerance > 1e-6 points spread too evenly (smaller over
// larger scatter eigenvalue above 1 - tolerance) give (1, 0, -mean x) and false.
// False, writing nothing, for an empty range or points without a direction
// (all coincident, or an isotropic spread).
bool fitLine(Line2D& out, const Point16* begin, const Point16* end, float tolerance);

// Orthogonal least-squares line through the points; with iterations > 0 the
// line is refitted up to that many times on the input points closer to it
// than threshold. False for fewer than two points, a refit set below two
// points, a pass without inliers, or points without a direction.
bool fitLineRobust(Line2D& out, const qor::vector<Point2f>& points, int32_t iterations, float threshold);
bool fitLineRobust(Line2D& out, const Point2f* points, int32_t count, int32_t iterations, float threshold);

// n evenly spaced integer points from (segment[0], segment[1]) to
// (segment[2], segment[3]), both ends rounded and included; false for n <= 1.
bool sampleSegment(const float segment[4], int32_t n, qor::vector<Point16>& out);
// The same under the names the detectors use.
inline bool sampleSegmentPoints(const float segment[4], int32_t n, qor::vector<Point16>& out) {
    return sampleSegment(segment, n, out);
}
inline bool sampleSegmentPoints(float x0, float y0, float x1, float y1, int32_t n, qor::vector<Point16>& out) {
    const float segment[4] = {x0, y0, x1, y1};
    return sampleSegment(segment, n, out);
}
