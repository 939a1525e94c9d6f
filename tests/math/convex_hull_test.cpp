/*
 * Checks the hull functions against listed cases and against an independent reference on random
 * points. The reference works in doubles on P and turns its result to the direction and starting
 * point of the tested hull, so both can be compared element by element. hullOf takes the points
 * through float vectors and back. That is exact here because the coordinates are small integers,
 * so comparing with == is sound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "qor/ConvexHull.h"

namespace {

struct P {
    double x, y;
    bool operator<(const P& o) const { return x < o.x || (x == o.x && y < o.y); }
    bool operator==(const P& o) const { return x == o.x && y == o.y; }
};

double cross(const P& o, const P& a, const P& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Andrew's monotone chain, strict corners only, turned to the order of
// convexHull: clockwise on screen (positive shoelace sum with y downwards),
// starting at the leftmost, then topmost point.
std::vector<P> monotoneChain(std::vector<P> pts) {
    // Sorting by x, then y, gives the order both passes rely on and puts equal points side by
    // side, as unique only drops neighbours.
    std::sort(pts.begin(), pts.end());
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    // One or two distinct points are already the hull. A single point must not go further: k would
    // end at 1 and the resize to k - 1 would lose it.
    if (pts.size() < 3) return pts;
    std::vector<P> h(2 * pts.size());
    size_t k = 0;
    // A cross product of zero pops too, which removes points inside an edge: for (0, 0), (5, 0),
    // (10, 0) it is 0 and (5, 0) goes.
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    // The way back starts at the last point but one, since the last is already on the stack. The
    // bound t keeps this pass from popping the first chain.
    for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    // The second pass ends on the first point again, so the closing copy is cut off.
    h.resize(k - 1);
    double area = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        const P& a = h[i];
        const P& b = h[(i + 1) % h.size()];
        area += a.x * b.y - b.x * a.y;
    }
    // For a hull of two points the sum is 0 and the sorted order stays.
    if (area < 0) std::reverse(h.begin(), h.end());
    std::rotate(h.begin(), std::min_element(h.begin(), h.end()), h.end());
    return h;
}

qor::vector<Point2f> toVector(const std::vector<P>& pts) {
    qor::vector<Point2f> v(int32_t(pts.size()));
    for (size_t i = 0; i < pts.size(); ++i) v[int32_t(i)] = Point2f{float(pts[i].x), float(pts[i].y)};
    return v;
}

std::vector<P> hullOf(const std::vector<P>& pts) {
    qor::vector<Point2f> hull;
    convexHull(hull, toVector(pts));
    std::vector<P> out;
    for (int32_t i = 0; i < hull.size(); ++i) out.push_back({hull[i].x, hull[i].y});
    return out;
}

}  // namespace

TEST(ConvexHull, ListedCases) {
    EXPECT_EQ(hullOf({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}}),
              (std::vector<P>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    EXPECT_EQ(hullOf({{0, 0}, {5, 0}, {10, 0}, {10, 10}}), (std::vector<P>{{0, 0}, {10, 0}, {10, 10}}));
    EXPECT_EQ(hullOf({{3, 4}}), (std::vector<P>{{3, 4}}));
    EXPECT_EQ(hullOf({{3, 4}, {3, 4}, {3, 4}}), (std::vector<P>{{3, 4}}));
    EXPECT_EQ(hullOf({{0, 5}, {0, 2}, {4, 3}}).front(), (P{0, 2}));
    EXPECT_EQ(hullOf({{1, 1}, {4, 4}, {2, 2}, {3, 3}}), (std::vector<P>{{1, 1}, {4, 4}}));
    qor::vector<Point2f> empty, out(3);
    qor::vector<int32_t> idx;
    EXPECT_EQ(convexHullIndices(idx, empty), 0);
    // out held three elements, so a size of 0 shows that old contents are replaced, whereas
    // convexHullIndices appends.
    convexHull(out, empty);
    EXPECT_EQ(out.size(), 0);
}

TEST(ConvexHull, IndicesAppendAndStartAtTheLastCopy) {
    const qor::vector<Point2f> pts = toVector({{2, 2}, {0, 0}, {4, 0}, {0, 0}, {4, 4}, {0, 4}});
    qor::vector<int32_t> idx;
    idx.push_back(99);
    // The return value counts the indices added, 4, and not the size of idx, which is 5 with the
    // 99.
    ASSERT_EQ(convexHullIndices(idx, pts), 4);
    ASSERT_EQ(idx.size(), 5);
    EXPECT_EQ(idx[0], 99);
    EXPECT_EQ(idx[1], 3);  // the last of the two copies of (0, 0)
    EXPECT_EQ(idx[2], 2);
    EXPECT_EQ(idx[3], 4);
    EXPECT_EQ(idx[4], 5);
}

TEST(ConvexHull, AgreesWithMonotoneChainOnRandomSets) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 300; ++trial) {
        std::uniform_int_distribution<int> c(-10, 10);
        std::vector<P> pts;
        const int n = 1 + int(rng() % 60);
        for (int i = 0; i < n; ++i) pts.push_back({double(c(rng)), double(c(rng))});
        // Collinear runs along edges and repeated points.
        if (trial % 3 == 0)
            for (int k = -10; k <= 10; k += 2) {
                // These runs lie on the limits of the coordinate range, so they are hull edges of
                // which only the end points may remain.
                pts.push_back({double(k), -10});
                pts.push_back({10, double(k)});
            }
        if (trial % 4 == 0)
            for (int i = 0; i < n / 2; ++i) pts.push_back(pts[size_t(rng() % pts.size())]);
        std::shuffle(pts.begin(), pts.end(), rng);
        EXPECT_EQ(hullOf(pts), monotoneChain(pts)) << "trial " << trial;
    }
}

TEST(ConvexHull, GatherOrderedPointsOverAMatrix) {
    qor::matrix<Point2f> m(2, 3);
    const Point2f pts[6] = {{5, 5}, {0, 0}, {10, 0}, {10, 10}, {0, 10}, {3, 7}};
    for (int i = 0; i < 6; ++i) m(i / 3, i % 3) = pts[i];
    const qor::matrix<Point2f> hull = gatherOrderedPoints(m);
    // The hull is one row whatever the shape of the input; (5, 5) and (3, 7) lie inside and drop
    // out.
    ASSERT_EQ(hull.rows, 1);
    ASSERT_EQ(hull.cols, 4);
    EXPECT_EQ(hull(0, 0), (Point2f{0, 0}));
    EXPECT_EQ(hull(0, 1), (Point2f{10, 0}));
    EXPECT_EQ(hull(0, 2), (Point2f{10, 10}));
    EXPECT_EQ(hull(0, 3), (Point2f{0, 10}));
    EXPECT_TRUE(gatherOrderedPoints(qor::matrix<Point2f>()).empty());
}
