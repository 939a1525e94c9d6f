// Luma-chroma to RGB: the 4:2:0 layouts (plain and wide), packed YUV2, planar
// YV16 and YVU9 with the 15-bit inverse BT.601 set, YCbCr with the 16-bit one.
#include "src/ColourConverterSupport.h"
#include "src/ColourConverters.h"

using namespace media;
using namespace colour;

namespace {

// Writes one pixel in an interleaved 8-bit layout (alpha byte 255).
struct LayoutWriter {
    PixelLayout layout;
    void operator()(uint8_t* out, size_t i, const Rgb& c) const {
        uint8_t* p = out + i * size_t(layout.step);
        p[layout.red] = uint8_t(c.r);
        p[layout.green] = uint8_t(c.g);
        p[layout.blue] = uint8_t(c.b);
        if (layout.alpha >= 0) p[layout.alpha] = 255;
    }
    uint32_t bytesPerPixel() const { return uint32_t(layout.step); }
};

// Writes one RGB565 word: the high 5, 6 and 5 bits of the clamped channels.
struct Rgb565Writer {
    void operator()(uint8_t* out, size_t i, const Rgb& c) const {
        store16(out + 2 * i, uint32_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3)));
    }
    uint32_t bytesPerPixel() const { return 2; }
};

const LayoutWriter kRgba{{4, 0, 1, 2, 3}};
const LayoutWriter kBgra{{4, 2, 1, 0, 3}};

// The 4:2:0 converters: the same size on both sides, not 0, and buffers that
// hold the layout the wide flag names.
template <class Writer>
bool yuv420ToRgb(const char* name, const Image* src, Image* dst, uint8_t wide, bool semiPlanar, const Writer& write) {
    if (!present(name, kWrongImages, src, dst)) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    if (!sameSize(src, dst) || w == 0 || h == 0) {
        reportIncorrectInput(name, src, dst);
        return false;
    }
    const bool isWide = wide != 0;
    uint8_t* out;
    if (!acquirePixels(name, kWrongImages, src, yuv420Bytes(w, h, isWide), dst, uint64_t(w) * h * write.bytesPerPixel(),
                       out))
        return false;
    const uint8_t* luma = src->data();
    const Chroma420 chroma(luma, w, h, isWide, semiPlanar);
    for (uint32_t y = 0; y < h; ++y) {
        ChromaTerms terms{0, 0, 0};
        for (uint32_t x = 0; x < w; ++x) {
            // One set of terms serves both pixels of a column pair.
            if ((x & 1u) == 0 && (chroma.empty() || (x >> 1) < chroma.grid.cw))
                terms = chroma15(chroma.uAt(x, y), chroma.vAt(x, y));
            const size_t i = size_t(y) * w + x;
            write(out, i, applyChroma(luma[i], terms));
        }
    }
    return true;
}

// The YUV2 converters: one run of w * h pixels in buffer order, pixels 2k and
// 2k + 1 sharing group k (Y0, U, Y1, V). The last pixel of an odd run has no
// complete group: it takes its luma and the chroma of the group before it
// (neutral chroma for a single pixel).
template <class Writer>
bool yuy2ToRgb(const char* name, const Image* src, Image* dst, const Writer& write) {
    if (!presentSameSize(name, kWrongImages, src, dst)) return false;
    const size_t n = pixelCount(dst);
    uint8_t* out;
    if (!acquirePixels(name, kWrongImages, src, uint64_t(n) * 2, dst, uint64_t(n) * write.bytesPerPixel(), out))
        return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    ChromaTerms terms{0, 0, 0};
    for (size_t k = 0; k < n / 2; ++k) {
        const uint8_t* g = in + 4 * k;
        terms = chroma15(g[1], g[3]);
        write(out, 2 * k, applyChroma(g[0], terms));
        write(out, 2 * k + 1, applyChroma(g[2], terms));
    }
    if (n & 1u) write(out, n - 1, applyChroma(in[2 * (n - 1)], terms));
    return true;
}

}  // namespace

bool convert_YUV420P_to_RGBA32(const Image* src, Image* dst, uint8_t wide) {
    return yuv420ToRgb("convert_YUV420P_to_RGBA32", src, dst, wide, false, kRgba);
}

bool convert_YUV420P_to_BGRA32(const Image* src, Image* dst, uint8_t wide) {
    return yuv420ToRgb("convert_YUV420P_to_BGRA32", src, dst, wide, false, kBgra);
}

bool convert_YUV420SP_to_RGBA32(const Image* src, Image* dst, uint8_t wide) {
    return yuv420ToRgb("convert_YUV420SP_to_RGBA32", src, dst, wide, true, kRgba);
}

bool convert_YUV420SP_to_BGRA32(const Image* src, Image* dst, uint8_t wide) {
    return yuv420ToRgb("convert_YUV420SP_to_BGRA32", src, dst, wide, true, kBgra);
}

bool convert_YUY2_to_RGBA32(const Image* src, Image* dst) {
    return yuy2ToRgb("convert_YUY2_to_RGBA32", src, dst, kRgba);
}

// Alpha 255 like every other path into a format with alpha.
bool convert_YUY2_to_BGRA32(const Image* src, Image* dst) {
    return yuy2ToRgb("convert_YUY2_to_BGRA32", src, dst, kBgra);
}

bool convert_YUY2_to_RGB565(const Image* src, Image* dst) {
    return yuy2ToRgb("convert_YUY2_to_RGB565", src, dst, Rgb565Writer{});
}

bool convert_YV16_to_RGBA32(const Image* src, Image* dst) {
    static const char kName[] = "convert_YV16_to_RGBA32";
    if (!presentSameSize(kName, kWrongImages, src, dst)) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    const size_t n = size_t(w) * h;
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * 2, dst, uint64_t(n) * 4, out)) return false;
    if (!out) return true;
    const uint8_t* luma = src->data();
    const uint8_t* u = luma + n;
    const uint8_t* v = luma + n + (n >> 1);
    const uint32_t half = w >> 1;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Rows hold w >> 1 samples; the last column of an odd width takes
            // the sample before it, and a width of 1 has none (neutral).
            const size_t s = size_t(y) * half + minU(x >> 1, half - 1);
            const ChromaTerms t = half ? chroma15(u[s], v[s]) : ChromaTerms{0, 0, 0};
            const size_t i = size_t(y) * w + x;
            kRgba(out, i, applyChroma(luma[i], t));
        }
    }
    return true;
}

bool convert_YVU9_to_RGBA32(const Image* src, Image* dst) {
    static const char kName[] = "convert_YVU9_to_RGBA32";
    if (!present(kName, kWrongImages, src, dst)) return false;
    if (!sameSize(src, dst)) {
        COLOUR_ERROR(kName,
                     "Wrong input or output sizes, srcImg->width() = %d, srcImg->height() = %d, dstImg->width() = %d, "
                     "dstImg->width() = %d\n",
                     src->width(), src->height(), dst->width(), dst->height());
        return false;
    }
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    const size_t n = size_t(w) * h;
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, imageBufferSize(FORMAT_YVU9, w, h), dst, uint64_t(n) * 4, out))
        return false;
    if (!out) return true;
    const uint32_t cw = (w + 3) >> 2, ch = (h + 3) >> 2;
    const uint8_t* luma = src->data();
    const uint8_t* v = luma + n;
    const uint8_t* u = v + size_t(cw) * ch;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t s = size_t(y >> 2) * cw + (x >> 2);
            const size_t i = size_t(y) * w + x;
            kRgba(out, i, applyChroma16(luma[i], chroma16(u[s], v[s])));
        }
    }
    return true;
}

bool convert_YCbCr_to_RGBcompatible(const Image* src, Image* dst, ImageFormat targetFormat) {
    static const char kName[] = "convert_YCbCr_to_RGBcompatible";
    if (!present(kName, kWrongImages, src, dst)) return false;
    const int32_t channels = numberOfChannels(targetFormat);
    if (channels < 1) {
        COLOUR_ERROR(kName, kWrongChannels);
        return false;
    }
    if (!formatHasClass(CLASS_RGB_COMPATIBLE, targetFormat) || bitsPerPixel(targetFormat) / channels != 8) {
        COLOUR_ERROR(kName, "Wrong target format = %s", formatName(targetFormat));
        return false;
    }
    if (!sameSize(src, dst)) {
        reportIncorrectInput(kName, src, dst);
        return false;
    }
    const LayoutWriter write{rgbLayout(targetFormat)};
    const size_t n = pixelCount(dst);
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * 3, dst, uint64_t(n) * write.bytesPerPixel(), out))
        return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i, in += 3) write(out, i, applyChroma16(in[0], chroma16(in[1], in[2])));
    return true;
}
