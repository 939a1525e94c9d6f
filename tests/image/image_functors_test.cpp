// The image functors: rescale's dispatch by format and mode (with its
// fallbacks and refusals), the sub-rectangle copy and its checks, and the
// arithmetic of the workers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image_test_helpers.h"
#include "qor/Resampling.h"
#include "src/ImageFunctors.h"

using namespace media;
using imagetest::bytesOf;
using imagetest::fillRandom;
using imagetest::LogCapture;
using imagetest::randomImage;

namespace {

// An all-zero rectangle stands for the whole source; the region test passes real corners in its
// place.
const Rect16 kWhole(0, 0, 0, 0);

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    fillRandom(v.data(), n, seed);
    return v;
}

// Nearest sampling as the rule states it, for a plane of 1-byte elements.
std::vector<uint8_t> bruteNearest(const uint8_t* src, int W, int H, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * h);
    // Both axes must divide evenly to take this branch, which picks the middle of each block with
    // integers. For W = 6 and w = 3, kx is 2 and the columns are 1, 3 and 5. An enlargement cannot
    // enter here, since W % w is then W itself.
    if (W % w == 0 && H % h == 0) {
        const int kx = W / w, ky = H / h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out[y * w + x] = src[(ky / 2 + y * ky) * W + kx / 2 + x * kx];
        return out;
    }
    // The position is summed step by step rather than computed as x * sx, because the two can
    // round differently near a whole number and then pick another pixel. For 17 to 7 columns the
    // step is about 2.43 and the start 1.21, which gives columns 1, 3, 6, 8, 10, 13 and 15.
    const float sx = float(W) / float(w), sy = float(H) / float(h);
    float py = sy / 2;
    for (int y = 0; y < h; ++y, py += sy) {
        float px = sx / 2;
        for (int x = 0; x < w; ++x, px += sx) out[y * w + x] = src[int(py) * W + int(px)];
    }
    return out;
}

}  // namespace

// ---- rescale ----

TEST(Rescale, SameSizeCopiesTheWholeBufferOfAnyFormatAndMode) {
    // YUV420P_WIDE and GRAY32 have no resampler at other sizes, as a later test shows, so their
    // success here means equal sizes are handled before the format and mode are looked at. The odd
    // 7 x 5 size also takes in the rounding of chroma dimensions.
    for (ImageFormat f : {FORMAT_YUV420SP, FORMAT_YUV2, FORMAT_RGB565, FORMAT_YUV420P_WIDE, FORMAT_GRAY32}) {
        const size_t n = imageBufferSize(f, 7, 5);
        const std::vector<uint8_t> src = randomBytes(n, f);
        for (uint32_t mode : {0u, 3u, 9u, 0xFFFFFFFFu}) {
            std::vector<uint8_t> dst(n, 0xEE);
            EXPECT_TRUE(rescale(src.data(), dst.data(), 7, 5, 7, 5, f, mode, kWhole));
            EXPECT_EQ(dst, src) << formatName(f) << " mode " << mode;
        }
    }
}

TEST(Rescale, GrayHalvingDoublingAndNearest) {
    // Two rows of four pixels. The left block sums to 1 + 2 + 5 + 6 = 14 and the right one to 3 +
    // 4 + 7 + 8 = 22; a quarter of each, rounded down, is 3 and 5. Rounding to nearest would give
    // 4 and 6.
    const uint8_t rows[] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t half[2] = {};
    EXPECT_TRUE(rescale(rows, half, 4, 2, 2, 1, FORMAT_GRAY8, INTERPOLATION_LINEAR, kWhole));
    EXPECT_EQ(half[0], 3);
    EXPECT_EQ(half[1], 5);

    // Enlarging 3 to 6 gives a step of 0.5 and a start of 0.25, so the positions 0.25, 0.75, 1.25
    // and so on truncate to 0, 0, 1, 1, 2, 2.
    const uint8_t three[] = {10, 20, 30};
    uint8_t six[6] = {};
    EXPECT_TRUE(rescale(three, six, 3, 1, 6, 1, FORMAT_GRAY8, INTERPOLATION_NEAREST, kWhole));
    EXPECT_EQ(std::vector<uint8_t>(six, six + 6), (std::vector<uint8_t>{10, 10, 20, 20, 30, 30}));

    // An exact ratio of 2 samples at offset 1 within each pair, hence 10, 30, 50 and not 0, 20,
    // 40.
    const uint8_t ramp[] = {0, 10, 20, 30, 40, 50};
    uint8_t picked[3] = {};
    EXPECT_TRUE(rescale(ramp, picked, 6, 1, 3, 1, FORMAT_GRAY8, INTERPOLATION_NEAREST, kWhole));
    EXPECT_EQ(std::vector<uint8_t>(picked, picked + 3), (std::vector<uint8_t>{10, 30, 50}));

    // A non-integer ratio accumulates the step from half a step.
    const std::vector<uint8_t> src = randomBytes(17 * 11, 1);
    std::vector<uint8_t> dst(7 * 5);
    EXPECT_TRUE(rescale(src.data(), dst.data(), 17, 11, 7, 5, FORMAT_GRAY8, INTERPOLATION_NEAREST, kWhole));
    EXPECT_EQ(dst, bruteNearest(src.data(), 17, 11, 7, 5));
}

TEST(Rescale, GrayLinearHalvingReadsTheRegion) {
    // Region (2, 1)-(6, 3) of an 8 x 4 plane: its 4 x 2 pixels halve to 2 x 1.
    const std::vector<uint8_t> src = randomBytes(32, 2);
    uint8_t out[2] = {};
    // The ratio has to come from the region and not from the plane: 4 x 2 to 2 x 1 is a halving,
    // while 8 x 4 to 2 x 1 would be a reduction by four.
    EXPECT_TRUE(rescale(src.data(), out, 8, 4, 2, 1, FORMAT_GRAY8, INTERPOLATION_LINEAR, Rect16(2, 1, 6, 3)));
    for (int x = 0; x < 2; ++x) {
        // Rows 1 and 2 of the 8-wide plane start at bytes 8 and 16, and the region's left edge
        // adds 2. Output pixel 1 therefore averages bytes 12, 13, 20 and 21.
        const int a = src[8 + 2 + 2 * x], b = src[8 + 3 + 2 * x], c = src[16 + 2 + 2 * x], d = src[16 + 3 + 2 * x];
        EXPECT_EQ(out[x], (a + b + c + d) >> 2);
    }
}

TEST(Rescale, GrayModesMatchTheirKernels) {
    const std::vector<uint8_t> src = randomBytes(64 * 48, 3);
    // The matrix takes rows before columns, the reverse of rescale's width-first arguments. It
    // also wants a non-const pointer, so the constness is cast away for a view that is itself
    // const and serves only as input.
    const qor::matrix<uint8_t> in(48, 64, const_cast<uint8_t*>(src.data()));
    // Edge-preserving halving.
    std::vector<uint8_t> got(32 * 24), want(32 * 24);
    qor::matrix<uint8_t> wantView(24, 32, want.data());
    EXPECT_TRUE(rescale(src.data(), got.data(), 64, 48, 32, 24, FORMAT_GRAY8, INTERPOLATION_EDGE_PRESERVING, kWhole));
    // The 0.5f has to equal the parameter rescale hands to this kernel; a change on one side alone
    // breaks the byte comparison below.
    ASSERT_TRUE(downscaleEdgePreserving2x(in, wantView, 0.5f));
    EXPECT_EQ(got, want);
    // Area mean over 4 x 4 blocks, against brute force.
    std::vector<uint8_t> area(16 * 12);
    EXPECT_TRUE(rescale(src.data(), area.data(), 64, 48, 16, 12, FORMAT_GRAY8, INTERPOLATION_AREA, kWhole));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            // The expected mean is the truncated sum / 16, so a kernel that rounds to nearest
            // would fail on many blocks.
            int sum = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) sum += src[(4 * y + i) * 64 + 4 * x + j];
            ASSERT_EQ(area[y * 16 + x], sum / 16);
        }
    // Linear at another ratio is the bilinear kernel.
    std::vector<uint8_t> linear(40 * 30), bilinear(40 * 30);
    EXPECT_TRUE(rescale(src.data(), linear.data(), 64, 48, 40, 30, FORMAT_GRAY8, INTERPOLATION_LINEAR, kWhole));
    resizeBilinearGray(src.data(), bilinear.data(), 64, 48, 40, 30);
    EXPECT_EQ(linear, bilinear);
}

// The fallback depends on the sizes as well as the mode: gray area scaling succeeds for 64 x 48 to
// 16 x 12 above, yet the 4 x 4 to 8 x 6 enlargement here drops to nearest. The YUV420SP message
// prints the mode as a signed number, so 0xFFFFFFFF appears as -1.
TEST(Rescale, UnsupportedModesFallBackToNearestWithAnInfoLine) {
    LogCapture log;
    struct Case {
        ImageFormat format;
        int sW, sH, dW, dH;
        uint32_t mode;
        const char* message;
    } cases[] = {
        {FORMAT_GRAY8, 4, 4, 8, 6, INTERPOLATION_AREA, "Not supported grayscale image scaling type, apply nearest\n"},
        {FORMAT_GRAY8, 4, 4, 8, 6, INTERPOLATION_SPARSE_BOX,
         "Not supported grayscale image scaling type, apply nearest\n"},
        {FORMAT_GRAY8, 9, 7, 4, 3, 17, "Not supported grayscale image scaling type, apply nearest\n"},
        {FORMAT_RGBA32, 9, 7, 4, 3, INTERPOLATION_EDGE_PRESERVING,
         "Not supported RGBA32 image scaling type, apply nearest\n"},
        {FORMAT_ARGB32, 4, 4, 8, 8, INTERPOLATION_AREA, "Not supported RGBA32 image scaling type, apply nearest\n"},
        {FORMAT_YUV420SP, 8, 8, 4, 6, INTERPOLATION_SPARSE_BOX,
         "ImageInterpolationFlag (4) for FORMAT_YUV420SP scaling. Nearest is used\n"},
        {FORMAT_YUV420SP, 8, 8, 6, 6, 0xFFFFFFFFu,
         "ImageInterpolationFlag (-1) for FORMAT_YUV420SP scaling. Nearest is used\n"},
    };
    for (const Case& c : cases) {
        // The seed is unsigned, so for mode 0xFFFFFFFF adding 5 wraps round to 4, which is well
        // defined.
        const std::vector<uint8_t> src = randomBytes(imageBufferSize(c.format, c.sW, c.sH), c.mode + 5);
        const size_t n = imageBufferSize(c.format, c.dW, c.dH);
        // The two buffers start with different values, so a byte that neither call writes makes
        // the comparison fail instead of matching by accident.
        std::vector<uint8_t> got(n, 1), nearest(n, 2);
        // Lines from the previous case must go first, or the count of exactly one would include
        // them.
        log.clear();
        EXPECT_TRUE(rescale(src.data(), got.data(), c.sW, c.sH, c.dW, c.dH, c.format, c.mode, kWhole));
        EXPECT_EQ(log.count("INFO|", c.message), 1u) << formatName(c.format) << " mode " << c.mode;
        // Mode 0 is the nearest reference. It runs after the log check, so whatever it logs cannot
        // affect the count.
        EXPECT_TRUE(rescale(src.data(), nearest.data(), c.sW, c.sH, c.dW, c.dH, c.format, 0, kWhole));
        EXPECT_EQ(got, nearest) << formatName(c.format) << " mode " << c.mode;
    }
}

TEST(Rescale, CellsWithoutResamplerReportFailureAndLeaveTheDestination) {
    LogCapture log;
    struct Case {
        ImageFormat format;
        uint32_t mode;
    } cases[] = {{FORMAT_YUV420P, 2}, {FORMAT_YUV420P, 4}, {FORMAT_YUV420P, 7}, {FORMAT_YVU9, 3},
                 {FORMAT_YVU9, 2},    {FORMAT_YV16, 1},    {FORMAT_ABGR32, 0},  {FORMAT_RGB24, 1},
                 {FORMAT_YUV420P_WIDE, 0}, {FORMAT_GRAY32, 0}};
    // The destination must differ in size from the source, since equal sizes would be copied and
    // reported as success for these formats too.
    for (const Case& c : cases) {
        const std::vector<uint8_t> src = randomBytes(imageBufferSize(c.format, 16, 16), 6);
        // The fill value is checked on every byte afterwards, which shows that the refusal comes
        // before any plane is written. A planar format must not end up with scaled luma and stale
        // chroma.
        std::vector<uint8_t> dst(imageBufferSize(c.format, 8, 6), 0x5A);
        EXPECT_FALSE(rescale(src.data(), dst.data(), 16, 16, 8, 6, c.format, c.mode, kWhole))
            << formatName(c.format) << " mode " << c.mode;
        for (uint8_t v : dst) ASSERT_EQ(v, 0x5A);
    }
    // A refusal is silent and told only by the return value, unlike the fallback to nearest, which
    // logs an info line and returns true.
    EXPECT_TRUE(log.lines.empty());
    // The getter reports no image for such a cell.
    EXPECT_FALSE(randomImage(FORMAT_YVU9, 16, 16, 7)->rescaled(8, 6, 0, 3));
}

TEST(Rescale, PlanarYuvModes) {
    const int sW = 16, sH = 12;
    // YUV420P halving: box on every plane.
    const std::vector<uint8_t> src = randomBytes(imageBufferSize(FORMAT_YUV420P, sW, sH), 8);
    std::vector<uint8_t> half(imageBufferSize(FORMAT_YUV420P, 8, 6));
    EXPECT_TRUE(rescale(src.data(), half.data(), sW, sH, 8, 6, FORMAT_YUV420P, INTERPOLATION_LINEAR, kWhole));
    std::vector<uint8_t> expected(half.size());
    // This kernel takes height before width, while resizeBilinearGray further down takes width
    // first. The final 1 asks for one halving.
    downscaleBoxPow2(src.data(), expected.data(), sH, sW, 1);
    // The 16 x 12 luma fills 192 bytes and each 8 x 6 chroma plane 48, so the second chroma plane
    // starts at 240. In the 8 x 6 result the luma takes 48 bytes and each 4 x 3 chroma plane 12,
    // which gives offsets 48 and 60.
    downscaleBoxPow2(src.data() + 192, expected.data() + 48, 6, 8, 1);
    downscaleBoxPow2(src.data() + 240, expected.data() + 60, 6, 8, 1);
    EXPECT_EQ(half, expected);

    // Bilinear planes at another ratio; chroma of unchanged size is copied.
    std::vector<uint8_t> other(imageBufferSize(FORMAT_YUV420P, 10, 8)), want(other.size());
    EXPECT_TRUE(rescale(src.data(), other.data(), sW, sH, 10, 8, FORMAT_YUV420P, INTERPOLATION_LINEAR, kWhole));
    resizeBilinearGray(src.data(), want.data(), 16, 12, 10, 8);
    // The 10 x 8 luma ends at byte 80 and each 5 x 4 chroma plane holds 20 bytes, so the planes
    // start at 80 and 100.
    resizeBilinearGray(src.data() + 192, want.data() + 80, 8, 6, 5, 4);
    resizeBilinearGray(src.data() + 240, want.data() + 100, 8, 6, 5, 4);
    EXPECT_EQ(other, want);
    // Growing the luma to 17 x 13 leaves the chroma at 8 x 6, because 17 >> 1 is 8 and 13 >> 1 is
    // 6. Both chroma planes, 96 bytes together, must then come through unchanged.
    std::vector<uint8_t> sameChroma(imageBufferSize(FORMAT_YUV420P, 17, 13));
    EXPECT_TRUE(rescale(src.data(), sameChroma.data(), sW, sH, 17, 13, FORMAT_YUV420P, INTERPOLATION_LINEAR, kWhole));
    EXPECT_EQ(0, std::memcmp(sameChroma.data() + 17 * 13, src.data() + 192, 96));

    // Area falls back to nearest planes when refused (an enlargement).
    std::vector<uint8_t> area(imageBufferSize(FORMAT_YUV420P, 20, 14)), nearest(area.size());
    EXPECT_TRUE(rescale(src.data(), area.data(), sW, sH, 20, 14, FORMAT_YUV420P, INTERPOLATION_AREA, kWhole));
    resizeNearestPlanar(src.data(), nearest.data(), sW, sH, 20, 14, FORMAT_YUV420P);
    EXPECT_EQ(area, nearest);
}

TEST(Rescale, Yuv420spAreaWorksOnLumaUAndV) {
    const std::vector<uint8_t> src = randomBytes(imageBufferSize(FORMAT_YUV420SP, 16, 16), 9);
    std::vector<uint8_t> dst(imageBufferSize(FORMAT_YUV420SP, 4, 4));
    EXPECT_TRUE(rescale(src.data(), dst.data(), 16, 16, 4, 4, FORMAT_YUV420SP, INTERPOLATION_AREA, kWhole));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            int sum = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) sum += src[(4 * y + i) * 16 + 4 * x + j];
            ASSERT_EQ(dst[y * 4 + x], sum / 16);
        }
    // Chroma: 8 x 8 pairs to 2 x 2 pairs, U and V apart.
    for (int r = 0; r < 2; ++r)
        for (int q = 0; q < 2; ++q)
            for (int k = 0; k < 2; ++k) {
                // The chroma starts at byte 256 and its rows are 16 bytes long, 8 pairs each; k
                // selects the byte within a pair. For r = 1, q = 1, k = 0 the block begins at 256
                // + 64 + 8 = 328 and its mean lands in byte 16 + 4 + 2 = 22. Averaging
                // neighbouring bytes instead would mix U with V.
                int sum = 0;
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) sum += src[256 + (4 * r + i) * 16 + 2 * (4 * q + j) + k];
                ASSERT_EQ(dst[16 + r * 4 + 2 * q + k], sum / 16);
            }
}

// An enlargement of YUV420SP data is sampled nearest on luma and chroma pairs
// (the bilinear kernel only reduces, and pyramid doublings are gray).
TEST(Rescale, Yuv420spEnlargementIsNearestOnTheYuvBuffer) {
    ImagePtr frame = randomImage(FORMAT_YUV420SP, 8, 6, 10);
    for (uint32_t mode : {0u, 1u, 2u, 5u}) {
        LogCapture log;
        // The sizes cover an exact doubling, a ratio that is not whole, the unchanged size, and an
        // odd width where 33 >> 1 leaves 16 chroma pairs per row.
        for (auto size : std::vector<std::pair<int, int>>{{16, 12}, {12, 8}, {8, 6}, {33, 20}}) {
            ImagePtr up = frame->rescaled(size.first, size.second, 0, mode);
            ASSERT_TRUE(up) << mode;
            ASSERT_EQ(up->format(), FORMAT_YUV420SP);
            const int w = size.first, h = size.second;
            std::vector<uint8_t> luma(size_t(w) * h), pairs(size_t(w >> 1) * (h >> 1) * 2);
            resizeNearest(frame->data(), luma.data(), 8, 6, w, h, 1);
            // The chroma is sampled as 2-byte elements, so U and V of a pair move together. The 8
            // x 6 frame has its 4 x 3 pairs right after 48 luma bytes.
            resizeNearest(frame->data() + 48, pairs.data(), 4, 3, w >> 1, h >> 1, 2);
            EXPECT_EQ(0, std::memcmp(up->data(), luma.data(), luma.size())) << mode << " " << w;
            EXPECT_EQ(0, std::memcmp(up->data() + luma.size(), pairs.data(), pairs.size())) << mode << " " << w;
        }
    }
}

TEST(Rescale, ComputeRescaledNearestThenLinear) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 256, 256, 11);
    // 256 >> 3 is 32, the last halving that does not fall below 30; a fourth would give 16 and
    // force the linear step to enlarge.
    ImagePtr r = image->rescaled(30, 30, 0, INTERPOLATION_NEAREST_THEN_LINEAR);
    ASSERT_TRUE(r);
    // d = 3: nearest to 32 x 32 (cached with the source), then bilinear to 30 x 30.
    std::vector<uint8_t> shrunk(32 * 32), want(30 * 30);
    resizeNearest(image->data(), shrunk.data(), 256, 256, 32, 32, 1);
    resizeBilinearGray(shrunk.data(), want.data(), 32, 32, 30, 30);
    EXPECT_EQ(bytesOf(r.get()), want);
    // The comparison is on bytes and not on image identity, so it pins the contents of the
    // intermediate, which must be the plain nearest reduction.
    ImagePtr cached = image->rescaled(32, 32, 0, INTERPOLATION_NEAREST);
    EXPECT_EQ(bytesOf(cached.get()), shrunk);
}

TEST(Rescale, WideFormatsGoThroughTheirPlainTwins) {
    ImagePtr wide = randomImage(FORMAT_YUV420SP_WIDE, 9, 7, 12);
    ImagePtr plain = wide->converted(FORMAT_YUV420SP);
    ASSERT_TRUE(plain) << "needs the wide layout converters";
    // The wide image must give the same bytes as converting to the plain format, scaling there and
    // converting back, and the result must keep the wide format.
    ImagePtr fromWide = wide->rescaled(4, 3, 0, INTERPOLATION_NEAREST);
    ASSERT_TRUE(fromWide);
    EXPECT_EQ(fromWide->format(), FORMAT_YUV420SP_WIDE);
    ImagePtr fromPlain = plain->rescaled(4, 3, 0, INTERPOLATION_NEAREST);
    ImagePtr back = fromPlain->converted(FORMAT_YUV420SP_WIDE);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytesOf(fromWide.get()), bytesOf(back.get()));
}

// ---- calculate ----

TEST(Calculate, ChecksSizesAndBoundsOnBothSides) {
    LogCapture log;
    // The first four rectangles have the right 4 x 3 size and each crosses one edge of the 10 x 8
    // source; the last two lie inside it and are wrong in one dimension. Each case therefore
    // breaks a single rule, and the expected message tells which.
    ImagePtr src = randomImage(FORMAT_GRAY8, 10, 8, 13);
    ImagePtr dst = createImage(nullptr, 4, 3, FORMAT_GRAY8);
    struct Case {
        Rect16 rect;
        const char* message;
    } cases[] = {
        {Rect16(8, 0, 12, 3), "subRect bounds out of src rect"},
        {Rect16(0, 6, 4, 9), "subRect bounds out of src rect"},
        {Rect16(-2, 0, 2, 3), "subRect bounds out of src rect"},
        {Rect16(0, -1, 4, 2), "subRect bounds out of src rect"},
        {Rect16(0, 0, 5, 3), "subRect size not equal destination size"},
        {Rect16(0, 0, 4, 2), "subRect size not equal destination size"},
    };
    // The snapshot is compared after all the refused calls, so a check that ran only after some
    // rows had been copied would show.
    const std::vector<uint8_t> before = bytesOf(dst.get());
    for (const Case& c : cases) {
        log.clear();
        EXPECT_FALSE(calculate(src.get(), dst.get(), c.rect)) << c.rect.x0 << "," << c.rect.y0;
        EXPECT_TRUE(log.has("ERROR|", c.message)) << c.message;
        // The four-byte variant must refuse the same rectangles. It runs after the log check, so
        // the message tested above belongs to the first call.
        EXPECT_FALSE(calculate(src.get(), dst.get(), c.rect, FourBytePixels()));
    }
    EXPECT_EQ(bytesOf(dst.get()), before);
    // The right and bottom edges are exclusive, so x1 = 10 and y1 = 8 are still valid for a 10 x 8
    // source. The last pixel copied is byte 7 * 10 + 9 = 79, the final one.
    EXPECT_TRUE(calculate(src.get(), dst.get(), Rect16(6, 5, 10, 8)));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(dst->data()[y * 4 + x], src->data()[(y + 5) * 10 + x + 6]);
}

TEST(Calculate, FourBytePixelsAndFormatChecks) {
    LogCapture log;
    ImagePtr src = randomImage(FORMAT_RGBA32, 9, 5, 14);
    ImagePtr dst = createImage(nullptr, 3, 2, FORMAT_RGBA32);
    // This rectangle also ends exactly at the source's corner. Each row is 3 pixels or 12 bytes,
    // and the second starts at (4 * 9 + 6) * 4 = 168, ending at 180, the size of the source.
    EXPECT_TRUE(calculate(src.get(), dst.get(), Rect16(6, 3, 9, 5), FourBytePixels()));
    for (int y = 0; y < 2; ++y) EXPECT_EQ(0, std::memcmp(dst->data() + 12 * y, src->data() + ((y + 3) * 9 + 6) * 4, 12));
    log.clear();
    // Shifted right by one pixel, the rectangle keeps its 3 x 2 size, so only the bounds check can
    // report it.
    EXPECT_FALSE(calculate(src.get(), dst.get(), Rect16(7, 3, 10, 5), FourBytePixels()));
    EXPECT_TRUE(log.has("subRect bounds out of src rect"));
    // Mismatched formats would copy chroma or pixels past the destination.
    ImagePtr gray = createImage(nullptr, 3, 2, FORMAT_GRAY8);
    // The rectangle fits both images, but 3 x 2 pixels of four bytes need 24 bytes and the gray
    // destination holds 6.
    EXPECT_FALSE(calculate(src.get(), gray.get(), Rect16(0, 0, 3, 2), FourBytePixels()));
    ImagePtr yuv = randomImage(FORMAT_YUV420P, 8, 8, 15);
    ImagePtr grayOut = createImage(nullptr, 4, 4, FORMAT_GRAY8);
    // A 4 x 4 YUV420P picture takes 24 bytes against the 16 of the gray destination, so the plain
    // copy and computeSubImage both have to compare formats and not only sizes.
    EXPECT_FALSE(calculate(yuv.get(), grayOut.get(), Rect16(0, 0, 4, 4)));
    EXPECT_FALSE(computeSubImage(yuv.get(), grayOut.get(), Rect16(0, 0, 4, 4)));
    EXPECT_FALSE(calculate(nullptr, grayOut.get(), Rect16(0, 0, 4, 4)));
}

// ---- workers ----

TEST(Workers, MeanCentered) {
    ImagePtr constant = createImage(nullptr, 5, 4, FORMAT_GRAY8);
    std::memset(constant->mutableData(), 77, 20);
    ImagePtr out = createImage(nullptr, 5, 4, FORMAT_GRAY8);
    ASSERT_TRUE(computeMeanCentered(constant.get(), out.get()));
    // With every pixel equal to the mean nothing is left but the offset, so the output is 128
    // whatever the constant was.
    for (uint8_t v : bytesOf(out.get())) EXPECT_EQ(v, 128);

    ImagePtr alternating = createImage(nullptr, 6, 2, FORMAT_GRAY8);
    for (int i = 0; i < 12; ++i) alternating->mutableData()[i] = i % 2 ? 255 : 0;
    ImagePtr out2 = createImage(nullptr, 6, 2, FORMAT_GRAY8);
    ASSERT_TRUE(computeMeanCentered(alternating.get(), out2.get()));
    // The mean is 127.5, and the outputs lie 64 either side of 128, about half of each pixel's
    // deviation.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out2->data()[i], i % 2 ? 192 : 64);
}

// Each entry is the sum of the pixels above and to the left of it, so the table has one more row
// and column than the image, with zeros first. For the pixels 1, 2, 3, 4 the last row is 0, 1 + 3
// = 4 and 1 + 2 + 3 + 4 = 10.
TEST(Workers, IntegralTableOfTwoByTwo) {
    const uint8_t px[] = {1, 2, 3, 4};
    ImagePtr src = createImage(px, 2, 2, FORMAT_GRAY8);
    ImagePtr table = createImage(nullptr, 3, 3, FORMAT_GRAY32);
    ASSERT_TRUE(computeIntegral(src.get(), table.get(), 0));
    const uint32_t* t = reinterpret_cast<const uint32_t*>(table->data());
    EXPECT_EQ(std::vector<uint32_t>(t, t + 9), (std::vector<uint32_t>{0, 0, 0, 0, 1, 3, 0, 4, 10}));
    // Radius 1: 5 x 5 with zero first two rows and columns, repeated last row and column.
    ImagePtr bordered = createImage(nullptr, 5, 5, FORMAT_GRAY32);
    ASSERT_TRUE(computeIntegral(src.get(), bordered.get(), 1));
    const uint32_t* b = reinterpret_cast<const uint32_t*>(bordered->data());
    EXPECT_EQ(std::vector<uint32_t>(b, b + 25), (std::vector<uint32_t>{0, 0, 0,  0, 0,  0, 0, 0,  0,  0,  //
                                                                       0, 0, 1,  3, 3,  0, 0, 4,  10, 10, //
                                                                       0, 0, 4, 10, 10}));
    EXPECT_FALSE(computeIntegral(src.get(), table.get(), 1)) << "destination of the wrong size";
}

TEST(Workers, FilteredNormalizedShiftsArithmetically) {
    // A GRAY32 pixel is used here as two signed 16-bit values, so a 2 x 1 image holds the four
    // test numbers.
    ImagePtr gradient = createImage(nullptr, 2, 1, FORMAT_GRAY32);
    int16_t* g = reinterpret_cast<int16_t*>(gradient->mutableData());
    g[0] = -17;
    g[1] = 17;
    g[2] = -32768;
    g[3] = 7;
    ImagePtr out = createImage(nullptr, 2, 1, FORMAT_GRAY32);
    ASSERT_TRUE(computeFilteredNormalized(gradient.get(), out.get(), 1));
    const int16_t* o = reinterpret_cast<const int16_t*>(out->data());
    // The expected values correspond to a right shift by 3 that rounds towards minus infinity: -17
    // / 8 is -2.125 and becomes -3, where integer division would give -2. The most negative input,
    // -32768, becomes -4096 with its sign kept.
    EXPECT_EQ(o[0], -3);
    EXPECT_EQ(o[1], 2);
    EXPECT_EQ(o[2], -4096);
    EXPECT_EQ(o[3], 0);
}

TEST(Workers, BlurredRgbaKeepsAlpha) {
    ImagePtr src = randomImage(FORMAT_BGRA32, 6, 6, 16);
    ImagePtr dst = createImage(nullptr, 6, 6, FORMAT_BGRA32);
    // The 144 bytes are preset so that an alpha byte the worker leaves unwritten would keep 0xAB.
    // The loop covers all 36 pixels, so border pixels must carry their alpha over too.
    std::memset(dst->mutableData(), 0xAB, 144);
    ASSERT_TRUE(computeBlurredRgba(src.get(), dst.get(), 1, 2.0f));
    for (int i = 0; i < 36; ++i) ASSERT_EQ(dst->data()[4 * i + 3], src->data()[4 * i + 3]);
}

TEST(Workers, MakeEmptyImage) {
    ImagePtr image = makeEmptyImage(ImageSize(7, 3), FORMAT_YUV420P);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format(), FORMAT_YUV420P);
    EXPECT_EQ(image->width(), 7);
    // The returned ImagePtr is the only owner, so the count must be exactly 1; an extra reference
    // here would keep the image alive after its last user lets go.
    EXPECT_EQ(image->refCount, 1u);
    // Capacity is only bounded from below, so the buffer may be larger than the format needs.
    EXPECT_GE(image->buffer()->capacity, imageBufferSize(FORMAT_YUV420P, 7, 3));
}
