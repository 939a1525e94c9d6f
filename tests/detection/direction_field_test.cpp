// The direction field of a crop, the grouping of its cells and the narrowing
// of a linear candidate to its bars.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DirectionField.h"
#include "OscillationRegion.h"
#include "math/captured_log.h"

namespace {

// A W x H crop of gray 128 with vertical bars of the given period (half dark)
// in the columns [x0, x1) and the rows [y0, y1).
struct Crop {
    int width, height;
    std::vector<uint8_t> px;
    Crop(int w, int h) : width(w), height(h), px(size_t(w) * h, 128) {}
    void bars(int x0, int x1, int y0, int y1, int period) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) px[size_t(y) * width + x] = (x % period) < period / 2 ? 20 : 235;
    }
    qor::matrix<uint8_t> view() { return qor::matrix<uint8_t>(height, width, px.data()); }
};

void cropCorners(float w, float h, Point2f c[4]) {
    c[0] = {0.0f, h};
    c[1] = {0.0f, 0.0f};
    c[2] = {w, 0.0f};
    c[3] = {w, h};
}

DirectionCell cell(float angle, float strength) { return DirectionCell{0, 0, angle, strength}; }

}  // namespace

// 12 x 12 pixels: 2 x 2 cells of 6 x 6 pixels centred at (4, 4), (10, 4), ...;
// a crop of 11 pixels gives nothing and leaves the field alone.
TEST(DirectionField, GridGeometryAndTinyCrops) {
    Crop c(12, 12);
    c.bars(0, 12, 0, 12, 4);
    qor::matrix<DirectionCell> field;
    const int32_t n = computeDirectionField(c.view(), field, nullptr);
    ASSERT_EQ(field.rows, 2);
    ASSERT_EQ(field.cols, 2);
    EXPECT_EQ(field(0, 0).x, 4);
    EXPECT_EQ(field(0, 0).y, 4);
    EXPECT_EQ(field(1, 1).x, 10);
    EXPECT_EQ(field(1, 1).y, 10);
    EXPECT_EQ(n, 4);
    Crop small(11, 40);
    qor::matrix<DirectionCell> untouched(3, 3);
    EXPECT_EQ(computeDirectionField(small.view(), untouched, nullptr), 0);
    EXPECT_EQ(untouched.rows, 3);
    // Big crops stop at 75 x 75 cells.
    Crop big(2000, 1700);
    computeDirectionField(big.view(), field, nullptr);
    EXPECT_EQ(field.cols, 75);
    EXPECT_EQ(field.rows, 75);
}

// A uniform crop rejects every cell; parallel bars keep their strength inside
// (9 / 9) and lose it at the border (6 / 9 on an edge, 4 / 9 at a corner), at
// angle 0 for vertical bars and pi / 2 for horizontal ones.
TEST(DirectionField, UniformAndBarredCrops) {
    Crop flat(200, 160);
    qor::matrix<DirectionCell> field;
    EXPECT_EQ(computeDirectionField(flat.view(), field, nullptr), 0);
    for (int r = 0; r < field.rows; ++r)
        for (int c = 0; c < field.cols; ++c) EXPECT_EQ(field(r, c).strength, 0.0f);

    Crop bars(200, 160);
    bars.bars(0, 200, 0, 160, 4);
    ASSERT_EQ(computeDirectionField(bars.view(), field, nullptr), 10 * 8);
    const float inner = field(3, 4).strength;
    EXPECT_GT(inner, 0.001f);
    EXPECT_NEAR(field(0, 4).strength / inner, 6.0f / 9.0f, 1e-4f);
    EXPECT_NEAR(field(3, 0).strength / inner, 6.0f / 9.0f, 1e-4f);
    EXPECT_NEAR(field(0, 0).strength / inner, 4.0f / 9.0f, 1e-4f);
    EXPECT_NEAR(field(3, 4).angle, 0.0f, 1e-3f);

    Crop across(200, 160);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x) across.px[size_t(y) * 200 + x] = (y % 4) < 2 ? 20 : 235;
    computeDirectionField(across.view(), field, nullptr);
    EXPECT_NEAR(std::fabs(field(3, 4).angle), 3.1415927f / 2.0f, 1e-3f);
}

// Without a focus point the distance weight is 1; with one, cells far from it
// weaken (exp(-10 d^2 / ((W/2)^2 + (H/2)^2))).
TEST(DirectionField, FocusWeighting) {
    Crop bars(200, 160);
    bars.bars(0, 200, 0, 160, 4);
    qor::matrix<DirectionCell> plain, focused;
    computeDirectionField(bars.view(), plain, nullptr);
    const Point16 focus(100, 80);
    computeDirectionField(bars.view(), focused, &focus);
    const DirectionCell& near = focused(3, 4);
    const DirectionCell& far = focused(0, 0);
    const auto weight = [](const DirectionCell& c) {
        const float dx = float(c.x - 100), dy = float(c.y - 80);
        return std::exp(-10.0f / (100.0f * 100.0f + 80.0f * 80.0f) * (dx * dx + dy * dy));
    };
    EXPECT_NEAR(near.strength, plain(3, 4).strength * weight(plain(3, 4)), 1e-5f);
    EXPECT_NEAR(far.strength, plain(0, 0).strength * weight(plain(0, 0)), 1e-6f);
    EXPECT_LT(far.strength, 0.2f * plain(0, 0).strength);
}

TEST(DirectionSegments, AngleDistance) {
    EXPECT_EQ(segmentAngleDistance(cell(0.3f, 0.0f), cell(1.0f, 0.0005f)), 0.0f);
    EXPECT_FLOAT_EQ(segmentAngleDistance(cell(0.3f, 0.0f), cell(0.3f, 1.0f)), 6.2831855f);
    EXPECT_FLOAT_EQ(segmentAngleDistance(cell(0.3f, 1.0f), cell(0.0f, 0.0f)), 6.2831855f);
    EXPECT_NEAR(segmentAngleDistance(cell(0.02f, 1.0f), cell(3.12f, 1.0f)), 3.1415927f - 3.10f, 1e-5f);
    EXPECT_NEAR(segmentAngleDistance(cell(0.2f, 1.0f), cell(0.5f, 1.0f)), 0.3f, 1e-6f);
}

// With k = 0 single cells join only over edges of weight 0 or less; a joined
// pair then takes edges up to its last weight + 0.5 + k / size.
TEST(DirectionSegments, GraphSegmentationThresholds) {
    {
        DisjointSetsWithData sets(3);
        std::vector<DirectionEdge> edges{{0.3f, 1, 2}, {0.0f, 0, 1}};
        segmentDirectionGraph(0.0f, edges, sets);
        EXPECT_EQ(edges[0].weight, 0.0f);  // sorted
        EXPECT_TRUE(sets.sameSet(0, 1));
        EXPECT_FALSE(sets.sameSet(1, 2));  // cell 2 alone: threshold 0
    }
    {
        // k = 1: singles have threshold 1; the pair (0, 1) joined at 0.2 gets
        // 0.2 + 0.5 + 1 / 2 = 1.2; cell 2 joins over 0.9, cell 3 (threshold 1) not over 1.1.
        DisjointSetsWithData sets(4);
        std::vector<DirectionEdge> edges{{0.2f, 0, 1}, {0.9f, 1, 2}, {1.1f, 2, 3}};
        segmentDirectionGraph(1.0f, edges, sets);
        EXPECT_TRUE(sets.sameSet(0, 2));
        EXPECT_FALSE(sets.sameSet(2, 3));
        EXPECT_EQ(sets.setCount, 2);
    }
}

// Two halves of different orientation and an empty band between them give
// three segments labelled in order of first appearance.
TEST(DirectionSegments, GroupingLabelsSegmentsInScanOrder) {
    qor::matrix<DirectionCell> field(4, 6);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) field(r, c) = c < 2 ? cell(0.1f, 1.0f) : (c < 4 ? cell(0.0f, 0.0f) : cell(1.2f, 1.0f));
    qor::matrix<int32_t> labels;
    const DirectionSegmentation p{1, 0, 0.0872665f, segmentAngleDistance};
    EXPECT_EQ(groupDirectionSegments(p, field, labels), 3);
    ASSERT_EQ(labels.rows, 4);
    ASSERT_EQ(labels.cols, 6);
    EXPECT_EQ(labels(0, 0), 0);
    EXPECT_EQ(labels(3, 1), 0);
    EXPECT_EQ(labels(0, 2), 1);
    EXPECT_EQ(labels(2, 3), 1);
    EXPECT_EQ(labels(0, 4), 2);
    EXPECT_EQ(labels(3, 5), 2);
    // A small-set pass with a set limit joins sets until few enough remain.
    const DirectionSegmentation merge{2, 1, 0.0872665f, segmentAngleDistance};
    EXPECT_EQ(groupDirectionSegments(merge, field, labels), 1);
}

// A linear region of at most 640 x 480 pixels without focus point is taken at once.
TEST(OscillationRegion, LinearRegionShortcut) {
    Crop c(400, 300);  // no texture: the field would be empty
    Point2f corners[4];
    cropCorners(400, 300, corners);
    EXPECT_TRUE(OscillationRegion::detectLinearRegionPosition(kRegionLinear, c.view(), corners, nullptr));
    EXPECT_EQ(corners[3].x, 400.0f);
    EXPECT_EQ(corners[3].y, 300.0f);
    // A 2-D region without texture: empty field, logged.
    mathtest::CapturedLog log;
    EXPECT_FALSE(OscillationRegion::detectLinearRegionPosition(kRegionTwoDimensional, c.view(), corners, nullptr));
    EXPECT_TRUE(log.contains("INFO", "Direction field is empty.\n"));
}

// Bars in the left third of a wide crop: x shrinks to the box around the
// bars, y (bars over the whole height) stays; a focus point inside the bars
// is accepted, one beyond them refused.
TEST(OscillationRegion, NarrowsToTheBars) {
    Crop c(600, 200);
    c.bars(20, 200, 0, 200, 6);
    Point2f corners[4];
    cropCorners(600, 200, corners);
    ASSERT_TRUE(OscillationRegion::detectLinearRegionPosition(kRegionTwoDimensional, c.view(), corners, nullptr));
    EXPECT_GT(corners[1].x, -40.0f);
    EXPECT_LT(corners[1].x, 20.0f);
    EXPECT_GT(corners[2].x, 200.0f);
    EXPECT_LT(corners[2].x, 300.0f);
    EXPECT_EQ(corners[1].y, 0.0f);
    EXPECT_EQ(corners[0].y, 200.0f);

    const Point16 inside(100, 100), outside(500, 100);
    cropCorners(600, 200, corners);
    EXPECT_TRUE(OscillationRegion::detectLinearRegionPosition(kRegionLinear, c.view(), corners, &inside));
    cropCorners(600, 200, corners);
    EXPECT_FALSE(OscillationRegion::detectLinearRegionPosition(kRegionLinear, c.view(), corners, &outside));
}
