#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "pose_test_util.h"
#include "qor/EssentialMatrix.h"
#include "qor/Ransac.h"

using namespace posetest;

namespace {

// Points of a general scene in the reference camera frame, seen from the
// reference camera and from the current one (X -> X R + t), both in front.
struct TwoViewScene {
    RigidPose pose;
    std::vector<Vector3f> points;
    std::vector<Correspondence> list;

    void add(Vector3f X) {
        const Vector3f Y = pose.apply(X);
        points.push_back(X);
        list.push_back(Correspondence{{X.x / X.z, X.y / X.z, 1.0f}, {Y.x / Y.z, Y.y / Y.z, 1.0f}});
    }
};

TwoViewScene makeTwoViews(std::mt19937& rng, int n, float baseline = 1.0f) {
    TwoViewScene s;
    s.pose.R = randomRotation(rng, 0.4);
    s.pose.t = randomUnit(rng) * baseline;
    while (int(s.list.size()) < n) {
        const Vector3f X = {uniform(rng, -2.0f, 2.0f), uniform(rng, -2.0f, 2.0f), uniform(rng, 3.0f, 8.0f)};
        if (s.pose.apply(X).z > 1.0f) s.add(X);
    }
    return s;
}

Vector3f unit(Vector3f v) { return v * (1.0f / std::sqrt(dot3(v, v))); }

// max over the list of |p E q^T|.
float worstEpipolarError(const Matrix3x3& E, const std::vector<Correspondence>& list) {
    float worst = 0.0f;
    for (const Correspondence& c : list) worst = std::max(worst, std::fabs(dot3(transformPoint(c.model, E), c.image)));
    return worst;
}

std::vector<int> firstIndices(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(EssentialMatrix, Description) {
    EssentialMatrix e;
    std::string text;
    e.describe(text);
    EXPECT_EQ(text,
              "CameraPoseCalculator, maxReprojectionError2 = 0.001, maxTranslation2 = 0, maxTrials = 10000000, "
              "EssentialMatrix");
    // As the factory configures it.
    e.setMaxTrials(100);
    e.setMaxTranslation(0.1f);
    e.describe(text);
    EXPECT_EQ(text,
              "CameraPoseCalculator, maxReprojectionError2 = 0.001, maxTranslation2 = 0.01, maxTrials = 100, "
              "EssentialMatrix");
    EXPECT_EQ(e.sampleSize(), 8);
    EXPECT_EQ(e.averageDepth(), -1.0f);
    e.setTwoPointMode(true);
    EXPECT_FALSE(e.twoPointMode());
}

TEST(EssentialMatrix, ExactPairsRecoverTheRelativePose) {
    std::mt19937 rng(41);
    for (int trial = 0; trial < 12; ++trial) {
        const int n = trial % 2 ? 30 : 8;
        TwoViewScene s = makeTwoViews(rng, n);
        EssentialMatrix e;
        e.setCorrespondences(&s.list);
        std::vector<bool> mask;
        ASSERT_EQ(e.estimate(mask, {}, EstimationMethod::Automatic), uint32_t(n)) << trial;
        // Eight pairs determine the fit with single-precision data and six
        // Jacobi sweeps; thirty give the refit over all of them.
        const float tol = n == 8 ? 2e-2f : 2e-3f;
        const Matrix4x4& pose = *e.pose();
        EXPECT_LT(maxDifference(pose.rotationPart(), s.pose.R), tol) << trial;
        expectVectorNear(pose.translationPart(), unit(s.pose.t), tol);
        EXPECT_LT(worstEpipolarError(e.essentialMatrix(), s.list), tol * 0.1f) << trial;
        // The fitted matrix is R skew(t) for the unit t, up to sign.
        const Matrix3x3 expected = s.pose.R * skewMatrix(unit(s.pose.t));
        const float same = maxDifference(e.essentialMatrix(), expected);
        Matrix3x3 minus;
        for (int i = 0; i < 9; ++i) minus[i] = -expected[i];
        EXPECT_LT(std::min(same, maxDifference(e.essentialMatrix(), minus)), tol) << trial;
        for (size_t i = 0; i < s.list.size(); ++i) EXPECT_LT(e.residual(int(i)), tol * tol * 0.01f);
    }
}

TEST(EssentialMatrix, OutliersAreRejected) {
    std::mt19937 rng(42);
    TwoViewScene s = makeTwoViews(rng, 40);
    for (int i = 0; i < 8; ++i) {
        s.list[size_t(i)].image.x += uniform(rng, 0.05f, 0.2f) * (i % 2 ? 1.0f : -1.0f);
        s.list[size_t(i)].image.y += uniform(rng, -0.2f, 0.2f);
    }
    EssentialMatrix e;
    e.setMaxReprojectionError2(1e-5f);
    e.setCorrespondences(&s.list);
    std::vector<bool> mask;
    const uint32_t count = e.estimate(mask, {}, EstimationMethod::Random);
    EXPECT_GE(count, 32u);
    EXPECT_LE(count, 34u);
    for (size_t i = 8; i < s.list.size(); ++i) EXPECT_TRUE(mask[i]) << i;
    EXPECT_LT(maxDifference(e.pose()->rotationPart(), s.pose.R), 2e-3f);
    expectVectorNear(e.pose()->translationPart(), unit(s.pose.t), 2e-3f);
}

TEST(EssentialMatrix, TooFewOrDegeneratePairsAreRefused) {
    std::mt19937 rng(43);
    TwoViewScene s = makeTwoViews(rng, 9);
    EssentialMatrix e;
    e.setCorrespondences(&s.list);
    EXPECT_FALSE(e.fitSample(firstIndices(7)));
    EXPECT_TRUE(e.fitSample(firstIndices(8)));
    EXPECT_FALSE(e.fitSample({0, 1, 2, 3, 4, 5, 6, 99}));
    std::vector<Correspondence> seven(s.list.begin(), s.list.begin() + 7);
    e.setCorrespondences(&seven);
    std::vector<bool> mask;
    EXPECT_EQ(e.estimate(mask, {}, EstimationMethod::Automatic), 0u);
    // Eight copies of one pair: a rank-one data matrix.
    std::vector<Correspondence> copies(8, s.list[0]);
    e.setCorrespondences(&copies);
    EXPECT_FALSE(e.fitSample(firstIndices(8)));
    EXPECT_EQ(e.estimate(mask, {}, EstimationMethod::Automatic), 0u);
    e.setCorrespondences(nullptr);
    EXPECT_FALSE(e.fitSample(firstIndices(8)));
    EXPECT_EQ(e.residual(0), FLT_MAX);
}

TEST(EssentialMatrix, SetPoseGivesTheMatrixOfItsTranslation) {
    EssentialMatrix e;
    e.setPose(Matrix4x4());
    const float k = 0.57735026f;
    const Matrix3x3 want(0, k, -k, -k, 0, k, k, -k, 0);
    EXPECT_EQ(e.essentialMatrix(), want);
    // A rotation without translation: the prior becomes (I, (0, 0, 1)).
    Matrix4x4 rotated;
    rotated.setRotationPart(rodrigues({0, 1, 0}, 0.3));
    e.setPose(rotated);
    EXPECT_TRUE(equal4x4(e.priorPose(), [] {
        Matrix4x4 m;
        m.setTranslationPart({0, 0, 1});
        return m;
    }()));
    EXPECT_TRUE(equal4x4(*e.pose(), e.priorPose()));
    EXPECT_EQ(e.essentialMatrix(), skewMatrix({0, 0, 1}));
    // A general pose: R skew(t / |t|).
    Matrix4x4 general = rotated;
    general.setTranslationPart({0, 3, 4});
    e.setPose(general);
    EXPECT_LT(maxDifference(e.essentialMatrix(), general.rotationPart() * skewMatrix({0, 0.6f, 0.8f})), 1e-5f);
}

// averageDepth rescales the final translation so that the inliers' mean
// triangulated depth becomes that depth.
TEST(EssentialMatrix, AverageDepthRescalesTheTranslation) {
    std::mt19937 rng(44);
    TwoViewScene s;
    s.pose.R = rodrigues({0, 1, 0}, 0.1);
    s.pose.t = unit({1.0f, 0.2f, 0.1f});
    // Depths 2 .. 6 in equal steps: mean 4.
    for (int i = 0; i < 21; ++i) s.add({uniform(rng, -1.0f, 1.0f), uniform(rng, -1.0f, 1.0f), 2.0f + 0.2f * float(i)});
    EssentialMatrix e;
    e.setAverageDepth(2.0f);
    e.setCorrespondences(&s.list);
    std::vector<bool> mask;
    ASSERT_EQ(e.estimate(mask, {}, EstimationMethod::Random), 21u);
    expectVectorNear(e.pose()->translationPart(), s.pose.t * 0.5f, 2e-3f);
    // Turned off (the default -1): unit length.
    EssentialMatrix off;
    off.setCorrespondences(&s.list);
    ASSERT_EQ(off.estimate(mask, {}, EstimationMethod::Random), 21u);
    expectVectorNear(off.pose()->translationPart(), s.pose.t, 2e-3f);
}

TEST(EssentialMatrix, PointsBehindACameraScoreTwiceTheThreshold) {
    std::mt19937 rng(45);
    TwoViewScene s = makeTwoViews(rng, 10);
    EssentialMatrix e;
    e.setCorrespondences(&s.list);
    // The true pose: small residuals. The opposite translation satisfies the
    // same epipolar constraint up to sign but puts every point behind.
    Matrix4x4 pose = s.pose.matrix();
    pose.setTranslationPart(unit(s.pose.t));
    e.setPose(pose);
    for (size_t i = 0; i < s.list.size(); ++i) EXPECT_LT(e.residual(int(i)), 1e-8f) << i;
    pose.setTranslationPart(unit(s.pose.t) * -1.0f);
    e.setPose(pose);
    for (size_t i = 0; i < s.list.size(); ++i) EXPECT_EQ(e.residual(int(i)), 2.0f * 0.001f) << i;
    e.setMaxReprojectionError2(0.25f);
    EXPECT_EQ(e.residual(0), 0.5f);
}
