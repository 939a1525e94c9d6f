/*
 * Checks 2-D lines stored as the coefficients (a, b, c) of a x + b y + c = 0: building, measuring
 * and intersecting them, fitting them to integer and float points, and sampling points along a
 * segment. The fit tests pass the same points to the fit and to a double-precision reference,
 * closedForm, and compare the two with expectSameLine, which accepts either sign of the normal.
 * Other cases compare with hand-worked coefficients. Where a call must be refused, the output is
 * first filled with marker values, so the test can also tell whether the refusal wrote to it.
 * Random cases use fixed seeds and therefore repeat.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qor/Line2D.h"

namespace {

// Total-least-squares line in closed form (double): unit normal (a >= 0) and c.
void closedForm(const std::vector<Point2f>& pts, double& a, double& b, double& c) {
    // The means are taken first because a total-least-squares line passes through the centroid.
    // The direction then depends only on the centred sums, and c follows last from the normal and
    // the centroid. An empty pts would divide by zero.
    double mx = 0, my = 0;
    for (const Point2f& p : pts) {
        mx += p.x;
        my += p.y;
    }
    mx /= pts.size();
    my /= pts.size();
    double sxx = 0, syy = 0, sxy = 0;
    for (const Point2f& p : pts) {
        sxx += (p.x - mx) * (p.x - mx);
        syy += (p.y - my) * (p.y - my);
        sxy += (p.x - mx) * (p.y - my);
    }
    // The half angle gives the direction of largest spread, also for vertical lines where a slope
    // would be infinite. For (0, 0) and (1, 1) the sums are sxx = syy = sxy = 0.5, so atan2(1, 0)
    // is 90 degrees and theta 45. The normal (-0.707, 0.707) is then flipped to (0.707, -0.707),
    // with c = 0.
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);  // direction of the spread
    a = -std::sin(theta);
    b = std::cos(theta);
    if (a < 0 || (a == 0 && b < 0)) {
        a = -a;
        b = -b;
    }
    c = -(a * mx + b * my);
}

// The line under test must already have a unit normal, since the coefficients are compared without
// rescaling. The dot product of the two normals picks the sign, and c takes that same sign,
// because (a, b, c) and (-a, -b, -c) are one line. The tolerance for c grows with |c|, since a
// small error in the direction moves c in proportion to the distance from the origin.
void expectSameLine(const Line2D& l, double a, double b, double c, double tol, const char* what) {
    EXPECT_NEAR(std::hypot(l.a, l.b), 1.0, 1e-3) << what;
    // Same normal up to sign.
    const double s = (l.a * a + l.b * b) >= 0 ? 1.0 : -1.0;
    EXPECT_NEAR(l.a, s * a, tol) << what;
    EXPECT_NEAR(l.b, s * b, tol) << what;
    EXPECT_NEAR(l.c, s * c, tol * (1 + std::fabs(c))) << what;
}

}  // namespace

TEST(Line2D, ConstructionDistanceAndProjection) {
    // fromPoints does not normalise: the normal (0, -10) is as long as the two points are apart.
    // distance has to divide by that length, so (3, 4) gives |-10 * 4| / 10 = 4.
    const Line2D l = Line2D::fromPoints(Point2f{0, 0}, Point2f{10, 0});
    EXPECT_EQ(l.a, 0.0f);
    EXPECT_EQ(l.b, -10.0f);
    EXPECT_EQ(l.c, 0.0f);
    EXPECT_NEAR(l.distance(Point16(3, 4)), 4.0f, 1e-3f);
    // Coincident points give the all-zero line, which callers must recognise before dividing by
    // the length of its normal.
    const Line2D same = Line2D::fromPoints(Point2f{2, 3}, Point2f{2, 3});
    EXPECT_EQ(same.a, 0.0f);
    EXPECT_EQ(same.b, 0.0f);
    EXPECT_EQ(same.c, 0.0f);
    Line2D out;
    Line2D::fromPoints16(out, Point16(1, 2), Point16(7, 5));
    const Line2D ref = Line2D::fromPoints(Point2f{1, 2}, Point2f{7, 5});
    EXPECT_EQ(out.a, ref.a);
    EXPECT_EQ(out.b, ref.b);
    EXPECT_EQ(out.c, ref.c);
    // A point on the line is at distance exactly 0, also with a tiny residue.
    Line2D slanted{1.0f, 1.0f, -7.0f};
    EXPECT_EQ(slanted.distance(Point16(3, 4)), 0.0f);
    // At (3, 4) the line now evaluates to 3 + 4 - 7.0005 = -0.0005, which distance has to round
    // down to exactly 0. parallelThrough relies on the same idea below, where c must stay at
    // -7.0005 and not be snapped to -7.
    slanted.c = -7.0005f;
    EXPECT_EQ(slanted.distance(Point16(3, 4)), 0.0f);
    // parallelThrough: unchanged for a point on the line, else moved through it.
    const Line2D kept = slanted.parallelThrough(Point16(3, 4));
    EXPECT_EQ(kept.c, slanted.c);
    // The direction is kept and only c changes: with a = b = 1, passing through (10, 2) needs c
    // close to -12.
    const Line2D moved = slanted.parallelThrough(Point16(10, 2));
    EXPECT_EQ(moved.a, slanted.a);
    EXPECT_EQ(moved.b, slanted.b);
    EXPECT_EQ(moved.distance(Point16(10, 2)), 0.0f);
    // The cross product of the normals is 1 * 0.0004 - 0 * 2 = 0.0004, so the check has a
    // tolerance. The offsets 5 and 0 play no part in it.
    EXPECT_TRUE((Line2D{1, 0, 5}).isParallel(Line2D{2, 0.0004f, 0}));
    EXPECT_FALSE((Line2D{1, 0, 0}).isParallel(Line2D{0, 1, 0}));
    const Point2f foot = (Line2D{0, 1, 0}).project(Point2f{3, 4});
    EXPECT_FLOAT_EQ(foot.x, 3.0f);
    EXPECT_FLOAT_EQ(foot.y, 0.0f);
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-20, 20);
    for (int trial = 0; trial < 100; ++trial) {
        const Line2D line = Line2D::fromPoints(Point2f{u(rng), u(rng)}, Point2f{u(rng), u(rng)});
        // The normal is as long as the two random points are apart. Very short ones are skipped
        // because dividing by that length would magnify the rounding error beyond the tolerance.
        if (std::hypot(line.a, line.b) < 1.0f) continue;
        const Point2f p{u(rng), u(rng)};
        const Point2f q = line.project(p);
        const float norm = std::hypot(line.a, line.b);
        EXPECT_NEAR((line.a * q.x + line.b * q.y + line.c) / norm, 0.0f, 1e-3f);
        // p - q is along the normal.
        EXPECT_NEAR(((p.x - q.x) * line.b - (p.y - q.y) * line.a) / norm, 0.0f, 1e-3f);
    }
}

TEST(Line2D, HomogeneousIntersections) {
    const Line2D d1 = Line2D::fromPoints(Point2f{0, 0}, Point2f{10, 10});
    const Line2D d2 = Line2D::fromPoints(Point2f{0, 10}, Point2f{10, 0});
    const Vector3f x = homogeneousCross(d1, d2);
    EXPECT_FLOAT_EQ(x.x / x.z, 5.0f);
    EXPECT_FLOAT_EQ(x.y / x.z, 5.0f);
    // The third component is 1 * 4 - 2 * 2, exactly 0 in float. Callers must test it before
    // dividing, as done for the crossing diagonals above.
    const Vector3f parallel = homogeneousCross(Line2D{1, 2, 3}, Line2D{2, 4, -1});
    EXPECT_EQ(parallel.z, 0.0f);
    // The cross product (1, 2, 1) x (4, 6, 1) is (-4, 3, -2), while fromPoints gives (4, -3, 2)
    // for the same two points.
    const Vector3f pair[2] = {{1, 2, 1}, {4, 6, 1}};
    const Line2D through = Line2D::fromPointPair(pair);
    EXPECT_FLOAT_EQ(through.a * 1 + through.b * 2 + through.c, 0.0f);
    EXPECT_FLOAT_EQ(through.a * 4 + through.b * 6 + through.c, 0.0f);
    const Line2D ref = Line2D::fromPoints(Point2f{1, 2}, Point2f{4, 6});
    // first x second is the same line with the opposite sign.
    EXPECT_FLOAT_EQ(through.a, -ref.a);
    EXPECT_FLOAT_EQ(through.b, -ref.b);
    EXPECT_FLOAT_EQ(through.c, -ref.c);
}

TEST(Line2D, FitLineListedCases) {
    const Point16 row[3] = {Point16(0, 5), Point16(1, 5), Point16(2, 5)};
    Line2D l{9, 9, 9};
    ASSERT_TRUE(fitLine(l, row, row + 3, 0.0f));
    EXPECT_FLOAT_EQ(l.a, 0.0f);
    EXPECT_FLOAT_EQ(l.b, 1.0f);
    EXPECT_FLOAT_EQ(l.c, -5.0f);
    const Point16 column[3] = {Point16(4, 0), Point16(4, 1), Point16(4, 7)};
    ASSERT_TRUE(fitLine(l, column, column + 3, 0.0f));
    EXPECT_FLOAT_EQ(l.a, 1.0f);
    EXPECT_FLOAT_EQ(l.b, 0.0f);
    EXPECT_FLOAT_EQ(l.c, -4.0f);
    // The square spreads equally along x and y (both centred sums are 16, the mixed one 0), so no
    // direction stands out. With 0.5 as last argument the call returns false but still writes x =
    // 2, the vertical line through the centroid (2, 2). A false result therefore does not imply an
    // untouched output.
    const Point16 square[4] = {Point16(0, 0), Point16(4, 0), Point16(4, 4), Point16(0, 4)};
    EXPECT_FALSE(fitLine(l, square, square + 4, 0.5f));
    EXPECT_EQ(l.a, 1.0f);
    EXPECT_EQ(l.b, 0.0f);
    EXPECT_EQ(l.c, -2.0f);
    // Null or empty ranges write nothing.
    l.set(7, 7, 7);
    EXPECT_FALSE(fitLine(l, nullptr, nullptr, 0.0f));
    EXPECT_FALSE(fitLine(l, row, row, 0.0f));
    EXPECT_EQ(l.a, 7.0f);
}

TEST(Line2D, PointsWithoutADirectionAreNotALine) {
    // Coincident points, one point, and an isotropic spread: no direction.
    const Point16 same[3] = {Point16(5, 5), Point16(5, 5), Point16(5, 5)};
    const Point16 square[4] = {Point16(0, 0), Point16(4, 0), Point16(4, 4), Point16(0, 4)};
    // The marker 7 must survive every refusal below, including that of the square, here with 0 as
    // last argument.
    Line2D l{7, 7, 7};
    EXPECT_FALSE(fitLine(l, same, same + 3, 0.0f));
    EXPECT_FALSE(fitLine(l, same, same + 1, 0.0f));
    EXPECT_FALSE(fitLine(l, square, square + 4, 0.0f));
    EXPECT_EQ(l.a, 7.0f);
    qor::vector<Point2f> pts;
    for (int i = 0; i < 4; ++i) pts.push_back(Point2f{2.5f, -1.0f});
    EXPECT_FALSE(fitLineRobust(l, pts, 0, 0.0f));
    EXPECT_FALSE(fitLineRobust(l, pts, 3, 1.0f));
    EXPECT_EQ(l.a, 7.0f);
    EXPECT_TRUE(std::isfinite(l.b));
}

TEST(Line2D, FitsMatchTheClosedFormOnNoisyLines) {
    std::mt19937 rng(21);
    std::normal_distribution<float> noise(0.0f, 0.7f);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int trial = 0; trial < 60; ++trial) {
        const float angle = 3.14159f * u(rng);
        const float cx = 100 + 200 * u(rng), cy = 100 + 200 * u(rng);
        std::vector<Point2f> pts;
        std::vector<Point16> ipts;
        for (int i = 0; i < 200; ++i) {
            const float t = -80 + 160 * u(rng);
            const Point2f p{cx + t * std::cos(angle) + noise(rng), cy + t * std::sin(angle) + noise(rng)};
            pts.push_back(p);
            // The rounded copies get a reference of their own below, because rounding moves each
            // point by up to half a unit and so changes the best line.
            ipts.push_back(roundPoint(p));
        }
        double a, b, c;
        closedForm(pts, a, b, c);
        qor::vector<Point2f> v;
        for (const Point2f& p : pts) v.push_back(p);
        Line2D robust;
        ASSERT_TRUE(fitLineRobust(robust, v, 0, 0.0f));
        expectSameLine(robust, a, b, c, 2e-4, "fitLineRobust");
        std::vector<Point2f> rounded;
        for (const Point16& p : ipts) rounded.push_back(Point2f{float(p.x), float(p.y)});
        closedForm(rounded, a, b, c);
        Line2D integer;
        ASSERT_TRUE(fitLine(integer, ipts.data(), ipts.data() + ipts.size(), 0.1f));
        // The integer fit truncates its centring divisions, a small bias.
        expectSameLine(integer, a, b, c, 2e-3, "fitLine");
    }
}

TEST(Line2D, IntegerFitOfManyFarPointsDoesNotOverflow) {
    // Sums of squares far beyond 32 bits.
    std::vector<Point16> pts;
    std::vector<Point2f> fpts;
    for (int i = 0; i < 5000; ++i) {
        // 7 and 10000 share no factor, so the 5000 values of x are distinct, and they stay below
        // 30000, within 16 bits. The sum of x * x is at least 5000 * 20000^2 = 2e12, far above
        // 2^32, about 4.3e9. Halving x in integers drops the odd half, so the points are not
        // exactly collinear and the closed form supplies the reference.
        const int x = 20000 + (i * 7) % 10000;
        const int y = 1000 + x / 2;
        pts.push_back(Point16(x, y));
        fpts.push_back(Point2f{float(x), float(y)});
    }
    double a, b, c;
    closedForm(fpts, a, b, c);
    Line2D l;
    ASSERT_TRUE(fitLine(l, pts.data(), pts.data() + pts.size(), 0.0f));
    expectSameLine(l, a, b, c, 1e-3, "far points");
}

TEST(Line2D, RobustFitDropsOutliers) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-50, 50);
    qor::vector<Point2f> pts;
    for (int i = 0; i < 80; ++i) {
        const float x = u(rng);
        pts.push_back(Point2f{x, 0.25f * x + 3.0f + 0.05f * (i % 3 - 1)});
    }
    // The outliers lie between y = -10 and 90, mostly above the line y = 0.25 x + 3, so they pull
    // a plain fit to one side and do not cancel out.
    for (int i = 0; i < 8; ++i) pts.push_back(Point2f{u(rng), u(rng) + 40.0f});
    Line2D plain, robust;
    ASSERT_TRUE(fitLineRobust(plain, pts, 0, 0.0f));
    ASSERT_TRUE(fitLineRobust(robust, pts, 5, 3.0f));
    // The expected line is 0.25 x - y + 3 = 0, divided by the length of its normal.
    const double n = std::hypot(0.25, 1.0);
    expectSameLine(robust, 0.25 / n, -1.0 / n, 3.0 / n, 2e-2, "robust");
    // The intercept is -c / b, so c / b is -3 on the true line and the sum measures how far the
    // plain fit has shifted in y.
    EXPECT_GT(std::fabs(plain.c / plain.b + 3.0f), 1.0f);  // the plain fit is pulled away
    Line2D one{1, 2, 3};
    qor::vector<Point2f> single;
    single.push_back(Point2f{1, 1});
    EXPECT_FALSE(fitLineRobust(one, single, 0, 0.0f));
    EXPECT_EQ(one.c, 3.0f);
    // A threshold no point meets: no inliers.
    EXPECT_FALSE(fitLineRobust(one, pts, 2, 0.0f));
}

TEST(Line2D, SampleSegment) {
    qor::vector<Point16> out;
    const float seg[4] = {0, 0, 10, 0};
    ASSERT_TRUE(sampleSegment(seg, 3, out));
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0], Point16(0, 0));
    EXPECT_EQ(out[1], Point16(5, 0));
    EXPECT_EQ(out[2], Point16(10, 0));
    // One sample cannot hold both ends of a segment, so the call is refused and the three earlier
    // points remain.
    EXPECT_FALSE(sampleSegment(seg, 1, out));
    EXPECT_EQ(out.size(), 3);
    // Rounded ends, running sums, the end point exact.
    const float s2[4] = {0.4f, 0.6f, 7.5f, -3.2f};
    // The ends are rounded before the steps are computed: (0.4, 0.6) becomes (0, 1) and (7.5,
    // -3.2) becomes (8, -3), halves going up. Eight points make seven steps of (8/7, -4/7).
    ASSERT_TRUE(sampleSegmentPoints(s2, 8, out));
    ASSERT_EQ(out.size(), 8);
    EXPECT_EQ(out[0], Point16(0, 1));
    EXPECT_EQ(out[7], Point16(8, -3));
    // The sums are accumulated in float as expected of the function, since i * dx could round
    // differently near a half and give another pixel. The last point is left out of the loop
    // because it is the rounded end itself, not a sum.
    float x = 0, y = 1;
    const float dx = 8.0f / 7.0f, dy = -4.0f / 7.0f;
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(out[i], Point16(int(std::floor(x + 0.5f)), int(std::floor(y + 0.5f)))) << i;
        x += dx;
        y += dy;
    }
    ASSERT_TRUE(sampleSegmentPoints(1.0f, 1.0f, 1.0f, 9.0f, 5, out));
    EXPECT_EQ(out[2], Point16(1, 5));
}
