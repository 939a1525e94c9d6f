// The filters behind MotionModel: a base that just keeps the last pose, the
// predictive model (translation and rotation velocities with gains that
// follow the kind of motion seen), the pose smoother that blends sudden jumps
// in over a time window, and the holder that combines a model and a smoother.
//
// Times are the engine's integer time stamps; the filters work in steps of 10
// time units (s = dt / 10).
#pragma once

#include <cstdint>

#include "MotionModel.h"
#include "qor/Pose.h"

class MotionModelBase {
public:
    MotionModelBase() = default;
    virtual ~MotionModelBase() {}
    MotionModelBase(const MotionModelBase&) = delete;
    MotionModelBase& operator=(const MotionModelBase&) = delete;

    // A new model of the same kind and settings, not initialised.
    virtual MotionModelBase* clone() const;
    virtual bool init(const Pose& pose, int32_t time, float weight);
    virtual void update(const Pose& pose, int32_t time, float weight);
    virtual void predict(int32_t time);
    virtual float confidence(int32_t time) const;

    Pose pose;
    Pose predicted;
    uint8_t initialised = 0;
    float weight = 0.0f;
};

class PredictiveMotionModel : public MotionModelBase {
public:
    struct Gains {
        float rotation;
        float translation;
        float velocity;
    };
    static constexpr Gains kSlowGains{0.05f, 0.05f, 0.05f};
    static constexpr Gains kFastGains{0.98f, 0.98f, 0.8f};

    MotionModelBase* clone() const override;
    bool init(const Pose& pose, int32_t time, float weight) override;
    void update(const Pose& pose, int32_t time, float weight) override;
    void predict(int32_t time) override;
    float confidence(int32_t time) const override;

    Gains slowGains = kSlowGains;
    Gains fastGains = kFastGains;
    Gains gains = kSlowGains;  // the set chosen by the last update
    float rotationDamping = 0.5f;
    float translationDamping = 0.5f;
    int32_t lastTime = 0;
    Vector3f velocity{0.0f, 0.0f, 0.0f};  // translation per 10 time units
    Quaternion rotationVelocity;          // rotation per 10 time units
    float decay = 1.0f;                   // k of the confidence
    Pose lastMeasurement;
    float lastStepLength = 0.0f;
    float lastRotationChange = 0.0f;  // squared length of a quaternion difference
    Vector3f lastStep{0.0f, 0.0f, 0.0f};
    Vector3f stepBefore{0.0f, 0.0f, 0.0f};
};

class PoseSmoother : public MotionModelBase {
public:
    PoseSmoother(int32_t windowLength, float imageShift2, float translation2, float rotationHalfAngle);

    MotionModelBase* clone() const override;
    bool init(const Pose& pose, int32_t time, float weight) override;
    void update(const Pose& pose, int32_t time, float weight) override;
    void predict(int32_t time) override;

    int32_t windowLength;
    int32_t windowStart = 0;
    float imageShiftThreshold;    // squared
    float translationThreshold;   // squared
    float rotationThreshold;      // half-angle, radians
    Vector3f correctionTranslation{0.0f, 0.0f, 0.0f};
    Quaternion correctionRotation;
    uint8_t active = 0;
};

// The MotionModel that createMotionModel makes: one owned model and an
// optional owned smoother.
class MotionModelHolder : public MotionModel {
public:
    // Takes ownership of both (the smoother may be null).
    MotionModelHolder(MotionModelBase* model, MotionModelBase* smoother);
    ~MotionModelHolder() override;
    MotionModelHolder(const MotionModelHolder&) = delete;
    MotionModelHolder& operator=(const MotionModelHolder&) = delete;

    MotionModel* clone() const override;
    bool isInitialized() const override;
    float confidence(int32_t time) const override;
    void update(const Pose& pose, int32_t time, float weight) override;
    bool reset(const Pose& pose, int32_t time, float weight) override;
    void setSmoother(int32_t windowLength, float imageShift2, float translation2, float rotationHalfAngle) override;
    const Pose* predict(int32_t time) override;

    MotionModelBase* model() const { return model_; }
    MotionModelBase* smoother() const { return smoother_; }

private:
    MotionModelBase* model_;
    MotionModelBase* smoother_;
};
