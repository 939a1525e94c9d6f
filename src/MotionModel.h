// The motion model of a tracked object: a holder that filters the object's
// pose over time and predicts it for a later time stamp (optionally through a
// pose smoother). Targets feed it the inverse of their accepted pose.
#pragma once

#include <cstdint>

#include "qor/Pose.h"

class MotionModel {
public:
    virtual ~MotionModel() {}

    // A new holder with the same configuration (model kind, smoother settings)
    // but no filter state: the clone is not initialised. Owned by the caller.
    virtual MotionModel* clone() const = 0;
    virtual bool isInitialized() const = 0;
    virtual float confidence(int32_t time) const = 0;
    virtual void update(const Pose& pose, int32_t time, float weight) = 0;
    // Restarts the filter from the pose.
    virtual bool reset(const Pose& pose, int32_t time, float weight) = 0;
    virtual void setSmoother(int32_t windowLength, float imageShift2, float translation2, float rotationHalfAngle) = 0;
    // The predicted pose, owned by the holder and valid until the next call.
    virtual const Pose* predict(int32_t time) = 0;
};

// A new holder with the default predictive model and no smoother, owned by the
// caller; null while no model is built in.
MotionModel* createMotionModel();
