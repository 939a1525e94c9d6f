// The outline of a read linear code: bars followed from the voted scanline
// along their length, side lines through the bar ends, end lines across.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Image.h"
#include "LinearCodeDetector.h"
#include "SubpixelEdges.h"
#include "qor/ImageFormat.h"
#include "qor/Logger.h"
#include "qor/numeric.h"
#include "qor/VectorTypes.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kThreeQuarterPi = 2.3561945f;
constexpr float kMaxEndAngleDeviation = 0.20943952f;  // 12 degrees

// Pixel (x, y), 0 outside the image.
int32_t pixelAt(const qor::matrix<uint8_t>& image, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= image.cols || y >= image.rows) return 0;
    return image(y, x);
}

bool inside(const qor::matrix<uint8_t>& image, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < image.cols && y < image.rows;
}

// Float to int, truncated toward zero, kept within the int16 range.
int32_t truncInt(float v) {
    if (!(v == v)) return 0;
    if (v <= -32768.0f) return -32768;
    if (v >= 32767.0f) return 32767;
    return int32_t(v);
}

Point16 truncPoint(float x, float y) { return Point16(truncInt(x), truncInt(y)); }

float lineValue(const Line2D& l, float x, float y) { return l.a * x + l.b * y + l.c; }

float distance16(Point16 a, Point16 b) {
    const float dx = float(a.x) - b.x, dy = float(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Moves p to the pixel nearest in colour to `colour` among those met walking
// from p - reach * dir toward p, stopping once the walk has clearly left it.
void refineEnd(const qor::matrix<uint8_t>& image, Point16& p, Point2f dir, float reach, uint8_t colour) {
    float x = p.x + 0.5f - reach * dir.x, y = p.y + 0.5f - reach * dir.y;
    float t = 0.0f;
    while (t < reach && !inside(image, truncInt(x), truncInt(y))) {
        x += dir.x;
        y += dir.y;
        t += 1.0f;
    }
    if (!(t < reach)) return;
    const int32_t reference = std::abs(pixelAt(image, truncInt(x), truncInt(y)) - colour);
    int32_t best = reference;
    for (x += dir.x, y += dir.y, t += 1.0f; t < reach; x += dir.x, y += dir.y, t += 1.0f) {
        const int32_t current = std::abs(pixelAt(image, truncInt(x), truncInt(y)) - colour);
        if (current < best) {
            best = current;
            p = truncPoint(x, y);
        }
        if (!(std::abs(best - reference) <= 2 * std::abs(current - reference))) break;
    }
}

// The line through two of the points (b at least two after a, far enough
// apart, with both scanline ends on one side) that passes closest to the
// others; all zero when no pair qualifies.
// The points' coordinates are taken as floats once, and each candidate line's
// inverse norm once (Line2D::distance's operations, in the same order).
Line2D fitSideLine(const qor::vector<Point16>& points, float L, Point16 p0, Point16 p1) {
    Line2D best{0.0f, 0.0f, 0.0f};
    float bestScore = 0.0f;
    const int32_t n = points.size();
    thread_local qor::vector<float> coordinates;
    if (!coordinates.resize(2 * n)) return best;
    float* xs = &coordinates[0];
    float* ys = xs + n;
    for (int32_t c = 0; c < n; ++c) {
        xs[c] = float(points[c].x);
        ys[c] = float(points[c].y);
    }
    const float near = L / 250.0f, onLine = 150.0f / L;
    for (int32_t a = 0; a < n; ++a) {
        for (int32_t b = a + 2; b < n; ++b) {
            const Point16 pa = points[a], pb = points[b];
            const float manhattan = float(std::abs(int32_t(pb.x) - pa.x) + std::abs(int32_t(pb.y) - pa.y));
            if (!(manhattan > L / 5.0f)) continue;
            const Line2D line = Line2D::fromPoints16(pa, pb);
            if (!(lineValue(line, p0.x, p0.y) * lineValue(line, p1.x, p1.y) > 0.0f)) continue;
            const float inverseNorm = fastInvSqrt(line.a * line.a + line.b * line.b);
            float score = 0.0f;
            int32_t c = 0;
#if QOR_X86_BUILTINS
            // Four points' terms at a time (the same float operations lane by
            // lane), added to the score one by one in order; the pair's own
            // points give 0, which leaves the score as it is.
            const __m128 la = _mm_set1_ps(line.a), lb = _mm_set1_ps(line.b), lc = _mm_set1_ps(line.c);
            const __m128 inv = _mm_set1_ps(inverseNorm), nearV = _mm_set1_ps(near), onLineV = _mm_set1_ps(onLine);
            const __m128 signBit = _mm_set1_ps(-0.0f), limit = _mm_set1_ps(0.001f);
            const __m128i ia = _mm_set1_epi32(a), ib = _mm_set1_epi32(b);
            for (; c + 4 <= n; c += 4) {
                const __m128 x = _mm_loadu_ps(xs + c), y = _mm_loadu_ps(ys + c);
                const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(la, x), _mm_mul_ps(lb, y)), lc);
                const __m128 d = _mm_mul_ps(_mm_andnot_ps(signBit, v), inv);
                const __m128 far = _mm_cmpgt_ps(d, limit);
                const __m128 term = _mm_or_ps(_mm_and_ps(far, _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(nearV, d))),
                                              _mm_andnot_ps(far, onLineV));
                const __m128i index = _mm_add_epi32(_mm_set1_epi32(c), _mm_setr_epi32(0, 1, 2, 3));
                const __m128 own = _mm_castsi128_ps(_mm_or_si128(_mm_cmpeq_epi32(index, ia), _mm_cmpeq_epi32(index, ib)));
                alignas(16) float terms[4];
                _mm_store_ps(terms, _mm_andnot_ps(own, term));
                score += terms[0];
                score += terms[1];
                score += terms[2];
                score += terms[3];
            }
#endif
            for (; c < n; ++c) {
                if (c == a || c == b) continue;
                const float d = std::fabs(line.a * xs[c] + line.b * ys[c] + line.c) * inverseNorm;
                score += d > 0.001f ? 1.0f / (near + d) : onLine;
            }
            if (score > bestScore) {
                bestScore = score;
                best = line;
            }
        }
    }
    return best;
}

bool isZeroLine(const Line2D& l) { return l.a == 0.0f && l.b == 0.0f && l.c == 0.0f; }

// The line through p with normal (sin a, cos a): along the bars of angle a.
Line2D lineAlongBars(float angle, Point16 p) {
    const float a = fastSin(angle), b = fastCos(angle);
    return Line2D{a, b, -(a * p.x + b * p.y)};
}

// The end line of the outline through the code's first (or last) element's
// outer edge at sub-pixel precision. The edge is found where the scanline
// meets it (p, searched along out, away from the code), then followed both
// ways in short steps, each searched along out again and the direction taken
// from the points behind, while it stays between the side lines; the line is
// fitted through the points. Under strong perspective the bars' image angle at
// the code's ends differs much from the estimate `line`, which the steps
// correct. The estimate is kept when the edge gives fewer than five points.
Line2D refinedEndLine(const qor::matrix<uint8_t>& image, Point2f p, Point2f out, float reach, float module,
                      const Line2D& line, const Line2D& side1, const Line2D& side2) {
    constexpr int32_t kMaxPoints = 256;
    Point2f points[kMaxPoints];
    int32_t count = 0;
    if (!subpixel::edgeAlong(image, p, out, reach, points[0])) return line;
    count = 1;
    const float ll = std::sqrt(line.a * line.a + line.b * line.b);
    if (!(ll > 0.0f)) return line;
    // The side lines' signs at the start: a point stays inside while they hold.
    const float s1 = lineValue(side1, points[0].x, points[0].y), s2 = lineValue(side2, points[0].x, points[0].y);
    const float n1 = std::sqrt(side1.a * side1.a + side1.b * side1.b), n2 = std::sqrt(side2.a * side2.a + side2.b * side2.b);
    const float step = std::fmax(1.5f, module);
    const float near = std::fmax(1.5f, 0.75f * module);
    for (int32_t way = -1; way <= 1; way += 2) {
        Point2f d{-line.b / ll * float(way), line.a / ll * float(way)};
        const int32_t first = count;
        Point2f last = points[0];
        for (int32_t k = 0; k < 200 && count < kMaxPoints; ++k) {
            const Point2f q{last.x + step * d.x, last.y + step * d.y};
            // Half a module inside the side lines.
            const float v1 = lineValue(side1, q.x, q.y), v2 = lineValue(side2, q.x, q.y);
            if (v1 * s1 <= 0.0f || v2 * s2 <= 0.0f) break;
            if (std::fabs(v1) / n1 < 0.5f * module || std::fabs(v2) / n2 < 0.5f * module) break;
            Point2f e;
            if (!subpixel::edgeAlong(image, q, out, near, e)) break;
            points[count++] = e;
            // The direction from a few points back (or the edge's start).
            const Point2f from = count - first >= 4 ? points[count - 4] : (count - first >= 2 ? points[first] : points[0]);
            const float dx = e.x - from.x, dy = e.y - from.y, dl = std::sqrt(dx * dx + dy * dy);
            if (dl > 0.5f * step) d = Point2f{dx / dl, dy / dl};
            last = e;
        }
    }
    Line2D fitted;
    if (count < 5 || !subpixel::fitLine(points, count, fitted)) return line;
    return fitted;
}
}  // namespace

float LinearCodeDetector::barAngle(const qor::matrix<uint8_t>& image, Point16 a, Point16 b) {
    const float dx = float(b.x) - a.x, dy = float(b.y) - a.y;
    const float L = std::sqrt(dx * dx + dy * dy);
    const float ux = L > 0.0f ? dx / L : 0.0f, uy = L > 0.0f ? dy / L : 0.0f;
    float sy = 0.0f, sx = 0.0f;
    for (int32_t t = 0; float(t) < L; ++t) {
        const int32_t x = truncInt(a.x + t * ux), y = truncInt(a.y + t * uy);
        auto P = [&](int32_t px, int32_t py) { return pixelAt(image, px, py); };
        const float gx = float((P(x + 1, y - 1) - P(x - 1, y - 1)) + 2 * (P(x + 1, y) - P(x - 1, y)) +
                               (P(x + 1, y + 1) - P(x - 1, y + 1)));
        const float gy = float((P(x - 1, y + 1) - P(x - 1, y - 1)) + 2 * (P(x, y + 1) - P(x, y - 1)) +
                               (P(x + 1, y + 1) - P(x + 1, y - 1)));
        if (gy * sy + gx * sx > 0.0f) {
            sy += gy;
            sx += gx;
        } else {
            sy -= gy;
            sx -= gx;
        }
    }
    float angle = atan2Float(sx, sy);
    if (angle < 0.0f) angle += kPi;
    if (angle > kPi) angle -= kPi;
    return angle;
}

void LinearCodeDetector::trackBarEdge(const qor::matrix<uint8_t>& image, Point16 axisStep, Point16& point,
                                      uint8_t colour, Point2f d) const {
    if (!inside(image, int32_t(point.x) + axisStep.x, int32_t(point.y) + axisStep.y)) return;
    // The rise in the difference from the bar's colour that marks its end.
    // It does not grow toward the diagonals: a diagonal thin bar of a few
    // pixels per module, blurred, never stood out from its end by twice this,
    // and was followed through the quiet zone to the image's border (its
    // ends then drew the side lines along the border).
    const float endRise = 3.0f * float(meanThreshold);
    // The neighbours lie across the walking axis.
    const bool alongX = axisStep.x != 0;
    const int32_t nx = alongX ? 0 : 1, ny = alongX ? 1 : 0;
    // A step is taken while the pixel and both neighbours lie inside the
    // image's one-pixel border (the neighbours' test implies the pixel's).
    const int32_t xLow = nx, yLow = ny, xHigh = image.cols - 1 - nx, yHigh = image.rows - 1 - ny;
    const int32_t meanHalf = meanThreshold / 2;
    const int64_t offset = int64_t(ny) * image.rowStride + int64_t(nx) * image.colStride;
    float px = point.x, py = point.y;
    // The last six recorded differences, newest first.
    int32_t h1 = 0, h2 = 0, h3 = 0, h4 = 0, h5 = 0, h6 = 0;
    int32_t recorded = 0;
    for (;;) {
        px += d.x;
        py += d.y;
        int32_t x = truncInt(px + 0.5f), y = truncInt(py + 0.5f);
        point = Point16(x, y);
        if (!(x > xLow && y > yLow && x < xHigh && y < yHigh)) return;
        const uint8_t* centre = &image(y, x);
        const int32_t d0 = std::abs(int32_t(centre[0]) - colour);
        const int32_t d1 = std::abs(int32_t(centre[-offset]) - colour);
        const int32_t d2 = std::abs(int32_t(centre[offset]) - colour);
        int32_t difference = d0;
        if (d0 > d1 || d0 > d2) {
            if (d2 > d1) {
                px -= float(nx);
                py -= float(ny);
                difference = d1;
            } else if (d1 > d2) {
                px += float(nx);
                py += float(ny);
                difference = d2;
            } else if (d0 - d1 >= meanHalf) {
                return;
            }
            point = Point16(truncInt(px + 0.5f), truncInt(py + 0.5f));
        }
        h6 = h5;
        h5 = h4;
        h4 = h3;
        h3 = h2;
        h2 = h1;
        h1 = difference;
        if (++recorded > 5) {
            const int32_t last = h1 + h2 + h3, before = h4 + h5 + h6;
            if (float(last - before) > endRise) {
                px -= 3.0f * d.x;
                py -= 3.0f * d.y;
                point = Point16(truncInt(px + 0.5f), truncInt(py + 0.5f));
                return;
            }
        }
    }
}

int32_t LinearCodeDetector::selectBarRange(float m, float angle, const Line2D& line1, const Line2D& line2,
                                           int32_t from, int32_t to) const {
    const int32_t count = trackedBars.size();
    if (!(from >= 0 && from < count && to >= -1 && to <= count && from != to)) return -1;
    const int32_t dir = to > from ? 1 : -1;
    const float ca = std::cos(angle), sa = std::sin(angle);
    double best = 4294967296.0;
    int32_t bestIndex = -1;
    for (int32_t k = from; k != to; k += dir) {
        const TrackedBar& bar = trackedBars[k];
        const float d1 = line1.distance(bar.end1), d2 = line2.distance(bar.end2);
        float score = d1 + d2;
        auto between = [&](Point16 p) {
            return lineValue(line1, p.x, p.y) * lineValue(line2, p.x, p.y) < 0.0f;
        };
        if (d1 < 5.0f * m && between(bar.end2)) score = d1;
        if (d2 < 5.0f * m && between(bar.end1)) score = d2;
        float dx = float(bar.end1.x) - bar.end2.x, dy = float(bar.end1.y) - bar.end2.y;
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len > 1e-5f) {
            dx /= len;
            dy /= len;
        }
        const float p = std::fabs(-ca * dx + sa * dy);
        if (p > 0.99f && score < 5.0f * m) {
            const double weighted = double((score + m) * (1.001f - p) *
                                           (4.0f * float(std::abs(k - from)) / float(count) + 1.0f));
            if (weighted < best) {
                best = weighted;
                bestIndex = k;
            }
        }
    }
    return bestIndex;
}

bool LinearCodeDetector::findEdgesGuarded(const qor::matrix<uint8_t>& image, const LinearResult& result, float* quad) {
    if (meanThreshold <= 3) return false;
    return findEdges(image, result, quad);
}

bool LinearCodeDetector::findEdges(const qor::matrix<uint8_t>& image, const LinearResult& result, float* quad) {
    trackedBars.clear();
    if (!quad || image.empty() || !image.data) return false;
    Point16 p0 = result.start, p1 = result.end;
    const float L = distance16(p0, p1);
    if (!(L > 0.0f) || result.modules <= 0 || result.votes <= 0 || result.widthCount <= 0) return false;
    const Point2f u{(float(p1.x) - p0.x) / L, (float(p1.y) - p0.y) / L};
    const float a0 = barAngle(image, p0, p1);
    const float m = L / float(result.modules);
    const float R = 2.5f * m;

    // Scanline ends moved onto the outer edge of the first and last element.
    refineEnd(image, p0, u, R, result.firstColour);
    refineEnd(image, p1, Point2f{-u.x, -u.y}, R, result.firstColour);

    Point2f dir1;
    Point16 axis1, axis2;
    if (a0 <= kQuarterPi || a0 >= kThreeQuarterPi) {
        const float t = tanFloat(a0);
        if (p0.y < p1.y) {
            dir1 = {1.0f, -t};
            axis1 = Point16(1, 0);
            axis2 = Point16(-1, 0);
        } else {
            dir1 = {-1.0f, t};
            axis1 = Point16(-1, 0);
            axis2 = Point16(1, 0);
        }
    } else {
        const float t = tanFloat(a0);
        if (p0.x < p1.x) {
            dir1 = {1.0f / t, -1.0f};
            axis1 = Point16(0, -1);
            axis2 = Point16(0, 1);
        } else {
            dir1 = {-1.0f / t, 1.0f};
            axis1 = Point16(0, 1);
            axis2 = Point16(0, -1);
        }
    }
    const Point2f dir2{-dir1.x, -dir1.y};

    // Follow every other element and its neighbour; keep the shorter usable bar.
    // The anchors are placed from the voted centre of the first element: the
    // refined end can sit on the element's edge, which would put the anchors
    // of narrow elements on their neighbours.
    const Point16 origin = result.start;
    const float V = float(result.votes);
    const int32_t n = result.widthCount;
    const float* w = result.widths;
    const uint8_t colourA = result.firstColour, colourB = uint8_t(~result.firstColour);
    auto usable = [&](float l) { return l > 5.0f * m && l < 250.0f * m; };
    // The bar of the given colour through the anchor, followed both ways.
    auto follow = [&](float x, float y, uint8_t colour, float width) {
        TrackedBar bar;
        bar.anchor = truncPoint(x, y);
        bar.end1 = bar.anchor;
        bar.end2 = bar.anchor;
        trackBarEdge(image, axis1, bar.end1, colour, dir1);
        trackBarEdge(image, axis2, bar.end2, colour, dir2);
        bar.length = distance16(bar.end1, bar.end2);
        bar.width = width;
        return bar;
    };
    auto onBorder = [&](const TrackedBar& bar) {
        const Point16 e[2] = {bar.end1, bar.end2};
        for (const Point16& p : e)
            if (p.x <= 1 || p.y <= 1 || p.x >= image.cols - 2 || p.y >= image.rows - 2) return true;
        return false;
    };
    qor::vector<TrackedBar> interiorBars;  // the shorter usable bar of each pair that ends inside the image
    float s = 0.0f;
    for (int32_t i = 0; i < n; i += 2) {
        const float ax = origin.x + u.x * s / V, ay = origin.y + u.y * s / V;
        const TrackedBar barA = follow(ax, ay, colourA, w[i] / V / m);
        const bool useA = usable(barA.length);
        bool useB = false;
        TrackedBar barB;
        if (i + 1 < n) {  // the run ends with element n - 1
            const float step = (w[i] + w[i + 1]) / 2.0f / V;
            barB = follow(ax + u.x * step, ay + u.y * step, colourB, w[i] / V / m);
            useB = usable(barB.length);
        }
        if (useA && useB)
            trackedBars.push_back(barA.length <= barB.length ? barA : barB);
        else if (useA)
            trackedBars.push_back(barA);
        else if (useB)
            trackedBars.push_back(barB);
        const bool innerA = useA && !onBorder(barA), innerB = useB && !onBorder(barB);
        if (innerA && innerB)
            interiorBars.push_back(barA.length <= barB.length ? barA : barB);
        else if (innerA || innerB)
            interiorBars.push_back(innerA ? barA : barB);
        if (i + 2 >= n) break;
        s += w[i] / 2.0f + w[i + 1] + w[i + 2] / 2.0f;
    }

    if (10 * trackedBars.size() < n) {
        QLOG_INFO("At least 10%% of bars should be tracked succesfully for barcode boundary calculation\n");
        return false;
    }
    // The side and end lines through the tracked bars, the corners where they cross.
    float corners[8];
    auto boundary = [&]() {
        const int32_t count = trackedBars.size();
        qor::vector<Point16> ends1, ends2;
        if (!ends1.resize(count) || !ends2.resize(count)) return false;
        for (int32_t k = 0; k < count; ++k) {
            ends1[k] = trackedBars[k].end1;
            ends2[k] = trackedBars[k].end2;
        }
        const Line2D side1 = fitSideLine(ends1, L, p0, p1);
        const Line2D side2 = fitSideLine(ends2, L, p0, p1);
        // Without both side lines the corners are not defined.
        if (isZeroLine(side1) || isZeroLine(side2)) return false;

        float as = barAngle(image, p0, truncPoint(p0.x + u.x * L / 4.0f, p0.y + u.y * L / 4.0f));
        float ae = barAngle(image, truncPoint(p1.x - u.x * L / 4.0f, p1.y - u.y * L / 4.0f), p1);
        if (std::fmax(std::fabs(a0 - as), std::fabs(a0 - ae)) > kMaxEndAngleDeviation) as = ae = a0;

        Line2D startLine, endLine;
        const int32_t first = selectBarRange(m, as, side1, side2, 0, count);
        const int32_t last = selectBarRange(m, ae, side1, side2, count - 1, -1);
        const float D =
            (first >= 0 && last >= 0) ? distance16(trackedBars[first].anchor, trackedBars[last].anchor) : 0.0f;
        if (first >= 0 && last < count && first < last && D > L / 2.0f) {
            const TrackedBar& F = trackedBars[first];
            const TrackedBar& G = trackedBars[last];
            const float rs = distance16(p0, F.anchor) / D, re = distance16(p1, G.anchor) / D;
            auto away = [](Point16 from, Point16 other, float r) {
                return Point2f{from.x + r * (float(from.x) - other.x), from.y + r * (float(from.y) - other.y)};
            };
            startLine = Line2D::fromPoints(away(F.end1, G.end1, rs), away(F.end2, G.end2, rs)).parallelThrough(p0);
            endLine = Line2D::fromPoints(away(G.end1, F.end1, re), away(G.end2, F.end2, re)).parallelThrough(p1);
        } else {
            startLine = lineAlongBars(as, p0);
            endLine = lineAlongBars(ae, p1);
        }

        const Line2D* pairs[4][2] = {
            {&startLine, &side2}, {&startLine, &side1}, {&endLine, &side1}, {&endLine, &side2}};
        auto intersect = [&]() {
            for (int c = 0; c < 4; ++c) {
                const Vector3f h = homogeneousCross(*pairs[c][0], *pairs[c][1]);
                corners[2 * c] = h.x / h.z;
                corners[2 * c + 1] = h.y / h.z;
                if (!std::isfinite(corners[2 * c]) || !std::isfinite(corners[2 * c + 1])) return false;
            }
            return true;
        };
        if (!intersect()) return false;
        // The end lines onto the first and last elements' outer edges: the
        // scanline's ends are whole pixels inside the blurred edge.
        const Point2f start{float(p0.x), float(p0.y)}, end{float(p1.x), float(p1.y)};
        startLine = refinedEndLine(image, start, Point2f{-u.x, -u.y}, R, m, startLine, side1, side2);
        endLine = refinedEndLine(image, end, u, R, m, endLine, side1, side2);
        return intersect();
    };
    if (!boundary()) return false;
    // A bar followed to the image's border has not met its end there (a light
    // element runs on into a light background): when such ends draw a side
    // line along the border, the outline is taken again from the bars that
    // end inside the image, each element's neighbour standing in for it.
    auto inImage = [&](float x, float y) { return x > 1.0f && y > 1.0f && x < image.cols - 2.0f && y < image.rows - 2.0f; };
    bool outlineInside = true;
    for (int c = 0; c < 4; ++c) outlineInside = outlineInside && inImage(corners[2 * c], corners[2 * c + 1]);
    if (!outlineInside && interiorBars.size() >= 3 && 10 * interiorBars.size() >= n) {
        float kept[8];
        std::memcpy(kept, corners, sizeof corners);
        qor::vector<TrackedBar> all;
        if (all.resize(trackedBars.size())) {
            for (int32_t k = 0; k < trackedBars.size(); ++k) all[k] = trackedBars[k];
            trackedBars.clear();
            for (int32_t k = 0; k < interiorBars.size(); ++k) trackedBars.push_back(interiorBars[k]);
            bool better = boundary();
            for (int c = 0; c < 4 && better; ++c) better = inImage(corners[2 * c], corners[2 * c + 1]);
            if (!better) {
                std::memcpy(corners, kept, sizeof corners);
                trackedBars.clear();
                for (int32_t k = 0; k < all.size(); ++k) trackedBars.push_back(all[k]);
            }
        }
    }
    std::memcpy(quad, corners, sizeof corners);
    return true;
}

void LinearCodeDetector::drawTrackedBars(Image& image) const {
    const Size16 size = image.size();
    if (size.width == 0 || size.height == 0 || numberOfChannels(image.format()) != 4 ||
        bitsPerPixel(image.format()) != 32) {
        QLOG_ERROR("Tracked bars are drawn into a 4-channel image only\n");
        return;
    }
    if (bestIndex >= 0 && bestIndex < kResultSlots)
        image.drawLine(results[bestIndex].start, results[bestIndex].end, 0xFF0000FFu, 1);
    uint8_t* pixels = image.mutableData();
    if (!pixels) return;
    const uint32_t green = 0xFF00FF00u;
    for (int32_t k = 0; k < trackedBars.size(); ++k) {
        const TrackedBar& bar = trackedBars[k];
        const Point16 points[3] = {bar.anchor, bar.end1, bar.end2};
        for (const Point16& p : points) {
            if (p.x < 0 || p.y < 0 || p.x >= size.width || p.y >= size.height) continue;
            std::memcpy(pixels + 4 * (size_t(p.y) * size.width + p.x), &green, 4);
        }
    }
}
