// One place of a frame where the region finder saw barcode-like texture, and
// what the detection pass needs of it: its bounding box, the analysis that
// tells a linear from a two-dimensional code and picks the reading scale, the
// crop at that scale and the focus point in the crop.
#pragma once

#include <cstdint>

#include "Image.h"
#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"

// What the analysis makes of a region.
enum RegionKind : int32_t {
    kRegionUnanalysed = 0,
    kRegionLinear = 1,
    kRegionTwoDimensional = 2,
    kRegionUndecided = 3,  // either: both kinds of reader take it
};

// Plain record, stored by value in qor::vector.
struct CandidateRegion {
    Quad corners;                  // frame pixels, with the Quad's derived fields
    Point2f direction{0.0f, 0.0f};  // longer side or scan direction; across the bars once analysed as linear
    int32_t moduleSize = 0;        // typical width of the narrowest bar or module, in pixels
    float scale = -1.0f;           // reading scale 2^level; -1 until analysed
    int32_t level = 0;             // pyramid level of the crop (n > 0 reduced by 2^n, n < 0 enlarged)
    float contrast = 0.0f;         // gradient energy relative to the size, in (0, 1]
    int32_t maxSide = 0;           // longer side of the corners' bounding box
    int32_t minSide = 0;           // shorter side of the corners' bounding box
    RegionKind kind = kRegionUnanalysed;
    float sortArea = 0.0f;         // the corners' area, the finder's sort key
    // The whole searched rectangle, given for texture on fewer than half of a
    // pass's scan lines: its module size is the typical run of lines that
    // mostly cross no code, and its size is no code's.
    bool sparse = false;
    // The focus point in the coordinates of the crop (see focusOffset); the
    // field has its own name because focusOffset is the operation that sets it.
    Point16 focusPoint{0, 0};

    CandidateRegion() = default;

    // The two-dimensional readers take regions classed two-dimensional or undecided.
    bool mayHoldTwoDimensional() const { return kind == kRegionTwoDimensional || kind == kRegionUndecided; }
    // Corners and derived fields of the quad, the direction and the module
    // size; scale -1, no focus point, sides from the bounding box.
    CandidateRegion(const Quad& quad, Point2f dir, int32_t module);

    // Corners (x0, y0), (x1, y0), (x1, y1), (x0, y1) with their derived fields,
    // the sides, the direction and the module size; the other fields stay.
    // The all-zero rectangle with direction (0, 0) and module 0 empties a record.
    void setFromRect(const Rect16& rect, Point2f dir, int32_t module);

    // Bounding box of the corners truncated toward zero. Unlike Rect16's own
    // convention the second corner is inclusive: it is the largest coordinate
    // itself (the crop, the merge and the analysis are built on this box).
    Rect16 boundingBox() const;
    // (smallest x, smallest y) of the truncated corners.
    Point2f topLeft() const;
    // Swaps x and y of the corners, the centroid and the direction.
    void transpose();

    // Classifies the region by the structure tensor of its inner part (of
    // all of it where that part is flat and the region is sparse) and chooses
    // scale and level (never coarser than full resolution for a sparse
    // region). False when the region is to be dropped: an
    // image without pixels, an empty inner box, too little gradient energy or
    // a short side too small for the chosen scale.
    bool analyse(const Image& image, const Rect16& searchRect);
    // The bounding box, cut to the frame, at the region's pyramid level; empty
    // when the box has no area inside the frame.
    ImagePtr crop(const Image& image) const;
    // With a focus point (searchRect of zero area) and an analysed region:
    // the focus point in the crop's coordinates, stored in focusPoint; null
    // otherwise (focusPoint untouched).
    const Point16* focusOffset(const Rect16& searchRect);
};

// Gradient energy below which a region holds no code.
constexpr float kRegionMinEnergy = 550000.0f;
