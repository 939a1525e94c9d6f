// Rigid 3-D transforms.
//
// A pose maps a point p, taken as a row vector, to p * M + t (M its rotation
// matrix, t its translation). The rotation is kept in up to three forms, a
// matrix, a quaternion and Z-X-Z Euler angles, converted only when a form is
// asked for and not yet valid; flags record which forms hold the rotation.
// The forms live in one heap block owned by the pose, so a pose is never
// copied shallowly. A copy keeps only the quaternion form.
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"
#include "qor/Quaternion.h"

class Pose {
public:
    enum : uint8_t { kAnglesValid = 1, kMatrixValid = 2, kQuaternionValid = 4 };

    // The data block, in this order.
    struct Block {
        Matrix3x3 matrix;
        Quaternion quaternion;
        // Z-X-Z angles (a, b, c) in radians: M = Z(a) * X(b) * Z(c).
        float angles[3] = {0.0f, 0.0f, 0.0f};
        Vector3f translation = {0.0f, 0.0f, 0.0f};
        uint8_t flags = 0;
    };

    // Identity matrix and quaternion, zero angles and translation; no form
    // marked valid.
    Pose();
    // Makes the other's quaternion valid (converting in its block), then copies
    // the quaternion and the translation; flags 4.
    Pose(const Pose& other);
    // Takes over the other's block; the other is left without one.
    Pose(Pose&& other) noexcept;
    // Rotation from indices 0-2, 4-6, 8-10, translation from 12-14; flags 2.
    explicit Pose(const Matrix4x4& m);
    Pose(const Quaternion& q, const Vector3f& t);
    ~Pose();

    // Each setter replaces the flags.
    void setRotationMatrix(const Matrix3x3& M, const Vector3f& t);
    void setQuaternion(const Quaternion& q, const Vector3f& t);
    void setFromMatrix4x4(const Matrix4x4& m);
    // All three forms the identity, translation zero; flags 7.
    void setIdentity();
    // Copies every form and the flags.
    Pose& operator=(const Pose& other);
    Pose& operator=(Pose&& other) noexcept;

    // The getters convert into the block when the form asked for is not valid.
    Quaternion& quaternion() const;
    Matrix3x3& rotationMatrix() const;
    Vector3f& translation() const { return block().translation; }
    // The rigid transform: rotation in indices 0-2, 4-6, 8-10, translation in
    // 12-14, indices 3, 7, 11 zero and 15 one.
    Matrix4x4 toMatrix4x4() const;

    // The pose that undoes this one: p -> (p - t) * M^T.
    Pose inverse() const;
    // A after B: p -> (p * M_B + t_B) * M_A + t_A.
    static Pose compose(const Pose& A, const Pose& B);
    // A after the inverse of B: p -> (p - t_B) * M_B^T * M_A + t_A.
    static Pose relativeTo(const Pose& A, const Pose& B);

    uint8_t flags() const { return block().flags; }
    // The raw block (all forms, valid or not, and the flags).
    Block& block() const;

private:
    Block* block_;
};

// M = Z(a) * X(b) * Z(c) with Z(t) rows (cos t, -sin t, 0), (sin t, cos t, 0),
// (0, 0, 1) and X(t) rows (1, 0, 0), (0, cos t, -sin t), (0, sin t, cos t).
Matrix3x3 eulerZXZToMatrix3x3(float a, float b, float c);

// A polymorphic holder of one pose; base of the camera model.
class PoseHolder {
public:
    PoseHolder() = default;
    explicit PoseHolder(const Matrix4x4& m) : pose(m) {}
    PoseHolder(const PoseHolder&) = default;
    PoseHolder& operator=(const PoseHolder&) = default;
    virtual ~PoseHolder() {}

    Pose pose;
};
