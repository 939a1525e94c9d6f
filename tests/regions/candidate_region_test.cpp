// CandidateRegion: construction, box, transposition, the analysis (kinds,
// energy threshold, reading scale), the crop and the focus offset.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CandidateRegion.h"
#include "region_test_helpers.h"

namespace {

using regiontest::uniformImage;
using regiontest::wholeFrame;

template <class F>
ImagePtr imageOf(int w, int h, F value) {
    std::vector<uint8_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint8_t(value(x, y));
    return createImage(px.data(), uint16_t(w), uint16_t(h), media::FORMAT_GRAY8);
}

CandidateRegion regionOf(const Rect16& r, int32_t module) {
    CandidateRegion region;
    region.setFromRect(r, Point2f{1.0f, 0.0f}, module);
    return region;
}

Quad quadOf(const float xs[4], const float ys[4]) {
    Quad q;
    for (int k = 0; k < 4; ++k) {
        q.x[k] = xs[k];
        q.y[k] = ys[k];
    }
    q.computeCentroidAndSize();
    return q;
}

TEST(CandidateRegion, FreshRecord) {
    CandidateRegion r;
    EXPECT_EQ(r.scale, -1.0f);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.moduleSize, 0);
    EXPECT_EQ(r.focusPoint, Point16(0, 0));
    EXPECT_EQ(r.corners.area, -1.0f);
}

TEST(CandidateRegion, FromRectangle) {
    CandidateRegion r = regionOf(Rect16(10, 20, 110, 70), 3);
    const float xs[4] = {10, 110, 110, 10}, ys[4] = {20, 20, 70, 70};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r.corners.x[k], xs[k]);
        EXPECT_EQ(r.corners.y[k], ys[k]);
    }
    EXPECT_FLOAT_EQ(r.corners.area, 5000.0f);
    EXPECT_FLOAT_EQ(r.corners.cx, 60.0f);
    EXPECT_FLOAT_EQ(r.corners.cy, 45.0f);
    EXPECT_EQ(r.maxSide, 100);
    EXPECT_EQ(r.minSide, 50);
    EXPECT_EQ(r.moduleSize, 3);
    // The box's second corner is the largest coordinate itself.
    EXPECT_EQ(r.boundingBox(), Rect16(10, 20, 110, 70));
    EXPECT_EQ(r.topLeft().x, 10.0f);
    EXPECT_EQ(r.topLeft().y, 20.0f);
    // Emptying keeps the other fields.
    r.scale = 2.0f;
    r.setFromRect(Rect16(0, 0, 0, 0), Point2f{0.0f, 0.0f}, 0);
    EXPECT_EQ(r.boundingBox(), Rect16(0, 0, 0, 0));
    EXPECT_EQ(r.maxSide, 0);
    EXPECT_EQ(r.scale, 2.0f);
}

TEST(CandidateRegion, FromQuadTruncatesCorners) {
    const float xs[4] = {10.7f, 50.2f, 40.9f, 3.99f}, ys[4] = {5.5f, 8.1f, 60.8f, 40.0f};
    const Quad q = quadOf(xs, ys);
    CandidateRegion r(q, Point2f{0.0f, 1.0f}, 4);
    EXPECT_EQ(r.boundingBox(), Rect16(3, 5, 50, 60));
    EXPECT_EQ(r.maxSide, 55);
    EXPECT_EQ(r.minSide, 47);
    EXPECT_EQ(r.scale, -1.0f);
    EXPECT_EQ(r.direction.y, 1.0f);
    EXPECT_FLOAT_EQ(r.corners.cx, q.cx);
}

TEST(CandidateRegion, TransposeTwiceRestores) {
    const float xs[4] = {1.5f, 30.0f, 28.0f, 2.0f}, ys[4] = {7.0f, 9.0f, 44.0f, 41.0f};
    CandidateRegion r(quadOf(xs, ys), Point2f{0.6f, 0.8f}, 2);
    CandidateRegion t = r;
    t.transpose();
    EXPECT_EQ(t.corners.x[2], 44.0f);
    EXPECT_EQ(t.corners.y[2], 28.0f);
    EXPECT_EQ(t.direction.x, 0.8f);
    t.transpose();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(t.corners.x[k], r.corners.x[k]);
        EXPECT_EQ(t.corners.y[k], r.corners.y[k]);
    }
    EXPECT_EQ(t.direction.x, r.direction.x);
    EXPECT_EQ(t.direction.y, r.direction.y);
}

TEST(CandidateRegion, UniformRegionFailsTheAnalysis) {
    ImagePtr img = uniformImage(200, 150, 140);
    CandidateRegion r = regionOf(Rect16(20, 20, 180, 130), 3);
    EXPECT_FALSE(r.analyse(*img, wholeFrame(*img)));
    EXPECT_EQ(r.kind, 3);
}

TEST(CandidateRegion, VerticalBarsAreLinear) {
    ImagePtr img = imageOf(300, 200, [](int x, int) { return (x / 4) % 2 ? 220 : 30; });
    CandidateRegion r = regionOf(Rect16(20, 20, 280, 180), 4);
    ASSERT_TRUE(r.analyse(*img, wholeFrame(*img)));
    EXPECT_EQ(r.kind, 1);
    EXPECT_NEAR(std::fabs(r.direction.x), 1.0f, 1e-4);
    EXPECT_NEAR(r.direction.y, 0.0f, 1e-4);
    EXPECT_GT(r.contrast, 0.0f);
    EXPECT_LE(r.contrast, 1.0f);
    EXPECT_GE(r.scale, 0.001f);
    EXPECT_EQ(r.scale, std::ldexp(1.0f, r.level));
}

TEST(CandidateRegion, CheckerboardIsTwoDimensional) {
    ImagePtr img = imageOf(300, 300, [](int x, int y) { return ((x / 6) + (y / 6)) % 2 ? 220 : 30; });
    CandidateRegion r = regionOf(Rect16(10, 10, 290, 290), 6);
    ASSERT_TRUE(r.analyse(*img, wholeFrame(*img)));
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.direction.x, 0.0f);
    EXPECT_EQ(r.direction.y, 0.0f);
    // q = 280 / 6 = 46 >= 26, square: M > 1 leads to step Z, S > 249 to V: level 0.
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.scale, 1.0f);
}

// Reading scales of the rules, with the tensor made to classify as wanted.
TEST(CandidateRegion, ReadingScaleRules) {
    ImagePtr bars = imageOf(1400, 1400, [](int x, int) { return (x / 4) % 2 ? 220 : 30; });
    ImagePtr checks = imageOf(1400, 1400, [](int x, int y) { return ((x / 5) + (y / 5)) % 2 ? 220 : 30; });
    struct Case {
        const Image* image;
        Rect16 rect;
        int32_t module;
        int32_t kind, level;
        bool ok;
        const char* what;
    } cases[] = {
        // q >= 26, linear, M = 1 -> X; S < 90 at level 0: halve.
        {bars.get(), Rect16(100, 100, 260, 180), 1, 1, -1, true, "thin modules, narrow: one level finer"},
        // q <= 25 (no module size), linear, L <= 1200, S < 90: halve.
        {bars.get(), Rect16(100, 100, 260, 180), 0, 1, -1, true, "no module size, narrow: one level finer"},
        // q <= 25, linear, L <= 1200, S >= 90 -> Z -> V: full resolution.
        {bars.get(), Rect16(100, 100, 400, 300), 0, 1, 0, true, "no module size, wide: full resolution"},
        // q <= 25, M >= 2, L <= 1200 -> Z -> V without change.
        {bars.get(), Rect16(100, 100, 400, 300), 20, 1, 0, true, "coarse module: full resolution"},
        // q <= 25, M >= 2, L > 1200: doubled once (1300 / 2 <= 1200).
        {bars.get(), Rect16(50, 50, 1350, 400), 60, 1, 1, true, "wide region: one level coarser"},
        // 2-D, q <= 25, M < 2, L < 192: scale 0.25, then X -> Y for kind 2: 0.125; S = 100 >= 25/8.
        {checks.get(), Rect16(100, 100, 250, 200), 0, 2, -3, true, "small 2-D region: enlarged 8 times"},
        // 2-D, q >= 26 square, M = 5, S = 200 -> Z -> Y (S <= 249): halve; 200 >= 25 * 0.5.
        {checks.get(), Rect16(100, 100, 300, 300), 5, 2, -1, true, "2-D region below 250: one level finer"},
    };
    for (const Case& c : cases) {
        CandidateRegion r = regionOf(c.rect, c.module);
        EXPECT_EQ(r.analyse(*c.image, wholeFrame(*c.image)), c.ok) << c.what;
        EXPECT_EQ(r.kind, c.kind) << c.what;
        EXPECT_EQ(r.level, c.level) << c.what;
        EXPECT_EQ(r.scale, std::ldexp(1.0f, c.level)) << c.what;
    }
}

TEST(CandidateRegion, ShortSideTooSmallForTheScaleFails) {
    // 2-D texture with module 2: a 200 x 10 strip goes W -> Z -> Y (scale
    // 0.5), and a 2-D code needs 25 * scale <= S: 12.5 > 10 fails; a square
    // of side 60 (Z -> Y as well) passes.
    ImagePtr checks = imageOf(400, 400, [](int x, int y) { return ((x / 2) + (y / 2)) % 2 ? 220 : 30; });
    CandidateRegion thin = regionOf(Rect16(100, 100, 300, 110), 2);
    EXPECT_FALSE(thin.analyse(*checks, wholeFrame(*checks)));
    EXPECT_EQ(thin.kind, 2);
    EXPECT_EQ(thin.scale, 0.5f);
    CandidateRegion square = regionOf(Rect16(100, 100, 160, 160), 2);
    EXPECT_TRUE(square.analyse(*checks, wholeFrame(*checks)));
    EXPECT_EQ(square.kind, 2);
}

TEST(CandidateRegion, CropAtTheRegionLevel) {
    ImagePtr img = imageOf(200, 100, [](int x, int y) { return (x + y) & 255; });
    CandidateRegion r = regionOf(Rect16(20, 10, 120, 60), 3);
    r.level = 0;
    ImagePtr crop = r.crop(*img);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width(), 100);
    EXPECT_EQ(crop->height(), 50);
    EXPECT_EQ(crop->data()[0], uint8_t(30));
    r.level = 1;
    crop = r.crop(*img);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width(), 50);
    EXPECT_EQ(crop->height(), 25);
    // Partly outside: cut to the frame; wholly outside: no crop.
    CandidateRegion edge = regionOf(Rect16(150, 50, 260, 160), 3);
    crop = edge.crop(*img);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width(), 50);
    EXPECT_EQ(crop->height(), 50);
    CandidateRegion outside = regionOf(Rect16(300, 200, 400, 260), 3);
    EXPECT_FALSE(outside.crop(*img));
}

TEST(CandidateRegion, FocusOffset) {
    CandidateRegion r = regionOf(Rect16(40, 30, 140, 90), 3);
    const Rect16 focus(100, 70, 100, 70);
    EXPECT_EQ(r.focusOffset(focus), nullptr) << "not analysed yet";
    r.scale = 2.0f;
    EXPECT_EQ(r.focusOffset(Rect16(0, 0, 200, 100)), nullptr) << "a search rectangle with area";
    const Point16* p = r.focusOffset(focus);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, &r.focusPoint);
    EXPECT_EQ(*p, Point16(30, 20));
}

TEST(CandidateRegion, FocusPointAnalysisLooksAroundThePoint) {
    // Bars only in the left half: the focus point there makes the region linear,
    // the focus point on the flat right half leaves no energy.
    ImagePtr img = imageOf(400, 200, [](int x, int) { return x < 200 ? ((x / 4) % 2 ? 220 : 30) : 128; });
    CandidateRegion left = regionOf(Rect16(0, 0, 400, 200), 4);
    EXPECT_TRUE(left.analyse(*img, Rect16(100, 100, 100, 100)));
    EXPECT_EQ(left.kind, 1);
    CandidateRegion right = regionOf(Rect16(0, 0, 400, 200), 4);
    EXPECT_FALSE(right.analyse(*img, Rect16(330, 100, 330, 100)));
}

TEST(CandidateRegion, ImageWithoutPixelsFails) {
    ImagePtr none = createImage(nullptr, 0, 0, media::FORMAT_GRAY8);
    CandidateRegion r = regionOf(Rect16(0, 0, 50, 50), 3);
    if (none) {
        EXPECT_FALSE(r.analyse(*none, Rect16(0, 0, 50, 50)));
    }
}

}  // namespace
