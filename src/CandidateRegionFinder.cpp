#include "CandidateRegionFinder.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "LineTextureProfile.h"
#include "RunGrouping.h"
#include "qor/Logger.h"

namespace {

constexpr int32_t kMinCell = 20;
constexpr int32_t kMaxCell = 75;
// The margin of the groups of a frame given whole (see groupMargin).
constexpr float kSplitGroupMargin = 0.7f;

// What one pass of scan lines found.
struct PassLines {
    LineRunList runs;
    qor::vector<int32_t> shortest;
    int32_t textured = 0;
    int32_t firstTextured = -1, lastTextured = -1;  // offsets of the first and last textured lines
    int32_t firstIndex = -1, lastIndex = -1;        // their line indices
    int32_t lines = 0;

    // Empty again, the lists keeping their storage for the next pass.
    void reset() {
        runs.clear();
        shortest.clear();
        textured = 0;
        firstTextured = lastTextured = firstIndex = lastIndex = -1;
        lines = 0;
    }
};

// Profiles and segments one scan line at offset `at` across the pass,
// appending its runs to list; true when it is textured.
bool scanLine(const RegionFinderParams& params, int32_t at, int32_t window, int32_t minRun, float* profile,
              LineRunList& list, qor::vector<int32_t>& shortest) {
    const Rect16& r = params.searchRect;
    const int32_t step = params.imageWidth;
    int32_t shortestRun = 1;
    float threshold;
    int32_t n;
    if (params.rowPass) {
        n = r.width();
        const uint8_t* line = params.pixels + int64_t(r.y0 + at) * step + r.x0;
        threshold = rowTextureProfile(line, step * (params.cellHeight / 6), n, window, profile, &shortestRun);
    } else {
        n = r.height();
        const uint8_t* line = params.pixels + int64_t(r.y0) * step + r.x0 + at;
        threshold = columnTextureProfile(line, params.cellWidth / 6, n, step, window, profile, &shortestRun);
    }
    shortest.push_back(shortestRun);
    return segmentProfile(threshold, profile, n, minRun, list) > 0;
}

// One pass: lines start, start + spacing, ... while below extent - spacing,
// then refinement lines half way between them inside the textured band when
// fewer than minTexturedLines were textured. Halves spacing when it refined.
// A strip less than two cells across still gets its line at start (its
// middle) when that lies inside.
void runPass(RegionFinderParams& params, int32_t start, int32_t extent, int16_t& spacing, int32_t window,
             int32_t minRun, float* profile, PassLines& pass) {
    int32_t index = 0;
    for (int32_t at = start; at < extent - spacing || (index == 0 && at < extent); at += spacing, ++index) {
        if (scanLine(params, at, window, minRun, profile, pass.runs, pass.shortest)) {
            ++pass.textured;
            if (pass.firstTextured < 0) {
                pass.firstTextured = at;
                pass.firstIndex = index;
            }
            pass.lastTextured = at;
            pass.lastIndex = index;
        }
    }
    pass.lines = index;
    if (pass.textured == 0 || pass.textured >= params.minTexturedLines) return;

    // Extra lines half way between the textured ones; flat stand-ins keep the
    // alternation with the primary lines outside the band.
    thread_local LineRunList extra;  // kept per thread from pass to pass
    extra.clear();
    for (int32_t i = 0; i < pass.firstIndex; ++i) extra.push_back(LineRun{-1, 0});
    for (int32_t at = pass.firstTextured + spacing / 2; at < pass.lastTextured; at += spacing)
        if (scanLine(params, at, window, minRun, profile, extra, pass.shortest)) ++pass.textured;
    for (int32_t i = pass.lastIndex + 1; i < pass.lines; ++i) extra.push_back(LineRun{-1, 0});
    interleaveLineRuns(params, pass.runs, extra);
    spacing = int16_t(spacing / 2);
}

// The entry ranges [begin, end) of the lines of a list.
void lineBounds(const LineRunList& list, std::vector<std::pair<int32_t, int32_t>>& bounds) {
    bounds.clear();
    int32_t begin = 0;
    for (int32_t k = 0; k < list.size(); ++k) {
        if (list[k].label < 0) {
            bounds.emplace_back(begin, k + 1);
            begin = k + 1;
        }
    }
}

// Each region's sort key, then the regions largest first.
void sortRegions(CandidateRegionList& regions) {
    for (CandidateRegion& r : regions) r.sortArea = r.corners.computeArea();
    std::stable_sort(regions.begin(), regions.end(),
                     [](const CandidateRegion& a, const CandidateRegion& b) { return a.sortArea > b.sortArea; });
}

CandidateRegion wholeRectangle(const RegionFinderParams& params) {
    const Rect16& r = params.searchRect;
    CandidateRegion region;
    region.setFromRect(r, r.width() >= r.height() ? Point2f{1.0f, 0.0f} : Point2f{0.0f, 1.0f},
                       int32_t(params.typicalRun));
    region.corners.area = float(r.area());
    return region;
}

}  // namespace

void initRegionFinder(RegionFinderParams& params) { params = RegionFinderParams(); }

void interleaveLineRuns(const RegionFinderParams& params, LineRunList& primary, const LineRunList& extra) {
    (void)params;
    thread_local std::vector<std::pair<int32_t, int32_t>> a, b;  // kept per thread from pass to pass
    lineBounds(primary, a);
    lineBounds(extra, b);
    LineRunList joined;
    joined.resize(primary.size() + extra.size());
    joined.clear();
    const size_t count = std::max(a.size(), b.size());
    for (size_t i = 0; i < count; ++i) {
        if (i < a.size())
            for (int32_t k = a[i].first; k < a[i].second; ++k) joined.push_back(primary[k]);
        if (i < b.size())
            for (int32_t k = b[i].first; k < b[i].second; ++k) joined.push_back(extra[k]);
    }
    primary = std::move(joined);
}

namespace {

// The pass's groups of textured runs appended to regions (frame coordinates);
// the number appended, -1 (none appended) when they are scattered.
int32_t groupPassRuns(RegionFinderParams& params, const LineRunList& lineRuns, int32_t start,
                      CandidateRegionList& regions) {
    const int32_t spacing = params.rowPass ? params.cellHeight : params.cellWidth;
    const int32_t first = regions.size();
    const int32_t n = groupLineRuns(params, lineRuns, start, spacing, regions);
    if (n < 0) {
        regions.resize(first);
        return -1;
    }
    if (!params.rowPass)
        for (int32_t i = first; i < regions.size(); ++i) regions[i].transpose();
    return n;
}

}  // namespace

void buildPassRegions(RegionFinderParams& params, int32_t signedCount, const LineRunList& lineRuns, int32_t start,
                      CandidateRegionList& passRegions, CandidateRegionList* groups) {
    const CandidateRegion whole = wholeRectangle(params);
    const float area = float(params.searchRect.area());
    const float run = params.typicalRun;
    if (area < 25600.0f * run * run || signedCount < params.minTexturedLines) {
        CandidateRegion given = whole;
        given.sparse = std::abs(signedCount) < params.minTexturedLines;
        passRegions.push_back(given);
        if (groups && signedCount > 0) {
            // Apart from each other in a sparse frame, the codes' groups keep
            // margins of about a line spacing.
            const float margin = params.groupMargin;
            params.groupMargin = kSplitGroupMargin;
            groupPassRuns(params, lineRuns, start, *groups);
            params.groupMargin = margin;
        }
        return;
    }
    const int32_t first = passRegions.size();
    const int32_t n = groupPassRuns(params, lineRuns, start, passRegions);
    if (n < 0) {
        passRegions.push_back(whole);
        return;
    }
    if (n == 0) return;
    if (n == 1) {
        CandidateRegion& only = passRegions[first];
        if (only.corners.computeArea() > 0.9f * area) only = whole;
    }
}

int32_t mergeOverlappingRegions(const RegionFinderParams& params, CandidateRegionList& rowRegions,
                                CandidateRegionList& columnRegions, CandidateRegionList& output) {
    (void)params;
    output.clear();
    if (rowRegions.empty()) {
        for (const CandidateRegion& b : columnRegions) output.push_back(b);
        return output.size();
    }
    std::vector<uint8_t> joined(size_t(columnRegions.size()), 0);
    for (CandidateRegion& a : rowRegions) {
        for (int32_t j = 0; j < columnRegions.size(); ++j) {
            CandidateRegion& b = columnRegions[j];
            const Rect16 A = a.boundingBox(), B = b.boundingBox();
            const Rect16 I = Rect16::intersection(A, B);
            const float overlap = float(I.area());
            if (!(overlap > 0.8f * float(A.area()) || overlap > 0.8f * float(B.area()))) continue;
            Rect16 U = A;
            U.unite(B);
            const int32_t ma = a.moduleSize, mb = b.moduleSize;
            const int32_t d = std::abs(ma - mb);
            const int32_t s = std::max<int32_t>(U.width(), U.height());
            int32_t m;
            if (s > 170 * ma && s > 170 * mb) {
                m = std::max(ma, mb);
            } else if (ma + mb == 0) {
                m = 0;
            } else {
                const float r = 1.0f - float(d) / float(ma + mb);
                m = (0.2f < r && r < 0.6f) ? (ma + mb) / 2 : std::min(ma, mb);
            }
            a.setFromRect(U, a.direction, m);
            a.sparse = a.sparse || b.sparse;
            b.setFromRect(Rect16(0, 0, 0, 0), Point2f{0.0f, 0.0f}, 0);
            joined[size_t(j)] = 1;
        }
        output.push_back(a);
    }
    // A code that only the column pass saw is kept.
    for (int32_t j = 0; j < columnRegions.size(); ++j)
        if (!joined[size_t(j)]) output.push_back(columnRegions[j]);
    return output.size();
}

int32_t findCandidateRegions(RegionFinderParams& params, const Image& image, const Rect16& searchRect,
                             CandidateRegionList& regions, CandidateRegionList* groups) {
    regions.clear();
    if (groups) groups->clear();
    const uint8_t* pixels = image.data();
    const int32_t width = image.width(), height = image.height();
    if (!pixels || width <= 0 || height <= 0 || width > 32767 || height > 32767) {
        QLOG_ERROR("Cannot search regions in an image of %dx%d\n", int(width), int(height));
        return 0;
    }
    if (searchRect.width() < 0 || searchRect.height() < 0) {
        QLOG_ERROR("Reversed search rectangle (%d,%d,%d,%d)\n", int(searchRect.x0), int(searchRect.y0),
                   int(searchRect.x1), int(searchRect.y1));
        return 0;
    }
    int32_t sign = 1;
    Rect16 rect = searchRect;
    if (searchRect.area() == 0) {
        rect = Rect16(0, 0, width, height);
        sign = -1;
    } else {
        rect.intersect(Rect16(0, 0, width, height));
        if (rect.area() <= 0) {
            QLOG_ERROR("Search rectangle (%d,%d,%d,%d) lies outside the %dx%d image\n", int(searchRect.x0),
                       int(searchRect.y0), int(searchRect.x1), int(searchRect.y1), int(width), int(height));
            return 0;
        }
    }
    params.searchRect = rect;
    params.imageWidth = int16_t(width);
    params.imageHeight = int16_t(height);
    params.pixels = pixels;
    const int32_t W = rect.width(), H = rect.height();

    // Grid of scan lines, cells of 20 to 75 pixels.
    int32_t columns = std::max<int32_t>(params.columnCells, 1), rows = std::max<int32_t>(params.rowCells, 1);
    int32_t cw = W / columns, ch = H / rows;
    if (cw < kMinCell || cw > kMaxCell) {
        cw = std::min(std::max(cw, kMinCell), kMaxCell);
        columns = W / cw;
    }
    if (ch < kMinCell || ch > kMaxCell) {
        ch = std::min(std::max(ch, kMinCell), kMaxCell);
        rows = H / ch;
    }
    params.cellWidth = int16_t(cw);
    params.cellHeight = int16_t(ch);
    // Kept per thread from frame to frame.
    thread_local std::vector<float> profile;
    thread_local PassLines passLines[2];
    profile.assign(size_t(std::max(W, H)), 0.0f);

    // Row pass.
    CandidateRegionList rowRegions, columnRegions, rowGroups, columnGroups;
    params.rowPass = 1;
    params.minTexturedLines = rows / 2;
    PassLines& rowLines = passLines[1];
    rowLines.reset();
    const int32_t rowStart = (H - (rows - 1) * params.cellHeight) / 2;
    runPass(params, rowStart, H, params.cellHeight, params.cellWidth / 2, params.cellWidth / 2, profile.data(),
            rowLines);
    if (rowLines.textured > 0) {
        params.typicalRun = float(typicalRunLength(rowLines.shortest, W));
        buildPassRegions(params, sign * rowLines.textured, rowLines.runs, rowStart, rowRegions, groups ? &rowGroups : nullptr);
    }

    // Column pass, with the window of the (possibly halved) row spacing.
    params.rowPass = 0;
    params.minTexturedLines = columns / 2;
    const int32_t columnWindow = params.cellHeight / 2;
    if (columnWindow < H) {
        PassLines& columnLines = passLines[0];
        columnLines.reset();
        const int32_t columnStart = (W - (columns - 1) * params.cellWidth) / 2;
        runPass(params, columnStart, W, params.cellWidth, columnWindow, columnWindow, profile.data(), columnLines);
        if (columnLines.textured > 0) {
            params.typicalRun = float(typicalRunLength(columnLines.shortest, H));
            buildPassRegions(params, sign * columnLines.textured, columnLines.runs, columnStart, columnRegions,
                             groups ? &columnGroups : nullptr);
        }
    }

    mergeOverlappingRegions(params, rowRegions, columnRegions, regions);
    sortRegions(regions);
    if (groups && (!rowGroups.empty() || !columnGroups.empty())) {
        mergeOverlappingRegions(params, rowGroups, columnGroups, *groups);
        sortRegions(*groups);
    }
    return regions.size();
}
