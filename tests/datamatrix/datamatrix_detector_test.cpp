// DataMatrix detection on symbols made by dmtxwrite and zint, drawn into gray
// frames: the decoded text and the outline, the stages' refusals and the
// transform estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "DataMatrixDecoder.h"
#include "DataMatrixDetector.h"
#include "DataMatrixSymbolAttributes.h"
#include "dm_scene.h"
#include "dm_test_helpers.h"
#include "math/captured_log.h"
#include "support/test_support.h"

using namespace dmtest;

namespace {

// Module -> image: rotation by 30 degrees, 7 pixels a module, some perspective.
void tiltedModuleToImage(float x, float y, float& X, float& Y) {
    const Matrix3x3 T(6.06f, 3.5f, 0.0004f, 3.5f, -6.06f, 0.0002f, 100.0f, 200.0f, 1.0f);
    const Vector3f v = transformPoint(Vector3f{x, y, 1.0f}, T);
    X = v.x / v.z;
    Y = v.y / v.z;
}

struct ReadResult {
    bool detected = false;
    int version = -1;
    int status = 1;
    std::string text;
    double cornerError = 1e9;  // largest corner distance in pixels
};

// Detects on the gray scene, samples the modules from its thresholded copy
// (the detection pass hands the binarised crop) and decodes them.
ReadResult readScene(Scene& scene, DataMatrixDetector& detector) {
    ReadResult out;
    qor::matrix<uint8_t> view = matrixView(scene.image);
    out.detected = detector.detect(view);
    out.version = detector.getVersion();
    if (!out.detected) return out;
    testsupport::GrayImage binary = thresholded(scene.image);
    qor::matrix<uint8_t> bview = matrixView(binary);
    qor::matrix<uint8_t> modules;
    if (!detector.align(bview, modules)) return out;
    for (int r = 0; r < modules.rows; ++r)
        for (int c = 0; c < modules.cols; ++c) modules(r, c) = modules(r, c) < 128 ? 0 : 255;
    DataMatrixDecoder state;
    out.status = decodeDataMatrix(state, modules, uint32_t(out.version));
    if (out.status == 0) out.text = state.text;
    const Quad16 q = detector.codeCorners();
    out.cornerError = 0.0;
    for (int k = 0; k < 4; ++k)
        out.cornerError = std::max(out.cornerError, std::hypot(q.x[k] - scene.cornerX[k], q.y[k] - scene.cornerY[k]));
    return out;
}

ReadResult readScene(Scene& scene) {
    DataMatrixDetector detector;
    return readScene(scene, detector);
}

SceneSpec specFor(const Modules& m, double module, double angle) {
    SceneSpec setup;
    setup.moduleSize = module;
    setup.angleDegrees = angle;
    const double diagonal = module * std::hypot(double(m.cols), double(m.rows));
    setup.width = setup.height = int(diagonal + 4 * module + 40);
    return setup;
}

// A text that fills the size's data codewords but two (ASCII scheme).
std::string fillingText(int rows, int cols, uint32_t seed) {
    const int v = versionIndexFor(rows, cols);
    return schemeText('a', std::max(1, int(DataMatrixSymbolAttributes[v].dataCodewords) - 2), seed);
}

}  // namespace

// Square sizes from 10 x 10 to 64 x 64 and four rectangles, modules of 3 to
// 10 pixels, rotations spread over the full turn, both polarities, and a
// distorted variant with perspective (the top side 4 % shorter) and a blur of
// 0.15 module (at most 1.2 pixels). A read must give the input text and the
// outline within one module; a wrong text is never accepted. Sharp symbols
// are all read; of the distorted ones at most one in twelve may be missed.
TEST(DataMatrixDetector, ReadsGeneratedSymbolsInFrames) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const char* sizes[] = {"10x10", "12x12", "14x14", "16x16", "20x20", "24x24", "32x32",
                           "40x40", "48x48", "64x64", "8x18",  "12x26", "16x36", "16x48"};
    int distorted = 0, distortedRead = 0;
    uint32_t seed = 1;
    for (const char* size : sizes) {
        int rows = 0, cols = 0;
        ASSERT_EQ(sscanf(size, "%dx%d", &rows, &cols), 2);
        const std::string text = fillingText(rows, cols, seed++);
        Modules m;
        ASSERT_TRUE(dmtxwriteSymbol(text, size, 'a', m)) << size;
        ASSERT_EQ(m.rows, rows);
        for (double module : {3.0, 4.0, 6.0, 10.0})
            for (int variant = 0; variant < 4; ++variant) {
                SceneSpec setup = specFor(m, module, std::fmod(37.0 * (seed + variant) + 11.0 * module, 360.0));
                setup.lightOnDark = variant & 1;
                const bool distort = variant & 2;
                setup.perspective = distort ? 0.04 : 0.0;
                setup.blurSigma = distort ? std::min(1.2f, 0.15f * float(module)) : 0.0f;
                Scene scene = drawScene(m, setup);
                const ReadResult r = readScene(scene);
                SCOPED_TRACE(std::string(size) + " module " + std::to_string(module) + " angle " +
                             std::to_string(setup.angleDegrees) + " variant " + std::to_string(variant));
                if (r.status == 0) {
                    EXPECT_EQ(r.text, text);
                    EXPECT_EQ(r.version, versionIndexFor(rows, cols));
                    EXPECT_LT(r.cornerError, module);
                }
                if (distort) {
                    ++distorted;
                    distortedRead += r.status == 0;
                } else {
                    EXPECT_EQ(r.status, 0);
                }
            }
    }
    EXPECT_GE(distortedRead * 12, distorted * 11) << distortedRead << " of " << distorted;
}

// The other generator, and symbols rotated by multiples of 90 degrees with
// the quiet zone of a printed label.
TEST(DataMatrixDetector, ReadsZintSymbolsAtQuarterTurns) {
    if (!testsupport::requireTool("zint")) return;
    const struct {
        const char* options;
        const char* data;
    } cases[] = {{"", "zint 0123456789"}, {"--square", "Quarter turns of a label"}, {"--vers=28", "RECT 12x36"}};
    for (const auto& c : cases) {
        Modules m;
        ASSERT_TRUE(zintSymbol(c.options, c.data, m)) << c.options;
        for (double angle : {0.0, 90.0, 180.0, 270.0}) {
            SCOPED_TRACE(std::string(c.data) + " " + std::to_string(angle));
            Scene scene = drawScene(m, specFor(m, 5.0, angle));
            const ReadResult r = readScene(scene);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.text, c.data);
            EXPECT_LT(r.cornerError, 5.0);
        }
    }
}

// A 12 x 12 symbol whose frame is taken for 11 x 11 (index 2): the walk along
// the clock borders fits the neighbouring square sizes, settles on 12 x 12
// (index 3) with its log line, and the symbol then reads.
TEST(DataMatrixDetector, WrongFirstSizeIsCorrectedOnTheClockBorders) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string text = fillingText(12, 12, 7);
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(text, "12x12", 'a', m));
    Scene scene = drawScene(m, specFor(m, 8.0, 20.0));
    qor::matrix<uint8_t> view = matrixView(scene.image);

    DataMatrixDetector d;
    d.image = &view;
    d.detectionPerformed = 1;
    ASSERT_TRUE(d.findLshapeCandidates());
    int version = -1;
    bool refined = false;
    for (int i = 0; i < d.candidates.size() && !refined; ++i) {
        d.frame.clear();
        refined = d.refineCodeFrame(d.candidates[i], version);
    }
    ASSERT_TRUE(refined);
    ASSERT_GE(version, 2);
    ASSERT_LE(version, 4);
    // Take the frame for one module less each way, as a short measurement would.
    d.frame.columns = d.frame.rows = 11;
    ASSERT_GE(d.calcTansform(d.frame), 0.0f);

    mathtest::CapturedLog log;
    int result = -1;
    ASSERT_TRUE(d.trackNavigationPattern(2, result));
    EXPECT_EQ(result, 3);
    EXPECT_TRUE(log.contains("INFO", "DM code version changed to (12 by 12 ) modulus"));
    EXPECT_EQ(d.frame.columns, 12);
    d.versionIndex = result;
    testsupport::GrayImage binary = thresholded(scene.image);
    qor::matrix<uint8_t> bview = matrixView(binary), modules;
    ASSERT_TRUE(d.align(bview, modules));
    for (int r = 0; r < modules.rows; ++r)
        for (int c = 0; c < modules.cols; ++c) modules(r, c) = modules(r, c) < 128 ? 0 : 255;
    DataMatrixDecoder state;
    ASSERT_EQ(decodeDataMatrix(state, modules, 3), 0);
    EXPECT_EQ(std::string(state.text), text);
}

// A rectangle never changes its size: the check runs for square symbols only.
// And the walk counts: 8 x 18 takes fourteen steps along the top and four
// along the right column.
TEST(DataMatrixDetector, RectangleWalkCountsItsSteps) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(fillingText(8, 18, 3), "8x18", 'a', m));
    Scene scene = drawScene(m, specFor(m, 7.0, 0.0));
    DataMatrixDetector d;
    ReadResult r = readScene(scene, d);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(d.getVersion(), 45);
    EXPECT_EQ(d.frame.topPoints.size(), 2 + 14);
    EXPECT_EQ(d.frame.rightPoints.size(), 2 + 4);
    EXPECT_EQ(d.frame.cornerPoints.size(), 1);
}

// calcTansform: exact points give the transform with no error; too few
// points give -1; a degenerate set that the estimate cannot fit is reported
// as a failure (never as the 0 of a perfect fit) and refused by both stages.
TEST(DataMatrixDetector, TransformEstimateReportsFailureApartFromAPerfectFit) {
    DataMatrixDetector d;
    const auto image = tiltedModuleToImage;
    DataMatrixCodeFrame f;
    f.columns = f.rows = 16;
    float X, Y;
    for (int k = 0; k < 10; ++k) {
        image(k + 0.5f, -15.5f, X, Y);
        f.topPoints.push_back({X, Y, k + 0.5f, -0.5f});
        image(15.5f, -(k + 0.5f), X, Y);
        f.rightPoints.push_back({X, Y, -0.5f, k + 0.5f});
    }
    image(0.5f, -0.5f, X, Y);
    f.cornerPoints.push_back({X, Y, 0.5f, 0.5f});
    const float e = d.calcTansform(f);
    EXPECT_GE(e, 0.0f);
    EXPECT_LT(e, 1e-3f);
    for (float x : {0.0f, 16.0f})
        for (float y : {0.0f, -16.0f}) {
            image(x, y, X, Y);
            const Vector3f v = transformPoint(Vector3f{x, y, 1.0f}, f.transform);
            EXPECT_NEAR(v.x / v.z, X, 0.05f);
            EXPECT_NEAR(v.y / v.z, Y, 0.05f);
        }
    EXPECT_NEAR(DataMatrixDetector::moduleSize(f), 7.0f * std::sqrt(2.0f) / 1.44f, 0.05f);

    // One corner point with two points on each border: 2 + 2 + 2 x 1 = 6 records.
    DataMatrixCodeFrame six = f;
    six.topPoints.resize(2);
    six.rightPoints.resize(2);
    EXPECT_GE(d.calcTansform(six), 0.0f);

    DataMatrixCodeFrame few;
    few.columns = few.rows = 10;
    few.cornerPoints.push_back({1.0f, 2.0f, 0.5f, 0.5f});
    {
        mathtest::CapturedLog log;
        EXPECT_EQ(d.calcTansform(few), kTransformNotComputed);
        EXPECT_TRUE(log.contains("ERROR", "Not sufficient number of points (0, >= 4 required)"));
    }
    DataMatrixCodeFrame sizeless = f;
    sizeless.columns = 0;
    EXPECT_EQ(d.calcTansform(sizeless), kTransformNotComputed);

    // Every image point the same: no homography fits.
    DataMatrixCodeFrame degenerate = f;
    for (int i = 0; i < degenerate.topPoints.size(); ++i) degenerate.topPoints[i].x = degenerate.topPoints[i].y = 50.0f;
    for (int i = 0; i < degenerate.rightPoints.size(); ++i)
        degenerate.rightPoints[i].x = degenerate.rightPoints[i].y = 50.0f;
    degenerate.cornerPoints[0].x = degenerate.cornerPoints[0].y = 50.0f;
    {
        mathtest::CapturedLog log;
        const float failed = d.calcTansform(degenerate);
        EXPECT_EQ(failed, kTransformFailed);
        EXPECT_LT(failed, 0.0f);
        EXPECT_TRUE(log.contains("ERROR", "Homography transform calculation failed"));
    }
    const Matrix3x3 identity;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(degenerate.transform.m[i], identity.m[i]);
    // The clock walk refuses such a frame (its module size is below 2 pixels).
    d.frame = degenerate;
    d.frame.transform = identity;
    qor::matrix<uint8_t> blank(64, 64);
    d.image = &blank;
    int result = -1;
    EXPECT_FALSE(d.trackNavigationPattern(1, result));
}

// The estimate samples its points at random; with noisy points and outliers
// different samples give different transforms. It draws from a generator of
// its own, seeded alike each time, so the same points give the same transform
// and error whatever drew from the C library's rand before.
TEST(DataMatrixDetector, TransformEstimateDoesNotDependOnEarlierRandomDraws) {
    const auto image = tiltedModuleToImage;
    // 40 points on each border (more than the 50 inliers that the refit keeps
    // at most), each off by up to half a pixel, every seventh far off.
    DataMatrixCodeFrame f;
    f.columns = f.rows = 44;
    float X, Y;
    uint32_t noise = 12345;
    auto jitter = [&]() {
        noise = noise * 1103515245u + 12345u;
        return float((noise >> 16) % 1000) / 1000.0f - 0.5f;
    };
    for (int k = 0; k < 40; ++k) {
        const float off = k % 7 == 3 ? 6.0f : 0.0f;
        image(k + 0.5f, -43.5f, X, Y);
        f.topPoints.push_back({X + jitter() + off, Y + jitter(), k + 0.5f, -0.5f});
        image(43.5f, -(k + 0.5f), X, Y);
        f.rightPoints.push_back({X + jitter(), Y + jitter() - off, -0.5f, k + 0.5f});
    }
    image(0.5f, -0.5f, X, Y);
    f.cornerPoints.push_back({X, Y, 0.5f, 0.5f});

    DataMatrixDetector d;
    std::vector<float> errors;
    std::vector<Matrix3x3> transforms;
    for (const unsigned seed : {1u, 7u, 99u, 12345u}) {
        std::srand(seed);
        for (unsigned i = 0; i < seed % 13; ++i) (void)std::rand();
        DataMatrixCodeFrame g = f;
        errors.push_back(d.calcTansform(g));
        transforms.push_back(g.transform);
    }
    ASSERT_GE(errors[0], 0.0f);
    for (size_t i = 1; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i], errors[0]) << i;
        for (int k = 0; k < 9; ++k) EXPECT_EQ(transforms[i].m[k], transforms[0].m[k]) << i << " " << k;
    }
}

// A refused image resets the detector first: nothing of the previous symbol
// stays readable. Before any detection the version is -1 with its log line.
TEST(DataMatrixDetector, RefusedImageLeavesNoEarlierSymbol) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    DataMatrixDetector d;
    {
        mathtest::CapturedLog log;
        EXPECT_EQ(d.getVersion(), -1);
        EXPECT_TRUE(log.contains("ERROR", "Detection is not performed yet. Getting code version failed."));
    }
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol("reset me", "14x14", 'a', m));
    Scene scene = drawScene(m, specFor(m, 6.0, 15.0));
    ASSERT_EQ(readScene(scene, d).status, 0);
    ASSERT_EQ(d.getVersion(), 5);

    mathtest::CapturedLog log;
    const qor::matrix<uint8_t> empty;
    EXPECT_FALSE(d.detect(empty));
    EXPECT_TRUE(log.contains("ERROR", "Input image is incorrect. Detection failed."));
    EXPECT_EQ(d.getVersion(), -1);
    EXPECT_EQ(d.frame.columns, 0);
    EXPECT_EQ(d.frame.topPoints.size(), 0);
    const Quad16 q = d.codeCorners();
    EXPECT_TRUE(log.contains("ERROR", "Wrong code version (-1). Getting aligned datamatrix failed."));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(q.x[k] | q.y[k], 0);
    qor::matrix<uint8_t> modules(3, 3);
    modules.fill(7);
    EXPECT_FALSE(d.align(matrixView(scene.image), modules));
    EXPECT_EQ(modules.rows, 3);
    EXPECT_EQ(modules(1, 1), 7);
}

// The module matrix takes the symbol's size; a light code on a dark ground
// reads inverted so that its finder modules are low; a transform that cannot
// be rescaled is refused instead of sampling through a half-updated matrix.
TEST(DataMatrixDetector, AlignResizesInvertsAndRefusesASingularTransform) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol("light", "12x12", 'a', m));
    SceneSpec setup = specFor(m, 6.0, 0.0);
    setup.lightOnDark = true;
    Scene scene = drawScene(m, setup);
    DataMatrixDetector d;
    ASSERT_TRUE(d.detect(matrixView(scene.image)));
    EXPECT_EQ(d.frame.lightOnDark, 1);
    qor::matrix<uint8_t> modules(10, 10);
    ASSERT_TRUE(d.align(matrixView(scene.image), modules));
    ASSERT_EQ(modules.rows, 12);
    ASSERT_EQ(modules.cols, 12);
    for (int r = 0; r < 12; ++r) EXPECT_LT(modules(r, 0), 128) << r;  // the finder column, light in the image
    for (int c = 0; c < 12; ++c) EXPECT_LT(modules(11, c), 128) << c;

    d.frame.transform = Matrix3x3(0, 0, 0, 0, 0, 0, 0, 0, 0);
    mathtest::CapturedLog log;
    EXPECT_FALSE(d.align(matrixView(scene.image), modules));
}

// The blur steps follow their rule b < min(1.2, 0.3 m): for a module of 3
// pixels that includes 0.85 (the list 0.1, 0.35, 0.6 stops one short of it);
// at 0.33 pixels the bound is not above 0.1 and nothing is tried.
TEST(DataMatrixDetector, BlurStepsStayBelowTheirBound) {
    const struct {
        float module;
        std::vector<float> steps;
    } cases[] = {{3.0f, {0.1f, 0.35f, 0.6f, 0.85f}},
                 {10.0f, {0.1f, 0.35f, 0.6f, 0.85f, 1.1f}},
                 {1.0f, {0.1f}},
                 {0.33f, {}}};
    for (const auto& c : cases) {
        const std::vector<float> got = dataMatrixBlurSteps(c.module);
        ASSERT_EQ(got.size(), c.steps.size()) << c.module;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.steps[i], 1e-6f);
    }
}

// Frames without a symbol: nothing is detected (a gradient, a checkerboard of
// 6-pixel squares, and noise).
TEST(DataMatrixDetector, FramesWithoutASymbolGiveNothing) {
    testsupport::GrayImage img;
    img.width = 200;
    img.height = 160;
    img.pixels.resize(size_t(img.width) * img.height);
    uint32_t state = 12345;
    for (int kind = 0; kind < 3; ++kind) {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                state = state * 1103515245u + 12345u;
                img.at(x, y) = kind == 0 ? uint8_t(x) : kind == 1 ? uint8_t(((x / 6 + y / 6) & 1) ? 220 : 30)
                                                                   : uint8_t(state >> 24);
            }
        DataMatrixDetector d;
        EXPECT_FALSE(d.detect(matrixView(img))) << kind;
        EXPECT_EQ(d.getVersion(), -1);
    }
}

// The strongest finder candidate of a drawn symbol: its corner at the L
// corner, leg 0 up the left column and leg 1 along the bottom row (each about
// the symbol's side), the colour of the ink, and a finder width of about one
// module.
TEST(DataMatrixDetector, FinderCandidateFollowsTheLAndMeasuresTheModule) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(fillingText(20, 20, 11), "20x20", 'a', m));
    for (const double module : {4.0, 7.0, 10.0})
        for (const bool light : {false, true}) {
            SCOPED_TRACE(std::to_string(module) + (light ? " light" : " dark"));
            SceneSpec setup = specFor(m, module, 12.0);
            setup.lightOnDark = light;
            Scene scene = drawScene(m, setup);
            qor::matrix<uint8_t> view = matrixView(scene.image);
            DataMatrixDetector d;
            d.image = &view;
            ASSERT_TRUE(d.findLshapeCandidates());
            const L_shape& c = d.candidates[0];
            const double side = 20 * module;
            EXPECT_NEAR(c.corner.x, scene.cornerX[0], module);
            EXPECT_NEAR(c.corner.y, scene.cornerY[0], module);
            EXPECT_NEAR(c.legs[0].x1, scene.cornerX[1], 1.5 * module);
            EXPECT_NEAR(c.legs[0].y1, scene.cornerY[1], 1.5 * module);
            EXPECT_NEAR(c.legs[1].x1, scene.cornerX[3], 1.5 * module);
            EXPECT_NEAR(c.legs[1].y1, scene.cornerY[3], 1.5 * module);
            EXPECT_NEAR(c.legs[0].length, side, 1.5 * module);
            EXPECT_EQ(c.colour, light ? L_shape::kWhite : L_shape::kBlack);
            EXPECT_NEAR(d.measureFinderWidth(c), module, 1.0);
        }
}

namespace {

// A gray image of `size` pixels drawn from module coordinates: `dark(u, v)`
// for the module point under each pixel centre, turned by `degrees` about the
// image centre, `module` pixels a module.
template <class Dark>
std::vector<uint8_t> drawModules(int size, float module, float degrees, bool inverted, Dark dark) {
    std::vector<uint8_t> pixels(size_t(size) * size);
    const float c = std::cos(degrees * 3.14159265f / 180.0f), s = std::sin(degrees * 3.14159265f / 180.0f);
    const float mid = 0.5f * float(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float dx = float(x) + 0.5f - mid, dy = float(y) + 0.5f - mid;
            const bool d = dark((c * dx + s * dy) / module, (-s * dx + c * dy) / module);
            pixels[size_t(y) * size + x] = d != inverted ? 30 : 220;
        }
    return pixels;
}

// The L whose corner is the bottom-left corner of the rectangle of half sides
// hu by hv (modules) about the image centre, legs up and right, in the
// drawing's turn.
L_shape squareCorner(int size, float module, float degrees, float hu, float hv) {
    const float c = std::cos(degrees * 3.14159265f / 180.0f), s = std::sin(degrees * 3.14159265f / 180.0f);
    const float mid = 0.5f * float(size) - 0.5f;  // in pixel indices
    auto at = [&](float u, float v) {
        return Point16(int32_t(std::lround(mid + module * (c * u - s * v))),
                       int32_t(std::lround(mid + module * (s * u + c * v))));
    };
    L_shape shape(ImagePtr(), at(-hu, hv), at(-hu, -hv), at(-hu, hv), at(hu, hv));
    shape.colour = L_shape::kBlack;
    return shape;
}

// A symbol's modules drawn centred (rows top to bottom, a quiet zone around)
// at `module` pixels a module, turned, and the L of its finder.
struct DrawnSymbol {
    int size = 0;
    std::vector<uint8_t> pixels;
    L_shape shape;
    qor::matrix<uint8_t> view() { return qor::matrix<uint8_t>(size, size, pixels.data()); }
};

DrawnSymbol drawSymbol(Modules& m, float module, float degrees, bool inverted) {
    DrawnSymbol d;
    d.size = int(module * float(std::max(m.rows, m.cols)) * 1.6f) + 40;
    auto symbol = [&](float u, float v) {
        const int c = int(std::floor(u + 0.5f * float(m.cols))), r = int(std::floor(v + 0.5f * float(m.rows)));
        return c >= 0 && r >= 0 && c < m.cols && r < m.rows && m.at(r, c) == 0;
    };
    d.pixels = drawModules(d.size, module, degrees, inverted, symbol);
    d.shape = squareCorner(d.size, module, degrees, 0.5f * float(m.cols), 0.5f * float(m.rows));
    return d;
}

}  // namespace

// The corners of a QR finder pattern's three squares are refused before the
// corner templates, turned and in both polarities; a finder without its
// centre and the corners of dmtxwrite's symbols are not.
TEST(DataMatrixDetector, CornersOnQrFinderPatternsAreToldFromDataMatrixCorners) {
    const int size = 160;
    auto finder = [](bool centre) {
        return [centre](float u, float v) {
            const float r = std::max(std::fabs(u), std::fabs(v));
            return r < 1.5f ? centre : r < 2.5f ? false : r < 3.5f;
        };
    };
    struct Case {
        float module, degrees;
        bool inverted;
        float half;   // half side of the square whose corner is the L's
        float width;  // the finder width the L measures, in modules
    };
    const Case cases[] = {{5.0f, 0.0f, false, 3.5f, 1.0f}, {4.0f, 20.0f, false, 3.5f, 1.0f},
                          {6.0f, -35.0f, true, 3.5f, 1.0f}, {5.0f, 10.0f, false, 2.5f, 1.0f},
                          {7.0f, 0.0f, true, 1.5f, 3.0f},   {3.0f, 0.0f, false, 3.5f, 1.0f}};
    for (const Case& k : cases) {
        std::vector<uint8_t> pixels = drawModules(size, k.module, k.degrees, k.inverted, finder(true));
        const qor::matrix<uint8_t> img(size, size, pixels.data());
        const L_shape shape = squareCorner(size, k.module, k.degrees, k.half, k.half);
        EXPECT_TRUE(dataMatrixCornerOnQrFinder(img, shape, k.width * k.module))
            << k.module << " px, " << k.degrees << " degrees, square " << k.half;
        std::vector<uint8_t> rings = drawModules(size, k.module, k.degrees, k.inverted, finder(false));
        const qor::matrix<uint8_t> ringsOnly(size, size, rings.data());
        EXPECT_FALSE(dataMatrixCornerOnQrFinder(ringsOnly, shape, k.width * k.module)) << "no centre, " << k.degrees;
    }

    uint32_t seed = 5;
    for (const char* name : {"10x10", "12x12", "16x16", "20x20", "24x24", "32x32", "8x18", "12x26"})
        for (const float degrees : {0.0f, 25.0f}) {
            int rows = 0, cols = 0;
            ASSERT_EQ(sscanf(name, "%dx%d", &rows, &cols), 2);
            Modules m;
            ASSERT_TRUE(dmtxwriteSymbol(fillingText(rows, cols, seed++), name, 'a', m)) << name;
            const float module = 4.0f;
            DrawnSymbol drawn = drawSymbol(m, module, degrees, false);
            EXPECT_FALSE(dataMatrixCornerOnQrFinder(drawn.view(), drawn.shape, module))
                << name << ", " << degrees << " degrees";
        }
}

// Look-alike L candidates whose sides opposite the corner show no clock are
// refused before the corner templates: a filled card, a card's border around
// a plain inside (a crop's corner alike), a linear code's bars (which change
// along one far side only) and a light card around a finer code whose quiet
// zone the L takes for its finder (the code begins one and a half finder
// widths inside); turned and in both polarities. The L
// corners of dmtxwrite symbols of several sizes, modules of 3 to 6 pixels,
// turned and in both polarities, are kept.
TEST(DataMatrixDetector, SidesWithoutAClockAreRefusedBeforeTheCornerTemplates) {
    const int size = 240;
    const float half = 10.0f;  // half side of the look-alikes' square, in modules
    auto inside = [half](float u, float v) { return std::fabs(u) < half && std::fabs(v) < half; };
    const std::vector<uint8_t> bars = [] {
        std::vector<uint8_t> b;
        uint32_t s = 7;
        while (b.size() < 64) {
            s = s * 1103515245u + 12345u;
            b.push_back(uint8_t(1 + (s >> 28) % 3));  // runs of 1 to 3 modules
        }
        return b;
    }();
    struct LookAlike {
        const char* name;
        float width;  // the finder width the L gives, in modules
        std::function<bool(float, float)> dark;
    };
    const LookAlike lookAlikes[] = {
        {"filled card", 1.0f, inside},
        {"border", 1.0f,
         [=](float u, float v) { return inside(u, v) && (u < -half + 1.0f || v > half - 1.0f); }},
        {"bars", 1.0f,
         [=](float u, float v) {
             if (!inside(u, v)) return false;
             // Bars and spaces of 1 to 3 modules, the last bar 3 modules wide.
             if (u > half - 3.0f) return true;
             float x = u + half;
             for (size_t i = 0; i < bars.size(); ++i) {
                 if (x < float(bars[i])) return i % 2 == 0;
                 x -= float(bars[i]);
             }
             return false;
         }},
        {"card around a finer code", 4.0f,
         [=](float u, float v) {
             if (!inside(u, v)) return true;  // the dark ground around a light card
             // The finer code inside a quiet zone of 6 modules, one and a half finder widths.
             const float q = half - 6.0f;
             if (std::fabs(u) >= q || std::fabs(v) >= q) return false;
             const uint32_t cell = uint32_t(std::floor(2.0f * (u + q))) * 131u + uint32_t(std::floor(2.0f * (v + q)));
             return ((cell * 2654435761u) >> 31) != 0;
         }},
    };
    for (const LookAlike& k : lookAlikes)
        for (const float degrees : {0.0f, 20.0f, -35.0f})
            for (const bool inverted : {false, true}) {
                const float module = 4.0f;
                std::vector<uint8_t> pixels = drawModules(size, module, degrees, inverted, k.dark);
                const qor::matrix<uint8_t> img(size, size, pixels.data());
                const L_shape shape = squareCorner(size, module, degrees, half, half);
                EXPECT_TRUE(dataMatrixSidesWithoutClock(img, shape, k.width * module))
                    << k.name << ", " << degrees << " degrees" << (inverted ? ", inverted" : "");
            }

    uint32_t seed = 11;
    for (const char* name : {"10x10", "14x14", "22x22", "32x32", "8x18", "16x36"})
        for (const float module : {3.0f, 4.0f, 6.0f})
            for (const float degrees : {0.0f, 17.0f, -33.0f, 45.0f})
                for (const bool inverted : {false, true}) {
                    int rows = 0, cols = 0;
                    ASSERT_EQ(sscanf(name, "%dx%d", &rows, &cols), 2);
                    Modules m;
                    ASSERT_TRUE(dmtxwriteSymbol(fillingText(rows, cols, seed++), name, 'a', m)) << name;
                    DrawnSymbol drawn = drawSymbol(m, module, degrees, inverted);
                    EXPECT_FALSE(dataMatrixSidesWithoutClock(drawn.view(), drawn.shape, module))
                        << name << ", " << module << " px, " << degrees << " degrees" << (inverted ? ", inverted" : "");
                }
}
