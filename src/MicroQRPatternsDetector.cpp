#include "MicroQRPatternsDetector.h"

#include <algorithm>
#include <cmath>

#include "qor/PolygonApproximation.h"
#include "qor/numeric.h"

namespace {

using Image = qor::matrix<uint8_t>;

// Edge fits: at most this many points and refits, and how far inside the
// fitted edge (pixels) a boundary point may lie and still count.
constexpr int kMaxPoints = 17;
constexpr int kEdgePasses = 4;
constexpr float kInsideTolerance = 1.0f;
// Further half sizes of the contour window around the finder, in pattern sizes.
constexpr float kContourWindows[3] = {1.2f, 0.85f, 1.35f};
// Refinements of the four edges through the quadrilateral of the last fit.
constexpr int kRefinePasses = 2;

// The image's far bounds for pixelAt: its width and height less half a pixel.
struct PixelLimits {
    float x, y;
    explicit PixelLimits(const Image& image) : x(float(image.cols) - 0.5f), y(float(image.rows) - 0.5f) {}
};

// The pixel nearest to p; false outside the image.
inline bool pixelAt(const Image& image, const PixelLimits& limits, Point2f p, int32_t& x, int32_t& y) {
    if (!(p.x > -0.5f && p.y > -0.5f && p.x < limits.x && p.y < limits.y)) return false;
    // p.x + 0.5 and p.y + 0.5 are not negative here, where truncation is floor.
    x = int32_t(p.x + 0.5f);
    y = int32_t(p.y + 0.5f);
    return image.inside(y, x);
}

inline bool pixelAt(const Image& image, Point2f p, int32_t& x, int32_t& y) {
    return pixelAt(image, PixelLimits(image), p, x, y);
}

inline bool inside(const Image& image, Point2f p) {
    int32_t x, y;
    return pixelAt(image, p, x, y);
}

// Dark (0) and inside the image.
inline bool darkAt(const Image& image, Point2f p) {
    int32_t x, y;
    return pixelAt(image, p, x, y) && image(y, x) == 0;
}


inline Point2f roundedPoint(Point2f p) { return {std::floor(p.x + 0.5f), std::floor(p.y + 0.5f)}; }

// The centre of the last dark pixel from q (dark) along the unit step dir,
// within limit steps; false when the run does not end in a light pixel by then.
bool boundaryAlong(const Image& image, Point2f q, Point2f dir, int limit, Point2f& boundary) {
    Point2f last = q;
    for (int k = 0; k < limit; ++k) {
        const Point2f next = last + dir;
        int32_t x, y;
        if (!pixelAt(image, next, x, y)) return false;
        if (image(y, x) != 0) {
            boundary = roundedPoint(last);
            return true;
        }
        last = next;
    }
    return false;
}

// The outer edge of the symbol through its boundary pixels. No boundary pixel
// lies beyond the edge (the quiet zone is light), but some lie inside it, where
// a probe met a light module first; so the line is refitted on the points not
// more than a pixel inside it until the set settles, and placed half a pixel
// beyond them. outward: a direction out of the symbol. False for fewer than two
// points.
bool fitEdgeLine(const Point2f* points, int count, Point2f outward, Line2D& line) {
    if (count < 2 || count > kMaxPoints) return false;
    Point2f kept[kMaxPoints];
    for (int i = 0; i < count; ++i) kept[i] = points[i];
    int keptCount = count;
    for (int pass = 0; pass < kEdgePasses; ++pass) {
        if (!fitLineRobust(line, kept, keptCount, 0, 0.0f) || !(std::fabs(line.a) + std::fabs(line.b) > 0.0f))
            return false;
        const float sign = line.a * outward.x + line.b * outward.y >= 0.0f ? 1.0f : -1.0f;
        Point2f next[kMaxPoints];
        int nextCount = 0;
        for (int i = 0; i < count; ++i)
            if (sign * (line.a * points[i].x + line.b * points[i].y + line.c) >= -kInsideTolerance)
                next[nextCount++] = points[i];
        if (nextCount == keptCount || nextCount < 2) break;
        for (int i = 0; i < nextCount; ++i) kept[i] = next[i];
        keptCount = nextCount;
    }
    // The edge itself lies on average half a pixel beyond the centres of the
    // last dark pixels.
    const float sign = line.a * outward.x + line.b * outward.y >= 0.0f ? 1.0f : -1.0f;
    line.c -= sign * 0.5f;
    return true;
}

// The line through p parallel to l.
Line2D parallelThrough(const Line2D& l, Point2f p) { return Line2D{l.a, l.b, -(l.a * p.x + l.b * p.y)}; }

// The crossing of two lines; false when they are (nearly) parallel.
bool crossingPoint(const Line2D& p, const Line2D& q, Point2f& out) {
    const Vector3f h = homogeneousCross(p, q);
    const float scale = (std::fabs(p.a) + std::fabs(p.b)) * (std::fabs(q.a) + std::fabs(q.b));
    if (!(std::fabs(h.z) > 1e-4f * scale)) return false;
    out = {h.x / h.z, h.y / h.z};
    return std::isfinite(out.x) && std::isfinite(out.y);
}

// The projective map of the unit square onto a quadrilateral: (0, 0), (1, 0),
// (1, 1), (0, 1) to corners 0, 1, 2, 3.
struct QuadMap {
    float h[8];
    bool set(const Point2f c[4]) {
        const float sx = c[0].x - c[1].x + c[2].x - c[3].x, sy = c[0].y - c[1].y + c[2].y - c[3].y;
        const float dx1 = c[1].x - c[2].x, dx2 = c[3].x - c[2].x, dy1 = c[1].y - c[2].y, dy2 = c[3].y - c[2].y;
        const float den = dx1 * dy2 - dx2 * dy1;
        if (!(std::fabs(den) > 1e-6f)) return false;
        const float g = (sx * dy2 - dx2 * sy) / den, k = (dx1 * sy - sx * dy1) / den;
        const float v[8] = {c[1].x - c[0].x + g * c[1].x, c[3].x - c[0].x + k * c[3].x, c[0].x,
                            c[1].y - c[0].y + g * c[1].y, c[3].y - c[0].y + k * c[3].y, c[0].y, g, k};
        for (int i = 0; i < 8; ++i) h[i] = v[i];
        return true;
    }
    Point2f at(float u, float v) const {
        const float w = h[6] * u + h[7] * v + 1.0f;
        return {(h[0] * u + h[1] * v + h[2]) / w, (h[3] * u + h[4] * v + h[5]) / w};
    }
};

// The crossing of two lines as the nearest pixel inside the image (exact: the
// crossing itself); false for (nearly) parallel lines or a crossing outside
// the image.
bool crossing(const Line2D& p, const Line2D& q, const Image& image, uint16_t& x, uint16_t& y, Point2f& exact) {
    if (!crossingPoint(p, q, exact)) return false;
    const Point2f c = roundedPoint(exact);
    if (!(c.x >= 0.0f && c.y >= 0.0f && c.x < float(image.cols) && c.y < float(image.rows))) return false;
    x = uint16_t(c.x);
    y = uint16_t(c.y);
    return true;
}

// Refits the four edges (top, right, bottom, left in the symbol's frame: the
// first timing edge, the far edge beyond it, the far edge beyond the second,
// the second timing edge) through the boundary pixels outside the dark modules
// of the outer rows and columns, probed at the module centres that the
// quadrilateral of the current edges gives. An edge with fewer than two points
// stays. False when the current edges give no quadrilateral.
bool refineEdges(const Image& image, int n, Line2D edges[4]) {
    Point2f c[4];
    for (int i = 0; i < 4; ++i)
        if (!crossingPoint(edges[(i + 3) % 4], edges[i], c[i])) return false;
    QuadMap map;
    if (!map.set(c)) return false;
    const float cell = 1.0f / float(n);
    for (int e = 0; e < 4; ++e) {
        Point2f points[kMaxPoints];
        int count = 0;
        Point2f outward{0.0f, 0.0f};
        for (int k = 0; k < n; ++k) {
            const float along = (float(k) + 0.5f) * cell;
            float u, v, uo, vo;
            switch (e) {
                case 0: u = along, v = 0.5f * cell, uo = along, vo = 0.0f; break;
                case 1: u = 1.0f - 0.5f * cell, v = along, uo = 1.0f, vo = along; break;
                case 2: u = along, v = 1.0f - 0.5f * cell, uo = along, vo = 1.0f; break;
                default: u = 0.5f * cell, v = along, uo = 0.0f, vo = along; break;
            }
            const Point2f centre = map.at(u, v), outer = map.at(uo, vo);
            const Point2f d = outer - centre;
            const float half = hypot2(d);
            if (!(half > 0.5f) || !darkAt(image, centre)) continue;
            outward = d * (1.0f / half);
            Point2f boundary;
            if (boundaryAlong(image, centre, outward, int(std::ceil(2.0f * half)), boundary))
                points[count++] = boundary;
        }
        Line2D line;
        if (fitEdgeLine(points, count, outward, line)) edges[e] = line;
    }
    return true;
}

}  // namespace

void MicroQRPatternsDetector::EdgeSegment::set(Point2f a, Point2f b, const Line2D& l) {
    start = a;
    end = b;
    length = hypot2(b - a);
    line = l;
    bounds.make(int32_t(std::floor(minFloat(a.x, b.x))), int32_t(std::floor(minFloat(a.y, b.y))),
                int32_t(std::floor(maxFloat(a.x, b.x))) + 1, int32_t(std::floor(maxFloat(a.y, b.y))) + 1);
}

MicroQRPatternsDetector::MicroQRPatternsDetector() : QRPatternsDetector() { patternLimit = 1; }

MicroQRPatternsDetector::~MicroQRPatternsDetector() {}

bool MicroQRPatternsDetector::detectMicroQR(const Image& image, Point2f* region) {
    Point2f whole[4] = {{0.0f, float(image.rows)}, {0.0f, 0.0f}, {float(image.cols), 0.0f},
                        {float(image.cols), float(image.rows)}};
    rayOutline = false;
    if (findPatterns(image, region ? region : whole, 1) != 1) return false;
    const QrFinderCandidate& found = patterns[0];
    if (region) region[0] = {float(found.xSum) / float(found.xWeight), float(found.ySum) / float(found.yWeight)};

    PatternLayout layout;
    layout.setup(contourAnalyzer, patterns, patternCount, float(meanPatternSize));
    // The finder's outer square, which the frame fit starts from: the window of the
    // pattern's size first, then somewhat larger and smaller ones (the outline's
    // polygon depends on where the window cuts the neighbouring modules).
    if (evaluatePatternContours(layout, image, 0) <= 0.0f && contourAnalyzer) {
        const Point2f c = found.exactCentre();
        const float size = found.meanSize();
        bool kept = false;
        for (float f : kContourWindows) {
            contourAnalyzer->reset();
            if (contourAnalyzer->evaluateWindow(image, c.x, c.y, f * size, f * size * 3.0f / 14.0f) > 0.0f) {
                kept = true;
                break;
            }
        }
        if (!kept) keepOutlineQuad(image, c, size);
        if (contourAnalyzer->foundCount < 1) keepRayOutlineQuad(image, c - Point2f{0.5f, 0.5f}, size);
    }
    const int fitted = fitPatternLayout(layout, image, false);
    layout.release();
    return fitted == 0;
}

void MicroQRPatternsDetector::keepOutlineQuad(const Image& image, Point2f centre, float size) {
    ContourAnalyzer& an = *contourAnalyzer;
    if (!an.found) return;
    an.reset();
    an.evaluateWindow(image, centre.x, centre.y, kContourWindows[0] * size, 0.0f);  // traces the window's contours
    if (!an.polygon.points || !an.scratch.points) return;
    const float expected = size / std::sqrt(2.0f), tolerance = size * 3.0f / 14.0f;
    float best = tolerance;
    for (int32_t i = 0; i < an.storage.count; ++i) {
        Contour& contour = an.storage.contours[i];
        if (contour.count < 4) continue;
        approximatePolygon(contour, an.polygon, an.scratch, 0.04f * float(contour.length));
        if (an.polygon.count != 4) continue;
        const Point16* v = an.polygon.points;
        if (!segmentsIntersect16(v[0], v[1], v[2], v[3])) continue;
        Quad16 quad;
        for (int k = 0; k < 4; ++k) {
            quad.x[k] = v[k].x;
            quad.y[k] = v[k].y;
        }
        quad.computeCentroidAndSize();
        const float err = std::fabs(float(quad.meanCornerDistance) - expected);
        if (!(err < best) || hypot2(Point2f{float(quad.cx), float(quad.cy)} - centre) > tolerance) continue;
        quad.computeArea();
        best = err;
        an.found[0] = quad;
        an.foundCount = 1;
    }
}

bool MicroQRPatternsDetector::keepRayOutlineQuad(const Image& image, Point2f centre, float size) {
    ContourAnalyzer& an = *contourAnalyzer;
    if (!an.found || !(size >= 7.0f)) return false;
    const float m = size / 7.0f;
    // Along each ray: the dark core, the light ring, the dark ring, then the
    // light separator or quiet zone, all within the reach of the pattern's
    // corner (half a diagonal) and some tolerance.
    constexpr int kRays = 72;
    constexpr float kStep = 0.5f;
    const float reach = 3.5f * 1.4142136f * m * 1.3f + 1.0f;
    Point2f boundary[kRays];
    bool valid[kRays];
    int validCount = 0;
    const PixelLimits limits(image);
    for (int k = 0; k < kRays; ++k) {
        const float angle = 6.2831853f * float(k) / float(kRays);
        const Point2f dir{std::cos(angle), std::sin(angle)};
        int phase = 0;  // 0 core, 1 light ring, 2 dark ring
        float lastDark = 0.0f;
        valid[k] = false;
        for (float t = 0.0f; t <= reach; t += kStep) {
            int32_t x, y;
            if (!pixelAt(image, limits, centre + dir * t, x, y)) break;
            const bool dark = image(y, x) == 0;
            if (phase == 0 && !dark) {
                phase = 1;
            } else if (phase == 1 && dark) {
                phase = 2;
            } else if (phase == 2 && !dark) {
                valid[k] = true;
                break;
            }
            if (dark) lastDark = t;
        }
        if (!valid[k]) continue;
        boundary[k] = centre + dir * lastDark;
        ++validCount;
    }
    if (validCount < kRays / 2) return false;

    // The edge direction, modulo a quarter turn, from the boundary's tangents.
    float c4 = 0.0f, s4 = 0.0f;
    for (int k = 0; k < kRays; ++k) {
        const int prev = (k + kRays - 1) % kRays, next = (k + 1) % kRays;
        if (!valid[k] || !valid[prev] || !valid[next]) continue;
        const Point2f t = boundary[next] - boundary[prev];
        const float len = hypot2(t);
        if (!(len > 0.0f)) continue;
        const float a = std::atan2(t.y, t.x);
        c4 += len * std::cos(4.0f * a);
        s4 += len * std::sin(4.0f * a);
    }
    if (!(std::fabs(c4) + std::fabs(s4) > 0.0f)) return false;
    const float phi = 0.25f * std::atan2(s4, c4);

    // Each side through the median of the boundary points within 30 degrees of
    // its normal (the corners left out).
    Line2D sides[4];
    const float expected = 3.5f * m;
    for (int j = 0; j < 4; ++j) {
        const float na = phi + 1.5707963f * float(j);
        const Point2f n{std::cos(na), std::sin(na)};
        float offsets[kRays];
        int count = 0;
        for (int k = 0; k < kRays; ++k) {
            if (!valid[k]) continue;
            const Point2f d = boundary[k] - centre;
            const float r = hypot2(d);
            if (!(r > 0.0f) || (d.x * n.x + d.y * n.y) < 0.8660254f * r) continue;
            offsets[count++] = d.x * n.x + d.y * n.y;
        }
        if (count < 3) return false;
        std::sort(offsets, offsets + count);
        const float o = offsets[count / 2];
        if (!(o > 0.6f * expected && o < 1.5f * expected)) return false;
        sides[j] = Line2D{n.x, n.y, -(n.x * centre.x + n.y * centre.y) - o};
    }
    Quad16 quad;
    for (int j = 0; j < 4; ++j) {
        Point2f corner;
        if (!crossingPoint(sides[j], sides[(j + 1) % 4], corner)) return false;
        const Point2f rounded = roundedPoint(corner);
        if (!inside(image, rounded)) return false;
        quad.x[j] = int16_t(rounded.x);
        quad.y[j] = int16_t(rounded.y);
    }
    quad.computeCentroidAndSize();
    quad.computeArea();
    an.found[0] = quad;
    an.foundCount = 1;
    rayOutline = true;
    return true;
}

int MicroQRPatternsDetector::countTimingModules(const Image& image, Point2f a, Point2f b, Point2f z, Point2f& end,
                                                Point2f* edgePoints, int* edgeCount, float slack) const {
    int kept = 0;
    if (edgeCount) *edgeCount = 0;
    const Point2f d = b - a;
    const float len = hypot2(d);
    if (!(len >= 7.0f)) return 0;
    const float m = len / 7.0f;
    const Point2f u = d * (1.0f / len);
    Point2f s = d * (1.0f / 7.0f);
    // The pixel grid changes a run by up to a pixel: slack only for modules of
    // less than four pixels, where that pixel is a quarter of a pitch or more.
    if (!(m < 4.0f)) slack = 0.0f;

    // The timing pattern runs along the symbol's outer edge with the light quiet
    // zone beyond it. Each probe is moved across the edge to half a module inside
    // the outer boundary, so that the walk keeps to the modules' centre line when
    // the finder's corners are a little off or the symbol is in perspective; the
    // boundary pixels found on the way are the points of the outer edge.
    Point2f out{-u.y, u.x};
    if (out.x * (z.x - a.x) + out.y * (z.y - a.y) > 0.0f) out = out * -1.0f;
    const int acrossLimit = int(std::ceil(1.5f * m));
    auto keep = [&](Point2f q) {
        if (edgePoints && kept < kMaxEdgePoints) edgePoints[kept++] = q;
    };
    auto recentre = [&](Point2f q) {
        Point2f boundary;
        if (!boundaryAlong(image, q, out, acrossLimit, boundary)) return q;
        keep(boundary);
        return boundary + out * (0.5f - 0.5f * m);
    };
    // The outer row of the finder.
    for (int k = 1; k <= 5; ++k) {
        const Point2f q = a + s * (float(k) + 0.5f) - out * (0.5f * m);
        Point2f boundary;
        if (darkAt(image, q) && boundaryAlong(image, q, out, acrossLimit, boundary)) keep(boundary);
    }

    // From the centre of the finder's corner module at b to the finder's outer end.
    Point2f p = b - (b - z) * (1.0f / 7.0f);
    if (darkAt(image, p)) {
        const Point2f moved = recentre(p);
        if (darkAt(image, moved)) p = moved;
    }
    end = p;
    // Up to two modules: the separator beyond the finder stops the walk, and the
    // corner of the finder's outline may lie a little inside the pattern.
    for (int k = 1; k <= int(2.0f * m) && darkAt(image, p + u * float(k)); ++k) end = p + u * float(k);

    // Each dark timing module adds 2 (itself and the light one before it). The
    // probe goes from the centre of one dark module two pitches on; the pitch is
    // re-measured between the centres of successive dark runs.
    int count = 7;
    const int runLimit = int(2.0f * m);
    Point2f centre = end - u * (0.5f * m - 0.5f);  // the finder's last module
    p = centre + s * 2.0f;
    // A probe that misses its module by up to 0.45 pitch along the edge or a
    // pixel across it (low resolution) still finds it; beyond the last module
    // only the light quiet zone is in reach.
    auto nearestDark = [&](Point2f q, Point2f& found) {
        // With slack (modules of two pixels) the probe reaches a pixel at least.
        const int reach = slack > 0.0f ? maxInt(1, int(0.45f * hypot2(s))) : int(0.45f * hypot2(s));
        for (int k = 0; k <= reach; ++k)
            for (int side = 0; side < 3; ++side)
                for (float sign : {1.0f, -1.0f}) {
                    const float lateral = side == 0 ? 0.0f : side == 1 ? 1.0f : -1.0f;
                    const Point2f c = q + u * (sign * float(k)) + out * lateral;
                    if (darkAt(image, c)) {
                        found = c;
                        return true;
                    }
                }
        return false;
    };
    while (inside(image, p) && nearestDark(p, p)) {
        const Point2f moved = recentre(p);
        if (darkAt(image, moved)) p = moved;  // near a module's corner the move may leave it
        // The dark run through p: back to its start, then forward to its end.
        Point2f runStart = p;
        for (int k = 0; k < runLimit && darkAt(image, runStart - u); ++k) runStart = runStart - u;
        Point2f runEnd = runStart;
        int r = 1;
        bool closed = false;
        for (; r < runLimit; ++r) {
            const Point2f next = runEnd + u;
            int32_t x, y;
            if (!pixelAt(image, next, x, y)) break;
            if (image(y, x) != 0) {
                closed = true;
                break;
            }
            runEnd = next;
        }
        const Point2f runCentre = (runStart + runEnd) * 0.5f;
        if (closed) {
            // A run that is not about one module long ends the timing pattern.
            const Point2f run = u * float(r);
            if (std::fabs(s.x - run.x) * 2.0f > std::fabs(s.x) + 2.0f * slack * std::fabs(u.x) ||
                std::fabs(s.y - run.y) * 2.0f > std::fabs(s.y) + 2.0f * slack * std::fabs(u.y))
                break;
            const Point2f step = runCentre - centre;
            s = u * (0.5f * (step.x * u.x + step.y * u.y));
        }
        centre = runCentre;
        end = runEnd;
        count += 2;
        if (count >= 17) break;
        p = centre + s * 2.0f;
    }
    if (edgeCount) *edgeCount = kept;
    if (count >= 17) return 17;
    return count == 7 ? 0 : count;
}

bool MicroQRPatternsDetector::fitFarEdge(const Image& image, int n, const EdgeSegment& edge, Point2f z,
                                         Point2f end, EdgeSegment& far, const Line2D* otherEdge) const {
    const Point2f a = edge.start, b = edge.end;
    const Point2f d = b - a;
    const float len = hypot2(d);
    if (!(len >= 7.0f) || n < 2 || n > 17) return false;
    const Point2f u = d * (1.0f / len);
    const float m = len / 7.0f;
    // One module along the other edge: from the finder's outline, in the
    // direction of the other edge's fitted line when it is given.
    Point2f across = (z * 2.0f - b - a) * (1.0f / 7.0f);
    if (otherEdge) {
        const Point2f tangent{-otherEdge->b, otherEdge->a};
        const float t = hypot2(tangent), l = hypot2(across);
        if (t > 0.0f) {
            const float sign = tangent.x * across.x + tangent.y * across.y >= 0.0f ? 1.0f : -1.0f;
            across = tangent * (sign * l / t);
        }
    }

    // Row by row down the last column: each probe starts about half a module
    // inside the boundary found last, so that the probes follow the column when
    // the finder's corners are a little off or the symbol is in perspective. A
    // light probe, or a dark run a whole module long, gives no point.
    Point2f points[kMaxPoints];
    int count = 0;
    float lo = 0.0f, hi = 0.0f;  // extent of the boundary points along `across`
    Point2f loPoint{0.0f, 0.0f}, hiPoint{0.0f, 0.0f};
    Point2f q = end - d * (1.0f / 14.0f);
    const int limit = int(std::ceil(m));
    for (int k = 0; k < n; ++k) {
        if (k > 0) q = q + across;
        Point2f boundary;
        if (!darkAt(image, q) || !boundaryAlong(image, q, u, limit, boundary)) continue;
        // Follow the boundary outward at once, inward by a quarter module at most:
        // a probe that met a light last module ends one module inside.
        const Point2f target = boundary + u * (0.5f - 0.5f * m);
        const float shift = (target.x - q.x) * u.x + (target.y - q.y) * u.y;
        q = q + u * maxFloat(shift, -0.25f * m);
        const float along = boundary.x * across.x + boundary.y * across.y;
        if (count == 0 || along < lo) {
            lo = along;
            loPoint = boundary;
        }
        if (count == 0 || along > hi) {
            hi = along;
            hiPoint = boundary;
        }
        points[count++] = boundary;
    }
    Line2D line{0.0f, 0.0f, 0.0f};
    if (!fitEdgeLine(points, count, u, line)) return false;
    // The segment between the feet of the outermost boundary points.
    far.set(line.project(loPoint), line.project(hiPoint), line);
    return true;
}

int MicroQRPatternsDetector::fitMicroQRFrame(const Image& image, uint16_t corners[8]) {
    if (!corners || !contourAnalyzer || !contourAnalyzer->found || contourAnalyzer->foundCount < 1) return 0;
    if (image.empty() || !image.data) return 0;
    const int side = fitFrameFromOutline(image, corners);
    if (side != 0 || rayOutline || patternCount != 1 || !patterns) return side;
    // A contour's polygon of a small finder may have its corners moved along
    // the steps of a turned edge, so that no corner gives a frame: the outline
    // from rays instead (the analyser keeps its quadrilateral when that fails too).
    const Quad16 kept = contourAnalyzer->found[0];
    if (!keepRayOutlineQuad(image, patterns[0].exactCentre() - Point2f{0.5f, 0.5f}, patterns[0].meanSize())) return 0;
    const int again = fitFrameFromOutline(image, corners);
    if (again == 0) contourAnalyzer->found[0] = kept;
    return again;
}

int MicroQRPatternsDetector::fitFrameFromOutline(const Image& image, uint16_t corners[8]) {
    const Quad16& q = contourAnalyzer->found[0];
    Point2f c[4];
    for (int i = 0; i < 4; ++i) c[i] = {float(q.x[i]), float(q.y[i])};
    const Point2f z{float(q.cx), float(q.cy)};

    // The corners of the outline in turn; when no corner gives two equal
    // counts, the tries are repeated with a pixel of slack on the timing runs
    // (modules of less than four pixels, countTimingModules).
    static const int kTries[8][3] = {{0, 1, 3}, {1, 2, 0}, {2, 3, 1}, {3, 0, 2},
                                     {0, 1, 3}, {1, 2, 0}, {2, 3, 1}, {3, 0, 2}};
    const bool smallModules = hypot2(c[1] - c[0]) < 28.0f || hypot2(c[3] - c[0]) < 28.0f;
    for (int tryIndex = 0; tryIndex < 8; ++tryIndex) {
        if (tryIndex == 4 && !smallModules) break;
        const int* t = kTries[tryIndex];
        const float slack = tryIndex < 4 ? 0.0f : 1.0f;
        const Point2f a = c[t[0]], b = c[t[1]], cc = c[t[2]];
        Point2f e1, e2, p1[kMaxEdgePoints], p2[kMaxEdgePoints];
        int k1 = 0, k2 = 0;
        const int n1 = countTimingModules(image, a, b, z, e1, p1, &k1, slack);
        if (n1 != 11 && n1 != 13 && n1 != 15 && n1 != 17) continue;
        const int n2 = countTimingModules(image, a, cc, z, e2, p2, &k2, slack);
        if (n2 != n1) continue;
        const int n = n1;

        // The outer edges along the timing patterns, fitted through their boundary
        // points (the line through the finder's corners when too few were found).
        Line2D l1, l2;
        if (!fitEdgeLine(p1, k1, a - cc, l1)) l1 = Line2D::fromPoints(roundedPoint(a), roundedPoint(b));
        if (!fitEdgeLine(p2, k2, a - b, l2)) l2 = Line2D::fromPoints(roundedPoint(a), roundedPoint(cc));
        EdgeSegment s1, s2, f1, f2;
        s1.set(a, b, l1);
        s2.set(a, cc, l2);
        // A far edge without two boundary points runs through the end of its timing
        // pattern, parallel to the other timing edge.
        if (!fitFarEdge(image, n, s1, z, e1, f1, &s2.line)) f1.set(e1, e1, parallelThrough(s2.line, e1));
        if (!fitFarEdge(image, n, s2, z, e2, f2, &s1.line)) f2.set(e2, e2, parallelThrough(s1.line, e2));

        // The four edges, refined by probing the outer rows and columns of the
        // modules at their centres as the quadrilateral of the last fit places them.
        Line2D edges[4] = {s1.line, f1.line, f2.line, s2.line};
        for (int pass = 0; pass < kRefinePasses; ++pass)
            if (!refineEdges(image, n, edges)) return 0;
        uint16_t x[4], y[4];
        Point2f exact[4];
        for (int i = 0; i < 4; ++i)
            if (!crossing(edges[(i + 3) % 4], edges[i], image, x[i], y[i], exact[i])) return 0;
        for (int i = 0; i < 4; ++i) {
            corners[i] = x[i];
            corners[4 + i] = y[i];
            exactCorners[i] = exact[i];
        }
        return n;
    }
    return 0;
}
