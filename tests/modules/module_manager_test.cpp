// The module manager: sub-processor entries, frame size and format, wrapped
// and pooled frames, the frame run, camera settings and object removal.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ModuleManager.h"
#include "TrackedTarget.h"
#include "module_fakes.h"
#include "qor/ImageFormat.h"
#include "qor/Time.h"

namespace {

using namespace modtest;
using media::FORMAT_GRAY8;
using media::FORMAT_YUV420SP;

// The tests use the returned pointer to inspect the fake and never delete it, since the manager
// has taken it over. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
FakeSubProcessor* addFake(ModuleManager& mm, uint8_t active = 1) {
    auto* sp = new FakeSubProcessor;
    EXPECT_GE(mm.addSubProcessor(sp, active), 0);
    return sp;
}

TEST(ModuleManager, ConstructionDefaults) {
    ModuleManager mm;
    EXPECT_EQ(mm.pixelFormat, uint32_t(FORMAT_YUV420SP));
    EXPECT_EQ(mm.camera.width(), 0.0f);
    EXPECT_EQ(mm.camera.focalFactor(), 1.0f);
    EXPECT_EQ(mm.sharpness, 1.0f);
    EXPECT_EQ(mm.blurThreshold, 0.0f);
    EXPECT_EQ(mm.processFrame(), -1);  // no frame yet
    // The array is filled with 7 so that a failed viewShift can be seen to leave the caller's
    // values alone.
    float shift[2] = {7, 7};
    EXPECT_FALSE(mm.viewShift(shift));
    EXPECT_EQ(shift[0], 7.0f);
}

// The table sets a limit for each side, not for the area. Both sides must be at least 7, the
// longer at most 10240 and the shorter at most 7680. So 10240 x 7680 passes in either orientation,
// while 7681 x 7681 fails despite having fewer pixels, because its shorter side is one too long.
TEST(ModuleManager, ImageSizeBounds) {
    struct Case {
        int w, h;
        bool accepted;
    };
    const Case cases[] = {
        {6, 480, false},     {640, 6, false},      {7, 7, true},        {10240, 7680, true},
        {7680, 10240, true}, {10241, 100, false},  {100, 10241, false}, {7681, 7681, false},
        {10240, 7681, false}, {7681, 10240, false}, {640, 480, true},
    };
    for (const Case& c : cases) {
        // Each case gets a new manager, so a refused size must leave the camera at its initial 0 x
        // 0 and cannot inherit an earlier case's size.
        ModuleManager mm;
        EXPECT_EQ(mm.setImageSize(Size16(c.w, c.h), 0), c.accepted) << c.w << "x" << c.h;
        EXPECT_EQ(mm.camera.width(), c.accepted ? float(c.w) : 0.0f) << c.w << "x" << c.h;
        EXPECT_EQ(mm.camera.height(), c.accepted ? float(c.h) : 0.0f) << c.w << "x" << c.h;
    }
}

TEST(ModuleManager, RepeatedSizeKeepsImagesUnlessFormatChanges) {
    ModuleManager mm;
    FakeSubProcessor* sp = addFake(mm);
    std::vector<uint8_t> frame(imageBufferSize(FORMAT_GRAY8, 64, 48), 9);
    ASSERT_TRUE(mm.setImageSize(Size16(64, 48), FORMAT_GRAY8));
    EXPECT_EQ(mm.pixelFormat, uint32_t(FORMAT_GRAY8));
    mm.setImage(frame.data());
    ASSERT_TRUE(mm.frameImage);
    const Image* before = mm.frameImage.get();

    // A format of 0 means "keep the present one", so both rounds ask for no change at all. The
    // frame must survive and no restart may be requested.
    for (uint32_t format : {0u, uint32_t(FORMAT_GRAY8)}) {
        // Adding the fake and setting the first size may already have asked for a restart, so the
        // flag is cleared before each call to show what that call alone does.
        sp->restartPending = 0;
        EXPECT_TRUE(mm.setImageSize(Size16(64, 48), format));
        EXPECT_EQ(mm.frameImage.get(), before);
        EXPECT_EQ(sp->restartPending, 0);
    }
    // The size is the same and only the format differs, yet that is enough to drop the frame and
    // request a restart. Processing then fails with -1 until a new frame is set.
    EXPECT_TRUE(mm.setImageSize(Size16(64, 48), FORMAT_YUV420SP));
    EXPECT_FALSE(mm.frameImage);
    EXPECT_EQ(sp->restartPending, 1);
    EXPECT_EQ(mm.pixelFormat, uint32_t(FORMAT_YUV420SP));
    EXPECT_EQ(mm.processFrame(), -1);
}

TEST(ModuleManager, RefusedPredictorKeepsSizeAndFormat) {
    ModuleManager mm;
    ASSERT_TRUE(mm.setImageSize(Size16(64, 48), FORMAT_GRAY8));
    auto* predictor = new FakePredictor;
    // Setting a predictor initialises it at once with the size already in force, so it need not
    // wait for the next size change.
    mm.setMotionPredictor(predictor);
    ASSERT_EQ(predictor->inits.size(), 1u);
    EXPECT_EQ(predictor->inits[0].width, 64);
    EXPECT_EQ(predictor->inits[0].height, 48);
    // The predictor can veto a new size. The manager therefore has to ask it before storing
    // anything, or size and format would be left half changed.
    predictor->acceptInit = false;
    EXPECT_FALSE(mm.setImageSize(Size16(320, 240), FORMAT_YUV420SP));
    // The refused change leaves everything as it was, the format included.
    EXPECT_EQ(mm.pixelFormat, uint32_t(FORMAT_GRAY8));
    EXPECT_EQ(mm.camera.width(), 64.0f);
    // The same request now succeeds, which shows that a refusal leaves nothing behind to block a
    // later attempt.
    predictor->acceptInit = true;
    EXPECT_TRUE(mm.setImageSize(Size16(320, 240), FORMAT_YUV420SP));
    EXPECT_EQ(mm.pixelFormat, uint32_t(FORMAT_YUV420SP));
}

// Each predictor adds to deaths when destroyed, so the count shows exactly when the manager
// deletes one: on replacement and on being given null, but not when handed the predictor it
// already has.
TEST(ModuleManager, SetMotionPredictorTakesOwnership) {
    ModuleManager mm;
    int deaths = 0;
    auto* a = new FakePredictor;
    a->deaths = &deaths;
    mm.setMotionPredictor(a);
    mm.setMotionPredictor(a);  // the same: nothing happens
    EXPECT_EQ(deaths, 0);
    // One init call is expected although no image size was ever set, and setting the same
    // predictor again must not add a second.
    EXPECT_EQ(a->inits.size(), 1u);
    auto* b = new FakePredictor;
    b->deaths = &deaths;
    mm.setMotionPredictor(b);
    EXPECT_EQ(deaths, 1);
    mm.setMotionPredictor(nullptr);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(mm.motionPredictor, nullptr);
}

TEST(ModuleManager, AddSubProcessorEntries) {
    ModuleManager mm;
    // The field of view is set before anything is added, so the later focal factor check shows
    // that addSubProcessor itself passes the camera on.
    ASSERT_TRUE(mm.setFieldOfView(60.0f));
    // A refused null takes up no index: the next sub-processor still gets 0.
    EXPECT_EQ(mm.addSubProcessor(nullptr, 1), -1);
    auto* a = new FakeSubProcessor;
    a->setMotionModel(new FakeMotionModel("a"));
    EXPECT_EQ(mm.addSubProcessor(a, 1), 0);
    EXPECT_EQ(a->ownerIndex, 0);
    EXPECT_FLOAT_EQ(a->camera.focalFactor(), mm.camera.focalFactor());
    // The shared list gets a clone of the sub-processor's model.
    ASSERT_NE(mm.objects->motionModel, nullptr);
    EXPECT_NE(mm.objects->motionModel, a->motionModel);
    // The cast holds because the clone comes from a FakeMotionModel. Matching sections with
    // different addresses show a copy and not a shared pointer, so list and sub-processor can each
    // delete their own.
    EXPECT_EQ(static_cast<FakeMotionModel*>(mm.objects->motionModel)->section, "a");
    const MotionModel* shared = mm.objects->motionModel;

    // Adding it again only changes its flag; the list's model stays.
    EXPECT_EQ(mm.addSubProcessor(a, 0), 0);
    EXPECT_FALSE(mm.isActive(0));
    EXPECT_EQ(mm.objects->motionModel, shared);
    EXPECT_EQ(mm.subProcessorCount(), 1);

    auto* b = new FakeSubProcessor;  // without a model: the list's goes
    EXPECT_EQ(mm.addSubProcessor(b, 1), 1);
    EXPECT_EQ(b->ownerIndex, 1);
    EXPECT_EQ(mm.objects->motionModel, nullptr);
    EXPECT_EQ(mm.subProcessor(1), b);
    EXPECT_EQ(mm.subProcessor(2), nullptr);
    EXPECT_EQ(mm.subProcessor(-1), nullptr);
}

TEST(ModuleManager, ActivationAndTargets) {
    ModuleManager mm;
    FakeSubProcessor* a = addFake(mm, 1);
    FakeSubProcessor* b = addFake(mm, 1);
    // Targets are tied to a sub-processor only through ownerIndex, which is set by hand here since
    // no fake tracks anything.
    const uint32_t ta = mm.objects->add(1), tb = mm.objects->add(2);
    mm.objects->at(int32_t(ta))->ownerIndex = 0;
    mm.objects->at(int32_t(tb))->ownerIndex = 1;

    // With two entries, indices 0 and 1 are valid, so -1 and 2 are the nearest values outside on
    // either side.
    for (int bad : {-1, 2}) {
        EXPECT_FALSE(mm.activate(bad));
        EXPECT_FALSE(mm.deactivate(bad));
        EXPECT_FALSE(mm.isActive(bad));
    }
    a->restartPending = 0;
    EXPECT_TRUE(mm.deactivate(0));
    EXPECT_FALSE(mm.isActive(0));
    // Deactivating does two things beyond clearing the flag: it asks the sub-processor to restart,
    // and it deactivates the targets it owns.
    EXPECT_EQ(a->restartPending, 1);
    EXPECT_FALSE(mm.objects->at(int32_t(ta))->active);
    EXPECT_TRUE(mm.objects->at(int32_t(tb))->active);  // another owner's target stays

    a->restartPending = 0;
    // The call succeeds because the index is valid, even though nothing changes. The restart
    // request belongs to the change from active to inactive.
    EXPECT_TRUE(mm.deactivate(0));  // already inactive: no restart
    EXPECT_EQ(a->restartPending, 0);

    mm.activateAll();
    EXPECT_TRUE(mm.isActive(0));
    EXPECT_TRUE(mm.isActive(1));
    b->restartPending = 0;
    // This has to act like deactivate on each entry, with restart and target clean-up, and not
    // merely clear the flags.
    mm.deactivateAll();
    EXPECT_FALSE(mm.isActive(0));
    EXPECT_FALSE(mm.isActive(1));
    EXPECT_EQ(b->restartPending, 1);
    EXPECT_FALSE(mm.objects->at(int32_t(tb))->active);
}

TEST(ModuleManager, FrameResultsAndTimeStamps) {
    ModuleManager mm;
    ASSERT_TRUE(mm.setImageSize(Size16(16, 16), FORMAT_GRAY8));
    std::vector<uint8_t> frame(256, 0);
    mm.setImage(frame.data());
    EXPECT_GE(mm.processFrame(), 0);  // no sub-processor: the time spent

    FakeSubProcessor* first = addFake(mm);
    FakeSubProcessor* idle = addFake(mm, 0);
    FakeSubProcessor* second = addFake(mm);
    // The first failure in the order of adding decides the result: -5 then 0 gives -5, 0 then -3
    // gives -3, and -7 then -3 gives -7.
    first->result = -5;
    second->result = 0;
    // An earlier failure is not hidden by a later success.
    EXPECT_EQ(mm.processFrame(), -5);
    first->result = 0;
    second->result = -3;
    EXPECT_EQ(mm.processFrame(), -3);
    first->result = -7;
    EXPECT_EQ(mm.processFrame(), -7);
    first->result = second->result = 4;
    // Results that are not negative count as success, and the call answers with a value of 0 or
    // more.
    EXPECT_GE(mm.processFrame(), 0);
    EXPECT_TRUE(idle->times.empty());
    // Four of the five processFrame calls came after the fakes were added. The inactive one
    // between them was never called.
    ASSERT_EQ(first->times.size(), 4u);
    EXPECT_EQ(first->times, second->times);  // one stamp per frame
    EXPECT_EQ(first->images[0], mm.frameImage.get());
}

// The shift is a global because the clock hook takes a plain function, which cannot carry state of
// its own.
int gClockShiftSec = 0;
int shiftedClock(struct timeval* tv) {
    const int r = gettimeofday(tv, nullptr);
    tv->tv_sec += gClockShiftSec;
    return r;
}

TEST(ModuleManager, TimeStampsNeverDecreaseWhenTheClockIsSetBack) {
    // The clock is replaced before the manager exists, so whatever start time it takes is read
    // with a shift of 0. The inner block destroys the manager before the hook is removed again.
    timeSetClockForTest(shiftedClock);
    gClockShiftSec = 0;
    {
        ModuleManager mm;
        ASSERT_TRUE(mm.setImageSize(Size16(16, 16), FORMAT_GRAY8));
        std::vector<uint8_t> frame(256, 0);
        mm.setImage(frame.data());
        FakeSubProcessor* sp = addFake(mm);
        gClockShiftSec = 100;
        mm.processFrame();
        gClockShiftSec = 0;  // the clock goes back 100 s
        mm.processFrame();
        mm.processFrame();
        ASSERT_EQ(sp->times.size(), 3u);
        // Stamps are in milliseconds from the manager's start, so a clock moved ahead by 100 s
        // gives at least 100 * 1000 = 100000.
        EXPECT_GE(sp->times[0], 100000);
        // After the clock drops back, raw differences would fall from about 100000 to nearly 0.
        // The manager must hold its stamps at or above the last one given out.
        for (size_t i = 1; i < sp->times.size(); ++i) EXPECT_GE(sp->times[i], sp->times[i - 1]);
    }
    // The hook is global to the process, so it is taken out here to keep the shifted clock from
    // reaching later tests.
    timeSetClockForTest(nullptr);
}

TEST(ModuleManager, WrappedFrameWithoutPredictor) {
    ModuleManager mm;
    // A 64 x 48 frame in 4:2:0 takes 64 * 48 * 3 / 2 = 4608 bytes.
    std::vector<uint8_t> frame(64 * 48 * 3 / 2, 1);
    mm.setImage(frame.data());  // before any size: a 0 x 0 image
    ASSERT_TRUE(mm.frameImage);
    EXPECT_EQ(mm.frameImage->width(), 0);
    ASSERT_TRUE(mm.setImageSize(Size16(64, 48), 0));
    mm.setImage(frame.data());
    ASSERT_TRUE(mm.frameImage);
    // Without a predictor the frame points straight into the caller's buffer and the pool stays
    // empty. The caller must keep that buffer alive and unchanged for as long as the frame is in
    // use.
    EXPECT_EQ(mm.frameImage->data(), frame.data());  // no copy
    EXPECT_EQ(mm.frameImage->format(), FORMAT_YUV420SP);
    for (const ImagePtr& p : mm.imagePool) EXPECT_FALSE(p);
}

TEST(ModuleManager, OddSizedFrameIsCopiedWithinItsBuffer) {
    // 5 x 3 in 4:2:0: 15 luma bytes and 2 chroma pairs make 19, where
    // w * h * 12 / 8 would be 22.
    ASSERT_EQ(imageBufferSize(FORMAT_YUV420SP, 5, 3), 19u);
    ModuleManager mm;
    // Having a predictor is what makes the manager copy frames into pooled images instead of
    // wrapping the caller's buffer.
    mm.setMotionPredictor(new FakePredictor);
    mm.setImage(nullptr);  // no size yet: nothing happens
    EXPECT_FALSE(mm.frameImage);
    ASSERT_TRUE(mm.setImageSize(Size16(7, 7), 0));
    // A caller buffer of exactly the frame's size (on the heap, so that an
    // overrun is seen by the address sanitizer).
    const uint32_t n = imageBufferSize(FORMAT_YUV420SP, 7, 7);
    // For 7 x 7 there are 49 luma bytes and 3 x 3 chroma pairs, 49 + 18 = 67, whereas 7 * 7 * 12 /
    // 8 gives 73. A copy sized by the second formula would read 6 bytes past the buffer.
    ASSERT_LT(n, 7u * 7u * 12u / 8u);
    std::unique_ptr<uint8_t[]> frame(new uint8_t[n]);
    // Steps of 7 do not repeat a byte value within 256 entries, so a shifted or partly copied row
    // cannot match by chance.
    for (uint32_t i = 0; i < n; ++i) frame[i] = uint8_t(i * 7 + 1);
    mm.setImage(frame.get());
    ASSERT_TRUE(mm.frameImage);
    EXPECT_NE(mm.frameImage->data(), frame.get());
    EXPECT_EQ(std::memcmp(mm.frameImage->data(), frame.get(), n), 0);
}

TEST(ModuleManager, OddSizedFrameFiveByThree) {
    ModuleManager mm;
    mm.setMotionPredictor(new FakePredictor);
    // The manager refuses sides below 7, so the 5 x 3 frame goes through the
    // same copy with the camera's size set directly.
    mm.camera.setImageSize(5.0f, 3.0f);
    std::unique_ptr<uint8_t[]> frame(new uint8_t[19]);
    // The values run from 200 down to 182, all different and within a byte.
    for (int i = 0; i < 19; ++i) frame[i] = uint8_t(200 - i);
    mm.setImage(frame.get());
    ASSERT_TRUE(mm.frameImage);
    EXPECT_EQ(std::memcmp(mm.frameImage->data(), frame.get(), 19), 0);
}

TEST(ModuleManager, PooledFramesAreReusedAndStoredByTheSlotRule) {
    ModuleManager mm;
    ASSERT_TRUE(mm.setImageSize(Size16(8, 8), FORMAT_GRAY8));
    mm.setMotionPredictor(new FakePredictor);
    std::vector<uint8_t> frame(64, 3);

    // Nothing else holds the frame: the same pooled image comes back.
    mm.setImage(frame.data());
    const Image* first = mm.frameImage.get();
    // The pool fills from its end towards slot 0, so the first image lands in the highest slot.
    EXPECT_EQ(mm.imagePool[ModuleManager::kImagePoolSize - 1].get(), first);  // the last empty slot
    mm.setImage(frame.data());
    EXPECT_EQ(mm.frameImage.get(), first);

    // Frames kept by "trackers": every frame needs a new image, stored in the
    // last empty slot while there is one.
    std::vector<ImagePtr> held;
    // A copy of the pointer adds a reference, which marks the image as still in use and keeps the
    // manager from overwriting it.
    held.push_back(mm.frameImage);
    for (int i = 1; i < ModuleManager::kImagePoolSize; ++i) {
        mm.setImage(frame.data());
        // The first frame took slot kImagePoolSize - 1, so frame i belongs in slot kImagePoolSize
        // - 1 - i, and the last round fills slot 0.
        EXPECT_EQ(mm.imagePool[ModuleManager::kImagePoolSize - 1 - i].get(), mm.frameImage.get()) << i;
        held.push_back(mm.frameImage);
    }
    for (const ImagePtr& p : mm.imagePool) EXPECT_TRUE(p);

    // No slot left: the most referenced pooled image gives way (the first on
    // ties).
    ImagePtr extra1 = held[5], extra2 = held[5], extra3 = held[9], extra4 = held[9];
    const Image* victimFive = held[5].get();
    const Image* victimNine = held[9].get();
    int slotFive = -1, slotNine = -1;
    for (int i = 0; i < ModuleManager::kImagePoolSize; ++i) {
        if (mm.imagePool[i].get() == victimFive) slotFive = i;
        if (mm.imagePool[i].get() == victimNine) slotNine = i;
    }
    // Image 9 was stored later and so sits in a lower slot than image 5. A search from slot 0 that
    // replaces its choice only for a higher count settles on image 9.
    ASSERT_LT(slotNine, slotFive);  // filled from the end
    mm.setImage(frame.data());
    const Image* newest = mm.frameImage.get();
    EXPECT_EQ(mm.imagePool[slotNine].get(), newest);
    // Giving way means losing the pool slot and nothing more: whoever still holds the evicted
    // image keeps it through their own reference.
    EXPECT_EQ(mm.imagePool[slotFive].get(), victimFive);

    // A released image is reused: the first slot whose image only the pool holds.
    held.clear();
    extra1.reset();
    extra2.reset();
    extra3.reset();
    extra4.reset();
    mm.setImage(frame.data());
    int firstFree = -1;
    for (int i = 0; i < ModuleManager::kImagePoolSize && firstFree < 0; ++i)
        if (mm.imagePool[i].get() != newest) firstFree = i;
    EXPECT_EQ(mm.frameImage.get(), mm.imagePool[firstFree].get());
}

TEST(ModuleManager, FieldOfViewAndCalibrationReachSubProcessors) {
    ModuleManager mm;
    ASSERT_TRUE(mm.setImageSize(Size16(640, 480), 0));
    FakeSubProcessor* sp = addFake(mm);
    // The range excludes both ends, and 0.01 shows that a positive angle can still be too small. A
    // refused angle leaves the focal factor at its default.
    for (float bad : {0.0f, -10.0f, 180.0f, 0.01f}) EXPECT_FALSE(mm.setFieldOfView(bad)) << bad;
    EXPECT_EQ(mm.camera.focalFactor(), 1.0f);
    ASSERT_TRUE(mm.setFieldOfView(90.0f));
    EXPECT_NEAR(mm.camera.focalFactor(), 0.5f, 1e-6f);  // 0.5 / tan(45 degrees)
    // The sub-processor was added before the change, so the manager must pass a new field of view
    // on to entries it already has.
    EXPECT_NEAR(sp->camera.focalFactor(), 0.5f, 1e-6f);

    // A matrix with zero focal lengths cannot project anything and is refused.
    const float bad[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_FALSE(mm.setCalibration(bad));
    const float K[9] = {500, 0, 0, 0, 510, 0, 320, 240, 1};  // row-vector form
    ASSERT_TRUE(mm.setCalibration(K));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sp->camera.intrinsics().m[i], mm.camera.intrinsics().m[i]) << i;
    // In row-vector form the principal point is in the last row, so 320 is found at index 6 and
    // not at index 2.
    EXPECT_FLOAT_EQ(mm.camera.intrinsics().m[6], 320.0f);
}

TEST(ModuleManager, BlurThresholdRange) {
    struct Case {
        float t;
        bool accepted;
    };
    // Both ends of the range are accepted. NAN needs its own case because every ordered comparison
    // with it is false: a check written as t < 0 or t > 1 would let it through.
    const Case cases[] = {{1.0f, true}, {0.0f, true}, {0.5f, true}, {1.01f, false}, {-0.01f, false}, {NAN, false}};
    for (const Case& c : cases) {
        ModuleManager mm;
        // The preset 0.25 differs from the default and from each tested value, so a refused call
        // that still wrote something would be noticed.
        mm.blurThreshold = 0.25f;
        EXPECT_EQ(mm.setBlurThreshold(c.t), c.accepted) << c.t;
        EXPECT_EQ(mm.blurThreshold, c.accepted ? c.t : 0.25f) << c.t;
    }
}

TEST(ModuleManager, NullFrameGivesNoFrame) {
    // The two rounds cover the wrapped frame and the pooled copy, which take different paths
    // through setImage.
    for (bool withPredictor : {false, true}) {
        ModuleManager mm;
        ASSERT_TRUE(mm.setImageSize(Size16(8, 8), FORMAT_GRAY8));
        if (withPredictor) mm.setMotionPredictor(new FakePredictor);
        FakeSubProcessor* sp = addFake(mm);
        std::vector<uint8_t> frame(64, 1);
        mm.setImage(frame.data());
        EXPECT_GE(mm.processFrame(), 0);
        mm.setImage(nullptr);
        EXPECT_FALSE(mm.frameImage);
        EXPECT_EQ(mm.processFrame(), -1);
        // The count stays at the one good frame: without a frame, processFrame returns before
        // reaching any sub-processor.
        EXPECT_EQ(sp->times.size(), 1u);
    }
}

TEST(ModuleManager, SharedListModelReachesEveryTarget) {
    ModuleManager mm;
    // This target exists before the list has a model, so it can get one only if setting the list's
    // model also visits the targets already there.
    const uint32_t before = mm.objects->add(1);
    auto* sp = new FakeSubProcessor;
    sp->setMotionModel(new FakeMotionModel("mode"));
    mm.addSubProcessor(sp, 1);
    // The pointer is used again after another target is added below, so this relies on the list
    // not moving its targets when it grows.
    TrackedTarget* old = mm.objects->at(int32_t(before));
    ASSERT_NE(old->motionModel, nullptr);  // a target already in the list gets it too
    // Each target holds a clone of its own, so updating one target's motion cannot disturb the
    // shared model or another target.
    EXPECT_NE(old->motionModel, mm.objects->motionModel);
    EXPECT_EQ(static_cast<FakeMotionModel*>(old->motionModel)->section, "mode");
    TrackedTarget* fresh = mm.objects->at(int32_t(mm.objects->add(2)));
    ASSERT_NE(fresh->motionModel, nullptr);
    // Clearing the list's model also clears the clones in its targets, whether they were added
    // before or after it was set.
    mm.objects->setMotionModel(nullptr);
    EXPECT_EQ(old->motionModel, nullptr);
    EXPECT_EQ(fresh->motionModel, nullptr);
}

TEST(ModuleManager, RemovingObjects) {
    ModuleManager mm;
    addFake(mm);
    const uint32_t orphan = mm.objects->add(3);
    // Both targets are added with the same value 4 and differ only in owner, so removing by owner
    // has to compare both.
    const uint32_t owned = mm.objects->add(4);
    const uint32_t other = mm.objects->add(4);
    mm.objects->at(int32_t(owned))->ownerIndex = 0;
    mm.objects->at(int32_t(other))->ownerIndex = 1;

    EXPECT_FALSE(mm.removeObject(99));
    // A false result does not mean that nothing happened: the target is found and deactivated, but
    // there is no owning sub-processor to pass the removal on to.
    EXPECT_FALSE(mm.removeObject(orphan));  // no owner: deactivated, false
    EXPECT_FALSE(mm.objects->at(int32_t(orphan))->active);

    EXPECT_FALSE(mm.removeObjectOf(1, 4));  // no such sub-processor
    EXPECT_TRUE(mm.objects->at(int32_t(other))->active);
    // The return value is left unchecked; what counts is which of the two targets ends up
    // inactive.
    mm.removeObjectOf(0, 4);
    EXPECT_FALSE(mm.objects->at(int32_t(owned))->active);
    EXPECT_TRUE(mm.objects->at(int32_t(other))->active);  // another owner's

    // Unlike removal by owner, reset deactivates a target even when its owner index matches no
    // sub-processor.
    mm.reset();
    EXPECT_FALSE(mm.objects->at(int32_t(other))->active);
}

}  // namespace
