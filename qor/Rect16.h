// Integer pixel geometry: points, sizes, rectangles and quadrilaterals.
//
// Coordinates are 16-bit and every operation that adds or subtracts keeps the
// low 16 bits of its result. A Rect16 (x0, y0, x1, y1) includes its first
// corner and excludes its second: x0 <= x < x1, y0 <= y < y1. The all-zero
// rectangle is both the result of intersecting rectangles that do not meet and
// the unset rectangle that extend() replaces by its first point.
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"

struct Point16 {
    int16_t x, y;

    Point16() = default;
    // Keeps the low 16 bits of each coordinate.
    constexpr Point16(int32_t px, int32_t py) : x(int16_t(px)), y(int16_t(py)) {}
};

inline Point16 operator+(Point16 a, Point16 b) { return Point16(a.x + b.x, a.y + b.y); }
inline Point16 operator-(Point16 a, Point16 b) { return Point16(a.x - b.x, a.y - b.y); }
inline bool operator==(Point16 a, Point16 b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(Point16 a, Point16 b) { return !(a == b); }

// The zero point against which Rect16::extend recognises the unset rectangle.
inline constexpr Point16 kZeroPoint16(0, 0);

struct Size16 {
    uint16_t width, height;

    Size16() = default;
    constexpr Size16(int32_t w, int32_t h) : width(uint16_t(w)), height(uint16_t(h)) {}
    void set(int32_t w, int32_t h) {
        width = uint16_t(w);
        height = uint16_t(h);
    }
    // One 32-bit word: the width in the low 16 bits, the height in the high 16 bits.
    uint32_t packed() const { return uint32_t(width) | (uint32_t(height) << 16); }
    static Size16 fromPacked(uint32_t word) { return Size16(int32_t(word & 0xFFFFu), int32_t(word >> 16)); }
};

inline bool operator==(Size16 a, Size16 b) { return a.width == b.width && a.height == b.height; }
inline bool operator!=(Size16 a, Size16 b) { return !(a == b); }

struct Rect16 {
    union {
        struct {
            int16_t x0, y0, x1, y1;
        };
        Point16 corner[2];  // the two corners viewed as points
    };

    Rect16() = default;
    constexpr Rect16(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1)
        : x0(int16_t(ax0)), y0(int16_t(ay0)), x1(int16_t(ax1)), y1(int16_t(ay1)) {}
    // First corner a, second corner b, unchanged.
    Rect16(Point16 a, Point16 b) : corner{a, b} {}

    // Sets (x0, y0, x1, y1) in this order.
    Rect16& make(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1) {
        x0 = int16_t(ax0);
        y0 = int16_t(ay0);
        x1 = int16_t(ax1);
        y1 = int16_t(ay1);
        return *this;
    }
    Rect16& pack(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1) { return make(ax0, ay0, ax1, ay1); }
    Rect16& set(Point16 a, Point16 b) {
        corner[0] = a;
        corner[1] = b;
        return *this;
    }
    // (p.x, p.y, p.x + s.width, p.y + s.height).
    static Rect16 fromPointSize(Point16 p, Size16 s) {
        return Rect16(p.x, p.y, int32_t(p.x) + s.width, int32_t(p.y) + s.height);
    }
    // (0, 0, s.width, s.height).
    static Rect16 fromSize(Size16 s) { return Rect16(0, 0, s.width, s.height); }

    bool operator==(const Rect16& r) const { return x0 == r.x0 && y0 == r.y0 && x1 == r.x1 && y1 == r.y1; }
    bool operator!=(const Rect16& r) const { return !(*this == r); }

    // ---- changes in place ----
    void translate(Point16 d) {
        x0 = int16_t(x0 + d.x);
        y0 = int16_t(y0 + d.y);
        x1 = int16_t(x1 + d.x);
        y1 = int16_t(y1 + d.y);
    }
    // x0 -= dx, y0 -= dy, x1 += dx, y1 += dy (negative values shrink).
    void inflate(int16_t dx, int16_t dy) {
        x0 = int16_t(x0 - dx);
        y0 = int16_t(y0 - dy);
        x1 = int16_t(x1 + dx);
        y1 = int16_t(y1 + dy);
    }
    // Scales about the centre: (0, 0, 10, 10) by 2 is (-5, -5, 15, 15).
    void scale(float s);
    // The bounding box of both; the all-zero rectangle is not special here.
    void unite(const Rect16& r);
    // The common part; (0, 0, 0, 0) when they do not meet (touching keeps a zero-width result).
    Rect16& intersect(const Rect16& r);
    // Grows to take in p; the unset (all-zero) rectangle becomes (p, p). The
    // second corner becomes the outermost coordinate itself (inclusive).
    void extend(Point16 p);

    // ---- queries ----
    static Rect16 intersection(const Rect16& a, const Rect16& b) {
        Rect16 r = a;
        r.intersect(b);
        return r;
    }
    bool isEmpty() const { return x0 == x1 || y0 == y1; }
    bool contains(Point16 p) const { return x0 <= p.x && p.x < x1 && y0 <= p.y && p.y < y1; }
    int16_t width() const { return int16_t(x1 - x0); }
    int16_t height() const { return int16_t(y1 - y0); }
    Size16 size() const { return Size16(x1 - x0, y1 - y0); }
    // In 32 bits, not truncated to 16 (the product of two spans of 65535 wraps).
    int32_t area() const { return int32_t(uint32_t(int32_t(x1) - x0) * uint32_t(int32_t(y1) - y0)); }
    // Rounded toward zero: the centre of (-3, -3, 0, 0) is (-1, -1).
    Point16 center() const { return Point16((int32_t(x0) + x1) / 2, (int32_t(y0) + y1) / 2); }
    Point16& topLeft() { return corner[0]; }
    const Point16& topLeft() const { return corner[0]; }
    Point16& bottomRight() { return corner[1]; }
    const Point16& bottomRight() const { return corner[1]; }
    Point16 topRight() const { return Point16(x1, y0); }
    Point16 bottomLeft() const { return Point16(x0, y1); }
};

static_assert(sizeof(Point16) == 4 && sizeof(Size16) == 4 && sizeof(Rect16) == 8, "packed 16-bit records");

// ---- integer point geometry ----

// Length of p, as a float.
float hypot16(Point16 p);
// (x, y, 1) * H divided by w, each coordinate floor(v + 0.5).
Point16 applyHomography16(const Matrix3x3& H, const Point16& p);
// True when the closed polygon a, b, c, d turns strictly the same way at all
// four corners: the diagonals a-c and b-d cross inside both.
bool segmentsIntersect16(const Point16& a, const Point16& b, const Point16& c, const Point16& d);
// The crossing of line a-b with line c-d; false (q untouched) when they are parallel.
bool lineIntersection16(const Point16& a, const Point16& b, const Point16& c, const Point16& d, Point16& q);
// |u . v| / (|u| |v| + 1e-6) with u = b - a, v = d - c.
float segmentAngleCos(const Point16& a, const Point16& b, const Point16& c, const Point16& d);
// Signed distance of p from the line a-b, positive where cross(b - a, p - a) < 0.
float pointLineDistance16(const Point16& p, const Point16& a, const Point16& b);
// (floor(p.x + 0.5), floor(p.y + 0.5)).
Point16 roundPoint(Point2f p);

// ---- quadrilaterals ----

// Floating-point quadrilateral; corner i is (x[i], y[i]) along the outline.
struct Quad {
    float x[4], y[4];
    float cx = 0.0f, cy = 0.0f;
    float meanCornerDistance = 0.0f;
    float area = -1.0f;  // -1: not computed yet

    Quad() : x{}, y{} {}

    void computeCentroid();
    void computeCentroidAndSize();
    float computeArea();
    // Inside one of the triangles (0, 1, 2) or (0, 3, 2).
    bool contains(float px, float py) const;
    // Side 0-1 over side 0-3 of the rectangle of which this is the perspective image.
    float rectifiedAspectRatio(float focal) const;
};

// Integer quadrilateral.
struct Quad16 {
    int16_t x[4], y[4];
    int16_t cx = 0, cy = 0;
    int16_t meanCornerDistance = 0;
    float area = -1.0f;  // -1: not computed yet

    Quad16() : x{}, y{} {}

    void computeCentroid();
    void computeCentroidAndSize();
    float computeArea();
    bool contains(int16_t px, int16_t py) const;
};
