// The patch tracker's correspondence record, which the pose refinement reads.
// The engine's frame, keypoint and match records are in src/ (Frame.h,
// Keypoint.h, MatchRecord.h).
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"

// One tracked patch: a point of the target's plane and where the tracker
// found it in the current image.
struct PatchCorrespondence {
    // Byte 2 of this word is the inlier flag (1 inlier, 0 outlier); the other
    // bytes belong to the tracker.
    uint32_t word = 0;
    // (x/w, y/w, 1) of the model plane Z = 1, in homogeneous form (x, y, w).
    Vector3f model = {0.0f, 0.0f, 1.0f};
    // The observed position in normalised camera coordinates.
    Point2f observed = {0.0f, 0.0f};
    // Multiplies both residual components.
    float weight = 1.0f;

    uint8_t inlierFlag() const { return reinterpret_cast<const uint8_t*>(&word)[2]; }
    void setInlierFlag(uint8_t flag) { reinterpret_cast<uint8_t*>(&word)[2] = flag; }
};
