// Rotation quaternions: four floats (x, y, z, w), the vector part first.
//
// The rotation by the angle theta about the unit axis n is
// (n sin(theta/2), cos(theta/2)), counter-clockwise about n when n points at
// the viewer. a * b is the Hamilton product; its rotation applies b first,
// then a. The matrix M(q) of a quaternion acts on row vectors (v' = v * M(q),
// the layout of Matrix3x3), so M(a * b) = M(b) * M(a).
#pragma once

#include "qor/Matrix3x3.h"

struct Quaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    // The identity (0, 0, 0, 1).
    Quaternion() = default;
    constexpr Quaternion(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}

    // Stores the four values; with normalize they are scaled by
    // fastInvSqrt(x^2 + y^2 + z^2 + w^2).
    void set(float qx, float qy, float qz, float qw, bool normalize);
    // The shortest rotation turning the direction of a into that of b (neither
    // needs unit length). Nearly opposite directions give a half turn about an
    // axis perpendicular to a; a zero vector gives non-finite values.
    void fromTwoVectors(Vector3f a, Vector3f b);
    // From a rotation matrix (row-vector convention), normalised.
    Quaternion& fromRotationMatrix(const Matrix3x3& R);
    // From a rotation vector (axis times angle in radians).
    Quaternion& fromRotationVector(Vector3f r);
    // Scales all four components by fastInvSqrt of the squared norm, in place
    // (the zero quaternion stays zero).
    Quaternion& normalize();
    Quaternion conjugate() const { return Quaternion(-x, -y, -z, w); }
    // (-x, -y, -z, w) / |q|^2; the zero quaternion divides by zero.
    Quaternion inverse() const;
    void scale(float s);
    // Spherical interpolation from a (t = 0) to b (t = 1) along the shorter
    // arc; the result is not normalised again.
    void slerp(Quaternion a, Quaternion b, float t);
    // v rotated by this quaternion (equal to v * M(q)). Normalises this
    // quaternion in place first when its squared norm is off 1 by more than 1e-6.
    Vector3f rotate(Vector3f v);
    // Derivatives of the unnormalised rotation matrix with respect to x, y, z
    // and w, row by row in the Matrix3x3 layout.
    void rotationDerivatives(Matrix3x3& dx, Matrix3x3& dy, Matrix3x3& dz, Matrix3x3& dw) const;

    float squaredNorm() const { return x * x + y * y + z * z + w * w; }
};

// The Hamilton product: the rotation of b followed by that of a.
Quaternion operator*(const Quaternion& a, const Quaternion& b);

// M(q) with s = 2/|q|^2 (s = 0, hence the identity, when |q|^2 <= 1e-6).
Matrix3x3 quaternionToMatrix3x3(const Quaternion& q);
