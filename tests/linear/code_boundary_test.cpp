// The code outline from tracked bars: bar angles, the walk along a bar, the
// failures (too few bars, a missing side line), the element bounds, and the
// debug drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Image.h"
#include "LinearCodeDetector.h"
#include "linear_region_synth.h"
#include "linear_test_helpers.h"
#include "qor/ImageFormat.h"
#include "qor/Logger.h"
#include "support/test_support.h"

namespace {

constexpr float kPi = 3.14159265f;

std::unique_ptr<LinearCodeDetector> makeDetector() {
    return std::unique_ptr<LinearCodeDetector>(new LinearCodeDetector(0));
}

float angleDifference(float a, float b) {
    float d = std::fmod(std::fabs(a - b), kPi);
    return std::fmin(d, kPi - d);
}

// Bars drawn at every reading angle from 0 to 170 degrees: the angle across
// the middle of the code is the bars' own, (90 - reading angle) mod 180 with y up.
TEST(CodeBoundary, BarAngleOfRotatedBars) {
    if (!testsupport::requireTool("zint")) return;
    const std::vector<int> runs = lineartest::zintRuns(20, "ANGLES");
    ASSERT_FALSE(runs.empty());
    for (int deg = 0; deg < 180; deg += 10) {
        lindettest::RegionOptions o;
        o.moduleSize = 3.0f;
        o.angle = float(deg) * kPi / 180.0f;
        o.blur = 0.8f;
        const lindettest::SynthRegion r = lindettest::renderRegion(runs, o);
        const float* c = r.centreOutline;
        // Across the middle, from the first bar's centre to the last one's.
        const Point16 a(int32_t((c[0] + c[6]) / 2), int32_t((c[1] + c[7]) / 2));
        const Point16 b(int32_t((c[2] + c[4]) / 2), int32_t((c[3] + c[5]) / 2));
        const float angle = LinearCodeDetector::barAngle(r.image, a, b);
        EXPECT_GE(angle, 0.0f);
        EXPECT_LE(angle, kPi);
        const float expected = std::fmod(kPi / 2 - o.angle + 2 * kPi, kPi);
        EXPECT_LT(angleDifference(angle, expected), 1.5f * kPi / 180.0f) << deg << " degrees: " << angle;
    }
}

// A dark bar from y = 30 to y = 89 and a light one along x; the walk ends
// within a few pixels of the ends and does not start when its first step
// leaves the image.
TEST(CodeBoundary, WalkAlongABarStopsAtItsEnd) {
    auto d = makeDetector();
    d->meanThreshold = 40;
    qor::matrix<uint8_t> image(120, 120);
    image.fill(210);
    for (int y = 30; y < 90; ++y)
        for (int x = 40; x < 46; ++x) image(y, x) = 35;
    Point16 up(42, 60), down(42, 60);
    d->trackBarEdge(image, Point16(0, -1), up, 0, Point2f{0.0f, -1.0f});
    d->trackBarEdge(image, Point16(0, 1), down, 0, Point2f{0.0f, 1.0f});
    EXPECT_NEAR(up.y, 30, 3);
    EXPECT_NEAR(down.y, 89, 3);
    EXPECT_NEAR(up.x, 42, 3);

    // A light bar in dark surroundings, walked along x.
    qor::matrix<uint8_t> dark(60, 200);
    dark.fill(20);
    for (int y = 20; y < 26; ++y)
        for (int x = 50; x < 150; ++x) dark(y, x) = 230;
    Point16 right(100, 23), left(100, 23);
    d->trackBarEdge(dark, Point16(1, 0), right, 255, Point2f{1.0f, 0.0f});
    d->trackBarEdge(dark, Point16(-1, 0), left, 255, Point2f{-1.0f, 0.0f});
    EXPECT_NEAR(right.x, 149, 3);
    EXPECT_NEAR(left.x, 50, 3);

    // A slanted bar (x = 60 + 0.3 (y - 30)) is followed sideways.
    qor::matrix<uint8_t> slant(120, 120);
    slant.fill(210);
    for (int y = 30; y < 90; ++y) {
        const int x0 = 60 + int(std::lround(0.3 * (y - 30)));
        for (int x = x0 - 2; x <= x0 + 2; ++x) slant(y, x) = 35;
    }
    Point16 top(69, 60);
    d->trackBarEdge(slant, Point16(0, -1), top, 0, Point2f{-0.3f, -1.0f});
    EXPECT_NEAR(top.y, 30, 3);
    EXPECT_NEAR(top.x, 60, 3);

    Point16 edge(42, 0);
    d->trackBarEdge(image, Point16(0, -1), edge, 0, Point2f{0.0f, -1.0f});
    EXPECT_EQ(edge, Point16(42, 0));
}

TEST(CodeBoundary, SelectBarRangeRefusesBadRanges) {
    auto d = makeDetector();
    const Line2D l1{0.0f, 1.0f, -10.0f}, l2{0.0f, 1.0f, -50.0f};
    EXPECT_EQ(d->selectBarRange(3.0f, kPi / 2, l1, l2, 0, 1), -1);  // no bars
    for (int k = 0; k < 4; ++k)
        d->trackedBars.push_back(TrackedBar{Point16(10 + 5 * k, 30), Point16(10 + 5 * k, 10),
                                            Point16(10 + 5 * k, 50), 40.0f, 1.0f});
    EXPECT_EQ(d->selectBarRange(3.0f, kPi / 2, l1, l2, 4, -1), -1);
    EXPECT_EQ(d->selectBarRange(3.0f, kPi / 2, l1, l2, -1, 2), -1);
    EXPECT_EQ(d->selectBarRange(3.0f, kPi / 2, l1, l2, 2, 2), -1);
    EXPECT_EQ(d->selectBarRange(3.0f, kPi / 2, l1, l2, 0, 5), -1);
    EXPECT_EQ(d->selectBarRange(3.0f, kPi / 2, l1, l2, 0, -2), -1);
    // Vertical bars ending on both lines: the walk's first bar wins from either side.
    EXPECT_EQ(d->selectBarRange(3.0f, kPi / 2, l1, l2, 0, 4), 0);
    EXPECT_EQ(d->selectBarRange(3.0f, kPi / 2, l1, l2, 3, -1), 3);
    // Bars that do not run along the angle are not taken.
    EXPECT_EQ(d->selectBarRange(3.0f, 0.0f, l1, l2, 0, 4), -1);
}

// Nineteen one-module elements (3 pixels each) whose bars are 2 modules tall
// except the ones listed, which are 40 modules tall. The result slot reads
// them all along y = 400. The spaces run on into the surround for longer than
// 250 modules, so no space is kept either.
struct BarField {
    qor::matrix<uint8_t> image{800, 200};
    LinearResult result;

    explicit BarField(std::initializer_list<int> tallBars, bool framed = false) {
        image.fill(215);
        // A frame joining the tops and the bottoms of bars 0 to 16 closes the
        // spaces between them.
        if (framed)
            for (int y : {335, 336, 337, 462, 463, 464})
                for (int x = 40; x < 43 + 3 * 16; ++x) image(y, x) = 35;
        for (int e = 0; e < 19; e += 2) {
            bool tall = false;
            for (int t : tallBars) tall = tall || t == e;
            const int half = tall ? 60 : 3;
            for (int y = 400 - half; y < 400 + half; ++y)
                for (int x = 40 + 3 * e; x < 43 + 3 * e; ++x) image(y, x) = 35;
        }
        result.text = "FIELD";
        result.type = kBarcodeCode39;
        result.votes = 1;
        result.widthCount = 19;
        for (int e = 0; e < 19; ++e) result.widths[e] = 3.0f;
        result.modules = 19;
        result.threshold = 40;
        result.firstColour = 0;
        result.start = Point16(41, 400);
        result.end = Point16(41 + 54, 400);
    }
};

TEST(CodeBoundary, TooFewTrackedBarsFailWithTheMessage) {
    auto d = makeDetector();
    d->meanThreshold = 40;
    const BarField field({0});
    lindettest::MessageLog log;
    float quad[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(d->findEdges(field.image, field.result, quad));
    EXPECT_EQ(d->trackedBars.size(), 1);
    EXPECT_TRUE(log.has("INFO|"));
    EXPECT_TRUE(log.has("At least 10% of bars should be tracked succesfully for barcode boundary calculation\n"));
    const float untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(std::equal(quad, quad + 8, untouched));
}

// Two tracked bars pass the tenth but give no side line (a line needs two
// points at least two bars apart): the outline fails instead of being made of
// infinite corners. A third bar gives both side lines.
TEST(CodeBoundary, MissingSideLineFails) {
    auto d = makeDetector();
    d->meanThreshold = 40;
    const BarField two({0, 18});
    float quad[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(d->findEdges(two.image, two.result, quad));
    EXPECT_EQ(d->trackedBars.size(), 2);
    EXPECT_EQ(quad[0], 1.0f);

    const BarField three({0, 8, 18});
    ASSERT_TRUE(d->findEdges(three.image, three.result, quad));
    EXPECT_EQ(d->trackedBars.size(), 3);
    for (float v : quad) EXPECT_TRUE(std::isfinite(v));
    // The tall bars span y = 340 .. 459 at x = 40 .. 96.
    const float expected[8] = {41, 460, 41, 340, 95, 340, 95, 460};
    for (int c = 0; c < 4; ++c) {
        float nearest = 1e9f;
        for (int k = 0; k < 4; ++k)
            nearest = std::fmin(nearest, std::hypot(quad[2 * c] - expected[2 * k], quad[2 * c + 1] - expected[2 * k + 1]));
        EXPECT_LT(nearest, 5.0f) << "corner " << c << " at " << quad[2 * c] << "," << quad[2 * c + 1];
    }
}

TEST(CodeBoundary, GuardNeedsAMeanThresholdAboveThree) {
    auto d = makeDetector();
    const BarField field({0, 8, 18});
    float quad[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    d->trackedBars.push_back(TrackedBar{Point16(1, 1), Point16(1, 1), Point16(1, 1), 0.0f, 0.0f});
    d->meanThreshold = 3;
    EXPECT_FALSE(d->findEdgesGuarded(field.image, field.result, quad));
    EXPECT_EQ(d->trackedBars.size(), 1);  // no work done
    EXPECT_EQ(quad[0], 1.0f);
    d->meanThreshold = 4;
    EXPECT_TRUE(d->findEdgesGuarded(field.image, field.result, quad));
}

// Slot widths past widthCount are left over from earlier reads; the outline
// does not depend on them. Here the last bar is too short to keep and the
// spaces are closed by a frame, so an anchor that a stale width put onto a
// space would add a bar.
TEST(CodeBoundary, WidthsPastTheRunAreNotRead) {
    auto d = makeDetector();
    d->meanThreshold = 40;
    const BarField field({0, 2, 4, 6, 8, 10, 12, 14, 16}, true);
    LinearResult clean = field.result;
    LinearResult stale = field.result;
    // The neighbour of the last element would sit at x = 95 + (3 - 105) / 2 = 44, in space 1.
    std::fill(stale.widths + stale.widthCount, stale.widths + LinearResult::kMaxWidths, -105.0f);
    float a[8], b[8];
    ASSERT_TRUE(d->findEdges(field.image, clean, a));
    const int32_t bars = d->trackedBars.size();
    EXPECT_EQ(bars, 9);
    ASSERT_TRUE(d->findEdges(field.image, stale, b));
    EXPECT_EQ(d->trackedBars.size(), bars);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(a[k], b[k]);

    // A slot filled to its 512 elements.
    LinearResult full = field.result;
    full.widthCount = LinearResult::kMaxWidths;
    for (int i = 0; i < LinearResult::kMaxWidths; ++i) full.widths[i] = 3.0f;
    d->findEdges(field.image, full, a);
    EXPECT_LE(d->trackedBars.size(), 256);
}

TEST(CodeBoundary, DrawsTheScanlineAndTheTrackedBars) {
    if (!testsupport::requireTool("zint")) return;
    auto d = makeDetector();
    lindettest::RegionOptions o;
    o.moduleSize = 3.0f;
    const lindettest::SynthRegion r = lindettest::renderRegion(lineartest::zintRuns(20, "DRAW"), o);
    float quad[8];
    std::copy(r.regionQuad, r.regionQuad + 8, quad);
    ASSERT_TRUE(d->process(r.image, r.across, quad, nullptr, 0.9f));
    ASSERT_GT(d->trackedBars.size(), 0);
    const int w = r.image.cols, h = r.image.rows;
    ImagePtr canvas = createImage(nullptr, uint16_t(w), uint16_t(h), media::FORMAT_RGBA32);
    ASSERT_TRUE(canvas);
    std::memset(canvas->mutableData(), 0x40, size_t(w) * h * 4);
    d->drawTrackedBars(*canvas);
    const uint8_t* p = canvas->data();
    auto pixel = [&](Point16 q) {
        uint32_t v;
        std::memcpy(&v, p + 4 * (size_t(q.y) * w + q.x), 4);
        return v;
    };
    for (int32_t k = 0; k < d->trackedBars.size(); ++k) {
        const TrackedBar& bar = d->trackedBars[k];
        if (bar.end1.x >= 0 && bar.end1.y >= 0 && bar.end1.x < w && bar.end1.y < h) {
            EXPECT_EQ(pixel(bar.end1), 0xFF00FF00u);
        }
        EXPECT_EQ(pixel(bar.anchor), 0xFF00FF00u);
    }
    // The scanline is drawn in opaque red where no bar point covers it.
    const Point16 s = d->results[d->bestIndex].start, e = d->results[d->bestIndex].end;
    ASSERT_EQ(s.y, e.y);
    int red = 0, green = 0;
    for (int x = s.x; x <= e.x; ++x) {
        const uint32_t v = pixel(Point16(x, s.y));
        red += v == 0xFF0000FFu;
        green += v == 0xFF00FF00u;
    }
    EXPECT_EQ(red + green, e.x - s.x + 1);
    EXPECT_GT(red, green);

    // A gray image is refused and left as it is.
    lindettest::MessageLog log;
    ImagePtr gray = createImage(nullptr, uint16_t(w), uint16_t(h), media::FORMAT_GRAY8);
    std::memset(gray->mutableData(), 7, size_t(w) * h);
    d->drawTrackedBars(*gray);
    EXPECT_TRUE(log.has("ERROR|"));
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(gray->data()[i], 7);
}

}  // namespace
