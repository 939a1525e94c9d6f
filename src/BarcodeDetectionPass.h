// Helpers of the barcode detector's detection pass.
#pragma once

#include <cstdint>

#include "Frame.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

class Image;

// How much of the tracked objects of the table (up to the entry of index -1)
// the quadrilateral covers: per object the area of its figure inside the quad
// over its area inside the search rectangle, summed; both polygons are taken
// in centred image coordinates divided by the larger image side (packedSize:
// width in the low, height in the high 16 bits). 0 without a table.
float trackedObjectsShare(const FrameObjectEntry* objectEntries, const Rect16& searchRect, const Quad& quad,
                          uint32_t packedSize);

// The reduced level of a region's crop whose blocks give the thresholds: 3,
// 4 or 5 as 0.35 x min(module, minSide) is at most 8, at most 16 or larger
// (module in crop pixels).
int32_t regionBlockLevel(float module, int32_t minSide);

// Binarises a crop (cropView, the pixels of crop) into binarized, of the
// crop's size: each pixel against the minimum and maximum of its blocks on the
// crop's pyramid level `level`.
void binariseCropAtLevel(const Image& crop, const qor::matrix<uint8_t>& cropView, int32_t level,
                         qor::matrix<uint8_t>& binarized);

// binariseCropAtLevel at the region's block level.
void binariseRegionCrop(const Image& crop, const qor::matrix<uint8_t>& cropView, float module, int32_t minSide,
                        qor::matrix<uint8_t>& binarized);
