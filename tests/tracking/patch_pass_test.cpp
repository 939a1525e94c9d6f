// Patch tracking passes on synthetic sequences: a textured plane and a
// rendered QR code move under known poses; the passes follow them from frame
// to frame. The pose maps the reference camera's plane Z = 1 into the current
// camera (row vectors: camera point = X * R + t).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Image.h"
#include "PatchTrackingPass.h"
#include "tracking_scene.h"
#include "qor/ImageFormat.h"
#include "qor/Matrix3x3.h"
#include "qor/ThreadPool.h"

using namespace trackscene;

namespace {

struct Track {
    std::vector<Matrix4x4> poses;
    std::vector<float> cornerErrors;
    std::vector<int32_t> counts;
};

// Keypoints of the reference view: a grid over the textured area.
std::vector<PatchFeatureInfo> referenceRecords(float left, float top, float right, float bottom) {
    std::vector<PatchFeatureInfo> records;
    for (float v = top; v <= bottom; v += 23.0f)
        for (float u = left; u <= right; u += 29.0f) {
            PatchFeatureInfo r;
            r.reset(Vector3f{toNormal(u, kWidth / 2.0f), toNormal(v, kHeight / 2.0f), 1.0f});
            records.push_back(r);
        }
    return records;
}

// Follows the sequence with the coarse and fine passes; frame-to-frame mode
// runs the fine pass against the previous frame.
Track follow(const std::vector<ImagePtr>& frames, bool affine, int32_t method, bool frameToFrame, float left,
             float top, float right, float bottom) {
    const ImagePtr& reference = frames[0];
    PatchTrackingState state;
    state.compareMethod = method;
    state.useAffineApproximation = affine;
    std::vector<PatchFeatureInfo> storage = referenceRecords(left, top, right, bottom);
    Track track;
    Matrix4x4 pose = truePose(0);
    ImagePtr previous;
    Matrix4x4 previousPose = pose;
    for (int32_t k = 1; k < 30; ++k) {
        const Matrix4x4 truth = truePose(k);
        const ImagePtr& frame = frames[size_t(k)];
        std::vector<PatchFeatureInfo*> records;
        for (PatchFeatureInfo& r : storage) {
            r.reset(r.head.model);
            records.push_back(&r);
        }
        const PatchPassImage ref{reference.get(), kFocal}, cur{frame.get(), kFocal};
        int32_t count = state.trackPass(records, ref, cur, pose, kCoarsePatchPass);
        if (count >= kMinCoarseCount) {
            if (frameToFrame && previous) {
                const PatchPassImage prev{previous.get(), kFocal};
                count = state.trackPassFrameToFrame(records, ref, cur, pose, prev, previousPose, kFinePatchPass);
            } else {
                count = state.trackPass(records, ref, cur, pose, kFinePatchPass);
            }
        }
        float worst = 0.0f;
        const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
        for (const auto& c : corners) {
            float eu, ev, tu, tv;
            project(pose, c[0], c[1], eu, ev);
            project(truth, c[0], c[1], tu, tv);
            worst = std::max(worst, std::hypot(eu - tu, ev - tv));
        }
        track.poses.push_back(pose);
        track.cornerErrors.push_back(worst);
        track.counts.push_back(count);
        previous = frame;
        previousPose = pose;
    }
    return track;
}

const Texture kPlane = ValueNoise();

}  // namespace

TEST(PatchPasses, RecordFillsTheStorageBlockWithTheCorrespondenceFirst) {
    PatchFeatureInfo r;
    EXPECT_EQ(static_cast<void*>(&r), static_cast<void*>(&r.head));
    r.reset(Vector3f{0.1f, 0.2f, 1.0f});
    r.setInView(1);
    r.setFound(1);
    r.head.setInlierFlag(1);
    EXPECT_EQ(r.head.word, 0x010101u);
    r.reset(Vector3f{0.1f, 0.2f, 1.0f});
    EXPECT_EQ(r.head.word, 0u);
    EXPECT_EQ(r.score, 1e10f);
    EXPECT_EQ(r.head.weight, 1.0f);
}

TEST(PatchPasses, TexturedPlaneIsFollowedWithinTwoPixels) {
    struct Mode {
        bool affine;
        int32_t method;
        bool frameToFrame;
        float bound;
    } modes[] = {{false, 2, false, 2.0f}, {true, 2, false, 2.0f}, {false, 0, false, 2.0f}, {false, 1, false, 2.0f},
                 // Against the previous frame the fine pass measures whole pixels
                 // of the half-resolution level without alignment and carries
                 // the previous frame's error: a looser bound.
                 {false, 2, true, 8.0f}};
    for (const Mode& m : modes) {
        const Track t = follow(sequence("plane", kPlane), m.affine, m.method, m.frameToFrame, 60, 50, 580, 430);
        for (size_t k = 0; k < t.cornerErrors.size(); ++k) {
            EXPECT_LT(t.cornerErrors[k], m.bound) << "frame " << k + 1 << " affine " << m.affine << " method "
                                                  << m.method << " frame-to-frame " << m.frameToFrame;
            EXPECT_GE(t.counts[k], 19) << "frame " << k + 1;
        }
    }
}

TEST(PatchPasses, RenderedQrCodeIsFollowedWithinTwoPixels) {
    const float side = 25.0f * 14.0f, left = (kWidth - side) / 2.0f, top = (kHeight - side) / 2.0f;
    for (bool frameToFrame : {false, true}) {
        const Track t = follow(sequence("qr", qrPattern), false, 2, frameToFrame, left, top, left + side, top + side);
        for (size_t k = 0; k < t.cornerErrors.size(); ++k)
            EXPECT_LT(t.cornerErrors[k], frameToFrame ? 8.0f : 2.0f) << "frame " << k + 1 << " " << frameToFrame;
    }
}

TEST(PatchPasses, ResultsDoNotDependOnThePoolSize) {
    std::vector<Track> tracks;
    for (int n : {0, 1, 8, 8, 8, 8, 2}) {
        PoolSize pool(n);
        tracks.push_back(follow(sequence("plane", kPlane), false, 2, true, 60, 50, 580, 430));
    }
    for (size_t i = 1; i < tracks.size(); ++i) {
        ASSERT_EQ(tracks[i].poses.size(), tracks[0].poses.size());
        for (size_t k = 0; k < tracks[0].poses.size(); ++k) {
            EXPECT_EQ(std::memcmp(tracks[i].poses[k].m, tracks[0].poses[k].m, sizeof(float) * 16), 0)
                << "run " << i << " frame " << k + 1;
            EXPECT_EQ(tracks[i].counts[k], tracks[0].counts[k]);
        }
    }
}

TEST(PatchPasses, FailedFrameToFrameSearchesAreNotFound) {
    // The previous frame is textured, the current one black: no patch is found,
    // so the pass refines nothing and leaves the pose as it was.
    const std::vector<ImagePtr>& frames = sequence("plane", kPlane);
    std::vector<uint8_t> flat(size_t(kWidth) * kHeight, 0);
    const ImagePtr blank = createImage(flat.data(), kWidth, kHeight, media::FORMAT_GRAY8);
    std::vector<PatchFeatureInfo> storage = referenceRecords(60, 50, 580, 430);
    std::vector<PatchFeatureInfo*> records;
    for (PatchFeatureInfo& r : storage) records.push_back(&r);
    PatchTrackingState state;
    const Matrix4x4 start = truePose(1);
    Matrix4x4 pose = start;
    const PatchPassImage ref{frames[0].get(), kFocal}, cur{blank.get(), kFocal}, prev{frames[1].get(), kFocal};
    EXPECT_EQ(state.trackPassFrameToFrame(records, ref, cur, pose, prev, start, kFinePatchPass), 0);
    EXPECT_GT(state.attempted(), 0);
    EXPECT_EQ(state.found(), 0);
    EXPECT_EQ(std::memcmp(pose.m, start.m, sizeof pose.m), 0);
    for (const PatchFeatureInfo& r : storage) {
        EXPECT_EQ(r.found(), 0);
        EXPECT_EQ(r.patchValid, 0);
    }
    // The same pass on the textured frame finds its patches.
    Matrix4x4 second = truePose(2);
    const PatchPassImage next{frames[2].get(), kFocal};
    for (PatchFeatureInfo& r : storage) r.reset(r.head.model);
    EXPECT_GE(state.trackPassFrameToFrame(records, ref, next, second, prev, start, kFinePatchPass), 19);
    EXPECT_GT(state.found(), 19);
}
