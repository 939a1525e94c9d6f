// Follows an edge of the image from its strongest point along a candidate
// line: one step per column (or row) of the candidate's search box, keeping
// the edge within one pixel of the previous step and close to the line, then
// trims the ends where the gradient disagrees with the edge's mean and
// straightens the last few points.
#pragma once

#include <cstdint>
#include <vector>

#include "qor/containers.h"
#include "src/LshapeDetector.h"

// The walks of the segments' legs over the image gradient, in image
// coordinates, kept while the pairs of one set of segments are traced: a
// segment takes part in many pairs, and its walk from the same start point
// within the same bounds across it is the same in every box, whose ends along
// it only end the walk (the pairs' corners move the box's ends).
class LegWalks {
public:
    // Forgets every walk; segment ids 0 .. segments - 1 may be given.
    void reset(size_t segments);

private:
    friend class PathGradient;
    // Step k of a walk from its start (k = 0): over steps 1 .. k the accepted
    // steps' count and gradient sums; the step's point across the walk and
    // its gradient.
    struct Step {
        int32_t count, sumX, sumY;
        int16_t minor, gx, gy;
    };
    struct Walk {
        int32_t next;
        int16_t sx, sy;
        int16_t threshold;
        int32_t minor0, minorSize;
        // Toward smaller, then larger positions along the walk; the first
        // step not accepted (0 while there is none).
        std::vector<Step> sides[2];
        int32_t firstGap[2];
    };
    std::vector<int32_t> heads;
    std::vector<Walk> walks;
    size_t used = 0;
    const int16_t* gradient = nullptr;
};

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
    // With walks and a segment id (the image's gradient given), the walk of
    // that segment from the same start is reused or extended: the same
    // points as without.
    bool traceLine(const LegSegment& segment, const qor::matrix<int16_t>& gradient, qor::vector<Point16>& points,
                   float acceptance, uint32_t gradientShift = 0, LegWalks* walks = nullptr,
                   int32_t segmentId = -1);
    // The strongest gradient near the middle fifth of the segment, in image
    // coordinates; (-1, -1) when there is none. dx and dy are box-sized views,
    // their components shifted right by shift as they are read.
    Point16 selectBiggestGradPoint(const qor::matrix<int16_t>& dx, const qor::matrix<int16_t>& dy,
                                   const LegSegment& segment, uint32_t shift = 0);

private:
    qor::matrix<uint8_t> image;
};
