#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "edges/edge_test_support.h"
#include "math/captured_log.h"
#include "src/PathGradient.h"

using edgetest::Raster;

namespace {

// The image's normalised gradient as the tracer's int16 matrix.
struct GradientView {
    ImagePtr gradient;
    qor::matrix<int16_t> matrix;

    explicit GradientView(const Image* image) : gradient(image->filteredNormalized(1)) {
        matrix = qor::matrix<int16_t>(gradient->height(), 2 * gradient->width(),
                                      reinterpret_cast<int16_t*>(const_cast<uint8_t*>(gradient->data())));
    }
};

qor::matrix<uint8_t> pixelsOf(const Raster& r) {
    return qor::matrix<uint8_t>(r.height, r.width, const_cast<uint8_t*>(r.pixels.data()));
}

LegSegment legWithBox(Point16 a, Point16 b, const Rect16& box) {
    LegSegment leg(a, b);
    leg.boundingBox = box;
    return leg;
}

// Bright below row 20 (rows 19 and 20 carry the gradient).
Raster horizontalEdge(int w, int h) {
    Raster r(w, h, 60);
    for (int y = h / 2; y < h; ++y)
        for (int x = 0; x < w; ++x) r.at(x, y) = 190;
    return r;
}

}  // namespace

TEST(PathGradient, UniformEdgeIsTracedAcrossTheWholeBox) {
    // Column walk (box wider than high) along a horizontal edge and row walk
    // (box higher than wide) along a vertical one; the box may touch the
    // image's last column.
    const Raster r = horizontalEdge(80, 40);
    ImagePtr image = edgetest::toImage(r);
    GradientView g(image.get());
    PathGradient tracer(pixelsOf(r));
    qor::vector<Point16> points;
    ASSERT_TRUE(tracer.traceLine(legWithBox(Point16(10, 19), Point16(70, 19), Rect16(5, 10, 79, 30)), g.matrix, points,
                                 0.25f));
    ASSERT_EQ(points.size(), 74);
    for (int k = 0; k < points.size(); ++k) EXPECT_EQ(points[k], Point16(5 + k, 19));

    Raster v(40, 80, 60);
    for (int y = 0; y < 80; ++y)
        for (int x = 20; x < 40; ++x) v.at(x, y) = 190;
    ImagePtr vimage = edgetest::toImage(v);
    GradientView vg(vimage.get());
    PathGradient vtracer(pixelsOf(v));
    ASSERT_TRUE(vtracer.traceLine(legWithBox(Point16(19, 12), Point16(19, 66), Rect16(10, 8, 30, 70)), vg.matrix, points,
                                  0.25f));
    ASSERT_EQ(points.size(), 62);
    for (int k = 0; k < points.size(); ++k) EXPECT_EQ(points[k], Point16(19, 8 + k));
}

TEST(PathGradient, GradientOfAnotherShapeIsComputedForTheBox) {
    const Raster r = horizontalEdge(80, 40);
    PathGradient tracer(pixelsOf(r));
    qor::matrix<int16_t> none;
    qor::vector<Point16> points;
    ASSERT_TRUE(tracer.traceLine(legWithBox(Point16(10, 19), Point16(70, 19), Rect16(5, 10, 75, 30)), none, points,
                                 0.25f));
    ASSERT_EQ(points.size(), 70);
    for (int k = 0; k < points.size(); ++k) {
        EXPECT_EQ(points[k].x, 5 + k);
        EXPECT_TRUE(points[k].y == 19 || points[k].y == 20) << k;
    }
}

TEST(PathGradient, RunOfTenStepsKeepsItsEndsOnTheEdge) {
    // A box 11 columns wide gives a run of exactly 10 steps: the two points
    // that define the straightening line coincide, and the ends must stay
    // where they were traced (not be moved to row 0 of the box).
    const Raster r = horizontalEdge(60, 40);
    ImagePtr image = edgetest::toImage(r);
    GradientView g(image.get());
    PathGradient tracer(pixelsOf(r));
    for (int width : {11, 12}) {
        SCOPED_TRACE(width);
        qor::vector<Point16> points;
        ASSERT_TRUE(tracer.traceLine(legWithBox(Point16(20, 19), Point16(20 + width - 1, 19),
                                                Rect16(20, 15, 20 + width, 25)),
                                     g.matrix, points, 0.25f));
        ASSERT_EQ(points.size(), width);
        for (int k = 0; k < points.size(); ++k) EXPECT_EQ(points[k], Point16(20 + k, 19));
    }
}

TEST(PathGradient, DisagreeingEndsAreCutBackToThree) {
    // A synthetic gradient along row 10, columns 10 .. 69: dy = 20, except k
    // columns at one end with dy = 120 (far from the run's mean). Up to three
    // such points stay; four or more are cut back to three.
    Raster flat(80, 20, 100);
    PathGradient tracer(pixelsOf(flat));
    struct Case {
        int strong;
        bool atEnd;
        int first, last;  // expected first and last column
    };
    for (const Case& c : {Case{3, true, 10, 69}, Case{4, true, 10, 68}, Case{6, true, 10, 66}, Case{3, false, 10, 69},
                          Case{4, false, 11, 69}}) {
        SCOPED_TRACE(testing::Message() << c.strong << (c.atEnd ? " at the end" : " at the start"));
        qor::matrix<int16_t> gradient(20, 160);
        for (int x = 10; x < 70; ++x) {
            const bool strong = c.atEnd ? x >= 70 - c.strong : x < 10 + c.strong;
            gradient(10, 2 * x + 1) = int16_t(strong ? 120 : 20);
        }
        qor::vector<Point16> points;
        ASSERT_TRUE(tracer.traceLine(legWithBox(Point16(10, 10), Point16(70, 10), Rect16(10, 5, 70, 15)), gradient,
                                     points, 0.25f));
        ASSERT_EQ(points.size(), c.last - c.first + 1);
        EXPECT_EQ(points[0], Point16(c.first, 10));
        EXPECT_EQ(points.back(), Point16(c.last, 10));
    }
}

TEST(PathGradient, RefusesWhatItCannotTrace) {
    const Raster r = horizontalEdge(60, 40);
    ImagePtr image = edgetest::toImage(r);
    GradientView g(image.get());
    qor::vector<Point16> points(3);
    points[0] = Point16(7, 7);
    mathtest::CapturedLog log;

    qor::matrix<uint8_t> nothing;
    PathGradient empty(nothing);
    EXPECT_FALSE(empty.traceLine(legWithBox(Point16(10, 19), Point16(50, 19), Rect16(5, 10, 55, 30)), g.matrix, points,
                                 0.25f));
    EXPECT_TRUE(log.contains("ERROR", "Image was not set. Tracing line failed."));

    PathGradient tracer(pixelsOf(r));
    EXPECT_FALSE(tracer.traceLine(legWithBox(Point16(10, 19), Point16(50, 19), Rect16(5, 10, 60, 30)), g.matrix, points,
                                  0.25f));
    EXPECT_TRUE(log.contains("ERROR", "Candidate line is out of image. Tracing line failed."));

    // A flat box has no start point.
    EXPECT_FALSE(tracer.traceLine(legWithBox(Point16(10, 5), Point16(50, 5), Rect16(5, 2, 55, 12)), g.matrix, points,
                                  0.25f));
    EXPECT_EQ(points.size(), 3);
    EXPECT_EQ(points[0], Point16(7, 7));

    qor::matrix<int16_t> dx(4, 4), dy(4, 4);
    EXPECT_EQ(tracer.selectBiggestGradPoint(dx, dy, legWithBox(Point16(0, 0), Point16(9, 0), Rect16(0, 0, 10, 3))),
              Point16(-1, -1));
    EXPECT_TRUE(log.contains("ERROR", "Size of bounding box does not correspond matrix of gradients."));
}

TEST(PathGradient, LegWithoutSlopeAcrossItsBoxStillFindsItsStart) {
    // A horizontal leg in a box higher than wide is scanned by rows; its line
    // has no slope across the rows (a = 0), so the scan stays on the leg's
    // column instead of dividing by zero. On equal rows end 1 (14, 19) is
    // the anchor; of the equally strong columns 12 .. 15 the first wins.
    const Raster r = horizontalEdge(40, 40);
    ImagePtr image = edgetest::toImage(r);
    GradientView g(image.get());
    PathGradient tracer(pixelsOf(r));
    const LegSegment leg = legWithBox(Point16(10, 19), Point16(14, 19), Rect16(8, 10, 16, 30));
    qor::matrix<int16_t> dx(20, 8, &g.matrix(10, 16), g.matrix.rowStride, 2);
    qor::matrix<int16_t> dy(20, 8, &g.matrix(10, 17), g.matrix.rowStride, 2);
    EXPECT_EQ(tracer.selectBiggestGradPoint(dx, dy, leg), Point16(12, 19));
}

TEST(PathGradient, KeptWalksGiveTheTracesOfAFreshWalk) {
    // A wavering edge over noise, traced for one segment in boxes whose ends
    // along it and bounds across it differ (as the corners of its pairs move
    // them), with the walks kept from box to box and without: the same
    // result and points every time, rows and columns.
    for (const bool flat : {true, false}) {
        SCOPED_TRACE(flat ? "column walk" : "row walk");
        const int w = flat ? 160 : 60, h = flat ? 60 : 160;
        Raster r(w, h, 0);
        uint32_t seed = 12345;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int along = flat ? x : y, across = flat ? y : x;
                const int edge = 30 + int(4.0 * std::sin(along * 0.11)) + (along > 100 ? 3 : 0);
                const int noise = int(seed >> 27);  // 0 .. 31
                // Strong contrast near the ends (their gradient departs from
                // the mean), a weaker one and gaps in the middle.
                const bool strong = along < 50 || along > 112;
                const int dark = strong ? 0 : 90, light = strong ? 224 : 150;
                r.at(x, y) = uint8_t((across >= edge ? light : dark) + noise / 2 - (along % 37 < 4 ? 60 : 0) * (dark > 0));
            }
        ImagePtr image = edgetest::toImage(r);
        GradientView g(image.get());
        PathGradient tracer(pixelsOf(r));
        const Point16 a = flat ? Point16(40, 30) : Point16(30, 40), b = flat ? Point16(120, 31) : Point16(31, 120);
        LegWalks walks;
        walks.reset(3);
        int traced = 0;
        for (int round = 0; round < 2; ++round)
            for (int lo : {2, 10, 25, 38})
                for (int hi : {157, 140, 125})
                    for (int c0 : {5, 24, 28, 31})
                        for (int c1 : {31, 34, 45, 55}) {
                            const Rect16 box = flat ? Rect16(lo, c0, hi, c1) : Rect16(c0, lo, c1, hi);
                            SCOPED_TRACE(testing::Message() << lo << ".." << hi << " across " << c0 << ".." << c1);
                            qor::vector<Point16> fresh, kept;
                            const bool f = tracer.traceLine(legWithBox(a, b, box), g.matrix, fresh, 0.25f);
                            const bool k = tracer.traceLine(legWithBox(a, b, box), g.matrix, kept, 0.25f, 0, &walks, 2);
                            ASSERT_EQ(f, k);
                            if (!f) continue;
                            ++traced;
                            ASSERT_EQ(fresh.size(), kept.size());
                            for (int i = 0; i < fresh.size(); ++i) ASSERT_EQ(fresh[i], kept[i]) << i;
                        }
        EXPECT_GT(traced, 100);
    }
}
