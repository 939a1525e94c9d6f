/*
 * Checks a pose optimizer against answers worked out separately in double precision. A random
 * camera pose yields exact or noisy correspondences, a perturbed copy of that pose serves as the
 * start, and the refined matrix is compared with the truth. Costs and Jacobians are compared with
 * a hand-written residual and its central differences, for both projection and back-projection.
 * Further cases cover the returned status, the held scale, too few or NaN inputs, and the solver
 * that refines its first candidate. The seeded generator is consumed in call order, so an added or
 * moved draw changes the scenes that follow it in that test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "pose_test_util.h"
#include "qor/PoseOptimizer.h"
#include "qor/PoseSolvers.h"

using namespace posetest;

namespace {

// The residuals written out independently in double: R(p) = R0 * M(q) with
// q = (p1, p2, p3, 1) normalised.
void referenceResiduals(const std::vector<Correspondence>& cs, const double p[7], const Matrix3x3& R0, bool back,
                        std::vector<double>& out) {
    // The added 1 keeps n at 1 or more, so a zero increment needs no special case.
    const double n = std::sqrt(p[1] * p[1] + p[2] * p[2] + p[3] * p[3] + 1.0);
    const double x = p[1] / n, y = p[2] / n, z = p[3] / n, w = 1.0 / n;
    // Laid out for row vectors: a point is multiplied from the left, so R0 acts first and the
    // increment second.
    const double Mq[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y),
                          2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
                          2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
    double R[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Widening before the sum keeps the reference in double. Float rounding of about 1e-7,
            // divided by the difference step of 2e-6 used below, would swamp the derivatives.
            double s = 0;
            for (int k = 0; k < 3; ++k) s += double(R0.m[3 * r + k]) * Mq[3 * k + c];
            R[3 * r + c] = s;
        }
    const double t[3] = {p[4], p[5], p[6]};
    out.clear();
    for (const Correspondence& c : cs) {
        if (!back) {
            const double P[3] = {c.model.x, c.model.y, c.model.z};
            double C[3];
            for (int k = 0; k < 3; ++k) C[k] = P[0] * R[k] + P[1] * R[3 + k] + P[2] * R[6 + k] + t[k];
            out.push_back(p[0] * C[0] / C[2] - c.image.x);
            out.push_back(p[0] * C[1] / C[2] - c.image.y);
        } else {
            // The camera point lambda * rho in the model frame, (lambda rho - t) R^T, on Z = 1.
            const double rho[3] = {c.image.x, c.image.y, p[0]};
            double A[3], B[3];
            for (int k = 0; k < 3; ++k) {
                A[k] = rho[0] * R[3 * k] + rho[1] * R[3 * k + 1] + rho[2] * R[3 * k + 2];
                B[k] = t[0] * R[3 * k] + t[1] * R[3 * k + 1] + t[2] * R[3 * k + 2];
            }
            // Chosen so that the third model coordinate, lambda * A[2] - B[2], equals 1. Only the
            // first two coordinates are then left as residuals.
            const double lambda = (1 + B[2]) / A[2];
            out.push_back(lambda * A[0] - B[0] - c.model.x);
            out.push_back(lambda * A[1] - B[1] - c.model.y);
        }
    }
}

// A scene with the camera looking at the model points: at depths 3 to 6
// (projection residuals), or at depth about 0.6 for points on the plane
// Z = 1 (back-projection residuals).
std::vector<Correspondence> makeScene(std::mt19937& rng, int n, bool nearPlane, RigidPose& pose, float noise = 0) {
    pose = randomViewingPose(rng);
    // Slides the camera along its own z axis without turning it. If the centre (0, 0, 1) lies at
    // depth 4.5, t.z drops by 3.9 and the depth becomes 0.6.
    if (nearPlane) pose.t.z -= pose.apply({0, 0, 1}).z - 0.6f;
    std::vector<Correspondence> cs;
    for (const Vector3f& P : randomModelPoints(rng, n, nearPlane)) {
        Correspondence c = observe(pose, P);
        c.image.x += uniform(rng, -noise, noise);
        c.image.y += uniform(rng, -noise, noise);
        cs.push_back(c);
    }
    return cs;
}

Matrix4x4 perturbed(std::mt19937& rng, const RigidPose& pose, double angle, float shift) {
    Matrix4x4 m = pose.matrix();
    // The extra turn is multiplied on the right, so it acts after pose.R, in camera axes, and
    // leaves the translation alone.
    m.setRotationPart(pose.R * rodrigues(randomUnit(rng), angle));
    // Elements 12 to 14 hold the translation. The offset (s, -s, s/2) has length 1.5 s, so a shift
    // of 0.05 moves the pose by 0.075.
    m[12] += shift;
    m[13] -= shift;
    m[14] += 0.5f * shift;
    return m;
}

qor::vector<float> parameters(const double p[7]) {
    // The order is shared with referenceResiduals: scale, three rotation increments, three
    // translations.
    qor::vector<float> v(kPoseParameterCount);
    for (int i = 0; i < 7; ++i) v[i] = float(p[i]);
    return v;
}

}  // namespace

TEST(PoseOptimizer, CostsAndJacobiansMatchIndependentDerivatives) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 40; ++trial) {
        const bool back = trial % 2 == 1;
        RigidPose pose;
        const std::vector<Correspondence> cs = makeScene(rng, 6, back, pose, 0.01f);
        // R0 is deliberately 0.05 rad off the true rotation, so the residuals are clearly nonzero
        // and errors in sign or order show up.
        const Matrix3x3 R0 = perturbed(rng, pose, 0.05, 0.0f).rotationPart();
        // The cost at an arbitrary increment.
        const double p[7] = {1.0, uniform(rng, -0.05f, 0.05f), uniform(rng, -0.05f, 0.05f),
                             uniform(rng, -0.05f, 0.05f), pose.t.x + 0.01, pose.t.y, pose.t.z - 0.02};
        std::vector<double> ref;
        referenceResiduals(cs, p, R0, back, ref);
        // Two residuals per correspondence, so six correspondences give 12 entries.
        qor::vector<float> residuals(int32_t(ref.size()));
        const float cost = back ? backProjectionCost(cs, parameters(p), R0, residuals)
                                : projectionCost(cs, parameters(p), R0, residuals);
        double refCost = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            EXPECT_NEAR(residuals[int32_t(i)], ref[i], 2e-5 * (1 + std::fabs(ref[i]))) << trial;
            refCost += ref[i] * ref[i];
        }
        // The cost is the plain sum of squares, neither halved nor averaged.
        EXPECT_NEAR(cost, refCost, 1e-4 * refCost + 1e-9);

        // The Jacobian at zero increment against central differences in double.
        const double p0[7] = {1.0, 0, 0, 0, p[4], p[5], p[6]};
        qor::matrix<float> J(int32_t(ref.size()), kPoseParameterCount);
        if (back)
            backProjectionJacobian(cs, parameters(p0), R0, J);
        else
            projectionJacobian(cs, parameters(p0), R0, J);
        // Column 0 is left out because the reference does vary with p[0], while the Jacobian must
        // hold zeros there. Near zero an increment v turns by about 2|v|, so columns 1 to 3 carry
        // a factor of 2 compared with derivatives by angle.
        for (int k = 1; k < 7; ++k) {
            double plus[7], minus[7];
            std::copy(p0, p0 + 7, plus);
            std::copy(p0, p0 + 7, minus);
            // In double, a step of 1e-6 leaves truncation and rounding errors far below the 1e-4
            // tolerance.
            const double h = 1e-6;
            plus[k] += h;
            minus[k] -= h;
            std::vector<double> rp, rm;
            referenceResiduals(cs, plus, R0, back, rp);
            referenceResiduals(cs, minus, R0, back, rm);
            for (size_t i = 0; i < ref.size(); ++i) {
                const double d = (rp[i] - rm[i]) / (2 * h);
                EXPECT_NEAR(J(int32_t(i), k), d, 1e-4 * (1 + std::fabs(d))) << trial << " row " << i << " col " << k;
            }
        }
        for (int32_t i = 0; i < J.rows; ++i) EXPECT_EQ(J(i, 0), 0.0f);  // the scale is held fixed
    }
}

TEST(PoseOptimizer, IncrementedRotationIsR0ThenTheIncrement) {
    std::mt19937 rng(32);
    const Matrix3x3 R0 = randomRotation(rng);
    const double p[7] = {1, 0.1, -0.2, 0.05, 0, 0, 0};
    const Matrix3x3 R = incrementedRotation(parameters(p), R0);
    // (0.1, -0.2, 0.05, 1) is the rotation by 2 atan(|v|) about v.
    const Vector3f v = {0.1f, -0.2f, 0.05f};
    // The fourth component is 1 before normalising, so tan(angle / 2) = |v|. Here |v| =
    // sqrt(0.0525) = 0.229, a turn of about 0.45 rad.
    EXPECT_LT(maxDifference(R, R0 * rodrigues(v, 2 * std::atan(norm3(v)))), 2e-6f);
    const double zero[7] = {1, 0, 0, 0, 0, 0, 0};
    EXPECT_LT(maxDifference(incrementedRotation(parameters(zero), R0), R0), 1e-6f);
}

TEST(PoseOptimizer, ConvergesToTheTruthWithBothResiduals) {
    std::mt19937 rng(33);
    for (int trial = 0; trial < 40; ++trial) {
        const bool back = trial % 2 == 1;
        // Runs from 4 to 43 correspondences; even counts use projection and odd counts
        // back-projection.
        const int n = 4 + trial;
        RigidPose pose;
        const std::vector<Correspondence> cs = makeScene(rng, n, back, pose);
        Matrix4x4 m = perturbed(rng, pose, 0.08, 0.05f);
        // optimizePose takes no argument for the kind of residual, so this ties the scene to the
        // kind its perturbed start selects.
        EXPECT_EQ(preferBackProjection(cs, m), back);
        float scale = 1.0f;
        EXPECT_TRUE(optimizePose(cs, m, scale, 1e-8f)) << trial;
        EXPECT_LT(rotationDifference(m, pose.matrix()), 1e-4f) << trial;
        EXPECT_LT(translationDifference(m, pose.matrix()), 1e-4f) << trial;
        const Matrix3x3 R = m.rotationPart();
        // Repeated increments must not let the rotation drift away from orthonormal.
        EXPECT_LT(maxDifference(R * transpose3x3(R), kIdentityMatrix3x3), 1e-5f);
        EXPECT_EQ(m[3], 0.0f);
        EXPECT_EQ(m[7], 0.0f);
        EXPECT_EQ(m[11], 0.0f);
        EXPECT_EQ(m[15], 1.0f);
        EXPECT_EQ(scale, 1.0f);
    }
}

TEST(PoseOptimizer, NoisyCorrespondencesAndTheTolerance) {
    std::mt19937 rng(34);
    RigidPose pose;
    // Uniform noise within 0.003 has variance 0.003 * 0.003 / 3 = 3e-6 per image coordinate, which
    // places the residual between the two tolerances tried below.
    const std::vector<Correspondence> cs = makeScene(rng, 30, false, pose, 0.003f);
    Matrix4x4 start = perturbed(rng, pose, 0.05, 0.05f);
    Matrix4x4 a = start, b = start;
    float scale = 1.0f;
    // Mean squared residual about 3e-6: below 0.001, not below 1e-8.
    EXPECT_TRUE(optimizePose(cs, a, scale, 0.001f));
    // Both runs begin at the same matrix, so matching results show that the tolerance decides the
    // return value and not the steps.
    EXPECT_FALSE(optimizePose(cs, b, scale, 1e-8f));
    // The pose is written either way.
    EXPECT_TRUE(equal4x4(a, b));
    EXPECT_LT(rotationDifference(a, pose.matrix()), 5e-3f);
    EXPECT_LT(rotationDifference(start, pose.matrix()), 0.2f);
}

TEST(PoseOptimizer, ScaleIsHeldAndReturned) {
    std::mt19937 rng(35);
    RigidPose pose;
    const std::vector<Correspondence> cs = makeScene(rng, 10, false, pose);
    Matrix4x4 m = pose.matrix();
    float scale = 1.25f;
    // The observations were made for a scale of 1, so neither the status nor the pose is asserted
    // here.
    optimizePose(cs, m, scale, 0.001f);
    EXPECT_EQ(scale, 1.25f);
}

TEST(PoseOptimizer, FewerThanThreeCorrespondences) {
    std::mt19937 rng(36);
    RigidPose pose;
    // Two correspondences give four residuals for six free pose parameters, too few to fix a pose.
    const std::vector<Correspondence> cs = makeScene(rng, 2, false, pose);
    Matrix4x4 m = perturbed(rng, pose, 0.1, 0.1f);
    const Matrix4x4 before = m;
    // A value other than 1 tells an untouched scale from one reset to its usual value.
    float scale = 0.5f;
    EXPECT_FALSE(optimizePose(cs, m, scale, 0.001f));
    EXPECT_TRUE(equal4x4(m, before));
    EXPECT_EQ(scale, 0.5f);
}

TEST(PoseOptimizer, ResidualChoiceByDepth) {
    // Four model points at depths 0.5, 0.5, 2, 2 under the identity pose:
    // exactly half below 1 keeps the projection residuals.
    std::vector<Correspondence> cs;
    for (float z : {0.5f, 0.5f, 2.0f, 2.0f}) cs.push_back({{0.1f, 0.2f, z}, {0.1f / z, 0.2f / z, 1}});
    const Matrix4x4 I;
    EXPECT_FALSE(preferBackProjection(cs, I));
    // Now three of five depths lie below 1, more than half, which tips the choice.
    cs.push_back({{0, 0, 0.9f}, {0, 0, 1}});
    EXPECT_TRUE(preferBackProjection(cs, I));
    // A translation moves every point deeper.
    Matrix4x4 moved;
    // The depths become 1.5, 1.5, 3, 3 and 1.9, none of them below 1.
    moved[14] = 1.0f;
    EXPECT_FALSE(preferBackProjection(cs, moved));
}

TEST(PoseOptimizer, NonFiniteCostEndsTheSearch) {
    std::mt19937 rng(37);
    RigidPose pose;
    std::vector<Correspondence> cs = makeScene(rng, 8, false, pose);
    // One ray that is not a number: every cost is NaN.
    cs[3].image.x = std::numeric_limits<float>::quiet_NaN();
    Matrix4x4 m = perturbed(rng, pose, 0.05, 0.05f);
    const Matrix4x4 before = m;
    float scale = 1.0f;
    // The cost is a sum, so one NaN ray among eight spoils the total, and a NaN never compares as
    // lower than a tolerance or an earlier cost.
    EXPECT_FALSE(optimizePose(cs, m, scale, 0.001f));
    // No step is taken on a cost that is not a number: the pose stays as it was.
    EXPECT_TRUE(equal4x4(m, before));
    // Model points that are not numbers at all.
    std::vector<Correspondence> garbage = cs;
    // The depths under the pose become NaN too, so the choice of residual by depth also has to get
    // through such input.
    for (Correspondence& c : garbage) c.model.x = std::numeric_limits<float>::quiet_NaN();
    Matrix4x4 g = before;
    EXPECT_FALSE(optimizePose(garbage, g, scale, 0.001f));
    EXPECT_TRUE(equal4x4(g, before));
}

TEST(PoseOptimizer, NPointSolverRefinesSlotZero) {
    std::mt19937 rng(38);
    RigidPose pose;
    const std::vector<Correspondence> cs = makeScene(rng, 12, false, pose);
    Matrix4x4 candidates[kMaxPoseCandidates];
    // Slot 0 is both input and output: it carries the starting pose in and the refined pose out.
    candidates[0] = perturbed(rng, pose, 0.05, 0.05f);
    // A marker to show that slot 1 is not written.
    candidates[1][0] = 42.0f;
    EXPECT_EQ(solveNPointPose(cs, candidates), 1);
    EXPECT_LT(rotationDifference(candidates[0], pose.matrix()), 1e-4f);
    EXPECT_EQ(candidates[1][0], 42.0f);
    // Correspondences no pose explains: 0, with slot 0 written anyway.
    std::vector<Correspondence> scrambled = cs;
    // With 12 entries, stepping by 5 is a permutation, and i * 5 + 3 never lands on i, so no point
    // keeps its own image: 0 takes 3, 1 takes 8.
    for (size_t i = 0; i < scrambled.size(); ++i) scrambled[i].image = cs[(i * 5 + 3) % cs.size()].image;
    // Starting at the true pose means that a difference measured afterwards can only come from the
    // solver writing the slot.
    candidates[0] = pose.matrix();
    EXPECT_EQ(solveNPointPose(scrambled, candidates), 0);
    EXPECT_GT(rotationDifference(candidates[0], pose.matrix()) + translationDifference(candidates[0], pose.matrix()),
              1e-4f);
}
