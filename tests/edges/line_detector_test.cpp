/*
 * Runs the two line detectors on synthetic input and compares the keypoints they report with
 * positions, lengths and angles known from the drawn geometry. Some tests hand-build keypoints and
 * feed them straight to joinFragments or keepStrongest, so that joining and selection are checked
 * without an image. Others paint polygons, wrap them as images and go through createFrame, detect
 * or detectSegments. A line keypoint holds the midpoint, the length in scale, the support in score
 * and the angle in ten-thousandths of a radian.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "edges/edge_test_support.h"
#include "src/LineDetector.h"

using edgetest::Raster;
using edgetest::Vertex;

namespace {

// A line keypoint as the detectors make them.
Keypoint lineKeypoint(double x, double y, double radians, int length, int support) {
    Keypoint k = Keypoint::fromPoint(Point16(int32_t(std::lround(x)), int32_t(std::lround(y))), 0);
    k.kind = 3;
    // Adding 0.5 before the floor rounds to the nearest unit, negative angles included. Pi becomes
    // 31416, which still fits an int16_t, so directions must stay within about -3.27 .. 3.27.
    k.angle = int16_t(std::floor(radians * 10000.0 + 0.5));
    k.scale = uint16_t(length);
    k.score = uint16_t(support);
    return k;
}

// Five fragments of `length` with gaps of `gap` along the line from (x, y)
// in direction `radians`; each fragment's own angle is given per fragment.
std::vector<Keypoint> dashedLine(double x, double y, double radians, const std::vector<double>& angles, int length,
                                 int gap, int support) {
    std::vector<Keypoint> out;
    for (size_t i = 0; i < angles.size(); ++i) {
        // Distance from the start to the middle of fragment i, because a keypoint sits at its
        // segment's centre. With length 20 and gap 15 the middles are at 10, 45, 80, 115 and 150,
        // and the dashes cover 0 .. 160.
        const double t = length / 2.0 + double(i) * (length + gap);
        out.push_back(lineKeypoint(x + t * std::cos(radians), y + t * std::sin(radians), angles[i], length, support));
    }
    return out;
}

// Inverse of the scaling in lineKeypoint.
double toRadians(int16_t angle) { return angle / 10000.0; }

// Dark bars of the given length and thickness along a line through (x, y) at
// `degrees`, separated by gaps.
Raster dashedBars(int count, double length, double gap, double thickness, double degrees) {
    // The canvas must hold the whole row: five bars of 40 with gaps of 18 at 7 degrees end near x
    // = 330, y = 102.
    Raster r(420, 160, 215);
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    // Unit normal of the line. With y pointing down and a small angle it points downwards, so the
    // bars hang below the line and their top edges lie on it.
    const double nx = -s, ny = c;
    for (int i = 0; i < count; ++i) {
        const double t0 = 40 + i * (length + gap), t1 = t0 + length;
        const double x0 = 20 + t0 * c, y0 = 50 + t0 * s, x1 = 20 + t1 * c, y1 = 50 + t1 * s;
        edgetest::fillPolygon(r,
                              {{x0, y0}, {x1, y1}, {x1 + thickness * nx, y1 + thickness * ny},
                               {x0 + thickness * nx, y0 + thickness * ny}},
                              35);
    }
    return r;
}

}  // namespace

TEST(LineDetector, FrameWithoutImageIsRefusedAndLeftAlone) {
    LineDetector line(1, 2.0f);
    DisruptLineSegmentDetector disrupt(1, 2.0f);
    Frame frame;
    // A keypoint put in beforehand shows that a refused detection neither clears nor changes the
    // list.
    frame.keypoints.push_back(Keypoint::fromPoint(Point16(3, 4), 1));
    EXPECT_EQ(line.detect(frame, 10), -1);
    EXPECT_EQ(disrupt.detect(frame, 10), -1);
    ASSERT_EQ(frame.keypoints.size(), 1u);
    EXPECT_EQ(frame.keypoints[0].x, 3);
    EXPECT_STREQ(line.name(), "Line detector");
    EXPECT_STREQ(disrupt.name(), "Disrupt line segment detector");
    // createFrame still hands back a frame when there is no image; the failure shows only in its
    // id of -1.
    FramePtr made = createFrame(&disrupt, ImagePtr(), 0, 100);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id(), -1);
    EXPECT_TRUE(made->keypoints.empty());
}

// An image wider than the 16-bit keypoint range: the full-image detector
// finds no segment (its positions would wrap) instead of walking outside the
// edge map, and adds no keypoint; the same edges 32767 pixels wide are found.
TEST(DisruptLineSegmentDetector, ImageWiderThan32767PixelsGivesNoSegments) {
    // Both widths fit the uint16_t that createImage is given, but only 32767 also fits a signed
    // 16-bit coordinate.
    for (const int width : {40000, 32767}) {
        ImagePtr image = createImage(nullptr, uint16_t(width), 24, media::FORMAT_GRAY8);
        ASSERT_TRUE(image);
        uint8_t* p = image->mutableData();
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < width; ++x)  // one dark bar beyond x = 32767 when the image reaches there
                p[size_t(y) * size_t(width) + size_t(x)] = x >= width - 1000 && x < width - 960 ? 20 : 230;
        DisruptLineSegmentDetector disrupt(1, 2.0f);
        Frame frame;
        frame.image = image;
        // Zero is returned for both widths, so the return value does not tell them apart; the
        // keypoint list does.
        EXPECT_EQ(disrupt.detect(frame, 100), 0);
        if (width > 32767) {
            EXPECT_TRUE(frame.keypoints.empty());
        } else {
            ASSERT_FALSE(frame.keypoints.empty());
            // The bar covers width - 1000 up to width - 960, so its long edges lie 20 to either
            // side of width - 980. For 32767 that is near columns 31767 and 31807.
            for (const Keypoint& k : frame.keypoints) EXPECT_NEAR(std::abs(k.x - (width - 980)), 20, 2);
        }
    }
}

TEST(DisruptLineSegmentDetector, DashedLineIsJoinedIntoOne) {
    // Five collinear fragments of 20 with gaps of 15 (below twice 20): one
    // keypoint spanning the whole dashed line with the summed support. The
    // second case runs along +-pi: the fragments' angles alternate between
    // 31400 and -31400 and must be compared across the wrap.
    struct Case {
        double direction;
        std::vector<double> angles;
    };
    const double nearPi = 3.1400, t = 0.3;
    // The last two cases differ in which sign comes first, so that joining cannot depend on the
    // sign of the first fragment.
    for (const Case& c : {Case{t, {t, t, t, t, t}}, Case{M_PI, {nearPi, -nearPi, nearPi, -nearPi, nearPi}},
                          Case{M_PI, {-nearPi, nearPi, -nearPi, nearPi, -nearPi}}}) {
        SCOPED_TRACE(c.angles[0]);
        DisruptLineSegmentDetector d(1, 2.0f);
        std::vector<Keypoint> k = dashedLine(250, 100, c.direction, c.angles, 20, 15, 18);
        d.joinFragments(k);
        ASSERT_EQ(k.size(), 1u);
        // Five supports of 18 add up to 90, and five lengths of 20 with four gaps of 15 give a
        // span of 160, whose middle is 80 from the start.
        EXPECT_EQ(k[0].score, 90);
        EXPECT_NEAR(k[0].scale, 160, 3);
        EXPECT_NEAR(k[0].x, 250 + 80 * std::cos(c.direction), 1.5);
        EXPECT_NEAR(k[0].y, 100 + 80 * std::sin(c.direction), 1.5);
        double diff = std::fabs(toRadians(k[0].angle) - c.angles[0]);
        // Takes the shorter way round the circle: 3.14 against -3.14 differs by 6.28 as plain
        // numbers but only by about 0.003 as directions.
        diff = std::min(diff, 2 * M_PI - diff);
        EXPECT_LT(diff, 0.02);
        EXPECT_EQ(k[0].kind, 3);
    }
}

TEST(DisruptLineSegmentDetector, OnlyFragmentsOfOneLineAreJoined) {
    struct Case {
        const char* what;
        std::vector<Keypoint> candidates;
        size_t remaining;
    };
    // Positions are centres, so each segment reaches half its length to both sides. In the two gap
    // cases the first ends at 110 and the second starts at 151 or 149, giving gaps of 41 and 39
    // around the limit of 40. The short segment beyond the long one starts at 155, 5 past the long
    // one's end at 150. Angles 0 and pi lie on the same line but count as different directions.
    const std::vector<Case> cases = {
        {"parallel side by side", {lineKeypoint(100, 100, 0, 40, 30), lineKeypoint(100, 110, 0, 40, 30)}, 2},
        {"short one inside the long one's span", {lineKeypoint(100, 100, 0, 100, 90), lineKeypoint(120, 100, 0, 20, 18)}, 2},
        {"short one beyond the long one's end", {lineKeypoint(100, 100, 0, 100, 90), lineKeypoint(165, 100, 0, 20, 18)}, 1},
        {"gap above twice the shorter", {lineKeypoint(100, 100, 0, 20, 18), lineKeypoint(161, 100, 0, 20, 18)}, 2},
        {"gap just below twice the shorter", {lineKeypoint(100, 100, 0, 20, 18), lineKeypoint(159, 100, 0, 20, 18)}, 1},
        {"directions apart", {lineKeypoint(100, 100, 0, 40, 30), lineKeypoint(145, 100, 0.2, 40, 30)}, 2},
        {"opposite directions", {lineKeypoint(100, 100, 0, 40, 30), lineKeypoint(145, 100, M_PI, 40, 30)}, 2},
    };
    DisruptLineSegmentDetector d(1, 2.0f);
    for (const Case& c : cases) {
        // joinFragments changes its argument in place, so it gets a copy of the constant case.
        std::vector<Keypoint> k = c.candidates;
        d.joinFragments(k);
        EXPECT_EQ(k.size(), c.remaining) << c.what;
    }
}

TEST(DisruptLineSegmentDetector, KeepsTheStrongestBySupport) {
    auto withSupports = [](const std::vector<int>& supports) {
        std::vector<Keypoint> k;
        for (size_t i = 0; i < supports.size(); ++i) k.push_back(lineKeypoint(double(i), 0, 0, 30, supports[i]));
        return k;
    };
    std::vector<Keypoint> few = withSupports({5, 40, 7});
    // As many candidates as are asked for: none is dropped, however weak.
    DisruptLineSegmentDetector::keepStrongest(few, 3);
    EXPECT_EQ(few.size(), 3u);

    // Supports above 99 share bin 99; the bin where the count reaches n
    // (here 50) is itself dropped.
    std::vector<Keypoint> many = withSupports({30, 120, 50, 10, 99, 50});
    // Counting down from the top, bin 99 holds two (120 and 99) and bin 50 brings the count to
    // four, past the three asked for. Bin 50 is dropped whole, so fewer than three remain.
    DisruptLineSegmentDetector::keepStrongest(many, 3);
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[0].score, 120);
    EXPECT_EQ(many[1].score, 99);
}

TEST(DisruptLineSegmentDetector, DashedBarsComeOutAsTwoLongLines) {
    // Five bars 40 long with gaps of 18 along 7 degrees: the top and the
    // bottom edges of the bars become one line keypoint each, whose support is
    // that of the fragments found on that edge.
    const Raster r = dashedBars(5, 40, 18, 14, 7);
    ImagePtr image = edgetest::toImage(r);
    DisruptLineSegmentDetector detector(1, 2.0f);
    FramePtr frame = createFrame(&detector, image, 0, 100);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id(), 0);

    // A second detector runs the segment search directly, giving the separate fragments to compare
    // the joined keypoints with.
    DisruptLineSegmentDetector raw(1, 2.0f);
    std::vector<Keypoint> fragments;
    raw.detectSegments(image.get(), fragments, 200, 0);

    const double span = 5 * 40 + 4 * 18;
    int longLines = 0;
    for (const Keypoint& k : frame->keypoints) {
        EXPECT_EQ(k.kind, 3);
        EXPECT_EQ(k.level, 0);
        // The full span is 272, so this passes lines of 252 and more. An edge with one bar left
        // out would span at most 214; it is skipped here and then missed in the count of long
        // lines.
        if (k.scale < span - 20) continue;
        ++longLines;
        EXPECT_LT(k.scale, span + 6);
        // The remainder modulo pi ignores which way along the edge the keypoint points.
        double diff = std::fabs(std::remainder(toRadians(k.angle) - 7 * M_PI / 180, M_PI));
        EXPECT_LT(diff, 0.02);
        // The fragments on this keypoint's line.
        const double a = toRadians(k.angle), c = std::cos(a), s = std::sin(a);
        int sum = 0, pieces = 0;
        for (const Keypoint& f : fragments) {
            // Distance of the fragment's centre from the keypoint's line. The opposite edge is
            // about 14 away, so the limit of 2 separates the two edges.
            const double across = std::fabs(-(f.x - k.x) * s + (f.y - k.y) * c);
            // Here the full turn counts, so a fragment pointing the opposite way is not taken as
            // part of this line.
            double turn = std::fabs(std::remainder(toRadians(f.angle) - a, 2 * M_PI));
            if (across <= 2.0 && turn < 0.1 && f.scale > 20) {
                sum += f.score;
                ++pieces;
            }
        }
        EXPECT_EQ(pieces, 5);
        EXPECT_EQ(k.score, sum);
    }
    EXPECT_EQ(longLines, 2);
}

TEST(LineDetector, WorksOnAReducedLevelAndReportsFullImageCoordinates) {
    // 1000 x 800 is reduced twice (to 250 x 200, level 4 in half octaves);
    // the square's sides come back at full-image positions and lengths.
    Raster r(1000, 800, 40);
    // At level 4 the scale is 4, so the sides of 400 are about 100 pixels long in the reduced
    // image.
    const auto square = edgetest::rotatedSquare(500, 400, 400, 20);
    edgetest::fillPolygon(r, square, 200);
    ImagePtr image = edgetest::toImage(r);
    LineDetector detector(1, 2.0f);
    FramePtr frame = createFrame(&detector, image, 0, 50);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id(), 0);
    for (int k = 0; k < 4; ++k) {
        const Vertex a = square[k], b = square[(k + 1) % 4];
        const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
        bool found = false;
        for (const Keypoint& p : frame->keypoints) {
            EXPECT_EQ(p.level, 4);
            EXPECT_EQ(p.kind, 3);
            // The tolerances are in full-image pixels: 8 and 16 are just 2 and 4 pixels of the
            // reduced level.
            if (std::hypot(p.x - mx, p.y - my) > 8 || std::fabs(p.scale - 400.0) > 16) continue;
            // The order of the vertices says nothing about the keypoint's direction, so the angles
            // are compared modulo pi.
            const double diff = std::fabs(std::remainder(toRadians(p.angle) - std::atan2(b.y - a.y, b.x - a.x), M_PI));
            if (diff < 0.03) found = true;
        }
        EXPECT_TRUE(found) << "side " << k;
    }
}

TEST(LineDetector, FrameWithoutAGrayPlaneIsConverted) {
    Raster r(200, 160, 40);
    edgetest::fillPolygon(r, edgetest::rotatedSquare(100, 80, 90, 33), 200);
    std::vector<uint8_t> rgba;
    // Equal red, green and blue make the gray conversion give back the raster's values up to
    // rounding, so both frames should hold the same lines.
    for (uint8_t v : r.pixels) rgba.insert(rgba.end(), {v, v, v, 255});
    ImagePtr colour = createImage(rgba.data(), 200, 160, media::FORMAT_RGBA32);
    DisruptLineSegmentDetector detector(1, 2.0f);
    FramePtr gray = createFrame(&detector, edgetest::toImage(r), 0, 100);
    FramePtr converted = createFrame(&detector, colour, 0, 100);
    ASSERT_TRUE(gray && converted);
    EXPECT_EQ(converted->id(), 0);
    ASSERT_GE(gray->keypoints.size(), 4u);
    // The loop pairs keypoints by index, so equal counts are needed first, and the order has to
    // agree as well.
    ASSERT_EQ(converted->keypoints.size(), gray->keypoints.size());
    for (size_t i = 0; i < gray->keypoints.size(); ++i) {
        EXPECT_NEAR(converted->keypoints[i].x, gray->keypoints[i].x, 1);
        EXPECT_NEAR(converted->keypoints[i].y, gray->keypoints[i].y, 1);
    }
}

TEST(LineDetector, HalfOctaveLevelsScaleTheKeypoints) {
    Raster r(200, 200, 40);
    edgetest::fillPolygon(r, edgetest::rotatedSquare(100, 100, 100, 12), 200);
    ImagePtr image = edgetest::toImage(r);
    LineDetector detector(1, 2.0f);
    std::vector<Keypoint> base;
    detector.detectSegments(image.get(), base, 10, 0);
    ASSERT_GE(base.size(), 4u);
    for (int16_t level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        // The integer division gives whole octaves and an odd level adds a factor of sqrt(2):
        // levels 1, 2 and 3 scale by about 1.41, 2 and 2.83.
        const double s = std::pow(2.0, level / 2) * (level % 2 ? std::sqrt(2.0) : 1.0);
        std::vector<Keypoint> scaled;
        // The same pixels are searched at each level; the level changes only the geometry that is
        // reported, so the number of segments must not change.
        detector.detectSegments(image.get(), scaled, 10, level);
        ASSERT_EQ(scaled.size(), base.size());
        for (size_t i = 0; i < base.size(); ++i) {
            EXPECT_EQ(scaled[i].level, level);
            // The base position is already rounded, and that error grows with s; the extra 1
            // covers the rounding of the scaled value.
            EXPECT_NEAR(scaled[i].x, s * base[i].x, s + 1);
            EXPECT_NEAR(scaled[i].y, s * base[i].y, s + 1);
            EXPECT_NEAR(scaled[i].scale, s * base[i].scale, s + 1);
            // Uniform scaling leaves directions alone, so the angle may differ by no more than 2
            // ten-thousandths of a radian, and the support is not scaled at all.
            EXPECT_NEAR(scaled[i].angle, base[i].angle, 2);
            EXPECT_EQ(scaled[i].score, base[i].score);
        }
    }
}
