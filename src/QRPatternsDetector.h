// QR finder-pattern search: the run scan that finds finder-pattern candidates
// in a thresholded region, their ordering and measurement, the version
// estimate and version-information search, the alignment-pattern search, and
// the grid of module-to-image correspondences the module sampler reads.
//
// Two coordinate forms are used.
// - Run coordinates, only inside a QrFinderCandidate's weighted sums: a run of
//   T pixels that begins at pixel s has its middle at s + T / 2, so pixel p
//   spans [p, p + 1).
// - Pixel-centre coordinates everywhere else (measured points, the pattern
//   geometry, the correspondence grid): pixel p is centred at p and spans
//   [p - 0.5, p + 0.5]. centreOf() converts a record's centre to this form.
#pragma once

#include <cstdint>
#include <vector>

#include "qor/ContourAnalyzer.h"
#include "qor/Correspondence.h"
#include "qor/Line2D.h"
#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

// One finder (or alignment) pattern candidate. Positions and sizes are sums
// with weights, so that merging two candidates is a field-by-field addition;
// a sum s with weight w reads as (s + w / 2) / w, truncated toward zero.
struct QrFinderCandidate {
    int32_t xSum;
    int32_t ySum;
    int32_t sizeSum;
    int32_t sizeA;  // width along the symbol's columns (set by setSizePair)
    int32_t sizeB;  // width along the symbol's rows
    int32_t hits;
    int32_t xWeight;
    int32_t yWeight;
    int32_t sizeCount;
    // Measured points, numbered 3 * (dy + 1) + (dx + 1) around the centre
    // (number 4); -1 where unset. Pixel-centre coordinates.
    Point2f points[9];

    QrFinderCandidate() { clear(); }
    // A fresh record: sums 0, weights and hits 1, points -1.
    void clear();

    void setXRun(int32_t start, int32_t length, int32_t weight) {
        xSum = start * weight + length;
        xWeight = weight;
    }
    void setYRun(int32_t start, int32_t length, int32_t weight) {
        ySum = start * weight + length;
        yWeight = weight;
    }
    void setSize(int32_t length) {
        sizeSum = length;
        sizeCount = 1;
    }
    void addSize(int32_t length) {
        sizeSum += length;
        sizeCount += 1;
    }
    void setSizePair(int32_t a, int32_t b) {
        sizeA = a;
        sizeB = b;
        sizeSum = a + b;
        sizeCount = 2;
    }
    // Moves the centre by offset pixels (each coordinate rounded to the weight).
    void shift(Point2f offset);
    void assign(const QrFinderCandidate& other) { *this = other; }
    // Adds the position, size and hit sums of other (sizeA, sizeB and the points stay).
    void absorb(const QrFinderCandidate& other);

    int32_t roundedX() const { return roundedSum(xSum, xWeight); }
    int32_t roundedY() const { return roundedSum(ySum, yWeight); }
    int32_t roundedSize() const { return roundedSum(sizeSum, sizeCount); }
    // The exact weighted centre in run coordinates, and its mean size.
    Point2f exactCentre() const;
    float meanSize() const { return sizeCount ? float(sizeSum) / float(sizeCount) : 0.0f; }
    // Stores a centre given in run coordinates with the given weight.
    void setCentre(Point2f runCentre, int32_t weight);

    static int32_t roundedSum(int32_t sum, int32_t weight) { return weight ? (sum + weight / 2) / weight : 0; }
};

// The exact centre of a record in pixel-centre coordinates.
Point2f centreOf(const QrFinderCandidate& record);

// The symbol outline measured from the three ordered finder patterns
// (pixel-centre coordinates).
struct PatternGeometry {
    Point2f bottomLeft;       // outer bottom-left corner of the symbol
    Point2f topLeft;          // outer top-left corner
    Point2f topRight;         // outer top-right corner
    Point2f fourthCorner;     // outer bottom-right corner
    Point2f bottomLeftInner;  // inner corner of the bottom-left pattern (its top right)
    Point2f topLeftInner;     // inner corner of the top-left pattern, shared by modules (6, 6) and (7, 7)
    Point2f topRightInner;    // inner corner of the top-right pattern (its bottom left)
};

// Two measured edge points of a pair of patterns with the line through them
// and their bounding rectangle.
struct PatternEdgeSegment {
    Point2f p[2];
    Line2D line;
    Rect16 bounds;
};

// The view through which the QR search and the Micro QR detector order the
// found patterns; it borrows the detector's analyser and records.
struct PatternLayout {
    ContourAnalyzer* contourAnalyzer = nullptr;
    QrFinderCandidate* patterns = nullptr;
    int32_t count = 0;
    float patternSize = 0.0f;

    void setup(ContourAnalyzer* analyzer, QrFinderCandidate* records, int32_t n, float size) {
        contourAnalyzer = analyzer;
        patterns = records;
        count = n;
        patternSize = size;
    }
    void release() {}
};

// Puts the records in their working order: patterns whose size is near the
// layout's size and that were crossed by many scanlines first, then the first
// three in corner order (orderPatterns). checkContours is accepted for the
// callers' form; every caller passes false and the image is not read. Returns 0.
int fitPatternLayout(PatternLayout& layout, const qor::matrix<uint8_t>& image, bool checkContours);
// Records 0, 1, 2 as bottom-left, top-left (the right angle), top-right of an
// upright symbol in image coordinates (x right, y down). Needs 3 records.
void orderPatterns(PatternLayout& layout);
// The contour analyser's score of record index (0 when no nested squares).
float evaluatePatternContours(PatternLayout& layout, const qor::matrix<uint8_t>& image, int32_t index);
// Index forms used by the seed search.
bool orderTriple(const PatternLayout& layout, int32_t& i, int32_t& j, int32_t& k);
float triangleScore(const PatternLayout& layout, int32_t i, int32_t j, int32_t k, Point16 seed);
bool sameCentreValue(const PatternLayout& layout, const qor::matrix<uint8_t>& image, int32_t i, int32_t j, int32_t k);

// Correspondence grid convention (the one rule shared by the search, the grid
// and every sampler that reads the grid): a cell's model point (X, Y) is in
// modules with module (row i, column j) centred at (j, i) -- so the symbol's
// outer corners are at -0.5 and side - 0.5 -- and its image point (x, y) is in
// pixel-centre coordinates. A sampler maps the model point (j, i) of module
// (i, j) to the image and reads the pixel nearest to it, floor(x + 0.5),
// floor(y + 0.5) (or interpolates between pixel centres). The model Z is the
// side in modules, the image third value max(region width, height). Cells
// without a found pattern carry the image point (-1, -1).
//
// Builds the grid cell by cell from matrices of image points and module points;
// a cell outside modulePoints gets the model point (0, 0).
void buildCorrespondenceGrid(const qor::matrix<Point2f>& imagePoints, const qor::matrix<Point2f>& modulePoints,
                             int32_t imageScale, int32_t moduleScale, qor::matrix<Correspondence>& out);

class QRPatternsDetector {
public:
    static constexpr int32_t kPoolSize = 100;

    QRPatternsDetector();
    virtual ~QRPatternsDetector();
    QRPatternsDetector(const QRPatternsDetector&) = delete;
    QRPatternsDetector& operator=(const QRPatternsDetector&) = delete;

    // Run scan of a thresholded region for finder patterns (1:1:3:1:1 across,
    // down and along both diagonals). region: four corners; x from region[0].x
    // to region[2].x, y from region[1].y to region[3].y. mode 1 prunes the
    // pool, mode 0 keeps every record. Returns the number of patterns, which
    // are at the front of the pool.
    virtual int findPatterns(const qor::matrix<uint8_t>& image, const Point2f* region, int mode);

    // The QR search: with a seed, the three finder patterns around it; else the
    // run scan of the region. Returns the side in modules (21..177) with the
    // correspondence grid filled, or 0 with the grid untouched. Where the scan
    // finds more than 8 patterns, the symbol comes from the first of the
    // groups of three that fit one (see nextGroup); none fitting is logged as
    // a periodical structure.
    uint8_t findCenters(const qor::matrix<uint8_t>& image, const Point2f* region, qor::matrix<Correspondence>& grid,
                        const Point16* seed);
    // Whether the last findCenters gave its side from the first three
    // patterns of the scan or of the seed search (not from a group).
    bool sideFromFirstThree() const { return triedFirst; }
    // Whether those three lie as one symbol's finder patterns (see
    // nextGroup); checked only where the scan found more than three.
    bool firstThreeFit() const { return firstFit; }
    // The first three measured again after the groups (as findCenters
    // measured them): the side with the grid filled, or 0.
    uint8_t measureFirstThree(const qor::matrix<uint8_t>& image, qor::matrix<Correspondence>& grid);
    // The next group of three of the last region scan's patterns that fits a
    // symbol, through the measurement and version search of findCenters:
    // its side with the grid filled, or 0 when no group is left. Groups fit
    // by brightness, sizes, a right angle with legs of equal length, a
    // version for the pattern size and both timing patterns; the largest
    // come first, and the three findCenters measured first are left out.
    // The version estimate of an earlier search is kept.
    uint8_t nextGroup(const qor::matrix<uint8_t>& image, qor::matrix<Correspondence>& grid);

    // The measured points of the three finder patterns and every grid cell as
    // an N x 1 point list, in the grid's convention.
    void collectPatternPoints(const qor::matrix<Correspondence>& grid, qor::matrix<Correspondence>& out) const;

    // ---- stages of the search ----
    // Measures records 0 (bottom-left), 1 (top-left) and 2 (top-right), fills
    // the geometry and predicts the bottom-right alignment pattern in record 3.
    // False when the three sizes disagree or the measured lines are degenerate.
    bool measurePatterns(const qor::matrix<uint8_t>& image, QrFinderCandidate* records, PatternGeometry& geometry);
    // The edges of both patterns along the line through their centres: the
    // inner segment (a's edge toward b, b's edge toward a) and the outer one.
    void measurePatternEdges(const qor::matrix<uint8_t>& image, const QrFinderCandidate& a, const QrFinderCandidate& b,
                             PatternEdgeSegment& inner, PatternEdgeSegment& outer) const;
    // The three finder patterns around a seed point in records 0, 1, 2.
    bool findCentersNearSeed(const qor::matrix<uint8_t>& image, Point16 seed);
    // Confirms an alignment pattern near the record's centre by its runs and
    // replaces the record by it.
    bool checkAlignmentPattern(const qor::matrix<uint8_t>& image, QrFinderCandidate& record) const;
    // Confirms an alignment pattern near the record's centre by its topology
    // (a blob enclosed by exactly one ring) and moves the record's centre to it.
    bool find(const qor::matrix<uint8_t>& image, QrFinderCandidate& record);
    // The image point (pixel centres) of a module point of a side x side
    // symbol (module i centred at i) under the homography of the measured
    // points of the last search's finder patterns; false when they give none.
    bool perspectivePoint(int32_t side, Point2f module, Point2f& point) const;
    // The bottom-right alignment pattern of a side x side symbol searched at
    // the position that the homography of the measured finder points
    // predicts; on success record holds it.
    bool findAlignmentByPerspective(const qor::matrix<uint8_t>& image, int32_t side, QrFinderCandidate& record);
    // Reads both version-information blocks around records 0, 1, 2 for the
    // versions lo..hi. False when the geometry is unusable; else the version
    // of the nearest code (v when none is within 2 bits) and whether one matched.
    bool readVersionInformation(const qor::matrix<uint8_t>& image, const QrFinderCandidate* records, int v, int lo,
                                int hi, int& version, bool& matched) const;
    // The version estimate from the sizes and distances of records 0, 1, 2
    // (v + 0.75 truncated for a version v symbol); -1 when a rounded size is
    // below 7 pixels.
    static int32_t estimateQRversion(const QrFinderCandidate* records);

    // ---- results ----
    int32_t foundPatternCount() const { return patternCount; }
    const QrFinderCandidate* foundPatterns() const { return patterns; }
    int32_t meanFoundPatternSize() const { return meanPatternSize; }
    // The binarised value at the centre of the finder patterns of the last search.
    uint8_t centreBrightness() const { return patternBrightness; }
    const PatternGeometry& lastGeometry() const { return geometry; }
    // Whether the last search got as far as measuring three ordered finder
    // patterns of one brightness (whatever the measurement then gave).
    bool reachedMeasurement() const { return measured; }
    // The version of the last search's side when no version information
    // confirmed it (an estimate of version 1 to 5, or version 6 when nothing
    // matched); 0 when it was confirmed or no side was found.
    int32_t unconfirmedVersion() const { return estimatedVersion; }
    // With v in 1..6, the searches that follow take version v in place of a
    // version that no version information confirmed; 0 restores the estimate.
    void setVersionInPlaceOfEstimate(int32_t v) { versionInPlaceOfEstimate = v >= 1 && v <= 6 ? v : 0; }
    // With on, the run scan that follows also checks a failed diagonal on the
    // parallel lines one pixel beside the centre (a print whose finder corner
    // is rounded off narrows the light ring on the line through the centre
    // alone); off restores the single line.
    void setDiagonalNeighbours(bool on) { diagonalNeighbours = on; }
    // Off: a search that finds more patterns than a symbol has tries no group
    // of three (findCenters answers 0) and nextGroup gives none.
    void setPatternGroups(bool on) { patternGroups = on; }
    // With key 0..7, the region scan of the findCenters calls that follow is
    // kept under that key, and a later call under the same key (the same
    // binarised image, by the caller's word, region and diagonal setting)
    // takes the kept scan instead of scanning again; -1 scans without
    // keeping. forgetScans drops every kept scan.
    void setScanKey(int32_t key) { scanKey = key >= 0 && key < kKeptScans ? key : -1; }
    void forgetScans();

protected:
    void prunePatterns(int32_t bestHits, int32_t bestCount, int32_t W, int32_t n);

    ContourAnalyzer* contourAnalyzer;
    QrFinderCandidate* patterns;
    int32_t patternCount;
    int32_t meanPatternSize;
    uint8_t patternLimit;
    uint8_t patternBrightness;
    bool diagonalNeighbours = false;
    bool patternGroups = true;
    int32_t alignmentSteps[4];

private:
    // The region scan (findPatterns) of findCenters, through the kept scans.
    int32_t scanRegion(const qor::matrix<uint8_t>& image, const Point2f* region);
    struct KeptScan {
        bool valid = false;
        bool diagonal = false;
        uint8_t limit = 0;
        Point2f region[4];
        int32_t found = 0;
        int32_t count = 0;
        int32_t meanSize = 0;
        std::vector<QrFinderCandidate> records;
    };
    static constexpr int32_t kKeptScans = 8;
    KeptScan keptScans[kKeptScans];
    int32_t scanKey = -1;
    // Records 0..2 measured into a symbol: the rest of findCenters.
    uint8_t measureSymbol(const qor::matrix<uint8_t>& image, qor::matrix<Correspondence>& grid);
    // The candidate groups of the scanned patterns (brightness, sizes, right
    // angle and legs), largest first; their layouts are checked on the image
    // as the groups are needed (addFittingGroup).
    void collectGroups(const qor::matrix<uint8_t>& image);
    // Checks candidates in turn until one fits a symbol (fitsSymbol), which
    // is appended to the groups: false when none is left (or the limits on
    // groups and checks are reached).
    bool addFittingGroup(const qor::matrix<uint8_t>& image);
    // Whether the patterns in corner order lie as a symbol's finder patterns
    // do (their sides along the legs, a version's distance, the timing
    // patterns between them). Sets the pattern brightness to theirs.
    // With idx (the records' indices into scanned), the legs' edges are kept
    // for the other groups of the scan that share a leg.
    bool fitsSymbol(const qor::matrix<uint8_t>& image, const QrFinderCandidate* records,
                    const int32_t* idx = nullptr);

    struct Group {
        QrFinderCandidate records[3];  // bottom left, top left, top right
    };
    // The patterns of the last region scan, and the groups made of them.
    std::vector<QrFinderCandidate> scanned;
    std::vector<Group> groups;
    size_t nextGroupIndex = 0;
    bool groupsCollected = false;
    // A candidate group: its patterns in corner order (indices into scanned)
    // and its leg length; the next candidate to check and the checks made.
    struct Fit {
        float size;
        int32_t idx[3];
    };
    std::vector<Fit> fits;
    // The pattern edges fitsSymbol measured along the leg between scanned
    // patterns a < b, as from a to b: legEdges[2 legSlot[a n + b]] inner,
    // + 1 outer (-1: not measured yet); only their points are kept valid. A
    // group's three patterns have one brightness, so the edges are those of
    // any group with that leg, either way round.
    std::vector<int32_t> legSlot;
    std::vector<PatternEdgeSegment> legEdges;
    size_t nextFit = 0;
    size_t checkedFits = 0;
    // Whether findCenters measured its first three patterns (firstTriple).
    bool triedFirst = false;
    bool firstFit = true;
    QrFinderCandidate firstTriple[3];

    // The diagonal checks of the run scan by candidate column: the centre
    // row and row total they were made for, and their outcome (passed: 0
    // neither, 1 the falling one, 2 both; with the totals of the windows
    // found). An entry holds for the scan numbered scan only.
    struct DiagonalMemo {
        uint32_t scan = 0;
        int32_t yc = 0, total = 0, falling = 0, rising = 0;
        int32_t passed = 0;
    };
    std::vector<DiagonalMemo> diagonalMemo;
    uint32_t diagonalScan = 0;

    // Working state of the component search, reused by successive calls.
    qor::matrix<int32_t> componentLabels;
    std::vector<uint64_t> componentPairs;
    PatternGeometry geometry;
    bool measured = false;
    int32_t estimatedVersion = 0;
    int32_t versionInPlaceOfEstimate = 0;
};
