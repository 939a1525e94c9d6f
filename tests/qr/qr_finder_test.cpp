// The finder-pattern run scan, its pruning, the pattern layout and the
// correspondence producers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "MicroQRPatternsDetector.h"
#include "QRPatternsDetector.h"
#include "qr_finder_helpers.h"

namespace {

using qrfind::Canvas;

// Exposes the protected pool for building layouts by hand.
struct Detector : QRPatternsDetector {
    QrFinderCandidate* pool() { return patterns; }
    void setCount(int n) { patternCount = n; }
    void prune(int bestHits, int bestCount, int W, int n) { prunePatterns(bestHits, bestCount, W, n); }
};

void place(QrFinderCandidate& r, int x, int y, int size = 21, int hits = 9) {
    r.clear();
    r.setXRun(x, 0, 1);
    r.setYRun(y, 0, 1);
    r.setSize(size);
    r.hits = hits;
}

int scan(QRPatternsDetector& det, Canvas& c, int mode = 1) {
    Point2f region[4];
    c.region(region);
    qor::matrix<uint8_t> img = c.view();
    return det.findPatterns(img, region, mode);
}

TEST(QrFinderRecord, WeightedSumsAndRounding) {
    QrFinderCandidate r;
    EXPECT_EQ(r.hits, 1);
    EXPECT_EQ(r.xWeight, 1);
    EXPECT_EQ(r.sizeCount, 1);
    EXPECT_EQ(r.points[8].x, -1.0f);
    r.setXRun(10, 21, 2);  // middle of [10, 31): 20.5
    EXPECT_EQ(r.xSum, 41);
    EXPECT_EQ(r.roundedX(), 21);
    EXPECT_FLOAT_EQ(centreOf(r).x, 20.0f);  // pixel-centre form
    r.setYRun(-3, 1, 2);                    // (-5 + 1) / 2 truncates toward zero
    EXPECT_EQ(r.roundedY(), -2);
    r.shift({0.26f, -0.74f});  // weight 2: +1 and -1 in the sums
    EXPECT_EQ(r.xSum, 42);
    EXPECT_EQ(r.ySum, -6);
    r.setSizePair(20, 23);
    EXPECT_EQ(r.roundedSize(), 22);
    QrFinderCandidate o;
    o.setXRun(12, 21, 2);
    o.setYRun(0, 0, 2);
    o.setSize(21);
    o.hits = 3;
    r.absorb(o);
    EXPECT_EQ(r.xSum, 42 + 45);
    EXPECT_EQ(r.xWeight, 4);
    EXPECT_EQ(r.hits, 4);
    EXPECT_EQ(r.sizeCount, 3);
    EXPECT_EQ(r.sizeA, 20);  // kept
    EXPECT_EQ(QrFinderCandidate::roundedSum(5, 0), 0);
}

TEST(QrFinderScan, FindsAPatternOnEveryRowThroughItsCentre) {
    struct Case {
        int module;
        int hits;  // rows crossing the centre square
    };
    for (const Case c : {Case{3, 9}, Case{2, 6}, Case{5, 15}}) {
        SCOPED_TRACE(c.module);
        Canvas canvas(120, 110);
        canvas.finder(31, 27, c.module);
        QRPatternsDetector det;
        ASSERT_EQ(scan(det, canvas), 1);
        const QrFinderCandidate& p = det.foundPatterns()[0];
        EXPECT_EQ(p.hits, c.hits);
        EXPECT_EQ(p.roundedSize(), 7 * c.module);
        EXPECT_EQ(det.meanFoundPatternSize(), 7 * c.module);
        // The exact centre of the pattern square, in pixel-centre coordinates.
        EXPECT_FLOAT_EQ(centreOf(p).x, 31 + 3.5f * c.module - 0.5f);
        EXPECT_FLOAT_EQ(centreOf(p).y, 27 + 3.5f * c.module - 0.5f);
    }
}

TEST(QrFinderScan, RowsOfManyRunsFindPatternsOfEverySize) {
    // Twenty small patterns across the centre rows of a large one whose run
    // total lies just below or above 936 pixels, or past 4,000 (where nine
    // times it leaves 16 bits): a row's five-run windows mix short totals
    // with long ones.
    for (const int big : {133, 134, 600}) {
        SCOPED_TRACE(big);
        const int side = 7 * big;
        Canvas canvas(side + 20 * 24 + 40, side + 20);
        canvas.finder(10, 10, big);
        for (int k = 0; k < 20; ++k) canvas.finder(side + 30 + 24 * k, 10 + side / 2 - 7, 2);
        MicroQRPatternsDetector det;  // one pattern a symbol: patterns as wide as the image
        EXPECT_EQ(scan(det, canvas, 0), 21);
        int large = 0, small = 0;
        for (int i = 0; i < det.foundPatternCount(); ++i) {
            const QrFinderCandidate& p = det.foundPatterns()[i];
            large += p.roundedSize() == side && p.hits == 3 * big;
            small += p.roundedSize() == 14 && p.hits == 6;
        }
        EXPECT_EQ(large, 1);
        EXPECT_EQ(small, 20);
    }
}

TEST(QrFinderScan, PatternsOfThirteenPixelsAreTooSmall) {
    Canvas canvas(80, 80);
    canvas.rings(20, 20, {2, 2, 5});  // 2:2:5:2:2, the ratio holds but T = 13
    QRPatternsDetector det;
    EXPECT_EQ(scan(det, canvas), 0);
    EXPECT_EQ(det.foundPatternCount(), 0);
}

TEST(QrFinderScan, LightPatternsOnDarkGround) {
    Canvas dark(100, 100, 0), light(100, 100, 255);
    dark.finder(30, 33, 3, 255);
    light.finder(30, 33, 3, 0);
    QRPatternsDetector a, b;
    ASSERT_EQ(scan(a, dark), 1);
    ASSERT_EQ(scan(b, light), 1);
    EXPECT_EQ(a.foundPatterns()[0].xSum, b.foundPatterns()[0].xSum);
    EXPECT_EQ(a.foundPatterns()[0].ySum, b.foundPatterns()[0].ySum);
    EXPECT_EQ(a.foundPatterns()[0].hits, 9);
}

TEST(QrFinderScan, PatternsAtTheImageBorderAndRegionsBeyondIt) {
    // Patterns flush with every border of an image of exactly that size; the
    // region reaches far outside the image.
    Canvas canvas(63, 63);
    canvas.finder(0, 0, 3);
    canvas.finder(42, 0, 3);
    canvas.finder(0, 42, 3);
    canvas.finder(42, 42, 3);
    QRPatternsDetector det;
    Point2f region[4];
    qrfind::regionOf(-500.0f, -500.0f, 900.0f, 900.0f, region);
    qor::matrix<uint8_t> img = canvas.view();
    const int n = det.findPatterns(img, region, 1);
    EXPECT_EQ(n, 4);
    // The same scan restricted to a region that starts at the left pattern's edge.
    qrfind::regionOf(42.0f, 0.0f, 63.0f, 63.0f, region);
    EXPECT_EQ(det.findPatterns(img, region, 1), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(det.foundPatterns()[i].roundedX(), 53);
}

TEST(QrFinderScan, APatternAtEveryColumnOfRowsOfManyWidths) {
    // The row scan reads rows in blocks of 64 pixels: a pattern crossing a
    // block edge, or in the short block at the end of a row, is found alike.
    for (const int width : {64, 65, 127, 128, 129, 150}) {
        for (int x = 0; x + 21 <= width; ++x) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", x " << x);
            Canvas canvas(width, 63);
            canvas.finder(x, 20, 3);
            // Light noise in the rows left of the pattern, as a camera row has.
            for (int y = 21; y < 40; y += 3)
                for (int i = 1; i + 1 < x; i += 4) canvas.at(i, y) = 0;
            QRPatternsDetector det;
            ASSERT_EQ(scan(det, canvas), 1);
            EXPECT_EQ(det.foundPatterns()[0].roundedX(), x + 11);  // the middle of [x, x + 21), rounded up
            EXPECT_EQ(det.foundPatterns()[0].hits, 9);
        }
    }
}

TEST(QrFinderScan, UnusableInputsFindNothing) {
    Canvas canvas(60, 60);
    canvas.finder(10, 10, 3);
    qor::matrix<uint8_t> img = canvas.view();
    QRPatternsDetector det;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Point2f bad[4];
    qrfind::regionOf(nan, nan, nan, nan, bad);
    EXPECT_EQ(det.findPatterns(img, bad, 1), 0);
    qrfind::regionOf(-inf, -inf, inf, inf, bad);
    EXPECT_EQ(det.findPatterns(img, bad, 1), 1);  // clamped to the image
    qrfind::regionOf(50.0f, 50.0f, 10.0f, 10.0f, bad);  // reversed
    EXPECT_EQ(det.findPatterns(img, bad, 1), 0);
    EXPECT_EQ(det.findPatterns(img, nullptr, 1), 0);
    qor::matrix<uint8_t> empty;
    qrfind::regionOf(0, 0, 60, 60, bad);
    EXPECT_EQ(det.findPatterns(empty, bad, 1), 0);
    qor::matrix<uint8_t> strided(60, 30, canvas.px.data(), 60, 2);  // every second column
    EXPECT_EQ(det.findPatterns(strided, bad, 1), 0);
    Canvas tiny(1, 1);
    qor::matrix<uint8_t> one = tiny.view();
    EXPECT_EQ(det.findPatterns(one, bad, 1), 0);
}

TEST(QrFinderScan, ASingleScanlineNeverSuffices) {
    Canvas canvas(80, 80);
    canvas.finder(20, 20, 3);
    QRPatternsDetector det;
    Point2f region[4];
    qrfind::regionOf(0.0f, 31.0f, 80.0f, 32.0f, region);  // one row through the centre
    qor::matrix<uint8_t> img = canvas.view();
    EXPECT_EQ(det.findPatterns(img, region, 1), 0);
    EXPECT_EQ(det.foundPatternCount(), 0);
}

TEST(QrFinderScan, PruningKeepsTheThreeWellCrossedPatterns) {
    // Three patterns crossed by many rows and a fourth that the region cuts
    // to a single row through its centre square.
    Canvas canvas(240, 240);
    canvas.finder(10, 10, 3);
    canvas.finder(100, 10, 4);
    canvas.finder(10, 100, 5);
    canvas.finder(150, 170, 3);  // centre square rows 176 .. 184
    QRPatternsDetector det;
    Point2f region[4];
    qrfind::regionOf(0.0f, 0.0f, 240.0f, 177.0f, region);
    qor::matrix<uint8_t> img = canvas.view();
    ASSERT_EQ(det.findPatterns(img, region, 1), 3);
    std::vector<int> sizes;
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(det.foundPatterns()[i].hits, 1);
        sizes.push_back(det.foundPatterns()[i].roundedSize());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{21, 28, 35}));
    EXPECT_EQ(det.meanFoundPatternSize(), sizes[1]);

    // Without pruning (mode 0) the single-row record stays.
    EXPECT_EQ(det.findPatterns(img, region, 0), 4);
    EXPECT_EQ(det.meanFoundPatternSize(), 0);
}

TEST(QrFinderScan, DenseTextureIsPrunedAtAHundredRecords) {
    // 13 x 13 small patterns, each crossed by a few rows.
    Canvas canvas(13 * 18 + 8, 13 * 18 + 8);
    for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 13; ++c) canvas.finder(4 + 18 * c, 4 + 18 * r, 2);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        QRPatternsDetector det;
        const int n = scan(det, canvas, mode);
        EXPECT_LE(n, QRPatternsDetector::kPoolSize);
        EXPECT_LE(det.foundPatternCount(), QRPatternsDetector::kPoolSize);
        EXPECT_GT(n, 8);
    }
    QRPatternsDetector det;
    qrfind::LogCapture log;
    qor::matrix<uint8_t> img = canvas.view();
    qor::matrix<Correspondence> grid;
    EXPECT_EQ(qrfind::searchImage(det, img, grid), 0);
    EXPECT_TRUE(grid.empty());
}

// Three patterns crossed by 6, 7 and 8 rows above a texture of patterns
// crossed by 6 rows each: when the pool overflows, all three stay.
TEST(QrFinderScan, ACrowdedPoolKeepsPatternsOfDifferentHitCounts) {
    Canvas canvas(400, 420);
    canvas.rings(20, 10, {2, 2, 6});
    canvas.rings(200, 10, {2, 2, 7});
    canvas.rings(20, 60, {2, 2, 8});
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 20; ++c) canvas.rings(10 + 19 * c, 110 + 19 * r, {2, 2, 6});
    Detector det;
    scan(det, canvas, 1);
    bool seen[3] = {false, false, false};
    const int xs[3] = {27, 208, 28};  // the centres of the 14, 15 and 16 pixel wide patterns
    for (int i = 0; i < det.foundPatternCount(); ++i) {
        const QrFinderCandidate& p = det.foundPatterns()[i];
        for (int k = 0; k < 3; ++k)
            if (p.roundedY() < 100 && std::abs(p.roundedX() - xs[k]) <= 1 && p.hits == 6 + k) seen[k] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << seen[0] << seen[1] << seen[2];
}

TEST(QrFinderScan, PruningWithoutSmallerHitCountsEnds) {
    Detector det;
    for (int k = 0; k < 4; ++k) place(det.pool()[k], 50 * k, 10, 21, 5);
    det.setCount(4);
    det.prune(5, 1, 300, 4);  // the best count understates the equals: nothing smaller to add
    EXPECT_EQ(det.foundPatternCount(), 4);
}

TEST(QrFinderScan, NinePatternsLookPeriodical) {
    Canvas canvas(300, 300);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) canvas.finder(20 + 95 * c, 20 + 95 * r, 3);
    QRPatternsDetector det;
    qrfind::LogCapture log;
    qor::matrix<uint8_t> img = canvas.view();
    qor::matrix<Correspondence> grid;
    EXPECT_EQ(qrfind::searchImage(det, img, grid), 0);
    EXPECT_TRUE(log.has("INFO", "looks like some periodical structure 9 > 8\n"));
}

// ---- pattern layout ----

// Orders the first count records of the pool as the QR search does.
void fitLayout(Detector& det, int count, float size) {
    PatternLayout layout;
    layout.setup(nullptr, det.pool(), count, size);
    qor::matrix<uint8_t> none;  // the ordering does not read the image
    EXPECT_EQ(fitPatternLayout(layout, none, false), 0);
    layout.release();
}

TEST(QrPatternLayout, CornerOrderWhateverTheInputOrder) {
    const int pts[3][2] = {{100, 300}, {100, 100}, {300, 100}};
    int perm[3] = {0, 1, 2};
    do {
        Detector det;
        for (int k = 0; k < 3; ++k) place(det.pool()[k], pts[perm[k]][0], pts[perm[k]][1]);
        fitLayout(det, 3, 21.0f);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(det.pool()[k].roundedX(), pts[k][0]) << perm[0] << perm[1] << perm[2];
            EXPECT_EQ(det.pool()[k].roundedY(), pts[k][1]) << perm[0] << perm[1] << perm[2];
        }
    } while (std::next_permutation(perm, perm + 3));
}

TEST(QrPatternLayout, RotatedAndMirroredArrangements) {
    // Upside down: the right angle at (300, 300), the others at (300, 100) and (100, 300).
    Detector det;
    place(det.pool()[0], 100, 300);
    place(det.pool()[1], 300, 100);
    place(det.pool()[2], 300, 300);
    PatternLayout layout;
    layout.setup(nullptr, det.pool(), 3, 21.0f);
    orderPatterns(layout);
    EXPECT_EQ(det.pool()[1].roundedX(), 300);
    EXPECT_EQ(det.pool()[1].roundedY(), 300);
    // (c1 - c0) x (c2 - c0) >= 0: (300, 100) first, then (100, 300).
    EXPECT_EQ(det.pool()[0].roundedX(), 300);
    EXPECT_EQ(det.pool()[0].roundedY(), 100);
    EXPECT_EQ(det.pool()[2].roundedX(), 100);
}

TEST(QrPatternLayout, SizeGoodRecordsMoveBeforeOutliers) {
    Detector det;
    // Record 0 has the most hits but a size 30 % off the layout size.
    place(det.pool()[0], 500, 500, 26, 12);
    place(det.pool()[1], 100, 300, 20, 8);
    place(det.pool()[2], 100, 100, 20, 9);
    place(det.pool()[3], 300, 100, 20, 7);
    fitLayout(det, 4, 20.0f);
    // The outlier ends last; the three good ones are in corner order.
    EXPECT_EQ(det.pool()[3].roundedX(), 500);
    EXPECT_EQ(det.pool()[0].roundedY(), 300);
    EXPECT_EQ(det.pool()[1].roundedX(), 100);
    EXPECT_EQ(det.pool()[1].roundedY(), 100);
    EXPECT_EQ(det.pool()[2].roundedX(), 300);
}

TEST(QrPatternLayout, FewerThanThreeRecordsLeaveStaleSlotsAlone) {
    Detector det;
    place(det.pool()[0], 100, 100, 21, 5);
    place(det.pool()[1], 100, 300, 21, 5);
    place(det.pool()[2], 900, 900, 99, 40);  // left over from an earlier scan
    fitLayout(det, 2, 21.0f);
    EXPECT_EQ(det.pool()[2].roundedX(), 900);
    EXPECT_EQ(det.pool()[2].hits, 40);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(det.pool()[k].roundedX(), 100);
}

TEST(QrCorrespondences, GridCellsCarryScalesAndFallBackToZeroModules) {
    qor::matrix<Point2f> image(3, 2), modules(2, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) image(r, c) = {float(10 * r + c), float(100 + r)};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) modules(r, c) = {float(c * 20), float(r * 30)};
    qor::matrix<Correspondence> grid(7, 7);
    buildCorrespondenceGrid(image, modules, 640, 45, grid);
    ASSERT_EQ(grid.rows, 3);
    ASSERT_EQ(grid.cols, 2);
    EXPECT_EQ(grid(2, 1).image.x, 21.0f);
    EXPECT_EQ(grid(2, 1).image.y, 102.0f);
    EXPECT_EQ(grid(2, 1).image.z, 640.0f);
    EXPECT_EQ(grid(1, 1).model.x, 20.0f);
    EXPECT_EQ(grid(1, 1).model.y, 30.0f);
    EXPECT_EQ(grid(2, 0).model.x, 0.0f);  // outside modulePoints
    EXPECT_EQ(grid(2, 1).model.y, 0.0f);
    EXPECT_EQ(grid(2, 1).model.z, 45.0f);
}

TEST(QrCorrespondences, PatternPointsComeBeforeTheGridCells) {
    Detector det;
    for (int k = 0; k < 3; ++k) det.pool()[k].clear();
    det.pool()[1].points[4] = {50.0f, 60.0f};  // only the centre of the top-left pattern
    det.pool()[2].points[2] = {170.0f, 12.0f};  // the outer top-right corner of the top-right one
    qor::matrix<Correspondence> grid(2, 2), out;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            grid(r, c).image = {float(c), float(r), 300.0f};
            grid(r, c).model = {float(3 + 18 * c), float(3 + 18 * r), 25.0f};
        }
    det.collectPatternPoints(grid, out);
    ASSERT_EQ(out.rows, 6);
    ASSERT_EQ(out.cols, 1);
    EXPECT_EQ(out(0, 0).image.x, 50.0f);
    EXPECT_EQ(out(0, 0).image.z, 300.0f);
    EXPECT_EQ(out(0, 0).model.x, 3.0f);  // the finder centre, module 3 centred at 3
    EXPECT_EQ(out(0, 0).model.y, 3.0f);
    EXPECT_EQ(out(1, 0).model.x, 25.0f - 4.0f + 3.5f);  // side - 0.5: the symbol's outer edge
    EXPECT_EQ(out(1, 0).model.y, 3.0f - 3.5f);
    EXPECT_EQ(out(1, 0).model.z, 25.0f);
    // The grid cells follow unchanged, in the grid's own convention.
    EXPECT_EQ(out(5, 0).model.x, 21.0f);
    EXPECT_EQ(out(5, 0).image.y, 1.0f);

    qor::matrix<Correspondence> none;
    det.collectPatternPoints(none, out);
    EXPECT_EQ(out.rows, 2);
    EXPECT_EQ(out(0, 0).model.z, 0.0f);
}

}  // namespace

TEST(QrFinderScan, RoundedRingCornerPassesOnTheDiagonalBesideTheCentre) {
    // A finder pattern of 6-pixel modules whose light ring's top-left corner is
    // inked over on the diagonal through the centre (61, 61) but for two
    // pixels: that diagonal's light run measures 2 of 42 pixels, below the
    // ratio's minimum, while the parallel lines beside it keep the full ring.
    Canvas intact(140, 140);
    intact.finder(40, 40, 6);
    Canvas canvas = intact;
    for (int k = 46; k < 50; ++k) canvas.at(k, k) = 0;
    QRPatternsDetector det;
    EXPECT_EQ(scan(det, canvas), 0);
    det.setDiagonalNeighbours(true);
    ASSERT_EQ(scan(det, canvas), 1);
    EXPECT_NEAR(det.foundPatterns()[0].roundedX(), 61, 1);
    EXPECT_NEAR(det.foundPatterns()[0].roundedY(), 61, 1);
    det.setDiagonalNeighbours(false);
    EXPECT_EQ(scan(det, canvas), 0);
    // The intact pattern is found either way.
    EXPECT_EQ(scan(det, intact), 1);
}

// The scan keeps what it measured down columns and along diagonals within one
// scan, and reads only the first row of each pair where the rows come in equal
// pairs. Its records are the same whatever the detector scanned before, and
// the same for an enlarged image whose rows are paired and for the same image
// with one pixel off the pairing where no check reads it.
TEST(QrFinderScan, RecordsDoNotDependOnEarlierScansNorOnPairedRows) {
    std::mt19937 rng(11);
    Canvas small(150, 110);
    for (int k = 0; k < 40; ++k) {
        const int x = int(rng() % 140), y = int(rng() % 100), w = 1 + int(rng() % 4), h = 1 + int(rng() % 4);
        small.fill(x, y, x + w, y + h, uint8_t(rng() % 2 ? 0 : 255));
    }
    struct Placed {
        int x, y, m;
    };
    std::vector<Placed> finders;
    for (int k = 0; k < 6; ++k) finders.push_back({4 + 24 * k, 8 + 14 * (k % 3), 2 + k % 2});
    finders.push_back({20, 60, 4});
    for (const Placed& f : finders) small.finder(f.x, f.y, f.m);
    // Doubled, with a margin of plain ground to the right and below.
    Canvas doubled(2 * small.width + 120, 2 * small.height + 120);
    for (int y = 0; y < 2 * small.height; ++y)
        for (int x = 0; x < 2 * small.width; ++x) doubled.at(x, y) = small.at(x / 2, y / 2);
    Canvas unpaired = doubled;
    unpaired.at(unpaired.width - 1, unpaired.height - 1) = 0;
    // The same rows and columns through the patterns' centres, but the light
    // ring's corners dark, so that no diagonal through a centre passes.
    Canvas other = doubled;
    for (const Placed& f : finders)
        for (int cy : {1, 5})
            for (int cx : {1, 5})
                other.fill(2 * (f.x + cx * f.m), 2 * (f.y + cy * f.m), 2 * (f.x + (cx + 1) * f.m),
                           2 * (f.y + (cy + 1) * f.m), 0);

    const auto records = [](const QRPatternsDetector& det) {
        std::vector<std::vector<int32_t>> out;
        for (int i = 0; i < det.foundPatternCount(); ++i) {
            const QrFinderCandidate& p = det.foundPatterns()[i];
            out.push_back({p.xSum, p.ySum, p.sizeSum, p.hits, p.xWeight, p.yWeight, p.sizeCount});
        }
        return out;
    };
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        QRPatternsDetector fresh, used;
        MicroQRPatternsDetector microFresh, microUsed;
        const int n = scan(fresh, doubled, mode);
        EXPECT_GT(n, 3);
        const auto want = records(fresh);
        scan(used, other, mode);
        EXPECT_EQ(scan(used, doubled, mode), n);
        EXPECT_EQ(records(used), want);
        EXPECT_EQ(scan(used, unpaired, mode), n);
        EXPECT_EQ(records(used), want);
        const int m = scan(microFresh, doubled, mode);
        const auto microWant = records(microFresh);
        scan(microUsed, other, mode);
        scan(microUsed, unpaired, mode);
        EXPECT_EQ(scan(microUsed, doubled, mode), m);
        EXPECT_EQ(records(microUsed), microWant);
    }
}
