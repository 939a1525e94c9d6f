// The interface of every module that finds keypoints in a frame (barcode
// detector, feature distributors, line detectors, FAST).
#pragma once

#include <cstdint>
#include <vector>

#include "Frame.h"
#include "MatchRecord.h"
#include "RegionOfInterest.h"
#include "qor/Correspondence.h"

class FeatureDetector {
public:
    FeatureDetector() = default;
    virtual ~FeatureDetector() {}
    FeatureDetector(const FeatureDetector&) = delete;
    FeatureDetector& operator=(const FeatureDetector&) = delete;

    // Puts the keypoints of the frame's image into frame.keypoints. 0 or more:
    // success (a count the implementation defines); negative: a failure code.
    virtual int32_t detect(Frame& frame, int32_t budget) = 0;
    // Display name ("Barcode detector", ...).
    virtual const char* name() const = 0;
    // The region suggested for the next frames (lives as long as the
    // detector; callers may change it), or null.
    virtual RegionOfInterest* regionOfInterest() { return nullptr; }
    // The region the search is limited to, or null.
    virtual RegionOfInterest* activeRegion() { return nullptr; }
    // Appends the pair (match point, ray of query keypoint queryIndex of the
    // frame) and the match's cost. A queryIndex outside the frame's keypoints
    // appends nothing and answers false (logged).
    virtual bool addCorrespondence(const MatchRecord& match, const Frame& frame,
                                   std::vector<Correspondence>& correspondences, std::vector<int32_t>& costs);
};
