// RGB to luma-chroma: the 4:2:0 layouts (plain and wide), YVU9 and YCbCr,
// with the forward BT.601 transform in 16-bit fixed point. Subsampled chroma
// is that of the mean colour of the pixels sharing a sample.
#include "src/ColourConverterSupport.h"
#include "src/ColourConverters.h"

using namespace media;
using namespace colour;

namespace {

// Reads R, G, B of pixel i of an interleaved 8-bit layout.
struct LayoutReader {
    PixelLayout layout;
    Rgb operator()(const uint8_t* in, size_t i) const {
        const uint8_t* p = in + i * size_t(layout.step);
        return {p[layout.red], p[layout.green], p[layout.blue]};
    }
    uint32_t bytesPerPixel() const { return uint32_t(layout.step); }
};

// Reads pixel i of RGB565, widened to 8 bits per channel.
struct Rgb565Reader {
    Rgb operator()(const uint8_t* in, size_t i) const { return widen565(load16(in + 2 * i)); }
    uint32_t bytesPerPixel() const { return 2; }
};

const LayoutReader kRgbx{{4, 0, 1, 2, -1}};
const LayoutReader kBgrx{{4, 2, 1, 0, -1}};
const LayoutReader kXrgb{{4, 1, 2, 3, -1}};
const LayoutReader kRgb{{3, 0, 1, 2, -1}};

// Mean of n channel sums over 1, 2 or 4 pixels: (sum + 2) >> 2 for a full
// block, sum >> 1 for an edge pair of a wide image, the pixel itself alone.
inline int32_t blockMean(int32_t sum, int32_t n) { return n == 4 ? (sum + 2) >> 2 : (n == 2 ? sum >> 1 : sum); }

// The 4:2:0 converters. nullMessage null: a missing image is refused without a
// message. A size mismatch is refused without a message.
template <class Reader>
bool rgbToYuv420(const char* name, const char* nullMessage, const Image* src, Image* dst, uint8_t wide, bool semiPlanar,
                 const Reader& read) {
    if (!present(name, nullMessage, src, dst)) return false;
    if (!sameSize(src, dst)) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    const size_t n = size_t(w) * h;
    const bool isWide = wide != 0;
    uint8_t* out;
    if (!acquirePixels(name, nullMessage ? nullMessage : kWrongImages, src, uint64_t(n) * read.bytesPerPixel(), dst,
                       yuv420Bytes(w, h, isWide), out))
        return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i) {
        const Rgb c = read(in, i);
        out[i] = lumaOf(uint32_t(c.r), uint32_t(c.g), uint32_t(c.b));
    }
    // Chroma sample (r, k) covers columns 2k, 2k + 1 and rows 2r, 2r + 1 as far
    // as they lie inside the image: a full block, or in the wide layout an
    // edge pair or the corner pixel.
    const ChromaGrid g = chromaGrid(w, h, isWide);
    uint8_t* chroma = out + n;
    uint8_t* cbPlane = chroma;
    uint8_t* crPlane = chroma + size_t(g.cw) * g.ch;
    for (uint32_t r = 0; r < g.ch; ++r) {
        const uint32_t y0 = 2 * r, y1 = minU(2 * r + 1, h - 1);
        for (uint32_t k = 0; k < g.cw; ++k) {
            const uint32_t x0 = 2 * k, x1 = minU(2 * k + 1, w - 1);
            int32_t sr = 0, sg = 0, sb = 0, count = 0;
            for (uint32_t y = y0; y <= y1; ++y) {
                for (uint32_t x = x0; x <= x1; ++x, ++count) {
                    const Rgb c = read(in, size_t(y) * w + x);
                    sr += c.r;
                    sg += c.g;
                    sb += c.b;
                }
            }
            const int32_t mr = blockMean(sr, count), mg = blockMean(sg, count), mb = blockMean(sb, count);
            const size_t s = size_t(r) * g.cw + k;
            if (semiPlanar) {
                chroma[2 * s] = crOf(mr, mg, mb);
                chroma[2 * s + 1] = cbOf(mr, mg, mb);
            } else {
                cbPlane[s] = cbOf(mr, mg, mb);
                crPlane[s] = crOf(mr, mg, mb);
            }
        }
    }
    return true;
}

}  // namespace

bool convert_RGB_to_YUV420SP(const Image* src, Image* dst, uint8_t wide) {
    return rgbToYuv420("convert_RGB_to_YUV420SP", kWrongImages, src, dst, wide, true, kRgbx);
}

bool convert_RGB_to_YUV420SP(const Image* src, Image* dst, uint32_t pixelBits, uint8_t wide) {
    return rgbToYuv420("convert_RGB_to_YUV420SP", kWrongImages, src, dst, wide, true, pixelBits == 32 ? kRgbx : kRgb);
}

bool convert_BGR_to_YUV420SP(const Image* src, Image* dst, uint8_t wide) {
    return rgbToYuv420("convert_BGR_to_YUV420SP", kWrongImages, src, dst, wide, true, kBgrx);
}

bool convert_RGBA32_to_YUV420P(const Image* src, Image* dst, uint8_t wide) {
    return rgbToYuv420("convert_RGBA32_to_YUV420P", kWrongImages, src, dst, wide, false, kRgbx);
}

bool convert_BGRA32_to_YUV420P(const Image* src, Image* dst, uint8_t wide) {
    return rgbToYuv420("convert_BGRA32_to_YUV420P", kWrongImages, src, dst, wide, false, kBgrx);
}

bool convert_ARGB32_to_YUV420SP(const Image* src, Image* dst) {
    return rgbToYuv420("convert_ARGB32_to_YUV420SP", kWrongImages, src, dst, 0, true, kXrgb);
}

bool convert_ARGB32_to_YUV420P(const Image* src, Image* dst) {
    return rgbToYuv420("convert_ARGB32_to_YUV420P", kWrongImages, src, dst, 0, false, kXrgb);
}

bool convert_RGB565_to_YUV420SP(const Image* src, Image* dst) {
    return rgbToYuv420("convert_RGB565_to_YUV420SP", kWrongImagesShort, src, dst, 0, true, Rgb565Reader{});
}

bool convert_RGBA32_to_YVU9(const Image* src, Image* dst) {
    static const char kName[] = "convert_RGBA32_to_YVU9";
    if (!presentSameSize(kName, kWrongImages, src, dst)) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height());
    const size_t n = size_t(w) * h;
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * 4, dst, imageBufferSize(FORMAT_YVU9, w, h), out))
        return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i) out[i] = lumaOf(in[4 * i], in[4 * i + 1], in[4 * i + 2]);
    // 4 x 4 blocks from the top left; those of the last block column and row
    // are narrower or lower when the sides are not multiples of 4. A full
    // block's mean is sum >> 4, a partial one's sum / pixels: both sum / pixels.
    const uint32_t cw = (w + 3) >> 2, ch = (h + 3) >> 2;
    uint8_t* vPlane = out + n;
    uint8_t* uPlane = vPlane + size_t(cw) * ch;
    for (uint32_t by = 0; by < ch; ++by) {
        const uint32_t rows = minU(4, h - 4 * by);
        for (uint32_t bx = 0; bx < cw; ++bx) {
            const uint32_t cols = minU(4, w - 4 * bx);
            int32_t sr = 0, sg = 0, sb = 0;
            for (uint32_t y = 4 * by; y < 4 * by + rows; ++y) {
                const uint8_t* p = in + (size_t(y) * w + 4 * bx) * 4;
                for (uint32_t x = 0; x < cols; ++x, p += 4) {
                    sr += p[0];
                    sg += p[1];
                    sb += p[2];
                }
            }
            const int32_t count = int32_t(rows * cols);
            const int32_t mr = sr / count, mg = sg / count, mb = sb / count;
            vPlane[size_t(by) * cw + bx] = crOf(mr, mg, mb);
            uPlane[size_t(by) * cw + bx] = cbOf(mr, mg, mb);
        }
    }
    return true;
}

bool convert_RGBcompatible_to_YCbCr(const Image* src, Image* dst, ImageFormat sourceFormat) {
    static const char kName[] = "convert_RGBcompatible_to_YCbCr";
    if (!present(kName, kWrongImages, src, dst)) return false;
    const int32_t channels = numberOfChannels(sourceFormat);
    if (channels < 1) {
        COLOUR_ERROR(kName, kWrongChannels);
        return false;
    }
    if (bitsPerPixel(sourceFormat) / channels != 8 || !formatHasClass(CLASS_RGB_COMPATIBLE, sourceFormat) ||
        channels != numberOfChannels(src->format())) {
        COLOUR_ERROR(kName, "Wrong source format = %s", formatName(sourceFormat));
        return false;
    }
    if (!sameSize(src, dst)) {
        reportIncorrectInput(kName, src, dst);
        return false;
    }
    const LayoutReader read{rgbLayout(sourceFormat)};
    const size_t n = pixelCount(dst);
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * read.bytesPerPixel(), dst, uint64_t(n) * 3, out))
        return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    for (size_t i = 0; i < n; ++i, out += 3) {
        const Rgb c = read(in, i);
        out[0] = lumaOf(uint32_t(c.r), uint32_t(c.g), uint32_t(c.b));
        out[1] = cbOf(c.r, c.g, c.b);
        out[2] = crOf(c.r, c.g, c.b);
    }
    return true;
}
