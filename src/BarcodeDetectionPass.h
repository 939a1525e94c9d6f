// Helpers of the barcode detector's detection pass (the reader steps' shared
// types and the crop binarisation are in ReaderStep.h).
#pragma once

#include <cstdint>

#include "Frame.h"
#include "ReaderStep.h"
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
