/*
 * Answers nearest-keypoint and count queries within a radius of one cell size, either by testing
 * every keypoint or through a grid. The grid sorts the caller's vector in place by cell column and
 * y, then records where each cell starts, so three vertically adjacent cells form one contiguous
 * run. Returned indices refer to that sorted order. The index points into the caller's vector,
 * which must outlive it and stay unchanged.
 */
#include "Keypoint.h"

#include <algorithm>
#include <cstdint>

const int32_t kKeypointKindWeights[7] = {2, 2, 2, 4, 10, 10, 0};

Keypoint Keypoint::fromPoint(Point16 p, uint16_t number) {
    Keypoint k;
    k.x = p.x;
    k.y = p.y;
    k.number = number;
    return k;
}

int32_t Keypoint::kindParameter() const { return kind <= 6 ? kKeypointKindWeights[kind] : 0; }

namespace {

// Points at opposite ends of the 16-bit range are more than 2^31 apart
// squared: such distances saturate, so they never count as near.
inline int32_t squaredDistance(const Keypoint& k, Point16 q) {
    const int64_t dx = int64_t(k.x) - int64_t(q.x), dy = int64_t(k.y) - int64_t(q.y);
    const int64_t d = dx * dx + dy * dy;
    return d > int64_t(INT32_MAX) ? INT32_MAX : int32_t(d);
}

// Saturates from 46341 up, whose square exceeds INT32_MAX. Distances saturate at the same value
// and are compared with a strict less-than, so they still fall outside.
inline int32_t squaredRadius(int32_t cellSize) {
    const int64_t r2 = int64_t(cellSize) * int64_t(cellSize);
    return r2 > int64_t(INT32_MAX) ? INT32_MAX : int32_t(r2);
}

inline int32_t clampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

KeypointLinearIndex::KeypointLinearIndex(const std::vector<Keypoint>& keypoints, uint32_t width, uint32_t height,
                                         int32_t cellSize)
    : keypoints_(keypoints),
      width_(width & 0xFFFFu),
      height_(height & 0xFFFFu),
      cellSize_(cellSize),
      radius2_(squaredRadius(cellSize)),
      first_(keypoints.empty() ? nullptr : keypoints.data()) {}

// A keypoint exactly on the radius is not found: with cell size 10, a squared distance of 99
// counts and 100 does not. Without a hit, index is -1 and distance2 the squared radius; ties keep
// the lower index.
void KeypointLinearIndex::nearest(Point16 query, int32_t& index, int32_t& distance2) const {
    index = -1;
    distance2 = radius2_;
    for (size_t i = 0; i < keypoints_.size(); ++i) {
        const int32_t d = squaredDistance(keypoints_[i], query);
        if (d < distance2) {
            distance2 = d;
            index = int32_t(i);
        }
    }
}

uint32_t KeypointLinearIndex::countWithin(Point16 query) const {
    uint32_t n = 0;
    for (const Keypoint& k : keypoints_)
        if (squaredDistance(k, query) < radius2_) ++n;
    return n;
}

KeypointGridIndex::KeypointGridIndex(std::vector<Keypoint>& keypoints, uint32_t width, uint32_t height,
                                     int32_t cellSize)
    : KeypointLinearIndex(keypoints, width, height, cellSize < 1 ? 1 : cellSize) {
    // At least one cell each way, so that an image without size still has the
    // cell its clamped keypoints and queries fall into.
    const uint32_t c = uint32_t(cellSize_);
    // The 2 adds an empty border cell at both ends, so neighbour scans need no bounds checks. For
    // 640 x 480 and cell size 20, stride is 24 + 2 = 26 and columns 32 + 2 = 34. The extra bucket
    // is the end mark of the last column, entry 26 * 34 = 884.
    stride_ = std::max((height_ + c - 1) / c, 1u) + 2;
    const uint32_t columns = std::max((width_ + c - 1) / c, 1u) + 2;
    buckets_.assign(size_t(columns) * stride_ + 1, 0u);
    // This order also ascends in cell number, which the single pass below relies on. Indices taken
    // before the sort no longer hold.
    std::sort(keypoints.begin(), keypoints.end(),
              [this](const Keypoint& a, const Keypoint& b) { return sortKey(a) < sortKey(b); });
    first_ = keypoints.empty() ? nullptr : keypoints.data();
    // Entry j = position of the first keypoint whose cell number is at least j.
    const size_t n = keypoints.size();
    size_t p = 0;
    for (size_t j = 0; j < buckets_.size(); ++j) {
        buckets_[j] = uint32_t(p);
        while (p < n && cellNumber(keypoints[p].x, keypoints[p].y) == j) ++p;
    }
}

// Column in the high bits, y in the low 16, which the clamped y cannot overflow. At cell size 20,
// (45, 130) gives (2 << 16) + 130; with stride 26 its cell number is 26 * 3 + 7 = 85.
int32_t KeypointGridIndex::sortKey(const Keypoint& k) const {
    const int32_t x = clampInt(k.x, 0, std::max<int32_t>(int32_t(width_) - 1, 0));
    const int32_t y = clampInt(k.y, 0, std::max<int32_t>(int32_t(height_) - 1, 0));
    return ((x / cellSize_) << 16) + y;
}

uint32_t KeypointGridIndex::cellNumber(int32_t x, int32_t y) const {
    x = clampInt(x, 0, std::max<int32_t>(int32_t(width_) - 1, 0));
    y = clampInt(y, 0, std::max<int32_t>(int32_t(height_) - 1, 0));
    return stride_ * uint32_t(x / cellSize_ + 1) + uint32_t(y / cellSize_ + 1);
}

void KeypointGridIndex::queryCell(Point16 query, int32_t& cx, int32_t& cy) const {
    cx = clampInt(query.x, 0, std::max<int32_t>(int32_t(width_) - 1, 0)) / cellSize_;
    cy = clampInt(query.y, 0, std::max<int32_t>(int32_t(height_) - 1, 0)) / cellSize_;
}

void KeypointGridIndex::scanColumn(int32_t cx, int32_t cy, Point16 query, int32_t& index, int32_t& best) const {
    // Cells (cx, cy - 1) .. (cx, cy + 1) are entries stride (cx + 1) + cy .. + 3.
    const size_t j = size_t(stride_) * size_t(cx + 1) + size_t(cy);
    for (uint32_t p = buckets_[j]; p < buckets_[j + 3]; ++p) {
        const int32_t d = squaredDistance(first_[p], query);
        if (d < best) {
            best = d;
            index = int32_t(p);
        }
    }
}

void KeypointGridIndex::nearest(Point16 query, int32_t& index, int32_t& distance2) const {
    index = -1;
    distance2 = radius2_;
    int32_t cx, cy;
    queryCell(query, cx, cy);
    scanColumn(cx, cy, query, index, distance2);
    // r is the query's offset in its cell; left and right are the distances to the first pixel of
    // each neighbouring column. For x = 45 and cell size 20, r = 5, left = 6, right = 15. The
    // nearer side goes first, so once it cannot beat the best distance, neither can the other.
    const int32_t r = int32_t(query.x) - (int32_t(query.x) / cellSize_) * cellSize_;
    const int32_t left = r + 1, right = cellSize_ - r;
    const bool leftFirst = r < cellSize_ / 2;
    const int32_t sides[2] = {leftFirst ? -1 : 1, leftFirst ? 1 : -1};
    for (int32_t side : sides) {
        const int32_t d = side < 0 ? left : right;
        if (int64_t(d) * d >= int64_t(distance2)) return;
        scanColumn(cx + side, cy, query, index, distance2);
    }
}

uint32_t KeypointGridIndex::countWithin(Point16 query) const {
    int32_t cx, cy;
    queryCell(query, cx, cy);
    uint32_t n = 0;
    // No early exit as in nearest, since every hit counts; a radius of one cell cannot reach
    // beyond the adjacent columns.
    for (int32_t column = cx - 1; column <= cx + 1; ++column) {
        const size_t j = size_t(stride_) * size_t(column + 1) + size_t(cy);
        for (uint32_t p = buckets_[j]; p < buckets_[j + 3]; ++p)
            if (squaredDistance(first_[p], query) < radius2_) ++n;
    }
    return n;
}

KeypointCellRange KeypointGridIndex::cellRange(Point16 query) const {
    int32_t cx, cy;
    queryCell(query, cx, cy);
    KeypointCellRange range;
    // Starts at cell (cx - 1, cy - 1), as the border shifts stored columns and rows by one. first
    // and last span the left column's three cells; adding stride to bucket reaches the next
    // column.
    range.bucket = buckets_.data() + size_t(stride_) * size_t(cx) + size_t(cy);
    range.stride = stride_;
    range.columns = 3;
    range.base = first_;
    range.first = first_ ? first_ + range.bucket[0] : nullptr;
    range.last = first_ ? first_ + range.bucket[3] : nullptr;
    return range;
}
