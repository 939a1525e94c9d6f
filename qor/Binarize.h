// Adaptive binarisation of an 8-bit gray image against a block threshold map.
#pragma once

#include <cstdint>

#include "qor/containers.h"

// Writes 255 where an image pixel is brighter than the threshold of its block
// and 0 elsewhere. The block map holds one value per 2^s x 2^s block (s from
// the width ratio of image and map); blocks whose own pixels span less than
// minContrast take their threshold from their neighbours, and the thresholds
// are smoothed over 5 x 5 blocks. Pixels right of or below the last whole
// block use the last block's threshold. When the sizes do not fit together the
// whole output storage is cleared to 0. Rows are read through each matrix's
// row stride; a column stride other than 1 is refused like a size mismatch.
void binarizeByBlockMap(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& blockMap,
                        qor::matrix<uint8_t>& output, uint8_t minContrast);

// binarizeByBlockMap of an image whose every pixel is the duplicated 2 x 2
// pixel of half (image twice half's size), computed on half and duplicated:
// the same blocks hold the same pixel values, so the output is identical at a
// quarter of the work (blocks of 2 x 2 pixels of image are single pixels of
// half). False, output untouched, when image is not half duplicated or the
// sizes do not fit: binarise image itself then. duplicateChecked: the caller
// found isDuplicateOf(image, half) on these very pixels, so the pixels are
// not compared again (only the sizes are checked).
bool binarizeDuplicatedByBlockMap(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& half,
                                  const qor::matrix<uint8_t>& blockMap, qor::matrix<uint8_t>& output,
                                  uint8_t minContrast, bool duplicateChecked = false);

// Whether every pixel of image is the duplicated 2 x 2 pixel of half (image
// twice half's size, both readable by rows).
bool isDuplicateOf(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& half);

// The same operation under the name the barcode detector uses.
inline void blockMinMax(const qor::matrix<uint8_t>& image, const qor::matrix<uint8_t>& blockMap,
                        qor::matrix<uint8_t>& output, uint8_t minContrast) {
    binarizeByBlockMap(image, blockMap, output, minContrast);
}
