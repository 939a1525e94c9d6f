// Two-level versions of photographs for the detector tests.
#pragma once

#include <cstdint>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

// Block-map binarisation of the whole photograph against the means of its
// 8 x 8 pixel blocks (minimum contrast 24): 255 light, 0 dark, row-major.
std::vector<uint8_t> binarizePhotograph(const GrayImage& img);

}  // namespace testsupport
