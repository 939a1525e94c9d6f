#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "pose_test_util.h"
#include "qor/Quaternion.h"
#include "qor/numeric.h"

using posetest::expectVectorNear;
using posetest::maxDifference;
using posetest::rodrigues;

namespace {

Quaternion randomQuaternion(std::mt19937& rng, float scale = 1.0f) {
    std::normal_distribution<float> nd(0.0f, 1.0f);
    Quaternion q(nd(rng), nd(rng), nd(rng), nd(rng));
    q.set(q.x, q.y, q.z, q.w, true);
    q.scale(scale);
    return q;
}

// The quaternion of an axis-angle rotation, in double.
Quaternion axisAngle(Vector3f axis, double angle) {
    const double n = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
    const double s = std::sin(angle / 2) / n;
    return Quaternion(float(axis.x * s), float(axis.y * s), float(axis.z * s), float(std::cos(angle / 2)));
}

void expectQuaternionNear(const Quaternion& a, const Quaternion& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
    EXPECT_NEAR(a.w, b.w, tol);
}

// q or -q (both stand for the same rotation).
void expectSameRotation(const Quaternion& a, const Quaternion& b, float tol) {
    const float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    const Quaternion s = d < 0 ? Quaternion(-b.x, -b.y, -b.z, -b.w) : b;
    expectQuaternionNear(a, s, tol);
}

}  // namespace

TEST(Quaternion, MatrixMatchesRodriguesAndRotate) {
    std::mt19937 rng(1);
    for (int trial = 0; trial < 300; ++trial) {
        const Vector3f axis = posetest::randomUnit(rng);
        const double angle = std::uniform_real_distribution<double>(-3.1, 3.1)(rng);
        const Quaternion q = axisAngle(axis, angle);
        EXPECT_LT(maxDifference(quaternionToMatrix3x3(q), rodrigues(axis, angle)), 2e-6f) << trial;
        // A non-unit quaternion has the same matrix (s = 2 / |q|^2).
        Quaternion big = q;
        big.scale(3.0f);
        EXPECT_LT(maxDifference(quaternionToMatrix3x3(big), rodrigues(axis, angle)), 4e-6f) << trial;
        const Vector3f v = {posetest::uniform(rng, -2, 2), posetest::uniform(rng, -2, 2), posetest::uniform(rng, -2, 2)};
        Quaternion r = q;
        expectVectorNear(r.rotate(v), posetest::times(v, quaternionToMatrix3x3(q)), 1e-5f);
    }
}

TEST(Quaternion, ProductComposesRotationsInMatrixOrder) {
    std::mt19937 rng(2);
    for (int trial = 0; trial < 300; ++trial) {
        const Quaternion a = randomQuaternion(rng), b = randomQuaternion(rng);
        // M(a b) = M(b) M(a): b is applied first.
        EXPECT_LT(maxDifference(quaternionToMatrix3x3(a * b), quaternionToMatrix3x3(b) * quaternionToMatrix3x3(a)),
                  3e-6f);
        Quaternion ab = a * b, qa = a, qb = b;
        const Vector3f v = {0.3f, -1.2f, 0.7f};
        expectVectorNear(ab.rotate(v), qa.rotate(qb.rotate(v)), 2e-6f);
    }
    // Hamilton's i j = k, j i = -k, i i = -1.
    const Quaternion i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0);
    expectQuaternionNear(i * j, k, 0);
    expectQuaternionNear(j * i, Quaternion(0, 0, -1, 0), 0);
    expectQuaternionNear(i * i, Quaternion(0, 0, 0, -1), 0);
}

TEST(Quaternion, QuarterTurnAboutZ) {
    Quaternion q(0, 0, std::sin(float(M_PI) / 4), std::cos(float(M_PI) / 4));
    expectVectorNear(q.rotate({1, 0, 0}), {0, 1, 0}, 1e-6f);
    const Matrix3x3 M = quaternionToMatrix3x3(q);
    expectVectorNear(posetest::times({1, 0, 0}, M), {0, 1, 0}, 1e-6f);
    // The zero quaternion (and any of squared norm up to 1e-6) has the identity matrix.
    EXPECT_EQ(quaternionToMatrix3x3(Quaternion(0, 0, 0, 0)), kIdentityMatrix3x3);
    EXPECT_EQ(quaternionToMatrix3x3(Quaternion(0.0005f, 0, 0, 0.0005f)), kIdentityMatrix3x3);
}

TEST(Quaternion, FromRotationMatrixRoundTripsInEveryBranch) {
    std::mt19937 rng(3);
    // Random rotations, and rotations near a half turn about each axis, which
    // have a negative trace and a dominant diagonal element in turn.
    for (int trial = 0; trial < 400; ++trial) {
        Vector3f axis = posetest::randomUnit(rng);
        double angle = std::uniform_real_distribution<double>(0.0, M_PI)(rng);
        if (trial % 4 != 0) {
            const int dominant = trial % 4 - 1;
            axis = {dominant == 0 ? 1.0f : 0.1f * axis.x, dominant == 1 ? 1.0f : 0.1f * axis.y,
                    dominant == 2 ? 1.0f : 0.1f * axis.z};
            angle = std::uniform_real_distribution<double>(2.6, M_PI)(rng);
        }
        const Quaternion truth = axisAngle(axis, angle);
        Quaternion q;
        q.fromRotationMatrix(rodrigues(axis, angle));
        expectSameRotation(q, truth, 3e-6f);
        EXPECT_NEAR(q.squaredNorm(), 1.0f, 2e-6f);
    }
}

TEST(Quaternion, FromRotationMatrixFixedCases) {
    Quaternion q;
    // Normalised with fastInvSqrt: within a unit of the last place.
    expectQuaternionNear(q.fromRotationMatrix(kIdentityMatrix3x3), Quaternion(0, 0, 0, 1), 1e-7f);
    // Half turn about x: second branch, x positive.
    expectQuaternionNear(q.fromRotationMatrix(Matrix3x3(1, 0, 0, 0, -1, 0, 0, 0, -1)), Quaternion(1, 0, 0, 0), 1e-7f);
    // Half turns about y and z: third and fourth branches.
    expectQuaternionNear(q.fromRotationMatrix(Matrix3x3(-1, 0, 0, 0, 1, 0, 0, 0, -1)), Quaternion(0, 1, 0, 0), 1e-7f);
    expectQuaternionNear(q.fromRotationMatrix(Matrix3x3(-1, 0, 0, 0, -1, 0, 0, 0, 1)), Quaternion(0, 0, 1, 0), 1e-7f);
    // Ties on the diagonal fall through to the last branch: diag(-1, -1, -1),
    // no rotation, comes out as the pivot z.
    expectQuaternionNear(q.fromRotationMatrix(Matrix3x3(-1, 0, 0, 0, -1, 0, 0, 0, -1)), Quaternion(0, 0, 1, 0), 1e-7f);
    // Turns (1, 0, 0) into (0, 1, 0): the quarter turn about +z.
    const float h = std::sqrt(0.5f);
    expectQuaternionNear(q.fromRotationMatrix(Matrix3x3(0, 1, 0, -1, 0, 0, 0, 0, 1)), Quaternion(0, 0, h, h), 1e-6f);
}

TEST(Quaternion, FromTwoVectors) {
    Quaternion q;
    const float h = std::sqrt(0.5f);
    q.fromTwoVectors({1, 0, 0}, {0, 1, 0});
    expectQuaternionNear(q, Quaternion(0, 0, h, h), 1e-6f);
    q.fromTwoVectors({1, 0, 0}, {-1, 0, 0});
    expectQuaternionNear(q, Quaternion(0, -1, 0, 0), 0);
    q.fromTwoVectors({0, 0, 1}, {0, 0, -1});
    expectQuaternionNear(q, Quaternion(1, 0, 0, 0), 0);

    std::mt19937 rng(4);
    for (int trial = 0; trial < 300; ++trial) {
        // One draw per statement, so that every target draws the same vectors.
        const float la = posetest::uniform(rng, 0.1f, 5.0f);
        const Vector3f a = posetest::randomUnit(rng) * la;
        const float lb = posetest::uniform(rng, 0.1f, 5.0f);
        const Vector3f b = posetest::randomUnit(rng) * lb;
        q.fromTwoVectors(a, b);
        EXPECT_NEAR(q.squaredNorm(), 1.0f, 1e-5f);
        const Vector3f turned = q.rotate(a * (1.0f / norm3(a)));
        // Near-opposite pairs lose precision in the half angle.
        const float tol = dot3(a, b) / (norm3(a) * norm3(b)) < -0.99f ? 2e-3f : 1e-5f;
        expectVectorNear(turned, b * (1.0f / norm3(b)), tol);
        // The shortest rotation: its axis is perpendicular to both vectors.
        EXPECT_NEAR(dot3({q.x, q.y, q.z}, a), 0.0f, 1e-4f * norm3(a));
    }
}

TEST(Quaternion, FromRotationVector) {
    Quaternion q;
    q.fromRotationVector({0, 0, 0});
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.w, fastCos(0.0f));
    EXPECT_NEAR(q.w, 0.9999992f, 1e-7f);
    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        const Vector3f axis = posetest::randomUnit(rng);
        const double angle = std::uniform_real_distribution<double>(1e-3, 3.0)(rng);
        q.fromRotationVector(axis * float(angle));
        expectQuaternionNear(q, axisAngle(axis, angle), 3e-6f);
    }
}

TEST(Quaternion, NormalizeInverseConjugateScale) {
    Quaternion q(1, 2, 3, 4);
    const Quaternion inv = q.inverse();
    expectQuaternionNear(q * inv, Quaternion(0, 0, 0, 1), 1e-6f);
    expectQuaternionNear(inv * q, Quaternion(0, 0, 0, 1), 1e-6f);
    expectQuaternionNear(q.conjugate(), Quaternion(-1, -2, -3, 4), 0);
    q.normalize();
    EXPECT_NEAR(q.squaredNorm(), 1.0f, 1e-6f);
    Quaternion z(0, 0, 0, 0);
    z.normalize();
    EXPECT_EQ(z.squaredNorm(), 0.0f);
    Quaternion s;
    s.set(0, 0, 0, 2, false);
    EXPECT_EQ(s.w, 2.0f);
    s.set(0, 0, 0, 2, true);
    EXPECT_NEAR(s.w, 1.0f, 1e-6f);
    s.scale(-3.0f);
    EXPECT_NEAR(s.w, -3.0f, 3e-6f);
}

TEST(Quaternion, RotateNormalisesInPlace) {
    Quaternion q(0, 0, 0, 2);  // squared norm 4
    const Vector3f v = q.rotate({1, 2, 3});
    EXPECT_NEAR(q.w, 1.0f, 1e-6f);
    expectVectorNear(v, {1, 2, 3}, 1e-5f);
    // Within 1e-6 of unit length it is left as it is.
    Quaternion near(0, 0, 0, 1.0000004f);
    near.rotate({1, 0, 0});
    EXPECT_EQ(near.w, 1.0000004f);
}

TEST(Quaternion, Slerp) {
    std::mt19937 rng(6);
    const Quaternion a = randomQuaternion(rng, 2.0f), b = randomQuaternion(rng, 0.5f);
    Quaternion an = a;
    an.normalize();
    Quaternion r;
    r.slerp(a, b, 0.0f);
    expectQuaternionNear(r, an, 1e-6f);
    // b = a: the clamped angle acos(0.9999) leaves a factor 1 / cos(theta / 2).
    r.slerp(a, a, 0.5f);
    expectQuaternionNear(r, Quaternion(an.x * 1.000025f, an.y * 1.000025f, an.z * 1.000025f, an.w * 1.000025f),
                         2e-6f);
    // b = -a gives the same: the second input is negated first.
    Quaternion r2;
    r2.slerp(a, Quaternion(-a.x, -a.y, -a.z, -a.w), 0.5f);
    expectQuaternionNear(r2, r, 1e-6f);
    // Halfway between the identity and a turn about z is half the turn.
    const Vector3f zAxis = {0, 0, 1};
    r.slerp(Quaternion(), axisAngle(zAxis, 1.2), 0.5f);
    expectQuaternionNear(r, axisAngle(zAxis, 0.6), 2e-5f);
    r.slerp(Quaternion(), axisAngle(zAxis, 1.2), 1.0f);
    expectQuaternionNear(r, axisAngle(zAxis, 1.2), 2e-5f);
    // The shorter arc: -q stands for the same end point.
    Quaternion viaNegative;
    const Quaternion end = axisAngle(zAxis, 1.2);
    viaNegative.slerp(Quaternion(), Quaternion(-end.x, -end.y, -end.z, -end.w), 0.25f);
    expectQuaternionNear(viaNegative, axisAngle(zAxis, 0.3), 2e-5f);
}

TEST(Quaternion, RotationDerivativesMatchFiniteDifferences) {
    std::mt19937 rng(7);
    // The unnormalised matrix |q|^2 M(q), built by hand in double.
    auto unnormalised = [](const double q[4], double m[9]) {
        const double x = q[0], y = q[1], z = q[2], w = q[3];
        const double v[9] = {w * w + x * x - y * y - z * z, 2 * (x * y + w * z), 2 * (x * z - w * y),
                             2 * (x * y - w * z), w * w - x * x + y * y - z * z, 2 * (y * z + w * x),
                             2 * (x * z + w * y), 2 * (y * z - w * x), w * w - x * x - y * y + z * z};
        for (int i = 0; i < 9; ++i) m[i] = v[i];
    };
    for (int trial = 0; trial < 50; ++trial) {
        const Quaternion q = randomQuaternion(rng, posetest::uniform(rng, 0.5f, 2.0f));
        Matrix3x3 d[4];
        q.rotationDerivatives(d[0], d[1], d[2], d[3]);
        for (int k = 0; k < 4; ++k) {
            double plus[4] = {q.x, q.y, q.z, q.w}, minus[4] = {q.x, q.y, q.z, q.w};
            const double h = 1e-4;
            plus[k] += h;
            minus[k] -= h;
            double mp[9], mm[9];
            unnormalised(plus, mp);
            unnormalised(minus, mm);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(d[k].m[i], (mp[i] - mm[i]) / (2 * h), 1e-5) << k << " " << i;
        }
        // At unit length the matrix itself is M(q).
        Quaternion u = q;
        u.normalize();
        double uq[4] = {u.x, u.y, u.z, u.w}, m[9];
        unnormalised(uq, m);
        const Matrix3x3 M = quaternionToMatrix3x3(u);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(M.m[i], m[i], 2e-6);
    }
}
