/*
 * Finds the pixel path of an image edge that runs along a given straight segment, working inside
 * that segment's bounding box. traceLine first takes the strongest gradient near the middle of the
 * segment as its start, then walks from there to both ends of the box, preferring strong gradients
 * close to the line. The run of accepted steps around the start is trimmed by gradient direction
 * and strength, straightened at its ends and returned in image coordinates. Walks over the whole
 * image's gradient can be kept in a LegWalks, so that later calls for the same segment extend them
 * instead of starting again. LegWalks::reset has to size that store before it takes effect.
 */
#include "src/PathGradient.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <type_traits>
#include <vector>
#include <cstdio>

#include "qor/Convolution.h"
#include "qor/Logger.h"
#include "qor/numeric.h"

// Wraps the caller's pixels through their pointer and strides, so they must outlive this object.
// The const_cast only satisfies the member's element type; the methods here read the pixels and do
// not write them.
PathGradient::PathGradient(const qor::matrix<uint8_t>& source)
    : image(source.rows, source.cols, const_cast<uint8_t*>(source.data), source.rowStride, source.colStride) {}

// Returns the image position of the largest squared gradient in a band five pixels wide over the
// middle fifth of the segment. The result is (-1, -1) when the matrices do not have the box's size
// or when every examined gradient is zero after the shift. Among equal strengths the first one
// examined wins, because the comparison is strict.
Point16 PathGradient::selectBiggestGradPoint(const qor::matrix<int16_t>& dx, const qor::matrix<int16_t>& dy,
                                             const LegSegment& segment, uint32_t shift) {
    const Rect16& box = segment.boundingBox;
    // x1 and y1 are exclusive here: a box from x0 = 10 to x1 = 30 has w = 20 and covers columns 10
    // to 29.
    const int32_t w = int32_t(box.x1) - box.x0, h = int32_t(box.y1) - box.y0;
    if (dx.rows != h || dx.cols != w || dy.rows != h || dy.cols != w) {
        QLOG_ERROR("Size of bounding box does not correspond matrix of gradients.\n");
        return Point16(-1, -1);
    }
    const int32_t x0r = int32_t(std::floor(segment.x0 + 0.5f)), y0r = int32_t(std::floor(segment.y0 + 0.5f));
    const int32_t x1r = int32_t(std::floor(segment.x1 + 0.5f)), y1r = int32_t(std::floor(segment.y1 + 0.5f));
    const float a = segment.line.a, b = segment.line.b;

    int32_t best = 0;
    Point16 winner(-1, -1);
    auto examine = [&](int32_t x, int32_t y) {
        const int32_t rx = x - box.x0, ry = y - box.y0;
        // The band may leave the box, for example beside a nearly vertical segment in a narrow
        // box, so positions outside it are dropped before the matrices are read.
        if (rx < 0 || ry < 0 || rx >= w || ry >= h) return;
        const int32_t gx = int32_t(dx(ry, rx)) >> shift, gy = int32_t(dy(ry, rx)) >> shift;
        const int32_t strength = gx * gx + gy * gy;
        if (strength > best) {
            best = strength;
            winner = Point16(x, y);
        }
    };
    // Steep segments are scanned row by row, flat ones column by column, from
    // the end with the smaller coordinate along the scan.
    const bool steep = h >= w;
    const int32_t major0 = steep ? y0r : x0r, major1 = steep ? y1r : x1r;
    const int32_t minor0 = steep ? x0r : y0r, minor1 = steep ? x1r : y1r;
    const bool fromEnd1 = major0 >= major1;
    // Anchoring at the smaller major coordinate lets the scan below always count upwards,
    // whichever way round the segment's ends are stored.
    const int32_t anchorMajor = fromEnd1 ? major1 : major0, anchorMinor = fromEnd1 ? minor1 : minor0;
    const int32_t d = std::abs(major1 - major0);
    // A line without slope along the scan keeps the anchor's minor coordinate.
    const float across = steep ? a : b, along = steep ? b : a;
    // From a * x + b * y + c = 0, a step along the scan moves the other coordinate by -along /
    // across. A steep line with a = 2 and b = -1 gives 0.5, half a pixel in x for each row.
    const float slope = across != 0.0f ? -along / across : 0.0f;
    // Only the part from 40 to 60 percent of the extent is scanned, away from the segment's ends.
    // With the anchor at 10 and d = 20 these are rows 18 to 22, hence 25 positions. With d = 0 the
    // anchor's row alone is scanned.
    for (int32_t major = anchorMajor + int32_t(0.4f * float(d)); major <= anchorMajor + int32_t(0.6f * float(d));
         ++major) {
        const int32_t onLine = int32_t(float(major - anchorMajor) * slope + float(anchorMinor) + 0.5f);
        for (int32_t minor = onLine - 2; minor <= onLine + 2; ++minor)
            examine(steep ? minor : major, steep ? major : minor);
    }
    return winner;
}

// Makes two empty lists per segment, one for row walks and one for column walks. The Walk entries
// themselves stay allocated and are handed out again from index 0, which spares the step vectors'
// memory.
void LegWalks::reset(size_t segments) {
    heads.assign(2 * segments, -1);
    used = 0;
    gradient = nullptr;
}

// Writes the traced path to points, ordered by rising row or column, and returns whether it has at
// least two points. Failures before the final resize leave points as it was. A gradient that lacks
// the image's shape is no error: the box then gets its own.
bool PathGradient::traceLine(const LegSegment& segment, const qor::matrix<int16_t>& gradient,
                             qor::vector<Point16>& points, float acceptance, uint32_t gradientShift,
                             LegWalks* walks, int32_t segmentId) {
    if (!image.data || image.empty()) {
        QLOG_ERROR("Image was not set. Tracing line failed.\n");
        return false;
    }
    const Rect16& box = segment.boundingBox;
    // The corners are tested with x1 and y1 included, although the box's size excludes them, so a
    // box with x1 equal to the image's column count is rejected.
    const Point16 corners[4] = {Point16(box.x0, box.y0), Point16(box.x1, box.y0), Point16(box.x0, box.y1),
                                Point16(box.x1, box.y1)};
    for (const Point16& c : corners)
        if (c.y < 0 || c.y >= image.rows || c.x < 0 || c.x >= image.cols) {
            QLOG_ERROR("Candidate line is out of image. Tracing line failed.\n");
            return false;
        }
    const int32_t w = int32_t(box.x1) - box.x0, h = int32_t(box.y1) - box.y0;

    // Box-sized views of dx and dy: into the image's gradient when it has the
    // image's shape, else into a Scharr gradient of the box scaled to 8 bits.
    qor::matrix<int16_t> own;
    // These can point into own, which therefore has to live as long as they do.
    qor::matrix<int16_t> dx, dy;
    uint32_t shift = 0;  // of the image's gradient; the box's own is shifted when made
    // The image's gradient interleaves its two components: pixel x has dx in column 2 * x and dy
    // in column 2 * x + 1. The views below therefore start one column apart and step two columns
    // per pixel.
    const bool imageGradient = gradient.rows == image.rows && gradient.cols == 2 * image.cols && gradient.data;
    if (imageGradient) {
        int16_t* origin = const_cast<int16_t*>(&gradient(box.y0, 2 * box.x0));
        dx = qor::matrix<int16_t>(h, w, origin, gradient.rowStride, 2 * gradient.colStride);
        dy = qor::matrix<int16_t>(h, w, origin + gradient.colStride, gradient.rowStride, 2 * gradient.colStride);
        shift = gradientShift;
    } else {
        qor::matrix<uint8_t> pixels(h, w, &image(box.y0, box.x0), image.rowStride, image.colStride);
        if (!own.create(h, 2 * w) || !scharrGradient(pixels, own)) {
            QLOG_ERROR("Gradient of the candidate box failed. Tracing line failed.\n");
            return false;
        }
        // This shift hides the outer one, which stays 0, so the later shifts by the outer variable
        // leave the already scaled values unchanged.
        const uint32_t shift = kernelSumShift(4) + 1;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < 2 * w; ++c) own(r, c) = int16_t(own(r, c) >> shift);
        dx = qor::matrix<int16_t>(h, w, own.data, own.rowStride, 2);
        dy = qor::matrix<int16_t>(h, w, own.data + 1, own.rowStride, 2);
    }

    // The start is in image coordinates, while sx, sy and the views dx and dy count from the box's
    // corner.
    const Point16 s = selectBiggestGradPoint(dx, dy, segment, shift);
    if (s.x == -1 && s.y == -1) return false;
    const int32_t sx = s.x - box.x0, sy = s.y - box.y0;
    // A step is accepted only if its score exceeds this share of the start's gradient. With
    // components 60 and -20 and an acceptance of 0.5 the threshold is 40.
    const int16_t threshold =
        int16_t(float(std::abs(int32_t(dx(sy, sx)) >> shift) + std::abs(int32_t(dy(sy, sx)) >> shift)) * acceptance);

    // The walk takes the box's longer side, and rows if both are equal, which agrees with the
    // choice of steep in selectBiggestGradPoint.
    const bool byColumns = w > h;
    const int32_t n = byColumns ? w : h;
    const int32_t minorSize = byColumns ? h : w;
    const int32_t start = byColumns ? sx : sy;
    const int32_t startMinor = byColumns ? sy : sx;
    // Kept per thread: a tracer is made for every pair of segments.
    thread_local std::vector<Point16> path;
    thread_local std::vector<uint8_t> mark;
    auto at = [byColumns](int32_t index, int32_t minor) {
        return byColumns ? Point16(index, minor) : Point16(minor, index);
    };
    auto dxAt = [&](Point16 p) { return int32_t(dx(p.y, p.x)) >> shift; };
    auto dyAt = [&](Point16 p) { return int32_t(dy(p.y, p.x)) >> shift; };
    // Line2D::distance with the line's inverse norm taken once: the same
    // values, without an inverse square root for every pixel examined.
    const Line2D& line = segment.line;
    const float inverseNorm = fastInvSqrt(line.a * line.a + line.b * line.b);
    // The score of a gradient g at (x, y) in image coordinates.
    auto scoreAt = [&](int32_t g, int32_t x, int32_t y) {
        const float d0 = std::fabs(line.a * float(x) + line.b * float(y) + line.c) * inverseNorm;
        const float dist = d0 <= 0.001f ? 0.0f : d0;
        // A quotient below 1 truncates to 0: a gradient below the divisor
        // (at least 1) scores 0 without the division (for g at most 255 the
        // rounded quotient stays below 1 then).
        const float divisor = dist * 0.3f + 1.0f;
        // The divisor grows by 0.3 per pixel of distance from the line: a gradient of 100 scores
        // 100 on the line and 62 at two pixels from it.
        return float(g) < divisor ? 0 : int32_t(float(g) / divisor);
    };

    const bool sharedStrides = dy.rowStride == dx.rowStride && dy.colStride == dx.colStride;
    int32_t meanX = 0, meanY = 0, lo = 0, hi = 0;
    const int32_t c = start;
    bool kept = false;
    // Only walks over the image's gradient are kept, since the box's own gradient is made anew in
    // each call.
    if (walks && segmentId >= 0 && size_t(2 * segmentId + 1) < walks->heads.size() && imageGradient &&
        sharedStrides) {
        // Only the address is compared. If the same buffer is filled with another image, reset has
        // to be called, or walks over the old contents would be reused.
        if (walks->gradient != gradient.data) {
            std::fill(walks->heads.begin(), walks->heads.end(), -1);
            walks->used = 0;
            walks->gradient = gradient.data;
        }
        const Point16 s0 = s;
        const int32_t minor0 = byColumns ? box.y0 : box.x0;
        // Segment 3 owns heads 6 for rows and 7 for columns. The reference stays valid while a
        // walk is added below, because that grows walks, not heads.
        int32_t& head = walks->heads[size_t(2 * segmentId + (byColumns ? 1 : 0))];
        int32_t found = -1;
        // A walk fits if it has the same start and the same bounds across it, as these decide the
        // candidates. The line, the threshold and the shift are not compared, so calls with one
        // segmentId must agree on them until the next reset.
        for (int32_t e = head; e >= 0; e = walks->walks[size_t(e)].next)
            if (walks->walks[size_t(e)].sx == s0.x && walks->walks[size_t(e)].sy == s0.y &&
                walks->walks[size_t(e)].minor0 == minor0 && walks->walks[size_t(e)].minorSize == minorSize) {
                found = e;
                break;
            }
        const int32_t startMajor = byColumns ? s0.x : s0.y, startMinorAbs = byColumns ? s0.y : s0.x;
        if (found < 0) {
            if (walks->used == walks->walks.size()) walks->walks.emplace_back();
            found = int32_t(walks->used++);
            // Taken only after emplace_back, which may move the entries.
            LegWalks::Walk& wk = walks->walks[size_t(found)];
            wk.next = head;
            wk.sx = s0.x;
            wk.sy = s0.y;
            wk.threshold = threshold;
            wk.minor0 = minor0;
            wk.minorSize = minorSize;
            const int16_t* q = &gradient(s0.y, 2 * s0.x);
            // The start has count and sums of zero, so it does not enter the mean gradient; the
            // other branch leaves it out as well.
            const LegWalks::Step first{0,
                                       0,
                                       0,
                                       int16_t(startMinorAbs),
                                       int16_t(int32_t(q[0]) >> shift),
                                       int16_t(int32_t(q[gradient.colStride]) >> shift)};
            for (int32_t side = 0; side < 2; ++side) {
                wk.sides[side].clear();
                wk.sides[side].push_back(first);
                // Step 0 is the start and cannot be a gap, which leaves 0 free to mean that no
                // step has been rejected yet.
                wk.firstGap[side] = 0;
            }
            head = found;
        }
        LegWalks::Walk& wk = walks->walks[size_t(found)];
        // The walk in image coordinates, its candidates bounded by the box
        // across it; the box's ends along it only end the walk.
        const std::ptrdiff_t alongAbs = byColumns ? 2 * gradient.colStride : gradient.rowStride;
        const std::ptrdiff_t acrossAbs = byColumns ? gradient.rowStride : 2 * gradient.colStride;
        const std::ptrdiff_t dyAbs = gradient.colStride;
        // One copy for column walks and one for row walks.
        auto extend = [&](int32_t side, int32_t steps, auto columns) {
            constexpr bool byCol = decltype(columns)::value;
            std::vector<LegWalks::Step>& v = wk.sides[side];
            size_t k = v.size();
            if (k > size_t(steps)) return;
            v.resize(size_t(steps) + 1);
            LegWalks::Step* const walked = v.data();
            const int32_t d = side == 0 ? -1 : 1;
            const int32_t minorEnd = minor0 + minorSize - 1;
            for (; k <= size_t(steps); ++k) {
                const LegWalks::Step& last = walked[k - 1];
                const int32_t i = startMajor + d * int32_t(k);
                const int32_t m = last.minor;
                // By rows a score of 0 can still win, by columns it cannot and the walk then goes
                // straight on. The other branch uses the same start values, and both must agree to
                // give the same path.
                int32_t best = byCol ? 0 : -1;
                int32_t winner = m;
                const int16_t* const stepData = gradient.data + i * alongAbs;
                // The candidates m - 2 .. m + 2 that lie in the box.
                const int32_t first = std::max(m - 2, minor0), end = std::min(m + 2, minorEnd);
                const int16_t* q = stepData + first * acrossAbs;
                for (int32_t cc = first; cc <= end; ++cc, q += acrossAbs) {
                    const uint8_t g = uint8_t(std::abs(int32_t(q[0]) >> shift) + std::abs(int32_t(q[dyAbs]) >> shift));
                    // The score is at most g (the divisor is at least 1).
                    if (int32_t(g) <= best) continue;
                    const int32_t score = byCol ? scoreAt(g, i, cc) : scoreAt(g, cc, i);
                    if (score > best) {
                        best = score;
                        winner = cc;
                    }
                }
                // The search looks two pixels to each side, but the path moves by at most one per
                // step, which keeps it connected: from 50, a winner at 52 leads to 51.
                const int32_t next = winner < m - 1 ? m - 1 : (winner > m + 1 ? m + 1 : winner);
                const int16_t* const p = stepData + next * acrossAbs;
                LegWalks::Step& st = walked[k];
                st.minor = int16_t(next);
                st.gx = int16_t(int32_t(p[0]) >> shift);
                st.gy = int16_t(int32_t(p[dyAbs]) >> shift);
                // Acceptance uses the winner's score, while the gradient that is stored and summed
                // belongs to the limited position.
                const bool accepted = best > wk.threshold;
                st.count = last.count + (accepted ? 1 : 0);
                st.sumX = last.sumX + (accepted ? st.gx : 0);
                st.sumY = last.sumY + (accepted ? st.gy : 0);
                if (!accepted && wk.firstGap[side] == 0) wk.firstGap[side] = int32_t(k);
            }
        };
        // The steps available on each side of the start within this box: n = 20 and c = 8 give 8
        // and 11.
        const int32_t kl = c, kr = n - 1 - c;
        for (int32_t side = 0; side < 2; ++side) {
            if (byColumns)
                extend(side, side == 0 ? kl : kr, std::true_type());
            else
                extend(side, side == 0 ? kl : kr, std::false_type());
        }
        const LegWalks::Step& left = wk.sides[0][size_t(kl)];
        const LegWalks::Step& right = wk.sides[1][size_t(kr)];
        kept = true;
        const int32_t count = left.count + right.count;
        meanX = count > 0 ? (left.sumX + right.sumX) / count : 0;
        meanY = count > 0 ? (left.sumY + right.sumY) / count : 0;
        // The run of accepted steps around the start, as below.
        lo = wk.firstGap[0] > 0 && wk.firstGap[0] <= kl ? c - wk.firstGap[0] : 0;
        // A gap beyond this box's reach was recorded by a call with a longer box and is ignored.
        // The rejected step itself still belongs to the run: c = 8 with a first gap at 3 gives hi
        // = 11.
        hi = wk.firstGap[1] > 0 && wk.firstGap[1] <= kr ? c + wk.firstGap[1] : n - 1;
        if (path.size() < size_t(n)) path.resize(size_t(n));
        for (int32_t i = lo; i <= hi; ++i) {
            const LegWalks::Step& st = i < c ? wk.sides[0][size_t(c - i)] : wk.sides[1][size_t(i - c)];
            // Stored walks use image coordinates across the walk, but path counts from the box's
            // corner. Only the entries lo to hi are written, so others may hold values of earlier
            // calls.
            path[size_t(i)] = at(i, int32_t(st.minor) - minor0);
        }
    }
    if (!kept) {
        path.assign(size_t(n), Point16(0, 0));
        mark.assign(size_t(n), 0);
        // The candidates' gradient components by offsets along the trace and
        // across it (dx and dy share their strides).
        const std::ptrdiff_t along = byColumns ? dx.colStride : dx.rowStride;
        const std::ptrdiff_t acrossStride = byColumns ? dx.rowStride : dx.colStride;
        const int16_t* const dxData = dx.data;
        const std::ptrdiff_t dyOffset = dy.data - dx.data;
        Point16* const pathData = path.data();
        uint8_t* const markData = mark.data();

        int32_t sumX = 0, sumY = 0, count = 0;
        // Both directions begin again at the start point, first towards index 0, then towards n -
        // 1.
        for (int32_t d = -1; d <= 1; d += 2) {
            pathData[start] = Point16(sx, sy);
            markData[start] = 1;
            int32_t m = startMinor;
            for (int32_t i = start + d; i >= 0 && i < n; i += d) {
                int32_t best = byColumns ? 0 : -1;
                int32_t winner = m;
                const int16_t* const stepData = dxData + i * along;
                for (int32_t cand = m - 2; cand <= m + 2; ++cand) {
                    if (cand < 0 || cand >= minorSize) continue;
                    const Point16 p = at(i, cand);
                    uint8_t g;
                    if (sharedStrides) {
                        const int16_t* q = stepData + cand * acrossStride;
                        g = uint8_t(std::abs(int32_t(q[0]) >> shift) + std::abs(int32_t(q[dyOffset]) >> shift));
                    } else {
                        g = uint8_t(std::abs(dxAt(p)) + std::abs(dyAt(p)));
                    }
                    // The score is at most g (the divisor is at least 1): a
                    // gradient not above the best cannot beat it.
                    if (int32_t(g) <= best) continue;
                    // The line is given in image coordinates, so the box's corner is added back
                    // before the distance is taken.
                    const int32_t score = scoreAt(g, int32_t(p.x) + box.x0, int32_t(p.y) + box.y0);
                    if (score > best) {
                        best = score;
                        winner = cand;
                    }
                }
                const int32_t next = winner < m - 1 ? m - 1 : (winner > m + 1 ? m + 1 : winner);
                const Point16 p = at(i, next);
                pathData[i] = p;
                if (best > threshold) {
                    markData[i] = 1;
                    ++count;
                    sumX += dxAt(p);
                    sumY += dyAt(p);
                }
                m = next;
            }
        }
        meanX = count > 0 ? sumX / count : 0;
        meanY = count > 0 ? sumY / count : 0;

        // The run of accepted steps around the start.
        lo = 0;
        for (int32_t i = c - 1; i >= 0; --i)
            if (!mark[size_t(i)]) {
                lo = i;
                break;
            }
        hi = c == n - 1 ? c : n - 1;
        for (int32_t i = c + 1; i < n; ++i)
            if (!mark[size_t(i)]) {
                hi = i;
                break;
            }
    }
    // Runs of 40 steps or more must stay closer to their mean gradient than shorter ones.
    const int32_t limit = hi - lo >= 40 ? 60 : 90;

    // Trim ends whose gradient departs from the run's mean, keeping three.
    auto deviation = [&](int32_t i) {
        const Point16 p = path[size_t(i)];
        return std::abs(dxAt(p) - meanX) + std::abs(dyAt(p) - meanY);
    };
    // Stands if no step up to the start conforms; lo then ends at c - 2 at the latest, so the
    // start always stays in the run.
    int32_t a = c + 1;
    for (int32_t i = lo; i <= c; ++i)
        if (deviation(i) <= limit) {
            a = i;
            break;
        }
    int32_t b = c - 1;
    for (int32_t i = hi; i >= c; --i)
        if (deviation(i) <= limit) {
            b = i;
            break;
        }
    // With lo = 5 and the first conforming step at 12, lo becomes 9 and steps 9 to 11 are the
    // three that are kept.
    if (a - lo > 3) lo = a - 3;
    if (hi - b > 3) hi = b + 3;
    const int32_t length = hi - lo;

    // Straighten four points at each end onto the line through the fifth
    // points from the ends. A run of exactly 10 steps has both of them at the
    // same index and hence no line: its ends stay as traced.
    if (length > 9 && lo + 5 != hi - 5) {
        // For lo = 0 and hi = 20 the line runs through points 5 and 15; points 0 to 3 and 17 to 20
        // are moved onto it, while 4 and 16 stay as traced.
        const Line2D line = Line2D::fromPoints16(path[size_t(lo + 5)], path[size_t(hi - 5)]);
        auto straighten = [&](int32_t i) {
            Point16& p = path[size_t(i)];
            if (byColumns) {
                // Solves the line for the coordinate across the walk and keeps the one along it,
                // so the order of the points is unchanged. A coefficient near zero would make the
                // division meaningless, and the point is then left alone.
                if (std::fabs(line.b) > 1e-6f) p.y = int16_t((-line.a * float(p.x) - line.c) / line.b);
            } else {
                if (std::fabs(line.a) > 1e-6f) p.x = int16_t((-line.b * float(p.y) - line.c) / line.a);
            }
        };
        for (int32_t i = lo; i <= lo + 3; ++i) straighten(i);
        for (int32_t i = hi - 3; i <= hi; ++i) straighten(i);
    }

    if (!points.resize(length + 1)) return false;
    // A run of length steps has length + 1 points; adding the box's corner returns them to image
    // coordinates.
    for (int32_t k = 0; k <= length; ++k) points[k] = path[size_t(lo + k)] + Point16(box.x0, box.y0);
    return length >= 1;
}
