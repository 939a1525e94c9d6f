// Surfaces that a camera's viewing ray can hit, and the infinite plane.
//
// A surface lives in its own (object) frame; a camera pose P maps a point X of
// that frame to camera coordinates X * R + t (row vectors). Image points are
// normalised image coordinates (u, v), the point (u, v, 1) of the camera's
// plane z = 1. The viewing ray of (u, v) under P starts at the camera centre C
// (the translation of P's inverse) and runs along D = (u, v, 1) rotated by the
// inverse (not normalised).
//
// A hit value is negative when the ray hits the surface and not negative
// otherwise: the plane answers exactly -1 or 1, polygons a signed distance
// from their boundary. A surface faces a ray when its normal points against
// the ray (normal . D <= 0). Normals handed out by intersect are in camera
// coordinates.
#pragma once

#include "qor/Matrix3x3.h"
#include "qor/Pose.h"

class PolygonSurface;

// The viewing ray of an image point under a camera pose: origin C and
// direction D, both in the frame that the pose maps from.
void viewingRay(const Point2f& image, const Pose& camera, Vector3f& origin, Vector3f& direction);

class Surface {
public:
    Surface() = default;
    Surface(const Surface&) = default;
    Surface& operator=(const Surface&) = default;
    virtual ~Surface() {}

    // The hit value of the viewing ray. Default: hitPoint into a scratch point.
    virtual float hitTest(const Point2f& image, const Pose& camera) const;
    // On a hit: true, depth = the camera-frame z of the hit point, normal = the
    // facing surface normal in camera coordinates.
    virtual bool intersect(const Point2f& image, const Pose& camera, float& depth, Vector3f& normal) const = 0;
    // The homography, induced by the tangent plane at the point seen through
    // the image point under the first pose, from the first view's normalised
    // image to the second's: (u, v, 1) * H. The default builds it from
    // intersect; false for a miss, a plane through the first camera centre or
    // a plane that does not face the second camera. Surfaces whose second view
    // is a frame of their own (unrolled coordinates) may write that pose into
    // the second argument.
    virtual bool homography(const Point2f& image, const Pose& first, Pose& second, Matrix3x3& H) const;
    // The hit value; on a hit the hit point in the surface frame is written.
    virtual float hitPoint(const Point2f& image, const Pose& camera, Vector3f& point) const = 0;
    // Signed area, in normalised image units, of the part of the image
    // polygon (points (x, y, 1)) that the surface covers under the camera pose.
    virtual float visibleArea(const Pose& camera, const PolygonSurface& imagePolygon) const = 0;
    // The 3-D point of two surface coordinates.
    virtual bool surfacePoint(const Point2f& coordinates, Vector3f& point, const Pose& pose) const = 0;
    // True, with the surface normal there, when the point lies on the surface.
    virtual bool normalAt(const Vector3f& point, Vector3f& normal) const = 0;
};

// The infinite plane through a point with a unit normal. A default plane has
// point (0, 0, 0), the identity basis and normal (0, 0, 0): every ray misses it.
class PlaneSurface : public Surface {
public:
    PlaneSurface() = default;
    PlaneSurface(const PlaneSurface&) = default;
    PlaneSurface& operator=(const PlaneSurface&) = default;
    ~PlaneSurface() override {}

    // Stores the point and the normal. A normal shorter than 1e-3 (squared
    // length below 1e-6) is kept as given, the basis is left alone and the
    // result is false. Otherwise the normal is normalised and the basis
    // becomes the rotation that turns the z axis onto it; true.
    bool set(const Vector3f& normal, const Vector3f& point);

    // -1 when the plane faces the ray (normal . D < -0.001) and the hit lies
    // in front of the camera, else 1.
    float hitTest(const Point2f& image, const Pose& camera) const override;
    // Through hitPoint (of the most derived class): a value below 0.001 gives
    // the camera-frame depth of the hit and the normal rotated by the pose.
    bool intersect(const Point2f& image, const Pose& camera, float& depth, Vector3f& normal) const override;
    // As hitTest with the looser facing test -1e-6 >= normal . D; a hit
    // writes the point and returns -1, a miss leaves it and returns 1.
    float hitPoint(const Point2f& image, const Pose& camera, Vector3f& point) const override;
    // The signed area of the image polygon clipped to the part whose rays meet
    // the plane in front of the camera.
    float visibleArea(const Pose& camera, const PolygonSurface& imagePolygon) const override;
    // inverse(pose) applied to (x, y, 1); the plane's fields play no part.
    bool surfacePoint(const Point2f& coordinates, Vector3f& point, const Pose& pose) const override;
    // True, with the plane normal, when |n . X - n . p| < 0.001.
    bool normalAt(const Vector3f& point, Vector3f& normal) const override;

    const Vector3f& point() const { return point_; }
    const Matrix3x3& basis() const { return basis_; }
    const Vector3f& normal() const { return normal_; }

private:
    Vector3f point_ = {0.0f, 0.0f, 0.0f};
    Matrix3x3 basis_;
    Vector3f normal_ = {0.0f, 0.0f, 0.0f};
};

// The plane z = 1 with normal (0, 0, 1), built once on first use.
const PlaneSurface& imagePlaneSurface();
