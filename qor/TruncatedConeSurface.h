// The truncated cone, a cylinder when both radii are equal.
//
// In its own frame the cone occupies -h <= y <= 0 around the y axis with
// x^2 + z^2 = (r1 + k y)^2, k = (r1 - r2) / h: radius r1 at the top (y = 0)
// and r2 at the bottom (y = -h). Its pose maps points of the surface (object)
// frame into the cone's frame. A cylinder also has unrolled coordinates
// (s, v): the arc length s from -pi r1 to pi r1 around the axis, starting on
// the negative x axis and growing towards negative z, and v = y + h / 2.
#pragma once

#include "qor/Pose.h"
#include "qor/Surface.h"

class TruncatedConeSurface : public Surface {
public:
    // r1 = h = r2 = 0 (a cone that nothing hits), identity pose.
    TruncatedConeSurface();
    TruncatedConeSurface(const TruncatedConeSurface& other);
    TruncatedConeSurface& operator=(const TruncatedConeSurface& other);
    ~TruncatedConeSurface() override;

    void set(const Pose& pose, float r1, float h, float r2);

    // The ray with origin ray[0..2] and direction ray[3..5], both in the
    // cone's frame: true, with the nearest hit ahead of the origin, when that
    // hit lies within the height range. A cone of zero height (not a
    // cylinder) is never hit.
    bool intersectLocalRay(const float ray[6], Vector3f& point) const;

    // Only where the outward normal faces the camera; depth and normal are
    // those of the tangent plane there.
    bool intersect(const Point2f& image, const Pose& camera, float& depth, Vector3f& normal) const override;
    // From the first camera's normalised image to the unrolled coordinates
    // near the seen point; the second pose becomes the frame whose plane
    // z = 1 carries those coordinates. False (H and the pose untouched) for
    // a miss.
    bool homography(const Point2f& image, const Pose& first, Pose& second, Matrix3x3& H) const override;
    // -1 and the hit point (surface frame) for the nearest hit ahead, else 1.
    float hitPoint(const Point2f& image, const Pose& camera, Vector3f& point) const override;
    // The cone takes no part in visibility measurement: 0.
    float visibleArea(const Pose& camera, const PolygonSurface& imagePolygon) const override;
    // The point of unrolled coordinates (s, v); false for a true cone and
    // for coordinates outside the unrolled range. The pose is not used.
    bool surfacePoint(const Point2f& coordinates, Vector3f& point, const Pose& pose) const override;
    // The outward unit normal when the point lies within the height range
    // (its distance from the axis plays no part).
    bool normalAt(const Vector3f& point, Vector3f& normal) const override;

    float topRadius() const { return r1_; }
    float height() const { return h_; }
    float bottomRadius() const { return r2_; }
    const Pose& pose() const { return pose_; }
    bool isCylinder() const;

private:
    // The viewing ray of the image point in the cone's frame: origin, then
    // unit direction.
    void localRay(const Point2f& image, const Pose& camera, float ray[6]) const;
    // The outward normal (not normalised) at a point Y of the cone's frame.
    Vector3f localNormal(const Vector3f& Y) const;

    float r1_ = 0.0f;
    float h_ = 0.0f;
    float r2_ = 0.0f;
    Pose pose_;
};
