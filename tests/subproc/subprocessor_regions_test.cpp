// Regions of interest, motion input, overlay segments and planar scenes of the
// sub-processor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ObjectDescriptor.h"
#include "SubProcessor.h"
#include "math/captured_log.h"
#include "qor/numeric.h"
#include "subproc_fakes.h"

using namespace subproctest;

namespace {

// A barcode-mode sub-processor in state 'L' with a localizer whose detector
// has both regions, a camera of the given size and focal factor.
struct RegionRig {
    SubProcessor sp;
    ScriptedMap* loc = new ScriptedMap("Loc");
    FakeDetector* detector = new FakeDetector(true);

    RegionRig(float width, float height, float focal, bool withPatch = false) {
        sp.setModuleKind("Barcode");
        loc->setDetector(detector);
        sp.setLocalizer(loc);
        if (withPatch) sp.setPatchTracker(new ScriptedMap("Patch"));
        sp.camera.setFocalFactor(focal);
        sp.camera.setImageSize(width, height);
        sp.restart();
    }
};

}  // namespace

TEST(SubProcessorRegions, FrameMotionShiftsOrInvalidatesTheSuggestedRegion) {
    RegionRig r(640, 480, 1.0f, true);
    RegionOfInterest* region = r.detector->suggested;
    region->setNormalized(Point2f{0.1f, 0.1f}, Point2f{0.2f, 0.3f});
    const float small[2] = {0.03f, 0.04f};  // length 0.05
    EXPECT_TRUE(r.sp.setFrameMotion(1, small));
    EXPECT_EQ(r.sp.motionAvailable, 1);
    EXPECT_FLOAT_EQ(region->normalizedRect.x0, 0.13f);
    EXPECT_FLOAT_EQ(region->normalizedRect.y1, 0.34f);
    const float large[2] = {0.05f, 0.01f};
    EXPECT_FALSE(r.sp.setFrameMotion(0, large));
    EXPECT_EQ(r.sp.previousFrameQuality, 1);
    EXPECT_EQ(r.sp.frameQuality, 0);
    EXPECT_EQ(region->valid, 1);
    // No motion estimate: the region is dropped; small motion is assumed.
    EXPECT_TRUE(r.sp.setFrameMotion(1, nullptr));
    EXPECT_EQ(r.sp.motionAvailable, 0);
    EXPECT_EQ(region->valid, 0);

    RegionRig plain(640, 480, 1.0f, false);
    EXPECT_FALSE(plain.sp.setFrameMotion(1, small));
    EXPECT_FALSE(plain.sp.setFrameMotion(1, nullptr));
}

TEST(SubProcessorRegions, SuggestedRegionInCentredUnitsUnderAChangedFieldOfView) {
    // The barcode detector keeps its suggested region in camera-plane
    // coordinates: the centred rectangle of the code divided by the focal
    // factor. Read back, it is the code's rectangle in centred units again.
    for (float focal : {1.0f, 2.0f, 0.6f}) {
        RegionRig r(640, 480, focal);
        const float s = 640.0f;
        const float x0 = (200.0f - 320.0f) / s, y0 = (100.0f - 240.0f) / s;
        const float x1 = (330.0f - 320.0f) / s, y1 = (260.0f - 240.0f) / s;
        r.detector->suggested->setNormalized(Point2f{x0 / focal, y0 / focal}, Point2f{x1 / focal, y1 / focal});
        float out[4];
        ASSERT_TRUE(r.sp.suggestedROI(out));
        EXPECT_NEAR(out[0], x0, 1e-6f) << focal;
        EXPECT_NEAR(out[1], y0, 1e-6f);
        EXPECT_NEAR(out[2], x1, 1e-6f);
        EXPECT_NEAR(out[3], y1, 1e-6f);
        // Through the camera these are the code's pixels.
        const Point16 p = r.sp.camera.projectToPixel(Vector3f{out[0] / focal, out[1] / focal, 1.0f});
        EXPECT_EQ(p.x, 200);
        EXPECT_EQ(p.y, 100);
    }
    RegionRig r(640, 480, 1.0f);
    float out[4];
    EXPECT_FALSE(r.sp.suggestedROI(out));  // not valid
    EXPECT_EQ(out[0], -0.5f);
    EXPECT_EQ(out[3], 0.5f);
    r.detector->suggested->setNormalized(Point2f{0.0f, 0.0f}, Point2f{0.1f, 0.1f});
    r.sp.state = 'I';
    EXPECT_FALSE(r.sp.suggestedROI(out));
    EXPECT_FALSE(r.sp.suggestedROI(nullptr));
}

TEST(SubProcessorRegions, TrackedCodeGivesTheSuggestedRegion) {
    RegionRig r(640, 480, 2.0f);
    TrackedTarget t(1, nullptr);
    r.sp.objects.targets.push_back(&t);
    r.sp.currentTarget = 0;
    r.sp.state = 'T';
    // Seen straight on at depth 2, moved by (0.2, 0.1): corners (u + 0.2, v + 0.1) / 2 times F.
    Pose pose;
    pose.setRotationMatrix(Matrix3x3(), Vector3f{0.2f, 0.1f, 1.0f});
    t.setMeasurement(pose, 1.0f);
    float out[4];
    ASSERT_TRUE(r.sp.suggestedROI(out));
    EXPECT_NEAR(out[0], 2.0f * (-0.5f + 0.2f) / 2.0f, 1e-6f);
    EXPECT_NEAR(out[1], 2.0f * (-0.5f + 0.1f) / 2.0f, 1e-6f);
    EXPECT_NEAR(out[2], 2.0f * (0.5f + 0.2f) / 2.0f, 1e-6f);
    EXPECT_NEAR(out[3], 2.0f * (0.5f + 0.1f) / 2.0f, 1e-6f);

    // All corners right of 0.5: x0 stays at its start 0.5.
    pose.setRotationMatrix(Matrix3x3(), Vector3f{3.0f, 0.0f, 0.0f});
    t.setMeasurement(pose, 1.0f);
    ASSERT_TRUE(r.sp.suggestedROI(out));
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_GT(out[2], 0.5f);
    // All corners left of -0.5: x1 stays at its start -0.5.
    pose.setRotationMatrix(Matrix3x3(), Vector3f{-3.0f, 0.0f, 0.0f});
    t.setMeasurement(pose, 1.0f);
    ASSERT_TRUE(r.sp.suggestedROI(out));
    EXPECT_EQ(out[2], -0.5f);

    // Not the barcode kind, or no valid current target: the whole view.
    r.sp.currentTarget = 3;
    EXPECT_FALSE(r.sp.suggestedROI(out));
    r.sp.currentTarget = 0;
    r.sp.barcodeKind = 0;
    EXPECT_FALSE(r.sp.suggestedROI(out));
    r.sp.objects.targets.clear();
}

TEST(SubProcessorRegions, FocusRegionRoundTrip) {
    for (float focal : {1.0f, 1.5f}) {
        RegionRig r(640, 480, focal);
        EXPECT_TRUE(r.sp.setFocusROI(-0.25f, -0.125f, 0.25f, 0.2f));
        const RegionOfInterest* focus = r.detector->focus;
        EXPECT_EQ(focus->valid, 1);
        // The pixels of the corners (x / F, y / F, 1): 640 F (x / F) + 320 = 640 x + 320.
        EXPECT_EQ(focus->pixelRect.x0, 160);
        EXPECT_EQ(focus->pixelRect.y0, 160);
        EXPECT_EQ(focus->pixelRect.x1, 480);
        EXPECT_EQ(focus->pixelRect.y1, 368);
        float out[4];
        ASSERT_TRUE(r.sp.focusROI(out));
        EXPECT_NEAR(out[0], -0.25f, 1.0f / 640);
        EXPECT_NEAR(out[1], -0.125f, 1.0f / 640);
        EXPECT_NEAR(out[2], 0.25f, 1.0f / 640);
        EXPECT_NEAR(out[3], 0.2f, 1.0f / 640);
    }
    RegionRig r(640, 480, 1.0f);
    r.detector->suggested->setNormalized(Point2f{0.0f, 0.0f}, Point2f{0.1f, 0.1f});
    EXPECT_TRUE(r.sp.setFocusROI(-0.1f, -0.1f, 0.1f, 0.1f));
    EXPECT_EQ(r.detector->suggested->valid, 0);
    // Coordinates that are not numbers are refused; the region stays.
    r.detector->suggested->setNormalized(Point2f{0.0f, 0.0f}, Point2f{0.1f, 0.1f});
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(r.sp.setFocusROI(nan, -0.1f, 0.1f, 0.1f));
    EXPECT_FALSE(r.sp.setFocusROI(-0.1f, -0.1f, inf, 0.1f));
    EXPECT_EQ(r.detector->focus->valid, 1);
    EXPECT_EQ(r.detector->focus->pixelRect.x0, 256);
    EXPECT_EQ(r.detector->suggested->valid, 1);
    r.sp.state = 'T';
    EXPECT_FALSE(r.sp.setFocusROI(-0.1f, -0.1f, 0.1f, 0.1f));
    float out[4];
    EXPECT_FALSE(r.sp.focusROI(out));
    EXPECT_EQ(out[0], -0.5f);

    // A pending restart runs first; without a focus region the call fails.
    SubProcessor bare;
    bare.setModuleKind("Barcode");
    ScriptedMap* loc = new ScriptedMap("Loc");
    loc->setDetector(new FakeDetector(false));
    bare.setLocalizer(loc);
    EXPECT_FALSE(bare.setFocusROI(-0.1f, -0.1f, 0.1f, 0.1f));
    EXPECT_EQ(bare.restartPending, 0);
    EXPECT_EQ(bare.state, uint32_t('L'));
}

TEST(SubProcessorSegments, KeypointsDrawnAsCrossesAndArrows) {
    SubProcessor sp;
    sp.setModuleKind("Barcode");
    ScriptedMap* loc = new ScriptedMap("Loc");
    sp.setLocalizer(loc);
    sp.restart();
    sp.previousState = 'L';
    FramePtr model = FramePtr::share(new Frame());
    model->setImageSize(640, 480);
    model->keypoints = {Keypoint::fromPoint(Point16{100, 100}, 1), Keypoint::fromPoint(Point16{200, 50}, 2)};
    FramePtr f = FramePtr::share(new Frame());
    f->setImageSize(640, 480);
    Keypoint arrow = Keypoint::fromPoint(Point16{320, 240}, 0);
    arrow.kind = 3;
    arrow.angle = 7854;  // pi / 4
    arrow.scale = 64;
    f->keypoints = {arrow, Keypoint::fromPoint(Point16{10, 20}, 0), Keypoint::fromPoint(Point16{30, 40}, 0)};
    // Matches: map keypoint 2 -> query 0 (numbered 1), map keypoint 1 -> query 1 (numbered 0: still free).
    loc->resizeMatches(3);
    loc->matches.record(0).frame = model.get();
    loc->matches.record(0).number = 2;
    loc->matches.record(0).queryIndex = 0;
    loc->matches.record(1).frame = model.get();
    loc->matches.record(1).number = 1;
    loc->matches.record(1).queryIndex = 1;
    loc->matches.record(2).frame = model.get();
    loc->matches.record(2).number = 1;
    loc->matches.record(2).queryIndex = 7;  // not a keypoint of the frame

    sp.collectMatchSegments(f.get());
    ASSERT_EQ(sp.trackedSegments.size(), 2u);
    const Vector3f from = model->camera.pixelToRay(Point16{200, 50});
    const Vector3f to = f->camera.pixelToRay(Point16{320, 240});
    EXPECT_FLOAT_EQ(sp.trackedSegments[0].x0, from.x);
    EXPECT_FLOAT_EQ(sp.trackedSegments[0].y0, from.y);
    EXPECT_FLOAT_EQ(sp.trackedSegments[0].x1, to.x);
    EXPECT_FLOAT_EQ(sp.trackedSegments[0].y1, to.y);
    EXPECT_FLOAT_EQ(sp.trackedSegments[0].z1, to.z);

    sp.collectKeypointSegments(f.get());
    EXPECT_EQ(f->keypoints[0].number, 1);
    EXPECT_EQ(f->keypoints[1].number, 0);
    // The arrow (three segments) joins the tracked ones; two crosses are detected.
    ASSERT_EQ(sp.trackedSegments.size(), 5u);
    ASSERT_EQ(sp.detectedSegments.size(), 4u);
    const float a = 0.7854f, r = 32.0f / 640.0f;
    const DrawSegment& shaft = sp.trackedSegments[2];
    EXPECT_NEAR(shaft.x0, to.x - r * std::cos(a), 1e-3f);
    EXPECT_NEAR(shaft.y1, to.y + r * std::sin(a), 1e-3f);
    const DrawSegment& head = sp.trackedSegments[3];
    EXPECT_NEAR(head.x0, shaft.x1, 1e-6f);
    EXPECT_NEAR(head.x1, shaft.x1 - 0.01f * std::cos(a + 0.5235988f), 1e-3f);
    EXPECT_NEAR(sp.trackedSegments[4].y1, shaft.y1 - 0.01f * std::sin(a - 0.5235988f), 1e-3f);
    const Vector3f k1 = f->camera.pixelToRay(Point16{10, 20});
    EXPECT_FLOAT_EQ(sp.detectedSegments[0].x0, k1.x - 0.005f);
    EXPECT_FLOAT_EQ(sp.detectedSegments[0].y1, k1.y + 0.005f);
    EXPECT_FLOAT_EQ(sp.detectedSegments[1].x0, k1.x + 0.005f);
    EXPECT_FLOAT_EQ(sp.detectedSegments[1].y1, k1.y + 0.005f);

    // The tracker's matches are drawn when the frame started in 'T'; here
    // there is none.
    sp.previousState = 'T';
    sp.collectMatchSegments(f.get());
    EXPECT_TRUE(sp.trackedSegments.empty());
    EXPECT_TRUE(sp.detectedSegments.empty());
    FramePtr empty = FramePtr::share(new Frame());
    sp.collectKeypointSegments(empty.get());
    EXPECT_TRUE(sp.detectedSegments.empty());

    // A match count set past the records reads only the records there are.
    sp.previousState = 'L';
    loc->matches.count = 4000;
    sp.collectMatchSegments(f.get());
    EXPECT_EQ(sp.trackedSegments.size(), 2u);
    sp.collectKeypointSegments(f.get());
    EXPECT_EQ(sp.trackedSegments.size(), 5u);
}

TEST(SubProcessorPlanar, LostPlaneRestartsWithAWholeFrameTarget) {
    SubProcessor sp;
    sp.setModuleKind("PlanarScene");
    ScriptedMap* loc = new ScriptedMap("Loc");
    loc->setDetector(new FakeDetector());
    sp.setLocalizer(loc);
    ScriptedMap* trk = new ScriptedMap("Trk");
    trk->setDetector(new FakeDetector());
    trk->outcomes = {Outcome{0.0f}};
    sp.setTracker(trk);
    sp.ownerIndex = 3;
    TrackedObjectList shared;
    ImagePtr image = createImage(nullptr, 80, 60, media::FORMAT_GRAY8);
    sp.processFrame(image, 1, shared);
    // The first frame starts lost beyond RelocFramesNumber: a frame target.
    EXPECT_EQ(sp.previousState, uint32_t('T'));
    EXPECT_EQ(sp.lostFrames, 0);
    ASSERT_EQ(shared.size(), 1u);
    TrackedTarget* t = shared.targets[0];
    EXPECT_EQ(t->id, 3);
    EXPECT_EQ(t->ownerIndex, 3);
    EXPECT_EQ(sp.currentTarget, 0);
    void* out = nullptr;
    ASSERT_TRUE(t->queryDescription("Image", &out));
    ImageDescriptor* d = static_cast<ImageDescriptor*>(out);
    EXPECT_FLOAT_EQ(d->aspect, 0.75f);
    ASSERT_EQ(d->outline.size(), 4u);
    const Vector3f corner = sp.camera.homogeneousToRay(Vector3f{80.0f, 60.0f, 1.0f});
    auto it = d->outline.vertices().begin();
    std::advance(it, 2);
    EXPECT_FLOAT_EQ(it->x, corner.x);
    EXPECT_FLOAT_EQ(it->y, corner.y);

    // Adding it again reactivates the same target and keeps one description.
    t->active = 0;
    sp.addFrameTarget();
    EXPECT_EQ(sp.objects.size(), 1u);
    EXPECT_EQ(t->active, 1);
    EXPECT_EQ(t->descriptions->next, nullptr);

    // Lost for more than RelocFramesNumber frames: the target is made again.
    sp.setParam("RelocFramesNumber", int32_t(3));
    for (int i = 0; i < 3; ++i) sp.processFrame(image, 2 + i, shared);
    EXPECT_EQ(sp.state, uint32_t('T'));
    EXPECT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared.targets[0]->active, 1);
}

TEST(SubProcessorPlanar, MovingTargetWaitsForItsPosition) {
    SubProcessor sp;
    sp.setModuleKind("MovingTarget");
    ScriptedMap* loc = new ScriptedMap("Loc");
    sp.setLocalizer(loc);
    TrackedObjectList shared;
    ImagePtr image = createImage(nullptr, 80, 60, media::FORMAT_GRAY8);
    EXPECT_EQ(sp.processFrame(image, 1, shared), 0);
    EXPECT_EQ(sp.state, uint32_t('C'));
    EXPECT_EQ(loc->updates, 0);

    const float box[4] = {-0.2f, -0.1f, 0.2f, 0.1f};
    EXPECT_FALSE(sp.setParam("TargetPosition", static_cast<const void*>(box)));  // no tracker
    ScriptedMap* trk = new ScriptedMap("Trk");
    sp.setTracker(trk);
    const float flat[4] = {-0.2f, 0.1f, 0.2f, 0.1005f};
    EXPECT_FALSE(sp.setParam("TargetPosition", static_cast<const void*>(flat)));
    EXPECT_EQ(sp.restartPending, 0);  // the restart ran first
    EXPECT_TRUE(sp.setParam("TargetPosition", static_cast<const void*>(box)));
    EXPECT_EQ(sp.state, uint32_t('T'));
    EXPECT_EQ(trk->setFrames, std::vector<float>{1.0f});

    SubProcessor other;
    other.setModuleKind("PlanarScene");
    other.setTracker(new ScriptedMap("Trk"));
    EXPECT_FALSE(other.setParam("TargetPosition", static_cast<const void*>(box)));
}

TEST(SubProcessorPlanar, RefusedPlaneInsertionRestartsTheTarget) {
    SubProcessor sp;
    sp.setModuleKind("PlanarScene");
    ScriptedMap* loc = new ScriptedMap("Loc", false);
    loc->setDetector(new FakeDetector());
    sp.setLocalizer(loc);
    ScriptedMap* trk = new ScriptedMap("Trk");
    trk->setDetector(new FakeDetector());
    sp.setTracker(trk);
    sp.ownerIndex = 2;  // the frame target has id 2
    ASSERT_TRUE(sp.setParam("UsePlaneLocalization", int32_t(1)));
    TrackedObjectList shared;
    ImagePtr image = createImage(nullptr, 80, 60, media::FORMAT_GRAY8);
    sp.processFrame(image, 1, shared);  // makes the frame target
    ASSERT_EQ(shared.size(), 1u);
    trk->outcomes = {Outcome{0.95f, 0}};
    loc->insertResult = -1;
    mathtest::CapturedLog log;
    sp.processFrame(image, 2, shared);
    EXPECT_EQ(loc->inserts, 1);
    EXPECT_TRUE(log.contains("INFO", "Adding plane to localizer failed"));
    // A new target of id 0 carries the frame's border as its outline.
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared.targets[1]->id, 0);
    // Unmeasured, it is deactivated by the post-step, which brings the frame
    // target back as the current one.
    EXPECT_EQ(shared.targets[1]->active, 0);
    EXPECT_EQ(sp.currentTarget, 0);
    void* out = nullptr;
    ASSERT_TRUE(shared.targets[1]->queryDescription("Image", &out));
    EXPECT_EQ(static_cast<ImageDescriptor*>(out)->outline.size(), 4u);

    // Accepted: the localizer holds the plane frame.
    loc->insertResult = 0;
    sp.processFrame(image, 3, shared);
    EXPECT_EQ(loc->inserts, 2);
    EXPECT_EQ(loc->setFrames.back(), 1.0f);
    EXPECT_NE(loc->currentFrame(), nullptr);
}

TEST(SubProcessorPlanar, PlaneViewIsOfferedOnlyWhenBetter) {
    SubProcessor sp;
    sp.setModuleKind("PlanarScene");
    ScriptedMap* loc = new ScriptedMap("Loc", false);
    loc->setDetector(new FakeDetector());
    loc->insertResult = 0;
    sp.setLocalizer(loc);
    ScriptedMap* trk = new ScriptedMap("Trk");
    sp.setTracker(trk);
    sp.camera.setImageSize(80, 60);
    sp.restart();
    FramePtr view = FramePtr::share(new Frame());
    view->setImageSize(80, 60);
    view->setFrameObject(0, 0);  // seen straight on: the plane view is the identity

    sp.updatePlaneLocalizer(view.get());  // plane localisation is off
    EXPECT_EQ(loc->inserts, 0);
    sp.usePlaneLocalization = 1;
    sp.updatePlaneLocalizer(view.get());  // an empty database takes the first view
    EXPECT_EQ(loc->inserts, 1);
    ASSERT_NE(loc->currentFrame(), nullptr);
    EXPECT_EQ(loc->setFrames.back(), 1.0f);

    // A frontal, near view held: a later view does not replace it.
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    loc->setDatabase(db);  // the test keeps its reference: the offer drops the map's
    db->store(0);
    FramePtr held = FramePtr::share(new Frame());
    held->setImageSize(80, 60);
    held->setFrameObject(0, 0);
    loc->attachFrame(held.get());
    sp.updatePlaneLocalizer(view.get());
    EXPECT_EQ(loc->inserts, 1);
    // A held view seen obliquely gives way to a better one.
    const Matrix3x3& K = held->camera.intrinsics();
    held->objects[0].planeToImage = Matrix3x3(1, 0, 0, 0, 1, 0, 1, 0, 1.2f) * K;
    FramePtr better = FramePtr::share(new Frame());
    better->setImageSize(80, 60);
    better->setFrameObject(0, 0);
    better->objects[0].planeToImage = Matrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 2) * K;
    sp.updatePlaneLocalizer(better.get());
    EXPECT_EQ(loc->inserts, 2);
    // Either frame without the plane entry ends the call.
    loc->setDatabase(db);
    db->store(0);
    loc->attachFrame(held.get());
    better->clearObjects();
    sp.updatePlaneLocalizer(better.get());
    EXPECT_EQ(loc->inserts, 2);
    // Without a tracker that has data, nothing is offered.
    trk->data_ = false;
    sp.updatePlaneLocalizer(view.get());
    EXPECT_EQ(loc->inserts, 2);
    ObjectDatabase::release(db);
}

// The upright pose turns the viewing axis onto the gravity vector g, and its
// translation is e3 - g plus the angle
// between them times (0, 0.18, 0.08).
TEST(SubProcessorPlanar, PoseAlignedToGravity) {
    const Vector3f cases[] = {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {0.6f, 0.0f, 0.8f}, {0.0f, -0.6f, -0.8f}};
    for (const Vector3f& g : cases) {
        SubProcessor sp;
        sp.ownerIndex = 2;
        const float gv[3] = {g.x, g.y, g.z};
        sp.objects.setGravity(gv, true);
        sp.objects.add(2);
        sp.objects.add(3);
        sp.objects.targets[1]->setMeasurement(Pose(), 0.7f);
        sp.currentTarget = 0;
        sp.alignPoseToGravity();
        const TrackedTarget& t = *sp.objects.targets[0];
        EXPECT_EQ(t.score, 1.0f);
        EXPECT_EQ(t.measuredScore, 1.0f);
        EXPECT_EQ(sp.objects.targets[1]->measuredScore, 0.0f);
        // The pose's matrix is stored transposed: its last row is the turned axis.
        const Matrix3x3 R = t.acceptedPose.rotationMatrix();
        EXPECT_NEAR(R[6], g.x, 1e-5f);
        EXPECT_NEAR(R[7], g.y, 1e-5f);
        EXPECT_NEAR(R[8], g.z, 1e-5f);
        const float angle = std::acos(g.z);
        const Vector3f v = t.acceptedPose.translation();
        EXPECT_NEAR(v.x, -g.x, 1e-5f);
        EXPECT_NEAR(v.y, -g.y + 0.18f * angle, 1e-5f);
        EXPECT_NEAR(v.z, 1.0f - g.z + 0.08f * angle, 1e-5f);
        // With another target current only the scores are reset.
        sp.currentTarget = 1;
        sp.objects.targets[0]->setMeasurement(Pose(), 0.5f);
        sp.alignPoseToGravity();
        EXPECT_EQ(sp.objects.targets[0]->measuredScore, 0.0f);
        EXPECT_EQ(sp.objects.targets[0]->score, 1.0f);
        // The view does not own its targets: these were made here.
        for (TrackedTarget* made : sp.objects.targets) delete made;
        sp.objects.targets.clear();
    }
}

// With the gravity sensor on, a new frame target starts upright; off (always,
// in this library) it keeps the identity.
TEST(SubProcessorPlanar, NewFrameTargetIsSetUprightOnlyWithTheGravitySensor) {
    for (int sensor = 0; sensor < 2; ++sensor) {
        SubProcessor sp;
        sp.setModuleKind("PlanarScene");
        ScriptedMap* trk = new ScriptedMap("Trk");
        trk->setDetector(new FakeDetector());
        trk->outcomes = {Outcome{0.0f}};
        sp.setTracker(trk);
        sp.ownerIndex = 0;
        sp.useGravitySensor = uint8_t(sensor);
        TrackedObjectList shared;
        const float g[3] = {0.6f, 0.0f, 0.8f};
        shared.setGravity(g, true);
        sp.processFrame(createImage(nullptr, 80, 60, media::FORMAT_GRAY8), 1, shared);
        ASSERT_EQ(shared.size(), 1u);
        ASSERT_EQ(sp.currentTarget, 0);
        const Matrix3x3 R = shared.targets[0]->acceptedPose.rotationMatrix();
        EXPECT_NEAR(R[6], sensor ? 0.6f : 0.0f, 1e-5f);
        EXPECT_NEAR(R[8], sensor ? 0.8f : 1.0f, 1e-5f);
        EXPECT_EQ(shared.targets[0]->score, sensor ? 1.0f : 0.0f);
    }
}
