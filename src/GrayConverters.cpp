// Gray converters.
#include "src/GrayConverters.h"

#include <cstring>

#include "qor/Logger.h"
#include "qor/VectorTypes.h"

using namespace media;

namespace {

const char kWrongImages[] = "Wrong input or output, srcImg = %i, dstImg = %i\n";
const char kWrongImagesShort[] = "Wrong input or output, src = %i, dst = %i\n";
const char kSizesDiffer[] = "src and dst images sizes are different. Conversion failed";

// Keeps only what fits an int, to match the %i of the messages, so the value identifies an image
// in the log and cannot be turned back into a pointer.
inline int imageId(const Image* image) { return int(reinterpret_cast<intptr_t>(image)); }

// What a converter expects of its two images.
struct Pair {
    const char* function;
    const char* nullMessage;  // null: refuse missing images silently
    ImageFormat source;       // FORMAT_NONE: checked by the caller
    ImageFormat destination;
};

// The message itself serves as the format string, so each nullMessage must hold exactly two %i,
// the source first and the destination second.
void reportImages(const Pair& pair, const Image* src, const Image* dst) {
    if (pair.nullMessage)
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, pair.function, pair.nullMessage, imageId(src),
                 imageId(dst));
}

// Checks both images; on success n is their pixel count and out the
// destination's writable pixels (left null for n = 0, when nothing is written).
bool accept(const Pair& pair, const Image* src, Image* dst, size_t& n, uint8_t*& out) {
    // Cleared before the checks so that every refusal leaves it null. n is written only once the
    // formats and sizes have passed, so callers must not read it after a false result.
    out = nullptr;
    if (!src || !dst) {
        reportImages(pair, src, dst);
        return false;
    }
    if (pair.source != FORMAT_NONE && src->format() != pair.source) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, pair.function, "Wrong source format = %s\n",
                 formatName(src->format()));
        return false;
    }
    if (dst->format() != pair.destination) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, pair.function, "Wrong destination format = %s\n",
                 formatName(dst->format()));
        return false;
    }
    if (src->size() != dst->size()) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, pair.function, kSizesDiffer);
        return false;
    }
    // Both factors are widened first: 65535 x 65535 is 4294836225, which a 32-bit int cannot hold.
    n = size_t(src->width()) * size_t(src->height());
    // Empty images succeed before any pixel pointer is tested, so null data is no error for them.
    // The callers' loops then run zero times.
    if (n == 0) return true;
    // mutableData comes last because it marks the destination dirty and may replace a shared
    // buffer with a private copy. Neither happens when an earlier check has failed.
    if (!src->data() || !dst->data() || !(out = dst->mutableData())) {
        reportImages(pair, src, dst);
        return false;
    }
    return true;
}

// Assembled byte by byte, low byte first, so neither the alignment of p nor the byte order of the
// machine matters: bytes 0x34, 0x12 give 0x1234.
inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void store16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// 16-bit luma of three 16-bit samples (below 2^32 for any input).
inline uint32_t luma16(uint32_t r, uint32_t g, uint32_t b) { return (19595u * r + 38470u * g + 7471u * b + 32768u) >> 16; }
// A 16-bit value rounded to 8 bits; 65408 and above round to 256, kept at 255.
inline uint8_t round16to8(uint32_t v) {
    // Halves round up: 383 gives 1 and 384 gives 2.
    const uint32_t r = (v + 128u) >> 8;
    return uint8_t(r > 255u ? 255u : r);
}

}  // namespace

namespace {

inline size_t pixelCount(const Image* image) { return size_t(image->width()) * size_t(image->height()); }

// Gray of interleaved 3- or 4-byte pixels whose three colour bytes start at
// `in` in each pixel, red first or blue first.
template <int kStep, bool kRedFirst>
void rgbToGray(const uint8_t* in, uint8_t* out, size_t n) {
    // The three weights add up to 65536, so white gives (255 * 65536 + 32768) >> 16 = 255 and the
    // result needs no clamp. Green is in the middle in both orders, so only the outer weights
    // swap.
    const uint32_t w0 = kRedFirst ? 19595u : 7471u, w2 = kRedFirst ? 7471u : 19595u;
    for (size_t i = 0; i < n; ++i, in += kStep)
        out[i] = uint8_t((w0 * in[0] + 38470u * in[1] + w2 * in[2] + 32768u) >> 16);
}

// Gray of 4-byte pixels: the colour bytes start `shift` bits into each
// little-endian pixel word (0, or 8 behind a leading alpha byte); pixels are
// read whole, so nothing past the last pixel is touched.
template <int N>
QOR_INLINE void fourByteToGrayCopy(const uint8_t* pixels, uint8_t* out, size_t n, uint32_t shift, uint32_t wFirst,
                                   uint32_t wThird) {
    // Shared by the vector loops and the scalar tail: each loop continues at the pixel where the
    // one before it stopped.
    size_t i = 0;
#if QOR_HAVE_VECTORS && QOR_X86_BUILTINS
    if constexpr (N == 4) {
        // Baseline x86 has no 32-bit lane multiply: 16-bit multiply-adds of
        // the widened bytes instead. 38470 does not fit a signed 16-bit
        // weight, so the middle byte m is weighed 5702 there and m << 15 is
        // added (38470 = 32768 + 5702). Two pixels per multiply-add give
        // lanes (first and middle, third) for shift 0 or (alpha and first,
        // middle and third) for shift 8; each pixel is the sum of its pair.
        using namespace qor::simd;
        typedef Lanes<4>::i16Pairs S;
        typedef Lanes<4>::u32 U;
        // The outer weights, 19595 and 7471, do fit a signed 16-bit lane, so only the middle one
        // has to be split.
        const int16_t a = int16_t(wFirst), c = int16_t(wThird), m = 5702;
        const S weights = shift == 0 ? S{a, m, c, 0, a, m, c, 0} : S{0, a, m, c, 0, a, m, c};
        for (; i + 4 <= n; i += 4) {
            const U lo = (U)multiplyAddPairs<4>((S)widenBytePairs<4>(pixels + 4 * i), weights);
            const U hi = (U)multiplyAddPairs<4>((S)widenBytePairs<4>(pixels + 4 * i + 8), weights);
            // Even lanes hold the first half of each pixel's sum and odd lanes the second. Adding
            // them gives one sum per pixel, still in pixel order.
            const U sums = __builtin_shufflevector(lo, hi, 0, 2, 4, 6) + __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
            // The middle colour byte sits at bits 8 to 15 for shift 0 and at bits 16 to 23 for
            // shift 8.
            const U middle = (load<U>(pixels + 4 * i) >> (shift + 8)) & 0xFFu;
            // For a white pixel the sums are 255 * 32768 = 8355840 and middle << 15 is the same
            // again. Together with the rounding term this makes 16744448, and >> 16 gives 255, as
            // in the scalar formula.
            storeLowBytes<4>(out + i, (sums + (middle << 15) + 32768u) >> 16);
        }
    }
#endif
#if QOR_HAVE_VECTORS
    // With real 32-bit lane multiplies the full weights apply directly. This loop serves the wider
    // vectors, and also the 4-lane case where the x86 multiply-add above is not compiled in.
    if constexpr (N > 4 || (N == 4 && !QOR_X86_BUILTINS)) {
        using namespace qor::simd;
        for (; i + 16 <= n; i += 16) {
            // Shifting the whole word by 8 drops a leading alpha byte and brings the first colour
            // down to the low byte, so one formula serves both layouts.
            const u32x16 p = load<u32x16>(pixels + 4 * i) >> shift;
            const u32x16 y =
                ((p & 0xFFu) * wFirst + ((p >> 8) & 0xFFu) * 38470u + ((p >> 16) & 0xFFu) * wThird + 32768u) >> 16;
            store(out + i, narrow8(y));
        }
    }
#endif
    // The bit shift becomes a byte offset of 0 or 1, so p[2] is at most the fourth byte of the
    // pixel. The loop below finishes the pixels that do not fill a vector, or handles all of them
    // when no vector loop was compiled.
    const size_t at = shift / 8;
    for (; i < n; ++i) {
        const uint8_t* p = pixels + 4 * i + at;
        out[i] = uint8_t((wFirst * p[0] + 38470u * p[1] + wThird * p[2] + 32768u) >> 16);
    }
}

// Defines fourByteToGray, the name the converter below calls, on top of the template. Every N
// computes the same integer formula, so the output does not depend on the vector width.
QOR_BY_COPY(fourByteToGray,
            (const uint8_t* pixels, uint8_t* out, size_t n, uint32_t shift, uint32_t wFirst, uint32_t wThird),
            (pixels, out, n, shift, wFirst, wThird), fourByteToGrayCopy)

}  // namespace

// Does its own checks instead of calling accept, because the layout comes from the format argument
// and the destination is not tied to one format. The bytes are read as the argument says, so an
// image tagged RGBA32 can be read as BGRA32.
bool convert_RGBcompatible_to_GRAYSCALE8(const Image* src, Image* dst, ImageFormat format) {
    static const char kName[] = "convert_RGBcompatible_to_GRAYSCALE8";
    // Null pixels count as missing only when the image has a non-zero size; an empty pair goes on
    // to the format checks.
    if (!src || !dst || (pixelCount(src) > 0 && !src->data()) || (pixelCount(dst) > 0 && !dst->data())) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, kName, kWrongImages, imageId(src), imageId(dst));
        return false;
    }
    // Only the six 8-bit layouts (RGB_DEEP has 16-bit samples), and the layout
    // must describe pixels of the source image's size.
    const bool eightBit = formatHasClass(CLASS_RGB_COMPATIBLE, format) && format != FORMAT_RGB_DEEP;
    // Equal pixel sizes keep the 3- or 4-byte steps of the loops in line with the pixels the
    // source really holds.
    if (!eightBit || bitsPerPixel(src->format()) != bitsPerPixel(format)) {
        // Names the source image's format when the argument was acceptable but its pixel size did
        // not match, otherwise the argument itself.
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, kName, "Wrong source format = %s",
                 formatName(eightBit ? src->format() : format));
        return false;
    }
    // One gray byte is written per pixel, so a destination needs at least 8 bits per pixel to have
    // room for them.
    if (bitsPerPixel(dst->format()) < 8) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, kName, "Wrong destination format = %s",
                 formatName(dst->format()));
        return false;
    }
    const size_t n = pixelCount(src);
    // Only the counts are compared, so a 4 x 2 source is accepted for a 2 x 4 destination.
    if (n != pixelCount(dst)) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, kName, kSizesDiffer);
        return false;
    }
    if (n == 0) return true;
    uint8_t* out = dst->mutableData();
    if (!out) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, kName, kWrongImages, imageId(src), imageId(dst));
        return false;
    }
    // Fetched after mutableData, which may have given the destination a new buffer. If both
    // arguments are the same image, a pointer taken earlier could be stale.
    const uint8_t* in = src->data();
    // With alpha in front, the first colour is channel 1 rather than channel 0. Whether it is red
    // or blue then decides which outer weight goes first.
    const bool alphaFirst = channelAt(format, 0) == media::CHANNEL_ALPHA;
    const bool redFirst = channelAt(format, alphaFirst ? 1u : 0u) == media::CHANNEL_RED;
    if (numberOfChannels(format) == 4) {
        fourByteToGray(in, out, n, alphaFirst ? 8u : 0u, redFirst ? 19595u : 7471u, redFirst ? 7471u : 19595u);
    } else if (redFirst) {
        rgbToGray<3, true>(in, out, n);
    } else {
        rgbToGray<3, false>(in, out, n);
    }
    return true;
}

bool convert_RGB565_to_GRAYSCALE8(const Image* src, Image* dst) {
    const Pair pair{"convert_RGB565_to_GRAYSCALE8", kWrongImages, FORMAT_RGB565, FORMAT_GRAY8};
    size_t n;
    uint8_t* out;
    if (!accept(pair, src, dst, n, out)) return false;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = load16(in + 2 * i);
        // Red takes the top five bits, green the middle six and blue the low five.
        const uint32_t r5 = v >> 11, g6 = (v >> 5) & 63u, b5 = v & 31u;
        // The top bits of each field are repeated at the bottom so that the full range is reached:
        // 31 becomes 248 + 7 = 255, 63 becomes 252 + 3 = 255, and 16 becomes 128 + 4 = 132.
        const uint32_t r = 8 * r5 + (r5 >> 2), g = 4 * g6 + (g6 >> 4), b = 8 * b5 + (b5 >> 2);
        out[i] = uint8_t(luma16(r, g, b));
    }
    return true;
}

bool convert_RGB48_to_GRAYSCALE8(const Image* src, Image* dst) {
    const Pair pair{"convert_RGB48_to_GRAYSCALE8", kWrongImages, FORMAT_RGB_DEEP, FORMAT_GRAY8};
    size_t n;
    uint8_t* out;
    if (!accept(pair, src, dst, n, out)) return false;
    const uint8_t* in = src->data();
    // Rounds twice, first to 16-bit luma and then to 8 bits. White has luma 65535, which would
    // round to 256 and is held at 255.
    for (size_t i = 0; i < n; ++i, in += 6) out[i] = round16to8(luma16(load16(in), load16(in + 2), load16(in + 4)));
    return true;
}

bool convert_RGB48_to_GRAYSCALE16(const Image* src, Image* dst) {
    const Pair pair{"convert_RGB48_to_GRAYSCALE16", kWrongImages, FORMAT_RGB_DEEP, FORMAT_GRAY_16};
    size_t n;
    uint8_t* out;
    if (!accept(pair, src, dst, n, out)) return false;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i, in += 6) store16(out + 2 * i, luma16(load16(in), load16(in + 2), load16(in + 4)));
    return true;
}

bool convert_YCbCr_to_GRAYSCALE8(const Image* src, Image* dst) {
    const Pair pair{"convert_YCbCr_to_GRAYSCALE8", kWrongImages, FORMAT_YCbCr, FORMAT_GRAY8};
    size_t n;
    uint8_t* out;
    if (!accept(pair, src, dst, n, out)) return false;
    const uint8_t* in = src->data();
    // The first byte of each 3-byte pixel already is the luma, so it is copied without weighting.
    for (size_t i = 0; i < n; ++i) out[i] = in[3 * i];
    return true;
}

bool convert_YCbCr48_to_GRAYSCALE16(const Image* src, Image* dst) {
    const Pair pair{"convert_YCbCr48_to_GRAYSCALE16", kWrongImages, FORMAT_YCbCr_DEEP, FORMAT_GRAY_16};
    size_t n;
    uint8_t* out;
    if (!accept(pair, src, dst, n, out)) return false;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i) {
        // Only the first of the three 16-bit samples is kept. Copying its two bytes as they stand
        // preserves their order.
        out[2 * i] = in[6 * i];
        out[2 * i + 1] = in[6 * i + 1];
    }
    return true;
}

bool convert_GRAYSCALE16_to_GRAYSCALE8(const Image* src, Image* dst) {
    const Pair pair{"convert_GRAYSCALE16_to_GRAYSCALE8", kWrongImagesShort, FORMAT_GRAY_16, FORMAT_GRAY8};
    size_t n;
    uint8_t* out;
    if (!accept(pair, src, dst, n, out)) return false;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i) out[i] = round16to8(load16(in + 2 * i));
    return true;
}

bool convert_GRAYSCALE8_to_GRAYSCALE16(const Image* src, Image* dst) {
    const Pair pair{"convert_GRAYSCALE8_to_GRAYSCALE16", kWrongImagesShort, FORMAT_GRAY8, FORMAT_GRAY_16};
    size_t n;
    uint8_t* out;
    if (!accept(pair, src, dst, n, out)) return false;
    const uint8_t* in = src->data();
    // The 16-to-8 converter undoes this exactly: 200 becomes 51200, and (51200 + 128) >> 8 is 200
    // again.
    for (size_t i = 0; i < n; ++i) store16(out + 2 * i, uint32_t(in[i]) << 8);
    return true;
}

namespace {

// The three colour bytes are equal, so the same loop serves RGBA and BGRA; pair only changes the
// expected format and the logged name.
bool grayToFourBytes(const Pair& pair, const Image* src, Image* dst) {
    size_t n;
    uint8_t* out;
    if (!accept(pair, src, dst, n, out)) return false;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i) {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = in[i];
        out[4 * i + 3] = 255;
    }
    return true;
}

// Y plane copied from the gray image, every chroma byte set to 128.
bool grayToYuv(const Pair& pair, const Image* src, Image* dst) {
    size_t n;
    uint8_t* out;
    if (!accept(pair, src, dst, n, out)) return false;
    // Must precede memcpy, because out is null for empty images and the source pixels may be too.
    if (n == 0) return true;
    std::memcpy(out, src->data(), n);
    const size_t total = imageBufferSize(dst->format(), uint32_t(dst->width()), uint32_t(dst->height()));
    // Everything behind the first n bytes is chroma, whether planar or interleaved, so one fill
    // covers it; 128 is neutral, meaning no colour. The test keeps the unsigned difference from
    // wrapping if total is the smaller one.
    if (total > n) std::memset(out + n, 128, total - n);
    return true;
}

}  // namespace

bool convert_GRAYSCALE8_to_RGBA32(const Image* src, Image* dst) {
    return grayToFourBytes({"convert_GRAYSCALE8_to_RGBA32", kWrongImages, FORMAT_GRAY8, FORMAT_RGBA32}, src, dst);
}

bool convert_GRAYSCALE8_to_BGRA32(const Image* src, Image* dst) {
    return grayToFourBytes({"convert_GRAYSCALE8_to_BGRA32", kWrongImages, FORMAT_GRAY8, FORMAT_BGRA32}, src, dst);
}

// The null message makes a missing image or missing pixels fail without a log line; wrong formats
// and sizes are still logged.
bool convert_GRAYSCALE8_to_YUV420P(const Image* src, Image* dst) {
    return grayToYuv({"convert_GRAYSCALE8_to_YUV420P", nullptr, FORMAT_GRAY8, FORMAT_YUV420P}, src, dst);
}

bool convert_GRAYSCALE8_to_YUV420SP(const Image* src, Image* dst) {
    return grayToYuv({"convert_GRAYSCALE8_to_YUV420SP", nullptr, FORMAT_GRAY8, FORMAT_YUV420SP}, src, dst);
}

bool convertGrayToYvu9(const Image* src, Image* dst) {
    return grayToYuv({"convert", "Wrong input or output, srcImg = %i, dstImg = %i\n", FORMAT_GRAY8, FORMAT_YVU9}, src,
                     dst);
}
