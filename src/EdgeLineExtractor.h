// Straight line segments from the edge chains of EdgeDrawing: each chain is
// cut greedily into runs that a total-least-squares line fits within set
// limits, and each segment is oriented by the image gradient so that the
// bright side is always on the same hand.
#pragma once

#include <cstdint>
#include <vector>

#include "src/EdgeDrawing.h"

// A straight piece of an edge chain, in image pixels.
struct LineSegment {
    float x0, y0;   // start
    float x1, y1;   // end
    int32_t count;  // chain points the segment covers
};
static_assert(sizeof(LineSegment) == 20, "LineSegment is a 20-byte record");

class EdgeLineExtractor : public EdgeDrawing {
public:
    EdgeLineExtractor();
    ~EdgeLineExtractor() override;

    // Replaces the segments by those of the image. False for a missing image,
    // a zero side, an image without a gradient of `gradientKind`, a
    // minLength below 2 or a scan step of 0.
    bool process(const Image* image);
    const std::vector<LineSegment>& segments() const { return segmentList; }
    // The count limit that keeps about the n longest segments: 0 when there
    // are at most n, 32 for n = 0, otherwise the count bin (counts above 31
    // share bin 31) at which the number of segments from the top reaches n,
    // never below 8.
    uint32_t lengthThreshold(uint32_t n) const;

    // Settings, filled by the owner (these are the line detectors' values).
    int16_t minLength = 5;        // points of the smallest segment
    uint16_t scanStep = 8;        // anchor scan interval
    uint16_t anchorLimit = 4;     // anchor threshold
    float maxFitError = 0.25f;    // largest mean squared distance of the points from the line
    float maxDistance = 1.5f;     // largest distance of a further point from the current segment
    uint32_t gradientKind = 1;    // gradient filter kind
    uint16_t magnitudeLimit = 9;  // gradient threshold of the edge map

protected:
    std::vector<LineSegment> segmentList;

private:
    void fitLineSegments(const Point16* points, int32_t n);
    void orient(LineSegment& s) const;

    const int16_t* gradientPixels = nullptr;  // (dx, dy) pairs while process runs
    uint32_t gradientWidth = 0;
    uint32_t gradientHeight = 0;
};
