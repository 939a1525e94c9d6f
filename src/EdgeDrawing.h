// Edge chains of an 8-bit gray image by edge drawing: a thresholded gradient
// map with a horizontal or vertical edge direction per pixel, anchors at local
// maxima of the gradient across the edge, and a greedy walk from each anchor
// along the ridge of the gradient in both directions. Each nextChain call
// hands out one chain of pixel positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qor/Rect16.h"
#include "src/Image.h"

// One pixel of the edge map, packed in two bytes: the map of a frame-sized
// image is held while its chains are walked.
struct EdgeCell {
    uint16_t magnitude : 8;  // |dx| + |dy| of the normalised gradient above the threshold, else 0
    uint16_t direction : 1;  // 1: |dx| >= |dy| (the edge runs vertically); 0: the edge runs horizontally
    uint16_t isEdge : 1;     // set once a walk has taken the pixel into a chain
};
static_assert(sizeof(EdgeCell) == 2, "EdgeCell is a 2-byte record");

// The edge-map word of one gradient pair (magnitude | direction << 8, the
// layout of EdgeCell): each component shifted right by `shift`, its absolute
// value's low byte taken, the bytes' sum (a byte) kept when above the
// threshold.
uint16_t edgeCellWord(int16_t dx, int16_t dy, uint32_t shift, uint8_t threshold);
// The words of n (dx, dy) pairs, with the active vector copy: the same words
// as edgeCellWord.
void edgeCellWords(const int16_t* gradient, size_t n, uint32_t shift, uint8_t threshold, uint16_t* words);

// Room for (width + height) * 8 positions. A chain grows from the middle in
// both directions: the front end downwards, the back end upwards; the chain
// is the entries [front, back).
struct EdgeChainBuffer {
    std::vector<Point16> entries;
    int32_t front = 0;
    int32_t back = 0;

    int32_t middle() const { return int32_t(entries.size() / 2); }
    void resetCursors() { front = back = middle(); }
    const Point16* points() const { return entries.data() + front; }
    int32_t count() const { return back - front; }
};

class EdgeDrawing {
public:
    EdgeDrawing();
    virtual ~EdgeDrawing();
    EdgeDrawing(const EdgeDrawing&) = delete;
    EdgeDrawing& operator=(const EdgeDrawing&) = delete;

    // The largest side a drawing takes: chain positions are 16-bit points.
    static constexpr uint32_t kMaxSide = 32767;

    // Makes the map (every cell cleared) and the chain buffer for a size;
    // nothing when the size is unchanged. The storage of a larger earlier
    // size is reused. A zero side, or one above kMaxSide, is logged and
    // leaves an empty drawing (no map).
    virtual void setSize(ImageSize size);

    // Builds the edge map of the image from its normalised gradient of the
    // given kind and finds the anchors; the chains then come from nextChain.
    // A scan interval of 0 would never advance over the anchor grid and is
    // refused (false, no anchors), as is an image without a gradient.
    bool detect(const Image* image, uint16_t scanInterval, uint16_t gradientThreshold, uint16_t anchorThreshold,
                uint32_t gradientKind);

    // The buffer holding the next chain (points() .. count()), or null once
    // the anchors are used up. Valid until the next call.
    const EdgeChainBuffer* nextChain();

    uint32_t mapWidth() const { return width; }
    uint32_t mapHeight() const { return height; }
    const std::vector<Point16>& anchorList() const { return anchors; }

protected:
    // Sets the map's size (and the chain buffer's) without clearing the
    // cells; false, with no map, for a size setSize refuses.
    bool shapeMap(ImageSize size);
    void findAnchors();
    bool isAnchor(int32_t x, int32_t y) const;

    // The map's cells, width * height of them in use; the storage of the
    // largest size so far is kept and its cells are not cleared when made.
    std::unique_ptr<EdgeCell[]> edgeMap;
    size_t mapCapacity = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Point16> anchors;
    size_t anchorCursor = 0;
    uint16_t gradientThreshold = 0;
    uint16_t anchorThreshold = 0;
    uint16_t scanInterval = 0;
    EdgeChainBuffer chain;

private:
    enum Walk { kWalkRight, kWalkDown, kWalkLeft, kWalkUp };
    enum End { kFront = 0, kBack = 1 };

    EdgeCell& cell(int32_t x, int32_t y) { return edgeMap[size_t(y) * width + size_t(x)]; }
    const EdgeCell& cell(int32_t x, int32_t y) const { return edgeMap[size_t(y) * width + size_t(x)]; }
    bool onFrame(int32_t x, int32_t y) const;
    // Follows the edge from (x, y) in the given walk, turning into the
    // perpendicular walk where the edge bends, until the edge ends.
    void walk(Walk walk, int32_t x, int32_t y, End end);
    bool store(Point16 p, End end);
    Point16 lastStored(End end) const;
};
