// The pinhole camera: frame size, a focal factor (focal length in units of the
// larger frame side), the intrinsic matrix K with its inverse, and the
// camera's pose (its extrinsics, held by the PoseHolder base).
//
// K is in the row-vector layout: rows (f, 0, 0), (0, f * m, 0), (cx, cy, 1), so
// a camera-space point X maps to X * K. Projection and unprojection work in
// camera coordinates; they do not apply the pose.
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"
#include "qor/Pose.h"
#include "qor/Rect16.h"

class PinholeCamera : public PoseHolder {
public:
    // A size or factor counts when it is above 0.001 (and finite). Without a
    // valid size K and its inverse are the zero matrix.
    PinholeCamera(float width, float height, float focalFactor);
    // Copies every field; the pose keeps only its quaternion form.
    PinholeCamera(const PinholeCamera& other);
    // Copies every field, the pose with all its forms.
    PinholeCamera& operator=(const PinholeCamera& other);
    ~PinholeCamera() override;

    // False, nothing changed, for a side below 0.001 (or not finite); true
    // without change for the current size (within 0.001); otherwise stores the
    // size and rebuilds K from it.
    bool setImageSize(float width, float height);
    // False, nothing changed, unless 0.001 < factor (finite); rebuilds K when
    // the size is valid.
    bool setFocalFactor(float factor);
    // Replaces K. Rejected (false, nothing changed) when fx, fy, cx or cy is
    // below 0.001, when K[0][1], K[0][2] or K[1][2] is off zero by more than
    // 0.001, when K[2][2] is off 1 by more than 0.001, or when any element is
    // not finite. The skew K[1][0] is not tested.
    bool setIntrinsics(const Matrix3x3& K);

    // (u, v, w) = X * K, rounded to (floor(u / w + 0.5), floor(v / w + 0.5)).
    // Coordinates beyond the 16-bit range (a point at or behind the camera
    // plane) saturate; a coordinate that is not a number becomes -32768.
    Point16 projectToPixel(Vector3f X) const;
    // (p.x, p.y, 1) * K^-1: the viewing ray through the pixel, not normalised.
    Vector3f pixelToRay(Point16 p) const;
    // h * K^-1.
    Vector3f homogeneousToRay(Vector3f h) const;

    const Matrix3x3& intrinsics() const { return K_; }
    const Matrix3x3& inverseIntrinsics() const { return Kinv_; }
    float width() const { return width_; }
    float height() const { return height_; }
    float focalFactor() const { return focalFactor_; }
    // Whether the focal length was given (setFocalFactor, setIntrinsics)
    // rather than the one of construction.
    bool focalGiven() const { return focalGiven_; }
    // height / (2 width); 0.5 while the size is not valid.
    float aspectTerm() const { return aspect_; }
    // Five spare values, zero at construction and copied with the camera.
    const float* extra() const { return extra_; }
    int32_t yMultiplier() const { return yMultiplier_; }

private:
    void buildIntrinsicsFromSize();

    Matrix3x3 K_;
    Matrix3x3 Kinv_;
    float width_ = 0.0f;
    float height_ = 0.0f;
    float focalFactor_ = 1.0f;
    float aspect_ = 0.5f;
    float extra_[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int32_t yMultiplier_ = 1;
    bool focalGiven_ = false;
};

// The focal factor of a horizontal field of view in degrees: 0.5 / tan(angle / 2),
// the focal length in units of the frame width; -1 for an angle below
// 0.05729578 or above 179.9427.
float focalFromFieldOfView(float degrees);
