// Converters between colour or 16-bit images and the gray formats GRAY8 and
// GRAY_16, and from GRAY8 back to RGBA/BGRA and the 4:2:0 YUV layouts.
//
// Luma is full-range BT.601 in 16-bit fixed point:
// Y = (19595 R + 38470 G + 7471 B + 32768) >> 16.
// Every converter refuses a missing image, missing pixels and images of
// different pixel counts with a log line under its own name and returns false.
// In the names GRAYSCALE8/16 stand for GRAY8/GRAY_16 and RGB48/YCbCr48 for
// RGB_DEEP/YCbCr_DEEP.
#pragma once

#include "src/Image.h"

// RGBA32, BGRA32, ARGB32, ABGR32, RGB24 or BGR24 -> GRAY8; the format argument
// selects the channel layout and must have the source image's pixel size.
bool convert_RGBcompatible_to_GRAYSCALE8(const Image* src, Image* dst, ImageFormat format);
bool convert_RGB565_to_GRAYSCALE8(const Image* src, Image* dst);
// 16-bit luma rounded to 8 bits: (Y + 128) >> 8, clamped to 255.
bool convert_RGB48_to_GRAYSCALE8(const Image* src, Image* dst);
bool convert_RGB48_to_GRAYSCALE16(const Image* src, Image* dst);
bool convert_YCbCr_to_GRAYSCALE8(const Image* src, Image* dst);
bool convert_YCbCr48_to_GRAYSCALE16(const Image* src, Image* dst);
bool convert_GRAYSCALE16_to_GRAYSCALE8(const Image* src, Image* dst);
// v << 8 (255 becomes 65280).
bool convert_GRAYSCALE8_to_GRAYSCALE16(const Image* src, Image* dst);
bool convert_GRAYSCALE8_to_RGBA32(const Image* src, Image* dst);
bool convert_GRAYSCALE8_to_BGRA32(const Image* src, Image* dst);
// Y plane copied, every chroma byte 128.
bool convert_GRAYSCALE8_to_YUV420P(const Image* src, Image* dst);
bool convert_GRAYSCALE8_to_YUV420SP(const Image* src, Image* dst);

// GRAY8 -> YVU9, the conversion the dispatcher performs itself: Y plane copied,
// chroma bytes 128; its messages carry the dispatcher's name.
bool convertGrayToYvu9(const Image* src, Image* dst);
