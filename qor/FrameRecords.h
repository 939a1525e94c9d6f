// The records of the engine and of the patch tracker that the pose refinement
// and the keyframe scores read: a processed frame with its image, camera,
// keypoints and object table, the keyframe match records, and the patch
// tracker's correspondence record. Only the fields read here are defined;
// the engine and the trackers own these records and extend them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Image.h"
#include "qor/Matrix3x3.h"
#include "qor/PinholeCamera.h"
#include "qor/Pose.h"

class Surface;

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

// A feature point of a frame: 40 bytes, its 16-bit pixel position first.
struct Keypoint {
    int16_t x = 0;
    int16_t y = 0;
    uint8_t reserved[36] = {};
};
static_assert(sizeof(Keypoint) == 40, "keypoint record size");

// An object seen in a frame: its pose (model to camera) and its surface.
struct FrameObjectEntry {
    int32_t id = -1;
    Pose pose;
    // Not owned; null when the object has none.
    const Surface* surface = nullptr;
};

// A processed camera frame.
struct Frame {
    // May be empty.
    ImagePtr image;
    // Its pose is the frame's camera pose (model to camera).
    PinholeCamera camera{0.0f, 0.0f, 1.0f};
    std::vector<Keypoint> keypoints;
    // Ends at the first entry whose id is -1 (or at the end of the vector).
    std::vector<FrameObjectEntry> objects;

    // The entry with that id, or null (also for a null frame).
    static const FrameObjectEntry* findObject(const Frame* frame, int32_t id);
};

// One match of a map keypoint to a keypoint of the frame being evaluated:
// 80 bytes, the two indices first.
struct MatchRecord {
    // 1-based index of the map keypoint; greater than 0 while the record is in use.
    int32_t mapKeypoint = 0;
    // Index into the evaluated frame's keypoints.
    int32_t frameKeypoint = 0;
    uint8_t reserved[72] = {};
};
static_assert(sizeof(MatchRecord) == 80, "match record size");

struct MatchRecordBuffer {
    const MatchRecord* records = nullptr;
    int32_t count = 0;
};

inline const FrameObjectEntry* Frame::findObject(const Frame* frame, int32_t id) {
    if (!frame) return nullptr;
    for (const FrameObjectEntry& entry : frame->objects) {
        if (entry.id == -1) break;
        if (entry.id == id) return &entry;
    }
    return nullptr;
}
