// Resampling kernels on raw 8-bit planes, 4-byte pixels and YUV buffers: box
// and area averages, range-weighted halving, bilinear resizers, pixel
// duplication and nearest sampling. They know nothing of Image; the caller
// sizes the destination buffers for the destination sizes.
//
// Matrix kernels read outside their source as 0 and address both views through
// their row strides and column steps. A 4-byte pixel is four byte channels at
// increasing addresses, all treated alike.
#pragma once

#include <cstdint>

#include "qor/ImageFormat.h"
#include "qor/containers.h"

// rows x cols bytes to (rows >> k) x (cols >> k): each output byte is the sum of
// its 2^k x 2^k block shifted right by 2k. Left-over rows and columns are ignored.
void downscaleBoxPow2(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t k);

// Each source pixel into a 2 x 2 block of the destination.
void upscaleDuplicate2x(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst);

// 4-byte pixels, 2 x 2 box per byte channel; an odd last row or column is ignored.
void downscaleBox2x2Rgba(const qor::matrix<uint32_t>& src, qor::matrix<uint32_t>& dst);

// Power-of-two blocks that keep the less-reduced axis at least the destination
// size, the left-over source pixels skipped in evenly spread gaps. With the
// sparse flag every second pixel of a block is sampled in both directions.
// False for enlargements, for reductions below 2 (4 when sparse) and empty views.
bool downscaleBoxSparse(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, uint8_t sparse);
bool downscaleBoxSparseRgba(const qor::matrix<uint32_t>& src, qor::matrix<uint32_t>& dst, uint8_t sparse);

// Mean over integer blocks of (rows / dst rows) x (cols / dst cols) pixels,
// the left-over pixels skipped between blocks; false as downscaleBoxSparse.
bool downscaleArea(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, uint8_t sparse);
bool downscaleAreaRgba(const qor::matrix<uint32_t>& src, qor::matrix<uint32_t>& dst, uint8_t sparse);

// Halving in which each output pixel is a range-weighted mean of the 3 x 3
// neighbourhood of the source pixel at its odd position; sigma <= 0 is a plain
// 2 x 2 box, sigma >= 1 the plain 3 x 3 mean. False unless dst is exactly half.
bool downscaleEdgePreserving2x(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, float sigma);

// Corner-aligned integer bilinear resize of a contiguous plane: destination
// (x, y) samples the source at (x (sW - 1) / (dW - 1), y (sH - 1) / (dH - 1)).
// A destination side of 1 samples the first source column or row; a source side
// of 1 is replicated.
void resizeBilinearGray(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH);

// Single-precision bilinear resize of 4-byte pixels with a 0.05-pixel inset;
// bytes 0..2 interpolated, byte 3 set to 255. Every destination pixel is written.
void resizeBilinearRgba(const uint8_t* src, uint32_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH);

// Centre-aligned 12-bit fixed-point bilinear reduction of a YUV420SP buffer.
// False (nothing written) for an enlargement on either axis.
bool resizeBilinearYuv420sp(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH);

// Box reduction by 2^k of a YUV420SP buffer, luma and interleaved chroma pairs.
void downscaleBoxPow2Yuv420sp(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t k);

// downscaleArea on the luma, U and V planes of a YUV420P buffer; false at the
// first plane refused.
bool downscaleAreaYuv420p(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH);

// Nearest sampling of a contiguous plane of W x H elements of elementBytes
// (1, 2 or 4) bytes into w x h: whole-number ratios take the element at
// k / 2 + i k, others accumulate the single-precision step from step / 2.
void resizeNearest(const uint8_t* src, uint8_t* dst, int32_t W, int32_t H, int32_t w, int32_t h,
                   int32_t elementBytes);

// Nearest sampling of the luma plane and of both chroma planes of YVU9, YV16
// or YUV420P, the chroma planes seen as one plane of twice the height.
void resizeNearestPlanar(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH,
                         ImageFormat format);

// Halves a YUV420SP, YVU9 or YUV420P buffer of w x h to (w >> 1) x (h >> 1).
void halvePlanarYuv(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, ImageFormat format);
