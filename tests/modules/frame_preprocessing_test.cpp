// Frame pre-processing with a scripted motion predictor: key frames, shifts,
// what the sub-processors are told, and how targets are moved.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ModuleManager.h"
#include "ObjectDescriptor.h"
#include "TrackedTarget.h"
#include "module_fakes.h"
#include "qor/ImageFormat.h"

namespace {

using namespace modtest;
using media::FORMAT_GRAY8;

constexpr int kW = 256, kH = 192;

struct Preprocessing : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(mm.setImageSize(Size16(kW, kH), FORMAT_GRAY8));
        predictor = new FakePredictor;
        mm.setMotionPredictor(predictor);
        sp = new FakeSubProcessor;
        ASSERT_EQ(mm.addSubProcessor(sp, 1), 0);
    }
    // Runs one frame of flat gray; answers the frame image used.
    const Image* runFrame(uint8_t gray) {
        std::vector<uint8_t> frame(size_t(kW) * kH, gray);
        mm.setImage(frame.data());
        const Image* image = mm.frameImage.get();
        markSubProcessor();
        mm.processFrame();
        return image;
    }
    // Values setFrameMotion never writes, so that a call shows.
    void markSubProcessor() {
        sp->frameQuality = 7;
        sp->motionAvailable = 7;
    }
    TrackedTarget* addTarget(int32_t owner, float score, float measured) {
        TrackedTarget* t = mm.objects->at(int32_t(mm.objects->add(int32_t(mm.objects->size()) + 100)));
        t->ownerIndex = owner;
        t->score = score;
        t->measuredScore = measured;
        t->acceptedPose.setQuaternion(Quaternion{0, 0, 0, 1}, Vector3f{0.0f, 0.0f, 1.0f});
        return t;
    }
    // An "Image" description whose outline spans x0..x1, y0..y1 at z = 1.
    static void giveOutline(TrackedTarget* t, float x0, float x1, float y0, float y1) {
        auto* d = new ImageDescriptor;
        PolygonSurface p;
        p.addVertex(x0, y0, 1.0f);
        p.addVertex(x1, y0, 1.0f);
        p.addVertex(x1, y1, 1.0f);
        p.addVertex(x0, y1, 1.0f);
        ASSERT_TRUE(d->setOutline(p));
        ASSERT_TRUE(t->addDescription(d));
    }

    ModuleManager mm;
    FakePredictor* predictor = nullptr;
    FakeSubProcessor* sp = nullptr;
};

TEST_F(Preprocessing, FirstFrameOnlyBecomesTheKeyFrame) {
    const Image* first = runFrame(10);
    EXPECT_EQ(mm.previousImage.get(), first);
    EXPECT_EQ(predictor->calls, 0u);
    EXPECT_EQ(mm.sharpness, 1.0f);
    EXPECT_EQ(sp->frameQuality, 7);  // not told anything
    EXPECT_EQ(sp->motionAvailable, 7);

    runFrame(10);
    EXPECT_EQ(predictor->calls, 1u);
    EXPECT_EQ(sp->frameQuality, 1);

    // After a size change the next frame is again only the key frame.
    ASSERT_TRUE(mm.setImageSize(Size16(kW, kH + 2), 0));
    EXPECT_FALSE(mm.previousImage);
    std::vector<uint8_t> frame(size_t(kW) * (kH + 2), 0);
    mm.setImage(frame.data());
    markSubProcessor();
    mm.processFrame();
    EXPECT_EQ(predictor->calls, 1u);
    EXPECT_EQ(sp->frameQuality, 7);
}

TEST_F(Preprocessing, WithoutPredictorNothingHappens) {
    mm.setMotionPredictor(nullptr);
    predictor = nullptr;
    runFrame(10);
    runFrame(20);
    EXPECT_FALSE(mm.previousImage);
    EXPECT_EQ(sp->frameQuality, 7);
}

TEST_F(Preprocessing, FailingEstimatesMakeEveryFrameTheKeyFrame) {
    predictor->steps = {{false, 0.5f, 0.5f, true}};
    const Image* previous = runFrame(1);
    for (int i = 0; i < 4; ++i) {
        const Image* current = runFrame(uint8_t(2 + i));
        EXPECT_EQ(predictor->keyFrames.back(), previous) << i;
        EXPECT_EQ(mm.previousImage.get(), current) << i;
        EXPECT_EQ(mm.accumulatedShift.x, 0.0f);
        EXPECT_EQ(mm.accumulatedShift.y, 0.0f);
        EXPECT_EQ(mm.viewShiftValid, 0);
        EXPECT_EQ(sp->frameQuality, 1);  // quality 1, no motion
        EXPECT_EQ(sp->motionAvailable, 0);
        float shift[2];
        EXPECT_FALSE(mm.viewShift(shift));
        previous = current;
    }
    EXPECT_LT(mm.sharpness, 1.0f);  // measured from the second frame on
}

TEST_F(Preprocessing, BlurThresholdOneKeepsTheFirstKeyFrame) {
    ASSERT_TRUE(mm.setBlurThreshold(1.0f));
    predictor->steps = {{true, 0.01f, 0.0f, true}, {true, 0.03f, -0.01f, true}, {true, 0.06f, -0.03f, true}};
    const Image* key = runFrame(5);
    const float expected[3][2] = {{0.01f, 0.0f}, {0.02f, -0.01f}, {0.03f, -0.02f}};
    for (int i = 0; i < 3; ++i) {
        runFrame(5);
        EXPECT_LT(mm.sharpness, 1.0f);
        EXPECT_EQ(predictor->keyFrames.back(), key) << i;
        float shift[2];
        ASSERT_TRUE(mm.viewShift(shift));
        EXPECT_NEAR(shift[0], expected[i][0], 1e-6f) << i;
        EXPECT_NEAR(shift[1], expected[i][1], 1e-6f) << i;
        EXPECT_EQ(sp->frameQuality, 0);  // not a key frame
        EXPECT_EQ(sp->motionAvailable, 1);
    }
    EXPECT_EQ(mm.previousImage.get(), key);
    EXPECT_NEAR(mm.accumulatedShift.x, 0.06f, 1e-6f);
    EXPECT_NEAR(mm.accumulatedShift.y, -0.03f, 1e-6f);
}

TEST_F(Preprocessing, ReliableEstimatesRenewTheKeyFrameUnreliableOnesAccumulate) {
    predictor->steps = {{true, 0.02f, 0.01f, true}, {true, 0.02f, 0.01f, false}, {true, 0.05f, 0.0f, false},
                        {true, 0.07f, 0.03f, true}};
    runFrame(5);
    const Image* second = runFrame(5);
    EXPECT_EQ(mm.previousImage.get(), second);  // valid and sharp enough for threshold 0
    EXPECT_EQ(mm.accumulatedShift.x, 0.0f);
    EXPECT_EQ(sp->frameQuality, 1);
    runFrame(5);  // not valid: the key frame stays, the shift accumulates
    EXPECT_EQ(mm.previousImage.get(), second);
    EXPECT_NEAR(mm.accumulatedShift.x, 0.02f, 1e-6f);
    EXPECT_EQ(sp->frameQuality, 0);
    runFrame(5);
    float shift[2];
    ASSERT_TRUE(mm.viewShift(shift));
    EXPECT_NEAR(shift[0], 0.03f, 1e-6f);  // 0.05 since the key frame, 0.02 of it before
    EXPECT_NEAR(mm.accumulatedShift.x, 0.05f, 1e-6f);
    const Image* fifth = runFrame(5);
    ASSERT_TRUE(mm.viewShift(shift));
    EXPECT_NEAR(shift[0], 0.02f, 1e-6f);
    EXPECT_NEAR(shift[1], 0.03f, 1e-6f);
    EXPECT_EQ(mm.previousImage.get(), fifth);
    EXPECT_EQ(mm.accumulatedShift.x, 0.0f);
}

TEST_F(Preprocessing, TargetsOfPlainSubProcessorsFollowThePredictedPose) {
    predictor->steps = {{true, 0.1f, 0.2f, true}};
    TrackedTarget* mine = addTarget(0, 0.8f, 0.8f);
    TrackedTarget* inactive = addTarget(0, 0.8f, 0.8f);
    mm.objects->deactivate(1);
    inactive->score = 0.6f;
    TrackedTarget* other = addTarget(5, 0.8f, 0.8f);
    runFrame(1);
    runFrame(1);
    const Vector3f& t = mine->acceptedPose.translation();
    EXPECT_NEAR(t.x, 0.1f, 1e-6f);
    EXPECT_NEAR(t.y, 0.2f, 1e-6f);
    EXPECT_NEAR(t.z, 1.0f, 1e-6f);
    EXPECT_NEAR(mine->measuredPose.translation().x, 0.1f, 1e-6f);
    EXPECT_FLOAT_EQ(mine->score, 0.8f);
    EXPECT_FLOAT_EQ(mine->measuredScore, 0.8f * 0.95f);
    EXPECT_EQ(inactive->acceptedPose.translation().x, 0.0f);
    EXPECT_EQ(other->acceptedPose.translation().x, 0.0f);
    EXPECT_FLOAT_EQ(other->measuredScore, 0.8f);
}

struct PatchTracking : Preprocessing {
    void SetUp() override {
        Preprocessing::SetUp();
        sp->intValues["UsePatchTracking"] = 1;
    }
    // The pose a shift moves an identity-rotation target at depth 1 to:
    // (t + d * shift) with d = 1 + t.z = 2.
    static void expectMovedBy(const TrackedTarget* t, float dx, float dy) {
        EXPECT_NEAR(t->acceptedPose.translation().x, 2.0f * dx, 1e-5f);
        EXPECT_NEAR(t->acceptedPose.translation().y, 2.0f * dy, 1e-5f);
        EXPECT_NEAR(t->acceptedPose.translation().z, 1.0f, 1e-5f);
    }
};

TEST_F(PatchTracking, LowScoresAndTargetsWithoutOutline) {
    predictor->steps = {{true, 0.01f, 0.02f, true}};
    TrackedTarget* weak = addTarget(0, 0.9f, 0.3f);  // measured score not above 0.3
    TrackedTarget* plain = addTarget(0, 0.9f, 0.9f);  // no "Image" description
    runFrame(1);
    runFrame(1);
    EXPECT_EQ(weak->acceptedPose.translation().x, 0.0f);
    EXPECT_FLOAT_EQ(weak->measuredScore, 0.3f);
    expectMovedBy(plain, 0.01f, 0.02f);
    EXPECT_FLOAT_EQ(plain->measuredScore, 0.9f * 0.95f);
    EXPECT_TRUE(predictor->regions.empty());
}

TEST_F(PatchTracking, SmallBoxesMoveByTheFrameShiftLargerOnesAskForARegion) {
    predictor->steps = {{true, 0.01f, 0.0f, true}};
    predictor->regionEstimate = true;
    predictor->regionShift = {0.04f, 0.05f};
    // 32 x 160 pixels: 1/16 either side of the centre, 1/4 above to the bottom.
    TrackedTarget* narrow = addTarget(0, 0.9f, 0.9f);
    giveOutline(narrow, -0.0625f, 0.0625f, -0.25f, 0.5f);
    runFrame(1);
    runFrame(1);
    EXPECT_TRUE(predictor->regions.empty());
    expectMovedBy(narrow, 0.01f, 0.0f);

    // 33 x 25 pixels: through the image check (which the outline at depth 1
    // does not pass), then the region estimate.
    TrackedTarget* box = addTarget(0, 0.9f, 0.9f);
    giveOutline(box, -0.0625f, 0.06640625f, -0.25f, -0.15234375f);
    narrow->measuredScore = 0.2f;  // out of the way
    runFrame(1);
    ASSERT_EQ(predictor->regions.size(), 1u);
    EXPECT_EQ(predictor->regions[0].first.x, 112);
    EXPECT_EQ(predictor->regions[0].first.y, 32);
    EXPECT_EQ(predictor->regions[0].second.x, 145);
    EXPECT_EQ(predictor->regions[0].second.y, 57);
    expectMovedBy(box, 0.04f, 0.05f);  // the region's motion since the key frame
}

TEST_F(PatchTracking, OutlineFarOutsideTheFrameMovesByTheFrameShift) {
    predictor->steps = {{true, 0.01f, 0.0f, true}};
    predictor->regionEstimate = true;
    TrackedTarget* far = addTarget(0, 0.9f, 0.9f);
    giveOutline(far, 1000.0f, 1001.0f, -4000.0f, 4000.0f);  // beyond 16-bit pixel corners
    runFrame(1);
    runFrame(1);
    EXPECT_TRUE(predictor->regions.empty());
    expectMovedBy(far, 0.01f, 0.0f);
}

TEST_F(PatchTracking, WithoutFrameEstimateOnlyRegionEstimatesMove) {
    predictor->steps = {{false, 0.0f, 0.0f, false}};
    TrackedTarget* box = addTarget(0, 0.9f, 0.9f);
    giveOutline(box, -0.125f, 0.125f, -0.125f, 0.0625f);
    TrackedTarget* plain = addTarget(0, 0.9f, 0.9f);
    runFrame(1);
    runFrame(1);  // the region estimate fails: the target keeps its pose
    ASSERT_EQ(predictor->regions.size(), 1u);
    EXPECT_EQ(box->acceptedPose.translation().x, 0.0f);
    EXPECT_FLOAT_EQ(box->measuredScore, 0.9f);
    expectMovedBy(plain, 0.0f, 0.0f);  // moved by the last valid shift (none yet)
    EXPECT_FLOAT_EQ(plain->measuredScore, 0.9f * 0.95f);

    predictor->regionEstimate = true;
    predictor->regionShift = {0.02f, -0.01f};
    runFrame(1);
    expectMovedBy(box, 0.02f, -0.01f);
    EXPECT_EQ(sp->frameQuality, 1);
    EXPECT_EQ(sp->motionAvailable, 0);
}

// A target whose outline lies at depth 0 after the move (translation z -2)
// is compared pixel by pixel: 64 x 48 pixels in the middle of the frame.
TEST_F(PatchTracking, ImageDifferenceDecidesBetweenFrameShiftAndRegion) {
    predictor->steps = {{true, 0.0f, 0.0f, true}};
    predictor->regionEstimate = true;
    predictor->regionShift = {0.03f, 0.0f};
    struct Case {
        uint8_t key, current;
        bool regionAsked;
    };
    const Case cases[] = {{100, 100, false}, {100, 119, false}, {100, 121, true}, {0, 255, true}};
    for (const Case& c : cases) {
        ModuleManager local;
        ASSERT_TRUE(local.setImageSize(Size16(kW, kH), FORMAT_GRAY8));
        auto* p = new FakePredictor;
        p->steps = predictor->steps;
        p->regionEstimate = true;
        p->regionShift = predictor->regionShift;
        local.setMotionPredictor(p);
        auto* s = new FakeSubProcessor;
        s->intValues["UsePatchTracking"] = 1;
        local.addSubProcessor(s, 1);
        TrackedTarget* t = local.objects->at(int32_t(local.objects->add(1)));
        t->ownerIndex = 0;
        t->score = t->measuredScore = 0.9f;
        t->acceptedPose.setQuaternion(Quaternion{0, 0, 0, 1}, Vector3f{0.0f, 0.0f, -2.0f});
        giveOutline(t, -0.125f, 0.125f, -0.125f, 0.0625f);
        for (uint8_t gray : {c.key, c.current}) {
            std::vector<uint8_t> frame(size_t(kW) * kH, gray);
            local.setImage(frame.data());
            local.processFrame();
        }
        EXPECT_EQ(!p->regions.empty(), c.regionAsked) << int(c.key) << " " << int(c.current);
        // Moved by the frame's zero shift or by the region's: d = 1 + t.z = -1.
        EXPECT_NEAR(t->acceptedPose.translation().x, c.regionAsked ? -0.03f : 0.0f, 1e-5f);
        EXPECT_FLOAT_EQ(t->measuredScore, 0.9f * 0.95f);
    }
}

}  // namespace
