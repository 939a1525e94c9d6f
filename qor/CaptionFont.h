// Caption drawing for generated linear barcodes.
//
// The library carries no glyph engine: captionRenderingAvailable() is false and
// CaptionFont::render draws nothing, so generated symbols have no caption. The
// font still records its text, font file, writer and caption box, and the gray
// pixel writer's operations are complete.
#pragma once

#include <cstdint>
#include <string>

// Writes caption pixels into an 8-bit gray image.
class GrayPixelWriter {
public:
    GrayPixelWriter();
    virtual ~GrayPixelWriter() {}

    // Stores the low 8 bits of ~value (255 gives black 0, 0 gives white 255).
    virtual void setPixel(uint8_t* pixel, int32_t value);
    // Stores and returns the gray value of an RGB colour in 16-bit fixed point.
    virtual int32_t setPixelRGB(uint8_t* pixel, uint16_t r, uint16_t g, uint16_t b);
    // Writes the gray value of the colour to count consecutive pixels; extra is not read.
    virtual void fillSpanRGB(uint8_t* pixel, uint16_t r, uint16_t g, uint16_t b, int32_t extra, uint32_t count);

    uint32_t pixelSize;  // bytes per pixel: 1
};

class CaptionFont {
public:
    explicit CaptionFont(GrayPixelWriter* writer);
    ~CaptionFont() {}
    CaptionFont(const CaptionFont&) = delete;
    CaptionFont& operator=(const CaptionFont&) = delete;

    // Copies a NUL-terminated text; null empties the caption.
    void setText(const char* caption);
    void setPosition(uint32_t px, uint32_t py);
    void setSize(uint32_t width, uint32_t height);
    // Draws the caption into an 8-bit gray image of width x height pixels. No
    // glyph engine is built in: nothing is drawn and the result is false.
    bool render(uint8_t* image, uint16_t width, uint16_t height);

    std::string text;
    std::string fontPath;
    GrayPixelWriter* writer;  // not owned
    uint32_t x = 0, y = 0;
    uint32_t boxWidth = 0, boxHeight = 0;
};

// "/system/fonts/DroidSans.ttf"
const char* defaultFontPath();
// Whether captions can be drawn at all: false.
bool captionRenderingAvailable();
