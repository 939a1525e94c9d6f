#include "qor/CaptionFont.h"

namespace {

// Gray weights 0.2989, 0.5870 and 0.1140 in 16-bit fixed point, cut toward
// zero; they add up to 65528, so white gives 254.
int32_t grayOf(uint16_t r, uint16_t g, uint16_t b) {
    // The weighted sum is taken modulo 2^32 and read as a signed 32-bit value,
    // which is what a 32-bit signed multiply-add yields, without overflowing.
    uint32_t sum = 19588u * r + 38469u * g + 7471u * b;
    int32_t s = int32_t(sum);
    return s >= 0 ? s >> 16 : -int32_t((uint32_t(-int64_t(s)) + 0xFFFFu) >> 16);
}

}  // namespace

const char* defaultFontPath() { return "/system/fonts/DroidSans.ttf"; }

bool captionRenderingAvailable() { return false; }

GrayPixelWriter::GrayPixelWriter() : pixelSize(1) {}

void GrayPixelWriter::setPixel(uint8_t* pixel, int32_t value) {
    if (!pixel) return;
    *pixel = uint8_t(~uint32_t(value) & 0xFFu);
}

int32_t GrayPixelWriter::setPixelRGB(uint8_t* pixel, uint16_t r, uint16_t g, uint16_t b) {
    int32_t gray = grayOf(r, g, b);
    if (pixel) *pixel = uint8_t(uint32_t(gray) & 0xFFu);
    return gray;
}

void GrayPixelWriter::fillSpanRGB(uint8_t* pixel, uint16_t r, uint16_t g, uint16_t b, int32_t, uint32_t count) {
    if (!pixel) return;
    uint8_t v = uint8_t(uint32_t(grayOf(r, g, b)) & 0xFFu);
    for (uint32_t i = 0; i < count; ++i) pixel[i] = v;
}

CaptionFont::CaptionFont(GrayPixelWriter* w) : fontPath(defaultFontPath()), writer(w) {}

void CaptionFont::setText(const char* caption) {
    if (caption)
        text.assign(caption);
    else
        text.clear();
}

void CaptionFont::setPosition(uint32_t px, uint32_t py) {
    x = px;
    y = py;
}

void CaptionFont::setSize(uint32_t width, uint32_t height) {
    boxWidth = width;
    boxHeight = height;
}

bool CaptionFont::render(uint8_t*, uint16_t, uint16_t) { return false; }
