#include "qor/PolygonApproximation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Rotates the first n points left by k through the scratch contour, or in
// place when the scratch is too small for the k points it has to hold.
void rotateLeft(Point16* p, int32_t n, int32_t k, Contour& scratch) {
    if (n <= 1) return;
    k %= n;
    if (k <= 0) return;
    if (scratch.points && scratch.capacity >= k) {
        std::memcpy(scratch.points, p, size_t(k) * sizeof(Point16));
        std::memmove(p, p + k, size_t(n - k) * sizeof(Point16));
        std::memcpy(p + (n - k), scratch.points, size_t(k) * sizeof(Point16));
    } else {
        std::rotate(p, p + k, p + n);
    }
}

// Largest deviation of P[s + 1 .. s + c - 1] from the chord a -> e and the
// first index (relative to s) at which it occurs. False when the chord has
// no length: then no point deviates.
bool largestDeviation(const Point16* P, int32_t s, int32_t c, Point16 a, Point16 e, float& best, int32_t& at) {
    const int32_t ex = int32_t(e.x) - a.x, ey = int32_t(e.y) - a.y;
    const int64_t len2 = int64_t(ex) * ex + int64_t(ey) * ey;
    best = 0.0f;
    at = 0;
    if (len2 == 0) return false;
    const float len = std::sqrt(float(len2));
    bool any = false;
    for (int32_t i = 1; i < c; ++i) {
        const Point16 q = P[s + i];
        const float num = float(int32_t(a.x) - q.x) * float(int32_t(a.y) - e.y) +
                          float(int32_t(a.y) - q.y) * float(int32_t(e.x) - a.x);
        const float d = std::fabs(num) / len;
        if (!any || d > best) {
            best = d;
            at = i;
            any = true;
        }
    }
    return any;
}

inline void appendVertex(Contour& out, int32_t& count, Point16 p) {
    if (out.points && count < out.capacity) out.points[count++] = p;
}

struct Segment {
    int32_t s, c;
};

// The recursive splitting, with an explicit stack so that long contours
// cannot exhaust the call stack; pieces are emitted left to right.
void splitSegments(const Point16* P, Contour& output, int32_t& count, Segment first, Segment second,
                   float tolerance) {
    // Kept per thread: a polygon is approximated for every contour.
    thread_local std::vector<Segment> stack;
    stack.clear();
    stack.reserve(32);
    stack.push_back(second);
    stack.push_back(first);
    while (!stack.empty()) {
        const Segment seg = stack.back();
        stack.pop_back();
        if (seg.c <= 0) continue;
        float d;
        int32_t i;
        if (seg.c > 1 && largestDeviation(P, seg.s, seg.c, P[seg.s], P[seg.s + seg.c - 1], d, i) &&
            d >= tolerance) {
            stack.push_back({seg.s + i, seg.c - i});
            stack.push_back({seg.s, i});
        } else {
            appendVertex(output, count, P[seg.s]);
        }
    }
}

// |pointLineDistance16|
inline float lineDistance(Point16 p, Point16 a, Point16 b) { return std::fabs(pointLineDistance16(p, a, b)); }

}  // namespace

void splitPolyline(const Contour& input, Contour& output, int32_t& count, int32_t c, int32_t s, float tolerance) {
    if (!input.points || c <= 0 || s < 0 || int64_t(s) + c > int64_t(input.count)) return;
    splitSegments(input.points, output, count, {s, c}, {0, 0}, tolerance);
}

void removeCollinearVertices(Contour& scratch, Contour& output, int32_t& count, float tolerance) {
    Point16* Q = output.points;
    int32_t m = count;
    if (!Q || m <= 3) return;
    if (m > output.capacity) m = output.capacity;
    if (m <= 3) {
        count = m;
        return;
    }
    auto removeFirst = [&]() {
        rotateLeft(Q, m, 1, scratch);
        --m;
    };
    if (hypotf(float(int32_t(Q[0].x) - Q[m - 1].x), float(int32_t(Q[0].y) - Q[m - 1].y)) < tolerance) --m;
    if (m > 3 && lineDistance(Q[0], Q[m - 1], Q[1]) < tolerance) removeFirst();
    if (m > 3) {
        for (int32_t i = 3;; ++i) {
            if (lineDistance(Q[i - 2], Q[i - 3], Q[i - 1]) < tolerance) {
                // Vertex i - 2 goes: the one after it comes first, it comes last.
                rotateLeft(Q, m, i - 1, scratch);
                --m;
            }
            if (i >= m - 1) break;
        }
    }
    if (m > 3 && lineDistance(Q[m - 1], Q[m - 2], Q[0]) < tolerance) --m;
    if (m > 3 && lineDistance(Q[0], Q[m - 1], Q[1]) < tolerance) removeFirst();
    count = m;
}

void approximatePolygon(Contour& input, Contour& output, Contour& scratch, float tolerance) {
    const int32_t n = int32_t(input.count);
    if (!input.points || n <= 0) {
        output.count = 0;
        return;
    }
    Point16* P = input.points;

    // Start at the first point with the smallest x + y.
    int32_t k = 0;
    for (int32_t i = 1; i < n; ++i)
        if (int32_t(P[i].x) + P[i].y < int32_t(P[k].x) + P[k].y) k = i;
    if (k >= 1 && k <= n - 2) rotateLeft(P, n, k, scratch);

    // The first point farthest from the start.
    int32_t f = 0;
    int64_t far2 = 0;
    for (int32_t i = 1; i < n; ++i) {
        const int64_t dx = int32_t(P[i].x) - P[0].x, dy = int32_t(P[i].y) - P[0].y;
        const int64_t d2 = dx * dx + dy * dy;
        if (d2 > far2) {
            far2 = d2;
            f = i;
        }
    }

    int32_t m = 0;
    splitSegments(P, output, m, {0, f + 1}, {0, 0}, tolerance);

    // Second half: its chord closes on the start point unless that lies on
    // the image's first row or column.
    const Point16 end = (P[0].x > 0 && P[0].y > 0) ? P[0] : P[n - 1];
    float d;
    int32_t i;
    if (largestDeviation(P, f, n - f, P[f], end, d, i) && d >= tolerance)
        splitSegments(P, output, m, {f, i}, {f + i, n - f - i}, tolerance);
    else
        appendVertex(output, m, P[f]);

    if (m >= 3) removeCollinearVertices(scratch, output, m, tolerance);
    output.count = uint32_t(m < output.capacity ? m : (output.capacity > 0 ? output.capacity : 0));
}
