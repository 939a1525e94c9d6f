// The segment test of the FAST corner detectors: the corner record, the
// 16-pixel circle of radius 3, the two kinds of non-maximum suppression, the
// table-driven (inclusive) test and the decision-tree family (strict test).
//
// A pixel of value c is a corner of arc length n at threshold t when at least
// n consecutive circle pixels (circularly) are all brighter or all darker than
// c by the threshold: strictly (> c + t, < c - t) for the tree family,
// inclusively (>= c + t, <= c - t) for the table-driven one.
#pragma once

#include <cstdint>

// One corner of a detection; lists are arrays of it in row-major order.
struct FastCorner {
    int16_t x;  // column, relative to the first pixel of the scanned rectangle
    int16_t y;  // row, relative to the first pixel of the scanned rectangle
    // 0..254 from the score routines (up to 255 after a rescoring); 0 also
    // marks a corner suppressed by a feature grid.
    uint8_t score;
    // Polarity: 1 bright (the arc is brighter than the centre), 0 dark.
    uint8_t flag;
};
static_assert(sizeof(FastCorner) == 6, "FAST corner record size");

// Scans a rectangle: (first pixel, width, height, row stride, threshold,
// count out) -> a list allocated with malloc (the caller frees it), in
// row-major order after suppression; null with count 0 when nothing was
// scanned (a rectangle below 7 x 7) or memory ran out.
typedef FastCorner* (*FastDetectFunction)(const uint8_t* first, int16_t width, int16_t height, int16_t stride,
                                          uint8_t threshold, int32_t* count);
// (pixel, ring offsets, threshold) -> the corner score at the pixel: the
// largest threshold between `threshold` and 254 at which the pixel is still a
// corner, `threshold` when it is one at no larger threshold (and when the
// threshold is 254 or more).
typedef uint8_t (*FastScoreFunction)(const uint8_t* pixel, const int32_t* offsets, uint8_t threshold);

// Circle pixel i at (kFastCircle[i][0], kFastCircle[i][1]): (0, 3), (1, 3),
// (2, 2), ... clockwise on screen (x right, y down); bit i of a circle mask.
extern const int8_t kFastCircle[16][2];

// dy * stride + dx of the 16 circle pixels.
void fastRingOffsets(int32_t stride, int32_t offsets[16]);
// The 16 offsets twice (32 entries): indices up to 31 wrap around the circle.
void fastRingOffsetsDoubled(int32_t stride, int32_t offsets[32]);

// ---- table-driven form (inclusive test) ----

// The 65536-byte pattern table of arc length n (9..12): entry m is non-zero
// exactly when the 16-bit circle mask m holds a circular run of at least n
// ones. Each arc length has a table of its own, built on first use (thread
// safe) and only read afterwards; null for other n.
const uint8_t* buildSegmentTestTable(int32_t n);

// The inclusive segment test with early rejection (pixels 0 and 8, then 4
// and 12, then the other even pixels against the table). Non-zero for a
// corner; the masks hold the comparisons made (bit i: circle pixel i passes),
// the mask of a polarity that was ruled out is 0. A corner is bright when the
// bright mask's entry is non-zero.
int32_t fastTableSegmentTest(const uint8_t* pixel, const int32_t* offsets16, uint8_t threshold, const uint8_t* table,
                             uint16_t* darkMask, uint16_t* brightMask);
// Bisection over the threshold with the inclusive test of one polarity.
uint8_t fastBrightScore(const uint8_t* pixel, const int32_t* offsets16, uint8_t threshold, const uint8_t* table);
uint8_t fastDarkScore(const uint8_t* pixel, const int32_t* offsets16, uint8_t threshold, const uint8_t* table);

// ---- routine tables of the FAST detector ----

// Table-driven detection of arc length n (9..12) with the cluster (true) or
// the 3 x 3 suppression; null for other n.
FastDetectFunction fastTableDetectFunction(int32_t n, bool clusterSuppression);
// The table form's score of arc length n (offsets: 32 doubled entries): the
// dark score when the pixel has a dark arc at the threshold, else the bright one.
FastScoreFunction fastTableScoreFunction(int32_t n);
// Decision-tree family (strict test): detection with scoring and suppression.
FastDetectFunction fastTreeDetectFunction(int32_t n, bool clusterSuppression);
// Its score (offsets: at least the 16 circle entries).
FastScoreFunction fastTreeScoreFunction(int32_t n);

// The tree family's detection without scoring and suppression: x, y and the
// polarity set, score 0. n outside 9..12 gives null and count 0.
FastCorner* fastTreeDetect(int32_t n, const uint8_t* first, int16_t width, int16_t height, int16_t stride,
                           uint8_t threshold, int32_t* count);

// ---- suppression (in place; the count is updated) ----

// Removes every corner that has a listed 8-neighbour with a score at least
// its own (two touching equal corners both go); the order is kept.
void suppressNonMaxima(FastCorner* list, int32_t* count);
// Keeps one corner of highest score per cluster of corners touching through
// an edge (left, right, up, down); the order is kept. Any list size.
void suppressClusterNonMaxima(FastCorner* list, int32_t* count);
