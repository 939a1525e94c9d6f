// Every colour, YUV and RGB565 converter against images it does not expect:
// wrong formats, sizes of 0 and 1, odd sides and unusual extra arguments.
// The converters must answer (true or false) without touching memory outside
// the two buffers, which the sanitizer build checks.
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "src/ColourConverters.h"
#include "src/ImageConverters.h"

using namespace media;
using namespace colourtest;

namespace {

// Runs converters looked up by name over a grid of sizes and format pairs, then runs the general
// convert over the pairs of the conversion table. Both tests build their images through
// ExactImage, so a stray access leaves the allocation instead of landing in slack space. The first
// sweep ignores the answer for equal sizes and insists on false only for a destination of another
// size or for null images. The second predicts the exact answer for each pair and size. Pixel
// values are not compared here; the fixed seeds make a failure repeatable.
const char* const kConverters[] = {"convert_RGBCompatible_to_CIELABCompatible",
                                   "convert_YUY420SP_to_CIELAB",
                                   "convert_YUY420SP_to_CIELAB32",
                                   "convert_RGBcompatible_to_HSV",
                                   "convert_HSV_to_RGBCompatible",
                                   "convert_RGBcompatible_to_RGBcompatible",
                                   "convert_RGBcompatible_to_RGB48",
                                   "convert_RGB48_to_RGBcompatible",
                                   "convert_wideYUV420SP_to_YUV420SP",
                                   "convert_wideYUV420P_to_YUV420P",
                                   "convert_YUV420SP_to_wideYUV420SP",
                                   "convert_YUV420P_to_RGBA32",
                                   "convert_YUV420P_to_BGRA32",
                                   "convert_YUV420SP_to_RGBA32",
                                   "convert_YUV420SP_to_BGRA32",
                                   "convert_YUY2_to_RGBA32",
                                   "convert_YUY2_to_BGRA32",
                                   "convert_YUY2_to_RGB565",
                                   "convert_YV16_to_RGBA32",
                                   "convert_YVU9_to_RGBA32",
                                   "convert_YCbCr_to_RGBcompatible",
                                   "convert_RGB_to_YUV420SP",
                                   "convert_BGR_to_YUV420SP",
                                   "convert_RGBA32_to_YUV420P",
                                   "convert_BGRA32_to_YUV420P",
                                   "convert_ARGB32_to_YUV420SP",
                                   "convert_ARGB32_to_YUV420P",
                                   "convert_RGB565_to_YUV420SP",
                                   "convert_RGBA32_to_YVU9",
                                   "convert_RGBcompatible_to_YCbCr",
                                   "convert_YUV420SP_to_YVU9",
                                   "convert_YVU9_to_YUV420SP",
                                   "convert_YUV420SP_to_YUV420P",
                                   "convert_YUV420P_to_YUV420SP",
                                   "convert_YUV420P_to_wideYUV420P",
                                   "convert_YUV2_to_YUV420SP",
                                   "convert_YCbCr_to_YUV420P",
                                   "convert_YCbCr_to_YUV420SP",
                                   "convert_YUV420P_to_YCbCr",
                                   "convert_YUV420SP_to_YCbCr",
                                   "convert_YVU9_to_GRAY8",
                                   "convert_RGBA32_to_RGB565",
                                   "convert_RGB565_to_RGBA32"};

// The sweep picks entries with a literal modulo of 25, the number of entries here. A longer list
// would leave its tail out of those picks, and a shorter one would be read past its end.
const uint32_t kFormats[] = {
    FORMAT_RGBA32, FORMAT_BGRA32,   FORMAT_ARGB32,     FORMAT_ABGR32,       FORMAT_RGB24,
    FORMAT_BGR24,  FORMAT_RGB565,   FORMAT_GRAY32,     FORMAT_YCbCr,        FORMAT_GRAY8,
    FORMAT_YUV2,   FORMAT_YVU9,     FORMAT_YUV420P,    FORMAT_YUV420SP,     FORMAT_YV16,
    FORMAT_Lab,    FORMAT_Lab32,    FORMAT_UYVY,       FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE,
    FORMAT_HSV,    FORMAT_RGB_DEEP, FORMAT_YCbCr_DEEP, FORMAT_GRAY_16,      0x3};

// An image whose buffer is exactly as large as its format needs (wrapped
// memory, so that any byte read or written beyond it is caught).
struct ExactImage {
    // Declared before image so that it is destroyed after it; the wrapped image points into this
    // storage, which must not be resized once the constructor has run.
    std::vector<uint8_t> memory;
    ImagePtr image;
    ExactImage(uint32_t format, int w, int h, uint32_t seed) {
        memory.resize(imageBufferSize(ImageFormat(format), uint32_t(w), uint32_t(h)));
        imagetest::fillRandom(memory.data(), memory.size(), seed);
        // An empty buffer is passed as null explicitly, because data() of an empty vector may be
        // null or not. The sides are narrowed to 16 bits, so they must stay below 65536.
        image = wrapImage(memory.empty() ? nullptr : memory.data(), uint16_t(w), uint16_t(h), ImageFormat(format));
    }
};

}  // namespace

TEST(ColourConverterRobustness, EveryConverterFindsItsRunner) {
    for (const char* name : kConverters) EXPECT_NE(findColourConverter(name), nullptr) << name;
    // A name outside the list and a null name must both give a null runner rather than some
    // default.
    EXPECT_EQ(findColourConverter("convert_RGBcompatible_to_GRAYSCALE8"), nullptr);
    EXPECT_EQ(findColourConverter(nullptr), nullptr);
}

TEST(ColourConverterRobustness, UnexpectedFormatsAndSizesStayInsideTheBuffers) {
    imagetest::LogCapture log;  // keeps the many refusal lines off the output
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 1}, {1, 3}, {3, 5}, {5, 4}};
    uint32_t seed = 1, calls = 0;
    for (const char* name : kConverters) {
        const ColourPairRunner run = findColourConverter(name);
        // ASSERT rather than EXPECT: the runner is called below, and a null one would crash the
        // test.
        ASSERT_NE(run, nullptr);
        for (const auto& size : sizes)
            for (uint32_t sf : kFormats)
                for (uint32_t df : kFormats) {
                    // Sample the argument space: a few argument sets per image pair.
                    const uint32_t argFormats[] = {sf, df, kFormats[(seed * 7) % 25], kFormats[(seed * 13) % 25]};
                    // The two sampled formats above use the seed before these increments, the
                    // arguments below use it after them. From seed 1 the samples are entries 7 and
                    // 13; the seed is then 3, so the arguments are entry 13, the source format,
                    // flag 1 and 16.
                    ExactImage src(sf, size.first, size.second, seed++);
                    ExactImage dst(df, size.first, size.second, seed++);
                    // Most pairs get one call; a destination of another size sometimes.
                    const ColourPairArguments a{argFormats[seed % 4], argFormats[(seed / 4) % 4], uint8_t(seed & 1),
                                                uint8_t((seed % 3) * 8 + 16)};
                    // The result is dropped on purpose: a random mix of formats may be accepted or
                    // refused, and only the memory accesses matter.
                    run(src.image.get(), dst.image.get(), a);
                    ++calls;
                    // The seed runs 3, 5, 8, 10, 13 at this point, so every second pair gets the
                    // extra call. Its additional increment also changes the seed's parity; with
                    // two per pair the seed would stay odd and the flag argument would always be
                    // 1.
                    if (seed % 5 == 0) {
                        // Swapping the sides and adding one to the height can never give the
                        // source size back, even for a square: 1x1 becomes 1x2 and 5x4 becomes
                        // 4x6.
                        ExactImage other(df, size.second, size.first + 1, seed++);
                        EXPECT_FALSE(run(src.image.get(), other.image.get(), a)) << name;
                    }
                    // Keeps the captured lines from piling up over more than a hundred thousand
                    // pairs.
                    log.clear();
                }
        EXPECT_FALSE(run(nullptr, nullptr, {0, 0, 0, 0})) << name;
    }
    // Guards against a sweep that silently shrinks: 43 converters, 5 sizes and 625 format pairs
    // make 134375 counted calls, without the mismatched and null ones.
    EXPECT_GT(calls, 60000u);
}

TEST(ColourConverterRobustness, EveryTablePairConvertsAtAwkwardSizes) {
    // Odd sides, sides of 1 and 2, and a large odd frame; only the size limits
    // the converters name (YVU9 from 4:2:0 below 4, wide layouts below 2,
    // YVU9 to 4:2:0 with both sides below 4) may refuse.
    imagetest::LogCapture log;
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {3, 3}, {1, 7}, {7, 1}, {5, 6}, {4, 4}, {2, 9}, {321, 243}};
    for (const auto& pair : conversionTablePairs())
        for (const auto& size : sizes) {
            const int w = size.first, h = size.second;
            ExactImage src(pair.first, w, h, uint32_t(w * h + pair.first));
            ExactImage dst(pair.second, w, h, 3);
            const bool ok = convert(src.image.get(), dst.image.get());
            // Either side below 4 is enough for a refusal in this direction, so 1x7 and 2x9 are
            // refused.
            const bool yvu9Limit = pair.first == FORMAT_YUV420SP && pair.second == FORMAT_YVU9 && (w < 4 || h < 4);
            // The way back refuses only when both sides are below 4: 3x3 fails, yet 1x7 must
            // convert.
            const bool yvu9Back = pair.first == FORMAT_YVU9 && pair.second == FORMAT_YUV420SP && w < 4 && h < 4;
            auto is420 = [](uint32_t f) {
                return f == FORMAT_YUV420SP || f == FORMAT_YUV420P || f == FORMAT_YUV420SP_WIDE ||
                       f == FORMAT_YUV420P_WIDE;
            };
            // With the two plain layouts excluded in both directions, the table pairs left are
            // those between a plain and a wide layout. They refuse 1x1, 1x7 and 7x1 but must
            // accept 2x9.
            const bool wideLimit = is420(pair.first) && is420(pair.second) && (w < 2 || h < 2) &&
                                   !(pair.first == FORMAT_YUV420P && pair.second == FORMAT_YUV420SP) &&
                                   !(pair.first == FORMAT_YUV420SP && pair.second == FORMAT_YUV420P);
            // Compares both ways, so a conversion that succeeds where a limit applies fails the
            // test just like an unexpected refusal.
            EXPECT_EQ(ok, !(yvu9Limit || yvu9Back || wideLimit))
                << formatName(ImageFormat(pair.first)) << " -> " << formatName(ImageFormat(pair.second)) << " " << w
                << "x" << h << (log.lines.empty() ? "" : " " + log.lines.back());
            // Cleared for each case so that the last line quoted in a failure message belongs to
            // that conversion and not to an earlier one.
            log.clear();
        }
}
