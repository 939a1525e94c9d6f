/*
 * Converts rotations between matrices, rotation vectors, vector pairs and quaternions, and
 * composes, interpolates and applies them. The setters overwrite the object in place, and rotate
 * goes through the product operator. fromRotationMatrix, quaternionToMatrix3x3 and
 * rotationDerivatives share the signs of the row-vector convention, so a sign changed in one must
 * change in the others.
 */
#include "qor/Quaternion.h"

#include <cmath>

#include "qor/numeric.h"

void Quaternion::set(float qx, float qy, float qz, float qw, bool normalize) {
    x = qx;
    y = qy;
    z = qz;
    w = qw;
    if (normalize) this->normalize();
}

// With k = 1 / (2|a||b|), the cross product times k / w is the axis times sin(theta/2), so no
// angle is computed. For a = (1, 0, 0) and b = (0, 2, 0), k = 0.25 and c = 0.5, and w and z both
// come to about 0.707: a quarter turn about z.
void Quaternion::fromTwoVectors(Vector3f a, Vector3f b) {
    const float aa = dot3(a, a);
    const float k = fastInvSqrt(4.0f * aa * dot3(b, b));
    // cos^2 of half the angle between a and b.
    const float c = dot3(a, b) * k + 0.5f;
    if (c >= 1e-6f) {
        w = std::sqrt(c);
        const Vector3f v = cross3(a, b) * (k / w);
        x = v.x;
        y = v.y;
        z = v.z;
        return;
    }
    // Nearly opposite: a half turn about an axis perpendicular to a.
    if (a.x * a.x >= 1e-6f * aa) {
        // (a.y, -a.x, 0) has a zero dot product with a. When a.x is negligible, h could vanish,
        // but the x axis is then itself nearly perpendicular to a.
        const float h = hypotf(a.y, a.x);
        *this = Quaternion(a.y / h, -a.x / h, 0.0f, 0.0f);
    } else {
        *this = Quaternion(1.0f, 0.0f, 0.0f, 0.0f);
    }
}

Quaternion& Quaternion::fromRotationMatrix(const Matrix3x3& R) {
    auto M = [&R](int r, int c) { return R.m[3 * r + c]; };
    const float trace = M(0, 0) + M(1, 1) + M(2, 2);
    // For a rotation matrix the trace is 4w^2 - 1. The branches pick a component of magnitude at
    // least 1/2, and f is four times it, so the divisions stay well conditioned.
    if (trace > 0.0f) {
        const float f = 2.0f * std::sqrt(trace + 1.0f);
        w = f / 4.0f;
        x = (M(1, 2) - M(2, 1)) / f;
        y = (M(2, 0) - M(0, 2)) / f;
        z = (M(0, 1) - M(1, 0)) / f;
    } else if (M(0, 0) > M(1, 1) && M(0, 0) > M(2, 2)) {
        const float f = 2.0f * std::sqrt(1.0f + M(0, 0) - M(1, 1) - M(2, 2));
        x = f / 4.0f;
        y = (M(1, 0) + M(0, 1)) / f;
        z = (M(0, 2) + M(2, 0)) / f;
        w = (M(1, 2) - M(2, 1)) / f;
    } else if (M(1, 1) > M(2, 2)) {
        const float f = 2.0f * std::sqrt(1.0f + M(1, 1) - M(0, 0) - M(2, 2));
        y = f / 4.0f;
        x = (M(1, 0) + M(0, 1)) / f;
        z = (M(2, 1) + M(1, 2)) / f;
        w = (M(2, 0) - M(0, 2)) / f;
    } else {
        const float f = 2.0f * std::sqrt(1.0f + M(2, 2) - M(0, 0) - M(1, 1));
        z = f / 4.0f;
        x = (M(2, 0) + M(0, 2)) / f;
        y = (M(2, 1) + M(1, 2)) / f;
        w = (M(0, 1) - M(1, 0)) / f;
    }
    return normalize();
}

Quaternion& Quaternion::fromRotationVector(Vector3f r) {
    const float theta = norm3(r);
    // sin(theta/2) / theta tends to 1/2 as theta goes to 0; using the limit avoids 0/0 for a zero
    // vector.
    const float k = theta < 1e-6f ? 0.5f : fastSin(theta * 0.5f) / theta;
    *this = Quaternion(k * r.x, k * r.y, k * r.z, fastCos(theta * 0.5f));
    return *this;
}

Quaternion& Quaternion::normalize() {
    scale(fastInvSqrt(squaredNorm()));
    return *this;
}

Quaternion Quaternion::inverse() const {
    const float r = 1.0f / squaredNorm();
    return Quaternion(-x * r, -y * r, -z * r, w * r);
}

void Quaternion::scale(float s) {
    x *= s;
    y *= s;
    z *= s;
    w *= s;
}

void Quaternion::slerp(Quaternion a, Quaternion b, float t) {
    a.normalize();
    a.normalize();
    b.normalize();
    b.normalize();
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // b and -b are the same rotation; the sign with the non-negative dot product gives the shorter
    // arc.
    if (d < 0.0f) {
        d = -d;
        b.scale(-1.0f);
    }
    // The clamp keeps sin(theta) away from zero.
    const float theta = acosFloat(minFloat(d, 0.9999f));
    const float sa = fastSin((1.0f - t) * theta);
    const float sb = fastSin(t * theta);
    const float st = fastSin(theta);
    *this = Quaternion((sa * a.x + sb * b.x) / st, (sa * a.y + sb * b.y) / st, (sa * a.z + sb * b.z) / st,
                       (sa * a.w + sb * b.w) / st);
}

Vector3f Quaternion::rotate(Vector3f v) {
    // The conjugate equals the inverse only at unit norm; otherwise the product below would also
    // scale v by |q|^2.
    if (std::fabs(squaredNorm() - 1.0f) > 1e-6f) normalize();
    // q (v, 0) q*, vector part.
    const Quaternion p = (*this * Quaternion(v.x, v.y, v.z, 0.0f)) * conjugate();
    return {p.x, p.y, p.z};
}

// Differentiates the form with diagonal terms such as w^2 + x^2 - y^2 - z^2, which grows with
// |q|^2, whereas quaternionToMatrix3x3 divides the norm out.
void Quaternion::rotationDerivatives(Matrix3x3& dx, Matrix3x3& dy, Matrix3x3& dz, Matrix3x3& dw) const {
    const float X = 2.0f * x, Y = 2.0f * y, Z = 2.0f * z, W = 2.0f * w;
    dx = Matrix3x3(X, Y, Z, Y, -X, W, Z, -W, -X);
    dy = Matrix3x3(-Y, X, -W, X, Y, Z, W, Z, -Y);
    dz = Matrix3x3(-Z, W, X, -W, -Z, Y, X, Y, Z);
    dw = Matrix3x3(W, Z, -Y, -Z, W, X, Y, -X, W);
}

Quaternion operator*(const Quaternion& a, const Quaternion& b) {
    return Quaternion(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

Matrix3x3 quaternionToMatrix3x3(const Quaternion& q) {
    const float n = q.squaredNorm();
    // Dividing by n makes the scale of q irrelevant: (0, 0, 2, 2) has n = 8 and s = 0.25, giving
    // the same quarter turn as its unit version.
    const float s = n > 1e-6f ? 2.0f / n : 0.0f;
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return Matrix3x3(1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y),  //
                     s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x),  //
                     s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y));
}
