// Image functors: the workers that compute the contents of derived images
// (pyramid steps, rescaled copies, blurred, integral, mean-centred and
// normalised gradient images, sub-images), and the two raw-buffer functors
// they share: `calculate` (sub-rectangle copy) and `rescale` (resize by pixel
// format and interpolation mode).
//
// A worker reads the source image, writes the destination's pixels through
// Image::mutableData and returns true when the destination holds the result.
// The derived-image getters of Image have already given the destination its
// format and size and admitted the source format.
#pragma once

#include <cstdint>

#include "qor/Rect16.h"
#include "src/Image.h"

// Mode of rescale and Image::rescaled.
enum ImageInterpolationFlag : uint32_t {
    INTERPOLATION_NEAREST = 0,
    INTERPOLATION_LINEAR = 1,           // exact halving: 2 x 2 box; exact doubling: duplication
    INTERPOLATION_EDGE_PRESERVING = 2,  // GRAY8 halving by the range-weighted 3 x 3 kernel
    INTERPOLATION_AREA = 3,             // mean over integer blocks
    INTERPOLATION_SPARSE_BOX = 4,       // power-of-two blocks, every second pixel sampled
    INTERPOLATION_NEAREST_THEN_LINEAR = 5,  // computeRescaled only: nearest pre-shrink, then linear
};

// A new image of the size and format with an allocated, uninitialised buffer;
// null when it cannot be made.
ImagePtr makeEmptyImage(ImageSize size, ImageFormat format);

// Sub-rectangle copy between two images of one planar format (GRAY8, YVU9,
// YUV420P, YUV420SP and the wide 4:2:0 formats): the luma rows and the chroma
// rows belonging to the rectangle. The destination must have the rectangle's
// size and the rectangle must lie inside the source; otherwise an error is
// logged and the result is false.
bool calculate(const Image* src, Image* dst, const Rect16& rect);

// Tag of the calculate overload for 4-byte pixels (RGBA32, BGRA32).
struct FourBytePixels {};
bool calculate(const Image* src, Image* dst, const Rect16& rect, FourBytePixels);

// Resizes pixel data of the format from sW x sH to dW x dH; the caller sizes
// dst for the destination. Equal sizes copy the whole buffer. An empty region
// means the whole source (the only region the GRAY8 linear halving reads).
// Unsupported modes fall back to nearest where the format allows it, with an
// INFO line. False when the format and mode have no resampler, so that dst has
// not been written.
bool rescale(const uint8_t* src, uint8_t* dst, int32_t sW, int32_t sH, int32_t dW, int32_t dH, ImageFormat format,
             uint32_t mode, const Rect16& region);

// Workers of the derived-image getters.
bool computePyramidHalf(const Image* src, Image* dst, uint32_t mode);
bool computePyramidDouble(const Image* src, Image* dst, uint32_t mode);
bool computeRescaled(const Image* src, Image* dst, uint32_t mode);
bool computeBlurred(const Image* src, Image* dst, uint32_t borderType, float sigma);
bool computeBlurredRgba(const Image* src, Image* dst, uint32_t borderType, float sigma);
bool computeIntegral(const Image* src, Image* dst, int32_t radius);
bool computeMeanCentered(const Image* src, Image* dst);
// Gradient image (filter kinds of qor/Convolution.h) of the source's leading
// 8-bit plane into a GRAY32 destination of the source's size; false for a kind
// outside 1..6 or unfit images.
bool filterImage(const Image* src, Image* dst, uint32_t kind);
bool computeFilteredNormalized(const Image* src, Image* dst, uint32_t kind);
bool computeSubImage(const Image* src, Image* dst, const Rect16& rect);
