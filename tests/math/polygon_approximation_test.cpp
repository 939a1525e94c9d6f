#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qor/ContoursStorage.h"
#include "qor/PolygonApproximation.h"

namespace {

void load(Contour& c, const std::vector<Point16>& pts) {
    c.reserve(int32_t(pts.size()) + 1);
    for (size_t i = 0; i < pts.size(); ++i) c.points[i] = pts[i];
    c.count = uint32_t(pts.size());
}

std::vector<Point16> pointsOf(const Contour& c) { return std::vector<Point16>(c.points, c.points + c.count); }

std::vector<Point16> approximate(const std::vector<Point16>& pts, float tol, int outCap = 100, int scratchCap = 100) {
    Contour in, out, scratch;
    load(in, pts);
    out.reserve(outCap);
    if (scratchCap > 0) scratch.reserve(scratchCap);
    approximatePolygon(in, out, scratch, tol);
    return pointsOf(out);
}

}  // namespace

TEST(PolygonApproximation, TracedSquareBecomesFourVertices) {
    const std::vector<Point16> square = {Point16(10, 18), Point16(10, 17), Point16(11, 14),
                                         Point16(30, 15), Point16(29, 34), Point16(10, 33)};
    const std::vector<Point16> expected = {Point16(11, 14), Point16(30, 15), Point16(29, 34), Point16(10, 33)};
    EXPECT_EQ(approximate(square, 3.2f), expected);
    // Without a usable scratch the rotation is done in place, with the same result.
    EXPECT_EQ(approximate(square, 3.2f, 100, 0), expected);
    // The input is rotated in place to start at its top-left-most point.
    Contour in, out, scratch;
    load(in, square);
    out.reserve(10);
    scratch.reserve(10);
    approximatePolygon(in, out, scratch, 3.2f);
    EXPECT_EQ(in.points[0], Point16(11, 14));
    EXPECT_EQ(in.points[5], Point16(10, 17));
}

TEST(PolygonApproximation, StartPointRules) {
    // The top-left-most point last: no rotation, processing starts at the first point.
    Contour in, out, scratch;
    const std::vector<Point16> pts = {Point16(5, 5), Point16(20, 5), Point16(20, 20), Point16(5, 20), Point16(4, 4)};
    load(in, pts);
    out.reserve(10);
    scratch.reserve(10);
    approximatePolygon(in, out, scratch, 0.5f);
    EXPECT_EQ(pointsOf(in), pts);
    ASSERT_GE(out.count, 1u);
    EXPECT_EQ(out.points[0], Point16(5, 5));
    // One point: that point twice.
    EXPECT_EQ(approximate({Point16(7, 8)}, 1.0f), (std::vector<Point16>{Point16(7, 8), Point16(7, 8)}));
    // No points: nothing.
    Contour none, o2, s2;
    o2.reserve(4);
    approximatePolygon(none, o2, s2, 1.0f);
    EXPECT_EQ(o2.count, 0u);
}

TEST(PolygonApproximation, SecondHalfChordEndsAtTheLastPointOnTheImageEdge) {
    // At the origin the second half's chord runs to the last point, which
    // hides the fourth vertex; one pixel inside it closes on the start.
    const std::vector<Point16> atOrigin = {Point16(0, 0), Point16(10, 0), Point16(10, 10), Point16(5, 9)};
    EXPECT_EQ(approximate(atOrigin, 1.0f),
              (std::vector<Point16>{Point16(0, 0), Point16(10, 0), Point16(10, 10)}));
    std::vector<Point16> inside = atOrigin;
    for (Point16& p : inside) p = p + Point16(1, 1);
    EXPECT_EQ(approximate(inside, 1.0f),
              (std::vector<Point16>{Point16(1, 1), Point16(11, 1), Point16(11, 11), Point16(6, 10)}));
}

TEST(PolygonApproximation, CollinearCleanUp) {
    // Worked by hand through the clean-up steps: the vertex (10, 0) goes,
    // (0, 10) survives because no window sees it between its neighbours.
    Contour out, scratch;
    load(out, {Point16(0, 0), Point16(10, 0), Point16(20, 0), Point16(20, 20), Point16(0, 20), Point16(0, 10)});
    scratch.reserve(8);
    int32_t m = 6;
    removeCollinearVertices(scratch, out, m, 1.0f);
    ASSERT_EQ(m, 5);
    const std::vector<Point16> got(out.points, out.points + m);
    EXPECT_EQ(got, (std::vector<Point16>{Point16(20, 0), Point16(20, 20), Point16(0, 20), Point16(0, 10), Point16(0, 0)}));
    // Four nearly collinear vertices lose at most one; three are left alone.
    Contour four;
    load(four, {Point16(0, 0), Point16(10, 0), Point16(20, 1), Point16(30, 0)});
    m = 4;
    removeCollinearVertices(scratch, four, m, 5.0f);
    EXPECT_EQ(m, 3);
    Contour three;
    load(three, {Point16(0, 0), Point16(10, 0), Point16(20, 0)});
    m = 3;
    removeCollinearVertices(scratch, three, m, 5.0f);
    EXPECT_EQ(m, 3);
}

TEST(PolygonApproximation, SmallOutputIsNotOverrun) {
    const std::vector<Point16> square = {Point16(10, 18), Point16(10, 17), Point16(11, 14),
                                         Point16(30, 15), Point16(29, 34), Point16(10, 33)};
    const std::vector<Point16> two = approximate(square, 3.2f, 2, 1);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], Point16(11, 14));
    EXPECT_EQ(two[1], Point16(30, 15));
    // splitPolyline appends at the count and stops at the capacity.
    Contour in, out;
    load(in, square);
    out.reserve(1);
    int32_t m = 0;
    splitPolyline(in, out, m, 6, 0, 0.5f);
    EXPECT_EQ(m, 1);
}

TEST(PolygonApproximation, RotatedSquaresKeepTheirFourCorners) {
    for (int deg = 0; deg < 90; deg += 7) {
        const int N = 120;
        std::vector<uint8_t> px(size_t(N) * N, 0);
        const double a = deg * M_PI / 180.0, half = 22.0, c0 = 60.0;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                const double dx = x + 0.5 - c0, dy = y + 0.5 - c0;
                const double u = dx * std::cos(a) + dy * std::sin(a), v = -dx * std::sin(a) + dy * std::cos(a);
                if (std::fabs(u) <= half && std::fabs(v) <= half) px[size_t(y) * N + x] = 255;
            }
        ContoursStorage storage;
        qor::matrix<uint8_t> img(N, N, px.data());
        ASSERT_TRUE(findContours(storage, img, 10, false, false, Point16(0, 0), Point16(N, N)));
        ASSERT_EQ(storage.count, 1) << deg;
        Contour& c = storage.contours[0];
        Contour out, scratch;
        out.reserve(int32_t(c.count));
        scratch.reserve(int32_t(c.count));
        approximatePolygon(c, out, scratch, 0.04f * float(c.length));
        ASSERT_EQ(out.count, 4u) << deg;
        // Each vertex lies near one true corner of the square.
        for (uint32_t i = 0; i < out.count; ++i) {
            double best = 1e9;
            for (int k = 0; k < 4; ++k) {
                const double su = (k == 0 || k == 3) ? -half : half, sv = k < 2 ? -half : half;
                const double cx = c0 + su * std::cos(a) - sv * std::sin(a), cy = c0 + su * std::sin(a) + sv * std::cos(a);
                best = std::min(best, std::hypot(out.points[i].x - cx, out.points[i].y - cy));
            }
            EXPECT_LT(best, 4.0) << deg << " vertex " << i;
        }
    }
}
