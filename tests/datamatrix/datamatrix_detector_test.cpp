#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "DataMatrixDecoder.h"
#include "DataMatrixDetector.h"
#include "DataMatrixSymbolAttributes.h"
#include "dm_scene.h"
#include "dm_test_helpers.h"

using namespace dmtest;

namespace {

struct ReadResult {
    bool detected = false;
    int version = -1;
    std::string text;
    int status = 1;
    double cornerError = 1e9;
};

ReadResult readScene(Scene& scene) {
    ReadResult out;
    DataMatrixDetector detector;
    qor::matrix<uint8_t> view = matrixView(scene.image);
    out.detected = detector.detect(view);
    out.version = detector.getVersion();
    if (!out.detected) return out;
    testsupport::GrayImage binary = thresholded(scene.image);
    qor::matrix<uint8_t> bview = matrixView(binary);
    qor::matrix<uint8_t> modules;
    if (!detector.align(bview, modules)) return out;
    DataMatrixDecoder state;
    out.status = decodeDataMatrix(state, modules, uint32_t(out.version));
    if (out.status == 0) out.text = state.text;
    const Quad16 q = detector.codeCorners();
    out.cornerError = 0;
    for (int k = 0; k < 4; ++k)
        out.cornerError = std::max(out.cornerError, std::hypot(q.x[k] - scene.cornerX[k], q.y[k] - scene.cornerY[k]));
    return out;
}

}  // namespace

TEST(DataMatrixDetectorProbe, Basic) {
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol("Hello DataMatrix", "18x18", 'a', m));
    for (double angle : {0.0, 10.0, 33.0, 90.0, 135.0, 200.0, 290.0}) {
        SceneSpec spec;
        spec.angleDegrees = angle;
        spec.moduleSize = 6;
        Scene scene = drawScene(m, spec);
        ReadResult r = readScene(scene);
        printf("angle %.0f detected %d version %d status %d text '%s' err %.2f\n", angle, r.detected, r.version, r.status,
               r.text.c_str(), r.cornerError);
        if (angle == 10.0) testsupport::writePgm("/tmp/dmx/scene10.pgm", scene.image);
    }
}

TEST(DataMatrixDetectorProbe, Sweep) {
    const char* sizes[] = {"10x10", "12x12", "14x14", "16x16", "20x20", "24x24", "32x32", "40x40", "48x48", "64x64", "8x18", "12x26", "16x36", "16x48"};
    int total = 0, ok = 0;
    uint32_t seed = 1;
    for (const char* size : sizes) {
        int rows, cols;
        sscanf(size, "%dx%d", &rows, &cols);
        int v = versionIndexFor(rows, cols);
        int cap = DataMatrixSymbolAttributes[v].dataCodewords;
        std::string text = schemeText('a', std::max(1, cap - 2), seed++);
        Modules m;
        ASSERT_TRUE(dmtxwriteSymbol(text, size, 'a', m)) << size;
        for (double module : {3.0, 4.0, 6.0, 10.0}) {
            for (int variant = 0; variant < 4; ++variant) {
                SceneSpec spec;
                spec.moduleSize = module;
                spec.angleDegrees = std::fmod(37.0 * (seed + variant) + 11.0 * module, 360.0);
                spec.lightOnDark = variant & 1;
                spec.perspective = (variant & 2) ? 0.08 : 0.0;
                spec.blurSigma = (variant & 2) ? 0.3f * float(module) : 0.0f;
                const double diag = module * std::hypot(double(m.cols), double(m.rows));
                spec.width = spec.height = int(diag + 4 * module + 40);
                Scene scene = drawScene(m, spec);
                ReadResult r = readScene(scene);
                ++total;
                bool good = r.text == text && r.cornerError < module;
                ok += good;
                if (!good)
                    printf("%s module %.0f angle %.0f light %d persp %.2f: det %d v %d (want %d) status %d err %.2f\n", size,
                           module, spec.angleDegrees, int(spec.lightOnDark), spec.perspective, r.detected, r.version, v,
                           r.status, r.cornerError);
            }
        }
    }
    printf("read %d of %d\n", ok, total);
}
