// YUV layout converters: 4:2:0 planar and semi-planar, the wide variant,
// YVU9, YUV2, YCbCr and the luma plane as GRAY8.
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "src/ColourConverters.h"
#include "src/ImageConverters.h"

using namespace media;
using namespace colourtest;

namespace {

// Chroma sample k of row r of a plain YUV420SP image: (V, U).
int spV(const uint8_t* p, int w, int h, int r, int k) { return p[w * h + 2 * (r * (w / 2) + k)]; }
// U is the second byte of each pair. A chroma row holds w / 2 pairs, rounded down, so an odd last
// column has no pair: for 5 x 4, row 1, pair 1, the index is 20 + 2 * (1 * 2 + 1) + 1 = 27.
int spU(const uint8_t* p, int w, int h, int r, int k) { return p[w * h + 2 * (r * (w / 2) + k) + 1]; }

// Copies the first width * height bytes, so it fits only layouts that begin with a full luma plane
// of one byte a pixel and no padding between rows. An interleaved image such as YUV2 or YCbCr
// would give mixed samples.
std::vector<uint8_t> lumaOf(const ImagePtr& image) {
    const size_t n = size_t(image->width()) * image->height();
    return std::vector<uint8_t>(image->data(), image->data() + n);
}

}  // namespace

TEST(Yuv420spToYvu9, FullBlockMeanAndEdges) {
    // 8 x 8, the four pairs of the first 4 x 4 block with V 10, 20, 30, 41.
    ImagePtr src = imagetest::randomImage(FORMAT_YUV420SP, 8, 8, 1);
    // Pairs start after 64 luma bytes and a chroma row takes 4 pairs, or 8 bytes. Offsets 0 and 2
    // are therefore pairs 0 and 1 of row 0, and 8 and 10 are the same pairs of row 1. Only the V
    // bytes are set.
    uint8_t* p = src->mutableData();
    p[64 + 0] = 10, p[64 + 2] = 20, p[64 + 8] = 30, p[64 + 10] = 41;
    ImagePtr dst = markedImage(FORMAT_YVU9, 8, 8);
    ASSERT_TRUE(convert(src.get(), dst.get()));
    // The sum 101 plus 2 for rounding gives 103 >> 2 = 25. YVU9 stores V right after the luma, so
    // index 64 is the first block's V.
    EXPECT_EQ(dst->data()[64], (10 + 20 + 30 + 41 + 2) >> 2);

    // 5 x 4: the second sample of the row is the mean of the last pair of
    // chroma rows 0 and 1; 6 x 4: of the third pair.
    for (int w : {5, 6, 7}) {
        ImagePtr s = imagetest::randomImage(FORMAT_YUV420SP, w, 4, uint32_t(w));
        ImagePtr d = markedImage(FORMAT_YVU9, w, 4);
        ASSERT_TRUE(convert(s.get(), d.get()));
        // Block 1 spans pairs 2 and 3. Width 5 has only pairs 0 and 1, so pair 1 stands in; widths
        // 6 and 7 have pair 2 alone. All three widths give qw = 2.
        const int k = w == 5 ? 1 : 2, qw = (w + 3) / 4, n = w * 4;
        EXPECT_EQ(d->data()[n + 1], (spV(s->data(), w, 4, 0, k) + spV(s->data(), w, 4, 1, k) + 1) >> 1) << w;
        EXPECT_EQ(d->data()[n + qw + 1], (spU(s->data(), w, 4, 0, k) + spU(s->data(), w, 4, 1, k) + 1) >> 1) << w;
    }
}

TEST(Yuv420spToYvu9, EverySampleAgainstTheModel) {
    // Widths start at 4 because the converter refuses 3. The sizes reach every remainder modulo 4
    // on both sides, so there are blocks with two, one or none of their chroma columns and rows.
    for (int w = 4; w <= 11; ++w)
        for (int h : {4, 5, 6, 7, 9}) {
            ImagePtr src = imagetest::randomImage(FORMAT_YUV420SP, w, h, uint32_t(w * 17 + h));
            ImagePtr dst = markedImage(FORMAT_YVU9, w, h);
            ASSERT_TRUE(convert(src.get(), dst.get()));
            EXPECT_EQ(lumaOf(dst), lumaOf(src));
            // The YVU9 counts round up while the plain chroma counts round down. Width 5 gives qw
            // = 2 and cw = 2, so block 1 would begin at pair 2, past the end of the row.
            const int qw = (w + 3) / 4, qh = (h + 3) / 4, n = w * h, cw = w / 2, ch = h / 2;
            for (int b = 0; b < qh; ++b)
                for (int a = 0; a < qw; ++a) {
                    // The chroma rows and columns of the block that the plain
                    // layout has; a block of one column or row uses the last one.
                    std::vector<int> rows, cols;
                    for (int r = 2 * b; r < std::min(2 * b + 2, ch); ++r) rows.push_back(r);
                    for (int k = 2 * a; k < std::min(2 * a + 2, cw); ++k) cols.push_back(k);
                    // Reached when the block starts past the last chroma row, as at h = 5, where
                    // block row 1 starts at chroma row 2 and ch is 2. Since h is at least 4, ch -
                    // 1 is a valid row.
                    if (rows.empty()) rows.push_back(ch - 1);
                    if (cols.empty()) cols.push_back(cw - 1);
                    for (int plane = 0; plane < 2; ++plane) {
                        int sum = 0;
                        for (int r : rows)
                            for (int k : cols)
                                sum += plane ? spU(src->data(), w, h, r, k) : spV(src->data(), w, h, r, k);
                        const int count = int(rows.size() * cols.size());
                        // Each side contributes one or two indices, so count is 1, 2 or 4, never
                        // 3. Half the divisor is added before the shift to round to nearest; a
                        // single sample, as in the corner block of 5 x 5, is taken as it is.
                        const int want = count == 4 ? (sum + 2) >> 2 : (count == 2 ? (sum + 1) >> 1 : sum);
                        ASSERT_EQ(dst->data()[n + plane * qw * qh + b * qw + a], want)
                            << w << "x" << h << " block " << a << "," << b << " plane " << plane;
                    }
                }
        }
}

TEST(Yuv420spToYvu9, Refusals) {
    ImagePtr narrow = imagetest::randomImage(FORMAT_YUV420SP, 3, 8, 1);
    ImagePtr narrowOut = markedImage(FORMAT_YVU9, 3, 8);
    // Width 3 is enough for a refusal although height 8 is not too small; the message prints both
    // sides.
    expectRefused([&] { return convert_YUV420SP_to_YVU9(narrow.get(), narrowOut.get()); }, "convert_YUV420SP_to_YVU9",
                  "Too small width (3) or height (8)\n", narrowOut.get());
    ImagePtr src = imagetest::randomImage(FORMAT_YUV420SP, 8, 8, 1);
    ImagePtr other = markedImage(FORMAT_YVU9, 8, 4);
    expectRefused([&] { return convert_YUV420SP_to_YVU9(src.get(), other.get()); }, "convert_YUV420SP_to_YVU9",
                  "srcImg->width() (8) != width (8) || srcImg->height() (8) != height (4)\n", other.get());
    expectRefused([&] { return convert_YUV420SP_to_YVU9(src.get(), nullptr); }, "convert_YUV420SP_to_YVU9",
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = 0\n");
}

TEST(Yvu9ToYuv420sp, SamplesRepeatOverTwoByTwoPairs) {
    // 6 x 6: 2 x 2 YVU9 samples, 3 x 3 SP pairs.
    ImagePtr src = imagetest::randomImage(FORMAT_YVU9, 6, 6, 3);
    ImagePtr dst = markedImage(FORMAT_YUV420SP, 6, 6);
    ASSERT_TRUE(convert(src.get(), dst.get()));
    EXPECT_EQ(lumaOf(dst), lumaOf(src));
    const uint8_t* v = src->data() + 36;
    const uint8_t* u = v + 4;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            // Integer halving makes each sample serve two pairs in both directions. Pair (2, 2)
            // maps to 1 * 2 + 1 = 3, the last sample, which serves that one pair because there is
            // no fourth row or column.
            EXPECT_EQ(spV(dst->data(), 6, 6, r, k), v[(r / 2) * 2 + k / 2]) << r << "," << k;
            EXPECT_EQ(spU(dst->data(), 6, 6, r, k), u[(r / 2) * 2 + k / 2]) << r << "," << k;
        }
    // Both sides below 4 are refused; one side of 4 or more converts.
    ImagePtr tiny = imagetest::randomImage(FORMAT_YVU9, 3, 3, 1);
    ImagePtr tinyOut = markedImage(FORMAT_YUV420SP, 3, 3);
    expectRefused([&] { return convert_YVU9_to_YUV420SP(tiny.get(), tinyOut.get()); }, "convert_YVU9_to_YUV420SP",
                  "Too small width (3) or height (3)\n", tinyOut.get());
    // Width 2 is below 4 but height 8 is not. Each chroma row has one sample and one pair, so V
    // rows 0 and 1 read byte 16, and rows 2 and 3 read byte 17.
    ImagePtr tall = imagetest::randomImage(FORMAT_YVU9, 2, 8, 1);
    ImagePtr tallOut = markedImage(FORMAT_YUV420SP, 2, 8);
    ASSERT_TRUE(convert(tall.get(), tallOut.get()));
    for (int r = 0; r < 4; ++r) EXPECT_EQ(spV(tallOut->data(), 2, 8, r, 0), tall->data()[16 + r / 2]);
    ImagePtr other = markedImage(FORMAT_YUV420SP, 6, 4);
    expectRefused([&] { return convert_YVU9_to_YUV420SP(src.get(), other.get()); }, "convert_YVU9_to_YUV420SP",
                  "srcImg->width() (6) != width (6) || srcImg->height() (6) != height (4)\n", other.get());
}

// The round trip must restore every byte. The loop after it pins the plane order, because two
// converters that both swapped U and V would still pass the round trip.
TEST(Yuv420Planes, SemiPlanarToPlanarAndBackIsTheIdentity) {
    for (auto size : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {5, 3}, {6, 8}, {17, 9}, {1, 6}}) {
        const int w = size.first, h = size.second;
        ImagePtr sp = imagetest::randomImage(FORMAT_YUV420SP, w, h, uint32_t(w * 3 + h));
        ImagePtr p = markedImage(FORMAT_YUV420P, w, h);
        ImagePtr back = markedImage(FORMAT_YUV420SP, w, h);
        ASSERT_TRUE(convert(sp.get(), p.get()));
        ASSERT_TRUE(convert(p.get(), back.get()));
        EXPECT_EQ(bytes(back), bytes(sp)) << w << "x" << h;
        // Each side is halved before multiplying: 17 x 9 gives 8 * 4 = 32 pairs. With a side of 1
        // the count is 0 and the loop does not run.
        const int c = (w / 2) * (h / 2);
        for (int i = 0; i < c; ++i) {
            ASSERT_EQ(p->data()[w * h + i], sp->data()[w * h + 2 * i + 1]);  // U plane <- second byte
            ASSERT_EQ(p->data()[w * h + c + i], sp->data()[w * h + 2 * i]);  // V plane <- first byte
        }
    }
    ImagePtr sp = imagetest::randomImage(FORMAT_YUV420SP, 4, 4, 1);
    ImagePtr p = markedImage(FORMAT_YUV420P, 4, 2);
    expectRefused([&] { return convert_YUV420SP_to_YUV420P(sp.get(), p.get()); }, "convert_YUV420SP_to_YUV420P",
                  "srcImg->width() (4) != width (4) or srcImg->height() (4) != height (2)", p.get());
    ImagePtr p4 = imagetest::randomImage(FORMAT_YUV420P, 4, 4, 1);
    ImagePtr sp2 = markedImage(FORMAT_YUV420SP, 2, 4);
    expectRefused([&] { return convert_YUV420P_to_YUV420SP(p4.get(), sp2.get()); }, "convert_YUV420P_to_YUV420SP",
                  "srcImg->width() (4) != width (2) or srcImg->height() (4) != height (4)\n", sp2.get());
    expectRefused([&] { return convert_YUV420P_to_YUV420SP(nullptr, sp2.get()); }, "convert_YUV420P_to_YUV420SP",
                  "Wrong input or output, srcImg = 0, dstImg = " + idOf(sp2.get()) + "\n", sp2.get());
}

TEST(Yuv420Planes, PlanarToWidePlanar) {
    // With even sides w / 2 equals (w + 1) / 2, so both layouts have the same size and the result
    // must be a plain copy.
    ImagePtr even = imagetest::randomImage(FORMAT_YUV420P, 4, 4, 1);
    ImagePtr evenWide = markedImage(FORMAT_YUV420P_WIDE, 4, 4);
    ASSERT_TRUE(convert(even.get(), evenWide.get()));
    EXPECT_EQ(bytes(evenWide), bytes(even));
    // 5 x 3: U plane (1, 2) becomes rows (1, 2, 2) and (1, 2, 2); V likewise.
    std::vector<uint8_t> plain(15, 9);
    // Plain 5 x 3 has 2 x 1 samples a plane, U then V. Wide has 3 x 2, so the image grows from 19
    // to 27 bytes, and the added column and row repeat the last ones.
    plain.insert(plain.end(), {1, 2, 3, 4});
    ImagePtr odd = imageOf(FORMAT_YUV420P, 5, 3, plain);
    ImagePtr wide = markedImage(FORMAT_YUV420P_WIDE, 5, 3);
    ASSERT_TRUE(convert(odd.get(), wide.get()));
    std::vector<uint8_t> want(15, 9);
    want.insert(want.end(), {1, 2, 2, 1, 2, 2, 3, 4, 4, 3, 4, 4});
    EXPECT_EQ(bytes(wide), want);

    // The size matches but the source is semi-planar, so the format is what gets it refused. The
    // message prints formats as integers, so renumbering the constants would change the expected
    // text.
    ImagePtr sp = imagetest::randomImage(FORMAT_YUV420SP, 4, 4, 1);
    expectRefused([&] { return convert_YUV420P_to_wideYUV420P(sp.get(), evenWide.get()); },
                  "convert_YUV420P_to_wideYUV420P",
                  "srcImg->format() (4096) != media::FORMAT_YUV420P || dstImg->format() (2097152) != "
                  "media::FORMAT_YUV420P_WIDE\n",
                  evenWide.get());
    // Width 1 has 1 / 2 = 0 plain chroma columns, so there is no sample to repeat into the one
    // column that the wide layout needs. Equal sizes do not help.
    ImagePtr line = imagetest::randomImage(FORMAT_YUV420P, 1, 4, 1);
    ImagePtr lineWide = markedImage(FORMAT_YUV420P_WIDE, 1, 4);
    expectRefused([&] { return convert_YUV420P_to_wideYUV420P(line.get(), lineWide.get()); },
                  "convert_YUV420P_to_wideYUV420P", "Failed, incorrect input, srcW = 1, srcH = 4, dstW = 1, dstH = 4\n",
                  lineWide.get());
    expectRefused([&] { return convert_YUV420P_to_wideYUV420P(nullptr, lineWide.get()); },
                  "convert_YUV420P_to_wideYUV420P",
                  "Wrong input or output, srcImg = 0, dstImg = " + idOf(lineWide.get()) + "\n", lineWide.get());
}

// YUV2 has chroma on every row, 4:2:0 only for every second one. The expected pair comes from the
// upper row as it is, not averaged with the lower.
TEST(Yuv2ToYuv420sp, ChromaOfTheFirstRowOfEachPair) {
    for (auto size : std::vector<std::pair<int, int>>{{4, 4}, {6, 3}, {2, 2}, {8, 5}, {5, 4}, {3, 3}}) {
        const int w = size.first, h = size.second;
        ImagePtr src = imagetest::randomImage(FORMAT_YUV2, w, h, uint32_t(w * 5 + h));
        ImagePtr dst = markedImage(FORMAT_YUV420SP, w, h);
        ASSERT_TRUE(convert(src.get(), dst.get()));
        for (int i = 0; i < w * h; ++i) ASSERT_EQ(dst->data()[i], src->data()[2 * i]) << "luma " << i;
        for (int r = 0; r < h / 2; ++r)
            for (int k = 0; k < w / 2; ++k) {
                // A pixel takes 2 bytes and 2 * r * w is even, so this lands on the start of a
                // group even for odd widths: w = 5, r = 1, k = 1 gives byte 24, group 6. Its bytes
                // are Y, U, Y, V.
                const uint8_t* g = src->data() + 2 * (2 * r * w + 2 * k);  // the group of pixel (2k, 2r)
                ASSERT_EQ(spV(dst->data(), w, h, r, k), g[3]) << w << "x" << h;
                ASSERT_EQ(spU(dst->data(), w, h, r, k), g[1]) << w << "x" << h;
            }
    }
    ImagePtr src = imagetest::randomImage(FORMAT_YUV2, 4, 4, 1);
    ImagePtr big = markedImage(FORMAT_YUV420SP, 8, 8);
    expectRefused([&] { return convert_YUV2_to_YUV420SP(src.get(), big.get()); }, "convert_YUV2_to_YUV420SP",
                  "Failed, incorrect input, srcW = 4, srcH = 4, dstW = 8, dstH = 8\n", big.get());
    // This image matches the 8 x 8 destination in pixels, yet has 64 bytes where YUV2 needs 128.
    // The expected message is therefore the one about the images, not the one about sizes.
    ImagePtr gray = imagetest::randomImage(FORMAT_GRAY8, 8, 8, 1);
    expectRefused([&] { return convert_YUV2_to_YUV420SP(gray.get(), big.get()); }, "convert_YUV2_to_YUV420SP",
                  "Wrong input or output, srcImg = " + idOf(gray.get()) + ", dstImg = " + idOf(big.get()) + "\n",
                  big.get());
}

TEST(YcbcrTo420, FourSampleMeansOfFullBlocks) {
    // 3 x 3: one pair from the top-left block, nine luma bytes.
    std::vector<uint8_t> ycc;
    for (int i = 0; i < 9; ++i) ycc.insert(ycc.end(), {uint8_t(i), uint8_t(10 * i), uint8_t(200 - 3 * i)});
    ImagePtr src = imageOf(FORMAT_YCbCr, 3, 3, ycc);
    ImagePtr sp = markedImage(FORMAT_YUV420SP, 3, 3);
    ASSERT_TRUE(convert(src.get(), sp.get()));
    // Pixels 0, 1, 3, 4: Cb 0, 10, 30, 40 -> 20; Cr 200, 197, 191, 188 -> 194.
    EXPECT_EQ(bytes(sp), std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 194, 20}));
    // The planar layout stores U before V, so the same two means appear in the opposite order.
    ImagePtr p = markedImage(FORMAT_YUV420P, 3, 3);
    ASSERT_TRUE(convert(src.get(), p.get()));
    EXPECT_EQ(bytes(p), std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 20, 194}));

    ImagePtr random = imagetest::randomImage(FORMAT_YCbCr, 7, 6, 2);
    ImagePtr out = markedImage(FORMAT_YUV420SP, 7, 6);
    ASSERT_TRUE(convert(random.get(), out.get()));
    const uint8_t* in = random->data();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            // Channel c of pixel (x, y), 0 for Y, 1 for Cb and 2 for Cr, in rows of 7 pixels of 3
            // bytes. Cb is expected in U and Cr in V.
            auto at = [&](int x, int y, int c) { return in[3 * (y * 7 + x) + c]; };
            const int x = 2 * k, y = 2 * r;
            ASSERT_EQ(spU(out->data(), 7, 6, r, k),
                      (at(x, y, 1) + at(x + 1, y, 1) + at(x, y + 1, 1) + at(x + 1, y + 1, 1) + 2) >> 2);
            ASSERT_EQ(spV(out->data(), 7, 6, r, k),
                      (at(x, y, 2) + at(x + 1, y, 2) + at(x, y + 1, 2) + at(x + 1, y + 1, 2) + 2) >> 2);
        }
    {
        // This size mismatch is refused without a log line, so there is no message to give
        // expectRefused; the return value and the empty capture are checked directly.
        imagetest::LogCapture log;
        ImagePtr other = markedImage(FORMAT_YUV420SP, 3, 4);
        EXPECT_FALSE(convert_YCbCr_to_YUV420SP(src.get(), other.get()));
        EXPECT_TRUE(log.lines.empty());
    }
    expectRefused([&] { return convert_YCbCr_to_YUV420P(src.get(), nullptr); }, "convert_YCbCr_to_YUV420P",
                  "Wrong input or output, src = " + idOf(src.get()) + ", dst = 0\n");
}

TEST(Yuv420ToYcbcr, EachSampleServesItsBlock) {
    // 3 x 3 plain: every pixel takes the one pair.
    std::vector<uint8_t> sp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 70, 60};
    // The pair is stored V first, so 70 ends up as Cr and 60 as Cb, and each output pixel is its
    // luma, 60, 70.
    ImagePtr src = imageOf(FORMAT_YUV420SP, 3, 3, sp);
    ImagePtr dst = markedImage(FORMAT_YCbCr, 3, 3);
    ASSERT_TRUE(convert(src.get(), dst.get()));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(std::vector<uint8_t>(dst->data() + 3 * i, dst->data() + 3 * i + 3),
                  std::vector<uint8_t>({uint8_t(i + 1), 60, 70}));
    for (auto size : std::vector<std::pair<int, int>>{{1, 1}, {1, 4}, {5, 1}, {6, 4}, {7, 7}}) {
        const int w = size.first, h = size.second, cw = w / 2, ch = h / 2;
        for (const bool planar : {false, true}) {
            ImagePtr s = imagetest::randomImage(planar ? FORMAT_YUV420P : FORMAT_YUV420SP, w, h, uint32_t(w + h));
            ImagePtr d = markedImage(FORMAT_YCbCr, w, h);
            ASSERT_TRUE(convert(s.get(), d.get()));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int U = 128, V = 128;  // a side of 1 leaves the plain layout without chroma
                    // Both counts must be nonzero. At 1 x 4, ch is 2 but cw is 0, and the clamp to
                    // cw - 1 would give j = -1, which points back into the luma plane.
                    if (cw && ch) {
                        // The clamp gives an odd last column or row the sample before it: at 7 x
                        // 7, x = 6 uses min(3, 2) = 2.
                        const int j = std::min(y / 2, ch - 1) * cw + std::min(x / 2, cw - 1);
                        U = planar ? s->data()[w * h + j] : s->data()[w * h + 2 * j + 1];
                        V = planar ? s->data()[w * h + cw * ch + j] : s->data()[w * h + 2 * j];
                    }
                    const uint8_t* p = d->data() + 3 * (y * w + x);
                    ASSERT_EQ(p[0], s->data()[y * w + x]);
                    ASSERT_EQ(p[1], U) << w << "x" << h << " " << x << "," << y;
                    ASSERT_EQ(p[2], V) << w << "x" << h << " " << x << "," << y;
                }
        }
    }
    // Matching sizes are not enough; an image of zero by zero is refused as incorrect input.
    ImagePtr zero = createImage(nullptr, 0, 0, FORMAT_YUV420SP), zeroOut = createImage(nullptr, 0, 0, FORMAT_YCbCr);
    expectRefused([&] { return convert_YUV420SP_to_YCbCr(zero.get(), zeroOut.get()); }, "convert_YUV420SP_to_YCbCr",
                  "Failed, incorrect input, srcW = 0, srcH = 0, dstW = 0, dstH = 0\n");
    ImagePtr other = markedImage(FORMAT_YCbCr, 3, 2);
    expectRefused([&] { return convert_YUV420P_to_YCbCr(src.get(), other.get()); }, "convert_YUV420P_to_YCbCr",
                  "Failed, incorrect input, srcW = 3, srcH = 3, dstW = 3, dstH = 2\n", other.get());
}

TEST(Yvu9ToGray, LumaPlaneOfEveryYuvLayout) {
    // All five layouts begin with the same luma plane, so the chroma behind it must not affect the
    // result, whatever its size or order.
    for (uint32_t f : {FORMAT_YVU9, FORMAT_YUV420P, FORMAT_YUV420SP, FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE}) {
        ImagePtr src = imagetest::randomImage(ImageFormat(f), 5, 3, f);
        ImagePtr gray = markedImage(FORMAT_GRAY8, 5, 3);
        ASSERT_TRUE(convert(src.get(), gray.get())) << formatName(ImageFormat(f));
        EXPECT_EQ(bytes(gray), lumaOf(src));
    }
    ImagePtr src = imagetest::randomImage(FORMAT_YVU9, 4, 4, 1);
    ImagePtr big = markedImage(FORMAT_GRAY8, 8, 8);
    expectRefused([&] { return convert_YVU9_to_GRAY8(src.get(), big.get()); }, "convert_YVU9_to_GRAY8",
                  "Failed, incorrect input, srcW = 4, srcH = 4, dstW = 8, dstH = 8\n", big.get());
    expectRefused([&] { return convert_YVU9_to_GRAY8(nullptr, big.get()); }, "convert_YVU9_to_GRAY8",
                  "Wrong input or output, src = 0, dst = " + idOf(big.get()) + "\n", big.get());
}
