// Spreads the corners of a FAST detection over the scanned rectangle: the
// rectangle is cut into cells, each cell gets its share of the wanted number
// of corners and a threshold that keeps about that share, and corners below
// their cell's threshold are suppressed. A corner-rich area thus cannot take
// the whole budget from weaker corners elsewhere.
#pragma once

#include <cstdint>

#include "FastCorners.h"
#include "qor/Rect16.h"

class FeatureGrid {
public:
    // Cells about cellSizeRequest pixels wide and high (0 taken as 1),
    // adjusted to cut the rectangle into whole cells where possible; bins
    // score values counted per cell (at least 1). A zero side is taken as 1.
    FeatureGrid(uint32_t cellSizeRequest, Size16 size, int16_t bins, uint32_t wanted);
    virtual ~FeatureGrid();
    FeatureGrid(const FeatureGrid&) = delete;
    FeatureGrid& operator=(const FeatureGrid&) = delete;

    // Clears the counts; every cell threshold becomes the bin count.
    virtual void reset();
    // Recomputes the cell thresholds and the minimum threshold.
    virtual void update(const FastCorner* list, uint32_t count);
    // Sets the score of every corner below its cell's threshold to 0.
    virtual void suppress(FastCorner* list, uint32_t count);
    // New wanted number; cells too small to deserve one corner grow to
    // sqrt(area / wanted) (one cell over the rectangle for 0).
    virtual void setWanted(uint32_t wanted);
    // False (nothing changed) for a zero dimension.
    virtual bool setCellSize(Size16 size);
    virtual bool setImageSize(Size16 size);
    // The corner's cell threshold is at most its score.
    virtual bool accepts(const FastCorner& corner) const;
    virtual Size16 cellSize() const { return Size16(cellWidth_, cellHeight_); }
    virtual Size16 imageSize() const { return Size16(width_, height_); }
    virtual uint32_t wanted() const { return wanted_; }
    virtual Size16 cellCounts() const { return Size16(across_, down_); }
    virtual uint16_t minThreshold() const { return minThreshold_; }

    // Per-cell views (cell = x / cell width + across * (y / cell height)).
    uint32_t cellCount() const { return cellCount_; }
    uint32_t perCellWanted() const { return perCellWanted_; }
    uint16_t cellThreshold(uint32_t cell) const { return thresholds_[cell]; }
    uint32_t cellOf(const FastCorner& c) const {
        return uint32_t(c.x) / cellWidth_ + uint32_t(across_) * (uint32_t(c.y) / cellHeight_);
    }

private:
    // Cell counts from the cell and rectangle sizes; grows the arrays.
    bool layoutCells();
    // Cell side sqrt(area / wanted) with one corner per cell.
    void fallbackCellSize();

    uint16_t cellWidth_ = 1, cellHeight_ = 1;
    uint16_t width_ = 1, height_ = 1;
    int16_t bins_ = 1;
    uint32_t wanted_ = 0;
    uint16_t across_ = 1, down_ = 1;
    uint32_t cellCount_ = 1;
    uint32_t perCellWanted_ = 0;
    uint16_t minThreshold_ = 0;
    uint32_t capacity_ = 0;
    uint32_t* histograms_ = nullptr;
    uint32_t** rows_ = nullptr;
    uint16_t* maxScores_ = nullptr;
    uint16_t* thresholds_ = nullptr;
    uint32_t* counts_ = nullptr;
};
