/*
 * Filters a tracked pose over time and extrapolates it to a requested time stamp.
 * MotionModelHolder limits the weight, initialises its model with the first pose and passes later
 * ones to the model's update, which corrects its own prediction by a share of the error. An
 * optional smoother takes the model's output and spreads sudden jumps over a time window. In the
 * models, `pose` holds the accepted state and `predicted` the result for the last time asked, so
 * `predicted` is overwritten by updates as well as by predictions.
 */
#include "MotionModel.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "MotionModels.h"
#include "qor/Logger.h"

namespace {

float length(Vector3f v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float length2(Vector3f v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// slerp(identity, q, t).
Quaternion partOf(const Quaternion& q, float t) {
    Quaternion r;
    r.slerp(Quaternion(), q, t);
    return r;
}

// How much of a velocity a model moves along in s steps under damping a:
// (1 - e^(-a s)) / a, or s without damping.
float travelled(float a, float s) { return a > 0.001f ? (1.0f - std::exp(-a * s)) / a : s; }

// The share of a velocity kept after s steps: the mean of e^(-a x) over [0, s].
float kept(float a, float s) { return a > 0.001f ? (1.0f - std::exp(-a * s)) / (a * s) : 1.0f; }

}  // namespace

// ---- MotionModelBase ------------------------------------------------------------

MotionModelBase* MotionModelBase::clone() const { return new MotionModelBase; }

bool MotionModelBase::init(const Pose& p, int32_t, float w) {
    pose = p;
    predicted = p;
    initialised = 1;
    weight = w;
    return true;
}

void MotionModelBase::update(const Pose& p, int32_t, float) {
    pose = p;
    predicted = p;
}

// Nothing to extrapolate: init and update have already copied the pose into `predicted`.
void MotionModelBase::predict(int32_t) {}

float MotionModelBase::confidence(int32_t) const { return weight; }

// ---- PredictiveMotionModel ------------------------------------------------------

MotionModelBase* PredictiveMotionModel::clone() const { return new PredictiveMotionModel; }

bool PredictiveMotionModel::init(const Pose& p, int32_t time, float w) {
    lastMeasurement = p;
    pose = p;
    predicted = p;
    lastTime = time;
    initialised = 1;
    weight = w;
    velocity = Vector3f{0.0f, 0.0f, 0.0f};
    rotationVelocity = Quaternion();
    decay = 1.0f;
    return true;
}

// Confidence falls linearly with the steps since the last update. With decay 0.9, five steps leave
// 1 - 0.1 * 5 = 0.5 of the weight. With decay 1 it stays level, but beyond 100 steps (1000 time
// units) it drops to 0 regardless.
float PredictiveMotionModel::confidence(int32_t time) const {
    if (time <= lastTime) return weight;
    // Widened to 64 bits first, because the difference of two int32_t stamps can overflow.
    const float s = float(int64_t(time) - lastTime) / 10.0f;
    const float c = 1.0f + (decay - 1.0f) * s;
    if (c < 0.0f || s > 100.0f) return 0.0f;
    return c * weight;
}

// Leaves pose and velocities untouched, so it can be asked for several times in a row. Damping
// bounds the extrapolation: at 0.5, one step moves 0.79 of the velocity, two steps 1.26, and
// however long the gap, no more than 2.
void PredictiveMotionModel::predict(int32_t time) {
    if (time <= lastTime) {
        predicted = pose;
        return;
    }
    const float s = float(int64_t(time) - lastTime) / 10.0f;
    const float fr = travelled(rotationDamping, s);
    const float ft = travelled(translationDamping, s);
    Quaternion q = partOf(rotationVelocity, fr) * pose.quaternion();
    q.normalize();
    predicted.setQuaternion(q, pose.translation() + ft * velocity);
}

void PredictiveMotionModel::update(const Pose& p, int32_t time, float w) {
    // 1. How straight the last two and three steps run.
    const Vector3f step = p.translation() - lastMeasurement.translation();
    const float L0 = length(step), L1 = length(lastStep), L2 = length(stepBefore);
    // 1 means the two steps run straight on, 0 that the second undoes the first; equal steps at a
    // right angle give 0.71. Without noticeable movement the division is skipped and 1 is used,
    // which also selects the fast gains below.
    const float c1 = L0 + L1 > 1e-6f ? length(step + lastStep) / (L0 + L1) : 1.0f;
    const float c2 = L0 + L1 + L2 > 1e-6f ? length(step + lastStep + stepBefore) / (L0 + L1 + L2) : 1.0f;
    stepBefore = lastStep;
    lastStep = step;
    logPrint("INFO", currentLogger(), "motionmodel", __LINE__, "update", "V(%.3f, %.3f, %.3f) C1 %.3f C2 %.3f\n",
             double(step.x), double(step.y), double(step.z), double(c1), double(c2));

    // 2. How far the rotation moved.
    const Quaternion& qp = p.quaternion();
    const Quaternion& qm = lastMeasurement.quaternion();
    const float dx = qp.x - qm.x, dy = qp.y - qm.y, dz = qp.z - qm.z, dw = qp.w - qm.w;
    const float r = dx * dx + dy * dy + dz * dz + dw * dw;

    // 3. Fast gains for a steady or large motion, slow ones for jitter.
    const bool fast = c1 > 0.9f || (c1 > 0.7f && c2 > 0.7f) || L0 > 0.05f ||
                      (L0 > 0.005f && c1 > 0.4f && c2 > 0.25f && lastStepLength > 0.005f) ||
                      (r > 0.05f && lastRotationChange > 0.05f);
    gains = fast ? fastGains : slowGains;
    lastStepLength = L0;
    lastRotationChange = r;
    lastMeasurement = p;

    // A measurement that is not newer still enters the step history and gain choice above, but
    // leaves pose, velocities and weight alone. The return also keeps s above 0 for the divisions
    // below.
    if (time <= lastTime) return;

    // 4. Blend the measurement into the prediction and adapt the velocities.
    const float c = confidence(time);
    predict(time);
    const float s = float(int64_t(time) - lastTime) / 10.0f;
    const float gr = kept(rotationDamping, s);
    const float gt = kept(translationDamping, s);
    // Both velocities are damped before the correction is added. This has to follow predict, which
    // applies the damping itself and needs the undamped values.
    velocity = velocity * gt;
    rotationVelocity = partOf(rotationVelocity, gr);

    const Vector3f e = p.translation() - predicted.translation();
    // Dividing by s turns the error into a velocity per step. With w 1, fast gains, s 2 and an
    // error of 0.1, the velocity gains 0.04 while the translation moves 0.098 towards the
    // measurement.
    velocity = velocity + e * (w * gains.velocity / s);
    const Vector3f translation =
        length2(e) < 1.0f ? predicted.translation() + (w * gains.translation) * e : p.translation();

    const Quaternion qPredicted = predicted.quaternion();
    Quaternion q = qp * qPredicted.inverse();
    // q and -q are the same rotation; a non-negative w selects the shorter way round, so that a
    // partial turn heads directly for the measurement.
    if (q.w < 0.0f) q = Quaternion(-q.x, -q.y, -q.z, -q.w);
    Quaternion rotation = partOf(q, w * gains.rotation) * qPredicted;
    rotation.normalize();
    rotationVelocity = partOf(q, w * gains.velocity / s) * rotationVelocity;
    rotationVelocity.normalize();

    pose.setQuaternion(rotation, translation);
    lastTime = time;
    // Low weight and low prior confidence make the confidence fall faster. With w 0.5, c 0.5 and s
    // 1, decay becomes 0.75 and weight 0.5, so two steps later confidence is 0.5 * 0.5 = 0.25. A
    // weight of 1 gives decay 1.
    decay = 1.0f - (1.0f / s) * (1.0f - w) * (1.0f - c);
    weight = std::max(c, w);
}

// ---- PoseSmoother ---------------------------------------------------------------

namespace {

// Where the pose puts the point of its frame origin on the image plane.
Point2f imagePoint(const Pose& p) {
    const Matrix3x3& R = p.rotationMatrix();
    const Vector3f& T = p.translation();
    const float z = T.z + R[8];
    return Point2f{(T.x + R[6]) / z, (T.y + R[7]) / z};
}

}  // namespace

PoseSmoother::PoseSmoother(int32_t n, float imageShift2, float translation2, float rotationHalfAngle)
    : windowLength(n),
      imageShiftThreshold(imageShift2),
      translationThreshold(translation2),
      rotationThreshold(rotationHalfAngle) {}

MotionModelBase* PoseSmoother::clone() const {
    return new PoseSmoother(windowLength, imageShiftThreshold, translationThreshold, rotationThreshold);
}

bool PoseSmoother::init(const Pose& p, int32_t, float w) {
    pose = p;
    predicted = p;
    active = 0;
    windowStart = 0;
    initialised = 1;
    weight = w;
    correctionTranslation = Vector3f{0.0f, 0.0f, 0.0f};
    correctionRotation = Quaternion();
    return true;
}

// Fades the stored correction out linearly. With a window of 100 starting at 200, alpha is 1 at
// 200 and 0.5 at 250; from 300 on the plain pose is returned and the window closes. A window
// length of 0 or less never enters the branch, so nothing is divided by it.
void PoseSmoother::predict(int32_t time) {
    if (windowStart <= time && active && int64_t(time) < int64_t(windowStart) + windowLength) {
        const float alpha = float(int64_t(windowStart) + windowLength - time) / float(windowLength);
        const Pose blend(partOf(correctionRotation, alpha), alpha * correctionTranslation);
        predicted = Pose::compose(blend, pose);
        return;
    }
    predicted = pose;
    // A time before the window gets the plain pose but leaves the window open for later times.
    if (windowStart <= time) active = 0;
}

// Runs predict first, so the new pose is compared with what the smoother would have shown at this
// time. `predicted` still holds that old prediction afterwards; call predict again to get the
// blend with the new pose.
void PoseSmoother::update(const Pose& p, int32_t time, float w) {
    predict(time);
    // While a window is open the correction is not measured again: newer poses replace `pose`, and
    // the old correction keeps fading on top of them.
    if (!active) {
        Quaternion q = p.quaternion() * predicted.quaternion().conjugate();
        // This is half the turn angle, as the threshold expects: a 20 degree turn gives about
        // 0.175.
        const float angle = std::atan2(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z), q.w);
        const Point2f a = imagePoint(p), b = imagePoint(predicted);
        const float shift2 = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
        if (length2(p.translation() - predicted.translation()) > translationThreshold ||
            std::fabs(angle) > rotationThreshold || shift2 > imageShiftThreshold) {
            // The correction carries the new pose onto the old prediction.
            const Pose correction = Pose::relativeTo(predicted, p);
            correctionRotation = correction.quaternion();
            correctionTranslation = correction.translation();
            windowStart = time;
            active = 1;
        } else {
            correctionRotation = Quaternion();
            correctionTranslation = Vector3f{0.0f, 0.0f, 0.0f};
            active = 0;
        }
    }
    pose = p;
    weight = w;
}

// ---- MotionModelHolder ----------------------------------------------------------

MotionModelHolder::MotionModelHolder(MotionModelBase* model, MotionModelBase* smoother)
    : model_(model), smoother_(smoother) {}

MotionModelHolder::~MotionModelHolder() {
    delete model_;
    delete smoother_;
}

MotionModel* MotionModelHolder::clone() const {
    // The parts are held until the holder has them: a throw leaks neither.
    std::unique_ptr<MotionModelBase> model(model_->clone());
    std::unique_ptr<MotionModelBase> smoother(smoother_ ? smoother_->clone() : nullptr);
    MotionModel* copy = new MotionModelHolder(model.get(), smoother.get());
    model.release();
    smoother.release();
    return copy;
}

bool MotionModelHolder::isInitialized() const { return model_->initialised != 0; }

float MotionModelHolder::confidence(int32_t time) const { return model_->confidence(time); }

bool MotionModelHolder::reset(const Pose& pose, int32_t time, float weight) {
    // Negative (and NaN) weights count as 0, weights above 1 as 1.
    const float w = weight > 0.0f ? std::min(weight, 1.0f) : 0.0f;
    const bool result = model_->init(pose, time, w);
    // The model goes first, because the smoother starts from the pose the model has accepted.
    if (smoother_) smoother_->init(model_->pose, time, w);
    return result;
}

// The first pose initialises the model whatever its weight, even 0; the lower limit applies to
// later ones.
void MotionModelHolder::update(const Pose& pose, int32_t time, float weight) {
    if (!model_->initialised) {
        reset(pose, time, weight);
        return;
    }
    // Also refuses NaN weights.
    if (!(weight >= 1e-6f)) return;
    const float w = std::min(weight, 1.0f);
    model_->update(pose, time, w);
    if (smoother_) smoother_->update(model_->pose, time, w);
}

void MotionModelHolder::setSmoother(int32_t windowLength, float imageShift2, float translation2,
                                    float rotationHalfAngle) {
    // Made before the old one goes: a throw leaves the old smoother in place.
    auto* smoother = new PoseSmoother(windowLength, imageShift2, translation2, rotationHalfAngle);
    delete smoother_;
    // update does not set the smoother's initialised flag, so without this a smoother added to a
    // running model would be bypassed by predict until the next reset.
    if (model_->initialised) {
        smoother->pose = model_->pose;
        smoother->predicted = model_->pose;
        smoother->weight = model_->weight;
        smoother->initialised = 1;
    }
    smoother_ = smoother;
}

// Not a pure query: with a smoother, the model's prediction is fed in as a new pose and may open a
// window at this time. Before initialisation the model's untouched pose is returned, not null.
const Pose* MotionModelHolder::predict(int32_t time) {
    if (smoother_ && smoother_->initialised) {
        model_->predict(time);
        smoother_->update(model_->predicted, time, 1.0f);
        // Needed after update, which leaves the earlier prediction in `predicted`. If a window has
        // just opened, alpha is 1 and the output stays at the old prediction before drifting to
        // the new one.
        smoother_->predict(time);
        return &smoother_->predicted;
    }
    if (!model_->initialised) return &model_->pose;
    model_->predict(time);
    return &model_->predicted;
}

MotionModel* createMotionModel() {
    std::unique_ptr<MotionModelBase> model(new PredictiveMotionModel);
    MotionModel* holder = new MotionModelHolder(model.get(), nullptr);
    // From here the holder's destructor deletes the model; releasing earlier would leak it if
    // creating the holder threw.
    model.release();
    return holder;
}
