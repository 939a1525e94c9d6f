// Micro QR detection: the single finder pattern of a Micro QR symbol found
// with the QR run scan, then the symbol's frame fitted from it. The modules of
// both timing patterns are counted from the finder's outer square, which gives
// the side (11, 13, 15 or 17: M1 to M4), and the far edges beyond the ends of
// the timing patterns are fitted as lines, which give the four corners.
//
// Images are thresholded regions: 0 is dark, any other value light; the frame
// fit reads dark symbols on a light background.
#pragma once

#include <cstdint>

#include "QRPatternsDetector.h"
#include "qor/Line2D.h"
#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

class MicroQRPatternsDetector : public QRPatternsDetector {
public:
    // A straight piece of the symbol's outline: its end points (pixel
    // coordinates), length, line and bounding rectangle.
    struct EdgeSegment {
        Point2f start{0.0f, 0.0f};
        Point2f end{0.0f, 0.0f};
        float length = 0.0f;
        Line2D line{0.0f, 0.0f, 0.0f};
        Rect16 bounds{0, 0, 0, 0};

        void set(Point2f a, Point2f b, const Line2D& l);
    };

    static constexpr int kMaxEdgePoints = 12;

    MicroQRPatternsDetector();
    ~MicroQRPatternsDetector() override;

    // Finds exactly one finder pattern in the region (four corners as the run
    // scan takes them; null: the whole image) and keeps its outer square in the
    // contour analyser for fitMicroQRFrame. The pattern centre is written into
    // region[0]. False when no pattern or more than one is found.
    bool detectMicroQR(const qor::matrix<uint8_t>& image, Point2f* region);

    // The side in modules (11, 13, 15 or 17) and the symbol's corners, four x
    // values then four y values, each the pixel nearest to the corner of the
    // symbol's outline (pixel p spans [p - 0.5, p + 0.5]): corner 0 at the
    // finder's outer corner, corner 1 at the far end of one timing edge, corner
    // 2 opposite the finder, corner 3 at the far end of the other timing edge.
    // In image coordinates (y downward) the symbol's first row runs from corner
    // 0 to corner 1 when (c1 - c0) x (c3 - c0) > 0, else to corner 3. Reads the
    // finder's outline that detectMicroQR kept in the contour analyser. 0 on
    // failure (no outline kept, unequal or impossible module counts on all four
    // corners of the outline, edges that give no corner inside the image), with
    // corners untouched.
    int fitMicroQRFrame(const qor::matrix<uint8_t>& image, uint16_t corners[8]);
    // The corners of the last successful frame fit before their rounding to
    // pixels (same order and coordinates as fitMicroQRFrame's), for sampling
    // symbols of few pixels per module, where half a pixel is a fifth of one.
    Point2f exactCorners[4] = {};

    // ---- stages of the frame fit ----
    // When the contour analyser keeps no nested squares around the pattern (its
    // inner square may come out with five corners at low resolution), keeps as
    // its first quadrilateral the window's convex four-cornered outline that
    // lies around the pattern centre with the pattern's size.
    void keepOutlineQuad(const qor::matrix<uint8_t>& image, Point2f centre, float size);
    // When no contour gives that outline either (a small finder, a few pixels
    // per module, whose outline the binarisation joins to a neighbouring
    // module or cuts into more corners): the outline from the outer boundary of
    // the pattern's dark ring along rays from its centre, four straight sides
    // at right angles in the dominant direction of the boundary, each placed
    // at the median of its boundary points. True when it was kept.
    bool keepRayOutlineQuad(const qor::matrix<uint8_t>& image, Point2f centre, float size);
    // The frame fit from the analyser's first quadrilateral: fitMicroQRFrame
    // without its second outline.
    int fitFrameFromOutline(const qor::matrix<uint8_t>& image, uint16_t corners[8]);
    // Counts the modules along the edge from finder corner a toward its
    // neighbour b (z: the finder centre): 7 for the finder plus 2 per dark
    // timing module, at most 17; 0 when no timing module follows. The count
    // stops at a light probe or at a dark run not between half and one and a
    // half module pitches long (slack: pixels more allowed either way when a
    // module is less than four pixels, whose runs the pixel grid lengthens or
    // shortens by about a pixel; the probe for the next module then also looks
    // a pixel along the edge at least). end: the last dark pixel of the timing
    // pattern. edgePoints (up to kMaxEdgePoints, may be null) receives the
    // outer boundary pixels of the finder's row and the timing modules along
    // the edge.
    int countTimingModules(const qor::matrix<uint8_t>& image, Point2f a, Point2f b, Point2f z, Point2f& end,
                           Point2f* edgePoints = nullptr, int* edgeCount = nullptr, float slack = 0.0f) const;
    // Fits the far edge of a side-n symbol beyond the end of the timing pattern
    // that runs along edge (z: the finder centre): the outer boundary of the
    // last module column, probed row by row from end, as a line. otherEdge: the
    // fitted line of the other timing edge, which gives the direction down the
    // last column (else the finder's outline does). False when fewer than two
    // boundary points are found.
    bool fitFarEdge(const qor::matrix<uint8_t>& image, int n, const EdgeSegment& edge, Point2f z, Point2f end,
                    EdgeSegment& far, const Line2D* otherEdge = nullptr) const;

private:
    bool rayOutline = false;  // the analyser's outline is keepRayOutlineQuad's
};
