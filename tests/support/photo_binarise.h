// Binarisation of whole photographs for the reader tests: each pixel against
// the mean of its 8 x 8 block (smoothed by the block-map binarisation), the
// way the barcode detector thresholds a level of the frame.
#pragma once

#include "support/test_support.h"

namespace testsupport {

// 0 (dark) and 255 (light). Images smaller than one block are thresholded at
// their global mean.
GrayImage binariseByBlockMeans(const GrayImage& img);
// The same, as row-major pixels.
inline std::vector<uint8_t> binarisedPixels(const GrayImage& img) { return binariseByBlockMeans(img).pixels; }

}  // namespace testsupport
