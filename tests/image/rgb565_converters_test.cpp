// RGBA32 <-> RGB565: exact division by 255 on the way down, high bits
// repeated on the way up.
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "src/ColourConverters.h"
#include "src/ImageConverters.h"

using namespace media;
using namespace colourtest;

TEST(Rgb565, KnownWordsBothWays) {
    // Each row holds the colour going in, the word expected in the middle and the colour expected
    // on the way back. For (200, 100, 50): 200 * 31 / 255 = 24, 100 * 63 / 255 = 24 and 50 * 31 /
    // 255 = 6, so the word is 24 << 11 | 24 << 5 | 6 = 0xC306. Widening gives 24 * 8 + 24 / 4 =
    // 198, 24 * 4 + 24 / 16 = 97 and 6 * 8 + 6 / 4 = 49.
    struct Case {
        uint8_t r, g, b;
        uint16_t word;
        uint8_t wr, wg, wb;
    } cases[] = {{255, 255, 255, 0xFFFF, 255, 255, 255},
                 {200, 100, 50, 0xC306, 198, 97, 49},
                 {127, 127, 127, 0x7BEF, 123, 125, 123},
                 {8, 4, 8, 0x0000, 0, 0, 0},
                 {0, 0, 0, 0x0000, 0, 0, 0},
                 {255, 0, 0, 0xF800, 255, 0, 0}};
    const int n = int(sizeof cases / sizeof cases[0]);
    std::vector<uint8_t> rgba;
    // Alpha 17 has no place in a 565 word, so the 255 expected in the fourth byte below must come
    // from the widening itself.
    for (const Case& c : cases) rgba.insert(rgba.end(), {c.r, c.g, c.b, 17});
    ImagePtr src = imageOf(FORMAT_RGBA32, n, 1, rgba);
    ImagePtr words = markedImage(FORMAT_RGB565, n, 1);
    ASSERT_TRUE(convert(src.get(), words.get()));
    ImagePtr back = markedImage(FORMAT_RGBA32, n, 1);
    ASSERT_TRUE(convert(words.get(), back.get()));
    for (int i = 0; i < n; ++i) {
        // Words are stored low byte first, and << binds tighter than |, so the second byte is
        // shifted before the two are joined.
        EXPECT_EQ(words->data()[2 * i] | words->data()[2 * i + 1] << 8, cases[i].word) << i;
        EXPECT_EQ(std::vector<uint8_t>(back->data() + 4 * i, back->data() + 4 * i + 4),
                  std::vector<uint8_t>({cases[i].wr, cases[i].wg, cases[i].wb, 255}))
            << i;
    }
}

TEST(Rgb565, NarrowingDividesBy255) {
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 61, 17, 4);
    ImagePtr dst = createImage(nullptr, 61, 17, FORMAT_RGB565);
    ASSERT_TRUE(convert(src.get(), dst.get()));
    for (int i = 0; i < 61 * 17; ++i) {
        const uint8_t* p = src->data() + 4 * i;
        // The remainder is dropped, not rounded: red 8 gives 248 / 255 = 0 and red 9 gives 279 /
        // 255 = 1.
        const int want = (p[0] * 31 / 255) << 11 | (p[1] * 63 / 255) << 5 | (p[2] * 31 / 255);
        ASSERT_EQ(dst->data()[2 * i] | dst->data()[2 * i + 1] << 8, want) << i;
    }
}

TEST(Rgb565, EveryWordWidenedAndNarrowedAgain) {
    // All 65,536 words as one 256 x 256 image. Narrowing divides by 255 and
    // drops the remainder, so it does not undo the widening exactly: 0x0821
    // widens to (8, 4, 8), which narrows to 0x0000. Each field comes back as
    // itself or one step lower, the extremes always as themselves.
    ImagePtr words = createImage(nullptr, 256, 256, FORMAT_RGB565);
    for (int v = 0; v < 65536; ++v) {
        // Pixel v holds the word v, so the index doubles as the expected value in the loop below.
        // The cast keeps the low byte.
        words->mutableData()[2 * v] = uint8_t(v);
        words->mutableData()[2 * v + 1] = uint8_t(v >> 8);
    }
    ImagePtr wide = createImage(nullptr, 256, 256, FORMAT_RGBA32);
    ImagePtr narrow = createImage(nullptr, 256, 256, FORMAT_RGB565);
    ASSERT_TRUE(convert(words.get(), wide.get()));
    ASSERT_TRUE(convert(wide.get(), narrow.get()));
    int unchanged = 0;
    for (int v = 0; v < 65536; ++v) {
        const int fields[3] = {v >> 11, (v >> 5) & 63, v & 31}, maxima[3] = {31, 63, 31};
        const int widened[3] = {8 * fields[0] + (fields[0] >> 2), 4 * fields[1] + (fields[1] >> 4),
                                8 * fields[2] + (fields[2] >> 2)};
        const uint8_t* p = wide->data() + 4 * v;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(p[c], widened[c]) << v;
        ASSERT_EQ(p[3], 255);
        const int w = narrow->data()[2 * v] | narrow->data()[2 * v + 1] << 8;
        const int back[3] = {w >> 11, (w >> 5) & 63, w & 31};
        for (int c = 0; c < 3; ++c) {
            // The narrowed field must follow from the widened byte. Green field 2 widens to 8, and
            // 8 * 63 / 255 = 504 / 255 = 1, one step lower.
            ASSERT_EQ(back[c], widened[c] * maxima[c] / 255) << v;
            ASSERT_TRUE(back[c] == fields[c] || back[c] == fields[c] - 1) << v;
            if (fields[c] == 0 || fields[c] == maxima[c]) {
                ASSERT_EQ(back[c], fields[c]) << v;
            }
        }
        unchanged += w == v;
    }
    EXPECT_EQ(words->data()[2 * 0x0821] | words->data()[2 * 0x0821 + 1] << 8, 0x0821);
    EXPECT_EQ(narrow->data()[2 * 0x0821] | narrow->data()[2 * 0x0821 + 1] << 8, 0x0000);
    // Neither bound is left to chance: 0x0000 and 0xFFFF come back as themselves, while 0x0821
    // does not.
    EXPECT_GT(unchanged, 0);
    EXPECT_LT(unchanged, 65536);
}

TEST(Rgb565, ByteColoursSurviveNarrowingWithinOneStep) {
    // 8-bit channels narrowed and widened again land at most 8 (red, blue) or
    // 4 (green) below where they started, never above.
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 64, 64, 11);
    ImagePtr words = createImage(nullptr, 64, 64, FORMAT_RGB565);
    ImagePtr back = createImage(nullptr, 64, 64, FORMAT_RGBA32);
    ASSERT_TRUE(convert(src.get(), words.get()));
    ASSERT_TRUE(convert(words.get(), back.get()));
    for (int i = 0; i < 64 * 64; ++i)
        for (int c = 0; c < 3; ++c) {
            const int d = src->data()[4 * i + c] - back->data()[4 * i + c];
            ASSERT_GE(d, 0) << i;
            // Both limits can be reached: green 4 gives 4 * 63 / 255 = 0, a loss of 4, and red 8
            // gives 8 * 31 / 255 = 0, a loss of 8.
            ASSERT_LE(d, c == 1 ? 4 : 8) << i;
        }
}

TEST(Rgb565, EmptyImagesAndRefusals) {
    // Images of no pixels count as a success in both directions, not as a refusal.
    ImagePtr empty = createImage(nullptr, 0, 0, FORMAT_RGBA32), emptyOut = createImage(nullptr, 0, 0, FORMAT_RGB565);
    EXPECT_TRUE(convert_RGBA32_to_RGB565(empty.get(), emptyOut.get()));
    EXPECT_TRUE(convert_RGB565_to_RGBA32(emptyOut.get(), empty.get()));
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 4, 4, 1);
    expectRefused([&] { return convert_RGBA32_to_RGB565(src.get(), nullptr); }, "convert_RGBA32_to_RGB565",
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = 0\n");
    // Sizes are compared, and the buffers must hold their pixels.
    ImagePtr small = markedImage(FORMAT_RGB565, 4, 2);
    expectRefused([&] { return convert_RGBA32_to_RGB565(src.get(), small.get()); }, "convert_RGBA32_to_RGB565",
                  "Failed, incorrect input, srcW = 4, srcH = 4, dstW = 4, dstH = 2\n", small.get());
    ImagePtr words = imagetest::randomImage(FORMAT_RGB565, 4, 4, 1);
    ImagePtr big = markedImage(FORMAT_RGBA32, 8, 8);
    // An 8 x 8 destination has room for all 16 pixels, yet it is refused: the sizes must be equal,
    // not just large enough.
    expectRefused([&] { return convert_RGB565_to_RGBA32(words.get(), big.get()); }, "convert_RGB565_to_RGBA32",
                  "Failed, incorrect input, srcW = 4, srcH = 4, dstW = 8, dstH = 8\n", big.get());
    // Width and height agree here, so the refusal rests on the bytes: 4 x 4 gray pixels take 16,
    // while as many RGB565 words take 32.
    ImagePtr gray = imagetest::randomImage(FORMAT_GRAY8, 4, 4, 1);
    ImagePtr out = markedImage(FORMAT_RGBA32, 4, 4);
    expectRefused([&] { return convert_RGB565_to_RGBA32(gray.get(), out.get()); }, "convert_RGB565_to_RGBA32",
                  "Wrong input or output, srcImg = " + idOf(gray.get()) + ", dstImg = " + idOf(out.get()) + "\n",
                  out.get());
}
