// Line drawing, image difference, pyramid level counts and sharpness.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "image_test_helpers.h"

using namespace media;
using imagetest::LogCapture;

namespace {

// The image is read as one byte per pixel with rows exactly width bytes apart, so this fits
// FORMAT_GRAY8 images only. Being a set, the result shows neither painting order nor a pixel
// painted twice; a nonzero byte of whatever value counts as painted.
std::set<std::pair<int, int>> paintedPixels(const Image* image) {
    std::set<std::pair<int, int>> painted;
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x)
            if (image->data()[y * image->width() + x]) painted.insert({x, y});
    return painted;
}

// The local vector ends with this call, which works because createImage copies the pixels it is
// given. The zeros are passed explicitly since paintedPixels takes a nonzero byte for paint.
ImagePtr blackGray(int w, int h) {
    std::vector<uint8_t> zeros(size_t(w) * h, 0);
    return createImage(zeros.data(), uint16_t(w), uint16_t(h), FORMAT_GRAY8);
}

const uint32_t kWhite = 0xFF0000FFu;  // alpha 255, byte 0 = 255

}  // namespace

TEST(DrawLine, PaintsTheExpectedPixels) {
    using P = std::set<std::pair<int, int>>;
    // Each case gets a fresh 6 x 6 image. Thickness adds pixels only towards larger y on flat
    // lines and larger x on steep ones, so the line is not centred. Halves round up in both
    // directions of travel: from (0,0) to (4,2), x = 1 gives y = 0.5 and paints row 1, x = 3 gives
    // 1.5 and paints row 2.
    struct Case {
        Point16 from, to;
        int thickness;
        P pixels;
    } cases[] = {
        {Point16(0, 0), Point16(3, 0), 1, P{{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {Point16(0, 0), Point16(3, 0), 2, P{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {Point16(3, 0), Point16(0, 0), 1, P{{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {Point16(2, 2), Point16(2, 2), 1, P{{2, 2}}},
        {Point16(0, 0), Point16(4, 2), 1, P{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {Point16(4, 2), Point16(0, 0), 1, P{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        // Steep: walks y, runs grow to the right.
        {Point16(1, 0), Point16(1, 3), 2, P{{1, 0}, {2, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}}},
        {Point16(2, 4), Point16(0, 0), 1, P{{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
        // Parts outside the image are skipped.
        {Point16(-3, 1), Point16(2, 1), 1, P{{0, 1}, {1, 1}, {2, 1}}},
        {Point16(0, 5), Point16(5, 5), 3, P{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}},
        {Point16(0, 0), Point16(3, 0), 0, P{}},
    };
    for (const Case& c : cases) {
        ImagePtr image = blackGray(6, 6);
        // Success means the line was accepted, not that it left paint: the case of thickness 0
        // returns true with an empty pixel set.
        EXPECT_TRUE(image->drawLine(c.from, c.to, kWhite, c.thickness));
        EXPECT_EQ(paintedPixels(image.get()), c.pixels)
            << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y << " t" << c.thickness;
    }
}

TEST(DrawLine, BlendsByAlpha) {
    const uint8_t rgba[4] = {10, 20, 30, 40};
    ImagePtr image = createImage(rgba, 1, 1, FORMAT_RGBA32);
    ASSERT_TRUE(image->drawLine(Point16(0, 0), Point16(0, 0), 0xFF0000FFu, 1));
    EXPECT_EQ(imagetest::bytesOf(image.get()), std::vector<uint8_t>({255, 0, 0, 255}));

    // With alpha 0 the three colour bytes keep their old values, yet the fourth byte still goes
    // from 40 to 255: drawing makes the pixel opaque whatever the alpha of the line.
    ImagePtr transparent = createImage(rgba, 1, 1, FORMAT_RGBA32);
    ASSERT_TRUE(transparent->drawLine(Point16(0, 0), Point16(0, 0), 0x00FFFFFFu, 1));
    EXPECT_EQ(imagetest::bytesOf(transparent.get()), std::vector<uint8_t>({10, 20, 30, 255}));

    ImagePtr gray = blackGray(1, 1);
    // A one-byte pixel takes byte 0 of the colour, here 0xFF, at the weight 0x80 = 128; the black
    // background adds nothing.
    ASSERT_TRUE(gray->drawLine(Point16(0, 0), Point16(0, 0), 0x800000FFu, 1));
    EXPECT_EQ(gray->data()[0], 127);  // (128 * 255) >> 8

    // Three-byte pixels: every channel blended, alpha 128 -> weight 128.
    const uint8_t rgb[3] = {200, 100, 0};
    ImagePtr three = createImage(rgb, 1, 1, FORMAT_RGB24);
    ASSERT_TRUE(three->drawLine(Point16(0, 0), Point16(0, 0), 0x80FF0010u, 1));
    // The colour 0x80FF0010 has byte 0 = 16, byte 1 = 0 and byte 2 = 255. Both weights are 128, so
    // the results are 27648 >> 8 = 108, 12800 >> 8 = 50 and 32640 >> 8 = 127. The shift truncates.
    EXPECT_EQ(imagetest::bytesOf(three.get()),
              std::vector<uint8_t>({uint8_t((128 * 0x10 + 200 * 128) >> 8), uint8_t((100 * 128) >> 8),
                                    uint8_t((128 * 255) >> 8)}));
}

TEST(DrawLine, RefusesFarEndPointsAndMissingPixels) {
    LogCapture log;
    ImagePtr image = blackGray(100, 50);
    image->dirty = 0;
    // End points may lie up to one image width outside on either side: for width 100, x = -100 and
    // x = 199 are still accepted, while x = 200 below is refused.
    EXPECT_TRUE(image->drawLine(Point16(-100, 0), Point16(199, 49), kWhite, 1));
    EXPECT_FALSE(image->drawLine(Point16(200, 0), Point16(0, 0), kWhite, 1));
    EXPECT_TRUE(log.has("ERROR|", "drawLine: Line is out of bounds (line: 200,0--0,0, image: 100 x 50).\n"));
    EXPECT_FALSE(image->drawLine(Point16(0, 0), Point16(0, -101), kWhite, 1));
    EXPECT_EQ(image->dirty, 1);  // marked changed before the test

    log.clear();
    // An image of 0 x 0 has a null data pointer, so this call must end in the check for pixels and
    // not in a write.
    ImagePtr none = createImage(nullptr, 0, 0, FORMAT_GRAY8);
    EXPECT_FALSE(none->drawLine(Point16(0, 0), Point16(1, 1), kWhite, 1));
    EXPECT_TRUE(log.has("ERROR|", "drawLine: Data absent.\n"));
}

TEST(DrawLine, FormatsWithoutChannelCountPaintNothing) {
    LogCapture log;
    ImagePtr yuv = imagetest::randomImage(FORMAT_YUV420SP, 4, 4, 1);
    const auto before = imagetest::bytesOf(yuv.get());
    // A format whose channel count is unknown is not a failure to the caller: the return value is
    // true, and only the log and the unchanged bytes show that nothing was drawn.
    EXPECT_TRUE(yuv->drawLine(Point16(0, 0), Point16(3, 3), kWhite, 1));
    EXPECT_EQ(imagetest::bytesOf(yuv.get()), before);
    EXPECT_TRUE(log.has("Incorrect image format. Checking channels number failed."));
}

TEST(DrawLine, WritesThroughCopyOnWrite) {
    ImagePtr frame = blackGray(4, 4);
    ImagePtr other = createImage(nullptr, 4, 4, FORMAT_GRAY8);
    // From here both images share one pixel buffer. The line drawn through other must first give
    // it a buffer of its own, or the four white pixels would appear in frame as well.
    other->adoptBuffer(frame.get());
    ASSERT_TRUE(other->drawLine(Point16(0, 0), Point16(3, 0), kWhite, 1));
    EXPECT_TRUE(paintedPixels(frame.get()).empty());
    EXPECT_EQ(paintedPixels(other.get()).size(), 4u);
}

TEST(ImageRmsDifference, IdentitiesAndKnownValues) {
    ImagePtr a = imagetest::randomImage(FORMAT_GRAY8, 33, 17, 1);
    ImagePtr b = cloneImage(a.get());
    EXPECT_EQ(imageRmsDifference(a.get(), b.get()), 0.0f);
    ImagePtr zeros = blackGray(8, 8);
    std::vector<uint8_t> ones(64, 255);
    ImagePtr full = createImage(ones.data(), 8, 8, FORMAT_GRAY8);
    // The root mean square is divided by 255, so black against white, the largest difference two
    // bytes can have, gives exactly 1.
    EXPECT_FLOAT_EQ(imageRmsDifference(zeros.get(), full.get()), 1.0f);
    // Symmetric and equal to the plain definition.
    ImagePtr c = imagetest::randomImage(FORMAT_GRAY8, 33, 17, 2);
    double sum = 0;
    for (int i = 0; i < 33 * 17; ++i) sum += std::pow(double(a->data()[i]) - c->data()[i], 2);
    // The reference is computed in double and the measure returns a float, hence a tolerance here.
    // The symmetry check below can be exact, because swapping the images only changes the sign of
    // differences that are then squared.
    EXPECT_NEAR(imageRmsDifference(a.get(), c.get()), std::sqrt(sum / (33 * 17)) / 255, 1e-6);
    EXPECT_EQ(imageRmsDifference(a.get(), c.get()), imageRmsDifference(c.get(), a.get()));
    // Formats do not matter: a YUV420SP frame against its gray plane.
    ImagePtr frame = imagetest::randomImage(FORMAT_YUV420SP, 8, 8, 3);
    // The first 8 x 8 bytes of a YUV420SP frame are its gray plane, so the copy made here holds
    // just those 64 bytes. A result of 0 shows that the chroma bytes behind them are not compared.
    ImagePtr plane = createImage(frame->data(), 8, 8, FORMAT_GRAY8);
    EXPECT_EQ(imageRmsDifference(frame.get(), plane.get()), 0.0f);
}

TEST(ImageRmsDifference, EmptyImagesAreEqualAndMismatchesRefused) {
    ImagePtr e1 = createImage(nullptr, 0, 0, FORMAT_GRAY8);
    ImagePtr e2 = createImage(nullptr, 0, 0, FORMAT_GRAY8);
    // Two images without pixels count as equal. The mean over zero pixels would otherwise be 0 /
    // 0.
    EXPECT_EQ(imageRmsDifference(e1.get(), e2.get()), 0.0f);

    LogCapture log;
    ImagePtr big = blackGray(10, 10);
    ImagePtr small = blackGray(10, 9);
    // Reading 100 bytes of a 90-byte image would overrun it.
    EXPECT_EQ(imageRmsDifference(big.get(), small.get()), 1.0f);
    // A refusal returns 1, the same value as the greatest real difference, so a caller comparing
    // against a threshold treats unusable input as different. Only the error in the log tells the
    // two apart.
    EXPECT_EQ(imageRmsDifference(small.get(), big.get()), 1.0f);
    EXPECT_EQ(imageRmsDifference(big.get(), nullptr), 1.0f);
    // The unnamed format yields an image with a size of 10 x 10 but a null data pointer, so
    // matching sizes alone do not permit the comparison.
    EXPECT_EQ(imageRmsDifference(big.get(), createImage(nullptr, 10, 10, ImageFormat(0x3)).get()), 1.0f);
    EXPECT_EQ(log.count("ERROR|"), 4u);
}

TEST(LevelCounts, BySizeAndByArea) {
    // Each side is divided by its minimum plus one, the larger quotient decides, and its bit
    // length is the count: 640 / 41 = 15 and 480 / 41 = 11, both four bits long.
    EXPECT_EQ(levelCountForSize(640, 480, 40, 40), 4);
    // A negative minimum takes that side out of the decision: only 480 / 30 = 16 remains, which
    // has five bits.
    EXPECT_EQ(levelCountForSize(640, 480, -1, 29), 5);
    EXPECT_EQ(levelCountForSize(100, 100, -1, -1), 0);
    EXPECT_EQ(levelCountForSize(100, 1, 0, -1), 7);  // quotient 100
    EXPECT_EQ(levelCountForSize(0, 0, 5, 5), 0);
    EXPECT_EQ(levelCountForSize(-50, -50, 1, 1), 0);
    // The bit length of every quotient up to 5000 against a plain count.
    for (int q = 0; q <= 5000; ++q) {
        int bits = 0;
        while ((q >> bits) > 0) ++bits;
        // A minimum of 0 divides by one, so q itself is the quotient; the height of 0 contributes
        // a quotient of 0 and never wins.
        ASSERT_EQ(levelCountForSize(q, 0, 0, 0), bits) << q;
    }
    EXPECT_EQ(levelCountForSize(INT32_MAX, 0, 0, -1), 31);

    // A level quarters the area, so the quotient loses two bits at a time: 10000 / 100 = 100, then
    // 25, 6, 1, 0 gives four levels.
    EXPECT_EQ(levelCountForArea(10000, 99), 4);
    // Unlike the minimum side, a minimum area of 0 does not divide by one; it gives no levels at
    // all.
    EXPECT_EQ(levelCountForArea(10000, 0), 0);
    EXPECT_EQ(levelCountForArea(0, 10), 0);
    EXPECT_EQ(levelCountForArea(50, 99), 0);
    EXPECT_EQ(levelCountForArea(100, 99), 1);

    ImagePtr image = createImage(nullptr, 640, 480, FORMAT_GRAY8);
    EXPECT_EQ(image->pyramidLevelCount(40, 40), 4);
    EXPECT_EQ(image->pyramidLevelCount(400, -1), 1);
    EXPECT_EQ(image->pyramidLevelCountByArea(3000), 4);  // 307200 / 3001 = 102 -> 25, 6, 1, 0
    EXPECT_EQ(createImage(nullptr, 0, 0, FORMAT_GRAY8)->pyramidLevelCount(1, 1), 0);
}

namespace {

// Sharpness from its definition with sums of type T, each pixel's products
// added one at a time: in double precision, or in single precision as the
// measure rounds its sums.
template <typename T>
double referenceSharpness(const Image* image, Rect16 rect) {
    const int w = image->width(), h = image->height();
    // Each gradient reads the neighbours on both sides, so the border of the image must be left
    // out before rect is applied. This also clips rectangles that reach beyond the image.
    Rect16 r(1, 1, w - 2, h - 2);
    r.intersect(rect);
    T sxx = 0, sxy = 0, syy = 0;
    const uint8_t* p = image->data();
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const int gx = int(p[y * w + x + 1]) - p[y * w + x - 1];
            const int gy = int(p[(y + 1) * w + x]) - p[(y - 1) * w + x];
            // A product is at most 255 * 255 = 65025, which a float holds exactly. With T = float,
            // rounding can therefore only enter through the additions, and their order fixes the
            // result.
            sxx += T(gx * gx);
            sxy += T(gx * gy);
            syy += T(gy * gy);
        }
    // This is the squared trace minus twice the determinant of the matrix of gradient sums, which
    // equals the sum of the squares of its two eigenvalues.
    const T v = (sxx + syy) * (sxx + syy) - T(2) * (sxx * syy - sxy * sxy);
    const double n = double(r.width()) * r.height();
    double big = n * n * 45000.0;
    // The ceiling grows with whole multiples of 2304 pixels, up to a factor of 16: 4607 pixels
    // still give a factor of 1, 4608 give 2, and from 36864 on it stays at 16.
    const long q = long(n) / 2304;
    if (q >= 1) big *= std::min(q, 16L);
    // Without interior pixels both big and v are 0, and the comparison with <= returns 1 before
    // the division could become 0 / 0.
    return big <= double(v) ? 1.0 : double(v) / big;
}

}  // namespace

TEST(MeasureSharpness, ConstantEmptyAndTextured) {
    std::vector<uint8_t> flat(64 * 64, 90);
    ImagePtr constant = createImage(flat.data(), 64, 64, FORMAT_GRAY8);
    EXPECT_EQ(measureSharpness(constant.get(), Rect16(0, 0, 64, 64)), 0.0f);
    EXPECT_EQ(measureSharpness(constant.get(), Rect16(70, 70, 80, 80)), 1.0f);  // no interior pixel
    // Column 0 belongs to the border, so a rectangle covering only that column has no interior
    // pixel either and gives 1, not the 0 of a flat area.
    EXPECT_EQ(measureSharpness(constant.get(), Rect16(0, 0, 1, 64)), 1.0f);

    // Faint texture, so that the measure stays below its ceiling of 1.
    auto faint = [](int w, int h, uint32_t seed, int amplitude) {
        ImagePtr image = imagetest::randomImage(FORMAT_GRAY8, w, h, seed);
        uint8_t* p = image->mutableData();
        // The remainder limits the bytes to 100 .. 100 + amplitude - 1, which keeps the gradients
        // small.
        for (int i = 0; i < w * h; ++i) p[i] = uint8_t(100 + p[i] % amplitude);
        return image;
    };
    for (uint32_t seed : {1u, 2u, 3u}) {
        ImagePtr noise = faint(160, 120, seed, 4 + 4 * int(seed));
        // The first rectangle begins above the image at y = -4 and must be clipped in the same way
        // by the measure and the reference.
        for (Rect16 r : {Rect16(16, -4, 144, 124), Rect16(0, 0, 160, 120), Rect16(10, 10, 20, 15)}) {
            const float s = measureSharpness(noise.get(), r);
            EXPECT_GE(s, 0.0f);
            EXPECT_LE(s, 1.0f);
            EXPECT_NEAR(s, referenceSharpness<double>(noise.get(), r),
                        1e-4 * std::max(1.0, referenceSharpness<double>(noise.get(), r)));
        }
    }
    // A blurred copy is less sharp than the original.
    ImagePtr noise = faint(64, 64, 9, 12);
    EXPECT_GT(measureSharpness(noise.get(), Rect16(0, 0, 64, 64)), 0.0f);
    EXPECT_LT(measureSharpness(noise.get(), Rect16(0, 0, 64, 64)), 1.0f);
    std::vector<uint8_t> smooth(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // A 5 x 5 mean over the neighbours that exist: a corner averages 9 values. Dividing by
            // 25 there would darken the edges and add gradients that the blur should remove.
            int sum = 0, n = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (x + dx >= 0 && x + dx < 64 && y + dy >= 0 && y + dy < 64) {
                        sum += noise->data()[(y + dy) * 64 + x + dx];
                        ++n;
                    }
            smooth[y * 64 + x] = uint8_t(sum / n);
        }
    ImagePtr blurred = createImage(smooth.data(), 64, 64, FORMAT_GRAY8);
    EXPECT_LT(measureSharpness(blurred.get(), Rect16(0, 0, 64, 64)), measureSharpness(noise.get(), Rect16(0, 0, 64, 64)));
}

// Exact values: the gradient sums pass 2^24 on the large frames, where each
// single-precision addition rounds, so a change of summation order shows.
TEST(MeasureSharpness, ValuesArePinned) {
    struct Case {
        int w, h, amplitude;
        uint32_t seed;
        Rect16 rect;
        float expected;
    };
    // The values, about 0.426, 0.716 and 0.0036, are written in hexadecimal so that no decimal
    // rounding enters. They also depend on the bytes randomImage yields for each seed, so changing
    // that generator moves them too.
    const Case cases[] = {
        {640, 480, 48, 4, Rect16(0, 0, 640, 480), 0x1.b42d6ep-2f},
        {640, 480, 56, 5, Rect16(20, 10, 600, 470), 0x1.6e9e68p-1f},
        {200, 200, 12, 6, Rect16(36, 36, 164, 164), 0x1.dcfb5p-9f},
    };
    for (const Case& c : cases) {
        ImagePtr image = imagetest::randomImage(FORMAT_GRAY8, c.w, c.h, c.seed);
        uint8_t* p = image->mutableData();
        for (int i = 0; i < c.w * c.h; ++i) p[i] = uint8_t(100 + p[i] % c.amplitude);
        const float s = measureSharpness(image.get(), c.rect);
        // Equality is intended: past 2^24 a float cannot hold every integer, for example 16777217
        // becomes 16777216, so a tolerance would hide a changed order of additions.
        EXPECT_EQ(s, c.expected) << c.w << "x" << c.h;
    }
}

// Every pixel's products added to single-precision sums one at a time (each
// addition rounded once): what the row sums and the blocks of products must
// give to the bit, on widths that leave remainders of eight and of the
// blocks; on the large rectangles of the stronger textures the sums pass
// 2^24 half to three quarters of the way down, below the ceiling of 1.
TEST(MeasureSharpness, EqualsThePixelByPixelSingleSums) {
    for (uint32_t seed : {7u, 8u, 9u})
        for (int amplitude : {6, 44, 52}) {
            ImagePtr image = imagetest::randomImage(FORMAT_GRAY8, 331, 211, seed);
            uint8_t* p = image->mutableData();
            for (int i = 0; i < 331 * 211; ++i) p[i] = uint8_t(100 + p[i] % amplitude);
            for (Rect16 r : {Rect16(0, 0, 331, 211), Rect16(37, 13, 166, 141), Rect16(5, 5, 12, 90),
                             Rect16(60, 40, 129, 41)}) {
                const float s = measureSharpness(image.get(), r);
                // The reference sums in float but divides in double, and is rounded to float once
                // at the end. The measure has to match that last rounding as well as the sums.
                EXPECT_EQ(s, float(referenceSharpness<float>(image.get(), r))) << seed << " " << amplitude << " " << r.x0;
            }
        }
}
