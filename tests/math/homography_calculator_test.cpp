// HomographyCalculator: robust homographies and the plane pose behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "homography_test_util.h"
#include "rand_probe.h"
#include "qor/HomographyCalculator.h"

using namespace homogtest;
using posetest::expectVectorNear;

namespace {

struct PairSet {
    std::vector<Correspondence> cs;
    std::vector<bool> inliers;
};

// n pairs of G with model points in [lo, hi]^2; a share of them are outliers
// whose rays are the images of model points at least 0.3 (hi - lo) away.
PairSet pairsOf(std::mt19937& rng, const Matrix3x3& G, int n, float outlierShare, float lo = -1, float hi = 1) {
    PairSet s;
    const int outliers = int(float(n) * outlierShare + 0.5f);
    for (int i = 0; i < n; ++i) {
        const float x = uniform(rng, lo, hi), y = uniform(rng, lo, hi);
        Correspondence c = pairOf(G, x, y);
        const bool outlier = i < outliers;
        if (outlier) {
            float ox, oy;
            do {
                ox = uniform(rng, lo, hi);
                oy = uniform(rng, lo, hi);
            } while (std::hypot(ox - x, oy - y) < 0.3f * (hi - lo));
            c.image = mapPoint(G, ox, oy);
        }
        s.cs.push_back(c);
        s.inliers.push_back(!outlier);
    }
    // Outliers spread through the list.
    std::vector<size_t> order(static_cast<size_t>(n));
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    PairSet shuffled;
    for (size_t i : order) {
        shuffled.cs.push_back(s.cs[i]);
        shuffled.inliers.push_back(s.inliers[i]);
    }
    return shuffled;
}

const std::vector<int> kNoWeights;

}  // namespace

TEST(HomographyCalculator, FreshState) {
    HomographyCalculator calc(false);
    std::string text;
    calc.describe(text);
    EXPECT_EQ(text, "CameraPoseCalculator, maxReprojectionError2 = 0.008, maxTranslation2 = 0, maxTrials = 10000000, "
                    "Homography");
    EXPECT_EQ(calc.sampleSize(), 4);
    calc.setTwoPointMode(true);
    EXPECT_EQ(calc.sampleSize(), 4);
    EXPECT_FALSE(calc.nextCandidate());
    EXPECT_EQ(*calc.homography(), Matrix3x3());
    EXPECT_EQ(calc.planeNormal(), (Vector3f{0, 0, 1}));
    EXPECT_EQ(calc.planeDistance(), 1.0f);
    EXPECT_EQ(calc.plane().normal(), (Vector3f{0, 0, 0}));
    EXPECT_FALSE(calc.normaliseData());
    EXPECT_TRUE(HomographyCalculator(true).normaliseData());
}

TEST(HomographyCalculator, FitSampleBySampleSize) {
    std::mt19937 rng(1);
    const Matrix3x3 G = randomHomography(rng);
    PairSet s = pairsOf(rng, G, 8, 0.0f);
    HomographyCalculator calc(false);
    EXPECT_FALSE(calc.fitSample({0, 1, 2, 3}));  // no list
    calc.setCorrespondences(&s.cs);
    EXPECT_FALSE(calc.fitSample({0, 1, 2}));
    EXPECT_FALSE(calc.fitSample({0, 1, 2, 8}));
    EXPECT_FALSE(calc.fitSample({0, 1, -2, 3, 4}));

    // Four pairs in convex order: the exact homography.
    s.cs[0] = pairOf(G, -0.8f, -0.7f);
    s.cs[1] = pairOf(G, 0.9f, -0.6f);
    s.cs[2] = pairOf(G, 0.7f, 0.8f);
    s.cs[3] = pairOf(G, -0.6f, 0.9f);
    ASSERT_TRUE(calc.fitSample({0, 1, 2, 3}));
    EXPECT_LT(differenceUpToScale(*calc.homography(), G), 1e-4f);
    for (int i = 0; i < 8; ++i) EXPECT_LT(calc.residual(i), 1e-9f);
    // Two rays swapped: the image quadrangle is crossed where the model's is
    // not, so the four are refused and the homography stays.
    std::vector<Correspondence> crossed = {s.cs[0], {s.cs[1].model, s.cs[2].image}, {s.cs[2].model, s.cs[1].image},
                                           s.cs[3]};
    const Matrix3x3 before = *calc.homography();
    calc.setCorrespondences(&crossed);
    EXPECT_FALSE(calc.fitSample({0, 1, 2, 3}));
    EXPECT_EQ(*calc.homography(), before);
    calc.setCorrespondences(&s.cs);
    // Five or more: the linear fit.
    ASSERT_TRUE(calc.fitSample({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_LT(differenceUpToScale(*calc.homography(), G), 1e-3f);
    EXPECT_EQ(calc.homography()->m[8], 1.0f);
    EXPECT_EQ(calc.residual(8), FLT_MAX);
}

TEST(HomographyCalculator, ResidualIsTheTransferErrorInTheModelPlane) {
    std::vector<Correspondence> cs = {{{0.3f, 0.4f, 1}, {1.3f, -0.2f, 1}}};
    HomographyCalculator calc(false);
    calc.setCorrespondences(&cs);
    // The pose (I, (0.5, -1, 0)) gives the homography (x, y) -> (x + 0.5, y - 1).
    Matrix4x4 P;
    P.setTranslationPart({0.5f, -1, 0});
    calc.setPose(P);
    // (1.3, -0.2) maps back to (0.8, 0.8): 0.5 off in x, 0.4 off in y.
    EXPECT_NEAR(calc.residual(0), 0.5f * 0.5f + 0.4f * 0.4f, 1e-6f);
    EXPECT_EQ(calc.residual(1), FLT_MAX);
    EXPECT_EQ(calc.residual(-1), FLT_MAX);
}

TEST(HomographyCalculator, FourPairsAreNotEnoughSupport) {
    std::mt19937 rng(2);
    const Matrix3x3 G = randomHomography(rng);
    std::vector<Correspondence> cs = {pairOf(G, -0.8f, -0.7f), pairOf(G, 0.9f, -0.6f), pairOf(G, 0.7f, 0.8f),
                                      pairOf(G, -0.6f, 0.9f)};
    HomographyCalculator calc(false);
    calc.setCorrespondences(&cs);
    std::vector<bool> mask;
    // One exact four-point fit whose four inliers do not exceed the sample size.
    EXPECT_EQ(calc.estimateHomography(mask, kNoWeights, EstimationMethod::Automatic), 0u);
    ASSERT_EQ(mask.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(mask[size_t(i)]);
        EXPECT_LT(calc.residual(i), 1e-9f);
    }
    // Fewer than four, or no list: 0 and the mask untouched.
    std::vector<Correspondence> three(cs.begin(), cs.begin() + 3);
    calc.setCorrespondences(&three);
    std::vector<bool> untouched = {true};
    EXPECT_EQ(calc.estimateHomography(untouched, kNoWeights, EstimationMethod::Automatic), 0u);
    EXPECT_EQ(untouched.size(), 1u);
    calc.setCorrespondences(nullptr);
    EXPECT_EQ(calc.estimateHomography(untouched, kNoWeights, EstimationMethod::Automatic), 0u);
}

TEST(HomographyCalculator, FiveExactPairs) {
    std::mt19937 rng(3);
    for (bool normalise : {false, true}) {
        const Matrix3x3 G = randomHomography(rng);
        PairSet s = pairsOf(rng, G, 5, 0.0f);
        HomographyCalculator calc(normalise);
        calc.setCorrespondences(&s.cs);
        std::vector<bool> mask;
        EXPECT_EQ(calc.estimateHomography(mask, kNoWeights, EstimationMethod::Automatic), 5u) << normalise;
        EXPECT_LT(differenceUpToScale(*calc.homography(), G), 2e-3f) << normalise;
        EXPECT_EQ(calc.correspondences(), &s.cs);
    }
}

TEST(HomographyCalculator, OutliersAreFoundExactlyWithAndWithoutNormalisation) {
    std::mt19937 rng(4);
    struct Case {
        bool normalise;
        int n;
        int method;
        float lo, hi, rayScale;
        float threshold;  // 0: the default
    };
    // Model-plane units without normalisation; module and pixel-like
    // coordinates with it, as the DataMatrix detector has them.
    const Case cases[] = {
        {false, 60, EstimationMethod::Automatic, -1, 1, 1, 0},
        {false, 200, EstimationMethod::Random, -1, 1, 1, 0},
        {false, 9, EstimationMethod::Automatic, -1, 1, 1, 0},
        {true, 100, EstimationMethod::Automatic, 0, 20, 15, 0.001f},
        {true, 80, EstimationMethod::Exhaustive + 2, 0, 20, 15, 0.001f},
    };
    for (const Case& k : cases) {
        Matrix3x3 G = randomHomography(rng);
        for (int i = 0; i < 6; ++i) G.m[i] *= k.rayScale;
        for (int i = 6; i < 8; ++i) G.m[i] *= k.rayScale;
        // Perspective terms scaled down for the larger model range.
        G.m[2] /= k.hi;
        G.m[5] /= k.hi;
        PairSet s = pairsOf(rng, G, k.n, 0.3f, k.lo, k.hi);
        HomographyCalculator calc(k.normalise);
        if (k.threshold > 0) calc.setMaxReprojectionError2(k.threshold);
        calc.setCorrespondences(&s.cs);
        std::vector<bool> mask;
        const uint32_t r = calc.estimateHomography(mask, kNoWeights, k.method);
        uint32_t expected = 0;
        for (bool b : s.inliers) expected += b;
        EXPECT_EQ(r, expected) << k.n;
        EXPECT_EQ(mask, s.inliers) << k.n;
        EXPECT_LT(differenceUpToScale(*calc.homography(), G), 2e-3f) << k.n;
        EXPECT_EQ(calc.correspondences(), &s.cs);
        // The caller's list is left alone.
        EXPECT_EQ(s.cs[0].model.z, 1.0f);
    }
}

// Each estimate draws from the calculator's own generator, restarted when the
// estimate begins: the C library's rand is never called, and the homography
// and the inliers are the same whatever it was seeded with. (A calculator's
// current homography is where its next estimate starts, so each run here
// starts from a new one.)
TEST(HomographyCalculator, EstimatesDoNotDependOnTheApplicationsRand) {
    std::mt19937 rng(41);
    for (bool normalise : {false, true}) {
        const Matrix3x3 G = randomHomography(rng);
        // Over 50 inliers, so that the refits draw their subsets too.
        PairSet s = pairsOf(rng, G, 150, 0.4f);
        std::srand(1);
        HomographyCalculator first(normalise);
        first.setCorrespondences(&s.cs);
        std::vector<bool> firstMask;
        const long before = randprobe::calls();
        const uint32_t firstCount = first.estimateHomography(firstMask, kNoWeights, EstimationMethod::Random);
        EXPECT_EQ(randprobe::calls(), before) << normalise;
        ASSERT_GT(firstCount, 50u) << normalise;
        const Matrix3x3 firstH = *first.homography();
        for (unsigned seed : {2u, 40503u}) {
            std::srand(seed);
            for (unsigned i = 0; i < seed % 11; ++i) (void)std::rand();
            HomographyCalculator fresh(normalise);
            fresh.setCorrespondences(&s.cs);
            std::vector<bool> freshMask;
            EXPECT_EQ(fresh.estimateHomography(freshMask, kNoWeights, EstimationMethod::Random), firstCount) << seed;
            EXPECT_EQ(freshMask, firstMask) << seed;
            EXPECT_EQ(*fresh.homography(), firstH) << seed;
        }
    }
}

TEST(HomographyCalculator, NormalisationRefusesCollinearModelPoints) {
    std::vector<Correspondence> cs;
    for (int i = 0; i < 8; ++i) cs.push_back({{float(i), 2.0f * i, 1}, {float(i % 3), float(i % 5), 1}});
    const std::vector<Correspondence> copy = cs;
    HomographyCalculator calc(true);
    calc.setCorrespondences(&cs);
    std::vector<bool> mask = {true, false};
    EXPECT_EQ(calc.estimateHomography(mask, kNoWeights, EstimationMethod::Automatic), 0u);
    EXPECT_EQ(mask.size(), 2u);
    EXPECT_EQ(*calc.homography(), Matrix3x3());
    EXPECT_EQ(calc.correspondences(), &cs);
    for (size_t i = 0; i < cs.size(); ++i) EXPECT_EQ(cs[i].model, copy[i].model);
}

TEST(HomographyCalculator, EstimateRecoversThePoseOfAViewedPlane) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 10; ++trial) {
        // Model points on the plane z = 1 seen by a camera; some outliers.
        const posetest::RigidPose view = posetest::randomViewingPose(rng, 0.6);
        std::vector<Correspondence> cs;
        std::vector<bool> truth;
        for (int i = 0; i < 40; ++i) {
            const Vector3f P = {uniform(rng, -1, 1), uniform(rng, -1, 1), 1};
            Correspondence c = posetest::observe(view, P);
            const bool outlier = i % 4 == 0;
            if (outlier) c.image = c.image + Vector3f{0.1f, -0.08f, 0};
            cs.push_back(c);
            truth.push_back(!outlier);
        }
        HomographyCalculator calc(false);
        calc.setCorrespondences(&cs);
        std::vector<bool> mask;
        ASSERT_EQ(calc.estimate(mask, kNoWeights, EstimationMethod::Automatic), 30u) << trial;
        EXPECT_EQ(mask, truth);
        EXPECT_LT(posetest::rotationDifference(*calc.pose(), view.matrix()), 2e-3f) << trial;
        EXPECT_LT(posetest::translationDifference(*calc.pose(), view.matrix()), 1e-2f) << trial;
        expectVectorNear(calc.planeNormal(), {0, 0, 1}, 1e-3f);
        // The plane through d n with normal n.
        expectVectorNear(calc.plane().normal(), calc.planeNormal(), 1e-3f);
        expectVectorNear(calc.plane().point(), calc.planeNormal() * calc.planeDistance(), 1e-5f);
    }
}

TEST(HomographyCalculator, EstimateRejectsAMirror) {
    // (x, y) -> (-x, y): every pair fits, every triangle of the test square
    // changes its orientation.
    const Matrix3x3 M(-1, 0, 0, 0, 1, 0, 0, 0, 1);
    std::vector<Correspondence> cs;
    const float pts[6][2] = {{0.1f, 0.2f}, {0.9f, 0.1f}, {0.8f, 0.7f}, {0.2f, 0.9f}, {0.5f, 0.4f}, {0.3f, 0.6f}};
    for (const auto& p : pts) cs.push_back(pairOf(M, p[0], p[1]));
    HomographyCalculator calc(false);
    calc.setCorrespondences(&cs);
    std::vector<bool> mask;
    EXPECT_EQ(calc.estimateHomography(mask, kNoWeights, EstimationMethod::AllPoints), 6u);
    for (bool b : mask) EXPECT_TRUE(b);
    EXPECT_EQ(calc.estimate(mask, kNoWeights, EstimationMethod::AllPoints), 0u);
}

TEST(HomographyCalculator, SetPoseGivesThePlaneHomography) {
    std::mt19937 rng(6);
    std::vector<Correspondence> cs = {{{0.3f, -0.2f, 1}, {0, 0, 1}}};
    const posetest::RigidPose view = posetest::randomViewingPose(rng, 0.5);
    HomographyCalculator calc(false);
    calc.setCorrespondences(&cs);
    calc.setPose(view.matrix());
    // Model point (X, Y, 1) goes to (X, Y, 1) R + t.
    const Vector3f expected = view.apply(cs[0].model);
    EXPECT_LT(parallelism(apply(*calc.homography(), cs[0].model), expected), 1e-6);
    EXPECT_TRUE(equal4x4(*calc.pose(), view.matrix()));
    EXPECT_TRUE(equal4x4(calc.priorPose(), view.matrix()));
    // The best homography follows the pose: a restore keeps it.
    const Matrix3x3 H = *calc.homography();
    calc.restoreBest();
    EXPECT_EQ(*calc.homography(), H);

    // The model's z axis pointing towards the camera: identity both.
    Matrix4x4 flipped = view.matrix();
    for (int i : {8, 9, 10}) flipped[i] = -flipped[i];
    calc.setPose(flipped);
    EXPECT_EQ(*calc.homography(), Matrix3x3());
    EXPECT_TRUE(equal4x4(*calc.pose(), Matrix4x4()));
    // The plane behind the camera (t . R[2] <= -1).
    Matrix4x4 behind;
    behind.setTranslationPart({0, 0, -1.5f});
    calc.setPose(behind);
    EXPECT_EQ(*calc.homography(), Matrix3x3());
}

TEST(HomographyCalculator, IsValidRotationNeedsAMatchingMaskAndADecomposableHomography) {
    std::mt19937 rng(7);
    const Matrix3x3 G = randomHomography(rng);
    PairSet s = pairsOf(rng, G, 6, 0.0f);
    HomographyCalculator calc(false);
    std::vector<bool> mask(6, true);
    EXPECT_FALSE(calc.isValidRotation(mask));  // no list
    std::vector<Correspondence> three(s.cs.begin(), s.cs.begin() + 3);
    calc.setCorrespondences(&three);
    EXPECT_FALSE(calc.isValidRotation({true, true, true}));  // shorter than the sample
    calc.setCorrespondences(&s.cs);
    EXPECT_FALSE(calc.isValidRotation({true, true}));  // mask of another length
    ASSERT_TRUE(calc.fitSample({0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(calc.isValidRotation(mask));

    // A pose whose plane homography has H[2][2] = 0 (the plane tilted by 60
    // degrees, the camera half a unit nearer): the decomposition would divide
    // by zero, so the rotation is refused and nothing stored.
    Matrix4x4 P;
    P.setRotationPart(posetest::rodrigues({1, 0, 0}, 1.0471976));
    P.setTranslationPart({0, 0, -P.rotationPart().at(2, 2)});
    calc.setPose(P);
    ASSERT_EQ(calc.homography()->m[8], 0.0f);
    const Vector3f normal = calc.planeNormal();
    const float distance = calc.planeDistance();
    EXPECT_FALSE(calc.isValidRotation(mask));
    EXPECT_EQ(calc.planeNormal(), normal);
    EXPECT_EQ(calc.planeDistance(), distance);
}
