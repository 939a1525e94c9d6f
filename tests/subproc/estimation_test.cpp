// The estimation slots of the localizing map: the estimate over a set of
// matches, carrying matches between objects' coordinates, the confidence
// rule, tracking and finding targets, and the region step.
#include <gtest/gtest.h>

#include <cmath>

#include "Figures.h"
#include "ObjectDescriptor.h"
#include "math/captured_log.h"
#include "qor/SimilarityTransformation.h"
#include "subproc_fakes.h"

using namespace subproctest;

namespace {

// A map with a detector, a scripted calculator and two frames: the model frame
// (keypoints on a grid) and the query frame (the same points shifted).
struct Scene {
    MatchingMap map;
    ScriptedCalculator* calculator = new ScriptedCalculator();
    FramePtr model = FramePtr::share(new Frame());
    FramePtr query = FramePtr::share(new Frame());

    explicit Scene(int32_t points = 40) {
        map.setDetector(new FakeDetector());
        map.setPoseCalculator(calculator);
        model->setImageSize(640, 480);
        query->setImageSize(640, 480);
        for (int32_t i = 0; i < points; ++i) {
            const int16_t x = int16_t(100 + 20 * (i % 10)), y = int16_t(100 + 20 * (i / 10));
            model->keypoints.push_back(Keypoint::fromPoint(Point16{x, y}, uint16_t(i + 1)));
            query->keypoints.push_back(Keypoint::fromPoint(Point16{int16_t(x + 7), int16_t(y - 5)}, 0));
        }
    }

    // Match i: model keypoint i, query keypoint i, object, cost i, point (i, 2i, 1).
    void match(std::initializer_list<std::pair<int32_t, int32_t>> pairs) {
        const uint32_t start = map.matches.count;
        map.resizeMatches(int32_t(start + pairs.size()));
        uint32_t r = start;
        for (const auto& p : pairs) {
            MatchRecord& m = map.matches.record(r++);
            m = MatchRecord();
            m.frame = model.get();
            m.number = p.first + 1;
            m.queryIndex = p.first;
            m.cost = 100 + p.first;
            m.point = Vector3f{float(p.first), float(2 * p.first), 1.0f};
            m.object = p.second;
        }
    }
    void matchRange(int32_t first, int32_t count, int32_t object) {
        for (int32_t i = first; i < first + count; ++i) match({{i, object}});
    }
};

Pose poseOf(const Matrix3x3& R, const Vector3f& t) {
    Pose p;
    p.setRotationMatrix(R, t);
    return p;
}

}  // namespace

TEST(MapEstimation, ConfidenceTable) {
    struct Case {
        int32_t correspondences, inliers;
        float confidence;
    };
    const Case cases[] = {
        {10, 8, 1.0f}, {9, 8, 0.0f}, {30, 8, 0.4f}, {100, 21, 1.0f}, {10, 21, 1.0f},
        {10, 7, 0.0f}, {40, 20, 0.75f}, {0, 0, 0.0f}, {9, 30, 0.0f},
    };
    for (const Case& c : cases) {
        MatchingMap map;
        map.correspondenceCount = c.correspondences;
        map.inlierCount = c.inliers;
        EXPECT_FLOAT_EQ(map.confidence(), c.confidence) << c.correspondences << "/" << c.inliers;
    }
}

TEST(MapEstimation, RegionEstimateDisablesUnsupportedMatchesOfTheObjectOnly) {
    Scene s;
    s.match({{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}});
    s.map.matches.record(4).number = -5;  // disabled already: not in the set
    // Correspondence of match 1 (model x 1) is refused.
    s.calculator->rule = [](size_t, const Correspondence& c) { return c.model.x != 1.0f; };
    Rect16 mapRect{0, 0, 0, 0}, frameRect{0, 0, 0, 0};
    const int32_t n = s.map.estimateObjectRegion(s.query.get(), s.calculator, 0, &mapRect, &frameRect);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(s.map.inlierCount, 2);
    EXPECT_EQ(s.map.correspondenceCount, 3);
    EXPECT_EQ(s.calculator->lastMethod, 5);
    EXPECT_EQ(s.calculator->lastCosts, (std::vector<int>{100, 101, 103}));
    ASSERT_EQ(s.calculator->given.size(), 3u);
    // The ray of query keypoint 3 through the query camera.
    const Vector3f ray = s.query->camera.pixelToRay(Point16{s.query->keypoints[3].x, s.query->keypoints[3].y});
    EXPECT_FLOAT_EQ(s.calculator->given[2].image.x, ray.x);
    EXPECT_FLOAT_EQ(s.calculator->given[2].image.y, ray.y);
    EXPECT_EQ(s.map.matches.record(0).number, 1);
    EXPECT_EQ(s.map.matches.record(1).number, -2);
    EXPECT_EQ(s.map.matches.record(2).number, 3);  // other object: untouched
    EXPECT_EQ(s.map.matches.record(3).number, 4);
    EXPECT_EQ(s.map.matches.record(4).number, -5);
    // The rectangles grow by the matches that stayed: keypoints 0 and 3.
    EXPECT_EQ(mapRect.x0, 100);
    EXPECT_EQ(mapRect.y0, 100);
    EXPECT_EQ(mapRect.x1, 160);
    EXPECT_EQ(frameRect.x0, 107);
    EXPECT_EQ(frameRect.x1, 167);
    EXPECT_EQ(frameRect.y1, 95);
}

TEST(MapEstimation, FailedEstimateDisablesTheWholeSet) {
    Scene s;
    s.match({{0, 0}, {1, 0}, {2, 1}});
    s.calculator->minimum = 5;  // too few: the estimate reports none
    EXPECT_EQ(s.map.estimateObjectRegion(s.query.get(), s.calculator, 0, nullptr, nullptr), 0);
    EXPECT_EQ(s.map.matches.record(0).number, -1);
    EXPECT_EQ(s.map.matches.record(1).number, -2);
    EXPECT_EQ(s.map.matches.record(2).number, 3);
    s.map.restoreMatches();
    EXPECT_EQ(s.map.matches.record(0).number, 1);

    // No match of the object: nothing estimated, nothing disabled.
    EXPECT_EQ(s.map.estimateObjectRegion(s.query.get(), s.calculator, 7, nullptr, nullptr), 0);
    EXPECT_EQ(s.map.correspondenceCount, 0);
}

TEST(MapEstimation, BadQueryIndexGivesNoCorrespondence) {
    Scene s;
    s.match({{0, 0}, {1, 0}});
    s.map.matches.record(1).queryIndex = 999;
    EXPECT_EQ(s.map.estimateObjectRegion(s.query.get(), s.calculator, 0, nullptr, nullptr), 1);
    EXPECT_EQ(s.map.correspondenceCount, 1);
    EXPECT_EQ(s.map.matches.record(0).number, 1);
    EXPECT_LT(s.map.matches.record(1).number, 0);
}

TEST(MapEstimation, ObjectPoseCarriesOtherObjectsIntoItsCoordinates) {
    Scene s;
    s.match({{3, 0}, {4, 1}, {5, 2}});
    TrackedObjectList list;
    list.add(10);
    list.add(11);
    // Object 0: turned a quarter about z and moved; object 1: moved.
    const Matrix3x3 R0(0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    const Vector3f t0 = {1.0f, 2.0f, 3.0f};
    list.targets[0]->setMeasurement(poseOf(R0, t0), 1.0f);
    const Matrix3x3 R1;
    const Vector3f t1 = {0.5f, 0.0f, -1.0f};
    list.targets[1]->setMeasurement(poseOf(R1, t1), 1.0f);

    // Object 2 has no target: its match is left out.
    EXPECT_EQ(s.map.estimateObjectPose(s.query.get(), s.calculator, 0, &list), 2);
    ASSERT_EQ(s.calculator->given.size(), 2u);
    const Vector3f p0 = s.calculator->given[0].model;
    EXPECT_FLOAT_EQ(p0.x, 3.0f);  // own object's point unchanged
    EXPECT_FLOAT_EQ(p0.y, 6.0f);
    // p = (4, 8, 1): q = R1^T p + t1 = (4.5, 8, 0); R0 (q - t0) = R0 (3.5, 6, -3) = (-6, 3.5, -3).
    const Vector3f p1 = s.calculator->given[1].model;
    EXPECT_FLOAT_EQ(p1.x, -6.0f);
    EXPECT_FLOAT_EQ(p1.y, 3.5f);
    EXPECT_FLOAT_EQ(p1.z, -3.0f);

    // No target for the object itself: nothing to estimate.
    EXPECT_EQ(s.map.estimateObjectPose(s.query.get(), s.calculator, 5, &list), 0);
    EXPECT_EQ(s.map.estimateObjectPose(s.query.get(), s.calculator, 0, nullptr), 0);
}

TEST(MapEstimation, RefinedPoseIsInTheObjectsOwnCoordinates) {
    Scene s;
    s.match({{2, 0}, {3, 0}, {4, 1}});
    const Matrix3x3 R(0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    const Pose G = poseOf(R, Vector3f{1.0f, -1.0f, 0.5f});
    Matrix4x4 P;
    P[12] = 0.25f;
    s.calculator->setPose(P);
    EXPECT_EQ(s.map.refineObjectPose(s.query.get(), s.calculator, 0, G), 2);
    ASSERT_EQ(s.calculator->given.size(), 2u);
    // p = (2, 4, 1): R^T p = (-4, 2, 1), plus t = (-3, 1, 1.5).
    EXPECT_FLOAT_EQ(s.calculator->given[0].model.x, -3.0f);
    EXPECT_FLOAT_EQ(s.calculator->given[0].model.y, 1.0f);
    EXPECT_FLOAT_EQ(s.calculator->given[0].model.z, 1.5f);
    // The calculator's pose became G x P over the stored element order.
    const Matrix4x4 g = G.toMatrix4x4();
    const Matrix4x4 out = *s.calculator->pose();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float e = 0.0f;
            for (int k = 0; k < 4; ++k) e += g[4 * r + k] * P[4 * k + c];
            EXPECT_NEAR(out[4 * r + c], e, 1e-6f) << r << "," << c;
        }
    }
    // Without inliers the pose is left as the estimate made it.
    s.calculator->minimum = 10;
    const size_t poses = s.calculator->setPoses.size();
    EXPECT_EQ(s.map.refineObjectPose(s.query.get(), s.calculator, 0, G), 0);
    EXPECT_EQ(s.calculator->setPoses.size(), poses);
}

TEST(MapEstimation, TrackObjectsMeasuresActiveTargets) {
    Scene s;
    TrackedObjectList empty;
    FramePtr f = s.query;
    f->matchedObject = 4;
    EXPECT_EQ(s.map.trackObjects(f.get(), &empty), 0);
    EXPECT_EQ(f->matchedObject, -1);

    s.map.minInliersToLocalize = 6;
    s.matchRange(0, 5, 0);   // target 0: 5 matches, too few
    s.matchRange(5, 12, 1);  // target 1: 12 matches
    s.matchRange(17, 9, 2);  // target 2: inactive
    TrackedObjectList list;
    list.add(1);
    list.add(2);
    list.add(3);
    for (TrackedTarget* t : list.targets) t->setMeasurement(Pose(), 0.7f);
    list.deactivate(2);
    EXPECT_EQ(s.map.trackObjects(f.get(), &list), 12);
    EXPECT_FLOAT_EQ(list.targets[0]->measuredScore, 0.0f);
    EXPECT_FLOAT_EQ(list.targets[1]->measuredScore, 1.0f);  // 12 of 12
    EXPECT_EQ(f->matchedObject, 1);
    EXPECT_EQ(s.map.matches.record(17).number, 18);  // the inactive target's matches stay
}

TEST(MapEstimation, FindNewObjectsByVotesAndConfidence) {
    Scene s;
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    s.map.setDatabase(db);
    ObjectDatabase::release(db);
    db->store(40, 100, 50);  // object 0 stands for target id 40
    db->store(41);
    db->store(42);
    s.map.minInliersToLocalize = 6;
    s.matchRange(0, 5, 2);    // 5 votes: no candidate
    s.matchRange(5, 12, 0);   // a candidate once, however many votes
    s.matchRange(17, 10, 1);  // a candidate, but half its correspondences fail
    s.match({{27, -1}});
    s.calculator->rule = [](size_t i, const Correspondence& c) { return c.model.x < 17.0f || i % 2 == 0; };
    TrackedObjectList list;
    const int32_t total = s.map.findNewObjects(s.query.get(), &list);
    EXPECT_EQ(total, 12 + 5);  // the refused candidate still counts
    EXPECT_EQ(s.calculator->estimates, 2);
    ASSERT_EQ(list.size(), 1u);
    TrackedTarget* t = list.targets[0];
    EXPECT_EQ(t->id, 40);
    EXPECT_FLOAT_EQ(t->measuredScore, 1.0f);
    EXPECT_EQ(t->correspondences, 12u);
    EXPECT_EQ(t->status, 0u);
    EXPECT_EQ(s.query->matchedObject, 0);
    void* image = nullptr;
    ASSERT_TRUE(t->queryDescription("Image", &image));
    EXPECT_FLOAT_EQ(static_cast<ImageDescriptor*>(image)->aspect, 0.5f);
    // Every candidate started from the identity.
    ASSERT_EQ(s.calculator->setPoses.size(), 2u);
    EXPECT_EQ(s.calculator->setPoses[0][12], 0.0f);
    EXPECT_EQ(s.calculator->setPoses[0][0], 1.0f);

    // Found again: the inactive target of that id comes back.
    list.deactivate(0);
    s.map.restoreMatches();
    s.map.findNewObjects(s.query.get(), &list);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.targets[0]->active);
}

TEST(MapEstimation, FindNewObjectsSkipsCandidatesWithoutAStoredFrame) {
    Scene s;
    s.matchRange(0, 12, 3);
    TrackedObjectList list;
    // No database at all, then a database without that entry.
    EXPECT_EQ(s.map.findNewObjects(s.query.get(), &list), 12);
    EXPECT_EQ(list.size(), 0u);
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    s.map.setDatabase(db);
    ObjectDatabase::release(db);
    db->store(1);
    s.matchRange(0, 12, 3);  // setDatabase emptied the matches
    mathtest::CapturedLog log;
    EXPECT_EQ(s.map.findNewObjects(s.query.get(), &list), 12);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(s.query->matchedObject, -1);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_NE(log.records[0].find("No stored frame for object 3"), std::string::npos);
}

// A match count set past the block of records reads only the records there are.
TEST(MapEstimation, MatchCountBeyondTheStorageIsNotRead) {
    Scene s;
    s.matchRange(0, 12, 3);
    s.map.matches.count = 5000;
    EXPECT_EQ(s.map.estimateObjectRegion(s.query.get(), s.calculator, 3, nullptr, nullptr), 12);
    EXPECT_EQ(s.map.correspondenceCount, 12);
    TrackedObjectList list;
    EXPECT_EQ(s.map.findNewObjects(s.query.get(), &list), 12);
    FakeDetector* detector = new FakeDetector(true);
    s.map.setDetector(detector);
    detector->suggested->enableTracking(true);
    EXPECT_EQ(trackRegionOfInterest(detector->suggested, s.query.get(), &s.map), 0);
}

TEST(MapEstimation, RegionStepFollowsTheBestObjectWithASimilarity) {
    Scene s(20);
    FakeDetector* detector = new FakeDetector(true);
    s.map.setDetector(detector);
    RegionOfInterest* region = detector->suggested;
    // Without a database the map's query frame is the model frame.
    s.map.attachFrame(s.model.get());
    EXPECT_EQ(trackRegionOfInterest(region, s.query.get(), &s.map), -1);  // no tracker

    region->enableTracking(true);
    region->valid = 1;
    EXPECT_EQ(trackRegionOfInterest(region, s.query.get(), &s.map), -1);
    EXPECT_EQ(region->valid, 0);

    s.matchRange(0, 5, 0);
    s.matchRange(5, 4, 1);
    EXPECT_EQ(trackRegionOfInterest(region, s.query.get(), &s.map), 0);  // 5 votes

    s.matchRange(9, 3, 0);                                 // object 0: 8 votes
    s.map.matches.record(11).queryIndex = 19;              // one outlier
    s.map.minInliersToLocalize = 1;
    const int32_t n = trackRegionOfInterest(region, s.query.get(), &s.map);
    EXPECT_GE(n, 7);
    EXPECT_EQ(region->valid, 1);
    EXPECT_LT(s.map.matches.record(11).number, 0);  // the outlier is disabled
    EXPECT_GT(s.map.matches.record(0).number, 0);
    EXPECT_GT(s.map.matches.record(5).number, 0);  // the other object is left alone
    // The model frame's image corners moved by the query shift (7, -5) pixels
    // bound the region.
    s.map.restoreMatches();
    s.map.matches.record(11).queryIndex = 11;
    region->valid = 0;
    EXPECT_EQ(trackRegionOfInterest(region, s.query.get(), &s.map), 8);
    const PinholeCamera& cam = s.query->camera;
    const Vector3f a = cam.pixelToRay(Point16{7, -5});
    const Vector3f b = cam.pixelToRay(Point16{647, 475});
    EXPECT_NEAR(region->normalizedRect.x0, a.x, 1e-4f);
    EXPECT_NEAR(region->normalizedRect.y0, a.y, 1e-4f);
    EXPECT_NEAR(region->normalizedRect.x1, b.x, 1e-4f);
    EXPECT_NEAR(region->normalizedRect.y1, b.y, 1e-4f);
}

TEST(MapEstimation, SmallRegionStaysInvalid) {
    Scene s(20);
    FakeDetector* detector = new FakeDetector(true);
    s.map.setDetector(detector);
    RegionOfInterest* region = detector->suggested;
    region->enableTracking(true);
    // A model frame whose image spans 1/30 of the view each way: the region
    // is at most 29 pixels wide in the query frame.
    FramePtr small = FramePtr::share(new Frame());
    small->camera.setFocalFactor(30.0f);
    small->setImageSize(640, 480);
    s.map.attachFrame(small.get());
    s.matchRange(0, 8, 0);
    s.map.minInliersToLocalize = 9;
    EXPECT_EQ(trackRegionOfInterest(region, s.query.get(), &s.map), 0);  // 8 correspondences < 9
    EXPECT_EQ(region->valid, 0);
    s.map.minInliersToLocalize = 8;
    EXPECT_EQ(trackRegionOfInterest(region, s.query.get(), &s.map), 8);
    EXPECT_EQ(region->valid, 0);
}

TEST(MapEstimation, RegionStepWithoutAModelFrameFindsNothing) {
    Scene s(20);
    FakeDetector* detector = new FakeDetector(true);
    s.map.setDetector(detector);
    RegionOfInterest* region = detector->suggested;
    region->enableTracking(true);
    s.matchRange(0, 10, 0);
    // No database and no query frame: the object's frame cannot be had.
    EXPECT_EQ(trackRegionOfInterest(region, s.query.get(), &s.map), 0);
    EXPECT_EQ(region->valid, 0);
    EXPECT_EQ(trackRegionOfInterest(region, nullptr, &s.map), 0);
    EXPECT_EQ(trackRegionOfInterest(nullptr, s.query.get(), &s.map), -1);
}

TEST(MapEstimation, WithoutADetectorNothingIsEstimatedOrDisabled) {
    Scene s;
    s.map.setDetector(nullptr);
    s.match({{0, 0}, {1, 0}});
    EXPECT_EQ(s.map.estimateObjectRegion(s.query.get(), s.calculator, 0, nullptr, nullptr), 0);
    EXPECT_EQ(s.calculator->estimates, 0);
    EXPECT_EQ(s.map.matches.record(0).number, 1);
    EXPECT_EQ(s.map.matches.record(1).number, 2);
}

TEST(MapEstimation, FoundObjectTakesThePoseOfItsProjection) {
    // Plane points seen by a camera under a known pose: the real pose
    // calculator recovers that pose for the new target.
    MatchingMap map;
    map.setDetector(new FakeDetector());
    map.minInliersToLocalize = 6;
    FakeDatabase* db = new FakeDatabase();
    db->retain();
    map.setDatabase(db);
    ObjectDatabase::release(db);
    db->store(21);
    FramePtr model = FramePtr::share(new Frame());
    model->setImageSize(640, 480);
    FramePtr query = FramePtr::share(new Frame());
    query->setImageSize(640, 480);
    const float c = std::cos(0.2f), s = std::sin(0.2f);
    // Model (X, Y, Z) -> (e0 X + e4 Y + e8 Z + e12, ...): a turn about y, then a move.
    Matrix4x4 truth;
    truth[0] = c, truth[2] = -s, truth[8] = s, truth[10] = c;
    truth[12] = 0.1f, truth[13] = -0.05f, truth[14] = 1.5f;
    const int n = 24;
    map.resizeMatches(n);
    for (int i = 0; i < n; ++i) {
        const float X = -0.4f + 0.8f * float(i % 6) / 5.0f, Y = -0.3f + 0.6f * float(i / 6) / 3.0f;
        const Vector3f cam = {truth[0] * X + truth[4] * Y + truth[8] + truth[12],
                              truth[1] * X + truth[5] * Y + truth[9] + truth[13],
                              truth[2] * X + truth[6] * Y + truth[10] + truth[14]};
        const Point16 px = query->camera.projectToPixel(cam);
        query->keypoints.push_back(Keypoint::fromPoint(px, 0));
        model->keypoints.push_back(Keypoint::fromPoint(Point16{int16_t(i), int16_t(i)}, uint16_t(i + 1)));
        MatchRecord& m = map.matches.record(uint32_t(i));
        m.frame = model.get();
        m.number = i + 1;
        m.queryIndex = i;
        m.cost = 1;
        m.point = Vector3f{X, Y, 1.0f};
        m.object = 0;
    }
    TrackedObjectList list;
    const int32_t inliers = map.findNewObjects(query.get(), &list);
    EXPECT_GE(inliers, 20);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.targets[0]->id, 21);
    EXPECT_GT(list.targets[0]->measuredScore, 0.9f);
    const Matrix4x4 found = list.targets[0]->measuredPose.toMatrix4x4();
    for (int k : {0, 2, 8, 10}) EXPECT_NEAR(found[k], truth[k], 0.02f) << k;
    EXPECT_NEAR(found[12], truth[12], 0.01f);
    EXPECT_NEAR(found[13], truth[13], 0.01f);
    EXPECT_NEAR(found[14], truth[14], 0.03f);
    EXPECT_EQ(query->matchedObject, 0);
}
