// DataMatrix symbols read end to end: through the barcode detector's
// detection pass (target bit 32) and through the recognizer's C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "BarcodeDetector.h"
#include "BarcodeSymbol.h"
#include "DataMatrixDetector.h"
#include "Frame.h"
#include "Image.h"
#include "QRDecoder.h"
#include "dm_scene.h"
#include "dm_test_helpers.h"
#include "quel_barcode.h"

using namespace dmtest;

namespace {

// A 640 x 480 camera-like frame (gray ground, a little blur) with the symbol
// at the given place and turn.
Scene cameraFrame(const Modules& m, double module, double angle, bool lightOnDark, double cx = 300, double cy = 250) {
    SceneSpec setup;
    setup.width = 640;
    setup.height = 480;
    setup.moduleSize = module;
    setup.angleDegrees = angle;
    setup.lightOnDark = lightOnDark;
    setup.blurSigma = 0.7f;
    setup.centreX = cx;
    setup.centreY = cy;
    setup.light = 200;
    setup.dark = 40;
    return drawScene(m, setup);
}

}  // namespace

// Text, type, corner keypoints and outline from detect, for both polarities
// and several turns; without target bit 32 the same frame gives nothing.
TEST(DataMatrixPass, DetectorReadsTheSymbolOfAFrame) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string text = "DataMatrix end to end 0123456789";
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(text, "22x22", 'a', m));
    for (const bool light : {false, true})
        for (const double angle : {0.0, 30.0, 135.0, 250.0}) {
            SCOPED_TRACE(std::to_string(angle) + (light ? " light" : " dark"));
            Scene scene = cameraFrame(m, 6.0, angle, light);
            BarcodeDetector d(0, BarcodeTargetDataMatrix);
            Frame frame;
            frame.setImage(createImage(scene.image.pixels.data(), 640, 480, media::FORMAT_GRAY8));
            ASSERT_EQ(d.detect(frame, 0), 0);
            ASSERT_NE(d.qrDecoder, nullptr);
            EXPECT_EQ(std::string(d.qrDecoder->text()), text);
            EXPECT_EQ(d.qrDecoder->getType(), kBarcodeDataMatrix);
            ASSERT_EQ(frame.keypoints.size(), 4u);
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(d.codeQuad.x[k], scene.cornerX[k], 6.0) << k;
                EXPECT_NEAR(d.codeQuad.y[k], scene.cornerY[k], 6.0) << k;
                EXPECT_EQ(frame.keypoints[size_t(k)].number, k + 1);
                EXPECT_NEAR(frame.keypoints[size_t(k)].x, scene.cornerX[k], 7.0) << k;
            }
        }
    Scene scene = cameraFrame(m, 6.0, 30.0, false);
    BarcodeDetector qrOnly(0, BarcodeTargetQR | BarcodeTargetLinear);
    Frame frame;
    frame.setImage(createImage(scene.image.pixels.data(), 640, 480, media::FORMAT_GRAY8));
    EXPECT_NE(qrOnly.detect(frame, 0), 0);
}

// Without decoders a located symbol counts as found, its outline set.
TEST(DataMatrixPass, NoDecoderModeReportsTheLocatedSymbol) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol("located", "16x16", 'a', m));
    Scene scene = cameraFrame(m, 7.0, 60.0, false);
    BarcodeDetector d(BarcodeModeNoDecoders, BarcodeTargetDataMatrix);
    EXPECT_EQ(d.qrDecoder, nullptr);
    EXPECT_EQ(d.dataMatrixState, nullptr);
    ASSERT_NE(d.dataMatrixDetector, nullptr);
    Frame frame;
    frame.setImage(createImage(scene.image.pixels.data(), 640, 480, media::FORMAT_GRAY8));
    ASSERT_EQ(d.detect(frame, 0), 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(d.codeQuad.x[k], scene.cornerX[k], 7.0) << k;
}

// The recognizer's C interface with target 32: one object of type
// "DataMatrix" with the text and an outline around the symbol.
TEST(DataMatrixPass, RecognizerInterfaceReportsADataMatrixObject) {
    if (!testsupport::requireTool("zint")) return;
    const std::string text = "C interface 42";
    Modules m;
    ASSERT_TRUE(zintSymbol("", text, m));
    Scene scene = cameraFrame(m, 7.0, 20.0, false, 320, 240);
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(0, 32);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r, 640, 480), 0);
    quel_vision_barcode_recognizer_process(r, scene.image.pixels.data());
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(r), 1);
    EXPECT_STREQ(quel_vision_barcode_recognizer_get_recognized_object_type(r, 0), "DataMatrix");
    EXPECT_STREQ(quel_vision_barcode_recognizer_get_recognized_object_text(r, 0), text.c_str());
    float corners[8];
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_rectangle(r, 0, corners), 0);
    // Camera-plane units: centred on the frame, divided by its longer side.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (int k = 0; k < 4; ++k) {
        const float x = corners[2 * k] * 640 + 320, y = corners[2 * k + 1] * 640 + 240;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    double sx0 = 1e9, sx1 = -1e9, sy0 = 1e9, sy1 = -1e9;
    for (int k = 0; k < 4; ++k) {
        sx0 = std::min(sx0, scene.cornerX[k]);
        sx1 = std::max(sx1, scene.cornerX[k]);
        sy0 = std::min(sy0, scene.cornerY[k]);
        sy1 = std::max(sy1, scene.cornerY[k]);
    }
    EXPECT_NEAR(minX, sx0, 15.0);
    EXPECT_NEAR(maxX, sx1, 15.0);
    EXPECT_NEAR(minY, sy0, 15.0);
    EXPECT_NEAR(maxY, sy1, 15.0);
    quel_vision_barcode_recognizer_release(r);
}

// A dark symbol on a white label, the label on a dark ground: the label's
// light margin along two of its sides looks like the solid finder of a light
// symbol, and that look-alike is found first (its legs are the longest). It
// does not decode; the pass goes on with the later finder candidates and
// reads the symbol on the label.
TEST(DataMatrixPass, SymbolOnALightLabelOnADarkGround) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string text = "[)>DD CAG 34JR1 PNO 2SJL00506-0001 SEQ 0001";
    Modules symbol;
    ASSERT_TRUE(dmtxwriteSymbol(text, "32x32", 'a', symbol));
    const int margin = 1, ground = 12;
    Modules label;
    label.rows = symbol.rows + 2 * (margin + ground);
    label.cols = symbol.cols + 2 * (margin + ground);
    label.cells.assign(size_t(label.rows) * label.cols, 0);
    for (int r = ground; r < label.rows - ground; ++r)
        for (int c = ground; c < label.cols - ground; ++c) label.at(r, c) = 255;
    for (int r = 0; r < symbol.rows; ++r)
        for (int c = 0; c < symbol.cols; ++c) label.at(r + ground + margin, c + ground + margin) = symbol.at(r, c);
    for (const double angle : {3.0, 20.0, 110.0, 200.0}) {
        SCOPED_TRACE(angle);
        SceneSpec setup;
        setup.width = 400;
        setup.height = 400;
        setup.moduleSize = 5.0;
        setup.angleDegrees = angle;
        setup.blurSigma = 0.7f;
        setup.light = 200;
        setup.dark = 40;
        Scene scene = drawScene(label, setup);
        // The first symbol the detector settles on is the label's look-alike.
        DataMatrixDetector alone;
        const qor::matrix<uint8_t> gray = matrixView(scene.image);
        ASSERT_TRUE(alone.detect(gray));
        EXPECT_EQ(alone.frame.lightOnDark, 1);
        // Going on from there, the detector reaches the symbol itself (dark,
        // of its own size), and in the end runs out of candidates.
        bool reached = false;
        while (alone.detectNext())
            reached = reached || (alone.frame.lightOnDark == 0 && alone.getVersion() == versionIndexFor(32, 32));
        EXPECT_TRUE(reached);
        EXPECT_EQ(alone.getVersion(), -1);
        EXPECT_FALSE(alone.detectNext());
        BarcodeDetector d(0, BarcodeTargetDataMatrix);
        Frame frame;
        frame.setImage(createImage(scene.image.pixels.data(), 400, 400, media::FORMAT_GRAY8));
        ASSERT_EQ(d.detect(frame, 0), 0);
        EXPECT_EQ(std::string(d.qrDecoder->text()), text);
        // The outline is the symbol's, inside the label's margin.
        const double half = 2.5 * symbol.cols, cx = 200.0, cy = 200.0;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(std::hypot(d.codeQuad.x[k] - cx, d.codeQuad.y[k] - cy), half * std::sqrt(2.0), 6.0) << k;
        }
    }
}

namespace {

// The detection pass with target bit 32 on a gray frame: the status and, for
// a read, the text.
int32_t detectFrame(testsupport::GrayImage& image, std::string& text, Quad* outline = nullptr) {
    BarcodeDetector d(0, BarcodeTargetDataMatrix);
    Frame frame;
    frame.setImage(createImage(image.pixels.data(), uint16_t(image.width), uint16_t(image.height),
                               media::FORMAT_GRAY8));
    const int32_t status = d.detect(frame, 0);
    text = status == 0 && d.qrDecoder && d.qrDecoder->text() ? d.qrDecoder->text() : "";
    if (outline) *outline = d.codeQuad;
    return status;
}

}  // namespace

// A symbol in a corner of the frame with one pixel between it and the frame's
// edges, in each corner and at four turns (so that the finder, the clock row
// and the clock column each lie along the edge): the edges the finder search
// traces and the templates of the corners and clock borders are kept a few
// pixels inside the image, so the DataMatrix step extends a crop on the
// frame's edge by a band of the ground. Each is read, with its outline, in
// both polarities.
TEST(DataMatrixPass, SymbolAtTheFramesEdgeIsRead) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string text = "edge of the frame";
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(text, "18x18", 'a', m));
    const double module = 5.0, half = module * 18 / 2;
    const int W = 320, H = 240;
    const double xs[2] = {1 + half, W - 1 - half}, ys[2] = {1 + half, H - 1 - half};
    int reads = 0;
    for (int i = 0; i < 32; ++i) {
        const bool light = i >= 16;
        const double angle = 90.0 * ((i / 4) % 4), cx = xs[i % 2], cy = ys[(i / 2) % 2];
        SCOPED_TRACE(std::to_string(angle) + " at " + std::to_string(cx) + ", " + std::to_string(cy) +
                     (light ? " light" : " dark"));
        SceneSpec setup;
        setup.width = W;
        setup.height = H;
        setup.moduleSize = module;
        setup.angleDegrees = angle;
        setup.blurSigma = 0.5f;
        setup.centreX = cx;
        setup.centreY = cy;
        setup.lightOnDark = light;
        Scene scene = drawScene(m, setup);
        std::string read;
        Quad outline;
        if (detectFrame(scene.image, read, &outline) != 0) continue;
        EXPECT_EQ(read, text);
        ++reads;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(outline.x[k], scene.cornerX[k], 4.0) << k;
            EXPECT_NEAR(outline.y[k], scene.cornerY[k], 4.0) << k;
        }
    }
    EXPECT_EQ(reads, 32);
}

// Modules of exactly two pixels: the detector refuses them at frame scale
// (their measured size, the diagonal over 1.44, comes out below two pixels),
// and the region analysis reads a region this large at frame scale; the
// DataMatrix step reads a region of such small modules once more at twice
// the size.
TEST(DataMatrixPass, TwoPixelModulesAreReadFromAnEnlargedCrop) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string text = schemeText('a', 1200, 3);
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(text, "132x132", 'a', m));
    for (const double angle : {0.0, 20.0}) {
        SCOPED_TRACE(angle);
        SceneSpec setup;
        setup.width = 400;
        setup.height = 400;
        setup.moduleSize = 2.0;
        setup.angleDegrees = angle;
        setup.blurSigma = 0.5f;
        Scene scene = drawScene(m, setup);
        DataMatrixDetector alone;
        EXPECT_FALSE(alone.detect(matrixView(scene.image)));
        std::string read;
        Quad outline;
        ASSERT_EQ(detectFrame(scene.image, read, &outline), 0);
        EXPECT_EQ(read, text);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(outline.x[k], scene.cornerX[k], 3.0) << k;
            EXPECT_NEAR(outline.y[k], scene.cornerY[k], 3.0) << k;
        }
    }
}

namespace {

// A square gray frame of `side` pixels, the symbol in its middle with modules
// of `module` pixels turned by `angle`, ground 200 and ink 40.
SceneSpec squareFrame(int side, double module, double angle, float blur) {
    SceneSpec setup;
    setup.width = side;
    setup.height = side;
    setup.moduleSize = module;
    setup.angleDegrees = angle;
    setup.blurSigma = blur;
    setup.light = 200;
    setup.dark = 40;
    return setup;
}

// The detector alone finds no symbol in the scene; with the oblique search
// it locates one of the given size.
void expectOnlyTheObliqueSearchLocates(Scene& scene, int rows, int cols) {
    const qor::matrix<uint8_t> gray = matrixView(scene.image);
    DataMatrixDetector alone;
    EXPECT_FALSE(alone.detect(gray));
    alone.obliqueSearch = true;
    ASSERT_TRUE(alone.detect(gray));
    EXPECT_EQ(alone.getVersion(), versionIndexFor(rows, cols));
}

}  // namespace

// A symbol seen obliquely (sheared): its finder's legs meet 15 to 25 degrees
// off a right angle, beyond the ten degrees the finder search allows, so the
// detector alone finds no symbol. Searching skewed finders, it locates the
// symbol at its size; the detection pass runs that search after its own has
// read nothing, and reads the text with the symbol's outline.
TEST(DataMatrixPass, ShearedSymbolIsReadFromASkewedFinder) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string text = "seen obliquely 0123456789";
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(text, "24x24", 'a', m));
    for (const double shear : {15.0, -18.0, 25.0})
        for (const double angle : {0.0, 40.0, 200.0}) {
            SCOPED_TRACE(std::to_string(shear) + " sheared, turned " + std::to_string(angle));
            SceneSpec setup = squareFrame(400, 6.0, angle, 0.7f);
            setup.shearDegrees = shear;
            Scene scene = drawScene(m, setup);
            expectOnlyTheObliqueSearchLocates(scene, 24, 24);
            std::string read;
            Quad outline;
            ASSERT_EQ(detectFrame(scene.image, read, &outline), 0);
            EXPECT_EQ(read, text);
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(outline.x[k], scene.cornerX[k], 6.0) << k;
                EXPECT_NEAR(outline.y[k], scene.cornerY[k], 6.0) << k;
            }
        }
}

// Sheared by 35 degrees, the diagonal of a module from (0, 0) to (1, 1)
// shortens to 0.72 of the module's width and the other one grows: modules of
// 2.6 pixels would measure 1.9, below the two pixels the clock walk needs.
// Behind a skewed finder the modules are measured by the longer diagonal.
TEST(DataMatrixPass, StronglyShearedModulesAreMeasuredByTheLongerDiagonal) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string text = "sheared thirty-five degrees";
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(text, "26x26", 'a', m));
    for (const double angle : {0.0, 100.0}) {
        SCOPED_TRACE(angle);
        SceneSpec setup = squareFrame(240, 2.6, angle, 0.5f);
        setup.shearDegrees = 35.0;
        Scene scene = drawScene(m, setup);
        const qor::matrix<uint8_t> gray = matrixView(scene.image);
        DataMatrixDetector alone;
        alone.obliqueSearch = true;
        ASSERT_TRUE(alone.detect(gray));
        EXPECT_EQ(alone.getVersion(), versionIndexFor(26, 26));
        EXPECT_LT(DataMatrixDetector::moduleSize(alone.frame), 2.0f);
        EXPECT_GT(DataMatrixDetector::skewedModuleSize(alone.frame), 3.0f);
        std::string read;
        ASSERT_EQ(detectFrame(scene.image, read), 0);
        EXPECT_EQ(read, text);
    }
}

// The solid bottom row bent away from the symbol by 1.3 modules at its
// middle (a label curved over an edge), three-pixel modules, at 18 turns: the
// straight leg between the row's ends runs along the inner side of the bent
// row there, where the contrast across it has the other sign, so the
// finder's colour is contradicted and the square search finds at most a few.
// The skewed search tries such a pair as a dark and as a light finder; the
// data rows are in place and the symbol is read, never another text.
TEST(DataMatrixPass, BentFinderRowIsTriedInBothColours) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string text = "a bent finder row 0123456789";
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(text, "32x32", 'a', m));
    // Dark on light (the bent pair read as a dark finder) and light on dark
    // (as a light one).
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light on dark" : "dark on light");
        int square = 0, reads = 0;
        for (int angle = 0; angle < 360; angle += 20) {
            SCOPED_TRACE(angle);
            SceneSpec setup = squareFrame(240, 3.0, angle, 0.5f);
            setup.bottomRowBow = 1.3;
            setup.lightOnDark = light;
            Scene scene = drawScene(m, setup);
            DataMatrixDetector alone;
            if (alone.detect(matrixView(scene.image))) ++square;
            std::string read;
            if (detectFrame(scene.image, read) != 0) continue;
            EXPECT_EQ(read, text);
            ++reads;
        }
        EXPECT_LE(square, 3);
        EXPECT_GE(reads, 13);
    }
}

// The oblique search of a region repeats the square search's work on the
// same crop; with what the square search found kept (keepCropMemos), it takes
// that work from the memo. It must give what it gives on its own: the same
// candidates, and the same symbols in the same order at the same places,
// candidate after candidate. Symbols the square search locates, symbols only
// the oblique search locates (sheared, foreshortened, a bent finder) and
// look-alikes behind them.
TEST(DataMatrixPass, KeptSquareSearchChangesNothingInTheObliqueSearch) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    struct Case {
        const char* size;
        double module, angle, shear, heightScale, bow;
        bool light;
    };
    const Case cases[] = {{"16x16", 4.0, 30.0, 0.0, 1.0, 0.0, false}, {"24x24", 6.0, 40.0, 15.0, 1.0, 0.0, false},
                          {"20x20", 5.0, 25.0, 0.0, 1.32, 0.0, false}, {"32x32", 3.0, 40.0, 0.0, 1.0, 1.3, true},
                          {"26x26", 2.6, 100.0, 35.0, 1.0, 0.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Modules m;
        ASSERT_TRUE(dmtxwriteSymbol("kept 012345", c.size, 'a', m));
        SceneSpec setup = squareFrame(320, c.module, c.angle, 0.6f);
        setup.shearDegrees = c.shear;
        setup.heightScale = c.heightScale;
        setup.bottomRowBow = c.bow;
        setup.lightOnDark = c.light;
        Scene scene = drawScene(m, setup);
        const qor::matrix<uint8_t> gray = matrixView(scene.image);
        for (const bool wholeSquareSearch : {false, true}) {
            DataMatrixDetector kept;
            kept.keepCropMemos(true);
            kept.detect(gray);
            while (wholeSquareSearch && kept.detectNext()) {
            }
            kept.obliqueSearch = true;
            DataMatrixDetector alone;
            alone.obliqueSearch = true;
            bool a = kept.detect(gray), b = alone.detect(gray);
            ASSERT_EQ(kept.candidates.size(), alone.candidates.size());
            for (int n = 0; n < 64; ++n) {
                ASSERT_EQ(a, b) << n;
                if (!a) break;
                EXPECT_EQ(kept.getVersion(), alone.getVersion());
                const Quad16 p = kept.codeCorners(), q = alone.codeCorners();
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(p.x[k], q.x[k]) << n << " corner " << k;
                    EXPECT_EQ(p.y[k], q.y[k]) << n << " corner " << k;
                }
                a = kept.detectNext();
                b = alone.detectNext();
            }
        }
    }
}

// Modules 1.32 times as tall as wide (a symbol seen obliquely, foreshortened
// across its rows): the module sizes along the two legs differ by more than
// the 1.25 the square search allows for any size, so it finds no symbol. The
// skewed search allows 1.4 and reads it.
TEST(DataMatrixPass, ForeshortenedSymbolIsReadBySkewedSearch) {
    if (!testsupport::requireTool("dmtxwrite")) return;
    const std::string text = "foreshortened";
    Modules m;
    ASSERT_TRUE(dmtxwriteSymbol(text, "20x20", 'a', m));
    for (const double angle : {0.0, 25.0, 150.0, 280.0}) {
        SCOPED_TRACE(angle);
        SceneSpec setup = squareFrame(320, 5.0, angle, 0.7f);
        setup.heightScale = 1.32;
        Scene scene = drawScene(m, setup);
        expectOnlyTheObliqueSearchLocates(scene, 20, 20);
        std::string read;
        ASSERT_EQ(detectFrame(scene.image, read), 0);
        EXPECT_EQ(read, text);
    }
}
