// The linear reader step of the detection pass: the bars' position in the
// region (narrowed by the oscillation analysis where it is not clearly
// linear), the scanlines across them, and the code's outline, scan line and
// text. A linear code counts only when its scan line is longer than the
// minimum span.
#pragma once

#include <cstdint>
#include <vector>

#include "ReaderStep.h"

class LinearCodeDetector;

enum class LinearOutcome {
    NotFound,   // no bars located, or nothing read across them
    NoResult,   // read, but no result slot to take (read.corners holds the outline)
    TooShort,   // read with a scan line no longer than the minimum span
    Read,       // read.status 0, read.scanline and read.content set
};

class LinearStep {
public:
    explicit LinearStep(LinearCodeDetector& detector);

    LinearOutcome read(RegionContext& ctx, CodeRead& read);

    // Where the last read's scanlines plainly read a code, read or refused
    // (see LinearCodeDetector::plainReadPlaces), in frame pixels; at most
    // kPlainPlaces.
    static constexpr size_t kPlainPlaces = 32;
    const std::vector<Point2f>& plainPlaces() const { return places; }
    void forgetPlainPlaces() { places.clear(); }

private:
    void dumpScan(const RegionContext& ctx, const Point2f corners[4]) const;

    LinearCodeDetector& detector;
    std::vector<Point2f> places;
};
