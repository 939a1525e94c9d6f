// Ordering of the found finder patterns and the correspondence producers.
#include <cmath>
#include <utility>

#include "QRPatternsDetector.h"
#include "QrFinderInternal.h"

namespace {

using qrfinder::centreDifferenceX;
using qrfinder::centreDifferenceY;

// |mean size - layout size| of record r.
float sizeError(const PatternLayout& layout, int32_t r) {
    return std::fabs(layout.patterns[r].meanSize() - layout.patternSize);
}

// Neighbours j, j + 1 of [lo, hi] swap when the first is further from the
// layout size and has fewer hits; passes run from the back of the range.
void bubbleBySize(PatternLayout& layout, int32_t lo, int32_t hi) {
    QrFinderCandidate* p = layout.patterns;
    // A swap needs both conditions, so a record never falls behind one with fewer or equal hits,
    // however much better that one's size is. A range of one record or none runs no pass.
    const int32_t positions = hi - lo + 1;
    for (int32_t pass = 0; pass < positions - 1; ++pass)
        for (int32_t j = hi - 1; j >= lo + pass; --j)
            if (sizeError(layout, j) > sizeError(layout, j + 1) && p[j].hits < p[j + 1].hits) std::swap(p[j], p[j + 1]);
}

}  // namespace

namespace qrfinder {

// The longest side q[e] joins slots e and e + 1, so the corner is slot e + 2 modulo 3. Centres
// (0,100), (0,0), (100,0) give q = {10000, 10000, 20000}: side 20 is longest and slot 1 becomes
// the corner. If all three sides are equal, slot 2 is taken.
void cornerOrderFrom(const int64_t q[3], const int64_t x[3], const int64_t y[3], int32_t idx[3]) {
    const float q01 = float(q[0]), q12 = float(q[1]), q20 = float(q[2]);
    int corner;
    if (q01 >= q12 && q01 >= q20)
        corner = 2;
    else if (q01 > q12)
        corner = 1;
    else if (q12 >= q20)
        corner = 0;
    else
        corner = 1;
    // pos holds slots 0 to 2, not pool indices, because x, y and q are indexed by slot; idx is
    // translated only at the end.
    int pos[3] = {(corner + 1) % 3, corner, (corner + 2) % 3};
    const int64_t ax = x[pos[1]] - x[pos[0]], ay = y[pos[1]] - y[pos[0]];
    const int64_t bx = x[pos[2]] - x[pos[0]], by = y[pos[2]] - y[pos[0]];
    // Exchanging the two ends flips the sign of the cross product and leaves the corner in the
    // middle. In the example above pos starts as {2, 1, 0} with product -10000, so the swap gives
    // {0, 1, 2}.
    if (ax * by - ay * bx < 0) std::swap(pos[0], pos[2]);
    const int32_t given[3] = {idx[0], idx[1], idx[2]};
    for (int e = 0; e < 3; ++e) idx[e] = given[pos[e]];
}

// Reorders three pool indices into corner order: the pattern opposite the
// longest side in the middle, the others so that (c1 - c0) x (c2 - c0) >= 0.
void cornerOrder(const QrFinderCandidate* p, int32_t idx[3]) {
    int64_t q[3], x[3], y[3];  // q[0] = |01|^2, q[1] = |12|^2, q[2] = |20|^2
    for (int e = 0; e < 3; ++e) {
        const QrFinderCandidate& a = p[idx[e]];
        const QrFinderCandidate& b = p[idx[(e + 1) % 3]];
        const int64_t dx = centreDifferenceX(a, b), dy = centreDifferenceY(a, b);
        q[e] = dx * dx + dy * dy;
        x[e] = a.roundedX();
        y[e] = a.roundedY();
    }
    cornerOrderFrom(q, x, y, idx);
}

}  // namespace qrfinder

int fitPatternLayout(PatternLayout& layout, const qor::matrix<uint8_t>& image, bool checkContours) {
    QrFinderCandidate* p = layout.patterns;
    const int32_t count = layout.count;
    if (!p || count <= 0) return 0;
    // The tolerance is a fifth of the layout size: for size 35, mean sizes from about 28 to 42
    // count as good.
    const float good = 0.2f * layout.patternSize;

    int32_t m = 0;
    for (int32_t i = 1; i < count; ++i) {
        if (!(sizeError(layout, i) <= good)) continue;
        // The size-good record moves forward past records with fewer hits,
        // records with more hits but a poor size, and equal records further
        // from the size.
        for (int32_t j = i; j > 0; --j) {
            const QrFinderCandidate& before = p[j - 1];
            const QrFinderCandidate& cur = p[j];
            const float dBefore = sizeError(layout, j - 1), dCur = sizeError(layout, j);
            // With layout size 35, a record of size 34 and 4 hits passes one of size 45 and 6
            // hits, whose error 10 exceeds the tolerance 7, but stops behind one of size 40 and 6
            // hits.
            const bool pass = before.hits < cur.hits || (before.hits > cur.hits && dBefore >= good) ||
                              (before.hits == cur.hits && dBefore > dCur);
            if (!pass) break;
            std::swap(p[j - 1], p[j]);
        }
        // m grows by at most one per step, so it stays below count and both ranges sorted below
        // lie inside the pool.
        if (p[i - 1].hits >= 2) ++m;
    }
    if (m >= 2) bubbleBySize(layout, 0, m - 1);
    // orderPatterns takes the first three records. With m of 3 or more they all come from the
    // front range; otherwise at least one comes from the rest, which is therefore sorted too.
    if (m <= 2 && count - m >= 2) bubbleBySize(layout, m, count - 1);
    // Corner order needs three valid records; fewer leave the order as sorted.
    if (count >= 3) orderPatterns(layout);
    return 0;
}

void orderPatterns(PatternLayout& layout) {
    if (!layout.patterns || layout.count < 3) return;
    int32_t idx[3] = {0, 1, 2};
    qrfinder::cornerOrder(layout.patterns, idx);
    // All three records are copied before any is written back: with idx = {1, 0, 2}, writing slot
    // 0 would destroy the record that slot 1 still needs.
    const QrFinderCandidate copy[3] = {layout.patterns[idx[0]], layout.patterns[idx[1]], layout.patterns[idx[2]]};
    for (int e = 0; e < 3; ++e) layout.patterns[e].assign(copy[e]);
}

float evaluatePatternContours(PatternLayout& layout, const qor::matrix<uint8_t>& image, int32_t index) {
    // Every refusal returns 0, which findCentersNearSeed treats as a failed contour check (below
    // 0.001) and so drops the record from further triples.
    if (!layout.contourAnalyzer || !layout.patterns || index < 0 || index >= layout.count) return 0.0f;
    if (!qrfinder::usableImage(image)) return 0.0f;
    const QrFinderCandidate& r = layout.patterns[index];
    const Point2f c = r.exactCentre();
    const float s = r.meanSize();
    layout.contourAnalyzer->reset();
    return layout.contourAnalyzer->evaluateWindow(image, c.x, c.y, s, s * 3.0f / 14.0f);
}

bool orderTriple(const PatternLayout& layout, int32_t& i, int32_t& j, int32_t& k) {
    if (i == j || j == k || i == k || !layout.patterns) return false;
    const QrFinderCandidate* p = layout.patterns;
    const int64_t ax = int64_t(p[j].roundedX()) - p[i].roundedX(), ay = int64_t(p[j].roundedY()) - p[i].roundedY();
    const int64_t bx = int64_t(p[k].roundedX()) - p[i].roundedX(), by = int64_t(p[k].roundedY()) - p[i].roundedY();
    // Centres on one line, or two that coincide, have no corner to order by. The indices are still
    // unchanged at this return, and the caller must have kept them within the pool.
    if (ax * by - ay * bx == 0) return false;
    int32_t idx[3] = {i, j, k};
    qrfinder::cornerOrder(p, idx);
    i = idx[0];
    j = idx[1];
    k = idx[2];
    return true;
}

// Expects j to be the corner, as orderTriple leaves it. Lower is better and 1 is ideal; -1 marks a
// rejected triangle, which the caller's test for a positive total discards.
float triangleScore(const PatternLayout& layout, int32_t i, int32_t j, int32_t k, Point16 seed) {
    const QrFinderCandidate* p = layout.patterns;
    if (!p) return -1.0f;
    const Point2f ci = p[i].exactCentre(), cj = p[j].exactCentre(), ck = p[k].exactCentre();
    const float a = std::trunc(qrfinder::length(ci - cj) + 0.5f);
    const float b = std::trunc(qrfinder::length(cj - ck) + 0.5f);
    // Written as negated comparisons so that NaN is rejected along with a zero leg, which would
    // otherwise be a divisor below.
    if (!(a > 0.0f) || !(b > 0.0f)) return -1.0f;
    const float ratio = a / b;
    if (ratio > 2.0f || ratio < 0.5f) return -1.0f;
    const Point2f ri{float(p[i].roundedX()), float(p[i].roundedY())};
    const Point2f rj{float(p[j].roundedX()), float(p[j].roundedY())};
    const Point2f rk{float(p[k].roundedX()), float(p[k].roundedY())};
    const float cosine = std::fabs(qrfinder::dot(rj - ri, rj - rk)) / (a * b);
    // The cosine is 0 for a right angle at j; the limit admits angles from about 70 to 110
    // degrees.
    if (cosine > 0.34f) return -1.0f;
    const Point2f mid{float((p[i].roundedX() + p[k].roundedX()) / 2), float((p[i].roundedY() + p[k].roundedY()) / 2)};
    // The midpoint of the two outer patterns is the middle of the symbol, so e is the seed's
    // distance from it in units of the mean leg length.
    const float e = qrfinder::length(mid - Point2f{float(seed.x), float(seed.y)}) / ((a + b) * 0.5f);
    // A leg ratio of 1.1, a cosine of 0.1 and e = 0.25 give 2 * 2 * 1.5 = 6.
    return (1.0f + 10.0f * cosine) * (1.0f + 10.0f * std::fabs(ratio - 1.0f)) * (1.0f + 2.0f * e);
}

bool sameCentreValue(const PatternLayout& layout, const qor::matrix<uint8_t>& image, int32_t i, int32_t j,
                     int32_t k) {
    if (!layout.patterns || !qrfinder::usableImage(image)) return false;
    uint8_t v[3];
    const int32_t idx[3] = {i, j, k};
    for (int e = 0; e < 3; ++e) {
        const QrFinderCandidate& r = layout.patterns[idx[e]];
        if (!qrfinder::inside(image, r.roundedX(), r.roundedY())) return false;
        v[e] = qrfinder::pixel(image, r.roundedX(), r.roundedY());
    }
    // The values need only agree with each other; none is compared with the dark value here.
    return v[0] == v[1] && v[1] == v[2];
}

void buildCorrespondenceGrid(const qor::matrix<Point2f>& imagePoints, const qor::matrix<Point2f>& modulePoints,
                             int32_t imageScale, int32_t moduleScale, qor::matrix<Correspondence>& out) {
    static const Point2f kNoModule{0.0f, 0.0f};
    if (!out.ensure(imagePoints.rows, imagePoints.cols) || !out.data || !imagePoints.data) return;
    for (int32_t r = 0; r < imagePoints.rows; ++r)
        for (int32_t c = 0; c < imagePoints.cols; ++c) {
            const Point2f ip = imagePoints(r, c);
            // The output takes its shape from imagePoints, so a smaller modulePoints leaves the
            // surplus cells with model point (0, 0).
            const Point2f mp = modulePoints.inside(r, c) ? modulePoints(r, c) : kNoModule;
            Correspondence& cell = out(r, c);
            cell.image = {ip.x, ip.y, float(imageScale)};
            cell.model = {mp.x, mp.y, float(moduleScale)};
        }
}

void QRPatternsDetector::collectPatternPoints(const qor::matrix<Correspondence>& grid,
                                              qor::matrix<Correspondence>& out) const {
    static const Correspondence kEmptyCell{};
    const Correspondence& first = (grid.data && !grid.empty()) ? grid(0, 0) : kEmptyCell;
    // The pattern points take both scales from the first cell. For side 21 the centres below are
    // (3, 17), (3, 3) and (17, 3), so patterns must already be in corner order.
    const float iz = first.image.z, side = first.model.z;

    // Finder centres in the grid's module convention (module i centred at i);
    // the measured points lie 3.5 modules from them.
    const Point2f centres[3] = {{3.0f, side - 4.0f}, {3.0f, 3.0f}, {side - 4.0f, 3.0f}};
    // This count must use the same test as the filling loop, because out gets exactly n +
    // gridCells rows.
    int32_t n = 0;
    if (patterns)
        for (int p = 0; p < 3; ++p)
            for (const Point2f& q : patterns[p].points) n += (q.x > 0.0f && q.y > 0.0f);
    const int32_t gridCells = grid.data ? grid.rows * grid.cols : 0;
    if (!out.create(n + gridCells, 1)) return;

    int32_t row = 0;
    if (patterns)
        for (int p = 0; p < 3; ++p)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const Point2f q = patterns[p].points[3 * (dy + 1) + (dx + 1)];
                    if (!(q.x > 0.0f && q.y > 0.0f)) continue;
                    Correspondence& cell = out(row++, 0);
                    cell.image = {q.x, q.y, iz};
                    // For side 21 the right edge point of pattern 2 (dx = 1, dy = 0) maps to
                    // (20.5, 3), the outer border of module 20.
                    cell.model = {centres[p].x + 3.5f * float(dx), centres[p].y + 3.5f * float(dy), side};
                }
    for (int32_t r = 0; r < grid.rows && gridCells; ++r)
        for (int32_t c = 0; c < grid.cols; ++c) out(row++, 0) = grid(r, c);
}
