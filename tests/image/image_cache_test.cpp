// The derived-image cache: every getter's result, reuse of clean entries,
// recomputation after writes (in place when free, by replacement when held),
// take-over of unreferenced images, attached images and the size refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image_test_helpers.h"
#include "qor/Convolution.h"
#include "qor/Resampling.h"
#include "src/ImageFunctors.h"

using namespace media;
using imagetest::bytesOf;
using imagetest::LogCapture;
using imagetest::randomImage;

namespace {

// 2 x 2 truncating box average of a rows x cols plane.
std::vector<uint8_t> boxHalf(const uint8_t* p, int w, int h) {
    // Halving rounds down, so an odd last column or row is left out: 5 x 3 gives 2 x 1. The sum is
    // truncated, not rounded, so 1, 2, 2, 2 averages to 7 >> 2 = 1. Input rows are w apart even
    // when w is odd.
    std::vector<uint8_t> out(size_t(w / 2) * (h / 2));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
            out[size_t(y) * (w / 2) + x] = uint8_t((p[2 * y * w + 2 * x] + p[2 * y * w + 2 * x + 1] +
                                                    p[(2 * y + 1) * w + 2 * x] + p[(2 * y + 1) * w + 2 * x + 1]) >>
                                                   2);
    return out;
}

// Copies n bytes from offset on; the caller has to keep the range inside the image, as nothing is
// checked here.
std::vector<uint8_t> plane(const Image* image, size_t offset, size_t n) {
    return std::vector<uint8_t>(image->data() + offset, image->data() + offset + n);
}

// Callers pass temporary vectors that are gone after the statement, so this relies on createImage
// copying the bytes. The vector needs w * h of them.
ImagePtr grayFrom(const std::vector<uint8_t>& bytes, int w, int h) {
    return createImage(bytes.data(), uint16_t(w), uint16_t(h), FORMAT_GRAY8);
}

}  // namespace

// ---- conversions ----

TEST(ImageCache, GrayViewOfYuvSharesThePixelsAndIsRemadeEachTime) {
    ImagePtr frame = randomImage(FORMAT_YUV420SP, 8, 6, 1);
    ImagePtr first = frame->converted(FORMAT_GRAY8);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->format(), FORMAT_GRAY8);
    EXPECT_EQ(first->size(), frame->size());
    // The luma plane comes first in YUV420SP, so a gray image can point at the frame's own memory
    // and needs no copy.
    EXPECT_EQ(first->data(), frame->data());
    EXPECT_EQ(first->refCount, 2u);  // the caller and the cache

    ImagePtr second = frame->converted(FORMAT_GRAY8);
    ASSERT_TRUE(second);
    // first is still held, so its address cannot have been reused and a different pointer really
    // means a new object.
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second->data(), frame->data());
    EXPECT_EQ(first->refCount, 1u) << "the first view left the cache";
}

TEST(ImageCache, ConversionToOwnFormatSharesAndFormatZeroGivesNothing) {
    ImagePtr image = randomImage(FORMAT_RGBA32, 5, 3, 2);
    ImagePtr same = image->converted(FORMAT_RGBA32);
    ASSERT_TRUE(same);
    // The result may be another image object; what has to be shared is the buffer.
    EXPECT_EQ(same->data(), image->data());
    EXPECT_EQ(same->buffer(), image->buffer());
    EXPECT_FALSE(image->converted(FORMAT_NONE));
}

TEST(ImageCache, ComputedConversionIsCachedAndFollowsWrites) {
    ImagePtr image = randomImage(FORMAT_RGBA32, 7, 5, 3);
    ImagePtr gray = image->converted(FORMAT_GRAY8);
    ASSERT_TRUE(gray);
    const uint8_t* p = image->data();
    for (int i = 0; i < 35; ++i)
        ASSERT_EQ(gray->data()[i], uint8_t((19595 * p[4 * i] + 38470 * p[4 * i + 1] + 7471 * p[4 * i + 2] + 32768) >> 16));
    EXPECT_EQ(gray->dirty, 0);
    // The raw pointer outlives the handle because the cache still has its own reference. It serves
    // to recognise the object later.
    Image* object = gray.get();
    gray.reset();
    EXPECT_EQ(image->converted(FORMAT_GRAY8).get(), object);

    // After a write the free entry is recomputed into the same object.
    uint8_t* w = image->mutableData();
    std::memset(w, 0, 4 * 35);
    ImagePtr again = image->converted(FORMAT_GRAY8);
    EXPECT_EQ(again.get(), object);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(again->data()[i], 0);
}

// ---- pyramid levels ----

TEST(ImageCache, PyramidLevelsOfFiveByThree) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 5, 3, 4);
    ImagePtr level0 = image->pyramidLevel(0);
    // Level 0 is the image itself and not a copy, for which reason it also works for RGB24, a
    // format that cannot be halved.
    EXPECT_EQ(level0.get(), image.get());
    ImagePtr level1 = image->pyramidLevel(1);
    ASSERT_TRUE(level1);
    EXPECT_EQ(level1->width(), 2);
    EXPECT_EQ(level1->height(), 1);
    // 5 x 3 shrinks to 2 x 1: the fifth column and the third row take no part in the averages.
    EXPECT_EQ(bytesOf(level1.get()), boxHalf(image->data(), 5, 3));
    EXPECT_FALSE(image->pyramidLevel(2)) << "the next halving would be 1 x 0";
    EXPECT_FALSE(randomImage(FORMAT_RGB24, 8, 8, 5)->pyramidLevel(1));
    EXPECT_EQ(randomImage(FORMAT_RGB24, 8, 8, 5)->pyramidLevel(0)->format(), FORMAT_RGB24);
}

TEST(ImageCache, HalvingAveragesEveryPlaneOfEveryPyramidFormat) {
    const int w = 16, h = 16;
    for (ImageFormat f : {FORMAT_GRAY8, FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_YUV420P, FORMAT_YUV420SP,
                          FORMAT_YVU9}) {
        ImagePtr image = randomImage(f, w, h, 6 + f);
        ImagePtr half = image->pyramidLevel(1);
        ASSERT_TRUE(half) << formatName(f);
        EXPECT_EQ(half->format(), f);
        ASSERT_EQ(half->width(), w / 2);
        ASSERT_EQ(half->height(), h / 2);
        const uint8_t* s = image->data();
        const uint8_t* d = half->data();
        // For 4-byte pixels every byte is averaged on its own, alpha included, whatever the
        // channel order.
        if (bitsPerPixel(f) == 32) {
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x)
                    for (int c = 0; c < 4; ++c) {
                        auto at = [&](int yy, int xx) { return s[4 * (yy * w + xx) + c]; };
                        ASSERT_EQ(d[4 * (y * (w / 2) + x) + c],
                                  (at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) +
                                   at(2 * y + 1, 2 * x + 1)) >> 2)
                            << formatName(f);
                    }
            continue;
        }
        EXPECT_EQ(plane(half.get(), 0, 64), boxHalf(s, w, h)) << formatName(f);
        // Chroma starts right after the luma plane: after 256 bytes in the source and after 8 * 8
        // = 64 in the half.
        const uint8_t* sc = s + w * h;
        const uint8_t* dc = d + 64;
        if (f == FORMAT_YUV420P || f == FORMAT_YVU9) {
            // Two chroma planes of c x c halved: 8 -> 4 (4:2:0), 4 -> 2 (YVU9).
            const int c = f == FORMAT_YUV420P ? 8 : 4;
            for (int p = 0; p < 2; ++p)
                EXPECT_EQ(std::vector<uint8_t>(dc + p * (c / 2) * (c / 2), dc + (p + 1) * (c / 2) * (c / 2)),
                          boxHalf(sc + p * c * c, c, c))
                    << formatName(f) << " plane " << p;
        } else if (f == FORMAT_YUV420SP) {
            // Interleaved pairs: each byte of a pair averaged over 2 x 2 pairs.
            for (int r = 0; r < 4; ++r)
                for (int q = 0; q < 4; ++q)
                    for (int k = 0; k < 2; ++k) {
                        // A chroma row is 16 bytes, that is 8 pairs, so the horizontal neighbour
                        // of the same component is 2 bytes on. Averaging adjacent bytes would mix
                        // the two components.
                        auto at = [&](int rr, int qq) { return sc[rr * 16 + 2 * qq + k]; };
                        ASSERT_EQ(dc[r * 8 + 2 * q + k], (at(2 * r, 2 * q) + at(2 * r, 2 * q + 1) +
                                                          at(2 * r + 1, 2 * q) + at(2 * r + 1, 2 * q + 1)) >> 2);
                    }
        }
    }
}

TEST(ImageCache, DoublingOfYuv420spIsGrayAndDuplicatesLuma) {
    ImagePtr image = randomImage(FORMAT_YUV420SP, 4, 4, 7);
    ImagePtr up = image->pyramidLevel(-1);
    ASSERT_TRUE(up);
    // Enlarging keeps only the luma plane, so the result changes format, while halving the same
    // image keeps YUV420SP.
    EXPECT_EQ(up->format(), FORMAT_GRAY8);
    EXPECT_EQ(up->width(), 8);
    EXPECT_EQ(up->height(), 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(up->data()[y * 8 + x], image->data()[(y / 2) * 4 + x / 2]);

    ImagePtr gray = randomImage(FORMAT_GRAY8, 3, 2, 8);
    // Two doublings turn 3 x 2 into 12 x 8, with each source pixel filling a 4 x 4 block; hence
    // the division by 4 below.
    ImagePtr up2 = gray->pyramidLevel(-2);
    ASSERT_TRUE(up2);
    EXPECT_EQ(up2->width(), 12);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(up2->data()[y * 12 + x], gray->data()[(y / 4) * 3 + x / 4]);
}

TEST(ImageCache, LevelsLiveInTheCacheOfTheLevelBefore) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 32, 32, 9);
    // Asking for level 2 first also creates level 1 on the way, since each level is computed from
    // the one before it.
    ImagePtr level2 = image->pyramidLevel(2);
    ImagePtr level1 = image->pyramidLevel(1);
    ASSERT_TRUE(level1 && level2);
    // Level 2 is found as level 1's own first level, so both routes lead to one object and nothing
    // is computed twice.
    EXPECT_EQ(level1->pyramidLevel(1).get(), level2.get());
    EXPECT_EQ(bytesOf(level2.get()), boxHalf(level1->data(), 16, 16));
    // Down and up again: the doubling of level 1 lives in level 1's cache.
    EXPECT_EQ(level1->pyramidLevel(-1).get(), level1->pyramidLevel(-1).get());
}

TEST(ImageCache, StaleLevelIsRecomputedInPlaceWhenFreeAndReplacedWhenHeld) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 16, 16, 10);
    ImagePtr first = image->pyramidLevel(1);
    EXPECT_EQ(image->pyramidLevel(1).get(), first.get()) << "clean entry returned unchanged";
    Image* object = first.get();
    // Only the cache refers to the level now, which is the condition for recomputing it in place.
    // The raw pointer stays valid through the cache's reference.
    first.reset();

    // The stale mark is set when the pointer is requested, before the bytes change. It is only a
    // mark: the pixels are recomputed on the next request.
    std::memset(image->mutableData(), 40, 256);
    EXPECT_EQ(object->dirty, 1) << "a write marks the derived image";
    ImagePtr recomputed = image->pyramidLevel(1);
    EXPECT_EQ(recomputed.get(), object);
    EXPECT_EQ(recomputed->dirty, 0);
    for (uint8_t v : bytesOf(recomputed.get())) ASSERT_EQ(v, 40);

    // Held by the caller while stale: a new object; the held one keeps its pixels.
    std::memset(image->mutableData(), 80, 256);
    // recomputed is still held here, so overwriting it would change pixels under its holder. The
    // cache therefore has to build a new image.
    ImagePtr replaced = image->pyramidLevel(1);
    EXPECT_NE(replaced.get(), recomputed.get());
    for (uint8_t v : bytesOf(recomputed.get())) ASSERT_EQ(v, 40);
    for (uint8_t v : bytesOf(replaced.get())) ASSERT_EQ(v, 80);
    EXPECT_EQ(recomputed->refCount, 1u) << "the cache released the stale image";
}

TEST(ImageCache, WritesMarkEveryDepthAndDeepLevelsFollow) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 16, 16, 11);
    ImagePtr level3 = image->pyramidLevel(3);
    ASSERT_TRUE(level3);
    // This object sits three caches deep, in that of level 2, which is in that of level 1, which
    // is in the image's. The mark has to travel down the whole chain to reach it.
    Image* object = level3.get();
    level3.reset();
    std::memset(image->mutableData(), 7, 256);
    EXPECT_EQ(object->dirty, 1);
    ImagePtr again = image->pyramidLevel(3);
    EXPECT_EQ(again.get(), object);
    // A constant image stays constant under averaging, so a 7 here shows that the levels in
    // between were renewed too and not just the last one.
    for (uint8_t v : bytesOf(again.get())) EXPECT_EQ(v, 7);
}

// ---- rescaled ----

TEST(ImageCache, RescaledAspectRule) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 200, 100, 12);
    // For 200 x 100 asked into 100 x 100, aspect 1 takes the smaller scale, 1/2, giving 100 x 50,
    // and aspect 2 the larger, 1, giving 200 x 100. The values 0 and 7 use the requested size as
    // it is.
    struct Case {
        uint32_t aspect;
        int w, h;
    } cases[] = {{1, 100, 50}, {2, 200, 100}, {0, 100, 100}, {7, 100, 100}};
    for (const Case& c : cases) {
        ImagePtr r = image->rescaled(100, 100, c.aspect, 0xFFFFFFFFu);
        ASSERT_TRUE(r) << c.aspect;
        EXPECT_EQ(r->width(), c.w) << c.aspect;
        EXPECT_EQ(r->height(), c.h) << c.aspect;
    }
    // The default mode 1 and mode 1 are one entry.
    EXPECT_EQ(image->rescaled(100, 50, 0, 0xFFFFFFFFu).get(), image->rescaled(100, 50, 0, 1).get());
    // Both handles live until the comparison ends, so the image made first is still referenced and
    // cannot be taken over for the second.
    EXPECT_NE(image->rescaled(100, 50, 0, 0).get(), image->rescaled(100, 50, 0, 1).get());
    // Fit inside a taller box and cover a wider one.
    ImagePtr tall = image->rescaled(50, 100, 1, 0);
    EXPECT_EQ(tall->width(), 50);
    EXPECT_EQ(tall->height(), 25);
    ImagePtr cover = image->rescaled(50, 100, 2, 0);
    EXPECT_EQ(cover->width(), 200);
    EXPECT_EQ(cover->height(), 100);
}

TEST(ImageCache, RescaledLinearUsesTheCachedPyramid) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 100, 100, 13);
    // 100 is halved once to 50; a second halving would give 25, less than the 40 asked for, so the
    // bilinear step starts from level 1.
    ImagePtr r = image->rescaled(40, 40, 0, 1);
    ASSERT_TRUE(r);
    // Level 1 (50 x 50, a box halving) then a bilinear 50 -> 40.
    ImagePtr level1 = image->pyramidLevel(1);
    ASSERT_TRUE(level1);
    EXPECT_EQ(bytesOf(level1.get()), boxHalf(image->data(), 100, 100));
    std::vector<uint8_t> expected(1600);
    resizeBilinearGray(level1->data(), expected.data(), 50, 50, 40, 40);
    EXPECT_EQ(bytesOf(r.get()), expected);
}

// ---- integral, mean-centred, filtered ----

TEST(ImageCache, IntegralSizesAndBoxSumsAgainstBruteForce) {
    const int w = 13, h = 9;
    ImagePtr image = randomImage(FORMAT_GRAY8, w, h, 14);
    const uint8_t* p = image->data();
    // With a border the table has 2r + 1 more columns and rows, so 10 becomes 15 for radius 2. A
    // radius of -1 means no border at all and keeps the size.
    EXPECT_EQ(randomImage(FORMAT_GRAY8, 10, 10, 1)->integral(2)->width(), 15);
    EXPECT_EQ(randomImage(FORMAT_GRAY8, 10, 10, 1)->integral(2)->height(), 15);
    EXPECT_EQ(randomImage(FORMAT_GRAY8, 10, 10, 1)->integral(-1)->width(), 10);
    EXPECT_FALSE(randomImage(FORMAT_RGBA32, 10, 10, 1)->integral(0));

    for (int r : {0, 1, 2, 4}) {
        ImagePtr table = image->integral(r);
        ASSERT_TRUE(table);
        ASSERT_EQ(table->format(), FORMAT_GRAY32);
        // The pitch is counted in 32-bit entries, not bytes, and includes the border.
        const int pitch = w + 2 * r + 1;
        const uint32_t* t = reinterpret_cast<const uint32_t*>(table->data());
        // The box of radius r around (x, y), clipped to the image, from four entries:
        // T[y + 2r + 1][x + 2r + 1] - T[y][x + 2r + 1] - T[y + 2r + 1][x] + T[y][x].
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Pixels outside the image count as zero, which is what lets the four-entry
                // formula work at the edges without special cases.
                uint32_t brute = 0;
                for (int yy = y - r; yy <= y + r; ++yy)
                    for (int xx = x - r; xx <= x + r; ++xx)
                        if (yy >= 0 && yy < h && xx >= 0 && xx < w) brute += p[yy * w + xx];
                const int y1 = y + 2 * r + 1, x1 = x + 2 * r + 1;
                // For r = 1 at (0, 0) the entries are T[3][3] - T[0][3] - T[3][0] + T[0][0], with
                // a pitch of 16. The arithmetic is unsigned, and a difference that wraps on the
                // way still ends at the right sum.
                const uint32_t sum = t[y1 * pitch + x1] - t[y * pitch + x1] - t[y1 * pitch + x] + t[y * pitch + x];
                ASSERT_EQ(sum, brute) << "r " << r << " at " << x << "," << y;
            }
    }
    // Without border: inclusive sums from the first entry.
    ImagePtr plain = image->integral(-1);
    const uint32_t* t = reinterpret_cast<const uint32_t*>(plain->data());
    uint32_t total = 0;
    for (int i = 0; i < w * h; ++i) total += p[i];
    // Without a border the first entry is already the first pixel, so the last one holds the sum
    // of the whole image.
    EXPECT_EQ(t[w * h - 1], total);
    EXPECT_EQ(t[0], p[0]);
}

TEST(ImageCache, IntegralOfYuvUsesTheLumaPlane) {
    ImagePtr frame = randomImage(FORMAT_YUV420SP, 6, 4, 15);
    // 24 bytes are the 6 x 4 luma plane. A gray image with the same bytes must give the same
    // table, so no chroma byte can have entered the sums.
    ImagePtr gray = grayFrom(plane(frame.get(), 0, 24), 6, 4);
    EXPECT_EQ(bytesOf(frame->integral(1).get()), bytesOf(gray->integral(1).get()));
}

TEST(ImageCache, MeanCenteredOfYuvIsGrayOfTheSameSize) {
    ImagePtr frame = randomImage(FORMAT_YUV420SP, 10, 6, 16);
    ImagePtr centred = frame->meanCentered();
    ASSERT_TRUE(centred);
    EXPECT_EQ(centred->format(), FORMAT_GRAY8);
    EXPECT_EQ(centred->size(), frame->size());
    uint32_t sum = 0;
    for (int i = 0; i < 60; ++i) sum += frame->data()[i];
    // The mean is truncated to an integer before it is subtracted; a rounded mean would shift some
    // of the expected values by one.
    const int mean = int(sum / 60);
    // A pixel equal to the mean maps to 128. The difference lies in -255 .. 255, so the sum is 1
    // .. 511 and half of it fits a byte without clamping.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(centred->data()[i], (frame->data()[i] - mean + 256) >> 1);
    EXPECT_FALSE(randomImage(FORMAT_RGBA32, 4, 4, 1)->meanCentered());
}

TEST(ImageCache, FilteredAndNormalized) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 12, 10, 17);
    EXPECT_FALSE(randomImage(FORMAT_RGBA32, 12, 10, 1)->filtered(1));
    ImagePtr gradient = image->filtered(1);
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->format(), FORMAT_GRAY32);
    EXPECT_EQ(gradient->size(), image->size());
    // The expected result comes from calling the filter directly into an image of our own, so the
    // comparison shows that the cache adds nothing to it.
    ImagePtr direct = createImage(nullptr, 12, 10, FORMAT_GRAY32);
    ASSERT_TRUE(filterImage(image.get(), direct.get(), 1));
    EXPECT_EQ(bytesOf(gradient.get()), bytesOf(direct.get()));
    EXPECT_FALSE(image->filtered(9)) << "no such filter kind";

    ImagePtr normalized = image->filteredNormalized(1);
    ASSERT_TRUE(normalized);
    EXPECT_EQ(normalized.get(), image->filteredNormalized(1).get());
    // The normalized image is derived from the gradient, so it has to be stored in the gradient's
    // cache and not in that of the source image. Searching the entries is the way to see where it
    // lives.
    bool inGradientCache = false;
    for (const auto& entry : gradient->body->derived) inGradientCache |= entry.second == normalized.get();
    EXPECT_TRUE(inGradientCache);
    const int16_t* g = reinterpret_cast<const int16_t*>(gradient->data());
    const int16_t* n = reinterpret_cast<const int16_t*>(normalized->data());
    // A 32-bit pixel holds two signed 16-bit values, hence 2 * 120 of them. The shift rounds
    // towards minus infinity, so -9 becomes -2 and not -1.
    for (int i = 0; i < 2 * 120; ++i) ASSERT_EQ(n[i], g[i] >> 3);
    // A YUV frame filters its luma plane.
    ImagePtr frame = randomImage(FORMAT_YUV420P, 12, 10, 18);
    ImagePtr lumaOnly = grayFrom(plane(frame.get(), 0, 120), 12, 10);
    EXPECT_EQ(bytesOf(frame->filtered(4).get()), bytesOf(lumaOnly->filtered(4).get()));
}

// ---- blurred ----

TEST(ImageCache, BlurKeepsConstantsChromaAndAlpha) {
    for (uint32_t border : {0u, 1u}) {
        ImagePtr frame = randomImage(FORMAT_YUV420SP, 16, 12, 19);
        // Only the 192 luma bytes are made constant. The chroma stays random, so the comparison of
        // the copied chroma has something to tell apart.
        std::memset(frame->mutableData(), 90, 16 * 12);
        ImagePtr blurred = frame->blurred(border, 2.0f);
        ASSERT_TRUE(blurred);
        EXPECT_EQ(blurred->format(), FORMAT_YUV420SP);
        EXPECT_EQ(plane(blurred.get(), 192, 96), plane(frame.get(), 192, 96)) << "chroma copied";
        if (border == 0) {
            for (int i = 0; i < 192; ++i) ASSERT_NEAR(blurred->data()[i], 90, 1);
        } else {
            // Pixel (8, 6) is far enough from every edge that the 5 taps do not reach the padding.
            // At the corner part of the weight falls on zeros, so the value has to drop.
            EXPECT_NEAR(blurred->data()[6 * 16 + 8], 90, 1);  // interior
            EXPECT_LT(blurred->data()[0], 90) << "zero padding darkens the corner";
        }
    }
    // RGBA: each of bytes 0..2 is the blur of that channel; alpha is kept.
    ImagePtr rgba = randomImage(FORMAT_RGBA32, 9, 7, 20);
    ImagePtr blurred = rgba->blurred(0, 2.0f);
    ASSERT_TRUE(blurred);
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> channel(63);
        for (int i = 0; i < 63; ++i) channel[i] = rgba->data()[4 * i + c];
        // The channel is cut out and blurred as a gray image of its own, so a channel leaking into
        // its neighbour would show as a difference.
        ImagePtr one = grayFrom(channel, 9, 7)->blurred(0, 2.0f);
        for (int i = 0; i < 63; ++i) ASSERT_EQ(blurred->data()[4 * i + c], one->data()[i]) << c;
    }
    for (int i = 0; i < 63; ++i) ASSERT_EQ(blurred->data()[4 * i + 3], rgba->data()[4 * i + 3]) << "alpha";
    EXPECT_FALSE(randomImage(FORMAT_ARGB32, 9, 7, 1)->blurred(0, 2.0f));
}

TEST(ImageCache, BlurOfAPlaneSmallerThanTheKernelGivesNoImage) {
    // sigma 2 has 5 taps: a plane of 1 column would stay unwritten.
    EXPECT_FALSE(randomImage(FORMAT_GRAY8, 1, 8, 21)->blurred(0, 2.0f));
    EXPECT_FALSE(randomImage(FORMAT_RGBA32, 8, 1, 21)->blurred(1, 2.0f));
    // The limit is not the full kernel width: 2 x 2 is still served although the kernel has 5
    // taps.
    EXPECT_TRUE(randomImage(FORMAT_GRAY8, 2, 2, 21)->blurred(1, 2.0f));
}

// ---- sub-images ----

TEST(ImageCache, SubImageClipsAndCutsFromPyramidLevels) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 10, 10, 22);
    EXPECT_FALSE(image->subImage(Rect16(20, 20, 30, 30), 0));
    // Left equals right, so the rectangle has no columns; it lies inside the image and is refused
    // for being empty.
    EXPECT_FALSE(image->subImage(Rect16(3, 3, 3, 8), 0));
    // Clipping leaves the whole image, and then the image itself is returned, not a copy. At level
    // 1 the same holds for the cached level.
    EXPECT_EQ(image->subImage(Rect16(-5, -5, 15, 15), 0).get(), image.get());
    EXPECT_EQ(image->subImage(Rect16(-5, -5, 15, 15), 1).get(), image->pyramidLevel(1).get());

    // Right and bottom are exclusive: 7 - 2 = 5 columns and 6 - 3 = 3 rows.
    ImagePtr cut = image->subImage(Rect16(2, 3, 7, 6), 0);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->width(), 5);
    ASSERT_EQ(cut->height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(cut->data()[y * 5 + x], image->data()[(y + 3) * 10 + x + 2]);

    // The rectangle is given in pixels of the full image and halved along with it: 2 .. 6 becomes
    // 1 .. 3 in the 5 x 5 level, so the cut is 2 x 2 from (1, 1).
    ImagePtr fromLevel = image->subImage(Rect16(2, 2, 6, 6), 1);
    ASSERT_TRUE(fromLevel);
    ASSERT_EQ(fromLevel->width(), 2);
    ASSERT_EQ(fromLevel->height(), 2);
    ImagePtr level1 = image->pyramidLevel(1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) ASSERT_EQ(fromLevel->data()[y * 2 + x], level1->data()[(y + 1) * 5 + x + 1]);

    ImagePtr enlarged = image->subImage(Rect16(2, 2, 6, 6), -1);
    ASSERT_TRUE(enlarged);
    EXPECT_EQ(enlarged->width(), 8);
    // In the doubled image the cut starts at (4, 4), which repeats source pixel (2, 2).
    EXPECT_EQ(enlarged->data()[0], image->data()[2 * 10 + 2]);
}

TEST(ImageCache, SubImageCopiesChromaOfEveryPlanarFormat) {
    const int w = 12, h = 8;
    const Rect16 rect(4, 2, 10, 6);  // 6 x 4 at an even corner
    for (ImageFormat f : {FORMAT_YUV420P, FORMAT_YUV420SP, FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE}) {
        ImagePtr image = randomImage(f, w, h, 23 + f);
        ImagePtr cut = image->subImage(rect, 0);
        ASSERT_TRUE(cut) << formatName(f);
        ASSERT_EQ(cut->format(), f);
        const uint8_t* s = image->data() + w * h;
        const uint8_t* d = cut->data() + 24;
        if (f == FORMAT_YUV420SP || f == FORMAT_YUV420SP_WIDE) {
            // One chroma row serves two luma rows, so top 2 becomes row 1. The byte offset stays
            // 4, since left 4 is pair 2 and a pair takes 2 bytes.
            for (int r = 0; r < 2; ++r)
                for (int b = 0; b < 6; ++b) ASSERT_EQ(d[r * 6 + b], s[(r + 1) * 12 + 4 + b]) << formatName(f);
        } else {
            // In the planar formats a chroma plane is 6 x 4 = 24 bytes in the source and 3 x 2 = 6
            // in the cut, and the corner (4, 2) becomes (2, 1).
            for (int p = 0; p < 2; ++p)
                for (int r = 0; r < 2; ++r)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(d[p * 6 + r * 3 + c], s[p * 24 + (r + 1) * 6 + 2 + c]) << formatName(f);
        }
    }
    // 4-byte pixels.
    ImagePtr rgba = randomImage(FORMAT_BGRA32, w, h, 30);
    ImagePtr cut = rgba->subImage(rect, 0);
    ASSERT_TRUE(cut);
    for (int y = 0; y < 4; ++y)
        ASSERT_EQ(0, std::memcmp(cut->data() + y * 24, rgba->data() + ((y + 2) * w + 4) * 4, 24));
    EXPECT_FALSE(randomImage(FORMAT_RGB24, w, h, 1)->subImage(rect, 0));
}

// ---- take-over and attached images ----

TEST(ImageCache, UnreferencedImageIsTakenOverAndReshaped) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 100, 100, 31);
    ImagePtr level1 = image->pyramidLevel(1);
    ASSERT_TRUE(level1);
    EXPECT_EQ(level1->buffer()->capacity, 2528u);
    Image* object = level1.get();
    // Giving up the handle leaves the cache as sole owner, which makes the image available as
    // storage for another result.
    level1.reset();

    ImagePtr small = image->rescaled(40, 40, 0, 0);
    ASSERT_TRUE(small);
    // 40 x 40 needs 1600 bytes and the old 50 x 50 level has 2528, so its buffer is large enough
    // to be reshaped.
    EXPECT_EQ(small.get(), object) << "the released level was taken over";
    EXPECT_EQ(small->width(), 40);
    EXPECT_EQ(small->height(), 40);
    EXPECT_EQ(small->buffer()->capacity, 2528u) << "reserve never shrinks";
    std::vector<uint8_t> nearest(1600);
    resizeNearest(image->data(), nearest.data(), 100, 100, 40, 40, 1);
    EXPECT_EQ(bytesOf(small.get()), nearest);
    // Non-integer ratio 2.5: positions 1.25 + 2.5 i, truncated.
    EXPECT_EQ(small->data()[0], image->data()[1 * 100 + 1]);
    EXPECT_EQ(small->data()[1], image->data()[1 * 100 + 3]);

    ImagePtr level1Again = image->pyramidLevel(1);
    ASSERT_TRUE(level1Again);
    // The take-over removed the level 1 entry, and small is still held, so the level has to be
    // built again in another object.
    EXPECT_NE(level1Again.get(), object);
    EXPECT_EQ(bytesOf(level1Again.get()), boxHalf(image->data(), 100, 100));
}

TEST(ImageCache, HeldOrTooSmallImagesAreNotTakenOver) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 64, 64, 32);
    // The 32 x 32 level has 1024 bytes, enough for the 900 of the next request, so only the
    // reference held here keeps it from being taken.
    ImagePtr level1 = image->pyramidLevel(1);  // held
    ImagePtr other = image->rescaled(30, 30, 0, 0);
    EXPECT_NE(other.get(), level1.get());
    other.reset();
    // 30 x 30 (capacity 928) cannot hold 40 x 40.
    Image* small = image->rescaled(30, 30, 0, 0).get();
    ImagePtr bigger = image->rescaled(40, 40, 0, 0);
    EXPECT_NE(bigger.get(), small);
}

TEST(ImageCache, AttachedImages) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 8, 8, 33);
    EXPECT_FALSE(image->attachedImage(5));
    ImagePtr extra = randomImage(FORMAT_RGBA32, 4, 4, 34);
    // A freshly filled image carries the stale mark. Attaching clears it, as otherwise the stored
    // image would count as out of date from the start.
    EXPECT_EQ(extra->dirty, 1);
    EXPECT_TRUE(image->attachImage(extra.get(), 5));
    EXPECT_EQ(extra->dirty, 0);
    EXPECT_EQ(image->attachedImage(5).get(), extra.get());
    EXPECT_EQ(image->findAttachedImage(5).get(), extra.get());
    EXPECT_EQ(extra->refCount, 2u);

    // Replacing releases what was stored.
    ImagePtr second = randomImage(FORMAT_GRAY8, 2, 2, 35);
    EXPECT_TRUE(image->attachImage(second.get(), 5));
    EXPECT_EQ(extra->refCount, 1u);
    EXPECT_EQ(image->attachedImage(5).get(), second.get());

    // An image without buffer is stored as none; null clears the id.
    Image* bare = new Image;
    bare->body = new ImageBody;
    // A new Image starts without a reference; retain adds the one that adopt then hands to the
    // smart pointer.
    bare->retain();
    ImagePtr noBuffer = ImagePtr::adopt(bare);
    // The call reports success although nothing can be found under the id afterwards, so the
    // return value does not tell whether an image was stored.
    EXPECT_TRUE(image->attachImage(noBuffer.get(), 6));
    EXPECT_FALSE(image->attachedImage(6));
    EXPECT_TRUE(image->attachImage(nullptr, 5));
    EXPECT_FALSE(image->attachedImage(5));
    EXPECT_EQ(second->refCount, 1u);
}

TEST(ImageCache, AttachedImageNobodyHoldsCanBeTakenOver) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 8, 8, 36);
    Image* attached = nullptr;
    {
        ImagePtr extra = randomImage(FORMAT_GRAY8, 16, 16, 37);
        attached = extra.get();
        // When the scope ends the cache is the only owner, and an attached image is then treated
        // like any other unreferenced entry.
        image->attachImage(extra.get(), 1);
    }
    ImagePtr level1 = image->pyramidLevel(1);
    EXPECT_EQ(level1.get(), attached);
    // The price of the take-over is that the id no longer finds anything. Whoever needs an
    // attached image to stay has to keep a reference to it.
    EXPECT_FALSE(image->attachedImage(1));
    EXPECT_EQ(bytesOf(level1.get()), boxHalf(image->data(), 8, 8));
}

// ---- refusals ----

TEST(ImageCache, ResultsWiderThanSixteenBitsAreRefused) {
    ImagePtr wide = createImage(nullptr, 40000, 1, FORMAT_GRAY8);
    ASSERT_TRUE(wide);
    std::memset(wide->mutableData(), 3, 40000);
    EXPECT_FALSE(wide->pyramidLevel(-1)) << "80000 does not fit";
    EXPECT_FALSE(wide->rescaled(70000, 1, 0, 0));
    EXPECT_FALSE(wide->rescaled(-5, 1, 0, 0));
    EXPECT_FALSE(wide->rescaled(0, 1, 0, 0));
    ImagePtr gray = randomImage(FORMAT_GRAY8, 10, 10, 38);
    EXPECT_FALSE(gray->integral(40000));
    // Doubling this radius in a plain int would overflow, so the refusal has to come before or
    // without that multiplication.
    EXPECT_FALSE(gray->integral(2147483647));
    ImagePtr long20000 = createImage(nullptr, 20000, 1, FORMAT_GRAY8);
    std::memset(long20000->mutableData(), 1, 20000);
    EXPECT_TRUE(long20000->pyramidLevel(-1));
    // 20000 doubles once to 40000, which fits, and then to 80000, which does not. The request as a
    // whole gives no image, not the last level that worked.
    EXPECT_FALSE(long20000->pyramidLevel(-2)) << "80000 does not fit";
    EXPECT_FALSE(long20000->pyramidLevel(-20000)) << "stops at the first refused doubling";
    // 10 halves to 5, 2 and 1, after which no level exists; the request has to end there and not
    // run through 1000 steps.
    EXPECT_FALSE(gray->pyramidLevel(1000));
    EXPECT_FALSE(gray->rescaled(100, 0, 1, 0));
    // 65535 is the widest size a 16-bit width can hold. All source pixels are 3, so the last
    // column must be 3 whatever position it samples.
    ImagePtr fine = wide->rescaled(65535, 1, 0, 0);
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->data()[65534], 3);
}

TEST(ImageCache, ImageWithoutPixelsGivesNoDerivedImages) {
    ImagePtr empty = createImage(nullptr, 0, 0, FORMAT_GRAY8);
    // Creating an empty image succeeds; it is the derived images that are refused, through a null
    // handle and not a crash.
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->converted(FORMAT_RGBA32));
    EXPECT_FALSE(empty->pyramidLevel(1));
    EXPECT_FALSE(empty->pyramidLevel(-1));
    EXPECT_FALSE(empty->rescaled(4, 4, 1, 1));
    EXPECT_FALSE(empty->integral(-1));
    EXPECT_FALSE(empty->blurred(0, 2.0f));
    EXPECT_FALSE(empty->filtered(1));
    EXPECT_FALSE(empty->meanCentered());
    EXPECT_FALSE(empty->subImage(Rect16(0, 0, 1, 1), 0));
    // A wrapped image without memory: the size is there, the pixels are not.
    LogCapture log;
    ImagePtr wrapped = wrapImage(nullptr, 8, 8, FORMAT_GRAY8);
    EXPECT_FALSE(wrapped->pyramidLevel(1));
    EXPECT_FALSE(wrapped->rescaled(4, 4, 0, 0));
    EXPECT_FALSE(wrapped->integral(1));
    EXPECT_FALSE(wrapped->meanCentered());
    EXPECT_FALSE(wrapped->blurred(1, 2.0f));
    EXPECT_FALSE(wrapped->subImage(Rect16(1, 1, 3, 3), 0));
}

TEST(ImageCache, FailedComputationKeepsTheEntryAndReportsNoImage) {
    // YUV420P in mode 4 has no resampler: no image, and a later valid request works.
    ImagePtr frame = randomImage(FORMAT_YUV420P, 16, 16, 39);
    EXPECT_FALSE(frame->rescaled(6, 6, 0, 4));
    // Asked twice on purpose: the first failure must not leave an entry that the second request
    // would return as a finished result.
    EXPECT_FALSE(frame->rescaled(6, 6, 0, 4));
    ImagePtr nearest = frame->rescaled(6, 6, 0, 0);
    ASSERT_TRUE(nearest);
    // The buffer is sized for all three planes of a 6 x 6 frame, as the planar resampler writes
    // chroma as well as luma.
    std::vector<uint8_t> expected(imageBufferSize(FORMAT_YUV420P, 6, 6));
    resizeNearestPlanar(frame->data(), expected.data(), 16, 16, 6, 6, FORMAT_YUV420P);
    EXPECT_EQ(bytesOf(nearest.get()), expected);
}

// Every getter on every named format and on small, odd sizes: results have
// the sizes the getters promise and nothing reads or writes out of bounds
// (run under the sanitizers).
TEST(ImageCache, EveryGetterOnEveryFormatAndSmallSize) {
    LogCapture log;  // refusals of converters without a pair
    const ImageFormat formats[] = {
        FORMAT_RGBA32,       FORMAT_BGRA32,        FORMAT_ARGB32, FORMAT_ABGR32,   FORMAT_RGB24,      FORMAT_BGR24,
        FORMAT_RGB565,       FORMAT_GRAY32,        FORMAT_YCbCr,  FORMAT_GRAY8,    FORMAT_YUV2,       FORMAT_YVU9,
        FORMAT_YUV420P,      FORMAT_YUV420SP,      FORMAT_YV16,   FORMAT_Lab,      FORMAT_Lab32,      FORMAT_UYVY,
        FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE, FORMAT_HSV,    FORMAT_RGB_DEEP, FORMAT_YCbCr_DEEP, FORMAT_GRAY_16};
    const int sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {16, 16}, {33, 9}};
    uint32_t seed = 100;
    for (ImageFormat f : formats)
        for (const auto& s : sizes) {
            const int w = s[0], h = s[1];
            ImagePtr image = randomImage(f, w, h, ++seed);
            // Results kept here are still referenced in the second round and have to be replaced,
            // while those dropped at once can be recomputed in place or taken over. Both paths are
            // run this way.
            std::vector<ImagePtr> held;
            for (int round = 0; round < 2; ++round) {
                for (ImageFormat to : {FORMAT_GRAY8, FORMAT_RGBA32, FORMAT_YUV420SP, FORMAT_YUV420P_WIDE}) {
                    ImagePtr c = image->converted(to);
                    // Having no converter for a pair is allowed, so a null result is skipped and
                    // only existing images are checked.
                    if (c) {
                        EXPECT_EQ(c->size(), image->size());
                    }
                }
                for (int level = -1; level <= 3; ++level) {
                    ImagePtr p = image->pyramidLevel(level);
                    if (p && round == 0) held.push_back(p);
                    if (p && level > 0) {
                        EXPECT_EQ(p->width(), w >> level);
                    }
                    if (p && level < 0) {
                        EXPECT_EQ(p->width(), 2 * w);
                    }
                }
                for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu})
                    for (auto d : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {w * 2, h * 2}, {w / 2, h}, {40, 3}})
                        for (uint32_t aspect : {0u, 1u, 2u}) {
                            // For a width of 1 the pair w / 2 is 0, so impossible sizes are
                            // requested here as well.
                            ImagePtr r = image->rescaled(d.first, d.second, aspect, mode);
                            if (r && round == 0 && mode == 1) held.push_back(r);
                            // Only aspect 0 promises the requested size; the other two may change
                            // it to keep the proportions.
                            if (r && aspect == 0) {
                                EXPECT_EQ(r->width(), d.first);
                            }
                        }
                for (int r = -1; r <= 2; ++r) {
                    ImagePtr t = image->integral(r);
                    if (t) {
                        // The radius -1 adds nothing, the others 2r + 1 columns.
                        EXPECT_EQ(t->width(), w + (r >= 0 ? 2 * r + 1 : 0));
                    }
                }
                for (uint32_t border : {0u, 1u})
                    for (float sigma : {0.5f, 2.0f}) image->blurred(border, sigma);
                for (uint32_t kind = 0; kind <= 7; ++kind) {
                    // The results are dropped at once; what counts here is that the calls stay
                    // within bounds, not the values they give.
                    image->filtered(kind);
                    image->filteredNormalized(kind);
                }
                image->meanCentered();
                for (int level = -1; level <= 2; ++level)
                    for (const Rect16& rect : {Rect16(0, 0, 1, 1), Rect16(1, 1, w, h), Rect16(-3, 2, 5, 40),
                                               Rect16(w / 2, h / 2, w, h), Rect16(3, 1, 1, 3)}) {
                        ImagePtr sub = image->subImage(rect, level);
                        if (sub && level == 0) {
                            EXPECT_LE(sub->width(), w);
                        }
                    }
                // Second round: everything stale, some results still held.
                image->mutableData();
            }
        }
}

// A view that keeps a caller's wrapped frame memory after the frame made its own
// copy must never become the storage of another result: the caller's memory is
// only read.
TEST(ImageCache, CallersWrappedMemoryIsNeverTakenOverForAnotherResult) {
    const int w = 16, h = 12;
    std::vector<uint8_t> camera(size_t(w) * h * 3 / 2);
    // Neighbouring bytes differ by 37 modulo 256, so a stray write of a constant or of shifted
    // data would be noticed.
    for (size_t i = 0; i < camera.size(); ++i) camera[i] = uint8_t(i * 37 + 11);
    const std::vector<uint8_t> original = camera;

    ImagePtr frame = wrapImage(camera.data(), w, h, FORMAT_YUV420SP);
    ASSERT_TRUE(frame);
    ImagePtr view = frame->converted(FORMAT_GRAY8);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->data(), camera.data());
    // Asking to write makes the frame copy the caller's memory first, and from here on the frame
    // and the old view point at different bytes.
    frame->mutableData()[0] = 1;  // the frame now writes to a private copy
    ASSERT_NE(frame->data(), camera.data());
    view.reset();  // only the cache holds the view of the caller's memory

    ImagePtr blurred = frame->blurred(0, 2.0f);
    // Level 1 and the rescaled frame need 72 bytes each, which the 192 bytes behind the view could
    // hold. Size alone would not rule the view out, so who owns the memory has to be considered.
    ImagePtr level = frame->pyramidLevel(1);
    ImagePtr rescaled = frame->rescaled(w / 2, h / 2, 0, 0);
    EXPECT_TRUE(blurred);
    EXPECT_EQ(camera, original);
    // The stale view is asked for again, as remaking it must not write through its old pointer
    // either.
    ImagePtr again = frame->converted(FORMAT_GRAY8);
    ASSERT_TRUE(again);
    EXPECT_EQ(camera, original);
}
