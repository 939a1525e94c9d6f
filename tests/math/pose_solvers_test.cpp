#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "pose_test_util.h"
#include "qor/PoseSolvers.h"

using namespace posetest;

namespace {

// A scene of three model points seen by a camera.
struct Scene {
    RigidPose pose;
    Vector3f P[3];
    Correspondence c[3];
};

// Kinds of three-point samples.
enum class Sample { Generic, Thin, NearDangerCylinder };

// The camera centre and the model origin on the same side of the plane of the
// points: the side the three-point solver assumes without a previous pose.
bool originOnCameraSide(const Scene& s) {
    const Vector3f n = cross3(s.P[1] - s.P[0], s.P[2] - s.P[0]);
    const float side = dot3(n, s.P[0]);
    return (dot3(n, s.pose.centre()) - side) * (0.0f - side) > 0.0f;
}

bool makeScene(std::mt19937& rng, Sample kind, Scene& s) {
    std::vector<Vector3f> P = randomModelPoints(rng, 3, false);
    Vector3f C = {uniform(rng, -2, 2), uniform(rng, -2, 2), uniform(rng, -5, -2)};
    Vector3f target = {0, 0, 1};
    if (kind == Sample::Thin) {
        // The third point within 0.01 to 0.05 of the segment of the others.
        const float f = uniform(rng, 0.2f, 0.8f);
        P[2] = P[0] * f + P[1] * (1 - f) + randomUnit(rng) * uniform(rng, 0.01f, 0.05f);
    } else if (kind == Sample::NearDangerCylinder) {
        // The camera within 1 % of the cylinder through the circumcircle of the
        // triangle, where the distance quartic has a double root.
        const Vector3f a = P[1] - P[0], b = P[2] - P[0], n = cross3(a, b);
        const float nn = dot3(n, n);
        const Vector3f o = P[0] + cross3(n, a) * (dot3(b, b) / (2 * nn)) + cross3(b, n) * (dot3(a, a) / (2 * nn));
        const float radius = norm3(o - P[0]);
        if (radius > 3) return false;
        Vector3f normal = n * (1.0f / std::sqrt(nn));
        if (dot3(normal, P[0]) > 0) normal = -normal;  // towards the origin's side
        Vector3f u = cross3(normal, randomUnit(rng));
        u = u * (1.0f / norm3(u));
        C = o + u * (radius * (1 + uniform(rng, -0.01f, 0.01f))) + normal * uniform(rng, 2, 5);
        target = (P[0] + P[1] + P[2]) * (1.0f / 3);
    }
    s.pose = lookAt(C, target, uniform(rng, -3, 3));
    for (int i = 0; i < 3; ++i) {
        s.P[i] = P[i];
        if (s.pose.apply(P[i]).z <= 0.1f) return false;
        s.c[i] = observe(s.pose, P[i]);
    }
    return originOnCameraSide(s) && triangleAreaProduct(s.c[0], s.c[1], s.c[2]) >= 1e-6f;
}

bool matches(const Matrix4x4& candidate, const RigidPose& truth) {
    return rotationDifference(candidate, truth.matrix()) < 1e-3f &&
           translationDifference(candidate, truth.matrix()) < 1e-3f;
}

// Largest image error of the model points under a candidate, and its
// deviation from a rigid transform.
float reprojectionError(const Matrix4x4& m, const Vector3f* P, const Correspondence* c, int n) {
    RigidPose got{m.rotationPart(), m.translationPart()};
    float worst = 0;
    for (int i = 0; i < n; ++i) {
        const Vector3f X = got.apply(P[i]);
        worst = std::max({worst, std::fabs(X.x / X.z - c[i].image.x / c[i].image.z),
                          std::fabs(X.y / X.z - c[i].image.y / c[i].image.z)});
    }
    return worst;
}

float orthonormalityError(const Matrix4x4& m) {
    const Matrix3x3 R = m.rotationPart();
    return std::max(maxDifference(R * transpose3x3(R), kIdentityMatrix3x3), std::fabs(det3x3(R) - 1.0f));
}

// Runs the three-point solver on many samples of one kind; returns the share
// of samples whose true pose is among the candidates, and checks that every
// candidate is a rigid pose that explains the three points.
double threePointRecovery(Sample kind, unsigned seed, int wanted) {
    std::mt19937 rng(seed);
    int total = 0, found = 0;
    while (total < wanted) {
        Scene s;
        if (!makeScene(rng, kind, s)) continue;
        ++total;
        Matrix4x4 candidates[kMaxPoseCandidates];
        const int count = solveThreePointPose(s.c[0], s.c[1], s.c[2], candidates, 0.0f);
        EXPECT_LE(count, kMaxPoseCandidates);
        bool hit = false;
        for (int i = 0; i < count; ++i) {
            hit = hit || matches(candidates[i], s.pose);
            EXPECT_LT(reprojectionError(candidates[i], s.P, s.c, 3), 2e-4f);
            EXPECT_LT(orthonormalityError(candidates[i]), 2e-3f);
            EXPECT_EQ(candidates[i][3], 0.0f);
            EXPECT_EQ(candidates[i][15], 1.0f);
        }
        found += hit;
    }
    return double(found) / total;
}

}  // namespace

TEST(PoseSolvers, TriangleAreaProduct) {
    auto corr = [](float X, float Y, float x, float y) { return Correspondence{{X, Y, 1}, {x, y, 1}}; };
    // The same unit triangle in model and image: (1 * 1).
    EXPECT_FLOAT_EQ(triangleAreaProduct(corr(0, 0, 0, 0), corr(1, 0, 1, 0), corr(0, 1, 0, 1)), 1.0f);
    // Mirrored image: negative.
    EXPECT_FLOAT_EQ(triangleAreaProduct(corr(0, 0, 0, 0), corr(1, 0, 0, 1), corr(0, 1, 1, 0)), -1.0f);
    // Collinear image points: zero.
    EXPECT_FLOAT_EQ(triangleAreaProduct(corr(0, 0, 0, 0), corr(1, 0, 1, 1), corr(0, 1, 2, 2)), 0.0f);
    // Homogeneous coordinates are divided out on both sides.
    const Correspondence scaled{{0, 4, 2}, {0, 3, 3}};
    EXPECT_FLOAT_EQ(triangleAreaProduct(corr(0, 0, 0, 0), corr(1, 0, 1, 0), scaled), 2.0f);
}

TEST(PoseSolvers, ThreePointRecoversGenericPoses) {
    EXPECT_GE(threePointRecovery(Sample::Generic, 1, 1000), 0.99);
}

TEST(PoseSolvers, ThreePointRecoversNearDegenerateTriangles) {
    EXPECT_GE(threePointRecovery(Sample::Thin, 2, 1000), 0.97);
}

// On the cylinder through the circumcircle the quartic has a double root: the
// single-precision rays move it, often off the real axis, so some samples
// lose the true pose; the candidates that remain still explain the points.
TEST(PoseSolvers, ThreePointNearTheDoubleRootCylinder) {
    EXPECT_GE(threePointRecovery(Sample::NearDangerCylinder, 3, 500), 0.88);
}

TEST(PoseSolvers, ThreePointDistancesContainTheTruth) {
    std::mt19937 rng(4);
    for (int trial = 0; trial < 100;) {
        Scene s;
        if (!makeScene(rng, Sample::Generic, s)) continue;
        ++trial;
        std::vector<DistanceTriple> triples;
        threePointDistances(s.c[0], s.c[1], s.c[2], triples);
        ASSERT_LE(triples.size(), 8u);
        const Vector3f C = s.pose.centre();
        const float t0 = dot3(C - s.P[0], C - s.P[0]), t1 = dot3(C - s.P[1], C - s.P[1]),
                    t2 = dot3(C - s.P[2], C - s.P[2]);
        bool found = false;
        for (const DistanceTriple& d : triples)
            found = found || (std::fabs(d.s0 - t0) < 1e-3f * t0 && std::fabs(d.s1 - t1) < 1e-3f * t1 &&
                              std::fabs(d.s2 - t2) < 1e-3f * t2);
        EXPECT_TRUE(found) << trial;
        // Ascending in the ratio s1 / s0.
        for (size_t i = 1; i < triples.size(); ++i)
            EXPECT_LE(triples[i - 1].s1 / triples[i - 1].s0, triples[i].s1 / triples[i].s0 * (1 + 1e-6f));
    }
}

TEST(PoseSolvers, TrilaterationPicksTheReferenceSide) {
    const Vector3f P0 = {0, 0, 0}, P1 = {1, 0, 0}, P2 = {0, 1, 0}, truth = {0.2f, 0.3f, 2.0f};
    const DistanceTriple d = {dot3(truth - P0, truth - P0), dot3(truth - P1, truth - P1),
                              dot3(truth - P2, truth - P2)};
    Vector3f C = {0, 0, 5};
    ASSERT_TRUE(trilaterateCameraCentre(P0, P1, P2, d, C));
    EXPECT_NEAR(C.x, 0.2f, 1e-5f);
    EXPECT_NEAR(C.y, 0.3f, 1e-5f);
    EXPECT_NEAR(C.z, 2.0f, 1e-5f);
    C = {3, -1, -5};
    ASSERT_TRUE(trilaterateCameraCentre(P0, P1, P2, d, C));
    EXPECT_NEAR(C.z, -2.0f, 1e-5f);
    // Collinear points and unreachable distances fail and leave C alone.
    C = {7, 7, 7};
    EXPECT_FALSE(trilaterateCameraCentre(P0, P1, {2, 0, 0}, d, C));
    EXPECT_FALSE(trilaterateCameraCentre(P0, P0, P2, d, C));
    EXPECT_FALSE(trilaterateCameraCentre(P0, P1, P2, {0.1f, 0.1f, 0.1f}, C));
    EXPECT_EQ(C, (Vector3f{7, 7, 7}));
}

TEST(PoseSolvers, ThreePointRejectsBadSamples) {
    std::mt19937 rng(5);
    Scene s;
    while (!makeScene(rng, Sample::Generic, s)) {
    }
    Matrix4x4 candidates[kMaxPoseCandidates];
    ASSERT_GT(solveThreePointPose(s.c[0], s.c[1], s.c[2], candidates, 0.0f), 0);
    // A ray in the camera plane or pointing backwards.
    for (float z : {0.0f, -1.0f}) {
        Correspondence c[3] = {s.c[0], s.c[1], s.c[2]};
        c[1].image.z = z;
        EXPECT_EQ(threePointPoses(c[0], c[1], c[2], candidates, 0.0f), 0) << z;
    }
    // Opposite orientations (a mirrored image) and collinear model points.
    Correspondence mirrored[3] = {s.c[0], s.c[1], s.c[2]};
    for (auto& c : mirrored) c.image.x = -c.image.x;
    EXPECT_EQ(solveThreePointPose(mirrored[0], mirrored[1], mirrored[2], candidates, 0.0f), 0);
    Correspondence line[3] = {s.c[0], s.c[1], s.c[2]};
    line[2].model = (line[0].model + line[1].model) * 0.5f;
    line[2].image = (line[0].image + line[1].image) * 0.5f;
    EXPECT_EQ(solveThreePointPose(line[0], line[1], line[2], candidates, 0.0f), 0);
}

TEST(PoseSolvers, ThreePointMaxTranslationKeepsPosesNearThePrevious) {
    std::mt19937 rng(6);
    int tested = 0;
    for (int trial = 0; trial < 300 && tested < 50; ++trial) {
        Scene s;
        if (!makeScene(rng, Sample::Generic, s)) continue;
        Matrix4x4 all[kMaxPoseCandidates];
        const int count = solveThreePointPose(s.c[0], s.c[1], s.c[2], all, 0.0f);
        if (count < 2) continue;
        ++tested;
        // The previous pose: the truth moved by 0.01.
        RigidPose previous = s.pose;
        previous.t.x += 0.01f;
        const Vector3f Cold = previous.centre();
        Matrix4x4 near[kMaxPoseCandidates];
        near[0] = previous.matrix();
        const int kept = solveThreePointPose(s.c[0], s.c[1], s.c[2], near, 1e6f);
        EXPECT_EQ(kept, count);  // every candidate within 1000
        // Sorted by their distance from the previous centre: the truth first.
        EXPECT_TRUE(matches(near[0], s.pose)) << trial;
        float last = -1;
        for (int i = 0; i < kept; ++i) {
            const Vector3f C = RigidPose{near[i].rotationPart(), near[i].translationPart()}.centre();
            const float d2 = dot3(C - Cold, C - Cold);
            EXPECT_GE(d2, last * (1 - 1e-4f));
            last = d2;
            EXPECT_EQ(near[i][3], 0.0f);
        }
        // A limit just below the second candidate's distance keeps only the first.
        const Vector3f C1 = RigidPose{near[1].rotationPart(), near[1].translationPart()}.centre();
        const float d1 = dot3(C1 - Cold, C1 - Cold);
        Matrix4x4 strict[kMaxPoseCandidates];
        strict[0] = previous.matrix();
        const int one = solveThreePointPose(s.c[0], s.c[1], s.c[2], strict, d1 * 0.999f);
        EXPECT_GE(one, 1);
        EXPECT_TRUE(matches(strict[0], s.pose));
        for (int i = 0; i < one; ++i) {
            const Vector3f C = RigidPose{strict[i].rotationPart(), strict[i].translationPart()}.centre();
            EXPECT_LT(dot3(C - Cold, C - Cold), d1);
        }
    }
    EXPECT_GE(tested, 20);
}

TEST(PoseSolvers, TwoPointPosesExplainBothPointsAlongGravity) {
    std::mt19937 rng(7);
    int total = 0, truth = 0, failed = 0;
    for (int trial = 0; trial < 1000; ++trial) {
        const Vector3f g = randomUnit(rng);
        const Vector3f a = trial % 2 ? Vector3f{0, 0, 1} : randomUnit(rng);
        // The reference direction turned onto gravity, then a turn about gravity.
        const Vector3f axis = cross3(a, g);
        const double angle = std::acos(std::max(-1.0f, std::min(1.0f, dot3(a, g))));
        const Matrix3x3 onto = norm3(axis) > 1e-6f ? rodrigues(axis, angle) : Matrix3x3();
        RigidPose pose;
        pose.R = onto * rodrigues(g, uniform(rng, -3.1f, 3.1f));
        pose.t = Vector3f{uniform(rng, -0.5f, 0.5f), uniform(rng, -0.5f, 0.5f), uniform(rng, 3, 6)} -
                 times({0, 0, 1}, pose.R);
        const std::vector<Vector3f> P = randomModelPoints(rng, 2, false);
        if (pose.apply(P[0]).z < 0.5f || pose.apply(P[1]).z < 0.5f) continue;
        const Correspondence c[2] = {observe(pose, P[0]), observe(pose, P[1])};
        Matrix4x4 out;
        ++total;
        // Where the two solutions nearly coincide, rounding can leave the
        // quadratic without real roots.
        if (!solveTwoPointPose(c[0], c[1], a, g, out)) {
            ++failed;
            continue;
        }
        // Two poses satisfy both constraints; the solver returns one of them.
        EXPECT_LT(reprojectionError(out, P.data(), c, 2), 2e-4f) << trial;
        EXPECT_LT(orthonormalityError(out), 1e-5f);
        const Vector3f turned = times(a, out.rotationPart());
        EXPECT_NEAR(dot3(turned, g), 1.0f, 1e-5f) << trial;
        truth += matches(out, pose);
    }
    EXPECT_GE(double(truth) / total, 0.7);
    EXPECT_LE(failed, total / 100);
}

TEST(PoseSolvers, TwoPointSpecialCases) {
    const Vector3f g = {0, 0, 1};
    // Reference along gravity and no turn: u = 0 keeps q0 = identity.
    RigidPose pose{Matrix3x3(), {0.1f, -0.2f, 3.0f}};
    const Vector3f P0 = {0.5f, 0.2f, 1}, P1 = {-0.4f, 0.6f, 1.2f};
    Matrix4x4 out;
    for (float& v : out.m) v = 7.0f;
    ASSERT_TRUE(solveTwoPointPose(observe(pose, P0), observe(pose, P1), g, g, out));
    EXPECT_TRUE(matches(out, pose));
    // Only the rotation and translation parts are written.
    EXPECT_EQ(out[3], 7.0f);
    EXPECT_EQ(out[15], 7.0f);
    // A half turn about gravity.
    for (const Vector3f& other : {P1, Vector3f{-0.4f, 0.7f, 0.8f}}) {
        RigidPose turned{rodrigues(g, M_PI), {0, 0, 0}};
        turned.t = Vector3f{0.1f, -0.2f, 4} - times({0, 0, 1}, turned.R);
        Matrix4x4 half;
        ASSERT_TRUE(solveTwoPointPose(observe(turned, P0), observe(turned, other), g, g, half));
        EXPECT_TRUE(matches(half, turned));
    }
    // Rays with equal first two components: no constraint, no pose.
    const Correspondence same0{P0, {0.1f, 0.2f, 1}}, same1{P1, {0.1f, 0.2f, 1}};
    Matrix4x4 untouched;
    EXPECT_FALSE(solveTwoPointPose(same0, same1, g, g, untouched));
    EXPECT_TRUE(equal4x4(untouched, kIdentityMatrix4x4));
}
