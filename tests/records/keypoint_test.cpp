/*
 * Pins down the memory layout and defaults of the keypoint record, then checks the grid and linear
 * search indexes against plain scans and hand-computed cases. Building a grid reorders the vector
 * passed in, and the indices it returns refer to that new order, so comparisons use the reordered
 * vector. The cell size doubles as the search radius: a keypoint counts only if its squared
 * distance is strictly below the squared radius, and a search without a hit reports index -1
 * together with that squared radius. The brute-force helpers follow the same contract, which lets
 * results be compared directly.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "Frame.h"
#include "Keypoint.h"

namespace {

// Plain 32-bit arithmetic, enough for the random tests, where coordinates differ by less than a
// thousand. A difference of 65535 would already overflow when squared.
int32_t dist2(const Keypoint& k, Point16 q) {
    const int32_t dx = k.x - q.x, dy = k.y - q.y;
    return dx * dx + dy * dy;
}

// Brute force over every keypoint: the smallest squared distance below r2, or r2.
int32_t bruteNearest(const std::vector<Keypoint>& points, Point16 q, int32_t r2, int32_t& index) {
    int32_t best = r2;
    index = -1;
    for (size_t i = 0; i < points.size(); ++i)
        if (dist2(points[i], q) < best) {
            best = dist2(points[i], q);
            index = int32_t(i);
        }
    return best;
}

uint32_t bruteCount(const std::vector<Keypoint>& points, Point16 q, int32_t r2) {
    uint32_t n = 0;
    for (const Keypoint& k : points)
        if (dist2(k, q) < r2) ++n;
    return n;
}

Keypoint at(int x, int y) { return Keypoint::fromPoint(Point16(x, y), 0); }

}  // namespace

// Any reordered or resized field fails here. The kind byte ends at offset 22 and the descriptor
// pointer starts at 24, since it needs 8-byte alignment.
TEST(KeypointRecord, LayoutIsTheSharedFortyBytes) {
    EXPECT_EQ(sizeof(Keypoint), 40u);
    EXPECT_EQ(offsetof(Keypoint, x), 0u);
    EXPECT_EQ(offsetof(Keypoint, y), 2u);
    EXPECT_EQ(offsetof(Keypoint, angle), 4u);
    EXPECT_EQ(offsetof(Keypoint, scale), 6u);
    EXPECT_EQ(offsetof(Keypoint, number), 8u);
    EXPECT_EQ(offsetof(Keypoint, score), 10u);
    EXPECT_EQ(offsetof(Keypoint, response), 12u);
    EXPECT_EQ(offsetof(Keypoint, object), 16u);
    EXPECT_EQ(offsetof(Keypoint, level), 20u);
    EXPECT_EQ(offsetof(Keypoint, kind), 21u);
    EXPECT_EQ(offsetof(Keypoint, descriptor), 24u);
    EXPECT_EQ(offsetof(Keypoint, extra), 32u);
}

TEST(KeypointRecord, DefaultsAndFromPoint) {
    const Keypoint k = Keypoint::fromPoint(Point16(3, 4), 2);
    EXPECT_EQ(k.x, 3);
    EXPECT_EQ(k.y, 4);
    EXPECT_EQ(k.angle, 0);
    EXPECT_EQ(k.scale, 1024);
    EXPECT_EQ(k.number, 2);
    // The largest value the two-byte field can hold.
    EXPECT_EQ(k.score, 65535);
    EXPECT_EQ(k.response, -1.0f);
    EXPECT_EQ(k.object, -1);
    EXPECT_EQ(k.level, 0);
    EXPECT_EQ(k.kind, 0);
    EXPECT_EQ(k.descriptor, nullptr);
    EXPECT_EQ(k.extra, 0u);
    const Keypoint d;
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.number, 0);
    EXPECT_EQ(d.scale, 1024);
    Keypoint e = d;
    int block = 0;
    e.setDescriptor(&block);
    // The record keeps the address as given, so even a local int can stand in for a descriptor
    // block.
    EXPECT_EQ(e.descriptor, &block);
    e.setDescriptor(nullptr);
    EXPECT_EQ(e.descriptor, nullptr);
}

TEST(KeypointRecord, KindWeights) {
    const int32_t expected[9] = {2, 2, 2, 4, 10, 10, 0, 0, 0};
    for (int kind = 0; kind < 9; ++kind) {
        Keypoint k;
        k.kind = uint8_t(kind);
        EXPECT_EQ(k.kindParameter(), expected[kind]) << kind;
    }
    Keypoint k;
    // The largest byte value takes the same fallback of 0 as kinds 6 to 8.
    k.kind = 255;
    EXPECT_EQ(k.kindParameter(), 0);
}

// The grid answers exactly what a scan of every keypoint answers, also for
// points on cell edges, at the image border and outside the image.
TEST(KeypointGrid, MatchesBruteForceOnRandomPointSets) {
    // A fixed seed gives the same point sets on each run with a given library, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    struct Case {
        int w, h, cell;
    };
    // The sizes cover an exact division (640 x 480 by 32), partly filled last cells (321 x 123 by
    // 40) and an image that is one single cell (64 x 64 by 64).
    const Case cases[] = {{640, 480, 32}, {100, 70, 16}, {321, 123, 40}, {50, 50, 7}, {64, 64, 64}};
    for (const Case& c : cases) {
        // Coordinates reach one cell beyond each side, which is also the search radius, so hits
        // across the image border occur.
        std::uniform_int_distribution<int> xs(-c.cell, c.w + c.cell), ys(-c.cell, c.h + c.cell);
        std::uniform_int_distribution<int> count(0, 300);
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<Keypoint> points;
            const int n = count(rng);
            for (int i = 0; i < n; ++i) {
                // Mostly inside the image, some outside, many on cell edges.
                int x = xs(rng), y = ys(rng);
                // Rounds down to a cell start: x = 75 with cell 32 becomes 64. The y variant below
                // goes one further, to 63, the last row of the cell before.
                if (i % 3 == 0) x = (x / c.cell) * c.cell;
                if (i % 5 == 0) y = (y / c.cell) * c.cell - 1;
                points.push_back(at(x, y));
            }
            std::vector<Keypoint> sorted = points;
            KeypointGridIndex grid(sorted, uint32_t(c.w), uint32_t(c.h), c.cell);
            ASSERT_EQ(sorted.size(), points.size());
            const int32_t r2 = c.cell * c.cell;
            for (int q = 0; q < 200; ++q) {
                Point16 query(xs(rng), ys(rng));
                if (q % 4 == 0) query.x = int16_t((query.x / c.cell) * c.cell);
                int32_t bruteIndex, gridIndex, gridD;
                const int32_t bruteD = bruteNearest(sorted, query, r2, bruteIndex);
                grid.nearest(query, gridIndex, gridD);
                ASSERT_EQ(gridD, bruteD) << c.w << "x" << c.h << " q " << query.x << "," << query.y;
                // Only hit or miss is compared, not the index itself, because equally near
                // keypoints may be chosen differently. The check below then confirms that the
                // grid's choice really lies at the reported distance.
                ASSERT_EQ(gridIndex == -1, bruteIndex == -1);
                if (gridIndex >= 0) {
                    ASSERT_EQ(dist2(sorted[size_t(gridIndex)], query), gridD);
                }
                ASSERT_EQ(grid.countWithin(query), bruteCount(sorted, query, r2));
            }
        }
    }
}

TEST(KeypointGrid, LinearIndexAgreesWithTheGrid) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> xs(0, 199), ys(0, 149);
    std::vector<Keypoint> points;
    for (int i = 0; i < 150; ++i) points.push_back(at(xs(rng), ys(rng)));
    std::vector<Keypoint> sorted = points;
    KeypointGridIndex grid(sorted, 200, 150, 20);
    KeypointLinearIndex linear(sorted, 200, 150, 20);
    for (int q = 0; q < 300; ++q) {
        const Point16 query(xs(rng), ys(rng));
        int32_t gi, gd, li, ld;
        grid.nearest(query, gi, gd);
        linear.nearest(query, li, ld);
        // The indices are left uncompared, since ties may resolve to different keypoints;
        // distances and counts must agree.
        EXPECT_EQ(gd, ld);
        EXPECT_EQ(grid.countWithin(query), linear.countWithin(query));
    }
}

TEST(KeypointGrid, SortsIntoGridOrderAndFillsTheBuckets) {
    // Cell 10: columns by x div 10, within a column by y.
    std::vector<Keypoint> points = {at(25, 5), at(3, 30), at(12, 1), at(3, 2), at(27, 0), at(15, 19)};
    KeypointGridIndex grid(points, 30, 30, 10);
    // Columns hold x = 3, then 12 and 15, then 27 and 25. In the last column (27, 0) precedes (25,
    // 5) because y decides there, not x.
    const int expected[6][2] = {{3, 2}, {3, 30}, {12, 1}, {15, 19}, {27, 0}, {25, 5}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(points[size_t(i)].x, expected[i][0]) << i;
        EXPECT_EQ(points[size_t(i)].y, expected[i][1]) << i;
    }
    EXPECT_EQ(grid.stride(), 5u);               // 3 rows + 2 border cells
    // The extra entry closes the last cell, so reading the bucket after any cell stays in range.
    EXPECT_EQ(grid.buckets().size(), 5u * 5u + 1u);  // 3 columns + 2 border columns
    // Every keypoint lies in the run of its own cell.
    for (size_t i = 0; i < points.size(); ++i) {
        const uint32_t cell = grid.cellNumber(points[i].x, points[i].y);
        // A bucket entry is the position of the cell's first keypoint and the next entry is one
        // past its last, so position i must lie between them.
        EXPECT_LE(grid.buckets()[cell], i);
        EXPECT_GT(grid.buckets()[cell + 1], i);
    }
    EXPECT_EQ(grid.buckets().back(), 6u);
}

TEST(KeypointGrid, RadiusIsExclusive) {
    std::vector<Keypoint> points = {at(50, 50)};
    KeypointGridIndex grid(points, 100, 100, 16);
    int32_t index, d;
    grid.nearest(Point16(66, 50), index, d);  // exactly one cell size away
    EXPECT_EQ(index, -1);
    // A miss still writes the distance: the squared radius, 16 * 16.
    EXPECT_EQ(d, 256);
    EXPECT_EQ(grid.countWithin(Point16(66, 50)), 0u);
    grid.nearest(Point16(65, 50), index, d);
    EXPECT_EQ(index, 0);
    // One pixel closer is a hit: 15 * 15 = 225 < 256. The counts below repeat both cases along y.
    EXPECT_EQ(d, 225);
    EXPECT_EQ(grid.countWithin(Point16(50, 66)), 0u);
    EXPECT_EQ(grid.countWithin(Point16(50, 65)), 1u);
}

TEST(KeypointGrid, QueriesOutsideTheImageKeepTheirDistances) {
    std::vector<Keypoint> points = {at(0, 40)};
    KeypointGridIndex grid(points, 100, 100, 8);
    int32_t index, d;
    grid.nearest(Point16(-5, 42), index, d);  // 25 + 4 < 64
    EXPECT_EQ(index, 0);
    // The query's true position is used: moving it to the border at x = 0 would give 4 instead of
    // 29.
    EXPECT_EQ(d, 29);
    grid.nearest(Point16(-5, 46), index, d);  // 25 + 36 < 64
    EXPECT_EQ(d, 61);
    grid.nearest(Point16(-7, 44), index, d);  // 49 + 16 >= 64
    // The true distance is 65, a miss; measured from the border it would be 16 and wrongly a hit.
    EXPECT_EQ(index, -1);
}

// Keypoints outside the image are filed under the nearest border cell: the
// index stays in its buckets and still finds them.
TEST(KeypointGrid, KeypointsOutsideTheImageAreFound) {
    std::vector<Keypoint> points = {at(-30, -30), at(130, 50), at(50, 200), at(-3, 10), at(20000, -20000)};
    KeypointGridIndex grid(points, 100, 100, 10);
    // All five are filed, even the one 20000 pixels away.
    EXPECT_EQ(grid.buckets().back(), 5u);
    int32_t index, d;
    grid.nearest(Point16(-28, -29), index, d);
    ASSERT_GE(index, 0);
    EXPECT_EQ(d, 5);
    grid.nearest(Point16(128, 51), index, d);
    ASSERT_GE(index, 0);
    EXPECT_EQ(d, 5);
    // Here the query is inside the image and the keypoint at (-3, 10) outside, so the search must
    // also look into the border column.
    grid.nearest(Point16(2, 10), index, d);
    ASSERT_GE(index, 0);
    EXPECT_EQ(d, 25);
    EXPECT_EQ(grid.countWithin(Point16(50, 195)), 1u);
}

TEST(KeypointGrid, EmptyIndexFindsNothing) {
    std::vector<Keypoint> none;
    KeypointGridIndex grid(none, 64, 48, 16);
    // Without keypoints every run is empty: each start equals the next one.
    for (uint32_t b : grid.buckets()) EXPECT_EQ(b, 0u);
    int32_t index, d;
    grid.nearest(Point16(10, 10), index, d);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(d, 256);
    EXPECT_EQ(grid.countWithin(Point16(10, 10)), 0u);
    const KeypointCellRange range = grid.cellRange(Point16(10, 10));
    EXPECT_EQ(range.first, range.last);
}

// The cell range visits exactly the keypoints of the 3 x 3 cells around the point.
TEST(KeypointGrid, CellRangeCoversTheNeighbourhood) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> xs(0, 159), ys(0, 119);
    Frame* frame = new Frame;
    FramePtr holder = FramePtr::share(frame);
    frame->setImageSize(160, 120);
    for (int i = 0; i < 400; ++i) frame->keypoints.push_back(at(xs(rng), ys(rng)));
    // Built once all keypoints are in, because the buckets describe the list as it stands at this
    // moment.
    frame->buildKeypointIndex(20);
    ASSERT_EQ(frame->gridCellSize(), 20);
    for (int q = 0; q < 100; ++q) {
        const Point16 p(xs(rng), ys(rng));
        const KeypointCellRange range = frame->keypointsInCell(p);
        ASSERT_EQ(range.columns, 3u);
        size_t visited = 0;
        for (uint32_t c = 0; c < range.columns; ++c) {
            // Cells of one column are consecutive in the buckets, so three neighbouring cells form
            // a single run from bucket[0] up to bucket[3]. Adding the stride moves to the same row
            // of the next column.
            const uint32_t* bucket = range.bucket + c * range.stride;
            for (const Keypoint* k = range.base + bucket[0]; k < range.base + bucket[3]; ++k) {
                // Plain division gives the cell here because no coordinate is negative.
                EXPECT_LE(std::abs(k->x / 20 - p.x / 20), 1);
                EXPECT_LE(std::abs(k->y / 20 - p.y / 20), 1);
                ++visited;
            }
        }
        size_t expected = 0;
        for (const Keypoint& k : frame->keypoints)
            if (std::abs(k.x / 20 - p.x / 20) <= 1 && std::abs(k.y / 20 - p.y / 20) <= 1) ++expected;
        // The checks inside the loop rule out foreign keypoints; the equal count rules out missed
        // ones.
        EXPECT_EQ(visited, expected);
        // The first and last pointers span only the first of the three columns; the others need
        // the stride.
        EXPECT_EQ(range.first, range.base + range.bucket[0]);
        EXPECT_EQ(range.last, range.base + range.bucket[3]);
    }
    // A cell size of 0 removes the index instead of building one.
    frame->buildKeypointIndex(0);
    EXPECT_EQ(frame->gridCellSize(), 0);
    EXPECT_EQ(frame->index, nullptr);
}

// A camera without size still gives one cell: every query stays inside the buckets.
TEST(KeypointGrid, ImageWithoutSize) {
    std::vector<Keypoint> points = {at(0, 0), at(5, 3), at(-4, 100)};
    KeypointGridIndex grid(points, 0, 0, 8);
    EXPECT_EQ(grid.stride(), 3u);
    // One column and one row, each with a border on both sides, give 3 * 3 cells plus the closing
    // entry.
    EXPECT_EQ(grid.buckets().size(), 10u);
    int32_t index, d;
    grid.nearest(Point16(4, 4), index, d);
    // The nearest is (5, 3), one pixel off on each axis: 1 + 1.
    EXPECT_EQ(d, 2);
    EXPECT_EQ(grid.countWithin(Point16(1, 1)), 2u);
    grid.nearest(Point16(-3000, 3000), index, d);
    EXPECT_EQ(index, -1);
    const KeypointCellRange range = grid.cellRange(Point16(100, 100));
    EXPECT_EQ(range.first, range.last);  // the border column before the only one
    size_t visited = 0;
    for (uint32_t c = 0; c < range.columns; ++c) visited += range.bucket[c * range.stride + 3] - range.bucket[c * range.stride];
    // The three columns together cover the whole grid, so all keypoints are reached although the
    // first column is empty.
    EXPECT_EQ(visited, 3u);
}

// Points at opposite ends of the 16-bit range are 2 * 65535^2 apart squared,
// more than a 32-bit integer holds: they are far, never near.
TEST(KeypointGrid, OppositeEndsOfTheCoordinateRangeAreFar) {
    std::vector<Keypoint> points = {at(-32768, -32768), at(32767, -32768)};
    const Point16 query(32767, 32767);
    KeypointLinearIndex linear(points, 64, 48, 100);
    int32_t index, d;
    linear.nearest(query, index, d);
    // The second point shares the query's x and is 65535 away in y. Its square, 4294836225, cut to
    // 32 signed bits would be -131071 and look nearer than anything else.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(d, 10000);
    EXPECT_EQ(linear.countWithin(query), 0u);

    // On a small image every keypoint falls into the query's neighbourhood.
    KeypointGridIndex grid(points, 64, 48, 100);
    grid.nearest(query, index, d);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(d, 10000);
    EXPECT_EQ(grid.countWithin(query), 0u);
    grid.nearest(Point16(-32768, -32760), index, d);
    ASSERT_GE(index, 0);
    // Eight pixels apart in y, so near points are still found at the extreme corner.
    EXPECT_EQ(d, 64);
}

// A cell size whose square exceeds 32 bits searches as far as 32 bits reach.
TEST(KeypointGrid, HugeCellSizesKeepAPositiveRadius) {
    std::vector<Keypoint> points = {at(-20000, 0), at(20000, 3)};
    KeypointLinearIndex linear(points, 64, 48, 50000);
    // 50000 squared is 2500000000, above the 32-bit limit of 2147483647, so the radius is capped
    // instead of wrapping to a negative value that nothing could be below.
    EXPECT_EQ(linear.radius2(), INT32_MAX);
    int32_t index, d;
    linear.nearest(Point16(20000, 0), index, d);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(d, 9);
    // Both squared distances are about 400000000, well below the cap.
    EXPECT_EQ(linear.countWithin(Point16(0, 0)), 2u);

    KeypointGridIndex grid(points, 64, 48, 50000);
    EXPECT_EQ(grid.radius2(), INT32_MAX);
    EXPECT_EQ(grid.countWithin(Point16(0, 0)), 2u);
    grid.nearest(Point16(-19990, 0), index, d);
    // The index is not pinned, as building the grid may reorder the points; the distance of 10 *
    // 10 identifies the keypoint at x = -20000.
    ASSERT_GE(index, 0);
    EXPECT_EQ(d, 100);
}
