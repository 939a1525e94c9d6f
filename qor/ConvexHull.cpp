/*
 * Builds convex hulls by gift wrapping: from an extreme point it repeatedly moves to the point
 * needing the smallest turn, until it is back at the start. The index version does the work,
 * convexHull turns its indices into points, and gatherOrderedPoints feeds it a flattened matrix.
 * Cost grows with the number of points times the number of hull corners.
 */
#include "qor/ConvexHull.h"

#include <cmath>
#include <vector>

// Appends to indices without clearing it and returns how many were added. A failed push_back ends
// the walk early with a partial hull.
int32_t convexHullIndices(qor::vector<int32_t>& indices, const qor::vector<Point2f>& points) {
    const int32_t n = points.size();
    if (n < 1) return 0;

    // Leftmost point, the topmost of those, the last of identical copies.
    int32_t start = 0;
    for (int32_t i = 1; i < n; ++i) {
        const Point2f p = points[i], b = points[start];
        if (p.x < b.x || (p.x == b.x && p.y <= b.y)) start = i;
    }
    int32_t appended = 0;
    if (!indices.push_back(start)) return 0;
    ++appended;

    // Candidates as a linked list over the indices, in increasing order.
    thread_local std::vector<int32_t> next;  // kept per thread from hull to hull
    next.assign(size_t(n) + 1, 0);
    for (int32_t i = 0; i < n; ++i) next[size_t(i)] = i + 1;  // n ends the list
    const int32_t head = n;                                     // sentinel before the first
    // Slot n serves as both list head and end mark, so removing the first entry needs no special
    // case.
    next[size_t(head)] = 0;
    auto remove = [&](int32_t idx) {
        for (int32_t prev = head; next[size_t(prev)] != n; prev = next[size_t(prev)])
            if (next[size_t(prev)] == idx) {
                next[size_t(prev)] = next[size_t(idx)];
                return;
            }
    };

    const Point2f first = points[start];
    Point2f current = first;
    // No point lies further left than the start, so a heading towards negative y has the whole set
    // on one side.
    Point2f heading{0.0f, -1.0f};
    for (;;) {
        // Below the lowest cosine, -1, so even a full reversal can be chosen.
        float best = -1.1f, bestDist = 0.0f;
        int32_t chosen = -1;
        for (int32_t i = next[size_t(head)]; i != n; i = next[size_t(i)]) {
            Point2f v = points[i] - current;
            const float q = v.x * v.x + v.y * v.y;
            // Skips the current point itself and near copies of it, which have no usable
            // direction.
            if (q <= 1e-6f) continue;
            const float len = std::sqrt(q);
            if (len > 1e-5f) v = v * (1.0f / len);
            const float t = heading.x * v.x + heading.y * v.y;
            // The largest cosine is the smallest turn. Among nearly equal directions the farthest
            // point wins, so from (0,0) the point (10,0) is taken over (5,0).
            if (t > best + 1e-6f || (t > best - 1e-6f && q > bestDist)) {
                best = t;
                bestDist = q;
                chosen = i;
            }
        }
        if (chosen < 0) break;
        const Point2f c = points[chosen];
        const Point2f back = c - first;
        // The start was left in the list so that it can be chosen here and close the hull without
        // being stored twice.
        if (back.x * back.x + back.y * back.y <= 1e-6f) break;
        heading = c - current;
        const float len = std::sqrt(heading.x * heading.x + heading.y * heading.y);
        if (len > 1e-5f) heading = heading * (1.0f / len);
        current = c;
        if (!indices.push_back(chosen)) break;
        ++appended;
        remove(chosen);
        if (next[size_t(head)] == n) break;
    }
    return appended;
}

void convexHull(qor::vector<Point2f>& hull, const qor::vector<Point2f>& points) {
    thread_local qor::vector<int32_t> indices;  // kept per thread from hull to hull
    indices.clear();
    const int32_t h = convexHullIndices(indices, points);
    // hull must not be the same vector as points, since it is resized before points is read.
    if (!hull.resize(h)) {
        hull.clear();
        return;
    }
    for (int32_t i = 0; i < h; ++i) hull[i] = points[indices[i]];
}

qor::matrix<Point2f> gatherOrderedPoints(const qor::matrix<Point2f>& points) {
    qor::vector<Point2f> flat;
    // Without data or memory flat stays empty, and the result is an empty matrix rather than a 1 x
    // h row.
    if (points.data && flat.resize(points.rows * points.cols)) {
        int32_t k = 0;
        for (int32_t r = 0; r < points.rows; ++r)
            for (int32_t c = 0; c < points.cols; ++c) flat[k++] = points(r, c);
    }
    qor::vector<Point2f> hull;
    convexHull(hull, flat);
    qor::matrix<Point2f> out;
    if (hull.size() > 0 && out.create(1, hull.size()))
        for (int32_t i = 0; i < hull.size(); ++i) out(0, i) = hull[i];
    return out;
}
