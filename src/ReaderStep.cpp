/*
 * Gives the reading steps their common tools for one candidate region: cutting the crop to black
 * and white, mapping crop points to the frame and reporting where a code was found. RegionContext
 * ties these together; its binarise fills the shared binarized matrix once at a level chosen from
 * the module size, and binariseAt can refill it at another level. Outlines go from crop pixels to
 * frame pixels first, and the region suggestion is then made from the frame outline.
 */
#include "ReaderStep.h"

#include <algorithm>
#include <cmath>

#include "CodeAlignment.h"
#include "RegionOfInterest.h"
#include "qor/Binarize.h"
#include "qor/Logger.h"

// Rounds towards zero, so -0.5 gives 0. The limits are tested before the cast because converting a
// float outside the target range is undefined.
int16_t truncateToInt16(float v) {
    if (!(v > -32768.0f)) return -32768;  // also not a number
    if (v > 32767.0f) return 32767;
    return int16_t(v);
}

CodeRead::CodeRead() : transform(1, 1) {}

// A null text is stored as an empty one and still counts as content.
void CodeRead::setContent(const char* text, uint32_t type) {
    content.type = type;
    content.text = text ? text : "";
    hasContent = true;
}

// Picks a pyramid level from about a third of a module, capped by the region's shorter side: with
// a large minSide, module 20 gives 7 and level 3, module 30 gives 10.5 and level 4, module 60
// gives 21 and level 5.
int32_t regionBlockLevel(float module, int32_t minSide) {
    const float b = std::min(module, float(minSide)) * 0.35f;
    return b <= 8.0f ? 3 : (b <= 16.0f ? 4 : 5);
}

// doubled remembers whether the crop is an enlarged one: negative is not yet known, 0 is no, 1 is
// yes. With a null pointer nothing is remembered, and the test is left to
// binarizeDuplicatedByBlockMap through its last argument.
void binariseCropAtLevel(const Image& crop, const qor::matrix<uint8_t>& cropView, int32_t level,
                         qor::matrix<uint8_t>& binarized, int8_t* doubled) {
    ImagePtr reduced = crop.pyramidLevel(level);
    qor::matrix<uint8_t> blocks;
    if (reduced && reduced->data())
        blocks = qor::matrix<uint8_t>(reduced->height(), reduced->width(), const_cast<uint8_t*>(reduced->data()));
    // An enlarged crop duplicates the pixels of its first reduction (the
    // pyramid's halving of equal pixels gives them back): binarised there.
    if (level >= 1 && blocks.data && !(doubled && *doubled == 0)) {
        const ImagePtr half = crop.pyramidLevel(1);
        if (half && half->data()) {
            const qor::matrix<uint8_t> halfView(half->height(), half->width(), const_cast<uint8_t*>(half->data()));
            // Compared once per crop; later calls at other levels reuse the answer.
            if (doubled && *doubled < 0) *doubled = isDuplicateOf(cropView, halfView) ? 1 : 0;
            if ((!doubled || *doubled == 1) &&
                binarizeDuplicatedByBlockMap(cropView, halfView, blocks, binarized, 24, doubled != nullptr))
                return;
        }
    }
    // Also reached when the shortcut returns false, and with empty blocks when the pyramid has no
    // such level.
    blockMinMax(cropView, blocks, binarized, 24);
}

void binariseRegionCrop(const Image& crop, const qor::matrix<uint8_t>& cropView, float module, int32_t minSide,
                        qor::matrix<uint8_t>& binarized) {
    binariseCropAtLevel(crop, cropView, regionBlockLevel(module, minSide), binarized);
}

void suggestRegionFromQuad(RegionOfInterest& region, const Image& image, const Quad& quad, float focalFactor) {
    const ImageSize size = image.size();
    const int32_t W = size.width, H = size.height, M = std::max(W, H);
    if (M <= 0) return;
    float minX = quad.x[0], maxX = quad.x[0], minY = quad.y[0], maxY = quad.y[0];
    for (int k = 1; k < 4; ++k) {
        minX = std::min(minX, quad.x[k]);
        maxX = std::max(maxX, quad.x[k]);
        minY = std::min(minY, quad.y[k]);
        maxY = std::max(maxY, quad.y[k]);
    }
    // One pixel of margin, then clamped to the image: 10.6 to 50.2 becomes 9 to 51. The normalized
    // corners below use the quad's own bounds, without margin or clamping.
    const Point16 p0(std::max<int16_t>(0, truncateToInt16(minX - 1.0f)), std::max<int16_t>(0, truncateToInt16(minY - 1.0f)));
    const Point16 p1(std::min<int16_t>(int16_t(W - 1), truncateToInt16(maxX + 1.0f)),
                     std::min<int16_t>(int16_t(H - 1), truncateToInt16(maxY + 1.0f)));
    // Centred units (divided by the larger side), then camera-plane
    // coordinates: the camera's focal length is F times the larger side.
    // A camera without a usable focal factor (the record holds 0 then) keeps
    // centred units rather than dividing by zero.
    const float factor = focalFactor > 0.001f && std::isfinite(focalFactor) ? focalFactor : 1.0f;
    // For 640 x 480 and factor 1, x = 480 gives (480 - 320) / 640 = 0.25.
    const float halfW = float(W / 2), halfH = float(H / 2), scale = float(M) * factor;
    region.setFromCorners(p0, p1);
    region.setNormalized(Point2f{(minX - halfW) / scale, (minY - halfH) / scale},
                         Point2f{(maxX - halfW) / scale, (maxY - halfH) / scale});
}

// moduleSize is in frame pixels and is divided by the scale to get crop pixels: 12 at scale 2 is
// 6. A scale of 0 or less gives module 0 and so level 3.
RegionContext::RegionContext(const Image& frame, const CandidateRegion& region, int32_t index, const Image& crop,
                             const Point16* focus, const ReaderSettings& settings, qor::matrix<uint8_t>& binarized,
                             qor::matrix<uint8_t>& modules)
    : frame(frame),
      region(region),
      index(index),
      crop(crop),
      view(crop.height(), crop.width(), const_cast<uint8_t*>(crop.data())),
      focus(focus),
      settings(settings),
      blockLevel(regionBlockLevel(region.scale > 0.0f ? float(region.moduleSize) / region.scale : 0.0f,
                                  region.minSide)),
      binarized(binarized),
      modules(modules) {
    // Only the size is set here; the pixels mean nothing until binarise or binariseAt has run.
    resizeByteMatrix(binarized, view.rows, view.cols);
}

// Runs once, so a later call does not bring back the default level after binariseAt has
// overwritten binarized.
void RegionContext::binarise() {
    if (binarised) return;
    binarised = true;
    binariseAt(blockLevel);
    if (dumps()) writeByteMatrixBMP(debugName("%s_barcode_binarized_%i.bmp"), binarized);
}

void RegionContext::binariseAt(int32_t level) { binariseCropAtLevel(crop, view, level, binarized, &cropDoubled); }

// format must take a string and then an int, in that order.
std::string RegionContext::debugName(const char* format) const {
    std::string name;
    stringPrintf(name, format, settings.debugPrefix.c_str(), int(index));
    return name;
}

// Bottom left, top left, top right, bottom right, on the outer edges of the crop (w and h, not w -
// 1 and h - 1).
void RegionContext::cropCorners(Point2f corners[4]) const {
    const float w = float(view.cols), h = float(view.rows);
    corners[0] = {0.0f, h};
    corners[1] = {0.0f, 0.0f};
    corners[2] = {w, 0.0f};
    corners[3] = {w, h};
}

// At scale 2 with origin (100, 50), crop point (10, 5) becomes (120, 60).
Point2f RegionContext::toFrame(float x, float y) const {
    const Point2f origin = region.topLeft();
    return {x * region.scale + origin.x, y * region.scale + origin.y};
}

void RegionContext::suggestRegion(const Quad& quad) const {
    if (settings.suggested) suggestRegionFromQuad(*settings.suggested, frame, quad, settings.focalFactor);
}

// corners are in crop pixels. All four must be converted before the centroid, size and area are
// computed from them.
void RegionContext::setOutline(CodeRead& read, const Point2f corners[4]) const {
    for (int k = 0; k < 4; ++k) {
        const Point2f p = toFrame(corners[k].x, corners[k].y);
        read.corners.x[k] = p.x;
        read.corners.y[k] = p.y;
    }
    read.corners.computeCentroidAndSize();
    read.corners.computeArea();
    suggestRegion(read.corners);
}

BinarizedBackup::BinarizedBackup(const qor::matrix<uint8_t>& binarized) : copy(binarized.rows, binarized.cols) {
    // Without data in copy nothing is saved, so check copy.data before restoring from it.
    if (copy.data) copy.assign(binarized);
}
