/*
 * Checks a pinhole camera that turns a frame size and a focal factor into a 3 x 3 intrinsic
 * matrix, keeps its inverse in step, and maps between pixels and viewing rays. Setters return
 * false for unusable input and leave the camera as it was, while the constructor falls back to a
 * zero size or a factor of 1. Size, factor and intrinsics depend on each other: a new size or
 * factor rebuilds the matrix, and a matrix set by hand updates the factor. The later tests cover
 * rounding, saturation and copying, including the pose that the camera carries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "pose_test_util.h"
#include "qor/PinholeCamera.h"

using posetest::expectVectorNear;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(PinholeCamera, IntrinsicsFromTheFrameSize) {
    const PinholeCamera cam(640, 480, 1.0f);
    const Matrix3x3& K = cam.intrinsics();
    // The focal length is the larger side times the factor, and the principal point is half the
    // frame size. It sits in the bottom row because points are row vectors.
    EXPECT_EQ(K, Matrix3x3(640, 0, 0, 0, 640, 0, 320, 240, 1));
    // This equals 480 / 640 / 2.
    EXPECT_FLOAT_EQ(cam.aspectTerm(), 0.375f);
    EXPECT_EQ(cam.yMultiplier(), 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cam.extra()[i], 0.0f);
    expectVectorNear(cam.pixelToRay(Point16(320, 240)), {0, 0, 1}, 0);
    // K^-1 K = I.
    const Matrix3x3 P = K * cam.inverseIntrinsics();
    EXPECT_LT(posetest::maxDifference(P, kIdentityMatrix3x3), 1e-6f);
    // A portrait frame takes the larger side, and a factor scales it.
    const PinholeCamera portrait(480, 640, 0.5f);
    // The larger side is now the height: 640 * 0.5 = 320. The factor does not affect the principal
    // point, which stays at (240, 320).
    EXPECT_FLOAT_EQ(portrait.intrinsics()[0], 320.0f);
    EXPECT_FLOAT_EQ(portrait.intrinsics()[6], 240.0f);
    EXPECT_FLOAT_EQ(portrait.intrinsics()[7], 320.0f);
}

TEST(PinholeCamera, InvalidSizeGivesZeroIntrinsicsUntilSized) {
    PinholeCamera cam(0, 480, 1.0f);
    EXPECT_EQ(cam.intrinsics(), kZeroMatrix3x3);
    EXPECT_EQ(cam.inverseIntrinsics(), kZeroMatrix3x3);
    // One bad side makes the whole size invalid, and the camera then reports a width of 0.
    EXPECT_EQ(cam.width(), 0.0f);
    EXPECT_EQ(cam.aspectTerm(), 0.5f);
    // The factor given to the constructor was kept, so a valid size alone is enough to build the
    // full matrix.
    EXPECT_TRUE(cam.setImageSize(640, 480));
    EXPECT_EQ(cam.intrinsics(), Matrix3x3(640, 0, 0, 0, 640, 0, 320, 240, 1));
    EXPECT_FLOAT_EQ(cam.aspectTerm(), 0.375f);
    // A non-positive factor falls back to 1.
    const PinholeCamera fallback(640, 480, -2.0f);
    EXPECT_EQ(fallback.focalFactor(), 1.0f);
}

TEST(PinholeCamera, SetImageSize) {
    PinholeCamera cam(640, 480, 1.0f);
    EXPECT_FALSE(cam.setImageSize(0.0005f, 480));
    EXPECT_FALSE(cam.setImageSize(640, 0));
    EXPECT_EQ(cam.width(), 640.0f);
    // The current size (within 0.001) keeps intrinsics set by hand.
    const Matrix3x3 custom(500, 0, 0, 5, 510, 0, 300, 200, 1);
    ASSERT_TRUE(cam.setIntrinsics(custom));
    // Counts as the same size, so the call succeeds without rebuilding; otherwise the matrix set
    // by hand would be lost.
    EXPECT_TRUE(cam.setImageSize(640.0005f, 480));
    EXPECT_EQ(cam.intrinsics(), custom);
    // A new size rebuilds K from the size and the factor.
    EXPECT_TRUE(cam.setImageSize(320, 240));
    // The factor is no longer 1: setting the custom matrix changed it to sqrt(500 * 510) / 640,
    // about 0.789. The rebuilt focal length is therefore about 252.5, not 320.
    const float f = 320.0f * cam.focalFactor();
    EXPECT_FLOAT_EQ(cam.intrinsics()[0], f);
    EXPECT_FLOAT_EQ(cam.intrinsics()[6], 160.0f);
}

TEST(PinholeCamera, NonFiniteInputIsRejected) {
    PinholeCamera cam(640, 480, 1.0f);
    // A copy, not a reference; a reference would follow the camera's own matrix and the comparison
    // at the end could never fail.
    const Matrix3x3 K = cam.intrinsics();
    EXPECT_FALSE(cam.setImageSize(kNaN, 480));
    EXPECT_FALSE(cam.setImageSize(640, kInf));
    EXPECT_FALSE(cam.setFocalFactor(kNaN));
    EXPECT_FALSE(cam.setFocalFactor(kInf));
    // Every entry has to be finite, including the skew at index 3, whose size is otherwise not
    // restricted.
    for (int i = 0; i < 9; ++i) {
        for (float bad : {kNaN, kInf, -kInf}) {
            Matrix3x3 M = K;
            M.m[i] = bad;
            EXPECT_FALSE(cam.setIntrinsics(M)) << i;
        }
    }
    EXPECT_EQ(cam.intrinsics(), K);
    EXPECT_EQ(cam.width(), 640.0f);
    EXPECT_EQ(cam.focalFactor(), 1.0f);
    // A constructor cannot return false, so the infinite size becomes 0 and the NaN factor becomes
    // 1.
    const PinholeCamera made(kInf, 480, kNaN);
    EXPECT_EQ(made.width(), 0.0f);
    EXPECT_EQ(made.focalFactor(), 1.0f);
}

TEST(PinholeCamera, SetIntrinsicsTests) {
    PinholeCamera cam(640, 480, 1.0f);
    const Matrix3x3 base(600, 0, 0, 0, 600, 0, 320, 240, 1);
    struct Case {
        int index;
        float value;
        bool accepted;
    } cases[] = {
        {3, 5.0f, true},       // skew is not tested
        {8, 1.01f, false},     // K[2][2] off 1
        {8, 1.0005f, true},
        {0, 0.0005f, false},   // fx
        {4, 0.0f, false},      // fy
        {6, 0.0f, false},      // cx
        {7, -1.0f, false},     // cy
        {1, 0.002f, false},    // K[0][1]
        {2, -0.002f, false},   // K[0][2]
        {5, 0.0009f, true},    // K[1][2] within 0.001
    };
    for (const Case& c : cases) {
        // Starts from the valid matrix each time, so a case is decided by its single changed entry
        // and not by earlier ones.
        Matrix3x3 M = base;
        M.m[c.index] = c.value;
        EXPECT_EQ(cam.setIntrinsics(M), c.accepted) << c.index << " " << c.value;
    }
    ASSERT_TRUE(cam.setIntrinsics(Matrix3x3(600, 0, 0, 0, 540, 0, 320, 240, 1)));
    // The factor is the geometric mean of the two focal lengths over the larger side: sqrt(600 *
    // 540) / 640, about 0.889.
    EXPECT_FLOAT_EQ(cam.focalFactor(), std::sqrt(600.0f * 540.0f) / 640.0f);
    EXPECT_LT(posetest::maxDifference(cam.intrinsics() * cam.inverseIntrinsics(), kIdentityMatrix3x3), 1e-6f);
    // Without a valid size the factor stays.
    PinholeCamera unsized(0, 0, 0.7f);
    // The matrix is accepted, but with no frame size there is nothing to divide the focal length
    // by.
    ASSERT_TRUE(unsized.setIntrinsics(base));
    EXPECT_FLOAT_EQ(unsized.focalFactor(), 0.7f);
}

TEST(PinholeCamera, FocalFactor) {
    PinholeCamera cam(640, 480, 1.0f);
    EXPECT_FALSE(cam.setFocalFactor(0.001f));
    EXPECT_TRUE(cam.setFocalFactor(0.5f));
    EXPECT_FLOAT_EQ(cam.intrinsics()[0], 320.0f);
    // The factor is 0.5 / tan(angle / 2): 0.5 for 90 degrees and about 0.866 for 60.
    EXPECT_NEAR(focalFromFieldOfView(90.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(focalFromFieldOfView(60.0f), 0.5f / std::tan(float(M_PI) / 6), 1e-6f);
    // A result of -1 marks an angle outside the accepted range. The four calls here bracket its
    // limits, near 0.05 and just below 180 degrees.
    EXPECT_EQ(focalFromFieldOfView(0.05f), -1.0f);
    EXPECT_EQ(focalFromFieldOfView(180.0f), -1.0f);
    EXPECT_GT(focalFromFieldOfView(0.0573f), 0.0f);
    EXPECT_GT(focalFromFieldOfView(179.94f), 0.0f);
    // A horizontal field of view of 90 degrees on a 640 x 480 frame: the edge
    // pixel column lies at 45 degrees.
    ASSERT_TRUE(cam.setFocalFactor(focalFromFieldOfView(90.0f)));
    const Vector3f ray = cam.pixelToRay(Point16(640, 240));
    // The factor 0.5 gives a focal length of 320, so the ray slope is (640 - 320) / 320 = 1.
    EXPECT_NEAR(ray.x / ray.z, 1.0f, 1e-6f);
}

TEST(PinholeCamera, ProjectToPixelRoundsHalvesUp) {
    PinholeCamera cam(640, 480, 1.0f);
    // The principal point cannot be 0, which setIntrinsics rejects, so 0.5 is used; it also puts
    // whole-number points exactly on a rounding tie.
    ASSERT_TRUE(cam.setIntrinsics(Matrix3x3(1, 0, 0, 0, 1, 0, 0.5f, 0.5f, 1)));
    // The pixel is (x / z, y / z) + 0.5: u = 10.5 gives 11, u = -0.5 gives 0.
    EXPECT_EQ(cam.projectToPixel({10, -1, 1}).x, 11);
    // The tie at -0.5 goes up to 0. Rounding halves away from zero would give -1.
    EXPECT_EQ(cam.projectToPixel({10, -1, 1}).y, 0);
    // Negative values need a true floor: adding 0.5 to -1.1 and cutting off the fraction would
    // give 0.
    EXPECT_EQ(cam.projectToPixel({-3.2f, 2, 2}).x, -1);  // -1.1 rounds to -1
    EXPECT_EQ(cam.projectToPixel({-3.2f, 2, 2}).y, 2);   // 1.5 rounds to 2
}

TEST(PinholeCamera, ProjectionInvertsUnprojection) {
    std::mt19937 rng(21);
    for (float factor : {0.6f, 1.0f, 1.7f}) {
        PinholeCamera cam(640, 480, factor);
        for (int trial = 0; trial < 500; ++trial) {
            // The range reaches 50 pixels or more beyond the frame, so projection must not clip to
            // the image.
            const Point16 p(int(posetest::uniform(rng, -50, 700)), int(posetest::uniform(rng, -50, 530)));
            const float z = posetest::uniform(rng, 0.2f, 50.0f);
            // Scaling the ray by a depth must not matter, since projection divides it out.
            // Rounding then has to recover the exact integer pixel.
            const Point16 back = cam.projectToPixel(cam.pixelToRay(p) * z);
            EXPECT_EQ(back.x, p.x);
            EXPECT_EQ(back.y, p.y);
            expectVectorNear(cam.homogeneousToRay({float(p.x), float(p.y), 1}), cam.pixelToRay(p), 0);
        }
    }
}

TEST(PinholeCamera, ProjectionSaturatesAtTheCameraPlane) {
    const PinholeCamera cam(640, 480, 1.0f);
    // In the camera plane (w = 0): a direction, far outside the frame.
    const Point16 atPlane = cam.projectToPixel({1, -1, 0});
    // Dividing by w = 0 has no finite result, so each coordinate goes to the 16-bit limit on the
    // side of its sign.
    EXPECT_EQ(atPlane.x, 32767);
    EXPECT_EQ(atPlane.y, -32768);
    // The horizontal position would be about 640 million, which is also limited to the largest
    // 16-bit value.
    const Point16 far = cam.projectToPixel({1e6f, 0, 1});
    EXPECT_EQ(far.x, 32767);
    const Point16 nan = cam.projectToPixel({0, 0, 0});
    // Here the division is 0 / 0, which has no sign to follow; both coordinates take the lowest
    // value.
    EXPECT_EQ(nan.x, -32768);
    EXPECT_EQ(nan.y, -32768);
    // A ray direction in the camera plane unprojects without division.
    const Vector3f dir = cam.homogeneousToRay({1, 0, 0});
    EXPECT_TRUE(std::isfinite(dir.x));
    EXPECT_EQ(dir.z, 0.0f);
}

TEST(PinholeCamera, CopiesAndAssignment) {
    std::mt19937 rng(22);
    PinholeCamera cam(640, 480, 1.3f);
    cam.pose.setFromMatrix4x4(posetest::randomViewingPose(rng).matrix());
    const PinholeCamera copy(cam);
    EXPECT_EQ(copy.intrinsics(), cam.intrinsics());
    EXPECT_EQ(copy.inverseIntrinsics(), cam.inverseIntrinsics());
    EXPECT_EQ(copy.focalFactor(), 1.3f);
    EXPECT_EQ(copy.pose.flags(), Pose::kQuaternionValid);
    // The rotation is compared with a small tolerance, not for equality, because the copy's flags
    // report a valid quaternion as its form.
    EXPECT_LT(posetest::maxDifference(copy.pose.rotationMatrix(), cam.pose.rotationMatrix()), 2e-6f);
    PinholeCamera other(10, 10, 1.0f);
    other = cam;
    EXPECT_EQ(other.pose.flags(), cam.pose.flags());
    EXPECT_EQ(other.width(), 640.0f);
    EXPECT_EQ(other.aspectTerm(), cam.aspectTerm());
    // Self-assignment must leave the camera intact.
    other = other;
    EXPECT_EQ(other.intrinsics(), cam.intrinsics());
    // Deleting through the base releases the camera.
    PoseHolder* holder = new PinholeCamera(cam);
    // Well defined only when the base class has a virtual destructor.
    delete holder;
}
