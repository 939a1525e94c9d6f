// Candidate region finder: the first step of a frame's barcode search. It
// samples the search rectangle along about ten rows and ten columns, turns each
// line into a texture profile, cuts it into textured and untextured runs,
// groups the textured runs of neighbouring lines into padded oriented
// rectangles and returns them, merged across the two passes, largest first.
#pragma once

#include <cstdint>

#include "CandidateRegion.h"
#include "Image.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

// The search state of one call, shared by the finder's operations.
struct RegionFinderParams {
    int16_t columnCells = 10;  // scan columns aimed at across the rectangle
    int16_t rowCells = 10;     // scan rows aimed at down the rectangle
    uint8_t rowPass = 1;       // 1 during the row pass, 0 during the column pass
    int16_t imageWidth = 0;
    int16_t imageHeight = 0;
    Rect16 searchRect{0, 0, 0, 0};    // the rectangle searched, frame pixels
    const uint8_t* pixels = nullptr;  // the frame's rows, row step imageWidth
    int16_t cellWidth = 0;    // distance between scan columns; row-pass window 2x
    int16_t cellHeight = 0;   // distance between scan rows; column-pass window 2x
    float typicalRun = 1.0f;  // typical shortest flat stretch of a line (narrowest bar)
    int32_t minTexturedLines = 0;  // half the scan lines of the current pass
    // Each side of a group's rectangle moves out by this many times 1.5 line
    // spacings.
    float groupMargin = 2.5f;
};

// One entry of a pass's line list. label 1 textured run, 0 untextured run;
// a negative label closes a line: 1 - n for a segmented line of n samples
// (length then holds ten times the line's threshold), -1 with length 0 for a
// flat line. Consecutive runs share their boundary sample, so the lengths of a
// segmented line add up to n - 1.
struct LineRun {
    int16_t label;
    int16_t length;
};
static_assert(sizeof(LineRun) == 4, "4-byte line entries");

using LineRunList = qor::vector<LineRun>;
using CandidateRegionList = qor::vector<CandidateRegion>;

// The initial values above.
void initRegionFinder(RegionFinderParams& params);

// Fills regions (emptied first) with the candidate regions of the search
// rectangle, in frame pixels, unanalysed, sorted by decreasing sortArea, and
// returns their number. A rectangle of zero area is a focus point: the whole
// frame is searched. A reversed rectangle, one outside the frame or an image
// without 8-bit pixels gives no region (with a log line). With groups
// (emptied first), a pass that gives the whole rectangle for texture too fine
// to group or too sparse also puts its groups of textured runs there, with
// margins of about a line spacing (both passes' merged, largest first): the
// places where a second look at such a frame searches.
int32_t findCandidateRegions(RegionFinderParams& params, const Image& image, const Rect16& searchRect,
                             CandidateRegionList& regions, CandidateRegionList* groups = nullptr);

// Rebuilds primary as the alternation of the lines of both lists, primary
// first; the rest of the longer list follows.
void interleaveLineRuns(const RegionFinderParams& params, LineRunList& primary, const LineRunList& extra);

// Appends one pass's regions (frame coordinates) to passRegions: the whole
// searched rectangle when the texture is too fine to group, too sparse, too
// scattered or covers it nearly whole (marked sparse where fewer than
// minTexturedLines lines were textured), else the grouped rectangles. With
// groups, where the whole rectangle is given for texture too fine or too
// sparse (a positive count), the grouped rectangles are appended there
// (none when they are scattered).
void buildPassRegions(RegionFinderParams& params, int32_t signedCount, const LineRunList& lineRuns, int32_t start,
                      CandidateRegionList& passRegions, CandidateRegionList* groups = nullptr);

// Joins each column region whose box overlaps a row region's box by more than
// 80 % of either into that row region (sparse when either was); appends the
// row regions, then the column regions that joined none. Returns the output
// count.
int32_t mergeOverlappingRegions(const RegionFinderParams& params, CandidateRegionList& rowRegions,
                                CandidateRegionList& columnRegions, CandidateRegionList& output);
