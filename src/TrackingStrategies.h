// What a feature tracker does differently when it follows one object or
// several: which frames it may track, how a keypoint's position in the
// reference frame is predicted, how the poses of the tracked objects are
// estimated from the matches after each frame, and when the keyframe cache
// must be emptied. The tracker owns one strategy.
//
// Throughout, a tracked frame's matchedObject names the object the frame is
// about and indexes the target list; an operation that finds it -1 first sets
// it to the index of the frame's first object entry.
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"

class CameraPoseCalculator;
class Frame;
class KeyedListCache;
class LocalizingMap;
class Pose;
class TrackedObjectList;
class TrackedTarget;
struct Keypoint;

// What a strategy needs of the tracker that owns it.
class TrackingStrategyHost {
public:
    virtual ~TrackingStrategyHost() = default;
    // The map whose matches, pose calculator and estimates the strategy uses.
    virtual LocalizingMap* strategyMap() = 0;
    // The tracker's reference frame (no reference for the caller), or null.
    virtual Frame* referenceFrame() = 0;
    // Releases the tracker's reference frame.
    virtual void dropReferenceFrame() = 0;
    // The tracker's keyframe cache, or null.
    virtual KeyedListCache* keyframeCache() = 0;
};

// Confidence of an estimate from its correspondences a and inliers b: 0 below
// 10 correspondences or 7 inliers, 1 from 25 inliers, else
// sqrt((b - 7) / 17 * min(1, 1.1 b / a)).
float trackerConfidence(int32_t correspondences, int32_t inliers);

// Measured score cap of a target found in search mode (29/81).
constexpr float kSearchScoreCap = 0.35802472f;

class TrackingStrategy {
public:
    explicit TrackingStrategy(TrackingStrategyHost* owner) : tracker(owner) {}
    virtual ~TrackingStrategy() = default;
    TrackingStrategy(const TrackingStrategy&) = delete;
    TrackingStrategy& operator=(const TrackingStrategy&) = delete;

    // ---- virtual operations, in slot order ----
    virtual const char* name() const = 0;
    // A better keyframe from the cache for the frame (no reference for the
    // caller), or null after labelling the frame's keypoints.
    virtual Frame* keyframeFor(Frame* frame) = 0;
    // Whether the tracker may track the frame.
    virtual bool canTrack(Frame* frame) = 0;
    // Prepares the predictions of a search from the frame into the reference.
    virtual bool prepareSearch(Frame* frame, Frame* reference) = 0;
    // The homography taking the keypoint's frame pixels into the reference
    // frame (row vectors).
    virtual bool predict(const Keypoint& keypoint, Matrix3x3& out) = 0;
    // Estimates the tracked poses from the matches; the main object's inliers.
    virtual int32_t step(Frame* frame, TrackedObjectList* targets) = 0;
    // Whether the frame shows other objects than the tracker followed (the
    // cache is then adjusted).
    virtual bool objectChanged(Frame* frame) = 0;
    // The measured score of the tracked objects. candidate and
    // candidateQuality (either may be null) are the tracker's pending
    // candidate frame (counted) and its quality.
    virtual float quality(Frame* frame, TrackedObjectList* targets, Frame** candidate,
                          float* candidateQuality) = 0;

    // Set by the tracker before each frame step when the frame has no object
    // entries, cleared otherwise.
    uint8_t searchFlag = 0;
    TrackingStrategyHost* tracker;  // not owned
    Matrix3x3 prediction;           // identity after construction

protected:
    // Sets the frame's matchedObject to its first entry's index when it is -1.
    static void fixEntryId(Frame* frame);
    // Gives the calculator the pose as first candidate and the target's and
    // the list's gravity directions as reference vectors.
    static void preparePose(CameraPoseCalculator* calculator, const TrackedTarget& target,
                            const TrackedObjectList& targets, const Pose& pose);
    // The frame entry's image-to-plane matrix followed by the reference
    // entry's plane-to-image matrix; false when either lacks the object.
    // The target of the frame's entry id (fixed first); null, logged, when absent.
    static TrackedTarget* mainTarget(Frame* frame, TrackedObjectList* targets);
    static bool planeHomography(const Frame* frame, const Frame* reference, int32_t object, Matrix3x3& out);
};

class SingleObjectTracker : public TrackingStrategy {
public:
    explicit SingleObjectTracker(TrackingStrategyHost* owner) : TrackingStrategy(owner) {}
    ~SingleObjectTracker() override = default;

    const char* name() const override { return "Single Object Tracker"; }
    Frame* keyframeFor(Frame* frame) override;
    bool canTrack(Frame* frame) override;
    bool prepareSearch(Frame* frame, Frame* reference) override;
    bool predict(const Keypoint& keypoint, Matrix3x3& out) override;
    int32_t step(Frame* frame, TrackedObjectList* targets) override;
    bool objectChanged(Frame* frame) override;
    float quality(Frame* frame, TrackedObjectList* targets, Frame** candidate, float* candidateQuality) override;
};

class MultipleObjectsTracker : public TrackingStrategy {
public:
    explicit MultipleObjectsTracker(TrackingStrategyHost* owner) : TrackingStrategy(owner) {}
    // Releases both frames.
    ~MultipleObjectsTracker() override;

    const char* name() const override { return "Multiple Objects Tracker"; }
    Frame* keyframeFor(Frame* frame) override;
    bool canTrack(Frame* frame) override;
    bool prepareSearch(Frame* frame, Frame* reference) override;
    bool predict(const Keypoint& keypoint, Matrix3x3& out) override;
    int32_t step(Frame* frame, TrackedObjectList* targets) override;
    bool objectChanged(Frame* frame) override;
    float quality(Frame* frame, TrackedObjectList* targets, Frame** candidate, float* candidateQuality) override;

    Frame* trackedFrame = nullptr;    // counted
    Frame* referenceFrame = nullptr;  // counted
};
