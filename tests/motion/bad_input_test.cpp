// Motion predictors and the stable line detector on degenerate input: tiny,
// empty and mismatched images, calls before init, odd regions. Each call must
// fail cleanly (false / empty) and leave the predictor without a valid motion.
#include <gtest/gtest.h>

#include <vector>

#include "Frame.h"
#include "Image.h"
#include "MotionPredictors.h"
#include "StableLineSegmentDetector.h"
#include "motion_images.h"

namespace {

ImagePtr gray(int w, int h, uint8_t v = 128) {
    ImagePtr image = createImage(nullptr, uint16_t(w), uint16_t(h), media::FORMAT_GRAY8);
    uint8_t* p = image ? image->mutableData() : nullptr;
    if (p) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p[size_t(y) * size_t(w) + size_t(x)] = uint8_t(v + (x * 7 + y * 3) % 50);
    }
    return image;
}

}  // namespace

TEST(MotionBadInput, PhaseCorrelatorRefusesTinyAndMismatchedImages) {
    const Size16 sizes[] = {Size16(0, 0), Size16(1, 1), Size16(2, 300), Size16(640, 480)};
    for (const Size16& s : sizes) {
        PhaseCorrelator pc(320);
        pc.init(&s);
        ImagePtr tiny = gray(1, 1), small = gray(7, 5), big = gray(640, 480);
        EXPECT_FALSE(pc.predict(tiny.get(), small.get())) << s.width;
        EXPECT_FALSE(pc.valid);
        EXPECT_FALSE(pc.predict(nullptr, big.get()));
        EXPECT_FALSE(pc.predict(big.get(), nullptr));
        const Point16 p0(-50, -50), p1(30000, 30000), q(10, 10);
        EXPECT_FALSE(pc.predictRegion(big.get(), big.get(), nullptr, &q));
        pc.predictRegion(big.get(), big.get(), &p0, &p1);
        pc.predictRegion(big.get(), big.get(), &q, &q);
        pc.predictRegion(tiny.get(), big.get(), &p0, &q);
        EXPECT_FALSE(pc.spectrum(nullptr));
    }
    PhaseCorrelator uninitialised(320);
    ImagePtr a = gray(64, 64);
    EXPECT_FALSE(uninitialised.predict(a.get(), a.get()));
    EXPECT_FALSE(uninitialised.valid);
}

TEST(MotionBadInput, LucasKanadeAndLinesPredictorsRefuseDegenerateFrames) {
    const Size16 sizes[] = {Size16(0, 0), Size16(1, 1), Size16(28, 28), Size16(640, 480)};
    ImagePtr tiny = gray(1, 1), small = gray(28, 28), big = gray(640, 480), other = gray(320, 240);
    for (const Size16& s : sizes) {
        LucasKanadePredictor lk(40, 4, 3, 8);
        lk.init(&s);
        EXPECT_FALSE(lk.predict(tiny.get(), tiny.get()));
        EXPECT_FALSE(lk.predict(big.get(), other.get()));
        lk.predict(small.get(), small.get());
        LinesPredictor lp;
        lp.init(&s);
        EXPECT_FALSE(lp.predict(tiny.get(), tiny.get()));
        EXPECT_FALSE(lp.valid);
        lp.predict(big.get(), other.get());
        lp.predict(small.get(), small.get());
    }
    LucasKanadePredictor never(40, 4, 3, 8);
    EXPECT_FALSE(never.predict(big.get(), big.get()));
    EXPECT_FALSE(never.valid);
    LinesPredictor neverLines;
    EXPECT_FALSE(neverLines.predict(big.get(), big.get()));
}

TEST(MotionBadInput, StableLineDetectorOnEmptyAndTinyImages) {
    StableLineSegmentDetector detector(1);
    std::vector<Keypoint> keypoints;
    EXPECT_EQ(detector.detectStable(nullptr, keypoints, 100), 0u);
    for (int side : {1, 2, 28}) {
        ImagePtr image = gray(side, side);
        keypoints.clear();
        EXPECT_EQ(detector.detectStable(image.get(), keypoints, 100), 0u) << side;
        EXPECT_TRUE(keypoints.empty());
    }
    ImagePtr image = gray(200, 100);
    EXPECT_EQ(detector.detectStable(image.get(), keypoints, 0), 0u);
}
