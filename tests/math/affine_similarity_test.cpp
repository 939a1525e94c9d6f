// AffineHomography and SimilarityTransformation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "homography_test_util.h"
#include "qor/AffineHomography.h"
#include "qor/SimilarityTransformation.h"

using namespace homogtest;
using posetest::expectVectorNear;
using posetest::maxDifference;

namespace {

const std::vector<int> kNoWeights;

// The row-vector affine map (x, y) -> (a x + c y + e, b x + d y + f).
Matrix3x3 affine(float a, float b, float c, float d, float e, float f) { return Matrix3x3(a, b, 0, c, d, 0, e, f, 1); }

std::vector<Correspondence> pairsOf(const Matrix3x3& A, const std::vector<Point2f>& pts) {
    std::vector<Correspondence> cs;
    for (Point2f p : pts) cs.push_back(pairOf(A, p.x, p.y));
    return cs;
}

const std::vector<Point2f> kTriangle = {{0, 0}, {1, 0}, {0, 1}};

std::vector<int> allIndices(size_t n) {
    std::vector<int> v;
    for (size_t i = 0; i < n; ++i) v.push_back(int(i));
    return v;
}

}  // namespace

// ---- AffineHomography ----

TEST(AffineHomography, FreshState) {
    AffineHomography calc(-1.0f);
    std::string text;
    calc.describe(text);
    EXPECT_EQ(text, "CameraPoseCalculator, maxReprojectionError2 = 0.002, maxTranslation2 = 0, maxTrials = 10000000, "
                    "AffineHomography");
    EXPECT_EQ(calc.sampleSize(), 3);
    EXPECT_FALSE(calc.nextCandidate());
    EXPECT_FALSE(calc.normaliseData());
    EXPECT_EQ(calc.minIntersection(), -1.0f);
    EXPECT_EQ(calc.scale(), 1.0f);
    EXPECT_EQ(calc.angle(), 0.0f);
    EXPECT_EQ(calc.inverseHomography(), Matrix3x3());
}

TEST(AffineHomography, ThreePointFitsGiveScaleAndAngle) {
    AffineHomography calc(-1.0f);
    // Counter-clockwise by 90 degrees: (x, y) -> (-y, x).
    std::vector<Correspondence> cs = pairsOf(affine(0, 1, -1, 0, 0, 0), kTriangle);
    calc.setCorrespondences(&cs);
    ASSERT_TRUE(calc.fitSample({0, 1, 2}));
    EXPECT_NEAR(calc.scale(), 1.0f, 1e-6f);
    EXPECT_EQ(calc.angle(), 1.5707964f);
    // The local rotation of the same map has the opposite sign.
    float angle, scale;
    homographyLocalRotation(*calc.homography(), {0, 0, 1}, angle, scale);
    EXPECT_NEAR(angle, -1.5707964f, 1e-6f);

    // Scaling by 2.
    cs = pairsOf(affine(2, 0, 0, 2, 0.3f, -0.1f), kTriangle);
    ASSERT_TRUE(calc.fitSample({0, 1, 2}));
    EXPECT_NEAR(calc.scale(), 2.0f, 1e-6f);
    EXPECT_NEAR(calc.angle(), 0.0f, 1e-7f);
    EXPECT_LT(maxDifference(*calc.homography(), affine(2, 0, 0, 2, 0.3f, -0.1f)), 1e-6f);
    EXPECT_LT(maxDifference(calc.inverseHomography(), inverse3x3(*calc.homography())), 1e-7f);

    // Random exact maps are reproduced at every model point.
    std::mt19937 rng(1);
    for (int trial = 0; trial < 50; ++trial) {
        const float s = uniform(rng, 0.3f, 3), th = uniform(rng, -3, 3), shear = uniform(rng, -0.3f, 0.3f);
        const Matrix3x3 A = affine(s * std::cos(th), s * std::sin(th), -s * std::sin(th) + shear, s * std::cos(th),
                                   uniform(rng, -1, 1), uniform(rng, -1, 1));
        cs = pairsOf(A, {{uniform(rng, -1, 0), uniform(rng, -1, 0)},
                         {uniform(rng, 0.2f, 1), uniform(rng, -1, 0)},
                         {uniform(rng, -0.5f, 0.5f), uniform(rng, 0.3f, 1)}});
        ASSERT_TRUE(calc.fitSample({0, 1, 2})) << trial;
        EXPECT_LT(maxDifference(*calc.homography(), A), 1e-4f) << trial;
        for (int i = 0; i < 3; ++i) EXPECT_LT(calc.residual(i), 1e-9f);
    }
}

TEST(AffineHomography, LeastSquaresFromNoisyPoints) {
    std::mt19937 rng(2);
    const Matrix3x3 A = affine(1.2f, 0.3f, -0.4f, 0.9f, 0.2f, -0.5f);
    std::vector<Correspondence> cs = noisyPairsOf(rng, A, 10, 0.001f);
    AffineHomography calc(-1.0f);
    calc.setCorrespondences(&cs);
    ASSERT_TRUE(calc.fitSample(allIndices(10)));
    EXPECT_LT(maxDifference(*calc.homography(), A), 3e-3f);
    EXPECT_NEAR(calc.scale(), std::sqrt(1.2f * 0.9f + 0.4f * 0.3f), 3e-3f);
    // Fewer than three, an index outside the list, collinear model points.
    EXPECT_FALSE(calc.fitSample({0, 1}));
    EXPECT_FALSE(calc.fitSample({0, 1, 10}));
    std::vector<Correspondence> line = pairsOf(A, {{0, 0}, {1, 1}, {2, 2}, {3, 3}});
    calc.setCorrespondences(&line);
    EXPECT_FALSE(calc.fitSample({0, 1, 2, 3}));
    EXPECT_FALSE(calc.fitSample({0, 1, 2}));
}

TEST(AffineHomography, MirrorsAreRefusedAndRefusalsChangeNothing) {
    AffineHomography calc(-1.0f);
    const Matrix3x3 mirror = affine(-1, 0, 0, 1, 0, 0);
    std::vector<Correspondence> cs = pairsOf(mirror, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.3f, 0.6f}});
    calc.setCorrespondences(&cs);
    const Matrix3x3 H = *calc.homography();
    EXPECT_FALSE(calc.fitSample({0, 1, 2}));        // triangle orientation
    EXPECT_FALSE(calc.fitSample({0, 1, 2, 3, 4}));  // determinant of the linear part
    EXPECT_EQ(*calc.homography(), H);
    EXPECT_EQ(calc.scale(), 1.0f);
    EXPECT_EQ(calc.angle(), 0.0f);
}

TEST(AffineHomography, OverlapTest) {
    // The unit square moved by 0.6 along x overlaps itself by 0.4.
    const std::vector<Point2f> pts = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.4f, 0.3f}};
    std::vector<Correspondence> cs = pairsOf(affine(1, 0, 0, 1, 0.6f, 0), pts);
    AffineHomography strict(0.5f), loose(0.3f), none(-1.0f);
    for (AffineHomography* c : {&strict, &loose, &none}) c->setCorrespondences(&cs);
    EXPECT_FALSE(strict.fitSample({0, 1, 2}));
    EXPECT_FALSE(strict.fitSample({0, 1, 2, 3}));
    EXPECT_TRUE(loose.fitSample({0, 1, 2}));
    EXPECT_TRUE(none.fitSample({0, 1, 2}));

    // An enlarging map is judged through its inverse, so the overlap is that
    // of the smaller square: scale 3 about the centre keeps 1 / 9, scale 1.2
    // keeps 1 / 1.44.
    std::vector<Correspondence> big = pairsOf(affine(3, 0, 0, 3, 0, 0), pts);
    AffineHomography half(0.5f);
    half.setCorrespondences(&big);
    EXPECT_FALSE(half.fitSample({0, 1, 2}));
    std::vector<Correspondence> larger = pairsOf(affine(1.2f, 0, 0, 1.2f, 0, 0), pts);
    half.setCorrespondences(&larger);
    EXPECT_TRUE(half.fitSample({0, 1, 2}));
    // A least-squares refit is judged by the scale before it: from scale 1 the
    // map itself, whose image covers the whole square, is tested.
    AffineHomography fresh(0.5f);
    fresh.setCorrespondences(&big);
    EXPECT_TRUE(fresh.fitSample({0, 1, 2, 3}));
    EXPECT_NEAR(fresh.scale(), 3.0f, 1e-5f);
    // From there on the same refit is judged through the inverse.
    EXPECT_FALSE(fresh.fitSample({0, 1, 2, 3}));
}

TEST(AffineHomography, ResidualPlaneDependsOnScale) {
    // A ray 0.01 off its true image under a map of scale s.
    for (float s : {0.5f, 1.0f, 2.0f}) {
        const Matrix3x3 A = affine(s, 0, 0, s, 0.1f, 0.2f);
        std::vector<Correspondence> cs = pairsOf(A, {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.5f}});
        cs[3].image.x += 0.01f;
        AffineHomography calc(-1.0f);
        calc.setCorrespondences(&cs);
        ASSERT_TRUE(calc.fitSample({0, 1, 2}));
        // Scale 1 and more: in the ray plane; below 1: in the model plane.
        const float expected = s >= 1.0f ? 0.01f * 0.01f : (0.01f / s) * (0.01f / s);
        EXPECT_NEAR(calc.residual(3), expected, 1e-7f) << s;
        EXPECT_EQ(calc.residual(4), FLT_MAX);
    }
}

TEST(AffineHomography, RestoreBestRefreshesTheInverseScaleAndAngle) {
    std::vector<Correspondence> cs = pairsOf(affine(0, 2, -2, 0, 1, 1), kTriangle);
    AffineHomography calc(-1.0f);
    calc.setCorrespondences(&cs);
    ASSERT_TRUE(calc.fitSample({0, 1, 2}));
    calc.saveBest();
    cs = pairsOf(affine(0.5f, 0, 0, 0.5f, 0, 0), kTriangle);
    ASSERT_TRUE(calc.fitSample({0, 1, 2}));
    EXPECT_NEAR(calc.scale(), 0.5f, 1e-6f);
    calc.restoreBest();
    EXPECT_NEAR(calc.scale(), 2.0f, 1e-6f);
    EXPECT_NEAR(calc.angle(), 1.5707964f, 1e-6f);
    EXPECT_LT(maxDifference(calc.inverseHomography(), inverse3x3(affine(0, 2, -2, 0, 1, 1))), 1e-6f);
    // A remembered map that is degenerate keeps the scale and the angle.
    Matrix4x4 flipped;
    flipped[10] = -1;
    calc.setPose(flipped);  // identity maps, saved as the best
    calc.restoreBest();
    EXPECT_EQ(*calc.homography(), Matrix3x3());
}

TEST(AffineHomography, SetPoseTakesTheLocalAffineMapOfThePlane) {
    std::mt19937 rng(3);
    const posetest::RigidPose view = posetest::randomViewingPose(rng, 0.5);
    AffineHomography calc(-1.0f);
    calc.setPose(view.matrix());
    EXPECT_TRUE(equal4x4(*calc.pose(), view.matrix()));
    // At the model origin the map agrees with the plane's homography.
    Matrix3x3 G = view.R;
    G.at(2, 0) += view.t.x;
    G.at(2, 1) += view.t.y;
    G.at(2, 2) += view.t.z;
    const Vector3f a = mapPoint(*calc.homography(), 0, 0), g = mapPoint(G, 0, 0);
    expectVectorNear(a, g, 1e-5f);
    const Matrix3x3& H = *calc.homography();
    EXPECT_EQ(H.m[2], 0.0f);
    EXPECT_EQ(H.m[5], 0.0f);
    EXPECT_NEAR(calc.scale(), std::sqrt(H.m[0] * H.m[4] - H.m[3] * H.m[1]), 1e-6f);
    EXPECT_LT(maxDifference(calc.inverseHomography(), inverse3x3(H)), 1e-5f);

    // A pose showing the back of the plane: identity maps and pose, the scale
    // kept.
    const float scale = calc.scale();
    Matrix4x4 back = view.matrix();
    for (int i : {8, 9, 10}) back[i] = -back[i];
    calc.setPose(back);
    EXPECT_EQ(*calc.homography(), Matrix3x3());
    EXPECT_EQ(calc.inverseHomography(), Matrix3x3());
    EXPECT_EQ(calc.scale(), scale);
    EXPECT_TRUE(equal4x4(*calc.pose(), Matrix4x4()));
}

TEST(AffineHomography, EstimateFindsTheInliersOfAnAffineMap) {
    std::mt19937 rng(4);
    const Matrix3x3 A = affine(1.1f, 0.2f, -0.25f, 0.95f, 0.05f, -0.1f);
    std::vector<Correspondence> cs;
    std::vector<bool> truth;
    for (int i = 0; i < 50; ++i) {
        Correspondence c = pairOf(A, uniform(rng, -1, 1), uniform(rng, -1, 1));
        const bool outlier = i % 3 == 0;
        if (outlier) c.image = c.image + Vector3f{0.2f, 0.15f, 0};
        cs.push_back(c);
        truth.push_back(!outlier);
    }
    AffineHomography calc(-1.0f);
    calc.setCorrespondences(&cs);
    std::vector<bool> mask;
    const uint32_t r = calc.estimate(mask, kNoWeights, EstimationMethod::Automatic);
    EXPECT_EQ(r, 33u);
    EXPECT_EQ(mask, truth);
    EXPECT_LT(maxDifference(*calc.homography(), A), 1e-4f);
    // The decomposition made the pose of it.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite((*calc.pose())[i]));
}

// ---- SimilarityTransformation ----

TEST(SimilarityTransformation, FreshStateAndDescriptions) {
    SimilarityTransformation two(SimilarityAlgorithm::TwoPointsAlgorithm), one(SimilarityAlgorithm::OnePointAlgorithm),
        other(7);
    const std::string base = "CameraPoseCalculator, maxReprojectionError2 = 0.01, maxTranslation2 = 0, maxTrials = 10000000";
    std::string text;
    two.describe(text);
    EXPECT_EQ(text, base + "SimilarityTransformation, algo TwoPointsAlgorithm");
    one.describe(text);
    EXPECT_EQ(text, base + "SimilarityTransformation, algo OnePointAlgorithm");
    other.describe(text);
    EXPECT_EQ(text, base + "SimilarityTransformation, algo TwoPointsAlgorithm");
    for (SimilarityTransformation* c : {&two, &one}) {
        EXPECT_EQ(c->sampleSize(), 2);
        c->setTwoPointMode(!c->twoPointMode());
        EXPECT_EQ(c->sampleSize(), 2);
        EXPECT_FALSE(c->nextCandidate());
        EXPECT_EQ(c->similarity(), Matrix3x3());
        EXPECT_EQ(c->similarityScale(), 1.0f);
        EXPECT_EQ(c->similarityAngle(), 0.0f);
        EXPECT_EQ(c->minIntersection(), -1.0f);
    }
}

TEST(SimilarityTransformation, TwoPointFitAndItsPose) {
    SimilarityTransformation calc(1);
    // First a least-squares fit that leaves the angle 0.3.
    std::vector<Correspondence> cs;
    const float c3 = std::cos(0.3f), s3 = std::sin(0.3f);
    for (Point2f p : std::vector<Point2f>{{0, 0}, {1, 0}, {0, 1}}) cs.push_back(pairOf(Matrix3x3(c3, s3, 0, -s3, c3, 0, 0, 0, 1), p.x, p.y));
    calc.setCorrespondences(&cs);
    ASSERT_TRUE(calc.fitSample({0, 1, 2}));
    EXPECT_NEAR(calc.similarityAngle(), 0.3f, 1e-6f);

    // (0, 0) -> (1, 1), (1, 0) -> (1, 2): a = 0, b = 1, tx = ty = 1.
    cs = {{{0, 0, 1}, {1, 1, 1}}, {{1, 0, 1}, {1, 2, 1}}};
    ASSERT_TRUE(calc.fitSample({0, 1}));
    EXPECT_LT(maxDifference(calc.similarity(), Matrix3x3(0, 1, 0, -1, 0, 0, 1, 1, 1)), 1e-6f);
    EXPECT_NEAR(calc.similarityScale(), 1.0f, 1e-6f);
    EXPECT_NEAR(calc.similarityAngle(), 0.3f, 1e-6f);  // kept by the two-point fit
    EXPECT_LT(maxDifference(calc.inverseSimilarity(), inverse3x3(calc.similarity())), 1e-6f);
    ASSERT_TRUE(calc.isValidRotation({}));
    const Matrix4x4& P = *calc.pose();
    EXPECT_LT(maxDifference(P.rotationPart(), Matrix3x3(0, 1, 0, -1, 0, 0, 0, 0, 1)), 1e-6f);
    expectVectorNear(P.translationPart(), {1, 1, 0}, 1e-6f);

    // Coinciding rays or model points are refused, and so are short lists.
    cs = {{{0, 0, 1}, {1, 1, 1}}, {{1, 0, 1}, {1.0000005f, 1.0000005f, 1}}};
    EXPECT_FALSE(calc.fitSample({0, 1}));
    cs = {{{0, 0, 1}, {1, 1, 1}}, {{0.0005f, 0, 1}, {2, 1, 1}}};
    EXPECT_FALSE(calc.fitSample({0, 1}));
    EXPECT_FALSE(calc.fitSample({0}));
    EXPECT_FALSE(calc.fitSample({0, 2}));
}

TEST(SimilarityTransformation, LeastSquaresFromManyPoints) {
    std::mt19937 rng(5);
    const float s = 0.7f, th = -2.1f;
    const Matrix3x3 S(s * std::cos(th), s * std::sin(th), 0, -s * std::sin(th), s * std::cos(th), 0, 0.4f, -0.3f, 1);
    std::vector<Correspondence> cs = noisyPairsOf(rng, S, 30, 0.001f);
    SimilarityTransformation calc(1);
    calc.setCorrespondences(&cs);
    ASSERT_TRUE(calc.fitSample(allIndices(30)));
    EXPECT_LT(maxDifference(calc.similarity(), S), 2e-3f);
    EXPECT_NEAR(calc.similarityScale(), s, 2e-3f);
    EXPECT_NEAR(calc.similarityAngle(), th, 3e-3f);
    // Below scale 1 the residual is measured in the ray plane.
    cs[0].image.x += 0.1f;
    EXPECT_NEAR(calc.residual(0), 0.01f, 2e-3f);
}

TEST(SimilarityTransformation, ResidualAboveScaleOneIsInTheModelPlane) {
    const Matrix3x3 S(2, 0, 0, 0, 2, 0, 0, 0, 1);
    std::vector<Correspondence> cs = {pairOf(S, 0, 0), pairOf(S, 1, 0), pairOf(S, 0.5f, 0.5f)};
    cs[2].image.x += 0.1f;
    SimilarityTransformation calc(1);
    calc.setCorrespondences(&cs);
    ASSERT_TRUE(calc.fitSample({0, 1}));
    EXPECT_NEAR(calc.residual(2), 0.05f * 0.05f, 1e-7f);
    EXPECT_EQ(calc.residual(3), FLT_MAX);
    calc.saveBest();
    cs[1] = pairOf(Matrix3x3(0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 1), 1, 0);
    ASSERT_TRUE(calc.fitSample({0, 1}));
    calc.restoreBest();
    EXPECT_NEAR(calc.similarityScale(), 2.0f, 1e-6f);
    EXPECT_NEAR(calc.similarityAngle(), 0.0f, 1e-7f);
}

TEST(SimilarityTransformation, SetPoseRemovesTheTilt) {
    // A rotation about z only is kept.
    const Matrix3x3 Rz = posetest::rodrigues({0, 0, 1}, 0.8);
    Matrix4x4 P;
    P.setRotationPart(Rz);
    P.setTranslationPart({0.3f, -0.2f, 0.5f});
    SimilarityTransformation calc(1);
    calc.setPose(P);
    EXPECT_TRUE(equal4x4(*calc.pose(), P));
    Matrix3x3 expected = Rz;
    expected.at(2, 0) += 0.3f;
    expected.at(2, 1) += -0.2f;
    expected.at(2, 2) += 0.5f;
    EXPECT_LT(maxDifference(calc.similarity(), expected), 1e-6f);
    EXPECT_NEAR(calc.similarityAngle(), 0.8f, 1e-6f);
    EXPECT_NEAR(calc.similarityScale(), 1.0f, 1e-6f);

    // Tilted poses become rotations about z with the translation unchanged
    // and the model z axis along the camera's. Among them tilts whose model z
    // axis has no x component in the camera (a tilt about the camera's x axis
    // after the turn about z), where the cosine and sine of the tilt are 0 / 0
    // in the general form.
    std::mt19937 rng(6);
    for (int trial = 0; trial < 40; ++trial) {
        const float tilt = uniform(rng, -1.0f, 1.0f);
        Matrix3x3 R;
        if (trial % 2 == 0) {
            R = Rz * posetest::rodrigues({1, 0, 0}, tilt);
        } else {
            R = posetest::rodrigues(posetest::randomUnit(rng), tilt) * Rz;
        }
        Matrix4x4 T;
        T.setRotationPart(R);
        T.setTranslationPart({0.1f, 0.2f, 0.3f});
        if (trial % 2 == 0) {
            ASSERT_EQ(T[8], 0.0f);
        }
        calc.setPose(T);
        const Matrix4x4& L = *calc.pose();
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(L[i])) << trial;
        EXPECT_NEAR(L[10], 1.0f, 1e-4f) << trial;
        EXPECT_NEAR(L[2], 0.0f, 1e-3f) << trial;
        EXPECT_NEAR(L[6], 0.0f, 1e-3f) << trial;
        EXPECT_NEAR(det3x3(L.rotationPart()), 1.0f, 1e-4f) << trial;
        expectVectorNear(L.translationPart(), {0.1f, 0.2f, 0.3f}, 1e-6f);
        for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isfinite(calc.similarity()[i]));
    }
}

TEST(SimilarityTransformation, EstimateRecoversAFrontoParallelPose) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 5; ++trial) {
        // The model plane z = 1 turned about the camera axis and moved: its
        // rays are a similarity of the model points.
        posetest::RigidPose view;
        const float th = uniform(rng, -3, 3);
        view.R = posetest::rodrigues({0, 0, 1}, th);
        view.t = {uniform(rng, -0.3f, 0.3f), uniform(rng, -0.3f, 0.3f), uniform(rng, 0.5f, 3.0f)};
        std::vector<Correspondence> cs;
        std::vector<bool> truth;
        for (int i = 0; i < 40; ++i) {
            Correspondence c = posetest::observe(view, {uniform(rng, -1, 1), uniform(rng, -1, 1), 1});
            const bool outlier = i % 5 == 1;
            if (outlier) c.image = c.image + Vector3f{0.5f, -0.4f, 0};
            cs.push_back(c);
            truth.push_back(!outlier);
        }
        SimilarityTransformation calc(1);
        calc.setCorrespondences(&cs);
        std::vector<bool> mask;
        EXPECT_EQ(calc.estimate(mask, kNoWeights, EstimationMethod::Automatic), 32u) << trial;
        EXPECT_EQ(mask, truth);
        EXPECT_LT(posetest::rotationDifference(*calc.pose(), view.matrix()), 1e-4f) << trial;
        EXPECT_LT(posetest::translationDifference(*calc.pose(), view.matrix()), 1e-3f) << trial;
    }
}

TEST(SimilarityTransformation, ASimilarityWithoutScaleMakesNoPose) {
    // Every ray the same: the least-squares similarity collapses to scale 0,
    // whose pose would be infinite.
    std::vector<Correspondence> cs;
    for (Point2f p : std::vector<Point2f>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}) cs.push_back({{p.x, p.y, 1}, {0.2f, 0.3f, 1}});
    SimilarityTransformation calc(1);
    calc.setCorrespondences(&cs);
    ASSERT_TRUE(calc.fitSample(allIndices(4)));
    EXPECT_NEAR(calc.similarityScale(), 0.0f, 1e-6f);
    const Matrix4x4 before = *calc.pose();
    EXPECT_FALSE(calc.isValidRotation({}));
    EXPECT_TRUE(equal4x4(*calc.pose(), before));
    std::vector<bool> mask;
    EXPECT_EQ(calc.estimate(mask, kNoWeights, EstimationMethod::AllPoints), 0u);
}
