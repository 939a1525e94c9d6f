// RGBA32 <-> RGB565. Narrowing divides by 255 (r = R * 31 / 255, ...);
// widening repeats the high bits into the low ones, with alpha 255.
#include "src/ColourConverterSupport.h"
#include "src/ColourConverters.h"

using namespace colour;

namespace {

// Both converters: the same size on both sides and buffers of w * h pixels of
// srcBytes and dstBytes bytes.
uint8_t* accept565(const char* name, const Image* src, Image* dst, uint32_t srcBytes, uint32_t dstBytes, bool& ok) {
    ok = false;
    if (!presentSameSize(name, kWrongImages, src, dst)) return nullptr;
    const uint64_t n = pixelCount(src);
    uint8_t* out;
    ok = acquirePixels(name, kWrongImages, src, n * srcBytes, dst, n * dstBytes, out);
    return out;
}

}  // namespace

bool convert_RGBA32_to_RGB565(const Image* src, Image* dst) {
    bool ok;
    uint8_t* out = accept565("convert_RGBA32_to_RGB565", src, dst, 4, 2, ok);
    if (!out) return ok;
    const uint8_t* in = src->data();
    const size_t n = pixelCount(src);
    for (size_t i = 0; i < n; ++i, in += 4) {
        const uint32_t r = in[0] * 31u / 255u, g = in[1] * 63u / 255u, b = in[2] * 31u / 255u;
        store16(out + 2 * i, r << 11 | g << 5 | b);
    }
    return true;
}

bool convert_RGB565_to_RGBA32(const Image* src, Image* dst) {
    bool ok;
    uint8_t* out = accept565("convert_RGB565_to_RGBA32", src, dst, 2, 4, ok);
    if (!out) return ok;
    const uint8_t* in = src->data();
    const size_t n = pixelCount(src);
    for (size_t i = 0; i < n; ++i, out += 4) {
        const Rgb c = widen565(load16(in + 2 * i));
        out[0] = uint8_t(c.r);
        out[1] = uint8_t(c.g);
        out[2] = uint8_t(c.b);
        out[3] = 255;
    }
    return true;
}
