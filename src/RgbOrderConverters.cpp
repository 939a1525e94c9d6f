// Channel-order converters between the six 8-bit RGB layouts, the pair to and
// from RGB_DEEP, and the converters between the plain and wide 4:2:0 layouts.
#include <cstring>

#include "src/ColourConverterSupport.h"
#include "src/ColourConverters.h"

using namespace media;
using namespace colour;

bool convert_RGBcompatible_to_RGBcompatible(const Image* src, Image* dst, ImageFormat sourceFormat,
                                            ImageFormat destinationFormat) {
    static const char kName[] = "convert_RGBcompatible_to_RGBcompatible";
    if (!presentWithPixels(kName, src, dst)) return false;
    const int32_t cs = numberOfChannels(sourceFormat), cd = numberOfChannels(destinationFormat);
    if (cs < 1 || cd < 1) {
        COLOUR_ERROR(kName, kWrongChannels);
        return false;
    }
    if (!isRgb8(sourceFormat)) {
        COLOUR_ERROR(kName, "Wrong source format = %s\n", formatName(sourceFormat));
        return false;
    }
    if (!isRgb8(destinationFormat)) {
        COLOUR_ERROR(kName, "Wrong dst format = %s\n", formatName(destinationFormat));
        return false;
    }
    const uint32_t n = pixelCount(src);
    if (n != pixelCount(dst)) {
        COLOUR_ERROR(kName, "src and dst images sizes are different. Conversion failed");
        return false;
    }
    const int32_t srcChannels = numberOfChannels(src->format()), dstChannels = numberOfChannels(dst->format());
    if (srcChannels != cs) {
        COLOUR_ERROR(kName, "srcImg number of channels != sourceFormat number of channels, %d != %d", srcChannels, cs);
        return false;
    }
    if (dstChannels != cd) {
        COLOUR_ERROR(kName, "dstImg number of channels != dstFormat number of channels, %d != %d", dstChannels, cd);
        return false;
    }
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * cs, dst, uint64_t(n) * cd, out)) return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    if (sourceFormat == destinationFormat) {
        if (out != in) std::memcpy(out, in, size_t(n) * cs);
        return true;
    }
    // Each pixel is read whole before it is written, so the same image may be
    // both source and destination when the channel counts agree.
    const PixelLayout from = rgbLayout(sourceFormat), to = rgbLayout(destinationFormat);
    for (uint32_t i = 0; i < n; ++i, in += cs, out += cd) {
        const uint8_t r = in[from.red], g = in[from.green], b = in[from.blue];
        const uint8_t a = from.alpha >= 0 ? in[from.alpha] : 255;
        out[to.red] = r;
        out[to.green] = g;
        out[to.blue] = b;
        if (to.alpha >= 0) out[to.alpha] = a;
    }
    return true;
}

namespace {

// The first tests of the two RGB_DEEP converters: images with pixels, of one size.
bool deepPairOpening(const char* name, const Image* src, const Image* dst) {
    if (!presentWithPixels(name, src, dst)) return false;
    if (sameSize(src, dst)) return true;
    COLOUR_ERROR(name, "Input or output sizes are different. Conversion failed.\n");
    return false;
}

// Their format tests: the 8-bit side one of the RGB layouts, the deep side
// 48 bits per pixel, each message given the format it refuses.
bool deepPairFormats(const char* name, ImageFormat rgb, ImageFormat deep, const char* rgbMessage,
                     const char* deepMessage) {
    if (numberOfChannels(deep) < 1 || numberOfChannels(rgb) < 1) {
        COLOUR_ERROR(name, kWrongChannels);
        return false;
    }
    if (!isRgb8(rgb)) {
        COLOUR_ERROR(name, rgbMessage, formatName(rgb));
        return false;
    }
    if (bitsPerPixel(deep) != 48) {
        COLOUR_ERROR(name, deepMessage, formatName(deep));
        return false;
    }
    return true;
}

}  // namespace

bool convert_RGBcompatible_to_RGB48(const Image* src, Image* dst, ImageFormat sourceFormat) {
    static const char kName[] = "convert_RGBcompatible_to_RGB48";
    if (!deepPairOpening(kName, src, dst) ||
        !deepPairFormats(kName, sourceFormat, dst->format(), "Wrong source format = %s", "Wrong dst format = %s"))
        return false;
    const PixelLayout from = rgbLayout(sourceFormat);
    const uint32_t n = pixelCount(src);
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * from.step, dst, uint64_t(n) * 6, out)) return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    std::memset(out, 0, size_t(n) * 6);
    // Each 16-bit sample holds the byte in its high half (little-endian: the second byte).
    for (uint32_t i = 0; i < n; ++i, in += from.step, out += 6) {
        out[1] = in[from.red];
        out[3] = in[from.green];
        out[5] = in[from.blue];
    }
    return true;
}

bool convert_RGB48_to_RGBcompatible(const Image* src, Image* dst, ImageFormat destinationFormat) {
    static const char kName[] = "convert_RGB48_to_RGBcompatible";
    if (!deepPairOpening(kName, src, dst) ||
        !deepPairFormats(kName, destinationFormat, src->format(), "Wrong target format = %s", "Wrong src format = %s"))
        return false;
    const PixelLayout to = rgbLayout(destinationFormat);
    const uint32_t n = pixelCount(src);
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * 6, dst, uint64_t(n) * to.step, out)) return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    for (uint32_t i = 0; i < n; ++i, in += 6, out += to.step) {
        out[to.red] = in[1];
        out[to.green] = in[3];
        out[to.blue] = in[5];
        if (to.alpha >= 0) out[to.alpha] = 255;
    }
    return true;
}

namespace {

// The tests the three wide-layout converters share: both images, the same
// size of at least 2 x 2, the exact pair of formats, and buffers that hold
// those layouts. On success the destination's writable pixels, else null.
uint8_t* acceptWidePair(const char* name, const Image* src, Image* dst, ImageFormat from, ImageFormat to,
                        const char* formatMessage) {
    if (!present(name, kWrongImages, src, dst)) return nullptr;
    if (!sameSize(src, dst) || dst->width() < 2 || dst->height() < 2) {
        reportIncorrectInput(name, src, dst);
        return nullptr;
    }
    if (src->format() != from || dst->format() != to) {
        COLOUR_ERROR(name, formatMessage, int(src->format()), int(dst->format()));
        return nullptr;
    }
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    uint8_t* out;
    acquirePixels(name, kWrongImages, src, imageBufferSize(from, w, h), dst, imageBufferSize(to, w, h), out);
    return out;
}

// Copies the whole image when the wide layout is byte for byte the plain one
// at these sides (no odd side); false otherwise.
bool copyWhenLayoutsAgree(const uint8_t* in, uint8_t* out, ImageFormat wide, ImageFormat plain, uint32_t w,
                          uint32_t h) {
    if (imageBufferSize(wide, w, h) != imageBufferSize(plain, w, h)) return false;
    std::memcpy(out, in, imageBufferSize(plain, w, h));
    return true;
}

// Copies rows of `length` bytes from rows `srcPitch` apart into rows
// `dstPitch` apart.
void copyRows(const uint8_t* in, size_t srcPitch, uint8_t* out, size_t dstPitch, size_t rows, size_t length) {
    for (size_t r = 0; r < rows; ++r) std::memcpy(out + r * dstPitch, in + r * srcPitch, length);
}

}  // namespace

bool convert_wideYUV420SP_to_YUV420SP(const Image* src, Image* dst) {
    uint8_t* out = acceptWidePair(
        "convert_wideYUV420SP_to_YUV420SP", src, dst, FORMAT_YUV420SP_WIDE, FORMAT_YUV420SP,
        "srcImg->format() (%d) != media::FORMAT_YUV420SP_WIDE || dstImg->format() (%d) != media::FORMAT_YUV420SP\n");
    if (!out) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    const uint8_t* in = src->data();
    if (copyWhenLayoutsAgree(in, out, FORMAT_YUV420SP_WIDE, FORMAT_YUV420SP, w, h)) return true;
    const size_t n = size_t(w) * h;
    std::memcpy(out, in, n);
    copyRows(in + n, (w + 1) & ~1u, out + n, w & ~1u, h >> 1, w & ~1u);
    return true;
}

bool convert_wideYUV420P_to_YUV420P(const Image* src, Image* dst) {
    uint8_t* out = acceptWidePair(
        "convert_wideYUV420P_to_YUV420P", src, dst, FORMAT_YUV420P_WIDE, FORMAT_YUV420P,
        "srcImg->format() (%d) != media::FORMAT_YUV420P_WIDE || dstImg->format() (%d) != media::FORMAT_YUV420P\n");
    if (!out) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    const uint8_t* in = src->data();
    if (copyWhenLayoutsAgree(in, out, FORMAT_YUV420P_WIDE, FORMAT_YUV420P, w, h)) return true;
    const size_t n = size_t(w) * h;
    std::memcpy(out, in, n);
    const ChromaGrid wide = chromaGrid(w, h, true), plain = chromaGrid(w, h, false);
    const size_t widePlane = size_t(wide.cw) * wide.ch, plainPlane = size_t(plain.cw) * plain.ch;
    for (int plane = 0; plane < 2; ++plane)
        copyRows(in + n + plane * widePlane, wide.cw, out + n + plane * plainPlane, plain.cw, plain.ch, plain.cw);
    return true;
}

bool convert_YUV420SP_to_wideYUV420SP(const Image* src, Image* dst) {
    uint8_t* out = acceptWidePair(
        "convert_YUV420SP_to_wideYUV420SP", src, dst, FORMAT_YUV420SP, FORMAT_YUV420SP_WIDE,
        "srcImg->format() (%d) != media::FORMAT_YUV420SP || dstImg->format() (%d) != media::FORMAT_YUV420SP_WIDE\n");
    if (!out) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    const uint8_t* in = src->data();
    if (copyWhenLayoutsAgree(in, out, FORMAT_YUV420SP_WIDE, FORMAT_YUV420SP, w, h)) return true;
    const size_t n = size_t(w) * h, srcPitch = w & ~1u, dstPitch = (w + 1) & ~1u;
    std::memcpy(out, in, n);
    const uint8_t* chroma = in + n;
    uint8_t* wide = out + n;
    for (size_t r = 0; r < (h >> 1); ++r) {
        uint8_t* row = wide + r * dstPitch;
        std::memcpy(row, chroma + r * srcPitch, srcPitch);
        // An odd width gets one more pair, repeating the row's last one.
        if (dstPitch > srcPitch) {
            row[srcPitch] = row[srcPitch - 2];
            row[srcPitch + 1] = row[srcPitch - 1];
        }
    }
    // An odd height gets one more chroma row, repeating the row before it.
    if (h & 1u) std::memcpy(wide + size_t(h >> 1) * dstPitch, wide + size_t((h >> 1) - 1) * dstPitch, dstPitch);
    return true;
}
