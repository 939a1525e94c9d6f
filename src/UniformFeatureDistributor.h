// A feature-detector module that does not look at the pixels: it spreads the
// requested number of keypoints (at most 2500) evenly over the region of
// interest, or over the image less a margin.
#pragma once

#include <cstdint>
#include <vector>

#include "FeatureDetector.h"
#include "RegionOfInterest.h"
#include "qor/Rect16.h"

class UniformFeatureDistributor : public FeatureDetector {
public:
    static constexpr int32_t kMaxKeypoints = 2500;

    explicit UniformFeatureDistributor(uint16_t margin);
    ~UniformFeatureDistributor() override;

    // Appends the grid keypoints to the frame's; 0, or -1 (nothing added,
    // logged) for a count below 1.
    int32_t detect(Frame& frame, int32_t count) override;
    const char* name() const override { return "Uniform Feature Distributor"; }
    RegionOfInterest* regionOfInterest() override { return region_; }

    // Appends about n (at most 2500) keypoints on an even grid over p0..p1
    // (p1 exclusive), row by row; every pixel when the rectangle holds no more
    // than that. Nothing for an empty rectangle or n below 1.
    static void distribute(std::vector<Keypoint>& out, Point16 p0, Point16 p1, int32_t n);

    uint16_t margin() const { return margin_; }

private:
    uint16_t margin_;
    RegionOfInterest* region_;
};
