// RGB to luma-chroma converters: 4:2:0 (plain and wide), YVU9 and YCbCr, with
// chroma from the mean colour of each block.
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "src/ColourConverters.h"
#include "src/ImageConverters.h"

using namespace media;
using namespace colourtest;

namespace {

// Sides of 1 leave the plain 4:2:0 layouts without any chroma, odd sides leave partial blocks at
// the right and bottom edges, and 2 x 2 is exactly one whole block.
const std::vector<std::pair<int, int>> kSizes = {{1, 1}, {1, 4}, {5, 1}, {2, 2}, {3, 3}, {4, 5}, {7, 6}, {16, 11}};

// R, G, B of pixel i of a source layout (RGB565 widened by repeating its high bits).
RefRgb sourcePixel(const uint8_t* in, uint32_t format, int i) {
    // Alpha is skipped wherever it stands. Any format not named here is read as RGB565, so a new
    // source layout needs its own case.
    switch (format) {
        case FORMAT_RGBA32:
            return {in[4 * i], in[4 * i + 1], in[4 * i + 2]};
        case FORMAT_BGRA32:
            return {in[4 * i + 2], in[4 * i + 1], in[4 * i]};
        case FORMAT_ARGB32:
            return {in[4 * i + 1], in[4 * i + 2], in[4 * i + 3]};
        case FORMAT_ABGR32:
            return {in[4 * i + 3], in[4 * i + 2], in[4 * i + 1]};
        case FORMAT_RGB24:
            return {in[3 * i], in[3 * i + 1], in[3 * i + 2]};
        case FORMAT_BGR24:
            return {in[3 * i + 2], in[3 * i + 1], in[3 * i]};
        default: {
            // The word is read low byte first. Dividing a 5-bit field by 4, or the 6-bit one by
            // 16, gives its high bits, so 31 becomes 248 + 7 = 255 and green 63 becomes 252 + 3 =
            // 255.
            const int v = in[2 * i] | in[2 * i + 1] << 8, r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            return {r * 8 + r / 4, g * 4 + g / 16, b * 8 + b / 4};
        }
    }
}

}  // namespace

TEST(RgbToYuvForward, KnownPixels) {
    struct Case {
        uint8_t r, g, b;
        int y, cb, cr;
    } cases[] = {{255, 0, 0, 76, 85, 255},
                 {0, 0, 255, 29, 255, 107},
                 {255, 255, 255, 255, 128, 128},
                 {0, 0, 0, 0, 128, 128},
                 {200, 61, 32, 99, 90, 200}};
    for (const Case& c : cases) {
        // The reference model is held to these fixed numbers before the converter is, since the
        // other tests here take their expected values from it.
        const RefYuv m = refForward(c.r, c.g, c.b);
        EXPECT_EQ(m.y, c.y);
        EXPECT_EQ(m.cb, c.cb);
        EXPECT_EQ(m.cr, c.cr);
        ImagePtr src = imageOf(FORMAT_RGB24, 1, 1, {c.r, c.g, c.b});
        // YCbCr stores a full triple for each pixel, so a single pixel shows the transform with no
        // block mean involved.
        ImagePtr dst = markedImage(FORMAT_YCbCr, 1, 1);
        ASSERT_TRUE(convert(src.get(), dst.get()));
        EXPECT_EQ(bytes(dst), std::vector<uint8_t>({uint8_t(c.y), uint8_t(c.cb), uint8_t(c.cr)}));
    }
}

TEST(RgbToYuv420, RedAboveBlueGivesTheMeanColoursChroma) {
    // Means (128, 0, 128): Cr 182, Cb 170 (not the mean of the pixels' own chroma).
    ImagePtr rgba = imageOf(FORMAT_RGBA32, 2, 2, {255, 0, 0, 1, 255, 0, 0, 1, 0, 0, 255, 1, 0, 0, 255, 1});
    ImagePtr sp = markedImage(FORMAT_YUV420SP, 2, 2);
    ASSERT_TRUE(convert(rgba.get(), sp.get()));
    // Each mean is (510 + 2) / 4 = 128 for red and blue. The semi-planar layout stores Cr before
    // Cb, hence 182 and then 170.
    EXPECT_EQ(bytes(sp), std::vector<uint8_t>({76, 76, 29, 29, 182, 170}));
    ImagePtr p = markedImage(FORMAT_YUV420P, 2, 2);
    ASSERT_TRUE(convert(rgba.get(), p.get()));
    // In the planar layout the Cb plane comes first, so the same two values appear in the other
    // order.
    EXPECT_EQ(bytes(p), std::vector<uint8_t>({76, 76, 29, 29, 170, 182}));
    // The same picture with alpha in front. Reading it from the wrong byte would mix the alpha of
    // 1 into the colours and change both luma and chroma.
    ImagePtr argb = imageOf(FORMAT_ARGB32, 2, 2, {1, 255, 0, 0, 1, 255, 0, 0, 1, 0, 0, 255, 1, 0, 0, 255});
    ASSERT_TRUE(convert(argb.get(), sp.get()));
    EXPECT_EQ(bytes(sp), std::vector<uint8_t>({76, 76, 29, 29, 182, 170}));
}

TEST(RgbToYuv420, ThreeByThreePlainAndWide) {
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 3, 3, 12);
    ImagePtr plain = markedImage(FORMAT_YUV420SP, 3, 3);
    ImagePtr wide = markedImage(FORMAT_YUV420SP_WIDE, 3, 3);
    ASSERT_TRUE(convert(src.get(), plain.get()));
    ASSERT_TRUE(convert(src.get(), wide.get()));
    // Both layouts hold 9 luma bytes. The plain one adds a single pair, the wide one 2 x 2 pairs,
    // which gives 9 + 2 and 9 + 8.
    EXPECT_EQ(bytes(plain).size(), 11u);
    EXPECT_EQ(bytes(wide).size(), 17u);
    auto px = [&](int x, int y) { return sourcePixel(src->data(), FORMAT_RGBA32, y * 3 + x); };
    // Averages each channel over a block. The caller passes add = 2 for four pixels, which rounds
    // to the nearest value, and 0 for the smaller edge blocks, whose mean is cut off.
    auto mean = [](std::vector<RefRgb> ps, int add) {
        int r = 0, g = 0, b = 0;
        for (const RefRgb& p : ps) r += p.r, g += p.g, b += p.b;
        const int n = int(ps.size());
        return RefRgb{(r + add) / n, (g + add) / n, (b + add) / n};
    };
    const RefRgb block = mean({px(0, 0), px(1, 0), px(0, 1), px(1, 1)}, 2);
    const RefRgb right = mean({px(2, 0), px(2, 1)}, 0), bottom = mean({px(0, 2), px(1, 2)}, 0), corner = px(2, 2);
    // Storage order is row by row, so the pair at 9 + 2 * s belongs to want[s].
    const RefRgb want[4] = {block, right, bottom, corner};
    for (int s = 0; s < 4; ++s) {
        const RefYuv c = refForward(want[s].r, want[s].g, want[s].b);
        EXPECT_EQ(wide->data()[9 + 2 * s], c.cr) << s;
        EXPECT_EQ(wide->data()[10 + 2 * s], c.cb) << s;
    }
    // The plain layout has room for the whole block only, and that sample must not depend on which
    // layout was asked for.
    EXPECT_EQ(plain->data()[9], wide->data()[9]);
    EXPECT_EQ(plain->data()[10], wide->data()[10]);
}

TEST(RgbToYuv420, EverySourceAndLayoutAgainstTheModel) {
    const struct {
        uint32_t source, destination;
    } pairs[] = {{FORMAT_RGBA32, FORMAT_YUV420SP}, {FORMAT_RGBA32, FORMAT_YUV420SP_WIDE},
                 {FORMAT_BGRA32, FORMAT_YUV420SP}, {FORMAT_BGRA32, FORMAT_YUV420SP_WIDE},
                 {FORMAT_RGBA32, FORMAT_YUV420P},  {FORMAT_RGBA32, FORMAT_YUV420P_WIDE},
                 {FORMAT_BGRA32, FORMAT_YUV420P},  {FORMAT_BGRA32, FORMAT_YUV420P_WIDE},
                 {FORMAT_ARGB32, FORMAT_YUV420SP}, {FORMAT_ARGB32, FORMAT_YUV420P},
                 {FORMAT_RGB24, FORMAT_YUV420SP},  {FORMAT_RGB565, FORMAT_YUV420SP}};
    for (const auto& pair : pairs)
        for (const auto& size : kSizes) {
            const int w = size.first, h = size.second;
            const ImageFormat df = ImageFormat(pair.destination);
            // These two flags describe the destination: wide rounds the chroma size up, sp means
            // that Cr and Cb alternate instead of lying in separate planes.
            const bool wide = df == FORMAT_YUV420SP_WIDE || df == FORMAT_YUV420P_WIDE;
            const bool sp = df == FORMAT_YUV420SP || df == FORMAT_YUV420SP_WIDE;
            ImagePtr src = imagetest::randomImage(ImageFormat(pair.source), w, h, uint32_t(w * 31 + h * 7));
            ImagePtr dst = markedImage(df, w, h);
            ASSERT_TRUE(convert(src.get(), dst.get()));
            const std::string what = std::string(formatName(ImageFormat(pair.source))) + " -> " + formatName(df) + " " +
                                     std::to_string(w) + "x" + std::to_string(h);
            const uint8_t* out = dst->data();
            for (int i = 0; i < w * h; ++i) {
                const RefRgb c = sourcePixel(src->data(), pair.source, i);
                ASSERT_EQ(out[i], refForward(c.r, c.g, c.b).y) << what << " luma " << i;
            }
            // For a plain layout with a side of 1, cw or ch is 0 and the chroma loops do not run;
            // the conversion must still succeed and the luma is still checked. At 7 x 6 a plain
            // row has 3 samples and a wide row 4.
            const int cw = wide ? (w + 1) / 2 : w / 2, ch = wide ? (h + 1) / 2 : h / 2;
            for (int r = 0; r < ch; ++r)
                for (int k = 0; k < cw; ++k) {
                    int sr = 0, sg = 0, sb = 0, n = 0;
                    // The limits cut a block off at the picture's edge. At width 5, column k = 2
                    // covers x = 4 alone.
                    for (int y = 2 * r; y < std::min(2 * r + 2, h); ++y)
                        for (int x = 2 * k; x < std::min(2 * k + 2, w); ++x, ++n) {
                            const RefRgb c = sourcePixel(src->data(), pair.source, y * w + x);
                            sr += c.r, sg += c.g, sb += c.b;
                        }
                    // A block holds 1, 2 or 4 pixels, and only the full one is rounded: a sum of
                    // 510 over four gives 512 / 4 = 128, while 255 over two gives 127. n cannot be
                    // 0, because every sample counted by cw and ch starts inside the picture.
                    const int add = n == 4 ? 2 : 0;
                    const RefYuv c = refForward((sr + add) / n, (sg + add) / n, (sb + add) / n);
                    const int s = r * cw + k;
                    // In the planar case Cr follows the whole Cb plane, so it starts cw * ch bytes
                    // after the luma. For a wide 4 x 5 image that is 20 + 2 * 3 = 26.
                    const int gotCr = sp ? out[w * h + 2 * s] : out[w * h + cw * ch + s];
                    const int gotCb = sp ? out[w * h + 2 * s + 1] : out[w * h + s];
                    ASSERT_EQ(gotCr, c.cr) << what << " sample " << r << "," << k;
                    ASSERT_EQ(gotCb, c.cb) << what << " sample " << r << "," << k;
                }
        }
}

TEST(RgbToYuv420, RoundTripThroughRgbStaysWithinTwoSteps) {
    // Blocks of one colour survive subsampling, so RGB -> YUV420SP -> RGB
    // differs only by the rounding of the two transforms.
    const int w = 64, h = 32;
    ImagePtr src = createImage(nullptr, w, h, FORMAT_RGBA32);
    // Three bytes for each 2 x 2 block: 64 * 32 / 4 = 512 blocks, 1536 bytes.
    std::vector<uint8_t> colours(w * h / 4 * 3);
    imagetest::fillRandom(colours.data(), colours.size(), 5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Halving x and y gives the same block to all four of its pixels. Pixel (3, 2) lies in
            // block (1, 1), so its colour starts at 3 * (1 * 32 + 1) = 99.
            const uint8_t* c = &colours[3 * ((y / 2) * (w / 2) + x / 2)];
            uint8_t* p = src->mutableData() + 4 * (y * w + x);
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    ImagePtr yuv = createImage(nullptr, w, h, FORMAT_YUV420SP);
    ImagePtr back = createImage(nullptr, w, h, FORMAT_RGBA32);
    ASSERT_TRUE(convert(src.get(), yuv.get()));
    ASSERT_TRUE(convert(yuv.get(), back.get()));
    int worst = 0;
    // The loop covers alpha as well. The source alpha was set to 255 so that the opaque result of
    // the way back does not count as an error.
    for (int i = 0; i < w * h * 4; ++i) worst = std::max(worst, std::abs(src->data()[i] - back->data()[i]));
    EXPECT_LE(worst, 2);
    // 4:4:4 with the 16-bit inverse set: the same bound for every pixel.
    ImagePtr rgb = imagetest::randomImage(FORMAT_RGB24, w, h, 6);
    // Nothing is subsampled here, so fully random pixels can be used instead of blocks of one
    // colour.
    ImagePtr ycbcr = createImage(nullptr, w, h, FORMAT_YCbCr);
    ImagePtr rgbBack = createImage(nullptr, w, h, FORMAT_RGB24);
    ASSERT_TRUE(convert(rgb.get(), ycbcr.get()));
    ASSERT_TRUE(convert(ycbcr.get(), rgbBack.get()));
    worst = 0;
    for (int i = 0; i < w * h * 3; ++i) worst = std::max(worst, std::abs(rgb->data()[i] - rgbBack->data()[i]));
    EXPECT_LE(worst, 2);
}

TEST(RgbToYuv420, Refusals) {
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 4, 4, 1);
    ImagePtr half = markedImage(FORMAT_YUV420SP, 4, 2);
    {
        // Different sizes: false without a message.
        imagetest::LogCapture log;
        EXPECT_FALSE(convert_RGB_to_YUV420SP(src.get(), half.get(), 0));
        // The absence of a log line is part of what is tested, so the call is checked directly and
        // not through expectRefused, which is given a message to expect.
        EXPECT_TRUE(log.lines.empty());
    }
    ImagePtr p = markedImage(FORMAT_YUV420P, 4, 4);
    expectRefused([&] { return convert_RGBA32_to_YUV420P(nullptr, p.get(), 0); }, "convert_RGBA32_to_YUV420P",
                  "Wrong input or output, srcImg = 0, dstImg = " + idOf(p.get()) + "\n", p.get());
    // The names in this message are src and dst, not srcImg and dstImg as in the other converters.
    expectRefused([&] { return convert_RGB565_to_YUV420SP(src.get(), nullptr); }, "convert_RGB565_to_YUV420SP",
                  "Wrong input or output, src = " + idOf(src.get()) + ", dst = 0\n");
    // A plain destination named wide, and a 3-byte source read as 4 bytes a pixel.
    ImagePtr src3 = imagetest::randomImage(FORMAT_RGBA32, 3, 3, 1);
    // The odd size matters: a wide 3 x 3 image needs 9 + 8 = 17 bytes and this one has 11. At 4 x
    // 4 both layouts take 24 bytes and the last argument would make no difference.
    ImagePtr p3 = markedImage(FORMAT_YUV420P, 3, 3);
    expectRefused([&] { return convert_RGBA32_to_YUV420P(src3.get(), p3.get(), 1); }, "convert_RGBA32_to_YUV420P",
                  "Wrong input or output, srcImg = " + idOf(src3.get()) + ", dstImg = " + idOf(p3.get()) + "\n",
                  p3.get());
    ImagePtr rgb = imagetest::randomImage(FORMAT_RGB24, 4, 4, 1);
    ImagePtr sp = markedImage(FORMAT_YUV420SP, 4, 4);
    // With 32 bits per pixel the converter would read 4 * 16 = 64 bytes, and an RGB24 image of
    // this size has 48. The same images succeed below with 24 bits, so the bit count alone causes
    // the refusal.
    expectRefused([&] { return convert_RGB_to_YUV420SP(rgb.get(), sp.get(), 32u, 0); }, "convert_RGB_to_YUV420SP",
                  "Wrong input or output, srcImg = " + idOf(rgb.get()) + ", dstImg = " + idOf(sp.get()) + "\n",
                  sp.get());
    EXPECT_TRUE(convert_RGB_to_YUV420SP(rgb.get(), sp.get(), 24u, 0));
}

TEST(RgbToYvu9, BlocksOfFourWithPartialEdges) {
    for (const auto& size : std::vector<std::pair<int, int>>{{5, 5}, {4, 4}, {8, 3}, {1, 1}, {11, 9}}) {
        // Chroma sizes round up, so a partial block still gets its own sample: width 5 gives (5 +
        // 3) / 4 = 2 columns, the second only one pixel wide. At 8 x 3 there is no complete block
        // at all.
        const int w = size.first, h = size.second, cw = (w + 3) / 4, ch = (h + 3) / 4;
        ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, w, h, uint32_t(w + 10 * h));
        ImagePtr dst = markedImage(FORMAT_YVU9, w, h);
        ASSERT_TRUE(convert(src.get(), dst.get()));
        const uint8_t* out = dst->data();
        for (int i = 0; i < w * h; ++i) {
            const RefRgb c = sourcePixel(src->data(), FORMAT_RGBA32, i);
            ASSERT_EQ(out[i], refForward(c.r, c.g, c.b).y);
        }
        for (int by = 0; by < ch; ++by)
            for (int bx = 0; bx < cw; ++bx) {
                int sr = 0, sg = 0, sb = 0, n = 0;
                for (int y = 4 * by; y < std::min(4 * by + 4, h); ++y)
                    for (int x = 4 * bx; x < std::min(4 * bx + 4, w); ++x, ++n) {
                        const RefRgb c = sourcePixel(src->data(), FORMAT_RGBA32, y * w + x);
                        sr += c.r, sg += c.g, sb += c.b;
                    }
                // No half is added, even for a full block of 16 pixels, unlike the 2 x 2 blocks of
                // 4:2:0. A sum of 2047 over 16 gives 127, not 128.
                const RefYuv c = refForward(sr / n, sg / n, sb / n);
                // The Cr plane comes first and Cb follows it, the reverse of YUV420P. At 5 x 5 Cr
                // starts at 25 and Cb at 25 + 4 = 29.
                ASSERT_EQ(out[w * h + by * cw + bx], c.cr) << w << "x" << h << " block " << bx << "," << by;
                ASSERT_EQ(out[w * h + cw * ch + by * cw + bx], c.cb) << w << "x" << h << " block " << bx << "," << by;
            }
    }
    // The source is no longer read at the destination's size.
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 4, 4, 1);
    ImagePtr big = markedImage(FORMAT_YVU9, 8, 8);
    expectRefused([&] { return convert_RGBA32_to_YVU9(src.get(), big.get()); }, "convert_RGBA32_to_YVU9",
                  "Failed, incorrect input, srcW = 4, srcH = 4, dstW = 8, dstH = 8\n", big.get());
    expectRefused([&] { return convert_RGBA32_to_YVU9(nullptr, big.get()); }, "convert_RGBA32_to_YVU9",
                  "Wrong input or output, srcImg = 0, dstImg = " + idOf(big.get()) + "\n", big.get());
}

TEST(RgbToYcbcr, EverySourceLayoutAndRefusals) {
    ImagePtr rgba = imagetest::randomImage(FORMAT_RGBA32, 6, 5, 3);
    for (uint32_t f : sixRgb()) {
        ImagePtr src = createImage(nullptr, 6, 5, ImageFormat(f));
        // Every source layout is derived from the one RGBA32 image, so the expected values can be
        // computed from rgba in each round. A fault in the channel-order converters would
        // therefore show up here too.
        ASSERT_TRUE(convert(rgba.get(), src.get()));
        ImagePtr dst = markedImage(FORMAT_YCbCr, 6, 5);
        ASSERT_TRUE(convert_RGBcompatible_to_YCbCr(src.get(), dst.get(), ImageFormat(f))) << formatName(ImageFormat(f));
        for (int i = 0; i < 30; ++i) {
            const RefRgb c = sourcePixel(rgba->data(), FORMAT_RGBA32, i);
            const RefYuv m = refForward(c.r, c.g, c.b);
            // The triple is stored as Y, Cb, Cr, with Cb ahead of Cr as in YUV420P and unlike the
            // semi-planar pairs.
            ASSERT_EQ(dst->data()[3 * i], m.y);
            ASSERT_EQ(dst->data()[3 * i + 1], m.cb);
            ASSERT_EQ(dst->data()[3 * i + 2], m.cr);
        }
    }
    ImagePtr dst = markedImage(FORMAT_YCbCr, 6, 5);
    ImagePtr small = markedImage(FORMAT_YCbCr, 3, 5);
    const std::string fn = "convert_RGBcompatible_to_YCbCr";
    // The image is RGBA32, so an RGB24 argument does not describe it. RGB565 in the next case is
    // stopped by the channel check instead, with a different message.
    expectRefused([&] { return convert_RGBcompatible_to_YCbCr(rgba.get(), dst.get(), FORMAT_RGB24); }, fn,
                  "Wrong source format = RGB24", dst.get());
    expectRefused([&] { return convert_RGBcompatible_to_YCbCr(rgba.get(), dst.get(), FORMAT_RGB565); }, fn,
                  "Wrong channels number. Conversion failed.\n", dst.get());
    expectRefused([&] { return convert_RGBcompatible_to_YCbCr(rgba.get(), small.get(), FORMAT_RGBA32); }, fn,
                  "Failed, incorrect input, srcW = 6, srcH = 5, dstW = 3, dstH = 5\n", small.get());
    imagetest::LogCapture log;
    ImagePtr bgr = imagetest::randomImage(FORMAT_BGR24, 6, 5, 3);
    // convert() picks a converter by the two formats of the images. For a pair it does not know it
    // returns false and logs the names of both formats.
    EXPECT_FALSE(convert(bgr.get(), dst.get()));
    EXPECT_TRUE(log.has("Converter from BGR24 to YCbCr image format is absent\n"));
}
