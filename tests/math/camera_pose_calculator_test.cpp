/*
 * Runs a pose calculator on synthetic scenes whose true pose and inliers are known, and compares
 * the estimated pose, inlier mask and residuals with them. A seeded generator places the pose and
 * the model points, observes the points through the pose and pushes a share of the rays aside. The
 * tests then either call estimate() for the whole search or drive fitSample(), nextCandidate() and
 * residual() by hand. The calculator uses the correspondence list through a pointer, so a scene
 * has to outlive the calls made on it. When no candidate is selected, pose() gives the prior, and
 * several tests use that to tell a cleared selection from a fitted one.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pose_test_util.h"
#include "rand_probe.h"
#include "qor/CameraPoseCalculator.h"

using namespace posetest;

namespace {

// Correspondences of a random view with the given share of outliers, whose
// rays are moved by 0.05 to 0.3 off their true image.
struct Scene {
    RigidPose pose;
    std::vector<Correspondence> cs;
    // Entry i of this list and of costs belongs to cs[i], so the three are filled together and
    // must stay the same length.
    std::vector<bool> inliers;
    std::vector<int> costs;  // match costs, lower for most inliers
};

// Draws the pose first and then the points from the same generator, so a seed fixes the whole
// scene. Adding or reordering a draw changes the scenes of the tests that use it.
Scene makeScene(std::mt19937& rng, int n, float outlierShare, bool planar) {
    Scene s;
    s.pose = randomViewingPose(rng);
    for (const Vector3f& P : randomModelPoints(rng, n, planar)) {
        Correspondence c = observe(s.pose, P);
        // A share of 0 leaves all correspondences exact, since a draw from 0 to 1 is not below 0.
        const bool inlier = uniform(rng, 0, 1) >= outlierShare;
        if (!inlier) {
            const float angle = uniform(rng, 0, 6.283f), off = uniform(rng, 0.05f, 0.3f);
            // The shift has length off in a random direction. Its square is at least 0.05 * 0.05 =
            // 0.0025, well above the default error limit of 0.0002, so a moved ray does not pass
            // for an inlier of the true pose.
            c.image.x += off * std::cos(angle);
            c.image.y += off * std::sin(angle);
        }
        s.cs.push_back(c);
        s.inliers.push_back(inlier);
        // Inliers cost 0 to 600 and outliers 300 to 900. The ranges overlap between 300 and 600,
        // so the costs guide the sampling without giving the inliers away.
        s.costs.push_back(int(uniform(rng, 0, 600)) + (inlier ? 0 : 300));
    }
    return s;
}

// The squared image error of correspondence c under pose m, by projection.
float projectionError(const Matrix4x4& m, const Correspondence& c) {
    // The model point is taken into the camera frame and divided by its depth, which must not be
    // zero. The result stays squared, like the values residual() returns.
    const Vector3f X = RigidPose{m.rotationPart(), m.translationPart()}.apply(c.model);
    const float dx = X.x / X.z - c.image.x, dy = X.y / X.z - c.image.y;
    return dx * dx + dy * dy;
}

// Counts the fits and can spoil the refit to all inliers.
class CountingCalculator : public CameraPoseCalculator {
public:
    // The base fit runs first because it sets the selected pose, which is then shifted in place by
    // 0.5 along x. Samples of three or fewer are left alone, so the search still finds good poses
    // and only the larger refit is damaged.
    bool fitSample(const std::vector<int>& indices) override {
        ++fits;
        lastSize = indices.size();
        const bool ok = CameraPoseCalculator::fitSample(indices);
        if (ok && spoilRefit && indices.size() > 3 && selected_) (*selected_)[12] += 0.5f;
        return ok;
    }
    int fits = 0;
    // Holds the size of the latest fit only. After an estimate that ends with a refit, this is the
    // number of correspondences the refit used.
    size_t lastSize = 0;
    bool spoilRefit = false;
};

}  // namespace

TEST(CameraPoseCalculator, Describe) {
    CameraPoseCalculator calc;
    std::string text = "old";
    calc.describe(text);
    EXPECT_EQ(text, "CameraPoseCalculator, maxReprojectionError2 = 0.0002, maxTranslation2 = 0, maxTrials = 10000000");
    // The setter takes a plain distance but the description prints its square, so 0.3 appears as
    // 0.09. The error limit is already given squared and is printed as it is.
    calc.setMaxTranslation(0.3f);
    calc.setMaxReprojectionError2(1e-5f);
    calc.setMaxTrials(250);
    calc.describe(text);
    EXPECT_EQ(text, "CameraPoseCalculator, maxReprojectionError2 = 1e-05, maxTranslation2 = 0.09, maxTrials = 250");
    EXPECT_EQ(calc.sampleSize(), 3);
    calc.setTwoPointMode(true);
    EXPECT_TRUE(calc.twoPointMode());
    EXPECT_EQ(calc.sampleSize(), 2);
}

TEST(CameraPoseCalculator, EstimatesThePoseAndTheInliersWithEveryMethod) {
    struct Case {
        int method, n;
    } cases[] = {{EstimationMethod::Exhaustive, 20},  {EstimationMethod::Random, 40},
                 {EstimationMethod::Weighted, 80},    {EstimationMethod::Progressive, 80},
                 {EstimationMethod::Automatic, 9},    {EstimationMethod::Automatic, 40},
                 {EstimationMethod::Automatic, 120}};
    for (const Case& c : cases)
        for (unsigned seed = 1; seed <= 4; ++seed) {
            std::mt19937 rng(seed * 100 + c.method);
            // Even seeds put the model points in a plane and odd seeds spread them in space, so
            // each method meets both layouts.
            const Scene s = makeScene(rng, c.n, 0.3f, seed % 2 == 0);
            CameraPoseCalculator calc;
            calc.setCorrespondences(&s.cs);
            std::vector<bool> mask;
            const uint32_t count = calc.estimate(mask, s.costs, c.method);
            // The list is detached before the pose is read, so the result must not depend on the
            // correspondences still being set.
            calc.setCorrespondences(nullptr);
            uint32_t expected = 0;
            for (bool b : s.inliers) expected += b;
            EXPECT_EQ(count, expected) << "method " << c.method << " n " << c.n << " seed " << seed;
            EXPECT_EQ(mask, s.inliers) << "method " << c.method << " n " << c.n << " seed " << seed;
            EXPECT_LT(rotationDifference(*calc.pose(), s.pose.matrix()), 1e-3f) << c.method << " " << seed;
            EXPECT_LT(translationDifference(*calc.pose(), s.pose.matrix()), 1e-3f) << c.method << " " << seed;
            // The estimate is not written back into the prior.
            EXPECT_TRUE(equal4x4(calc.priorPose(), kIdentityMatrix4x4));
        }
}

// Each estimate draws from the calculator's own generator, restarted when the
// estimate begins: the C library's rand is never called, and the pose and the
// inliers are the same whatever it was seeded with and however often the
// calculator estimated before.
TEST(CameraPoseCalculator, EstimatesDoNotDependOnTheApplicationsRand) {
    for (int method : {EstimationMethod::Random, EstimationMethod::Weighted, EstimationMethod::Progressive}) {
        std::mt19937 rng(31 + method);
        // Over 50 inliers, so that the refit draws its subset too.
        const Scene s = makeScene(rng, 120, 0.4f, false);
        std::srand(1);
        CameraPoseCalculator first;
        first.setCorrespondences(&s.cs);
        std::vector<bool> firstMask;
        // Only the difference between two readings of the counter matters, because the srand and
        // rand calls of this test lie outside the measured estimate.
        const long before = randprobe::calls();
        const uint32_t firstCount = first.estimate(firstMask, s.costs, method);
        EXPECT_EQ(randprobe::calls(), before) << method;
        // With fewer inliers the refit would not need a random subset, and the comparisons below
        // would miss that use of the generator. About 72 of the 120 are expected.
        ASSERT_GT(firstCount, 50u) << method;
        for (unsigned seed : {2u, 40503u}) {
            std::srand(seed);
            // Moves the C library's sequence on by a different amount for each seed: 2 draws for
            // seed 2, and 1 for 40503, since 40503 = 11 * 3682 + 1.
            for (unsigned i = 0; i < seed % 11; ++i) (void)std::rand();
            std::vector<bool> mask;
            // The used calculator repeats its estimate here, while the fresh one below has no
            // earlier estimates. Agreement of both shows that no generator state carries over.
            EXPECT_EQ(first.estimate(mask, s.costs, method), firstCount) << method << " " << seed;
            EXPECT_EQ(mask, firstMask) << method << " " << seed;
            CameraPoseCalculator fresh;
            fresh.setCorrespondences(&s.cs);
            std::vector<bool> freshMask;
            EXPECT_EQ(fresh.estimate(freshMask, s.costs, method), firstCount) << method << " " << seed;
            EXPECT_EQ(freshMask, firstMask) << method << " " << seed;
            EXPECT_TRUE(equal4x4(*fresh.pose(), *first.pose())) << method << " " << seed;
        }
    }
}

TEST(CameraPoseCalculator, AllPointsFitsOnceFromThePrior) {
    std::mt19937 rng(5);
    const Scene s = makeScene(rng, 12, 0.0f, false);
    CountingCalculator calc;
    Matrix4x4 prior = s.pose.matrix();
    // Moves the starting pose 0.05 along x, so the final check passes only if the fit really
    // improves on the prior.
    prior[12] += 0.05f;
    calc.setPose(prior);
    calc.setCorrespondences(&s.cs);
    std::vector<bool> mask;
    EXPECT_EQ(calc.estimate(mask, {}, EstimationMethod::AllPoints), 12u);
    EXPECT_EQ(calc.fits, 2);  // the fit to all points, then the refit to the inliers
    EXPECT_LT(translationDifference(*calc.pose(), s.pose.matrix()), 1e-4f);
}

TEST(CameraPoseCalculator, ThreeCorrespondencesKeepTheLastSolution) {
    std::mt19937 rng(6);
    const Scene s = makeScene(rng, 3, 0.0f, false);
    Matrix4x4 direct[kMaxPoseCandidates];
    const int count = solveThreePointPose(s.cs[0], s.cs[1], s.cs[2], direct, 0.0f);
    ASSERT_GE(count, 1);
    CountingCalculator calc;
    calc.setCorrespondences(&s.cs);
    std::vector<bool> mask;
    EXPECT_EQ(calc.estimate(mask, {}, EstimationMethod::Random), 3u);
    EXPECT_EQ(calc.fits, 2);
    EXPECT_EQ(calc.lastSize, 3u);
    // Three points can be met exactly by several poses, so the true pose is not the expected
    // answer here. The calculator must end on the solver's last solution, the one a three-point
    // fit selects first.
    EXPECT_TRUE(equal4x4(*calc.pose(), direct[count - 1]));
}

TEST(CameraPoseCalculator, TwoPointModeUsesGravity) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 5; ++trial) {
        const Scene s = makeScene(rng, 40, 0.3f, false);
        CameraPoseCalculator calc;
        // Two points alone leave the pose undetermined. The known direction fixes all of the
        // rotation but the turn about it, so it has to be set before estimating.
        calc.setTwoPointMode(true);
        // The model's reference direction and where the camera sees it.
        const Vector3f a = {0, 0, 1};
        calc.setReferenceVectors(a, times(a, s.pose.R));
        calc.setCorrespondences(&s.cs);
        std::vector<bool> mask;
        uint32_t expected = 0;
        for (bool b : s.inliers) expected += b;
        EXPECT_EQ(calc.estimate(mask, s.costs, EstimationMethod::Random), expected) << trial;
        EXPECT_EQ(mask, s.inliers);
        EXPECT_LT(rotationDifference(*calc.pose(), s.pose.matrix()), 1e-3f);
    }
}

TEST(CameraPoseCalculator, ResidualNearTheCameraIsMeasuredOnTheModelPlane) {
    // Identity rotation, the model plane Z = 1 at depth 0.5.
    Matrix4x4 pose;
    // Element 14 is the z translation: a model point at Z = 1 lands at depth 1 - 0.5 = 0.5.
    pose[14] = -0.5f;
    std::vector<Correspondence> cs = {
        {{0.2f, 0.1f, 1}, {0.4f, 0.2f, 1}},    // exact: (0.2, 0.1, 0.5) / 0.5
        {{0.2f, 0.1f, 1}, {0.5f, 0.2f, 1}},    // ray moved: meets the plane at x = 0.25
        {{0.2f, 0.1f, 3}, {0.08f, 0.04f, 1}},  // depth 2.5: projection error
        {{0.2f, 0.1f, 1}, {0.4f, 0.2f, -1}},   // meets the plane behind the camera
    };
    CameraPoseCalculator calc;
    calc.setCorrespondences(&cs);
    calc.setPose(pose);
    EXPECT_NEAR(calc.residual(0), 0.0f, 1e-12f);
    // The ray (0.5, 0.2, 1) reaches depth 0.5 at (0.25, 0.1), which is 0.05 from the point (0.2,
    // 0.1). The error is thus a squared distance on the plane; in the image the same shift would
    // count as 0.1 squared.
    EXPECT_NEAR(calc.residual(1), 0.05f * 0.05f, 1e-8f);
    EXPECT_NEAR(calc.residual(2), projectionError(pose, cs[2]), 1e-9f);
    // The ray points to negative z, so it would meet depth 0.5 only at the factor -0.5. Such a
    // correspondence gets the largest float and cannot count as an inlier.
    EXPECT_EQ(calc.residual(3), FLT_MAX);
    // Outside the list, or with no list.
    EXPECT_EQ(calc.residual(4), FLT_MAX);
    EXPECT_EQ(calc.residual(-1), FLT_MAX);
    calc.setCorrespondences(nullptr);
    EXPECT_EQ(calc.residual(0), FLT_MAX);
}

TEST(CameraPoseCalculator, ResidualWithNothingSelectedUsesThePrior) {
    std::mt19937 rng(8);
    const Scene s = makeScene(rng, 6, 0.0f, false);
    CameraPoseCalculator calc;
    calc.setCorrespondences(&s.cs);
    // A fresh calculator: the prior is the identity.
    EXPECT_NEAR(calc.residual(0), projectionError(Matrix4x4(), s.cs[0]), 1e-6f);
    calc.setPose(s.pose.matrix());
    EXPECT_FALSE(calc.nextCandidate());  // from candidate 0: the selection is cleared
    EXPECT_TRUE(equal4x4(*calc.pose(), s.pose.matrix()));
    for (int i = 0; i < 6; ++i) EXPECT_LT(calc.residual(i), 1e-10f);
    // An empty mask is accepted as valid.
    EXPECT_TRUE(calc.isValidRotation({}));
}

TEST(CameraPoseCalculator, CandidatesAreWalkedDownwards) {
    std::mt19937 rng(9);
    Scene s;
    Matrix4x4 direct[kMaxPoseCandidates];
    int count = 0;
    // Scenes are redrawn until the solver gives at least two solutions, as a single one would
    // leave no step down to check.
    while (count < 2) {
        s = makeScene(rng, 3, 0.0f, false);
        count = solveThreePointPose(s.cs[0], s.cs[1], s.cs[2], direct, 0.0f);
    }
    CameraPoseCalculator calc;
    calc.setCorrespondences(&s.cs);
    ASSERT_TRUE(calc.fitSample({0, 1, 2}));
    // With two solutions the walk is direct[1], a true result, direct[0], then false. The false
    // step also clears the selection, so the pose after the loop is the prior.
    for (int i = count - 1; i >= 0; --i) {
        EXPECT_TRUE(equal4x4(*calc.pose(), direct[i])) << i;
        EXPECT_EQ(calc.nextCandidate(), i > 0);
    }
    EXPECT_TRUE(equal4x4(*calc.pose(), calc.priorPose()));
    EXPECT_FALSE(calc.nextCandidate());
    // In two-point mode a three-point fit selects candidate 0.
    calc.setTwoPointMode(true);
    ASSERT_TRUE(calc.fitSample({0, 1, 2}));
    EXPECT_TRUE(equal4x4(*calc.pose(), direct[0]));
    // Best and restore.
    calc.saveBest();
    // This step clears the selection, so the restore below works only if saveBest() kept the
    // candidate apart from it.
    EXPECT_FALSE(calc.nextCandidate());
    calc.restoreBest();
    EXPECT_TRUE(equal4x4(*calc.pose(), direct[0]));
}

TEST(CameraPoseCalculator, BadSamplesFailAndClearTheSelection) {
    std::mt19937 rng(10);
    const Scene s = makeScene(rng, 5, 0.0f, false);
    CameraPoseCalculator calc;
    EXPECT_FALSE(calc.fitSample({0, 1, 2}));  // no list
    calc.setCorrespondences(&s.cs);
    Matrix4x4 prior = s.pose.matrix();
    // Makes the prior differ from the true pose, so the last check can tell a fall back to the
    // prior from a successful fit.
    prior[13] = 9.0f;
    calc.setPose(prior);
    EXPECT_FALSE(calc.fitSample({0}));
    // Valid indices are 0 to 4 here, so 5 is one past the end. The next call puts a negative index
    // in a sample of four, which covers samples above the minimal size.
    EXPECT_FALSE(calc.fitSample({0, 1, 5}));
    EXPECT_FALSE(calc.fitSample({0, -1, 2, 3}));
    EXPECT_TRUE(equal4x4(*calc.pose(), prior));
}

TEST(CameraPoseCalculator, EstimateFailures) {
    std::mt19937 rng(11);
    CameraPoseCalculator calc;
    // A mixed pattern shows whether a failed estimate writes to the mask, which an empty or
    // uniform one could hide.
    std::vector<bool> mask = {true, false, true};
    Matrix4x4 prior;
    prior[14] = 2.0f;
    calc.setPose(prior);
    EXPECT_EQ(calc.estimate(mask, {}, EstimationMethod::Automatic), 0u);  // no list
    EXPECT_TRUE(equal4x4(*calc.pose(), prior));
    const Scene two = makeScene(rng, 2, 0.0f, false);
    calc.setCorrespondences(&two.cs);
    EXPECT_EQ(calc.estimate(mask, {}, EstimationMethod::Automatic), 0u);  // fewer than 3
    // Nothing but outliers: no support, and the mask is left alone.
    Scene junk = makeScene(rng, 30, 0.0f, false);
    std::mt19937 scramble(3);
    // Braced initialisers are evaluated left to right, so x is drawn before y and the scrambled
    // rays are the same with any compiler.
    for (Correspondence& c : junk.cs) c.image = {uniform(scramble, -1, 1), uniform(scramble, -1, 1), 1};
    calc.setCorrespondences(&junk.cs);
    EXPECT_EQ(calc.estimate(mask, junk.costs, EstimationMethod::Random), 0u);
    EXPECT_EQ(mask, (std::vector<bool>{true, false, true}));
}

TEST(CameraPoseCalculator, ARefitThatLosesInliersIsUndone) {
    std::mt19937 rng(12);
    const Scene s = makeScene(rng, 30, 0.2f, false);
    CountingCalculator calc;
    calc.spoilRefit = true;
    calc.setCorrespondences(&s.cs);
    std::vector<bool> mask;
    uint32_t expected = 0;
    for (bool b : s.inliers) expected += b;
    // The spoiled refit explains fewer correspondences, so the calculator must return to the pose
    // found from the samples, with its count and mask. Keeping the refit would leave the
    // translation about 0.5 off.
    EXPECT_EQ(calc.estimate(mask, s.costs, EstimationMethod::Random), expected);
    EXPECT_GT(calc.lastSize, 3u);  // the refit ran
    EXPECT_EQ(mask, s.inliers);
    EXPECT_LT(translationDifference(*calc.pose(), s.pose.matrix()), 1e-3f);
}

TEST(CameraPoseCalculator, ManyInliersRefitToAboutFifty) {
    std::mt19937 rng(13);
    const Scene s = makeScene(rng, 400, 0.0f, false);
    CountingCalculator calc;
    calc.setCorrespondences(&s.cs);
    std::vector<bool> mask;
    // All 400 are counted although the refit uses only a subset, since the support is measured
    // over the whole list. The subset is drawn at random, hence the wide bounds of 25 and 80
    // below.
    EXPECT_EQ(calc.estimate(mask, s.costs, EstimationMethod::Random), 400u);
    EXPECT_GT(calc.lastSize, 25u);
    EXPECT_LT(calc.lastSize, 80u);
}

TEST(CameraPoseCalculator, AMirroredPoseIsRejected) {
    std::mt19937 rng(14);
    // Correspondences made by a reflection: the prior explains them all.
    RigidPose mirror = randomViewingPose(rng);
    // Negating entries 0, 3 and 6, one line of the matrix, flips the sign of its determinant and
    // turns the rotation into a reflection.
    for (int i = 0; i < 9; i += 3) mirror.R.m[i] = -mirror.R.m[i];
    // Chooses the translation that sends the model point (0, 0, 1) to (0, 0, 4), in front of the
    // camera, because the negation changed where the old one would put it.
    mirror.t = Vector3f{0, 0, 4} - times({0, 0, 1}, mirror.R);
    std::vector<Correspondence> cs;
    for (const Vector3f& P : randomModelPoints(rng, 8, false)) cs.push_back(observe(mirror, P));
    CameraPoseCalculator calc;
    calc.setPose(mirror.matrix());
    calc.setCorrespondences(&cs);
    std::vector<bool> mask;
    EXPECT_EQ(calc.estimate(mask, {}, EstimationMethod::Automatic), 0u);
    // Unlike a search without support, this failure does fill the mask: all eight correspondences
    // fit, and only the check of the rotation brings the result to 0. The mirrored pose stays
    // readable through pose().
    EXPECT_EQ(mask, std::vector<bool>(8, true));
    EXPECT_FALSE(calc.isValidRotation(mask));
    EXPECT_LT(det3x3(calc.pose()->rotationPart()), 0.0f);
}
