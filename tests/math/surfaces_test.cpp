// The plane surface and the default operations of surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "homography_test_util.h"
#include "qor/PolygonSurface.h"
#include "qor/Surface.h"

using namespace homogtest;
using posetest::expectVectorNear;

namespace {

// The pose takes a world point X to camera coordinates as R X + t, so t is not the camera
// position: that is the inverse pose applied to the origin.
Pose poseOf(const Matrix3x3& R, Vector3f t) {
    Pose p;
    p.setRotationMatrix(R, t);
    return p;
}

Pose identityPose() { return poseOf(Matrix3x3(), {0, 0, 0}); }

PlaneSurface planeOf(Vector3f normal, Vector3f point) {
    PlaneSurface p;
    // A normal that is too short records a failure in the test that called this helper, but the
    // plane is still returned.
    EXPECT_TRUE(p.set(normal, point));
    return p;
}

PolygonSurface polygonOf(std::initializer_list<Point2f> pts) {
    PolygonSurface p;
    for (Point2f q : pts) p.addVertex(q.x, q.y, 1.0f);
    return p;
}

}  // namespace

TEST(PlaneSurface, HitsFacingPlanesInFrontOfTheCamera) {
    const Pose camera = identityPose();
    const PlaneSurface facing = planeOf({0, 0, -1}, {0, 0, 5});
    Vector3f X = {7, 7, 7};
    // The return value is a sign: negative for a hit, positive for a miss. The ray through image
    // point (x, y) has direction (x, y, 1), and a plane faces it when the normal and that
    // direction have a negative dot product.
    EXPECT_EQ(facing.hitPoint({0, 0}, camera, X), -1.0f);
    expectVectorNear(X, {0, 0, 5}, 1e-6f);
    EXPECT_EQ(facing.hitTest({0, 0}, camera), -1.0f);
    EXPECT_EQ(facing.hitTest({0.3f, -0.2f}, camera), -1.0f);

    // The same plane facing away is missed, and the point left alone.
    const PlaneSurface away = planeOf({0, 0, 1}, {0, 0, 5});
    // Resets the point to a marker value, so that a write during a miss would be noticed.
    X = {7, 7, 7};
    EXPECT_EQ(away.hitPoint({0, 0}, camera, X), 1.0f);
    EXPECT_EQ(X, (Vector3f{7, 7, 7}));
    EXPECT_EQ(away.hitTest({0, 0}, camera), 1.0f);

    // A facing plane behind the camera is missed.
    const PlaneSurface behind = planeOf({0, 0, -1}, {0, 0, -5});
    // The normal does face the ray here, but the crossing lies at z = -5, so the facing test alone
    // is not enough.
    EXPECT_EQ(behind.hitTest({0, 0}, camera), 1.0f);
    EXPECT_EQ(behind.hitPoint({0, 0}, camera, X), 1.0f);

    // A default plane is missed by every ray.
    const PlaneSurface none;
    EXPECT_EQ(none.hitTest({0, 0}, camera), 1.0f);
    EXPECT_EQ(none.hitPoint({0.1f, 0.1f}, camera, X), 1.0f);
}

TEST(PlaneSurface, HitPointHasALooserFacingTestThanHitTest) {
    // n . D = -0.0005 for the ray of (0.0005, 0).
    const PlaneSurface plane = planeOf({-1, 0, 0}, {1, 0, 0});
    const Pose camera = identityPose();
    Vector3f X = {0, 0, 0};
    // The ray meets the plane x = 1 at the parameter -1 / -0.0005 = 2000, hence z near 2000.
    // hitTest rejects this grazing ray and accepts the one at 0.002, so the two functions may
    // disagree near the horizon.
    EXPECT_EQ(plane.hitPoint({0.0005f, 0.0f}, camera, X), -1.0f);
    EXPECT_NEAR(X.x, 1.0f, 1e-4f);
    EXPECT_NEAR(X.z, 2000.0f, 1.0f);
    EXPECT_EQ(plane.hitTest({0.0005f, 0.0f}, camera), 1.0f);
    EXPECT_EQ(plane.hitTest({0.002f, 0.0f}, camera), -1.0f);
}

TEST(PlaneSurface, SetNormalisesAndBuildsTheBasis) {
    PlaneSurface plane;
    // A first set makes a basis other than the identity.
    ASSERT_TRUE(plane.set({1, 0, 1}, {0, 0, 0}));
    const Matrix3x3 tilted = plane.basis();
    EXPECT_NE(tilted, Matrix3x3());
    // The basis turns the z axis onto the normal.
    expectVectorNear(transformPoint(Vector3f{0, 0, 1}, plane.basis()), plane.normal(), 1e-3f);
    EXPECT_NEAR(norm3(plane.normal()), 1.0f, 1e-3f);

    // Too short: false, the normal kept as given, the basis unchanged.
    EXPECT_FALSE(plane.set({0, 0, 0.0005f}, {1, 2, 3}));
    EXPECT_EQ(plane.normal(), (Vector3f{0, 0, 0.0005f}));
    EXPECT_EQ(plane.point(), (Vector3f{1, 2, 3}));
    EXPECT_EQ(plane.basis(), tilted);

    ASSERT_TRUE(plane.set({0, 0, 2}, {0, 0, 0}));
    expectVectorNear(plane.normal(), {0, 0, 1}, 1e-3f);
    // The basis must return to the exact identity here. Starting from a tilted one shows that this
    // case really rewrites it and does not simply leave it alone.
    EXPECT_EQ(plane.basis(), Matrix3x3());

    std::mt19937 rng(1);
    for (int i = 0; i < 20; ++i) {
        const Vector3f n = posetest::randomUnit(rng) * uniform(rng, 0.5f, 3.0f);
        ASSERT_TRUE(plane.set(n, {0, 0, 0}));
        // The tolerance is loose because the stored normal is not required to have unit length to
        // full float precision.
        expectVectorNear(plane.normal(), n * (1.0f / norm3(n)), 2e-3f);
        expectVectorNear(transformPoint(Vector3f{0, 0, 1}, plane.basis()), plane.normal(), 3e-3f);
    }
}

TEST(PlaneSurface, NormalAtAcceptsPointsWithinAThousandth) {
    const PlaneSurface plane = planeOf({0, 0, 1}, {0, 0, 2});
    Vector3f n = {0, 0, 0};
    // The point is 0.0009 from the plane z = 2 and is accepted; 0.0011 is refused on either side.
    // A refusal leaves the output normal alone.
    EXPECT_TRUE(plane.normalAt({3, -4, 2.0009f}, n));
    expectVectorNear(n, {0, 0, 1}, 1e-6f);
    n = {5, 5, 5};
    EXPECT_FALSE(plane.normalAt({3, -4, 2.0011f}, n));
    EXPECT_EQ(n, (Vector3f{5, 5, 5}));
    EXPECT_FALSE(plane.normalAt({0, 0, 1.9989f}, n));
}

TEST(PlaneSurface, IntersectGivesCameraDepthAndNormal) {
    // The camera 2 behind the origin, turned by 0.3 about its z axis.
    const Matrix3x3 R = posetest::rodrigues({0, 0, 1}, 0.3);
    const Pose camera = poseOf(R, {0, 0, 2});
    const PlaneSurface plane = planeOf({0, 0, -1}, {0, 0, 5});
    float depth = 0;
    Vector3f n;
    ASSERT_TRUE(plane.intersect({0, 0}, camera, depth, n));
    // The translation of 2 puts the camera at z = -2, so the plane at z = 5 has depth 7. The turn
    // about z changes neither the depth nor the normal.
    EXPECT_NEAR(depth, 7.0f, 1e-5f);
    expectVectorNear(n, {0, 0, -1}, 1e-6f);
    ASSERT_TRUE(plane.intersect({0.2f, 0.1f}, camera, depth, n));
    // Depth is the camera z coordinate and not the distance along the ray, so this slanted ray
    // gives 7 as well.
    EXPECT_NEAR(depth, 7.0f, 1e-4f);
    depth = 9;
    EXPECT_FALSE(planeOf({0, 0, 1}, {0, 0, 5}).intersect({0, 0}, camera, depth, n));
    EXPECT_EQ(depth, 9.0f);
}

namespace {

// A plane whose hit point is fixed: intersect must reach it through the table.
class FixedHitPlane : public PlaneSurface {
public:
    // Ignores the ray and returns an unusual negative value, so a test can recognise that this
    // override produced the result.
    float hitPoint(const Point2f&, const Pose&, Vector3f& point) const override {
        point = {1, 2, 3};
        return -5.0f;
    }
};

}  // namespace

TEST(PlaneSurface, IntersectUsesTheDerivedHitPoint) {
    FixedHitPlane plane;
    float depth = 0;
    Vector3f n;
    ASSERT_TRUE(plane.intersect({0, 0}, poseOf(Matrix3x3(), {0, 0, 1}), depth, n));
    // The fixed point has z = 3 and the pose adds 1, giving depth 4.
    EXPECT_NEAR(depth, 4.0f, 1e-6f);
    // The base hit test also goes through the table.
    EXPECT_EQ(static_cast<const Surface&>(plane).Surface::hitTest({0, 0}, identityPose()), -5.0f);
}

TEST(PlaneSurface, SurfacePointIsThePoseInverseOfThePlaneZ1) {
    const PlaneSurface plane;
    Vector3f X;
    // The default plane, which no ray hits, still gives a surface point: the result comes from the
    // image point and the pose alone.
    ASSERT_TRUE(plane.surfacePoint({0.25f, -2.0f}, X, identityPose()));
    EXPECT_EQ(X, (Vector3f{0.25f, -2.0f, 1.0f}));
    std::mt19937 rng(2);
    const Matrix3x3 R = posetest::randomRotation(rng);
    const Vector3f t = {0.5f, -1, 2};
    ASSERT_TRUE(plane.surfacePoint({0.3f, 0.4f}, X, poseOf(R, t)));
    // Mapped back by the pose it is (x, y, 1).
    expectVectorNear(posetest::times(X, R) + t, {0.3f, 0.4f, 1.0f}, 1e-5f);
}

TEST(SurfaceHomography, FrontoParallelPlaneBetweenAPoseAndItselfIsTheIdentity) {
    const PlaneSurface plane = planeOf({0, 0, -1}, {0, 0, 1});
    Pose first = identityPose(), second = identityPose();
    // Filling H with nines makes sure that a matrix left unwritten cannot pass as the identity.
    Matrix3x3 H(9, 9, 9, 9, 9, 9, 9, 9, 9);
    ASSERT_TRUE(plane.homography({0.1f, 0.2f}, first, second, H));
    EXPECT_LT(posetest::maxDifference(H, Matrix3x3()), 1e-6f);
}

TEST(SurfaceHomography, MapsImagesOfPlanePointsBetweenTwoViews) {
    std::mt19937 rng(3);
    int made = 0;
    for (int trial = 0; trial < 30; ++trial) {
        const Vector3f n = Vector3f{uniform(rng, -0.4f, 0.4f), uniform(rng, -0.4f, 0.4f), -1.0f};
        const PlaneSurface plane = planeOf(n, {0, 0, uniform(rng, 3.0f, 6.0f)});
        // Two cameras near the origin looking along +z.
        Pose A = poseOf(posetest::randomRotation(rng, 0.2), {uniform(rng, -0.3f, 0.3f), 0, 0});
        Pose B = poseOf(posetest::randomRotation(rng, 0.2), {0, uniform(rng, -0.3f, 0.3f), 0.5f});
        Matrix3x3 H;
        // Refusals are tolerated per trial, but at least 25 of the 30 trials must yield a
        // homography, as the final check requires.
        if (!plane.homography({0.05f, -0.05f}, A, B, H)) continue;
        ++made;
        for (int k = 0; k < 10; ++k) {
            const Point2f img = {uniform(rng, -0.3f, 0.3f), uniform(rng, -0.3f, 0.3f)};
            Vector3f X;
            ASSERT_EQ(plane.hitPoint(img, A, X), -1.0f);
            const Vector3f inA = posetest::times(X, A.rotationMatrix()) + A.translation();
            const Vector3f inB = posetest::times(X, B.rotationMatrix()) + B.translation();
            // H works on normalised image coordinates, so the point is first divided by its depth
            // in view A. A homography's result has a free scale, which the divisions by mapped.z
            // remove.
            const Vector3f mapped = apply(H, {inA.x / inA.z, inA.y / inA.z, 1.0f});
            EXPECT_NEAR(mapped.x / mapped.z, inB.x / inB.z, 1e-4f);
            EXPECT_NEAR(mapped.y / mapped.z, inB.y / inB.z, 1e-4f);
        }
    }
    EXPECT_GE(made, 25);
}

TEST(SurfaceHomography, RefusesMissesAndPlanesNotFacingTheSecondCamera) {
    const PlaneSurface plane = planeOf({0, 0, -1}, {0, 0, 2});
    Pose A = identityPose();
    Matrix3x3 H(9, 9, 9, 9, 9, 9, 9, 9, 9);
    const Matrix3x3 untouched = H;
    // A ray that misses.
    Pose B = identityPose();
    EXPECT_FALSE(planeOf({0, 0, 1}, {0, 0, 2}).homography({0, 0}, A, B, H));
    // The second camera behind the plane, looking back at it from its rear.
    Pose behind = poseOf(posetest::rodrigues({0, 1, 0}, 3.14159265), {0, 0, 4});
    EXPECT_FALSE(plane.homography({0, 0}, A, behind, H));
    // Both refusals must leave the output matrix as it was.
    EXPECT_EQ(H, untouched);
}

TEST(PlaneSurface, VisibleAreaClipsAtTheHorizon) {
    const PolygonSurface image = polygonOf({{-0.5f, -0.4f}, {0.5f, -0.4f}, {0.5f, 0.4f}, {-0.5f, 0.4f}});
    const Pose camera = identityPose();
    // Every ray meets a fronto-parallel plane in front: the whole area.
    EXPECT_NEAR(planeOf({0, 0, -1}, {0, 0, 3}).visibleArea(camera, image), image.signedArea(), 1e-6f);
    // The plane behind the camera: nothing.
    EXPECT_EQ(planeOf({0, 0, -1}, {0, 0, -3}).visibleArea(camera, image), 0.0f);
    EXPECT_EQ(planeOf({0, 0, -1}, {0, 0, 3}).visibleArea(camera, PolygonSurface()), 0.0f);

    // Tilted planes whose horizon crosses the image: against the share of a
    // fine grid of image points whose rays meet the plane in front.
    std::mt19937 rng(4);
    int crossed = 0;
    for (int trial = 0; trial < 20; ++trial) {
        const Vector3f n = {uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -0.6f, 0.6f)};
        const Vector3f p = {uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, 1, 3)};
        const PlaneSurface plane = planeOf(n, p);
        const Vector3f un = plane.normal();
        int inside = 0, total = 0;
        const int steps = 200;
        for (int i = 0; i < steps; ++i)
            for (int j = 0; j < steps; ++j) {
                // Samples the centres of 200 by 200 cells covering the image rectangle, so no
                // sample falls on its border.
                const float x = -0.5f + (i + 0.5f) / steps, y = -0.4f + 0.8f * (j + 0.5f) / steps;
                const Vector3f D = {x, y, 1};
                const float den = dot3(un, D);
                const float s = dot3(un, p) / den;
                ++total;
                // The sign of den is not tested, only that of s, so a plane seen from its rear
                // counts too. Visible area therefore depends on lying in front of the camera and
                // not on facing it, unlike hitTest.
                if (std::fabs(den) > 1e-6f && s > 0) ++inside;
            }
        const float expected = image.signedArea() * float(inside) / float(total);
        // Counts the trials in which the horizon really crosses the image. Without the minimum of
        // 5 below, the test could pass on planes that are wholly visible or wholly hidden.
        if (inside > 0 && inside < total) ++crossed;
        EXPECT_NEAR(plane.visibleArea(camera, image), expected, 0.01f) << trial;
    }
    EXPECT_GE(crossed, 5);
}

TEST(PlaneSurface, ImagePlaneIsBuiltOnce) {
    const PlaneSurface& a = imagePlaneSurface();
    // Repeated calls must return the same object, so callers can keep the reference. The plane is
    // z = 1 in front of the camera.
    EXPECT_EQ(&a, &imagePlaneSurface());
    expectVectorNear(a.normal(), {0, 0, 1}, 1e-6f);
    EXPECT_EQ(a.point(), (Vector3f{0, 0, 1}));
}
