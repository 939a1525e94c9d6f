#include <gtest/gtest.h>

#include <cmath>

#include "RegionOfInterest.h"
#include "qor/PinholeCamera.h"
#include "qor/SimilarityTransformation.h"

namespace {

Rect16 rect(const RegionOfInterest& r) { return r.pixelRect; }

void expectRect(const RegionOfInterest& r, int x0, int y0, int x1, int y1) {
    EXPECT_EQ(r.pixelRect.x0, x0);
    EXPECT_EQ(r.pixelRect.y0, y0);
    EXPECT_EQ(r.pixelRect.x1, x1);
    EXPECT_EQ(r.pixelRect.y1, y1);
}

// A float region whose projection through a camera of focal f and centre
// (cx, cy) is the pixel rectangle (x0, y0, x1, y1).
void setProjected(RegionOfInterest& r, const PinholeCamera& cam, float x0, float y0, float x1, float y1) {
    const float f = cam.intrinsics().m[0], cx = cam.intrinsics().m[6], cy = cam.intrinsics().m[7];
    // Half a pixel inside, so that truncation lands on the wanted integers.
    r.setNormalized({(x0 + 0.5f - cx) / f, (y0 + 0.5f - cy) / f}, {(x1 + 0.5f - cx) / f, (y1 + 0.5f - cy) / f});
}

}  // namespace

TEST(RegionOfInterest, Construction) {
    RegionOfInterest r;
    expectRect(r, 0, 0, 0, 0);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.normalizedValid, 0);
    EXPECT_EQ(r.tracker, nullptr);
    EXPECT_EQ(r.normalizedRect.x0, 0.0f);
    EXPECT_EQ(r.normalizedRect.y1, 0.0f);
}

TEST(RegionOfInterest, SetFromCorners) {
    RegionOfInterest r;
    r.setFromCorners(Point16(5, 5), Point16(5, 5));
    EXPECT_EQ(r.valid, 1);
    expectRect(r, 5, 5, 5, 5);
    r.setFromCorners(Point16(1, 2), Point16(30, 40));
    EXPECT_EQ(r.valid, 1);
    expectRect(r, 1, 2, 30, 40);
    const Point16 refused[][2] = {{Point16(5, 5), Point16(5, 9)}, {Point16(5, 5), Point16(9, 5)},
                                  {Point16(5, 5), Point16(4, 9)}, {Point16(5, 5), Point16(9, 4)}};
    for (const auto& c : refused) {
        r.setFromCorners(Point16(1, 2), Point16(30, 40));
        r.setFromCorners(c[0], c[1]);
        EXPECT_EQ(r.valid, 0);
        expectRect(r, 1, 2, 30, 40);
    }
    EXPECT_EQ(r.normalizedValid, 0);
}

TEST(RegionOfInterest, SetNormalized) {
    RegionOfInterest r;
    r.setNormalized({-0.2f, -0.1f}, {0.3f, 0.25f});
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.normalizedValid, 1);
    EXPECT_EQ(r.normalizedRect.x0, -0.2f);
    EXPECT_EQ(r.normalizedRect.y1, 0.25f);
    r.setNormalized({0.1f, 0.0f}, {0.1f, 0.5f});  // equal x
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.normalizedValid, 0);
    EXPECT_EQ(r.normalizedRect.x0, -0.2f);
    expectRect(r, 0, 0, 0, 0);
}

TEST(RegionOfInterest, ClipToImageTable) {
    struct Case {
        Rect16 in;
        bool validBefore;
        Rect16 out;
        bool validAfter;
    };
    const Case cases[] = {
        {Rect16(-10, 20, 700, 500), true, Rect16(0, 20, 640, 480), true},
        {Rect16(700, 20, 800, 50), true, Rect16(700, 20, 640, 50), false},
        {Rect16(10, 10, 10, 10), true, Rect16(10, 10, 10, 10), true},
        {Rect16(-10, 20, 700, 500), false, Rect16(0, 20, 640, 480), false},  // never sets valid
        {Rect16(10, 500, 20, 600), true, Rect16(10, 500, 20, 480), false},
        {Rect16(-20, -20, -5, -5), true, Rect16(0, 0, -5, -5), false},
    };
    for (const Case& c : cases) {
        RegionOfInterest r;
        r.pixelRect = c.in;
        r.valid = c.validBefore;
        r.clipToImage(640, 480);
        EXPECT_EQ(rect(r), c.out) << c.in.x0 << "," << c.in.y0 << "," << c.in.x1 << "," << c.in.y1;
        EXPECT_EQ(r.valid != 0, c.validAfter);
    }
}

TEST(RegionOfInterest, TrackingKeepsOneTracker) {
    RegionOfInterest r;
    r.setNormalized({0.0f, 0.0f}, {0.1f, 0.1f});
    r.enableTracking(true);
    EXPECT_EQ(r.valid, 0);
    ASSERT_NE(r.tracker, nullptr);
    EXPECT_EQ(r.tracker->algorithm(), SimilarityAlgorithm::OnePointAlgorithm);
    SimilarityTransformation* first = r.tracker;
    r.valid = 1;
    r.enableTracking(true);
    EXPECT_EQ(r.tracker, first);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.normalizedValid, 1);
    r.valid = 1;
    r.enableTracking(false);
    EXPECT_EQ(r.tracker, nullptr);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.normalizedValid, 1);
    r.enableTracking(true);  // the destructor deletes this one
}

TEST(RegionOfInterest, ShiftMovesOnlyFollowedRegions) {
    RegionOfInterest pixel;
    pixel.setFromCorners(Point16(10, 10), Point16(50, 50));
    pixel.normalizedRect = {0.1f, 0.2f, 0.3f, 0.4f};
    pixel.shift(0.05f, -0.05f);
    EXPECT_EQ(pixel.normalizedRect.x0, 0.1f);
    EXPECT_EQ(pixel.normalizedRect.y1, 0.4f);

    RegionOfInterest floating;
    floating.setNormalized({0.1f, 0.2f}, {0.3f, 0.4f});
    floating.shift(0.05f, -0.05f);
    EXPECT_FLOAT_EQ(floating.normalizedRect.x0, 0.15f);
    EXPECT_FLOAT_EQ(floating.normalizedRect.x1, 0.35f);
    EXPECT_FLOAT_EQ(floating.normalizedRect.y0, 0.15f);
    EXPECT_FLOAT_EQ(floating.normalizedRect.y1, 0.35f);
    floating.valid = 0;
    floating.shift(1.0f, 1.0f);
    EXPECT_FLOAT_EQ(floating.normalizedRect.x0, 0.15f);

    RegionOfInterest tracked;
    tracked.enableTracking(true);
    tracked.normalizedRect = {0.1f, 0.2f, 0.3f, 0.4f};
    tracked.shift(1.0f, 1.0f);  // not valid
    EXPECT_EQ(tracked.normalizedRect.x0, 0.1f);
    tracked.valid = 1;
    tracked.shift(1.0f, 1.0f);
    EXPECT_FLOAT_EQ(tracked.normalizedRect.x0, 1.1f);
}

TEST(RegionOfInterest, ProjectionThroughTheCamera) {
    const PinholeCamera cam(640.0f, 480.0f, 1.0f);  // f = 640, centre (320, 240)
    RegionOfInterest r;
    // (0, 0) of the plane is the image centre; a region of 0.1 is 64 pixels.
    r.setNormalized({0.0f, 0.0f}, {0.1f, 0.1f});
    r.projectToCamera(cam);
    EXPECT_EQ(r.valid, 1);
    expectRect(r, 320, 240, 384, 304);
    EXPECT_EQ(r.normalizedValid, 1);
}

// The size window: 30 <= w, h < min(width / 2, 400), the limit from the width.
TEST(RegionOfInterest, ProjectionSizeWindow) {
    struct Case {
        float camW, camH;
        int x0, y0, x1, y1;
        bool valid;
    };
    const Case cases[] = {
        {640, 480, 100, 100, 419, 130, true},    // 319 x 30
        {640, 480, 100, 100, 420, 130, false},   // 320 x 30
        {640, 480, 100, 100, 129, 200, false},   // 29 x 100
        {640, 480, 100, 100, 130, 129, false},   // 30 x 29
        {1920, 1080, 100, 100, 499, 499, true},  // 399 x 399
        {1920, 1080, 100, 100, 500, 200, false}, // 400
        {480, 640, 100, 100, 200, 350, false},   // portrait: limit 240 from the width
        {480, 640, 100, 100, 200, 339, true},
        {58, 200, 10, 10, 40, 40, false},        // narrower than 60: never valid
        {640, 480, -50, 100, 100, 200, true},    // clipped at the left to 100 wide
    };
    for (const Case& c : cases) {
        const PinholeCamera cam(c.camW, c.camH, 1.0f);
        RegionOfInterest r;
        setProjected(r, cam, float(c.x0), float(c.y0), float(c.x1), float(c.y1));
        r.projectToCamera(cam);
        EXPECT_EQ(r.valid != 0, c.valid) << c.camW << "x" << c.camH << " " << c.x0 << "," << c.y0 << "," << c.x1
                                         << "," << c.y1 << " -> " << r.pixelRect.x0 << "," << r.pixelRect.y0
                                         << "," << r.pixelRect.x1 << "," << r.pixelRect.y1;
    }
}

TEST(RegionOfInterest, PixelRegionIsOnlyClipped) {
    const PinholeCamera cam(640.0f, 480.0f, 1.0f);
    RegionOfInterest focus;
    focus.setFromCorners(Point16(600, 10), Point16(700, 20));  // 10 pixels high: no size window here
    focus.projectToCamera(cam);
    EXPECT_EQ(focus.valid, 1);
    expectRect(focus, 600, 10, 640, 20);
}

TEST(RegionOfInterest, InvalidTrackedRegionIsLeftAlone) {
    const PinholeCamera cam(640.0f, 480.0f, 1.0f);
    RegionOfInterest r;
    r.enableTracking(true);
    r.pixelRect = Rect16(-10, -10, 900, 900);
    r.normalizedRect = {0.0f, 0.0f, 0.1f, 0.1f};
    r.projectToCamera(cam);
    expectRect(r, -10, -10, 900, 900);
    EXPECT_EQ(r.valid, 0);
}

// Projected corners far outside the 16-bit range saturate instead of wrapping;
// a corner behind the camera has no pixel and invalidates the region.
TEST(RegionOfInterest, ProjectionSaturatesAndRejectsCornersBehindTheCamera) {
    const PinholeCamera cam(640.0f, 480.0f, 1.0f);
    RegionOfInterest wide;
    // x1 = 100 image widths right: 64000 + 320 pixels, beyond int16.
    wide.setNormalized({0.0f, 0.0f}, {100.0f, 0.1f});
    wide.projectToCamera(cam);
    EXPECT_EQ(wide.pixelRect.x1, 640);  // saturated, then clipped (a wrap would give a negative x1)
    EXPECT_EQ(wide.pixelRect.x0, 320);
    EXPECT_EQ(wide.valid, 0);  // 320 wide is not below the limit 320

    RegionOfInterest left;
    left.setNormalized({-100.0f, 0.0f}, {0.2f, 0.1f});
    left.projectToCamera(cam);
    EXPECT_EQ(left.pixelRect.x0, 0);
    EXPECT_EQ(left.pixelRect.x1, 448);

    // A camera matrix with a small third-column term (still a valid camera)
    // sends a far corner to Z <= 0: it has no pixel.
    PinholeCamera tilted(640.0f, 480.0f, 1.0f);
    Matrix3x3 K = tilted.intrinsics();
    K.m[2] = 0.001f;
    ASSERT_TRUE(tilted.setIntrinsics(K));
    RegionOfInterest behind;
    behind.setNormalized({-2000.0f, 0.0f}, {0.1f, 0.1f});
    behind.projectToCamera(tilted);
    EXPECT_EQ(behind.valid, 0);
    // The same region through the plain camera only fails the size window at
    // the clipped corner, which is in front of the camera.
    RegionOfInterest front;
    front.setNormalized({-0.1f, 0.0f}, {0.1f, 0.1f});
    front.projectToCamera(tilted);
    EXPECT_EQ(front.valid, 1);

    // Coordinates written directly (the map's region step) that are not numbers.
    RegionOfInterest broken;
    broken.enableTracking(true);
    broken.normalizedRect = {std::nanf(""), 0.0f, 0.1f, 0.1f};
    broken.valid = 1;
    broken.projectToCamera(cam);
    EXPECT_EQ(broken.valid, 0);
}
