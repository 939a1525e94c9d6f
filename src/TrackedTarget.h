// The objects the engine has found: each target keeps the pose accepted for
// output and the one measured in the current frame with their scores, a
// motion model, the gravity vector turned by its accepted rotation and its
// chain of descriptions. The list names targets by their index, which stays
// valid because targets are deactivated, never removed.
#pragma once

#include <cstdint>
#include <vector>

#include "qor/Matrix3x3.h"
#include "qor/Pose.h"
#include "qor/Quaternion.h"

class MotionModel;
class ObjectDescriptor;
class Surface;

class TrackedTarget {
public:
    // Active, identity poses, scores 0; the model (if any) is cloned.
    TrackedTarget(int32_t id, const MotionModel* model);
    virtual ~TrackedTarget();
    TrackedTarget(const TrackedTarget&) = delete;
    // Copies id, correspondences, status, ownerIndex, both poses and scores and
    // the counters; the model and the description chain become clones of the
    // other's. active and gravityDirection are kept.
    TrackedTarget& operator=(const TrackedTarget& other);

    // Both poses and both scores.
    void setPose(const Pose& pose, float newScore);
    // A measurement of the current frame (marks the target measured).
    void setMeasurement(const Pose& pose, float newScore);
    // The accepted pose carried into the frame as its measurement, with the
    // score given: no measurement of the frame supports it.
    void carryMeasurement(float newScore);
    void setMeasuredScore(float newScore) { measuredScore = newScore; }
    // Accepts the measurement when its score is above 0.3, else decays the
    // score by 0.9; then feeds or restarts the motion model. Counts the
    // frames in a row that no accepted measurement supported.
    void update(int32_t time);
    // Replaces the model by a clone of the given one (null removes it); a clone
    // replacing an initialised model is restarted from the accepted pose.
    void setMotionModel(const MotionModel* model);
    // The model's prediction (inverted back), or the accepted pose.
    Pose poseAt(int32_t time) const;
    // The model's confidence, or score.
    float reliability(int32_t time) const;
    // gravityDirection = R * g, R the accepted rotation.
    void updateGravityDirection(const float gravity[3]);
    float* gravityDirection() { return gravityDirection_; }
    const float* gravityDirection() const { return gravityDirection_; }
    // The measured rotation matrix with the translation added to elements 6, 7, 8.
    Matrix3x3 planeTransform() const;
    // Elements 2, 5, 8 of the measured rotation matrix.
    Vector3f normal() const;
    // The accepted pose moved by an image shift (dx, dy) and a rotation.
    Pose predictPose(const float shift[2], const Quaternion& rotation) const;

    // Takes ownership and appends (or starts the chain); false (ownership
    // stays with the caller) for null or a link already in the chain.
    bool addDescription(ObjectDescriptor* description);
    // Unlinks the description and hands it back to the caller (not deleted).
    void removeDescription(ObjectDescriptor* description);
    bool queryDescription(const char* typeName, void** out);
    bool queryDescriptionConst(const char* typeName, const void** out) const;
    // The size of the first answer for the parameter, 0 without one. With a
    // buffer, at most size bytes are written (size -1: unlimited); a text is
    // cut to size - 1 characters and a NUL.
    int32_t getDescriptionParam(const char* name, void* out, int32_t size) const;
    // The chain's "Figure" interface, or null.
    const Surface* figure() const;

    int32_t id;
    uint32_t correspondences = 0;
    uint32_t status = 0;
    int32_t ownerIndex = -1;
    uint8_t active = 1;
    Pose acceptedPose;
    Pose measuredPose;
    float score = 0.0f;
    float measuredScore = 0.0f;
    MotionModel* motionModel = nullptr;  // owned

private:
    float gravityDirection_[3] = {0.0f, 0.0f, 1.0f};

public:
    // Copied with the target; no engine operation reads them.
    uint16_t counters[2] = {200, 200};
    // Set by setMeasurement, cleared by update; the frames in a row without
    // an accepted measurement; whether the target may be reported (its
    // owner's verdict on the frame: supported at most one frame ago, its
    // centre in the view).
    uint8_t measured = 0;
    uint8_t reportable = 1;
    uint16_t unmeasuredFrames = 0;
    ObjectDescriptor* descriptions = nullptr;  // owned chain head
};

class TrackedObjectList {
public:
    TrackedObjectList() = default;
    // Deletes every target and the motion model.
    ~TrackedObjectList();
    TrackedObjectList(const TrackedObjectList&) = delete;
    TrackedObjectList& operator=(const TrackedObjectList&) = delete;

    // Reactivates the first inactive target of the id (score 1.0) or appends a
    // new one (id, motionModel); answers its index.
    uint32_t add(int32_t id);
    // active 0, status 0, both scores 0 for an active target; answers the
    // target, null out of range.
    TrackedTarget* deactivate(int32_t index);
    // Deactivates every active target whose measured score is below the threshold.
    void deactivateBelow(float threshold);
    // Every target but the one at index gets the deactivated state.
    void deactivateAllExcept(int32_t index);
    uint32_t countActive() const;
    // Remembers the vector; with this and the previous vector valid,
    // orientation becomes the rotation from the previous to this one.
    void setGravity(const float vector[3], bool valid);
    float* gravity() { return gravity_; }
    const float* gravity() const { return gravity_; }
    Quaternion* orientation() { return &orientation_; }
    const Quaternion* orientation() const { return &orientation_; }
    bool isGravityValid() const { return previousGravityValid ? gravityValid != 0 : false; }
    // update (time) and updateGravityDirection (gravity) of every active target.
    void updateAll(int32_t time);
    void resetMeasuredScores();
    // The largest measured score of the active targets, 0.0 when none is positive.
    float maxMeasuredScore() const;
    // Takes ownership; new targets get clones of it, and every target of the
    // list is given it (TrackedTarget::setMotionModel; null drops theirs).
    void setMotionModel(MotionModel* model);

    size_t size() const { return targets.size(); }
    TrackedTarget* at(int32_t index) const {
        return index >= 0 && size_t(index) < targets.size() ? targets[size_t(index)] : nullptr;
    }

    // In index order; owned by a shared list (a view list is emptied before it is deleted).
    std::vector<TrackedTarget*> targets;

private:
    float gravity_[3] = {0.0f, 0.0f, 1.0f};
    Quaternion orientation_{0.0f, 0.0f, 0.0f, 1.0f};

public:
    uint8_t previousGravityValid = 0;
    uint8_t gravityValid = 0;
    MotionModel* motionModel = nullptr;  // owned
};
