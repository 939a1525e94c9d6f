// The patch tracker as a localizing map: its name, its frame insertion and
// keypoint spreading, the mirror of the attached database and the per-frame
// loop that follows a target through a synthetic sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "BarcodeRecognizer.h"
#include "ChessNodesFeatureDistributor.h"
#include "ConfigBuilder.h"
#include "ConfigBuilders/PlanarObjectsConfigBuilder.h"
#include "FAST.h"
#include "FrameDB.h"
#include "Localizer.h"
#include "ObjectDatabase.h"
#include "PatchFeatureInfoStorage.h"
#include "PatchTracker.h"
#include "SubProcessor.h"
#include "TrackedTarget.h"
#include "pemru2/src/DefaultBarcodeConfig.h"
#include "qor/Pose.h"
#include "qor/Settings.h"
#include "qor/ThreadPool.h"
#include "quel_barcode.h"
#include "tracking_scene.h"

using namespace trackscene;

namespace {

ImagePtr grayImage(int32_t w, int32_t h, uint8_t value) {
    std::vector<uint8_t> pixels(size_t(w) * size_t(h), value);
    return createImage(pixels.data(), uint16_t(w), uint16_t(h), media::FORMAT_GRAY8);
}

Keypoint at(int16_t x, int16_t y, uint16_t score) {
    Keypoint k;
    k.x = x;
    k.y = y;
    k.score = score;
    return k;
}

}  // namespace

TEST(PatchTracker, NameDetectorAndDescriptor) {
    PatchTracker a(1, true, 2);
    EXPECT_STREQ(a.name(), "Patch tracker, compare method - ZMSSD, transform - affine");
    PatchTracker b(2, false, 0);
    EXPECT_STREQ(b.name(), "Patch tracker, compare method - NCC, transform - perspective");
    PatchTracker c(0, false, 0);
    EXPECT_STREQ(c.name(), "Patch tracker, compare method - SSD, transform - perspective");
    PyramidFAST* fast = dynamic_cast<PyramidFAST*>(b.detector);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->type(), 12u);
    EXPECT_EQ(fast->layers(), -1);
    EXPECT_NE(dynamic_cast<PatchFeatureInfoStorage*>(b.descriptor), nullptr);
    EXPECT_STREQ(b.processFrame(nullptr, nullptr) == 0 ? "0" : "x", "0");
    EXPECT_EQ(b.confidence(), 0.0f);
}

TEST(PatchTracker, BuiltFromTheBuiltInConfiguration) {
    Settings settings;
    std::istringstream in(defaultBarcodeConfig);
    settings.readStream(in);
    SettingsStack stack;
    stack.push(&settings);
    PlanarObjectsConfigBuilder builder;
    ConfigBuilderRegistry none;
    LocalizingMap* map = builder.constructLocalizingMap("PatchTrackerBarcode", stack, none);
    PatchTracker* tracker = dynamic_cast<PatchTracker*>(map);
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->compareMethod(), 2);
    EXPECT_FALSE(tracker->useAffineApproximation());
    // "frameToFrame = 0": both passes against the stored view.
    EXPECT_EQ(tracker->frameToFrameMode(), 0);
    EXPECT_EQ(tracker->minInliersToLocalize, 1);  // no "minInliersToLocalize" in the section
    delete map;
}

TEST(PatchTracker, KeypointsAreSpreadOverTheCellsBestFirst) {
    Frame source, destination;
    source.setImage(grayImage(100, 80, 0));  // cells of 20 x 20
    source.keypoints = {at(3, 3, 10), at(5, 5, 90), at(45, 25, 50)};  // two in cell 0, one in cell 7
    destination.keypoints = {at(1, 1, 1)};
    PatchTracker::distributeKeypoints(source, destination);
    ASSERT_EQ(destination.keypoints.size(), 3u);
    EXPECT_EQ(destination.keypoints[0].score, 90);
    EXPECT_EQ(destination.keypoints[1].score, 50);
    EXPECT_EQ(destination.keypoints[2].score, 10);
}

TEST(PatchTracker, SmallFramesAreRefused) {
    PatchTracker tracker(2, false, 0);
    Frame none;
    EXPECT_EQ(tracker.insertFrame(&none), -1);
    Frame small;
    small.setImage(grayImage(80, 80, 100));
    EXPECT_EQ(tracker.insertFrame(&small), -1);
    EXPECT_EQ(tracker.insertFrame(nullptr), -1);
}

TEST(PatchTracker, MirrorsTheAttachedDatabaseAndFollowsATarget) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    for (int32_t mode : {0, 2}) {
        ObjectDatabase* attached = createFrameDB();
        ASSERT_NE(attached, nullptr);
        {
            FramePtr view = FramePtr::share(new Frame);
            view->setImage(frames[0]);
            ASSERT_EQ(attached->addFrame(view.get()), 0);
        }
        const int32_t group = attached->groupOf(0);
        PatchTracker tracker(2, false, mode);
        tracker.setDatabase(attached);
        EXPECT_EQ(tracker.attachedDatabase(), attached);
        ASSERT_EQ(tracker.databaseSize(), 1);
        Frame* mirror = tracker.frameById(0);
        ASSERT_NE(mirror, nullptr);
        EXPECT_GT(mirror->keypoints.size(), 30u);  // loaded on first use
        EXPECT_LE(mirror->keypoints.size(), 250u);
        EXPECT_EQ(mirror->keypoints[0].number, 1);
        EXPECT_NE(mirror->keypoints[0].descriptor, nullptr);

        TrackedObjectList list;
        const uint32_t index = list.add(group);
        TrackedTarget* target = list.at(int32_t(index));
        target->score = 1.0f;
        target->status = 20;
        target->measuredPose = Pose(truePose(0));
        for (int32_t k = 1; k < 30; ++k) {
            // Frames are shared by counted reference: the tracker keeps the last one.
            FramePtr frame = FramePtr::share(new Frame);
            frame->setImage(frames[size_t(k)]);
            const int32_t count = tracker.trackObjects(frame.get(), &list);
            EXPECT_GE(count, 19) << "mode " << mode << " frame " << k;
            const float error = cornerError(target->measuredPose.toMatrix4x4(), truePose(k), 60, 50, 580, 430);
            EXPECT_LT(error, mode == 0 ? 2.0f : 8.0f) << "mode " << mode << " frame " << k;
            EXPECT_EQ(tracker.poseMap().count(int32_t(index)), 1u);
        }
        // The same database with the same entries leaves the tracker as it is.
        tracker.setDatabase(attached);
        EXPECT_EQ(tracker.poseMap().size(), 1u);
        // A removed entry is removed from the mirror.
        EXPECT_TRUE(attached->removeEntry(0));
        EXPECT_EQ(tracker.frameById(0), nullptr);
        tracker.setDatabase(nullptr);
        EXPECT_TRUE(tracker.poseMap().empty());
        ObjectDatabase::release(attached);
    }
}

TEST(PatchTracker, EmptyListsAndLowCountsReportNothing) {
    PatchTracker tracker(2, false, 0);
    TrackedObjectList list;
    FramePtr frame = FramePtr::share(new Frame);
    frame->setImage(grayImage(320, 240, 90));
    EXPECT_EQ(tracker.trackObjects(frame.get(), &list), 0);
    EXPECT_EQ(tracker.updateObjects(frame.get(), &list), 0.0f);
    // A target whose status is 0 is skipped with count 0.
    ObjectDatabase* attached = createFrameDB();
    {
        FramePtr view = FramePtr::share(new Frame);
        view->setImage(grayImage(320, 240, 90));
        attached->addFrame(view.get());
    }
    tracker.setDatabase(attached);
    const uint32_t i = list.add(attached->groupOf(0));
    list.at(int32_t(i))->score = 1.0f;
    list.at(int32_t(i))->measuredScore = 0.9f;
    EXPECT_EQ(tracker.updateObjects(frame.get(), &list), 0.0f);
    EXPECT_EQ(list.at(int32_t(i))->measuredScore, 0.0f);
    // A score of exactly 0.25 is not followed at all.
    list.at(int32_t(i))->score = 0.25f;
    list.at(int32_t(i))->measuredScore = 0.9f;
    EXPECT_EQ(tracker.updateObjects(frame.get(), &list), 0.0f);
    EXPECT_EQ(list.at(int32_t(i))->measuredScore, 0.9f);
    tracker.setDatabase(nullptr);
    ObjectDatabase::release(attached);
}

// The barcode chain's patch tracker: it follows the keypoints of the detector
// that [PatchTrackerBarcode] names, on the decoder's rendering of the code
// turned onto the target's model plane. A code moving slowly (no frame where
// the motion predictor would stop it) is followed by it on every followed
// frame, with the outline under a pixel from the true corners; a second code
// that takes the first one's place is followed with its own rendering.
TEST(PatchTracker, TheBarcodeChainFollowsACodeWithinAPixel) {
    static const GeneratedQr first("the patch tracker follows this code", 2.5f);
    static const GeneratedQr second("and then this other one", 2.5f);
    ASSERT_GT(first.width, 0);
    ASSERT_GT(second.width, 0);
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(1, 2);
    ASSERT_NE(r, nullptr);
    ThreadPool::instance().setThreadCount(0);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r, kWidth, kHeight), 0);
    const SubProcessor* chain = static_cast<BarcodeRecognizer*>(r)->localizer->selectedSubProcessor();
    ASSERT_NE(chain, nullptr);
    const PatchTracker* patch = dynamic_cast<const PatchTracker*>(chain->patchTrackerModule);
    ASSERT_NE(patch, nullptr);
    EXPECT_NE(dynamic_cast<const ChessNodesFeatureDistributor*>(patch->detector), nullptr);
    for (const GeneratedQr* code : {&first, &second}) {
        int32_t followed = 0;
        for (int32_t k = 0; k < 20; ++k) {
            const ImagePtr frame = render([code](float u, float v) { return (*code)(u, v); }, truePose(k));
            ASSERT_GE(quel_vision_barcode_recognizer_process(r, frame->data()), 0);
            // The first frame of the second code may still miss it.
            if (k == 0 && code == &second) continue;
            ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(r), 1) << "frame " << k;
            float corners[8];
            ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_rectangle(r, 0, corners), 0);
            if (chain->previousState != 'T' || k < 2) continue;
            // The patch tracker kept the pose it measured.
            EXPECT_EQ(patch->poseMap().size(), 1u) << "frame " << k;
            ++followed;
            for (int32_t c = 0; c < 4; ++c) {
                float u, v, pu, pv, nearest = 1e9f;
                code->corner(c, u, v);
                project(truePose(k), u, v, pu, pv);
                for (int32_t j = 0; j < 4; ++j)
                    nearest = std::min(nearest, std::hypot(corners[2 * j] * kWidth + kWidth / 2.0f - pu,
                                                           corners[2 * j + 1] * kWidth + kHeight / 2.0f - pv));
                EXPECT_LT(nearest, 1.0f) << "frame " << k << ", corner " << c;
            }
        }
        EXPECT_GE(followed, 12);
    }
    quel_vision_barcode_recognizer_release(r);
}
