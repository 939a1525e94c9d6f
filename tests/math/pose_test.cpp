#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "pose_test_util.h"
#include "qor/Pose.h"

using posetest::expectVectorNear;
using posetest::maxDifference;
using posetest::RigidPose;

namespace {

// How a test pose holds its rotation.
enum class Form { Quaternion, Matrix, Angles, MatrixAndQuaternion };

const Form kForms[] = {Form::Quaternion, Form::Matrix, Form::Angles, Form::MatrixAndQuaternion};

struct AnglePose {
    float a, b, c;
    Vector3f t;
};

AnglePose randomAngles(std::mt19937& rng) {
    return {posetest::uniform(rng, -3, 3), posetest::uniform(rng, 0, 3), posetest::uniform(rng, -3, 3),
            {posetest::uniform(rng, -2, 2), posetest::uniform(rng, -2, 2), posetest::uniform(rng, -2, 2)}};
}

// Z(a) X(b) Z(c) built from elementary rotations of the test helper (in the
// row-vector layout Z(theta) has the rows (cos, -sin, 0), (sin, cos, 0), (0, 0, 1),
// the turn by -theta about z).
Matrix3x3 referenceEuler(float a, float b, float c) {
    return posetest::rodrigues({0, 0, 1}, -a) * posetest::rodrigues({1, 0, 0}, -b) *
           posetest::rodrigues({0, 0, 1}, -c);
}

// A pose of the given form for the rotation of the angles.
void makePose(Pose& p, const AnglePose& ap, Form form) {
    const Matrix3x3 M = referenceEuler(ap.a, ap.b, ap.c);
    Quaternion q;
    q.fromRotationMatrix(M);
    switch (form) {
        case Form::Quaternion: p.setQuaternion(q, ap.t); break;
        case Form::Matrix: p.setRotationMatrix(M, ap.t); break;
        case Form::Angles: {
            Pose::Block& b = p.block();
            b.angles[0] = ap.a;
            b.angles[1] = ap.b;
            b.angles[2] = ap.c;
            b.translation = ap.t;
            b.matrix = Matrix3x3(9, 9, 9, 9, 9, 9, 9, 9, 9);  // stale
            b.flags = Pose::kAnglesValid;
            break;
        }
        case Form::MatrixAndQuaternion:
            p.setRotationMatrix(M, ap.t);
            p.quaternion();
            break;
    }
}

Vector3f applyPose(const Pose& p, Vector3f v) { return posetest::times(v, p.rotationMatrix()) + p.translation(); }

}  // namespace

TEST(Pose, DefaultPoseConvertsOnDemand) {
    Pose p;
    EXPECT_EQ(p.flags(), 0);
    EXPECT_EQ(p.rotationMatrix(), kIdentityMatrix3x3);
    EXPECT_EQ(p.flags(), 0);  // nothing valid to build from
    const Quaternion& q = p.quaternion();
    EXPECT_NEAR(q.w, 1.0f, 1e-7f);  // normalised with fastInvSqrt
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(p.flags(), Pose::kQuaternionValid);
    Pose id;
    id.setIdentity();
    EXPECT_EQ(id.flags(), 7);
}

TEST(Pose, CopyKeepsOnlyTheQuaternion) {
    std::mt19937 rng(11);
    const RigidPose truth = posetest::randomViewingPose(rng, 3.0);
    Pose source(truth.matrix());
    EXPECT_EQ(source.flags(), Pose::kMatrixValid);
    const Pose copy(source);
    EXPECT_EQ(copy.flags(), Pose::kQuaternionValid);
    EXPECT_EQ(source.flags(), Pose::kMatrixValid | Pose::kQuaternionValid);
    EXPECT_LT(maxDifference(copy.rotationMatrix(), truth.R), 2e-6f);
    EXPECT_EQ(copy.translation(), truth.t);
    // Assignment copies every form and the flags.
    Pose assigned;
    assigned = source;
    EXPECT_EQ(assigned.flags(), source.flags());
    EXPECT_EQ(assigned.rotationMatrix(), source.rotationMatrix());
    // Self-assignment changes nothing.
    Pose& alias = assigned;
    assigned = alias;
    EXPECT_EQ(assigned.flags(), source.flags());
    EXPECT_EQ(assigned.translation(), truth.t);
    // A matrix that is no rotation becomes a unit quaternion in a copy.
    Pose scaled;
    scaled.setRotationMatrix(Matrix3x3(2, 0, 0, 0, 2, 0, 0, 0, 2), {0, 0, 0});
    const Pose scaledCopy(scaled);
    EXPECT_LT(maxDifference(scaledCopy.rotationMatrix(), kIdentityMatrix3x3), 1e-6f);
}

TEST(Pose, ToMatrix4x4Layout) {
    Pose p;
    p.setRotationMatrix(kIdentityMatrix3x3, {1, 2, 3});
    const Matrix4x4 m = p.toMatrix4x4();
    for (int i = 0; i < 16; ++i) {
        const float expected = i == 12 ? 1 : i == 13 ? 2 : i == 14 ? 3 : (i % 5 == 0 ? 1 : 0);
        EXPECT_EQ(m[i], expected) << i;
    }
    // The row vector (p, 1) maps to (p M + t, 1).
    std::mt19937 rng(12);
    const RigidPose truth = posetest::randomViewingPose(rng, 3.0);
    Pose q;
    q.setQuaternion(Quaternion().fromRotationMatrix(truth.R), truth.t);
    const Matrix4x4 T = q.toMatrix4x4();
    const Vector3f v = {0.5f, -1.0f, 2.0f};
    const float row[4] = {v.x, v.y, v.z, 1.0f};
    float out[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out[c] += row[r] * T[4 * r + c];
    expectVectorNear({out[0], out[1], out[2]}, truth.apply(v), 1e-5f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);
}

TEST(Pose, EulerAnglesAreZXZ) {
    std::mt19937 rng(13);
    for (int trial = 0; trial < 100; ++trial) {
        const AnglePose ap = randomAngles(rng);
        EXPECT_LT(maxDifference(eulerZXZToMatrix3x3(ap.a, ap.b, ap.c), referenceEuler(ap.a, ap.b, ap.c)), 2e-6f);
        // A pose holding only the angles builds its matrix, and its quaternion
        // through the matrix.
        Pose p;
        makePose(p, ap, Form::Angles);
        Pose p2;
        makePose(p2, ap, Form::Angles);
        EXPECT_LT(maxDifference(p.rotationMatrix(), referenceEuler(ap.a, ap.b, ap.c)), 2e-6f);
        EXPECT_EQ(p.flags(), Pose::kAnglesValid | Pose::kMatrixValid);
        EXPECT_LT(maxDifference(quaternionToMatrix3x3(p2.quaternion()), referenceEuler(ap.a, ap.b, ap.c)), 4e-6f);
        EXPECT_EQ(p2.flags(), 7);
    }
}

// compose(A, B) maps p to A(B(p)), for every pair of forms; inverse and
// relativeTo likewise.
TEST(Pose, ComposeInverseAndRelativeInEveryBranch) {
    std::mt19937 rng(14);
    const Vector3f probes[3] = {{0.3f, -0.7f, 1.1f}, {-2, 0.5f, 0}, {1, 1, -1}};
    for (Form fa : kForms)
        for (Form fb : kForms)
            for (int trial = 0; trial < 20; ++trial) {
                const AnglePose a = randomAngles(rng), b = randomAngles(rng);
                Pose A, B, A2, B2;
                makePose(A, a, fa);
                makePose(B, b, fb);
                makePose(A2, a, fa);
                makePose(B2, b, fb);
                const Pose AB = Pose::compose(A, B);
                const bool quaternions = fa != Form::Matrix && fa != Form::Angles && fb != Form::Matrix &&
                                         fb != Form::Angles;
                EXPECT_EQ(AB.flags(), quaternions ? Pose::kQuaternionValid : Pose::kMatrixValid);
                const Pose Binv = B2.inverse();
                const Pose rel = Pose::relativeTo(A2, B2);
                for (const Vector3f& v : probes) {
                    expectVectorNear(applyPose(AB, v), applyPose(A, applyPose(B, v)), 2e-5f);
                    expectVectorNear(applyPose(Binv, applyPose(B, v)), v, 2e-5f);
                    expectVectorNear(applyPose(rel, applyPose(B, v)), applyPose(A, v), 3e-5f);
                }
                // compose(A, inverse(A)) is the identity.
                Pose A3;
                makePose(A3, a, fa);
                const Pose I = Pose::compose(A3, A3.inverse());
                EXPECT_LT(maxDifference(I.rotationMatrix(), kIdentityMatrix3x3), 3e-6f);
                expectVectorNear(I.translation(), {0, 0, 0}, 1e-5f);
            }
}

TEST(Pose, ComposeOfNonUnitQuaternionsIsNormalised) {
    const Quaternion half(0, 0, std::sin(0.3f), std::cos(0.3f));
    Quaternion bigA = half, bigB = half;
    bigA.scale(2.0f);
    bigB.scale(0.5f);
    Pose A(bigA, {1, 0, 0}), B(bigB, {0, 1, 0});
    const Pose C = Pose::compose(A, B);
    EXPECT_EQ(C.flags(), Pose::kQuaternionValid);
    EXPECT_NEAR(C.quaternion().squaredNorm(), 1.0f, 1e-6f);
    // A's stored quaternion was off unit length: rotating with it normalised it.
    EXPECT_NEAR(A.quaternion().squaredNorm(), 1.0f, 1e-6f);
    EXPECT_NEAR(B.quaternion().squaredNorm(), 0.25f, 1e-6f);
    // The turn by 0.6 about z of (0, 1, 0), plus (1, 0, 0).
    expectVectorNear(C.translation(), {1 - std::sin(0.6f), std::cos(0.6f), 0}, 1e-6f);
    expectVectorNear(applyPose(C, {0, 0, 0}), C.translation(), 0);
}

TEST(Pose, ReturnedPosesKeepTheirForms) {
    Pose A(Matrix4x4{});
    const Pose inv = A.inverse();
    EXPECT_EQ(inv.flags(), Pose::kMatrixValid);
    Pose moved = Pose::compose(A, inv);
    EXPECT_EQ(moved.flags(), Pose::kMatrixValid);
    Pose target;
    target = std::move(moved);
    EXPECT_EQ(target.flags(), Pose::kMatrixValid);
    // A moved-from pose still answers (with a fresh block).
    EXPECT_EQ(moved.rotationMatrix(), kIdentityMatrix3x3);
}
