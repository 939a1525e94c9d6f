// The bar area of a linear-code candidate: the crop's direction field is
// grouped into segments of similar orientation, and the reading quadrilateral
// shrinks to the box of the strongest segment when that is clearly smaller
// than the crop.
#pragma once

#include <cstdint>

#include "CandidateRegion.h"
#include "DirectionField.h"
#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

// Parameters of the cell grouping.
struct DirectionSegmentation {
    uint32_t minSetSize;
    uint32_t maxSets;
    float mergeConstant;
    float (*distance)(const DirectionCell&, const DirectionCell&);
};

// Dissimilarity of two cells: 0 when both are empty (strength below 0.001),
// 2 pi when one is, else the angle between the two orientations (angles that
// differ by nearly pi are the same bars).
float segmentAngleDistance(const DirectionCell& a, const DirectionCell& b);

// Joins touching cells (eight-neighbourhood) into segments; labels (resized
// to the field's shape) gets each cell's segment 0 .. k - 1 in order of first
// appearance. Returns k.
int32_t groupDirectionSegments(const DirectionSegmentation& parameters, const qor::matrix<DirectionCell>& field,
                               qor::matrix<int32_t>& labels);

class OscillationRegion {
public:
    // kind: the candidate region's kind; corners: the four reading corners in crop pixels (in and out); focus: a
    // crop point or null. A linear region of at most 640 x 480 pixels
    // without focus point is taken as it is. False when the field or its
    // segmentation is empty, or the focus point lies outside the narrowed
    // corners (which may already be narrowed then).
    static bool detectLinearRegionPosition(RegionKind kind, const qor::matrix<uint8_t>& cropView, Point2f corners[4],
                                           const Point16* focus);
    // The narrowing itself, whatever the region's kind and size: the corners
    // shrink to the box of the direction field's strongest segment where that
    // is clearly smaller. False as above. longAxis, when given, gets the unit
    // direction of the segment's longer extent ((0, 0) for an empty one, and
    // for one less than twice as long as it is wide).
    static bool narrowToBars(const qor::matrix<uint8_t>& cropView, Point2f corners[4], const Point16* focus,
                             Point2f* longAxis = nullptr);
};
