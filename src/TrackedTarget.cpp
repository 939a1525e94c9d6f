/*
 * Keeps the state of found objects between frames and turns per-frame measurements into output
 * poses. A measurement first lands in the measured pose and score; update later accepts it or lets
 * the score decay, and then passes the outcome to the motion model. The list takes its active
 * targets through that step and afterwards refreshes their gravity vectors, which depend on the
 * newly accepted rotation. Deactivation leaves a target in its slot, so an id that returns can
 * resume with its old poses and model.
 */
#include "TrackedTarget.h"

#include <cstring>
#include <memory>

#include "MotionModel.h"
#include "ObjectDescriptor.h"
#include "qor/Surface.h"

TrackedTarget::TrackedTarget(int32_t targetId, const MotionModel* model)
    : id(targetId), motionModel(model ? model->clone() : nullptr) {}

TrackedTarget::~TrackedTarget() {
    delete motionModel;
    delete descriptions;
}

TrackedTarget& TrackedTarget::operator=(const TrackedTarget& other) {
    if (this == &other) return *this;
    id = other.id;
    correspondences = other.correspondences;
    status = other.status;
    ownerIndex = other.ownerIndex;
    acceptedPose = other.acceptedPose;
    measuredPose = other.measuredPose;
    score = other.score;
    measuredScore = other.measuredScore;
    counters[0] = other.counters[0];
    counters[1] = other.counters[1];
    measured = other.measured;
    reportable = other.reportable;
    unmeasuredFrames = other.unmeasuredFrames;
    MotionModel* model = other.motionModel ? other.motionModel->clone() : nullptr;
    // The clone exists before the old model goes, so an exception from clone leaves motionModel
    // pointing at a live object. The description chain below is replaced in the same order.
    delete motionModel;
    motionModel = model;
    ObjectDescriptor* chain = ObjectDescriptor::cloneChain(other.descriptions);
    delete descriptions;
    descriptions = chain;
    return *this;
}

// Leaves the measured flag alone: the next update can accept this pose by its score, yet counts
// the frame as unmeasured unless setMeasurement was called too.
void TrackedTarget::setPose(const Pose& pose, float newScore) {
    acceptedPose = pose;
    measuredPose = pose;
    score = newScore;
    measuredScore = newScore;
}

void TrackedTarget::setMeasurement(const Pose& pose, float newScore) {
    measuredPose = pose;
    measuredScore = newScore;
    measured = 1;
}

void TrackedTarget::carryMeasurement(float newScore) {
    measuredPose = acceptedPose;
    measuredScore = newScore;
}

void TrackedTarget::update(int32_t time) {
    // Saved before score changes, because the choice at the end between feeding and restarting the
    // motion model depends on the score the target had going into this frame.
    const float previous = score;
    // The score alone is not enough here. A decayed score is written back to measuredScore, so 0.5
    // without support becomes 0.45 in both, and the next update would pass the 0.3 test with
    // nothing new measured. The flag keeps such frames counted. The count stops at 65535 instead
    // of wrapping to 0.
    if (measured && measuredScore > 0.3f)
        unmeasuredFrames = 0;
    else if (unmeasuredFrames < 65535)
        ++unmeasuredFrames;
    measured = 0;
    if (measuredScore > 0.3f) {
        score = measuredScore;
        acceptedPose = measuredPose;
    } else {
        // The rejected measurement is overwritten, so after either branch both poses and both
        // scores agree and the next estimate starts from the accepted pose.
        measuredPose = acceptedPose;
        score = score * 0.9f;
        measuredScore = score;
    }
    if (!motionModel) return;
    // The model is fed inverse poses, which is why poseAt inverts its prediction. A score falling
    // from 0.32 to 0.288 still feeds the model in this frame; the next update sees 0.288 and
    // restarts it, so a regained target does not continue an old motion.
    if (previous > 0.3f)
        motionModel->update(acceptedPose.inverse(), time, score);
    else
        motionModel->reset(acceptedPose.inverse(), time, score);
}

void TrackedTarget::setMotionModel(const MotionModel* model) {
    if (motionModel) {
        // Must be read before the delete. Without an old model there is nothing to carry over, and
        // the clone stays as it is until update feeds or restarts it.
        const bool wasInitialized = motionModel->isInitialized();
        delete motionModel;
        motionModel = model ? model->clone() : nullptr;
        if (motionModel && wasInitialized) motionModel->reset(acceptedPose.inverse(), 0, score);
        return;
    }
    motionModel = model ? model->clone() : nullptr;
}

Pose TrackedTarget::poseAt(int32_t time) const {
    if (motionModel) {
        const Pose* predicted = motionModel->predict(time);
        if (predicted) return predicted->inverse();
    }
    Pose copy;
    copy = acceptedPose;
    return copy;
}

float TrackedTarget::reliability(int32_t time) const { return motionModel ? motionModel->confidence(time) : score; }

void TrackedTarget::updateGravityDirection(const float gravity[3]) {
    if (!gravity) return;
    const float* R = acceptedPose.rotationMatrix().m;
    // Copied first so that a caller may pass this target's own gravityDirection(), which the loop
    // overwrites element by element.
    const float g[3] = {gravity[0], gravity[1], gravity[2]};
    for (int i = 0; i < 3; ++i) gravityDirection_[i] = R[3 * i] * g[0] + R[3 * i + 1] * g[1] + R[3 * i + 2] * g[2];
}

Matrix3x3 TrackedTarget::planeTransform() const {
    Matrix3x3 P = measuredPose.rotationMatrix();
    const Vector3f& t = measuredPose.translation();
    P.m[6] += t.x;
    P.m[7] += t.y;
    P.m[8] += t.z;
    return P;
}

Vector3f TrackedTarget::normal() const {
    const float* R = measuredPose.rotationMatrix().m;
    return {R[2], R[5], R[8]};
}

Pose TrackedTarget::predictPose(const float shift[2], const Quaternion& rotation) const {
    const float dx = shift ? shift[0] : 0.0f, dy = shift ? shift[1] : 0.0f;
    const Quaternion p = acceptedPose.quaternion() * rotation;
    const float n = p.squaredNorm();
    // Dividing by the squared norm makes b correct for a product that is not of unit length. A
    // product near zero gives s = 0 and b = (0, 0, 1) instead of a division by zero.
    const float s = n > 0.000001f ? 2.0f / n : 0.0f;
    const float x = p.x, y = p.y, z = p.z, w = p.w;
    const float b[3] = {s * (x * z + y * w), s * (y * z - x * w), 1.0f - s * (x * x + y * y)};
    const float* R = acceptedPose.rotationMatrix().m;
    const float a[3] = {R[6], R[7], R[8]};
    const Vector3f t = acceptedPose.translation();
    // Scales the image shift to the target's distance: with a[2] = 1, t.z = 2 and dx = 0.1, x
    // moves by 0.3 on top of the a - b difference.
    const float d = a[2] + t.z;
    const Vector3f moved = {t.x + a[0] - b[0] + d * dx, t.y + a[1] - b[1] + d * dy, t.z + a[2] - b[2]};
    return Pose(p, moved);
}

bool TrackedTarget::addDescription(ObjectDescriptor* description) {
    if (!description) return false;
    if (!descriptions) {
        descriptions = description;
        return true;
    }
    return ObjectDescriptor::append(descriptions, description);
}

void TrackedTarget::removeDescription(ObjectDescriptor* description) {
    if (!descriptions || !description) return;
    // The removed link may be the head itself, so the head is replaced by what remove returns.
    descriptions = ObjectDescriptor::remove(descriptions, description);
}

bool TrackedTarget::queryDescription(const char* typeName, void** out) {
    return descriptions && ObjectDescriptor::findInterface(descriptions, typeName, out);
}

bool TrackedTarget::queryDescriptionConst(const char* typeName, const void** out) const {
    return descriptions && ObjectDescriptor::findInterfaceConst(descriptions, typeName, out);
}

int32_t TrackedTarget::getDescriptionParam(const char* name, void* out, int32_t size) const {
    if (!descriptions) return 0;
    return int32_t(ObjectDescriptor::findParam(descriptions, name, out, size));
}

const Surface* TrackedTarget::figure() const {
    const void* surface = nullptr;
    if (!queryDescriptionConst("Figure", &surface)) return nullptr;
    return static_cast<const Surface*>(surface);
}

TrackedObjectList::~TrackedObjectList() {
    for (TrackedTarget* target : targets) delete target;
    targets.clear();
    delete motionModel;
}

uint32_t TrackedObjectList::add(int32_t id) {
    for (size_t i = 0; i < targets.size(); ++i) {
        TrackedTarget* t = targets[i];
        // An active target with the same id does not match, so a second one is appended. The
        // reused target's score of 1.0 makes its next update feed the old model, whereas a new
        // target starts at 0 and has its model restarted.
        if (t && t->id == id && !t->active) {
            t->active = 1;
            t->score = 1.0f;
            return uint32_t(i);
        }
    }
    std::unique_ptr<TrackedTarget> target(new TrackedTarget(id, motionModel));
    targets.push_back(target.get());  // may throw: the target goes with its holder
    target.release();
    return uint32_t(targets.size() - 1);
}

namespace {

// Poses, motion model, descriptions and ownerIndex survive, which lets add bring the target back
// where it was.
void clearTarget(TrackedTarget& t) {
    t.active = 0;
    t.status = 0;
    t.measuredScore = 0.0f;
    t.score = 0.0f;
}

}  // namespace

TrackedTarget* TrackedObjectList::deactivate(int32_t index) {
    TrackedTarget* t = at(index);
    if (t && t->active) clearTarget(*t);
    return t;
}

void TrackedObjectList::deactivateBelow(float threshold) {
    for (TrackedTarget* t : targets)
        if (t && t->active && t->measuredScore < threshold) clearTarget(*t);
}

void TrackedObjectList::deactivateAllExcept(int32_t index) {
    // The signed 64-bit comparison lets a negative index match no position, so -1 clears the whole
    // list.
    for (size_t i = 0; i < targets.size(); ++i)
        if (targets[i] && int64_t(i) != int64_t(index)) clearTarget(*targets[i]);
}

uint32_t TrackedObjectList::countActive() const {
    uint32_t n = 0;
    for (const TrackedTarget* t : targets)
        if (t && t->active) ++n;
    return n;
}

void TrackedObjectList::setGravity(const float vector[3], bool valid) {
    if (!vector) return;
    // The old flag moves down before the new one is stored, and gravity_ still holds the previous
    // vector while orientation_ is computed. After an invalid vector, two valid ones are needed
    // before the rotation is renewed; until then the old rotation stays.
    previousGravityValid = gravityValid;
    gravityValid = valid ? 1 : 0;
    if (previousGravityValid && gravityValid)
        orientation_.fromTwoVectors(Vector3f{gravity_[0], gravity_[1], gravity_[2]},
                                    Vector3f{vector[0], vector[1], vector[2]});
    gravity_[0] = vector[0];
    gravity_[1] = vector[1];
    gravity_[2] = vector[2];
}

void TrackedObjectList::updateAll(int32_t time) {
    for (TrackedTarget* t : targets) {
        if (!t || !t->active) continue;
        // The pose must be accepted first, since the gravity vector is turned by the accepted
        // rotation.
        t->update(time);
        t->updateGravityDirection(gravity_);
    }
}

void TrackedObjectList::resetMeasuredScores() {
    for (TrackedTarget* t : targets)
        if (t && t->active) t->measuredScore = 0.0f;
}

float TrackedObjectList::maxMeasuredScore() const {
    float best = 0.0f;
    for (const TrackedTarget* t : targets)
        if (t && t->active && t->measuredScore > best) best = t->measuredScore;
    return best;
}

void TrackedObjectList::setMotionModel(MotionModel* model) {
    // Setting the model already held must not reach the delete below, which would destroy the
    // object being kept.
    if (model == motionModel) return;
    delete motionModel;
    motionModel = model;
    // The targets already in the list follow the new model too.
    for (TrackedTarget* t : targets)
        if (t) t->setMotionModel(model);
}
