// Grouping of the textured runs of one pass of the candidate region finder
// into padded, oriented rectangles and candidate regions. Coordinates are pass
// coordinates relative to the searched rectangle: u along the scan lines
// (frame x in the row pass, frame y in the column pass), v across them.
#pragma once

#include <cstdint>
#include <vector>

#include "CandidateRegionFinder.h"
#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

// A textured run of a line, positions start .. end along it.
struct RunSegment {
    int32_t start, end;
};

// One line of a pass's LineRun list.
struct ScanLine {
    int32_t firstEntry = 0;      // its first entry in the list
    int32_t closingEntry = 0;    // its closing (negative-label) entry
    int32_t samples = 0;         // n; 0 for a flat line
    int32_t runEntries = 0;      // entries before the closing one
    int32_t thresholdValue = 0;  // ten times the line's threshold; 0 for a flat line
    int32_t endShift = 0;        // n - 1 minus the sum of the lengths: where runs read from the end begin
    std::vector<RunSegment> segments;  // textured runs, positions from the line's start
};

// The lines of a LineRun list in order. Entries after the last closing entry
// (an unfinished line) are ignored.
std::vector<ScanLine> parseLineRuns(const LineRunList& lineRuns);

// A range of lines first .. last (inclusive), each line a range of entries of
// the LineRun list.
struct LineRange {
    int32_t first, last;
};

// A growing group: the end points (u, v) of its segments; its active interval
// along u on the last line it grew into.
struct RunGroup {
    std::vector<Point16> points;
    bool active = false;
    int32_t activeStart = 0, activeEnd = 0;
    int32_t seedStart = 0, seedEnd = 0;  // the span of the seed segments it holds
    int32_t thresholdValue = 0;
};

// Returns the number of regions appended to regions (in pass coordinates
// moved by the searched rectangle's origin), 0 when no group formed, -1 when
// the texture is scattered over too many places.
int32_t groupLineRuns(RegionFinderParams& params, const LineRunList& lineRuns, int32_t start, int32_t spacing,
                      CandidateRegionList& regions);

// Grows the groups of the seed line over the lines of range, forward and then
// backward, and narrows range to the lines consumed. seedOffsetAndSpacing
// holds the v of line 0 and the spacing of the lines.
void growRunGroup(const RegionFinderParams& params, const std::vector<ScanLine>& lines, LineRange& range,
                  int32_t seedLine, Point16 seedOffsetAndSpacing, std::vector<RunGroup>& groups);

// Appends the enlarged, clamped minimum-area rectangle of the group's points
// (four corners, then its direction) to rectangles. Always true.
bool fitGroupRectangle(const RegionFinderParams& params, const std::vector<Point16>& group, int32_t thresholdValue,
                       int32_t spacing, qor::vector<Point2f>& rectangles);

// The direction of a tilted rectangle Q0..Q3 (Q0 on the edge, Q1 farthest
// along normal, Q2 and Q3 the extremes along edge): the one across which the
// texture is stronger, or an axis-aligned rectangle (points and directions
// replaced) when neither is clearly stronger.
Point2f orientGroupRectangle(const RegionFinderParams& params, Point2f points[4], Point2f& edgeDirection,
                             Point2f& normalDirection, int32_t thresholdValue);

// Ten times the threshold of the texture profile along the ray start +
// trunc(k * step), k < count (frame axis order, relative to the searched
// rectangle), with a window of `window` differences; 0 when the ray does not
// enter the searched rectangle for long enough.
int32_t rayTextureStrength(const RegionFinderParams& params, Point2f start, Point2f step, int32_t count,
                           int32_t window);

// Joins partly overlapping rectangles into one region and appends a region
// per surviving rectangle; returns the number appended.
int32_t mergeGroupRectangles(const RegionFinderParams& params, CandidateRegionList& regions,
                             qor::vector<Point2f>& rectangles, int32_t spacing);

// One region from the corners of one rectangle (enlarged by a spacing) or of
// several (their padded axis-aligned box), clamped, moved into frame axis
// order's origin.
void regionFromCorners(const RegionFinderParams& params, CandidateRegionList& regions, const Point2f* corners,
                       int32_t cornerCount, int32_t spacing);
