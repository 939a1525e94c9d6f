/*
 * Estimates the poses of one or several tracked objects from the map's matches and tells the
 * tracker which frames, keyframes and predictions it can use. Both strategies reach the map,
 * reference frame and keyframe cache through the host that owns them. In a step, the pose
 * calculator is seeded with a target's last measured pose, the map runs the estimate, and the
 * result goes back as a measurement that TrackedTarget::update accepts or rejects later. A search
 * needs prepareSearch before predict, because the predictions rest on the frames given there.
 */
#include "TrackingStrategies.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Frame.h"
#include "KeyedListCache.h"
#include "LocalizingMap.h"
#include "TrackedTarget.h"
#include "qor/CameraPoseCalculator.h"
#include "qor/Logger.h"
#include "qor/Pose.h"

namespace {

const char kSource[] = "jni/../../src/TrackingStrategies";

// Status -1 and the measured score capped: a target found while searching.
void markSearchResult(TrackedTarget& target) {
    // The unsigned status wraps, and signedStatus reads it back as -1, so the next multi-object
    // step does not treat the target as already followed. The cap of about 0.358 stays above the
    // 0.3 that TrackedTarget::update asks for: a score of 0.9 is cut yet still accepted, and 0.2
    // stays 0.2.
    target.status = uint32_t(-1);
    target.measuredScore = std::min(target.measuredScore, kSearchScoreCap);
}

int32_t signedStatus(const TrackedTarget& target) { return int32_t(target.status); }

int32_t votesOf(const std::map<int32_t, int32_t>& votes, int32_t object) {
    const auto it = votes.find(object);
    return it == votes.end() ? 0 : it->second;
}

// Activates an inactive target for one step with score 1.0; answers whether
// it was inactive.
bool activateForStep(TrackedTarget& target) {
    // The answer lets the caller undo the activation when the step finds no support for the
    // target.
    if (target.active) return false;
    target.active = 1;
    target.score = 1.0f;
    return true;
}

// The calculator's pose, or false when it has none.
bool calculatorPose(const CameraPoseCalculator* calculator, Pose& out) {
    const Matrix4x4* m = calculator->pose();
    if (!m) return false;
    out = Pose(*m);
    return true;
}

// The parts of a step every strategy needs; false (logged) when one is missing.
bool stepInputs(TrackingStrategyHost* tracker, Frame* frame, TrackedObjectList* targets, const char* operation,
                LocalizingMap*& map, CameraPoseCalculator*& calculator) {
    // Both outputs are written even on failure, so they are null or valid whatever the caller
    // passed in. The keyframe cache is not required here; the steps test it for null themselves.
    map = tracker ? tracker->strategyMap() : nullptr;
    calculator = map ? map->poseCalculator : nullptr;
    if (!frame || !targets || !map || !calculator) {
        logPrint("ERROR", currentLogger(), kSource, __LINE__, operation,
                 "Missing frame, targets, map or pose calculator\n");
        return false;
    }
    return true;
}

}  // namespace

// The target of the frame's entry id (fixed first); null, logged, when absent.
TrackedTarget* TrackingStrategy::mainTarget(Frame* frame, TrackedObjectList* targets) {
    fixEntryId(frame);
    TrackedTarget* target = targets->at(frame->matchedObject);
    if (!target)
        logPrint("ERROR", currentLogger(), kSource, __LINE__, "step", "No target for object %d\n",
                 frame->matchedObject);
    return target;
}

float trackerConfidence(int32_t correspondences, int32_t inliers) {
    // The limits also keep a away from zero in the division below. With 20 correspondences and 16
    // inliers the result is sqrt(9/17 * 0.88), about 0.68. Exactly 7 inliers still give 0. From 25
    // inliers on the ratio no longer counts: 24 of 100 give about 0.51, 25 of 100 give 1.
    if (correspondences < 10 || inliers < 7) return 0.0f;
    if (inliers >= 25) return 1.0f;
    const float a = float(correspondences);
    const float b = float(inliers);
    return std::sqrt((b - 7.0f) / 17.0f * std::min(1.0f, 1.1f * b / a));
}

// ---- TrackingStrategy ------------------------------------------------------------

void TrackingStrategy::fixEntryId(Frame* frame) {
    if (frame && frame->matchedObject == -1) frame->matchedObject = frame->objectEntries()[0].index;
}

void TrackingStrategy::preparePose(CameraPoseCalculator* calculator, const TrackedTarget& target,
                                   const TrackedObjectList& targets, const Pose& pose) {
    calculator->setPose(pose.toMatrix4x4());
    const float* d = target.gravityDirection();
    const float* g = targets.gravity();
    // Both vectors are (0, 0, 1) until updateGravityDirection and setGravity replace them, so the
    // calculator gets a defined pair from the first frame on.
    calculator->setReferenceVectors(Vector3f{d[0], d[1], d[2]}, Vector3f{g[0], g[1], g[2]});
}

bool TrackingStrategy::planeHomography(const Frame* frame, const Frame* reference, int32_t object, Matrix3x3& out) {
    const FrameObjectEntry* a = Frame::findObject(frame, object);
    const FrameObjectEntry* b = Frame::findObject(reference, object);
    if (!a || !b) return false;
    // The object's plane is the common ground of the two images. With row vectors the left factor
    // acts first: frame pixels go to the plane, then from the plane to the reference image.
    out = a->imageToPlane * b->planeToImage;
    return true;
}

// ---- SingleObjectTracker ---------------------------------------------------------

Frame* SingleObjectTracker::keyframeFor(Frame* frame) {
    if (!frame) return nullptr;
    fixEntryId(frame);
    Frame* reference = tracker ? tracker->referenceFrame() : nullptr;
    KeyedListCache* cache = tracker ? tracker->keyframeCache() : nullptr;
    if (reference && cache) {
        // Cached keyframes are used only while the frame shows the reference's object. For another
        // object the cache is emptied, so that no keyframe of the old one is offered later.
        if (reference->matchedObject == frame->matchedObject) {
            if (Frame* keyframe = cache->bestKeyframe(frame, 1.0f)) return keyframe;
        } else {
            cache->clear(false);
        }
    }
    // The reference frame keeps the keypoint labels it has; another frame gets all its keypoints
    // labelled with its one object.
    if (frame == reference) return nullptr;
    for (Keypoint& k : frame->keypoints) k.object = frame->matchedObject;
    return nullptr;
}

bool SingleObjectTracker::canTrack(Frame* frame) {
    if (!frame) return false;
    fixEntryId(frame);
    const Frame* reference = tracker ? tracker->referenceFrame() : nullptr;
    return !reference || reference->matchedObject == frame->matchedObject;
}

bool SingleObjectTracker::prepareSearch(Frame* frame, Frame* reference) {
    if (!frame || !reference) return false;
    fixEntryId(frame);
    fixEntryId(reference);
    const int32_t object = frame->matchedObject;
    // Both frames must be about the same object, and it must be the frame's first entry. On
    // failure prediction keeps its earlier value, so the result has to be checked before predict
    // is used.
    if (object == -1 || reference->matchedObject != object || frame->objectEntries()[0].index != object) return false;
    return planeHomography(frame, reference, object, prediction);
}

// One object means one plane, so the homography computed in prepareSearch serves every keypoint
// and the keypoint itself is ignored.
bool SingleObjectTracker::predict(const Keypoint&, Matrix3x3& out) {
    out = prediction;
    return true;
}

int32_t SingleObjectTracker::step(Frame* frame, TrackedObjectList* targets) {
    LocalizingMap* map = nullptr;
    CameraPoseCalculator* calculator = nullptr;
    if (!stepInputs(tracker, frame, targets, "step", map, calculator)) return 0;
    TrackedTarget* target = mainTarget(frame, targets);
    if (!target) return 0;
    const int32_t i = frame->matchedObject;
    preparePose(calculator, *target, *targets, target->measuredPose);
    const int32_t n = map->estimateObjectRegion(frame, calculator, i, nullptr, nullptr);
    // Read straight after the estimate, since the map's counts belong to its latest one.
    const float c = trackerConfidence(map->correspondenceCount, map->inlierCount);
    Pose pose;
    if (n < 1 || !calculatorPose(calculator, pose)) {
        // With the measured scores at 0, the next update of the active targets decays their scores
        // instead of accepting stale measurements. A count below 1 is kept as status and returned;
        // an estimate without a pose counts as 0.
        targets->resetMeasuredScores();
        target->status = uint32_t(n < 1 ? n : 0);
        return n < 1 ? n : 0;
    }
    target->setMeasurement(pose, c);
    if (KeyedListCache* cache = tracker->keyframeCache()) cache->countHits(map->matches);
    if (searchFlag)
        markSearchResult(*target);
    else
        target->status = uint32_t(n);
    return n;
}

bool SingleObjectTracker::objectChanged(Frame* frame) {
    if (!frame || !tracker) return false;
    fixEntryId(frame);
    const Frame* reference = tracker->referenceFrame();
    if (!reference || reference->matchedObject == frame->matchedObject) return false;
    // The cache goes together with the reference, as both belong to the old object. Once the
    // reference is dropped, canTrack accepts the new object.
    if (KeyedListCache* cache = tracker->keyframeCache()) cache->clear(false);
    tracker->dropReferenceFrame();
    return true;
}

float SingleObjectTracker::quality(Frame* frame, TrackedObjectList* targets, Frame**, float*) {
    if (!frame || !targets || !frame->hasObjects()) return 0.0f;
    fixEntryId(frame);
    const TrackedTarget* target = targets->at(frame->matchedObject);
    return target && target->active ? target->measuredScore : 0.0f;
}

// ---- MultipleObjectsTracker ------------------------------------------------------

MultipleObjectsTracker::~MultipleObjectsTracker() {
    Frame::release(trackedFrame);
    Frame::release(referenceFrame);
}

Frame* MultipleObjectsTracker::keyframeFor(Frame* frame) {
    if (!frame) return nullptr;
    KeyedListCache* cache = tracker ? tracker->keyframeCache() : nullptr;
    if (cache) {
        // The cache is asked whatever object the reference shows, and it is not emptied on a
        // change of object as in the single-object strategy.
        if (Frame* keyframe = cache->bestKeyframe(frame, 1.0f)) return keyframe;
    }
    if (tracker && frame == tracker->referenceFrame()) return nullptr;
    frame->assignKeypointsToObjects();
    fixEntryId(frame);
    return nullptr;
}

bool MultipleObjectsTracker::canTrack(Frame* frame) {
    if (!frame) return false;
    frame->assignKeypointsToObjects();
    fixEntryId(frame);
    return true;
}

// Null frames are stored too and the answer is still true; predict then fails until both frames
// are set. The frames stay retained until the next call or the destructor.
bool MultipleObjectsTracker::prepareSearch(Frame* frame, Frame* reference) {
    // Retain first: either may already be the stored one.
    if (frame) frame->retain();
    if (reference) reference->retain();
    Frame::release(trackedFrame);
    Frame::release(referenceFrame);
    trackedFrame = frame;
    referenceFrame = reference;
    return true;
}

bool MultipleObjectsTracker::predict(const Keypoint& keypoint, Matrix3x3& out) {
    if (!trackedFrame || !referenceFrame) return false;
    // Objects lie on different planes, so the homography is worked out per keypoint from its
    // label. An unlabelled keypoint falls back to the reference's main object.
    const int32_t object = keypoint.object != -1 ? keypoint.object : referenceFrame->matchedObject;
    return planeHomography(trackedFrame, referenceFrame, object, out);
}

int32_t MultipleObjectsTracker::step(Frame* frame, TrackedObjectList* targets) {
    LocalizingMap* map = nullptr;
    CameraPoseCalculator* calculator = nullptr;
    if (!stepInputs(tracker, frame, targets, "step", map, calculator)) return 0;

    std::map<int32_t, int32_t> votesBefore;
    // Taken before any estimate runs. The count after the main estimate is compared with it to
    // decide how each object is handled.
    map->countVotes(votesBefore);

    TrackedTarget* target = mainTarget(frame, targets);
    if (!target) return 0;
    const int32_t i = frame->matchedObject;
    const bool wasInactive = activateForStep(*target);
    // A copy, because setMeasurement overwrites measuredPose and the motion of this frame is
    // computed from the old and the new pose.
    const Pose start = target->measuredPose;
    preparePose(calculator, *target, *targets, start);
    const int32_t n = map->estimateObjectPose(frame, calculator, i, targets);
    const float c = trackerConfidence(map->correspondenceCount, map->inlierCount);

    Pose measured;
    if (n < 1 || !calculatorPose(calculator, measured)) {
        // Only the objects listed in this frame lose their measured score; the list ends at the
        // first index of -1. A main target activated just for this step becomes inactive again.
        for (int32_t e = 0; e < Frame::kMaxObjects && frame->objects[e].index != -1; ++e) {
            if (TrackedTarget* t = targets->at(frame->objects[e].index)) t->measuredScore = 0.0f;
        }
        if (wasInactive) targets->deactivate(i);
        return 0;
    }
    target->setMeasurement(measured, c);
    KeyedListCache* cache = tracker->keyframeCache();

    if (frame->objectCount() == 1) {
        if (searchFlag)
            markSearchResult(*target);
        else
            target->status = uint32_t(n);
        if (cache) cache->countHits(map->matches);
        return n;
    }

    std::map<int32_t, int32_t> votesAfter;
    // Counted before restoreMatches, so that the votes reflect the matches as the main estimate
    // left them.
    map->countVotes(votesAfter);
    map->restoreMatches();
    // The main object's change of pose is taken as the motion of the whole scene and applied to
    // the others as their prediction.
    const Pose motion = Pose::relativeTo(target->measuredPose, start);

    int32_t best = 0;
    for (int32_t e = 0; e < Frame::kMaxObjects && frame->objects[e].index != -1; ++e) {
        const int32_t j = frame->objects[e].index;
        TrackedTarget* other = targets->at(j);
        if (!other) continue;
        const bool otherWasInactive = activateForStep(*other);
        // The main target's measured pose already contains the motion, so composing it again would
        // apply it twice.
        const Pose predicted = j == i ? Pose(other->measuredPose) : Pose::compose(motion, other->measuredPose);
        const int32_t before = votesOf(votesBefore, j);
        const int32_t after = votesOf(votesAfter, j);

        // Decides whether the object just follows the main motion. Fewer than 10 votes are too few
        // for an estimate of its own. A followed object with status 20 and 24 votes has gained
        // little (24 <= 25) and is moved along if more than one vote is left; with 40 votes it is
        // estimated anew.
        bool propagate = before < 10 || (signedStatus(*other) > 0 && before <= signedStatus(*other) + 5 && after > 1);
        if (!propagate) {
            preparePose(calculator, *other, *targets, predicted);
            const int32_t nj = map->estimateObjectRegion(frame, calculator, j, nullptr, nullptr);
            const float cj = trackerConfidence(map->correspondenceCount, map->inlierCount);
            Pose found;
            // A weak estimate is dropped before anything is written to the target, which then
            // falls back to the main motion. For example, 12 inliers of 20 give a confidence of
            // about 0.44 and are refused.
            if (cj <= 0.5f || nj < 7 || !calculatorPose(calculator, found)) {
                propagate = true;
            } else {
                other->status = uint32_t(nj);
                other->setMeasurement(found, cj);
            }
        }
        if (propagate) {
            // An object followed before keeps its measurement, with the main estimate's
            // confidence. Otherwise it only gets the moved pose and a score of 0.01, too low for
            // update to accept; if it was inactive it is deactivated again but keeps that pose.
            if (signedStatus(*other) > 0) {
                other->status = uint32_t(after);
                other->setMeasurement(predicted, c);
            } else {
                other->setPose(predicted, 0.01f);
                if (otherWasInactive) targets->deactivate(j);
            }
        }
        // Read before markSearchResult replaces it with -1, so the comparison sees the real count.
        // The frame's main object becomes the one with the highest status, the earlier entry
        // winning a tie; without a positive status it stays unchanged. The loop compares with i,
        // so this change does not disturb it.
        const int32_t status = signedStatus(*other);
        if (status > best) {
            frame->matchedObject = j;
            best = status;
        }
        if (status >= 1 && searchFlag) markSearchResult(*other);
    }
    if (cache) cache->countHits(map->matches);
    return n;
}

bool MultipleObjectsTracker::objectChanged(Frame* frame) {
    if (!frame || frame->id() != 0) return false;
    // The cache is trimmed while the frame still lists all its objects; keepOnlyObject then
    // reduces the frame to the main one.
    if (KeyedListCache* cache = tracker ? tracker->keyframeCache() : nullptr) cache->removeObjectsNotIn(*frame);
    fixEntryId(frame);
    frame->keepOnlyObject(frame->matchedObject);
    return true;
}

float MultipleObjectsTracker::quality(Frame* frame, TrackedObjectList* targets, Frame** candidate,
                                      float* candidateQuality) {
    if (!frame || !targets) return 0.0f;
    Frame* pending = candidate ? *candidate : nullptr;
    if (pending) {
        fixEntryId(pending);
        const TrackedTarget* t = targets->at(pending->matchedObject);
        // A candidate whose target is gone or inactive can no longer be judged. Its reference is
        // released, the tracker's pointer is cleared so it is not released twice, and the
        // candidate quality goes back to 0.7.
        if (!t || !t->active) {
            Frame::release(pending);
            *candidate = nullptr;
            pending = nullptr;
            if (candidateQuality) *candidateQuality = 0.7f;
        }
    }
    // A frame with id 0 is judged by its own main object, then a pending candidate with id 0 by
    // its object. In the remaining cases the best active target speaks for the frame.
    if (frame->id() == 0) {
        fixEntryId(frame);
        const TrackedTarget* t = targets->at(frame->matchedObject);
        return t ? t->measuredScore : 0.0f;
    }
    if (pending && pending->id() == 0) {
        const TrackedTarget* t = targets->at(pending->matchedObject);
        return t && t->active ? t->measuredScore : 0.0f;
    }
    float best = 0.0f;
    for (const TrackedTarget* t : targets->targets) {
        if (t && t->active) best = std::max(best, t->measuredScore);
    }
    return best;
}
