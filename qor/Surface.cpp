/*
 * Intersects viewing rays with an infinite plane and derives from those hits the depth, the
 * normal, the homography between two views and the visible image area. Rays are cast in the
 * surface's own frame by inverting the camera pose, and results meant for the camera are rotated
 * back. The base class builds hitTest on hitPoint and homography on intersect, so a subclass that
 * overrides the lower call changes the higher one too. PlaneSurface answers hitTest directly, with
 * a stricter facing limit than hitPoint.
 */
#include "qor/Surface.h"

#include <cmath>

#include "qor/Line2D.h"
#include "qor/PolygonSurface.h"
#include "qor/numeric.h"

// Since the image point has z = 1, origin + s * direction lies at camera depth s.
void viewingRay(const Point2f& image, const Pose& camera, Vector3f& origin, Vector3f& direction) {
    const Pose inv = camera.inverse();
    origin = inv.translation();
    direction = transformPoint(Vector3f{image.x, image.y, 1.0f}, inv.rotationMatrix());
}

// ---- Surface defaults ----

float Surface::hitTest(const Point2f& image, const Pose& camera) const {
    Vector3f scratch = {0.0f, 0.0f, 0.0f};
    return hitPoint(image, camera, scratch);
}

bool Surface::homography(const Point2f& image, const Pose& first, Pose& second, Matrix3x3& H) const {
    float depth = 0.0f;
    Vector3f n = {0.0f, 0.0f, 0.0f};
    if (!intersect(image, first, depth, n)) return false;
    // The tangent plane n . X + d = 0 in the first camera's coordinates.
    const float d = -depth * dot3(n, Vector3f{image.x, image.y, 1.0f});
    const Pose relative = Pose::relativeTo(second, first);
    const Matrix3x3& Rm = relative.rotationMatrix();
    const Vector3f tm = relative.translation();
    if (std::fabs(d) < 1e-6f) return false;
    if (transformPoint(n, Rm).z > -0.001f) return false;  // not facing the second camera
    const float t[3] = {tm.x, tm.y, tm.z};
    const float nr[3] = {n.x, n.y, n.z};
    // For X on the plane -(n . X) / d is 1, so X * H equals X * R + t. With d = 2, n = (0, 0, -1),
    // no rotation and t = (1, 0, 0), H.at(2, 0) is 0.5 and the image point (0, 0) moves to (0.5,
    // 0).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) H.at(r, c) = Rm.at(r, c) - nr[r] * t[c] / d;
    return true;
}

// ---- PlaneSurface ----

bool PlaneSurface::set(const Vector3f& normal, const Vector3f& point) {
    // Both fields are stored before the length check, so a refused normal still replaces the
    // previous plane.
    point_ = point;
    normal_ = normal;
    const float len2 = dot3(normal, normal);
    if (len2 < 1e-6f) return false;
    normal_ = normal * fastInvSqrt(len2);
    const float a = acosFloat(normal_.z);
    basis_ = Matrix3x3();
    // Close to the z axis the cross product fades to zero and gives no reliable axis, so the basis
    // stays the identity.
    if (std::fabs(a) > 0.001f) rotationMatrix(basis_, cross3(Vector3f{0.0f, 0.0f, 1.0f}, normal_), a);
    return true;
}

float PlaneSurface::hitTest(const Point2f& image, const Pose& camera) const {
    Vector3f C, D;
    viewingRay(image, camera, C, D);
    const float den = dot3(normal_, D);
    if (den >= -0.001f) return 1.0f;
    const float s = dot3(normal_, point_ - C) / den;
    // The small negative limit lets a plane through the camera centre, where s is about 0, count
    // as hit.
    return s * dot3(D, D) > -1e-6f ? -1.0f : 1.0f;
}

float PlaneSurface::hitPoint(const Point2f& image, const Pose& camera, Vector3f& point) const {
    Vector3f C, D;
    viewingRay(image, camera, C, D);
    const float den = dot3(normal_, D);
    // The negated form also turns a NaN into a miss, as does the test on s below. A normal . D of
    // -0.0005 passes here but misses in hitTest, so the two can disagree at grazing angles.
    if (!(den <= 0.0f && std::fabs(den) > 1e-6f)) return 1.0f;
    const float s = dot3(normal_, point_ - C) / den;
    if (!(s * dot3(D, D) > -1e-6f)) return 1.0f;
    point = C + s * D;
    return -1.0f;
}

bool PlaneSurface::intersect(const Point2f& image, const Pose& camera, float& depth, Vector3f& normal) const {
    Vector3f X = {0.0f, 0.0f, 0.0f};
    if (!(hitPoint(image, camera, X) < 0.001f)) return false;
    const Matrix3x3& R = camera.rotationMatrix();
    depth = (transformPoint(X, R) + camera.translation()).z;
    normal = transformPoint(normal_, R);
    return true;
}

float PlaneSurface::visibleArea(const Pose& camera, const PolygonSurface& imagePolygon) const {
    const PolygonSurface::VertexList& in = imagePolygon.vertices();
    if (in.empty()) return 0.0f;
    const Pose inv = camera.inverse();
    const Vector3f C = inv.translation();
    const Matrix3x3& invR = inv.rotationMatrix();
    // Unlike hitPoint this ignores which way the plane faces, so a plane seen from behind still
    // has visible area.
    auto inFront = [&](const Vector3f& v) {
        const Vector3f D = transformPoint(v, invR);
        const float den = dot3(normal_, D);
        if (!(std::fabs(den) > 1e-6f)) return false;
        const float s = dot3(normal_, point_ - C) / den;
        return s * dot3(D, D) > -1e-6f;
    };

    // The horizon: the image of the plane through the camera centre parallel
    // to this one, made when the clipping first needs it.
    bool horizonMade = false, haveHorizon = false;
    Line2D horizon = {0.0f, 0.0f, 0.0f};
    auto crossing = [&](const Vector3f& a, const Vector3f& b, PolygonSurface& out) {
        if (!horizonMade) {
            horizonMade = true;
            // Rays (x, y, 1) parallel to the plane satisfy nc . (x, y, 1) = 0, so nc itself holds
            // the line's coefficients. A normal (0, 1, 0) under an identity pose gives the horizon
            // y = 0, and an edge from (1, -1) to (1, 2) is cut at (1, 0).
            const Vector3f nc = transformPoint(normal_, camera.rotationMatrix());
            haveHorizon = std::fabs(nc.z) < 0.999999f;
            horizon.set(nc.x, nc.y, nc.z);
        }
        if (!haveHorizon) return;  // parallel to the image plane: no line to cross
        const Line2D edge = Line2D::fromPoints(Point2f{a.x / a.z, a.y / a.z}, Point2f{b.x / b.z, b.y / b.z});
        const Vector3f I = homogeneousCross(horizon, edge);
        out.addVertex(I.x / I.z, I.y / I.z, 1.0f);
    };

    PolygonSurface clipped;
    const Vector3f& last = in.back();
    const bool lastFront = inFront(last);
    // The last vertex goes in first and is skipped in the loop, so it appears once and the cyclic
    // order, which decides the sign of the area, is kept. If only the last vertex C of A, B, C is
    // behind, the result is cut CA, A, B, cut BC.
    if (lastFront) clipped.addVertex(last);
    const Vector3f* prev = &last;
    bool prevFront = lastFront;
    const auto lastIt = std::prev(in.end());
    for (auto it = in.begin(); it != in.end(); ++it) {
        const bool front = it == lastIt ? lastFront : inFront(*it);
        if (front != prevFront) crossing(*prev, *it, clipped);
        if (front && it != lastIt) clipped.addVertex(*it);
        prev = &*it;
        prevFront = front;
    }
    return clipped.signedArea();
}

bool PlaneSurface::surfacePoint(const Point2f& coordinates, Vector3f& point, const Pose& pose) const {
    const Pose inv = pose.inverse();
    point = transformPoint(Vector3f{coordinates.x, coordinates.y, 1.0f}, inv.rotationMatrix()) + inv.translation();
    return true;
}

bool PlaneSurface::normalAt(const Vector3f& point, Vector3f& normal) const {
    // With a unit normal this difference is the point's distance from the plane.
    if (!(std::fabs(dot3(normal_, point) - dot3(normal_, point_)) < 0.001f)) return false;
    if (&normal != &normal_) normal = normal_;
    return true;
}

// The normal points away from a camera at the origin looking along z, so under an identity pose
// its viewing rays miss this plane.
const PlaneSurface& imagePlaneSurface() {
    static const PlaneSurface plane = [] {
        PlaneSurface p;
        p.set(Vector3f{0.0f, 0.0f, 1.0f}, Vector3f{0.0f, 0.0f, 1.0f});
        return p;
    }();
    return plane;
}
