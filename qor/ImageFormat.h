// Pixel-format codes and the pure functions that describe them: names, bits
// per pixel, buffer sizes, format classes and channel positions.
//
// Every named format is one bit (YCbCr, 0x90, is two); codes are compared for
// equality only. Planes follow each other without padding and rows are
// `width` pixels long; 16-bit samples are little-endian.
#pragma once

#include <cstdint>

namespace media {

enum ImageFormat : uint32_t {
    FORMAT_NONE = 0,
    FORMAT_RGBA32 = 0x1,
    FORMAT_BGRA32 = 0x2,
    FORMAT_ARGB32 = 0x4,
    FORMAT_ABGR32 = 0x8,
    FORMAT_RGB24 = 0x10,
    FORMAT_BGR24 = 0x20,
    FORMAT_RGB565 = 0x40,
    FORMAT_GRAY32 = 0x80,
    FORMAT_YCbCr = 0x90,
    FORMAT_GRAY8 = 0x100,
    FORMAT_YUV2 = 0x200,
    FORMAT_YVU9 = 0x400,
    FORMAT_YUV420P = 0x800,
    FORMAT_YUV420SP = 0x1000,
    FORMAT_YV16 = 0x2000,
    FORMAT_Lab = 0x4000,
    FORMAT_Lab32 = 0x8000,
    FORMAT_UYVY = 0x100000,
    FORMAT_YUV420P_WIDE = 0x200000,
    FORMAT_YUV420SP_WIDE = 0x400000,
    FORMAT_HSV = 0x800000,
    FORMAT_RGB_DEEP = 0x1000000,
    FORMAT_YCbCr_DEEP = 0x2000000,
    FORMAT_GRAY_16 = 0x4000000,
};

// Unnamed codes that the mesh writer reads as face-index layouts (one, two,
// two and three 32-bit indices per vertex reference).
enum : uint32_t {
    FORMAT_RESERVED_0 = 0x10000,
    FORMAT_RESERVED_1 = 0x20000,
    FORMAT_RESERVED_2 = 0x40000,
    FORMAT_RESERVED_3 = 0x80000,
};

enum FormatClass : uint32_t {
    CLASS_RGB32 = 0,           // RGBA32, BGRA32, ARGB32, ABGR32
    CLASS_YUV420 = 1,          // YVU9, YUV420P, YUV420SP and the two wide formats
    CLASS_24BIT = 2,           // RGB24, BGR24, YCbCr
    CLASS_RGB_COMPATIBLE = 3,  // the four 32-bit RGB orders, RGB24, BGR24, RGB_DEEP
    CLASS_GRAY_PLANE = 4,      // the first w*h bytes are an 8-bit gray image
    CLASS_RESERVED = 5,        // the four reserved codes
    CLASS_DEEP = 6,            // RGB_DEEP, YCbCr_DEEP, GRAY_16
    CLASS_NONE = 7,            // code 0
};

enum ColorChannel : int32_t {
    CHANNEL_NONE = 0,
    CHANNEL_RED = 1,
    CHANNEL_GREEN = 2,
    CHANNEL_BLUE = 3,
    CHANNEL_GRAY = 4,
    CHANNEL_ALPHA = 5,
};

}  // namespace media

using media::ImageFormat;

// The format's name ("RGBA32", ...); "UNKNOWN" for unnamed codes. Never null.
const char* formatName(ImageFormat format);
// Bits per pixel; 0 for unnamed codes.
int32_t bitsPerPixel(ImageFormat format);
// Bytes of a width x height buffer of the format. 0 for unnamed codes, for a
// side above 65535 and for a size that does not fit in 32 bits.
uint32_t imageBufferSize(ImageFormat format, uint32_t width, uint32_t height);
// Membership of the format in a FormatClass; false for a class above 7.
bool formatHasClass(uint32_t formatClass, ImageFormat format);
// Sample position of a ColorChannel in a pixel; -1 when the format has none.
int32_t channelIndex(ImageFormat format, int32_t channel);
// The ColorChannel at sample position 0..3 of a pixel; CHANNEL_NONE elsewhere.
int32_t channelAt(ImageFormat format, uint32_t position);
// 1, 3 or 4 for the gray, deep, 24-bit, 32-bit RGB and Lab formats; otherwise
// logs "Incorrect image format. Checking channels number failed.\n" and gives 0.
int32_t numberOfChannels(ImageFormat format);
// The format in which an image is handed to the writer of a file type; 0 for a
// file type above 9.
ImageFormat nativeFormatForFileType(ImageFormat format, uint32_t fileType);
