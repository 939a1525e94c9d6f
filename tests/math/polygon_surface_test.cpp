// Polygon surfaces and polygon sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "homography_test_util.h"
#include "qor/PolygonSurface.h"

using namespace homogtest;
using posetest::expectVectorNear;

namespace {

PolygonSurface polygonOf(const std::vector<Point2f>& pts) {
    PolygonSurface p;
    for (Point2f q : pts) p.addVertex(q.x, q.y, 1.0f);
    return p;
}

std::vector<Point2f> pointsOf(const PolygonSurface& p) {
    std::vector<Point2f> out;
    for (const Vector3f& v : p.vertices()) out.push_back({v.x / v.z, v.y / v.z});
    return out;
}

Pose poseOf(const Matrix3x3& R, Vector3f t) {
    Pose p;
    p.setRotationMatrix(R, t);
    return p;
}

Pose identityPose() { return poseOf(Matrix3x3(), {0, 0, 0}); }

const std::vector<Point2f> kSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// A random simple polygon: a star around the origin with n rays.
std::vector<Point2f> randomStar(std::mt19937& rng, int n) {
    std::vector<Point2f> pts;
    for (int i = 0; i < n; ++i) {
        const float a = 6.2831853f * (i + uniform(rng, 0.1f, 0.9f)) / n, r = uniform(rng, 0.3f, 1.0f);
        pts.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return pts;
}

// A random convex polygon: the hull of points on a circle.
std::vector<Point2f> randomConvex(std::mt19937& rng, int n, Point2f centre, float radius) {
    std::vector<float> angles;
    for (int i = 0; i < n; ++i) angles.push_back(uniform(rng, 0.0f, 6.2831853f));
    std::sort(angles.begin(), angles.end());
    std::vector<Point2f> pts;
    for (float a : angles) pts.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    return pts;
}

// Winding number of the closed polyline about q (double precision).
int windingNumber(const std::vector<Point2f>& p, Point2f q) {
    int w = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point2f a = p[i], b = p[(i + 1) % p.size()];
        const double c = (double(b.x) - a.x) * (double(q.y) - a.y) - (double(q.x) - a.x) * (double(b.y) - a.y);
        if (a.y <= q.y) {
            if (b.y > q.y && c > 0) ++w;
        } else if (b.y <= q.y && c < 0) {
            --w;
        }
    }
    return w;
}

double segmentDistance(Point2f a, Point2f b, Point2f q) {
    const double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
    double t = ((double(q.x) - a.x) * ex + (double(q.y) - a.y) * ey) / (ex * ex + ey * ey);
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(a.x + t * ex - q.x, a.y + t * ey - q.y);
}

// True when the nearest boundary point lies inside one edge, away from its
// ends, and no other edge is about as near.
bool nearestWithinAnEdge(const std::vector<Point2f>& p, Point2f q) {
    double best = 1e30, second = 1e30, bestT = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point2f a = p[i], b = p[(i + 1) % p.size()];
        const double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
        const double t = ((double(q.x) - a.x) * ex + (double(q.y) - a.y) * ey) / (ex * ex + ey * ey);
        const double d = segmentDistance(a, b, q);
        if (d < best) {
            second = best;
            best = d;
            bestT = t;
        } else if (d < second) {
            second = d;
        }
    }
    return bestT > 1e-3 && bestT < 1 - 1e-3 && second > best + 1e-3;
}

double boundaryDistance(const std::vector<Point2f>& p, Point2f q) {
    double d = 1e30;
    for (size_t i = 0; i < p.size(); ++i) d = std::min(d, segmentDistance(p[i], p[(i + 1) % p.size()], q));
    return d;
}

double shoelace(const std::vector<Point2f>& p) {
    double s = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point2f a = p[i], b = p[(i + 1) % p.size()];
        s += double(a.x) * b.y - double(a.y) * b.x;
    }
    return s / 2;
}

// The intersection area of two convex counter-clockwise polygons, from the
// corners of each inside the other and the crossings of their edges, sorted
// by angle about their mean.
double convexIntersectionArea(const std::vector<Point2f>& A, const std::vector<Point2f>& B) {
    auto insideConvex = [](const std::vector<Point2f>& P, Point2f q) {
        for (size_t i = 0; i < P.size(); ++i) {
            const Point2f a = P[i], b = P[(i + 1) % P.size()];
            if ((double(b.x) - a.x) * (double(q.y) - a.y) - (double(b.y) - a.y) * (double(q.x) - a.x) < 0) return false;
        }
        return true;
    };
    std::vector<std::pair<double, double>> pts;
    for (Point2f a : A)
        if (insideConvex(B, a)) pts.push_back({a.x, a.y});
    for (Point2f b : B)
        if (insideConvex(A, b)) pts.push_back({b.x, b.y});
    for (size_t i = 0; i < A.size(); ++i)
        for (size_t j = 0; j < B.size(); ++j) {
            const Point2f p = A[i], p2 = A[(i + 1) % A.size()], q = B[j], q2 = B[(j + 1) % B.size()];
            const double rx = double(p2.x) - p.x, ry = double(p2.y) - p.y, sx = double(q2.x) - q.x,
                         sy = double(q2.y) - q.y;
            const double den = rx * sy - ry * sx;
            if (std::fabs(den) < 1e-12) continue;
            const double t = ((double(q.x) - p.x) * sy - (double(q.y) - p.y) * sx) / den;
            const double u = ((double(q.x) - p.x) * ry - (double(q.y) - p.y) * rx) / den;
            if (t >= 0 && t <= 1 && u >= 0 && u <= 1) pts.push_back({p.x + t * rx, p.y + t * ry});
        }
    if (pts.size() < 3) return 0;
    double cx = 0, cy = 0;
    for (auto& p : pts) cx += p.first, cy += p.second;
    cx /= pts.size();
    cy /= pts.size();
    std::sort(pts.begin(), pts.end(), [&](const auto& a, const auto& b) {
        return std::atan2(a.second - cy, a.first - cx) < std::atan2(b.second - cy, b.first - cx);
    });
    double s = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const auto& a = pts[i];
        const auto& b = pts[(i + 1) % pts.size()];
        s += a.first * b.second - a.second * b.first;
    }
    return s / 2;
}

}  // namespace

// ---- the polygon as a container ----

TEST(PolygonSurface, SignedAreaAndOrientation) {
    PolygonSurface square = polygonOf(kSquare);
    EXPECT_EQ(square.signedArea(), 1.0f);
    PolygonSurface reversed = polygonOf({{0, 1}, {1, 1}, {1, 0}, {0, 0}});
    EXPECT_EQ(reversed.signedArea(), -1.0f);
    reversed.makeCounterClockwise();
    EXPECT_EQ(reversed.signedArea(), 1.0f);
    EXPECT_EQ(pointsOf(reversed).front(), (Point2f{0, 0}));
    EXPECT_EQ(polygonOf({{0, 0}, {5, 5}}).signedArea(), 0.0f);
    // Area uses x and y as stored, not divided by z.
    PolygonSurface scaled;
    for (Point2f q : kSquare) scaled.addVertex(2 * q.x, 2 * q.y, 2.0f);
    EXPECT_EQ(scaled.signedArea(), 4.0f);

    std::mt19937 rng(1);
    for (int i = 0; i < 20; ++i) {
        const std::vector<Point2f> star = randomStar(rng, 3 + i % 9);
        EXPECT_NEAR(polygonOf(star).signedArea(), shoelace(star), 1e-5);
    }
}

TEST(PolygonSurface, ContainsTheExamplePoints) {
    const PolygonSurface square = polygonOf(kSquare);
    EXPECT_TRUE(square.contains({0.5f, 0.5f}));
    EXPECT_TRUE(square.contains({1.0f, 0.5f}));    // on an edge
    EXPECT_TRUE(square.contains({1.0005f, 0.5f}));  // within 0.001 of it
    EXPECT_TRUE(square.contains({0.0f, 0.0f}));    // a corner
    EXPECT_FALSE(square.contains({1.5f, 0.5f}));
    EXPECT_FALSE(square.contains({1.01f, 0.5f}));
    EXPECT_FALSE(PolygonSurface().contains({0, 0}));
    // Homogeneous vertices are divided by their third coordinate.
    PolygonSurface h;
    for (Point2f q : kSquare) h.addVertex(3 * q.x, 3 * q.y, 3.0f);
    EXPECT_TRUE(h.contains({0.5f, 0.5f}));
    EXPECT_FALSE(h.contains({1.5f, 0.5f}));
}

TEST(PolygonSurface, ContainsAgreesWithTheWindingNumber) {
    std::mt19937 rng(2);
    int inside = 0, outside = 0;
    for (int trial = 0; trial < 100; ++trial) {
        std::vector<Point2f> star = randomStar(rng, 3 + trial % 12);
        if (trial % 2) std::reverse(star.begin(), star.end());
        const PolygonSurface p = polygonOf(star);
        for (int k = 0; k < 50; ++k) {
            const Point2f q = {uniform(rng, -1.1f, 1.1f), uniform(rng, -1.1f, 1.1f)};
            if (boundaryDistance(star, q) < 0.002) continue;
            const bool expected = windingNumber(star, q) != 0;
            EXPECT_EQ(p.contains(q), expected) << trial << " " << q.x << " " << q.y;
            (expected ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 500);
    EXPECT_GT(outside, 500);
}

TEST(PolygonSurface, ZeroLengthEdgesContainOnlyTheirOwnPoint) {
    // A repeated vertex makes an edge of no length, which has no line: it must
    // not take in the points on its horizontal far away.
    const PolygonSurface p = polygonOf({{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}});
    EXPECT_FALSE(p.contains({5.0f, 1.0f}));
    EXPECT_FALSE(p.contains({-3.0f, 1.0f}));
    EXPECT_TRUE(p.contains({1.0f, 1.0f}));
    EXPECT_TRUE(p.contains({0.5f, 1.0f}));
    const PolygonSurface single = polygonOf({{2, 3}});
    EXPECT_TRUE(single.contains({2, 3}));
    EXPECT_FALSE(single.contains({7, 3}));
}

TEST(PolygonSurface, SignedDistanceFromTheBoundary) {
    const PolygonSurface square = polygonOf(kSquare);
    EXPECT_NEAR(square.signedDistance({0.5f, 0.2f, 1}), -0.2f, 1e-6f);
    EXPECT_NEAR(square.signedDistance({0.5f, -0.3f, 1}), 0.3f, 1e-6f);
    EXPECT_NEAR(square.signedDistance({1.0f, 0.4f, 2}), -0.2f, 1e-6f);  // the point divided by z
    EXPECT_NEAR(square.signedDistance({2.0f, 2.0f, 1}), std::sqrt(2.0f), 1e-6f);
    EXPECT_EQ(PolygonSurface().signedDistance({0, 0, 1}), FLT_MAX);
    EXPECT_NEAR(polygonOf({{3, 4}}).signedDistance({0, 0, 1}), 5.0f, 1e-6f);
    // Two vertices have no area: always positive.
    EXPECT_NEAR(polygonOf({{0, 0}, {2, 0}}).signedDistance({1, 1, 1}), 1.0f, 1e-6f);
    EXPECT_NEAR(polygonOf({{0, 0}, {2, 0}}).signedDistance({1, -1, 1}), 1.0f, 1e-6f);
    // Edges shorter than sqrt(0.001) are passed over; without any, the
    // distance to the first vertex.
    EXPECT_NEAR(polygonOf({{0, 0}, {0.01f, 0}, {0.01f, 0.01f}}).signedDistance({1, 0, 1}), 1.0f, 1e-6f);

    std::mt19937 rng(3);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<Point2f> star = randomStar(rng, 3 + trial % 10);
        if (trial % 3 == 0) std::reverse(star.begin(), star.end());
        const PolygonSurface p = polygonOf(star);
        for (int k = 0; k < 20; ++k) {
            const Point2f q = {uniform(rng, -1.2f, 1.2f), uniform(rng, -1.2f, 1.2f)};
            const double d = boundaryDistance(star, q);
            if (d < 1e-3) continue;
            const float got = p.signedDistance({q.x, q.y, 1});
            EXPECT_NEAR(std::fabs(got), d, 1e-5);
            // The sign is the side of the nearest edge's line: it tells inside
            // from outside when the nearest point lies within that edge (near
            // a corner the side of the first edge at it is taken).
            if (nearestWithinAnEdge(star, q)) {
                EXPECT_EQ(got < 0, windingNumber(star, q) != 0) << trial;
            }
        }
    }
}

TEST(PolygonSurface, ClipKeepsTheExampleResults) {
    // Vertices on the clipper's edges stay: the square is unchanged.
    PolygonSurface square = polygonOf(kSquare);
    square.clip(polygonOf({{0, 0}, {2, 0}, {0, 2}}));
    EXPECT_EQ(pointsOf(square), kSquare);

    PolygonSurface half = polygonOf(kSquare);
    half.clip(polygonOf({{0.5f, 0}, {2, 0}, {2, 1}, {0.5f, 1}}));
    const std::vector<Point2f> expected = {{1, 0}, {1, 1}, {0.5f, 1}, {0.5f, 0}};
    EXPECT_EQ(pointsOf(half), expected);
    EXPECT_NEAR(half.signedArea(), 0.5f, 1e-6f);

    // A clipper that has every vertex on or outside one of its edges empties
    // the polygon.
    PolygonSurface gone = polygonOf(kSquare);
    gone.clip(polygonOf({{1, 0}, {3, 0}, {3, 1}, {1, 1}}));
    EXPECT_TRUE(gone.empty());
    PolygonSurface far = polygonOf(kSquare);
    far.clip(polygonOf({{5, 5}, {6, 5}, {6, 6}}));
    EXPECT_TRUE(far.empty());

    // Fewer than three vertices on either side: nothing happens.
    PolygonSurface keep = polygonOf(kSquare);
    keep.clip(polygonOf({{0, 0}, {0.5f, 0.5f}}));
    EXPECT_EQ(pointsOf(keep), kSquare);
    PolygonSurface two = polygonOf({{0, 0}, {9, 9}});
    two.clip(polygonOf({{0, 0}, {1, 0}, {0, 1}}));
    EXPECT_EQ(two.size(), 2u);
}

TEST(PolygonSurface, ClipOfRandomConvexPolygonsMatchesAnIndependentArea) {
    std::mt19937 rng(4);
    int overlapping = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const std::vector<Point2f> A = randomConvex(rng, 3 + trial % 8, {0, 0}, 1.0f);
        const std::vector<Point2f> B =
            randomConvex(rng, 3 + trial % 5, {uniform(rng, -1.5f, 1.5f), uniform(rng, -1.5f, 1.5f)}, uniform(rng, 0.3f, 1.5f));
        const double expected = convexIntersectionArea(A, B);
        PolygonSurface a = polygonOf(A);
        // The clipper's orientation does not matter.
        std::vector<Point2f> Bc = B;
        if (trial % 2) std::reverse(Bc.begin(), Bc.end());
        a.clip(polygonOf(Bc));
        EXPECT_NEAR(a.signedArea(), expected, 1e-4) << trial;
        if (expected > 0.01) ++overlapping;
        // Every vertex left lies inside both or on their boundaries (within
        // rounding: a corner of B comes out as a computed crossing).
        for (const Point2f& v : pointsOf(a)) {
            EXPECT_TRUE(windingNumber(A, v) != 0 || boundaryDistance(A, v) < 1e-5) << trial;
            EXPECT_TRUE(windingNumber(B, v) != 0 || boundaryDistance(B, v) < 1e-5) << trial;
        }
    }
    EXPECT_GT(overlapping, 100);
}

TEST(PolygonSurface, ProjectDividesByDepthWithAGuard) {
    PolygonSurface p = polygonOf({{1, 2}, {-1, 0}, {0, 0}});
    p.project(poseOf(Matrix3x3(), {0, 0, 1}));  // depth 2 everywhere
    const std::vector<Point2f> expected = {{0.5f, 1}, {-0.5f, 0}, {0, 0}};
    EXPECT_EQ(pointsOf(p), expected);
    for (const Vector3f& v : p.vertices()) EXPECT_EQ(v.z, 1.0f);

    // Depths within 1e-6 of 0 divide by 1e-6, or by -1e-6 when not positive.
    PolygonSurface near0;
    near0.addVertex(1, 1, 1e-7f);
    near0.addVertex(1, 1, 0);
    near0.addVertex(1, 1, -1e-7f);
    near0.project(identityPose());
    const std::vector<Vector3f> v(near0.vertices().begin(), near0.vertices().end());
    EXPECT_EQ(v[0].x, 1e6f);
    EXPECT_NEAR(v[0].z, 0.1f, 1e-6f);
    EXPECT_EQ(v[1].x, -1e6f);
    EXPECT_EQ(v[2].x, -1e6f);
    EXPECT_NEAR(v[2].z, 0.1f, 1e-6f);
}

TEST(PolygonSurface, BoundingRectExamples) {
    EXPECT_EQ(polygonOf({{0, 0}, {3.7f, 2.2f}, {-1.5f, 4.9f}}).boundingRect(), Rect16(-1, 0, 3, 4));
    EXPECT_EQ(polygonOf({{2.5f, 1.5f}}).boundingRect(), Rect16(2, 1, 2, 1));
    EXPECT_EQ(PolygonSurface().boundingRect(), Rect16(0, 0, 0, 0));
    // Not divided by z.
    PolygonSurface h;
    h.addVertex(10, 20, 2);
    h.addVertex(30, 5, 2);
    EXPECT_EQ(h.boundingRect(), Rect16(10, 5, 30, 20));
    // Coordinates beyond 16 bits and NaN saturate instead of overflowing.
    PolygonSurface big = polygonOf({{1e9f, -1e9f}, {std::nanf(""), 3}});
    EXPECT_EQ(big.boundingRect(), Rect16(0, -32768, 32767, 3));
}

TEST(PolygonSurface, FromHomographyAndEdgeList) {
    const PolygonSurface p = PolygonSurface::fromHomography(Matrix3x3(), 0.5f);
    const std::vector<Vector3f> v(p.vertices().begin(), p.vertices().end());
    const std::vector<Vector3f> expected = {{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}};
    EXPECT_EQ(v, expected);

    std::mt19937 rng(5);
    const Matrix3x3 H = randomHomography(rng);
    const PolygonSurface q = PolygonSurface::fromHomography(H, 0.25f);
    const float corners[4][2] = {{-0.5f, -0.25f}, {0.5f, -0.25f}, {0.5f, 0.25f}, {-0.5f, 0.25f}};
    int i = 0;
    for (const Vector3f& c : q.vertices()) {
        const Vector3f e = mapPoint(H, corners[i][0], corners[i][1]);
        expectVectorNear(c, e, 1e-5f);
        ++i;
    }

    std::vector<PolygonSurface::Edge> edges;
    edges.push_back({{9, 9, 9}, {9, 9, 9}});
    p.edgeList(edges);
    ASSERT_EQ(edges.size(), 5u);  // appended
    EXPECT_EQ(edges[1].first, expected[3]);
    EXPECT_EQ(edges[1].second, expected[0]);
    EXPECT_EQ(edges[4].first, expected[2]);
    EXPECT_EQ(edges[4].second, expected[3]);
}

TEST(PolygonSurface, CopyAndAssignment) {
    PolygonSurface a = polygonOf(kSquare);
    PolygonSurface b = polygonOf({{5, 5}});
    b = a;
    EXPECT_EQ(pointsOf(b), kSquare);
    PolygonSurface c = polygonOf({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
    c = a;
    EXPECT_EQ(pointsOf(c), kSquare);
    c = PolygonSurface();
    EXPECT_TRUE(c.empty());
    PolygonSurface d(a);
    a.clear();
    EXPECT_EQ(pointsOf(d), kSquare);
}

// ---- the polygon as a surface ----

TEST(PolygonSurface, RayOperations) {
    // The square [0, 1]^2 on z = 1; the camera 1 behind the origin.
    const PolygonSurface square = polygonOf(kSquare);
    const Pose camera = poseOf(Matrix3x3(), {0, 0, 1});
    Vector3f X = {7, 7, 7};
    // The ray of (0.25, 0.1) meets z = 1 at (0.5, 0.2).
    EXPECT_NEAR(square.hitPoint({0.25f, 0.1f}, camera, X), -0.2f, 1e-6f);
    expectVectorNear(X, {0.5f, 0.2f, 1}, 1e-6f);
    EXPECT_NEAR(square.hitPoint({0.25f, -0.15f}, camera, X), 0.3f, 1e-6f);
    EXPECT_LT(square.hitTest({0.25f, 0.1f}, camera), 0.0f);
    EXPECT_GT(square.hitTest({1.0f, 0.1f}, camera), 0.0f);
    float depth = 0;
    Vector3f n;
    ASSERT_TRUE(square.intersect({0.25f, 0.1f}, camera, depth, n));
    EXPECT_NEAR(depth, 2.0f, 1e-6f);
    expectVectorNear(n, {0, 0, -1}, 1e-6f);
    EXPECT_FALSE(square.intersect({1.0f, 0.1f}, camera, depth, n));

    // A ray parallel to the plane or meeting it behind the camera misses.
    const Pose sideways = poseOf(posetest::rodrigues({0, 1, 0}, 1.5707963), {0, 0, 0});
    X = {7, 7, 7};
    EXPECT_EQ(square.hitPoint({0, 0}, sideways, X), FLT_MAX);
    EXPECT_EQ(square.hitPoint({0, 0}, poseOf(Matrix3x3(), {0, 0, -2}), X), FLT_MAX);
    EXPECT_EQ(X, (Vector3f{7, 7, 7}));
    // An empty polygon: the point is written, the value FLT_MAX.
    EXPECT_EQ(PolygonSurface().hitPoint({0.25f, 0.1f}, camera, X), FLT_MAX);
    expectVectorNear(X, {0.5f, 0.2f, 1}, 1e-6f);

    EXPECT_TRUE(square.normalAt({0.5f, 0.5f, 1.0009f}, n));
    EXPECT_EQ(n, (Vector3f{0, 0, 1}));
    EXPECT_FALSE(square.normalAt({0.5f, 0.5f, 1.0011f}, n));
    EXPECT_FALSE(square.normalAt({1.5f, 0.5f, 1.0f}, n));

    EXPECT_TRUE(square.surfacePoint({0.3f, 0.4f}, X, identityPose()));
    EXPECT_EQ(X, (Vector3f{0.3f, 0.4f, 1}));
}

TEST(PolygonSurface, FullVisibilityEqualsTheProjectedArea) {
    const PolygonSurface image = polygonOf({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
    const PolygonSurface square = polygonOf({{-0.2f, -0.2f}, {0.2f, -0.2f}, {0.2f, 0.2f}, {-0.2f, 0.2f}});
    // Seen from the origin of its own frame the polygon is its own image.
    EXPECT_NEAR(square.visibleArea(identityPose(), image), square.signedArea(), 1e-6f);
    // At depth 2 its image is half as wide.
    EXPECT_NEAR(square.visibleArea(poseOf(Matrix3x3(), {0, 0, 1}), image), square.signedArea() / 4, 1e-6f);
    // Half of it outside the image.
    EXPECT_NEAR(square.visibleArea(poseOf(Matrix3x3(), {1.0f, 0, 0}), image), square.signedArea() / 2, 1e-6f);
    // Without an image polygon of 3 vertices nothing is clipped.
    EXPECT_NEAR(square.visibleArea(poseOf(Matrix3x3(), {5.0f, 0, 0}), PolygonSurface()), square.signedArea(), 1e-6f);
    EXPECT_EQ(polygonOf({{0, 0}, {1, 1}}).visibleArea(identityPose(), image), 0.0f);
}

// ---- polygon sets ----

namespace {

// A cube's two faces: the front z = 1 face as seen through the identity, and
// a side face whose frame is turned about y.
PolygonSetSurface twoFaces(const PolygonSurface& front, const Pose& sidePose, const PolygonSurface& side) {
    PolygonSetSurface set;
    set.addPolygon(identityPose(), front);
    set.addPolygon(sidePose, side);
    return set;
}

}  // namespace

TEST(PolygonSetSurface, CountsAndWritesEdgesAndTriangles) {
    PolygonSetSurface set;
    set.addPolygon(identityPose(), PolygonSurface());  // ignored
    EXPECT_EQ(set.size(), 0u);
    const Matrix3x3 R = posetest::rodrigues({0, 1, 0}, 0.4);
    const Vector3f t = {0.5f, -0.25f, 2.0f};
    const Pose E = poseOf(R, t);
    set.addPolygon(identityPose(), polygonOf({{0, 0}, {1, 0}, {0, 1}}));
    // Clockwise: stored counter-clockwise.
    set.addPolygon(E, polygonOf({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    EXPECT_GT(set.entry(1).polygon.signedArea(), 0.0f);
    EXPECT_EQ(set.edges(nullptr), 7u);
    EXPECT_EQ(set.triangles(nullptr), 3u);

    std::vector<float> edges(7 * 6, -99.0f);
    EXPECT_EQ(set.edges(edges.data(), edges.size()), 7u);
    // The first edge of the triangle runs from its last vertex to its first.
    const std::vector<float> first = {0, 1, 1, 0, 0, 1};
    EXPECT_EQ(std::vector<float>(edges.begin(), edges.begin() + 6), first);
    // The square's points are mapped back into the set's frame: E maps them
    // onto (x, y, 1) of the polygon again.
    for (int e = 3; e < 7; ++e)
        for (int k = 0; k < 2; ++k) {
            const Vector3f X = {edges[6 * e + 3 * k], edges[6 * e + 3 * k + 1], edges[6 * e + 3 * k + 2]};
            const Vector3f back = posetest::times(X, R) + t;
            EXPECT_NEAR(back.z, 1.0f, 1e-5f);
            EXPECT_TRUE(set.entry(1).polygon.contains({back.x, back.y}));
        }

    std::vector<float> tris(3 * 9, -99.0f);
    EXPECT_EQ(set.triangles(tris.data(), tris.size()), 3u);
    const std::vector<float> tri0 = {0, 0, 1, 1, 0, 1, 0, 1, 1};
    EXPECT_EQ(std::vector<float>(tris.begin(), tris.begin() + 9), tri0);
    for (float f : tris) EXPECT_NE(f, -99.0f);

    // A short buffer takes as many whole records as fit and no more.
    std::vector<float> shortBuf(6 * 2 + 5, -99.0f);
    EXPECT_EQ(set.edges(shortBuf.data(), 6 * 2 + 3), 7u);
    for (size_t i = 12; i < shortBuf.size(); ++i) EXPECT_EQ(shortBuf[i], -99.0f);
    std::vector<float> shortTris(9 + 4, -99.0f);
    EXPECT_EQ(set.triangles(shortTris.data(), 9 + 2), 3u);
    for (size_t i = 9; i < shortTris.size(); ++i) EXPECT_EQ(shortTris[i], -99.0f);

    PolygonSetSurface copy;
    copy = set;
    EXPECT_EQ(copy.edges(nullptr), 7u);
}

TEST(PolygonSetSurface, FirstFaceIntersectsAndTheFaceNearestItsEdgeIsHit) {
    // Two overlapping faces on planes z = 1 and z = 2 of the set's frame.
    const PolygonSurface big = polygonOf({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
    const PolygonSurface small = polygonOf({{-0.1f, -0.1f}, {0.1f, -0.1f}, {0.1f, 0.1f}, {-0.1f, 0.1f}});
    PolygonSetSurface set;
    set.addPolygon(poseOf(Matrix3x3(), {0, 0, -1}), small);  // lies on z = 2
    set.addPolygon(identityPose(), big);                      // lies on z = 1
    const Pose camera = identityPose();
    float depth = 0;
    Vector3f n;
    // The ray through (0.02, 0) is inside both: intersect answers for the face
    // added first (the farther one).
    ASSERT_TRUE(set.intersect({0.02f, 0.0f}, camera, depth, n));
    EXPECT_NEAR(depth, 2.0f, 1e-5f);
    expectVectorNear(n, {0, 0, -1}, 1e-5f);
    // hitPoint answers for the hit nearest its polygon's edge: in the small
    // face the hit (0.04, 0) is 0.06 inside, in the big one (0.02, 0) 0.98.
    Vector3f X;
    EXPECT_NEAR(set.hitPoint({0.02f, 0.0f}, camera, X), -0.06f, 1e-5f);
    expectVectorNear(X, {0.04f, 0, 2}, 1e-5f);
    // Outside the small face but inside the big one: the inside hit wins.
    EXPECT_NEAR(set.hitPoint({0.5f, 0.0f}, camera, X), -0.5f, 1e-5f);
    expectVectorNear(X, {0.5f, 0, 1}, 1e-5f);
    ASSERT_TRUE(set.intersect({0.5f, 0.0f}, camera, depth, n));
    EXPECT_NEAR(depth, 1.0f, 1e-5f);
    // Outside both: the nearest outside distance.
    EXPECT_NEAR(set.hitPoint({1.2f, 0.0f}, camera, X), 0.2f, 1e-5f);
    EXPECT_FALSE(set.intersect({1.2f, 0.0f}, camera, depth, n));
    // No plane hit (looking away): FLT_MAX.
    EXPECT_EQ(set.hitPoint({0, 0}, poseOf(posetest::rodrigues({0, 1, 0}, 3.14159265), {0, 0, 0}), X), FLT_MAX);
    EXPECT_EQ(PolygonSetSurface().hitPoint({0, 0}, camera, X), FLT_MAX);

    EXPECT_TRUE(set.normalAt({0.05f, 0, 2}, n));
    expectVectorNear(n, {0, 0, -1}, 1e-5f);
    EXPECT_TRUE(set.normalAt({0.5f, 0, 1}, n));
    EXPECT_FALSE(set.normalAt({0.5f, 0, 2}, n));
    EXPECT_FALSE(set.normalAt({0.5f, 0, 1.5f}, n));
}

TEST(PolygonSetSurface, VisibleAreaProjectsEachFaceIntoTheCamera) {
    const PolygonSurface image = polygonOf({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
    const PolygonSurface face = polygonOf({{-0.3f, -0.2f}, {0.4f, -0.2f}, {0.4f, 0.3f}, {-0.3f, 0.3f}});
    std::mt19937 rng(6);
    for (int trial = 0; trial < 20; ++trial) {
        const Pose camera = poseOf(posetest::randomRotation(rng, 0.3),
                                   {uniform(rng, -0.2f, 0.2f), uniform(rng, -0.2f, 0.2f), uniform(rng, 0.5f, 2)});
        // One face with the identity pose: the set sees what the polygon sees.
        PolygonSetSurface one;
        one.addPolygon(identityPose(), face);
        EXPECT_NEAR(one.visibleArea(camera, image), face.visibleArea(camera, image), 1e-5f) << trial;

        // A face placed by a pose E: the polygon seen through the camera after
        // the inverse of E.
        const Matrix3x3 R = posetest::randomRotation(rng, 0.3);
        const Vector3f t = {uniform(rng, -0.2f, 0.2f), uniform(rng, -0.2f, 0.2f), uniform(rng, -0.3f, 0.3f)};
        const Pose E = poseOf(R, t);
        PolygonSetSurface placed;
        placed.addPolygon(E, face);
        PolygonSurface expected;
        for (const Vector3f& v : face.vertices()) {
            // Polygon frame -> set frame -> camera, in double precision.
            const Vector3f inSet = posetest::times(v - t, transpose3x3(R));
            const Vector3f c = posetest::times(inSet, camera.rotationMatrix()) + camera.translation();
            expected.addVertex(c.x / c.z, c.y / c.z, 1);
        }
        expected.clip(image);
        EXPECT_NEAR(placed.visibleArea(camera, image), std::max(0.0f, expected.signedArea()), 1e-4f) << trial;

        // Two faces add up; a face seen from behind counts nothing.
        PolygonSetSurface both;
        both.addPolygon(identityPose(), face);
        both.addPolygon(E, face);
        EXPECT_NEAR(both.visibleArea(camera, image), one.visibleArea(camera, image) + placed.visibleArea(camera, image),
                    1e-4f);
    }
    PolygonSetSurface back;
    back.addPolygon(poseOf(posetest::rodrigues({0, 1, 0}, 3.14159265), {0, 0, 2}), face);
    EXPECT_EQ(back.visibleArea(poseOf(Matrix3x3(), {0, 0, 0}), image), 0.0f);
}

TEST(PolygonSetSurface, SidePlaneOfAnEntry) {
    // The entry frame turned by 90 degrees about y: its plane z = 1 is the
    // plane x = -1 (or 1) of the set's frame.
    const Matrix3x3 R = posetest::rodrigues({0, 1, 0}, 1.5707963);
    const PlaneSurface plane = PolygonSetSurface::entryPlane(poseOf(R, {0, 0, 0}));
    const Vector3f axis = posetest::times(Vector3f{0, 0, 1}, transpose3x3(R));
    expectVectorNear(plane.point(), axis, 1e-6f);
    expectVectorNear(plane.normal(), -axis, 1e-6f);
    const PolygonSurface square = polygonOf({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
    const PolygonSetSurface set = twoFaces(square, poseOf(R, {0, 0, 0}), square);
    EXPECT_EQ(set.size(), 2u);
}
