// Helpers shared by the colour, YUV and RGB565 converters: buffer checks, the
// fixed-point BT.601 transforms, channel layouts and the RGB565 packing.
// Internal to the converter sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qor/ImageFormat.h"
#include "qor/Logger.h"
#include "src/Image.h"

#define COLOUR_ERROR(function, ...) logPrint("ERROR", currentLogger(), __FILE__, __LINE__, function, __VA_ARGS__)

namespace colour {

constexpr char kWrongImages[] = "Wrong input or output, srcImg = %i, dstImg = %i\n";
constexpr char kWrongImagesShort[] = "Wrong input or output, src = %i, dst = %i\n";
constexpr char kIncorrectInput[] = "Failed, incorrect input, srcW = %i, srcH = %i, dstW = %i, dstH = %i\n";
constexpr char kWrongChannels[] = "Wrong channels number. Conversion failed.\n";

// An image reference as the integer the messages print.
inline int imageId(const Image* image) { return int(reinterpret_cast<intptr_t>(image)); }

inline uint32_t pixelCount(const Image* image) { return uint32_t(image->width()) * uint32_t(image->height()); }

// Bytes an image's pixels may be read or written at: what its buffer's own
// layout needs, bounded by the memory behind it. Copy on write keeps exactly
// that many bytes, so the bound holds before and after Image::mutableData.
inline uint64_t usableBytes(const Image* image) {
    const PixelBuffer* b = image ? image->buffer() : nullptr;
    if (!b || !b->data) return 0;
    const uint64_t need = b->need();
    return b->capacity < need ? b->capacity : need;
}

// True when the image can hold `bytes` bytes (always for 0 bytes).
inline bool holds(const Image* image, uint64_t bytes) { return bytes == 0 || usableBytes(image) >= bytes; }

// Both images can hold what the layouts ask of them.
inline bool holdsBoth(const Image* src, uint64_t srcBytes, const Image* dst, uint64_t dstBytes) {
    return holds(src, srcBytes) && holds(dst, dstBytes);
}

inline bool sameSize(const Image* a, const Image* b) { return a->size() == b->size(); }

inline void reportIncorrectInput(const char* function, const Image* src, const Image* dst) {
    COLOUR_ERROR(function, kIncorrectInput, src->width(), src->height(), dst->width(), dst->height());
}

// False when either image is missing, logged with the message (when one is
// given) and the two image references.
inline bool present(const char* function, const char* message, const Image* src, const Image* dst) {
    if (src && dst) return true;
    if (message) COLOUR_ERROR(function, message, imageId(src), imageId(dst));
    return false;
}

// Both images present with pixels (the test of the converters that refuse an
// image without pixels even when it is empty).
inline bool presentWithPixels(const char* function, const Image* src, const Image* dst) {
    if (src && dst && src->data() && dst->data()) return true;
    COLOUR_ERROR(function, kWrongImages, imageId(src), imageId(dst));
    return false;
}

// Both images present and of one size; a size mismatch is logged with the
// incorrect-input message.
inline bool presentSameSize(const char* function, const char* message, const Image* src, const Image* dst) {
    if (!present(function, message, src, dst)) return false;
    if (sameSize(src, dst)) return true;
    reportIncorrectInput(function, src, dst);
    return false;
}

inline uint8_t clampByte(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The six interleaved 8-bit RGB layouts.
inline bool isRgb8(ImageFormat f) {
    return formatHasClass(media::CLASS_RGB_COMPATIBLE, f) && f != media::FORMAT_RGB_DEEP;
}

// Byte positions of the channels of an interleaved pixel; alpha -1 when absent.
struct PixelLayout {
    int32_t step;
    int32_t red, green, blue, alpha;
};

// The layout of one of the six 8-bit RGB formats (their channel table).
inline PixelLayout rgbLayout(ImageFormat f) {
    return {bitsPerPixel(f) / 8, channelIndex(f, media::CHANNEL_RED), channelIndex(f, media::CHANNEL_GREEN),
            channelIndex(f, media::CHANNEL_BLUE), channelIndex(f, media::CHANNEL_ALPHA)};
}

struct Rgb {
    int32_t r, g, b;
};

// ---- luma-chroma to RGB ----

// Colour offsets of one chroma sample, added to every luma that shares it.
struct ChromaTerms {
    int32_t dr, dg, db;
};

// The 15-bit inverse BT.601 set (4:2:0, YUV2 and YV16 sources).
inline ChromaTerms chroma15(int32_t U, int32_t V) {
    const int32_t u = U - 128, v = V - 128;
    return {(45931 * v - 30 * u) >> 15, (-23378 * v - 11258 * u) >> 15, (58050 * u - 90 * v) >> 15};
}

// The 16-bit inverse BT.601 set (YVU9 and YCbCr sources).
inline ChromaTerms chroma16(int32_t U, int32_t V) {
    const int32_t u = U - 128, v = V - 128;
    return {(91881 * v) >> 16, (-22554 * u - 46802 * v) >> 16, (116130 * u) >> 16};
}

inline Rgb applyChroma(int32_t y, const ChromaTerms& t) {
    return {clampByte(y + t.dr), clampByte(y + t.dg), clampByte(y + t.db)};
}

// The 16-bit set turns a zero luma into black whatever its chroma.
inline Rgb applyChroma16(int32_t y, const ChromaTerms& t) { return y == 0 ? Rgb{0, 0, 0} : applyChroma(y, t); }

// ---- RGB to luma-chroma ----

inline uint8_t lumaOf(uint32_t r, uint32_t g, uint32_t b) {
    return uint8_t((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
}

// t lies in 1..256; 256 (pure blue or red) is kept at 255.
inline uint8_t limitChroma(int32_t t) { return uint8_t(t - (t >> 8)); }

inline uint8_t cbOf(int32_t r, int32_t g, int32_t b) {
    return limitChroma(((-11058 * r - 21710 * g + 32768 * b + 32768) >> 16) + 128);
}

inline uint8_t crOf(int32_t r, int32_t g, int32_t b) {
    return limitChroma(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
}

// ---- RGB565 ----

inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void store16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The 5-6-5 fields widened to 8 bits by repeating their high bits.
inline Rgb widen565(uint32_t word) {
    const uint32_t r = (word >> 11) & 31u, g = (word >> 5) & 63u, b = word & 31u;
    return {int32_t(8 * r + (r >> 2)), int32_t(4 * g + (g >> 4)), int32_t(8 * b + (b >> 2))};
}

// ---- 4:2:0 chroma geometry ----

// Chroma samples per row and rows of a 4:2:0 image: rounded up for the wide
// layouts, down for the plain ones (which then have none for an odd last
// column or row).
struct ChromaGrid {
    uint32_t cw, ch;
};

inline ChromaGrid chromaGrid(uint32_t w, uint32_t h, bool wide) {
    return wide ? ChromaGrid{(w + 1) >> 1, (h + 1) >> 1} : ChromaGrid{w >> 1, h >> 1};
}

inline uint32_t minU(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Bytes of a 4:2:0 buffer of the plain or wide layout (planar and
// semi-planar have the same size).
inline uint64_t yuv420Bytes(uint32_t w, uint32_t h, bool wide) {
    const ChromaGrid g = chromaGrid(w, h, wide);
    return uint64_t(w) * h + 2ull * g.cw * g.ch;
}

// The chroma of a 4:2:0 image, semi-planar ((V, U) pairs) or planar (U plane,
// then V plane), over read-only or writable bytes.
template <class Byte>
struct Chroma420T {
    Byte* u = nullptr;
    Byte* v = nullptr;
    size_t step = 1;  // bytes between samples of a plane
    ChromaGrid grid{0, 0};

    Chroma420T(Byte* base, uint32_t w, uint32_t h, bool wide, bool semiPlanar) : grid(chromaGrid(w, h, wide)) {
        Byte* c = base + size_t(w) * h;
        if (semiPlanar) {
            v = c;
            u = c + 1;
            step = 2;
        } else {
            u = c;
            v = c + size_t(grid.cw) * grid.ch;
        }
    }
    // Sample k of chroma row r.
    Byte& U(size_t r, size_t k) const { return u[(r * grid.cw + k) * step]; }
    Byte& V(size_t r, size_t k) const { return v[(r * grid.cw + k) * step]; }

    bool empty() const { return grid.cw == 0 || grid.ch == 0; }
    // Pixel (x, y) takes the sample of its 2 x 2 block; an odd last column or
    // row of the plain layout takes the sample before it, and an image without
    // any chroma (a side of 1 in the plain layout) is neutral.
    uint8_t uAt(uint32_t x, uint32_t y) const { return empty() ? 128 : U(nearRow(y), nearColumn(x)); }
    uint8_t vAt(uint32_t x, uint32_t y) const { return empty() ? 128 : V(nearRow(y), nearColumn(x)); }

private:
    size_t nearRow(uint32_t y) const { return minU(y >> 1, grid.ch - 1); }
    size_t nearColumn(uint32_t x) const { return minU(x >> 1, grid.cw - 1); }
};

using Chroma420 = Chroma420T<const uint8_t>;

// The buffer test of every converter, after its own tests: both images hold
// the bytes their layouts need at the common size. On success out is the
// destination's writable pixels, or null when there is nothing to write
// (dstBytes 0); failures (also a private copy that could not be made) are
// logged with the converter's image message.
inline bool acquirePixels(const char* name, const char* message, const Image* src, uint64_t srcBytes, Image* dst,
                          uint64_t dstBytes, uint8_t*& out) {
    out = nullptr;
    if (holdsBoth(src, srcBytes, dst, dstBytes) && (dstBytes == 0 || (out = dst->mutableData()) != nullptr))
        return true;
    COLOUR_ERROR(name, message, imageId(src), imageId(dst));
    return false;
}

}  // namespace colour
