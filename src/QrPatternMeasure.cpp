// Measurement of the three finder patterns, the search around a seed point and
// the run-based alignment-pattern check.
#include <cmath>
#include <vector>

#include "QRPatternsDetector.h"
#include "QrFinderInternal.h"

namespace {

using qrfinder::cross;
using qrfinder::finite;
using qrfinder::length;

// Walks from `from` toward `to` one pixel per step along the major axis and
// returns the outer edge of the pattern there: the point halfway between the
// last dark and the first not-dark position at the second change from dark
// to not dark. Beyond the image border everything reads light, so a pattern
// whose outer ring the border cuts (a symbol printed without its quiet zone
// up to the image edge) ends there. A walk that leaves the image elsewhere
// or reaches `to` first measures no edge and returns `from`.
Point2f walkToOuterEdge(const qor::matrix<uint8_t>& image, Point2f from, Point2f to, uint8_t dark) {
    const Point2f d = to - from;
    const float steps = std::floor(std::fmax(std::fabs(d.x), std::fabs(d.y)));
    if (!(steps >= 1.0f)) return from;
    const Point2f step = d * (1.0f / std::fmax(std::fabs(d.x), std::fabs(d.y)));
    uint8_t v;
    bool wasDark = qrfinder::nearestPixel(image, from, v) && v == dark;
    int changes = 0;
    Point2f previous = from;
    for (int32_t i = 1; float(i) <= steps; ++i) {
        const Point2f pos = from + step * float(i);
        if (!qrfinder::nearestPixel(image, pos, v)) return wasDark && changes == 1 ? (previous + pos) * 0.5f : from;
        const bool isDark = v == dark;
        if (wasDark && !isDark && ++changes == 2) return (previous + pos) * 0.5f;
        wasDark = isDark;
        previous = pos;
    }
    return from;
}

void makeSegment(PatternEdgeSegment& s, Point2f a, Point2f b) {
    s.p[0] = a;
    s.p[1] = b;
    s.line = Line2D::fromPoints(a, b);
    const Point16 ra = roundPoint(a), rb = roundPoint(b);
    s.bounds = Rect16(minInt(ra.x, rb.x), minInt(ra.y, rb.y), maxInt(ra.x, rb.x), maxInt(ra.y, rb.y));
}

// The crossing of the line through p with direction d and the line through
// q and r; false when they are (nearly) parallel or the result is not finite.
bool intersect(Point2f p, Point2f d, Point2f q, Point2f r, Point2f& out) {
    const Point2f e = r - q;
    const float det = cross(d, e);
    const float scale = length(d) * length(e);
    if (!(scale > 0.0f) || !(std::fabs(det) > 1e-6f * scale)) return false;
    const float t = cross(q - p, e) / det;
    out = p + d * t;
    return finite(out);
}

Point2f mid(Point2f a, Point2f b) { return (a + b) * 0.5f; }

Point2f rounded(Point2f p) { return {std::floor(p.x + 0.5f), std::floor(p.y + 0.5f)}; }

}  // namespace

void QRPatternsDetector::measurePatternEdges(const qor::matrix<uint8_t>& image, const QrFinderCandidate& a,
                                             const QrFinderCandidate& b, PatternEdgeSegment& inner,
                                             PatternEdgeSegment& outer) const {
    const Point2f ca = centreOf(a), cb = centreOf(b);
    const uint8_t dark = patternBrightness;
    makeSegment(inner, walkToOuterEdge(image, ca, cb, dark), walkToOuterEdge(image, cb, ca, dark));
    makeSegment(outer, walkToOuterEdge(image, ca, ca * 2.0f - cb, dark), walkToOuterEdge(image, cb, cb * 2.0f - ca, dark));
}

bool QRPatternsDetector::measurePatterns(const qor::matrix<uint8_t>& image, QrFinderCandidate* records,
                                         PatternGeometry& g) {
    if (!records || !qrfinder::usableImage(image)) return false;
    // E[r][n]: the unrounded edge point n of record r.
    Point2f E[3][9] = {};
    struct Pair {
        int a, b;
        int innerA, innerB, outerA, outerB;
    };
    static const Pair kPairs[3] = {{0, 1, 1, 7, 7, 1}, {1, 2, 5, 3, 3, 5}, {2, 0, 6, 2, 2, 6}};
    for (const Pair& pr : kPairs) {
        PatternEdgeSegment inner, outer;
        measurePatternEdges(image, records[pr.a], records[pr.b], inner, outer);
        E[pr.a][pr.innerA] = inner.p[0];
        E[pr.b][pr.innerB] = inner.p[1];
        E[pr.a][pr.outerA] = outer.p[0];
        E[pr.b][pr.outerB] = outer.p[1];
        records[pr.a].points[pr.innerA] = rounded(inner.p[0]);
        records[pr.b].points[pr.innerB] = rounded(inner.p[1]);
        records[pr.a].points[pr.outerA] = rounded(outer.p[0]);
        records[pr.b].points[pr.outerB] = rounded(outer.p[1]);
    }

    // Corner points from the rounded edge points.
    {
        Point2f* p = records[1].points;
        const Point2f c = centreOf(records[1]);
        const Point2f p0 = c + mid(p[1], p[3]) - mid(p[7], p[5]);
        const Point2f p2 = c + mid(p[1], p[5]) - mid(p[7], p[3]);
        const Point2f p6 = c + mid(p[7], p[3]) - mid(p[1], p[5]);
        const Point2f p8 = c + mid(p[7], p[5]) - mid(p[1], p[3]);
        p[0] = p0;
        p[2] = p2;
        p[6] = p6;
        p[8] = p8;
    }
    {
        Point2f* p = records[0].points;
        const Point2f u = (p[1] - p[2]) * 0.5f, w = (p[6] - p[7]) * 0.5f;
        p[0] = p[1] + u + w;
        p[8] = p[7] - u - w;
    }
    {
        Point2f* p = records[2].points;
        const Point2f u = (p[5] - p[2]) * 0.5f, w = (p[6] - p[3]) * 0.5f;
        p[8] = p[5] + u + w;
        p[0] = p[3] - u - w;
    }

    // The outline from the unrounded points. Degenerate measurements (for
    // example an edge walk that found no edge) can make two lines parallel:
    // the measurement fails then.
    const Point2f topRow = E[1][3] - E[2][5];
    const Point2f leftColumn = E[0][7] - E[1][1];
    const Point2f d0 = E[2][2], d1 = E[0][6];
    if (!intersect(E[0][7], topRow, d0, d1, g.bottomLeft) || !intersect(E[0][1], topRow, d0, d1, g.bottomLeftInner) ||
        !intersect(E[2][5], leftColumn, d0, d1, g.topRight) || !intersect(E[2][3], leftColumn, d0, d1, g.topRightInner))
        return false;
    const Point2f c1 = centreOf(records[1]);
    const Point2f v = E[1][1] - E[1][7];
    const Point2f h = E[1][3] - E[1][5];
    g.topLeft = c1 + (v + h) * 0.5f;
    g.topLeftInner = c1 - (v + h) * 0.5f;
    g.fourthCorner = (g.topRight + g.bottomLeft - (E[1][1] - E[0][7]) + (E[2][5] - E[1][3])) * 0.5f;

    auto widthOf = [](Point2f d) { return qrfinder::toInt(length(d)); };
    const Point2f a0 = E[0][7] - E[0][1];
    records[0].setSizePair(widthOf(a0), widthOf(a0 + (g.bottomLeftInner - g.bottomLeft)));
    records[1].setSizePair(widthOf(v), widthOf(h));
    const Point2f b2 = E[2][5] - E[2][3];
    records[2].setSizePair(widthOf(b2 + (g.topRightInner - g.topRight)), widthOf(b2));

    // The bottom-right alignment pattern is predicted one top-left pattern
    // width inside the outer corner along the rows and the columns.
    const Point2f predicted = g.fourthCorner + h + v;
    if (!finite(predicted)) return false;
    QrFinderCandidate& r3 = records[3];
    r3.clear();
    r3.setCentre({predicted.x + 0.5f, predicted.y + 0.5f}, 10);
    r3.sizeSum = qrfinder::roundToInt(10.0f * (records[0].meanSize() + records[1].meanSize() + records[2].meanSize()) / 7.0f);
    r3.sizeCount = 10;

    const int32_t s0 = records[0].roundedSize(), s1 = records[1].roundedSize(), s2 = records[2].roundedSize();
    const int32_t m = minInt(s0, minInt(s1, s2));
    return absDiffInt(s0, s1) < m && absDiffInt(s1, s2) < m && absDiffInt(s2, s0) < m;
}

namespace {

// Length of the run of pixels of the given darkness from (x, y) in steps of
// (dx, dy), at most limit + 1 pixels; stops at the image's border.
int32_t runLength(const qor::matrix<uint8_t>& image, int32_t x, int32_t y, int32_t dx, int32_t dy, bool wantDark,
                  uint8_t dark, int32_t limit) {
    int32_t n = 0;
    while (n <= limit && qrfinder::inside(image, x, y) && (qrfinder::pixel(image, x, y) == dark) == wantDark) {
        ++n;
        x += dx;
        y += dy;
    }
    return n;
}

// 3t > 2s and 2t < 3s: a total near the expected three modules.
bool nearSize(int32_t t, int32_t s) { return 3 * t > 2 * s && 2 * t < 3 * s; }

}  // namespace

bool QRPatternsDetector::checkAlignmentPattern(const qor::matrix<uint8_t>& image, QrFinderCandidate& record) const {
    if (!qrfinder::usableImage(image)) return false;
    const int32_t H = image.rows, W = image.cols;
    const int32_t s = record.roundedSize();
    const int32_t cx = record.roundedX(), cy = record.roundedY();
    const int32_t k = alignmentSteps[0], k4 = alignmentSteps[3];
    const int32_t wx0 = maxInt(cx - (s + 1), 0), wx1 = minInt(cx + s + 1, W);
    const int32_t wy0 = maxInt(cy - (s + 1), 0), wy1 = minInt(cy + s + 1, H);
    if (wx1 <= wx0 || wy1 <= wy0 || s <= 0) return false;
    const uint8_t dark = patternBrightness;

    std::vector<QrFinderCandidate> local;
    local.reserve(kPoolSize);
    std::vector<int32_t> runStart, runLen;
    for (int32_t y = wy0; y < wy1; ++y) {
        const uint8_t* row = image.row(y);
        runStart.clear();
        runLen.clear();
        for (int32_t x = wx0; x < wx1;) {
            const int32_t start = x;
            while (x < wx1 && row[x] == row[start]) ++x;
            runStart.push_back(start);
            runLen.push_back(x - start);
        }
        const int32_t runs = int32_t(runStart.size());
        for (int32_t i = 0; i + 2 < runs; ++i) {
            if (row[runStart[i]] == dark) continue;  // a light, dark, light sequence
            const int32_t a = runLen[i], b = runLen[i + 1], c = runLen[i + 2];
            if (!(2 * a <= 3 * b && 3 * a >= 2 * b && a + b >= k && a + b <= k4)) continue;
            if (!(2 * c <= 3 * b && 3 * c >= 2 * b && b + c >= k && b + c <= k4)) continue;
            if (!nearSize(a + b + c, s)) break;  // the row is left

            // The column through the middle of the dark run, then both
            // diagonals through the middle of the dark run found in the column
            // (so that they cross the centre module through its centre).
            QrFinderCandidate cand;
            cand.setSize(a + b + c);
            cand.setXRun(runStart[i + 1], b, 2);
            bool ok = true;
            const int32_t mx = runStart[i + 1] + b / 2;
            int32_t my = y;
            static const int32_t kDirections[3][2] = {{0, 1}, {1, 1}, {-1, 1}};
            for (const auto& d : kDirections) {
                const int32_t upDark = runLength(image, mx, my, -d[0], -d[1], true, dark, W + H);
                const int32_t downDark = runLength(image, mx, my, d[0], d[1], true, dark, W + H);
                const int32_t centre = upDark + downDark - 1;
                const int32_t before = runLength(image, mx - d[0] * upDark, my - d[1] * upDark, -d[0], -d[1], false,
                                                 dark, 2 * k);
                const int32_t after = runLength(image, mx + d[0] * downDark, my + d[1] * downDark, d[0], d[1], false,
                                                dark, 2 * k);
                const int32_t t = before + centre + after;
                if (!(k <= 2 * before && before <= 2 * k && k <= 2 * after && after <= 2 * k && nearSize(t, s))) {
                    ok = false;
                    break;
                }
                cand.addSize(t);
                if (d[0] == 0) {
                    const int32_t top = my - (upDark - 1);
                    cand.setYRun(top, centre, 2);
                    my = top + centre / 2;
                }
            }
            if (ok) {
                bool merged = false;
                for (QrFinderCandidate& l : local)
                    if (absDiffInt(l.roundedX(), cand.roundedX()) < k && absDiffInt(l.roundedY(), cand.roundedY()) < k) {
                        l.absorb(cand);
                        merged = true;
                        break;
                    }
                if (!merged && int32_t(local.size()) < kPoolSize) local.push_back(cand);
            }
            ++i;  // the scan resumes with the light run after the dark one
        }
    }
    if (local.empty()) return false;

    size_t best = 0;
    int64_t bestDistance = -1;
    const int64_t limit = int64_t(4 * s) * (4 * s);
    for (size_t i = 0; i < local.size(); ++i) {
        const int64_t dx = local[i].roundedX() - cx, dy = local[i].roundedY() - cy;
        const int64_t d2 = dx * dx + dy * dy;
        if (d2 < limit && (bestDistance < 0 || d2 < bestDistance)) {
            best = i;
            bestDistance = d2;
        }
    }
    record.assign(local[best]);
    return true;
}

bool QRPatternsDetector::findCentersNearSeed(const qor::matrix<uint8_t>& image, Point16 seed) {
    patternCount = 0;
    if (!patterns || !qrfinder::usableImage(image)) return false;
    const int32_t H = image.rows, W = image.cols;
    int32_t D = 85;
    for (;;) {
        const int32_t x0 = maxInt(seed.x - D / 2, 0), x1 = minInt(seed.x + D / 2, W);
        const int32_t y0 = maxInt(seed.y - D / 2, 0), y1 = minInt(seed.y + D / 2, H);
        const Point2f region[4] = {{float(x0), float(y1)}, {float(x0), float(y0)}, {float(x1), float(y0)},
                                   {float(x1), float(y1)}};
        const int32_t n = findPatterns(image, region, 0);
        PatternLayout layout;
        layout.setup(contourAnalyzer, patterns, n, float(meanPatternSize));

        float quality[kPoolSize];
        float contour[kPoolSize];
        bool usable[kPoolSize];
        for (int32_t i = 0; i < n; ++i) {
            const int32_t si = patterns[i].roundedSize();
            const float q = si > 0 ? float(patterns[i].hits) * 2.3333333f / float(si) : 0.0f;
            quality[i] = q > 0.0f ? std::fmin(q, 1.0f / q) : 0.0f;
            usable[i] = quality[i] >= 0.5f;
            contour[i] = -1.0f;
        }

        float best = 1000.0f;
        int32_t bi = -1, bj = -1, bk = -1;
        float bestMean = 0.0f;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = i + 1; j < n && usable[i]; ++j)
                for (int32_t k = j + 1; k < n && usable[i] && usable[j]; ++k) {
                    if (!usable[k] || !sameCentreValue(layout, image, i, j, k)) continue;
                    int32_t a = i, b = j, c = k;
                    if (!orderTriple(layout, a, b, c)) continue;
                    const float t = triangleScore(layout, a, b, c, seed);
                    const float si = float(patterns[i].roundedSize()), sj = float(patterns[j].roundedSize()),
                                sk = float(patterns[k].roundedSize());
                    const float mu = (si + sj + sk) / 3.0f;
                    const float var = (si * si + sj * sj + sk * sk) / 3.0f - mu * mu;
                    const float sigma = std::sqrt(std::fmax(var, 0.0f));
                    const float total = (100.0f * sigma / mu + 1.0f) * (3.0f / (quality[i] + quality[j] + quality[k])) *
                                        (4.0f / mu + 1.0f) * t;
                    if (!(total > 0.0f && total < 10.0f && total < best)) continue;

                    // The seed must lie inside the outline the three patterns span.
                    const Point16 ca(patterns[a].roundedX(), patterns[a].roundedY());
                    const Point16 cb(patterns[b].roundedX(), patterns[b].roundedY());
                    const Point16 cc(patterns[c].roundedX(), patterns[c].roundedY());
                    const Point2f dir{float(cc.x - ca.x), float(cc.y - ca.y)};
                    const Point2f wf = dir * (mu / 1.44f / length(dir));
                    const Point16 w(qrfinder::roundToInt(wf.x), qrfinder::roundToInt(wf.y));
                    Quad16 q;
                    const Point16 corners[3] = {ca - w, cb + Point16(w.y, -w.x), cc + w};
                    for (int e = 0; e < 3; ++e) {
                        q.x[e] = corners[e].x;
                        q.y[e] = corners[e].y;
                    }
                    q.x[3] = int16_t(corners[0].x + corners[2].x - corners[1].x);
                    q.y[3] = int16_t(corners[0].y + corners[2].y - corners[1].y);
                    q.computeCentroidAndSize();
                    q.computeArea();
                    if (!q.contains(seed.x, seed.y)) continue;

                    bool allPass = true;
                    for (int32_t r : {a, b, c}) {
                        if (contour[r] < 0.0f) contour[r] = evaluatePatternContours(layout, image, r);
                        if (contour[r] < 0.001f) {
                            usable[r] = false;
                            allPass = false;
                        }
                    }
                    if (!allPass) continue;
                    best = total;
                    bi = a;
                    bj = b;
                    bk = c;
                    bestMean = mu;
                }

        if (bi >= 0) {
            const QrFinderCandidate chosen[3] = {patterns[bi], patterns[bj], patterns[bk]};
            for (int e = 0; e < 3; ++e) patterns[e].assign(chosen[e]);
            patternCount = 3;
            meanPatternSize = int32_t(bestMean);
            layout.release();
            return true;
        }
        layout.release();
        if (x0 == 0 && y0 == 0 && x1 >= W && y1 >= H) {
            patternCount = 0;
            return false;
        }
        D = int32_t(float(D) * 1.5f);
    }
}
