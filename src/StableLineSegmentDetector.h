// Straight edges that hold at two scales: coarse segments found on the
// eighth-size pyramid level are confirmed at full resolution in two small
// windows at their quarter points, and the confirmed segments, moved onto the
// full-resolution line, are reported as line keypoints (kind 3: the midpoint,
// the direction in `angle`, the length in `scale`, the coarse support in
// `score`, level 0).
#pragma once

#include <cstdint>
#include <vector>

#include "src/EdgeLineExtractor.h"
#include "src/FeatureDetector.h"

class StableLineSegmentDetector : public FeatureDetector {
public:
    // Side of the square full-resolution window around each quarter point;
    // images narrower or lower than this give no keypoints.
    static constexpr int32_t kWindow = 29;

    explicit StableLineSegmentDetector(uint32_t gradientKind);
    ~StableLineSegmentDetector() override;

    // Appends at most n line keypoints to the frame's list; always 0.
    int32_t detect(Frame& frame, int32_t n) override;
    const char* name() const override { return "Stable line segment detector"; }

    // Appends at most n line keypoints of the 8-bit image; the number added.
    uint32_t detectStable(const Image* image, std::vector<Keypoint>& keypoints, uint32_t n);

    uint16_t coarseMinLength = 18;
    uint16_t coarseScanStep = 8;
    uint32_t gradientKind;

private:
    EdgeLineExtractor* coarseExtractor;
    EdgeLineExtractor* fineExtractor;
};

// |a - b| for two directions in radians, taken over the shorter way round
// (in [0, pi]).
float directionDifference(float a, float b);
