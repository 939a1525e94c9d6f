// Feature detectors that report straight line segments of a frame as
// keypoints of kind 3: the midpoint, the direction in `angle` (1/10000 rad,
// from start to end), the length in pixels in `scale`, the chain points
// covered in `score` and the pyramid level in half octaves in `level`.
//
// LineDetector works on the pyramid level that brings the frame near 400
// pixels and keeps the longest segments. DisruptLineSegmentDetector works on
// the full image and first joins the fragments of interrupted lines.
#pragma once

#include <cstdint>
#include <vector>

#include "src/EdgeLineExtractor.h"
#include "src/FeatureDetector.h"

class LineDetector : public FeatureDetector {
public:
    static constexpr uint8_t kLineKind = 3;

    // gradientKind: filter kind of the extractor; gapFactor: the largest gap
    // between two fragments of one line, in lengths of the shorter one.
    LineDetector(uint32_t gradientKind, float gapFactor);
    ~LineDetector() override;

    // 0, or -1 when the frame has no usable image or no segment was found.
    int32_t detect(Frame& frame, int32_t n) override;
    const char* name() const override { return "Line detector"; }

    // Appends a line keypoint for each segment of the image longer than the
    // limit that keeps about n of them, in full-image coordinates of a
    // pyramid level given in half octaves. The number of segments found (all
    // of them); 0 when the extraction fails.
    virtual uint32_t detectSegments(const Image* image, std::vector<Keypoint>& keypoints, uint32_t n, int16_t level);

    int16_t lengthLimit() const { return lastLengthLimit; }
    float gap() const { return gapFactor; }

protected:
    // The frame's image with a leading 8-bit plane, or none.
    static ImagePtr grayImage(const Frame& frame);

    EdgeLineExtractor extractor;
    int16_t lastLengthLimit = 0;
    uint32_t maxImageSize = 400;
    float gapFactor;
};

class DisruptLineSegmentDetector : public LineDetector {
public:
    DisruptLineSegmentDetector(uint32_t gradientKind, float gapFactor) : LineDetector(gradientKind, gapFactor) {}

    // The joined segments of the full image, at most about n of them (the
    // strongest by support); 0, or -1 when the frame has no usable image.
    int32_t detect(Frame& frame, int32_t n) override;
    const char* name() const override { return "Disrupt line segment detector"; }

    // Merges each set of line keypoints that are fragments of one line into
    // its lowest-index member; the others are removed, the order is kept.
    void joinFragments(std::vector<Keypoint>& candidates) const;
    // With more than n candidates keeps those whose support lies above the
    // support bin (0..99) at which the count from the top reaches n.
    static void keepStrongest(std::vector<Keypoint>& candidates, uint32_t n);
    // Whether two line keypoints are pieces of one line with a gap of at most
    // gapFactor times the shorter one.
    bool arePieces(const Keypoint& a, const Keypoint& b) const;
};
