// FeatureGrid: cell geometry, per-cell shares and thresholds.
#include <gtest/gtest.h>

#include <vector>

#include "FeatureGrid.h"

namespace {

uint32_t survivors(const std::vector<FastCorner>& v) {
    uint32_t n = 0;
    for (const FastCorner& c : v) n += c.score != 0;
    return n;
}

}  // namespace

TEST(FeatureGrid, Geometry) {
    struct Case {
        uint16_t w, h;
        uint32_t request, wanted;
        uint16_t cellW, cellH, across, down;
        uint32_t perCell;
    };
    const Case cases[] = {
        {640, 480, 48, 1000, 49, 48, 14, 10, 7},  // 13 x 10 cells of 49 x 48 plus a 3-pixel last column
        {100, 100, 80, 3, 100, 100, 1, 1, 3},
        {100, 100, 10, 3, 57, 57, 2, 2, 1},  // 10 x 10 cells would want 0: side sqrt(10000 / 3)
        {10, 10, 0, 100, 1, 1, 10, 10, 1},    // request 0 acts as 1
        {0, 0, 16, 5, 1, 1, 1, 1, 5},         // zero sides taken as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " request " << c.request << " wanted " << c.wanted);
        FeatureGrid g(c.request, Size16(c.w, c.h), 256, c.wanted);
        EXPECT_EQ(g.cellSize().width, c.cellW);
        EXPECT_EQ(g.cellSize().height, c.cellH);
        EXPECT_EQ(g.cellCounts().width, c.across);
        EXPECT_EQ(g.cellCounts().height, c.down);
        EXPECT_EQ(g.perCellWanted(), c.perCell);
        EXPECT_EQ(g.wanted(), c.wanted);
    }
}

// 640 x 480 / 48 / 1000 with more than 1000 corners: the 3-pixel last column
// wants 7 x 3 / 49 = 0 corners, so all of its corners go; every full cell keeps
// about 7.
TEST(FeatureGrid, LastColumnOfTheTrackerGrid) {
    FeatureGrid g(48, Size16(640, 480), 256, 1000);
    std::vector<FastCorner> corners;
    for (int y = 0; y < 480; y += 4)
        for (int x = 0; x < 640; x += 4) corners.push_back({int16_t(x), int16_t(y), uint8_t(10 + (x * 13 + y * 7) % 200), 1});
    corners.push_back({638, 100, 250, 0});
    g.update(corners.data(), uint32_t(corners.size()));
    g.suppress(corners.data(), uint32_t(corners.size()));
    std::vector<uint32_t> perCell(g.cellCount(), 0);
    for (const FastCorner& c : corners) {
        if (c.x >= 637) EXPECT_EQ(c.score, 0) << c.x << "," << c.y;
        if (c.score) ++perCell[g.cellOf(c)];
    }
    for (uint32_t cell = 0; cell < g.cellCount(); ++cell) {
        if (cell % 14 == 13) continue;
        EXPECT_GE(perCell[cell], 2u) << cell;  // ties at the cut keep fewer
        EXPECT_LE(perCell[cell], 7u) << cell;
    }
    EXPECT_GE(g.minThreshold(), 1);
    EXPECT_LE(survivors(corners), 1000u + 14u * 10u);
}

TEST(FeatureGrid, CellThresholds) {
    // One cell of 100 x 100 that wants 3 (request 80).
    FeatureGrid g(80, Size16(100, 100), 256, 3);
    std::vector<FastCorner> five(5, FastCorner{10, 10, 40, 1});
    g.update(five.data(), 5);
    EXPECT_EQ(g.cellThreshold(0), 41);  // equal scores: none survive
    g.suppress(five.data(), 5);
    EXPECT_EQ(survivors(five), 0u);

    FeatureGrid two(80, Size16(100, 100), 256, 2);
    std::vector<FastCorner> mixed = {{1, 1, 50, 1}, {2, 2, 40, 1}, {3, 3, 40, 0}, {4, 4, 30, 1}};
    two.update(mixed.data(), 4);
    EXPECT_EQ(two.cellThreshold(0), 41);
    two.suppress(mixed.data(), 4);
    EXPECT_EQ(survivors(mixed), 1u);
    EXPECT_EQ(mixed[0].score, 50);
    EXPECT_EQ(two.minThreshold(), 41);
    EXPECT_TRUE(two.accepts(FastCorner{5, 5, 41, 1}));
    EXPECT_FALSE(two.accepts(FastCorner{5, 5, 40, 1}));

    // No more corners than wanted: nothing suppressed, the minimum is the lowest score.
    std::vector<FastCorner> few = {{1, 1, 20, 1}, {50, 50, 12, 1}};
    two.update(few.data(), 2);
    two.suppress(few.data(), 2);
    EXPECT_EQ(survivors(few), 2u);
    EXPECT_EQ(two.minThreshold(), 12);
    std::vector<FastCorner> zero = {{1, 1, 0, 1}};
    two.update(zero.data(), 1);
    EXPECT_EQ(two.minThreshold(), 1);
}

// Wanted 0: one cell covering the rectangle (the side saturates to 65535
// instead of converting an infinite square root), wanting 0, so every corner
// is suppressed.
TEST(FeatureGrid, WantedZeroGivesOneCellThatKeepsNothing) {
    FeatureGrid g(48, Size16(640, 480), 256, 0);
    EXPECT_EQ(g.cellSize().width, 65535);
    EXPECT_EQ(g.cellSize().height, 65535);
    EXPECT_EQ(g.cellCount(), 1u);
    std::vector<FastCorner> corners = {{5, 5, 90, 1}, {600, 400, 200, 0}, {300, 1, 17, 1}};
    g.update(corners.data(), 3);
    g.suppress(corners.data(), 3);
    EXPECT_EQ(survivors(corners), 0u);
    // And through setWanted on an existing grid.
    FeatureGrid later(48, Size16(640, 480), 256, 1000);
    later.setWanted(0);
    EXPECT_EQ(later.cellCount(), 1u);
    EXPECT_EQ(later.perCellWanted(), 1u);
}

TEST(FeatureGrid, SizeChanges) {
    FeatureGrid g(48, Size16(640, 480), 256, 1000);
    EXPECT_FALSE(g.setImageSize(Size16(0, 480)));
    EXPECT_FALSE(g.setImageSize(Size16(640, 0)));
    EXPECT_FALSE(g.setCellSize(Size16(0, 4)));
    EXPECT_EQ(g.imageSize().width, 640);
    EXPECT_TRUE(g.setImageSize(Size16(640, 480)));
    // Growing the rectangle grows the cell arrays: corners all over it are
    // counted in cells of their own.
    EXPECT_TRUE(g.setImageSize(Size16(1280, 960)));
    g.setWanted(1000);
    EXPECT_EQ(g.cellCounts().width, 27);  // (1279 / 49) + 1
    EXPECT_EQ(g.cellCounts().height, 20);
    std::vector<FastCorner> corners;
    for (int y = 0; y < 960; y += 8)
        for (int x = 0; x < 1280; x += 8) corners.push_back({int16_t(x), int16_t(y), uint8_t(20 + (x + y) % 100), 1});
    g.update(corners.data(), uint32_t(corners.size()));
    g.suppress(corners.data(), uint32_t(corners.size()));
    EXPECT_GT(survivors(corners), 0u);
    EXPECT_LE(survivors(corners), 1000u + 27u * 20u);
    EXPECT_TRUE(g.setCellSize(Size16(100, 100)));
    EXPECT_EQ(g.cellCounts().width, 13);
    EXPECT_EQ(g.cellCounts().height, 10);
}
