// The patch tracker with a stored view whose camera pose is not the identity,
// as views taken from the feature tracker's keyframes are: the target's pose
// is then the view-relative pose composed with the view's pose, and every
// frame-to-frame mode must follow it as well as the stored-view mode does.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FrameDB.h"
#include "ObjectDatabase.h"
#include "PatchTracker.h"
#include "TrackedTarget.h"
#include "qor/Pose.h"
#include "tracking_scene.h"

using namespace trackscene;

namespace {

// The worst distance, in pixels, between the reference corners of the plane
// projected by two view-relative poses.
float planeError(const Matrix4x4& a, const Matrix4x4& b) { return cornerError(a, b, 60, 50, 580, 430); }

}  // namespace

// The view-relative poses found over frames 1 to 29 with the view at `view`.
static std::vector<Matrix4x4> follow(const Pose& view, int32_t mode) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    std::vector<Matrix4x4> poses;
    ObjectDatabase* attached = createFrameDB();
    EXPECT_NE(attached, nullptr);
    if (attached == nullptr) return poses;
    {
        FramePtr stored = FramePtr::share(new Frame);
        stored->setImage(frames[0]);
        stored->camera.pose = view;
        EXPECT_EQ(attached->addFrame(stored.get()), 0);
    }
    PatchTracker tracker(2, false, mode);
    tracker.setDatabase(attached);
    TrackedObjectList list;
    TrackedTarget* target = list.at(int32_t(list.add(attached->groupOf(0))));
    target->score = 1.0f;
    target->status = 20;
    target->measuredPose = Pose::compose(Pose(truePose(0)), view);
    for (int32_t k = 1; k < 30; ++k) {
        FramePtr frame = FramePtr::share(new Frame);
        frame->setImage(frames[size_t(k)]);
        EXPECT_GE(tracker.trackObjects(frame.get(), &list), 19) << "mode " << mode << " frame " << k;
        poses.push_back(Pose::compose(target->measuredPose, view.inverse()).toMatrix4x4());
    }
    tracker.setDatabase(nullptr);
    ObjectDatabase::release(attached);
    return poses;
}

TEST(PatchTrackerViewPose, EveryModeFollowsATargetSeenThroughAMovedView) {
    // A turn of about 17 degrees about a slanted axis and a shift.
    const float h = 0.15f;
    const Pose moved(Quaternion(h * 0.6f, 0.0f, h * 0.8f, std::sqrt(1.0f - h * h)), Vector3f{0.4f, -0.3f, 2.0f});
    // Mode 1 has no stored view to hold it and drifts by a few pixels; the two
    // runs differ only by rounding (patches are cut at whole pixels).
    const float bound[3] = {2.0f, 12.0f, 8.0f};
    for (int32_t mode : {0, 1, 2}) {
        const std::vector<Matrix4x4> atOrigin = follow(Pose(), mode), away = follow(moved, mode);
        ASSERT_EQ(atOrigin.size(), 29u);
        ASSERT_EQ(away.size(), 29u);
        for (size_t i = 0; i < away.size(); ++i) {
            const int32_t k = int32_t(i) + 1;
            EXPECT_LT(planeError(away[i], truePose(k)), bound[mode]) << "mode " << mode << " frame " << k;
            EXPECT_LT(planeError(away[i], atOrigin[i]), 1.0f) << "mode " << mode << " frame " << k;
        }
    }
}
