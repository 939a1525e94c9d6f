// Follows an edge of the image from its strongest point along a candidate
// line: one step per column (or row) of the candidate's search box, keeping
// the edge within one pixel of the previous step and close to the line, then
// trims the ends where the gradient disagrees with the edge's mean and
// straightens the last few points.
#pragma once

#include <cstdint>

#include "qor/containers.h"
#include "src/LshapeDetector.h"

class PathGradient {
public:
    // Views the gray pixels (not owned).
    explicit PathGradient(const qor::matrix<uint8_t>& image);

    // Traces the edge under the segment inside its box. The gradient is the
    // image's (dx, dy) pairs (rows x 2 * columns), each component shifted
    // right by gradientShift into the signed 8-bit range as it is read (the
    // normalised gradient, without a normalised copy of the image); any other
    // shape makes the tracer compute a Scharr gradient of the box. True with
    // at least two points, in image coordinates, in increasing column order
    // (box wider than high) or row order.
    bool traceLine(const LegSegment& segment, const qor::matrix<int16_t>& gradient, qor::vector<Point16>& points,
                   float acceptance, uint32_t gradientShift = 0);
    // The strongest gradient near the middle fifth of the segment, in image
    // coordinates; (-1, -1) when there is none. dx and dy are box-sized views,
    // their components shifted right by shift as they are read.
    Point16 selectBiggestGradPoint(const qor::matrix<int16_t>& dx, const qor::matrix<int16_t>& dy,
                                   const LegSegment& segment, uint32_t shift = 0);

private:
    qor::matrix<uint8_t> image;
};
