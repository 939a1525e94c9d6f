// Luma-chroma to RGB converters: 4:2:0 (plain and wide), YUV2, YV16, YVU9 and
// YCbCr, against the two integer BT.601 sets and a model of each layout.
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "src/ColourConverters.h"
#include "src/ImageConverters.h"

using namespace media;
using namespace colourtest;

namespace {

// Includes sides of 1, where plain 4:2:0 has no chroma at all, and odd sides, where the last
// column or row has no plain sample of its own.
const std::vector<std::pair<int, int>> kSizes = {{1, 1}, {1, 5}, {6, 1}, {2, 2}, {3, 3}, {5, 4}, {6, 7}, {17, 9}};

// RGBA32 or BGRA32 bytes of a colour.
RefRgb pixelAt(const uint8_t* p, bool bgra) { return bgra ? RefRgb{p[2], p[1], p[0]} : RefRgb{p[0], p[1], p[2]}; }

std::string where(int w, int h, int x, int y) {
    return std::to_string(w) + "x" + std::to_string(h) + " at (" + std::to_string(x) + "," + std::to_string(y) + ")";
}

}  // namespace

TEST(YuvToRgbSets, KnownColours) {
    struct Case {
        int y, u, v;
        RefRgb set15, set16;
    } cases[] = {{100, 90, 200, {200, 61, 32}, {200, 61, 32}},
                 {128, 128, 128, {128, 128, 128}, {128, 128, 128}},
                 {0, 128, 255, {178, 0, 0}, {0, 0, 0}},
                 {50, 0, 51, {0, 148, 0}, {0, 149, 0}}};
    // The first two colours agree in both sets; the other two tell them apart. Zero luma with V
    // 255 is black in the 16-bit set but has red 178 in the 15-bit one, and the last colour has
    // green 149 against 148. Channels that would fall below 0 come out as 0.
    for (const Case& c : cases) {
        EXPECT_TRUE(ref15(c.y, c.u, c.v) == c.set15);  // the model agrees with the known values
        EXPECT_TRUE(ref16(c.y, c.u, c.v) == c.set16);
        // 15-bit set: a 2 x 2 YUV420SP block; 16-bit set: one YCbCr pixel.
        ImagePtr sp = imageOf(FORMAT_YUV420SP, 2, 2,
                              {uint8_t(c.y), uint8_t(c.y), uint8_t(c.y), uint8_t(c.y), uint8_t(c.v), uint8_t(c.u)});
        // Four equal lumas share the one pair, so the block has to come out as four equal pixels.
        // The pair is stored V first, unlike the Y, U, V order of the YCbCr pixel below.
        ImagePtr rgba = markedImage(FORMAT_RGBA32, 2, 2);
        ASSERT_TRUE(convert(sp.get(), rgba.get()));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::vector<uint8_t>(rgba->data() + 4 * i, rgba->data() + 4 * i + 4),
                      std::vector<uint8_t>({uint8_t(c.set15.r), uint8_t(c.set15.g), uint8_t(c.set15.b), 255}));
        ImagePtr ycbcr = imageOf(FORMAT_YCbCr, 1, 1, {uint8_t(c.y), uint8_t(c.u), uint8_t(c.v)});
        ImagePtr rgb = markedImage(FORMAT_RGB24, 1, 1);
        ASSERT_TRUE(convert(ycbcr.get(), rgb.get()));
        EXPECT_EQ(bytes(rgb), std::vector<uint8_t>({uint8_t(c.set16.r), uint8_t(c.set16.g), uint8_t(c.set16.b)}));
    }
}

TEST(Yuv420ToRgb, EveryLayoutAndSizeAgainstTheModel) {
    // Pixel (x, y) takes chroma sample (min(y/2, ch-1), min(x/2, cw-1)); a
    // plain image with a side of 1 has no chroma and converts as gray.
    const struct {
        uint32_t source, destination;
    } pairs[] = {{FORMAT_YUV420SP, FORMAT_RGBA32},      {FORMAT_YUV420SP, FORMAT_BGRA32},
                 {FORMAT_YUV420SP_WIDE, FORMAT_RGBA32}, {FORMAT_YUV420SP_WIDE, FORMAT_BGRA32},
                 {FORMAT_YUV420P, FORMAT_RGBA32},       {FORMAT_YUV420P, FORMAT_BGRA32},
                 {FORMAT_YUV420P_WIDE, FORMAT_RGBA32},  {FORMAT_YUV420P_WIDE, FORMAT_BGRA32}};
    for (const auto& pair : pairs)
        for (const auto& size : kSizes) {
            const int w = size.first, h = size.second;
            const bool wide = pair.source == FORMAT_YUV420SP_WIDE || pair.source == FORMAT_YUV420P_WIDE;
            const bool sp = pair.source == FORMAT_YUV420SP || pair.source == FORMAT_YUV420SP_WIDE;
            const bool bgra = pair.destination == FORMAT_BGRA32;
            ImagePtr src = imagetest::randomImage(ImageFormat(pair.source), w, h, uint32_t(w * 100 + h));
            ImagePtr dst = markedImage(ImageFormat(pair.destination), w, h);
            ASSERT_TRUE(convert(src.get(), dst.get())) << formatName(ImageFormat(pair.source)) << " " << w << "x" << h;
            // Plain chroma rounds down and wide rounds up: 3 x 3 has 1 x 1 samples in the plain
            // layout and 2 x 2 in the wide one.
            const int cw = wide ? (w + 1) / 2 : w / 2, ch = wide ? (h + 1) / 2 : h / 2;
            const uint8_t* in = src->data();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Chroma of 128 is neutral: red, green and blue all equal the luma, which is
                    // how a plain image without chroma has to convert.
                    int U = 128, V = 128;
                    if (cw > 0 && ch > 0) {
                        // The clamp matters for plain images with odd sides: at width 17, cw is 8
                        // and x = 16 uses min(8, 7) = 7. In the wide layout cw is 9, and x / 2
                        // never passes the last sample.
                        const int s = std::min(y / 2, ch - 1) * cw + std::min(x / 2, cw - 1);
                        // Semi-planar layouts keep V first in each pair. Planar ones store the
                        // whole U plane first, so V begins cw * ch bytes later.
                        U = sp ? in[w * h + 2 * s + 1] : in[w * h + s];
                        V = sp ? in[w * h + 2 * s] : in[w * h + cw * ch + s];
                    }
                    const uint8_t* p = dst->data() + 4 * (y * w + x);
                    ASSERT_TRUE(pixelAt(p, bgra) == ref15(in[y * w + x], U, V))
                        << formatName(ImageFormat(pair.source)) << " -> " << formatName(ImageFormat(pair.destination))
                        << " " << where(w, h, x, y);
                    // The colour comparison leaves out the fourth byte, so alpha needs a check of
                    // its own.
                    ASSERT_EQ(p[3], 255);
                }
        }
}

TEST(Yuv420ToRgb, ThreeByThreePlainSharesOnePairWideHasFour) {
    // Plain: 9 luma bytes of 100 and the single pair (V 200, U 90).
    std::vector<uint8_t> plain(9, 100);
    plain.insert(plain.end(), {200, 90});
    ImagePtr src = imageOf(FORMAT_YUV420SP, 3, 3, plain);
    ImagePtr dst = markedImage(FORMAT_RGBA32, 3, 3);
    ASSERT_TRUE(convert(src.get(), dst.get()));
    // The third column and row halve to index 1, beyond the only sample, so the clamp gives all
    // nine pixels the same pair and colour.
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(pixelAt(dst->data() + 4 * i, false) == (RefRgb{200, 61, 32})) << i;
    // Wide: the right column and the bottom row have chroma of their own.
    std::vector<uint8_t> wide(9, 100);
    // Four pairs in row order, V before U. Pixel 2 in the right column takes pair 1 and pixel 6 in
    // the bottom row takes pair 2, both neutral and therefore gray. Pixel 8 takes pair 3, with V
    // 51 and U 0.
    wide.insert(wide.end(), {200, 90, 128, 128, 128, 128, 51, 0});
    ImagePtr w = imageOf(FORMAT_YUV420SP_WIDE, 3, 3, wide);
    ASSERT_TRUE(convert(w.get(), dst.get()));
    EXPECT_TRUE(pixelAt(dst->data() + 4 * 0, false) == (RefRgb{200, 61, 32}));
    EXPECT_TRUE(pixelAt(dst->data() + 4 * 2, false) == (RefRgb{100, 100, 100}));
    EXPECT_TRUE(pixelAt(dst->data() + 4 * 6, false) == (RefRgb{100, 100, 100}));
    EXPECT_TRUE(pixelAt(dst->data() + 4 * 8, false) == ref15(100, 0, 51));
}

TEST(Yuv420ToRgb, Refusals) {
    ImagePtr src = imagetest::randomImage(FORMAT_YUV420SP, 4, 4, 1);
    ImagePtr half = markedImage(FORMAT_RGBA32, 4, 2);
    ImagePtr dst = markedImage(FORMAT_RGBA32, 4, 4);
    ImagePtr zeroSrc = createImage(nullptr, 0, 0, FORMAT_YUV420SP), zeroDst = createImage(nullptr, 0, 0, FORMAT_RGBA32);
    const std::string fn = "convert_YUV420SP_to_RGBA32";
    // The last argument is the wide flag; 0 means the plain layout.
    expectRefused([&] { return convert_YUV420SP_to_RGBA32(src.get(), half.get(), 0); }, fn,
                  "Failed, incorrect input, srcW = 4, srcH = 4, dstW = 4, dstH = 2\n", half.get());
    expectRefused([&] { return convert_YUV420SP_to_RGBA32(zeroSrc.get(), zeroDst.get(), 0); }, fn,
                  "Failed, incorrect input, srcW = 0, srcH = 0, dstW = 0, dstH = 0\n");
    expectRefused([&] { return convert_YUV420SP_to_RGBA32(nullptr, dst.get(), 0); }, fn,
                  "Wrong input or output, srcImg = 0, dstImg = " + idOf(dst.get()) + "\n", dst.get());
    // The wide flag names a layout larger than a plain 3 x 3 buffer: refused
    // instead of read past its end. So is a destination too small for 4 bytes a pixel.
    ImagePtr plain3 = imagetest::randomImage(FORMAT_YUV420P, 3, 3, 2);
    ImagePtr out3 = markedImage(FORMAT_BGRA32, 3, 3);
    // A plain 3 x 3 image has 9 + 2 = 11 bytes, while the wide layout needs 9 + 8 = 17. Width and
    // height agree, so comparing them alone would not reveal the mismatch.
    expectRefused([&] { return convert_YUV420P_to_BGRA32(plain3.get(), out3.get(), 1); }, "convert_YUV420P_to_BGRA32",
                  "Wrong input or output, srcImg = " + idOf(plain3.get()) + ", dstImg = " + idOf(out3.get()) + "\n",
                  out3.get());
    // RGB24 at 4 x 4 has 48 bytes against the 64 that RGBA32 needs, though both images are the
    // same size in pixels.
    ImagePtr rgb = markedImage(FORMAT_RGB24, 4, 4);
    expectRefused([&] { return convert_YUV420SP_to_RGBA32(src.get(), rgb.get(), 0); }, fn,
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = " + idOf(rgb.get()) + "\n",
                  rgb.get());
}

TEST(Yuy2ToRgb, KnownGroupInEachDestination) {
    // One group: lumas 100 and 150 share U 90 and V 200. The second pixel is therefore the first
    // plus 50 in each channel, 250, 111, 82 after 200, 61, 32.
    ImagePtr src = imageOf(FORMAT_YUV2, 2, 1, {100, 90, 150, 200});
    ImagePtr rgba = markedImage(FORMAT_RGBA32, 2, 1);
    ASSERT_TRUE(convert(src.get(), rgba.get()));
    EXPECT_EQ(bytes(rgba), std::vector<uint8_t>({200, 61, 32, 255, 250, 111, 82, 255}));
    // BGRA32 gets alpha 255 like every other path into a format with alpha.
    ImagePtr bgra = markedImage(FORMAT_BGRA32, 2, 1);
    ASSERT_TRUE(convert(src.get(), bgra.get()));
    EXPECT_EQ(bytes(bgra), std::vector<uint8_t>({32, 61, 200, 255, 82, 111, 250, 255}));
    ImagePtr rgb565 = markedImage(FORMAT_RGB565, 2, 1);
    ASSERT_TRUE(convert(src.get(), rgb565.get()));
    // 200, 61, 32 packs to 25 << 11 | 15 << 5 | 4 = 0xC9E4, stored low byte first. The second
    // pixel packs to 0xFB6A.
    EXPECT_EQ(bytes(rgb565), std::vector<uint8_t>({0xE4, 0xC9, 0x6A, 0xFB}));
}

TEST(Yuy2ToRgb, RunsOfPixelsAgainstTheModel) {
    for (const auto& size : kSizes) {
        // The model treats the image as one run of n pixels, not as separate rows, so at odd
        // widths a group can cross a row end: at 3 x 3, pixel 2 and pixel 3, the first of the next
        // row, share group 1.
        const int w = size.first, h = size.second, n = w * h;
        ImagePtr src = imagetest::randomImage(FORMAT_YUV2, w, h, uint32_t(n));
        ImagePtr rgba = markedImage(FORMAT_RGBA32, w, h);
        ImagePtr rgb565 = markedImage(FORMAT_RGB565, w, h);
        ASSERT_TRUE(convert(src.get(), rgba.get()));
        ASSERT_TRUE(convert(src.get(), rgb565.get()));
        const uint8_t* in = src->data();
        for (int i = 0; i < n; ++i) {
            // The last pixel of an odd run takes its own luma and the chroma of
            // the group before it (neutral for a single pixel).
            const int g = (i / 2 < n / 2) ? i / 2 : i / 2 - 1;
            // With n = 9, pixel 8 falls in group 4, of which only two bytes exist, so g steps back
            // to 3. With n = 1, g is -1 and the chroma is neutral.
            const int U = g >= 0 ? in[4 * g + 1] : 128, V = g >= 0 ? in[4 * g + 3] : 128;
            const RefRgb want = ref15(in[2 * i], U, V);
            ASSERT_TRUE(pixelAt(rgba->data() + 4 * i, false) == want) << w << "x" << h << " pixel " << i;
            // Joins the two bytes low byte first, so the check does not depend on the byte order
            // of the host.
            const int word = rgb565->data()[2 * i] | rgb565->data()[2 * i + 1] << 8;
            // Channels are cut to 5, 6 and 5 bits by dropping the low bits, without rounding.
            ASSERT_EQ(word, (want.r >> 3) << 11 | (want.g >> 2) << 5 | (want.b >> 3));
        }
    }
}

TEST(Yuy2ToRgb, Refusals) {
    ImagePtr src = imagetest::randomImage(FORMAT_YUV2, 4, 4, 1);
    ImagePtr small = markedImage(FORMAT_RGBA32, 4, 2);
    // Same size in pixels as the destination, but 16 bytes where a 4 x 4 YUV2 source needs 32.
    ImagePtr narrowSource = imagetest::randomImage(FORMAT_GRAY8, 4, 4, 1);
    ImagePtr dst = markedImage(FORMAT_BGRA32, 4, 4);
    expectRefused([&] { return convert_YUY2_to_RGBA32(src.get(), small.get()); }, "convert_YUY2_to_RGBA32",
                  "Failed, incorrect input, srcW = 4, srcH = 4, dstW = 4, dstH = 2\n", small.get());
    expectRefused(
        [&] { return convert_YUY2_to_BGRA32(narrowSource.get(), dst.get()); }, "convert_YUY2_to_BGRA32",
        "Wrong input or output, srcImg = " + idOf(narrowSource.get()) + ", dstImg = " + idOf(dst.get()) + "\n",
        dst.get());
    expectRefused([&] { return convert_YUY2_to_RGB565(src.get(), nullptr); }, "convert_YUY2_to_RGB565",
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = 0\n");
}

TEST(Yv16ToRgb, PlanesOfHalfRowsAgainstTheModel) {
    for (const auto& size : kSizes) {
        const int w = size.first, h = size.second, n = w * h, half = w / 2;
        ImagePtr src = imagetest::randomImage(FORMAT_YV16, w, h, uint32_t(n + 3));
        ImagePtr dst = markedImage(FORMAT_RGBA32, w, h);
        ASSERT_TRUE(convert(src.get(), dst.get()));
        const uint8_t* in = src->data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Sample x / 2 of row y; an odd last column takes the one before.
                int U = 128, V = 128;
                // Only the width decides here, because every row has chroma: 6 x 1 still has
                // colour, while 1 x 5 has no sample in a row and converts as gray.
                if (half > 0) {
                    const int s = y * half + std::min(x / 2, half - 1);
                    U = in[n + s];
                    // V begins n / 2 bytes after U, not h * half: at 5 x 4 it starts at byte 30,
                    // although the rows of U fill only 8 of the 10 bytes before it.
                    V = in[n + n / 2 + s];
                }
                ASSERT_TRUE(pixelAt(dst->data() + 4 * (y * w + x), false) == ref15(in[y * w + x], U, V))
                    << where(w, h, x, y);
            }
    }
    ImagePtr src = imagetest::randomImage(FORMAT_YV16, 4, 4, 1);
    ImagePtr small = markedImage(FORMAT_RGBA32, 2, 4);
    expectRefused([&] { return convert_YV16_to_RGBA32(src.get(), small.get()); }, "convert_YV16_to_RGBA32",
                  "Failed, incorrect input, srcW = 4, srcH = 4, dstW = 2, dstH = 4\n", small.get());
}

TEST(Yvu9ToRgb, FourByFourBlocksAgainstTheModel) {
    for (const auto& size : std::vector<std::pair<int, int>>{{5, 5}, {4, 4}, {1, 1}, {9, 6}, {3, 7}}) {
        // Rounding up gives each block a sample, even a partial one: 5 x 5 has 2 x 2 of them. The
        // model therefore needs neither a clamp nor a neutral value.
        const int w = size.first, h = size.second, n = w * h, cw = (w + 3) / 4, ch = (h + 3) / 4;
        ImagePtr src = imagetest::randomImage(FORMAT_YVU9, w, h, uint32_t(n + 9));
        // Some zero luma, which the 16-bit set turns black.
        src->mutableData()[0] = 0;
        ImagePtr dst = markedImage(FORMAT_RGBA32, w, h);
        ASSERT_TRUE(convert(src.get(), dst.get()));
        const uint8_t* in = src->data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int s = (y / 4) * cw + x / 4;
                // The V plane comes first in YVU9, so U, the second argument, is read cw * ch
                // bytes further on than V.
                const RefRgb want = ref16(in[y * w + x], in[n + cw * ch + s], in[n + s]);
                ASSERT_TRUE(pixelAt(dst->data() + 4 * (y * w + x), false) == want) << where(w, h, x, y);
            }
        // The OR is 0 only if all three channels are, which shows the zero-luma pixel to be black
        // without relying on the model.
        EXPECT_EQ(dst->data()[0] | dst->data()[1] | dst->data()[2], 0);
    }
    ImagePtr src = imagetest::randomImage(FORMAT_YVU9, 5, 5, 1);
    ImagePtr other = markedImage(FORMAT_RGBA32, 5, 4);
    expectRefused([&] { return convert_YVU9_to_RGBA32(src.get(), other.get()); }, "convert_YVU9_to_RGBA32",
                  "Wrong input or output sizes, srcImg->width() = 5, srcImg->height() = 5, dstImg->width() = 5, "
                  "dstImg->width() = 4\n",
                  other.get());
}

TEST(YcbcrToRgb, EveryTargetLayout) {
    ImagePtr src = imageOf(FORMAT_YCbCr, 1, 1, {100, 90, 200});
    // The names spell the byte order in memory: ABGR32 starts with alpha 255, followed by 32, 61,
    // 200. Three distinct channel values make a swapped pair visible.
    const std::pair<uint32_t, std::vector<uint8_t>> wants[] = {
        {FORMAT_ABGR32, {255, 32, 61, 200}}, {FORMAT_RGB24, {200, 61, 32}},       {FORMAT_BGR24, {32, 61, 200}},
        {FORMAT_RGBA32, {200, 61, 32, 255}}, {FORMAT_BGRA32, {32, 61, 200, 255}}, {FORMAT_ARGB32, {255, 200, 61, 32}}};
    for (const auto& w : wants) {
        ImagePtr dst = markedImage(ImageFormat(w.first), 1, 1);
        ASSERT_TRUE(convert(src.get(), dst.get()));
        EXPECT_EQ(bytes(dst), w.second) << formatName(ImageFormat(w.first));
    }
    ImagePtr random = imagetest::randomImage(FORMAT_YCbCr, 13, 7, 4);
    ImagePtr rgb = createImage(nullptr, 13, 7, FORMAT_RGB24);
    ASSERT_TRUE(convert(random.get(), rgb.get()));
    // 13 * 7 = 91 pixels. The colour helper reads three bytes, so it also serves RGB24 when
    // stepped by 3.
    for (int i = 0; i < 91; ++i) {
        const uint8_t* p = random->data() + 3 * i;
        ASSERT_TRUE(pixelAt(rgb->data() + 3 * i, false) == ref16(p[0], p[1], p[2])) << i;
    }
}

TEST(YcbcrToRgb, Refusals) {
    ImagePtr src = imagetest::randomImage(FORMAT_YCbCr, 4, 2, 1);
    ImagePtr deep = markedImage(FORMAT_RGB_DEEP, 4, 2);
    ImagePtr sp = markedImage(FORMAT_YUV420SP, 4, 2);
    ImagePtr other = markedImage(FORMAT_RGB24, 2, 4);
    // The target format is an argument apart from the image's own format, so the two can disagree.
    // This image has 24 bytes, and a four-byte target needs 32.
    ImagePtr rgb = markedImage(FORMAT_RGB24, 4, 2);
    const std::string fn = "convert_YCbCr_to_RGBcompatible";
    expectRefused([&] { return convert_YCbCr_to_RGBcompatible(src.get(), deep.get(), FORMAT_RGB_DEEP); }, fn,
                  "Wrong target format = RGB_DEEP", deep.get());
    // An unsupported channel count leaves two messages, one under the converter's name and one
    // from numberOfChannels. This capture spans the call so that the second can be checked as
    // well.
    imagetest::LogCapture log;
    expectRefused([&] { return convert_YCbCr_to_RGBcompatible(src.get(), sp.get(), FORMAT_YUV420SP); }, fn,
                  "Wrong channels number. Conversion failed.\n", sp.get());
    EXPECT_TRUE(log.has("numberOfChannels: Incorrect image format. Checking channels number failed.\n"));
    // 4 x 2 and 2 x 4 both hold 8 pixels, 24 bytes in RGB24, so a check of the buffer size alone
    // would not catch this.
    expectRefused([&] { return convert_YCbCr_to_RGBcompatible(src.get(), other.get(), FORMAT_RGB24); }, fn,
                  "Failed, incorrect input, srcW = 4, srcH = 2, dstW = 2, dstH = 4\n", other.get());
    // A four-byte target written into a three-byte image.
    expectRefused([&] { return convert_YCbCr_to_RGBcompatible(src.get(), rgb.get(), FORMAT_RGBA32); }, fn,
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = " + idOf(rgb.get()) + "\n",
                  rgb.get());
}
