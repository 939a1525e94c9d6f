// Finds one DataMatrix symbol in an 8-bit gray image: L-shaped finder
// candidates from the straight line segments, the symbol size and a first
// transform from template matches of the corners, then a walk along both
// dotted clock borders that refines the transform module by module (and may
// correct the size of a square symbol). Afterwards align() samples the modules
// and codeCorners() gives the outline.
//
// Module coordinates: x runs along the solid bottom row, y along the solid
// left column; the outer corner of the L is (0, 0) and the symbol covers x in
// [0, columns] and y in [-rows, 0] (y negative towards the top). Module
// (row r, column c) has its centre at (c + 0.5, r - rows + 0.5).
#pragma once

#include <cstdint>
#include <vector>

#include "LineDetector.h"
#include "LshapeDetector.h"
#include "TemplateRefining2D.h"
#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

// An image point and the module point it shows; the module part is relative
// to the reference corner of the vector that holds it (DataMatrixCodeFrame).
struct PointPair {
    float x, y;    // image pixels
    float mx, my;  // module coordinates, relative
};

struct DataMatrixCodeFrame {
    // Near the L corner: (mx, my) stands for the module point (mx, -my).
    qor::vector<PointPair> cornerPoints;
    // Along the top clock row: (mx, my) stands for (mx, -(rows + my)).
    qor::vector<PointPair> topPoints;
    // Along the right clock column: (mx, my) stands for (columns + mx, -my).
    qor::vector<PointPair> rightPoints;
    int32_t columns = 0;
    int32_t rows = 0;
    // Module point (x, y, 1) as a row vector times transform: the image point.
    Matrix3x3 transform;
    float blur = 0.0f;         // blur of the code in pixels
    uint8_t lightOnDark = 0;   // 1: light code on a dark ground

    // Empty point lists, no size, identity transform, no blur, dark on light.
    void clear();
};

// What one crop's search found, kept while a region is read (see
// DataMatrixDetector::keepCropMemos) so that the region's oblique search
// repeats none of it: the line detector's segments, each traced pair and each
// candidate's size, transform and clock walk where the oblique search would
// come to the same (no size refused only by the square search's leg ratio, a
// grid whose two diagonals give one module size).
struct DataMatrixCropMemo {
    struct Traced {
        Point16 ends[4];  // the pair's segment ends: leg 0 from, to, leg 1 from, to
        L_shape shape;    // as the trace left it, without its image
        bool traced = false;
        int32_t finderWidth = -1;  // measureFinderWidth of the traced shape
    };
    // A corner matched by the search without obliqueSearch, by what it was
    // matched from (finder width, colour, module size, start placement): the
    // oblique search of a candidate it searches again takes it from here.
    struct Corner {
        int32_t finderWidth = 0;
        uint8_t polarity = 0;
        float moduleSize = 0.0f;
        Matrix3x3 start;
        bool found = false;
        float score = 0.0f;
        Matrix3x3 placement;
        int32_t variant = 0;
    };
    // The blur the search without obliqueSearch chose for both chosen corners,
    // by what it was chosen from (colour, module size, the corners' variants
    // and placements).
    struct Blur {
        uint8_t polarity = 0;
        float moduleSize = 0.0f;
        int32_t topVariant = 0, bottomVariant = 0;
        Matrix3x3 top, bottom;
        float blur = 0.0f;
    };
    struct Searched {
        L_shape candidate;  // corner, legs and colour compared; without its image
        bool refined = false, tracked = false;
        int32_t resultIndex = -1;  // the size the clock walk ended with
        DataMatrixCodeFrame frame;
        uint8_t templateBits[4] = {0, 0, 0, 0};
    };
    uint64_t hash = 0;
    int32_t cols = 0, rows = 0;
    bool lined = false;             // the line detector has run on the pixels
    std::vector<int16_t> segments;  // its segments: centre x, centre y, angle, length of each
    std::vector<Traced> traced;
    std::vector<Searched> searched;
    std::vector<Corner> corners;
    std::vector<Blur> blurs;
};

// Results of calcTansform besides the mean squared transfer error (>= 0).
constexpr float kTransformNotComputed = -1.0f;  // no size, or fewer than 4 correspondences
constexpr float kTransformFailed = -2.0f;       // the estimate failed

// Blurs (in pixels) tried for a code of this module size: 0.1, 0.35, 0.6, ...
// while below min(1.2, 0.3 * moduleSize); none when that bound is 0.1 or less.
std::vector<float> dataMatrixBlurSteps(float moduleSize);

// Whether the L candidate's corner lies on a finder pattern of a QR code: three
// nested squares (a ring of one module, a ring of the other colour, a centre
// of three by three) on whose diagonal the corner's bisector runs. Every L
// that the finder's rings make has its corner on one of its diagonals; a
// DataMatrix corner would need a quiet ring and a closed square in its data
// modules. The diagonal's runs in the ratio 1:1:3:1:1 around the corner give
// the centre and the module size; the 7 x 7 module centres along the legs'
// directions, at one of a few scales about that module size, must then show
// the three squares (two misses allowed).
bool dataMatrixCornerOnQrFinder(const qor::matrix<uint8_t>& img, const L_shape& candidate, float finderWidth);

// Whether the two sides opposite the L candidate's corner lack the clock
// pattern: a real symbol's top row and right column alternate module by
// module from the L's ends, while the far sides of a card or label (its quiet
// zone), a crop's corner or a linear code's bars along one side hardly change
// there. Along each side, from the leg's end over at most kClockModules
// finder widths, the profiles half a finder width and one finder width
// inside (and one and a half for finder widths up to kClockSmallFinder
// pixels) are counted for turns of more than kClockSwing times the finder's
// contrast (the legs against the ground beside them); a side where none of
// them turns kClockTurns times refuses the candidate. (The clock gives about
// one turn a module there; the read symbols of the photographs and of
// dmtxwrite, turned and in perspective, give at least four.)
constexpr float kClockModules = 8.0f;
constexpr float kClockSmallFinder = 8.0f;
constexpr float kClockSwing = 0.2f;
constexpr int32_t kClockTurns = 2;
bool dataMatrixSidesWithoutClock(const qor::matrix<uint8_t>& img, const L_shape& candidate, float finderWidth);

class DataMatrixDetector {
public:
    static constexpr int32_t kMinModules = 8;
    static constexpr int32_t kCornerConstant = 3;
    static constexpr float kLengthRatio = 4.0f;
    static constexpr int32_t kMaxModules = 144;

    DataMatrixDetector();

    void reset();
    // The whole detection; true when a symbol of a valid size was found. Every
    // call starts from a reset state, an image without pixels included.
    bool detect(const qor::matrix<uint8_t>& image);
    // Goes on with the candidates after the one the last detection accepted,
    // on the same image (which must still be alive): true when a later
    // candidate gives a symbol. A located symbol that does not decode may be
    // a look-alike (the light margin of a label on a dark ground passes for
    // the finder of a light symbol) in front of the real one.
    bool detectNext();
    // The detected size's row of DataMatrixSymbolAttributes, -1 for none.
    int32_t getVersion() const;
    // Outline in image pixels: the L corner (bottom left), top left, top
    // right, bottom right; empty without a detected symbol.
    Quad16 codeCorners() const;
    // One byte per module (rows x columns, reallocated when its size differs)
    // sampled at the module centres; light-on-dark codes are inverted so that
    // finder modules read low. False without a detected symbol or when the
    // transform cannot be rescaled.
    bool align(const qor::matrix<uint8_t>& image, qor::matrix<uint8_t>& modules) const;
    // Re-estimates frame.transform from its point pairs: the mean squared
    // transfer error in pixels^2, kTransformNotComputed, or kTransformFailed
    // (the transform then stays the identity). Never 0 for a failure.
    float calcTansform(DataMatrixCodeFrame& frame) const;
    // Image distance of the module points (0, 0) and (1, 1), divided by 1.44.
    static float moduleSize(const DataMatrixCodeFrame& frame);
    // The longer of the image distances of (0, 0) to (1, 1) and of (0, 1) to
    // (1, 0), divided by 1.44: a skewed grid's modules, whose one diagonal
    // shortens as the other grows, measured by the long one. moduleSize() for
    // a square grid.
    static float skewedModuleSize(const DataMatrixCodeFrame& frame);

    // Stages, public for their tests.
    bool findLshapeCandidates();
    int32_t measureFinderWidth(const L_shape& candidate) const;
    // finderWidth: measureFinderWidth(candidate) when the caller has it, -1 to measure it here.
    bool refineCodeFrame(const L_shape& candidate, int32_t& version, int32_t finderWidth = -1);
    bool trackNavigationPattern(int32_t version, int32_t& resultIndex);

    const qor::matrix<uint8_t>* image = nullptr;  // not owned
    qor::vector<L_shape> candidates;
    qor::vector<int32_t> candidateWidths;  // measureFinderWidth of each candidate, as it was found
    DataMatrixCodeFrame frame;
    uint8_t templateBits[4] = {0, 0, 0, 0};
    int32_t versionIndex = -1;
    uint8_t detectionPerformed = 0;
    int32_t detectedCandidate = -1;  // index in candidates of the detected symbol, -1 for none
    // When set, the search for a symbol seen obliquely, for a caller whose
    // search without it read nothing: finder legs may meet up to 40 degrees
    // off a right angle (10 otherwise); traced pairs whose colour test is
    // contradicted (a bent leg) follow the others, tried as a dark and as a
    // light finder; the module sizes along the two legs may differ by 1.4
    // (1.25 otherwise); the clock walk measures the modules by
    // skewedModuleSize(). Kept by reset().
    bool obliqueSearch = false;
    // Set by a search without obliqueSearch that met what the oblique search
    // takes further: a pair 10 to 40 degrees off square, a traced pair of
    // contradicted colour, a size refused only by its leg ratio, a grid whose
    // diagonals differ by more than a tenth. Where it stays unset the oblique
    // search is not worth its time. Kept by reset(): the caller clears it.
    bool obliqueMayFind = false;

    // While set, what each crop's search finds is kept (DataMatrixCropMemo)
    // and a later search of a crop of the same pixels takes it from there:
    // the same results without the same work. Clearing it drops what was
    // kept. A reader sets it for the searches of one region only.
    void keepCropMemos(bool keep);
    // Lets go of the image (held with the candidates): for a reader done
    // with the crop. The gradient's buffer is kept for the next crop (a new
    // frame-sized buffer for each crop left the allocator holding freed
    // ones). The outline and the sampled size stay; detectNext() then finds
    // nothing.
    void releaseImage();

private:
    bool searchCandidates(int32_t first);
    // Empties candidates, holding on to none of their images.
    void dropCandidates();
    // The memo of the current image's pixels, or null when memos are not kept.
    DataMatrixCropMemo* cropMemo();
    // Whether the two candidates have the corner, legs and colour that the
    // size, transform and clock walk read.
    bool sameSearch(const L_shape& a, const L_shape& b) const;

    bool keepMemos = false;
    std::vector<DataMatrixCropMemo> memos;
    int32_t memoIndex = -1;  // in memos, of the current image while memos are kept
    // Set by a search without obliqueSearch where the oblique search could
    // come to another result for the candidate.
    bool obliqueDiffers = false;

    // The image as an Image for the line detector and the L shapes: one
    // object whose pixels change from crop to crop, so that its derived
    // gradient's buffer is reused.
    ImagePtr wrapped;
    ImagePtr noPixels;  // an empty buffer that wrapped takes between crops
    // wrapped holds no pixels (it keeps its derived images' buffers).
    void dropPixels();
    // The finder legs' line detector, kept so that its edge map is reused
    // from region to region and frame to frame.
    DisruptLineSegmentDetector lines{1, 2.0f};
    // The corner templates of refineCodeFrame, kept from candidate to
    // candidate and frame to frame.
    TemplateCache templates;
};
