// The structure-tensor corner score, and a feature-detector module that picks
// the best chessboard-like nodes of a regular grid: images of high-contrast
// module patterns, where neighbouring pixels of one module are equal.
#pragma once

#include <cstdint>

#include "FeatureDetector.h"
#include "Image.h"
#include "qor/Rect16.h"

// The smaller eigenvalue of the gradient structure tensor over the (at most)
// 8 x 8 window around the point, kept one pixel inside the image, as
// |t - sqrt(t^2 - 4 det)| / 648 truncated (t the trace). 0 for a flat window,
// an image without pixels and a window without rows.
uint32_t structureTensorScore(const Image* image, Point16 point);

class ChessNodesFeatureDistributor : public FeatureDetector {
public:
    // One grid node record.
    struct Node {
        int16_t x;
        int16_t y;
        int16_t score;
        int8_t kind;  // 0 chessboard corner, 1 half pattern
    };

    explicit ChessNodesFeatureDistributor(int32_t step);
    ~ChessNodesFeatureDistributor() override;

    // Appends exactly `count` (its low 16 bits, signed) keypoints, the best
    // nodes, or none (no image, step below 1, fewer nodes than asked, count 0
    // or negative, memory exhausted). Always 0.
    int32_t detect(Frame& frame, int32_t count) override { return findScores(frame, count); }
    int32_t findScores(Frame& frame, int32_t count);
    const char* name() const override { return "Chess Nodes Feature Distributor"; }
    RegionOfInterest* regionOfInterest() override { return nullptr; }

    int16_t step() const { return settings_->step; }
    uint32_t capacity() const { return settings_->capacity; }
    // Test hook: the node buffer grows beyond this many records only by
    // failing (0: no limit), as when memory runs out.
    void setCapacityLimitForTest(uint32_t limit) { capacityLimit_ = limit; }

private:
    struct Settings {
        int16_t step = 4;
        uint32_t capacity = 0;
        Node* nodes = nullptr;
    };
    Settings* settings_;
    uint32_t capacityLimit_ = 0;
};
