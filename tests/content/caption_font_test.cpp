/*
 * Checks the arithmetic of the gray pixel writer, then that a caption font stores its settings
 * while render answers false and leaves the image untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qor/CaptionFont.h"

namespace {

TEST(GrayPixelWriter, GrayValues) {
    GrayPixelWriter w;
    EXPECT_EQ(w.pixelSize, 1u);
    struct Case {
        uint16_t r, g, b;
        // White gives 254, not 255: the weights add up to 65528, and 65528 * 255 / 65536 is
        // 254.97, cut to an integer.
        int gray;
    } cases[] = {{255, 255, 255, 254}, {255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 29}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        uint8_t p = 7;
        EXPECT_EQ(w.setPixelRGB(&p, c.r, c.g, c.b), c.gray);
        EXPECT_EQ(p, c.gray);
    }
    // Components beyond 8 bits wrap as 32-bit arithmetic does, without overflow faults.
    uint8_t p = 0;
    const int32_t big = w.setPixelRGB(&p, 65535, 65535, 65535);
    EXPECT_EQ(uint8_t(big), p);
    // The product 4294377480 fits in 32 unsigned bits but is negative as int32_t, -589816. Shifted
    // right by 16 that is -9, whose low byte, 247, is the stored pixel.
    EXPECT_EQ(big, int32_t(uint32_t(65528u * 65535u)) >> 16);
}

TEST(GrayPixelWriter, SetPixelStoresTheComplement) {
    GrayPixelWriter w;
    uint8_t p = 1;
    w.setPixel(&p, 0);
    EXPECT_EQ(p, 255);
    w.setPixel(&p, 255);
    EXPECT_EQ(p, 0);
    // Only the low byte counts: 300 wraps to 44, and 255 - 44 is 211.
    w.setPixel(&p, 300);
    EXPECT_EQ(p, 211);
    // A null pixel must be ignored.
    w.setPixel(nullptr, 5);
}

TEST(GrayPixelWriter, FillSpan) {
    GrayPixelWriter w;
    std::vector<uint8_t> row(6, 7);
    w.fillSpanRGB(row.data() + 1, 255, 0, 0, 12345, 0);
    EXPECT_EQ(row, std::vector<uint8_t>(6, 7));
    w.fillSpanRGB(row.data() + 1, 255, 0, 0, 0, 4);
    // The 7 at either end shows that the span stays within its four pixels.
    EXPECT_EQ(row, (std::vector<uint8_t>{7, 76, 76, 76, 76, 7}));
}

TEST(CaptionFont, KeepsItsSettingsAndDrawsNothing) {
    EXPECT_FALSE(captionRenderingAvailable());
    EXPECT_STREQ(defaultFontPath(), "/system/fonts/DroidSans.ttf");
    GrayPixelWriter writer;
    CaptionFont font(&writer);
    EXPECT_EQ(font.writer, &writer);
    EXPECT_EQ(font.fontPath, "/system/fonts/DroidSans.ttf");
    EXPECT_TRUE(font.text.empty());
    EXPECT_EQ(font.x, 0u);
    EXPECT_EQ(font.boxWidth, 0u);
    font.setText("0123456789012");
    font.setPosition(7, 40);
    font.setSize(91, 10);
    EXPECT_EQ(font.text, "0123456789012");
    EXPECT_EQ(font.x, 7u);
    EXPECT_EQ(font.y, 40u);
    EXPECT_EQ(font.boxWidth, 91u);
    EXPECT_EQ(font.boxHeight, 10u);
    std::vector<uint8_t> image(123 * 60, 200);
    EXPECT_FALSE(font.render(image.data(), 123, 60));
    EXPECT_EQ(image, std::vector<uint8_t>(123 * 60, 200));
    // Null clears the text.
    font.setText(nullptr);
    EXPECT_TRUE(font.text.empty());
    EXPECT_FALSE(font.render(nullptr, 0, 0));
}

}  // namespace
