/*
 * Turns the run list of one pass over an image region into candidate regions. groupLineRuns parses
 * the runs into lines, repeatedly picks the richest unused line as a seed, and lets growRunGroup
 * sweep away from it both ways to collect overlapping runs. Every group kept then becomes a
 * margin-widened rectangle, and partly overlapping rectangles are merged into one region.
 * Positions stay in pass coordinates, U along the lines and V across them, relative to the search
 * rectangle, until regionFromCorners adds the origin. Scratch lists are thread-local and keep
 * their storage from pass to pass, so their old contents must be cleared or overwritten before
 * use.
 */
#include "RunGrouping.h"

#include <algorithm>
#include <cmath>

#include "LineTextureProfile.h"
#include "qor/ConvexHull.h"
#include "qor/Line2D.h"
#include "qor/PolygonSurface.h"

namespace {

float dot(Point2f a, Point2f b) { return a.x * b.x + a.y * b.y; }
Point2f add(Point2f a, Point2f b) { return Point2f{a.x + b.x, a.y + b.y}; }
Point2f sub(Point2f a, Point2f b) { return Point2f{a.x - b.x, a.y - b.y}; }
Point2f mul(Point2f a, float s) { return Point2f{a.x * s, a.y * s}; }
// Zero counts as positive, so the result is 1 or -1 and can serve as a unit component.
float signOf(float v) { return v < 0.0f ? -1.0f : 1.0f; }

// Extents of the searched rectangle along (U) and across (V) the lines.
void passExtents(const RegionFinderParams& params, int32_t& U, int32_t& V) {
    const int32_t w = params.searchRect.width(), h = params.searchRect.height();
    // A row pass has lines along image x, a column pass along image y, so the sides swap roles.
    U = params.rowPass ? w : h;
    V = params.rowPass ? h : w;
}

// Limits a point to 0..U-1 and 0..V-1. The inner max keeps the upper limit at 0 when an extent is
// empty.
Point2f clampToPass(Point2f p, int32_t U, int32_t V) {
    p.x = std::min(std::max(p.x, 0.0f), float(std::max(U - 1, 0)));
    p.y = std::min(std::max(p.y, 0.0f), float(std::max(V - 1, 0)));
    return p;
}

// One sweep of growRunGroup over lines first, first + dir, ... up to the
// range's end; returns the last line consumed (the seed when none).
int32_t sweep(const std::vector<ScanLine>& lines, const LineRange& range, int32_t seedLine, int32_t dir,
              int32_t offset, int32_t spacing, std::vector<RunGroup>& groups) {
    // Starting at the seed means that a sweep which takes nothing still gives a valid range end
    // for the caller.
    int32_t consumed = seedLine;
    // Kept per thread from sweep to sweep.
    thread_local std::vector<int32_t> owner, newStart, newEnd;
    // Flags the groups that claimed runs on the current line; newStart and newEnd hold meaningful
    // values just for those.
    thread_local std::vector<uint8_t> took;
    newStart.assign(groups.size(), 0);
    newEnd.assign(groups.size(), 0);
    took.assign(groups.size(), 0);
    for (int32_t li = seedLine + dir; li >= range.first && li <= range.last; li += dir) {
        const ScanLine& line = lines[size_t(li)];
        const int32_t v = offset + li * spacing;
        if (line.segments.empty()) {
            consumed = li;  // a line without texture ends the sweep and is used up
            break;
        }
        // Runs read from the line's end when sweeping backwards.
        const int32_t shift = dir < 0 ? line.endShift : 0;
        // A forward sweep uses positions as parsed. A backward sweep adds endShift, so with
        // endShift 2 a run 10..20 is compared and stored as 12..22.
        const int32_t count = int32_t(line.segments.size());
        // Holds, for each run of this line, the index of the group that claimed it, or -1. This is
        // how a later group notices that it meets an earlier one.
        owner.assign(size_t(count), -1);
        std::fill(took.begin(), took.end(), uint8_t(0));
        bool anyFound = false;
        for (size_t g = 0; g < groups.size(); ++g) {
            RunGroup& group = groups[g];
            if (!group.active || group.points.empty()) continue;
            int32_t i0 = -1, i1 = -1;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t s = line.segments[size_t(i)].start + shift, e = line.segments[size_t(i)].end + shift;
                // Both comparisons are strict, so runs that merely touch do not overlap: a window
                // 10..20 misses a run 20..30 but meets 19..30.
                const bool overlaps = s < group.activeEnd && group.activeStart < e;
                if (overlaps) {
                    if (i0 < 0) i0 = i;
                    i1 = i;
                } else if (i0 >= 0) {
                    // Runs are stored in ascending order, so the overlapping ones are neighbours
                    // and the first miss after a hit ends the search.
                    break;
                }
            }
            if (i0 < 0) {
                // The group keeps its points but is passed over for the rest of this sweep;
                // growRunGroup wakes it again before the backward one.
                group.active = false;  // stops growing
                continue;
            }
            anyFound = true;
            int32_t target = -1;
            // Finds the first claimed run in i0..i1. For windows 10..20 and 30..40 and a run
            // 15..35, group 0 claims the run and group 1 then finds owner 0 here.
            for (int32_t i = i0; i <= i1 && target < 0; ++i) target = owner[size_t(i)];
            if (target >= 0 && size_t(target) != g) {
                // Bridges an earlier group: everything goes there.
                RunGroup& into = groups[size_t(target)];
                into.points.insert(into.points.end(), group.points.begin(), group.points.end());
                // The seed extents are joined too, because the backward sweep restarts from them
                // and must cover both groups' seed runs.
                into.seedStart = std::min(into.seedStart, group.seedStart);
                into.seedEnd = std::max(into.seedEnd, group.seedEnd);
                // An empty point list marks the group as merged away; both sweeps and
                // groupLineRuns skip it on that sign.
                group.points.clear();
                group.active = false;
                for (int32_t i = i0; i <= i1; ++i) {
                    const int32_t s = line.segments[size_t(i)].start + shift;
                    const int32_t e = line.segments[size_t(i)].end + shift;
                    // The target claimed a run on this line earlier, so its new window is already
                    // set and can be widened.
                    newStart[size_t(target)] = std::min(newStart[size_t(target)], s);
                    newEnd[size_t(target)] = std::max(newEnd[size_t(target)], e);
                    // The end points of a claimed run are in the target's list already; adding
                    // them again would inflate the point count that groupLineRuns compares.
                    if (owner[size_t(i)] >= 0) continue;
                    owner[size_t(i)] = target;
                    into.points.push_back(Point16(s, v));
                    into.points.push_back(Point16(e, v));
                }
                continue;
            }
            for (int32_t i = i0; i <= i1; ++i) {
                const int32_t s = line.segments[size_t(i)].start + shift;
                const int32_t e = line.segments[size_t(i)].end + shift;
                owner[size_t(i)] = int32_t(g);
                group.points.push_back(Point16(s, v));
                group.points.push_back(Point16(e, v));
            }
            took[g] = 1;
            // The new window replaces the old one instead of widening it, which lets a group
            // follow slanted texture: after window 10..20 meets run 18..30, the next line is
            // tested against 18..30.
            newStart[g] = line.segments[size_t(i0)].start + shift;
            newEnd[g] = line.segments[size_t(i1)].end + shift;
        }
        if (!anyFound) break;  // the line stays for a later seed
        consumed = li;
        for (size_t g = 0; g < groups.size(); ++g) {
            // Groups that merged away or stopped on this line have no new window and keep their
            // old values.
            if (!took[g]) continue;
            groups[g].activeStart = newStart[g];
            groups[g].activeEnd = newEnd[g];
        }
    }
    return consumed;
}

}  // namespace

namespace {

// parseLineRuns into lines, whose elements (and their segment lists) are
// reused: a pass's lines parsed again allocate nothing.
void parseLineRunsInto(const LineRunList& lineRuns, std::vector<ScanLine>& lines) {
    // Counts the lines in use; elements beyond it are leftovers from an earlier parse. The lambda
    // below resets such an element, including its segment list, before handing it out.
    size_t count = 0;
    auto next = [&]() -> ScanLine& {
        if (count == lines.size()) lines.emplace_back();
        ScanLine& line = lines[count++];
        line.firstEntry = line.closingEntry = line.samples = line.runEntries = 0;
        line.thresholdValue = line.endShift = 0;
        line.segments.clear();
        return line;
    };
    ScanLine* line = &next();
    int32_t position = 0, sum = 0;
    for (int32_t k = 0; k < lineRuns.size(); ++k) {
        const LineRun& entry = lineRuns[k];
        // A negative label closes a line and carries its totals. Labels of 0 or more are stretches
        // of that line, and runEntries counts both kinds.
        if (entry.label < 0) {
            line->closingEntry = k;
            line->runEntries = k - line->firstEntry;
            // The pair -1 and 0 stands for a line without a usable result: its segments are
            // dropped, so a sweep that reaches it stops there.
            if (entry.label == -1 && entry.length == 0) {
                line->samples = 0;
                line->thresholdValue = 0;
                line->segments.clear();
                line->endShift = 0;
            } else {
                // A closing label of -99 means 100 samples. If the stretches add up to 97,
                // endShift is 100 - 1 - 97 = 2, the distance a backward sweep moves the runs.
                line->samples = 1 - entry.label;
                line->thresholdValue = entry.length;
                line->endShift = line->samples - 1 - sum;
            }
            // The pointer has to be fetched anew, since adding an element can move the whole
            // vector.
            line = &next();
            line->firstEntry = k + 1;
            position = 0;
            sum = 0;
            continue;
        }
        // Label 0 moves the position without making a segment. Entries (0, 5), (1, 10), (0, 3),
        // (2, 4) give the segments 5..15 and 18..22.
        if (entry.label > 0) line->segments.push_back(RunSegment{position, position + entry.length});
        position += entry.length;
        sum += entry.length;
    }
    // At least one line has been begun by now, so count - 1 cannot go below zero; an empty run
    // list yields no lines.
    lines.resize(count - 1);  // the line begun after the last closing entry is none
}

}  // namespace

std::vector<ScanLine> parseLineRuns(const LineRunList& lineRuns) {
    std::vector<ScanLine> lines;
    parseLineRunsInto(lineRuns, lines);
    return lines;
}

// Starts one group per run of the seed line, then sweeps forward and backward within range. On
// return, range holds the lines used up, with the seed among them. seedLine must be a valid index
// inside range.
void growRunGroup(const RegionFinderParams& params, const std::vector<ScanLine>& lines, LineRange& range,
                  int32_t seedLine, Point16 seedOffsetAndSpacing, std::vector<RunGroup>& groups) {
    (void)params;
    const int32_t offset = seedOffsetAndSpacing.x, spacing = seedOffsetAndSpacing.y;
    const ScanLine& seed = lines[size_t(seedLine)];
    const int32_t v = offset + seedLine * spacing;
    // The groups' point lists are reused.
    groups.resize(seed.segments.size());
    for (size_t k = 0; k < seed.segments.size(); ++k) {
        const RunSegment& s = seed.segments[k];
        RunGroup& g = groups[k];
        g.points.clear();
        g.points.push_back(Point16(s.start, v));
        g.points.push_back(Point16(s.end, v));
        g.active = true;
        g.activeStart = g.seedStart = s.start;
        g.activeEnd = g.seedEnd = s.end;
        // The threshold is not known here; groupLineRuns fills it in from the seed line on the
        // copy it keeps.
        g.thresholdValue = 0;
    }
    const int32_t last = sweep(lines, range, seedLine, +1, offset, spacing, groups);
    for (RunGroup& g : groups) {
        // Groups merged away in the forward sweep stay off. The others restart from their seed
        // extents, not from where the forward sweep left them.
        g.active = !g.points.empty();
        g.activeStart = g.seedStart;
        g.activeEnd = g.seedEnd;
    }
    const int32_t first = sweep(lines, range, seedLine, -1, offset, spacing, groups);
    range.first = first;
    range.last = last;
}

// Returns the number of regions added, 0 when there is nothing to group, or -1 when there are more
// rectangles than the search area has places for. Nothing is added to regions in the last two
// cases.
int32_t groupLineRuns(RegionFinderParams& params, const LineRunList& lineRuns, int32_t start, int32_t spacing,
                      CandidateRegionList& regions) {
    // Kept per thread from pass to pass (the lines and groups of each kind of
    // pass apart, their lists reused).
    thread_local std::vector<ScanLine> passLines[2];
    thread_local std::vector<RunGroup> passGroups[2], grown;
    thread_local std::vector<LineRange> stack, rest;
    std::vector<ScanLine>& lines = passLines[params.rowPass ? 1 : 0];
    parseLineRunsInto(lineRuns, lines);
    if (lines.empty()) return 0;
    // The stack holds disjoint ranges of lines not yet used, starting with all of them.
    stack.assign(1, LineRange{0, int32_t(lines.size()) - 1});
    std::vector<RunGroup>& kept = passGroups[params.rowPass ? 1 : 0];
    size_t allCount = 0;
    while (!stack.empty()) {
        const LineRange top = stack.back();
        int32_t seed = top.first;
        for (int32_t li = top.first + 1; li <= top.last; ++li) {
            const ScanLine& a = lines[size_t(li)];
            const ScanLine& b = lines[size_t(seed)];
            // The seed is the line with the most run entries, then the one with the higher
            // threshold; on a full tie the earlier line stays.
            if (a.runEntries > b.runEntries || (a.runEntries == b.runEntries && a.thresholdValue > b.thresholdValue))
                seed = li;
        }
        // If even the chosen seed has a threshold below 1, this default discards the whole range
        // without growing anything.
        LineRange consumed = top;
        if (lines[size_t(seed)].thresholdValue >= 1) {
            growRunGroup(params, lines, consumed, seed, Point16(start, spacing), grown);
            for (const RunGroup& g : grown) {
                if (g.points.empty()) continue;
                // Slots from earlier passes are filled first. The vector may therefore be longer
                // than allCount, and what lies beyond is stale.
                if (allCount == kept.size()) kept.emplace_back();
                RunGroup& into = kept[allCount++];
                into.points.assign(g.points.begin(), g.points.end());
                into.active = g.active;
                into.activeStart = g.activeStart;
                into.activeEnd = g.activeEnd;
                into.seedStart = g.seedStart;
                into.seedEnd = g.seedEnd;
                into.thresholdValue = lines[size_t(seed)].thresholdValue;
            }
        }
        // Take the consumed lines out of every pending range.
        rest.clear();
        for (const LineRange& r : stack) {
            if (r.last < consumed.first || r.first > consumed.last) {
                rest.push_back(r);
                continue;
            }
            if (r.first < consumed.first) rest.push_back(LineRange{r.first, consumed.first - 1});
            if (r.last > consumed.last) rest.push_back(LineRange{consumed.last + 1, r.last});
        }
        stack.swap(rest);
    }
    if (allCount == 0) return 0;
    const RunGroup* all = kept.data();
    const RunGroup* allEnd = all + allCount;

    // Drop the smallest groups when the others are at least four times larger.
    int32_t m = int32_t(all[0].points.size()), c = 0;
    for (const RunGroup* g = all; g != allEnd; ++g) c = std::max(c, int32_t(g->points.size()));
    for (const RunGroup* g = all; g != allEnd; ++g) {
        const int32_t size = int32_t(g->points.size());
        if (size > m) c = std::min(c, size);
        m = std::min(m, size);
    }
    // The division drops the fraction. Sizes 4, 20 and 24 give m = 4, c = 20 and 20 / 4 = 5, so
    // the group of 4 goes; sizes 4 and 15 give 3 and both stay. Equal sizes give 1, so at least
    // one group survives.
    const bool dropSmallest = m > 0 && c / m >= 4;

    // A flat list with five points per rectangle: four corners in order, then the direction.
    // mergeGroupRectangles relies on this stride.
    thread_local qor::vector<Point2f> rectangles;
    rectangles.clear();
    int32_t rectangleCount = 0;
    for (const RunGroup* g = all; g != allEnd; ++g) {
        if (dropSmallest && int32_t(g->points.size()) <= m) continue;
        fitGroupRectangle(params, g->points, g->thresholdValue, spacing, rectangles);
        ++rectangleCount;
    }
    const double cells = 2.0 * double(params.cellWidth) * double(params.cellHeight);
    // With 20 x 20 cells and a 640 x 480 search area this is sqrt(307200 / 800), cut to 19, so 20
    // rectangles are refused. A zero cell size gives no places, which avoids dividing by zero and
    // refuses any rectangle.
    const int32_t places = cells > 0.0 ? int32_t(std::sqrt(double(params.searchRect.area()) / cells)) : 0;
    if (places < rectangleCount) return -1;
    if (rectangleCount == 0) return 0;
    return mergeGroupRectangles(params, regions, rectangles, spacing);
}

// Appends one five-point record for the group: the smallest rectangle round its hull, snapped to
// the axes or oriented by texture, widened and clamped. A group lying on a single point still gets
// a record.
bool fitGroupRectangle(const RegionFinderParams& params, const std::vector<Point16>& group, int32_t thresholdValue,
                       int32_t spacing, qor::vector<Point2f>& rectangles) {
    // Kept per thread from group to group.
    thread_local qor::vector<Point2f> points, hull;
    points.clear();
    for (const Point16& g : group) points.push_back(Point2f{float(g.x), float(g.y)});
    convexHull(hull, points);
    const int32_t count = hull.size();

    // The minimum-area rectangle has a side on a hull edge.
    Point2f q[4] = {};
    // Q0 lies on the chosen edge, Q1 farthest across from it, Q2 and Q3 at the low and high ends
    // along it; e is the edge direction and n its normal. These defaults hold if no edge is
    // usable.
    Point2f e{1.0f, 0.0f}, n{0.0f, 1.0f};
    bool found = false;
    float bestArea = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const Point2f p0 = hull[i], p1 = hull[(i + 1) % count];
        const float length = std::sqrt((p1.x - p0.x) * (p1.x - p0.x) + (p1.y - p0.y) * (p1.y - p0.y));
        // A degenerate edge has no direction to build a side on.
        if (!(length > 1e-5f)) continue;
        const Point2f ni{(p0.y - p1.y) / length, (p1.x - p0.x) / length};
        // For an edge from (0, 0) to (3, 4) the length is 5, ei is (0.6, 0.8) and ni is (-0.8,
        // 0.6).
        const Point2f ei{(p1.x - p0.x) / length, (p1.y - p0.y) / length};
        Point2f q1 = p0, q2 = p0, q3 = p0;
        float far = 0.0f, lo = 0.0f, hi = 0.0f;
        for (int32_t k = 0; k < count; ++k) {
            const Point2f d = sub(hull[k], p0);
            // The absolute value makes the height independent of which way round the hull runs.
            const float across = std::fabs(dot(d, ni)), along = dot(d, ei);
            if (across > far) {
                far = across;
                q1 = hull[k];
            }
            if (along < lo) {
                lo = along;
                q2 = hull[k];
            }
            if (along > hi) {
                hi = along;
                q3 = hull[k];
            }
        }
        const float area = far * (hi - lo);
        // The first usable edge is taken whatever its area, since bestArea starts at 0; after that
        // a tie keeps the earlier edge.
        if (!found || area < bestArea) {
            found = true;
            bestArea = area;
            q[0] = p0;
            q[1] = q1;
            q[2] = q2;
            q[3] = q3;
            e = ei;
            n = ni;
        }
    }
    if (!found) {
        // All points coincide (or there is none): an axis-aligned point.
        const Point2f p = count > 0 ? hull[0] : Point2f{0.0f, 0.0f};
        q[0] = q[1] = q[2] = q[3] = p;
    }

    Point2f direction;
    // Both components reach 0.23 when the edge is more than about 13 degrees from either axis.
    // Closer edges are snapped: e = (0.98, 0.2) becomes (1, 0), and its normal (-0.2, 0.98)
    // becomes (0, 1).
    if (std::fabs(e.x) >= 0.23f && std::fabs(e.y) >= 0.23f) {
        direction = orientGroupRectangle(params, q, e, n, thresholdValue);
    } else {
        if (std::fabs(e.y) >= 0.23f) {
            // The edge runs across the lines here, so the normal is the vector along U and is
            // given as the direction.
            e = Point2f{0.0f, signOf(e.y)};
            n = Point2f{signOf(n.x), 0.0f};
            direction = Point2f{n.x, 0.0f};
        } else {
            e = Point2f{signOf(e.x), 0.0f};
            n = Point2f{0.0f, signOf(n.y)};
            direction = Point2f{e.x, 0.0f};
        }
    }

    // Sides through Q0 and Q1 along e, through Q2 and Q3 along n.
    const Line2D A = Line2D::fromPoints(q[0], add(q[0], mul(e, 100.0f)));
    const Line2D B = Line2D::fromPoints(q[1], add(q[1], mul(e, 100.0f)));
    const Line2D C = Line2D::fromPoints(q[2], add(q[2], mul(n, 100.0f)));
    const Line2D D = Line2D::fromPoints(q[3], add(q[3], mul(n, 100.0f)));
    auto meet = [](const Line2D& a, const Line2D& b, Point2f fallback) {
        // The cross product of two homogeneous lines is their meeting point. A z near zero means
        // they are parallel, and dividing by it would give a useless corner.
        const Vector3f h = homogeneousCross(a, b);
        if (std::fabs(h.z) < 1e-12f) return fallback;
        return Point2f{h.x / h.z, h.y / h.z};
    };
    // The corners go round the rectangle: c0 and c1 lie on side A, c2 and c3 on side B. So c1 - c0
    // is parallel to e and c2 - c1 to n, which the widening below depends on.
    Point2f c[4] = {meet(A, D, q[0]), meet(A, C, q[0]), meet(B, C, q[1]), meet(B, D, q[1])};

    // Each side moves out by groupMargin times 1.5 line spacings (3.75 line
    // spacings by default).
    const int32_t g = 3 * spacing / 2;
    // The sign follows the actual way from c0 to c1, so the margin goes outward however e points.
    // A zero length also gets a sign, which lets a single point grow into a square.
    const float s1 = dot(sub(c[1], c[0]), e) <= 0.0f ? float(-g) : float(g);
    const float s2 = dot(sub(c[2], c[1]), n) <= 0.0f ? float(-g) : float(g);
    const Point2f a = mul(e, params.groupMargin * s1), b = mul(n, params.groupMargin * s2);
    // Vector a points from c0 to c1 and b from c1 to c2, so every corner moves away from both its
    // neighbours. With spacing 4 and a margin of 2.5, g is 6 and each side moves by 15.
    c[0] = sub(c[0], add(a, b));
    c[1] = add(c[1], sub(a, b));
    c[2] = add(c[2], add(a, b));
    c[3] = add(c[3], sub(b, a));

    int32_t U, V;
    passExtents(params, U, V);
    for (Point2f& corner : c) rectangles.push_back(clampToPass(corner, U, V));
    rectangles.push_back(direction);
    return true;
}

namespace {

// Strength of the walk from start along dir over extent, with the cell size
// of its major axis as window; 0 for a walk shorter than that cell.
int32_t walkStrength(const RegionFinderParams& params, Point2f start, Point2f dir, float extent) {
    const Point2f span = mul(dir, extent);
    Point2f step;
    const bool alongU = std::fabs(dir.x) >= std::fabs(dir.y);
    if (alongU) {
        if (dir.x == 0.0f) return 0;
        // One step is one unit on the longer axis. For direction (0.6, 0.8) and extent 50 the
        // other branch applies: the step is (0.75, 1) and the walk has 40 steps.
        step = Point2f{signOf(dir.x), dir.y / std::fabs(dir.x)};
    } else {
        step = Point2f{dir.x / std::fabs(dir.y), signOf(dir.y)};
    }
    const int32_t steps = int32_t(std::max(std::fabs(span.x), std::fabs(span.y)));
    const int32_t cell = alongU ? params.cellWidth : params.cellHeight;
    if (steps < 1 || steps < cell) return 0;
    // In a column pass U is the image's y, so the pair is swapped into image order before pixels
    // are read.
    if (!params.rowPass) {
        std::swap(start.x, start.y);
        std::swap(step.x, step.y);
    }
    return rayTextureStrength(params, start, step, steps, cell);
}

}  // namespace

// Decides whether a slanted rectangle follows e or n by measuring texture along both. It may flip
// e and n, and in the undecided case it overwrites them and the four points with an axis-aligned
// box, so the caller must build its sides afterwards.
Point2f orientGroupRectangle(const RegionFinderParams& params, Point2f points[4], Point2f& edgeDirection,
                             Point2f& normalDirection, int32_t thresholdValue) {
    Point2f& e = edgeDirection;
    Point2f& n = normalDirection;
    if (dot(sub(points[1], points[0]), n) < 0.0f) n = mul(n, -1.0f);
    if (dot(sub(points[3], points[2]), e) < 0.0f) e = mul(e, -1.0f);

    // Across along n from the middle of Q2 Q3 at the level of Q0, and along e
    // from the middle of Q0 Q1 at the level of Q2.
    const Point2f m23 = mul(add(points[2], points[3]), 0.5f);
    // Removing the part along n puts the start level with Q0, so the walk crosses the full height
    // from Q0 to Q1.
    const Point2f startN = sub(m23, mul(n, dot(sub(m23, points[0]), n)));
    const float extentN = std::fabs(dot(sub(points[1], points[0]), n));
    const Point2f m01 = mul(add(points[0], points[1]), 0.5f);
    const Point2f startE = sub(m01, mul(e, dot(sub(m01, points[2]), e)));
    const float extentE = std::fabs(dot(sub(points[3], points[2]), e));
    const int32_t sn = walkStrength(params, startN, n, extentN);
    const int32_t se = walkStrength(params, startE, e, extentE);

    const float theta = float(thresholdValue);
    // The winner must beat the other way and also the seed line's threshold by a tenth: with a
    // threshold of 100, strengths 120 and 80 pick the first. Equal strengths, such as two zeros
    // from walks that are too short, fall through to the box.
    if (se < sn && float(sn) >= 1.1f * theta) return n;
    if (se > sn && float(se) > 1.1f * theta) return e;

    // Neither way is clearly stronger: the axis-aligned box of the four points.
    Point2f q[4] = {points[0], points[0], points[0], points[0]};
    for (int k = 1; k < 4; ++k) {
        const Point2f p = points[k];
        if (p.y < q[0].y) q[0] = p;
        if (p.y > q[1].y) q[1] = p;
        if (p.x < q[2].x) q[2] = p;
        if (p.x > q[3].x) q[3] = p;
    }
    // Copied back only after the search, which still reads the old points. The new order keeps the
    // roles: Q0 and Q1 bound the box along n, Q2 and Q3 along e.
    for (int k = 0; k < 4; ++k) points[k] = q[k];
    e = Point2f{1.0f, 0.0f};
    n = Point2f{0.0f, 1.0f};
    return params.rowPass ? e : n;
}

// Samples pixels along the ray while it stays inside both the search rectangle and the image, and
// returns ten times their texture threshold as a whole number, so 3.47 becomes 34. Returns 0
// without pixels or when too little of the ray is inside.
int32_t rayTextureStrength(const RegionFinderParams& params, Point2f start, Point2f step, int32_t count,
                           int32_t window) {
    if (!params.pixels || count <= 0) return 0;
    const Rect16& rect = params.searchRect;
    auto pointAt = [&](int32_t k, int32_t& x, int32_t& y) {
        // The offset is cut to a whole number before the start is added, and the sum is cut again;
        // start is relative to the search rectangle.
        x = int32_t(start.x + float(int32_t(float(k) * step.x))) + rect.x0;
        y = int32_t(start.y + float(int32_t(float(k) * step.y))) + rect.y0;
        return x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1 && x >= 0 && y >= 0 &&
               x < params.imageWidth && y < params.imageHeight;
    };
    int32_t k = 0, x, y;
    while (k < count && !pointAt(k, x, y)) ++k;
    if (k >= count) return 0;
    const int32_t h = window / 2;
    // Half a window must fit from the first inside point: with window 20, the point nine steps
    // further on has to be inside as well.
    if (h >= 1 && !pointAt(k + h - 1, x, y)) return 0;
    std::vector<uint8_t> samples;
    for (; k < count && pointAt(k, x, y); ++k) samples.push_back(params.pixels[int64_t(y) * params.imageWidth + x]);
    std::vector<float> profile(samples.size());
    const float threshold = rawTextureThreshold(samples.data(), int32_t(samples.size()), window, profile.data());
    return int32_t(10.0f * threshold);
}

namespace {

// A polygon of at most kCapacity points (x, y, 1) in an array: the overlap of
// two group rectangles, taken for every pair of a pass's rectangles, without
// the allocations of a PolygonSurface's vertex list. Area, orientation and
// clip are PolygonSurface's operations in its order, so the values are the
// same; a clip that would outgrow the array says so.
struct SmallPolygon {
    // Two convex quadrilaterals share at most eight corners, so the limit is far above the regular
    // case.
    static constexpr int32_t kCapacity = 32;
    Vector3f v[kCapacity];
    int32_t n = 0;

    explicit SmallPolygon(const Point2f* corners) : n(4) {
        for (int k = 0; k < 4; ++k) v[k] = Vector3f{corners[k].x, corners[k].y, 1.0f};
        // Corner order depends on how the rectangle was built, so it is made counter-clockwise
        // here.
        if (signedArea() < 0.0f) std::reverse(v, v + n);
    }
    float signedArea() const {
        if (n < 3) return 0.0f;
        float sum = 0.0f;
        // Starting from the last vertex closes the outline. A 10 x 10 square sums to 200, hence
        // area 100, negative if listed clockwise.
        const Vector3f* prev = &v[n - 1];
        for (int32_t k = 0; k < n; ++k) {
            sum += prev->x * v[k].y - prev->y * v[k].x;
            prev = &v[k];
        }
        return 0.5f * sum;
    }
    // False when the result would not fit (the polygon is then unusable).
    bool clip(const SmallPolygon& clipper) {
        if (n < 3 || clipper.n < 3) return true;
        const bool ccw = clipper.signedArea() > 0.0f;
        const Vector3f* prev = &clipper.v[clipper.n - 1];
        float side[kCapacity];
        for (int32_t c = 0; c < clipper.n; ++c) {
            const Vector3f& cur = clipper.v[c];
            // This is the line through the clipper's edge, with the order chosen so that dot3 is
            // positive for points on the inner side.
            const Vector3f e = ccw ? cross3(*prev, cur) : cross3(cur, *prev);
            prev = &cur;
            int32_t start = -1;
            bool anyOutside = false;
            for (int32_t k = 0; k < n; ++k) {
                const float s = dot3(e, v[k]);
                if (s > 0.0f && start < 0) start = k;
                anyOutside = anyOutside || s < 0.0f;
                side[k] = s;
            }
            // No vertex strictly inside means at most a shared edge or corner, which counts as an
            // empty overlap of area 0.
            if (start < 0) {
                n = 0;
                return true;
            }
            if (!anyOutside) continue;
            Vector3f out[kCapacity];
            int32_t m = 0;
            for (int32_t k = 0; k < n; ++k) {
                const int32_t i = (start + k) % n, j = (i + 1) % n;
                const bool keep = side[i] >= 0.0f;
                // Strict signs keep a vertex that lies on the line from being added twice, once as
                // kept and once as a crossing. They also make sure the edge is not parallel to the
                // line, so I.z is not zero in exact arithmetic.
                const bool crosses = (side[i] > 0.0f && side[j] < 0.0f) || (side[i] < 0.0f && side[j] > 0.0f);
                if (m + int32_t(keep) + int32_t(crosses) > kCapacity) return false;
                if (keep) out[m++] = v[i];
                if (crosses) {
                    const Vector3f I = cross3(cross3(v[i], v[j]), e);
                    // Scaled back to z = 1, because the later clips and signedArea take x and y as
                    // they are.
                    out[m++] = Vector3f{I.x / I.z, I.y / I.z, 1.0f};
                }
            }
            std::copy(out, out + m, v);
            n = m;
        }
        return true;
    }
};

// The area of rectangle j's part inside P, rectangle i made counter-clockwise
// (a PolygonSurface's clip where the array would not hold it).
float overlapArea(const qor::vector<Point2f>& rectangles, const SmallPolygon& P, int32_t i, int32_t j) {
    SmallPolygon Q(&rectangles[5 * j]);
    if (Q.clip(P)) return std::fabs(Q.signedArea());
    auto polygonOf = [&rectangles](int32_t k) {
        PolygonSurface p;
        for (int c = 0; c < 4; ++c) p.addVertex(rectangles[5 * k + c].x, rectangles[5 * k + c].y, 1.0f);
        p.makeCounterClockwise();
        return p;
    };
    // The failed clip may have changed Q already, so both shapes are rebuilt from the stored
    // corners.
    PolygonSurface q = polygonOf(j);
    q.clip(polygonOf(i));
    return std::fabs(q.signedArea());
}

}  // namespace

// Makes one region per rectangle that still has area, taking in those that partly overlap it. It
// changes rectangles as it goes: an absorbed one is collapsed in place.
int32_t mergeGroupRectangles(const RegionFinderParams& params, CandidateRegionList& regions,
                             qor::vector<Point2f>& rectangles, int32_t spacing) {
    const int32_t count = rectangles.size() / 5;
    int32_t made = 0;
    thread_local std::vector<Point2f> corners;  // kept per thread from pass to pass
    for (int32_t i = 0; i < count; ++i) {
        const SmallPolygon P(&rectangles[5 * i]);
        const float Ai = std::fabs(P.signedArea());
        // Skips rectangles without real area, including those an earlier i has absorbed.
        if (Ai <= 1.0f) continue;
        corners.assign(&rectangles[5 * i], &rectangles[5 * i] + 4);
        for (int32_t j = 0; j < count; ++j) {
            if (j == i) continue;
            const float Aj = std::fabs(SmallPolygon(&rectangles[5 * j]).signedArea());
            const float Aij = overlapArea(rectangles, P, i, j);
            // With areas 1000 and 400, an overlap of 100 passes, being above 50 and below 950 and
            // 380. An overlap of 390 does not, so a nearly contained rectangle stays a region of
            // its own. The test uses rectangle i as it was, not the corners gathered so far.
            const bool partial = (Aij > 0.05f * Ai || Aij > 0.05f * Aj) && Aij < 0.95f * Ai && Aij < 0.95f * Aj;
            if (!partial) continue;
            for (int k = 0; k < 4; ++k) corners.push_back(rectangles[5 * j + k]);
            // Collapse j so that it has no area of its own any more.
            rectangles[5 * j + 1] = rectangles[5 * j];
            // The corners now run back and forth on one line. The area is 0, so j's own turn is
            // skipped.
            rectangles[5 * j + 2] = rectangles[5 * j + 3];
        }
        regionFromCorners(params, regions, corners.data(), int32_t(corners.size()), spacing);
        ++made;
    }
    return made;
}

// Widens the corners, clamps them to the pass, moves them by the search rectangle's origin and
// appends the region. Exactly four corners keep their shape; more are replaced by their bounding
// box.
void regionFromCorners(const RegionFinderParams& params, CandidateRegionList& regions, const Point2f* corners,
                       int32_t cornerCount, int32_t spacing) {
    if (!corners || cornerCount < 4) return;
    Point2f c[4];
    if (cornerCount == 4) {
        Quad quad;
        for (int k = 0; k < 4; ++k) {
            quad.x[k] = corners[k].x;
            quad.y[k] = corners[k].y;
        }
        quad.computeCentroidAndSize();
        const float r = quad.meanCornerDistance;
        for (int k = 0; k < 4; ++k) {
            c[k] = corners[k];
            if (r > 0.0f) {
                const Point2f centre{quad.cx, quad.cy};
                // Moves the corner away from the centre in proportion, so that the mean distance
                // grows by one spacing: distance 50 and spacing 4 give a factor of 1.08. The check
                // on r avoids dividing by zero.
                c[k] = add(centre, mul(sub(corners[k], centre), (r + float(spacing)) / r));
            }
        }
    } else {
        float minU = corners[0].x, maxU = minU, minV = corners[0].y, maxV = minV;
        for (int32_t k = 1; k < cornerCount; ++k) {
            minU = std::min(minU, corners[k].x);
            maxU = std::max(maxU, corners[k].x);
            minV = std::min(minV, corners[k].y);
            maxV = std::max(maxV, corners[k].y);
        }
        // A merged box is widened by two spacings per side: with spacing 4, 10..90 becomes 2..98.
        const float g = 2.0f * float(spacing);
        minU -= g;
        minV -= g;
        maxU += g;
        maxV += g;
        c[0] = Point2f{minU, minV};
        c[1] = Point2f{maxU, minV};
        c[2] = Point2f{maxU, maxV};
        c[3] = Point2f{minU, maxV};
    }
    int32_t U, V;
    passExtents(params, U, V);
    // In a column pass quad.x carries the image's y and quad.y its x, so the origins swap as well.
    const float originU = params.rowPass ? params.searchRect.x0 : params.searchRect.y0;
    const float originV = params.rowPass ? params.searchRect.y0 : params.searchRect.x0;
    Quad quad;
    for (int k = 0; k < 4; ++k) {
        // The clamp limits are relative to the search rectangle, so clamping has to come before
        // the origin is added.
        const Point2f p = clampToPass(c[k], U, V);
        quad.x[k] = p.x + originU;
        quad.y[k] = p.y + originV;
    }
    // Clamping can shift corners unevenly, so centre, size and area are taken from the final ones.
    quad.computeCentroidAndSize();
    quad.computeArea();
    regions.push_back(CandidateRegion(quad, Point2f{1.0f, 0.0f}, int32_t(params.typicalRun)));
}
