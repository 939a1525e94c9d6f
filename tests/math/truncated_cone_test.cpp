#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pose_test_util.h"
#include "qor/PolygonSurface.h"
#include "qor/TruncatedConeSurface.h"

using namespace posetest;

namespace {

Pose poseOf(const Matrix3x3& R, Vector3f t) {
    Pose p;
    p.setRotationMatrix(R, t);
    return p;
}

Pose translation(Vector3f t) { return poseOf(Matrix3x3(), t); }

Vector3f applied(const Pose& P, Vector3f X) { return transformPoint(X, P.rotationMatrix()) + P.translation(); }

// The image point of X under the camera pose.
Point2f project(const Pose& camera, Vector3f X) {
    const Vector3f c = applied(camera, X);
    return {c.x / c.z, c.y / c.z};
}

struct Cone {
    double r1, h, r2;
};

// Independent reference in double: the nearest hit ahead on the ray o + t d
// of x^2 + z^2 = (r1 + k y)^2, and whether it lies in -h <= y <= 0.
// `clear` is false for rays too close to a boundary case to classify.
bool referenceHit(const Cone& c, const double o[3], const double d[3], double out[3], bool& clear) {
    const double k = (c.r1 - c.r2) / c.h;
    clear = true;
    if (o[0] * o[0] + o[2] * o[2] <= k * o[1] * k * o[1]) return false;
    const double r = c.r1 + k * o[1];
    const double A = d[0] * d[0] + d[2] * d[2] - k * k * d[1] * d[1];
    const double B = 2 * (o[0] * d[0] + o[2] * d[2] - k * k * o[1] * d[1] - c.r1 * k * d[1]);
    const double C = o[0] * o[0] + o[2] * o[2] - r * r;
    const double disc = B * B - 4 * A * C;
    if (std::fabs(disc) < 1e-4 * (B * B + 1e-9) || std::fabs(A) < 1e-6) clear = false;
    if (disc < 0) return false;
    const double s = std::sqrt(disc);
    double t0 = (-B - s) / (2 * A), t1 = (-B + s) / (2 * A);
    if (t0 > t1) std::swap(t0, t1);
    const double t = t0 >= 0 ? t0 : t1;
    if (t < 0) return false;
    for (int i = 0; i < 3; ++i) out[i] = o[i] + t * d[i];
    if (std::fabs(out[1]) < 1e-3 || std::fabs(out[1] + c.h) < 1e-3 || std::fabs(t0) < 1e-3) clear = false;
    return out[1] <= 0 && out[1] >= -c.h;
}

}  // namespace

TEST(TruncatedCone, CylinderSeenFromOutside) {
    TruncatedConeSurface cylinder;
    cylinder.set(translation({0, 0, 0}), 1.0f, 2.0f, 1.0f);
    EXPECT_TRUE(cylinder.isCylinder());
    // Camera at (0, -1, -5) looking along +z.
    const Pose camera = translation({0.0f, 1.0f, 5.0f});
    Vector3f X = {9, 9, 9};
    EXPECT_EQ(cylinder.hitPoint({0, 0}, camera, X), -1.0f);
    expectVectorNear(X, {0.0f, -1.0f, -1.0f}, 1e-5f);
    EXPECT_EQ(cylinder.hitTest({0, 0}, camera), -1.0f);
    Vector3f n;
    ASSERT_TRUE(cylinder.normalAt(X, n));
    expectVectorNear(n, {0.0f, 0.0f, -1.0f}, 1e-5f);
    float depth = 0;
    ASSERT_TRUE(cylinder.intersect({0, 0}, camera, depth, n));
    EXPECT_NEAR(depth, 4.0f, 1e-4f);
    expectVectorNear(n, {0.0f, 0.0f, -1.0f}, 1e-5f);
    // Above the top and beside the cylinder: misses.
    EXPECT_EQ(cylinder.hitTest({0.0f, -0.3f}, camera), 1.0f);
    EXPECT_EQ(cylinder.hitTest({0.5f, 0.0f}, camera), 1.0f);
}

TEST(TruncatedCone, CameraInsideSeesTheFarWallFromBehind) {
    TruncatedConeSurface cylinder;
    cylinder.set(translation({0, 0, 0}), 1.0f, 2.0f, 1.0f);
    const Pose inside = translation({0.0f, 1.0f, -0.5f});  // centre at (0, -1, 0.5)
    Vector3f X;
    EXPECT_EQ(cylinder.hitPoint({0, 0}, inside, X), -1.0f);
    expectVectorNear(X, {0.0f, -1.0f, 1.0f}, 1e-5f);
    float depth = -7;
    Vector3f n = {5, 5, 5};
    EXPECT_FALSE(cylinder.intersect({0, 0}, inside, depth, n));
    EXPECT_EQ(depth, -7.0f);
}

TEST(TruncatedCone, UnrolledCoordinatesOfACylinder) {
    TruncatedConeSurface cylinder;
    cylinder.set(translation({0, 0, 0}), 1.0f, 2.0f, 1.0f);
    Vector3f p;
    ASSERT_TRUE(cylinder.surfacePoint({-3.1415927f, 0.0f}, p, Pose()));
    expectVectorNear(p, {-1.0f, -1.0f, 0.0f}, 1e-5f);
    ASSERT_TRUE(cylinder.surfacePoint({0.0f, 0.0f}, p, Pose()));
    expectVectorNear(p, {1.0f, -1.0f, 0.0f}, 1e-4f);
    ASSERT_TRUE(cylinder.surfacePoint({-3.1415927f / 2, 1.0f}, p, Pose()));  // a quarter turn: -z
    expectVectorNear(p, {0.0f, 0.0f, -1.0f}, 1e-4f);
    const Vector3f before = p;
    EXPECT_FALSE(cylinder.surfacePoint({0.0f, 1.002f}, p, Pose()));
    EXPECT_FALSE(cylinder.surfacePoint({3.2f, 0.0f}, p, Pose()));
    EXPECT_EQ(p, before);  // written only on success
    EXPECT_TRUE(cylinder.surfacePoint({0.0f, 1.0009f}, p, Pose()));
    // A true cone has none.
    TruncatedConeSurface cone;
    cone.set(translation({0, 0, 0}), 1.0f, 2.0f, 0.5f);
    EXPECT_FALSE(cone.isCylinder());
    EXPECT_FALSE(cone.surfacePoint({0.0f, 0.0f}, p, Pose()));
}

TEST(TruncatedCone, NormalsOnlyWithinTheHeight) {
    TruncatedConeSurface cone;
    cone.set(translation({0, 0, 0}), 1.0f, 2.0f, 0.5f);
    Vector3f n;
    EXPECT_FALSE(cone.normalAt({1.0f, -3.0f, 0.0f}, n));  // y = -1.5 h
    EXPECT_TRUE(cone.normalAt({5.0f, 0.0f, 0.0f}, n));    // y = 0, far from the axis
    EXPECT_TRUE(cone.normalAt({0.75f, -1.0f, 0.0f}, n));
    // Outward and tilted down: the radius shrinks downwards with slope 0.25.
    const float s = 1.0f / std::sqrt(1.0f + 0.0625f);
    expectVectorNear(n, {s, -0.25f * s, 0.0f}, 1e-4f);
}

TEST(TruncatedCone, VisibleAreaIsAlwaysZero) {
    TruncatedConeSurface cylinder;
    cylinder.set(translation({0, 0, 0}), 1.0f, 2.0f, 1.0f);
    PolygonSurface square;
    for (Vector3f v : {Vector3f{-1, -1, 1}, Vector3f{1, -1, 1}, Vector3f{1, 1, 1}, Vector3f{-1, 1, 1}})
        square.addVertex(v);
    EXPECT_EQ(cylinder.visibleArea(translation({0.0f, 1.0f, 5.0f}), square), 0.0f);
    EXPECT_EQ(TruncatedConeSurface().visibleArea(Pose(), PolygonSurface()), 0.0f);
}

TEST(TruncatedCone, DegenerateConesAreNeverHit) {
    TruncatedConeSurface none;  // all zero
    Vector3f X;
    EXPECT_EQ(none.hitPoint({0, 0}, translation({0, 1, 5}), X), 1.0f);
    TruncatedConeSurface flat;
    flat.set(Pose(), 1.0f, 0.0f, 0.5f);
    EXPECT_EQ(flat.hitPoint({0, 0}, translation({0, 0, 5}), X), 1.0f);
    const float ray[6] = {0.0f, -1.0f, -5.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_FALSE(flat.intersectLocalRay(ray, X));
}

// Random cones, poses, cameras and image points against the double-precision
// reference: the same hit or miss, hit points on the surface within the
// height range, and outward normals along the surface gradient.
TEST(TruncatedCone, RandomRaysAgainstTheSurfaceEquation) {
    std::mt19937 rng(77);
    int hits = 0, compared = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const Cone c = {uniform(rng, 0.5f, 2.0f), uniform(rng, 1.0f, 3.0f),
                        trial % 4 ? uniform(rng, 0.2f, 2.0f) : 0.0f};
        const double r2 = trial % 4 ? c.r2 : c.r1;  // every fourth a cylinder
        const Cone cc = {c.r1, c.h, r2};
        TruncatedConeSurface cone;
        const Pose conePose = poseOf(randomRotation(rng), randomUnit(rng) * uniform(rng, 0.0f, 1.0f));
        cone.set(conePose, float(cc.r1), float(cc.h), float(cc.r2));
        // A camera 6 to 9 from the cone looking roughly at its middle.
        const Vector3f middleLocal = {0.0f, -float(cc.h) / 2, 0.0f};
        const Vector3f middle = applied(conePose.inverse(), middleLocal);
        const RigidPose cam = lookAt(middle + randomUnit(rng) * uniform(rng, 6.0f, 9.0f), middle, 0.3f);
        const Pose camera(cam.matrix());
        const Point2f image = {uniform(rng, -0.2f, 0.2f), uniform(rng, -0.2f, 0.2f)};

        // The ray in the cone's frame, in double.
        const Pose inv = camera.inverse();
        const Vector3f dObj = transformPoint(Vector3f{image.x, image.y, 1.0f}, inv.rotationMatrix());
        const Vector3f dLoc = transformPoint(dObj, conePose.rotationMatrix());
        const Vector3f oLoc = applied(conePose, inv.translation());
        const double o[3] = {oLoc.x, oLoc.y, oLoc.z}, d[3] = {dLoc.x, dLoc.y, dLoc.z};
        double ref[3];
        bool clear = true;
        const bool refHit = referenceHit(cc, o, d, ref, clear);
        Vector3f X;
        const float value = cone.hitPoint(image, camera, X);
        if (!clear) continue;
        ++compared;
        ASSERT_EQ(value < 0.0f, refHit) << trial;
        if (!refHit) continue;
        ++hits;
        const Vector3f Y = applied(conePose, X);
        expectVectorNear(Y, {float(ref[0]), float(ref[1]), float(ref[2])}, 2e-3f);
        const double k = (cc.r1 - cc.r2) / cc.h, r = cc.r1 + k * Y.y;
        EXPECT_NEAR(double(Y.x) * Y.x + double(Y.z) * Y.z, r * r, 5e-3) << trial;
        EXPECT_LE(Y.y, 1e-4f);
        EXPECT_GE(Y.y, -float(cc.h) - 1e-4f);
        // The image of the hit is the image point.
        const Point2f back = project(camera, X);
        EXPECT_NEAR(back.x, image.x, 1e-4f);
        EXPECT_NEAR(back.y, image.y, 1e-4f);
        // The normal: the gradient of x^2 + z^2 - (r1 + k y)^2, outward.
        Vector3f n;
        ASSERT_TRUE(cone.normalAt(X, n));
        Vector3f g = {Y.x, float(-k * r), Y.z};
        g = g * (1.0f / std::sqrt(dot3(g, g)));
        const Vector3f gObj = transformPoint(g, transpose3x3(conePose.rotationMatrix()));
        expectVectorNear(n, gObj, 2e-3f);
    }
    EXPECT_GT(compared, 450);
    EXPECT_GT(hits, 150);
}

// The homography maps the image of a cylinder point to its unrolled
// coordinates, and the second pose maps the point to (s, v, 1).
TEST(TruncatedCone, HomographyToUnrolledCoordinates) {
    std::mt19937 rng(78);
    int checked = 0;
    for (int trial = 0; trial < 60; ++trial) {
        TruncatedConeSurface cylinder;
        const float r = uniform(rng, 0.5f, 1.5f), h = uniform(rng, 1.0f, 3.0f);
        const Pose conePose = poseOf(randomRotation(rng, 0.5), randomUnit(rng) * 0.3f);
        cylinder.set(conePose, r, h, r);
        const float s = uniform(rng, -3.0f * r, 3.0f * r), v = uniform(rng, -0.45f * h, 0.45f * h);
        Vector3f X;
        ASSERT_TRUE(cylinder.surfacePoint({s, v}, X, Pose()));
        Vector3f n;
        ASSERT_TRUE(cylinder.normalAt(X, n));
        // A camera 4 away along the outward normal, looking back at the point.
        const RigidPose cam = lookAt(X + n * 4.0f + randomUnit(rng) * 0.5f, X, 0.2f);
        const Pose camera(cam.matrix());
        const Point2f image = project(camera, X);
        Pose unrolled;
        Matrix3x3 H;
        ASSERT_TRUE(cylinder.homography(image, camera, unrolled, H)) << trial;
        const Vector3f w = transformPoint(Vector3f{image.x, image.y, 1.0f}, H);
        EXPECT_NEAR(w.x / w.z, s, 2e-3f) << trial;
        EXPECT_NEAR(w.y / w.z, v, 2e-3f) << trial;
        expectVectorNear(applied(unrolled, X), {s, v, 1.0f}, 2e-3f);
        ++checked;
    }
    EXPECT_EQ(checked, 60);
}

TEST(TruncatedCone, HomographyOfAMissLeavesItsOutputs) {
    TruncatedConeSurface cylinder;
    cylinder.set(translation({0, 0, 0}), 1.0f, 2.0f, 1.0f);
    const Pose camera = translation({0.0f, 1.0f, 5.0f});
    Matrix3x3 H(2, 2, 2, 2, 2, 2, 2, 2, 2);
    Pose second = translation({7, 8, 9});
    EXPECT_FALSE(cylinder.homography({0.5f, 0.0f}, camera, second, H));
    EXPECT_EQ(H, Matrix3x3(2, 2, 2, 2, 2, 2, 2, 2, 2));
    expectVectorNear(second.translation(), {7, 8, 9}, 0.0f);
    TruncatedConeSurface copy;
    copy = cylinder;
    EXPECT_EQ(copy.topRadius(), 1.0f);
    EXPECT_EQ(copy.height(), 2.0f);
    Vector3f X;
    EXPECT_EQ(copy.hitPoint({0, 0}, camera, X), -1.0f);
}
