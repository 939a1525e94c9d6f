#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "pose_test_util.h"
#include "qor/PureTranslationCalculator.h"
#include "qor/Ransac.h"

using namespace posetest;

namespace {

// A camera with a known rotation R that has moved by t: model points P whose
// rotated points Q = P R lie 3 to 6 in front, seen at (Q + t) projected.
struct TranslationScene {
    Matrix3x3 R;
    Vector3f t;
    std::vector<Correspondence> list;
    std::vector<bool> outlier;

    Matrix4x4 rotationOnly() const {
        Matrix4x4 m;
        m.setRotationPart(R);
        return m;
    }
    // Adds the point seen after moving by lambda * t instead of t.
    void add(Vector3f Q, float lambda = 1.0f) {
        const Vector3f P = times(Q, transpose3x3(R));
        const Vector3f X = Q + t * lambda;
        list.push_back(Correspondence{P, {X.x / X.z, X.y / X.z, 1.0f}});
        outlier.push_back(false);
    }
};

Vector3f randomRotated(std::mt19937& rng) {
    return {uniform(rng, -2.0f, 2.0f), uniform(rng, -2.0f, 2.0f), uniform(rng, 3.0f, 6.0f)};
}

// n points, of which `outliers` are moved off their line through the focus.
TranslationScene makeScene(std::mt19937& rng, Vector3f t, int n, int outliers) {
    TranslationScene s;
    s.R = randomRotation(rng, 0.6);
    s.t = t;
    for (int i = 0; i < n; ++i) {
        s.add(randomRotated(rng));
        if (i < outliers) {
            // Off the line through the rotated projection and the image point.
            Correspondence& c = s.list.back();
            const Vector3f Q = times(c.model, s.R);
            const float mx = Q.x / Q.z, my = Q.y / Q.z;
            float nx = -(c.image.y - my), ny = c.image.x - mx;
            const float len = std::sqrt(nx * nx + ny * ny), d = uniform(rng, 0.05f, 0.2f);
            c.image.x += nx / len * d;
            c.image.y += ny / len * d;
            s.outlier.back() = true;
        }
    }
    return s;
}

float norm(Vector3f v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

TEST(PureTranslation, DescribeNamesTheMode) {
    std::string text;
    PureTranslationCalculator(PureTranslationCalculator::kMode2D).describe(text);
    EXPECT_EQ(text,
              "CameraPoseCalculator, maxReprojectionError2 = 0.0002, maxTranslation2 = 0, maxTrials = 10000000, "
              "PureTranslation, mode 2D");
    PureTranslationCalculator(PureTranslationCalculator::kMode3D).describe(text);
    EXPECT_EQ(text.substr(text.size() - 26), ", PureTranslation, mode 3D");
    PureTranslationCalculator c(0);
    EXPECT_EQ(c.sampleSize(), 2);
    c.setTwoPointMode(true);
    EXPECT_FALSE(c.twoPointMode());
    EXPECT_FALSE(c.nextCandidate());
}

TEST(PureTranslation, SetPoseKeepsTheRotationAndAUnitDirection) {
    PureTranslationCalculator c(1);
    Matrix4x4 m;
    m.setRotationPart(rodrigues({0, 1, 0}, 0.3));
    m.setTranslationPart({3, 0, 4});
    c.setPose(m);
    expectVectorNear(c.translation(), {0.6f, 0.0f, 0.8f}, 1e-5f);
    EXPECT_EQ(c.pose()->m[0], m[0]);
    m.setTranslationPart({0.0005f, 0, 0});
    c.setPose(m);
    EXPECT_EQ(c.translation(), (Vector3f{0, 0, 0}));
}

// 2D: the focus of expansion by least squares over the inliers; 3D: also the
// length. 20 % outliers, random sampling.
TEST(PureTranslation, RecoversDirectionAndScaleWithOutliers) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 8; ++trial) {
        const Vector3f t = randomUnit(rng) * uniform(rng, 0.5f, 1.5f);
        if (std::fabs(t.z) < 0.2f) continue;
        TranslationScene s = makeScene(rng, t, 40, 8);
        for (int mode : {1, 0}) {
            PureTranslationCalculator c(mode);
            c.setPose(s.rotationOnly());
            c.setCorrespondences(&s.list);
            std::vector<bool> mask;
            const uint32_t count = c.estimate(mask, {}, EstimationMethod::Automatic);
            ASSERT_EQ(count, 32u) << trial << " mode " << mode;
            for (size_t i = 0; i < s.list.size(); ++i) EXPECT_EQ(mask[i], !s.outlier[i]) << i;
            const Matrix4x4& pose = *c.pose();
            EXPECT_LT(rotationDifference(pose, s.rotationOnly()), 1e-7f);
            if (mode == 1) {
                // The sample fit's unit direction, of either sign, unless the
                // least-squares focus (e.x, e.y, 1) found more inliers.
                const Vector3f r = pose.translationPart();
                if (r.z == 1.0f) {
                    expectVectorNear(r, {t.x / t.z, t.y / t.z, 1.0f}, 1e-3f);
                } else {
                    EXPECT_NEAR(norm(r), 1.0f, 1e-5f);
                    EXPECT_NEAR(std::fabs(dot3(r, t)) / norm(t), 1.0f, 1e-5f);
                }
            } else {
                expectVectorNear(pose.translationPart(), t, 2e-3f);
            }
        }
    }
}

TEST(PureTranslation, TwoCorrespondencesAreOneFit) {
    std::mt19937 rng(4);
    const Vector3f t = {0.3f, -0.2f, 0.9f};
    TranslationScene s = makeScene(rng, t, 2, 0);
    PureTranslationCalculator c(1);
    c.setPose(s.rotationOnly());
    c.setCorrespondences(&s.list);
    std::vector<bool> mask;
    EXPECT_EQ(c.estimate(mask, {}, EstimationMethod::Random), 2u);
    // The sample fit's unit direction (the least-squares focus adds no inlier).
    const Vector3f r = c.pose()->translationPart();
    EXPECT_NEAR(norm(r), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(dot3(r, t)) / norm(t), 1.0f, 1e-4f);
}

TEST(PureTranslation, NoMotionFailsAndLeavesTheCandidate) {
    std::mt19937 rng(5);
    TranslationScene s = makeScene(rng, {0, 0, 0}, 2, 0);
    PureTranslationCalculator c(1);
    Matrix4x4 start = s.rotationOnly();
    start.setTranslationPart({0.1f, 0.2f, 0.3f});
    c.setPose(start);
    c.setCorrespondences(&s.list);
    std::vector<bool> mask;
    EXPECT_EQ(c.estimate(mask, {}, EstimationMethod::Automatic), 0u);
    EXPECT_TRUE(equal4x4(*c.pose(), start));
    EXPECT_TRUE(mask.empty());
    // With t = (0, 0, 0) the residual is tau * D^2 * 10000.
    c.setPose(s.rotationOnly());
    c.setMaxReprojectionError2(0.5f);
    TranslationScene moved = makeScene(rng, {0, 0, 1}, 1, 0);
    moved.R = s.R;
    moved.list.clear();
    moved.add({1, 0, 4});  // m = (0.25, 0), a = (0.2, 0)
    c.setCorrespondences(&moved.list);
    EXPECT_NEAR(c.residual(0), 0.5f * 0.0025f * 10000.0f, 1e-3f);
    EXPECT_EQ(c.residual(1), FLT_MAX);
    EXPECT_EQ(c.residual(-1), FLT_MAX);
}

TEST(PureTranslation, MotionParallelToTheImage) {
    std::mt19937 rng(6);
    const Vector3f t = {0.4f, 0.3f, 0.0f};
    TranslationScene s = makeScene(rng, t, 12, 0);
    for (int mode : {1, 0}) {
        PureTranslationCalculator c(mode);
        c.setPose(s.rotationOnly());
        c.setCorrespondences(&s.list);
        std::vector<bool> mask;
        EXPECT_EQ(c.estimate(mask, {}, EstimationMethod::Random), 12u);
        const Vector3f r = c.pose()->translationPart();
        if (mode == 1) {
            EXPECT_EQ(r.z, 0.0f);
            EXPECT_NEAR(norm(r), 1.0f, 1e-5f);
            EXPECT_NEAR(std::fabs(dot3(r, t)) / norm(t), 1.0f, 1e-4f);
        } else {
            expectVectorNear(r, t, 1e-3f);
        }
    }
    // Two points displaced in opposite directions parallel to the image: refused.
    PureTranslationCalculator c(1);
    TranslationScene two;
    two.R = Matrix3x3();
    two.t = {0.5f, 0.0f, 0.0f};
    two.add({0, 0, 4});
    two.t = {-0.5f, 0.0f, 0.0f};
    two.add({0, 1, 4});
    c.setPose(two.rotationOnly());
    c.setCorrespondences(&two.list);
    EXPECT_FALSE(c.fitSample({0, 1}));
}

TEST(PureTranslation, APointAcrossTheFocusIsNeverAnInlier) {
    TranslationScene s;
    s.R = Matrix3x3();
    s.t = {0.0f, 0.0f, -1.0f};  // the camera moves back: points contract towards (0, 0)
    s.add({1.0f, 0.5f, 4.0f});
    s.add({-0.5f, 1.0f, 5.0f});
    // The third point's image jumps to the other side of the focus.
    s.list.push_back(Correspondence{{0.4f, 0.8f, 4.0f}, {-0.05f, -0.1f, 1.0f}});
    PureTranslationCalculator c(1);
    c.setPose(s.rotationOnly());
    c.setCorrespondences(&s.list);
    c.setMaxReprojectionError2(1e9f);  // only the crossing test can reject it
    ASSERT_TRUE(c.fitSample({0, 1}));
    EXPECT_EQ(c.residual(2), 1e9f);
    EXPECT_LT(c.residual(0), 1e-6f);
    EXPECT_FALSE(c.fitSample({0, 2}));  // a sample with a crossing point is refused
    EXPECT_FALSE(c.fitSample({0}));
    EXPECT_FALSE(c.fitSample({0, 7}));
}

// The length step finds lengths of both signs whose mean keeps none of them:
// the estimate fails, and the candidate keeps its translation.
TEST(PureTranslation, FailedLengthLeavesTheCandidateUnchanged) {
    TranslationScene s;
    s.R = rodrigues({1, 2, 3}, 0.2);
    s.t = Vector3f{0.3f, 0.1f, 0.95f} * (1.0f / std::sqrt(0.09f + 0.01f + 0.9025f));
    s.add({1.0f, 0.5f, 5.0f}, 1.0f);
    s.add({-1.0f, 1.0f, 6.0f}, -2.2f);  // moved the other way along the same line
    s.add({0.5f, -1.0f, 5.5f}, 1.0f);
    PureTranslationCalculator c(0);
    Matrix4x4 start = s.rotationOnly();
    start.setTranslationPart({0.0f, 0.0f, 2.0f});
    c.setPose(start);
    c.setCorrespondences(&s.list);
    std::vector<bool> mask;
    EXPECT_EQ(c.estimate(mask, {}, EstimationMethod::Exhaustive), 0u);
    EXPECT_TRUE(equal4x4(*c.pose(), start));
    // The same scene in mode 2D succeeds: the direction needs no length.
    PureTranslationCalculator d(1);
    d.setPose(start);
    d.setCorrespondences(&s.list);
    EXPECT_EQ(d.estimate(mask, {}, EstimationMethod::Exhaustive), 3u);
}

TEST(PureTranslation, TooFewCorrespondences) {
    PureTranslationCalculator c(0);
    std::vector<bool> mask;
    EXPECT_EQ(c.estimate(mask, {}, EstimationMethod::Automatic), 0u);
    std::vector<Correspondence> one = {Correspondence{{0, 0, 4}, {0.1f, 0, 1}}};
    c.setCorrespondences(&one);
    EXPECT_EQ(c.estimate(mask, {}, EstimationMethod::Automatic), 0u);
}

// With noisy image points the two-point directions are rough; the focus
// fitted to all their inliers explains more points and is kept, as
// (e.x, e.y, 1) in mode 2D.
TEST(PureTranslation, NoisyPointsTakeTheLeastSquaresFocus) {
    std::mt19937 rng(31);
    const Vector3f t = {0.2f, -0.3f, 0.8f};
    TranslationScene s = makeScene(rng, t, 50, 0);
    std::normal_distribution<float> noise(0.0f, 4e-4f);
    for (Correspondence& c : s.list) {
        c.image.x += noise(rng);
        c.image.y += noise(rng);
    }
    PureTranslationCalculator c(1);
    c.setMaxReprojectionError2(1e-6f);
    c.setPose(s.rotationOnly());
    c.setCorrespondences(&s.list);
    std::vector<bool> mask;
    const uint32_t count = c.estimate(mask, {}, EstimationMethod::Random);
    EXPECT_GE(count, 40u);
    const Vector3f r = c.pose()->translationPart();
    EXPECT_EQ(r.z, 1.0f);
    EXPECT_NEAR(r.x, t.x / t.z, 5e-3f);
    EXPECT_NEAR(r.y, t.y / t.z, 5e-3f);
}
