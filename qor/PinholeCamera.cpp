/*
 * Keeps an intrinsic matrix and its inverse in step with the frame size and focal factor, and maps
 * between camera-space points and 16-bit pixels. The setters test their input before storing
 * anything and update K_ and Kinv_ together, because projection reads the one and the ray methods
 * the other. K_ comes either from size and factor, with the principal point at the frame centre,
 * or whole from setIntrinsics; a later rebuild replaces it.
 */
#include "qor/PinholeCamera.h"

#include <cmath>

#include "qor/numeric.h"

namespace {

constexpr float kMinValid = 0.001f;

bool validValue(float v) { return v > kMinValid && std::isfinite(v); }

// floor(v + 0.5) as a 16-bit coordinate, saturated; NaN gives -32768.
int16_t roundToPixel(float v) {
    // Halves go up, not away from zero: 2.5 becomes 3 and -2.5 becomes -2.
    const float r = std::floor(v + 0.5f);
    // The negated test catches NaN as well. Both limits precede the cast, which is undefined for
    // values outside int16_t.
    if (!(r >= -32768.0f)) return -32768;
    if (r > 32767.0f) return 32767;
    return int16_t(r);
}

}  // namespace

PinholeCamera::PinholeCamera(float width, float height, float focalFactor) {
    width_ = validValue(width) ? width : 0.0f;
    height_ = validValue(height) ? height : 0.0f;
    focalFactor_ = validValue(focalFactor) ? focalFactor : 1.0f;
    const bool sized = width_ > 0.0f && height_ > 0.0f;
    aspect_ = sized ? height / (2.0f * width) : 0.5f;
    if (sized) {
        buildIntrinsicsFromSize();
    } else {
        K_ = kZeroMatrix3x3;
        Kinv_ = kZeroMatrix3x3;
    }
}

PinholeCamera::PinholeCamera(const PinholeCamera& other)
    : PoseHolder(other),
      K_(other.K_),
      Kinv_(other.Kinv_),
      width_(other.width_),
      height_(other.height_),
      focalFactor_(other.focalFactor_),
      aspect_(other.aspect_),
      yMultiplier_(other.yMultiplier_),
      focalGiven_(other.focalGiven_) {
    for (int i = 0; i < 5; ++i) extra_[i] = other.extra_[i];
}

PinholeCamera& PinholeCamera::operator=(const PinholeCamera& other) {
    if (this == &other) return *this;
    PoseHolder::operator=(other);
    K_ = other.K_;
    Kinv_ = other.Kinv_;
    width_ = other.width_;
    height_ = other.height_;
    focalFactor_ = other.focalFactor_;
    aspect_ = other.aspect_;
    for (int i = 0; i < 5; ++i) extra_[i] = other.extra_[i];
    yMultiplier_ = other.yMultiplier_;
    focalGiven_ = other.focalGiven_;
    return *this;
}

PinholeCamera::~PinholeCamera() {}

void PinholeCamera::buildIntrinsicsFromSize() {
    // A 640 x 480 frame with factor 1 and multiplier 1 gives f = 640 and the centre (320, 240).
    const float f = maxFloat(width_, height_) * focalFactor_;
    K_ = Matrix3x3(f, 0.0f, 0.0f, 0.0f, f * float(yMultiplier_), 0.0f, width_ * 0.5f, height_ * 0.5f, 1.0f);
    Kinv_ = inverse3x3(K_);
}

bool PinholeCamera::setImageSize(float width, float height) {
    if (width < kMinValid || height < kMinValid || !std::isfinite(width) || !std::isfinite(height)) return false;
    // Returning before the rebuild keeps a matrix given to setIntrinsics when the same size is set
    // again.
    if (absDiff(width_, width) < kMinValid && absDiff(height_, height) < kMinValid) return true;
    width_ = width;
    height_ = height;
    aspect_ = height / (2.0f * width);
    if (width > kMinValid && height > kMinValid && focalFactor_ > kMinValid) buildIntrinsicsFromSize();
    return true;
}

bool PinholeCamera::setFocalFactor(float factor) {
    if (!validValue(factor)) return false;
    focalFactor_ = factor;
    focalGiven_ = true;
    if (width_ > kMinValid && height_ > kMinValid) buildIntrinsicsFromSize();
    return true;
}

bool PinholeCamera::setIntrinsics(const Matrix3x3& K) {
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(K.m[i])) return false;
    auto e = [&K](int r, int c) { return K.m[3 * r + c]; };
    if (e(0, 0) < kMinValid || e(1, 1) < kMinValid || e(2, 0) < kMinValid || e(2, 1) < kMinValid) return false;
    if (std::fabs(e(0, 1)) > kMinValid || std::fabs(e(0, 2)) > kMinValid || std::fabs(e(1, 2)) > kMinValid)
        return false;
    if (absDiff(e(2, 2), 1.0f) > kMinValid) return false;
    // The factor follows the geometric mean of fx and fy: 600 and 600 at width 640 give 0.9375.
    // Without a valid size the old factor stays.
    if (width_ > kMinValid && height_ > kMinValid) {
        const float factor = std::sqrt(e(0, 0) * e(1, 1)) / width_;
        focalFactor_ = factor > kMinValid ? factor : 0.0f;
    }
    K_ = K;
    Kinv_ = inverse3x3(K);
    focalGiven_ = true;
    return true;
}

Point16 PinholeCamera::projectToPixel(Vector3f X) const {
    // With f = 640 and centre (320, 240), X = (0.5, 0.25, 2) gives h = (960, 640, 2) and pixel
    // (480, 320).
    const Vector3f h = transformPoint(X, K_);
    const float r = reciprocal(h.z);
    return Point16(roundToPixel(h.x * r), roundToPixel(h.y * r));
}

Vector3f PinholeCamera::pixelToRay(Point16 p) const {
    return transformPoint(Vector3f{float(p.x), float(p.y), 1.0f}, Kinv_);
}

Vector3f PinholeCamera::homogeneousToRay(Vector3f h) const { return transformPoint(h, Kinv_); }

float focalFromFieldOfView(float degrees) {
    if (degrees < 0.05729578f || degrees > 179.9427f) return -1.0f;
    // The argument is half the angle in radians: 90 degrees gives tan = 1 and a factor of 0.5.
    return 0.5f / tanFloat(degrees * 3.1415927f / 360.0f);
}
