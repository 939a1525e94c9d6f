// Gray converters: known values, whole value ranges and random images against
// the luma formula, and the refusals.
#include <gtest/gtest.h>

#include "image_test_helpers.h"
#include "src/GrayConverters.h"
#include "src/ImageConverters.h"

using namespace media;
using imagetest::LogCapture;

namespace {

// The weights add up to 65536, so equal channels come back unchanged. Adding 32768 rounds to
// nearest: full 8-bit red gives 19595 * 255 + 32768 = 5029493, and >> 16 leaves 76. With three
// samples of 65535 the sum is 4294934528, just below 2^32, so the same function also serves 16-bit
// samples without wrapping.
uint32_t luma(uint32_t r, uint32_t g, uint32_t b) { return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16; }
// Rounds a 16-bit sample to 8 bits. From 65408 upwards the rounded value would be 256, which min
// holds at 255.
uint32_t to8(uint32_t v) { return std::min<uint32_t>(255, (v + 128) >> 8); }
// Joins the bytes low one first, so the expected values depend on neither the host's byte order
// nor the alignment of p.
uint16_t sample16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Byte offsets of red, green and blue and the pixel size of the six 8-bit layouts.
struct Layout {
    uint32_t format;
    int r, g, b, size;
};
const Layout kLayouts[] = {
    {FORMAT_RGBA32, 0, 1, 2, 4}, {FORMAT_BGRA32, 2, 1, 0, 4}, {FORMAT_ARGB32, 1, 2, 3, 4},
    {FORMAT_ABGR32, 3, 2, 1, 4}, {FORMAT_RGB24, 0, 1, 2, 3},  {FORMAT_BGR24, 2, 1, 0, 3},
};

// Converts one pixel of the given bytes through convert().
int grayOf(ImageFormat format, std::vector<uint8_t> pixel) {
    // createImage gets only a pointer, so pixel must hold as many bytes as one pixel of the
    // format: three for BGR24, four for the 32-bit layouts.
    ImagePtr src = createImage(pixel.data(), 1, 1, format);
    ImagePtr dst = createImage(nullptr, 1, 1, FORMAT_GRAY8);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function returns an int.
    EXPECT_TRUE(convert(src.get(), dst.get()));
    return dst->data()[0];
}

}  // namespace

TEST(GrayConverters, KnownRgbValues) {
    // The expected values are the same for each alpha, which shows that the fourth byte has no
    // part in the sum.
    for (uint8_t alpha : {0, 17, 255}) {
        // The three primaries pin down one weight each. Their results 76, 150 and 29 are cut off
        // after the rounding term is added, for example 38470 * 255 + 32768 = 9842618, which is
        // 150.18 * 65536.
        EXPECT_EQ(grayOf(FORMAT_RGBA32, {255, 0, 0, alpha}), 76);
        EXPECT_EQ(grayOf(FORMAT_RGBA32, {0, 255, 0, alpha}), 150);
        EXPECT_EQ(grayOf(FORMAT_RGBA32, {0, 0, 255, alpha}), 29);
        EXPECT_EQ(grayOf(FORMAT_RGBA32, {255, 255, 255, alpha}), 255);
        EXPECT_EQ(grayOf(FORMAT_RGBA32, {128, 128, 128, alpha}), 128);
    }
    // One full channel at the place its layout gives it: red second in ARGB32, blue first in
    // BGR24, red last in ABGR32, red third in BGRA32. A mixed-up byte order would turn a 76 into a
    // 29 or the reverse.
    EXPECT_EQ(grayOf(FORMAT_ARGB32, {0, 255, 0, 0}), 76);
    EXPECT_EQ(grayOf(FORMAT_BGR24, {255, 0, 0}), 29);
    EXPECT_EQ(grayOf(FORMAT_ABGR32, {0, 0, 0, 255}), 76);
    EXPECT_EQ(grayOf(FORMAT_BGRA32, {0, 0, 255, 0}), 76);
}

TEST(GrayConverters, SixLayoutsOnRandomImagesOfManyLengths) {
    for (const Layout& l : kLayouts)
        for (int w : {1, 3, 15, 16, 17, 33, 100}) {
            // Three rows make the pixel counts 3, 9, 45, 48, 51, 99 and 300, so totals that are a
            // multiple of 16 and totals that leave a remainder both occur.
            const int h = 3;
            ImagePtr src = imagetest::randomImage(ImageFormat(l.format), w, h, uint32_t(w + l.format));
            ImagePtr dst = createImage(nullptr, uint16_t(w), uint16_t(h), FORMAT_GRAY8);
            ASSERT_TRUE(convert(src.get(), dst.get()));
            const uint8_t* s = src->data();
            for (int i = 0; i < w * h; ++i) {
                // Rows follow each other without padding, so a single index runs across all of
                // them.
                const uint8_t* p = s + i * l.size;
                ASSERT_EQ(dst->data()[i], luma(p[l.r], p[l.g], p[l.b]))
                    << formatName(ImageFormat(l.format)) << " w " << w << " pixel " << i;
            }
        }
}

TEST(GrayConverters, Rgb565EveryValue) {
    // 65536 pixels, one for every 16-bit value, so a pixel's index is also its RGB565 value and
    // the checks below can look results up by colour.
    ImagePtr src = createImage(nullptr, 256, 256, FORMAT_RGB565);
    uint8_t* p = src->mutableData();
    for (uint32_t v = 0; v < 65536; ++v) {
        p[2 * v] = uint8_t(v);
        p[2 * v + 1] = uint8_t(v >> 8);
    }
    ImagePtr dst = createImage(nullptr, 256, 256, FORMAT_GRAY8);
    ASSERT_TRUE(convert(src.get(), dst.get()));
    for (uint32_t v = 0; v < 65536; ++v) {
        // Red is in the top five bits, green in the middle six, blue in the low five.
        const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        // The channels are widened by repeating their top bits in the freed low ones, so that 31
        // becomes 248 | 7 = 255 and not 248. Without this, white would not reach 255.
        ASSERT_EQ(dst->data()[v], luma((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))) << v;
    }
    EXPECT_EQ(dst->data()[0xF800], 76);
    EXPECT_EQ(dst->data()[0x07E0], 150);
    EXPECT_EQ(dst->data()[0x001F], 29);
    EXPECT_EQ(dst->data()[0xFFFF], 255);
    // 0x8410 is r 16, g 32, b 16, widened to 132, 130, 132. The luma sum with rounding is 8606580,
    // which gives 131; the channels are unequal because green has one bit more.
    EXPECT_EQ(dst->data()[0x8410], 131);
}

TEST(GrayConverters, DeepRgbToEightAndSixteenBits) {
    struct Case {
        uint16_t r, g, b;
        int gray16, gray8;
    } cases[] = {{65535, 65535, 65535, 65535, 255}, {1000, 2000, 3000, 1815, 7}, {0, 0, 0, 0, 0}, {65535, 0, 0, 19595, 77}};
    // 1000, 2000, 3000 sums to 118948000, which rounds to 1815 and then to (1815 + 128) >> 8 = 7.
    // Full red is 19595 in 16 bits and 77 in 8, one more than the 76 of 8-bit full red.
    for (const Case& c : cases) {
        const uint8_t pixel[6] = {uint8_t(c.r), uint8_t(c.r >> 8), uint8_t(c.g), uint8_t(c.g >> 8),
                                  uint8_t(c.b), uint8_t(c.b >> 8)};
        ImagePtr src = createImage(pixel, 1, 1, FORMAT_RGB_DEEP);
        ImagePtr g16 = createImage(nullptr, 1, 1, FORMAT_GRAY_16);
        ImagePtr g8 = createImage(nullptr, 1, 1, FORMAT_GRAY8);
        ASSERT_TRUE(convert(src.get(), g16.get()));
        ASSERT_TRUE(convert(src.get(), g8.get()));
        EXPECT_EQ(sample16(g16->data()), c.gray16);
        EXPECT_EQ(g8->data()[0], c.gray8);
    }
    ImagePtr src = imagetest::randomImage(FORMAT_RGB_DEEP, 37, 5, 3);
    ImagePtr g16 = createImage(nullptr, 37, 5, FORMAT_GRAY_16);
    ImagePtr g8 = createImage(nullptr, 37, 5, FORMAT_GRAY8);
    ASSERT_TRUE(convert(src.get(), g16.get()));
    ASSERT_TRUE(convert(src.get(), g8.get()));
    for (int i = 0; i < 37 * 5; ++i) {
        const uint8_t* p = src->data() + 6 * i;
        const uint32_t y = luma(sample16(p), sample16(p + 2), sample16(p + 4));
        ASSERT_EQ(sample16(g16->data() + 2 * i), y);
        // The 8-bit result is the 16-bit luma rounded a second time. Taking the luma of the
        // samples' high bytes would differ, as full red shows with 76 against 77.
        ASSERT_EQ(g8->data()[i], to8(y));
    }
}

TEST(GrayConverters, SixteenAndEightBitGray) {
    ImagePtr g16 = createImage(nullptr, 256, 256, FORMAT_GRAY_16);
    uint8_t* p = g16->mutableData();
    for (uint32_t v = 0; v < 65536; ++v) {
        p[2 * v] = uint8_t(v);
        p[2 * v + 1] = uint8_t(v >> 8);
    }
    ImagePtr g8 = createImage(nullptr, 256, 256, FORMAT_GRAY8);
    ASSERT_TRUE(convert(g16.get(), g8.get()));
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(g8->data()[v], to8(v)) << v;
    // 127 and 128 lie on the two sides of the first rounding step: 255 >> 8 is 0, 256 >> 8 is 1.
    // At the other end, 65407 is the last value that reaches 255 without the clamp and 65535 needs
    // it.
    EXPECT_EQ(g8->data()[127], 0);
    EXPECT_EQ(g8->data()[128], 1);
    EXPECT_EQ(g8->data()[32768], 128);
    EXPECT_EQ(g8->data()[65407], 255);
    EXPECT_EQ(g8->data()[65535], 255);

    ImagePtr back = createImage(nullptr, 256, 256, FORMAT_GRAY_16);
    ASSERT_TRUE(convert(g8.get(), back.get()));
    // Widening is a plain shift by 8, not a multiplication by 257, so white becomes 65280 and not
    // 65535.
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(sample16(back->data() + 2 * v), g8->data()[v] << 8);
    // Round trip of every 8-bit value.
    ImagePtr bytes = createImage(nullptr, 256, 1, FORMAT_GRAY8);
    for (int v = 0; v < 256; ++v) bytes->mutableData()[v] = uint8_t(v);
    ImagePtr wide = createImage(nullptr, 256, 1, FORMAT_GRAY_16);
    ImagePtr again = createImage(nullptr, 256, 1, FORMAT_GRAY8);
    ASSERT_TRUE(convert(bytes.get(), wide.get()));
    // The round trip is exact because (256 v + 128) >> 8 is v for every byte, so the clamp never
    // comes into play.
    ASSERT_TRUE(convert(wide.get(), again.get()));
    EXPECT_EQ(sample16(wide->data() + 2 * 255), 65280);
    EXPECT_EQ(imagetest::bytesOf(again.get()), imagetest::bytesOf(bytes.get()));
}

TEST(GrayConverters, LumaSamplesOfYCbCr) {
    ImagePtr ycc = imagetest::randomImage(FORMAT_YCbCr, 9, 4, 1);
    ImagePtr g8 = createImage(nullptr, 9, 4, FORMAT_GRAY8);
    ASSERT_TRUE(convert(ycc.get(), g8.get()));
    // The first sample of each pixel is already luma, so it is copied and no weights are applied.
    // The deep format works alike with a stride of 6 bytes.
    for (int i = 0; i < 36; ++i) ASSERT_EQ(g8->data()[i], ycc->data()[3 * i]);
    ImagePtr deep = imagetest::randomImage(FORMAT_YCbCr_DEEP, 9, 4, 2);
    ImagePtr g16 = createImage(nullptr, 9, 4, FORMAT_GRAY_16);
    ASSERT_TRUE(convert(deep.get(), g16.get()));
    for (int i = 0; i < 36; ++i) ASSERT_EQ(sample16(g16->data() + 2 * i), sample16(deep->data() + 6 * i));
}

TEST(GrayConverters, GrayToFourBytePixels) {
    ImagePtr gray = imagetest::randomImage(FORMAT_GRAY8, 19, 3, 4);
    // Both orders expect the same bytes, since the three colour channels are equal and only the
    // opaque alpha in the last byte differs.
    for (uint32_t f : {FORMAT_RGBA32, FORMAT_BGRA32}) {
        ImagePtr out = createImage(nullptr, 19, 3, ImageFormat(f));
        ASSERT_TRUE(convert(gray.get(), out.get()));
        for (int i = 0; i < 57; ++i) {
            const uint8_t v = gray->data()[i];
            const uint8_t* p = out->data() + 4 * i;
            ASSERT_EQ(p[0], v);
            ASSERT_EQ(p[1], v);
            ASSERT_EQ(p[2], v);
            ASSERT_EQ(p[3], 255);
        }
        // Back to gray gives the same bytes (equal channels).
        ImagePtr again = createImage(nullptr, 19, 3, FORMAT_GRAY8);
        ASSERT_TRUE(convert(out.get(), again.get()));
        EXPECT_EQ(imagetest::bytesOf(again.get()), imagetest::bytesOf(gray.get()));
    }
}

TEST(GrayConverters, GrayToYuvLayouts) {
    // chroma is the number of bytes after the luma plane. 4:2:0 rounds the halves down, so 5 x 3
    // has 2 * 2 * 1 = 4 and 1 x 1 has none; YVU9 rounds the quarters up, so 5 x 3 has 2 * 2 * 1 =
    // 4 and 1 x 1 has 2.
    struct Case {
        uint32_t format;
        int w, h;
        size_t chroma;
    } cases[] = {{FORMAT_YUV420P, 5, 3, 4},  {FORMAT_YUV420SP, 5, 3, 4}, {FORMAT_YUV420SP, 1, 1, 0},
                 {FORMAT_YUV420P, 8, 6, 24}, {FORMAT_YVU9, 5, 3, 4},     {FORMAT_YVU9, 1, 1, 2}};
    for (const Case& c : cases) {
        ImagePtr gray = imagetest::randomImage(FORMAT_GRAY8, c.w, c.h, 1);
        // The destination starts with random bytes, so chroma the converter left unwritten would
        // show up below.
        ImagePtr out = imagetest::randomImage(ImageFormat(c.format), c.w, c.h, 2);
        ASSERT_TRUE(convert(gray.get(), out.get()));
        const std::vector<uint8_t> bytes = imagetest::bytesOf(out.get());
        const size_t n = size_t(c.w) * c.h;
        // Must be fatal: the iterators below step n bytes into the vector. The luma plane has to
        // be an exact copy of the gray image, the rest the neutral chroma 128.
        ASSERT_EQ(bytes.size(), n + c.chroma);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), imagetest::bytesOf(gray.get()));
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + n, bytes.end()), std::vector<uint8_t>(c.chroma, 128));
    }
}

TEST(GrayConverters, RgbCompatibleRefusals) {
    LogCapture log;
    ImagePtr rgba = imagetest::randomImage(FORMAT_RGBA32, 4, 4, 1);
    ImagePtr gray = createImage(nullptr, 4, 4, FORMAT_GRAY8);
    // The layout argument is judged first here: the image is a valid RGBA32 one, yet the message
    // names YCbCr, the argument.
    EXPECT_FALSE(convert_RGBcompatible_to_GRAYSCALE8(rgba.get(), gray.get(), FORMAT_YCbCr));
    EXPECT_TRUE(log.has("convert_RGBcompatible_to_GRAYSCALE8: Wrong source format = YCbCr"));
    // 16-bit samples are not an 8-bit layout.
    ImagePtr deep = imagetest::randomImage(FORMAT_RGB_DEEP, 4, 4, 1);
    log.clear();
    EXPECT_FALSE(convert_RGBcompatible_to_GRAYSCALE8(deep.get(), gray.get(), FORMAT_RGB_DEEP));
    EXPECT_TRUE(log.has("Wrong source format = RGB_DEEP"));
    // A layout argument of another pixel size than the image's is refused.
    ImagePtr rgb = imagetest::randomImage(FORMAT_RGB24, 4, 4, 1);
    log.clear();
    // Here the argument is a valid layout, and the message names the image's own format instead.
    // Reading 4 bytes per pixel from a 3-byte image would run past its end.
    EXPECT_FALSE(convert_RGBcompatible_to_GRAYSCALE8(rgb.get(), gray.get(), FORMAT_RGBA32));
    EXPECT_TRUE(log.has("Wrong source format = RGB24"));
    EXPECT_TRUE(convert_RGBcompatible_to_GRAYSCALE8(rgba.get(), gray.get(), FORMAT_BGRA32));  // same size
    // Pixel counts.
    ImagePtr short3 = createImage(nullptr, 4, 3, FORMAT_GRAY8);
    log.clear();
    EXPECT_FALSE(convert_RGBcompatible_to_GRAYSCALE8(rgba.get(), short3.get(), FORMAT_RGBA32));
    EXPECT_TRUE(log.has("src and dst images sizes are different. Conversion failed"));
    ImagePtr wide = imagetest::randomImage(FORMAT_RGBA32, 4, 2, 3);
    ImagePtr tall = createImage(nullptr, 2, 4, FORMAT_GRAY8);
    EXPECT_TRUE(convert_RGBcompatible_to_GRAYSCALE8(wide.get(), tall.get(), FORMAT_RGBA32));  // counts only
    // Missing images or pixels.
    log.clear();
    EXPECT_FALSE(convert_RGBcompatible_to_GRAYSCALE8(nullptr, gray.get(), FORMAT_RGBA32));
    EXPECT_FALSE(convert_RGBcompatible_to_GRAYSCALE8(createImage(nullptr, 4, 4, ImageFormat(0x3)).get(), gray.get(),
                                                     FORMAT_RGBA32));
    // Both calls end in the same check, the null image and the one without usable pixels. The log
    // was cleared just before, so the count covers these two alone.
    EXPECT_EQ(log.count("Wrong input or output, srcImg = "), 2u);
}

TEST(GrayConverters, RefuseImagesTheyDoNotServe) {
    LogCapture log;
    ImagePtr gray = imagetest::randomImage(FORMAT_GRAY8, 4, 4, 1);
    ImagePtr small = createImage(nullptr, 4, 4, FORMAT_GRAY8);
    // A GRAY8 destination holds a quarter of what an RGBA32 writer writes.
    EXPECT_FALSE(convert_GRAYSCALE8_to_RGBA32(gray.get(), small.get()));
    EXPECT_TRUE(log.has("convert_GRAYSCALE8_to_RGBA32: Wrong destination format = GRAY8"));
    ImagePtr rgba = createImage(nullptr, 4, 3, FORMAT_RGBA32);
    // 16 source pixels against 12 in the destination: the format is right this time, so the size
    // check is what refuses.
    EXPECT_FALSE(convert_GRAYSCALE8_to_RGBA32(gray.get(), rgba.get()));
    EXPECT_TRUE(log.has("convert_GRAYSCALE8_to_RGBA32: src and dst images sizes are different"));
    EXPECT_FALSE(convert_RGB48_to_GRAYSCALE8(gray.get(), small.get()));
    EXPECT_TRUE(log.has("convert_RGB48_to_GRAYSCALE8: Wrong source format = GRAY8"));
    log.clear();
    EXPECT_FALSE(convert_GRAYSCALE16_to_GRAYSCALE8(nullptr, small.get()));
    EXPECT_TRUE(log.has("convert_GRAYSCALE16_to_GRAYSCALE8: Wrong input or output, src = 0, dst = "));
    EXPECT_FALSE(convert_YCbCr_to_GRAYSCALE8(nullptr, nullptr));
    EXPECT_TRUE(log.has("convert_YCbCr_to_GRAYSCALE8: Wrong input or output, srcImg = 0, dstImg = 0"));
    log.clear();
    // These two converters refuse without logging, unlike the ones above; the log is cleared first
    // so that the empty check at the end can show it.
    EXPECT_FALSE(convert_GRAYSCALE8_to_YUV420SP(nullptr, small.get()));  // silent
    EXPECT_FALSE(convert_GRAYSCALE8_to_YUV420P(gray.get(), nullptr));
    EXPECT_TRUE(log.lines.empty());
}

TEST(GrayConverters, EmptyImagesConvert) {
    ImagePtr rgba = createImage(nullptr, 0, 0, FORMAT_RGBA32);
    ImagePtr gray = createImage(nullptr, 0, 0, FORMAT_GRAY8);
    ImagePtr g16 = createImage(nullptr, 0, 0, FORMAT_GRAY_16);
    ImagePtr yuv = createImage(nullptr, 0, 0, FORMAT_YUV420SP);
    // Zero pixels is a success with nothing to do, whereas a null image is a refusal.
    EXPECT_TRUE(convert_RGBcompatible_to_GRAYSCALE8(rgba.get(), gray.get(), FORMAT_RGBA32));
    EXPECT_TRUE(convert_GRAYSCALE8_to_GRAYSCALE16(gray.get(), g16.get()));
    EXPECT_TRUE(convert_GRAYSCALE8_to_YUV420SP(gray.get(), yuv.get()));
    EXPECT_TRUE(convert_GRAYSCALE8_to_RGBA32(gray.get(), rgba.get()));
}
