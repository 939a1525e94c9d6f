/*
 * Narrows a four-corner region to the part of a cropped view where one texture direction
 * dominates. narrowToBars computes a direction field, has groupDirectionSegments split it into
 * connected segments, picks the one with the largest summed strength and shrinks the corners to
 * its enlarged bounding box. The segments are disjoint sets over a graph of neighbouring cells,
 * with segmentAngleDistance as the edge cost. The corners are input and output at once, and stay
 * unchanged on each failure before the box is built.
 */
#include "OscillationRegion.h"

#include <cmath>
#include <vector>

#include "qor/Logger.h"

namespace {

constexpr float kPi = 3.1415927f;

bool emptyCell(const DirectionCell& c) { return c.strength < 0.001f; }

}  // namespace

// Angles are compared as undirected lines, so 0.1 and 3.0 are not 2.9 but about 0.24 apart. The
// angles must lie within pi of each other, or the result turns negative. An empty cell is 2 pi
// from a filled one, more than two filled cells can reach, which keeps background and texture
// apart.
float segmentAngleDistance(const DirectionCell& a, const DirectionCell& b) {
    const bool ea = emptyCell(a), eb = emptyCell(b);
    if (ea && eb) return 0.0f;
    if (ea || eb) return 6.2831855f;
    const float d = std::fabs(a.angle - b.angle);
    return d < kPi - d ? d : kPi - d;
}

int32_t groupDirectionSegments(const DirectionSegmentation& parameters, const qor::matrix<DirectionCell>& field,
                               qor::matrix<int32_t>& labels) {
    const int32_t R = field.rows, C = field.cols;
    if (labels.rows != R || labels.cols != C || !labels.data) labels.create(R, C);
    if (R < 1 || C < 1 || !field.data || labels.rows != R || !parameters.distance) return 0;

    std::vector<DirectionEdge> edges;
    edges.reserve(size_t(4) * R * C);
    auto add = [&](int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
        edges.push_back({parameters.distance(field(r0, c0), field(r1, c1)), uint32_t(r0 * C + c0),
                         uint32_t(r1 * C + c1)});
    };
    // Looking only right and down reaches each pair of the eight-neighbourhood once. A 2 x 2 field
    // gives 6 edges, within the 4 per cell reserved above.
    for (int32_t r = 0; r < R; ++r)
        for (int32_t c = 0; c < C; ++c) {
            if (c + 1 < C) add(r, c, r, c + 1);
            if (r + 1 < R) {
                add(r, c, r + 1, c);
                if (c + 1 < C) add(r, c, r + 1, c + 1);
                if (c > 0) add(r, c, r + 1, c - 1);
            }
        }
    DisjointSetsWithData sets(R * C);
    segmentDirectionGraph(parameters.mergeConstant, edges, sets);

    // Small sets join their neighbours, the limit growing until few enough remain.
    uint32_t limit = parameters.minSetSize;
    // The body runs at least once, and exactly once when maxSets is 0. A limit of 1 unites
    // nothing, since no set is smaller than one cell; the next pass would use 6. The last
    // condition ends the loop even if maxSets is never reached: for 100 cells, once the limit
    // exceeds 105.
    do {
        for (const DirectionEdge& e : edges) {
            const int32_t a = sets.find(int32_t(e.first)), b = sets.find(int32_t(e.second));
            if (a != b && uint32_t(sets.setSize(a)) < limit) sets.unite(a, b);
        }
        limit += 5;
    } while (parameters.maxSets && uint32_t(sets.setCount) > parameters.maxSets && limit <= uint32_t(R * C) + 5);

    std::vector<int32_t> labelOfRoot(size_t(R) * C, -1);
    int32_t next = 0;
    // Labels are dense and numbered by first appearance in row order, so callers can index arrays
    // of the returned size with them.
    for (int32_t i = 0; i < R * C; ++i) {
        const int32_t root = sets.find(i);
        if (labelOfRoot[size_t(root)] < 0) labelOfRoot[size_t(root)] = next++;
        labels(i / C, i % C) = labelOfRoot[size_t(root)];
    }
    return next;
}

bool OscillationRegion::detectLinearRegionPosition(RegionKind kind, const qor::matrix<uint8_t>& cropView,
                                                   Point2f corners[4], const Point16* focus) {
    if (!corners) return false;
    // Success here means the corners are kept as given. A 640 x 480 view, exactly 307200 pixels,
    // still takes this way out; the 64-bit product cannot overflow.
    if (kind == kRegionLinear && int64_t(cropView.rows) * cropView.cols <= 307200 && !focus) return true;
    return narrowToBars(cropView, corners, focus);
}

bool OscillationRegion::narrowToBars(const qor::matrix<uint8_t>& cropView, Point2f corners[4], const Point16* focus,
                                     Point2f* longAxis) {
    if (!corners) return false;
    qor::matrix<DirectionCell> field;
    const int32_t n = computeDirectionField(cropView, field, focus);
    if (n < 1) {
        QLOG_INFO("Direction field is empty.\n");
        return false;
    }
    if (field.rows < 2 || field.cols < 2) return false;
    const DirectionSegmentation parameters{1, 0, 0.0872665f, segmentAngleDistance};
    qor::matrix<int32_t> labels;
    const int32_t k = groupDirectionSegments(parameters, field, labels);
    if (k < 1) {
        QLOG_INFO("Can't calculate direction segments.\n");
        return false;
    }

    std::vector<float> weight(size_t(k), 0.0f);
    for (int32_t r = 0; r < field.rows; ++r)
        for (int32_t c = 0; c < field.cols; ++c) weight[size_t(labels(r, c))] += field(r, c).strength;
    int32_t best = -1;
    // The strict comparison keeps the lower label on a tie, and a field without any strength
    // selects nothing.
    for (int32_t s = 0; s < k; ++s)
        if (weight[size_t(s)] > 0.0f && (best < 0 || weight[size_t(s)] > weight[size_t(best)])) best = s;
    if (best < 0) return false;

    Rect16 box(0, 0, 0, 0);
    double sw = 0.0, sx0 = 0.0, sy0 = 0.0, sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (int32_t r = 0; r < field.rows; ++r)
        for (int32_t c = 0; c < field.cols; ++c)
            if (labels(r, c) == best) {
                const DirectionCell& cell = field(r, c);
                box.extend(Point16(cell.x, cell.y));
                const double w = cell.strength, x = cell.x, y = cell.y;
                sw += w, sx0 += w * x, sy0 += w * y, sxx += w * x * x, sxy += w * x * y, syy += w * y * y;
            }
    // Written only once a segment is chosen; on the earlier returns the caller's value is
    // untouched. A zero vector means no long axis.
    if (longAxis) {
        // The major axis of the segment's cells, weighted by their strength.
        *longAxis = {0.0f, 0.0f};
        if (sw > 0.0) {
            const double mx = sx0 / sw, my = sy0 / sw;
            const double a = sxx / sw - mx * mx, b = sxy / sw - mx * my, d = syy / sw - my * my;
            // A segment that spreads less than twice as far along its major
            // axis as across it (eigenvalues of its second moments under 4:1)
            // has no long axis to scan along: the angle follows the texture,
            // as on the desk streaks of a pan, not the length of a code.
            const double half = 0.5 * (a + d), spread = std::sqrt(std::max(0.0, 0.25 * (a - d) * (a - d) + b * b));
            // The sum and difference are the two eigenvalues. With a = 8, d = 2, b = 0, half is 5
            // and spread 3, so 8 >= 4 * 2 just passes.
            if (half + spread >= 4.0 * (half - spread)) {
                const double t = 0.5 * std::atan2(2.0 * b, a - d);
                *longAxis = {float(std::cos(t)), float(std::sin(t))};
            }
        }
    }
    box.inflate(20, 20);
    box.scale(1.2f);
    const Point16 centre = box.center();

    float mx = 0.0f, my = 0.0f;
    for (int k4 = 0; k4 < 4; ++k4) {
        mx += 0.25f * corners[k4].x;
        my += 0.25f * corners[k4].y;
    }
    // Corners 1 and 3 are taken as diagonally opposite, so their differences give the region's
    // width and height.
    const float dx = std::fabs(corners[1].x - corners[3].x), dy = std::fabs(corners[1].y - corners[3].y);
    // An axis of no extent is left alone (the quotient is not below 0.95).
    const float sx = dx > 0.0f ? float(box.width()) / dx : 1.0f;
    const float sy = dy > 0.0f ? float(box.height()) / dy : 1.0f;
    // Each axis is only ever shrunk, and moves to the box centre only when it shrinks. A box 120
    // wide in a region 200 wide gives 0.6, so corners 100 from the mean end 60 from the centre. At
    // 0.96 the axis keeps both size and place.
    if (sx < 0.95f)
        for (int k4 = 0; k4 < 4; ++k4) corners[k4].x = float(centre.x) + (corners[k4].x - mx) * sx;
    if (sy < 0.95f)
        for (int k4 = 0; k4 < 4; ++k4) corners[k4].y = float(centre.y) + (corners[k4].y - my) * sy;

    if (!focus) return true;
    // The upright rectangle spanned by corners 0 and 2, listed around its edge.
    Quad q;
    q.x[0] = corners[0].x;
    q.x[1] = corners[0].x;
    q.x[2] = corners[2].x;
    q.x[3] = corners[2].x;
    q.y[0] = corners[0].y;
    q.y[1] = corners[2].y;
    q.y[2] = corners[2].y;
    q.y[3] = corners[0].y;
    q.computeCentroidAndSize();
    q.computeArea();
    // A focus outside the result gives false, yet the corners have already been narrowed by then.
    return q.contains(float(focus->x), float(focus->y));
}
