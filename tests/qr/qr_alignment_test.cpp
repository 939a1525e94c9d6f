// Finder-pattern measurement, the alignment-pattern checks, the version
// information search and the seed search.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "QRPatternsDetector.h"
#include "QrLayout.h"
#include "qor/numeric.h"
#include "qr_finder_helpers.h"
#include "support/test_support.h"

namespace {

using qrfind::Canvas;

struct Probe : QRPatternsDetector {
    QrFinderCandidate* pool() { return patterns; }
    void setModule(int k, uint8_t dark = 0) {
        for (int i = 0; i < 4; ++i) alignmentSteps[i] = (i + 1) * k;
        patternBrightness = dark;
    }
};

// A record centred on (x, y) in pixel-centre coordinates with the given size.
QrFinderCandidate recordAt(float x, float y, float size) {
    QrFinderCandidate r;
    r.setCentre({x + 0.5f, y + 0.5f}, 10);
    r.sizeSum = int(std::floor(10 * size + 0.5f));
    r.sizeCount = 10;
    return r;
}

void expectNear(Point2f p, Point2f q, float tol, const char* what) {
    EXPECT_NEAR(p.x, q.x, tol) << what;
    EXPECT_NEAR(p.y, q.y, tol) << what;
}

// An upright symbol drawn on the exact pixel grid.
qrfind::Scene uprightScene(const qrtest::Modules& m, float ppm) {
    qrfind::Drawing d;
    d.modulePixels = ppm;
    return qrfind::drawSymbol(m, d);
}

TEST(QrMeasure, UprightSymbolOutline) {
    if (!testsupport::requireTool("qrencode")) return;
    qrtest::Modules m;
    ASSERT_TRUE(qrfind::qrencodeSymbol(2, 'M', "outline", m));
    qrfind::Scene s = uprightScene(m, 4.0f);
    Probe det;
    qor::matrix<uint8_t> img = s.view();
    qor::matrix<Correspondence> grid;
    ASSERT_EQ(qrfind::searchImage(det, img, grid), 25);

    const double n = m.side;
    const PatternGeometry& g = det.lastGeometry();
    // Module corners: the corner between modules k - 1 and k is "centre" k - 0.5.
    expectNear(g.topLeft, s.moduleCentre(-0.5, -0.5), 0.6f, "topLeft");
    expectNear(g.topRight, s.moduleCentre(-0.5, n - 0.5), 0.6f, "topRight");
    expectNear(g.bottomLeft, s.moduleCentre(n - 0.5, -0.5), 0.6f, "bottomLeft");
    expectNear(g.fourthCorner, s.moduleCentre(n - 0.5, n - 0.5), 0.6f, "fourthCorner");
    expectNear(g.topLeftInner, s.moduleCentre(6.5, 6.5), 0.6f, "topLeftInner");
    expectNear(g.bottomLeftInner, s.moduleCentre(n - 7.5, 6.5), 0.6f, "bottomLeftInner");
    expectNear(g.topRightInner, s.moduleCentre(6.5, n - 7.5), 0.6f, "topRightInner");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(det.pool()[k].sizeA, 28) << k;
        EXPECT_EQ(det.pool()[k].sizeB, 28) << k;
    }
    // Record 3 holds the found bottom-right alignment pattern: module (18, 18).
    expectNear(centreOf(det.pool()[3]), s.moduleCentre(n - 7, n - 7), 0.3f, "alignment");

    // Measuring again predicts it seven modules inside the outer corner.
    QrFinderCandidate records[4] = {det.pool()[0], det.pool()[1], det.pool()[2], det.pool()[3]};
    PatternGeometry again;
    ASSERT_TRUE(det.measurePatterns(img, records, again));
    expectNear(centreOf(records[3]), s.moduleCentre(n - 7.5, n - 7.5), 0.6f, "prediction");
    EXPECT_EQ(records[3].roundedSize(), 12);  // three modules
    EXPECT_EQ(records[3].xWeight, 10);
    // The measured points of the top-left pattern: its outer corners and edges.
    const Point2f* p = records[1].points;
    expectNear(p[0], s.moduleCentre(-0.5, -0.5), 1.0f, "point 0");
    expectNear(p[8], s.moduleCentre(6.5, 6.5), 1.0f, "point 8");
    expectNear(p[5], s.moduleCentre(3, 6.5), 1.0f, "point 5");
}

TEST(QrMeasure, PatternSizesThatDisagreeFail) {
    Canvas canvas(260, 260);
    canvas.finder(20, 20, 3);
    canvas.finder(20, 180, 3);
    canvas.finder(160, 20, 6);
    Probe det;
    qrfind::LogCapture log;
    qor::matrix<uint8_t> img = canvas.view();
    qor::matrix<Correspondence> grid;
    EXPECT_EQ(qrfind::searchImage(det, img, grid), 0);
    EXPECT_TRUE(log.has("INFO", "Evaluated size of QR finding patterns are too far from estimated\n"));
    EXPECT_EQ(det.pool()[1].roundedSize(), 21);  // measured before the sizes were compared
}

TEST(QrMeasure, DegenerateMeasurementsFail) {
    // Nothing dark to measure: every edge walk ends without an edge, so the
    // measured lines collapse onto the pattern centres.
    Canvas blank(200, 200);
    qor::matrix<uint8_t> img = blank.view();
    Probe det;
    det.setModule(3);
    PatternGeometry g;
    struct Case {
        Point2f c0, c1, c2;
    };
    const Case cases[] = {
        {{50, 150}, {50, 50}, {50, 150}},    // bottom-left and top-right on one spot
        {{50, 150}, {50, 100}, {50, 50}},    // three in a line
        {{80, 80}, {80, 80}, {80, 80}},      // all on one spot
    };
    for (const Case& c : cases) {
        QrFinderCandidate r[4] = {recordAt(c.c0.x, c.c0.y, 21), recordAt(c.c1.x, c.c1.y, 21),
                                  recordAt(c.c2.x, c.c2.y, 21), QrFinderCandidate()};
        EXPECT_FALSE(det.measurePatterns(img, r, g));
    }
    // Three real patterns in a line: every edge is measured, but the symbol's
    // anti-diagonal runs parallel to its top row.
    Canvas row(260, 80);
    for (int k = 0; k < 3; ++k) row.finder(20 + 80 * k, 20, 3);
    qor::matrix<uint8_t> rowImage = row.view();
    QrFinderCandidate r[4] = {recordAt(30, 30, 21), recordAt(110, 30, 21), recordAt(190, 30, 21), QrFinderCandidate()};
    EXPECT_FALSE(det.measurePatterns(rowImage, r, g));
    EXPECT_EQ(r[1].sizeA, 0);  // not measured past the failing intersection
}

TEST(QrAlignmentCheck, RunsConfirmAndRecentreAPattern) {
    for (int m : {3, 4, 6}) {
        SCOPED_TRACE(m);
        Canvas canvas(120, 120);
        canvas.alignment(60, 57, m);  // centre module's top-left pixel
        Probe det;
        det.setModule(m);
        qor::matrix<uint8_t> img = canvas.view();
        const float cx = 60 + 0.5f * m - 0.5f, cy = 57 + 0.5f * m - 0.5f;
        QrFinderCandidate r = recordAt(cx + 0.3f * m, cy - 0.4f * m, 3.0f * m);
        ASSERT_TRUE(det.checkAlignmentPattern(img, r));
        EXPECT_NEAR(centreOf(r).x, cx, 0.01f);
        EXPECT_NEAR(centreOf(r).y, cy, 0.01f);
        EXPECT_NEAR(r.roundedSize(), 3 * m, 1);
        QrFinderCandidate f = recordAt(cx + 0.3f * m, cy - 0.4f * m, 3.0f * m);
        ASSERT_TRUE(det.find(img, f));
        EXPECT_NEAR(centreOf(f).x, cx, 0.01f);
        EXPECT_NEAR(centreOf(f).y, cy, 0.01f);
    }
}

TEST(QrAlignmentCheck, ACentreThreeTimesTooLargeIsNotConfirmed) {
    Canvas canvas(160, 160);
    canvas.rings(40, 40, {4, 4, 12});  // a 12-pixel centre where 4 is expected
    Probe det;
    det.setModule(4);
    qor::matrix<uint8_t> img = canvas.view();
    QrFinderCandidate r = recordAt(45.5f, 45.5f, 12.0f);
    EXPECT_FALSE(det.checkAlignmentPattern(img, r));
}

TEST(QrAlignmentComponents, TopologyCases) {
    Probe det;
    det.setModule(4);
    {
        // The light ring touches the window border: not enclosed.
        Canvas canvas(60, 60);
        canvas.alignment(4, 30, 4);
        qor::matrix<uint8_t> img = canvas.view();
        QrFinderCandidate r = recordAt(5.5f, 31.5f, 12.0f);
        EXPECT_FALSE(det.find(img, r));
        EXPECT_EQ(r.xSum, recordAt(5.5f, 31.5f, 12.0f).xSum);  // unchanged
    }
    {
        Canvas uniform(60, 60);
        qor::matrix<uint8_t> img = uniform.view();
        QrFinderCandidate r = recordAt(30, 30, 12.0f);
        EXPECT_FALSE(det.find(img, r));
    }
    {
        // Two pixels from the corner with a window of 4 x 4 pixels: silently false.
        Canvas canvas(60, 60);
        qrfind::LogCapture log;
        qor::matrix<uint8_t> img = canvas.view();
        QrFinderCandidate r = recordAt(1.5f, 1.5f, 1.0f);
        EXPECT_FALSE(det.find(img, r));
        EXPECT_TRUE(log.records.empty());
    }
    {
        // Noise: more components than the label limit allows.
        Canvas canvas(80, 80);
        std::mt19937 rng(9);
        for (uint8_t& v : canvas.px) v = (rng() & 1) ? 255 : 0;
        qrfind::LogCapture log;
        qor::matrix<uint8_t> img = canvas.view();
        QrFinderCandidate r = recordAt(40, 40, 12.0f);
        EXPECT_FALSE(det.find(img, r));
        EXPECT_TRUE(log.has("INFO", "Labels limit in disjoint set reached\n"));
    }
    {
        // A window of 5 x 5 pixels for a record of size 100: fewer than 4 labels.
        Canvas canvas(5, 5);
        qrfind::LogCapture log;
        qor::matrix<uint8_t> img = canvas.view();
        QrFinderCandidate r = recordAt(2, 2, 100.0f);
        EXPECT_FALSE(det.find(img, r));
        EXPECT_TRUE(log.has("INFO", "Inproper parameters to do connected components search\n"));
    }
}

// ---- version information ----

// Writes an 18-bit word into one version block of a module matrix (bit i of
// the lower-left block at row side - 11 + i % 3, column i / 3; the upper-right
// block transposed).
void writeVersionBlock(qrtest::Modules& m, bool lowerLeft, uint32_t word) {
    for (int i = 0; i < 18; ++i) {
        const int a = m.side - 11 + i % 3, b = i / 3;
        const bool dark = (word >> i) & 1;
        if (lowerLeft)
            m.set(a, b, dark);
        else
            m.set(b, a, dark);
    }
}

struct VersionRead {
    int side = 0;
    int version = 0;
    bool matched = false;
};

// findCenters on an upright drawing, then the version search on its records.
VersionRead readVersion(const qrtest::Modules& m, int v, int lo, int hi) {
    qrfind::Scene s = uprightScene(m, 8.0f);
    Probe det;
    qor::matrix<uint8_t> img = s.view();
    Point2f region[4];
    s.region(region);
    qor::matrix<Correspondence> grid;
    VersionRead r;
    r.side = det.findCenters(img, region, grid, nullptr);
    EXPECT_TRUE(det.readVersionInformation(img, det.pool(), v, lo, hi, r.version, r.matched));
    return r;
}

TEST(QrVersionInformation, CleanDamagedAndMissingBlocks) {
    if (!testsupport::requireTool("qrencode")) return;
    qrtest::Modules v7, v10;
    ASSERT_TRUE(qrfind::qrencodeSymbol(7, 'M', "version seven", v7));
    ASSERT_TRUE(qrfind::qrencodeSymbol(10, 'M', "version ten", v10));
    {
        const VersionRead r = readVersion(v7, 7, 7, 8);
        EXPECT_EQ(r.side, 45);
        EXPECT_EQ(r.version, 7);
        EXPECT_TRUE(r.matched);
    }
    {
        // Five bits of the lower-left block wrong: read from the upper-right one.
        qrtest::Modules m = v10;
        writeVersionBlock(m, true, kQrVersionCodes[9] ^ 0x0001Fu);
        const VersionRead r = readVersion(m, 10, 9, 11);
        EXPECT_EQ(r.side, 57);
        EXPECT_EQ(r.version, 10);
        EXPECT_TRUE(r.matched);
    }
    {
        // Both blocks at least 3 bits (in the low 16) from every candidate.
        const uint32_t word = kQrVersionCodes[9] ^ 0x00421u;
        for (int v = 9; v <= 11; ++v) ASSERT_GE(popcount16((word ^ kQrVersionCodes[v - 1]) & 0xFFFFu), 3);
        qrtest::Modules m = v10;
        writeVersionBlock(m, true, word);
        writeVersionBlock(m, false, word);
        const VersionRead r = readVersion(m, 10, 9, 11);
        EXPECT_EQ(r.version, 10);
        EXPECT_FALSE(r.matched);
    }
    {
        // Only bits 16 and 17 differ: they are not compared.
        qrtest::Modules m = v10;
        writeVersionBlock(m, true, kQrVersionCodes[10] ^ 0x30000u);
        writeVersionBlock(m, false, kQrVersionCodes[10] ^ 0x30000u);
        const VersionRead r = readVersion(m, 10, 9, 11);
        EXPECT_EQ(r.version, 11);
        EXPECT_TRUE(r.matched);
    }
}

TEST(QrVersionInformation, UnusableGeometryFails) {
    Canvas canvas(100, 100);
    qor::matrix<uint8_t> img = canvas.view();
    Probe det;
    QrFinderCandidate r[3] = {recordAt(20, 80, 21), recordAt(20, 20, 21), recordAt(80, 20, 21)};
    for (QrFinderCandidate& x : r) x.setSizePair(21, 21);
    int version = 0;
    bool matched = true;
    EXPECT_TRUE(det.readVersionInformation(img, r, 7, 7, 8, version, matched));
    EXPECT_EQ(version, 7);
    EXPECT_FALSE(matched);
    r[1].sizeB = 0;
    EXPECT_FALSE(det.readVersionInformation(img, r, 7, 7, 8, version, matched));
    r[1].sizeB = 21;
    r[0] = r[1];  // bottom-left on the top-left
    EXPECT_FALSE(det.readVersionInformation(img, r, 7, 7, 8, version, matched));
    EXPECT_FALSE(det.readVersionInformation(img, nullptr, 7, 7, 8, version, matched));
}

TEST(QrVersionEstimate, FromSizesAndDistances) {
    // Version v: centres 4v + 10 modules apart, patterns 7 modules wide: v + 0.75.
    for (int v : {1, 2, 7, 20, 40}) {
        const float m = 3.0f, d = (4 * v + 10) * m;
        QrFinderCandidate r[3] = {recordAt(50, 50 + d, 0), recordAt(50, 50, 0), recordAt(50 + d, 50, 0)};
        for (QrFinderCandidate& x : r) x.setSizePair(21, 21);
        EXPECT_EQ(QRPatternsDetector::estimateQRversion(r), v);
    }
    QrFinderCandidate r[3] = {recordAt(0, 100, 0), recordAt(0, 0, 0), recordAt(100, 0, 0)};
    for (QrFinderCandidate& x : r) x.setSizePair(7, 7);
    EXPECT_GT(QRPatternsDetector::estimateQRversion(r), 0);
    r[2].setSizePair(6, 7);  // rounds to 7
    EXPECT_GE(QRPatternsDetector::estimateQRversion(r), 0);
    r[2].setSizePair(6, 6);
    EXPECT_EQ(QRPatternsDetector::estimateQRversion(r), -1);
}

// ---- seed search ----

TEST(QrSeedSearch, TriplesAndScores) {
    Probe det;
    QrFinderCandidate* p = det.pool();
    p[0] = recordAt(100, 100, 21);
    p[1] = recordAt(100, 200, 21);
    p[2] = recordAt(100, 300, 21);  // in line with 0 and 1
    p[3] = recordAt(200, 100, 21);
    p[4] = recordAt(310, 100, 21);
    PatternLayout layout;
    layout.setup(nullptr, p, 5, 21.0f);
    int32_t i = 0, j = 1, k = 2;
    EXPECT_FALSE(orderTriple(layout, i, j, k));
    i = 0, j = 0, k = 3;
    EXPECT_FALSE(orderTriple(layout, i, j, k));
    i = 3, j = 1, k = 0;
    ASSERT_TRUE(orderTriple(layout, i, j, k));
    EXPECT_EQ(j, 0);  // the right angle in the middle
    EXPECT_GT(triangleScore(layout, i, j, k, Point16(150, 150)), 0.0f);
    // Sides 100 and 210: ratio below 0.5.
    i = 1, j = 0, k = 4;
    ASSERT_TRUE(orderTriple(layout, i, j, k));
    EXPECT_EQ(triangleScore(layout, i, j, k, Point16(150, 150)), -1.0f);
    // A right angle with equal sides and the seed on the hypotenuse scores 1.
    i = 1, j = 0, k = 3;
    ASSERT_TRUE(orderTriple(layout, i, j, k));
    EXPECT_FLOAT_EQ(triangleScore(layout, i, j, k, Point16(151, 151)), 1.0f);
}

TEST(QrSeedSearch, ASeedOutsideEverySymbolFails) {
    Canvas canvas(400, 300);
    canvas.finder(300, 200, 3);  // a lone pattern far from the seed
    Probe det;
    qor::matrix<uint8_t> img = canvas.view();
    EXPECT_FALSE(det.findCentersNearSeed(img, Point16(20, 20)));
    EXPECT_EQ(det.foundPatternCount(), 0);
    qor::matrix<Correspondence> grid;
    const Point16 seed(20, 20), outside(400, 10), negative(-1, 10);
    EXPECT_EQ(det.findCenters(img, nullptr, grid, &seed), 0);
    EXPECT_EQ(det.findCenters(img, nullptr, grid, &outside), 0);
    EXPECT_EQ(det.findCenters(img, nullptr, grid, &negative), 0);
    qrfind::LogCapture log;
    EXPECT_EQ(det.findCenters(img, nullptr, grid, nullptr), 0);
    EXPECT_TRUE(log.has("ERROR", "QR search needs a region or a seed point\n"));
    EXPECT_TRUE(grid.empty());
}

// A drawing of the symbol turned by angle degrees with its corners moved at
// random by the perspective fraction.
qrfind::Drawing tiltedDrawing(float modulePixels, float perspective, float angle, unsigned seed) {
    qrfind::Drawing d;
    d.modulePixels = modulePixels;
    d.perspective = perspective;
    d.angleDegrees = angle;
    d.seed = seed;
    return d;
}

// The symbol drawn into s and searched by det; true when the search gives its side.
bool drawnAndFound(const qrtest::Modules& m, const qrfind::Drawing& d, qrfind::Scene& s, QRPatternsDetector& det,
                   qor::matrix<Correspondence>& grid) {
    s = qrfind::drawSymbol(m, d);
    qor::matrix<uint8_t> img = s.view();
    return qrfind::searchImage(det, img, grid) == m.side;
}

}  // namespace

// Under strong perspective the fourth corner of the finder geometry, and the
// alignment pattern predicted from it, lie off the symbol's; the homography
// of the measured finder points predicts the bottom-right alignment pattern
// close enough for the checks to confirm it, and the grid takes it.
TEST(QrAlignmentCheck, PerspectivePredictionFindsTheBottomRightPattern) {
    if (!testsupport::requireTool("qrencode")) return;
    int missedByTheCorner = 0, scenes = 0;
    for (int v = 3; v <= 6; ++v)
        for (unsigned seed = 1; seed <= 6; ++seed) {
            qrtest::Modules m;
            ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'L', "perspective " + std::to_string(v), m));
            const qrfind::Drawing d = tiltedDrawing(5.0f, 0.09f, float(23 * seed), seed + 17u * unsigned(v));
            qrfind::Scene s;
            Probe det;
            qor::matrix<Correspondence> grid;
            if (!drawnAndFound(m, d, s, det, grid)) continue;
            qor::matrix<uint8_t> img = s.view();
            ++scenes;
            // The fourth-corner prediction, as measurePatterns leaves it.
            PatternGeometry g;
            Probe again;
            again.setModule(0, det.centreBrightness());
            QrFinderCandidate records[4];
            for (int k = 0; k < 3; ++k) records[k] = det.pool()[k];
            ASSERT_TRUE(again.measurePatterns(img, records, g));
            again.setModule(int(std::floor(records[3].meanSize() / 3.0f + 0.5f)), det.centreBrightness());
            QrFinderCandidate byCorner = records[3];
            if (!again.checkAlignmentPattern(img, byCorner) && !again.find(img, byCorner)) ++missedByTheCorner;
            // The perspective prediction confirms the pattern at its place.
            QrFinderCandidate byPerspective = records[3];
            std::copy(records, records + 3, again.pool());
            ASSERT_TRUE(again.findAlignmentByPerspective(img, m.side, byPerspective)) << v << " " << seed;
            const Point2f truth = s.moduleCentre(m.side - 7, m.side - 7);
            expectNear(centreOf(byPerspective), truth, d.modulePixels * 0.5f, "alignment centre");
            const Correspondence& corner = grid(grid.rows - 1, grid.cols - 1);
            EXPECT_EQ(corner.model.x, float(m.side - 7)) << v << " " << seed;
        }
    EXPECT_GE(scenes, 20);
    EXPECT_GT(missedByTheCorner, 0);
}

// A version 1 symbol has no alignment pattern: its fourth corner comes from
// the finder geometry as a parallelogram, which perspective moves off the
// symbol's corner by one to four modules; the homography of the measured
// finder points puts it within about half a module.
TEST(QrAlignmentCheck, PerspectivePredictionOfTheOuterCorner) {
    if (!testsupport::requireTool("qrencode")) return;
    int scenes = 0, parallelogramFarther = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        qrtest::Modules m;
        ASSERT_TRUE(qrfind::qrencodeSymbol(1, 'M', "CORNER " + std::to_string(seed), m));
        qrfind::Scene s;
        Probe det;
        qor::matrix<Correspondence> grid;
        const qrfind::Drawing d = tiltedDrawing(6.0f, 0.12f, float(29 * seed), seed);
        if (!drawnAndFound(m, d, s, det, grid)) continue;
        ++scenes;
        const float outer = float(m.side) - 0.5f;
        Point2f predicted;
        ASSERT_TRUE(det.perspectivePoint(m.side, {outer, outer}, predicted)) << seed;
        // The outer corner is the far edge of the last module.
        const Point2f truth = s.moduleCentre(outer, outer);
        EXPECT_LT(std::hypot(predicted.x - truth.x, predicted.y - truth.y), d.modulePixels * 0.7f) << seed;
        const Point2f fourth = det.lastGeometry().fourthCorner;
        const float byPerspective = std::hypot(predicted.x - truth.x, predicted.y - truth.y);
        if (std::hypot(fourth.x - truth.x, fourth.y - truth.y) > byPerspective + d.modulePixels) ++parallelogramFarther;
    }
    EXPECT_GE(scenes, 10);
    EXPECT_GE(2 * parallelogramFarther, scenes);
}

namespace {

// The side, grid and found patterns of a search, for comparing searches.
struct SearchResult {
    int side = 0;
    std::vector<float> points;
    std::vector<int32_t> records;
    int32_t count = 0, meanSize = 0;
};

SearchResult searchOnce(QRPatternsDetector& det, const qor::matrix<uint8_t>& img, const Point2f* region) {
    qor::matrix<Correspondence> grid;
    SearchResult r;
    r.side = det.findCenters(img, region, grid, nullptr);
    for (int32_t i = 0; i < grid.rows; ++i)
        for (int32_t j = 0; j < grid.cols; ++j) {
            r.points.push_back(grid(i, j).image.x);
            r.points.push_back(grid(i, j).image.y);
        }
    r.count = det.foundPatternCount();
    r.meanSize = det.meanFoundPatternSize();
    for (int32_t i = 0; i < r.count; ++i) {
        const QrFinderCandidate& c = det.foundPatterns()[i];
        r.records.insert(r.records.end(), {c.xSum, c.ySum, c.sizeSum, c.hits, c.xWeight, c.yWeight, c.sizeCount});
    }
    return r;
}

void expectSameSearch(const SearchResult& a, const SearchResult& b, const char* what) {
    EXPECT_EQ(a.side, b.side) << what;
    EXPECT_EQ(a.points, b.points) << what;
    EXPECT_EQ(a.records, b.records) << what;
    EXPECT_EQ(a.count, b.count) << what;
    EXPECT_EQ(a.meanSize, b.meanSize) << what;
}

// A region's later searches of the same binarisation take the kept scan (the
// neighbouring versions' retries): they give what a fresh detector's search
// gives, and a scan of another region or diagonal setting, or one after the
// kept scans are dropped, is made anew.
TEST(QrFinderKeptScans, KeptScansGiveTheSearchesOfFreshOnes) {
    if (!testsupport::requireTool("qrencode")) return;
    qrtest::Modules v3, v2;
    ASSERT_TRUE(qrfind::qrencodeSymbol(3, 'M', "kept scans", v3));
    ASSERT_TRUE(qrfind::qrencodeSymbol(2, 'M', "other", v2));
    qrfind::Scene s3 = uprightScene(v3, 8.0f), s2 = uprightScene(v2, 7.0f);
    qor::matrix<uint8_t> img3 = s3.view(), img2 = s2.view();
    Point2f region3[4], region2[4];
    s3.region(region3);
    s2.region(region2);
    auto fresh = [](const qor::matrix<uint8_t>& img, const Point2f* region, int32_t version) {
        QRPatternsDetector det;
        det.setVersionInPlaceOfEstimate(version);
        return searchOnce(det, img, region);
    };
    QRPatternsDetector det;
    det.setScanKey(2);
    const SearchResult first = searchOnce(det, img3, region3);
    ASSERT_EQ(first.side, 29);
    expectSameSearch(first, fresh(img3, region3, 0), "first search");
    for (int32_t version : {2, 4}) {
        det.setVersionInPlaceOfEstimate(version);
        const SearchResult again = searchOnce(det, img3, region3);
        EXPECT_EQ(again.side, 17 + 4 * version);
        expectSameSearch(again, fresh(img3, region3, version), "kept scan");
    }
    det.setVersionInPlaceOfEstimate(0);
    // Another region under the same key is scanned anew.
    ASSERT_NE(region2[2].x, region3[2].x);
    const SearchResult other = searchOnce(det, img2, region2);
    EXPECT_EQ(other.side, 25);
    expectSameSearch(other, fresh(img2, region2, 0), "other region");
    // So is the same region with the diagonal neighbours checked, and any
    // region once the kept scans are dropped.
    det.setDiagonalNeighbours(true);
    const SearchResult diagonal = searchOnce(det, img3, region3);
    det.setDiagonalNeighbours(false);
    QRPatternsDetector wide;
    wide.setDiagonalNeighbours(true);
    expectSameSearch(diagonal, searchOnce(wide, img3, region3), "diagonal neighbours");
    EXPECT_EQ(searchOnce(det, img3, region3).side, 29);
    det.forgetScans();
    const qor::matrix<uint8_t> blank(img3.rows, img3.cols);
    EXPECT_EQ(searchOnce(det, blank, region3).side, 0);
    // Without a key nothing is kept or taken.
    det.setScanKey(-1);
    EXPECT_EQ(searchOnce(det, img3, region3).side, 29);
    EXPECT_EQ(searchOnce(det, blank, region3).side, 0);
}

}  // namespace
