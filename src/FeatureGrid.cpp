/*
 * Spreads corners over the image by giving each grid cell its own score threshold. update builds a
 * score histogram per cell from one corner list and sets each threshold so that about the cell's
 * share of the wanted total passes; suppress and accepts then apply the thresholds. A change of
 * geometry lays out the cells again and resets them, so update has to run before the thresholds
 * are meaningful. A capacity_ of 0 marks a grid without arrays, which lets every corner through.
 */
#include "FeatureGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qor/Logger.h"
#include "qor/memory.h"

namespace {

constexpr size_t kAlign = 64;

// cellArea * wanted / area without 32-bit overflow.
uint32_t shareOf(uint32_t cellW, uint32_t cellH, uint32_t wanted, uint32_t w, uint32_t h) {
    const uint64_t area = uint64_t(w) * h;
    if (area == 0) return 0;
    // Rounds down and may be 0: 24 x 24 cells with 500 wanted on 640 x 480 give 288000 / 307200.
    const uint64_t share = uint64_t(cellW) * cellH * wanted / area;
    return share > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(share);
}

// sqrt(area / wanted) as a cell side: 65535 (one cell over any rectangle)
// when nothing is wanted, never 0.
uint16_t fallbackSide(uint32_t w, uint32_t h, uint32_t wanted) {
    if (wanted == 0) return 0xFFFF;
    const float side = std::sqrt(float(uint64_t(w) * h) / float(wanted));
    if (!(side < 65535.0f)) return 0xFFFF;
    return side < 1.0f ? 1 : uint16_t(side);
}

}  // namespace

FeatureGrid::FeatureGrid(uint32_t request, Size16 size, int16_t bins, uint32_t wanted) {
    width_ = size.width ? size.width : 1;
    height_ = size.height ? size.height : 1;
    bins_ = bins > 1 ? bins : 1;
    wanted_ = wanted;
    const float f = request ? float(request) : 1.0f;
    // The request is a rough cell side, rounded to a whole number of cells. Width 100 with request
    // 30 gives 3 cells of 33 pixels, and layoutCells adds a fourth column for the remaining pixel.
    // A request over twice the width rounds to 0 and gives one cell across.
    const uint16_t a = uint16_t(std::floor(float(width_) / f + 0.5f));
    const uint16_t d = uint16_t(std::floor(float(height_) / f + 0.5f));
    cellWidth_ = a ? uint16_t(width_ / a) : width_;
    cellHeight_ = d ? uint16_t(height_ / d) : height_;
    perCellWanted_ = shareOf(cellWidth_, cellHeight_, wanted_, width_, height_);
    if (perCellWanted_ == 0) fallbackCellSize();
    minThreshold_ = 0;
    layoutCells();
    reset();
}

FeatureGrid::~FeatureGrid() {
    if (histograms_) alignedFree(histograms_);
    if (rows_) alignedFree(rows_);
    if (maxScores_) alignedFree(maxScores_);
    if (thresholds_) alignedFree(thresholds_);
    if (counts_) alignedFree(counts_);
}

// Changes only the cell sides and the share; the caller must lay out the cells afterwards.
void FeatureGrid::fallbackCellSize() {
    cellWidth_ = cellHeight_ = fallbackSide(width_, height_, wanted_);
    perCellWanted_ = 1;
}

bool FeatureGrid::layoutCells() {
    // Division rounded up, so a partial cell at the edge counts: width 640 with cells of 30 gives
    // 639 / 30 + 1 = 22.
    across_ = uint16_t((width_ - 1u) / cellWidth_ + 1u);
    down_ = uint16_t((height_ - 1u) / cellHeight_ + 1u);
    cellCount_ = uint32_t(across_) * down_;
    // Arrays never shrink; a smaller grid uses their front part, and the row pointers stay valid
    // because the histograms have not moved.
    if (cellCount_ <= capacity_) return true;
    const size_t bins = size_t(bins_);
    const size_t oldCells = capacity_, newCells = cellCount_;
    // Grow the five arrays, keeping their contents.
    auto grow = [&](void* p, size_t element) -> void* {
        if (!p) return alignedMalloc(newCells * element, kAlign);
        return aligned_realloc(p, oldCells * element, newCells * element, kAlign);
    };
    void* h = grow(histograms_, bins * sizeof(uint32_t));
    // Each new pointer is stored at once, since growing may have moved the block. If a later array
    // fails, the members are then current and can all be freed.
    if (h) histograms_ = static_cast<uint32_t*>(h);
    void* r = grow(rows_, sizeof(uint32_t*));
    if (r) rows_ = static_cast<uint32_t**>(r);
    void* m = grow(maxScores_, sizeof(uint16_t));
    if (m) maxScores_ = static_cast<uint16_t*>(m);
    void* t = grow(thresholds_, sizeof(uint16_t));
    if (t) thresholds_ = static_cast<uint16_t*>(t);
    void* c = grow(counts_, sizeof(uint32_t));
    if (c) counts_ = static_cast<uint32_t*>(c);
    if (!h || !r || !m || !t || !c) {
        // The cells do not fit in memory: the grid passes every corner.
        QLOG_ERROR("Cannot allocate a grid of %u cells\n", cellCount_);
        if (histograms_) alignedFree(histograms_);
        if (rows_) alignedFree(rows_);
        if (maxScores_) alignedFree(maxScores_);
        if (thresholds_) alignedFree(thresholds_);
        if (counts_) alignedFree(counts_);
        histograms_ = nullptr;
        rows_ = nullptr;
        maxScores_ = nullptr;
        thresholds_ = nullptr;
        counts_ = nullptr;
        capacity_ = 0;
        return false;
    }
    capacity_ = cellCount_;
    // Every row pointer is set again, not just the added ones, because the histogram block may
    // have moved.
    for (uint32_t i = 0; i < capacity_; ++i) rows_[i] = histograms_ + size_t(i) * bins;
    return true;
}

void FeatureGrid::reset() {
    if (!capacity_) return;
    std::memset(histograms_, 0, size_t(cellCount_) * size_t(bins_) * sizeof(uint32_t));
    std::memset(maxScores_, 0, cellCount_ * sizeof(uint16_t));
    std::memset(counts_, 0, cellCount_ * sizeof(uint32_t));
    // bins_ is above every clipped score, so the first corner of a cell in update lowers it.
    for (uint32_t i = 0; i < cellCount_; ++i) thresholds_[i] = uint16_t(bins_);
}

void FeatureGrid::update(const FastCorner* list, uint32_t count) {
    // With no more corners than wanted, thinning is pointless: each cell gets threshold 1, and
    // minThreshold_ becomes the lowest score, kept between 1 and bins_ - 1 when there are at least
    // two bins.
    if (count <= wanted_ || !capacity_ || !list) {
        int32_t lowest = bins_ - 1;
        for (uint32_t i = 0; list && i < count; ++i) lowest = std::min(lowest, int32_t(list[i].score));
        minThreshold_ = uint16_t(lowest <= 0 ? 1 : lowest);
        for (uint32_t i = 0; i < cellCount_ && capacity_; ++i) thresholds_[i] = 1;
        return;
    }
    reset();
    const int32_t topBin = bins_ - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t c = cellOf(list[i]);
        if (c >= cellCount_) continue;
        const uint16_t s = uint16_t(std::min(int32_t(list[i].score), topBin));
        ++rows_[c][s];
        maxScores_[c] = std::max(maxScores_[c], s);
        // During this pass thresholds_ holds each cell's lowest score. A cell within its share
        // keeps that value, so all its corners pass.
        thresholds_[c] = std::min(thresholds_[c], s);
        ++counts_[c];
    }
    const uint32_t p = perCellWanted_;
    // Cells at the right and bottom edges may be cut off, so their share shrinks with their size:
    // a last column 10 wide among cells of 30 gets 2 of a share of 6.
    const uint32_t lastW = (width_ - 1u) % cellWidth_ + 1u, lastH = (height_ - 1u) % cellHeight_ + 1u;
    for (uint32_t cy = 0; cy < down_; ++cy) {
        for (uint32_t cx = 0; cx < across_; ++cx) {
            const uint32_t c = cx + uint32_t(across_) * cy;
            const bool lastColumn = cx + 1 == across_, lastRow = cy + 1 == down_;
            uint64_t w = p;
            if (lastColumn && lastRow) w = uint64_t(p) * lastW * lastH / (uint64_t(cellWidth_) * cellHeight_);
            else if (lastColumn) w = uint64_t(p) * lastW / cellWidth_;
            else if (lastRow) w = uint64_t(lastH) * p / cellHeight_;
            if (counts_[c] <= w) continue;
            const int32_t best = maxScores_[c], worst = thresholds_[c];
            // With a single score in the cell no threshold can separate its corners, so it is set
            // one above that score.
            if (best == worst || w == 0) {
                thresholds_[c] = uint16_t(best + 1);
                continue;
            }
            // From the best score down, the first score where the cell's
            // corners reach w; one above it when they overshoot.
            uint64_t sum = 0;
            int32_t s = best;
            // With scores 50 twice, 40 three times and 30 four times, w = 5 stops at sum 5 and
            // gives threshold 40. With w = 4 the sum overshoots, and 41 lets only the two best
            // pass. The loop stops before adding the worst score, which would exceed w because the
            // cell holds more than w corners.
            do {
                sum += rows_[c][s];
                --s;
            } while (sum < w && s != worst);
            thresholds_[c] = uint16_t(sum > w ? s + 2 : s + 1);
        }
    }
    int32_t lowest = bins_;
    for (uint32_t i = 0; i < cellCount_; ++i) lowest = std::min(lowest, int32_t(thresholds_[i]));
    minThreshold_ = uint16_t(lowest <= 0 ? 1 : lowest);
}

void FeatureGrid::suppress(FastCorner* list, uint32_t count) {
    if (!capacity_ || !list) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t c = cellOf(list[i]);
        // Rejected corners stay in the list with score 0, so its length and order do not change.
        if (c < cellCount_ && thresholds_[c] > list[i].score) list[i].score = 0;
    }
}

bool FeatureGrid::accepts(const FastCorner& corner) const {
    const uint32_t c = cellOf(corner);
    if (!capacity_ || c >= cellCount_) return true;
    return thresholds_[c] <= corner.score;
}

void FeatureGrid::setWanted(uint32_t wanted) {
    wanted_ = wanted;
    perCellWanted_ = shareOf(cellWidth_, cellHeight_, wanted_, width_, height_);
    if (perCellWanted_ != 0) return;
    const uint16_t side = fallbackSide(width_, height_, wanted_);
    setCellSize(Size16(side, side));
    // Must follow setCellSize, which recomputes the share: a side rounded down, such as 24 for 500
    // wanted on 640 x 480, makes it 0 again.
    perCellWanted_ = 1;
}

bool FeatureGrid::setCellSize(Size16 size) {
    if (size.width == 0 || size.height == 0) return false;
    if (size.width == cellWidth_ && size.height == cellHeight_) return true;
    cellWidth_ = size.width;
    cellHeight_ = size.height;
    perCellWanted_ = shareOf(cellWidth_, cellHeight_, wanted_, width_, height_);
    layoutCells();
    reset();
    return true;
}

bool FeatureGrid::setImageSize(Size16 size) {
    if (size.width == 0 || size.height == 0) return false;
    // An unchanged size returns before the reset, so the thresholds from the last update survive.
    if (size.width == width_ && size.height == height_) return true;
    width_ = size.width;
    height_ = size.height;
    perCellWanted_ = shareOf(cellWidth_, cellHeight_, wanted_, width_, height_);
    layoutCells();
    reset();
    return true;
}
