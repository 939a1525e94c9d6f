// The feature tracker: follows objects that are already located from one
// camera frame to the next. For every new frame it describes the keypoints
// with bit-string descriptors at a pyramid level and scale that fit the view,
// matches them against keyframes of the tracked objects (or their database
// frames), estimates each object's pose from the matches and keeps a small
// cache of keyframes for later frames. A strategy object decides how one or
// several objects are handled.
//
// Three layers: FeatureTracker (keyframe cache, strategy, matching of one
// keypoint, the per-frame update), PyramidFeatureTracker (the border tables
// that choose a description level per keypoint) and MultiTrack (the frame
// step, keyframe selection and keypoint labelling). Only MultiTrack is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KeyedListCache.h"
#include "LocalizingMap.h"
#include "ObjectDatabase.h"
#include "TrackingStrategies.h"
#include "qor/ThreadPool.h"

// The logarithmic scale index of a scale factor: the integer part of
// 6144.5 + 1024 * log2(s), so 6144 is scale 1 and each doubling adds 1024.
// -1 for a factor that is not positive and finite or whose index falls
// outside 0..65535.
int32_t trackerScaleIndex(float s);

// Pyramid level and scale factor of a span of n patch half-sizes: (0, 1)
// below 2, (1, 2) below 4, (2, 4) below 8, else (3, 8).
void levelForSpan(int32_t n, int32_t& level, float& factor);

// Keeps one active match per matched frame and keypoint number: the cheaper
// one, the earlier on equal cost; the others are dropped (number 0) when
// drop is set, else disabled (number negated). The frames are numbered in
// the order they first appear and the key is the pair (frame number, keypoint
// number), so no keypoint count can make two keys collide. Returns the number
// of keys.
int32_t uniqueMatchesPerFrame(MatchRecordBuffer& matches, bool drop);

class FeatureTracker : public LocalizingMap, public DatabaseListener, public TrackingStrategyHost {
public:
    // The factor handed to Frame::suggestedCellSize for every keypoint index
    // the tracker builds.
    static constexpr uint32_t kCellSizeFactor = 5;

    // An empty keyframe cache, the single-object or the several-object
    // strategy; the pose calculator tries at most 200 samples and moves at
    // most 0.3.
    explicit FeatureTracker(bool singleObject);
    // Leaves the database's listeners, deletes the cache and the strategy.
    ~FeatureTracker() override;

    // ---- LocalizingMap operations ----
    // Takes the new database, releases the reference frame and moves the
    // listener from the old database to the new one.
    void setDatabase(ObjectDatabase* newDatabase) override;
    // Deactivates the targets of removed database entries, then the
    // strategy's step; its inliers.
    int32_t trackObjects(Frame* frame, TrackedObjectList* list) override;
    float confidence() override;
    // Keeps the measured score of each object of the frame whose visible part
    // holds enough matches; lowers the others' by the factor 0.65.
    void verifyObjects(Frame* frame, TrackedObjectList* list) override;
    // A reference frame, database entries or keyframes.
    bool hasData() override;
    // Matches the frame, estimates the poses and checks them; the best
    // measured score of the frame's objects (0 when nothing was matched).
    float updateObjects(Frame* frame, TrackedObjectList* list) override;

    // ---- own operations ----
    // Searches the reference keypoints of the grid cells around the
    // predicted point for the best descriptor match of the keypoint; true,
    // with the record filled, when the best passes the ratio test.
    virtual bool matchKeypoint(const Keypoint& keypoint, const Frame* reference, MatchRecord& record,
                               Point16 predicted);
    // The tracker matches against keyframes chosen per keypoint, so it
    // selects no single reference frame: null.
    virtual Frame* selectReferenceFrame(Frame* frame);
    // Labels the frame's keypoints with the objects they belong to.
    virtual void labelKeypoints(Frame* frame) = 0;

    // ---- DatabaseListener ----
    void onFrameUnloaded(uint32_t) override {}
    void onGroupRemoved(uint32_t) override {}

    // ---- TrackingStrategyHost ----
    LocalizingMap* strategyMap() override { return this; }
    Frame* referenceFrame() override { return queryFrame; }
    void dropReferenceFrame() override;
    KeyedListCache* keyframeCache() override { return keyframes; }

    uint32_t cellSizeFactor = kCellSizeFactor;
    KeyedListCache* keyframes = nullptr;  // owned
    TrackingStrategy* strategy = nullptr;  // owned
    // Database entries removed since the last object update.
    std::vector<int32_t> removedIds;
};

class PyramidFeatureTracker : public FeatureTracker {
public:
    PyramidFeatureTracker(uint16_t layers, bool singleObject);
    ~PyramidFeatureTracker() override;

    // Describes and stores the frame; a stored frame gets its keypoint index
    // and the numbers 1..n. The id, or the base's negative status.
    int32_t insertFrame(Frame* frame) override;
    // Describes every keypoint at each pyramid level from 0 up to the highest
    // whose patch fits between the keypoint and the image border; keypoints
    // too near the border for any level are excluded from matching.
    void computeDescriptorsWorker(Frame* frame, qor::WorkItems& items) override;

    // Rebuilds the border tables for the frame's camera size (and the
    // descriptor's patch size) when they differ from the stored ones.
    void updateBorderTables(const Frame& frame);
    bool insideTables(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < int32_t(tableWidth) && y < int32_t(tableHeight);
    }
    // The smaller of the column and row entries; the point must lie inside.
    int32_t tableLevel(int32_t x, int32_t y) const;
    float tableScale(int32_t x, int32_t y) const;

    // Per column (first tableWidth entries) and per row (next tableHeight):
    // the highest pyramid level whose patch fits into the distance d to the
    // nearer border (-1 when none, at most layers - 1), and d over half the
    // patch size.
    std::vector<int8_t> levelTable;
    std::vector<float> scaleTable;
    uint16_t tableWidth = 0;
    uint16_t tableHeight = 0;
    uint16_t layers;

private:
    int32_t tableHalfPatch_ = -1;
};

class MultiTrack : public PyramidFeatureTracker {
public:
    // Pending quality after construction and after each reset.
    static constexpr float kInitialPendingQuality = 0.7f;

    MultiTrack(uint16_t layers, bool singleObject);
    // Releases the pending candidate.
    ~MultiTrack() override;

    // Drops the pending candidate, the reference frame and the matches, and
    // empties the keyframe cache (also of its database).
    void releaseFrame() override;
    // Describes and matches the frame's keypoints; the number of kept
    // matches, 0 when the frame cannot be tracked.
    int32_t processFrame(Frame* frame, TrackedObjectList* list) override;
    // "<strategy name>, pyramid layers: <n>, And matching with features from
    // different keyframes".
    const char* name() const override;
    // Offers a tracked frame of the given quality as a keyframe: the best
    // recent frame waits as candidate and becomes a keyframe once the quality
    // falls below 0.4 (or an object's database frame is empty, or at once
    // without database and keyframes).
    void setFrame(Frame* frame, float quality) override;
    void labelKeypoints(Frame* frame) override;
    // Empties the keyframe cache, notes the id and drops a candidate showing
    // the removed object.
    void onObjectRemoved(uint32_t index) override;

    // ---- matching routines (any number of pool workers at once) ----
    // The two matching loops of a frame step; each matches the keypoints
    // whose indices it takes from items (any number of threads at once).
    // Search mode: each keypoint's place in the reference is predicted by the
    // strategy.
    void matchWithReference(Frame* frame, Frame* reference, qor::WorkItems& items);
    // Objects known: each keypoint is matched against the frame the keyframe
    // cache chooses for it.
    void matchWithKeyframes(Frame* frame, qor::WorkItems& items);

    // Makes the frame (or the cached keyframe with the closest view) the
    // reference frame; a new one is described, labelled and cached. Nothing
    // below quality 0.7.
    void commitKeyframe(Frame* frame, float quality);

    Frame* pending = nullptr;  // counted
    float pendingQuality = kInitialPendingQuality;

private:
    // Steps shared by both routines once the level is chosen: the border
    // scale, the description and the match. True when keypoint `index` got
    // a match, stored in its slot.
    bool describeAndMatch(Frame* frame, uint32_t index, const Frame* reference, Point16 predicted, float rotation,
                          float scale, int32_t level, float factor, MatchRecord& record, void*& spare);
    void dropPending();

    mutable std::string name_;
};
