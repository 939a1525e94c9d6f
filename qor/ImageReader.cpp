// Pixel-format lookups.
#include "qor/ImageFormat.h"

#include "qor/Logger.h"

using namespace media;

// FORMAT_NONE and the four reserved codes (0x10000 to 0x80000) have no case of their own and come
// out as "UNKNOWN". The results are string literals, so a caller may keep the pointer and must not
// free it.
const char* formatName(ImageFormat format) {
    switch (format) {
        case FORMAT_RGBA32: return "RGBA32";
        case FORMAT_BGRA32: return "BGRA32";
        case FORMAT_ARGB32: return "ARGB32";
        case FORMAT_ABGR32: return "ABGR32";
        case FORMAT_RGB24: return "RGB24";
        case FORMAT_BGR24: return "BGR24";
        case FORMAT_RGB565: return "RGB565";
        case FORMAT_GRAY32: return "GRAY32";
        case FORMAT_YCbCr: return "YCbCr";
        case FORMAT_GRAY8: return "GRAY8";
        case FORMAT_YUV2: return "YUV2";
        case FORMAT_YVU9: return "YVU9";
        case FORMAT_YUV420P: return "YUV420P";
        case FORMAT_YUV420SP: return "YUV420SP";
        case FORMAT_YV16: return "YV16";
        case FORMAT_Lab: return "Lab";
        case FORMAT_Lab32: return "Lab32";
        case FORMAT_UYVY: return "UYVY";
        case FORMAT_YUV420P_WIDE: return "YUV420P_WIDE";
        case FORMAT_YUV420SP_WIDE: return "YUV420SP_WIDE";
        case FORMAT_HSV: return "HSV";
        case FORMAT_RGB_DEEP: return "RGB_DEEP";
        case FORMAT_YCbCr_DEEP: return "YCbCr_DEEP";
        case FORMAT_GRAY_16: return "GRAY_16";
        default: return "UNKNOWN";
    }
}

// For the planar formats this is an average over all planes, not the size of a sample: YUV420P has
// 8 bits of luma plus two chroma samples shared by four pixels, 8 + 16 / 4 = 12, and YVU9 shares
// them among sixteen, 8 + 16 / 16 = 9. Dividing such a value by 8 loses the chroma, which is why
// imageBufferSize gives these formats cases of their own.
int32_t bitsPerPixel(ImageFormat format) {
    switch (format) {
        case FORMAT_RGBA32:
        case FORMAT_BGRA32:
        case FORMAT_ARGB32:
        case FORMAT_ABGR32:
        case FORMAT_GRAY32:
        case FORMAT_Lab32:
        case FORMAT_HSV:
            return 32;
        case FORMAT_RGB24:
        case FORMAT_BGR24:
        case FORMAT_YCbCr:
        case FORMAT_Lab:
            return 24;
        case FORMAT_RGB565:
        case FORMAT_YUV2:
        case FORMAT_YV16:
        case FORMAT_UYVY:
        case FORMAT_GRAY_16:
            return 16;
        case FORMAT_GRAY8: return 8;
        case FORMAT_YVU9: return 9;
        case FORMAT_YUV420P:
        case FORMAT_YUV420SP:
        case FORMAT_YUV420P_WIDE:
        case FORMAT_YUV420SP_WIDE:
            return 12;
        case FORMAT_RGB_DEEP:
        case FORMAT_YCbCr_DEEP:
            return 48;
        default: return 0;
    }
}

uint32_t imageBufferSize(ImageFormat format, uint32_t width, uint32_t height) {
    // Sides reach 65535, so the products are formed in 64 bits and a size that
    // does not fit the 32-bit result is refused.
    if (width > 0xFFFFu || height > 0xFFFFu) return 0;
    const uint64_t w = width, h = height, n = w * h;
    uint64_t size = 0;
    switch (format) {
        // Two chroma planes, each a quarter of the picture per side, rounded up: 5 x 5 gives 25 +
        // 2 * 2 * 2 = 33 bytes.
        case FORMAT_YVU9: size = n + 2 * ((w + 3) >> 2) * ((h + 3) >> 2); break;
        case FORMAT_YUV420P:
        case FORMAT_YUV420SP:
            // Both chroma planes together, with odd sides rounded down: 5 x 5 gives 25 + 4 * 2 =
            // 33 bytes.
            size = n + (w & ~uint64_t(1)) * (h >> 1);
            break;
        case FORMAT_YUV420P_WIDE:
        case FORMAT_YUV420SP_WIDE:
            // The wide formats round odd sides up instead: 5 x 5 gives 25 + 6 * 3 = 43 bytes. For
            // even sides the result equals that of the plain formats.
            size = n + ((w + 1) & ~uint64_t(1)) * ((h + 1) >> 1);
            break;
        default:  // whole bytes per pixel; 0 for unnamed codes
            // The division is exact because the 9-bit and 12-bit formats were handled above; a new
            // format with a fractional byte count needs its own case.
            size = n * uint64_t(bitsPerPixel(format) / 8);
            break;
    }
    // RGBA32 at 32768 x 32768 needs exactly 2^32 bytes and so gives 0. An empty picture gives 0 as
    // well, so the result alone does not tell the two apart.
    return size > 0xFFFFFFFFull ? 0 : uint32_t(size);
}

// Classes overlap: RGB24 is in both CLASS_24BIT and CLASS_RGB_COMPATIBLE. The tests use equality
// because a bit mask would confuse codes: YCbCr (0x90) contains the bits of GRAY32 (0x80) and
// RGB24 (0x10).
bool formatHasClass(uint32_t formatClass, ImageFormat format) {
    switch (formatClass) {
        case CLASS_RGB32:
            return format == FORMAT_RGBA32 || format == FORMAT_BGRA32 || format == FORMAT_ARGB32 ||
                   format == FORMAT_ABGR32;
        case CLASS_YUV420:
            return format == FORMAT_YVU9 || format == FORMAT_YUV420P || format == FORMAT_YUV420SP ||
                   format == FORMAT_YUV420P_WIDE || format == FORMAT_YUV420SP_WIDE;
        case CLASS_24BIT: return format == FORMAT_RGB24 || format == FORMAT_BGR24 || format == FORMAT_YCbCr;
        case CLASS_RGB_COMPATIBLE:
            // The nested call keeps the list of 32-bit orders in one place; it goes one level
            // deep, as CLASS_RGB32 does not recurse.
            return formatHasClass(CLASS_RGB32, format) || format == FORMAT_RGB24 || format == FORMAT_BGR24 ||
                   format == FORMAT_RGB_DEEP;
        case CLASS_GRAY_PLANE:
            // Lab and Lab32 are interleaved, so their first bytes are no L plane.
            return format == FORMAT_GRAY8 || format == FORMAT_YVU9 || format == FORMAT_YUV420P ||
                   format == FORMAT_YUV420SP || format == FORMAT_YV16 || format == FORMAT_YUV420P_WIDE ||
                   format == FORMAT_YUV420SP_WIDE || format == FORMAT_HSV;
        case CLASS_RESERVED:
            // The reserved codes belong to a separate unnamed enum, so both sides are compared as
            // plain integers.
            return uint32_t(format) == FORMAT_RESERVED_0 || uint32_t(format) == FORMAT_RESERVED_1 ||
                   uint32_t(format) == FORMAT_RESERVED_2 || uint32_t(format) == FORMAT_RESERVED_3;
        case CLASS_DEEP: return format == FORMAT_RGB_DEEP || format == FORMAT_YCbCr_DEEP || format == FORMAT_GRAY_16;
        case CLASS_NONE: return format == FORMAT_NONE;
        default: return false;
    }
}

namespace {

// Positions of red, green, blue, gray and alpha; -1 where the format has none.
struct ChannelPositions {
    int8_t red, green, blue, gray, alpha;
};

// On false, out is left unwritten, so the caller must test the result before reading it. Positions
// count samples, not bytes: RGB_DEEP shares the entry of RGB24 although its green sample starts at
// byte 2.
bool channelPositions(ImageFormat format, ChannelPositions& out) {
    switch (format) {
        case FORMAT_RGBA32: out = {0, 1, 2, -1, 3}; return true;
        case FORMAT_BGRA32: out = {2, 1, 0, -1, 3}; return true;
        case FORMAT_ARGB32: out = {1, 2, 3, -1, 0}; return true;
        case FORMAT_ABGR32: out = {3, 2, 1, -1, 0}; return true;
        case FORMAT_RGB24:
        case FORMAT_RGB_DEEP:
            out = {0, 1, 2, -1, -1};
            return true;
        case FORMAT_BGR24: out = {2, 1, 0, -1, -1}; return true;
        case FORMAT_GRAY8:
        case FORMAT_GRAY_16:
            out = {-1, -1, -1, 0, -1};
            return true;
        default: return false;
    }
}

}  // namespace

// Takes CHANNEL_* codes, not positions: CHANNEL_RED of BGRA32 gives 2. CHANNEL_NONE and unknown
// channels give -1.
int32_t channelIndex(ImageFormat format, int32_t channel) {
    ChannelPositions p;
    if (!channelPositions(format, p)) return -1;
    switch (channel) {
        case CHANNEL_RED: return p.red;
        case CHANNEL_GREEN: return p.green;
        case CHANNEL_BLUE: return p.blue;
        case CHANNEL_GRAY: return p.gray;
        case CHANNEL_ALPHA: return p.alpha;
        default: return -1;
    }
}

int32_t channelAt(ImageFormat format, uint32_t position) {
    // Needed before the cast below: position 0xFFFFFFFF would become -1 and match a channel that
    // the format lacks, such as gray in RGBA32.
    if (position > 3) return CHANNEL_NONE;
    // The inverse of channelIndex, found by trying each channel, which relies on the channel codes
    // being consecutive. For ARGB32 at position 0, red, green, blue and gray give 1, 2, 3 and -1,
    // and alpha gives 0, so CHANNEL_ALPHA is returned.
    for (int32_t channel = CHANNEL_RED; channel <= CHANNEL_ALPHA; ++channel)
        if (channelIndex(format, channel) == int32_t(position)) return channel;
    return CHANNEL_NONE;
}

int32_t numberOfChannels(ImageFormat format) {
    // Has to come before the CLASS_DEEP test, since GRAY_16 is in that class and would otherwise
    // be counted as 3 channels.
    if (format == FORMAT_GRAY_16 || format == FORMAT_GRAY8) return 1;
    if (formatHasClass(CLASS_DEEP, format)) return 3;
    if (formatHasClass(CLASS_24BIT, format)) return 3;
    if (formatHasClass(CLASS_RGB32, format)) return 4;
    if (format == FORMAT_Lab) return 3;
    if (format == FORMAT_Lab32) return 4;
    // Reached by RGB565, HSV and the YUV formats, among others; callers have to treat 0 as a
    // failure.
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "numberOfChannels",
             "Incorrect image format. Checking channels number failed.\n");
    return 0;
}

// Only chooses a format and converts no pixels. The cases are the ImageFileType values; the
// parameter is unsigned, so IMAGE_FILE_UNKNOWN (-1) arrives as a huge number and ends in the
// default case.
ImageFormat nativeFormatForFileType(ImageFormat format, uint32_t fileType) {
    switch (fileType) {
        case 0:  // BMP
            if (format == FORMAT_RGB24 || format == FORMAT_BGR24 || format == FORMAT_GRAY8 ||
                format == FORMAT_RGBA32 || format == FORMAT_BGRA32)
                return format;
            return FORMAT_RGBA32;
        case 1:  // PNG
            if (format == FORMAT_BGR24 || format == FORMAT_RGB_DEEP || format == FORMAT_GRAY8 ||
                format == FORMAT_BGRA32 || format == FORMAT_RGB24 || format == FORMAT_RGBA32)
                return format;
            // These two keep 16 bits per sample by going to RGB_DEEP; the RGBA32 fallback below
            // has only 8.
            if (format == FORMAT_YCbCr_DEEP || format == FORMAT_GRAY_16) return FORMAT_RGB_DEEP;
            return FORMAT_RGBA32;
        case 2:  // JPEG
            if (format == FORMAT_RGBA32 || format == FORMAT_BGRA32 || format == FORMAT_BGR24 ||
                format == FORMAT_RGB24 || format == FORMAT_GRAY8)
                return format;
            // Only the two plain 4:2:0 formats stay in YCbCr; their wide variants fall through to
            // RGBA32.
            if (format == FORMAT_YUV420P || format == FORMAT_YUV420SP) return FORMAT_YCbCr;
            return FORMAT_RGBA32;
        case 3:  // PGM
            return format == FORMAT_GRAY32 ? format : FORMAT_GRAY8;
        // The raw types dictate the layout, so the incoming format is ignored here and in the next
        // two cases.
        case 5: return FORMAT_YUV420SP_WIDE;
        case 6: return FORMAT_YUV420P_WIDE;
        case 7: return FORMAT_RGBA32;
        case 9:  // DNG
            if (format == FORMAT_RGB24 || format == FORMAT_GRAY_16 || format == FORMAT_RGBA32 ||
                format == FORMAT_GRAY8)
                return format;
            // The fallback is ARGB32 here, not RGBA32 as for BMP, PNG and JPEG: BGR24, for
            // example, becomes ARGB32.
            return FORMAT_ARGB32;
        default:  // 4, 8 and every type above 9
            return FORMAT_NONE;
    }
}
