#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pose_test_util.h"
#include "qor/PoseRefinement.h"

using namespace posetest;

namespace {

// Patches of a planar target on Z = 1 seen under the pose; `outliers` of them
// are displaced by at least 0.05 in the image. Their first words carry a
// pattern whose bytes other than byte 2 must survive.
struct PatchScene {
    std::vector<PatchCorrespondence> records;
    std::vector<bool> outlier;

    std::vector<PatchCorrespondence*> pointers() {
        std::vector<PatchCorrespondence*> p;
        for (PatchCorrespondence& r : records) p.push_back(&r);
        return p;
    }
};

PatchScene makePatches(std::mt19937& rng, const RigidPose& pose, int n, int outliers) {
    PatchScene s;
    for (int i = 0; i < n; ++i) {
        PatchCorrespondence r;
        r.word = 0xA1B2C3D4u;
        r.model = {uniform(rng, -1.0f, 1.0f), uniform(rng, -1.0f, 1.0f), 1.0f};
        const Vector3f X = pose.apply(r.model);
        r.observed = {X.x / X.z, X.y / X.z};
        r.weight = 1.0f;
        const bool bad = i < outliers;
        if (bad) {
            const float a = uniform(rng, 0.0f, 6.2831853f), d = uniform(rng, 0.05f, 0.2f);
            r.observed = r.observed + Point2f{d * std::cos(a), d * std::sin(a)};
        }
        s.records.push_back(r);
        s.outlier.push_back(bad);
    }
    return s;
}

RigidPose perturbed(std::mt19937& rng, const RigidPose& p, float angle, float shift) {
    RigidPose q = p;
    q.R = p.R * rodrigues(randomUnit(rng), angle);
    q.t = p.t + randomUnit(rng) * shift;
    return q;
}

// A camera about 2 units from the target's centre (0, 0, 1), tilted by up to
// 0.5 rad: close enough that rotation and translation are told apart well.
RigidPose nearViewingPose(std::mt19937& rng) {
    RigidPose p;
    p.R = randomRotation(rng, 0.5);
    p.t = Vector3f{uniform(rng, -0.2f, 0.2f), uniform(rng, -0.2f, 0.2f), uniform(rng, 1.8f, 2.5f)} -
          times(Vector3f{0.0f, 0.0f, 1.0f}, p.R);
    return p;
}

bool samePose(const Matrix4x4& a, const Matrix4x4& b) {
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

TEST(PoseRefinement, ConvergesAndFlagsExactlyTheOutliers) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 10; ++trial) {
        const RigidPose truth = nearViewingPose(rng);
        const int n = 50, outliers = 10;  // 20 %
        PatchScene scene = makePatches(rng, truth, n, outliers);
        Matrix4x4 pose = perturbed(rng, truth, 0.01f, 0.02f).matrix();
        float rms = -1.0f;
        // The floor (0.015 in the image) keeps the inliers of a start whose
        // errors cluster away from zero; the outliers lie far beyond it.
        const int inliers = refinePoseRobust(scene.pointers(), pose, 30, rms, 1e-4f);
        EXPECT_EQ(inliers, n - outliers) << trial;
        EXPECT_LT(rotationDifference(pose, truth.matrix()), 1e-4f) << trial;
        EXPECT_LT(translationDifference(pose, truth.matrix()), 1e-3f) << trial;
        EXPECT_LT(rms, 1e-5f) << trial;
        for (int i = 0; i < n; ++i) {
            const PatchCorrespondence& r = scene.records[size_t(i)];
            EXPECT_EQ(r.inlierFlag(), scene.outlier[size_t(i)] ? 0 : 1) << trial << " " << i;
            EXPECT_EQ(r.word & 0xFF00FFFFu, 0xA1B2C3D4u & 0xFF00FFFFu) << "bytes other than the flag";
        }
    }
}

TEST(PoseRefinement, NoIterationsKeepsThePose) {
    std::mt19937 rng(2);
    const RigidPose truth = randomViewingPose(rng);
    PatchScene scene = makePatches(rng, truth, 12, 3);
    Matrix4x4 pose = perturbed(rng, truth, 0.1f, 0.1f).matrix();
    const Matrix4x4 before = pose;
    float rms = 5.0f;
    EXPECT_EQ(refinePoseRobust(scene.pointers(), pose, 0, rms, 1e-6f), 12);
    EXPECT_TRUE(samePose(pose, before));
    EXPECT_EQ(rms, 0.0f);
    for (const PatchCorrespondence& r : scene.records) EXPECT_EQ(r.word, 0xA1B2C3D4u);
}

TEST(PoseRefinement, FewerThanEightInliersFails) {
    std::mt19937 rng(3);
    const RigidPose truth = randomViewingPose(rng);
    PatchScene scene = makePatches(rng, truth, 7, 0);
    Matrix4x4 pose = truth.matrix();
    const Matrix4x4 before = pose;
    float rms = 5.0f;
    EXPECT_EQ(refinePoseRobust(scene.pointers(), pose, 5, rms, 1e-6f), 0);
    EXPECT_EQ(rms, 0.0f);
    // The pose converted through its rotation forms and back.
    EXPECT_LT(rotationDifference(pose, before), 1e-6f);
    EXPECT_LT(translationDifference(pose, before), 1e-6f);
    for (const PatchCorrespondence& r : scene.records) EXPECT_EQ(r.inlierFlag(), 1);

    // Eight points of which two are far off: six inliers, so 0 again.
    PatchScene eight = makePatches(rng, truth, 8, 2);
    EXPECT_EQ(refinePoseRobust(eight.pointers(), pose, 3, rms, 1e-6f), 0);
}

// With every error the same the deviation is 0 and the threshold is the
// minimum; an error equal to the threshold is an outlier.
TEST(PoseRefinement, EqualErrorsAndTheThresholdBoundary) {
    std::vector<PatchCorrespondence> records(10);
    for (int i = 0; i < 10; ++i) {
        records[size_t(i)].model = {float(i) * 0.125f - 0.5f, 0.25f, 1.0f};
        // Identity pose: the projection is the model point itself; 0.5 off in u.
        records[size_t(i)].observed = {records[size_t(i)].model.x + 0.5f, 0.25f};
    }
    std::vector<PatchCorrespondence*> ptrs;
    for (PatchCorrespondence& r : records) ptrs.push_back(&r);
    Matrix4x4 pose;
    float rms = 0;
    EXPECT_EQ(refinePoseRobust(ptrs, pose, 1, rms, 0.25f), 0);  // e = 0.25 = tau
    for (const PatchCorrespondence& r : records) EXPECT_EQ(r.inlierFlag(), 0);
    pose = Matrix4x4();
    EXPECT_EQ(refinePoseRobust(ptrs, pose, 1, rms, 0.2500001f), 10);
    for (const PatchCorrespondence& r : records) EXPECT_EQ(r.inlierFlag(), 1);
    EXPECT_NEAR(rms, 0.5f, 1e-6f);
    // The step moves the pose towards the observations (a shift in +x).
    EXPECT_GT(pose[12], 0.0f);
}

TEST(PoseRefinement, WeightsScaleTheResiduals) {
    // Same geometry, weight 4: the error 0.25 becomes 4, above the threshold 1.
    std::vector<PatchCorrespondence> records(9);
    std::vector<PatchCorrespondence*> ptrs;
    for (int i = 0; i < 9; ++i) {
        records[size_t(i)].model = {float(i) * 0.125f - 0.5f, -0.25f, 1.0f};
        records[size_t(i)].observed = {records[size_t(i)].model.x + 0.5f, -0.25f};
        ptrs.push_back(&records[size_t(i)]);
    }
    Matrix4x4 pose;
    float rms = 0;
    EXPECT_EQ(refinePoseRobust(ptrs, pose, 1, rms, 1.0f), 9);
    for (PatchCorrespondence& r : records) r.weight = 4.0f;
    pose = Matrix4x4();
    EXPECT_EQ(refinePoseRobust(ptrs, pose, 1, rms, 1.0f), 0);
}

TEST(PoseRefinement, EmptyAndNullInput) {
    Matrix4x4 pose;
    pose[12] = 3.0f;
    const Matrix4x4 before = pose;
    float rms = 2.0f;
    EXPECT_EQ(refinePoseRobust({}, pose, 5, rms, 1e-6f), 0);
    EXPECT_TRUE(samePose(pose, before));
    PatchCorrespondence r;
    r.word = 0x01020304u;
    std::vector<PatchCorrespondence*> withNull = {&r, nullptr, &r};
    EXPECT_EQ(refinePoseRobust(withNull, pose, 5, rms, 1e-6f), 0);
    EXPECT_TRUE(samePose(pose, before));
    EXPECT_EQ(r.word, 0x01020304u);
}

TEST(PoseRefinement, PointsBehindOrAtTheCameraAreOutliers) {
    // A record whose model point lands on the camera plane has an error that
    // is not a number; it must count as an outlier, not poison the step.
    std::mt19937 rng(8);
    const RigidPose truth = randomViewingPose(rng);
    PatchScene scene = makePatches(rng, truth, 20, 0);
    PatchCorrespondence degenerate;
    degenerate.model = {0.0f, 0.0f, 0.0f};  // C = 0: 0 / 0
    scene.records.push_back(degenerate);
    Matrix4x4 pose = truth.matrix();
    float rms = 0;
    EXPECT_EQ(refinePoseRobust(scene.pointers(), pose, 3, rms, 1e-6f), 20);
    EXPECT_EQ(scene.records.back().inlierFlag(), 0);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(pose[i]));
    EXPECT_LT(rotationDifference(pose, truth.matrix()), 1e-4f);
}
