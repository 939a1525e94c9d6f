// Candidate for the L-shaped solid finder of a DataMatrix symbol: two legs
// meeting at a corner. Built from two line segments roughly at right angles,
// it re-traces both legs on the image gradient, orders them (leg 0 the left
// column, leg 1 the bottom row, both starting at the corner) and decides
// whether the code is dark on light or light on dark.
#pragma once

#include <cstdint>

#include "qor/Line2D.h"
#include "qor/Rect16.h"
#include "src/Image.h"

// One leg: end points, length, the line through the integer points it was
// built from, and a search box (both maxima included).
class LegWalks;

struct LegSegment {
    float x0, y0, x1, y1;
    float length;
    Line2D line;
    Rect16 boundingBox;

    LegSegment() : LegSegment(Point16(0, 0), Point16(0, 0)) {}
    LegSegment(Point16 a, Point16 b);
};

class L_shape {
public:
    enum Colour : int32_t { kWhite = 0, kBlack = 1, kUndefined = 2 };

    // Corner (0, 0), two zero legs, no image, colour undefined.
    L_shape();
    // Leg 0 from a0 to a1, leg 1 from b0 to b1, the corner where their lines
    // cross. End points outside the image are logged only. Lines that do not
    // cross in a point of 16-bit pixel coordinates (parallel or zero-length
    // legs) are logged and leave the corner (-1, -1) and hasCorner() false.
    L_shape(ImagePtr image, Point16 a0, Point16 a1, Point16 b0, Point16 b1);

    // Replaces the search box of leg `index`; the box must lie in the image
    // and hold both end points of the leg.
    bool setBoundingBox(uint32_t index, const Rect16& box);
    // Re-traces both legs on the gradient and decides the colour. False (legs
    // and corner unchanged, boxes already widened) when a trace fails or the
    // two traces do not meet.
    // With walks, legs 0 and 1 are the segments with ids segment0 and
    // segment1 of the walks' set: their traces reuse the walks kept there.
    bool correctLinesPosition(float acceptance, LegWalks* walks = nullptr, int32_t segment0 = -1,
                              int32_t segment1 = -1);
    // Decides `colour` from the intensities on both sides of each leg.
    bool calculateColor();
    // The colour; logged when it has not been calculated.
    const int32_t& color() const;
    // Leg 0 or 1; another index is logged and gives leg 0.
    const LegSegment& lineSegment(uint32_t index) const;
    bool hasCorner() const { return cornerFound != 0; }

    Point16 corner;
    LegSegment legs[2];
    ImagePtr image;
    int32_t colour = kUndefined;
    uint8_t colourNotCalculated = 1;
    // Set by the colour calculation when sections along the legs contrast
    // with opposite signs (a leg that runs off a bent finder).
    uint8_t colourContradicted = 0;

private:
    uint8_t cornerFound = 1;
};

// The crossing of the two legs' lines rounded to whole pixels; false when the
// lines are parallel (or a leg has no direction) or the point lies beyond
// 16-bit coordinates.
bool legIntersection(const LegSegment& a, const LegSegment& b, Point16& out);
