// The FAST detector module: routines by type, threshold adaptation, cut,
// grid, scan region, keypoint fields and orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ChessNodesFeatureDistributor.h"
#include "FAST.h"
#include "Frame.h"
#include "feature_oracle.h"
#include "qor/ImageFormat.h"

using featuretest::Gray;

namespace {

FramePtr frameOf(const Gray& g, int32_t id) {
    FramePtr f = FramePtr::adopt(new Frame);
    f->retain();
    f->setImage(g.image());
    f->setId(id);
    return f;
}

// Fixed threshold: a band no count leaves.
FAST fixedFast(uint32_t type, int16_t border, uint8_t threshold, uint32_t nonmax = 0, uint8_t angle = 0) {
    return FAST(type, border, 0, 1 << 30, 0, nonmax, angle, threshold);
}

std::vector<Keypoint> detectOn(FAST& fast, const Gray& g, uint32_t wanted) {
    std::vector<Keypoint> out;
    ImagePtr image = g.image();
    fast.detect(image.get(), out, wanted);
    return out;
}

std::vector<FastCorner> cornerList(int32_t n, uint8_t score) {
    return std::vector<FastCorner>(size_t(n), FastCorner{1, 1, score, 1});
}

}  // namespace

TEST(FastDetector, TypesChooseRoutinesAndNames) {
    FAST nine = fixedFast(9, 0, 10), thirteen = fixedFast(13, 0, 10), table = fixedFast(160, 0, 10);
    EXPECT_EQ(thirteen.type(), 9u);
    EXPECT_EQ(thirteen.detectFunction(), nine.detectFunction());
    EXPECT_EQ(thirteen.scoreFunction(), nine.scoreFunction());
    EXPECT_EQ(std::string(thirteen.name()).rfind("FAST-9", 0), 0u);
    EXPECT_EQ(table.detectFunction(), fastTableDetectFunction(10, false));
    EXPECT_EQ(table.scoreFunction(), fastTableScoreFunction(10));
    EXPECT_EQ(std::string(table.name()).rfind("FAST-160", 0), 0u);
    FAST cluster(12, 0, 0, 0, 0, 1, 0, 10);
    EXPECT_EQ(cluster.detectFunction(), fastTreeDetectFunction(12, true));
    EXPECT_EQ(cluster.scoreFunction(), fastTreeScoreFunction(12));
    EXPECT_STREQ(FAST(9, 0, 0, 50, 48, 0, 0, 10).name(), "FAST-9 with adaptive threshold 10, grid cells = 48");
    EXPECT_STREQ(FAST(11, 0, 40, 50, 1, 0, 0, 10).name(), "FAST-11, Shi-Tomasi score");
    // Type 13 finds what type 9 finds.
    const Gray g = featuretest::structuredImage(90, 60, 4);
    const std::vector<Keypoint> a = detectOn(nine, g, 100000), b = detectOn(thirteen, g, 100000);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 20u);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].x == b[i].x && a[i].y == b[i].y);
}

TEST(FastDetector, ThresholdAdaptation) {
    struct Case {
        uint8_t current;
        int32_t count;
        uint8_t after;  // 0: (current + cut) >> 1
    };
    const Case cases[] = {{20, 1500, 0}, {20, 980, 20}, {20, 900, 16}, {6, 900, 4}, {5, 900, 5}, {199, 1500, 0},
                          {200, 1500, 200}, {20, 1050, 20}, {20, 1051, 0}, {20, 949, 16}, {20, 950, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.current) << " / " << c.count);
        FAST f(9, 0, 0, 50, 0, 0, 0, 10);
        f.setCurrentThreshold(c.current);
        std::vector<FastCorner> list = cornerList(c.count, 60);
        for (int32_t i = 0; i < c.count; i += 3) list[size_t(i)].score = 90;
        f.selectCut(list.data(), c.count, 1000);
        const uint8_t cut = f.cutScore();
        f.adaptThreshold(c.count, 1000);
        EXPECT_EQ(f.currentThreshold(), c.after ? c.after : uint8_t((c.current + cut) >> 1));
    }
    // Wanted 0 compares with 1000.
    FAST f(9, 0, 0, 50, 0, 0, 0, 10);
    f.setCurrentThreshold(20);
    f.adaptThreshold(900, 0);
    EXPECT_EQ(f.currentThreshold(), 16);
}

TEST(FastDetector, CutFromHistogram) {
    FAST f = fixedFast(9, 0, 10);
    // 10 corners of 50, 10 of 40, 10 of 30.
    std::vector<FastCorner> list;
    for (uint8_t s : {50, 40, 30})
        for (int i = 0; i < 10; ++i) list.push_back({1, 1, s, 1});
    EXPECT_EQ(f.cutFromHistogram(list.data(), 30, 20), 40);  // exactly 20 at 40
    EXPECT_EQ(f.cutFromHistogram(list.data(), 30, 15), 41);  // 20 overshoots 15: one up
    EXPECT_EQ(f.cutFromHistogram(list.data(), 30, 0), 255);
    EXPECT_EQ(f.cutFromHistogram(list.data(), 30, 100), 2);  // never reached: the bottom
    f.selectCut(list.data(), 30, 30);
    EXPECT_EQ(f.cutScore(), 10);  // not more than wanted: the current threshold
}

TEST(FastDetector, FramesAndThresholdRestart) {
    const Gray g = featuretest::structuredImage(120, 80, 6);
    FAST f(9, 0, 0, 5, 0, 0, 0, 12);
    FramePtr first = frameOf(g, 0);
    // A frame with id 0 detects at the initial threshold; with no more corners
    // than wanted nothing is cut, so the threshold stays 0 (the next frame
    // starts from the initial one again).
    f.setCurrentThreshold(30);
    EXPECT_EQ(f.detect(*first, 100000), 0);
    EXPECT_EQ(f.currentThreshold(), 0);
    const size_t found = first->keypoints.size();
    ASSERT_GT(found, 0u);
    // Few wanted: the threshold rises.
    FramePtr second = frameOf(g, 5);
    f.detect(*second, 3);
    EXPECT_GT(f.currentThreshold(), 12);
    // A frame with id 0 restarts from the initial threshold: all corners again.
    FramePtr third = frameOf(g, 0);
    f.detect(*third, 100000);
    EXPECT_EQ(third->keypoints.size(), found);
    // Existing keypoints stay in front; the count returned is the vector's.
    std::vector<Keypoint> out(3);
    ImagePtr image = g.image();
    EXPECT_EQ(f.detect(image.get(), out, 100000), int32_t(3 + found));
    // A frame without image: nothing.
    Frame empty;
    EXPECT_EQ(f.detect(empty, 10), 0);
    EXPECT_TRUE(empty.keypoints.empty());
}

TEST(FastDetector, ThresholdZeroStaysZeroWhenNothingIsCut) {
    const Gray g = featuretest::structuredImage(80, 60, 2);
    FAST f(9, 0, 0, 50, 0, 0, 0, 12);
    f.setCurrentThreshold(0);
    std::vector<Keypoint> out = detectOn(f, g, 100000);
    EXPECT_EQ(f.cutScore(), 0);
    EXPECT_EQ(f.currentThreshold(), 0);
    EXPECT_FALSE(out.empty());
    // Wanted 0 without grid: cut 255, no keypoint.
    FAST none = fixedFast(9, 0, 12);
    EXPECT_TRUE(detectOn(none, g, 0).empty());
    EXPECT_EQ(none.cutScore(), 255);
}

TEST(FastDetector, KeypointFieldsAndCut) {
    const Gray g = featuretest::structuredImage(100, 70, 8);
    FAST f = fixedFast(9, 0, 15);
    const std::vector<Keypoint> all = detectOn(f, g, 100000);
    ASSERT_GT(all.size(), 30u);
    // The corners of the routine itself, in order.
    int32_t count = 0;
    FastCorner* list = fastTreeDetectFunction(9, false)(g.pixels.data(), 100, 70, 100, 15, &count);
    ASSERT_EQ(size_t(count), all.size());
    for (int32_t i = 0; i < count; ++i) {
        const Keypoint& k = all[size_t(i)];
        EXPECT_EQ(k.x, list[i].x);
        EXPECT_EQ(k.y, list[i].y);
        EXPECT_EQ(k.score, list[i].score);
        EXPECT_EQ(k.kind, list[i].flag);
        EXPECT_EQ(k.angle, 0);
        EXPECT_EQ(k.scale, 6144);
        EXPECT_EQ(k.number, 0);
        EXPECT_EQ(k.object, -1);
    }
    std::free(list);
    // Wanting 10 keeps the corners at or above the cut of the histogram.
    FAST few = fixedFast(9, 0, 15);
    const std::vector<Keypoint> best = detectOn(few, g, 10);
    EXPECT_LE(best.size(), 10u);
    EXPECT_GE(best.size(), 1u);
    for (const Keypoint& k : best) EXPECT_GE(k.score, few.cutScore());
}

TEST(FastDetector, Orientation) {
    // Seven circle pixels up (dy < 0) bright, the other nine dark: straight up.
    Gray g(21, 21, 50);
    const int up[7][2] = {{3, -1}, {2, -2}, {1, -3}, {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}};
    for (const auto& p : up) g.at(10 + p[0], 10 + p[1]) = 200;
    FastScanRegion scan;
    FAST f = fixedFast(9, 0, 10);
    ImagePtr image = g.image();
    f.computeScanRegion(image.get(), scan, 1.0f);
    EXPECT_EQ(FAST::orientation(g.pixels.data(), 21, scan.halfRing, 10, 10), -15708);
    // Bright to the right: 0; below: +pi/2.
    Gray r(21, 21, 50);
    for (int dy = -3; dy <= 3; ++dy) r.at(13, 10 + dy) = 200;
    EXPECT_EQ(FAST::orientation(r.pixels.data(), 21, scan.halfRing, 10, 10), 0);
    // End to end: a bright square's corner points into the square.
    Gray sq(40, 40, 30);
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x) sq.at(x, y) = 220;
    FAST angled = fixedFast(9, 0, 20, 1, 1);  // touching equal corners: keep one
    const std::vector<Keypoint> ks = detectOn(angled, sq, 1000);
    ASSERT_FALSE(ks.empty());
    for (const Keypoint& k : ks) {
        if (k.x >= 18 && k.x <= 21 && k.y >= 18 && k.y <= 21) {
            // The bright area lies to the lower right: between 0 and pi/2.
            EXPECT_GT(k.angle, 0);
            EXPECT_LT(k.angle, 15708);
        }
    }
}

TEST(FastDetector, BorderAndRegionOfInterest) {
    const Gray g = featuretest::structuredImage(90, 70, 11);
    auto crop = [&](int x0, int y0, int x1, int y1) {
        Gray c(x1 - x0, y1 - y0);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) c.at(x - x0, y - y0) = g.at(x, y);
        return c;
    };
    auto expectShifted = [](const std::vector<Keypoint>& got, const std::vector<Keypoint>& base, int dx, int dy) {
        ASSERT_EQ(got.size(), base.size());
        ASSERT_FALSE(got.empty());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, base[i].x + dx);
            EXPECT_EQ(got[i].y, base[i].y + dy);
            EXPECT_EQ(got[i].score, base[i].score);
        }
    };
    // Border 5: the image less 2 pixels on every side, offset by (2, 2).
    FAST bordered = fixedFast(9, 5, 12), plain = fixedFast(9, 0, 12);
    expectShifted(detectOn(bordered, g, 100000), detectOn(plain, crop(2, 2, 88, 68), 100000), 2, 2);
    // Border 3 adds nothing.
    FAST three = fixedFast(9, 3, 12), plain2 = fixedFast(9, 0, 12);
    expectShifted(detectOn(three, g, 100000), detectOn(plain2, g, 100000), 0, 0);
    // A valid region of interest is the rectangle, clipped to the image.
    FAST roi = fixedFast(9, 0, 12), plain3 = fixedFast(9, 0, 12);
    roi.regionOfInterest()->setFromCorners(Point16(10, 20), Point16(200, 65));
    expectShifted(detectOn(roi, g, 100000), detectOn(plain3, crop(10, 20, 90, 65), 100000), 10, 20);
    EXPECT_EQ(roi.regionOfInterest()->pixelRect.x1, 90);
    // A border larger than half the image scans nothing.
    FAST huge = fixedFast(9, 60, 12);
    EXPECT_TRUE(detectOn(huge, g, 100000).empty());
}

TEST(FastDetector, GridSpreadsCorners) {
    // Corners everywhere, densest on the left: the grid keeps corners on the right too.
    Gray g = featuretest::randomImage(320, 240, 3);
    for (int y = 0; y < 240; ++y)
        for (int x = 160; x < 320; ++x) g.at(x, y) = uint8_t(100 + (g.at(x, y) - 128) / 8);
    FAST grid(9, 0, 0, 50, 40, 0, 0, 10), global = fixedFast(9, 0, 10);
    const std::vector<Keypoint> withGrid = detectOn(grid, g, 300), without = detectOn(global, g, 300);
    ASSERT_NE(grid.grid(), nullptr);
    EXPECT_EQ(grid.grid()->cellSize().width, 40);
    auto rightShare = [](const std::vector<Keypoint>& v) {
        size_t n = 0;
        for (const Keypoint& k : v) n += k.x >= 160;
        return n;
    };
    EXPECT_GT(rightShare(withGrid), 60u);
    EXPECT_LT(rightShare(without), rightShare(withGrid));
    EXPECT_LE(withGrid.size(), 300u);
    for (const Keypoint& k : withGrid) EXPECT_GE(k.score, 1);
    // The grid follows a change of scanned size.
    Gray small = featuretest::randomImage(100, 90, 4);
    detectOn(grid, small, 50);
    EXPECT_EQ(grid.grid()->imageSize().width, 100);
    EXPECT_EQ(grid.grid()->imageSize().height, 90);
}

TEST(FastDetector, ShiTomasiRescoring) {
    const Gray g = featuretest::structuredImage(120, 90, 12);
    FAST f(9, 0, 100, 1 << 30, 0, 0, 0, 12);
    ImagePtr image = g.image();
    std::vector<Keypoint> out;
    f.detect(image.get(), out, 25);
    ASSERT_EQ(out.size(), 25u);
    std::vector<uint32_t> rescored;
    for (const Keypoint& k : out) {
        const uint32_t s = structureTensorScore(image.get(), Point16(k.x, k.y));
        EXPECT_GE(s, 100u);
        EXPECT_EQ(k.score, std::min<uint32_t>(s >> 3, 255));
    }
    // The 25 kept are the best: no corner of the routine outscores them all.
    int32_t count = 0;
    FastCorner* list = fastTreeDetectFunction(9, false)(g.pixels.data(), 120, 90, 120, 12, &count);
    uint32_t lowestKept = 255;
    for (const Keypoint& k : out) lowestKept = std::min<uint32_t>(lowestKept, k.score);
    int32_t better = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t s = structureTensorScore(image.get(), Point16(list[i].x, list[i].y));
        better += s >= 100 && std::min<uint32_t>(s >> 3, 255) > lowestKept;
    }
    std::free(list);
    EXPECT_LE(better, 25);
}

TEST(FastDetector, NonGrayImages) {
    // A YUV frame is read through its gray plane, an RGBA one converted.
    const Gray g = featuretest::structuredImage(64, 48, 13);
    FAST f = fixedFast(9, 0, 12), ref = fixedFast(9, 0, 12);
    std::vector<uint8_t> yuv(imageBufferSize(media::FORMAT_YUV420SP, 64, 48), 128);
    std::copy(g.pixels.begin(), g.pixels.end(), yuv.begin());
    ImagePtr frame = createImage(yuv.data(), 64, 48, media::FORMAT_YUV420SP);
    std::vector<Keypoint> out;
    f.detect(frame.get(), out, 100000);
    EXPECT_EQ(out.size(), detectOn(ref, g, 100000).size());
    std::vector<uint8_t> rgba(64 * 48 * 4, 255);
    ImagePtr colour = createImage(rgba.data(), 64, 48, media::FORMAT_RGBA32);
    out.clear();
    f.detect(colour.get(), out, 100000);
    EXPECT_TRUE(out.empty());  // a flat picture
    EXPECT_EQ(f.detect(static_cast<const Image*>(nullptr), out, 10), 0);
}
