#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Image.h"
#include "KeyframeScores.h"
#include "pose_test_util.h"
#include "qor/Surface.h"

using namespace posetest;

namespace {

// A smooth texture of the target plane Z = 1.
float texture(float x, float y) {
    const float v = 128.0f + 55.0f * std::sin(4.0f * x + 1.3f * y) + 40.0f * std::cos(5.5f * y - 2.0f * x) +
                    20.0f * std::sin(9.0f * x * y);
    return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
}

// The plane seen by a camera whose intrinsics are those frameCorrelation
// assumes: focal length max(W, H), centre (W / 2, H / 2). Rays that miss the
// plane see grey.
std::vector<uint8_t> renderPlane(const RigidPose& pose, int W, int H) {
    const float f = float(std::max(W, H));
    const Matrix3x3 Rt = transpose3x3(pose.R);
    const Vector3f C = pose.centre();
    std::vector<uint8_t> out(size_t(W) * H);
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            const Vector3f D = times(Vector3f{(px - W * 0.5f) / f, (py - H * 0.5f) / f, 1.0f}, Rt);
            const float lambda = (1.0f - C.z) / D.z;
            float v = 128.0f;
            if (lambda > 0.0f) v = texture(C.x + lambda * D.x, C.y + lambda * D.y);
            out[size_t(py) * W + px] = uint8_t(std::lround(v));
        }
    return out;
}

// Frames are not copied: the test fills one in place.
void makeFrame(Frame& frame, const std::vector<uint8_t>& pixels, int W, int H, const RigidPose& pose) {
    frame.image = createImage(pixels.data(), uint16_t(W), uint16_t(H), media::FORMAT_GRAY8);
    frame.camera.pose = Pose(pose.matrix());
}

RigidPose poseAt(Vector3f t, Matrix3x3 R = Matrix3x3()) {
    RigidPose p;
    p.R = R;
    p.t = t;
    return p;
}

// Hit for image points left of x = 0.
class LeftHalfSurface : public Surface {
public:
    float hitTest(const Point2f& image, const Pose&) const override { return image.x < 0.0f ? -1.0f : 1.0f; }
    bool intersect(const Point2f&, const Pose&, float&, Vector3f&) const override { return false; }
    float hitPoint(const Point2f&, const Pose&, Vector3f&) const override { return 1.0f; }
    float visibleArea(const Pose&, const PolygonSurface&) const override { return 0.0f; }
    bool surfacePoint(const Point2f&, Vector3f&, const Pose&) const override { return false; }
    bool normalAt(const Vector3f&, Vector3f&) const override { return false; }
};

}  // namespace

TEST(FrameCorrelation, AFrameWithItselfIsOne) {
    const RigidPose pose = poseAt({0.0f, 0.0f, 1.0f});
    const int W = 320, H = 240;
    Frame frame;
    makeFrame(frame, renderPlane(pose, W, H), W, H, pose);
    EXPECT_NEAR(frameCorrelation(frame, frame, 80), 1.0f, 1e-5f);
    // The inverted image anticorrelates.
    std::vector<uint8_t> pixels = renderPlane(pose, W, H);
    for (uint8_t& p : pixels) p = uint8_t(255 - p);
    Frame inverted;
    makeFrame(inverted, pixels, W, H, pose);
    EXPECT_NEAR(frameCorrelation(frame, inverted, 80), -1.0f, 2e-3f);
}

TEST(FrameCorrelation, TwoViewsOfThePlaneCorrelate) {
    const int W = 320, H = 240;
    const RigidPose key = poseAt({0.0f, 0.0f, 1.0f});
    const RigidPose moved = poseAt({0.15f, -0.05f, 1.1f}, rodrigues({0, 1, 0}, 0.15));
    Frame a;
    makeFrame(a, renderPlane(key, W, H), W, H, key);
    Frame b;
    makeFrame(b, renderPlane(moved, W, H), W, H, moved);
    EXPECT_GT(frameCorrelation(a, b, 80), 0.9f);
    // The same images with the wrong relative pose do not.
    Frame wrong;
    makeFrame(wrong, renderPlane(moved, W, H), W, H, poseAt({-0.3f, 0.2f, 1.0f}));
    EXPECT_LT(frameCorrelation(a, wrong, 80), 0.5f);
}

// With the target twice as large in the current frame the loop runs over the
// current image, whichever frame is passed as the keyframe: both orders give
// the same score.
TEST(FrameCorrelation, RunsOverTheLargerView) {
    const int W = 320, H = 240;
    const RigidPose far = poseAt({0.05f, 0.0f, 1.0f});  // depth 2
    const RigidPose near = poseAt({0.0f, 0.02f, 0.0f});  // depth 1
    Frame a;
    makeFrame(a, renderPlane(far, W, H), W, H, far);
    Frame b;
    makeFrame(b, renderPlane(near, W, H), W, H, near);
    const float ab = frameCorrelation(a, b, 80), ba = frameCorrelation(b, a, 80);
    EXPECT_GT(ab, 0.9f);
    EXPECT_NEAR(ab, ba, 1e-4f);
    // At full resolution (minSize above the width: level 0) the near view's
    // 76800 pixels nearly all overlap, the far view's only about a quarter:
    // the score needs at least 30000, which only the near view's loop reaches.
    EXPECT_GT(frameCorrelation(a, b, 30000), 0.9f);
    EXPECT_GT(frameCorrelation(b, a, 30000), 0.9f);
}

TEST(FrameCorrelation, MissingImagesAndSmallOverlap) {
    const RigidPose pose = poseAt({0.0f, 0.0f, 1.0f});
    const int W = 100, H = 80;
    Frame frame;
    makeFrame(frame, renderPlane(pose, W, H), W, H, pose);
    Frame empty;
    empty.camera.pose = Pose(pose.matrix());
    EXPECT_EQ(frameCorrelation(frame, empty, 80), 0.0f);
    EXPECT_EQ(frameCorrelation(empty, frame, 80), 0.0f);
    // Level 0 has only 8000 pixels.
    EXPECT_EQ(frameCorrelation(frame, frame, 10000), 0.0f);
    // A current camera turned away from the target: no overlap at all.
    Frame away;
    makeFrame(away, renderPlane(pose, W, H), W, H, poseAt({5.0f, 0.0f, 1.0f}));
    EXPECT_EQ(frameCorrelation(frame, away, 0), 0.0f);
    EXPECT_EQ(frameCorrelation(frame, away, -5), 0.0f);
}

// The level is chosen by width: a narrow, very tall frame keeps many rows,
// whose sums of squares pass 2^32.
TEST(FrameCorrelation, TallFramesDoNotOverflowTheSums) {
    const int W = 128, H = 65000;
    std::vector<uint8_t> pixels(size_t(W) * H);
    std::mt19937 rng(1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) pixels[size_t(y) * W + x] = uint8_t(200 + 50 * std::sin(0.3 * x + 0.11 * y));
    const RigidPose pose = poseAt({0.0f, 0.0f, 1.0f});
    Frame frame;
    makeFrame(frame, pixels, W, H, pose);
    ASSERT_TRUE(frame.image);
    EXPECT_NEAR(frameCorrelation(frame, frame, 80), 1.0f, 1e-4f);
}

TEST(MatchRecords, CountsHitsOnTheObjectsSurface) {
    Frame frame;
    frame.camera = PinholeCamera(200.0f, 100.0f, 1.0f);  // K: f = 200, centre (100, 50)
    for (int x : {10, 20, 150, 180, 30}) {
        Keypoint k;
        k.x = int16_t(x);
        k.y = 50;
        frame.keypoints.push_back(k);
    }
    LeftHalfSurface left;
    FrameObjectEntry entry;
    entry.index = 7;
    entry.figure = &left;
    FrameObjectEntry bare;
    bare.index = 8;
    frame.objects[0] = entry;
    frame.objects[1] = bare;
    frame.objects[2] = FrameObjectEntry{};

    // Records: active unless number <= 0; frame keypoints 0, 1 and 4 are left of the centre.
    std::vector<MatchRecord> records(7);
    const int map[7] = {1, 0, 3, 4, -2, 6, 7};
    const int key[7] = {0, 1, 2, 99, 4, -1, 4};
    for (int i = 0; i < 7; ++i) {
        records[size_t(i)].number = map[i];
        records[size_t(i)].queryIndex = key[i];
    }
    MatchRecordBuffer buffer;
    buffer.wrap(records.data(), 7);
    buffer.count = 7;
    // Hits come from records 0 and 6 only (1 and 4 are not in use, 3 and 5 name no keypoint).
    EXPECT_TRUE(evaluateMatchRecords(buffer, &frame, 7, 2));
    EXPECT_FALSE(evaluateMatchRecords(buffer, &frame, 7, 3));
    EXPECT_TRUE(evaluateMatchRecords(buffer, &frame, 7, 0));
    EXPECT_TRUE(evaluateMatchRecords(buffer, &frame, 7, -3));
    EXPECT_FALSE(evaluateMatchRecords(buffer, &frame, 8, 1));     // no surface
    EXPECT_FALSE(evaluateMatchRecords(buffer, &frame, 9, 1));     // no such object
    EXPECT_FALSE(evaluateMatchRecords(buffer, &frame, -1, 1));    // the end marker
    EXPECT_FALSE(evaluateMatchRecords(buffer, nullptr, 7, 1));
    MatchRecordBuffer none;
    none.count = 3;
    EXPECT_FALSE(evaluateMatchRecords(none, &frame, 7, 0));
    // No hit at all: false even with nothing required.
    std::vector<MatchRecord> right(1);
    right[0].number = 1;
    right[0].queryIndex = 2;
    MatchRecordBuffer rightBuffer;
    rightBuffer.wrap(right.data(), 1);
    rightBuffer.count = 1;
    EXPECT_FALSE(evaluateMatchRecords(rightBuffer, &frame, 7, 0));
}

TEST(MatchRecords, PlaneSurfaceInFrontOfTheCamera) {
    Frame frame;
    frame.camera = PinholeCamera(200.0f, 100.0f, 1.0f);
    Keypoint k;
    k.x = 120;
    k.y = 40;
    frame.keypoints.assign(3, k);
    PlaneSurface plane;
    ASSERT_TRUE(plane.set({0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 5.0f}));
    FrameObjectEntry entry;
    entry.index = 0;
    entry.figure = &plane;
    frame.objects[0] = entry;
    std::vector<MatchRecord> records(3);
    for (int i = 0; i < 3; ++i) {
        records[size_t(i)].number = i + 1;
        records[size_t(i)].queryIndex = i;
    }
    MatchRecordBuffer buffer;
    buffer.wrap(records.data(), 3);
    buffer.count = 3;
    EXPECT_TRUE(evaluateMatchRecords(buffer, &frame, 0, 3));
    // Facing away: every ray misses.
    ASSERT_TRUE(plane.set({0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 5.0f}));
    EXPECT_FALSE(evaluateMatchRecords(buffer, &frame, 0, 1));
}

TEST(PlaneView, HeldViewsAndComparisons) {
    // Rows (1, 0, m02), (0, 1, m12), row 2 = n + e: n = (-m02, -m12, 1).
    auto plane = [](float m02, float m12, Vector3f e) {
        const Vector3f n = {-m02, -m12, 1.0f};
        return Matrix3x3(1, 0, m02, 0, 1, m12, n.x + e.x, n.y + e.y, n.z + e.z);
    };
    const Vector3f alongX = {1, 0, 0}, alongZ = {0, 0, 1};
    // f(a) = 0.95, g(a) = 0.01: a is kept whatever b is.
    const Matrix3x3 held = plane(0.95f, 0.0f, {0.1f, 0.0f, 0.0f});
    EXPECT_FALSE(isBetterPlaneView(held, plane(2.0f, 0.0f, {0, 0, 0}), alongX));
    EXPECT_FALSE(isBetterPlaneView(held, plane(0.0f, 0.0f, {0, 0, 0}), alongX));
    // Otherwise b is better when f grows and g does not.
    const Matrix3x3 a = plane(0.0f, 0.0f, {0.0f, 0.3f, 0.5f});  // f = 0.5, g = 0.34 along z
    EXPECT_TRUE(isBetterPlaneView(a, plane(0.0f, 0.0f, {0.0f, 0.0f, 0.58f}), alongZ));  // f 0.58, g 0.3364
    EXPECT_TRUE(isBetterPlaneView(a, plane(0.0f, 0.0f, {0.0f, 0.0f, -0.55f}), alongZ));  // f 0.55, g 0.3025
    EXPECT_FALSE(isBetterPlaneView(a, plane(0.0f, 0.0f, {0.0f, 0.0f, 0.4f}), alongZ));  // f smaller
    EXPECT_FALSE(isBetterPlaneView(a, plane(0.0f, 0.0f, {0.5f, 0.0f, 0.6f}), alongZ));  // g larger
    EXPECT_FALSE(isBetterPlaneView(a, a, alongZ));
}
