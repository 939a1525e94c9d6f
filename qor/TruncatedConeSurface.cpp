/*
 * Casts viewing rays at a truncated cone or cylinder to get hit points, normals, tangent-plane
 * depth and plane mappings. An image query moves its ray into the cone's frame, solves a quadratic
 * there and brings the hit back through the inverse pose. homography builds on hitPoint and
 * normalAt and undoes the unrolling of surfacePoint. The queries share only the pose and three
 * dimensions, and change none of them.
 */
#include "qor/TruncatedConeSurface.h"

#include <cmath>

#include "qor/Polynomial.h"
#include "qor/numeric.h"

namespace {

const float kTwoPi = 6.2831855f;

// v scaled to unit length by fastInvSqrt, left as it is when the factor is
// 1e7 or more.
Vector3f unitLength(Vector3f v) {
    const float f = fastInvSqrt(dot3(v, v));
    return f < 1e7f ? v * f : v;
}

// The pose applied to a point, and its rotation applied to a vector.
Vector3f applyPose(const Pose& P, Vector3f X) { return transformPoint(X, P.rotationMatrix()) + P.translation(); }
Vector3f rotateByPose(const Pose& P, Vector3f v) { return transformPoint(v, P.rotationMatrix()); }

inline bool within(float x, float lo, float hi) { return x >= lo && x <= hi; }

}  // namespace

TruncatedConeSurface::TruncatedConeSurface() { pose_.setIdentity(); }

TruncatedConeSurface::TruncatedConeSurface(const TruncatedConeSurface& other)
    : Surface(other), r1_(other.r1_), h_(other.h_), r2_(other.r2_) {
    pose_ = other.pose_;
}

TruncatedConeSurface& TruncatedConeSurface::operator=(const TruncatedConeSurface& other) {
    if (this != &other) {
        r1_ = other.r1_;
        h_ = other.h_;
        r2_ = other.r2_;
        pose_ = other.pose_;
    }
    return *this;
}

TruncatedConeSurface::~TruncatedConeSurface() {}

void TruncatedConeSurface::set(const Pose& pose, float r1, float h, float r2) {
    pose_ = pose;
    r1_ = r1;
    h_ = h;
    r2_ = r2;
}

// The comparison is strict, so r1_ = r2_ = 0 is no cylinder (0 < 0 fails); a true result implies
// r1_ > 0, which lets surfacePoint divide by it.
bool TruncatedConeSurface::isCylinder() const { return std::fabs(r1_ - r2_) < r1_ * 1e-6f; }

bool TruncatedConeSurface::intersectLocalRay(const float ray[6], Vector3f& point) const {
    const Vector3f o = {ray[0], ray[1], ray[2]}, d = {ray[3], ray[4], ray[5]};
    float k = 0.0f;
    if (!isCylinder()) {
        // Without height a true cone has no slope: nothing to hit.
        if (h_ == 0.0f) return false;
        k = (r1_ - r2_) / h_;
    }
    if (!std::isfinite(k)) return false;
    const float ky = k * o.y;
    if (o.x * o.x + o.z * o.z <= ky * ky) return false;
    const float radius = r1_ + k * o.y;
    // Putting o + t d into the cone's equation gives c[0] + c[1] t + c[2] t^2 = 0. With r1 = r2 =
    // 1, o = (0, -1, 5) and d = (0, 0, -1) the coefficients are 24, -10, 1 and the roots 4 and 6:
    // the hit is at z = 1.
    const double c[3] = {double(o.x * o.x + o.z * o.z - radius * radius),
                         double(2.0f * (o.x * d.x + o.z * d.z - k * k * o.y * d.y - r1_ * k * d.y)),
                         double(d.x * d.x + d.z * d.z - (k * d.y) * (k * d.y))};
    for (double v : c)
        if (!std::isfinite(v)) return false;
    Polynomial f(c, 3);
    f.trim();
    if (!f.hasRealRoots()) return false;
    const qor::vector<double>& roots = f.roots();
    double t = -1.0;
    if (roots.size() >= 2) {
        const double t0 = roots[0], t1 = roots[1];
        // Takes the smaller non-negative root in whichever order they come: 6 and 4 give 4, -2 and
        // 3 give 3.
        if (t0 >= 0.0 && (t1 < 0.0 || t0 <= t1))
            t = t0;
        else if (t1 >= 0.0)
            t = t1;
    } else if (roots.size() == 1) {
        t = roots[0];
    }
    if (!(t >= 0.0)) return false;
    const float tf = float(t);
    const Vector3f hit = o + d * tf;
    point = hit;
    // The factor h_ makes the test work for either sign: h = 2, y = -1 and h = -2, y = 1 both give
    // -2, within -4 to 0. point is already overwritten when this fails.
    return hit.y * h_ <= 0.0f && hit.y * h_ >= -h_ * h_;
}

void TruncatedConeSurface::localRay(const Point2f& image, const Pose& camera, float ray[6]) const {
    const Pose I = camera.inverse();
    const Vector3f dir = unitLength(rotateByPose(pose_, rotateByPose(I, Vector3f{image.x, image.y, 1.0f})));
    const Vector3f origin = applyPose(pose_, I.translation());
    ray[0] = origin.x;
    ray[1] = origin.y;
    ray[2] = origin.z;
    ray[3] = dir.x;
    ray[4] = dir.y;
    ray[5] = dir.z;
}

float TruncatedConeSurface::hitPoint(const Point2f& image, const Pose& camera, Vector3f& point) const {
    float ray[6];
    localRay(image, camera, ray);
    Vector3f Y;
    if (!intersectLocalRay(ray, Y)) return 1.0f;
    point = applyPose(pose_.inverse(), Y);
    return -1.0f;
}

Vector3f TruncatedConeSurface::localNormal(const Vector3f& Y) const {
    if (isCylinder()) return {Y.x, 0.0f, Y.z};
    const Vector3f u = unitLength(Vector3f{Y.x, 0.0f, Y.z});
    const Vector3f a = u * r1_;
    const Vector3f c = {0.0f, -h_, 0.0f};
    const Vector3f b = u * (r2_ - r1_) + c;
    // b runs down the slope and a x c around the axis, so their product is perpendicular to both.
    // For u = (1, 0, 0), r1 = 1, h = 2, r2 = 2 the result is (4, 2, 0), at right angles to b = (1,
    // -2, 0).
    return -cross3(cross3(a, c), b);
}

bool TruncatedConeSurface::normalAt(const Vector3f& point, Vector3f& normal) const {
    const Vector3f Y = applyPose(pose_, point);
    if (Y.y > h_ * 1e-6f || Y.y < -h_ * 1.000001f) return false;
    normal = unitLength(rotateByPose(pose_.inverse(), localNormal(Y)));
    return true;
}

bool TruncatedConeSurface::intersect(const Point2f& image, const Pose& camera, float& depth, Vector3f& normal) const {
    float ray[6];
    localRay(image, camera, ray);
    Vector3f Y;
    if (!intersectLocalRay(ray, Y)) return false;
    const Pose inverse = pose_.inverse();
    PlaneSurface tangent;
    tangent.set(rotateByPose(inverse, localNormal(Y)), applyPose(inverse, Y));
    // The plane touching the cone at the hit decides the result, so a ray that hits the cone can
    // still be refused here.
    return tangent.intersect(image, camera, depth, normal);
}

float TruncatedConeSurface::visibleArea(const Pose&, const PolygonSurface&) const { return 0.0f; }

bool TruncatedConeSurface::surfacePoint(const Point2f& coordinates, Vector3f& point, const Pose&) const {
    if (!isCylinder()) return false;
    const float halfHeight = std::fabs(h_ * 0.5f);
    const float s = coordinates.x, v = coordinates.y;
    if (!within(v, -halfHeight - 0.001f, halfHeight + 0.001f)) return false;
    const float c = kTwoPi * r1_;
    if (!within(s, -c * 0.5f - 0.001f, c * 0.5f + 0.001f)) return false;
    // theta runs from 0 to 2 pi as s crosses its range. With r1 = 1 and h = 2, (s, v) = (0, 0)
    // gives theta = pi and Y = (1, -1, 0).
    const float theta = (s + c * 0.5f) / r1_;
    const Vector3f Y = {-r1_ * fastCos(theta), v - h_ * 0.5f, -r1_ * fastSin(theta)};
    point = applyPose(pose_.inverse(), Y);
    return true;
}

bool TruncatedConeSurface::homography(const Point2f& image, const Pose& first, Pose& second, Matrix3x3& H) const {
    Vector3f X;
    if (!(hitPoint(image, first, X) < 0.0f)) return false;
    const Vector3f Y = applyPose(pose_, X);
    // The unrolled coordinates of the hit.
    const float c = kTwoPi * r1_;
    const float cosine = -Y.x / std::sqrt(Y.x * Y.x + Y.z * Y.z);
    const float theta0 = cosine >= 1.0f ? 0.0f : (cosine <= -1.0f ? 3.1415927f : acosFloat(cosine));
    // The arc cosine covers only half a turn, so the sign of z picks the half. With r1 = 1, Y =
    // (0, -1, 1) has theta0 = pi / 2, hence theta = 3 pi / 2 and s = pi / 2.
    const float s = Y.z < 1e-6f ? -c * 0.5f + theta0 * r1_ : -c * 0.5f + (kTwoPi - theta0) * r1_;
    if (!within(s, -c * 0.5f - 0.001f, c * 0.5f + 0.001f)) return false;
    const float v = Y.y + h_ * 0.5f;
    const float halfHeight = std::fabs(h_ * 0.5f);
    if (!within(v, -halfHeight - 0.001f, halfHeight + 0.001f)) return false;
    Vector3f n;
    if (!normalAt(X, n)) return false;
    const Vector3f m = -n;
    // Refuses a zero normal, which unitLength cannot scale and which gives R0 no direction.
    if (dot3(m, m) < 1e-6f) return false;
    // R0 turns the z axis onto m; the pose (R0, t0) maps (s, v, 1) to X.
    Matrix3x3 R0;
    const float angle = acosFloat(m.z > 1.0f ? 1.0f : (m.z < -1.0f ? -1.0f : m.z));
    if (std::fabs(angle) > 0.001f) rotationMatrix(R0, cross3(Vector3f{0.0f, 0.0f, 1.0f}, m), angle);
    // R0 (s, v, 1) + t0 leaves R0 (0, 0, 2) + X + 2n; R0 turns z onto m = -n, so the first term is
    // -2n and X remains.
    const Vector3f t0 = transformPoint(Vector3f{-s, -v, 1.0f}, R0) + X + n * 2.0f;
    Pose unrolled;
    unrolled.setRotationMatrix(R0, t0);
    second = unrolled.inverse();
    // The qualified name reaches the base class version; a plain virtual call would recurse into
    // this method.
    return Surface::homography(image, first, second, H);
}
