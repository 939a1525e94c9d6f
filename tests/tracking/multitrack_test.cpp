// The feature tracker MultiTrack: its scale index and border tables, its
// confidence, its construction by the planar-objects builder, the keyframe
// candidate logic, the per-frame uniqueness of matches, identical matches on
// any pool size, and following a plane and a QR-like code through synthetic
// sequences with known poses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "BRIEF.h"
#include "ConfigBuilder.h"
#include "ConfigBuilders/PlanarObjectsConfigBuilder.h"
#include "FAST.h"
#include "FrameDB.h"
#include "MultiTrack.h"
#include "ObjectDatabase.h"
#include "ProcessingChain.h"
#include "TrackedTarget.h"
#include "pemru2/src/DefaultBarcodeConfig.h"
#include "qor/CameraPoseCalculator.h"
#include "qor/Pose.h"
#include "qor/Settings.h"
#include "tracking_scene.h"

using namespace trackscene;

namespace {

// A descriptor of a chosen patch size that describes nothing.
class PatchOnlyDescriptor : public FeatureDescriptor {
public:
    explicit PatchOnlyDescriptor(int32_t patch) : patch_(patch) {}
    int32_t patchSize() const override { return patch_; }
    int32_t descriptorLength() const override { return 8; }
    int32_t bitLength() const override { return 64; }
    uint32_t earlyAcceptDistance() const override { return 4; }
    uint32_t maxDistance() const override { return 28; }
    bool ratioTest(uint32_t best, uint32_t second) const override { return best < 4u * (second - best); }
    DistanceKernel distanceKernel() const override { return nullptr; }
    int32_t firstConstant() const override { return 0; }
    int32_t secondConstant() const override { return 0; }
    const char* name() const override { return "patch only"; }
    void describeKeypoint(void*, const Keypoint&) override {}

private:
    int32_t patch_;
};

struct Stack {
    Settings settings;
    SettingsStack stack;
    explicit Stack(const std::string& ini) {
        std::istringstream in(ini);
        settings.readStream(in);
        stack.push(&settings);
    }
};

// The tracker of the built-in [TrackerBarcode] section, made by hand: FAST
// over two layers on a 400-pixel top level, 8-byte chained BRIEF over four
// levels.
void installModules(MultiTrack& tracker) {
    tracker.setDetector(new PyramidFAST(9, 50, 48, 0, 0, 400, 2));
    tracker.setDescriptor(new ChainPyramidBRIEF(8, 4, 400));
}

// A tracker with the reference view (frame 0 of the sequence) in its database
// and one target on it at the true pose of frame 0.
struct Scene {
    MultiTrack tracker;
    TrackedObjectList list;
    TrackedTarget* target = nullptr;
    int32_t index = -1;

    Scene(const std::vector<ImagePtr>& frames, bool single = true) : tracker(4, single) {
        installModules(tracker);
        FramePtr view = createFrame(tracker.detector, frames[0], 0, 400);
        const int32_t id = tracker.insertFrame(view.get());
        EXPECT_EQ(id, 0);
        index = int32_t(list.add(id));
        target = list.at(index);
        EXPECT_NE(tracker.attachFigure(target, id, "Image"), nullptr);
        target->setMeasurement(Pose(truePose(0)), 0.9f);
        target->score = 0.9f;
        // As the localizer's hand-over does: the located view is offered to
        // the tracker, which gives its keyframe cache the database.
        FramePtr located = frame(frames, 0);
        tracker.setFrame(located.get(), 0.9f);
    }

    // Without the located view's candidate: frame 1 committed as the only
    // keyframe (frame 2's low quality commits it); frame 1 is answered.
    FramePtr onlyKeyframe(const std::vector<ImagePtr>& frames) {
        tracker.releaseFrame();
        FramePtr a = frame(frames, 1);
        FramePtr b = frame(frames, 2);
        tracker.setFrame(a.get(), 0.95f);
        tracker.setFrame(b.get(), 0.3f);
        return a;
    }

    // Frame k with the target's object entry at its last measured pose.
    FramePtr frame(const std::vector<ImagePtr>& frames, int32_t k) {
        FramePtr f = createFrame(tracker.detector, frames[size_t(k)], k, 400);
        f->setObjectsFromTargets(list, 0.0f);
        return f;
    }
};

using MatchKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;

std::vector<MatchKey> matchList(const LocalizingMap& map) {
    std::vector<MatchKey> out;
    for (uint32_t i = 0; i < map.matches.usableCount(); ++i) {
        const MatchRecord& m = map.matches.record(i);
        out.emplace_back(m.queryIndex, m.number, m.cost, m.object);
    }
    return out;
}

}  // namespace

TEST(MultiTrack, ScaleIndexIsLogarithmic) {
    EXPECT_EQ(trackerScaleIndex(1.0f), 6144);
    EXPECT_EQ(trackerScaleIndex(0.5f), 5120);
    EXPECT_EQ(trackerScaleIndex(2.0f), 7168);
    EXPECT_EQ(trackerScaleIndex(0.25f), 4096);
    for (float bad : {0.0f, -1.0f, std::nanf(""), INFINITY}) EXPECT_EQ(trackerScaleIndex(bad), -1) << bad;
}

TEST(MultiTrack, BorderTablesOfASmallFrame) {
    MultiTrack tracker(2, true);
    tracker.setDescriptor(new PatchOnlyDescriptor(4));  // half patch 2
    Frame frame;
    frame.setImageSize(12, 7);
    tracker.updateBorderTables(frame);
    ASSERT_EQ(tracker.tableWidth, 12);
    ASSERT_EQ(tracker.tableHeight, 7);
    ASSERT_EQ(tracker.levelTable.size(), 19u);
    // Level L fits when 2 << L is below the distance d to the nearer border:
    // d 0..2 none, d 3..4 level 0, d 5 level 1 (two layers at most).
    const int8_t columns[12] = {-1, -1, -1, 0, 0, 1, 1, 0, 0, -1, -1, -1};
    const int8_t rows[7] = {-1, -1, -1, 0, -1, -1, -1};
    for (int32_t x = 0; x < 12; ++x) {
        EXPECT_EQ(tracker.levelTable[size_t(x)], columns[x]) << x;
        EXPECT_FLOAT_EQ(tracker.scaleTable[size_t(x)], float(std::min(x, 11 - x)) / 2.0f) << x;
    }
    for (int32_t y = 0; y < 7; ++y) {
        EXPECT_EQ(tracker.levelTable[size_t(12 + y)], rows[y]) << y;
        EXPECT_FLOAT_EQ(tracker.scaleTable[size_t(12 + y)], float(std::min(y, 6 - y)) / 2.0f) << y;
    }
    EXPECT_EQ(tracker.tableLevel(5, 3), 0);
    EXPECT_FLOAT_EQ(tracker.tableScale(4, 3), 1.5f);
    EXPECT_FALSE(tracker.insideTables(12, 0));
    EXPECT_FALSE(tracker.insideTables(0, -1));
}

TEST(MultiTrack, ConfidenceFromCorrespondencesAndInliers) {
    MultiTrack tracker(2, true);
    struct Case {
        int32_t a, b;
        float expected;
    } cases[] = {
        {9, 30, 0.0f},
        {100, 6, 0.0f},
        {10, 25, 1.0f},
        {1000, 25, 1.0f},
        {100, 16, std::sqrt(9.0f / 17.0f * 0.176f)},
        {12, 12, std::sqrt(5.0f / 17.0f)},
    };
    for (const Case& c : cases) {
        tracker.correspondenceCount = c.a;
        tracker.inlierCount = c.b;
        EXPECT_NEAR(tracker.confidence(), c.expected, 1e-6f) << c.a << " " << c.b;
    }
}

TEST(MultiTrack, BuiltByThePlanarObjectsBuilder) {
    PlanarObjectsConfigBuilder builder;
    ConfigBuilderRegistry none;
    const std::string single = "Single Object Tracker, pyramid layers: 2, And matching with features from different keyframes";
    const std::string multiple =
        "Multiple Objects Tracker, pyramid layers: 2, And matching with features from different keyframes";
    struct Case {
        const char* keys;
        const std::string& name;
    } cases[] = {
        {"pyramidLevels = 2\n", single},
        {"pyramidLevels = 2\nmaxObjectsNumber = 1\n", single},
        {"pyramidLevels = 2\nmaxObjectsNumber = 2\n", multiple},
        {"pyramidLevels = 0\n", single},
        {"pyramidLevels = 1\nmaxObjectsNumber = 5\n", multiple},
    };
    for (const Case& c : cases) {
        Stack s(std::string("[T]\nname = MultiTrack\n") + c.keys);
        LocalizingMap* map = builder.constructLocalizingMap("T", s.stack, none);
        MultiTrack* tracker = dynamic_cast<MultiTrack*>(map);
        ASSERT_NE(tracker, nullptr) << c.keys;
        EXPECT_EQ(std::string(tracker->name()), c.name) << c.keys;
        EXPECT_EQ(tracker->layers, 2) << c.keys;
        EXPECT_EQ(tracker->minInliersToLocalize, 1) << c.keys;
        EXPECT_EQ(tracker->pendingQuality, 0.7f);
        EXPECT_FALSE(tracker->hasData());
        // The tracker's own pose calculator: 200 samples, moves of 0.3.
        ASSERT_NE(tracker->poseCalculator, nullptr);
        EXPECT_EQ(tracker->poseCalculator->maxTrials(), 200u) << c.keys;
        EXPECT_FLOAT_EQ(tracker->poseCalculator->maxTranslation2(), 0.09f) << c.keys;
        delete map;
    }
    // A configured calculator replaces it.
    {
        Stack s("[T]\nname = MultiTrack\nposeCalculator = camera\nmaxTrials = 50\nminInliersToLocalize = 3\n");
        LocalizingMap* map = builder.constructLocalizingMap("T", s.stack, none);
        ASSERT_NE(dynamic_cast<MultiTrack*>(map), nullptr);
        ASSERT_NE(map->poseCalculator, nullptr);
        EXPECT_EQ(map->poseCalculator->maxTrials(), 50u);
        EXPECT_EQ(map->poseCalculator->maxTranslation2(), 0.0f);
        EXPECT_EQ(map->minInliersToLocalize, 3);
        delete map;
    }
    // The built-in section through the chain builder: its detector and
    // descriptor are installed, its minimum-feature factor is 6.
    Stack s(defaultBarcodeConfig);
    LocalizingMap* map = buildModule(ConfigBuilderRegistry::instance(), "TrackerBarcode", s.stack);
    MultiTrack* tracker = dynamic_cast<MultiTrack*>(map);
    ASSERT_NE(tracker, nullptr);
    EXPECT_STREQ(tracker->name(),
                 "Single Object Tracker, pyramid layers: 4, And matching with features from different keyframes");
    EXPECT_EQ(tracker->minInliersToLocalize, 6);
    PyramidFAST* fast = dynamic_cast<PyramidFAST*>(tracker->detector);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->layers(), 2);
    ChainPyramidBRIEF* brief = dynamic_cast<ChainPyramidBRIEF*>(tracker->descriptor);
    ASSERT_NE(brief, nullptr);
    EXPECT_EQ(brief->levels(), 4);
    LocalizingMap::release(map);
}

TEST(MultiTrack, AFrameWithoutObjectsOrSimilarKeyframeIsNotTracked) {
    MultiTrack tracker(4, true);
    installModules(tracker);
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    FramePtr f = createFrame(tracker.detector, frames[1], 1, 400);
    ASSERT_GT(f->keypoints.size(), 50u);
    EXPECT_EQ(tracker.processFrame(f.get(), nullptr), 0);
    TrackedObjectList list;
    EXPECT_EQ(tracker.updateObjects(f.get(), &list), 0.0f);
    EXPECT_EQ(tracker.correspondenceCount, 0);
    EXPECT_EQ(tracker.matches.count, 0u);
    // Without descriptor nothing is matched either.
    MultiTrack bare(4, true);
    EXPECT_EQ(bare.processFrame(f.get(), nullptr), 0);
    EXPECT_EQ(bare.processFrame(nullptr, nullptr), 0);
    EXPECT_EQ(bare.updateObjects(nullptr, &list), 0.0f);
}

TEST(MultiTrack, KeyframeCandidateWaitsForTheQualityToFall) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    Scene scene(frames);
    MultiTrack& tracker = scene.tracker;
    // Without the located view's candidate.
    tracker.releaseFrame();
    EXPECT_EQ(tracker.pending, nullptr);
    EXPECT_TRUE(tracker.hasData());  // the database entry
    FramePtr a = scene.frame(frames, 1);
    FramePtr b = scene.frame(frames, 2);
    FramePtr c = scene.frame(frames, 3);
    tracker.setFrame(a.get(), 0.7f);
    EXPECT_EQ(tracker.pending, a.get());
    EXPECT_EQ(tracker.pendingQuality, 0.7f);
    EXPECT_EQ(tracker.keyframes->size(), 0u);
    tracker.setFrame(b.get(), 0.3f);
    EXPECT_EQ(tracker.pending, nullptr);
    EXPECT_EQ(tracker.pendingQuality, 0.7f);
    EXPECT_EQ(tracker.currentFrame(), a.get());
    ASSERT_EQ(tracker.keyframes->size(), 1u);
    EXPECT_EQ(tracker.keyframes->records().front()->frame.get(), a.get());
    EXPECT_EQ(a->gridCellSize(), a->suggestedCellSize(5));
    EXPECT_EQ(a->keypoints[0].number, 1);
    EXPECT_NE(a->keypoints[0].descriptor, nullptr);
    // Labelled against the database view: the keypoints on the object.
    EXPECT_EQ(a->matchedObject, scene.index);
    size_t labelled = 0;
    for (const Keypoint& k : a->keypoints) labelled += k.object == scene.index ? 1u : 0u;
    EXPECT_GT(labelled, a->keypoints.size() * 3 / 4);
    tracker.setFrame(c.get(), 0.5f);
    EXPECT_EQ(tracker.pending, nullptr);
    EXPECT_EQ(tracker.currentFrame(), a.get());
    EXPECT_EQ(tracker.keyframes->size(), 1u);
    // Removing the object empties the cache and is remembered.
    tracker.setFrame(c.get(), 0.95f);
    EXPECT_EQ(tracker.pending, c.get());
    EXPECT_TRUE(tracker.database->removeEntry(0));
    EXPECT_EQ(tracker.keyframes->size(), 0u);
    EXPECT_EQ(tracker.pending, nullptr);
    ASSERT_EQ(tracker.removedIds.size(), 1u);
    EXPECT_EQ(tracker.removedIds[0], 0);
    tracker.releaseFrame();
    EXPECT_EQ(tracker.currentFrame(), nullptr);
}

TEST(MultiTrack, WithoutDatabaseTheFirstGoodFrameBecomesAKeyframeAtOnce) {
    MultiTrack tracker(4, true);
    installModules(tracker);
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    auto located = [&](int32_t k) {
        FramePtr f = createFrame(tracker.detector, frames[size_t(k)], k, 400);
        f->setFrameObject(0, 0);
        return f;
    };
    FramePtr a = located(1), b = located(2), c = located(3);
    // The empty cache commits the candidate at once.
    tracker.setFrame(a.get(), 0.95f);
    EXPECT_EQ(tracker.pending, nullptr);
    EXPECT_EQ(tracker.currentFrame(), a.get());
    ASSERT_EQ(tracker.keyframes->size(), 1u);
    EXPECT_NE(a->keypoints[0].descriptor, nullptr);
    // With a keyframe cached the next good frame waits.
    tracker.setFrame(b.get(), 0.95f);
    EXPECT_EQ(tracker.pending, b.get());
    // Falling quality commits it; the cached keyframe of the same view
    // serves instead of a new one.
    tracker.setFrame(c.get(), 0.3f);
    EXPECT_EQ(tracker.pending, nullptr);
    EXPECT_EQ(tracker.currentFrame(), a.get());
    EXPECT_EQ(tracker.keyframes->size(), 1u);
    EXPECT_TRUE(tracker.hasData());
    tracker.releaseFrame();
    EXPECT_FALSE(tracker.hasData());
}

TEST(MultiTrack, SearchesAnUntrackedFrameThroughTheMostSimilarKeyframe) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    Scene scene(frames);
    MultiTrack& tracker = scene.tracker;
    FramePtr a = scene.onlyKeyframe(frames);
    ASSERT_EQ(tracker.keyframes->size(), 1u);
    // The same view without any object entry: found through the keyframe's
    // image, matched through the strategy's prediction.
    FramePtr f = createFrame(tracker.detector, frames[1], 1, 400);
    ASSERT_FALSE(f->hasObjects());
    const float quality = tracker.updateObjects(f.get(), &scene.list);
    EXPECT_EQ(tracker.strategy->searchFlag, 1);
    EXPECT_EQ(tracker.currentFrame(), a.get());
    EXPECT_GT(tracker.correspondenceCount, 50);
    ASSERT_NE(f->findObject(scene.index), nullptr);
    EXPECT_LE(f->findObject(scene.index)->score, 0.5f);
    EXPECT_EQ(int32_t(scene.target->status), -1);
    EXPECT_LE(scene.target->measuredScore, kSearchScoreCap);
    EXPECT_GT(quality, 0.3f);
    EXPECT_LT(cornerError(scene.target->measuredPose.toMatrix4x4(), truePose(1), 60, 50, 580, 430), 8.0f);
}

// A single-object strategy whose searches cannot be prepared.
class RefusedSearch : public SingleObjectTracker {
public:
    explicit RefusedSearch(TrackingStrategyHost* owner) : SingleObjectTracker(owner) {}
    bool prepareSearch(Frame*, Frame*) override {
        ++asked;
        return false;
    }
    int32_t asked = 0;
};

TEST(MultiTrack, ASearchThatCannotBePreparedMatchesNothing) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    Scene scene(frames);
    MultiTrack& tracker = scene.tracker;
    FramePtr a = scene.onlyKeyframe(frames);
    ASSERT_EQ(tracker.keyframes->size(), 1u);
    RefusedSearch* refusing = new RefusedSearch(&tracker);
    delete tracker.strategy;
    tracker.strategy = refusing;
    // The similar keyframe is found and its objects copied, but without a
    // prepared search no keypoint is matched.
    FramePtr f = createFrame(tracker.detector, frames[1], 1, 400);
    ASSERT_FALSE(f->hasObjects());
    EXPECT_EQ(tracker.processFrame(f.get(), &scene.list), 0);
    EXPECT_EQ(refusing->asked, 1);
    EXPECT_EQ(tracker.strategy->searchFlag, 1);
    EXPECT_EQ(tracker.currentFrame(), a.get());
    EXPECT_NE(f->findObject(scene.index), nullptr);
    EXPECT_EQ(tracker.matches.count, 0u);
    // A frame whose objects are known is matched against the keyframes
    // without asking for a search.
    FramePtr g = scene.frame(frames, 1);
    EXPECT_GT(tracker.processFrame(g.get(), &scene.list), 50);
    EXPECT_EQ(tracker.strategy->searchFlag, 0);
    EXPECT_EQ(refusing->asked, 1);
}

TEST(MultiTrack, AFullyMeasuredTargetIsLeftOutOfTheFrame) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    Scene scene(frames);
    FramePtr f = scene.frame(frames, 1);
    ASSERT_NE(f->findObject(scene.index), nullptr);
    scene.target->measuredScore = 0.999f;
    const Pose before = scene.target->measuredPose;
    scene.tracker.updateObjects(f.get(), &scene.list);
    EXPECT_GT(scene.tracker.correspondenceCount, 20);  // the frame was matched
    EXPECT_EQ(f->findObject(scene.index), nullptr);
    EXPECT_EQ(scene.target->measuredScore, 0.999f);
    EXPECT_EQ(scene.target->measuredPose.toMatrix4x4().m[14], before.toMatrix4x4().m[14]);
    // Just below, the object is estimated.
    FramePtr g = scene.frame(frames, 1);
    scene.target->measuredScore = 0.99f;
    const float c = scene.tracker.updateObjects(g.get(), &scene.list);
    EXPECT_NE(g->findObject(scene.index), nullptr);
    EXPECT_GT(c, 0.5f);
}

TEST(MultiTrack, MatchesStayUniquePerFrameAndKeypoint) {
    Frame a, b;
    MatchRecordBuffer buffer;
    ASSERT_TRUE(buffer.resizeMatches(6));
    struct Entry {
        Frame* frame;
        int32_t number;
        int32_t cost;
    } entries[] = {
        {&a, 3, 50}, {&a, 3, 50},      // equal cost: the first stays
        {&a, 65537, 10}, {&b, 1, 10},  // would share the key number + 65536 x frame
        {&b, 1, 5},                    // cheaper: replaces the one before
        {&a, 4, 20},
    };
    for (uint32_t i = 0; i < 6; ++i) {
        MatchRecord& r = buffer.record(i);
        r.frame = entries[i].frame;
        r.number = entries[i].number;
        r.cost = entries[i].cost;
        r.queryIndex = int32_t(i);
    }
    EXPECT_EQ(uniqueMatchesPerFrame(buffer, false), 4);
    const int32_t disabled[6] = {3, -3, 65537, -1, 1, 4};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(buffer.record(i).number, disabled[i]) << i;
    buffer.restoreMatches();
    EXPECT_EQ(uniqueMatchesPerFrame(buffer, true), 4);
    const int32_t dropped[6] = {3, 0, 65537, 0, 1, 4};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(buffer.record(i).number, dropped[i]) << i;

    // The per-object form keeps objects apart past 65,535 keypoints too.
    MatchRecordBuffer objects;
    ASSERT_TRUE(objects.resizeMatches(2));
    objects.record(0).number = 65537;
    objects.record(0).object = 0;
    objects.record(1).number = 1;
    objects.record(1).object = 1;
    EXPECT_EQ(objects.uniqueMatches({}, true), 2);
    EXPECT_EQ(objects.record(1).number, 1);
}

TEST(MultiTrack, MatchesDoNotDependOnThePoolSize) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    std::vector<std::vector<MatchKey>> runs;
    for (int32_t workers : {0, 1, 8, 8}) {
        PoolSize pool(workers);
        Scene scene(frames);
        std::vector<MatchKey> all;
        for (int32_t k = 1; k <= 3; ++k) {
            FramePtr f = scene.frame(frames, k);
            // Enough keypoints that eight workers share the matching out.
            EXPECT_GE(keypointRunners(f->keypoints.size(), 8), 2) << k;
            const float c = scene.tracker.updateObjects(f.get(), &scene.list);
            const std::vector<MatchKey> m = matchList(scene.tracker);
            all.insert(all.end(), m.begin(), m.end());
            scene.tracker.setFrame(f.get(), c);
        }
        EXPECT_GT(all.size(), 60u) << workers;
        runs.push_back(all);
    }
    for (size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r], runs[0]) << r;
}

// Each frame's matches against the true pose: the share whose plane point
// lands within 4 pixels of its keypoint.
float trueMatchShare(const MultiTrack& tracker, const Frame& frame, int32_t k) {
    const Matrix3x3 P = planeMap(truePose(k));
    uint32_t active = 0, near = 0;
    for (uint32_t i = 0; i < tracker.matches.usableCount(); ++i) {
        const MatchRecord& m = tracker.matches.record(i);
        if (!m.active()) continue;
        const Keypoint& q = frame.keypoints[size_t(m.queryIndex)];
        float u, v;
        map(P, m.point.x, m.point.y, u, v);
        ++active;
        if (std::hypot(toPixel(u, kWidth / 2.0f) - q.x, toPixel(v, kHeight / 2.0f) - q.y) < 4.0f) ++near;
    }
    return active ? float(near) / float(active) : 0.0f;
}

TEST(MultiTrack, FollowsAPlaneAndACodeThroughSequences) {
    struct Case {
        const char* name;
        Texture texture;
        // The followed outline: the whole view, or the code's square.
        float left, top, right, bottom;
        // Every this many frames the quality offered drops, so that the
        // candidate becomes a keyframe (0: never).
        int32_t keyframeEvery;
    } cases[] = {{"plane", ValueNoise(), 60, 50, 580, 430, 0},
                 {"qr", qrPattern, 145, 65, 495, 415, 0},
                 {"plane", ValueNoise(), 60, 50, 580, 430, 5}};
    for (const Case& c : cases) {
        const std::vector<ImagePtr>& frames = sequence(c.name, c.texture);
        Scene scene(frames);
        float worst = 0.0f, sum = 0.0f;
        uint32_t keyframeMatches = 0;
        for (int32_t k = 1; k < 30; ++k) {
            FramePtr f = scene.frame(frames, k);
            const float quality = scene.tracker.updateObjects(f.get(), &scene.list);
            EXPECT_GT(quality, 0.5f) << c.name << " frame " << k;
            EXPECT_GE(scene.tracker.inlierCount, 40) << c.name << " frame " << k;
            EXPECT_GT(trueMatchShare(scene.tracker, *f, k), 0.75f) << c.name << " frame " << k;
            const float error = cornerError(scene.target->measuredPose.toMatrix4x4(), truePose(k), c.left, c.top,
                                            c.right, c.bottom);
            // The matches are right (above); the pose calculator's fit of
            // them limits the accuracy of the corners.
            EXPECT_LT(error, 8.0f) << c.name << " frame " << k;
            worst = std::max(worst, error);
            sum += error;
            const Frame* stored = scene.tracker.database->frame(0).get();
            for (uint32_t i = 0; i < scene.tracker.matches.usableCount(); ++i) {
                const MatchRecord& m = scene.tracker.matches.record(i);
                if (m.active() && m.frame != stored) ++keyframeMatches;
            }
            // As the sub-processor does: the frame's objects take the measured
            // poses, the frame is offered as keyframe and the next frame
            // starts from the measured pose.
            f->setObjectsFromTargets(scene.list, 0.3f);
            const bool drop = c.keyframeEvery > 0 && k % c.keyframeEvery == 0;
            scene.tracker.setFrame(f.get(), drop ? 0.3f : quality);
            scene.target->measuredScore = std::min(scene.target->measuredScore, 0.95f);
        }
        EXPECT_LT(sum / 29.0f, 3.5f) << c.name << " worst " << worst;
        if (c.keyframeEvery > 0) {
            EXPECT_GT(keyframeMatches, 2000u) << c.name;
            EXPECT_GE(scene.tracker.keyframes->size(), 1u) << c.name;
        } else {
            EXPECT_EQ(keyframeMatches, 0u) << c.name;
        }
    }
}

// Runs the search-mode routine over the frame against the reference under the
// given prediction, as the frame step does after a prepared search.
void searchWithPrediction(MultiTrack& tracker, Frame& frame, const Frame& reference, const Matrix3x3& prediction) {
    tracker.descriptor->setImage(frame.image);
    tracker.descriptor->setFrame(&frame);
    tracker.updateBorderTables(frame);
    ASSERT_TRUE(tracker.resizeMatches(int32_t(frame.keypoints.size())));
    for (uint32_t i = 0; i < tracker.matches.usableCount(); ++i) tracker.matches.record(i) = MatchRecord();
    tracker.strategy->prediction = prediction;
    qor::WorkItems items(frame.keypoints.size());
    tracker.matchWithReference(&frame, const_cast<Frame*>(&reference), items);
    tracker.descriptor->setFrame(nullptr);
    tracker.descriptor->setImage(ImagePtr());
}

TEST(MultiTrack, AKeypointWithoutFiniteLocalScaleIsSkipped) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    Scene scene(frames);
    MultiTrack& tracker = scene.tracker;
    FramePtr reference = scene.frame(frames, 0);
    reference->buildKeypointIndex(uint32_t(reference->suggestedCellSize(5)));
    FramePtr f = scene.frame(frames, 1);
    // A prediction that magnifies without bound: its local scale is infinite.
    searchWithPrediction(tracker, *f, *reference, Matrix3x3(1e20f, 0, 0, 0, 1e20f, 0, 0, 0, 1));
    for (uint32_t i = 0; i < tracker.matches.usableCount(); ++i) EXPECT_EQ(tracker.matches.record(i).number, 0) << i;
    for (const Keypoint& k : f->keypoints) EXPECT_EQ(k.descriptor, nullptr);
}

TEST(MultiTrack, AKeypointPredictedOutsideTheReferenceIsDescribedAtLevel0) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    Scene scene(frames);
    FramePtr reference = scene.frame(frames, 0);
    reference->buildKeypointIndex(uint32_t(reference->suggestedCellSize(5)));
    // The levels chosen for frame 1's keypoints under a prediction.
    auto levels = [&](const Matrix3x3& prediction) {
        FramePtr f = scene.frame(frames, 1);
        for (Keypoint& k : f->keypoints) k.level = 7;
        searchWithPrediction(scene.tracker, *f, *reference, prediction);
        std::vector<int32_t> out;
        for (const Keypoint& k : f->keypoints) out.push_back(k.level);
        return out;
    };
    // Predicted in place: the levels that fit inside the reference, some
    // above 0.
    const std::vector<int32_t> inside = levels(Matrix3x3());
    int32_t above = 0;
    for (int32_t l : inside) {
        EXPECT_LE(l, 3);
        above += l > 0 ? 1 : 0;
    }
    EXPECT_GT(above, 50);
    // Predicted 5000 pixels to the right, outside the reference: level 0.
    for (int32_t l : levels(Matrix3x3(1, 0, 0, 0, 1, 0, 5000, 0, 1))) EXPECT_EQ(l, 0);
}

TEST(MultiTrack, KeypointsThatDoNotLookLikeTheDatabaseViewStayUnlabelled) {
    const std::vector<ImagePtr>& frames = sequence("plane", ValueNoise());
    struct Case {
        int32_t poseFrame;
        bool right;
    } cases[] = {{1, true}, {15, false}};
    for (const Case& c : cases) {
        // Frame 1 committed with its object at the pose of another frame:
        // its keypoints meet the plane at places of the view that look
        // otherwise, and are excluded from matching.
        Scene scene(frames);
        scene.target->setMeasurement(Pose(truePose(c.poseFrame)), 0.9f);
        FramePtr a = scene.onlyKeyframe(frames);
        ASSERT_EQ(scene.tracker.currentFrame(), a.get());
        size_t labelled = 0, excluded = 0;
        for (const Keypoint& k : a->keypoints) {
            labelled += k.object == scene.index && k.kind < 128 ? 1u : 0u;
            excluded += k.kind >= 128 ? 1u : 0u;
        }
        const size_t n = a->keypoints.size();
        if (c.right) {
            EXPECT_GT(labelled, n * 4 / 5) << c.poseFrame;
            EXPECT_LT(excluded, n / 8) << c.poseFrame;
        } else {
            EXPECT_LT(labelled, n / 2) << c.poseFrame;
            EXPECT_GT(excluded, n / 3) << c.poseFrame;
        }
    }
}
