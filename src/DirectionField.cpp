/*
 * Measures the dominant gradient direction over a grid of cells and joins similar cells into
 * segments. computeDirectionField works in two passes: the first measures the cells into a
 * bordered scratch grid, the second weights their strengths while copying them to the caller's
 * field. segmentDirectionGraph works on edges and sets its caller has prepared, and changes both.
 */
#include "DirectionField.h"

#include <algorithm>
#include <cmath>

#include "StructureTensor.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kEmpty = 0.001f;

int32_t clampCells(int32_t n) { return n < 2 ? 2 : (n > 75 ? 75 : n); }

}  // namespace

int32_t computeDirectionField(const qor::matrix<uint8_t>& image, qor::matrix<DirectionCell>& field,
                              const Point16* focusPoint) {
    const int32_t W = image.cols, H = image.rows;
    if (W <= 11 || H <= 11 || !image.data) return 0;
    // Two cells per axis at least: a side of 12 pixels gives cells of 6, which keeps the divisor A
    // positive. A side of 3000 is capped at 75 cells of 40.
    const int32_t columns = clampCells(W / 20), rows = clampCells(H / 20);
    const int32_t cw = W / columns, ch = H / rows;
    const float A = float((cw - 3) * (ch - 3));
    const float minimum = 240.0f * A;

    // A border of empty cells gives every cell eight neighbours.
    qor::matrix<DirectionCell> work(rows + 2, columns + 2);
    if (work.rows != rows + 2) return 0;
    int32_t strong = 0;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const Rect16 window(1 + c * cw, 1 + r * ch, cw - 2 + c * cw, ch - 2 + r * ch);
            DirectionCell& cell = work(r + 1, c + 1);
            cell.x = int16_t(window.x0 + cw / 2);
            cell.y = int16_t(window.y0 + ch / 2);
            cell.angle = 0.0f;
            cell.strength = 0.0f;
            float lambda[2];
            Point2f eMin, eMax;
            if (!computeStructureTensor(image, window, lambda, &eMin, &eMax)) continue;
            // The negated test also rejects NaN. A smaller eigenvalue above 0.3 of the larger
            // means no single direction dominates.
            if (!(lambda[1] >= minimum) || lambda[0] > 0.3f * lambda[1]) continue;
            cell.strength = lambda[1] / minimum;
            // Near the vertical the quotient is inverted to avoid dividing by almost zero; a zero
            // vector gives NaN, caught below.
            cell.angle = std::fabs(eMax.x) > 0.001f ? std::atan(eMax.y / eMax.x)
                                                      : kPi / 2.0f - std::atan(eMax.x / eMax.y);
            if (!std::isfinite(cell.angle)) {
                cell.angle = 0.0f;
                cell.strength = 0.0f;
                continue;
            }
            // Counted before weighting, so neighbours and focus point do not affect the returned
            // number.
            if (cell.strength > kEmpty) ++strong;
        }

    float q = 0.0f;
    if (focusPoint) {
        const float hw = float(W / 2), hh = float(H / 2);
        // In a 200 x 200 crop q is -0.0005, so a cell 50 pixels from the focus keeps exp(-1.25),
        // about 0.29.
        q = -10.0f / (hw * hw + hh * hh);
    }
    if (field.rows != rows || field.cols != columns || !field.data) field.create(rows, columns);
    if (field.rows != rows) return 0;
    for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = 1; c <= columns; ++c) {
            // A copy: weighting in place could push a cell below kEmpty and change its later
            // neighbours' counts.
            DirectionCell cell = work(r, c);
            if (cell.strength > kEmpty) {
                int32_t count = 1;
                for (int32_t dr = -1; dr <= 1; ++dr)
                    for (int32_t dc = -1; dc <= 1; ++dc) {
                        if (!dr && !dc) continue;
                        const DirectionCell& n = work(r + dr, c + dc);
                        if (n.strength <= kEmpty) continue;
                        const float d = std::fabs(n.angle - cell.angle);
                        // Directions repeat after 180 degrees: 89 and -89 differ by 178, above the
                        // 177 limit, and so agree.
                        if (d < 0.05235988f || d > 3.089233f) ++count;
                    }
                cell.strength *= float(count) / 9.0f;
                if (focusPoint) {
                    const float dx = float(cell.x - focusPoint->x), dy = float(cell.y - focusPoint->y);
                    cell.strength *= std::exp(q * (dx * dx + dy * dy));
                }
            }
            field(r - 1, c - 1) = cell;
        }
    return strong;
}

void segmentDirectionGraph(float k, std::vector<DirectionEdge>& edges, DisjointSetsWithData& sets) {
    // Ties keep the edges' order, so equal weights join in a fixed order.
    std::stable_sort(edges.begin(), edges.end(),
                     [](const DirectionEdge& a, const DirectionEdge& b) { return a.weight < b.weight; });
    std::vector<float> threshold(size_t(sets.size()), k);
    for (const DirectionEdge& e : edges) {
        const int32_t a = sets.find(int32_t(e.first)), b = sets.find(int32_t(e.second));
        if (a == b || a < 0 || b < 0 || a >= sets.size() || b >= sets.size()) continue;
        // Ascending weights make e.weight the largest in the joined set, which the new threshold
        // builds on.
        if (!(e.weight <= threshold[size_t(a)] && e.weight <= threshold[size_t(b)])) continue;
        const int32_t root = sets.unite(a, b);
        const float s = float(sets.setSize(root));
        // With k = 3, weight 0.1 and two cells this is 0.1 + 8 / 4 = 2.1.
        threshold[size_t(root)] = e.weight + (s + 2.0f * k) / (2.0f * s);
    }
}
