// Grouping of textured runs into rectangles and regions, on line lists built
// here: single and side-by-side groups, bridging, the size filter, the
// scattered-texture answer, rectangle merging, rays and degenerate groups.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "RunGrouping.h"

namespace {

using Span = std::pair<int, int>;

// Appends one line of n samples with the given textured spans (positions).
void addLine(LineRunList& list, int n, const std::vector<Span>& spans, int thresholdValue = 120) {
    if (spans.empty()) {
        list.push_back(LineRun{-1, 0});
        return;
    }
    int at = 0;
    for (const Span& s : spans) {
        if (s.first > at) list.push_back(LineRun{0, int16_t(s.first - at)});
        list.push_back(LineRun{1, int16_t(s.second - s.first)});
        at = s.second;
    }
    if (at < n - 1) list.push_back(LineRun{0, int16_t(n - 1 - at)});
    list.push_back(LineRun{int16_t(1 - n), int16_t(thresholdValue)});
}

struct Pass {
    RegionFinderParams params;
    LineRunList lines;
    std::vector<uint8_t> pixels;

    // A row pass over a w x h rectangle at (x0, y0) of a uniform frame.
    Pass(int w, int h, int cell, int x0 = 0, int y0 = 0) {
        initRegionFinder(params);
        params.rowPass = 1;
        params.imageWidth = int16_t(x0 + w);
        params.imageHeight = int16_t(y0 + h);
        params.searchRect = Rect16(x0, y0, x0 + w, y0 + h);
        params.cellWidth = params.cellHeight = int16_t(cell);
        params.typicalRun = 2.0f;
        pixels.assign(size_t(params.imageWidth) * params.imageHeight, 128);
        params.pixels = pixels.data();
    }
};

// The region's box holds the points (frame pixels).
bool holdsAll(const CandidateRegion& r, const std::vector<Point2f>& points) {
    const Rect16 b = r.boundingBox();
    for (const Point2f& p : points)
        if (p.x < b.x0 || p.x > b.x1 || p.y < b.y0 || p.y > b.y1) return false;
    return true;
}

bool insideRect(const CandidateRegion& r, const Rect16& rect) {
    const Rect16 b = r.boundingBox();
    return b.x0 >= rect.x0 && b.y0 >= rect.y0 && b.x1 < rect.x1 && b.y1 < rect.y1;
}

TEST(RunGrouping, ParsesLines) {
    LineRunList list;
    addLine(list, 100, {{10, 40}, {60, 70}});
    addLine(list, 100, {});
    addLine(list, 100, {{0, 99}});
    const std::vector<ScanLine> lines = parseLineRuns(list);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].samples, 100);
    EXPECT_EQ(lines[0].runEntries, 5);
    ASSERT_EQ(lines[0].segments.size(), 2u);
    EXPECT_EQ(lines[0].segments[1].start, 60);
    EXPECT_EQ(lines[0].segments[1].end, 70);
    EXPECT_EQ(lines[1].runEntries, 0);
    EXPECT_EQ(lines[1].thresholdValue, 0);
    EXPECT_EQ(lines[2].segments.size(), 1u);
    EXPECT_EQ(lines[2].endShift, 0);
}

TEST(RunGrouping, OneStraightCodeGivesOnePaddedRectangle) {
    Pass pass(800, 600, 40, 30, 20);
    const int start = 20, spacing = 40;
    std::vector<Point2f> ends;
    for (int k = 0; k < 14; ++k) {
        const bool textured = k >= 4 && k <= 8;
        addLine(pass.lines, 800, textured ? std::vector<Span>{{300, 500}} : std::vector<Span>{});
        if (textured) {
            ends.push_back(Point2f{30.0f + 300, 20.0f + start + k * spacing});
            ends.push_back(Point2f{30.0f + 500, 20.0f + start + k * spacing});
        }
    }
    CandidateRegionList regions;
    ASSERT_EQ(groupLineRuns(pass.params, pass.lines, start, spacing, regions), 1);
    ASSERT_EQ(regions.size(), 1);
    const CandidateRegion& r = regions[0];
    EXPECT_TRUE(holdsAll(r, ends));
    EXPECT_TRUE(insideRect(r, pass.params.searchRect));
    // Each side moved out by 3.75 spacings (150), then the whole by one more
    // spacing about the centre: at least 150 beyond the segments every way.
    const Rect16 b = r.boundingBox();
    EXPECT_LE(b.x0, 30 + 300 - 150);
    EXPECT_GE(b.x1, 30 + 500 + 150);
    EXPECT_LE(b.y0, 20 + start + 4 * spacing - 150);
    EXPECT_GE(b.y1, 20 + start + 8 * spacing + 150);
    EXPECT_LE(b.x1 - b.x0, 200 + 300 + 160);
    EXPECT_EQ(r.moduleSize, 2);
    EXPECT_EQ(r.direction.x, 1.0f);
    EXPECT_EQ(r.scale, -1.0f);
}

TEST(RunGrouping, TwoCodesSideBySideGiveTwoRegions) {
    Pass pass(800, 400, 20);
    const int start = 10, spacing = 20;
    for (int k = 0; k < 19; ++k)
        addLine(pass.lines, 800,
                k >= 6 && k <= 11 ? std::vector<Span>{{50, 150}, {450, 550}} : std::vector<Span>{});
    CandidateRegionList regions;
    ASSERT_EQ(groupLineRuns(pass.params, pass.lines, start, spacing, regions), 2);
    const Rect16 a = regions[0].boundingBox(), b = regions[1].boundingBox();
    EXPECT_TRUE((a.x1 < 450 && b.x0 > 150) || (b.x1 < 450 && a.x0 > 150)) << "the regions stay apart";
}

TEST(RunGrouping, ABridgingLineJoinsTwoGroups) {
    Pass pass(800, 400, 20);
    const int start = 10, spacing = 20;
    for (int k = 0; k < 19; ++k) {
        std::vector<Span> spans;
        if (k >= 5 && k <= 7) spans = {{100, 200}, {300, 400}};  // two columns of runs ...
        if (k >= 8 && k <= 10) spans = {{150, 350}};             // ... joined below
        addLine(pass.lines, 800, spans);
    }
    CandidateRegionList regions;
    ASSERT_EQ(groupLineRuns(pass.params, pass.lines, start, spacing, regions), 1);
    EXPECT_TRUE(holdsAll(regions[0], {Point2f{100, 110}, Point2f{400, 110}, Point2f{350, 210}}));
}

TEST(RunGrouping, SmallGroupsBesideALargeOneAreDropped) {
    Pass pass(800, 400, 20);
    const int start = 10, spacing = 20;
    for (int k = 0; k < 19; ++k) {
        std::vector<Span> spans;
        if (k >= 3 && k <= 12) spans.push_back({100, 300});
        if (k == 15) spans.push_back({600, 640});  // one stray segment
        addLine(pass.lines, 800, spans);
    }
    CandidateRegionList regions;
    ASSERT_EQ(groupLineRuns(pass.params, pass.lines, start, spacing, regions), 1);
    EXPECT_LT(regions[0].boundingBox().x1, 600);
}

TEST(RunGrouping, ScatteredTextureIsTooManyPlaces) {
    // 200 x 200 with cells of 20: at most trunc(sqrt(40000 / 800)) = 7 rectangles.
    Pass pass(200, 200, 20);
    std::vector<Span> spans;
    for (int i = 0; i < 8; ++i) spans.push_back({4 + 24 * i, 14 + 24 * i});
    for (int k = 0; k < 9; ++k) addLine(pass.lines, 200, k == 4 ? spans : std::vector<Span>{});
    CandidateRegionList regions;
    EXPECT_EQ(groupLineRuns(pass.params, pass.lines, 10, 20, regions), -1);
    // Seven are still fine.
    Pass seven(200, 200, 20);
    spans.pop_back();
    for (int k = 0; k < 9; ++k) addLine(seven.lines, 200, k == 4 ? spans : std::vector<Span>{});
    EXPECT_GT(groupLineRuns(seven.params, seven.lines, 10, 20, regions), 0);
}

TEST(RunGrouping, OnlyFlatLinesGiveNothing) {
    Pass pass(300, 300, 30);
    for (int k = 0; k < 9; ++k) addLine(pass.lines, 300, {});
    CandidateRegionList regions;
    EXPECT_EQ(groupLineRuns(pass.params, pass.lines, 15, 30, regions), 0);
    EXPECT_EQ(regions.size(), 0);
}

// A slanted band of runs (a tilted code) on a uniform frame: the rays find no
// stronger texture either way, so the rectangle falls back to the axes and
// still holds every segment.
TEST(RunGrouping, SlantedBandIsHeldWhole) {
    Pass pass(900, 600, 30);
    const int start = 15, spacing = 30;
    std::vector<Point2f> ends;
    for (int k = 0; k < 19; ++k) {
        std::vector<Span> spans;
        if (k >= 4 && k <= 12) {
            spans.push_back({200 + 25 * k, 320 + 25 * k});
            ends.push_back(Point2f{float(200 + 25 * k), float(start + k * spacing)});
            ends.push_back(Point2f{float(320 + 25 * k), float(start + k * spacing)});
        }
        addLine(pass.lines, 900, spans);
    }
    CandidateRegionList regions;
    ASSERT_EQ(groupLineRuns(pass.params, pass.lines, start, spacing, regions), 1);
    EXPECT_TRUE(holdsAll(regions[0], ends));
    EXPECT_TRUE(insideRect(regions[0], pass.params.searchRect));
}

TEST(RunGrouping, ColumnPassCornersUseTheSwappedOrigin) {
    Pass pass(300, 500, 25, 40, 70);  // frame x 40..340, y 70..570
    pass.params.rowPass = 0;          // lines are columns: u runs along y, v across x
    for (int k = 0; k < 11; ++k)
        addLine(pass.lines, 500, k >= 3 && k <= 7 ? std::vector<Span>{{200, 300}} : std::vector<Span>{});
    CandidateRegionList regions;
    ASSERT_EQ(groupLineRuns(pass.params, pass.lines, 25, 25, regions), 1);
    regions[0].transpose();  // as the finder does for the column pass
    // Segments at u 200..300 (frame y 270..370), v 100..200 (frame x 140..240).
    EXPECT_TRUE(holdsAll(regions[0], {Point2f{140, 270}, Point2f{240, 370}}));
    EXPECT_TRUE(insideRect(regions[0], pass.params.searchRect));
}

TEST(RunGrouping, DegenerateGroupGivesFiniteCorners) {
    Pass pass(200, 200, 20);
    qor::vector<Point2f> rectangles;
    const std::vector<Point16> same = {Point16(50, 60), Point16(50, 60)};
    EXPECT_TRUE(fitGroupRectangle(pass.params, same, 100, 20, rectangles));
    ASSERT_EQ(rectangles.size(), 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(std::isfinite(rectangles[k].x) && std::isfinite(rectangles[k].y)) << k;
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_GE(rectangles[k].x, 0.0f);
        EXPECT_LE(rectangles[k].x, 199.0f);
    }
    // A single segment: a line of points.
    const std::vector<Point16> line = {Point16(40, 100), Point16(160, 100)};
    EXPECT_TRUE(fitGroupRectangle(pass.params, line, 100, 20, rectangles));
    ASSERT_EQ(rectangles.size(), 10);
    for (int k = 5; k < 9; ++k) EXPECT_TRUE(std::isfinite(rectangles[k].x) && std::isfinite(rectangles[k].y));
}

TEST(RunGrouping, Rays) {
    Pass pass(200, 100, 20, 10, 10);
    // Bars in frame columns 60..140 of the rectangle.
    for (int y = 0; y < pass.params.imageHeight; ++y)
        for (int x = 60; x < 140; ++x) pass.pixels[size_t(y) * pass.params.imageWidth + x] = (x / 3) % 2 ? 230 : 30;
    EXPECT_EQ(rayTextureStrength(pass.params, Point2f{-50, -50}, Point2f{-1, 0}, 40, 20), 0) << "never inside";
    EXPECT_EQ(rayTextureStrength(pass.params, Point2f{-30, 40}, Point2f{1, 0}, 31, 20), 0)
        << "enters with no room left";
    EXPECT_EQ(rayTextureStrength(pass.params, Point2f{0, 40}, Point2f{0, 1}, 50, 20), 0) << "uniform: no texture";
    const int32_t across = rayTextureStrength(pass.params, Point2f{0, 40}, Point2f{1, 0}, 190, 20);
    EXPECT_GT(across, 100) << "across the bars";
    // Points skipped outside use up steps: the same samples, the same strength.
    EXPECT_EQ(rayTextureStrength(pass.params, Point2f{-20, 40}, Point2f{1, 0}, 210, 20), across);
    // Along the bars there is no texture.
    EXPECT_EQ(rayTextureStrength(pass.params, Point2f{70, 0}, Point2f{0, 1}, 90, 20), 0);
}

TEST(RunGrouping, MergesPartialOverlapsButNotNestedRectangles) {
    Pass pass(1000, 1000, 25);
    auto addRect = [](qor::vector<Point2f>& list, float x0, float y0, float x1, float y1) {
        for (Point2f p : {Point2f{x0, y0}, Point2f{x1, y0}, Point2f{x1, y1}, Point2f{x0, y1}, Point2f{1, 0}})
            list.push_back(p);
    };
    {
        qor::vector<Point2f> rects;
        addRect(rects, 100, 100, 400, 300);
        addRect(rects, 300, 200, 600, 500);  // a partial overlap
        CandidateRegionList regions;
        ASSERT_EQ(mergeGroupRectangles(pass.params, regions, rects, 25), 1);
        const Rect16 b = regions[0].boundingBox();
        EXPECT_EQ(b, Rect16(50, 50, 650, 550));  // the joint box grown by two spacings
    }
    {
        qor::vector<Point2f> rects;
        addRect(rects, 100, 100, 600, 600);
        addRect(rects, 200, 200, 300, 300);  // wholly inside the first
        CandidateRegionList regions;
        EXPECT_EQ(mergeGroupRectangles(pass.params, regions, rects, 25), 2);
    }
    {
        qor::vector<Point2f> rects;
        addRect(rects, 100, 100, 200, 200);
        addRect(rects, 500, 500, 600, 600);  // apart
        addRect(rects, 700, 700, 700, 700);  // no area: skipped
        CandidateRegionList regions;
        EXPECT_EQ(mergeGroupRectangles(pass.params, regions, rects, 25), 2);
    }
}

}  // namespace
