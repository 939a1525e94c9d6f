// The barcode localizing map: its model square, the matching of a
// detection's numbered corners, the target it makes with a "Barcode"
// description, and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "BarcodeDescriptor.h"
#include "BarcodeDetector.h"
#include "BarcodeLocalizingMap.h"
#include "BarcodeSymbol.h"
#include "Frame.h"
#include "QRDecoder.h"
#include "TrackedTarget.h"
#include "frame_synth.h"
#include "support/test_support.h"

namespace {

FramePtr frameOf(const detsynth::Frame8& f) {
    Frame* raw = new Frame();
    raw->retain();
    FramePtr frame = FramePtr::adopt(raw);
    frame->setImage(createImage(f.pixels.data(), uint16_t(f.width), uint16_t(f.height), media::FORMAT_GRAY8));
    return frame;
}

// A frame with four corner keypoints at the given pixels, numbered 1 to 4.
FramePtr cornerFrame(const int16_t x[4], const int16_t y[4]) {
    Frame* raw = new Frame();
    raw->retain();
    FramePtr frame = FramePtr::adopt(raw);
    frame->setImageSize(640, 480);
    for (int k = 0; k < 4; ++k) frame->keypoints.push_back(Keypoint::fromPoint(Point16(x[k], y[k]), uint16_t(k + 1)));
    return frame;
}

}  // namespace

TEST(BarcodeLocalizingMap, ModelSquareAndRefusals) {
    BarcodeLocalizingMap map;
    EXPECT_STREQ(map.name(), "QR Codes localizing map");
    EXPECT_EQ(map.databaseSize(), 0);
    EXPECT_EQ(map.aspect, 1.0f);
    Frame* model = map.currentFrame();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->keypoints.size(), 4u);
    const int16_t ex[4] = {0, 0, 128, 128}, ey[4] = {128, 0, 0, 128};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(model->keypoints[size_t(k)].x, ex[k]);
        EXPECT_EQ(model->keypoints[size_t(k)].y, ey[k]);
        EXPECT_EQ(model->keypoints[size_t(k)].number, k + 1);
        EXPECT_EQ(model->keypoints[size_t(k)].object, 0);
    }
    EXPECT_EQ(model->matchedObject, 0);
    EXPECT_EQ(model->objects[0].index, 0);
    EXPECT_EQ(map.insertFrame(model), -1);
    // setFrame and releaseFrame keep the model frame.
    const int16_t x[4] = {100, 100, 300, 300}, y[4] = {300, 100, 100, 300};
    FramePtr query = cornerFrame(x, y);
    map.setFrame(query.get(), 1.0f);
    EXPECT_EQ(map.currentFrame(), model);
    map.releaseFrame();
    EXPECT_EQ(map.currentFrame(), model);
    // No detector: no scale, no target.
    EXPECT_FALSE(map.setScale(60.0f));
    TrackedObjectList list;
    EXPECT_EQ(map.processFrame(query.get(), &list), 4);
    EXPECT_EQ(map.findNewObjects(query.get(), &list), 0);
    EXPECT_EQ(list.size(), 0u);
    // With a detector the scale is its minimum span.
    auto* detector = new BarcodeDetector(0, BarcodeTargetQR);
    map.setDetector(detector);
    EXPECT_TRUE(map.setScale(60.0f));
    EXPECT_EQ(detector->minSpan, 60.0f);
}

// Corner numbers are matched with the model's; keypoints without a model
// corner of their number (0, 5, 65535) give no match and no out-of-range read.
TEST(BarcodeLocalizingMap, MatchesCornerNumbersOnly) {
    BarcodeLocalizingMap map;
    const int16_t x[4] = {100, 100, 300, 300}, y[4] = {300, 100, 100, 300};
    FramePtr query = cornerFrame(x, y);
    TrackedObjectList list;
    ASSERT_EQ(map.processFrame(query.get(), &list), 4);
    EXPECT_NEAR(map.aspect, 1.0f, 1e-3f);
    ASSERT_EQ(map.matches.count, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(map.matches.record(i).number, int32_t(i + 1));
        EXPECT_EQ(map.matches.record(i).queryIndex, int32_t(i));
    }
    query->keypoints[1].number = 0;
    query->keypoints[2].number = 5;
    query->keypoints.push_back(Keypoint::fromPoint(Point16(5, 5), 65535));
    ASSERT_EQ(map.processFrame(query.get(), &list), 5);
    EXPECT_TRUE(map.matches.record(0).active());
    EXPECT_FALSE(map.matches.record(1).active());
    EXPECT_FALSE(map.matches.record(2).active());
    EXPECT_TRUE(map.matches.record(3).active());
    EXPECT_FALSE(map.matches.record(4).active());
    // Fewer than four keypoints: no matches.
    query->keypoints.resize(3);
    EXPECT_EQ(map.processFrame(query.get(), &list), 3);
    EXPECT_EQ(map.matches.count, 0u);
}

// A QR code read by the detector becomes a target whose "Barcode"
// description answers text, type, version and level; found again after its
// target was lost, the code reactivates that target and updates its
// description in place.
TEST(BarcodeLocalizingMap, DetectionBecomesATargetWithItsDescription) {
    if (!testsupport::requireTool("zint")) return;
    detsynth::Symbol s;
    ASSERT_TRUE(detsynth::zintSymbol(58, "--vers=3 --secure=2", "TRACK THIS CODE", s));
    detsynth::Placement p;
    p.angleDegrees = 10.0f;
    const detsynth::Frame8 f = detsynth::renderFrame(s, p, 640, 480);
    BarcodeLocalizingMap map;
    auto* detector = new BarcodeDetector(0, BarcodeTargetQR);
    map.setDetector(detector);
    TrackedObjectList list;
    void* first = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) list.deactivate(0);
        FramePtr frame = frameOf(f);
        ASSERT_EQ(detector->detect(*frame, 0), 0);
        ASSERT_EQ(frame->keypoints.size(), 4u);
        EXPECT_EQ(map.processFrame(frame.get(), &list), 4);
        EXPECT_NEAR(map.aspect, 1.0f, 0.05f);
        EXPECT_GT(map.findNewObjects(frame.get(), &list), 2);
        EXPECT_NEAR(map.confidence(), 1.0f, 0.26f);
        ASSERT_EQ(list.size(), 1u) << pass;
        EXPECT_EQ(frame->matchedObject, 0);
        TrackedTarget* t = list.at(0);
        ASSERT_NE(t, nullptr);
        char text[64];
        EXPECT_EQ(t->getDescriptionParam("BarcodeText", text, sizeof text), 16);
        EXPECT_STREQ(text, "TRACK THIS CODE");
        uint32_t type = 0;
        EXPECT_EQ(t->getDescriptionParam("BarcodeType", &type, 4), 4);
        EXPECT_EQ(type, uint32_t(kBarcodeQR));
        uint8_t version = 0, level = 9;
        EXPECT_EQ(t->getDescriptionParam("QRVersion", &version, 1), 1);
        EXPECT_EQ(version, 3);
        EXPECT_EQ(t->getDescriptionParam("QRErrorCorrection", &level, 1), 1);
        EXPECT_EQ(level, detector->qrDecoder->getErrorCorrection());
        void* image = nullptr;
        ASSERT_TRUE(t->queryDescription("Image", &image));
        EXPECT_NEAR(static_cast<ImageDescriptor*>(image)->aspect, map.aspect, 1e-6f);
        void* barcode = nullptr;
        ASSERT_TRUE(t->queryDescription("Barcode", &barcode));
        if (pass == 0) first = barcode;
        EXPECT_EQ(barcode, first);
        map.releaseFrame();
    }
}

// Without decoders the description keeps type 0, version 0, level 0 and an
// empty text but gets the aspect; the scan line of a linear code arrives in
// normalised camera coordinates.
TEST(BarcodeLocalizingMap, NoDecoderAndLinearDescriptions) {
    if (!testsupport::requireTool("zint")) return;
    detsynth::Symbol qr, ean;
    ASSERT_TRUE(detsynth::zintSymbol(58, "", "NO DECODER MAP", qr));
    ASSERT_TRUE(detsynth::zintSymbol(13, "", "400638133393", ean));
    {
        BarcodeLocalizingMap map;
        auto* detector = new BarcodeDetector(BarcodeModeNoDecoders, BarcodeTargetQR);
        map.setDetector(detector);
        TrackedObjectList list;
        FramePtr frame = frameOf(detsynth::renderFrame(qr, detsynth::Placement(), 640, 480));
        ASSERT_EQ(detector->detect(*frame, 0), 0);
        map.processFrame(frame.get(), &list);
        map.findNewObjects(frame.get(), &list);
        ASSERT_EQ(list.size(), 1u);
        uint32_t type = 7;
        EXPECT_EQ(list.at(0)->getDescriptionParam("BarcodeType", &type, 4), 4);
        EXPECT_EQ(type, 0u);
        char text[8] = "x";
        EXPECT_EQ(list.at(0)->getDescriptionParam("BarcodeText", text, sizeof text), 0);
        void* image = nullptr;
        ASSERT_TRUE(list.at(0)->queryDescription("Image", &image));
        EXPECT_GT(static_cast<ImageDescriptor*>(image)->aspect, 0.5f);
    }
    {
        BarcodeLocalizingMap map;
        auto* detector = new BarcodeDetector(0, BarcodeTargetLinear);
        map.setDetector(detector);
        TrackedObjectList list;
        detsynth::Placement p;
        p.modulePixels = 3.0f;
        FramePtr frame = frameOf(detsynth::renderFrame(ean, p, 640, 480));
        ASSERT_EQ(detector->detect(*frame, 0), 0);
        map.processFrame(frame.get(), &list);
        map.findNewObjects(frame.get(), &list);
        ASSERT_EQ(list.size(), 1u);
        float line[4];
        EXPECT_EQ(list.at(0)->getDescriptionParam("DetectionLine", line, sizeof line), 16);
        const float f = frame->camera.focalFactor();
        for (int e = 0; e < 4; ++e) EXPECT_FLOAT_EQ(line[e], detector->detectionLine[e] / f) << e;
        // The scan line crosses the frame's centre horizontally.
        EXPECT_LT(line[0], 0.0f);
        EXPECT_GT(line[2], 0.0f);
        char text[20];
        EXPECT_EQ(list.at(0)->getDescriptionParam("BarcodeText", text, sizeof text), 14);
        EXPECT_STREQ(text, "4006381333931");
    }
}

// Confidence is the inlier count over four: with two corners left no target
// is made (0.5 is below 0.7).
TEST(BarcodeLocalizingMap, TwoCornersAreNotEnough) {
    if (!testsupport::requireTool("zint")) return;
    detsynth::Symbol s;
    ASSERT_TRUE(detsynth::zintSymbol(58, "", "TWO CORNERS", s));
    BarcodeLocalizingMap map;
    auto* detector = new BarcodeDetector(0, BarcodeTargetQR);
    map.setDetector(detector);
    TrackedObjectList list;
    FramePtr frame = frameOf(detsynth::renderFrame(s, detsynth::Placement(), 640, 480));
    ASSERT_EQ(detector->detect(*frame, 0), 0);
    frame->keypoints[2].number = 0;
    frame->keypoints[3].number = 0;
    map.processFrame(frame.get(), &list);
    EXPECT_EQ(map.findNewObjects(frame.get(), &list), 0);
    EXPECT_LE(map.confidence(), 0.5f);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(frame->matchedObject, -1);
}
