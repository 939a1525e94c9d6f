// The QR search end to end: qrencode symbols drawn through known projective
// maps, thresholded, searched, sampled through the returned grid and decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "BarcodeSymbol.h"
#include "QRPatternsDetector.h"
#include "QrLayout.h"
#include "qr_finder_helpers.h"
#include "support/test_support.h"

namespace {

using qrfind::Drawing;
using qrfind::Scene;

std::string payload(int version, int k) { return "QR v" + std::to_string(version) + " #" + std::to_string(k); }

qor::matrix<Correspondence> searchScene(QRPatternsDetector& det, Scene& s, int& side, const Point16* seed = nullptr) {
    qor::matrix<uint8_t> img = s.view();
    qor::matrix<Correspondence> grid;
    side = qrfind::searchImage(det, img, grid, seed);
    return grid;
}

TEST(QrGrid, GeneratedSymbolsAcrossVersionsScalesAndAngles) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(2024);
    for (int v : {1, 2, 6, 7, 10, 20, 40}) {
        // Version 40 estimates to 40.75 from the pattern widths, so a few
        // per cent of width lost to blur estimates 42, which is refused.
        const float minScale = v == 40 ? 4.5f : 3.0f, maxScale = v == 40 ? 6.0f : 8.0f;
        for (int k = 0; k < 5; ++k) {
            qrtest::Modules m;
            const std::string text = payload(v, k);
            ASSERT_TRUE(qrfind::qrencodeSymbol(v, v == 1 ? 'M' : "LMQH"[k % 4], text, m));
            ASSERT_EQ(m.side, 4 * v + 17);
            Drawing d;
            d.modulePixels = std::uniform_real_distribution<float>(minScale, maxScale)(rng);
            d.angleDegrees = std::uniform_real_distribution<float>(0.0f, 360.0f)(rng);
            // Version 1 has no alignment pattern: its fourth corner is
            // extrapolated. The alignment walk of large symbols steps with one
            // module size, so stronger perspective moves its predictions away.
            d.perspective = v == 1 ? 0.004f : v >= 20 ? 0.005f : 0.008f;
            d.blurSigma = 0.25f * d.modulePixels;
            d.seed = rng();
            Scene s = qrfind::drawSymbol(m, d);
            QRPatternsDetector det;
            const qrfind::ReadResult r = qrfind::readScene(det, s);
            SCOPED_TRACE(testing::Message() << "v" << v << " " << d.modulePixels << " px/module, " << d.angleDegrees
                                            << " degrees, seed " << d.seed);
            EXPECT_EQ(r.side, m.side);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.text, text);
        }
    }
}

// Every found grid point is the image of its module point under the grid's
// convention (module (i, j) centred at (j, i), pixel p centred at p).
TEST(QrGrid, GridPointsAreTheImagesOfModuleCentres) {
    if (!testsupport::requireTool("qrencode")) return;
    struct Case {
        int version;
        float ppm, angle, perspective;
    };
    const Case cases[] = {{2, 2.0f, 0.0f, 0.0f},   {2, 5.0f, 33.0f, 0.01f},   {7, 3.0f, 0.0f, 0.0f},
                          {7, 4.5f, 200.0f, 0.01f}, {20, 5.0f, 71.0f, 0.005f}, {40, 2.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v" << c.version << " at " << c.ppm << " px, " << c.angle << " degrees");
        qrtest::Modules m;
        ASSERT_TRUE(qrfind::qrencodeSymbol(c.version, 'M', "centres", m));
        Drawing d;
        d.modulePixels = c.ppm;
        d.angleDegrees = c.angle;
        d.perspective = c.perspective;
        d.blurSigma = c.perspective > 0 ? 0.2f * c.ppm : 0.0f;
        Scene s = qrfind::drawSymbol(m, d);
        QRPatternsDetector det;
        int side = 0;
        const qor::matrix<Correspondence> grid = searchScene(det, s, side);
        ASSERT_EQ(side, m.side);
        int checked = 0;
        for (int r = 0; r < grid.rows; ++r)
            for (int col = 0; col < grid.cols; ++col) {
                const Correspondence& cell = grid(r, col);
                if (cell.image.x < 0) continue;
                EXPECT_EQ(cell.model.z, float(side));
                EXPECT_EQ(cell.image.z, float(std::max(s.width, s.height)));
                const Point2f truth = s.moduleCentre(cell.model.y, cell.model.x);
                EXPECT_NEAR(cell.image.x, truth.x, 0.2f * c.ppm) << r << "," << col;
                EXPECT_NEAR(cell.image.y, truth.y, 0.2f * c.ppm) << r << "," << col;
                ++checked;
            }
        EXPECT_GE(checked, 4);
    }
}

// At 2 pixels per module half a module is one pixel: sampling the grid's
// model points as module centres decodes, sampling them half a module
// further (as module corners) does not.
TEST(QrGrid, TwoPixelModulesDecodeAtTheGridsModuleCentres) {
    if (!testsupport::requireTool("qrencode")) return;
    for (int v : {1, 2, 7, 10, 20, 40}) {
        SCOPED_TRACE(v);
        qrtest::Modules m;
        const std::string text = payload(v, 2);
        ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'L', text, m));
        Drawing d;
        d.modulePixels = 2.0f;
        Scene s = qrfind::drawSymbol(m, d);
        QRPatternsDetector det;
        int side = 0;
        const qor::matrix<Correspondence> grid = searchScene(det, s, side);
        ASSERT_EQ(side, m.side);
        qor::matrix<uint8_t> img = s.view();
        int status = 1;
        EXPECT_EQ(qrfind::decodeModules(qrfind::sampleThroughGrid(img, grid, side, false), side, &status), text);
        const std::vector<uint8_t> corners = qrfind::sampleThroughGrid(img, grid, side, false, 0.5f);
        qrfind::decodeModules(corners, side, &status);
        EXPECT_NE(status, 0);
        int wrong = 0;
        for (size_t i = 0; i < corners.size(); ++i) wrong += (corners[i] < 128) != (m.cells[i] < 128);
        EXPECT_GT(wrong, side * side / 5);
    }
    // Three pixels per module, turned.
    for (int v : {2, 10}) {
        qrtest::Modules m;
        ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'M', payload(v, 3), m));
        Drawing d;
        d.modulePixels = 3.0f;
        d.angleDegrees = 21.0f;
        d.blurSigma = 0.5f;
        Scene s = qrfind::drawSymbol(m, d);
        QRPatternsDetector det;
        EXPECT_EQ(qrfind::readScene(det, s).text, payload(v, 3)) << v;
    }
}

TEST(QrGrid, VersionInformationUnderRotation) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(77);
    for (int v : {7, 8, 13, 21, 27, 34, 40}) {
        for (float angle : {0.0f, 90.0f, 180.0f, 270.0f, std::uniform_real_distribution<float>(0, 360)(rng)}) {
            qrtest::Modules m;
            ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'H', "version " + std::to_string(v), m));
            Drawing d;
            d.modulePixels = 4.0f;
            d.angleDegrees = angle;
            d.perspective = 0.005f;
            d.blurSigma = 0.8f;
            d.seed = rng();
            Scene s = qrfind::drawSymbol(m, d);
            QRPatternsDetector det;
            int side = 0;
            searchScene(det, s, side);
            EXPECT_EQ(side, 4 * v + 17) << "v" << v << " at " << angle << " degrees";
        }
    }
}

// Both version blocks unreadable (all light): version 7 becomes 6, version 8
// keeps its estimate.
TEST(QrGrid, UnreadableVersionBlocks) {
    if (!testsupport::requireTool("qrencode")) return;
    for (int v : {7, 8}) {
        qrtest::Modules m;
        ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'M', "blank version", m));
        for (int i = 0; i < 18; ++i) {
            m.set(m.side - 11 + i % 3, i / 3, false);
            m.set(i / 3, m.side - 11 + i % 3, false);
        }
        Drawing d;
        d.modulePixels = 8.0f;
        Scene s = qrfind::drawSymbol(m, d);
        QRPatternsDetector det;
        int side = 0;
        searchScene(det, s, side);
        EXPECT_EQ(side, v == 7 ? 41 : 49) << v;
    }
}

TEST(QrGrid, LightSymbolsOnDarkGround) {
    if (!testsupport::requireTool("qrencode")) return;
    for (int v : {1, 3, 9}) {
        qrtest::Modules m;
        ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'Q', payload(v, 9), m));
        Drawing d;
        d.modulePixels = 4.5f;
        d.angleDegrees = 40.0f * v;
        d.perspective = 0.004f;
        d.blurSigma = 1.0f;
        d.lightOnDark = true;
        Scene s = qrfind::drawSymbol(m, d);
        QRPatternsDetector det;
        const qrfind::ReadResult r = qrfind::readScene(det, s);
        EXPECT_EQ(det.centreBrightness(), 255) << v;
        EXPECT_EQ(r.text, payload(v, 9)) << v;
    }
}

// The search around a seed point, also when the previous search of the same
// detector saw the other polarity (the dark value is taken from this symbol).
TEST(QrGrid, SearchAroundASeed) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(31);
    QRPatternsDetector det;
    int k = 0;
    for (int v : {1, 2, 5, 7, 10}) {
        for (bool lightOnDark : {false, true}) {
            qrtest::Modules m;
            const std::string text = payload(v, ++k);
            ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'M', text, m));
            Drawing d;
            d.modulePixels = std::uniform_real_distribution<float>(3.5f, 6.0f)(rng);
            // Near the four upright orientations: the contour confirmation of
            // the seed search needs the finder squares to trace as quadrilaterals.
            d.angleDegrees = 90.0f * float(k % 4) + std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng);
            d.perspective = 0.004f;
            d.blurSigma = 0.3f;
            d.lightOnDark = lightOnDark;
            d.margin = 50;
            d.seed = rng();
            Scene s = qrfind::drawSymbol(m, d);
            const Point2f c = s.moduleCentre(m.side / 2.0, m.side / 2.0);
            const Point16 seed(int(c.x), int(c.y));
            const qrfind::ReadResult r = qrfind::readScene(det, s, &seed);
            SCOPED_TRACE(testing::Message() << "v" << v << (lightOnDark ? " light" : " dark") << " at " << d.modulePixels
                                            << " px, " << d.angleDegrees << " degrees, seed " << d.seed);
            EXPECT_EQ(r.side, m.side);
            EXPECT_EQ(det.centreBrightness(), lightOnDark ? 255 : 0);
            EXPECT_EQ(r.text, text);
        }
    }
}

// A symbol with blank data: finder, timing, version and the chosen alignment
// patterns only.
qrtest::Modules skeleton(int version, int keepAlignment) {
    qrtest::Modules m;
    EXPECT_TRUE(qrfind::qrencodeSymbol(version, 'L', "skeleton", m));
    auto sym = std::make_unique<BarcodeSymbol>();
    sym->version = uint8_t(version);
    markFunctionModules(sym.get());
    for (int i = 0; i < m.side; ++i)
        for (int j = 0; j < m.side; ++j)
            if (sym->dataModuleMap[i * BarcodeSymbol::kQrStride + j]) m.set(i, j, false);
    // Alignment positions in the order the search walks them (row by row);
    // the first keepAlignment of them stay, so that each kept one is found
    // next to a found one.
    const int n = version / 7 + 2;
    int kept = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            if ((r == 0 && c == 0) || (r == 0 && c == n - 1) || (r == n - 1 && c == 0)) continue;
            if (kept++ < keepAlignment) continue;
            const int y = kQrAlignmentCoordinates[version - 1][r], x = kQrAlignmentCoordinates[version - 1][c];
            for (int i = y - 2; i <= y + 2; ++i)
                for (int j = x - 2; j <= x + 2; ++j) m.set(i, j, false);
        }
    return m;
}

TEST(QrGrid, AQuarterOfTheAlignmentGridMustBeFound) {
    if (!testsupport::requireTool("qrencode")) return;
    struct Case {
        int version, kept;
        bool accepted;
    };
    // Version 14: 16 positions, the 3 finders need 1 more; version 40: 49
    // positions need 13.
    for (const Case c : {Case{14, 1, true}, Case{14, 0, false}, Case{40, 10, true}, Case{40, 9, false}}) {
        SCOPED_TRACE(testing::Message() << "v" << c.version << " with " << c.kept);
        const qrtest::Modules m = skeleton(c.version, c.kept);
        Drawing d;
        d.modulePixels = 4.0f;
        Scene s = qrfind::drawSymbol(m, d);
        QRPatternsDetector det;
        int side = 0;
        qor::matrix<Correspondence> grid = searchScene(det, s, side);
        EXPECT_EQ(side, c.accepted ? m.side : 0);
        if (!c.accepted) continue;
        const int n = c.version / 7 + 2;
        ASSERT_EQ(grid.rows, n);
        int found = 0;
        for (int r = 0; r < n; ++r)
            for (int col = 0; col < n; ++col) found += grid(r, col).image.x >= 0;
        EXPECT_EQ(found, 3 + c.kept + 1);  // and the extrapolated bottom-right corner
    }
}

// ---- messages and refusals ----

// Hands findCenters chosen records instead of scanning.
struct Injected : QRPatternsDetector {
    std::vector<QrFinderCandidate> records;
    int findPatterns(const qor::matrix<uint8_t>&, const Point2f*, int) override {
        patternCount = int(records.size());
        for (int i = 0; i < patternCount; ++i) patterns[i] = records[i];
        meanPatternSize = patternCount ? patterns[0].roundedSize() : 0;
        return patternCount;
    }
};

QrFinderCandidate centred(float x, float y, int size) {
    QrFinderCandidate r;
    r.setCentre({x + 0.5f, y + 0.5f}, 2);
    r.setSize(size);
    r.hits = 5;
    return r;
}

struct Outcome {
    int side;
    std::vector<std::string> log;
};

Outcome searchInjected(qrfind::Canvas& canvas, const std::vector<QrFinderCandidate>& records) {
    Injected det;
    det.records = records;
    qrfind::LogCapture log;
    qor::matrix<uint8_t> img = canvas.view();
    qor::matrix<Correspondence> grid;
    const int side = qrfind::searchImage(det, img, grid);
    return {side, log.records};
}

bool logged(const Outcome& o, const std::string& level, const std::string& text) {
    for (const std::string& r : o.log)
        if (r.rfind(level + "|", 0) == 0 && r.size() >= text.size() && r.compare(r.size() - text.size(), text.size(), text) == 0)
            return true;
    return false;
}

TEST(QrGridMessages, BrightnessPositionsAndSizes) {
    {
        // Two dark patterns and a light one on a dark square.
        qrfind::Canvas canvas(200, 200);
        canvas.finder(20, 20, 3);
        canvas.finder(20, 150, 3);
        canvas.fill(140, 10, 195, 65, 0);
        canvas.finder(150, 20, 3, 255);
        const Outcome o = searchInjected(canvas, {centred(30, 160, 21), centred(30, 30, 21), centred(160, 30, 21)});
        EXPECT_EQ(o.side, 0);
        EXPECT_TRUE(logged(o, "INFO", "Patterns have different brightness\n"));
        // The same through the run scan.
        QRPatternsDetector det;
        qrfind::LogCapture log;
        qor::matrix<uint8_t> img = canvas.view();
        qor::matrix<Correspondence> grid;
        EXPECT_EQ(qrfind::searchImage(det, img, grid), 0);
        EXPECT_TRUE(log.has("INFO", "Patterns have different brightness\n"));
    }
    {
        qrfind::Canvas canvas(100, 100);
        const Outcome o = searchInjected(canvas, {centred(20, 80, 21), centred(20, 20, 21), centred(100.5f, 20, 21)});
        EXPECT_EQ(o.side, 0);
        EXPECT_TRUE(logged(o, "ERROR", "Incorrect patterns positions.\n"));
    }
    {
        // Patterns of 1:1:2:1:1 pixels measure 6 pixels wide.
        qrfind::Canvas canvas(120, 120);
        for (const auto& p : {std::pair<int, int>{10, 90}, {10, 10}, {90, 10}}) canvas.rings(p.first, p.second, {1, 1, 2});
        const Outcome o = searchInjected(canvas, {centred(12.5f, 92.5f, 6), centred(12.5f, 12.5f, 6), centred(92.5f, 12.5f, 6)});
        EXPECT_EQ(o.side, 0);
        EXPECT_TRUE(logged(o, "INFO", "Any pattern size can't be smaller than 7 pixels\n"));
    }
}

int versionInMessage(const Outcome& o) {
    const std::string key = "QR code should have size of version 1 - 40, current - ";
    for (const std::string& r : o.log) {
        const size_t at = r.find(key);
        if (at != std::string::npos) return std::atoi(r.c_str() + at + key.size());
    }
    return -1;
}

TEST(QrGridMessages, EstimatesBeyondVersion40AreRefused) {
    // Patterns of 1-pixel modules (7 pixels wide) d pixels apart estimate
    // 7 (2d + 0.707 d - 21) / 84.
    struct Case {
        int d;
        int estimate;
    };
    for (const Case c : {Case{450, 110}, Case{1160, 288}}) {
        SCOPED_TRACE(c.d);
        qrfind::Canvas canvas(c.d + 40, c.d + 40);
        const int a = 17, b = 17 + c.d;
        canvas.finder(a - 3, b - 3, 1);
        canvas.finder(a - 3, a - 3, 1);
        canvas.finder(b - 3, a - 3, 1);
        const Outcome o = searchInjected(canvas, {centred(a, b, 7), centred(a, a, 7), centred(b, a, 7)});
        EXPECT_EQ(o.side, 0);
        // An estimate above 255 is reported as it is, not wrapped into 1 .. 40.
        EXPECT_NEAR(versionInMessage(o), c.estimate, 1);
    }
}

// ---- awkward images ----

TEST(QrGridRobustness, SymbolsCutByTheBorderAndNoise) {
    if (!testsupport::requireTool("qrencode")) return;
    qrtest::Modules m;
    ASSERT_TRUE(qrfind::qrencodeSymbol(7, 'M', "border", m));
    Drawing d;
    d.modulePixels = 4.0f;
    d.angleDegrees = 10.0f;
    d.quietZone = 0;
    d.margin = 0;
    Scene full = qrfind::drawSymbol(m, d);
    const int W = full.width, H = full.height;
    // Crops of the symbol: every side cut, and the symbol flush with the borders.
    const int cuts[][4] = {{0, 0, W, H}, {W / 3, 0, W, H}, {0, H / 3, W, H}, {0, 0, 2 * W / 3, H},
                           {0, 0, W, 2 * H / 3}, {10, 10, W - 10, H - 10}, {0, 0, W / 2, H / 2}};
    for (const auto& c : cuts) {
        const int w = c[2] - c[0], h = c[3] - c[1];
        std::vector<uint8_t> crop(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) crop[size_t(y) * w + x] = full.pixels[size_t(y + c[1]) * W + x + c[0]];
        qor::matrix<uint8_t> img(h, w, crop.data());
        for (float reach : {0.0f, 300.0f}) {
            Point2f region[4];
            qrfind::regionOf(-reach, -reach, float(w) + reach, float(h) + reach, region);
            QRPatternsDetector det;
            qor::matrix<Correspondence> grid;
            const int side = det.findCenters(img, region, grid, nullptr);
            EXPECT_TRUE(side == 0 || side == m.side) << side;
            const Point16 seed(int16_t(w / 2), int16_t(h / 2));
            const int seeded = det.findCenters(img, region, grid, &seed);
            EXPECT_TRUE(seeded == 0 || seeded == m.side) << seeded;
        }
    }
    // Noise and tiny images: nothing found, nothing read outside the images.
    std::mt19937 rng(5);
    for (const auto& size : {std::pair<int, int>{1, 1}, {3, 200}, {200, 3}, {9, 9}, {64, 48}, {300, 240}}) {
        qrfind::Canvas noise(size.first, size.second);
        for (uint8_t& v : noise.px) v = (rng() % 3 == 0) ? 0 : 255;
        qor::matrix<uint8_t> img = noise.view();
        Point2f region[4];
        qrfind::regionOf(-5.0f, -5.0f, float(size.first + 5), float(size.second + 5), region);
        QRPatternsDetector det;
        qor::matrix<Correspondence> grid;
        det.findCenters(img, region, grid, nullptr);
        const Point16 seed(int16_t(size.first / 2), int16_t(size.second / 2));
        det.findCenters(img, region, grid, &seed);
    }
}

// Symbols printed up to the image edge without their quiet zone: the image
// border ends the finder patterns' outer rings, so their sizes, the version
// and the fourth corner come out right and the symbols decode.
TEST(QrGridRobustness, SymbolsFlushWithTheImageBorderDecode) {
    if (!testsupport::requireTool("qrencode")) return;
    for (int v = 1; v <= 8; ++v)
        for (float ppm : {3.0f, 5.0f}) {
            qrtest::Modules m;
            const std::string text = "flush " + std::to_string(v);
            ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'M', text, m));
            Drawing d;
            d.modulePixels = ppm;
            d.quietZone = 0;
            d.margin = 0;
            Scene s = qrfind::drawSymbol(m, d);
            QRPatternsDetector det;
            const qrfind::ReadResult r = qrfind::readScene(det, s);
            EXPECT_EQ(r.side, m.side) << "version " << v << " at " << ppm;
            EXPECT_EQ(r.text, text) << "version " << v << " at " << ppm;
        }
}

TEST(QrGridRobustness, PaddedRowsReadLikeContiguousOnes) {
    if (!testsupport::requireTool("qrencode")) return;
    qrtest::Modules m;
    ASSERT_TRUE(qrfind::qrencodeSymbol(8, 'M', "padded rows", m));
    Drawing d;
    d.modulePixels = 3.5f;
    d.angleDegrees = 300.0f;
    d.blurSigma = 0.7f;
    Scene s = qrfind::drawSymbol(m, d);
    const int pad = 13, stride = s.width + pad;
    std::vector<uint8_t> padded(size_t(stride) * s.height, 0);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) padded[size_t(y) * stride + x] = s.pixels[size_t(y) * s.width + x];
    qor::matrix<uint8_t> img(s.height, s.width, padded.data(), stride, 1);
    Point2f region[4];
    s.region(region);
    QRPatternsDetector a, b;
    qor::matrix<Correspondence> ga, gb;
    ASSERT_EQ(a.findCenters(img, region, ga, nullptr), m.side);
    qor::matrix<uint8_t> flat = s.view();
    ASSERT_EQ(b.findCenters(flat, region, gb, nullptr), m.side);
    ASSERT_EQ(ga.rows, gb.rows);
    for (int r = 0; r < ga.rows; ++r)
        for (int c = 0; c < ga.cols; ++c) {
            EXPECT_EQ(ga(r, c).image.x, gb(r, c).image.x);
            EXPECT_EQ(ga(r, c).image.y, gb(r, c).image.y);
        }
    EXPECT_EQ(qrfind::decodeModules(qrfind::sampleThroughGrid(img, ga, m.side, false), m.side), "padded rows");
}

}  // namespace

// A caller's version replaces only a version that no version information
// confirmed (below 7): versions 1 to 6 give the caller's side and report it
// as unconfirmed, while a version 7 or 8 symbol, confirmed by its version
// blocks, keeps its side and reports nothing to replace. Without a caller's
// version the estimate holds again.
TEST(QrGridRobustness, VersionInPlaceOfTheEstimateOnlyBelowSeven) {
    if (!testsupport::requireTool("qrencode")) return;
    for (int v : {1, 3, 6, 7, 8}) {
        qrtest::Modules m;
        ASSERT_TRUE(qrfind::qrencodeSymbol(v, 'M', "in place " + std::to_string(v), m));
        Drawing d;
        d.modulePixels = 5.0f;
        Scene s = qrfind::drawSymbol(m, d);
        qor::matrix<uint8_t> img = s.view();
        Point2f region[4];
        s.region(region);
        QRPatternsDetector det;
        qor::matrix<Correspondence> grid;
        ASSERT_EQ(det.findCenters(img, region, grid, nullptr), m.side) << v;
        EXPECT_EQ(det.unconfirmedVersion(), v < 7 ? v : 0) << v;
        const int other = v == 1 ? 2 : v - 1;
        det.setVersionInPlaceOfEstimate(other);
        const int side = det.findCenters(img, region, grid, nullptr);
        EXPECT_EQ(side, v < 7 ? 4 * other + 17 : m.side) << v;
        EXPECT_EQ(det.unconfirmedVersion(), v < 7 ? other : 0) << v;
        det.setVersionInPlaceOfEstimate(0);
        EXPECT_EQ(det.findCenters(img, region, grid, nullptr), m.side) << v;
        EXPECT_TRUE(det.reachedMeasurement()) << v;
    }
    // A blank image: no search reaches the measurement.
    std::vector<uint8_t> blank(200 * 200, 255);
    qor::matrix<uint8_t> img(200, 200, blank.data());
    Point2f region[4];
    qrfind::regionOf(0.0f, 0.0f, 200.0f, 200.0f, region);
    QRPatternsDetector det;
    qor::matrix<Correspondence> grid;
    EXPECT_EQ(det.findCenters(img, region, grid, nullptr), 0);
    EXPECT_FALSE(det.reachedMeasurement());
    EXPECT_EQ(det.unconfirmedVersion(), 0);
}
