// Converters between the RGB, luma-chroma, Lab, HSV and RGB565 formats.
//
// Each converter fills a destination of the source's size in another format
// and returns true; bad input (a missing image, missing or too small pixel
// buffers, sizes or formats it does not serve) is logged at level "ERROR"
// under the converter's name and refused with false before any pixel is
// written. No converter resizes its destination or allocates pixels.
//
// Colour arithmetic is full-range BT.601 in integer fixed point. The 4:2:0
// converters take a wide flag: 1 when the YUV side is YUV420P_WIDE or
// YUV420SP_WIDE (chroma rounded up for odd sides), 0 for the plain layouts
// (no chroma for an odd last column or row, which then take the nearest one).
#pragma once

#include <cstdint>

#include "src/Image.h"

// ---- Lab and HSV ----

// RGBA32 (or any 8-bit RGB layout given as sourceFormat) to Lab or Lab32,
// through the interpolated inverse sRGB and Lab companding tables.
bool convert_RGBCompatible_to_CIELABCompatible(const Image* src, Image* dst, ImageFormat sourceFormat,
                                               ImageFormat destinationFormat);
// YUV420SP to Lab (3 bytes per pixel) and Lab32 (4 bytes; the fourth is left alone).
bool convert_YUY420SP_to_CIELAB(const Image* src, Image* dst);
bool convert_YUY420SP_to_CIELAB32(const Image* src, Image* dst);
// The six 8-bit RGB layouts to HSV: V plane, S plane, then 16-bit H samples
// (full circle in 65536 steps, red 0, green 21845, blue 43690).
bool convert_RGBcompatible_to_HSV(const Image* src, Image* dst, ImageFormat sourceFormat);
// HSV to RGBA32, BGRA32, ARGB32, ABGR32, RGB24 or BGR24 (alpha 255).
bool convert_HSV_to_RGBCompatible(const Image* src, Image* dst, ImageFormat destinationFormat);

// ---- RGB channel order, deep RGB, wide YUV ----

// Between the six 8-bit RGB layouts; alpha is kept, or 255 when the source has none.
bool convert_RGBcompatible_to_RGBcompatible(const Image* src, Image* dst, ImageFormat sourceFormat,
                                            ImageFormat destinationFormat);
// 8-bit RGB to RGB_DEEP: each sample v becomes v * 256.
bool convert_RGBcompatible_to_RGB48(const Image* src, Image* dst, ImageFormat sourceFormat);
// RGB_DEEP to 8-bit RGB: the high byte of each sample.
bool convert_RGB48_to_RGBcompatible(const Image* src, Image* dst, ImageFormat destinationFormat);
bool convert_wideYUV420SP_to_YUV420SP(const Image* src, Image* dst);
bool convert_wideYUV420P_to_YUV420P(const Image* src, Image* dst);
bool convert_YUV420SP_to_wideYUV420SP(const Image* src, Image* dst);

// ---- luma-chroma to RGB ----

bool convert_YUV420P_to_RGBA32(const Image* src, Image* dst, uint8_t wide);
bool convert_YUV420P_to_BGRA32(const Image* src, Image* dst, uint8_t wide);
bool convert_YUV420SP_to_RGBA32(const Image* src, Image* dst, uint8_t wide);
bool convert_YUV420SP_to_BGRA32(const Image* src, Image* dst, uint8_t wide);
bool convert_YUY2_to_RGBA32(const Image* src, Image* dst);
bool convert_YUY2_to_BGRA32(const Image* src, Image* dst);
bool convert_YUY2_to_RGB565(const Image* src, Image* dst);
bool convert_YV16_to_RGBA32(const Image* src, Image* dst);
bool convert_YVU9_to_RGBA32(const Image* src, Image* dst);
// YCbCr to one of the six 8-bit RGB layouts given as targetFormat.
bool convert_YCbCr_to_RGBcompatible(const Image* src, Image* dst, ImageFormat targetFormat);

// ---- RGB to luma-chroma ----

// RGBA32 to YUV420SP (wide 0) or YUV420SP_WIDE (wide 1).
bool convert_RGB_to_YUV420SP(const Image* src, Image* dst, uint8_t wide);
// The same for 4-byte (pixelBits 32) or 3-byte (any other value) R, G, B pixels.
bool convert_RGB_to_YUV420SP(const Image* src, Image* dst, uint32_t pixelBits, uint8_t wide);
bool convert_BGR_to_YUV420SP(const Image* src, Image* dst, uint8_t wide);
bool convert_RGBA32_to_YUV420P(const Image* src, Image* dst, uint8_t wide);
bool convert_BGRA32_to_YUV420P(const Image* src, Image* dst, uint8_t wide);
bool convert_ARGB32_to_YUV420SP(const Image* src, Image* dst);
bool convert_ARGB32_to_YUV420P(const Image* src, Image* dst);
bool convert_RGB565_to_YUV420SP(const Image* src, Image* dst);
bool convert_RGBA32_to_YVU9(const Image* src, Image* dst);
// RGBA32, BGRA32, ARGB32, ABGR32, RGB24 or BGR24 (sourceFormat) to YCbCr.
bool convert_RGBcompatible_to_YCbCr(const Image* src, Image* dst, ImageFormat sourceFormat);

// ---- YUV layouts ----

bool convert_YUV420SP_to_YVU9(const Image* src, Image* dst);
bool convert_YVU9_to_YUV420SP(const Image* src, Image* dst);
bool convert_YUV420SP_to_YUV420P(const Image* src, Image* dst);
bool convert_YUV420P_to_YUV420SP(const Image* src, Image* dst);
bool convert_YUV420P_to_wideYUV420P(const Image* src, Image* dst);
bool convert_YUV2_to_YUV420SP(const Image* src, Image* dst);
bool convert_YCbCr_to_YUV420P(const Image* src, Image* dst);
bool convert_YCbCr_to_YUV420SP(const Image* src, Image* dst);
bool convert_YUV420P_to_YCbCr(const Image* src, Image* dst);
bool convert_YUV420SP_to_YCbCr(const Image* src, Image* dst);
// The leading w * h luma bytes of YVU9 or a 4:2:0 layout as GRAY8.
bool convert_YVU9_to_GRAY8(const Image* src, Image* dst);

// ---- RGB565 ----

bool convert_RGBA32_to_RGB565(const Image* src, Image* dst);
bool convert_RGB565_to_RGBA32(const Image* src, Image* dst);

// ---- dispatch ----

// The extra arguments of one pair of the conversion table.
struct ColourPairArguments {
    uint32_t source;       // the pair's source format
    uint32_t destination;  // the pair's destination format
    uint8_t wide;          // 1 when the YUV side is a wide layout
    uint8_t pixelBits;     // pixel size for the 3-or-4-byte RGB reader; 0 otherwise
};

using ColourPairRunner = bool (*)(const Image* src, Image* dst, const ColourPairArguments& arguments);

// The runner of the converter with the given name, or null when it is not one
// of the converters declared here.
ColourPairRunner findColourConverter(const char* converterName);
