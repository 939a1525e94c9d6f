// Estimates the camera motion between two consecutive camera images from the
// images alone, so that tracked poses and search regions can be moved ahead.
#pragma once

#include <cstdint>

#include "Image.h"
#include "qor/Pose.h"
#include "qor/Rect16.h"

class MotionPredictor {
public:
    MotionPredictor() = default;
    virtual ~MotionPredictor() {}
    MotionPredictor(const MotionPredictor&) = delete;
    MotionPredictor& operator=(const MotionPredictor&) = delete;

    virtual const char* name() const = 0;
    // Prepares for frames of this size; the base accepts every size.
    virtual bool init(const Size16* frameSize) {
        (void)frameSize;
        return true;
    }
    // Estimates the motion from previous to current into `motion` and `valid`;
    // true when the estimate is usable.
    virtual bool predict(const Image* previous, const Image* current) = 0;
    // The same for the pixel rectangle p0 (inclusive) to p1 (exclusive); the
    // base makes no estimate.
    virtual bool predictRegion(const Image* previous, const Image* current, const Point16* p0, const Point16* p1) {
        (void)previous, (void)current, (void)p0, (void)p1;
        return false;
    }
    virtual float quality() const { return quality_; }
    // The motion composed with the pose while valid is set, else a copy.
    virtual Pose predictedPose(const Pose& pose) const {
        if (valid) return Pose::compose(motion, pose);
        Pose copy;
        copy = pose;
        return copy;
    }

    // The estimated motion; translation x and y in image widths.
    Pose motion;
    // The last estimate found a significant motion.
    uint8_t valid = 0;

protected:
    float quality_ = 0.0f;

public:
    float reserved = 0.0f;
    Pose secondPose;
};
