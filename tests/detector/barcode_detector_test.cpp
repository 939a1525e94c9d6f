// The barcode detector module: the readers its mode and target create, the
// frame without image, corner keypoints, the suggested region through a
// change of field of view, and its configuration builder.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "BarcodeDetector.h"
#include "BarcodeLocalizingMap.h"
#include "ChessNodesFeatureDistributor.h"
#include "ConfigBuilder.h"
#include "ConfigBuilders/BarcodeConfigBuilder.h"
#include "DataMatrixDecoder.h"
#include "Frame.h"
#include "Image.h"
#include "LinearCodeDetector.h"
#include "LinearCodeRecognizer.h"
#include "QRDecoder.h"
#include "UniformFeatureDistributor.h"
#include "ProcessingChain.h"
#include "math/captured_log.h"
#include "modules/module_fakes.h"
#include "qor/ImageFormat.h"
#include "qor/PinholeCamera.h"
#include "qor/Settings.h"
#include "support/test_support.h"

namespace {

// Camera-plane x of pixel column x through the camera (the ray's x / z).
float rayX(const PinholeCamera& camera, float x, float y) {
    // The pixel enters as a homogeneous point with third component 1. Dividing by z cancels the
    // length of the ray, so the result can be compared with normalizedRect however long the
    // returned vector is.
    const Vector3f r = camera.homogeneousToRay(Vector3f{x, y, 1.0f});
    return r.x / r.z;
}
float rayY(const PinholeCamera& camera, float x, float y) {
    const Vector3f r = camera.homogeneousToRay(Vector3f{x, y, 1.0f});
    return r.y / r.z;
}

// Writes the four corners straight into the detector, so the corner and region tests need no
// readable code in an image. The callers pass them clockwise as seen in the image, from the top
// left: index 0 and 2 are opposite corners.
void setQuad(BarcodeDetector& d, const float (&xs)[4], const float (&ys)[4]) {
    for (int k = 0; k < 4; ++k) {
        d.codeQuad.x[k] = xs[k];
        d.codeQuad.y[k] = ys[k];
    }
}

}  // namespace

// Checks which readers the constructor creates, and that both region objects and the start values
// are there in each row, even where no reader is made.
TEST(BarcodeDetector, ReadersFollowModeAndTarget) {
    struct Case {
        uint32_t mode, target;
        bool qrDecoder, qrPatterns, microDecoder, microPatterns, linear, recognizer, dmState, voter;
    };
    // Rows are best read in pairs. 0x2F against 0x3F at mode 7 shows that target bit 0x10 turns
    // the linear reader into a LinearCodeRecognizer, yet 0x10 alone creates no linear reader while
    // 0x11 does. 0x602 against 0x702 shows that mode bit 0x100 takes away the QR decoder and the
    // DataMatrix state, leaving nothing for target 0x20.
    const Case cases[] = {
        {7, 0x2F, true, true, true, true, true, false, true, true},
        {7, 0x3F, true, true, true, true, true, true, true, true},
        {0, 0x10, true, false, false, false, false, false, false, false},  // nothing that reads codes
        {0x100, 2, false, true, false, false, false, false, false, false},
        {0x100, 0x3F, false, true, false, true, true, true, false, false},
        {0x602, 0x20, true, false, false, false, false, false, true, false},
        {0x702, 0x20, false, false, false, false, false, false, false, false},
        {0, 0x11, true, false, false, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        // The trace prints decimal numbers: a failure in the row 0x602, 0x20 appears as "1538 /
        // 32".
        SCOPED_TRACE(std::to_string(c.mode) + " / " + std::to_string(c.target));
        BarcodeDetector d(c.mode, c.target);
        EXPECT_EQ(d.qrDecoder != nullptr, c.qrDecoder);
        EXPECT_EQ(d.qrPatterns != nullptr, c.qrPatterns);
        EXPECT_EQ(d.microQrDecoder != nullptr, c.microDecoder);
        EXPECT_EQ(d.microQrPatterns != nullptr, c.microPatterns);
        EXPECT_EQ(d.linearDetector != nullptr, c.linear);
        // linearDetector may be null here. A dynamic_cast of a null pointer gives null, so the
        // rows without a linear reader need no branch of their own.
        EXPECT_EQ(dynamic_cast<LinearCodeRecognizer*>(d.linearDetector) != nullptr, c.recognizer);
        EXPECT_EQ(d.dataMatrixState != nullptr, c.dmState);
        EXPECT_EQ(d.moduleVoter != nullptr, c.voter);
        // Before anything is read the state holds type 0, version index 255 and an empty text, so
        // index 0 cannot be mistaken for the start value.
        if (d.dataMatrixState) {
            EXPECT_EQ(d.dataMatrixState->type, 0u);
            EXPECT_EQ(d.dataMatrixState->versionIndex, 255);
            EXPECT_STREQ(d.dataMatrixState->text, "");
        }
        // These two stop the test on failure because the region is dereferenced a few lines
        // further down.
        ASSERT_NE(d.suggestedRegion, nullptr);
        ASSERT_NE(d.focusRegion, nullptr);
        EXPECT_EQ(d.regionOfInterest(), d.suggestedRegion);
        EXPECT_EQ(d.activeRegion(), d.focusRegion);
        EXPECT_FALSE(d.suggestedRegion->valid);
        EXPECT_EQ(d.mode, c.mode);
        EXPECT_EQ(d.target, c.target);
        // A 1 x 1 transform is the start value, before a code has been located.
        EXPECT_EQ(d.codeTransform.rows, 1);
        EXPECT_EQ(d.codeTransform.cols, 1);
        EXPECT_STREQ(d.name(), "Barcode detector");
        EXPECT_EQ(d.minSpan, 40.0f);
        EXPECT_TRUE(d.debugPrefix.empty());
    }
}

TEST(BarcodeDetector, ScaleFallsBackTo40) {
    BarcodeDetector d(0, 2);
    // 0.0005 is positive and still refused, so the limit lies above zero and not at it. NaN is in
    // the list because it compares false with everything, and a check written the wrong way round
    // would let it through.
    for (float v : {0.0f, -3.0f, 0.0005f, std::numeric_limits<float>::quiet_NaN()}) {
        // Moves the value off 40 first. Without this a call that changed nothing would pass, since
        // the constructor already sets 40.
        d.minSpan = 1.0f;
        // The call returns true even when it replaces the value by 40, so the result does not tell
        // a caller that its value was refused.
        EXPECT_TRUE(d.setScale(v));
        EXPECT_EQ(d.minSpan, 40.0f) << v;
    }
    EXPECT_TRUE(d.setScale(25.5f));
    EXPECT_EQ(d.minSpan, 25.5f);
}

// A decoded version-1 QR symbol is drawn, 4 x 4 pixels a module, into a frame
// that comes without image.
TEST(BarcodeDetector, FrameWithoutImageGetsTheDecodedQrSymbol) {
    if (!testsupport::requireTool("qrencode") || !testsupport::requireTool("pngtopnm")) return;
    const std::string png = testsupport::tempPath("v1.png"), pgm = testsupport::tempPath("v1.pgm");
    // One pixel a module (-s 1) and no margin (-m 0) make the image the module matrix itself:
    // version 1 has 21 modules a side, hence the width of 21 checked below and passed to decodeQR.
    ASSERT_EQ(testsupport::runCommand("qrencode -v 1 -l M -s 1 -m 0 -t PNG -o " + testsupport::shellQuote(png) +
                                      " HELLO && pngtopnm " + testsupport::shellQuote(png) + " > " +
                                      testsupport::shellQuote(pgm)),
              0);
    testsupport::GrayImage symbol;
    ASSERT_TRUE(testsupport::readPnm(pgm, symbol));
    ASSERT_EQ(symbol.width, 21);

    BarcodeDetector d(7, 3);
    Frame empty;
    // Has to run before decodeQR, as the decoder keeps its last symbol and detect draws it
    // whenever a frame has no image.
    EXPECT_EQ(d.detect(empty, 0), 0);  // nothing decoded yet: no image
    EXPECT_FALSE(empty.image);

    // The decoder is fed directly, without a detection: the symbol that detect draws comes from
    // what the decoder holds and not from an earlier frame.
    ASSERT_EQ(d.qrDecoder->decodeQR(symbol.pixels.data(), 21), 0);
    ASSERT_STREQ(d.qrDecoder->text(), "HELLO");
    Frame frame;
    // Three keypoints go in so that the count afterwards shows whether detect touched the list on
    // this path.
    frame.keypoints.resize(3);
    EXPECT_EQ(d.detect(frame, 0), 0);
    ASSERT_TRUE(frame.image);
    const ImageSize size = frame.image->size();
    // 21 modules at 4 pixels each give 84, with no quiet zone added around the symbol.
    ASSERT_EQ(size.width, 84);
    ASSERT_EQ(size.height, 84);
    EXPECT_EQ(frame.image->format(), media::FORMAT_GRAY8);
    EXPECT_EQ(frame.camera.width(), 84.0f);
    EXPECT_EQ(frame.keypoints.size(), 3u);  // no keypoints made
    const uint8_t* px = frame.image->data();
    // Counts differences and checks the sum once, instead of up to 7056 separate failures. Pixel
    // (5, 9), for example, must have the value of module (1, 2).
    int mismatches = 0;
    for (int y = 0; y < 84; ++y)
        for (int x = 0; x < 84; ++x) mismatches += px[y * 84 + x] != symbol.at(x / 4, y / 4);
    EXPECT_EQ(mismatches, 0);

    // Without decoders there is no symbol to draw.
    BarcodeDetector bare(0x100, 2);
    // Mode 0x100 with target 2 has finder patterns but no decoder, as the reader table above
    // shows, so the frame must stay without image and the call still returns 0.
    Frame none;
    EXPECT_EQ(bare.detect(none, 0), 0);
    EXPECT_FALSE(none.image);
}

TEST(BarcodeDetector, FrameWithImageLeavesKeypointsWhenNothingIsRead) {
    // Mode 0x207 is mode 7 plus bit 0x200. The second detector further down, with plain mode 7,
    // shows that the debug prefix is filled only with that bit set.
    BarcodeDetector d(0x207, 0x2F);
    Frame frame;
    std::vector<uint8_t> gray(320 * 240, 128);
    frame.setImage(createImage(gray.data(), 320, 240, media::FORMAT_GRAY8));
    // The seven keypoints and the marked x prove that a frame where nothing is read keeps its
    // list, in size and in content.
    frame.keypoints.resize(7);
    frame.keypoints[0].x = 11;
    EXPECT_EQ(d.detect(frame, 0), kBarcodeNoRegionRead);
    ASSERT_EQ(frame.keypoints.size(), 7u);
    EXPECT_EQ(frame.keypoints[0].x, 11);
    // The debug prefix: "./" for an unnamed frame, else the frame's name.
    EXPECT_EQ(d.debugPrefix, "./");
    frame.setName("shot_12");
    // The prefix is renewed by each call: the same detector goes from "./" to the name, which is
    // used as it stands, without "./" before it.
    d.detect(frame, 0);
    EXPECT_EQ(d.debugPrefix, "shot_12");
    BarcodeDetector quiet(7, 0x2F);
    quiet.detect(frame, 0);
    EXPECT_TRUE(quiet.debugPrefix.empty());
}

TEST(BarcodeDetector, CornerKeypointsAreNumberedOneToFour) {
    BarcodeDetector d(7, 3);
    // The values sit around the rounding limits: 99.5 goes up to 100 and 20.49 down to 20. The
    // corner at -0.7 must give 0, where rounding to the nearest integer would give -1.
    setQuad(d, {10.4f, 99.5f, 100.2f, -0.7f}, {20.49f, 21.0f, 80.9f, 79.5f});
    // More keypoints than corners go in, two of them with old contents. The list must shrink to
    // four, and the score and descriptor set here must not survive. The address of the vector
    // serves merely as a pointer that is not null.
    std::vector<Keypoint> keypoints(9);
    keypoints[2].score = 17;
    keypoints[3].descriptor = &keypoints;
    d.setCornerKeypoints(keypoints, 5);
    ASSERT_EQ(keypoints.size(), 4u);
    const int16_t xs[4] = {10, 100, 100, 0}, ys[4] = {20, 21, 81, 80};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(keypoints[k].number, k + 1);
        EXPECT_EQ(keypoints[k].object, 5);
        EXPECT_EQ(keypoints[k].x, xs[k]);
        EXPECT_EQ(keypoints[k].y, ys[k]);
        EXPECT_EQ(keypoints[k].score, 65535);
        EXPECT_EQ(keypoints[k].descriptor, nullptr);
        EXPECT_EQ(keypoints[k].level, 0);
    }
    // The opposite case: a list that is too short grows to four. The object number -1 is passed
    // through unchanged.
    std::vector<Keypoint> few(1);
    d.setCornerKeypoints(few, -1);
    ASSERT_EQ(few.size(), 4u);
    EXPECT_EQ(few[3].object, -1);
    EXPECT_EQ(few[3].number, 4);
}

// The suggested region, read the way the engine reports it (camera-plane
// coordinates times the focal factor), gives the code's corners in centred
// units, with the frame's field of view as it was and after it changed; and
// re-projected through the next frame's camera it covers the code.
TEST(BarcodeDetector, SuggestedRegionKeepsTheCodeThroughAFieldOfViewChange) {
    const int W = 640, H = 480;
    std::vector<uint8_t> gray(size_t(W) * H, 128);
    // A slightly skewed quad, so that each side of its bounding box comes from a different corner
    // or pair: x from 248 to 372, y from 180 to 300.25.
    const float xs[4] = {250.0f, 370.5f, 372.0f, 248.0f}, ys[4] = {180.0f, 182.0f, 300.25f, 298.0f};
    for (float F : {1.0f, 0.8f, 1.7f}) {
        SCOPED_TRACE(F);
        BarcodeDetector d(7, 3);
        Frame frame;
        frame.setImage(createImage(gray.data(), W, H, media::FORMAT_GRAY8));
        ASSERT_TRUE(frame.camera.setFocalFactor(F));
        // Must come before updateSuggestedROI, which is given the image alone and so takes the
        // focal factor from the detector.
        d.detect(frame, 0);  // keeps the camera's focal factor
        EXPECT_EQ(d.focalFactor, F);
        setQuad(d, xs, ys);
        d.updateSuggestedROI(*frame.image);
        // A reference to the detector's own region: the checks after projectToCamera below read
        // the re-projected values through it.
        const RegionOfInterest& roi = *d.suggestedRegion;
        EXPECT_TRUE(roi.valid);
        EXPECT_TRUE(roi.normalizedValid);
        // The pixel box is one pixel larger than the quad's on each side: 248 becomes 247, 372
        // becomes 373, and 300.25 becomes 301 as a whole number.
        EXPECT_EQ(roi.pixelRect.x0, 247);
        EXPECT_EQ(roi.pixelRect.y0, 179);
        EXPECT_EQ(roi.pixelRect.x1, 373);
        EXPECT_EQ(roi.pixelRect.y1, 301);
        // Centred units: (corner - half size) / larger side.
        EXPECT_NEAR(roi.normalizedRect.x0 * F, (248.0f - 320) / 640, 1e-6);
        // Both axes are divided by the larger side, 640, so y keeps the scale of x: (180 - 240) /
        // 640 = -0.09375. With a focal factor of 0.8 the stored value is -0.09375 / 0.8 =
        // -0.1171875, and multiplying by F gives the centred unit back.
        EXPECT_NEAR(roi.normalizedRect.y0 * F, (180.0f - 240) / 640, 1e-6);
        EXPECT_NEAR(roi.normalizedRect.x1 * F, (372.0f - 320) / 640, 1e-6);
        EXPECT_NEAR(roi.normalizedRect.y1 * F, (300.25f - 240) / 640, 1e-6);
        // Camera-plane coordinates: the rays through the box corners.
        EXPECT_NEAR(roi.normalizedRect.x0, rayX(frame.camera, 248.0f, 180.0f), 1e-5);
        EXPECT_NEAR(roi.normalizedRect.y1, rayY(frame.camera, 372.0f, 300.25f), 1e-5);
        // The next frame's camera turns it back into the code's pixels.
        d.suggestedRegion->projectToCamera(frame.camera);
        EXPECT_TRUE(roi.valid);
        // One pixel of tolerance, because the pixel box holds whole numbers while the projected
        // corners are fractional.
        EXPECT_NEAR(roi.pixelRect.x0, 248, 1);
        EXPECT_NEAR(roi.pixelRect.y0, 180, 1);
        EXPECT_NEAR(roi.pixelRect.x1, 372, 1);
        EXPECT_NEAR(roi.pixelRect.y1, 300, 1);
    }
}

// A camera whose intrinsics leave no usable focal factor (the record holds 0)
// gives a finite region in centred units, not a division by zero.
TEST(BarcodeDetector, SuggestedRegionWithoutAFocalFactorStaysFinite) {
    const int W = 640, H = 480;
    std::vector<uint8_t> gray(size_t(W) * H, 128);
    BarcodeDetector d(7, 3);
    Frame frame;
    frame.setImage(createImage(gray.data(), W, H, media::FORMAT_GRAY8));
    // The matrix is stored column by column: the principal point is in elements 6 and 7, not in 2
    // and 5.
    Matrix3x3 K = kZeroMatrix3x3;
    K.m[0] = K.m[4] = 0.001f;  // fx, fy
    K.m[6] = 320.0f;           // cx
    K.m[7] = 240.0f;           // cy
    K.m[8] = 1.0f;
    ASSERT_TRUE(frame.camera.setIntrinsics(K));
    // Makes sure the setup really produces the case under test; with any other factor the expected
    // values below would be scaled.
    ASSERT_EQ(frame.camera.focalFactor(), 0.0f);
    d.detect(frame, 0);
    const float xs[4] = {250.0f, 370.0f, 370.0f, 250.0f}, ys[4] = {180.0f, 180.0f, 300.0f, 300.0f};
    setQuad(d, xs, ys);
    d.updateSuggestedROI(*frame.image);
    const RegionOfInterest& roi = *d.suggestedRegion;
    EXPECT_TRUE(roi.normalizedValid);
    // With a factor of 0 the coordinates are left undivided, as if the factor were 1: (250 - 320)
    // / 640 = -0.109375.
    EXPECT_NEAR(roi.normalizedRect.x0, (250.0f - 320) / 640, 1e-6);
    EXPECT_NEAR(roi.normalizedRect.y1, (300.0f - 240) / 640, 1e-6);
}

TEST(BarcodeDetector, SuggestedPixelRegionStaysInsideTheImage) {
    const int W = 200, H = 100;
    std::vector<uint8_t> gray(size_t(W) * H, 128);
    ImagePtr image = createImage(gray.data(), W, H, media::FORMAT_GRAY8);
    BarcodeDetector d(7, 1);
    // The quad passes the image on the left, right and bottom, and at the top 0.5 less the one
    // pixel of margin falls below 0, so all four sides are put to the test. The upper limits are
    // the last pixel, 199 and 99, not the width and height.
    setQuad(d, {-5.0f, 250.0f, 250.0f, -5.0f}, {0.5f, 0.5f, 150.0f, 150.0f});
    d.updateSuggestedROI(*image);
    EXPECT_EQ(d.suggestedRegion->pixelRect.x0, 0);
    EXPECT_EQ(d.suggestedRegion->pixelRect.y0, 0);
    EXPECT_EQ(d.suggestedRegion->pixelRect.x1, W - 1);
    EXPECT_EQ(d.suggestedRegion->pixelRect.y1, H - 1);
    // An image without pixels changes nothing.
    BarcodeDetector other(7, 1);
    // An image object of size 0 by 0 exists but has no larger side to divide by, so the region
    // must be left invalid.
    ImagePtr none = createImage(nullptr, 0, 0, media::FORMAT_GRAY8);
    ASSERT_TRUE(none);
    other.updateSuggestedROI(*none);
    EXPECT_FALSE(other.suggestedRegion->valid);
}

// ---------------------------------------------------------------------------
// Configuration builder

namespace {

// Holds what a builder call needs. The stack is given a pointer to settings, which is declared
// before it and therefore destroyed after it.
struct Built {
    Settings settings;
    SettingsStack stack;
    ConfigBuilderRegistry registry;
    BarcodeConfigBuilder builder;

    explicit Built(const std::string& ini) {
        std::istringstream in(ini);
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(settings.readStream(in)) << ini;
        stack.push(&settings);
    }
    // Returns a detector that the caller must delete, or null when the section does not lead to a
    // module of this builder.
    FeatureDetector* detector(const std::string& section) {
        return builder.constructDetector(section, stack, registry);
    }
};

}  // namespace

TEST(BarcodeConfigBuilder, DetectorModeAndTargetBoundaries) {
    struct Case {
        const char* keys;
        bool built;
        uint32_t mode, target;
    };
    // The accepted limits are 1794 (0x702) for the mode and 63 for the target; one more is
    // refused, and so is -1. A target that is 0 or absent becomes 0x2F, while a mode that is
    // absent or not a number becomes 0 and the detector is still built.
    const Case cases[] = {
        {"BarcodeDetectionMode = 1794\nBarcodeDetectionTarget = 63\n", true, 0x702, 0x3F},
        {"BarcodeDetectionMode = 1795\nBarcodeDetectionTarget = 63\n", false, 0, 0},
        {"BarcodeDetectionMode = 7\nBarcodeDetectionTarget = 64\n", false, 0, 0},
        {"BarcodeDetectionMode = -1\n", false, 0, 0},
        {"BarcodeDetectionMode = 7\nBarcodeDetectionTarget = -1\n", false, 0, 0},
        {"BarcodeDetectionMode = 7\nBarcodeDetectionTarget = 0\n", true, 7, 0x2F},
        {"BarcodeDetectionMode = 7\n", true, 7, 0x2F},
        {"BarcodeDetectionTarget = 3\n", true, 0, 3},
        {"BarcodeDetectionMode = seven\nBarcodeDetectionTarget = 34\n", true, 0, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Built b(std::string("[BarcodeDetector]\nname = BarcodeDetector\n") + c.keys);
        // Created after the settings are parsed, so it captures what the builder logs and not
        // messages from reading the text.
        mathtest::CapturedLog log;
        FeatureDetector* made = b.detector("BarcodeDetector");
        EXPECT_EQ(made != nullptr, c.built);
        // Compares two truth values: the error must appear for each refused case and must be
        // absent for each accepted one. The wording has to match the builder's letter for letter.
        EXPECT_EQ(log.contains("ERROR", "Incorect Barcode detector mode or target\n"), !c.built);
        if (made) {
            auto* d = dynamic_cast<BarcodeDetector*>(made);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->mode, c.mode);
            EXPECT_EQ(d->target, c.target);
        }
        delete made;
    }
}

TEST(BarcodeConfigBuilder, ModuleNamesAndDefaults) {
    Built b(
        "[LocalizerBarcode]\nname = BarcodeLocalizingMap\nDetector = BarcodeDetector\n"
        "[Detect]\nname = BarcodeDetector\nBarcodeDetectionMode = 7\n"
        "[Plain]\nBarcodeDetectionMode = 7\n"
        "[PatchTrackerBarcode]\nDetector = ChessNodesFeatureDistributor\nstep = 4\n"
        "[Other]\nname = PyramidFAST\n");
    // The section name stands for the module when "name" is absent.
    FeatureDetector* bySection = b.detector("BarcodeDetector");
    EXPECT_NE(bySection, nullptr);
    delete bySection;
    FeatureDetector* byName = b.detector("Detect");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(dynamic_cast<BarcodeDetector*>(byName)->target, 0x2Fu);
    delete byName;
    // "Plain" has detector keys but no "name", so the section name is taken for the module name,
    // and that names no module. The keys alone do not make a detector.
    EXPECT_EQ(b.detector("Plain"), nullptr);
    EXPECT_EQ(b.detector("Other"), nullptr);
    EXPECT_EQ(b.detector("barcodedetector"), nullptr);  // names compare exactly
    // The feature distributors by a name that names no section: the defaults
    // of their keys (step 4, margin 4).
    FeatureDetector* chess = b.detector("ChessNodesFeatureDistributor");
    ASSERT_NE(dynamic_cast<ChessNodesFeatureDistributor*>(chess), nullptr);
    EXPECT_EQ(static_cast<ChessNodesFeatureDistributor*>(chess)->step(), 4);
    delete chess;
    FeatureDetector* uniform = b.detector("UniformFeatureDistributor");
    ASSERT_NE(dynamic_cast<UniformFeatureDistributor*>(uniform), nullptr);
    EXPECT_EQ(static_cast<UniformFeatureDistributor*>(uniform)->margin(), 4);
    delete uniform;
    EXPECT_EQ(b.builder.constructDescriptor("LocalizerBarcode", b.stack, b.registry), nullptr);
    // The barcode localizing map by its name; a section without "name" builds nothing.
    LocalizingMap* map = b.builder.constructLocalizingMap("LocalizerBarcode", b.stack, b.registry);
    ASSERT_NE(map, nullptr);
    EXPECT_NE(dynamic_cast<BarcodeLocalizingMap*>(map), nullptr);
    EXPECT_STREQ(map->name(), "QR Codes localizing map");
    // The map is counted by references and is given up through retain and release, not with delete
    // as the detectors are.
    map->retain();
    LocalizingMap::release(map);
    EXPECT_EQ(b.builder.constructLocalizingMap("Plain", b.stack, b.registry), nullptr);
}

TEST(BarcodeConfigBuilder, FeatureDistributorsReadTheirKeys) {
    Built b(
        "[Chess]\nname = ChessNodesFeatureDistributor\nstep = 7\n"
        "[Uniform]\nname = UniformFeatureDistributor\nmargin = 12\n"
        "[UnreadableStep]\nname = ChessNodesFeatureDistributor\nstep = wide\n");
    FeatureDetector* chess = b.detector("Chess");
    ASSERT_NE(dynamic_cast<ChessNodesFeatureDistributor*>(chess), nullptr);
    // The static_cast is allowed because the assertion before it has already proved the type.
    EXPECT_EQ(static_cast<ChessNodesFeatureDistributor*>(chess)->step(), 7);
    EXPECT_STREQ(chess->name(), "Chess Nodes Feature Distributor");
    delete chess;
    FeatureDetector* uniform = b.detector("Uniform");
    ASSERT_NE(dynamic_cast<UniformFeatureDistributor*>(uniform), nullptr);
    EXPECT_EQ(static_cast<UniformFeatureDistributor*>(uniform)->margin(), 12);
    EXPECT_STREQ(uniform->name(), "Uniform Feature Distributor");
    delete uniform;
    // A step that is not a number does not stop the build: the distributor is made with the
    // default of 4.
    FeatureDetector* unreadable = b.detector("UnreadableStep");
    ASSERT_NE(dynamic_cast<ChessNodesFeatureDistributor*>(unreadable), nullptr);
    EXPECT_EQ(static_cast<ChessNodesFeatureDistributor*>(unreadable)->step(), 4);
    delete unreadable;
}

TEST(BarcodeConfigBuilder, IsTheFirstRegisteredBuilder) {
    // The shared registry, not a local one as in the other tests, since the point is the order in
    // which the program's builders are registered.
    ConfigBuilderRegistry& registry = ConfigBuilderRegistry::instance();
    ASSERT_GE(registry.size(), 1u);
    EXPECT_NE(dynamic_cast<BarcodeConfigBuilder*>(registry.at(0)), nullptr);
    // Position 0 alone would not reveal a second registration further down the list, so all
    // entries are counted.
    int barcodeBuilders = 0;
    for (ConfigBuilder* b : registry.builders()) barcodeBuilders += dynamic_cast<BarcodeConfigBuilder*>(b) != nullptr;
    EXPECT_EQ(barcodeBuilders, 1);
}

// The chain builder asks the barcode builder first: the localizing map of
// the barcode section (a stand-in here, made by a second builder) gets a
// BarcodeDetector from the [BarcodeDetector] section, with the target the
// recognizer puts into the settings stack above the configuration text.
TEST(BarcodeConfigBuilder, ChainBuilderEquipsTheLocalizingMapWithTheDetector) {
    // A local registry keeps the builders added here out of the shared one that the test above
    // inspects.
    ConfigBuilderRegistry registry;
    registry.add(new BarcodeConfigBuilder);
    auto* other = new modtest::FakeBuilder("other");
    other->maps = {"BarcodeLocalizingMap"};
    registry.add(other);
    Settings config, recognizer;
    std::istringstream text(
        "[LocalizerBarcode]\nname = BarcodeLocalizingMap\nDetector = BarcodeDetector\n"
        "[BarcodeDetector]\nname = BarcodeDetector\nBarcodeDetectionMode = 7\n");
    ASSERT_TRUE(config.readStream(text));
    // This section has the same name as one in the configuration but holds only the target. The
    // lookup goes key by key: the mode of 7 still comes from the text below it in the stack, and
    // without this entry the target would be 0x2F.
    std::istringstream set("[BarcodeDetector]\nBarcodeDetectionTarget = 35\n");
    ASSERT_TRUE(recognizer.readStream(set));
    SettingsStack stack;
    stack.push(&config);
    // Pushed last, so that it lies above the configuration.
    stack.push(&recognizer);
    LocalizingMap* map = buildModule(registry, "LocalizerBarcode", stack);
    ASSERT_NE(map, nullptr);
    auto* detector = dynamic_cast<BarcodeDetector*>(map->detector);
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(detector->mode, 7u);
    EXPECT_EQ(detector->target, 35u);
    // The section names no descriptor, so the map has a detector alone.
    EXPECT_EQ(map->descriptor, nullptr);
    // Only the map is released; the detector was attached to it by buildModule and is not deleted
    // here.
    LocalizingMap::release(map);
}
