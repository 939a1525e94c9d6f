/*
 * Does pixel geometry on 16-bit coordinates: rectangles changed in place, point and line helpers,
 * and quadrilaterals in a float and an integer form. Intermediate values are widened to 32 or 64
 * bits or to float, and integer coordinates are stored back as their low 16 bits. Floats become
 * integers through toInt32Saturated, mostly after a floor. Both quadrilaterals share one
 * containment test and differ only in the cross product they hand to it. Their centroid, size and
 * area are stored results that do not follow later changes to the corners, so the compute methods
 * must be called again after such a change.
 */
#include "qor/Rect16.h"

#include <cmath>

namespace {

// Float to a 32-bit integer for the store steps: NaN becomes 0 and values
// beyond the 32-bit range saturate (the plain conversion would be undefined).
inline int32_t toInt32Saturated(float v) {
    // NaN is the one value that differs from itself.
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31, so any float under it converts without overflow.
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// The floor matters for negative values, since the cast alone truncates toward zero: -0.5 becomes
// -1, not 0.
inline int32_t floorToInt32(float v) { return toInt32Saturated(std::floor(v)); }

// u.x * v.y - u.y * v.x in 64 bits (the 16-bit differences of distant points
// would overflow 32 bits).
inline int64_t cross64(int32_t ux, int32_t uy, int32_t vx, int32_t vy) {
    return int64_t(ux) * vy - int64_t(uy) * vx;
}

inline float crossF(float ux, float uy, float vx, float vy) { return ux * vy - uy * vx; }

}  // namespace

// ---- Rect16 ----

void Rect16::scale(float s) {
    // The centre is taken before any corner changes. For (0, 0, 10, 10) by 2 it is 5, ox is
    // floor(-5 + 0.5) = -5, and the corners become -5 + 0 and -5 + 20.
    const int16_t cx = int16_t((int32_t(x0) + x1) / 2);
    const int16_t cy = int16_t((int32_t(y0) + y1) / 2);
    const int32_t ox = floorToInt32(std::fma(float(cx), 1.0f - s, 0.5f));
    const int32_t oy = floorToInt32(std::fma(float(cy), 1.0f - s, 0.5f));
    // The unsigned sum wraps where a signed one would be undefined for saturated terms.
    x0 = int16_t(uint32_t(ox) + uint32_t(toInt32Saturated(s * x0)));
    x1 = int16_t(uint32_t(ox) + uint32_t(toInt32Saturated(s * x1)));
    y0 = int16_t(uint32_t(oy) + uint32_t(toInt32Saturated(s * y0)));
    y1 = int16_t(uint32_t(oy) + uint32_t(toInt32Saturated(s * y1)));
}

// Start a running union from a real rectangle: (0, 0, 0, 0) united with (10, 10, 20, 20) gives (0,
// 0, 20, 20).
void Rect16::unite(const Rect16& r) {
    if (r.x0 < x0) x0 = r.x0;
    if (r.y0 < y0) y0 = r.y0;
    if (r.x1 > x1) x1 = r.x1;
    if (r.y1 > y1) y1 = r.y1;
}

Rect16& Rect16::intersect(const Rect16& r) {
    if (r.x0 > x0) x0 = r.x0;
    if (r.y0 > y0) y0 = r.y0;
    if (r.x1 < x1) x1 = r.x1;
    if (r.y1 < y1) y1 = r.y1;
    // The strict comparison keeps touching rectangles in place: (0, 0, 10, 10) and (10, 0, 20, 10)
    // give (10, 0, 10, 10).
    if (x1 < x0 || y1 < y0) x0 = y0 = x1 = y1 = 0;
    return *this;
}

void Rect16::extend(Point16 p) {
    const Point16 z = kZeroPoint16;
    if (x0 == z.x && y0 == z.y && x1 == z.x && y1 == z.y) {
        corner[0] = p;
        corner[1] = p;
        return;
    }
    // The else is enough because x0 <= x1: a coordinate below the first cannot also lie above the
    // second.
    if (p.x < x0)
        x0 = p.x;
    else if (x1 < p.x)
        x1 = p.x;
    if (p.y < y0)
        y0 = p.y;
    else if (y1 < p.y)
        y1 = p.y;
}

// ---- integer point geometry ----

float hypot16(Point16 p) { return hypotf(float(p.x), float(p.y)); }

Point16 applyHomography16(const Matrix3x3& H, const Point16& p) {
    const float x = p.x, y = p.y;
    const float u = x * H.m[0] + y * H.m[3] + H.m[6];
    const float v = x * H.m[1] + y * H.m[4] + H.m[7];
    const float w = x * H.m[2] + y * H.m[5] + H.m[8];
    // w is not tested. A positive u over zero saturates to INT32_MAX, whose low 16 bits read -1;
    // NaN gives 0.
    return Point16(floorToInt32(u / w + 0.5f), floorToInt32(v / w + 0.5f));
}

bool segmentsIntersect16(const Point16& a, const Point16& b, const Point16& c, const Point16& d) {
    // Edge vectors, each kept in 16 bits.
    const Point16 e0 = b - a, e1 = c - b, e2 = d - c, e3 = a - d;
    const int64_t k0 = cross64(e0.x, e0.y, e1.x, e1.y);
    const int64_t k1 = cross64(e1.x, e1.y, e2.x, e2.y);
    const int64_t k2 = cross64(e2.x, e2.y, e3.x, e3.y);
    const int64_t k3 = cross64(e3.x, e3.y, e0.x, e0.y);
    // A zero product, from collinear or repeated corners, makes the result false.
    return (k0 > 0 && k1 > 0 && k2 > 0 && k3 > 0) || (k0 < 0 && k1 < 0 && k2 < 0 && k3 < 0);
}

bool lineIntersection16(const Point16& a, const Point16& b, const Point16& c, const Point16& d, Point16& q) {
    // Each line is written A x + B y = C and the pair is solved by Cramer's rule. The lines
    // (0,0)-(4,4) and (0,4)-(4,0) give det = -32 and nx = ny = -64, so q is (2, 2).
    const int32_t A1 = int16_t(b.y - a.y), B1 = int16_t(a.x - b.x);
    const int32_t A2 = int16_t(d.y - c.y), B2 = int16_t(c.x - d.x);
    const int64_t det = int64_t(A1) * B2 - int64_t(A2) * B1;
    // A line whose two points coincide has A = B = 0 and ends here too.
    if (det == 0) return false;
    const int64_t C1 = int64_t(a.x) * b.y - int64_t(a.y) * b.x;
    const int64_t C2 = int64_t(c.x) * d.y - int64_t(c.y) * d.x;
    const int64_t nx = C1 * B2 - C2 * B1;
    const int64_t ny = C2 * A1 - C1 * A2;
    // The quotients truncate toward zero, and the crossing may lie outside both segments.
    q = Point16(int32_t(nx / det), int32_t(ny / det));
    return true;
}

float segmentAngleCos(const Point16& a, const Point16& b, const Point16& c, const Point16& d) {
    const float ux = float(int32_t(b.x) - a.x), uy = float(int32_t(b.y) - a.y);
    const float vx = float(int32_t(d.x) - c.x), vy = float(int32_t(d.y) - c.y);
    const float uu = ux * ux + uy * uy, vv = vx * vx + vy * vy;
    // The absolute value ignores which way each segment runs; the small term turns a zero-length
    // segment into 0 instead of 0 / 0.
    return std::fabs(ux * vx + uy * vy) / (std::sqrt(uu * vv) + 1e-6f);
}

float pointLineDistance16(const Point16& p, const Point16& a, const Point16& b) {
    const int32_t ux = int32_t(b.x) - a.x, uy = int32_t(b.y) - a.y;
    const int32_t vx = int32_t(p.x) - a.x, vy = int32_t(p.y) - a.y;
    const int64_t cross = cross64(ux, uy, vx, vy);
    const int64_t len2 = int64_t(ux) * ux + int64_t(uy) * uy;
    // a and b must differ, or this is 0 / 0. With a = (0, 0), b = (10, 0) and p = (3, 4) the cross
    // product is 40 and the distance -4.
    return -float(cross) / std::sqrt(float(len2));
}

Point16 roundPoint(Point2f p) { return Point16(floorToInt32(p.x + 0.5f), floorToInt32(p.y + 0.5f)); }

// ---- Quad ----

void Quad::computeCentroid() {
    cx = (((x[0] + x[1]) + x[2]) + x[3]) * 0.25f;
    cy = (((y[0] + y[1]) + y[2]) + y[3]) * 0.25f;
}

void Quad::computeCentroidAndSize() {
    computeCentroid();
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) sum += hypotf(x[i] - cx, y[i] - cy);
    meanCornerDistance = 0.25f * sum;
}

float Quad::computeArea() {
    // Half the cross product of the two diagonals, whichever way the outline winds.
    area = 0.5f * std::fabs((x[0] - x[2]) * (y[1] - y[3]) - (y[0] - y[2]) * (x[1] - x[3]));
    return area;
}

namespace {

// Point-in-quadrilateral over the triangles (0, 1, 2) and (0, 3, 2); dx, dy
// are the corners minus the point. A zero cross product counts as positive.
template <class T, class Cross>
bool quadContains(const T* dx, const T* dy, Cross cross) {
    auto neg = [&](int i, int j) { return cross(dx[i], dy[i], dx[j], dy[j]) < 0; };
    const bool n01 = neg(0, 1), n12 = neg(1, 2), n20 = neg(2, 0);
    // Equal signs on all three edges mean inside for either winding. As zero counts as positive,
    // the square (0,0), (2,0), (2,2), (0,2) contains (2, 1) but not (0, 1).
    if (n01 == n12 && n12 == n20) return true;
    const bool n03 = neg(0, 3), n32 = neg(3, 2);
    return n03 == n32 && n32 == n20;
}

}  // namespace

bool Quad::contains(float px, float py) const {
    float dx[4], dy[4];
    for (int i = 0; i < 4; ++i) {
        dx[i] = x[i] - px;
        dy[i] = y[i] - py;
    }
    return quadContains(dx, dy, crossF);
}

float Quad::rectifiedAspectRatio(float focal) const {
    const Point2f P0{x[0], y[0]}, P1{x[1], y[1]}, P2{x[2], y[2]}, P3{x[3], y[3]};
    const float A = orientation2(P0, P2, P1);
    const float B = orientation2(P3, P2, P1);
    if (std::fabs(B) < 1e-6f) return 1.0f;
    const float C = orientation2(P0, P2, P3);
    const float D = orientation2(P1, P2, P3);
    if (std::fabs(D) < 1e-6f) return 1.0f;
    const float k2 = A / B, k3 = C / D;
    const float e = (k3 - 1.0f) * (k2 - 1.0f);
    // e vanishes when k2 or k3 is 1 and could not serve as a divisor below; the ratio of the side
    // lengths in the image is used instead.
    if (std::fabs(e) < 1e-6f) {
        const Point2f s01 = P1 - P0, s03 = P3 - P0;
        return std::sqrt((s01.x * s01.x + s01.y * s01.y) / (s03.x * s03.x + s03.y * s03.y));
    }
    const Point2f u = k2 * P3 - P0;
    const Point2f v = k3 * P1 - P0;
    float F;
    if (focal > 1e-6f)
        F = focal * focal;
    else
        F = std::fabs((u.x * v.x + u.y * v.y) / e);
    // u and v, extended by a third component f (k - 1), are the directions of sides 0-3 and 0-1 in
    // space. No image centre is subtracted, so the coordinate origin acts as the optical axis.
    const float num = F * (k3 - 1.0f) * (k3 - 1.0f) + (v.x * v.x + v.y * v.y);
    const float den = F * (k2 - 1.0f) * (k2 - 1.0f) + (u.x * u.x + u.y * u.y);
    return std::sqrt(num / den);
}

// ---- Quad16 ----

void Quad16::computeCentroid() {
    cx = int16_t((int32_t(x[0]) + x[1] + x[2] + x[3]) / 4);
    cy = int16_t((int32_t(y[0]) + y[1] + y[2] + y[3]) / 4);
}

void Quad16::computeCentroidAndSize() {
    computeCentroid();
    int16_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        const float dist = hypotf(float(int32_t(x[i]) - cx), float(int32_t(y[i]) - cy));
        // Each distance is truncated before it is added: a 10 x 10 square gives four times 7, mean
        // 7. The total is kept in 16 bits, so it holds up to 32767.
        sum = int16_t(sum + toInt32Saturated(dist));
    }
    meanCornerDistance = int16_t(sum / 4);
}

float Quad16::computeArea() {
    const int64_t k = int64_t(int32_t(x[0]) - x[2]) * (int32_t(y[1]) - y[3]) -
                      int64_t(int32_t(y[0]) - y[2]) * (int32_t(x[1]) - x[3]);
    area = float(k < 0 ? -k : k) * 0.5f;
    return area;
}

bool Quad16::contains(int16_t px, int16_t py) const {
    int32_t dx[4], dy[4];
    for (int i = 0; i < 4; ++i) {
        // Differences in 32 bits and products in 64 make the signs exact, also on the outline.
        dx[i] = int32_t(x[i]) - px;
        dy[i] = int32_t(y[i]) - py;
    }
    return quadContains(dx, dy, cross64);
}
