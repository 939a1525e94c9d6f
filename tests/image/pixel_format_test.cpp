// Pixel-format codes: names, bits per pixel, buffer sizes, classes, channels
// and the formats handed to the file writers.
#include <gtest/gtest.h>

#include <set>

#include "image_test_helpers.h"
#include "qor/ImageFormat.h"

using namespace media;

namespace {

// One row of expectations, used by most tests below, so a new format needs its row in kFormats to
// be covered. Bits and channels are independent: GRAY32 and HSV have 32 bits per pixel but no
// channel count.
struct FormatRow {
    uint32_t code;
    const char* name;
    int bits;
    int channels;  // numberOfChannels; 0 = refused with a message
};

// The 24 named formats.
const FormatRow kFormats[] = {
    {0x1, "RGBA32", 32, 4},         {0x2, "BGRA32", 32, 4},        {0x4, "ARGB32", 32, 4},
    {0x8, "ABGR32", 32, 4},         {0x10, "RGB24", 24, 3},        {0x20, "BGR24", 24, 3},
    {0x40, "RGB565", 16, 0},        {0x80, "GRAY32", 32, 0},       {0x90, "YCbCr", 24, 3},
    {0x100, "GRAY8", 8, 1},         {0x200, "YUV2", 16, 0},        {0x400, "YVU9", 9, 0},
    {0x800, "YUV420P", 12, 0},      {0x1000, "YUV420SP", 12, 0},   {0x2000, "YV16", 16, 0},
    {0x4000, "Lab", 24, 3},         {0x8000, "Lab32", 32, 4},      {0x100000, "UYVY", 16, 0},
    {0x200000, "YUV420P_WIDE", 12, 0}, {0x400000, "YUV420SP_WIDE", 12, 0}, {0x800000, "HSV", 32, 0},
    {0x1000000, "RGB_DEEP", 48, 3}, {0x2000000, "YCbCr_DEEP", 48, 3}, {0x4000000, "GRAY_16", 16, 1},
};

// Buffer bytes computed here from the layouts, in 64 bits.
uint64_t expectedSize(uint32_t code, uint64_t w, uint64_t h) {
    // The subsampled formats need cases of their own, because bits / 8 would drop the fraction of
    // 9 or 12 bits. Their chroma sides round down in the plain 4:2:0 formats and up in the others:
    // 5x3 gives 15 + 4 = 19 bytes for YUV420SP but 15 + 12 = 27 for YUV420SP_WIDE.
    switch (code) {
        case FORMAT_YVU9: return w * h + 2 * ((w + 3) / 4) * ((h + 3) / 4);
        case FORMAT_YUV420P:
        case FORMAT_YUV420SP: return w * h + (w / 2) * 2 * (h / 2);
        case FORMAT_YUV420P_WIDE:
        case FORMAT_YUV420SP_WIDE: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        default:
            for (const FormatRow& f : kFormats)
                if (f.code == code) return w * h * uint64_t(f.bits / 8);
            // A code without a row has size 0, the same answer that imageBufferSize gives for it.
            return 0;
    }
}

}  // namespace

TEST(PixelFormat, NamesAndBitsOfEveryCode) {
    for (const FormatRow& f : kFormats) {
        EXPECT_STREQ(formatName(ImageFormat(f.code)), f.name);
        EXPECT_EQ(bitsPerPixel(ImageFormat(f.code)), f.bits) << f.name;
    }
    // Codes without a name: none at all, two format bits together (0x3), the gap between Lab32 and
    // UYVY, and bits above the last format. They must give a name, 0 bits and size 0, not fail.
    for (uint32_t code : {0x0u, 0x3u, 0x10000u, 0x20000u, 0x40000u, 0x80000u, 0x8000000u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(formatName(ImageFormat(code)), "UNKNOWN") << code;
        EXPECT_EQ(bitsPerPixel(ImageFormat(code)), 0) << code;
        EXPECT_EQ(imageBufferSize(ImageFormat(code), 5, 3), 0u) << code;
    }
}

TEST(PixelFormat, BufferSizesOfSmallImages) {
    // The 1x1 rows show the rounding at its extreme: YUV420SP has no chroma and needs 1 byte,
    // while the formats that round up need one byte for each chroma plane, 3 in all.
    struct Case {
        uint32_t code;
        uint32_t w, h, bytes;
    } cases[] = {
        {FORMAT_YUV420P, 5, 3, 19},      {FORMAT_YUV420SP, 5, 3, 19}, {FORMAT_YUV420P_WIDE, 5, 3, 27},
        {FORMAT_YUV420SP_WIDE, 5, 3, 27}, {FORMAT_YVU9, 5, 3, 19},     {FORMAT_YV16, 5, 3, 30},
        {FORMAT_RGB_DEEP, 5, 3, 90},     {FORMAT_GRAY8, 5, 3, 15},    {FORMAT_YUV420SP, 1, 1, 1},
        {FORMAT_YUV420SP_WIDE, 1, 1, 3}, {FORMAT_YVU9, 1, 1, 3},      {FORMAT_HSV, 2, 2, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imageBufferSize(ImageFormat(c.code), c.w, c.h), c.bytes) << formatName(ImageFormat(c.code));
    for (const FormatRow& f : kFormats) EXPECT_EQ(imageBufferSize(ImageFormat(f.code), 0, 0), 0u) << f.name;
}

TEST(PixelFormat, BufferSizesFollowTheLayouts) {
    // Sides 1 to 4 cover every remainder of the divisions by 2 and 4. The largest case, 4097 x
    // 4097 at 6 bytes per pixel, is about 100 million bytes, far from the limit tested below.
    const uint32_t sides[] = {1, 2, 3, 4, 7, 8, 31, 640, 641, 1279, 4097};
    for (const FormatRow& f : kFormats)
        for (uint32_t w : sides)
            for (uint32_t h : sides)
                ASSERT_EQ(imageBufferSize(ImageFormat(f.code), w, h), expectedSize(f.code, w, h))
                    << f.name << " " << w << "x" << h;
}

TEST(PixelFormat, LargeSidesAreSizedIn64BitsAndRefusedWhenTooLarge) {
    // 65535 x 65535 gray fits 32 bits; the same side in wider formats does not.
    EXPECT_EQ(imageBufferSize(FORMAT_GRAY8, 65535, 65535), 4294836225u);
    // A size that does not fit 32 bits is reported as 0, so callers must treat 0 as a refusal and
    // not as a small buffer. Here luma alone nearly fills the range, and the chroma pushes it
    // over.
    EXPECT_EQ(imageBufferSize(FORMAT_YUV420SP, 65535, 65535), 0u);
    EXPECT_EQ(imageBufferSize(FORMAT_RGB_DEEP, 65535, 65535), 0u);
    EXPECT_EQ(imageBufferSize(FORMAT_RGBA32, 32768, 32768), 0u);  // exactly 2^32
    // One column less than the refused square above: 32767 * 32768 * 4 is 131072 below 2^32, so it
    // is still accepted.
    EXPECT_EQ(imageBufferSize(FORMAT_RGBA32, 32767, 32768), 4294836224u);
    EXPECT_EQ(imageBufferSize(FORMAT_RGB_DEEP, 27000, 27000), 0u);  // 4.37e9 wraps in 32 bits
    // Larger than a signed 32-bit number can hold but within the unsigned range, so the result
    // must not pass through an int.
    EXPECT_EQ(imageBufferSize(FORMAT_RGB_DEEP, 20000, 30000), 3600000000u);
    EXPECT_EQ(imageBufferSize(FORMAT_GRAY8, 65536, 1), 0u);  // sides are 16-bit
    EXPECT_EQ(imageBufferSize(FORMAT_GRAY8, 1, 70000), 0u);
}

TEST(PixelFormat, ClassMembership) {
    // The index is the class number passed to formatHasClass. Class 5 consists of codes that have
    // no name, and class 7 holds only code 0, so membership does not depend on a format being
    // named.
    const std::set<uint32_t> members[8] = {
        {FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_ABGR32},
        {FORMAT_YVU9, FORMAT_YUV420P, FORMAT_YUV420SP, FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE},
        {FORMAT_RGB24, FORMAT_BGR24, FORMAT_YCbCr},
        {FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_ABGR32, FORMAT_RGB24, FORMAT_BGR24, FORMAT_RGB_DEEP},
        {FORMAT_GRAY8, FORMAT_YVU9, FORMAT_YUV420P, FORMAT_YUV420SP, FORMAT_YV16, FORMAT_YUV420P_WIDE,
         FORMAT_YUV420SP_WIDE, FORMAT_HSV},
        {0x10000, 0x20000, 0x40000, 0x80000},
        {FORMAT_RGB_DEEP, FORMAT_YCbCr_DEEP, FORMAT_GRAY_16},
        {0},
    };
    std::vector<uint32_t> codes = {0, 0x3, 0x10000, 0x20000, 0x40000, 0x80000};
    for (const FormatRow& f : kFormats) codes.push_back(f.code);
    // Every code is tried against every class, so a code wrongly added to a class fails as surely
    // as a missing one.
    for (uint32_t cls = 0; cls < 8; ++cls)
        for (uint32_t code : codes)
            EXPECT_EQ(formatHasClass(cls, ImageFormat(code)), members[cls].count(code) == 1)
                << "class " << cls << " " << formatName(ImageFormat(code)) << " " << code;
    // 8 is the first number past the known classes; it has no members and must not read beyond
    // them.
    for (uint32_t code : codes) EXPECT_FALSE(formatHasClass(8, ImageFormat(code)));
    EXPECT_FALSE(formatHasClass(8, FORMAT_GRAY8));
}

TEST(PixelFormat, ChannelPositions) {
    struct Row {
        uint32_t code;
        int red, green, blue, gray, alpha;
    } rows[] = {
        {FORMAT_RGBA32, 0, 1, 2, -1, 3}, {FORMAT_BGRA32, 2, 1, 0, -1, 3}, {FORMAT_ARGB32, 1, 2, 3, -1, 0},
        {FORMAT_ABGR32, 3, 2, 1, -1, 0}, {FORMAT_RGB24, 0, 1, 2, -1, -1}, {FORMAT_BGR24, 2, 1, 0, -1, -1},
        {FORMAT_RGB_DEEP, 0, 1, 2, -1, -1}, {FORMAT_GRAY8, -1, -1, -1, 0, -1}, {FORMAT_GRAY_16, -1, -1, -1, 0, -1},
        {FORMAT_YCbCr, -1, -1, -1, -1, -1}, {FORMAT_YUV420SP, -1, -1, -1, -1, -1}, {FORMAT_Lab32, -1, -1, -1, -1, -1},
    };
    for (const Row& r : rows) {
        const ImageFormat f = ImageFormat(r.code);
        // Indexed by channel number: 0 is no channel, then red, green, blue, gray and alpha as 1
        // to 5. The order must match the CHANNEL_ constants, as channelIndex is called with the
        // bare number.
        const int expected[6] = {-1, r.red, r.green, r.blue, r.gray, r.alpha};
        for (int channel = 0; channel <= 6; ++channel) {
            const int want = channel <= 5 ? expected[channel] : -1;
            EXPECT_EQ(channelIndex(f, channel), want) << formatName(f) << " channel " << channel;
        }
        // channelAt is the inverse over positions 0..3.
        for (uint32_t pos = 0; pos < 6; ++pos) {
            // Searches the expected positions backwards: for ABGR32 at position 3 only red has
            // index 3, so channel 1 is wanted. Positions that no channel claims, 4 and 5 among
            // them, keep CHANNEL_NONE.
            int want = CHANNEL_NONE;
            for (int channel = 1; channel <= 5; ++channel)
                if (pos <= 3 && expected[channel] == int(pos)) want = channel;
            EXPECT_EQ(channelAt(f, pos), want) << formatName(f) << " position " << pos;
        }
    }
    EXPECT_EQ(channelAt(FORMAT_ABGR32, 3), CHANNEL_RED);
    EXPECT_EQ(channelAt(FORMAT_BGR24, 0), CHANNEL_BLUE);
    EXPECT_EQ(channelIndex(FORMAT_RGBA32, 6), -1);
}

TEST(PixelFormat, NumberOfChannelsLogsForFormatsWithoutOne) {
    imagetest::LogCapture log;
    for (const FormatRow& f : kFormats) {
        // Emptied before each call, so the count below belongs to one format. It has to be exactly
        // one message for a format without channels and none for the others.
        log.clear();
        EXPECT_EQ(numberOfChannels(ImageFormat(f.code)), f.channels) << f.name;
        EXPECT_EQ(log.count("ERROR|", "numberOfChannels: Incorrect image format. Checking channels number failed.\n"),
                  f.channels == 0 ? 1u : 0u)
            << f.name;
    }
    log.clear();
    EXPECT_EQ(numberOfChannels(ImageFormat(0)), 0);
    EXPECT_TRUE(log.has("Incorrect image format. Checking channels number failed."));
}

TEST(PixelFormat, NativeFormatForFileTypes) {
    // What a file type does with a pixel format: keep it, map it to a named partner, or fall back
    // to the common answer. An answer of 0 means that the type offers no format, as for 4, 8 and
    // the unknown 1000.
    struct Row {
        uint32_t fileType;
        std::set<uint32_t> unchanged;
        std::vector<std::pair<uint32_t, uint32_t>> mapped;
        uint32_t otherwise;
    } rows[] = {
        {0, {FORMAT_RGB24, FORMAT_BGR24, FORMAT_GRAY8, FORMAT_RGBA32, FORMAT_BGRA32}, {}, FORMAT_RGBA32},
        {1,
         {FORMAT_BGR24, FORMAT_RGB_DEEP, FORMAT_GRAY8, FORMAT_BGRA32, FORMAT_RGB24, FORMAT_RGBA32},
         {{FORMAT_YCbCr_DEEP, FORMAT_RGB_DEEP}, {FORMAT_GRAY_16, FORMAT_RGB_DEEP}},
         FORMAT_RGBA32},
        {2,
         {FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_BGR24, FORMAT_RGB24, FORMAT_GRAY8},
         {{FORMAT_YUV420P, FORMAT_YCbCr}, {FORMAT_YUV420SP, FORMAT_YCbCr}},
         FORMAT_RGBA32},
        {3, {FORMAT_GRAY32}, {}, FORMAT_GRAY8},
        {4, {}, {}, 0},
        {5, {}, {}, FORMAT_YUV420SP_WIDE},
        {6, {}, {}, FORMAT_YUV420P_WIDE},
        {7, {}, {}, FORMAT_RGBA32},
        {8, {}, {}, 0},
        {9, {FORMAT_RGB24, FORMAT_GRAY_16, FORMAT_RGBA32, FORMAT_GRAY8}, {}, FORMAT_ARGB32},
        {10, {}, {}, 0},
        {1000, {}, {}, 0},
    };
    // Unnamed codes take the fallback too: file type 3 turns 0x3 into GRAY8.
    std::vector<uint32_t> codes = {0, 0x3};
    for (const FormatRow& f : kFormats) codes.push_back(f.code);
    for (const Row& r : rows)
        for (uint32_t code : codes) {
            // The mapped pairs are applied after this choice and override it. For file type 2,
            // YUV420P first gets RGBA32 and then its partner YCbCr, while UYVY has no pair and
            // stays at RGBA32.
            uint32_t want = r.unchanged.count(code) ? code : r.otherwise;
            for (const auto& m : r.mapped)
                if (m.first == code) want = m.second;
            EXPECT_EQ(uint32_t(nativeFormatForFileType(ImageFormat(code), r.fileType)), want)
                << "file type " << r.fileType << " " << formatName(ImageFormat(code));
        }
    EXPECT_EQ(nativeFormatForFileType(FORMAT_HSV, 0), FORMAT_RGBA32);
}
