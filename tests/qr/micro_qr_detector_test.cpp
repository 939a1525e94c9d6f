// Micro QR detection and frame fit on symbols of qrencode and zint drawn
// through known projective maps: the single finder, the side from the timing
// patterns, the corners against the drawing's truth, and the text through a
// test-side sampler and the decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "MicroQRDecoder.h"
#include "MicroQRPatternsDetector.h"
#include "micro_qr_test_helpers.h"
#include "qr_test_helpers.h"
#include "support/test_support.h"

namespace {

using mqrtest::symbolInfo;
using qrtest::Modules;
using testsupport::GrayImage;

// Reads the finder outline that detection keeps for the frame fit.
class MicroQRTestAccess : public MicroQRPatternsDetector {
public:
    const Quad16* outline() const {
        return contourAnalyzer && contourAnalyzer->foundCount > 0 ? &contourAnalyzer->found[0] : nullptr;
    }
};

struct Scene {
    GrayImage image;
    mqrtest::Projection projection;
};

Scene draw(const Modules& m, double px, double degrees, double perspective, int margin = 4) {
    Scene s;
    s.projection = mqrtest::makeProjection(m.side, px, degrees, perspective, margin, s.image.width, s.image.height);
    s.image = mqrtest::renderSymbol(m, s.projection, s.image.width, s.image.height);
    return s;
}

// The largest distance of a fitted corner from the nearest true outline corner
// (pixel-centre coordinates).
double cornerError(const Scene& s, int side, const uint16_t c[8]) {
    const double u[4] = {0, double(side), double(side), 0}, v[4] = {0, 0, double(side), double(side)};
    double worst = 0;
    for (int k = 0; k < 4; ++k) {
        double best = 1e9;
        for (int j = 0; j < 4; ++j) {
            double x, y;
            s.projection.apply(u[j], v[j], x, y);
            best = std::min(best, std::hypot(x - 0.5 - c[k], y - 0.5 - c[4 + k]));
        }
        worst = std::max(worst, best);
    }
    return worst;
}

qor::matrix<uint8_t> view(GrayImage& img) { return qor::matrix<uint8_t>(img.height, img.width, img.pixels.data()); }

// Every symbol number at 3 to 8 pixels per module, upright, rotated 30, 90 and
// 180 degrees, without and with perspective. Without perspective and with mild
// perspective from 4 pixels per module every symbol is read; with 3 pixels per
// module or strong perspective nearly every one.
TEST(MicroQrDetector, GeneratedSymbolsAtEveryScaleAngleAndPerspective) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(21);
    const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    int strictFailures = 0, hardCases = 0, hardFailures = 0;
    for (int sn = 0; sn < 8; ++sn) {
        const auto& sym = symbolInfo(sn);
        for (int px = 3; px <= 8; ++px)
            for (double degrees : {0.0, 30.0, 90.0, 180.0})
                for (double perspective : {0.0, 0.05, 0.1}) {
                    std::string text;
                    const int n = 1 + int(rng() % uint32_t(sym.capacity[sn == 0 ? 0 : 1]));
                    for (int i = 0; i < n; ++i) text += sn == 0 ? char('0' + rng() % 10) : kAlnum[rng() % 45];
                    Modules m;
                    ASSERT_TRUE(mqrtest::qrencodeMicro(sym.version, sym.level, "", text, m)) << text;
                    const Scene s = draw(m, px, degrees, perspective);
                    const mqrtest::MicroRead r = mqrtest::readMicroQr(s.image);
                    const bool ok = r.decoded && r.text == text;
                    const bool hard = px == 3 || perspective > 0.06;
                    char what[160];
                    std::snprintf(what, sizeof what, "%s %d px %.0f deg perspective %.2f: detected %d side %d text '%s'",
                                  sym.name, px, degrees, perspective, r.detected, r.side, r.text.c_str());
                    if (ok) {
                        EXPECT_EQ(r.side, sym.side) << what;
                        EXPECT_EQ(r.symbolNumber, uint32_t(sn)) << what;
                        EXPECT_LE(cornerError(s, m.side, r.corners), 1.0 + 0.5 * px) << what;  // within half a module
                    }
                    if (hard) {
                        ++hardCases;
                        if (!ok) {
                            ++hardFailures;
                            std::printf("  not read (hard case): %s\n", what);
                        }
                    } else if (!ok) {
                        ++strictFailures;
                        ADD_FAILURE() << what;
                    }
                }
    }
    EXPECT_EQ(strictFailures, 0);
    std::printf("hard cases: %d of %d not read\n", hardFailures, hardCases);
    EXPECT_LE(hardFailures * 20, hardCases);  // at least 95 % of the hard cases
}

TEST(MicroQrDetector, ZintSymbolsRotatedAndInPerspective) {
    if (!testsupport::requireTool("zint")) return;
    struct Case {
        std::string options, text;
    };
    const std::vector<Case> cases = {
        {"--vers=1", "31415"},
        {"--vers=2 --secure=1", "MICRO"},
        {"--vers=2 --secure=2", "9876543"},
        {"--vers=3 --secure=1", "Micro QR"},
        {"--vers=3 --secure=2", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"--vers=4 --secure=1", "1234 ABCD abcd"},
        {"--vers=4 --secure=2", "h\xC3\xA9llo w\xC3\xB6rld"},
        {"--vers=4 --secure=3", "42 IS IT"},
    };
    for (const Case& c : cases)
        for (double degrees : {12.0, 135.0, 270.0}) {
            Modules m;
            ASSERT_TRUE(mqrtest::zintMicro(c.options, c.text, m)) << c.options;
            const Scene s = draw(m, 5, degrees, 0.05);
            const mqrtest::MicroRead r = mqrtest::readMicroQr(s.image);
            EXPECT_TRUE(r.decoded) << c.options << " " << degrees;
            EXPECT_EQ(r.text, c.text) << c.options << " " << degrees;
            EXPECT_EQ(r.side, m.side);
        }
}

// Where ZXingReader reads Micro QR, it reads the same texts from the same images.
TEST(MicroQrDetector, AgreesWithZxingReader) {
    if (!testsupport::requireTool("qrencode") || !testsupport::requireTool("ZXingReader")) return;
    std::mt19937 rng(8);
    int both = 0;
    for (int sn = 0; sn < 8; ++sn) {
        const auto& sym = symbolInfo(sn);
        std::string text;
        for (int i = 0; i < sym.capacity[0]; ++i) text += char('0' + rng() % 10);
        Modules m;
        ASSERT_TRUE(mqrtest::qrencodeMicro(sym.version, sym.level, "", text, m));
        for (double degrees : {0.0, 30.0}) {
            const Scene s = draw(m, 4, degrees, 0.05);
            const std::string theirs =
                mqrtest::zxingMicroText(s.image, std::string("agree_") + sym.name + "_" + std::to_string(int(degrees)));
            const mqrtest::MicroRead ours = mqrtest::readMicroQr(s.image);
            EXPECT_EQ(ours.text, text) << sym.name << " " << degrees;
            if (!theirs.empty()) {
                EXPECT_EQ(theirs, ours.text) << sym.name << " " << degrees;
                ++both;
            }
        }
    }
    EXPECT_GT(both, 8);  // ZXingReader reads most of them
}

TEST(MicroQrDetector, TwoOrThreeFinderPatternsAreRejected) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules a, b;
    ASSERT_TRUE(mqrtest::qrencodeMicro(3, 'L', "", "LEFT", a));
    ASSERT_TRUE(mqrtest::qrencodeMicro(3, 'L', "", "RIGHT", b));
    // Side by side with a light gap of four modules.
    const int px = 5, gap = 4, margin = 4;
    GrayImage img;
    img.width = (2 * a.side + gap + 2 * margin) * px;
    img.height = (a.side + 2 * margin) * px;
    img.pixels.assign(size_t(img.width) * img.height, 255);
    for (int r = 0; r < a.side; ++r)
        for (int c = 0; c < a.side; ++c)
            for (int y = 0; y < px; ++y)
                for (int x = 0; x < px; ++x) {
                    if (a.dark(r, c)) img.at((margin + c) * px + x, (margin + r) * px + y) = 0;
                    if (b.dark(r, c)) img.at((margin + a.side + gap + c) * px + x, (margin + r) * px + y) = 0;
                }
    ASSERT_TRUE(mqrtest::readMicroQr(img).detected == false);
    // A QR symbol has three finder patterns.
    Modules qr;
    ASSERT_TRUE(qrtest::qrencodeModules("-v 1", "QR", qr));
    Scene s = draw(qr, 5, 0, 0);
    EXPECT_FALSE(mqrtest::readMicroQr(s.image).detected);
    // Each symbol alone is read.
    Scene left = draw(a, px, 0, 0);
    EXPECT_EQ(mqrtest::readMicroQr(left.image).text, "LEFT");
}

TEST(MicroQrDetector, PatternCentreIsWrittenIntoTheRegion) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(mqrtest::qrencodeMicro(2, 'L', "", "12345", m));
    for (double degrees : {0.0, 40.0}) {
        Scene s = draw(m, 6, degrees, 0.0);
        qor::matrix<uint8_t> image = view(s.image);
        Point2f region[4] = {{0.0f, float(s.image.height)},
                             {0.0f, 0.0f},
                             {float(s.image.width), 0.0f},
                             {float(s.image.width), float(s.image.height)}};
        MicroQRPatternsDetector det;
        ASSERT_TRUE(det.detectMicroQR(image, region));
        double x, y;
        s.projection.apply(3.5, 3.5, x, y);  // the run scan's coordinates: pixel p spans [p, p + 1)
        EXPECT_NEAR(region[0].x, x, 1.0);
        EXPECT_NEAR(region[0].y, y, 1.0);
        EXPECT_EQ(det.foundPatternCount(), 1);
    }
}

// The finder's outer corner of an upright M1: 11 modules along both edges (7
// for the finder, 2 for each of the dark timing modules in columns 8 and 10).
TEST(MicroQrDetector, M1CountsElevenOnBothEdges) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(mqrtest::qrencodeMicro(1, 'L', "", "777", m));
    Scene s = draw(m, 6, 0, 0);
    qor::matrix<uint8_t> image = view(s.image);
    MicroQRTestAccess det;
    ASSERT_TRUE(det.detectMicroQR(image, nullptr));
    const Quad16* q = det.outline();
    ASSERT_NE(q, nullptr);
    // The outline corner nearest the symbol's top-left corner and its neighbours.
    double tx, ty;
    s.projection.apply(0, 0, tx, ty);
    int k = 0;
    for (int i = 1; i < 4; ++i)
        if (std::hypot(q->x[i] - tx, q->y[i] - ty) < std::hypot(q->x[k] - tx, q->y[k] - ty)) k = i;
    const Point2f a{float(q->x[k]), float(q->y[k])};
    const Point2f b{float(q->x[(k + 1) % 4]), float(q->y[(k + 1) % 4])};
    const Point2f c{float(q->x[(k + 3) % 4]), float(q->y[(k + 3) % 4])};
    const Point2f z{float(q->cx), float(q->cy)};
    Point2f end;
    EXPECT_EQ(det.countTimingModules(image, a, b, z, end), 11);
    EXPECT_EQ(det.countTimingModules(image, a, c, z, end), 11);
    // From the opposite corner the edges run into the data region.
    const Point2f o{float(q->x[(k + 2) % 4]), float(q->y[(k + 2) % 4])};
    EXPECT_FALSE(det.countTimingModules(image, o, b, z, end) == 11 && det.countTimingModules(image, o, c, z, end) == 11);
}

// A timing module whose dark run is 1.6 pitches long ends the count there; one
// of 1.4 pitches is taken as a module.
TEST(MicroQrDetector, OverlongTimingRunEndsTheCount) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(mqrtest::qrencodeMicro(4, 'L', "", "0", m));
    const int px = 10, margin = 4;
    for (const auto& c : {std::make_pair(6, true), std::make_pair(4, false)}) {
        // Upright, pixel-exact: module (r, c) covers pixels margin*px + c*px ...
        GrayImage img;
        img.width = img.height = (m.side + 2 * margin) * px;
        img.pixels.assign(size_t(img.width) * img.height, 255);
        for (int r = 0; r < m.side; ++r)
            for (int col = 0; col < m.side; ++col)
                if (m.dark(r, col))
                    for (int y = 0; y < px; ++y)
                        for (int x = 0; x < px; ++x) img.at((margin + col) * px + x, (margin + r) * px + y) = 0;
        // Lengthen the dark timing module in row 0, column 8 into column 9.
        for (int y = 0; y < px; ++y)
            for (int x = 0; x < c.first; ++x) img.at((margin + 9) * px + x, margin * px + y) = 0;
        qor::matrix<uint8_t> image = view(img);
        MicroQRTestAccess det;
        ASSERT_TRUE(det.detectMicroQR(image, nullptr));
        const Quad16* q = det.outline();
        ASSERT_NE(q, nullptr);
        int k = 0;
        for (int i = 1; i < 4; ++i)
            if (q->x[i] + q->y[i] < q->x[k] + q->y[k]) k = i;  // top-left corner
        const Point2f a{float(q->x[k]), float(q->y[k])};
        // Its neighbour along the top edge: the one with the larger x.
        const int n1 = (k + 1) % 4, n3 = (k + 3) % 4;
        const int right = q->x[n1] > q->x[n3] ? n1 : n3, down = right == n1 ? n3 : n1;
        const Point2f b{float(q->x[right]), float(q->y[right])};
        const Point2f d{float(q->x[down]), float(q->y[down])};
        const Point2f z{float(q->cx), float(q->cy)};
        Point2f end;
        EXPECT_EQ(det.countTimingModules(image, a, b, z, end), c.second ? 0 : 17) << c.first;
        EXPECT_EQ(det.countTimingModules(image, a, d, z, end), 17);
        uint16_t corners[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const int side = det.fitMicroQRFrame(image, corners);
        if (c.second) {
            // The other corners of the outline give no equal counts either.
            EXPECT_EQ(side, 0);
            EXPECT_EQ(corners[0], 1);
            EXPECT_EQ(corners[7], 8);
        } else {
            EXPECT_EQ(side, 17);
        }
    }
}

// Unequal counts on the two edges reject that corner; with one timing pattern
// wiped out no corner of the outline qualifies.
TEST(MicroQrDetector, DamagedTimingPatternIsRejected) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(mqrtest::qrencodeMicro(3, 'M', "", "DAMAGE", m));
    for (int c = 8; c < m.side; ++c) m.set(0, c, false);
    Scene s = draw(m, 6, 20, 0);
    qor::matrix<uint8_t> image = view(s.image);
    MicroQRPatternsDetector det;
    ASSERT_TRUE(det.detectMicroQR(image, nullptr));
    uint16_t corners[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(det.fitMicroQRFrame(image, corners), 0);
    for (uint16_t v : corners) EXPECT_EQ(v, 9);
}

// Garbage, empty and tiny frames, symbols cut by the image border and a fit
// without detection give clear failures, never a crash (also under the
// sanitizers).
TEST(MicroQrDetector, GarbageFramesAndCutSymbols) {
    MicroQRPatternsDetector det;
    uint16_t corners[8] = {};
    qor::matrix<uint8_t> empty;
    EXPECT_FALSE(det.detectMicroQR(empty, nullptr));
    EXPECT_EQ(det.fitMicroQRFrame(empty, corners), 0);
    std::mt19937 rng(4);
    for (int size : {1, 3, 9, 40, 200}) {
        for (int kind = 0; kind < 3; ++kind) {
            GrayImage img;
            img.width = img.height = size;
            img.pixels.resize(size_t(size) * size);
            for (auto& p : img.pixels) p = kind == 0 ? 0 : kind == 1 ? 255 : (rng() % 2 ? 255 : 0);
            const mqrtest::MicroRead r = mqrtest::readMicroQr(img);
            EXPECT_FALSE(r.decoded) << size << " " << kind;
            qor::matrix<uint8_t> image = view(img);
            MicroQRPatternsDetector fresh;
            EXPECT_EQ(fresh.fitMicroQRFrame(image, corners), 0);
            EXPECT_EQ(fresh.fitMicroQRFrame(image, nullptr), 0);
        }
    }
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(mqrtest::qrencodeMicro(4, 'L', "", "CUT BY THE BORDER", m));
    const Scene whole = draw(m, 5, 10, 0.05);
    // Crops that cut through the symbol on each side and at a corner.
    const int w = whole.image.width, h = whole.image.height;
    const int cuts[5][4] = {{0, 0, w - 25, h}, {25, 0, w, h}, {0, 0, w, h - 25}, {0, 25, w, h}, {0, 0, w - 30, h - 30}};
    for (const auto& c : cuts) {
        GrayImage crop;
        crop.width = c[2] - c[0];
        crop.height = c[3] - c[1];
        for (int y = c[1]; y < c[3]; ++y)
            for (int x = c[0]; x < c[2]; ++x) crop.pixels.push_back(whole.image.at(x, y));
        const mqrtest::MicroRead r = mqrtest::readMicroQr(crop);
        if (r.side) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_LT(r.corners[k], crop.width);
                EXPECT_LT(r.corners[4 + k], crop.height);
            }
        }
        EXPECT_TRUE(!r.decoded || r.text == "CUT BY THE BORDER");
    }
    // A symbol without a quiet zone at the border, and one drawn at its full
    // size right at the border.
    const Scene tight = draw(m, 5, 0, 0, 0);
    const mqrtest::MicroRead r = mqrtest::readMicroQr(tight.image);
    EXPECT_TRUE(!r.decoded || r.text == "CUT BY THE BORDER");
}

}  // namespace

// Symbols of two and a half pixels per module, upright and turned by 10 to 70
// degrees: the finder's outline (whose contour the pixel grid joins to the
// timing modules or cuts into more corners) and the side from timing runs of
// two to four pixels. Each fitted frame has the symbol's side and corners
// within a module of the true ones, and nearly every symbol is fitted.
TEST(MicroQrDetector, FramesOfSymbolsOfTwoAndAHalfPixelsPerModule) {
    if (!testsupport::requireTool("qrencode")) return;
    int cases = 0, fitted = 0;
    for (int sn = 0; sn < 8; ++sn) {
        const auto& sym = symbolInfo(sn);
        Modules m;
        ASSERT_TRUE(mqrtest::qrencodeMicro(sym.version, sym.level, "", std::string(size_t(sym.capacity[0]), '7'), m));
        for (double degrees : {0.0, 10.0, 25.0, 45.0, 70.0, 160.0}) {
            Scene s = draw(m, 2.5, degrees, 0.0);
            qor::matrix<uint8_t> image = view(s.image);
            MicroQRPatternsDetector det;
            ++cases;
            uint16_t corners[8] = {};
            const int side = det.detectMicroQR(image, nullptr) ? det.fitMicroQRFrame(image, corners) : 0;
            if (side == 0) {
                std::printf("  not fitted: %s at %.0f degrees\n", sym.name, degrees);
                continue;
            }
            ++fitted;
            EXPECT_EQ(side, sym.side) << sym.name << " " << degrees;
            EXPECT_LE(cornerError(s, m.side, corners), 2.5) << sym.name << " " << degrees;
        }
    }
    std::printf("%d of %d fitted\n", fitted, cases);
    EXPECT_GE(fitted * 10, cases * 9);
}
