#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "edges/edge_test_support.h"
#include "math/captured_log.h"
#include "src/LineDetector.h"
#include "src/LshapeDetector.h"
#include "support/test_support.h"

using edgetest::Raster;

namespace {

struct Pointd {
    double x, y;
};

double distanceTo(float x, float y, Pointd p) { return std::hypot(x - p.x, y - p.y); }

// A square raster turned by k quarter turns clockwise, and a point with it.
Raster quarterTurns(const Raster& r, int k) {
    Raster out = r;
    for (int t = 0; t < k; ++t) {
        Raster next(out.height, out.width, 0);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) next.at(out.height - 1 - y, x) = out.at(x, y);
        out = next;
    }
    return out;
}

Pointd quarterTurns(Pointd p, int side, int k) {
    for (int t = 0; t < k; ++t) p = {side - 1 - p.y, p.x};
    return p;
}

Raster fromGray(const testsupport::GrayImage& g) {
    Raster r(g.width, g.height, 0);
    r.pixels = g.pixels;
    return r;
}

// The longest line keypoint lying on the line through a and b.
bool keypointOn(const std::vector<Keypoint>& keypoints, Pointd a, Pointd b, Point16& p0, Point16& p1) {
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    const Keypoint* best = nullptr;
    for (const Keypoint& k : keypoints) {
        const double across = std::fabs(dy * (k.x - a.x) - dx * (k.y - a.y)) / len;
        const double turn = std::fabs(std::remainder(k.angle / 10000.0 - std::atan2(dy, dx), M_PI));
        if (across <= 1.5 && turn < 0.05 && (!best || k.scale > best->scale)) best = &k;
    }
    if (!best) return false;
    const double a0 = best->angle / 10000.0, h = best->scale / 2.0;
    p0 = Point16(int32_t(std::lround(best->x - h * std::cos(a0))), int32_t(std::lround(best->y - h * std::sin(a0))));
    p1 = Point16(int32_t(std::lround(best->x + h * std::cos(a0))), int32_t(std::lround(best->y + h * std::sin(a0))));
    return true;
}

// 100 x 100, light ground, a dark square x, y in [20, 80) whose left column
// and bottom row are the legs: leg 0 up from the corner (20, 79), leg 1 right.
struct ColourScene {
    Raster raster{100, 100, 220};
    ColourScene() {
        for (int y = 20; y < 80; ++y)
            for (int x = 20; x < 80; ++x) raster.at(x, y) = 40;
    }
    L_shape shape() const {
        return L_shape(edgetest::toImage(raster), Point16(20, 79), Point16(20, 20), Point16(20, 79), Point16(79, 79));
    }
};

}  // namespace

// Real DataMatrix finders from dmtxwrite, at four quarter turns and in both
// polarities: the line detector's keypoints on the two outer finder edges
// make an L_shape that re-traces to the outer corner, with leg 0 along the
// left column and leg 1 along the bottom row, and the right colour.
TEST(L_shape, DataMatrixFindersAtFourTurnsAndBothPolarities) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string path = testsupport::tempPath("lshape_symbol.pbm");
    ASSERT_EQ(testsupport::runCommand("printf 'edges 27' | dmtxwrite -d 6 -m 30 -s 16x16 -o " +
                                      testsupport::shellQuote(path)),
              0);
    testsupport::GrayImage gray;
    ASSERT_TRUE(testsupport::readPnm(path, gray));
    ASSERT_EQ(gray.width, 156);
    ASSERT_EQ(gray.height, 156);
    const Raster upright = fromGray(gray);
    // The symbol covers pixels 30 .. 125; pixel centres sit on integers, so
    // its outer boundary lies on 29.5 and 125.5.
    const Pointd corner{29.5, 125.5}, columnEnd{29.5, 29.5}, rowEnd{125.5, 125.5};

    for (int turns = 0; turns < 4; ++turns) {
        for (bool inverted : {false, true}) {
            SCOPED_TRACE(testing::Message() << turns << " quarter turns" << (inverted ? ", light on dark" : ""));
            Raster r = quarterTurns(upright, turns);
            if (inverted)
                for (uint8_t& v : r.pixels) v = uint8_t(255 - v);
            const Pointd c = quarterTurns(corner, 156, turns), top = quarterTurns(columnEnd, 156, turns),
                         right = quarterTurns(rowEnd, 156, turns);
            ImagePtr image = edgetest::toImage(r);
            DisruptLineSegmentDetector detector(1, 2.0f);
            FramePtr frame = createFrame(&detector, image, 0, 100);
            ASSERT_TRUE(frame);
            Point16 a0, a1, b0, b1;
            ASSERT_TRUE(keypointOn(frame->keypoints, c, top, a0, a1));
            ASSERT_TRUE(keypointOn(frame->keypoints, c, right, b0, b1));
            // Hand the legs over in either order; the shape orders them.
            L_shape shape = turns % 2 ? L_shape(image, b0, b1, a0, a1) : L_shape(image, a0, a1, b0, b1);
            ASSERT_TRUE(shape.hasCorner());
            ASSERT_TRUE(shape.correctLinesPosition(0.25f));
            EXPECT_LE(distanceTo(shape.corner.x, shape.corner.y, c), 1.5);
            const LegSegment& leg0 = shape.lineSegment(0);
            const LegSegment& leg1 = shape.lineSegment(1);
            EXPECT_EQ(leg0.x0, shape.corner.x);
            EXPECT_EQ(leg0.y0, shape.corner.y);
            EXPECT_EQ(leg1.x0, shape.corner.x);
            EXPECT_EQ(leg1.y0, shape.corner.y);
            EXPECT_LE(distanceTo(leg0.x1, leg0.y1, top), 4.0);
            EXPECT_LE(distanceTo(leg1.x1, leg1.y1, right), 4.0);
            EXPECT_GE((leg0.x1 - leg0.x0) * (leg1.y1 - leg1.y0) - (leg0.y1 - leg0.y0) * (leg1.x1 - leg1.x0), 0.0f);
            EXPECT_EQ(shape.color(), inverted ? L_shape::kWhite : L_shape::kBlack);
        }
    }
}

TEST(L_shape, ColourFromBothSidesOfTheLegs) {
    ColourScene dark;
    L_shape d = dark.shape();
    ASSERT_TRUE(d.calculateColor());
    EXPECT_EQ(d.color(), L_shape::kBlack);

    ColourScene light;
    for (uint8_t& v : light.raster.pixels) v = uint8_t(255 - v);
    L_shape l = light.shape();
    ASSERT_TRUE(l.calculateColor());
    EXPECT_EQ(l.color(), L_shape::kWhite);

    // A stretch of leg 0 with the opposite contrast: strong enough, it makes
    // the colour undecidable; weak, it is outvoted.
    for (int contrast : {180, 30}) {
        SCOPED_TRACE(contrast);
        ColourScene mixed;
        for (int y = 50; y < 58; ++y)
            for (int x = 0; x < 30; ++x) mixed.raster.at(x, y) = uint8_t(x < 20 ? 220 - contrast : 220);
        L_shape m = mixed.shape();
        EXPECT_EQ(m.calculateColor(), contrast == 30);
        EXPECT_EQ(m.colour, contrast == 30 ? L_shape::kBlack : L_shape::kUndefined);
    }
}

// A section without any contrast across its leg is no evidence for either
// colour: it neither decides the colour nor contradicts the sections that
// see the edge, and legs that see no contrast at all leave it undefined.
TEST(L_shape, SectionsWithoutContrastDoNotDecideTheColour) {
    ColourScene scene;
    // The first eighth of leg 0 (from the corner upwards) lies in ink on both sides.
    for (int y = 71; y < 80; ++y)
        for (int x = 10; x < 30; ++x) scene.raster.at(x, y) = 40;
    L_shape s = scene.shape();
    EXPECT_TRUE(s.calculateColor());
    EXPECT_EQ(s.color(), L_shape::kBlack);

    Raster flat{100, 100, 128};
    L_shape f(edgetest::toImage(flat), Point16(20, 79), Point16(20, 20), Point16(20, 79), Point16(79, 79));
    EXPECT_TRUE(f.calculateColor());
    EXPECT_EQ(f.colour, L_shape::kUndefined);
}

TEST(L_shape, ShortLegsLeaveTheColourUndefined) {
    // Sections of a 10-pixel leg are shorter than 2 pixels along both axes.
    ColourScene scene;
    L_shape s(edgetest::toImage(scene.raster), Point16(20, 79), Point16(20, 69), Point16(20, 79), Point16(30, 79));
    EXPECT_FALSE(s.calculateColor());
    EXPECT_EQ(s.colour, L_shape::kUndefined);
    EXPECT_EQ(s.colourNotCalculated, 0);
}

TEST(L_shape, ZeroLengthLegGivesNoColourDirection) {
    // The colour moves each leg along the other one; a leg without length
    // gives no direction to move along.
    ColourScene scene;
    L_shape s = scene.shape();
    s.legs[1] = LegSegment(Point16(20, 79), Point16(20, 79));
    EXPECT_FALSE(s.calculateColor());
    EXPECT_EQ(s.colour, L_shape::kUndefined);
}

TEST(L_shape, ChecksAndMessages) {
    ColourScene scene;
    ImagePtr image = edgetest::toImage(scene.raster);
    mathtest::CapturedLog log;

    // An end point at x = width is logged, the shape is built all the same.
    L_shape outside(image, Point16(100, 50), Point16(20, 50), Point16(20, 10), Point16(20, 90));
    EXPECT_TRUE(log.contains("ERROR", "Line end out of image."));
    EXPECT_EQ(outside.corner, Point16(20, 50));
    EXPECT_EQ(outside.legs[0].x0, 100.0f);

    L_shape s = scene.shape();
    EXPECT_EQ(s.colour, L_shape::kUndefined);
    s.color();
    EXPECT_TRUE(log.contains("ERROR", "Color is not calculated. Getting color failed."));
    EXPECT_EQ(&s.lineSegment(2), &s.legs[0]);
    EXPECT_TRUE(log.contains("ERROR", "Incorrect index = 2. Index can be 0 or 1 only."));

    log.records.clear();
    EXPECT_FALSE(s.setBoundingBox(2, Rect16(10, 10, 90, 90)));
    EXPECT_TRUE(log.contains("ERROR", "Incorrect index = 2. Index can be 0 or 1 only."));
    EXPECT_FALSE(s.setBoundingBox(0, Rect16(10, 10, 100, 90)));
    EXPECT_TRUE(log.contains("ERROR", "Bounding box out of image. Bounding box setting failed."));
    // Inside the image but not holding both ends of leg 0: refused silently.
    log.records.clear();
    EXPECT_FALSE(s.setBoundingBox(0, Rect16(10, 30, 30, 90)));
    EXPECT_TRUE(log.records.empty());
    EXPECT_TRUE(s.setBoundingBox(0, Rect16(10, 10, 30, 90)));
    EXPECT_EQ(s.legs[0].boundingBox, Rect16(10, 10, 30, 90));
    EXPECT_FALSE(L_shape().setBoundingBox(0, Rect16(0, 0, 0, 0)));
}

TEST(L_shape, LegsWithoutACrossingHaveNoCorner) {
    // Parallel legs and a zero-length leg give W = 0: no corner is invented
    // and the re-tracing refuses the shape.
    ColourScene scene;
    ImagePtr image = edgetest::toImage(scene.raster);
    struct Case {
        Point16 a0, a1, b0, b1;
    };
    for (const Case& c : {Case{Point16(20, 79), Point16(20, 20), Point16(40, 79), Point16(40, 20)},
                          Case{Point16(20, 79), Point16(20, 20), Point16(50, 79), Point16(50, 79)}}) {
        mathtest::CapturedLog log;
        L_shape s(image, c.a0, c.a1, c.b0, c.b1);
        EXPECT_FALSE(s.hasCorner());
        EXPECT_EQ(s.corner, Point16(-1, -1));
        EXPECT_TRUE(log.contains("ERROR", "no corner"));
        EXPECT_FALSE(s.correctLinesPosition(0.25f));
    }
}

TEST(L_shape, TracesThatDoNotMeetLeaveTheLegs) {
    // A vertical and a horizontal edge far from each other: the traced ends
    // lie farther apart than an eighth of the shorter trace. The legs stay,
    // their boxes have been widened.
    Raster r(200, 200, 220);
    edgetest::fillPolygon(r, {{20, 20}, {27, 20}, {27, 80}, {20, 80}}, 40);
    edgetest::fillPolygon(r, {{70, 150}, {170, 150}, {170, 157}, {70, 157}}, 40);
    L_shape s(edgetest::toImage(r), Point16(19, 80), Point16(19, 20), Point16(70, 156), Point16(170, 156));
    const LegSegment before0 = s.legs[0], before1 = s.legs[1];
    EXPECT_FALSE(s.correctLinesPosition(0.25f));
    EXPECT_EQ(s.legs[0].x1, before0.x1);
    EXPECT_EQ(s.legs[0].y1, before0.y1);
    EXPECT_EQ(s.legs[1].x0, before1.x0);
    EXPECT_NE(s.legs[0].boundingBox, before0.boundingBox);
    EXPECT_NE(s.legs[1].boundingBox, before1.boundingBox);
    EXPECT_EQ(s.colourNotCalculated, 1);
}

TEST(L_shape, ShapesInAGrowingVectorKeepOneImageReferenceEach) {
    ColourScene scene;
    ImagePtr image = edgetest::toImage(scene.raster);
    const uint32_t alone = image->refCount;
    {
        qor::vector<L_shape> shapes;
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(shapes.push_back(L_shape(image, Point16(20, 79), Point16(20, 20 + i), Point16(20, 79),
                                                 Point16(79, 79))));
        EXPECT_EQ(image->refCount, alone + 5);
        EXPECT_EQ(shapes[4].legs[0].y1, 24.0f);
        EXPECT_EQ(shapes[0].image.get(), image.get());
    }
    EXPECT_EQ(image->refCount, alone);
}
