// Resampling kernels against small reference models written from the same
// integer and float rules, plus the edge cases of the sizes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "image_test_helpers.h"
#include "qor/Resampling.h"

using namespace media;

namespace {

// The buffer gets its full length before the helper fills it in place. Callers mostly build the
// seed from the sizes of the case, so that cases differ in content as well as in shape.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    imagetest::fillRandom(v.data(), n, seed);
    return v;
}

// Usually stored one byte past the expected output, so a kernel that writes too far changes it.
// Where it fills a whole buffer it marks bytes that should have been replaced, or left alone.
const uint8_t kSentinel = 0xA5;

// Start of block j when `left` spare samples are spread over the gaps with
// denominator den: j (block + gap) + floor(j left / den).
int32_t blockStart(int32_t j, int32_t step, int64_t left, int64_t den) {
    // Both products are formed in 64 bits before narrowing. A den of 0 comes from a single block
    // with spare samples, where j is 0 and the block stays at the start. For 100 -> 30 with step
    // 3, left 11 and den 29, block 2 starts at 6 + 22 / 29 = 6, block 3 at 9 + 33 / 29 = 10, and
    // block 29 at 87 + 11 = 98, so its two samples end exactly at 100.
    return int32_t(int64_t(j) * step + (den ? int64_t(j) * left / den : 0));
}

}  // namespace

TEST(DownscaleBoxPow2, BlocksOfPowersOfTwo) {
    // Three rows of five: the last column holds 200 and the last row 250, which belong to no
    // complete 2 x 2 block. Reading either would lift the small expected means of 3 and 5.
    const uint8_t five[15] = {1, 2, 3, 4, 200, 5, 6, 7, 8, 200, 250, 250, 250, 250, 250};
    uint8_t out[2] = {};
    // This kernel takes the height before the width, the reverse of downscaleBoxPow2Yuv420sp and
    // the bilinear functions. Swapping the two compiles without complaint.
    downscaleBoxPow2(five, out, 3, 5, 1);
    EXPECT_EQ(out[0], (1 + 2 + 5 + 6) >> 2);
    EXPECT_EQ(out[1], (3 + 4 + 7 + 8) >> 2);

    // The larger k make blocks that exceed some of the images. With k = 5, 37 x 23 gives 1 x 0
    // output pixels, so dst holds nothing but the sentinel and the case checks that an empty
    // result writes nothing.
    for (int k = 1; k <= 5; ++k)
        for (auto size : std::vector<std::pair<int, int>>{{37, 23}, {64, 64}, {100, 33}, {17, 40}}) {
            const int w = size.first, h = size.second, b = 1 << k;
            const int ow = w >> k, oh = h >> k;
            const std::vector<uint8_t> src = randomBytes(size_t(w) * h, uint32_t(k * 1000 + w));
            std::vector<uint8_t> dst(size_t(ow) * oh + 1, kSentinel);
            downscaleBoxPow2(src.data(), dst.data(), h, w, k);
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    uint32_t sum = 0;
                    for (int i = 0; i < b; ++i)
                        for (int j = 0; j < b; ++j) sum += src[size_t(y * b + i) * w + x * b + j];
                    // A block has 2^(2k) pixels, so the shift is the mean rounded down. At k = 5
                    // the largest sum is 1024 * 255 = 261120, well inside 32 bits.
                    ASSERT_EQ(dst[size_t(y) * ow + x], sum >> (2 * k)) << "k " << k << " " << w << "x" << h;
                }
            EXPECT_EQ(dst.back(), kSentinel);
        }
}

TEST(DownscaleBoxPow2Yuv420sp, LumaAndChromaPairs) {
    for (int k = 1; k <= 3; ++k)
        for (auto size : std::vector<std::pair<int, int>>{{16, 12}, {21, 13}, {64, 48}, {7, 9}}) {
            const int w = size.first, h = size.second;
            const std::vector<uint8_t> src = randomBytes(imageBufferSize(FORMAT_YUV420SP, w, h), uint32_t(w * h + k));
            const int ow = w >> k, oh = h >> k;
            std::vector<uint8_t> dst(imageBufferSize(FORMAT_YUV420SP, ow, oh) + 1, kSentinel);
            downscaleBoxPow2Yuv420sp(src.data(), dst.data(), w, h, k);
            std::vector<uint8_t> luma(size_t(ow) * oh);
            // The luma plane is expected to match the gray kernel byte for byte, so the gray test
            // above also vouches for this half and only the chroma needs its own model here.
            downscaleBoxPow2(src.data(), luma.data(), h, w, k);
            EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + luma.size()), luma);
            // The source sides are first cut to even numbers, then halved for the chroma and
            // reduced by k. For 21 x 13 and k = 1 that is (12 >> 1) >> 1 = 3 rows of 20 >> 2 = 5
            // pairs, against a luma plane of 10 x 6.
            const int rows = ((h & ~1) >> k) >> 1, pairs = (w & ~1) >> (k + 1), b = 1 << k;
            const uint8_t* sc = src.data() + w * h;
            const uint8_t* dc = dst.data() + ow * oh;
            for (int r = 0; r < rows; ++r)
                for (int p = 0; p < pairs; ++p)
                    for (int byte = 0; byte < 2; ++byte) {
                        uint32_t sum = 0;
                        // A source chroma row is w & ~1 bytes long, 20 for a width of 21, so using
                        // w as the stride would drift one byte further with each row. The step of
                        // 2 keeps the two interleaved channels apart, and byte picks one of them.
                        for (int i = 0; i < b; ++i)
                            for (int j = 0; j < b; ++j) sum += sc[(r * b + i) * (w & ~1) + 2 * (p * b + j) + byte];
                        ASSERT_EQ(dc[2 * (r * pairs + p) + byte], sum >> (2 * k));
                    }
            // Ties the loop bounds above to the buffer size: 60 + 2 * 3 * 5 = 90 bytes for the 10
            // x 6 result. If the two disagreed, some destination bytes would have gone unchecked.
            EXPECT_EQ(size_t(ow * oh + 2 * rows * pairs), imageBufferSize(FORMAT_YUV420SP, ow, oh));
            EXPECT_EQ(dst.back(), kSentinel);
        }
}

TEST(UpscaleDuplicate2x, EveryPixelBecomesABlock) {
    // Widths below, at and past the 16-byte lanes, with a remainder.
    for (const int w : {7, 16, 37, 85}) {
        SCOPED_TRACE(w);
        const std::vector<uint8_t> src = randomBytes(w * 5, 3 + w);
        std::vector<uint8_t> dst(2 * w * 10 + 1, 0);
        dst.back() = kSentinel;
        // Views take rows before columns. They also want a mutable pointer, hence the const_cast
        // on the source, which the kernel is expected just to read.
        qor::matrix<uint8_t> s(5, w, const_cast<uint8_t*>(src.data())), d(10, 2 * w, dst.data());
        upscaleDuplicate2x(s, d);
        // Integer halving of both coordinates finds the source pixel: output row 3, column 5 must
        // equal source row 1, column 2.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 2 * w; ++x) ASSERT_EQ(dst[y * 2 * w + x], src[(y / 2) * w + x / 2]);
        EXPECT_EQ(dst.back(), kSentinel);
        // Five source rows need ten destination rows; this view offers nine over the same buffer.
        qor::matrix<uint8_t> tooSmall(9, 2 * w, dst.data());
        upscaleDuplicate2x(s, tooSmall);  // refused without writing past the view
    }
}

TEST(DownscaleBox2x2Rgba, PerByteChannel) {
    // Both sides are odd, so 9 x 7 becomes 4 x 3 and the last column and row belong to no block.
    // They take no part in the expected values.
    const int w = 9, h = 7;
    std::vector<uint32_t> src(w * h);
    imagetest::fillRandom(reinterpret_cast<uint8_t*>(src.data()), src.size() * 4, 4);
    std::vector<uint32_t> dst(4 * 3);
    qor::matrix<uint32_t> s(h, w, src.data()), d(3, 4, dst.data());
    downscaleBox2x2Rgba(s, d);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(src.data());
    const uint8_t* out = reinterpret_cast<const uint8_t*>(dst.data());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c) {
                // Reads channel c of a pixel as a plain byte and widens it before adding. Four
                // bytes can sum to 1020, so a packed implementation that let this overflow reach
                // the neighbouring channel would fail here.
                auto at = [&](int yy, int xx) { return uint32_t(in[(yy * w + xx) * 4 + c]); };
                ASSERT_EQ(out[(y * 4 + x) * 4 + c],
                          (at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) + at(2 * y + 1, 2 * x + 1)) >> 2);
            }
}

TEST(DownscaleBoxSparse, BlocksWithSpreadGaps) {
    // The cases mix equal and unequal reductions, exact fits such as 64 x 48 -> 16 x 12, and
    // destinations with one row or column. The sparse ones all reduce enough for blocks of 4 or
    // larger.
    struct Case {
        int sw, sh, dw, dh;
        bool sparse;
    } cases[] = {{100, 100, 30, 30, false}, {64, 48, 16, 12, false}, {64, 48, 16, 12, true}, {101, 77, 12, 9, true},
                 {640, 480, 100, 90, false}, {35, 200, 8, 20, true},  {50, 50, 25, 1, false}, {50, 50, 1, 1, true}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> src = randomBytes(size_t(c.sw) * c.sh, uint32_t(c.sw + c.dw));
        std::vector<uint8_t> dst(size_t(c.dw) * c.dh, kSentinel);
        qor::matrix<uint8_t> s(c.sh, c.sw, const_cast<uint8_t*>(src.data())), d(c.dh, c.dw, dst.data());
        ASSERT_TRUE(downscaleBoxSparse(s, d, c.sparse)) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
        // The less-reduced axis decides the power of two.
        const bool rows = float(c.dw) / float(c.sw) < float(c.dh) / float(c.sh);
        const int from = rows ? c.sh : c.sw, to = rows ? c.dh : c.dw;
        // Finds the largest n for which `to` blocks of 2^n samples still fit in `from`. For 35 ->
        // 8 the shifts give 17, 8 and 4, so n stops at 2 and the blocks are 4 x 4.
        int n = 0;
        while ((from >> (n + 1)) >= to) ++n;
        const int b = 1 << n, step = c.sparse ? 2 : 1;
        // Splits the samples not covered by blocks into an equal gap and a remainder for
        // blockStart to spread. For 200 rows and 20 blocks of 4, 120 rows are spare: gap = 120 /
        // 19 = 6, left = 6 and den = 19, so the last block starts at 19 * 10 + 6 = 196 and ends at
        // row 200.
        auto layout = [&](int size, int count, int& gap, int64_t& left, int64_t& den) {
            const int rem = size - b * count;
            gap = count > 1 ? rem / (count - 1) : 0;
            left = rem - int64_t(gap) * (count - 1);
            // With nothing left over the extra term is zero whatever the divisor, so size merely
            // keeps it nonzero. One block with spare samples gives count - 1 = 0, the case
            // blockStart guards against.
            den = left ? count - 1 : size;
        };
        int gx, gy;
        int64_t lx, dxn, ly, dyn;
        layout(c.sw, c.dw, gx, lx, dxn);
        layout(c.sh, c.dh, gy, ly, dyn);
        for (int i = 0; i < c.dh; ++i)
            for (int j = 0; j < c.dw; ++j) {
                const int y0 = blockStart(i, b + gy, ly, dyn), x0 = blockStart(j, b + gx, lx, dxn);
                // These two checks guard the model itself: a block past the edge would make the
                // sum below read outside src, so the test stops first.
                ASSERT_LE(y0 + b, c.sh);
                ASSERT_LE(x0 + b, c.sw);
                uint32_t sum = 0;
                // A sparse block visits every second row and column, a quarter of its pixels. With
                // n = 3 that is 16 of 64 samples, which is why the shift below drops from 6 to 4.
                for (int y = y0; y < y0 + b; y += step)
                    for (int x = x0; x < x0 + b; x += step) sum += src[size_t(y) * c.sw + x];
                ASSERT_EQ(dst[size_t(i) * c.dw + j], sum >> (c.sparse ? 2 * n - 2 : 2 * n));
            }
    }
    // 100 -> 30: blocks of 2, 40 spare columns as gap 1 plus 11 extra columns.
    const std::vector<uint8_t> src = randomBytes(100 * 100, 1);
    std::vector<uint8_t> dst(30 * 30);
    qor::matrix<uint8_t> s(100, 100, const_cast<uint8_t*>(src.data())), d(30, 30, dst.data());
    // 100 -> 30 allows blocks of 2 and no larger, as 100 >> 2 = 25 is below 30. The same sizes
    // succeed in the table above without the sparse flag.
    EXPECT_FALSE(downscaleBoxSparse(s, d, 1));  // sparse needs a factor of 4
}

TEST(DownscaleBoxSparse, RefusesEnlargementsAndEmptyViews) {
    std::vector<uint8_t> a(64), b(256);
    // wideDst has 4 rows and 16 columns, so one axis shrinks while the other grows; a check of the
    // rows or of the total size alone would let it pass. The default-constructed view is tried as
    // source and as destination.
    qor::matrix<uint8_t> small(8, 8, a.data()), large(16, 16, b.data()), wideDst(4, 16, b.data()), empty;
    EXPECT_FALSE(downscaleBoxSparse(small, large, 0));
    EXPECT_FALSE(downscaleBoxSparse(small, wideDst, 0));  // columns enlarged
    EXPECT_FALSE(downscaleBoxSparse(empty, small, 0));
    EXPECT_FALSE(downscaleBoxSparse(small, empty, 0));
    EXPECT_FALSE(downscaleArea(small, large, 0));
    qor::matrix<uint8_t> seven(7, 7, b.data());
    EXPECT_FALSE(downscaleArea(small, seven, 0));  // less than a halving
}

TEST(DownscaleArea, IntegerBlocksWithSkippedPixels) {
    // Unlike the sparse box, block sides here need not be powers of two or equal. 9 x 9 -> 2 x 1
    // averages 4 x 9 blocks starting at columns 0 and 5 and skips column 4.
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{10, 10, 3, 3}, {8, 8, 4, 4}, {100, 60, 30, 20}, {37, 29, 6, 9}, {640, 480, 213, 160}, {9, 9, 2, 1}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> src = randomBytes(size_t(c.sw) * c.sh, uint32_t(c.sw * 7 + c.dh));
        std::vector<uint8_t> dst(size_t(c.dw) * c.dh, kSentinel);
        qor::matrix<uint8_t> s(c.sh, c.sw, const_cast<uint8_t*>(src.data())), d(c.dh, c.dw, dst.data());
        ASSERT_TRUE(downscaleArea(s, d, 0)) << c.sw << "x" << c.sh;
        const int kx = c.sw / c.dw, ky = c.sh / c.dh;
        // The remainder is smaller than the number of blocks, so no gap is wider than one pixel.
        // For 640 -> 213, kx = 3 and lx = 1, and the one spare column falls before the last block,
        // which starts at 637.
        const int64_t lx = c.sw - int64_t(kx) * c.dw, ly = c.sh - int64_t(ky) * c.dh;
        // A destination side of 1 leaves no remainder because its block spans the whole source
        // side, so the dw - 1 and dh - 1 branches cannot yield a zero divisor.
        const int64_t dxn = lx ? c.dw - 1 : c.sw, dyn = ly ? c.dh - 1 : c.sh;
        for (int i = 0; i < c.dh; ++i)
            for (int j = 0; j < c.dw; ++j) {
                const int y0 = blockStart(i, ky, ly, dyn), x0 = blockStart(j, kx, lx, dxn);
                uint32_t sum = 0;
                for (int y = y0; y < y0 + ky; ++y)
                    for (int x = x0; x < x0 + kx; ++x) sum += src[size_t(y) * c.sw + x];
                // Integer division rounds the mean down, and kx * ky is the true pixel count.
                // Rounding to nearest in the kernel would fail on about half of such random
                // blocks.
                ASSERT_EQ(dst[size_t(i) * c.dw + j], sum / (kx * ky)) << c.sw << "x" << c.sh << " " << i << "," << j;
            }
    }
    // 10 -> 3: blocks at 0, 3 and 7 (the spare pixel is skipped after the first gap).
    std::vector<uint8_t> src(100);
    // Each pixel holds its own index, 10 * row + column, so a 3 x 3 mean equals its centre pixel:
    // 11, 18 and 88 in the checks below. A block placed one pixel off shows up at once.
    for (int i = 0; i < 100; ++i) src[i] = uint8_t(i);
    std::vector<uint8_t> dst(9);
    qor::matrix<uint8_t> s(10, 10, src.data()), d(3, 3, dst.data());
    ASSERT_TRUE(downscaleArea(s, d, 0));
    EXPECT_EQ(dst[0], (0 + 1 + 2 + 10 + 11 + 12 + 20 + 21 + 22) / 9);
    EXPECT_EQ(dst[2], (7 + 8 + 9 + 17 + 18 + 19 + 27 + 28 + 29) / 9);
    EXPECT_EQ(dst[8], (77 + 78 + 79 + 87 + 88 + 89 + 97 + 98 + 99) / 9);
}

TEST(DownscaleArea, StridedViewsAndFourByteChannels) {
    // The U bytes of an interleaved plane: column step 2.
    const int sw = 12, sh = 8;
    const std::vector<uint8_t> uv = randomBytes(size_t(sw) * 2 * sh, 5);
    std::vector<uint8_t> plain(size_t(sw) * sh);
    // Gathers the even bytes into a tightly packed plane, so the same samples can go through the
    // kernel with and without strides.
    for (int i = 0; i < sw * sh; ++i) plain[i] = uv[2 * i];
    std::vector<uint8_t> outStrided(2 * 6 * 4, 0), outPlain(6 * 4);
    // The last two arguments are the row stride in bytes and the distance between columns. The
    // 6-column destination therefore has rows of 12 bytes, with the odd ones lying between its
    // samples.
    qor::matrix<uint8_t> s(sh, sw, const_cast<uint8_t*>(uv.data()), 2 * sw, 2), d(4, 6, outStrided.data(), 12, 2);
    qor::matrix<uint8_t> sp(sh, sw, plain.data()), dp(4, 6, outPlain.data());
    ASSERT_TRUE(downscaleArea(s, d, 0));
    ASSERT_TRUE(downscaleArea(sp, dp, 0));
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(outStrided[2 * i], outPlain[i]);
        EXPECT_EQ(outStrided[2 * i + 1], 0);  // the V bytes are left alone
    }
    // Four channels give what the gray kernel gives on each channel plane.
    for (bool area : {false, true}) {
        const int w = 30, h = 22, dw = 7, dh = 5;
        std::vector<uint32_t> rgba(w * h), out(dw * dh);
        imagetest::fillRandom(reinterpret_cast<uint8_t*>(rgba.data()), rgba.size() * 4, 6);
        qor::matrix<uint32_t> s4(h, w, rgba.data()), d4(dh, dw, out.data());
        ASSERT_TRUE(area ? downscaleAreaRgba(s4, d4, 0) : downscaleBoxSparseRgba(s4, d4, 0));
        for (int c = 0; c < 4; ++c) {
            std::vector<uint8_t> plane(w * h), expect(dw * dh);
            // Extracts channel c by byte position, so the comparison does not depend on what each
            // channel means or on the byte order of the machine.
            for (int i = 0; i < w * h; ++i) plane[i] = reinterpret_cast<uint8_t*>(rgba.data())[4 * i + c];
            qor::matrix<uint8_t> sg(h, w, plane.data()), dg(dh, dw, expect.data());
            ASSERT_TRUE(area ? downscaleArea(sg, dg, 0) : downscaleBoxSparse(sg, dg, 0));
            for (int i = 0; i < dw * dh; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(out.data())[4 * i + c], expect[i]);
        }
    }
}

TEST(DownscaleEdgePreserving2x, MeanBoxAndEdges) {
    // sigma >= 1: the 3 x 3 mean around each odd pixel, with the + 0.5.
    for (auto size : std::vector<std::pair<int, int>>{{9, 7}, {10, 8}, {2, 2}, {5, 4}}) {
        const int w = size.first, h = size.second, dw = w / 2, dh = h / 2;
        const std::vector<uint8_t> src = randomBytes(size_t(w) * h, uint32_t(w + h));
        std::vector<uint8_t> dst(size_t(dw) * dh, kSentinel);
        qor::matrix<uint8_t> s(h, w, const_cast<uint8_t*>(src.data())), d(dh, dw, dst.data());
        ASSERT_TRUE(downscaleEdgePreserving2x(s, d, 1.0f));
        for (int i = 0; i < dh; ++i)
            for (int j = 0; j < dw; ++j) {
                // count follows the window as it is clipped. With width 10 the last centre is
                // column 9 and column 10 is dropped; with width 9 the last centre is 7 and the
                // window fits. In a corner with both sides even, 4 pixels remain.
                int sum = 0, count = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int y = 2 * i + 1 + dy, x = 2 * j + 1 + dx;
                        // Upper bounds suffice: the smallest centre is 1, so the window never
                        // reaches below index 0.
                        if (y < h && x < w) {
                            sum += src[y * w + x];
                            ++count;
                        }
                    }
                // (sum + 0.5) / count, never an integer: exact in float.
                ASSERT_EQ(dst[i * dw + j], (2 * sum + 1) / (2 * count)) << w << "x" << h << " " << i << "," << j;
            }
        // sigma <= 0: 2 x 2 box.
        ASSERT_TRUE(downscaleEdgePreserving2x(s, d, 0.0f));
        for (int i = 0; i < dh; ++i)
            for (int j = 0; j < dw; ++j)
                ASSERT_EQ(dst[i * dw + j], (src[2 * i * w + 2 * j] + src[2 * i * w + 2 * j + 1] +
                                            src[(2 * i + 1) * w + 2 * j] + src[(2 * i + 1) * w + 2 * j + 1]) >> 2);
    }
    // A step of 200 stays sharp with sigma 0.5: the far side weighs exp(-20).
    const int w = 12, h = 6;
    // The edge lies between columns 5 and 6. Output column 2 is centred on 5 and its window spans
    // both sides, while output column 3 is centred on 7 and sees just the bright side.
    std::vector<uint8_t> step(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) step[y * w + x] = x < 6 ? 20 : 220;
    std::vector<uint8_t> out(6 * 3);
    qor::matrix<uint8_t> s(h, w, step.data()), d(3, 6, out.data());
    ASSERT_TRUE(downscaleEdgePreserving2x(s, d, 0.5f));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i * 6 + 2], 20);  // centre column 5 next to column 6
        EXPECT_EQ(out[i * 6 + 3], 220);
    }
    // With the same input, sigma 1 takes the mean of six pixels of 20 and three of 220, 780 / 9 or
    // about 86, which shows that it was sigma that kept the edge in the run above.
    ASSERT_TRUE(downscaleEdgePreserving2x(s, d, 1.0f));
    EXPECT_GT(out[2], 20);  // the plain mean blurs it
    // Shapes other than exactly half are refused.
    qor::matrix<uint8_t> wrong(3, 5, out.data());
    EXPECT_FALSE(downscaleEdgePreserving2x(s, wrong, 0.5f));
    qor::matrix<uint8_t> none;
    EXPECT_FALSE(downscaleEdgePreserving2x(none, d, 0.5f));
}

namespace {

// Corner-aligned bilinear in exact integers, per the sampling rule; sides of
// 1 handled as the 1-D interpolation of the first row / column.
std::vector<uint8_t> referenceBilinear(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
    std::vector<uint8_t> out(size_t(dw) * dh);
    // A destination side of 1 would make the unit count zero, so it becomes 1. The position is
    // then 0 and the sample comes from the first row or column.
    const uint64_t dx = dw > 1 ? dw - 1 : 1, dy = dh > 1 ? dh - 1 : 1;
    auto at = [&](int64_t y, int64_t x) {
        // For source sides of 2 or more the indices are already in range. The clamp matters for a
        // side of 1, where the right or lower neighbour would be index 1 and must fall back to 0.
        return uint64_t(src[size_t(std::min<int64_t>(y, sh - 1)) * sw + size_t(std::min<int64_t>(x, sw - 1))]);
    };
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const uint64_t X = uint64_t(x) * (sw - 1), Y = uint64_t(y) * (sh - 1);
            // Rounds the position up to the next source pixel, but not below pixel 1, so that a
            // left and an upper neighbour exist. For 2 -> 3 the unit count dx is 2 and the middle
            // sample has X = 1, giving c = 2 and cx = 1.
            const uint64_t c = std::max(dx, (X + dx - 1) / dx * dx), r = std::max(dy, (Y + dy - 1) / dy * dy);
            const int64_t cx = int64_t(c / dx), ry = int64_t(r / dy);
            // fx and fy are distances to the right and lower neighbours, hence the weights of the
            // left and upper ones. At X = 0 with dx = 2, fx = 2 gives the left pixel all the
            // weight; at X = 2, fx = 0 gives it all to the right one.
            const uint64_t fx = c - X, fy = r - Y;
            const uint64_t a = at(ry, cx - 1), b = at(ry, cx), e = at(ry - 1, cx - 1), g = at(ry - 1, cx);
            // The four weights add up to dx * dy, so dividing by it restores the pixel range. The
            // 64-bit products leave ample room at 4000 x 3000, where the weighted sum can pass
            // three thousand million.
            out[size_t(y) * dw + x] =
                uint8_t(((b * (dx - fx) + a * fx) * (dy - fy) + (g * (dx - fx) + e * fx) * fy) / (dx * dy));
        }
    return out;
}

}  // namespace

TEST(ResizeBilinearGray, KnownValuesAndTheReferenceModel) {
    const std::vector<uint8_t> four = {0, 100, 100, 200};
    std::vector<uint8_t> nine(9);
    resizeBilinearGray(four.data(), nine.data(), 2, 2, 3, 3);
    // Corners map to corners, and the samples between them are midpoints: 50 lies between 0 and
    // 100, and the centre is (0 + 100 + 100 + 200) / 4 = 100.
    EXPECT_EQ(nine, std::vector<uint8_t>({0, 50, 100, 50, 100, 150, 100, 150, 200}));

    // Covers halving, uneven reduction, enlargement, one axis growing as the other shrinks, equal
    // sizes, and sides of 1 in the source, in the destination or in both.
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{1280, 720, 640, 360}, {640, 480, 213, 97}, {17, 13, 40, 31}, {100, 3, 7, 2},
                 {5, 5, 5, 5},          {9, 4, 1, 3},        {9, 4, 4, 1},     {9, 4, 1, 1},
                 {1, 6, 4, 3},          {6, 1, 3, 4},        {1, 1, 3, 2},     {2, 2, 1, 1}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> src = randomBytes(size_t(c.sw) * c.sh, uint32_t(c.sw * 3 + c.dh));
        std::vector<uint8_t> dst(size_t(c.dw) * c.dh + 1, kSentinel);
        resizeBilinearGray(src.data(), dst.data(), c.sw, c.sh, c.dw, c.dh);
        EXPECT_EQ(dst.back(), kSentinel);
        // The guard byte must go before the comparison, since vectors of different length are
        // never equal.
        dst.pop_back();
        EXPECT_EQ(dst, referenceBilinear(src, c.sw, c.sh, c.dw, c.dh))
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

TEST(ResizeBilinearGray, SidesOfOne) {
    const std::vector<uint8_t> src = randomBytes(9 * 4, 2);
    // A destination one pixel wide is the 1-D interpolation of column 0.
    std::vector<uint8_t> column(4), narrow(3), fromColumn(3);
    for (int y = 0; y < 4; ++y) column[y] = src[y * 9];
    resizeBilinearGray(src.data(), narrow.data(), 9, 4, 1, 3);
    resizeBilinearGray(column.data(), fromColumn.data(), 1, 4, 1, 3);
    EXPECT_EQ(narrow, fromColumn);
    EXPECT_EQ(narrow[0], src[0]);
    // Index 27 is row 3, column 0: the last output sample lands on the last source row, just as
    // the first lands on row 0.
    EXPECT_EQ(narrow[2], src[27]);
    // A destination one row high is the interpolation of row 0.
    std::vector<uint8_t> flat(5);
    resizeBilinearGray(src.data(), flat.data(), 9, 4, 5, 1);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(flat[x], src[2 * x]);  // 8 / 4 = 2 source columns per step
    // A source one pixel wide or high is replicated.
    const uint8_t one[3] = {10, 20, 30};
    // One buffer of 12 bytes serves the 4 x 3 and 3 x 4 outputs below, and the same three source
    // values are read first as a column and then as a row.
    std::vector<uint8_t> out(4 * 3);
    resizeBilinearGray(one, out.data(), 1, 3, 4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out[y * 4 + x], one[y]);
    resizeBilinearGray(one, out.data(), 3, 1, 3, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(out[y * 3 + x], one[x]);
    const uint8_t single = 77;
    resizeBilinearGray(&single, out.data(), 1, 1, 4, 3);
    EXPECT_EQ(out, std::vector<uint8_t>(12, 77));
}

TEST(ResizeBilinearGray, LargeDestinationsUseExactDivision) {
    // 3999 x 2999 units exceed the fast reciprocal; results still match.
    const std::vector<uint8_t> src = randomBytes(20 * 15, 8);
    std::vector<uint8_t> dst(size_t(4000) * 3000);
    resizeBilinearGray(src.data(), dst.data(), 20, 15, 4000, 3000);
    const std::vector<uint8_t> want = referenceBilinear(src, 20, 15, 4000, 3000);
    // The whole image is computed, but one pixel in 997 is compared. The step does not divide the
    // row length of 4000, so the checked columns move from row to row; the last pixel is checked
    // separately.
    for (size_t i = 0; i < dst.size(); i += 997) ASSERT_EQ(dst[i], want[i]) << i;
    EXPECT_EQ(dst.back(), want.back());
}

namespace {

// Follows the float rule step by step, so its order of operations matters as much as its formula.
// It reads the pixel to the right and below without clamping, so both source sides must be at
// least 2.
std::vector<uint8_t> referenceRgba(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
    std::vector<uint8_t> out(size_t(dw) * dh * 4);
    // Positions run from 0.05 to sh - 1.05, so the row below the sample still exists. For 10 -> 5
    // the step is 8.9 / 4 = 2.225 and the last position 8.95 blends rows 8 and 9. A single output
    // row needs no step, and 0 avoids the division by zero.
    const float stepY = dh > 1 ? (float(sh) - 0.1f - 1.0f) / float(dh - 1) : 0.0f;
    const float stepX = dw > 1 ? (float(sw) - 0.1f - 1.0f) / float(dw - 1) : 0.0f;
    float Y = 0.05f;
    // Positions are built by repeated addition, with X restarted for each row. Multiplying the
    // index by the step would round differently and could change a truncated result.
    for (int y = 0; y < dh; ++y, Y += stepY) {
        float X = 0.05f;
        for (int x = 0; x < dw; ++x, X += stepX) {
            const int ix = int(X), iy = int(Y);
            const float fx = X - ix, fy = Y - iy;
            for (int c = 0; c < 3; ++c) {
                auto p = [&](int yy, int xx) { return float(src[(size_t(yy) * sw + xx) * 4 + c]); };
                // Interpolates down each of the two columns first, then across. std::fma rounds
                // once where a separate multiply and add round twice; since the result is
                // truncated, a tiny difference could move a channel by one.
                const float v = std::fma(std::fma(p(iy, ix), 1 - fy, p(iy + 1, ix) * fy), 1 - fx,
                                         std::fma(p(iy, ix + 1), 1 - fy, p(iy + 1, ix + 1) * fy) * fx);
                out[(size_t(y) * dw + x) * 4 + c] = uint8_t(int(v));
            }
            // Alpha is set to opaque whatever the source holds, so the source alpha bytes play no
            // part.
            out[(size_t(y) * dw + x) * 4 + 3] = 255;
        }
    }
    return out;
}

}  // namespace

TEST(ResizeBilinearRgba, ReferenceModelAndAlpha) {
    // Equal sizes are not a plain copy under this rule: 8 -> 8 steps by 6.9 / 7, so even the first
    // pixel is a blend, with position 0.05 on each axis.
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{64, 48, 32, 24}, {33, 17, 50, 40}, {640, 480, 211, 99}, {8, 8, 8, 8}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> src = randomBytes(size_t(c.sw) * c.sh * 4, uint32_t(c.dw));
        std::vector<uint32_t> dst(size_t(c.dw) * c.dh);
        resizeBilinearRgba(src.data(), dst.data(), c.sw, c.sh, c.dw, c.dh);
        const uint8_t* out = reinterpret_cast<const uint8_t*>(dst.data());
        EXPECT_EQ(std::vector<uint8_t>(out, out + dst.size() * 4), referenceRgba(src, c.sw, c.sh, c.dw, c.dh))
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

// Where a source side is 1 the reference model cannot be used, as it would read a missing
// neighbour. Those cases are checked by alpha here and by replication below.
TEST(ResizeBilinearRgba, EveryPixelIsWritten) {
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{10, 10, 1, 5}, {10, 10, 5, 1}, {10, 10, 1, 1}, {4, 3, 80, 60}, {2, 2, 90, 90}, {1, 5, 4, 4}, {5, 1, 4, 4}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> src = randomBytes(size_t(c.sw) * c.sh * 4, 9);
        // No byte of the fill is 255, so a skipped pixel keeps a fourth byte that fails the alpha
        // check on either byte order. The extra element at the end guards against writing too far.
        std::vector<uint32_t> dst(size_t(c.dw) * c.dh + 1, 0x12345678u);
        resizeBilinearRgba(src.data(), dst.data(), c.sw, c.sh, c.dw, c.dh);
        EXPECT_EQ(dst.back(), 0x12345678u);
        for (size_t i = 0; i + 1 < dst.size(); ++i)
            ASSERT_EQ(reinterpret_cast<const uint8_t*>(&dst[i])[3], 255)
                << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " pixel " << i;
    }
    // A single source row is replicated down every output row.
    const std::vector<uint8_t> row = randomBytes(5 * 4, 10);
    std::vector<uint32_t> dst(4 * 6);
    resizeBilinearRgba(row.data(), dst.data(), 5, 1, 4, 6);
    // Row 0 serves as the reference for the other five, so this checks replication without fixing
    // how the columns are blended.
    for (int y = 1; y < 6; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[y * 4 + x], dst[x]);
    // A one-pixel source gives that pixel everywhere.
    const uint8_t px[4] = {10, 200, 30, 0};
    resizeBilinearRgba(px, dst.data(), 1, 1, 4, 6);
    for (uint32_t v : dst) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
        EXPECT_EQ(b[0], 10);
        EXPECT_EQ(b[1], 200);
        EXPECT_EQ(b[2], 30);
        EXPECT_EQ(b[3], 255);
    }
    // The first output pixel of a one-wide destination samples position 0.05.
    std::vector<uint32_t> narrow(5);
    const std::vector<uint8_t> src = randomBytes(10 * 10 * 4, 11);
    resizeBilinearRgba(src.data(), narrow.data(), 10, 10, 1, 5);
    const std::vector<uint8_t> want = referenceRgba(src, 10, 10, 1, 5);
    // The model can be used here because the 10 x 10 source has neighbours on both axes. Five
    // pixels of four bytes make the 20 bytes compared.
    EXPECT_EQ(0, std::memcmp(narrow.data(), want.data(), want.size()));
}

TEST(ResizeBilinearYuv420sp, HalvingIsATwoByTwoMean) {
    const int w = 64, h = 48;
    const std::vector<uint8_t> src = randomBytes(imageBufferSize(FORMAT_YUV420SP, w, h), 12);
    std::vector<uint8_t> dst(imageBufferSize(FORMAT_YUV420SP, w / 2, h / 2));
    ASSERT_TRUE(resizeBilinearYuv420sp(src.data(), dst.data(), w, h, w / 2, h / 2));
    // At exactly half size all four neighbours weigh the same, so the result must equal the
    // truncated box mean with no rounding added.
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
            ASSERT_EQ(dst[y * (w / 2) + x], (src[2 * y * w + 2 * x] + src[2 * y * w + 2 * x + 1] +
                                             src[(2 * y + 1) * w + 2 * x] + src[(2 * y + 1) * w + 2 * x + 1]) >> 2);
    const uint8_t* sc = src.data() + w * h;
    const uint8_t* dc = dst.data() + (w / 2) * (h / 2);
    for (int r = 0; r < h / 4; ++r)
        for (int p = 0; p < w / 4; ++p)
            for (int k = 0; k < 2; ++k) {
                // A chroma row of the source has w / 2 pairs and so w bytes; stepping by whole
                // pairs and adding k keeps the two channels apart.
                auto at = [&](int rr, int pp) { return int(sc[rr * w + 2 * pp + k]); };
                ASSERT_EQ(dc[r * (w / 2) + 2 * p + k],
                          (at(2 * r, 2 * p) + at(2 * r, 2 * p + 1) + at(2 * r + 1, 2 * p) + at(2 * r + 1, 2 * p + 1)) >> 2);
            }
}

TEST(ResizeBilinearYuv420sp, ConstantFramesStayConstantAtEverySize) {
    // Weights sum to 4096 * 4096, so a constant plane must come out constant;
    // the sentinel fill shows any pixel left unwritten.
    const int sizes[][2] = {{2, 2}, {3, 3}, {4, 2}, {5, 5}, {6, 6}, {8, 6}, {13, 11}, {64, 48}};
    for (const auto& s : sizes)
        for (const auto& d : sizes) {
            const int sw = s[0], sh = s[1], dw = d[0], dh = d[1];
            // The outer loops pair each size with each other, itself included. Pairs that would
            // enlarge an axis are left to the next test, which expects a refusal.
            if (dw > sw || dh > sh) continue;
            std::vector<uint8_t> src(imageBufferSize(FORMAT_YUV420SP, sw, sh), 90);
            // The two chroma bytes and the luma have three different values, none equal to the
            // sentinel. Swapped channels, luma read as chroma and skipped bytes each give a
            // mismatch.
            for (size_t i = size_t(sw) * sh; i < src.size(); i += 2) src[i] = 140, src[i + 1] = 60;
            std::vector<uint8_t> dst(imageBufferSize(FORMAT_YUV420SP, dw, dh) + 1, kSentinel);
            ASSERT_TRUE(resizeBilinearYuv420sp(src.data(), dst.data(), sw, sh, dw, dh));
            for (size_t i = 0; i < size_t(dw) * dh; ++i) ASSERT_EQ(dst[i], 90) << sw << "x" << sh << "->" << dw << "x" << dh;
            // The condition i + 1 < size stops before the guard byte, so the pairs cover exactly
            // the chroma part.
            for (size_t i = size_t(dw) * dh; i + 1 < dst.size(); i += 2) {
                ASSERT_EQ(dst[i], 140) << sw << "x" << sh << "->" << dw << "x" << dh << " byte " << i;
                ASSERT_EQ(dst[i + 1], 60) << sw << "x" << sh << "->" << dw << "x" << dh << " byte " << i;
            }
            EXPECT_EQ(dst.back(), kSentinel);
        }
}

TEST(ResizeBilinearYuv420sp, EnlargementsAreRefused) {
    std::vector<uint8_t> src(imageBufferSize(FORMAT_YUV420SP, 8, 8), 1);
    // Sized for 16 x 8, which also has room for the 8 x 9 attempt. The first call enlarges the
    // width alone and the second the height alone, and the untouched fill shows that neither wrote
    // before refusing.
    std::vector<uint8_t> dst(imageBufferSize(FORMAT_YUV420SP, 16, 8), kSentinel);
    EXPECT_FALSE(resizeBilinearYuv420sp(src.data(), dst.data(), 8, 8, 16, 8));
    EXPECT_FALSE(resizeBilinearYuv420sp(src.data(), dst.data(), 8, 8, 8, 9));
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), kSentinel));
}

TEST(ResizeNearest, WholeAndFractionalSteps) {
    const uint8_t three[3] = {1, 2, 3};
    uint8_t six[6];
    // 3 is not a multiple of 6, so this takes the fractional path: a step of 0.5 from 0.25 gives
    // 0.25, 0.75, 1.25 and so on, which truncate to 0, 0, 1, 1, 2, 2.
    resizeNearest(three, six, 3, 1, 6, 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(six, six + 6), std::vector<uint8_t>({1, 1, 2, 2, 3, 3}));
    const uint8_t row[6] = {0, 10, 20, 30, 40, 50};
    uint8_t half[3];
    // A whole step of 2 starts at half a step, column 1, and so picks columns 1, 3 and 5.
    resizeNearest(row, half, 6, 1, 3, 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(half, half + 3), std::vector<uint8_t>({10, 30, 50}));

    for (int bytes : {1, 2, 4})
        for (auto c : std::vector<std::array<int, 4>>{{12, 9, 4, 3}, {13, 7, 5, 3}, {5, 4, 11, 9}, {40, 30, 7, 11}}) {
            const int W = c[0], H = c[1], w = c[2], h = c[3];
            const std::vector<uint8_t> src = randomBytes(size_t(W) * H * bytes, uint32_t(W + bytes));
            std::vector<uint8_t> dst(size_t(w) * h * bytes);
            resizeNearest(src.data(), dst.data(), W, H, w, h, bytes);
            // Both axes must divide evenly for the integer path; if one does not, the two of them
            // use float positions.
            const bool whole = W % w == 0 && H % h == 0;
            const float sx = float(W) / w, sy = float(H) / h;
            // Sampling starts half a step in, at the centre of the first cell, and adds the step
            // each time. For 13 -> 5 the positions 1.3, 3.9, 6.5, 9.1 and 11.7 truncate to 1, 3,
            // 6, 9 and 11, all inside the source.
            float py = sy / 2;
            for (int y = 0; y < h; ++y, py += sy) {
                float px = sx / 2;
                for (int x = 0; x < w; ++x, px += sx) {
                    const int ix = whole ? (W / w) / 2 + x * (W / w) : int(px);
                    const int iy = whole ? (H / h) / 2 + y * (H / h) : int(py);
                    ASSERT_EQ(0, std::memcmp(&dst[(size_t(y) * w + x) * bytes], &src[(size_t(iy) * W + ix) * bytes], bytes));
                }
            }
        }
}

TEST(ResizeNearestPlanar, LumaAndStackedChroma) {
    // The two chroma planes are treated as one image of double height. In YUV420P each plane is 5
    // x 3, so the stack is 5 x 6 and shrinks to 2 x 2; the vertical step of 3 picks rows 1 and 4,
    // the middle row of each plane.
    struct Case {
        uint32_t format;
        int cw, ch, dcw, dch;  // chroma of 10 x 6 -> 4 x 3, stacked
    } cases[] = {{FORMAT_YUV420P, 5, 6, 2, 2}, {FORMAT_YV16, 5, 12, 2, 6}, {FORMAT_YVU9, 3, 4, 1, 2}};
    for (const Case& c : cases) {
        const ImageFormat f = ImageFormat(c.format);
        const std::vector<uint8_t> src = randomBytes(imageBufferSize(f, 10, 6), c.format);
        std::vector<uint8_t> dst(imageBufferSize(f, 4, 3), kSentinel), luma(12), chroma(size_t(c.dcw) * c.dch);
        resizeNearestPlanar(src.data(), dst.data(), 10, 6, 4, 3, f);
        resizeNearest(src.data(), luma.data(), 10, 6, 4, 3, 1);
        // The source chroma starts after 10 * 6 = 60 luma bytes and the result after 4 * 3 = 12.
        // Matching the stacked call fixes the sampling positions as well as the plane order.
        resizeNearest(src.data() + 60, chroma.data(), c.cw, c.ch, c.dcw, c.dch, 1);
        EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 12), luma) << formatName(f);
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 12, dst.begin() + 12 + chroma.size()), chroma) << formatName(f);
        // Confirms that luma and chroma together fill the buffer, so no byte escapes the two
        // comparisons.
        EXPECT_EQ(12 + chroma.size(), dst.size()) << formatName(f);
    }
}

TEST(DownscaleAreaYuv420p, EveryPlane) {
    const int sw = 40, sh = 30, dw = 13, dh = 10;
    const std::vector<uint8_t> src = randomBytes(imageBufferSize(FORMAT_YUV420P, sw, sh), 13);
    std::vector<uint8_t> dst(imageBufferSize(FORMAT_YUV420P, dw, dh));
    ASSERT_TRUE(downscaleAreaYuv420p(src.data(), dst.data(), sw, sh, dw, dh));
    std::vector<uint8_t> plane(dw * dh);
    qor::matrix<uint8_t> s(sh, sw, const_cast<uint8_t*>(src.data())), d(dh, dw, plane.data());
    ASSERT_TRUE(downscaleArea(s, d, 0));
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + dw * dh), plane);
    for (int p = 0; p < 2; ++p) {
        std::vector<uint8_t> c(6 * 5);
        // Each chroma plane is 20 x 15 = 300 bytes and shrinks to 6 x 5 = 30. It is scaled on its
        // own, with 3 x 3 blocks and 2 spare columns, rather than stacked as in the
        // nearest-neighbour function.
        qor::matrix<uint8_t> sc(15, 20, const_cast<uint8_t*>(src.data()) + sw * sh + p * 300), dc(5, 6, c.data());
        ASSERT_TRUE(downscaleArea(sc, dc, 0));
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + dw * dh + p * 30, dst.begin() + dw * dh + (p + 1) * 30), c);
    }
    // dst is far too small for 80 x 60, so the refusal has to come before any write.
    EXPECT_FALSE(downscaleAreaYuv420p(src.data(), dst.data(), sw, sh, 80, 60));
}

TEST(HalvePlanarYuv, WritesEveryDestinationByte) {
    // Small sizes cover each mix of odd and even sides, and from 1 upward they include results
    // whose luma plane is empty.
    for (uint32_t format : {FORMAT_YUV420P, FORMAT_YVU9, FORMAT_YUV420SP})
        for (int w = 1; w <= 14; ++w)
            for (int h = 1; h <= 14; ++h) {
                const ImageFormat f = ImageFormat(format);
                const std::vector<uint8_t> src = randomBytes(imageBufferSize(f, w, h), uint32_t(w * 16 + h));
                std::vector<uint8_t> dst(imageBufferSize(f, w >> 1, h >> 1) + 1, kSentinel);
                // The sentinel is a legal mean, so a second fill tells written from not.
                std::vector<uint8_t> dst2(dst.size(), uint8_t(~kSentinel));
                halvePlanarYuv(src.data(), dst.data(), w, h, f);
                halvePlanarYuv(src.data(), dst2.data(), w, h, f);
                EXPECT_EQ(dst.back(), kSentinel);
                // The guard bytes hold different values in the two buffers and would spoil the
                // comparison, so they are removed once the first has been checked.
                dst.pop_back();
                dst2.pop_back();
                ASSERT_EQ(dst, dst2) << formatName(f) << " " << w << "x" << h;
                // The luma is the 2 x 2 box.
                std::vector<uint8_t> luma(size_t(w >> 1) * (h >> 1));
                downscaleBoxPow2(src.data(), luma.data(), h, w, 1);
                ASSERT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + luma.size()), luma);
            }
    // YUV420P 8 x 8: chroma planes 4 x 4 halved by the box.
    const std::vector<uint8_t> src = randomBytes(imageBufferSize(FORMAT_YUV420P, 8, 8), 14);
    std::vector<uint8_t> dst(imageBufferSize(FORMAT_YUV420P, 4, 4)), u(4);
    halvePlanarYuv(src.data(), dst.data(), 8, 8, FORMAT_YUV420P);
    // Skipping 64 luma bytes and the first 4 x 4 plane reaches the second chroma plane. In the
    // result it lies after 16 luma bytes and a 2 x 2 plane, which makes a wrong plane offset
    // visible.
    downscaleBoxPow2(src.data() + 64 + 16, u.data(), 4, 4, 1);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 16 + 4, dst.end()), u);
    // YVU9 4 x 4: 1 x 1 chroma stays 1 x 1 and is copied.
    const std::vector<uint8_t> small = randomBytes(imageBufferSize(FORMAT_YVU9, 4, 4), 15);
    std::vector<uint8_t> out(imageBufferSize(FORMAT_YVU9, 2, 2));
    halvePlanarYuv(small.data(), out.data(), 4, 4, FORMAT_YVU9);
    // The 4 x 4 source has its chroma at bytes 16 and 17, the 2 x 2 result at 4 and 5. Halving a
    // side of 1 would give 0, so these bytes are carried over unaveraged.
    EXPECT_EQ(out[4], small[16]);
    EXPECT_EQ(out[5], small[17]);
}
