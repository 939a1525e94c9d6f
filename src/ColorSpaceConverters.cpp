// Converters to CIE Lab (from 8-bit RGB and from YUV420SP) and between the
// 8-bit RGB layouts and HSV.
#include <cmath>

#include "src/ColourConverterSupport.h"
#include "src/ColourConverters.h"
#include "src/IntensityCorrectionLUTs.h"

using namespace media;
using namespace colour;

namespace {

// L, a, b bytes from X, Y, Z with the companding function f. The offsets
// -15.5 and +128.5 are -16 and +128 plus one half, so that the truncation rounds.
template <class Compand>
void storeLab(float X, float Y, float Z, Compand f, uint8_t* out) {
    // White, with X = Y = Z = 1 and f(1) = 1, stores 100, 128, 128: L keeps its 0 to 100 scale
    // instead of being stretched to 255, and neutral colours sit at 128 in a and b.
    const float fx = f(X), fy = f(Y), fz = f(Z);
    const float lab[3] = {116.0f * fy - 15.5f, 500.0f * (fx - fy) + 128.5f, 200.0f * (fy - fz) + 128.5f};
    // The limits are tested before the cast because converting a float outside the byte's range is
    // undefined.
    for (int c = 0; c < 3; ++c) out[c] = lab[c] <= 0.0f ? 0 : (lab[c] >= 255.0f ? 255 : uint8_t(lab[c]));
}

// X, Y, Z of red, green and blue weighted by (41.24, 35.76, 18.05) / 95.047,
// (21.26, 71.52, 7.22) / 100 and (1.93, 11.92, 95.05) / 108.883, for
// components whose full scale is `scale` (1 for linear values, 255 for bytes).
template <class Compand>
void storeLabOf(float r, float g, float b, float scale, Compand f, uint8_t* out) {
    // Each row's weights add up to about its divisor (41.24 + 35.76 + 18.05 = 95.05), so equal
    // components give nearly equal X, Y and Z and a neutral a and b.
    storeLab((41.24f * r + 35.76f * g + 18.05f * b) / (scale * 95.047f),
             (21.26f * r + 71.52f * g + 7.22f * b) / (scale * 100.0f),
             (1.93f * r + 11.92f * g + 95.05f * b) / (scale * 108.883f), f, out);
}

// The two branches meet at the threshold, where both give about 0.2069, so dark tones show no
// step.
float labCompandDirect(float t) { return t > 0.008856452f ? powf(t, 0.33333334f) : 7.787037f * t + 0.13793103f; }

// YUV420SP to Lab or Lab32: each pixel's RGB as the YUV420SP to RGBA32
// converter computes it, then decoded and companded directly.
bool yuv420spToLab(const Image* src, Image* dst, const char* name, uint32_t dstStep) {
    if (!presentSameSize(name, kWrongImages, src, dst)) return false;
    const uint32_t w = uint32_t(dst->width()), h = uint32_t(dst->height()), n = w * h;
    uint8_t* out;
    if (!acquirePixels(name, kWrongImages, src, yuv420Bytes(w, h, false), dst, uint64_t(n) * dstStep, out))
        return false;
    // A null out after success means there are no bytes to write, so an empty image counts as
    // converted.
    if (!out) return true;
    // The source pointer is taken after acquirePixels, whose mutableData call may replace a buffer
    // through copy on write.
    const uint8_t* luma = src->data();
    // Plain layout with (V, U) pairs. A 5 x 5 image has 2 x 2 pairs, and its last column, x = 4,
    // reuses pair 1.
    const Chroma420 chroma(luma, w, h, false, true);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const Rgb c = applyChroma(luma[size_t(y) * w + x], chroma15(chroma.uAt(x, y), chroma.vAt(x, y)));
            // dstStep only spaces the pixels: three bytes are written for each, so with a step of
            // 4 the fourth byte is left as it was.
            storeLabOf(srgbDecode(float(c.r) / 255.0f), srgbDecode(float(c.g) / 255.0f),
                       srgbDecode(float(c.b) / 255.0f), 1.0f, labCompandDirect, out + (size_t(y) * w + x) * dstStep);
        }
    }
    return true;
}

}  // namespace

bool convert_RGBCompatible_to_CIELABCompatible(const Image* src, Image* dst, ImageFormat sourceFormat,
                                               ImageFormat destinationFormat) {
    static const char kName[] = "convert_RGBCompatible_to_CIELABCompatible";
    if (!presentWithPixels(kName, src, dst)) return false;
    const int32_t cs = numberOfChannels(sourceFormat), cd = numberOfChannels(destinationFormat);
    // This test must come before the division by cs below.
    if (cs < 1 || cd < 1) {
        COLOUR_ERROR(kName, kWrongChannels);
        return false;
    }
    if (bitsPerPixel(sourceFormat) / cs != 8 || !formatHasClass(CLASS_RGB_COMPATIBLE, sourceFormat)) {
        COLOUR_ERROR(kName, "Wrong source format = %s\n", formatName(sourceFormat));
        return false;
    }
    if (destinationFormat != FORMAT_Lab && destinationFormat != FORMAT_Lab32) {
        COLOUR_ERROR(kName, "Wrong dst format = %s\n", formatName(destinationFormat));
        return false;
    }
    // Only the pixel counts have to agree, not the sides, because the loop walks both images as
    // one unbroken run of pixels.
    const uint32_t n = pixelCount(src);
    if (n != pixelCount(dst)) {
        COLOUR_ERROR(kName, "src and dst images sizes are different. Conversion failed.\n");
        return false;
    }
    uint8_t* out;
    // The byte counts are widened to 64 bits before multiplying, so that a large image cannot wrap
    // them and pass the buffer test.
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * cs, dst, uint64_t(n) * cd, out)) return false;
    if (!out) return true;
    // Private copies, so that the loop reads nothing shared.
    const qor::vector<float> srgb = get_sRGB_LUT_inverse(255);
    const qor::vector<float> cubeRoot = getLabCubeRootLUT();
    // The lookups below use positions up to about 4094, so a table of another size must not reach
    // the loop.
    if (srgb.size() != kIntensityLutSize || cubeRoot.size() != kIntensityLutSize) {
        COLOUR_ERROR(kName, "Initialization sRGB_8bit_LUT inverse failed.\n");
        return false;
    }
    const PixelLayout layout = rgbLayout(sourceFormat);
    const uint8_t* in = src->data();
    // Byte 51 reads the table at 0.2 * 4094 = 818.8, between entries 818 and 819. The result is
    // cut to a whole number from 0 to 255, so this path works on coarser linear values than the
    // YUV one, which keeps the fractions.
    auto linear = [&srgb](uint8_t p) {
        const float v = lookupInterpolated(srgb, float(p) / 255.0f * 4094.0f);
        return float(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : int32_t(v)));
    };
    auto compand = [&cubeRoot](float t) { return lookupInterpolated(cubeRoot, t * 4094.0f); };
    for (uint32_t i = 0; i < n; ++i, in += cs, out += cd) {
        storeLabOf(linear(in[layout.red]), linear(in[layout.green]), linear(in[layout.blue]), 255.0f, compand, out);
    }
    return true;
}

bool convert_YUY420SP_to_CIELAB(const Image* src, Image* dst) {
    return yuv420spToLab(src, dst, "convert_YUY420SP_to_CIELAB", 3);
}

bool convert_YUY420SP_to_CIELAB32(const Image* src, Image* dst) {
    return yuv420spToLab(src, dst, "convert_YUY420SP_to_CIELAB32", 4);
}

bool convert_RGBcompatible_to_HSV(const Image* src, Image* dst, ImageFormat sourceFormat) {
    static const char kName[] = "convert_RGBcompatible_to_HSV";
    if (!present(kName, kWrongImages, src, dst)) return false;
    if (!sameSize(src, dst)) {
        COLOUR_ERROR(kName, "Input and output image have different sizes. Conversion failed.\n");
        return false;
    }
    // The channel order comes from sourceFormat, not from the image, so their channel counts must
    // agree for layout.step to fit the pixels.
    if (!isRgb8(sourceFormat) || numberOfChannels(sourceFormat) != numberOfChannels(src->format())) {
        COLOUR_ERROR(kName, "Wrong source format = %s", formatName(sourceFormat));
        return false;
    }
    if (dst->format() != FORMAT_HSV) {
        COLOUR_ERROR(kName, "Wrong dst format = %s\n", formatName(dst->format()));
        return false;
    }
    const PixelLayout layout = rgbLayout(sourceFormat);
    const uint32_t n = pixelCount(src);
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImages, src, uint64_t(n) * layout.step, dst, uint64_t(n) * 4, out)) return false;
    if (!out) return true;
    const uint8_t* in = src->data();
    // The output is planar: n value bytes, n saturation bytes, then n 16-bit hues, 4 * n bytes in
    // all. With n = 6 the planes start at bytes 0, 6 and 12.
    uint8_t* value = out;
    uint8_t* saturation = value + n;
    uint8_t* hue = value + 2 * size_t(n);
    for (uint32_t i = 0; i < n; ++i, in += layout.step) {
        const int32_t r = in[layout.red], g = in[layout.green], b = in[layout.blue];
        const int32_t M = r > g ? (r > b ? r : b) : (g > b ? g : b);
        const int32_t m = r < g ? (r < b ? r : b) : (g < b ? g : b);
        const int32_t d = M - m;
        value[i] = uint8_t(M);
        saturation[i] = uint8_t(M == 0 ? 0 : d * 255 / M);
        // H = 10922.5 / d * (difference) + sector start, truncated; computed
        // exactly as (21845 * difference + 2 * d * start) / (2 * d), which is
        // never negative.
        int32_t h = 0;
        // Grays have d = 0; they keep hue 0 and skip the division by 2 * d.
        if (d != 0) {
            int32_t diff, start;
            // Ties go to red first, then green. For (200, 100, 50), d = 150 and diff = 50, so h =
            // 21845 * 50 / 300 = 3640. When blue exceeds green, starting from 65535 keeps the sum
            // positive and the hue within 16 bits.
            if (r == M) {
                diff = g - b;
                start = g < b ? 65535 : 0;
            } else if (g == M) {
                diff = b - r;
                start = 21845;
            } else {
                diff = r - g;
                start = 43690;
            }
            h = (21845 * diff + 2 * d * start) / (2 * d);
        }
        store16(hue + 2 * size_t(i), uint32_t(h));
    }
    return true;
}

namespace {

// Per hue sector, which level each of R, G, B takes: 0 v, 1 (p + e) >> 8,
// 2 p >> 8, 3 (256 v - e) >> 8.
const uint8_t kHsvSectors[6][3] = {{0, 1, 2}, {3, 0, 2}, {2, 0, 1}, {2, 3, 0}, {1, 2, 0}, {0, 2, 3}};

}  // namespace

bool convert_HSV_to_RGBCompatible(const Image* src, Image* dst, ImageFormat destinationFormat) {
    static const char kName[] = "convert_HSV_to_RGBCompatible";
    if (!present(kName, kWrongImagesShort, src, dst)) return false;
    const uint32_t w = uint32_t(src->width()), h = uint32_t(src->height());
    if (w == 0 || h == 0) {
        COLOUR_ERROR(kName, "Small image side, src->width() = %d or src->height() = %d\n", int(w), int(h));
        return false;
    }
    if (src->format() != FORMAT_HSV) {
        COLOUR_ERROR(kName, "src->format() == %d and not equal to media::FORMAT_HSV\n", int(src->format()));
        return false;
    }
    if (!sameSize(src, dst)) {
        COLOUR_ERROR(kName,
                     "Different sizes, dst->width() (%d) != src->width() (%d) or dst->height() (%d) != "
                     "src->height() (%d)\n",
                     dst->width(), src->width(), dst->height(), src->height());
        return false;
    }
    // Pixels are written in the image's own format; destinationFormat only has to be RGB
    // compatible with the same number of channels.
    const ImageFormat target = dst->format();
    if (!formatHasClass(CLASS_RGB_COMPATIBLE, destinationFormat) ||
        numberOfChannels(destinationFormat) != numberOfChannels(target)) {
        COLOUR_ERROR(kName, "Wrong output format. Conversion failed.\n");
        return false;
    }
    if (!isRgb8(target)) {
        COLOUR_ERROR(kName, "dst->format() == %d not supported\n", int(target));
        return false;
    }
    const PixelLayout layout = rgbLayout(target);
    const uint32_t n = w * h;
    uint8_t* out;
    if (!acquirePixels(kName, kWrongImagesShort, src, uint64_t(n) * 4, dst, uint64_t(n) * layout.step, out))
        return false;
    const uint8_t* value = src->data();
    const uint8_t* saturation = value + n;
    const uint8_t* hue = value + 2 * size_t(n);
    for (uint32_t i = 0; i < n; ++i, out += layout.step) {
        const uint32_t v = value[i], s = saturation[i], hv = load16(hue + 2 * size_t(i));
        // Zero saturation needs this shortcut: the formula below would give low = (255 * v) >> 8,
        // which turns a gray of 200 into 199.
        uint32_t r = v, g = v, b = v;
        if (s != 0) {
            // Three times the hue splits into a sector and a 15-bit fraction, doubled to 16 bits.
            // The largest hue gives 196605 >> 15 = 5, so sector stays inside the table.
            const uint32_t q = 3 * hv, sector = q >> 15, f = (q & 32767u) * 2;
            // The product for e peaks at 255 * 256 * 65534, which still fits in 32 unsigned bits.
            // Since e stays below 256 * v, falling cannot wrap.
            const uint32_t p = v * (255 - s), e = (v * (s + 1) * f) >> 16;
            const uint32_t low = p >> 8, rising = (p + e) >> 8, falling = (256 * v - e) >> 8;
            const uint32_t level[4] = {v, rising, low, falling};
            // With v = 200, s = 191 and hue 3640, sector is 0 and f is 21840, so p = 12800 and e =
            // 12796. That gives rising 99 and low 50, hence (200, 99, 50): truncation can cost a
            // level on the round trip from (200, 100, 50).
            r = level[kHsvSectors[sector][0]];
            g = level[kHsvSectors[sector][1]];
            b = level[kHsvSectors[sector][2]];
        }
        out[layout.red] = uint8_t(r);
        out[layout.green] = uint8_t(g);
        out[layout.blue] = uint8_t(b);
        // HSV carries no alpha, so layouts that have the channel are made opaque; the others
        // report -1, which must not be used as an index.
        if (layout.alpha >= 0) out[layout.alpha] = 255;
    }
    return true;
}
