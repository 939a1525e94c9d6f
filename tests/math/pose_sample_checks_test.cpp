#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pose_test_util.h"
#include "qor/PoseSampleChecks.h"

using namespace posetest;

namespace {

Correspondence pair(float X, float Y, float x, float y) { return Correspondence{{X, Y, 1}, {x, y, 1}}; }

}  // namespace

TEST(PoseSampleChecks, TriangleOrientation) {
    EXPECT_TRUE(isConsistentTriangle(pair(0, 0, 0, 0), pair(1, 0, 2, 0), pair(0, 1, 0, 2)));
    // Collinear image points, and a mirrored image.
    EXPECT_FALSE(isConsistentTriangle(pair(0, 0, 0, 0), pair(1, 0, 1, 1), pair(0, 1, 2, 2)));
    EXPECT_FALSE(isConsistentTriangle(pair(0, 0, 0, 0), pair(1, 0, 0, 1), pair(0, 1, 1, 0)));
    // Tiny but consistent: the product must exceed 1e-6.
    EXPECT_FALSE(isConsistentTriangle(pair(0, 0, 0, 0), pair(1e-3f, 0, 1e-3f, 0), pair(0, 1e-3f, 0, 1e-3f)));
}

TEST(PoseSampleChecks, QuadrangleOrientation) {
    const Correspondence square[4] = {pair(0, 0, 0, 0), pair(1, 0, 1, 0), pair(1, 1, 1, 1), pair(0, 1, 0, 1)};
    EXPECT_TRUE(isConsistentQuadrangle(square[0], square[1], square[2], square[3]));
    // Any projective image of a convex quadrilateral keeps every orientation.
    const Correspondence seen[4] = {pair(0, 0, 0.1f, 0.2f), pair(1, 0, 2.0f, 0.1f), pair(1, 1, 2.5f, 1.9f),
                                    pair(0, 1, 0.3f, 1.4f)};
    EXPECT_TRUE(isConsistentQuadrangle(seen[0], seen[1], seen[2], seen[3]));
    // Swapping two image points folds the quadrilateral.
    Correspondence folded[4] = {square[0], square[1], square[2], square[3]};
    std::swap(folded[1].image, folded[2].image);
    EXPECT_FALSE(isConsistentQuadrangle(folded[0], folded[1], folded[2], folded[3]));
    // Each of the four triangles is tested: a fourth point that flips only the
    // last triangles, and one on the line through two others.
    Correspondence last[4] = {square[0], square[1], square[2], square[3]};
    last[3].image = {2.0f, 0.5f, 1};
    EXPECT_FALSE(isConsistentQuadrangle(last[0], last[1], last[2], last[3]));
    Correspondence flat[4] = {square[0], square[1], square[2], square[3]};
    flat[3].image = {0.5f, 0.5f, 1};  // on the diagonal 0-2
    EXPECT_FALSE(isConsistentQuadrangle(flat[0], flat[1], flat[2], flat[3]));
    // The 0.001 bound on each product.
    const float s = 0.03f;
    const Correspondence small[4] = {pair(0, 0, 0, 0), pair(s, 0, s, 0), pair(s, s, s, s), pair(0, s, 0, s)};
    EXPECT_FALSE(isConsistentQuadrangle(small[0], small[1], small[2], small[3]));
}

TEST(PoseSampleChecks, NormalizationStatistics) {
    PointStatistics st{9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(normalizationStatistics({}, st));
    EXPECT_EQ(st.modelMeanX, 9.0f);
    EXPECT_FALSE(normalizationStatistics({Correspondence{{1, 2, 5}, {3, 4, 7}}}, st));
    EXPECT_EQ(st.modelMeanX, 1.0f);
    EXPECT_EQ(st.modelMeanY, 2.0f);
    EXPECT_EQ(st.modelSpread, 0.0f);
    EXPECT_EQ(st.imageMeanX, 3.0f);
    EXPECT_EQ(st.imageMeanY, 4.0f);
    EXPECT_EQ(st.imageSpread, 0.0f);
    // The corners of squares: model of side 2 around (1, 1), image of side 4 around (5, -3).
    std::vector<Correspondence> cs;
    for (int i = 0; i < 4; ++i) {
        const float u = float(i & 1), v = float(i >> 1);
        cs.push_back(Correspondence{{2 * u, 2 * v, 1}, {3 + 4 * u, -5 + 4 * v, 2}});
    }
    ASSERT_TRUE(normalizationStatistics(cs, st));
    EXPECT_FLOAT_EQ(st.modelMeanX, 1.0f);
    EXPECT_FLOAT_EQ(st.modelMeanY, 1.0f);
    EXPECT_FLOAT_EQ(st.modelSpread, std::sqrt(2.0f));  // root mean squared distance from the mean
    EXPECT_FLOAT_EQ(st.imageMeanX, 5.0f);
    EXPECT_FLOAT_EQ(st.imageMeanY, -3.0f);  // the third ray component is not divided out
    EXPECT_FLOAT_EQ(st.imageSpread, 2 * std::sqrt(2.0f));
    // Model points on one line have a zero smaller eigenvalue, however spread
    // the image points are; and the reverse.
    std::vector<Correspondence> line, reverse;
    for (int i = 0; i < 6; ++i) {
        line.push_back(Correspondence{{float(i), 2.0f * i, 1}, {float(i), float(i * i), 1}});
        reverse.push_back(Correspondence{{float(i), float(i * i), 1}, {float(i), 2.0f * i, 1}});
    }
    EXPECT_FALSE(normalizationStatistics(line, st));
    EXPECT_FALSE(normalizationStatistics(reverse, st));
    for (Correspondence& c : reverse) c.image = {c.model.y, -c.model.x * 0.5f, 1};
    EXPECT_TRUE(normalizationStatistics(reverse, st));
}

TEST(PoseSampleChecks, TriangulationMeetsBothRays) {
    std::mt19937 rng(41);
    for (int trial = 0; trial < 200; ++trial) {
        // A reference view at the identity and a second view under (R, t).
        RigidPose second{randomRotation(rng, 0.5), {uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -0.3f, 0.3f)}};
        const Vector3f X = {uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, 3, 6)};
        const Vector3f Y = second.apply(X);
        // The model side of the record is the reference ray, scaled anyhow.
        const float k = uniform(rng, 0.2f, 2.0f);
        const Correspondence c{X * (k / X.z), {Y.x / Y.z, Y.y / Y.z, 1}};
        float out[4];
        ASSERT_TRUE(triangulateCorrespondence(c, second.matrix(), out));
        ASSERT_NE(out[3], 0.0f);
        const Vector3f got = {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
        EXPECT_NEAR(got.x, X.x, 2e-3f * X.z) << trial;
        EXPECT_NEAR(got.y, X.y, 2e-3f * X.z) << trial;
        EXPECT_NEAR(got.z, X.z, 2e-3f * X.z) << trial;
    }
    // Without a translation there is no baseline: all four values are zero.
    float out[4];
    triangulateCorrespondence(Correspondence{{0.1f, 0.2f, 1}, {0.1f, 0.2f, 1}}, Matrix4x4(), out);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}
