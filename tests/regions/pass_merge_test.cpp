// One pass's regions, the interleaving of refinement lines and the merge of
// the row and column passes.
#include <gtest/gtest.h>

#include <vector>

#include "CandidateRegionFinder.h"
#include "RunGrouping.h"
#include "region_test_helpers.h"

namespace {

CandidateRegion boxRegion(const Rect16& r, int32_t module) {
    CandidateRegion region;
    region.setFromRect(r, Point2f{1.0f, 0.0f}, module);
    return region;
}

RegionFinderParams passParams(const Rect16& rect, int cell, float typicalRun, int minLines) {
    RegionFinderParams p;
    initRegionFinder(p);
    p.searchRect = rect;
    p.imageWidth = rect.x1;
    p.imageHeight = rect.y1;
    p.cellWidth = p.cellHeight = int16_t(cell);
    p.typicalRun = typicalRun;
    p.minTexturedLines = minLines;
    return p;
}

// A line list of `count` lines of n samples with a textured span on lines first..last.
LineRunList bandLines(int count, int n, int first, int last, int s, int e) {
    LineRunList list;
    for (int k = 0; k < count; ++k) {
        if (k < first || k > last) {
            list.push_back(LineRun{-1, 0});
            continue;
        }
        list.push_back(LineRun{0, int16_t(s)});
        list.push_back(LineRun{1, int16_t(e - s)});
        list.push_back(LineRun{0, int16_t(n - 1 - e)});
        list.push_back(LineRun{int16_t(1 - n), 150});
    }
    return list;
}

TEST(PassRegions, WholeRectangleWhenTooFewLinesOrTooFineOrFocus) {
    const Rect16 rect(0, 0, 800, 600);
    const LineRunList lines = bandLines(12, 800, 3, 8, 200, 400);
    struct Case {
        float typicalRun;
        int32_t signedCount;
        const char* what;
    } cases[] = {
        {6.0f, 9, "fewer than 160 typical runs on a side"},
        {2.0f, 4, "too few textured lines"},
        {2.0f, -9, "focus point"},
    };
    for (const Case& c : cases) {
        RegionFinderParams p = passParams(rect, 50, c.typicalRun, 5);
        CandidateRegionList out;
        buildPassRegions(p, c.signedCount, lines, 25, out);
        ASSERT_EQ(out.size(), 1) << c.what;
        EXPECT_EQ(out[0].boundingBox(), rect) << c.what;
        EXPECT_FLOAT_EQ(out[0].corners.area, 480000.0f) << c.what;
        EXPECT_EQ(out[0].direction.x, 1.0f) << c.what;
        EXPECT_EQ(out[0].moduleSize, int32_t(c.typicalRun)) << c.what;
    }
    // A tall rectangle's whole region points down.
    RegionFinderParams p = passParams(Rect16(0, 0, 300, 700), 50, 2.0f, 5);
    CandidateRegionList out;
    buildPassRegions(p, -3, lines, 25, out);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].direction.y, 1.0f);
}

TEST(PassRegions, GroupedRegionAndNearlyWholeRegion) {
    const Rect16 rect(0, 0, 800, 600);
    RegionFinderParams p = passParams(rect, 50, 2.0f, 5);
    CandidateRegionList out;
    buildPassRegions(p, 6, bandLines(12, 800, 3, 8, 300, 450), 25, out);
    ASSERT_EQ(out.size(), 1);
    EXPECT_NE(out[0].boundingBox(), rect);
    EXPECT_LT(out[0].corners.computeArea(), 0.9f * 480000.0f);
    // Texture over nearly all lines and samples: the rectangle itself.
    CandidateRegionList full;
    buildPassRegions(p, 12, bandLines(12, 800, 0, 11, 5, 790), 25, full);
    ASSERT_EQ(full.size(), 1);
    EXPECT_EQ(full[0].boundingBox(), rect);
}

TEST(PassRegions, ColumnPassRegionsComeBackInFrameAxes) {
    const Rect16 rect(0, 0, 600, 800);  // columns run down the 800 rows
    RegionFinderParams p = passParams(rect, 50, 2.0f, 5);
    p.rowPass = 0;
    CandidateRegionList out;
    // Columns 3..8 (x = 175 .. 425) textured over y = 300 .. 450.
    buildPassRegions(p, 6, bandLines(12, 800, 3, 8, 300, 450), 25, out);
    ASSERT_EQ(out.size(), 1);
    const Rect16 b = out[0].boundingBox();
    EXPECT_LE(b.x0, 175);
    EXPECT_GE(b.x1, 425);
    EXPECT_LE(b.y0, 300);
    EXPECT_GE(b.y1, 450);
    EXPECT_LT(b.x1, 600);
    EXPECT_LT(b.y1, 800);
}

TEST(PassRegions, InterleavesLineByLine) {
    RegionFinderParams p;
    initRegionFinder(p);
    LineRunList primary, extra;
    // Primary lines A (two runs), B (flat), C (one run); extra lines x, y, z, w.
    for (LineRun e : {LineRun{0, 5}, LineRun{1, 4}, LineRun{-9, 70}, LineRun{-1, 0}, LineRun{1, 9}, LineRun{-9, 60}})
        primary.push_back(e);
    for (LineRun e : {LineRun{-1, 0}, LineRun{1, 9}, LineRun{-9, 80}, LineRun{-1, 0}, LineRun{0, 9}, LineRun{-9, 90}})
        extra.push_back(e);
    interleaveLineRuns(p, primary, extra);
    const std::vector<ScanLine> lines = parseLineRuns(primary);
    ASSERT_EQ(lines.size(), 7u);
    const int thresholds[7] = {70, 0, 0, 80, 60, 0, 90};  // A x B y C z w
    for (int i = 0; i < 7; ++i) EXPECT_EQ(lines[size_t(i)].thresholdValue, thresholds[i]) << i;
    EXPECT_EQ(primary.size(), 12);
}

TEST(RegionMerge, OverlappingColumnRegionJoinsTheRowRegion) {
    RegionFinderParams p;
    initRegionFinder(p);
    CandidateRegionList rows, columns, out;
    rows.push_back(boxRegion(Rect16(100, 100, 300, 200), 3));
    columns.push_back(boxRegion(Rect16(110, 90, 290, 210), 5));  // holds 90 % of the row box
    ASSERT_EQ(mergeOverlappingRegions(p, rows, columns, out), 1);
    EXPECT_EQ(out[0].boundingBox(), Rect16(100, 90, 300, 210));
    // r = 1 - 2 / 8 = 0.75: the smaller module size.
    EXPECT_EQ(out[0].moduleSize, 3);
    // The column region is emptied.
    EXPECT_EQ(columns[0].boundingBox(), Rect16(0, 0, 0, 0));
}

TEST(RegionMerge, ModuleSizeOfTheMerge) {
    struct Case {
        Rect16 a, b;
        int32_t ma, mb, m;
    } cases[] = {
        {Rect16(0, 0, 200, 100), Rect16(0, 0, 200, 100), 2, 8, 5},   // r = 0.4: the mean
        {Rect16(0, 0, 200, 100), Rect16(0, 0, 200, 100), 4, 5, 4},   // r = 0.89: the smaller
        {Rect16(0, 0, 900, 100), Rect16(0, 0, 900, 100), 2, 5, 5},   // 900 > 170 * 5: the larger
        {Rect16(0, 0, 200, 100), Rect16(0, 0, 200, 100), 0, 0, 0},   // no module sizes
    };
    for (const Case& c : cases) {
        RegionFinderParams p;
        initRegionFinder(p);
        CandidateRegionList rows, columns, out;
        rows.push_back(boxRegion(c.a, c.ma));
        columns.push_back(boxRegion(c.b, c.mb));
        ASSERT_EQ(mergeOverlappingRegions(p, rows, columns, out), 1);
        EXPECT_EQ(out[0].moduleSize, c.m) << c.ma << " " << c.mb;
    }
}

// A code that only the column pass saw is not lost.
TEST(RegionMerge, ColumnOnlyRegionsAreKept) {
    RegionFinderParams p;
    initRegionFinder(p);
    CandidateRegionList rows, columns, out;
    rows.push_back(boxRegion(Rect16(100, 100, 300, 200), 3));
    columns.push_back(boxRegion(Rect16(100, 100, 300, 200), 3));  // joins
    columns.push_back(boxRegion(Rect16(500, 300, 600, 500), 4));  // seen by the columns only
    ASSERT_EQ(mergeOverlappingRegions(p, rows, columns, out), 2);
    EXPECT_EQ(out[0].boundingBox(), Rect16(100, 100, 300, 200));
    EXPECT_EQ(out[1].boundingBox(), Rect16(500, 300, 600, 500));
    EXPECT_EQ(out[1].moduleSize, 4);
    // Without row regions the column regions are the result.
    CandidateRegionList none, only;
    columns.clear();
    columns.push_back(boxRegion(Rect16(10, 10, 60, 60), 2));
    EXPECT_EQ(mergeOverlappingRegions(p, none, columns, only), 1);
    EXPECT_EQ(only[0].boundingBox(), Rect16(10, 10, 60, 60));
}

}  // namespace
