// Conversion dispatch: every pair of formats, the buffer-sharing worker, the
// equal-format copy, refusals and the YV16 to YUV420SP conversion.
#include <gtest/gtest.h>

#include <set>

#include "colour_test_support.h"
#include "image_test_helpers.h"
#include "src/ImageConverters.h"

using namespace media;
using imagetest::LogCapture;

namespace {

// Both loops below run over this table, so its length fixes the 24 * 24 total. A new entry changes
// the converted and copied counts as well.
const uint32_t kNamed[] = {FORMAT_RGBA32,   FORMAT_BGRA32,       FORMAT_ARGB32,        FORMAT_ABGR32,
                           FORMAT_RGB24,    FORMAT_BGR24,        FORMAT_RGB565,        FORMAT_GRAY32,
                           FORMAT_YCbCr,    FORMAT_GRAY8,        FORMAT_YUV2,          FORMAT_YVU9,
                           FORMAT_YUV420P,  FORMAT_YUV420SP,     FORMAT_YV16,          FORMAT_Lab,
                           FORMAT_Lab32,    FORMAT_UYVY,         FORMAT_YUV420P_WIDE,  FORMAT_YUV420SP_WIDE,
                           FORMAT_HSV,      FORMAT_RGB_DEEP,     FORMAT_YCbCr_DEEP,    FORMAT_GRAY_16};

// (source, destination) pairs whose converters the library has.
std::set<std::pair<uint32_t, uint32_t>> builtPairs() {
    // Pairs are directed: listing {a, b} says nothing about {b, a}. Being a set, it absorbs a pair
    // that is listed here and also returned by conversionTablePairs.
    std::set<std::pair<uint32_t, uint32_t>> s;
    for (uint32_t f : {FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_ABGR32, FORMAT_RGB24, FORMAT_BGR24})
        s.insert({f, FORMAT_GRAY8});
    for (auto p : std::vector<std::pair<uint32_t, uint32_t>>{
             {FORMAT_RGB565, FORMAT_GRAY8},     {FORMAT_YCbCr, FORMAT_GRAY8},       {FORMAT_RGB_DEEP, FORMAT_GRAY8},
             {FORMAT_GRAY_16, FORMAT_GRAY8},    {FORMAT_GRAY8, FORMAT_GRAY_16},     {FORMAT_RGB_DEEP, FORMAT_GRAY_16},
             {FORMAT_YCbCr_DEEP, FORMAT_GRAY_16}, {FORMAT_GRAY8, FORMAT_RGBA32},    {FORMAT_GRAY8, FORMAT_BGRA32},
             {FORMAT_GRAY8, FORMAT_YUV420P},    {FORMAT_GRAY8, FORMAT_YUV420SP},    {FORMAT_GRAY8, FORMAT_YVU9},
             {FORMAT_YV16, FORMAT_YUV420SP}})
        s.insert(p);
    for (auto p : colourtest::conversionTablePairs()) s.insert(p);
    return s;
}

// Equal pairs that the table sends to the (not yet present) RGB-order converter.
bool isSixEqualPair(uint32_t src, uint32_t dst) { return src == dst && src <= FORMAT_BGR24; }

}  // namespace

// Each pair lands in exactly one of three branches: a listed converter, a plain copy between equal
// formats, or a refusal. The counters at the end catch a pair that moves from one branch to
// another.
TEST(ConvertDispatch, EveryPairOfFormats) {
    const auto built = builtPairs();
    LogCapture log;
    int converted = 0, copied = 0, absent = 0;
    for (uint32_t s : kNamed)
        for (uint32_t d : kNamed) {
            const ImageFormat sf = ImageFormat(s), df = ImageFormat(d);
            // The two seeds differ even when s == d, so the destination starts with other contents
            // than the source and a copy that did nothing would show up.
            ImagePtr src = imagetest::randomImage(sf, 6, 4, s ^ 77);
            ImagePtr dst = imagetest::randomImage(df, 6, 4, d ^ 99);
            const std::vector<uint8_t> srcBefore = imagetest::bytesOf(src.get());
            const std::vector<uint8_t> dstBefore = imagetest::bytesOf(dst.get());
            // Cleared so that the refusal branch can tell whether convert touched the flag; the
            // log is emptied for the same reason, since its checks concern this pair alone.
            dst->dirty = 0;
            log.clear();
            const bool ok = convert(src.get(), dst.get());
            // The source must keep its bytes whatever the outcome, refusals included.
            EXPECT_EQ(imagetest::bytesOf(src.get()), srcBefore) << formatName(sf) << " -> " << formatName(df);
            // The converter set is asked first, so an equal pair listed there would count as
            // converted and not as copied.
            if (built.count({s, d})) {
                EXPECT_TRUE(ok) << formatName(sf) << " -> " << formatName(df);
                EXPECT_TRUE(log.lines.empty());
                ++converted;
            } else if (s == d && !isSixEqualPair(s, d)) {
                EXPECT_TRUE(ok) << formatName(sf);
                EXPECT_EQ(imagetest::bytesOf(dst.get()), srcBefore) << formatName(sf);
                ++copied;
            } else {
                EXPECT_FALSE(ok) << formatName(sf) << " -> " << formatName(df);
                const std::string message = std::string("convert: Converter from ") + formatName(sf) + " to " +
                                            formatName(df) + " image format is absent\n";
                // The whole message is compared, newline included, and must appear exactly once,
                // so a refusal reported at two levels would fail.
                EXPECT_EQ(log.count("ERROR|", message), 1u) << message;
                EXPECT_EQ(imagetest::bytesOf(dst.get()), dstBefore);
                EXPECT_EQ(dst->dirty, 0) << "a refused conversion marked the destination changed";
                ++absent;
            }
        }
    // 137 converted and 18 copied leave 421 absent pairs out of 576. The 18 are the 24 equal pairs
    // less the six that isSixEqualPair picks out. Adding a converter means adding its pair to
    // builtPairs and raising the first count.
    EXPECT_EQ(converted, 137);
    EXPECT_EQ(copied, 18);
    EXPECT_EQ(converted + copied + absent, 24 * 24);
}

TEST(ConvertDispatch, DifferentSizesAreRefusedForEveryPair) {
    LogCapture log;
    for (uint32_t s : kNamed)
        for (uint32_t d : kNamed)
            for (auto size : std::vector<std::pair<int, int>>{{4, 6}, {6, 5}, {2, 2}}) {
                // The source is 6 x 4. A 4 x 6 destination has the same 24 pixels, so comparing
                // areas is not enough; 6 x 5 differs in height alone, and 2 x 2 in both
                // directions.
                ImagePtr src = imagetest::randomImage(ImageFormat(s), 6, 4, 1);
                ImagePtr dst = imagetest::randomImage(ImageFormat(d), size.first, size.second, 2);
                const std::vector<uint8_t> before = imagetest::bytesOf(dst.get());
                dst->dirty = 0;
                log.clear();
                // The size error is expected for every pair, including those without a converter,
                // so the size check has to come before the lookup can report an absent converter.
                EXPECT_FALSE(convert(src.get(), dst.get())) << formatName(ImageFormat(s)) << " -> "
                                                            << formatName(ImageFormat(d));
                EXPECT_TRUE(log.has("ERROR|", "convert: Image sizes differ"));
                EXPECT_EQ(imagetest::bytesOf(dst.get()), before);
                EXPECT_EQ(dst->dirty, 0);
            }
}

TEST(ConvertDispatch, MissingImages) {
    LogCapture log;
    ImagePtr image = createImage(nullptr, 2, 2, FORMAT_GRAY8);
    EXPECT_FALSE(convert(image.get(), nullptr));
    EXPECT_FALSE(convert(nullptr, image.get()));
    // convertImage reports a missing source with the same "convert:" text, which is why the count
    // below is 3 for two direct calls and this one.
    EXPECT_FALSE(convertImage(nullptr, nullptr, image.get()));
    EXPECT_EQ(log.count("ERROR|", "convert: Wrong input or output, src = "), 3u);
    // A null destination prints as 0. The first call is the one with a null destination, so this
    // text comes from there.
    EXPECT_TRUE(log.has(", dst = 0\n"));
}

TEST(ConvertDispatch, CopyNeedsPixelsOnBothSides) {
    LogCapture log;
    // Unnamed codes describe no memory: nothing to copy from.
    ImagePtr a = createImage(nullptr, 5, 3, ImageFormat(0x3));
    ImagePtr b = createImage(nullptr, 5, 3, ImageFormat(0x3));
    b->dirty = 0;
    // Equal codes lead to the copy path. Its message says "srcImg = ", unlike the "src = " of the
    // null-image check above, so this shows that the images were accepted and that their pixels
    // were missing.
    EXPECT_FALSE(convert(a.get(), b.get()));
    EXPECT_TRUE(log.has("convert: Wrong input or output, srcImg = "));
    EXPECT_EQ(b->dirty, 0);
    // Wrapped memory of an unnamed code copies its 0 bytes.
    uint8_t x[4] = {}, y[4] = {};
    // These images have real pointers although their format describes no bytes. The copy looks for
    // a buffer and not for a size, so a copy of length 0 succeeds where the unbacked pair above
    // fails.
    ImagePtr c = wrapImage(x, 5, 3, ImageFormat(0x3)), d = wrapImage(y, 5, 3, ImageFormat(0x3));
    EXPECT_TRUE(convert(c.get(), d.get()));
    // An image converted onto itself stays as it was.
    ImagePtr self = imagetest::randomImage(FORMAT_UYVY, 4, 4, 3);
    const auto before = imagetest::bytesOf(self.get());
    // Source and destination are the same buffer here, so the equal-format path has to cope with
    // complete overlap.
    EXPECT_TRUE(convert(self.get(), self.get()));
    EXPECT_EQ(imagetest::bytesOf(self.get()), before);
}

TEST(ConvertDispatch, UyvyCopiesItsWholeBuffer) {
    ImagePtr src = imagetest::randomImage(FORMAT_UYVY, 5, 3, 8);
    ImagePtr dst = createImage(nullptr, 5, 3, FORMAT_UYVY);
    ASSERT_TRUE(convert(src.get(), dst.get()));
    // 5 * 3 pixels at 2 bytes each make 30; the odd width is not rounded up to a whole pixel pair.
    EXPECT_EQ(imagetest::bytesOf(dst.get()).size(), 30u);
    EXPECT_EQ(imagetest::bytesOf(dst.get()), imagetest::bytesOf(src.get()));
}

TEST(ConvertImage, GrayViewsAndEqualFormatsShareTheBuffer) {
    for (uint32_t f : kNamed) {
        const ImageFormat format = ImageFormat(f);
        ImagePtr src = imagetest::randomImage(format, 6, 4, f);
        // Wrapping nullptr gives images without pixels of their own, which convertImage can point
        // at the source's buffer. src is declared before these views and is therefore destroyed
        // after them.
        ImagePtr gray = wrapImage(nullptr, 6, 4, FORMAT_GRAY8);
        ImagePtr same = wrapImage(nullptr, 6, 4, format);
        gray->dirty = 0;
        ASSERT_TRUE(convertImage(nullptr, src.get(), same.get()));
        // Pointers are compared, not bytes: an equal copy in another buffer would fail.
        EXPECT_EQ(same->data(), src->data()) << formatName(format);
        // Formats outside this class are left out of the gray check. The class is the first
        // argument and the format the second.
        if (formatHasClass(CLASS_GRAY_PLANE, format)) {
            ASSERT_TRUE(convertImage(nullptr, src.get(), gray.get())) << formatName(format);
            EXPECT_EQ(gray->data(), src->data()) << formatName(format);
            // The flag was 0 before the call, so attaching a shared buffer counts as a change to
            // the view.
            EXPECT_EQ(gray->dirty, 1);
            EXPECT_EQ(gray->format(), FORMAT_GRAY8);
        }
    }
}

TEST(ConvertImage, HsvViewSharesTheValuePlaneWhileConvertHasNoConverter) {
    LogCapture log;
    ImagePtr hsv = imagetest::randomImage(FORMAT_HSV, 4, 4, 1);
    ImagePtr view = wrapImage(nullptr, 4, 4, FORMAT_GRAY8);
    // The two entry points differ for the same pair of formats: convertImage attaches the view to
    // the HSV buffer, while convert looks for a converter and refuses.
    EXPECT_TRUE(convertImage(nullptr, hsv.get(), view.get()));
    EXPECT_EQ(view->data(), hsv->data());
    ImagePtr gray = createImage(nullptr, 4, 4, FORMAT_GRAY8);
    EXPECT_FALSE(convert(hsv.get(), gray.get()));
    EXPECT_TRUE(log.has("Converter from HSV to GRAY8 image format is absent\n"));
    ImagePtr gray32 = imagetest::randomImage(FORMAT_GRAY32, 4, 4, 1);
    // GRAY32 gets no shared view, so this call falls through to the table and fails with the
    // message of convert. The log still holds the HSV line, but the texts differ and cannot be
    // confused.
    EXPECT_FALSE(convertImage(nullptr, gray32.get(), gray.get()));
    EXPECT_TRUE(log.has("Converter from GRAY32 to GRAY8 image format is absent\n"));
}

TEST(ConvertImage, ConvertsThroughTheTableOtherwise) {
    const uint8_t rgba[8] = {255, 0, 0, 9, 0, 0, 255, 9};
    ImagePtr src = createImage(rgba, 2, 1, FORMAT_RGBA32);
    ImagePtr dst = createImage(nullptr, 2, 1, FORMAT_GRAY8);
    ConversionParameters p{FORMAT_RGBA32, FORMAT_GRAY8};
    ASSERT_TRUE(convertImage(&p, src.get(), dst.get()));
    // Different pointers show that the destination kept its own buffer instead of sharing the RGBA
    // one.
    EXPECT_NE(dst->data(), src->data());
    // With the usual luma weights, red gives 0.299 * 255 = 76.2 and blue 0.114 * 255 = 29.1,
    // stored as 76 and 29. The alpha of 9 has no influence.
    EXPECT_EQ(dst->data()[0], 76);
    EXPECT_EQ(dst->data()[1], 29);
}

TEST(Yv16ToYuv420sp, AveragesPairsOfChromaRows) {
    // 4 x 2: Y plane, U rows (10, 20) (30, 41), V rows (100, 200) (50, 51).
    const uint8_t yv16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 41, 100, 200, 50, 51};
    ImagePtr src = createImage(yv16, 4, 2, FORMAT_YV16);
    ImagePtr dst = createImage(nullptr, 4, 2, FORMAT_YUV420SP);
    ASSERT_TRUE(convert(src.get(), dst.get()));
    // Chroma is stored V first. V: (100 + 50) / 2 = 75 and (200 + 51) / 2 = 125; U: (10 + 30) / 2
    // = 20 and (20 + 41) / 2 = 30. Halves are dropped, and interleaving gives 75, 20, 125, 30.
    const std::vector<uint8_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 75, 20, 125, 30};
    EXPECT_EQ(imagetest::bytesOf(dst.get()), want);

    // One row: the Y row only.
    const uint8_t oneRow[8] = {9, 8, 7, 6, 1, 2, 3, 4};
    ImagePtr s1 = createImage(oneRow, 4, 1, FORMAT_YV16);
    ImagePtr d1 = createImage(nullptr, 4, 1, FORMAT_YUV420SP);
    // There is no second chroma row to average with, so h / 2 = 0 chroma rows are written and the
    // result is 4 bytes long.
    ASSERT_TRUE(convert(s1.get(), d1.get()));
    EXPECT_EQ(imagetest::bytesOf(d1.get()), std::vector<uint8_t>({9, 8, 7, 6}));
}

TEST(Yv16ToYuv420sp, OddSizesAgainstAReferenceModel) {
    for (auto size : std::vector<std::pair<int, int>>{{5, 4}, {7, 5}, {2, 2}, {1, 3}, {9, 1}}) {
        // A width of 1 or a height of 1 makes w / 2 or h / 2 zero, so those sizes check the luma
        // plane alone.
        const int w = size.first, h = size.second;
        ImagePtr src = imagetest::randomImage(FORMAT_YV16, w, h, uint32_t(w * 31 + h));
        ImagePtr dst = imagetest::randomImage(FORMAT_YUV420SP, w, h, 5);
        ASSERT_TRUE(convert(src.get(), dst.get()));
        const uint8_t* s = src->data();
        const uint8_t* d = dst->data();
        for (int i = 0; i < w * h; ++i) ASSERT_EQ(d[i], s[i]);
        const uint8_t* u = s + w * h;
        // The V plane starts after (w * h) / 2 bytes, while chroma rows are w / 2 apart. For 5 x 4
        // the U plane takes 10 bytes but its four rows of 2 fill just 8, so V starts at 30 and not
        // at 28.
        const uint8_t* v = s + w * h + (w * h) / 2;
        for (int k = 0; k < h / 2; ++k)
            for (int i = 0; i < w / 2; ++i) {
                // Output chroma rows are 2 * (w / 2) bytes long. For 5 x 4 with k = 1 and i = 0,
                // d[24] is the mean of v[4] and v[6], and d[25] that of u[4] and u[6]. With an odd
                // height the last source chroma row is not read.
                ASSERT_EQ(d[w * h + k * 2 * (w / 2) + 2 * i], (v[(2 * k) * (w / 2) + i] + v[(2 * k + 1) * (w / 2) + i]) / 2);
                ASSERT_EQ(d[w * h + k * 2 * (w / 2) + 2 * i + 1],
                          (u[(2 * k) * (w / 2) + i] + u[(2 * k + 1) * (w / 2) + i]) / 2);
            }
    }
}

TEST(GrayToYvu9, YPlaneAndNeutralChroma) {
    ImagePtr gray = imagetest::randomImage(FORMAT_GRAY8, 5, 3, 6);
    // The destination starts out random, so the chroma values checked below must have been written
    // by the conversion.
    ImagePtr yvu9 = imagetest::randomImage(FORMAT_YVU9, 5, 3, 7);
    ASSERT_TRUE(convert(gray.get(), yvu9.get()));
    const std::vector<uint8_t> out = imagetest::bytesOf(yvu9.get());
    // 15 luma bytes are followed by 4 chroma bytes, all 128, the value that stands for no colour.
    ASSERT_EQ(out.size(), 19u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 15), imagetest::bytesOf(gray.get()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 15, out.end()), std::vector<uint8_t>(4, 128));
}
