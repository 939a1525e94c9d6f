// Helpers shared by the rotation, pose, solver and calculator tests: random
// rotations built independently of the library (Rodrigues' formula in double),
// scenes of model points seen by a camera, and pose comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qor/Correspondence.h"
#include "qor/Matrix3x3.h"

namespace posetest {

struct RigidPose {
    Matrix3x3 R;  // row-vector layout: camera point = P * R + t
    Vector3f t;

    Matrix4x4 matrix() const {
        Matrix4x4 m;
        m.setRotationPart(R);
        m.setTranslationPart(t);
        return m;
    }
    Vector3f apply(Vector3f P) const {
        const double x = double(P.x) * R.m[0] + double(P.y) * R.m[3] + double(P.z) * R.m[6] + t.x;
        const double y = double(P.x) * R.m[1] + double(P.y) * R.m[4] + double(P.z) * R.m[7] + t.y;
        const double z = double(P.x) * R.m[2] + double(P.y) * R.m[5] + double(P.z) * R.m[8] + t.z;
        return {float(x), float(y), float(z)};
    }
    // The camera centre in model coordinates, -t R^T.
    Vector3f centre() const {
        const double c[3] = {-(t.x * double(R.m[0]) + t.y * double(R.m[1]) + t.z * double(R.m[2])),
                             -(t.x * double(R.m[3]) + t.y * double(R.m[4]) + t.z * double(R.m[5])),
                             -(t.x * double(R.m[6]) + t.y * double(R.m[7]) + t.z * double(R.m[8]))};
        return {float(c[0]), float(c[1]), float(c[2])};
    }
};

inline float uniform(std::mt19937& rng, float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// The rotation by angle (radians) about the axis, counter-clockwise about the
// axis pointing at the viewer, in the row-vector layout (v' = v * R).
inline Matrix3x3 rodrigues(Vector3f axis, double angle) {
    const double n = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
    const double x = axis.x / n, y = axis.y / n, z = axis.z / n;
    const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
    // Column-vector matrix Rc; the row-vector layout stores its transpose.
    const double Rc[9] = {c + x * x * k,     x * y * k - z * s, x * z * k + y * s,  //
                          y * x * k + z * s, c + y * y * k,     y * z * k - x * s,  //
                          z * x * k - y * s, z * y * k + x * s, c + z * z * k};
    Matrix3x3 R;
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) R.m[3 * r + col] = float(Rc[3 * col + r]);
    return R;
}

inline Vector3f randomUnit(std::mt19937& rng) {
    std::normal_distribution<float> nd(0.0f, 1.0f);
    for (;;) {
        const Vector3f v = {nd(rng), nd(rng), nd(rng)};
        const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (n > 1e-3f) return v * (1.0f / n);
    }
}

inline Matrix3x3 randomRotation(std::mt19937& rng, double maxAngle = 3.14159265358979) {
    // One draw per statement: argument order is unspecified (and differs
    // between x86-64 and arm64), the scenes must not.
    const double angle = std::uniform_real_distribution<double>(0.0, maxAngle)(rng);
    const Vector3f axis = randomUnit(rng);
    return rodrigues(axis, angle);
}

// Double-precision row vector times matrix.
inline Vector3f times(Vector3f v, const Matrix3x3& m) {
    double o[3];
    for (int c = 0; c < 3; ++c) o[c] = double(v.x) * m.m[c] + double(v.y) * m.m[3 + c] + double(v.z) * m.m[6 + c];
    return {float(o[0]), float(o[1]), float(o[2])};
}

// The correspondence of model point P seen under the pose: the ray (x/z, y/z, 1).
inline Correspondence observe(const RigidPose& pose, Vector3f P) {
    const Vector3f X = pose.apply(P);
    return Correspondence{P, {X.x / X.z, X.y / X.z, 1.0f}};
}

// A camera looking at model points spread around (0, 0, 1) from a distance
// between 3 and 6: the pose maps the model point (0, 0, 1) to depth 3..6.
inline RigidPose randomViewingPose(std::mt19937& rng, double maxAngle = 0.7) {
    RigidPose p;
    p.R = randomRotation(rng, maxAngle);
    const Vector3f centreModel = {0.0f, 0.0f, 1.0f};
    const Vector3f rotated = times(centreModel, p.R);
    const Vector3f target = {uniform(rng, -0.5f, 0.5f), uniform(rng, -0.5f, 0.5f), uniform(rng, 3.0f, 6.0f)};
    p.t = target - rotated;
    return p;
}

// n model points in a box around (0, 0, 1) (planar: on Z = 1).
inline std::vector<Vector3f> randomModelPoints(std::mt19937& rng, int n, bool planar) {
    std::vector<Vector3f> pts;
    for (int i = 0; i < n; ++i)
        pts.push_back({uniform(rng, -1.0f, 1.0f), uniform(rng, -1.0f, 1.0f),
                       planar ? 1.0f : uniform(rng, 0.5f, 1.5f)});
    return pts;
}

// Largest absolute difference of the rotation blocks and of the translations.
inline float rotationDifference(const Matrix4x4& a, const Matrix4x4& b) {
    float d = 0.0f;
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}
inline float translationDifference(const Matrix4x4& a, const Matrix4x4& b) {
    float d = 0.0f;
    for (int i : {12, 13, 14}) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

inline void expectVectorNear(Vector3f a, Vector3f b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

inline float maxDifference(const Matrix3x3& a, const Matrix3x3& b) {
    float d = 0.0f;
    for (int i = 0; i < 9; ++i) d = std::max(d, std::fabs(a.m[i] - b.m[i]));
    return d;
}

}  // namespace posetest

namespace posetest {

// The camera at centre C (model coordinates) looking at target, rolled about
// its axis by the angle roll.
inline RigidPose lookAt(Vector3f C, Vector3f target, float roll) {
    auto normalised = [](Vector3f v) { return v * (1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z)); };
    auto cross = [](Vector3f a, Vector3f b) {
        return Vector3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const Vector3f z = normalised(target - C);
    Vector3f up = std::fabs(z.y) < 0.9f ? Vector3f{0, 1, 0} : Vector3f{1, 0, 0};
    Vector3f x = normalised(cross(up, z));
    Vector3f y = cross(z, x);
    const float c = std::cos(roll), s = std::sin(roll);
    const Vector3f xr = x * c + y * s, yr = y * c - x * s;
    RigidPose p;
    // Column c of R is camera axis c in model coordinates.
    p.R = Matrix3x3(xr.x, yr.x, z.x, xr.y, yr.y, z.y, xr.z, yr.z, z.z);
    const Vector3f t = times(C, p.R);
    p.t = {-t.x, -t.y, -t.z};
    return p;
}

}  // namespace posetest
