// Channel-order converters between the 8-bit RGB layouts, the RGB_DEEP pair
// and the converters between the plain and wide 4:2:0 layouts.
#include <gtest/gtest.h>

#include <map>

#include "colour_test_support.h"
#include "src/ColourConverters.h"
#include "src/ImageConverters.h"

using namespace media;
using namespace colourtest;

namespace {

// Byte order of each layout, spelled out: the reference for the channel positions.
const std::map<uint32_t, std::string>& orders() {
    // Built on the first call and kept until the program ends, so the references handed out here
    // and taken in channel() stay valid. The length of each string doubles as the layout's bytes
    // per pixel, so a string must name each byte of its pixel exactly once.
    static const std::map<uint32_t, std::string> m = {{FORMAT_RGBA32, "RGBA"}, {FORMAT_BGRA32, "BGRA"},
                                                      {FORMAT_ARGB32, "ARGB"}, {FORMAT_ABGR32, "ABGR"},
                                                      {FORMAT_RGB24, "RGB"},   {FORMAT_BGR24, "BGR"}};
    return m;
}

// The value of channel c ('R', 'G', 'B', 'A') of pixel i; 255 for a missing alpha.
int channel(const uint8_t* p, uint32_t format, size_t i, char c) {
    // at() throws for a format outside the six, so a wrong format ends the test instead of reading
    // at a made-up offset.
    const std::string& o = orders().at(format);
    const size_t at = o.find(c);
    // The letter's place in the string is its byte offset in the pixel. For 'R' of pixel 1 in
    // BGRA32, find gives 2 and the pixel is 4 bytes long, so the value is p[1 * 4 + 2] = p[6].
    return at == std::string::npos ? 255 : p[i * o.size() + at];
}

}  // namespace

TEST(RgbOrder, KnownPixels) {
    ImagePtr rgba = imageOf(FORMAT_RGBA32, 1, 1, {10, 20, 30, 40});
    // The four channel values differ, so two swapped channels cannot go unnoticed. The BGR24 row
    // drops the 40, and the last row checks that equal formats pass through convert() as a plain
    // copy.
    const std::pair<uint32_t, std::vector<uint8_t>> wants[] = {{FORMAT_ARGB32, {40, 10, 20, 30}},
                                                               {FORMAT_ABGR32, {40, 30, 20, 10}},
                                                               {FORMAT_BGRA32, {30, 20, 10, 40}},
                                                               {FORMAT_BGR24, {30, 20, 10}},
                                                               {FORMAT_RGBA32, {10, 20, 30, 40}}};
    for (const auto& w : wants) {
        ImagePtr dst = markedImage(ImageFormat(w.first), 1, 1);
        ASSERT_TRUE(convert(rgba.get(), dst.get()));
        EXPECT_EQ(bytes(dst), w.second) << formatName(ImageFormat(w.first));
    }
    // Alpha 255 when the source has none, up to the last pixel.
    ImagePtr rgb = imageOf(FORMAT_RGB24, 3, 1, {10, 20, 30, 1, 2, 3, 7, 8, 9});
    // ARGB32 puts the filled-in alpha ahead of the colour, so each pixel grows at its front and
    // every colour byte moves.
    ImagePtr argb = markedImage(FORMAT_ARGB32, 3, 1);
    ASSERT_TRUE(convert(rgb.get(), argb.get()));
    EXPECT_EQ(bytes(argb), std::vector<uint8_t>({255, 10, 20, 30, 255, 1, 2, 3, 255, 7, 8, 9}));
}

TEST(RgbOrder, AllThirtySixPairsKeepEveryChannel) {
    for (const auto& from : orders())
        for (const auto& to : orders()) {
            // The seed is the source format, so one source layout starts from the same pixels for
            // all six targets. The 7 x 5 size gives the 35 pixels walked below.
            ImagePtr src = imagetest::randomImage(ImageFormat(from.first), 7, 5, from.first);
            ImagePtr dst = markedImage(ImageFormat(to.first), 7, 5);
            ASSERT_TRUE(convert(src.get(), dst.get())) << from.second << " -> " << to.second;
            for (size_t i = 0; i < 35; ++i)
                for (char c : std::string("RGBA")) {
                    // A target without alpha has nothing to compare: channel() would answer 255
                    // for it, while the source may hold some other alpha.
                    if (c == 'A' && to.second.find('A') == std::string::npos) continue;
                    // When the source has no alpha, channel() answers 255 for it, so this line
                    // also demands that a 4-byte target was filled with 255.
                    ASSERT_EQ(channel(dst->data(), to.first, i, c), channel(src->data(), from.first, i, c))
                        << from.second << " -> " << to.second << " pixel " << i << " channel " << c;
                }
            // And back: the colour returns, the alpha too when both sides have one.
            ImagePtr back = markedImage(ImageFormat(from.first), 7, 5);
            ASSERT_TRUE(convert(dst.get(), back.get()));
            // The bytes can come back whole if the middle image had an alpha byte or the source
            // had none to lose. RGB24 to BGR24 and back qualifies, as does RGB24 through RGBA32;
            // RGBA32 through RGB24 does not, because its random alpha would return as 255.
            const bool keepsAlpha = to.second.size() == 4 || from.second.size() == 3;
            if (keepsAlpha) {
                EXPECT_EQ(bytes(back), bytes(src)) << from.second << " <-> " << to.second;
            }
        }
}

TEST(RgbOrder, SameImageConvertsInPlace) {
    ImagePtr image = imageOf(FORMAT_RGBA32, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    // Source and destination are one buffer, and bytes 0 and 3 change places, as do 1 and 2. The
    // converter has to read a whole pixel before it writes any of it; storing the 4 over the 1
    // first would lose the 1.
    ASSERT_TRUE(convert_RGBcompatible_to_RGBcompatible(image.get(), image.get(), FORMAT_RGBA32, FORMAT_ABGR32));
    EXPECT_EQ(bytes(image), std::vector<uint8_t>({4, 3, 2, 1, 8, 7, 6, 5}));
    // Equal formats copy the buffer (into an image of another shape with the same pixel count).
    ImagePtr src = imagetest::randomImage(FORMAT_BGRA32, 4, 2, 5);
    // 4 x 2 and 2 x 4 both hold 8 pixels of 4 bytes, so the 32 bytes fit although the shapes
    // differ.
    ImagePtr dst = markedImage(FORMAT_BGRA32, 2, 4);
    ASSERT_TRUE(convert_RGBcompatible_to_RGBcompatible(src.get(), dst.get(), FORMAT_BGRA32, FORMAT_BGRA32));
    EXPECT_EQ(bytes(dst), bytes(src));
}

TEST(RgbOrder, Refusals) {
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 4, 2, 1);
    ImagePtr dst = markedImage(FORMAT_BGRA32, 4, 2);
    ImagePtr small = markedImage(FORMAT_BGRA32, 4, 1);
    ImagePtr rgb = markedImage(FORMAT_RGB24, 4, 2);
    ImagePtr noPixels = createImage(nullptr, 0, 0, FORMAT_RGBA32);
    const std::string fn = "convert_RGBcompatible_to_RGBcompatible";
    // Builds the call to be refused for a given destination and pair of format arguments. The
    // inner lambda copies d, sf and df because they are parameters that end when run returns; src
    // lives until the end of the test, so a reference to it is enough.
    auto run = [&](Image* d, ImageFormat sf, ImageFormat df) {
        return [=, &src] { return convert_RGBcompatible_to_RGBcompatible(src.get(), d, sf, df); };
    };
    // An image without pixels is refused as a source here, unlike in the RGB565 converters, which
    // accept one.
    expectRefused(
        [&] { return convert_RGBcompatible_to_RGBcompatible(noPixels.get(), dst.get(), FORMAT_RGBA32, FORMAT_BGRA32); },
        fn, "Wrong input or output, srcImg = " + idOf(noPixels.get()) + ", dstImg = " + idOf(dst.get()) + "\n",
        dst.get());
    expectRefused(run(dst.get(), FORMAT_YUV420SP, FORMAT_BGRA32), fn, "Wrong channels number. Conversion failed.\n",
                  dst.get());
    // RGB_DEEP and Lab32 get past the check on the number of channels and are then turned away by
    // name, so the message differs from the YUV420SP one above.
    expectRefused(run(dst.get(), FORMAT_RGB_DEEP, FORMAT_BGRA32), fn, "Wrong source format = RGB_DEEP\n", dst.get());
    expectRefused(run(dst.get(), FORMAT_RGBA32, FORMAT_Lab32), fn, "Wrong dst format = Lab32\n", dst.get());
    expectRefused(run(small.get(), FORMAT_RGBA32, FORMAT_BGRA32), fn,
                  "src and dst images sizes are different. Conversion failed", small.get());
    // The format arguments are held against the images themselves. The source has 4 channels while
    // RGB24 names 3; in the next case the source agrees and the destination does not.
    expectRefused(run(dst.get(), FORMAT_RGB24, FORMAT_BGRA32), fn,
                  "srcImg number of channels != sourceFormat number of channels, 4 != 3", dst.get());
    expectRefused(run(rgb.get(), FORMAT_RGBA32, FORMAT_BGRA32), fn,
                  "dstImg number of channels != dstFormat number of channels, 3 != 4", rgb.get());
}

TEST(RgbDeep, KnownSamplesAndRoundTrips) {
    ImagePtr rgb = imageOf(FORMAT_RGB24, 1, 1, {1, 2, 3});
    ImagePtr deep = markedImage(FORMAT_RGB_DEEP, 1, 1);
    ASSERT_TRUE(convert(rgb.get(), deep.get()));
    EXPECT_EQ(bytes(deep), std::vector<uint8_t>({0, 1, 0, 2, 0, 3}));  // 256, 512, 768
    // 300, 600, 999: high bytes 1, 2, 3.
    ImagePtr samples = imageOf(FORMAT_RGB_DEEP, 1, 1, {0x2C, 0x01, 0x58, 0x02, 0xE7, 0x03});
    ImagePtr bgr = markedImage(FORMAT_BGR24, 1, 1);
    // Narrowing keeps the high byte and does not round: 999 / 256 is about 3.9, yet the result is
    // 3. The blue sample comes first in BGR24, hence 3, 2, 1.
    ASSERT_TRUE(convert(samples.get(), bgr.get()));
    EXPECT_EQ(bytes(bgr), std::vector<uint8_t>({3, 2, 1}));
    ImagePtr bgra = markedImage(FORMAT_BGRA32, 1, 1);
    ASSERT_TRUE(convert(samples.get(), bgra.get()));
    EXPECT_EQ(bytes(bgra), std::vector<uint8_t>({3, 2, 1, 255}));
    // ABGR32 has blue in byte 1 and red in byte 3.
    ImagePtr abgr = imageOf(FORMAT_ABGR32, 1, 1, {9, 30, 20, 10});
    // The alpha of 9 has no place in RGB_DEEP and must not show up in any sample. The deep image
    // is reused, so all six of its bytes have to be overwritten.
    ASSERT_TRUE(convert(abgr.get(), deep.get()));
    EXPECT_EQ(bytes(deep), std::vector<uint8_t>({0, 10, 0, 20, 0, 30}));

    for (uint32_t f : sixRgb()) {
        ImagePtr src = imagetest::randomImage(ImageFormat(f), 9, 4, f);
        ImagePtr wide = createImage(nullptr, 9, 4, FORMAT_RGB_DEEP);
        ImagePtr back = createImage(nullptr, 9, 4, ImageFormat(f));
        ASSERT_TRUE(convert(src.get(), wide.get()));
        ASSERT_TRUE(convert(wide.get(), back.get()));
        for (size_t i = 0; i < 36; ++i)
            for (char c : std::string("RGBA")) {
                // RGB_DEEP carries no alpha, so a 4-byte layout comes back with 255 whatever the
                // source held. The colours return exactly, since a byte times 256 gives the same
                // byte again as its high half.
                const int want = c == 'A' ? 255 : channel(src->data(), f, i, c);
                if (c != 'A' || orders().at(f).size() == 4) {
                    ASSERT_EQ(channel(back->data(), f, i, c), want);
                }
            }
    }
}

TEST(RgbDeep, Refusals) {
    ImagePtr rgb = imagetest::randomImage(FORMAT_RGB24, 4, 2, 1);
    ImagePtr deep = markedImage(FORMAT_RGB_DEEP, 4, 2);
    ImagePtr gray = markedImage(FORMAT_GRAY8, 4, 2);
    // Holds the same 8 pixels in the other shape. Its refusal below shows that width and height
    // are compared, not the pixel count.
    ImagePtr other = markedImage(FORMAT_RGB_DEEP, 2, 4);
    ImagePtr gray16 = markedImage(FORMAT_GRAY_16, 4, 2);
    const std::string to = "convert_RGBcompatible_to_RGB48", from = "convert_RGB48_to_RGBcompatible";
    expectRefused([&] { return convert_RGBcompatible_to_RGB48(rgb.get(), nullptr, FORMAT_RGB24); }, to,
                  "Wrong input or output, srcImg = " + idOf(rgb.get()) + ", dstImg = 0\n");
    expectRefused([&] { return convert_RGBcompatible_to_RGB48(rgb.get(), other.get(), FORMAT_RGB24); }, to,
                  "Input or output sizes are different. Conversion failed.\n", other.get());
    expectRefused([&] { return convert_RGBcompatible_to_RGB48(rgb.get(), deep.get(), FORMAT_YUV2); }, to,
                  "Wrong channels number. Conversion failed.\n", deep.get());
    // YCbCr passes the channel check that stops YUV2 and is refused by name, because it is not one
    // of the RGB orders.
    expectRefused([&] { return convert_RGBcompatible_to_RGB48(rgb.get(), deep.get(), FORMAT_YCbCr); }, to,
                  "Wrong source format = YCbCr", deep.get());
    // The destination has no format argument, so the format named in this message is that of the
    // image.
    expectRefused([&] { return convert_RGBcompatible_to_RGB48(rgb.get(), gray.get(), FORMAT_RGB24); }, to,
                  "Wrong dst format = GRAY8", gray.get());
    ImagePtr rgbOut = markedImage(FORMAT_RGB24, 4, 2);
    expectRefused([&] { return convert_RGB48_to_RGBcompatible(deep.get(), rgbOut.get(), FORMAT_GRAY8); }, from,
                  "Wrong target format = GRAY8", rgbOut.get());
    expectRefused([&] { return convert_RGB48_to_RGBcompatible(gray16.get(), rgbOut.get(), FORMAT_RGB24); }, from,
                  "Wrong src format = GRAY_16", rgbOut.get());
    // A format argument that asks for more bytes than the destination holds.
    expectRefused([&] { return convert_RGB48_to_RGBcompatible(deep.get(), rgbOut.get(), FORMAT_RGBA32); }, from,
                  "Wrong input or output, srcImg = " + idOf(deep.get()) + ", dstImg = " + idOf(rgbOut.get()) + "\n",
                  rgbOut.get());
}

TEST(WideYuv, ThreeByThreeLayouts) {
    // YUV420SP_WIDE 3 x 3: two chroma rows of two pairs each.
    std::vector<uint8_t> wide = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // The 17 bytes are 9 of luma and 2 rows x 2 pairs x 2 bytes = 8 of chroma.
    ImagePtr src = imageOf(FORMAT_YUV420SP_WIDE, 3, 3, wide);
    ImagePtr plain = markedImage(FORMAT_YUV420SP, 3, 3);
    ASSERT_TRUE(convert(src.get(), plain.get()));
    // The plain layout rounds 3 / 2 down to 1, leaving one pair after the luma: 9 + 2 = 11 bytes.
    // The first pair, 10 and 11, is kept, and the pairs of the last column and row are dropped.
    EXPECT_EQ(bytes(plain), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    ImagePtr widened = markedImage(FORMAT_YUV420SP_WIDE, 3, 3);
    ASSERT_TRUE(convert(plain.get(), widened.get()));
    // The dropped pairs are not recovered: the one remaining pair fills all four places.
    EXPECT_EQ(bytes(widened), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 10, 11, 10, 11, 10, 11}));

    // Planar: U plane 2 x 2 then V plane 2 x 2 in the wide layout.
    std::vector<uint8_t> widePlanar = {1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 21, 22, 23, 30, 31, 32, 33};
    ImagePtr wp = imageOf(FORMAT_YUV420P_WIDE, 3, 3, widePlanar);
    ImagePtr pp = markedImage(FORMAT_YUV420P, 3, 3);
    ASSERT_TRUE(convert(wp.get(), pp.get()));
    // Each plane gives up its first sample: 20 at offset 9 and 30 at offset 9 + 4 = 13. A
    // converter that stepped by the plain plane size of 1 would pick up 21 instead of 30.
    EXPECT_EQ(bytes(pp), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 30}));
}

TEST(WideYuv, NarrowingUndoesWidening) {
    // No side is shorter than 2, because w / 2 or h / 2 would then be 0 and the plain layout would
    // have no chroma sample to repeat.
    for (auto size : std::vector<std::pair<int, int>>{{2, 2}, {3, 3}, {4, 6}, {5, 2}, {2, 7}, {9, 5}, {16, 9}}) {
        const int w = size.first, h = size.second;
        for (const bool planar : {false, true}) {
            const ImageFormat plainF = planar ? FORMAT_YUV420P : FORMAT_YUV420SP;
            const ImageFormat wideF = planar ? FORMAT_YUV420P_WIDE : FORMAT_YUV420SP_WIDE;
            ImagePtr src = imagetest::randomImage(plainF, w, h, uint32_t(w * 13 + h));
            ImagePtr wide = markedImage(wideF, w, h);
            ImagePtr back = markedImage(plainF, w, h);
            ASSERT_TRUE(convert(src.get(), wide.get())) << w << "x" << h;
            ASSERT_TRUE(convert(wide.get(), back.get())) << w << "x" << h;
            EXPECT_EQ(bytes(back), bytes(src)) << formatName(plainF) << " " << w << "x" << h;
            // Each wide sample is the plain sample of its position, the added
            // last column and row repeating their neighbours.
            const int pcw = w / 2, pch = h / 2, wcw = (w + 1) / 2, wch = (h + 1) / 2;
            // Both pointers skip the luma, which takes w * h bytes in either layout, so the
            // indexes below count chroma only.
            const uint8_t* a = src->data() + w * h;
            const uint8_t* b = wide->data() + w * h;
            for (int plane = 0; plane < 2; ++plane)
                for (int r = 0; r < wch; ++r)
                    for (int k = 0; k < wcw; ++k) {
                        // Clamping finds the neighbour that an added sample repeats. At width 5
                        // the plain row has 2 samples and the wide row 3, so k = 2 reads plain
                        // sample 1. With even sides the clamp changes nothing.
                        const int pr = std::min(r, pch - 1), pk = std::min(k, pcw - 1);
                        // Planar data keeps its two planes one after the other, so plane selects a
                        // whole block of wcw * wch bytes; otherwise the two values alternate and
                        // plane selects the byte within a pair.
                        const int got = planar ? b[plane * wcw * wch + r * wcw + k] : b[2 * (r * wcw + k) + plane];
                        const int want = planar ? a[plane * pcw * pch + pr * pcw + pk] : a[2 * (pr * pcw + pk) + plane];
                        ASSERT_EQ(got, want)
                            << formatName(wideF) << " " << w << "x" << h << " sample " << r << "," << k;
                    }
        }
    }
}

TEST(WideYuv, Refusals) {
    // At width 1 the plain layout has 1 / 2 = 0 chroma columns, so there is nothing to widen from.
    // Both directions refuse it, even though the two sizes agree.
    ImagePtr narrow = imagetest::randomImage(FORMAT_YUV420SP, 1, 4, 1);
    ImagePtr wideNarrow = markedImage(FORMAT_YUV420SP_WIDE, 1, 4);
    ImagePtr sp = imagetest::randomImage(FORMAT_YUV420SP, 4, 4, 1);
    ImagePtr spWide = markedImage(FORMAT_YUV420SP_WIDE, 4, 4);
    ImagePtr p = markedImage(FORMAT_YUV420P, 4, 4);
    expectRefused([&] { return convert_YUV420SP_to_wideYUV420SP(narrow.get(), wideNarrow.get()); },
                  "convert_YUV420SP_to_wideYUV420SP",
                  "Failed, incorrect input, srcW = 1, srcH = 4, dstW = 1, dstH = 4\n", wideNarrow.get());
    expectRefused([&] { return convert_wideYUV420SP_to_YUV420SP(wideNarrow.get(), narrow.get()); },
                  "convert_wideYUV420SP_to_YUV420SP",
                  "Failed, incorrect input, srcW = 1, srcH = 4, dstW = 1, dstH = 4\n", narrow.get());
    expectRefused([&] { return convert_wideYUV420SP_to_YUV420SP(nullptr, sp.get()); },
                  "convert_wideYUV420SP_to_YUV420SP",
                  "Wrong input or output, srcImg = 0, dstImg = " + idOf(sp.get()) + "\n", sp.get());
    // The images are passed the wrong way round, so both formats are wrong. The message prints the
    // formats as numbers, which ties this test to the numeric values of the format constants.
    expectRefused([&] { return convert_wideYUV420SP_to_YUV420SP(sp.get(), spWide.get()); },
                  "convert_wideYUV420SP_to_YUV420SP",
                  "srcImg->format() (4096) != media::FORMAT_YUV420SP_WIDE || dstImg->format() (4194304) != "
                  "media::FORMAT_YUV420SP\n",
                  spWide.get());
    expectRefused([&] { return convert_wideYUV420P_to_YUV420P(sp.get(), p.get()); }, "convert_wideYUV420P_to_YUV420P",
                  "srcImg->format() (4096) != media::FORMAT_YUV420P_WIDE || dstImg->format() (2048) != "
                  "media::FORMAT_YUV420P\n",
                  p.get());
    // The source is right this time; a wrong destination alone is enough for the refusal.
    expectRefused([&] { return convert_YUV420SP_to_wideYUV420SP(sp.get(), p.get()); },
                  "convert_YUV420SP_to_wideYUV420SP",
                  "srcImg->format() (4096) != media::FORMAT_YUV420SP || dstImg->format() (2048) != "
                  "media::FORMAT_YUV420SP_WIDE\n",
                  p.get());
}
