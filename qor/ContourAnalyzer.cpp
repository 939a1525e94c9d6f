/*
 * Decides whether a window around a point holds a quadrilateral with two others nested in it. A
 * call traces the window's contours, reduces them to four-cornered polygons with ordered corners,
 * then compares these pair by pair until one passes. Nesting is judged from centres and sizes
 * alone, not from the outlines. The boundary map and the accepted list carry over between calls,
 * so reset() must come before a new frame's first window, or the earlier frame's map may be read
 * again.
 */
#include "qor/ContourAnalyzer.h"

#include <cmath>
#include <memory>

#include "qor/PolygonApproximation.h"

namespace {

constexpr int32_t kStorageContours = 100;
constexpr int32_t kStoragePoints = 5000;
constexpr int32_t kContourPoints = 5000;

// trunc(v) as an int32 for window bounds; NaN gives 0 and huge values saturate.
int32_t truncToInt(float v) {
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31; casting anything beyond the int32 range would be
    // undefined.
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// Window bound: negative values become 0, then at most limit.
int32_t windowBound(float v, int32_t limit) {
    int32_t t = truncToInt(v);
    if (t < 0) t = 0;
    if (t > limit) t = limit;
    return t;
}

}  // namespace

ContourAnalyzer::ContourAnalyzer() : storage(kStorageContours, kStoragePoints) {
    // All records or no analyser (it throws): without them it would find nothing.
    std::unique_ptr<Quad16[]> madeCandidates(new Quad16[kMaxQuads]);
    std::unique_ptr<Quad16[]> madeFound(new Quad16[kMaxQuads]);
    // The two arrays above stay in their smart pointers until this last allocation succeeds,
    // because the destructor does not run when a constructor throws.
    nestCounts = new uint16_t[kMaxQuads]();
    candidates = madeCandidates.release();
    found = madeFound.release();
}

ContourAnalyzer::~ContourAnalyzer() {
    polygon.release();
    scratch.release();
    delete[] candidates;
    delete[] found;
    delete[] nestCounts;
}

// Buffers and old records stay allocated; only the count and the map flag are cleared.
void ContourAnalyzer::reset() {
    foundCount = 0;
    planeReady = false;
}

float ContourAnalyzer::evaluateWindow(const qor::matrix<uint8_t>& image, float cx, float cy, float r,
                                      float maxDist) {
    // A call appends at most one record, so this check keeps the write to found in bounds. Once
    // full, calls return 0 until reset().
    if (foundCount > kMaxQuads - 1) return 0.0f;
    if (!candidates || !found || !nestCounts) return 0.0f;

    // The window, clipped to the image; columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
    const int32_t x0 = windowBound(cx - r, image.cols - 1), y0 = windowBound(cy - r, image.rows - 1);
    const int32_t x1 = windowBound(cx + r, image.cols - 1), y1 = windowBound(cy + r, image.rows - 1);

    if (!contoursReady) {
        // contoursReady stays false if either buffer fails, so the next call tries again.
        if (!polygon.reserve(kContourPoints) || !scratch.reserve(kContourPoints)) return 0.0f;
        contoursReady = true;
    }

    if (!findContours(storage, image, 10, planeReady, false, Point16(x0, y0), Point16(x1, y1))) return 0.0f;
    // Set only after a successful trace; a failed first window leaves the map to be built by the
    // next one.
    planeReady = true;

    // Convex, roughly square quadrilaterals of the window.
    int32_t n = 0;
    for (int32_t c = 0; c < storage.count; ++c) {
        Contour& contour = storage.contours[c];
        if (contour.count < 4) continue;
        // The tolerance grows with the trace: 200 steps give 8.
        approximatePolygon(contour, polygon, scratch, 0.04f * float(contour.length));
        if (n >= kMaxQuads || polygon.count != 4) continue;
        const Rect16 box = polygon.boundingBox();
        const float w = box.width(), h = box.height();
        if (!(w < 2.5f * h && h < 2.5f * w)) continue;
        const Point16* Q = polygon.points;
        if (!segmentsIntersect16(Q[0], Q[1], Q[2], Q[3])) continue;

        // Start at the bottom-right-most vertex and run clockwise on screen.
        int k = 0;
        for (int i = 1; i < 4; ++i) {
            const int32_t si = int32_t(Q[i].x) + Q[i].y, sk = int32_t(Q[k].x) + Q[k].y;
            if (si > sk || (si == sk && Q[i].y > Q[k].y)) k = i;
        }
        // With y pointing down, a positive cross product means clockwise on screen: (0,0), (10,0),
        // (10,10) gives 100. Products of 16-bit differences can exceed int32, hence int64.
        const int64_t o = int64_t(int32_t(Q[1].x) - Q[0].x) * (int32_t(Q[2].y) - Q[0].y) -
                          int64_t(int32_t(Q[1].y) - Q[0].y) * (int32_t(Q[2].x) - Q[0].x);
        // A step of 3 modulo 4 walks backwards, which reverses a counter-clockwise polygon.
        const int step = o > 0 ? 1 : 3;
        Quad16& q = candidates[n];
        for (int i = 0; i < 4; ++i) {
            const Point16 p = Q[(k + i * step) & 3];
            q.x[i] = p.x;
            q.y[i] = p.y;
        }
        q.computeArea();
        ++n;
    }
    if (n == 0) return 0.0f;

    for (int32_t i = 0; i < n; ++i) {
        candidates[i].computeCentroidAndSize();
        nestCounts[i] = 0;
    }
    const int32_t expected = truncToInt(r / 1.4142135f);

    // Accepts q when it has just been found to enclose two others and has the
    // expected size near the window's centre.
    auto nestAndTest = [&](int32_t q) {
        // Equality makes the test run once per quadrilateral, at its second enclosure; a third
        // does not repeat it.
        if (++nestCounts[q] != 2) return false;
        const Quad16& c = candidates[q];
        if (!(std::fabs(float(c.meanCornerDistance - expected)) < maxDist)) return false;
        return hypotf(cx - float(c.cx), cy - float(c.cy)) <= maxDist;
    };
    for (int32_t i = 0; i + 1 < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            const Quad16& a = candidates[i];
            const Quad16& b = candidates[j];
            const int32_t d = truncToInt(hypotf(float(int32_t(a.cx) - b.cx), float(int32_t(a.cy) - b.cy)));
            if (d > 16) continue;
            const int32_t s = int32_t(a.meanCornerDistance) - b.meanCornerDistance;
            int32_t accepted = -1;
            // The larger one encloses the smaller when their size difference exceeds the centre
            // offset and the ratio stays below 3. Sizes 30 and 20 with offset 4 count (10 > 4, 30
            // < 60); sizes 30 and 10 do not. nestAndTest comes last in the condition because it
            // changes the count.
            if (s > d) {
                if (a.meanCornerDistance < 3 * int32_t(b.meanCornerDistance) && nestAndTest(i)) accepted = i;
            } else if (s < -d && b.meanCornerDistance < 3 * int32_t(a.meanCornerDistance) && nestAndTest(j)) {
                accepted = j;
            }
            if (accepted >= 0) {
                found[foundCount++] = candidates[accepted];
                return candidates[accepted].area;
            }
        }
    return 0.0f;
}
