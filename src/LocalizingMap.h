// The base of every module that finds or follows objects in frames: the
// barcode localizer and the trackers. A map holds a detector, optionally a
// descriptor module, the frame being matched (the query frame), a database of
// stored model frames, the keypoint matches of the last frame and a pose
// calculator. The sub-processor drives maps only through the virtual
// operations below; maps are shared by counted reference.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Frame.h"
#include "MatchRecord.h"
#include "qor/CameraPoseCalculator.h"
#include "qor/Pose.h"
#include "qor/Rect16.h"
#include "qor/ThreadPool.h"
#include "qor/memory.h"

class FeatureDescriptor;
class FeatureDetector;
class ObjectDatabase;
class ObjectDescriptor;
class TrackedObjectList;
class TrackedTarget;
struct RegionOfInterest;

class LocalizingMap;

// The parallelFor limit for work over `items` keypoints with `workers` pool
// threads: one runner per kKeypointsPerRunner keypoints (poolRunnersFor).
// Waking a worker costs about as much as describing or matching a hundred
// keypoints (more on a loaded machine), so a frame of a few hundred keypoints
// is handled on the caller or by few runners. The keypoints are handed out
// one by one from a shared counter and each result lands in the keypoint's
// own slot, so the runner count changes no result.
constexpr uint32_t kKeypointsPerRunner = 128;
inline int32_t keypointRunners(size_t items, int32_t workers) {
    return poolRunnersFor(items, kKeypointsPerRunner, workers);
}

class LocalizingMap : public ArenaOwner {
public:
    LocalizingMap();
    // Drops the query frame and the database, deletes detector, descriptor and
    // pose calculator, logs the accumulated times.
    ~LocalizingMap() override;
    LocalizingMap(const LocalizingMap&) = delete;
    LocalizingMap& operator=(const LocalizingMap&) = delete;

    // ---- counted reference ----
    void retain();
    // Drops one reference; the last one deletes the map.
    static void release(LocalizingMap* map);

    // ---- virtual operations, in slot order ----
    // The base refuses (false); the barcode map hands the value to its detector.
    virtual bool setScale(float value);
    // Stores the frame in the database (made on first use): its id, -1 without
    // enough features, -2 when its matchedObject is already stored, -3 when no
    // database can be made, or the database's failure value.
    virtual int32_t insertFrame(Frame* frame);
    // The kind weights of the keypoints reach 6 x minInliersToLocalize.
    virtual bool hasEnoughFeatures(const Frame* frame);
    // Drops the query frame and empties the matches.
    virtual void releaseFrame();
    // Matches the frame against the model frames, fills matches; a count.
    virtual int32_t processFrame(Frame* frame, TrackedObjectList* list) = 0;
    virtual const char* name() const = 0;
    // Takes the database (or none), releases the query frame and hands the
    // database one descriptor byte per slot.
    virtual void setDatabase(ObjectDatabase* newDatabase);
    // Estimates the pose of one object from its active matches; grows the
    // rectangles (either may be null) by the supporting keypoints. Inliers.
    virtual int32_t estimateObjectRegion(Frame* frame, CameraPoseCalculator* calculator, int32_t object,
                                         Rect16* mapRect, Rect16* frameRect);
    // The same from every active match, carried into the object's model
    // coordinates through the targets' measured poses. Inliers.
    virtual int32_t estimateObjectPose(Frame* frame, CameraPoseCalculator* calculator, int32_t object,
                                       TrackedObjectList* list);
    // The same from the object's matches moved by the pose; the calculator
    // then holds the pose in the object's own model coordinates. Inliers.
    virtual int32_t refineObjectPose(Frame* frame, CameraPoseCalculator* calculator, int32_t object,
                                     const Pose& pose);
    // Measures every active target of the list; the summed inliers of the
    // accepted ones.
    virtual int32_t trackObjects(Frame* frame, TrackedObjectList* list);
    // Makes targets of the objects with enough votes and confidence; the
    // summed inliers of the candidates.
    virtual int32_t findNewObjects(Frame* frame, TrackedObjectList* list);
    // Makes the frame the query frame (numbering its keypoints 1..n) unless
    // it already is; the base ignores the confidence.
    virtual void setFrame(Frame* frame, float frameConfidence);
    // The query frame (no reference for the caller).
    virtual Frame* currentFrame();
    // The stored frame of the id (no reference for the caller), or the query
    // frame when there is none.
    virtual Frame* frameById(int32_t id);
    virtual int32_t databaseSize();
    // From correspondenceCount and inlierCount, in [0, 1].
    virtual float confidence();
    // Checks the measured targets of the frame after an update; empty in the base.
    virtual void verifyObjects(Frame* frame, TrackedObjectList* list);
    // A query frame is set, or the database has an entry.
    virtual bool hasData();
    // One localisation or tracking step over the frame; its confidence in [0, 1].
    virtual float updateObjects(Frame* frame, TrackedObjectList* list);
    // The descriptor worker loop (any number of threads at once): describes
    // the keypoints whose indices it takes from items.
    virtual void computeDescriptorsWorker(Frame* frame, qor::WorkItems& items);
    // Makes sure the target's chain holds a description of the type, filled
    // from the database entry of the id; none when that fails.
    virtual ObjectDescriptor* attachFigure(TrackedTarget* target, int32_t id, const char* typeName);

    // ---- modules ----
    // The map owns the modules; a different one replaces (and deletes) the current.
    void setDescriptor(FeatureDescriptor* module);
    void setDetector(FeatureDetector* module);
    // Null is ignored.
    void setPoseCalculator(CameraPoseCalculator* calculator);

    // Replaces the query frame without numbering its keypoints (maps with a
    // fixed model frame).
    void attachFrame(Frame* frame);

    // ---- descriptors ----
    // Describes every keypoint without a descriptor, spread over the pool.
    void computeDescriptors(Frame* frame);

    // ---- matches ----
    void clearMatches() { matches.clearMatches(); }
    void restoreMatches() { matches.restoreMatches(); }
    bool resizeMatches(int32_t n) { return matches.resizeMatches(n); }
    void countVotes(std::map<int32_t, int32_t>& votes) const { matches.countVotes(votes); }
    int32_t uniqueMatches(const std::vector<Keypoint>& queryKeypoints, bool drop) {
        return matches.uniqueMatches(queryKeypoints, drop);
    }

    // Does nothing; the tracker calls it at one point of its matching.
    void noOpHook(void* first, void* second, void* third);

    RefCount refCount{0};
    FeatureDescriptor* descriptor = nullptr;  // owned
    FeatureDetector* detector = nullptr;      // owned
    int32_t correspondenceCount = 0;
    int32_t inlierCount = 0;
    int32_t minInliersToLocalize = 1;
    Frame* queryFrame = nullptr;          // counted
    ObjectDatabase* database = nullptr;   // counted
    MatchRecordBuffer matches;
    CameraPoseCalculator* poseCalculator = nullptr;  // owned
    int64_t insertTime = 0;
    int64_t matchTime = 0;
    int64_t descriptorTime = 0;

};

// The region step of updateObjects: moves the detector's suggested region with
// the best-voted object. -1 when the region has no tracker or was valid (then
// cleared), 0 when the object is not supported, else the inlier count.
int32_t trackRegionOfInterest(RegionOfInterest* region, Frame* frame, LocalizingMap* map);
