// The one-object and several-object tracking strategies on scripted maps:
// the map's estimates, match votes and poses are set by the test, so every
// decision of a step can be checked against its expected outcome.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "Frame.h"
#include "KeyedListCache.h"
#include "LocalizingMap.h"
#include "TrackedTarget.h"
#include "TrackingStrategies.h"
#include "qor/CameraPoseCalculator.h"
#include "qor/Pose.h"

namespace {

Matrix4x4 translation(float x, float y, float z) {
    Matrix4x4 m;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

Pose poseAt(float x, float y, float z) { return Pose(translation(x, y, z)); }

void expectTranslation(const Pose& pose, float x, float y, float z) {
    const Matrix4x4 m = pose.toMatrix4x4();
    EXPECT_NEAR(m.m[12], x, 1e-4f);
    EXPECT_NEAR(m.m[13], y, 1e-4f);
    EXPECT_NEAR(m.m[14], z, 1e-4f);
}

// One scripted estimate of an object.
struct Script {
    int32_t inliers = 0;
    int32_t correspondences = 0;
    Matrix4x4 pose;
    // Matches of disableObject disabled by the pose estimate (they stop voting).
    int32_t disable = 0;
    int32_t disableObject = -1;
};

class ScriptedMap : public LocalizingMap {
public:
    ScriptedMap() { setPoseCalculator(new CameraPoseCalculator()); }
    int32_t processFrame(Frame*, TrackedObjectList*) override { return 0; }
    const char* name() const override { return "ScriptedMap"; }

    int32_t estimateObjectRegion(Frame*, CameraPoseCalculator* calculator, int32_t object, Rect16*,
                                 Rect16*) override {
        regionCalls.push_back(object);
        return run(calculator, object, false);
    }
    int32_t estimateObjectPose(Frame*, CameraPoseCalculator* calculator, int32_t object,
                               TrackedObjectList*) override {
        poseCalls.push_back(object);
        return run(calculator, object, true);
    }

    // Active matches: votes[object] of each object.
    void setVotes(const std::map<int32_t, int32_t>& votes) {
        int32_t total = 0;
        for (const auto& v : votes) total += v.second;
        resizeMatches(total);
        uint32_t k = 0;
        for (const auto& v : votes) {
            for (int32_t n = 0; n < v.second; ++n, ++k) {
                matches.record(k).number = int32_t(k) + 1;
                matches.record(k).object = v.first;
            }
        }
    }

    std::map<int32_t, Script> scripts;
    std::map<int32_t, Matrix4x4> startPoses;  // the calculator's pose when asked
    std::vector<int32_t> regionCalls, poseCalls;

private:
    int32_t run(CameraPoseCalculator* calculator, int32_t object, bool disabling) {
        startPoses[object] = *calculator->pose();
        const Script s = scripts[object];
        correspondenceCount = s.correspondences;
        inlierCount = s.inliers;
        if (s.inliers > 0) calculator->setPose(s.pose);
        int32_t left = disabling ? s.disable : 0;
        for (uint32_t i = 0; i < matches.usableCount() && left > 0; ++i) {
            MatchRecord& r = matches.record(i);
            if (r.active() && r.object == s.disableObject) {
                r.number = -r.number;
                --left;
            }
        }
        return s.inliers;
    }
};

class FakeHost : public TrackingStrategyHost {
public:
    ~FakeHost() override { Frame::release(reference); }
    LocalizingMap* strategyMap() override { return &map; }
    Frame* referenceFrame() override { return reference; }
    void dropReferenceFrame() override {
        Frame::release(reference);
        reference = nullptr;
        ++drops;
    }
    KeyedListCache* keyframeCache() override { return &cache; }

    void setReference(Frame* frame) {
        frame->retain();
        Frame::release(reference);
        reference = frame;
    }

    ScriptedMap map;
    KeyedListCache cache;
    Frame* reference = nullptr;  // counted
    int drops = 0;
};

// A counted frame whose object table holds the objects, each with a plane
// matrix scaled by (object + 2) and shifted by 10 * object.
Frame* frameWith(const std::vector<int32_t>& objects, int32_t id = 0) {
    Frame* f = new Frame();
    f->retain();
    f->setId(id);
    size_t k = 0;
    for (; k < objects.size(); ++k) {
        FrameObjectEntry& e = f->objects[k];
        e.index = objects[k];
        e.targetId = objects[k];
        const float s = float(objects[k] + 2);
        const float t = 10.0f * float(objects[k]);
        e.planeToImage = Matrix3x3(s, 0, 0, 0, s, 0, t, t, 1);
        e.imageToPlane = Matrix3x3(1 / s, 0, 0, 0, 1 / s, 0, -t / s, -t / s, 1);
    }
    f->objects[k].index = -1;
    return f;
}

struct FrameHolder {
    explicit FrameHolder(Frame* f) : frame(f) {}
    ~FrameHolder() { Frame::release(frame); }
    Frame* frame;
    Frame* operator->() const { return frame; }
    operator Frame*() const { return frame; }
};

void addTargets(TrackedObjectList& list, int32_t n) {
    for (int32_t i = 0; i < n; ++i) list.add(i);
}

void expectMatrix(const Matrix3x3& a, const Matrix3x3& b) {
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.m[k], b.m[k], 1e-5f) << "element " << k;
}

int32_t signedStatus(const TrackedTarget* t) { return int32_t(t->status); }

}  // namespace

TEST(TrackingStrategies, ConfidenceTable) {
    struct Case {
        int32_t a, b;
        float expected;
    } cases[] = {
        {9, 30, 0.0f},                                     // too few correspondences
        {40, 6, 0.0f},                                     // too few inliers
        {40, 7, 0.0f},                                     // sqrt(0)
        {40, 25, 1.0f},                                    // enough inliers
        {100, 60, 1.0f},
        {16, 16, std::sqrt(9.0f / 17.0f)},                 // 1.1 b / a above 1
        {40, 15, std::sqrt(8.0f / 17.0f * 1.1f * 15.0f / 40.0f)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(trackerConfidence(c.a, c.b), c.expected, 1e-6f) << c.a << " / " << c.b;
}

TEST(TrackingStrategies, Names) {
    FakeHost host;
    SingleObjectTracker single(&host);
    MultipleObjectsTracker multiple(&host);
    EXPECT_STREQ(single.name(), "Single Object Tracker");
    EXPECT_STREQ(multiple.name(), "Multiple Objects Tracker");
    expectMatrix(single.prediction, Matrix3x3());
    EXPECT_EQ(single.searchFlag, 0);
    EXPECT_EQ(multiple.trackedFrame, nullptr);
    EXPECT_EQ(multiple.referenceFrame, nullptr);
}

TEST(TrackingStrategies, SingleCanTrackOnlyTheReferenceObject) {
    FakeHost host;
    SingleObjectTracker single(&host);
    FrameHolder frame(frameWith({2}));
    EXPECT_TRUE(single.canTrack(frame));  // no reference yet
    EXPECT_EQ(frame->matchedObject, 2);    // entry id fixed from the first entry

    FrameHolder other(frameWith({1}));
    host.setReference(other);
    other->matchedObject = 1;
    FrameHolder next(frameWith({2}));
    EXPECT_FALSE(single.canTrack(next));  // the reference shows another object

    FrameHolder same(frameWith({1, 2}));
    EXPECT_TRUE(single.canTrack(same));
    EXPECT_FALSE(single.canTrack(nullptr));
}

TEST(TrackingStrategies, SinglePrepareSearchStoresThePlaneHomography) {
    FakeHost host;
    SingleObjectTracker single(&host);
    FrameHolder frame(frameWith({1, 0}));
    FrameHolder reference(frameWith({1}));
    // Same plane matrices for the object in both frames: the identity.
    ASSERT_TRUE(single.prepareSearch(frame, reference));
    expectMatrix(single.prediction, Matrix3x3());

    // A reference where the object sits elsewhere: frame -> plane -> reference.
    reference->objects[0].planeToImage = Matrix3x3(2, 0, 0, 0, 2, 0, 5, 7, 1);
    ASSERT_TRUE(single.prepareSearch(frame, reference));
    const Matrix3x3 expected = frame->objects[0].imageToPlane * reference->objects[0].planeToImage;
    expectMatrix(single.prediction, expected);
    Matrix3x3 out(0, 0, 0, 0, 0, 0, 0, 0, 0);
    Keypoint k;
    EXPECT_TRUE(single.predict(k, out));
    expectMatrix(out, expected);

    // Different entry ids, or an entry id that is not the first entry: refused.
    FrameHolder otherReference(frameWith({0}));
    EXPECT_FALSE(single.prepareSearch(frame, otherReference));
    FrameHolder second(frameWith({1, 0}));
    second->matchedObject = 0;
    FrameHolder referenceOf0(frameWith({0}));
    EXPECT_FALSE(single.prepareSearch(second, referenceOf0));
    EXPECT_FALSE(single.prepareSearch(nullptr, reference));
}

TEST(TrackingStrategies, SingleStepStoresTheMeasurement) {
    for (int search = 0; search < 2; ++search) {
        FakeHost host;
        SingleObjectTracker single(&host);
        single.searchFlag = uint8_t(search);
        TrackedObjectList list;
        addTargets(list, 2);
        list.at(1)->measuredPose = poseAt(1, 2, 3);
        host.map.scripts[1] = Script{30, 40, translation(4, 5, 6), 0};
        FrameHolder frame(frameWith({1}));

        EXPECT_EQ(single.step(frame, &list), 30);
        EXPECT_EQ(host.map.regionCalls, std::vector<int32_t>{1});
        EXPECT_NEAR(host.map.startPoses[1].m[12], 1.0f, 1e-5f);  // started from the measured pose
        TrackedTarget* t = list.at(1);
        expectTranslation(t->measuredPose, 4, 5, 6);
        if (search) {
            EXPECT_EQ(signedStatus(t), -1);
            EXPECT_FLOAT_EQ(t->measuredScore, kSearchScoreCap);
        } else {
            EXPECT_EQ(signedStatus(t), 30);
            EXPECT_FLOAT_EQ(t->measuredScore, 1.0f);
        }
    }
}

TEST(TrackingStrategies, SingleFailedStepResetsScores) {
    FakeHost host;
    SingleObjectTracker single(&host);
    TrackedObjectList list;
    addTargets(list, 2);
    list.at(0)->measuredScore = 0.8f;
    list.at(1)->measuredScore = 0.9f;
    list.at(1)->status = 12;
    host.map.scripts[1] = Script{0, 5, Matrix4x4(), 0};
    FrameHolder frame(frameWith({1}));
    EXPECT_EQ(single.step(frame, &list), 0);
    EXPECT_EQ(list.at(0)->measuredScore, 0.0f);
    EXPECT_EQ(list.at(1)->measuredScore, 0.0f);
    EXPECT_EQ(list.at(1)->status, 0u);

    // No target for the entry id: nothing estimated.
    FrameHolder stray(frameWith({7}));
    EXPECT_EQ(single.step(stray, &list), 0);
    EXPECT_EQ(single.step(nullptr, &list), 0);
}

TEST(TrackingStrategies, SingleObjectChangedDropsTheReference) {
    FakeHost host;
    SingleObjectTracker single(&host);
    FrameHolder frame(frameWith({0}));
    EXPECT_FALSE(single.objectChanged(frame));  // no reference
    FrameHolder reference(frameWith({0}));
    reference->matchedObject = 0;
    host.setReference(reference);
    EXPECT_FALSE(single.objectChanged(frame));  // same object
    EXPECT_EQ(host.drops, 0);
    FrameHolder other(frameWith({1}));
    EXPECT_TRUE(single.objectChanged(other));
    EXPECT_EQ(host.drops, 1);
    EXPECT_EQ(host.reference, nullptr);
}

TEST(TrackingStrategies, SingleKeyframeForLabelsKeypoints) {
    FakeHost host;
    SingleObjectTracker single(&host);
    FrameHolder frame(frameWith({3}));
    frame->keypoints.resize(4);
    EXPECT_EQ(single.keyframeFor(frame), nullptr);  // empty cache
    for (const Keypoint& k : frame->keypoints) EXPECT_EQ(k.object, 3);

    // The reference frame itself keeps its labels.
    FrameHolder reference(frameWith({3}));
    reference->keypoints.resize(2);
    host.setReference(reference);
    EXPECT_EQ(single.keyframeFor(reference), nullptr);
    for (const Keypoint& k : reference->keypoints) EXPECT_EQ(k.object, -1);
}

TEST(TrackingStrategies, SingleQuality) {
    FakeHost host;
    SingleObjectTracker single(&host);
    TrackedObjectList list;
    addTargets(list, 2);
    list.at(1)->measuredScore = 0.6f;
    FrameHolder frame(frameWith({1}));
    EXPECT_FLOAT_EQ(single.quality(frame, &list, nullptr, nullptr), 0.6f);
    list.at(1)->active = 0;
    EXPECT_EQ(single.quality(frame, &list, nullptr, nullptr), 0.0f);
    FrameHolder empty(frameWith({}));
    EXPECT_EQ(single.quality(empty, &list, nullptr, nullptr), 0.0f);
}

TEST(TrackingStrategies, MultiplePredictUsesTheKeypointsObject) {
    FakeHost host;
    MultipleObjectsTracker multiple(&host);
    Keypoint k;
    Matrix3x3 out;
    EXPECT_FALSE(multiple.predict(k, out));  // nothing prepared

    FrameHolder frame(frameWith({0, 1}));
    FrameHolder reference(frameWith({1, 0}));
    reference->objects[0].planeToImage = Matrix3x3(2, 0, 0, 0, 2, 0, 5, 7, 1);
    EXPECT_TRUE(multiple.prepareSearch(frame, reference));
    EXPECT_EQ(frame->refCount, 2u);

    k.object = 0;
    ASSERT_TRUE(multiple.predict(k, out));
    expectMatrix(out, frame->objects[0].imageToPlane * reference->objects[1].planeToImage);
    // No object on the keypoint: the reference's entry id.
    k.object = -1;
    reference->matchedObject = 1;
    ASSERT_TRUE(multiple.predict(k, out));
    expectMatrix(out, frame->objects[1].imageToPlane * reference->objects[0].planeToImage);
    k.object = 5;
    EXPECT_FALSE(multiple.predict(k, out));

    // Preparing again with the same frames keeps them alive.
    EXPECT_TRUE(multiple.prepareSearch(frame, reference));
    EXPECT_EQ(frame->refCount, 2u);
    EXPECT_EQ(reference->refCount, 2u);
}

TEST(TrackingStrategies, MultipleCanTrackLabelsAndFixesTheEntryId) {
    FakeHost host;
    MultipleObjectsTracker multiple(&host);
    FrameHolder frame(frameWith({2, 4}));
    EXPECT_TRUE(multiple.canTrack(frame));
    EXPECT_NE(frame->matchedObject, -1);
    EXPECT_FALSE(multiple.canTrack(nullptr));
}

TEST(TrackingStrategies, MultipleFailedEstimateOfInactiveTargetLeavesItInactive) {
    FakeHost host;
    MultipleObjectsTracker multiple(&host);
    TrackedObjectList list;
    addTargets(list, 2);
    list.deactivate(1);
    list.at(0)->measuredScore = 0.7f;
    host.map.scripts[1] = Script{0, 3, Matrix4x4(), 0};
    FrameHolder frame(frameWith({1, 0}));
    EXPECT_EQ(multiple.step(frame, &list), 0);
    EXPECT_EQ(host.map.poseCalls, std::vector<int32_t>{1});
    const TrackedTarget* t = list.at(1);
    EXPECT_EQ(t->active, 0);
    EXPECT_EQ(t->status, 0u);
    EXPECT_EQ(t->score, 0.0f);
    EXPECT_EQ(t->measuredScore, 0.0f);
    EXPECT_EQ(list.at(0)->measuredScore, 0.0f);  // every object entry's target
    EXPECT_EQ(list.at(0)->active, 1);
}

TEST(TrackingStrategies, MultipleOneObjectInSearchMode) {
    for (int search = 0; search < 2; ++search) {
        FakeHost host;
        MultipleObjectsTracker multiple(&host);
        multiple.searchFlag = uint8_t(search);
        TrackedObjectList list;
        addTargets(list, 1);
        list.deactivate(0);
        host.map.scripts[0] = Script{20, 30, translation(1, 1, 9), 0};
        FrameHolder frame(frameWith({0}));
        EXPECT_EQ(multiple.step(frame, &list), 20);
        const TrackedTarget* t = list.at(0);
        EXPECT_EQ(t->active, 1);  // found: stays active
        expectTranslation(t->measuredPose, 1, 1, 9);
        const float c = trackerConfidence(30, 20);
        if (search) {
            EXPECT_EQ(signedStatus(t), -1);
            EXPECT_FLOAT_EQ(t->measuredScore, std::min(c, kSearchScoreCap));
        } else {
            EXPECT_EQ(signedStatus(t), 20);
            EXPECT_FLOAT_EQ(t->measuredScore, c);
        }
        EXPECT_TRUE(host.map.regionCalls.empty());
    }
}

// Object 0 is the main object; it moves by (1, 2, 0). Object 1 has fewer than
// 10 votes and keeps the predicted pose; object 2 has many votes and is
// estimated from the predicted pose; object 3 has few votes and no status.
TEST(TrackingStrategies, MultiplePropagatesAndEstimatesTheOtherObjects) {
    FakeHost host;
    MultipleObjectsTracker multiple(&host);
    TrackedObjectList list;
    addTargets(list, 4);
    list.at(0)->measuredPose = poseAt(0, 0, 5);
    list.at(1)->measuredPose = poseAt(10, 0, 5);
    list.at(1)->status = 8;
    list.at(2)->measuredPose = poseAt(20, 0, 5);
    list.at(3)->measuredPose = poseAt(30, 0, 5);
    list.deactivate(3);
    host.map.setVotes({{0, 40}, {1, 6}, {2, 30}, {3, 2}});
    host.map.scripts[0] = Script{25, 40, translation(1, 2, 5), 0};
    // The main estimate disables 2 of object 1's votes: 4 stay after it.
    host.map.scripts[0].disable = 2;
    host.map.scripts[0].disableObject = 1;
    host.map.scripts[2] = Script{28, 30, translation(21.5f, 2, 5), 0};
    FrameHolder frame(frameWith({0, 1, 2, 3}));

    const int32_t n = multiple.step(frame, &list);
    EXPECT_EQ(n, 25);
    EXPECT_EQ(host.map.poseCalls, std::vector<int32_t>{0});
    // The main object has 40 votes and no status: estimated again from its new pose.
    EXPECT_EQ(host.map.regionCalls, (std::vector<int32_t>{0, 2}));
    EXPECT_NEAR(host.map.startPoses[0].m[12], 1.0f, 1e-4f);
    // Object 2 started from its pose moved with the main object.
    EXPECT_NEAR(host.map.startPoses[2].m[12], 21.0f, 1e-4f);
    EXPECT_NEAR(host.map.startPoses[2].m[13], 2.0f, 1e-4f);

    const float c = trackerConfidence(40, 25);
    EXPECT_EQ(signedStatus(list.at(0)), 25);
    // Object 1: propagated with status = votes after (4) and the main confidence.
    EXPECT_EQ(signedStatus(list.at(1)), 4);
    expectTranslation(list.at(1)->measuredPose, 11, 2, 5);
    EXPECT_FLOAT_EQ(list.at(1)->measuredScore, c);
    // Object 2: estimated.
    EXPECT_EQ(signedStatus(list.at(2)), 28);
    expectTranslation(list.at(2)->measuredPose, 21.5f, 2, 5);
    // Object 3: no status, inactive before: both poses moved, deactivated again.
    EXPECT_EQ(list.at(3)->active, 0);
    EXPECT_EQ(list.at(3)->measuredScore, 0.0f);
    // The entry id follows the highest status.
    EXPECT_EQ(frame->matchedObject, 2);
    // The disabled matches were enabled again.
    std::map<int32_t, int32_t> votes;
    host.map.countVotes(votes);
    EXPECT_EQ(votes[1], 6);
}

// A positive status with votes before within status + 5 and more than one vote
// after keeps the prediction; an estimate with low confidence or few inliers
// falls back to it as well.
TEST(TrackingStrategies, MultipleFallsBackToThePrediction) {
    FakeHost host;
    MultipleObjectsTracker multiple(&host);
    multiple.searchFlag = 1;
    TrackedObjectList list;
    addTargets(list, 3);
    list.at(0)->measuredPose = poseAt(0, 0, 4);
    list.at(1)->measuredPose = poseAt(5, 0, 4);
    list.at(1)->status = 10;  // 14 votes <= 10 + 5
    list.at(2)->measuredPose = poseAt(9, 0, 4);
    host.map.setVotes({{0, 30}, {1, 14}, {2, 20}});
    host.map.scripts[0] = Script{12, 30, translation(0, 3, 4), 0};
    host.map.scripts[2] = Script{6, 20, translation(50, 50, 50), 0};  // n < 7: refused
    FrameHolder frame(frameWith({0, 1, 2}));

    EXPECT_EQ(multiple.step(frame, &list), 12);
    EXPECT_EQ(host.map.regionCalls, (std::vector<int32_t>{0, 2}));
    // Object 1: propagated, status = votes after; search mode then marks it.
    EXPECT_EQ(signedStatus(list.at(1)), -1);
    expectTranslation(list.at(1)->measuredPose, 5, 3, 4);
    EXPECT_LE(list.at(1)->measuredScore, kSearchScoreCap);
    // Object 2: refused estimate, no status: both poses predicted, score 0.01.
    EXPECT_EQ(list.at(2)->status, 0u);
    EXPECT_EQ(list.at(2)->active, 1);  // it was active before
    expectTranslation(list.at(2)->measuredPose, 9, 3, 4);
    expectTranslation(list.at(2)->acceptedPose, 9, 3, 4);
    EXPECT_FLOAT_EQ(list.at(2)->measuredScore, 0.01f);
    EXPECT_FLOAT_EQ(list.at(2)->score, 0.01f);
    // Object 0's own region estimate has a confidence of 0.36 only: with no
    // status it keeps its new pose with score 0.01. Object 1's status 14 was
    // the highest before marking.
    EXPECT_EQ(list.at(0)->status, 0u);
    expectTranslation(list.at(0)->measuredPose, 0, 3, 4);
    EXPECT_FLOAT_EQ(list.at(0)->measuredScore, 0.01f);
    EXPECT_EQ(frame->matchedObject, 1);
}

TEST(TrackingStrategies, MultipleObjectChangedKeepsTheEntryObject) {
    FakeHost host;
    MultipleObjectsTracker multiple(&host);
    FrameHolder tracked(frameWith({0, 1, 2}, 1));
    EXPECT_FALSE(multiple.objectChanged(tracked));  // id not 0
    EXPECT_EQ(tracked->objectCount(), 3);
    FrameHolder found(frameWith({0, 1, 2}, 0));
    found->matchedObject = 1;
    EXPECT_TRUE(multiple.objectChanged(found));
    ASSERT_EQ(found->objectCount(), 1);
    EXPECT_EQ(found->objects[0].index, 1);
    EXPECT_FALSE(multiple.objectChanged(nullptr));
}

TEST(TrackingStrategies, MultipleKeyframeForLabelsUnlessReference) {
    FakeHost host;
    MultipleObjectsTracker multiple(&host);
    FrameHolder frame(frameWith({}));
    frame->keypoints.resize(3);
    for (Keypoint& k : frame->keypoints) k.object = 7;
    EXPECT_EQ(multiple.keyframeFor(frame), nullptr);
    for (const Keypoint& k : frame->keypoints) EXPECT_EQ(k.object, -1);  // on no object

    FrameHolder reference(frameWith({}));
    reference->keypoints.resize(2);
    for (Keypoint& k : reference->keypoints) k.object = 7;
    host.setReference(reference);
    EXPECT_EQ(multiple.keyframeFor(reference), nullptr);
    for (const Keypoint& k : reference->keypoints) EXPECT_EQ(k.object, 7);  // left alone
}

TEST(TrackingStrategies, MultipleQualityAndThePendingCandidate) {
    FakeHost host;
    MultipleObjectsTracker multiple(&host);
    TrackedObjectList list;
    addTargets(list, 3);
    list.at(0)->measuredScore = 0.4f;
    list.at(1)->measuredScore = 0.9f;
    list.at(2)->measuredScore = 0.6f;

    // Frame read (id 0): its entry id's target.
    FrameHolder read(frameWith({2}, 0));
    EXPECT_FLOAT_EQ(multiple.quality(read, &list, nullptr, nullptr), 0.6f);

    // Not read, candidate read: the candidate's object.
    FrameHolder notRead(frameWith({2}, 3));
    Frame* candidate = frameWith({0}, 0);
    float candidateQuality = 0.2f;
    EXPECT_FLOAT_EQ(multiple.quality(notRead, &list, &candidate, &candidateQuality), 0.4f);
    EXPECT_NE(candidate, nullptr);
    EXPECT_FLOAT_EQ(candidateQuality, 0.2f);

    // Candidate not read: the best active target.
    candidate->setId(5);
    EXPECT_FLOAT_EQ(multiple.quality(notRead, &list, &candidate, &candidateQuality), 0.9f);

    // The candidate's target is inactive: the candidate is dropped.
    list.deactivate(0);
    list.deactivate(1);
    EXPECT_FLOAT_EQ(multiple.quality(notRead, &list, &candidate, &candidateQuality), 0.6f);
    EXPECT_EQ(candidate, nullptr);
    EXPECT_FLOAT_EQ(candidateQuality, 0.7f);
}
