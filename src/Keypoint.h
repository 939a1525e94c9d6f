// Feature points of a frame and the grid index that finds the keypoint
// nearest to a pixel and counts the keypoints near it.
#pragma once

#include <cstdint>
#include <vector>

#include "qor/Rect16.h"

// One feature point: 40 bytes shared by every detector, descriptor, map and
// tracker. Plain data: arrays of keypoints are copied field by field.
struct Keypoint {
    int16_t x = 0;  // pixel column
    int16_t y = 0;  // pixel row
    // Orientation in 1/10000 radian (radians * 10000, rounded by floor(v + 0.5)).
    int16_t angle = 0;
    // Log scale index (6144 = 1.0, see exp2Table); line keypoints hold their length.
    uint16_t scale = 1024;
    // 1-based position in the frame, written by the localizing map; 0 = none.
    uint16_t number = 0;
    // Detector score; 65535 = none.
    uint16_t score = 65535;
    // Detector response; -1 = none.
    float response = -1.0f;
    // Index of the frame object whose figure holds the keypoint; -1 = none.
    int32_t object = -1;
    // Pyramid level (line keypoints: half-octaves).
    uint8_t level = 0;
    // Feature kind 0..6; 128 or more is not stored by a map, 255 not counted.
    uint8_t kind = 0;
    // The descriptor block (owned by the descriptor module's storage), or null.
    void* descriptor = nullptr;
    // Copied with the keypoint; no engine operation reads it.
    uint64_t extra = 0;

    // A keypoint at p with the given number and every other field at its default.
    static Keypoint fromPoint(Point16 p, uint16_t number);
    void setDescriptor(void* block) { descriptor = block; }
    // The kind's weight in the enough-features test (kKeypointKindWeights; 0 above 6).
    int32_t kindParameter() const;
};
static_assert(sizeof(Keypoint) == 40, "keypoint record size");

// Weights of kinds 0..6.
extern const int32_t kKeypointKindWeights[7];

// Brute-force neighbour queries over a keypoint array (not copied: the array
// must outlive the index and keep its size). Distances are squared pixel
// distances in 32-bit integers, found only when strictly below cellSize^2.
class KeypointLinearIndex {
public:
    // width and height are truncated to 16 bits.
    KeypointLinearIndex(const std::vector<Keypoint>& keypoints, uint32_t width, uint32_t height, int32_t cellSize);
    virtual ~KeypointLinearIndex() {}
    KeypointLinearIndex(const KeypointLinearIndex&) = delete;
    KeypointLinearIndex& operator=(const KeypointLinearIndex&) = delete;

    // index = the nearest keypoint's position (earliest on ties) or -1;
    // distance2 = its squared distance, radius2 when none is found.
    virtual void nearest(Point16 query, int32_t& index, int32_t& distance2) const;
    // Keypoints with squared distance strictly below radius2.
    virtual uint32_t countWithin(Point16 query) const;

    int32_t cellSize() const { return cellSize_; }
    int32_t radius2() const { return radius2_; }

protected:
    const std::vector<Keypoint>& keypoints_;
    uint32_t width_;
    uint32_t height_;
    int32_t cellSize_;
    int32_t radius2_;
    const Keypoint* first_;
};

// The keypoints of a point's 3 x 3 cell neighbourhood: three columns, each one
// run of the sorted array. Visit column c (0..columns-1) as the keypoints from
// base[bucket[c * stride]] up to base[bucket[c * stride + 3]]; first/last are
// the run of column 0.
struct KeypointCellRange {
    const uint32_t* bucket = nullptr;  // the bucket of cell (cx - 1, cy - 1)
    uint32_t stride = 0;
    uint32_t columns = 0;
    const Keypoint* first = nullptr;
    const Keypoint* last = nullptr;
    const Keypoint* base = nullptr;
};

// Grid index: the keypoints sorted by cell column and row, with one bucket
// entry per cell. Keypoints outside the image are filed under the nearest
// border cell, so every keypoint is reachable and no bucket is out of range.
class KeypointGridIndex : public KeypointLinearIndex {
public:
    // Sorts the keypoints in place into grid order and fills the buckets;
    // cellSize must be at least 1.
    KeypointGridIndex(std::vector<Keypoint>& keypoints, uint32_t width, uint32_t height, int32_t cellSize);

    void nearest(Point16 query, int32_t& index, int32_t& distance2) const override;
    uint32_t countWithin(Point16 query) const override;

    KeypointCellRange cellRange(Point16 query) const;
    uint32_t stride() const { return stride_; }
    const std::vector<uint32_t>& buckets() const { return buckets_; }

    // The grid-order key of a keypoint: ((x div c) << 16) + y of its position
    // clamped into the image.
    int32_t sortKey(const Keypoint& k) const;
    // stride * (cx + 1) + (cy + 1) of the clamped position.
    uint32_t cellNumber(int32_t x, int32_t y) const;

private:
    // The clamped cell of a point.
    void queryCell(Point16 query, int32_t& cx, int32_t& cy) const;
    // Scans the three-cell run of column cx around row cy for a closer keypoint.
    void scanColumn(int32_t cx, int32_t cy, Point16 query, int32_t& index, int32_t& best) const;

    uint32_t stride_;
    std::vector<uint32_t> buckets_;
};
