// The frame engine of a Localizer: owns the sub-processors with their active
// flags, the camera model they copy, the current frame image and a pool of
// frame images, the optional motion predictor with its key frame, and the
// target list that every sub-processor updates.
#pragma once

#include <cstdint>
#include <vector>

#include "Image.h"
#include "qor/Matrix3x3.h"
#include "qor/PinholeCamera.h"
#include "qor/Rect16.h"
#include "qor/Time.h"

class MotionPredictor;
class SubProcessor;
class TrackedObjectList;

struct SubProcessorEntry {
    SubProcessor* processor = nullptr;  // owned
    uint8_t active = 0;
};

class ModuleManager {
public:
    static constexpr int kImagePoolSize = 20;

    ModuleManager();
    ~ModuleManager();
    ModuleManager(const ModuleManager&) = delete;
    ModuleManager& operator=(const ModuleManager&) = delete;

    // -1 for null. A sub-processor already added only gets the active flag and
    // answers its index. Otherwise it is appended (the manager owns it from
    // then on), learns its index and the camera, and the target list's motion
    // model becomes a clone of the sub-processor's (none when it has none).
    int32_t addSubProcessor(SubProcessor* processor, uint8_t active);
    // False for a bad index.
    bool activate(int32_t index);
    // False for a bad index; true at once for an inactive entry; else clears
    // the flag, asks the sub-processor to restart and deactivates its targets.
    bool deactivate(int32_t index);
    void activateAll();
    void deactivateAll();
    bool isActive(int32_t index) const;
    // Null for a bad index.
    SubProcessor* subProcessor(int32_t index) const;
    int32_t subProcessorCount() const { return int32_t(subProcessors.size()); }

    // Frame size and pixel format (0 keeps the format). Refused below 7 pixels
    // a side, beyond 10240 x 7680 in either orientation, or when the motion
    // predictor refuses the size (the format then stays as it was). A change
    // drops every image and restarts every sub-processor.
    bool setImageSize(Size16 size, uint32_t format);
    // Makes the current frame show the caller's bytes: wrapped in place
    // without a predictor; copied into a pooled image with one.
    void setImage(void* frame);
    // Runs the current frame through every active sub-processor. -1 without a
    // frame image; the first negative result of a sub-processor when one
    // fails; else the milliseconds spent.
    int32_t processFrame();
    // Deactivates every target and releases the sub-processors' frames.
    void reset();

    // False (nothing changed) for an angle whose focal factor is below 0.001.
    bool setFieldOfView(float degrees);
    // Nine floats of a row-vector camera matrix; false when the camera refuses.
    bool setCalibration(const float* matrix9);
    // The shift of the current frame when it is valid; answers the flag.
    bool viewShift(float out[2]) const;
    // Takes ownership; the current predictor is deleted unless it is the same.
    void setMotionPredictor(MotionPredictor* predictor);
    // Deactivates the target at a list position and asks its sub-processor to
    // remove the object; false for a position out of range, a target without
    // owner or id, or when the sub-processor does not remove it.
    bool removeObject(uint32_t position);
    // Deactivates the targets of one sub-processor with an id and asks it to
    // remove the object; false for a bad index.
    bool removeObjectOf(int32_t index, uint32_t id);
    // Refused outside [0, 1].
    bool setBlurThreshold(float threshold);

    // Frame pre-processing with a motion predictor (see ModuleManagerFrame.cpp).
    void preprocessFrame(Image* image);
    void predictTargetRegions(Image* image, int64_t owner);

    std::vector<SubProcessorEntry> subProcessors;
    ImagePtr imagePool[kImagePoolSize];
    ImagePtr frameImage;
    uint32_t pixelFormat;
    ImagePtr previousImage;  // key frame of the motion predictor
    MotionPredictor* motionPredictor = nullptr;
    Point2f accumulatedShift{0.0f, 0.0f};
    Point2f viewShift_{0.0f, 0.0f};
    uint8_t viewShiftValid = 0;
    TrackedObjectList* objects;  // owned
    Stopwatch stopwatch;
    PinholeCamera camera{0.0f, 0.0f, 1.0f};
    float sharpness = 1.0f;
    float blurThreshold = 0.0f;

private:
    bool validIndex(int32_t index) const { return index >= 0 && size_t(index) < subProcessors.size(); }
    void deactivateEntry(SubProcessorEntry& entry);
    void copyCameraToSubProcessors();
    void takeKeyFrame(Image* image);
    void moveTarget(class TrackedTarget* target, const Point2f& shift);

    int32_t lastTimeStamp_ = 0;
};
