// Helpers of the colour, YUV and RGB565 converter tests: the pairs of the
// conversion table, small images from byte lists, and integer reference
// models of the BT.601 transforms written independently of the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image_test_helpers.h"
#include "qor/ImageFormat.h"
#include "src/Image.h"

namespace colourtest {

using namespace media;
using FormatPair = std::pair<uint32_t, uint32_t>;  // (source, destination)

inline const std::vector<uint32_t>& sixRgb() {
    static const std::vector<uint32_t> six = {FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32,
                                              FORMAT_ABGR32, FORMAT_RGB24,  FORMAT_BGR24};
    return six;
}

// Every (source, destination) pair of the conversion table: 135 served by
// converters and two (YV16 -> YUV420SP, GRAY8 -> YVU9) by the dispatcher.
inline std::set<FormatPair> conversionTablePairs() {
    std::set<FormatPair> s;
    for (uint32_t d : sixRgb()) {
        for (uint32_t f : sixRgb()) s.insert({f, d});
        s.insert({FORMAT_RGB_DEEP, d});
        s.insert({FORMAT_YCbCr, d});
    }
    for (uint32_t d : {FORMAT_RGBA32, FORMAT_RGB24, FORMAT_BGR24}) s.insert({FORMAT_HSV, d});
    for (uint32_t f : sixRgb()) {
        s.insert({f, FORMAT_RGB_DEEP});
        s.insert({f, FORMAT_HSV});
        s.insert({f, FORMAT_GRAY8});
    }
    for (uint32_t f : {FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_ABGR32, FORMAT_RGB24})
        s.insert({f, FORMAT_YCbCr});
    for (uint32_t f : {FORMAT_YVU9, FORMAT_YUV420P, FORMAT_YUV420SP, FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE})
        s.insert({f, FORMAT_GRAY8});
    const std::vector<FormatPair> single = {
        {FORMAT_RGBA32, FORMAT_Lab},
        {FORMAT_RGBA32, FORMAT_Lab32},
        {FORMAT_RGB565, FORMAT_RGBA32},
        {FORMAT_GRAY8, FORMAT_RGBA32},
        {FORMAT_GRAY8, FORMAT_BGRA32},
        {FORMAT_YUV2, FORMAT_RGBA32},
        {FORMAT_YUV2, FORMAT_BGRA32},
        {FORMAT_YUV2, FORMAT_RGB565},
        {FORMAT_YUV2, FORMAT_YUV420SP},
        {FORMAT_YVU9, FORMAT_RGBA32},
        {FORMAT_YUV420P, FORMAT_RGBA32},
        {FORMAT_YUV420P_WIDE, FORMAT_RGBA32},
        {FORMAT_YUV420P, FORMAT_BGRA32},
        {FORMAT_YUV420P_WIDE, FORMAT_BGRA32},
        {FORMAT_YUV420SP, FORMAT_RGBA32},
        {FORMAT_YUV420SP_WIDE, FORMAT_RGBA32},
        {FORMAT_YUV420SP, FORMAT_BGRA32},
        {FORMAT_YUV420SP_WIDE, FORMAT_BGRA32},
        {FORMAT_YV16, FORMAT_RGBA32},
        {FORMAT_RGBA32, FORMAT_RGB565},
        {FORMAT_RGB565, FORMAT_GRAY8},
        {FORMAT_YCbCr, FORMAT_GRAY8},
        {FORMAT_RGB_DEEP, FORMAT_GRAY8},
        {FORMAT_GRAY_16, FORMAT_GRAY8},
        {FORMAT_GRAY8, FORMAT_GRAY_16},
        {FORMAT_RGB_DEEP, FORMAT_GRAY_16},
        {FORMAT_YCbCr_DEEP, FORMAT_GRAY_16},
        {FORMAT_YUV420P, FORMAT_YCbCr},
        {FORMAT_YUV420SP, FORMAT_YCbCr},
        {FORMAT_RGBA32, FORMAT_YVU9},
        {FORMAT_GRAY8, FORMAT_YVU9},
        {FORMAT_YUV420SP, FORMAT_YVU9},
        {FORMAT_RGBA32, FORMAT_YUV420P},
        {FORMAT_RGBA32, FORMAT_YUV420P_WIDE},
        {FORMAT_BGRA32, FORMAT_YUV420P},
        {FORMAT_BGRA32, FORMAT_YUV420P_WIDE},
        {FORMAT_ARGB32, FORMAT_YUV420P},
        {FORMAT_YCbCr, FORMAT_YUV420P},
        {FORMAT_GRAY8, FORMAT_YUV420P},
        {FORMAT_YUV420SP, FORMAT_YUV420P},
        {FORMAT_YUV420P_WIDE, FORMAT_YUV420P},
        {FORMAT_YUV420P, FORMAT_YUV420P_WIDE},
        {FORMAT_RGBA32, FORMAT_YUV420SP},
        {FORMAT_RGBA32, FORMAT_YUV420SP_WIDE},
        {FORMAT_BGRA32, FORMAT_YUV420SP},
        {FORMAT_BGRA32, FORMAT_YUV420SP_WIDE},
        {FORMAT_ARGB32, FORMAT_YUV420SP},
        {FORMAT_RGB24, FORMAT_YUV420SP},
        {FORMAT_RGB565, FORMAT_YUV420SP},
        {FORMAT_YCbCr, FORMAT_YUV420SP},
        {FORMAT_GRAY8, FORMAT_YUV420SP},
        {FORMAT_YVU9, FORMAT_YUV420SP},
        {FORMAT_YUV420P, FORMAT_YUV420SP},
        {FORMAT_YV16, FORMAT_YUV420SP},
        {FORMAT_YUV420SP_WIDE, FORMAT_YUV420SP},
        {FORMAT_YUV420SP, FORMAT_YUV420SP_WIDE},
        {FORMAT_YUV420SP, FORMAT_Lab},
        {FORMAT_YUV420SP, FORMAT_Lab32},
    };
    s.insert(single.begin(), single.end());
    return s;
}

inline ImagePtr imageOf(ImageFormat format, int w, int h, const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(bytes.size(), size_t(imageBufferSize(format, uint32_t(w), uint32_t(h)))) << formatName(format);
    return createImage(bytes.data(), uint16_t(w), uint16_t(h), format);
}

// A destination filled with a marker byte, to see what a converter leaves alone.
inline ImagePtr markedImage(ImageFormat format, int w, int h, uint8_t marker = 0xA5) {
    ImagePtr image = createImage(nullptr, uint16_t(w), uint16_t(h), format);
    const size_t n = imageBufferSize(format, uint32_t(w), uint32_t(h));
    if (n) std::memset(image->mutableData(), marker, n);
    return image;
}

inline std::vector<uint8_t> bytes(const ImagePtr& image) { return imagetest::bytesOf(image.get()); }

// The message text as logged: "<function>: <text>" (the source prefix is on
// in the tests), at level ERROR.
inline std::string errorOf(const std::string& function, const std::string& text) {
    return "ERROR|" + function + ": " + text;
}

// True when some captured line ends with "<function>: <text>".
inline bool logged(const imagetest::LogCapture& log, const std::string& function, const std::string& text) {
    const std::string tail = function + ": " + text;
    for (const std::string& l : log.lines)
        if (l.rfind("ERROR|", 0) == 0 && l.size() >= tail.size() &&
            l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

// The integer an image reference is printed as.
inline std::string idOf(const Image* image) { return std::to_string(int(reinterpret_cast<intptr_t>(image))); }

// Runs a conversion that must be refused: false, the message logged under the
// function's name, and the destination's pixels and changed flag untouched.
template <class Call>
void expectRefused(Call call, const std::string& function, const std::string& text, Image* dst = nullptr) {
    imagetest::LogCapture log;
    std::vector<uint8_t> before;
    if (dst) {
        before = imagetest::bytesOf(dst);
        dst->dirty = 0;
    }
    EXPECT_FALSE(call()) << function << ": " << text;
    EXPECT_TRUE(logged(log, function, text))
        << "missing " << function << ": " << text
        << (log.lines.empty() ? std::string(" (nothing logged)") : " (got " + log.lines.back() + ")");
    if (dst) {
        EXPECT_EQ(imagetest::bytesOf(dst), before) << function;
        EXPECT_EQ(dst->dirty, 0) << function << " marked a refused destination changed";
    }
}

// ---- reference arithmetic (floor division instead of shifts) ----

inline int floorDiv(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return int(q);
}
inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct RefRgb {
    int r, g, b;
    bool operator==(const RefRgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The 15-bit inverse set.
inline RefRgb ref15(int Y, int U, int V) {
    const int u = U - 128, v = V - 128;
    return {clamp255(Y + floorDiv(45931LL * v - 30LL * u, 32768)),
            clamp255(Y + floorDiv(-23378LL * v - 11258LL * u, 32768)),
            clamp255(Y + floorDiv(58050LL * u - 90LL * v, 32768))};
}

// The 16-bit inverse set, black for Y = 0.
inline RefRgb ref16(int Y, int U, int V) {
    if (Y == 0) return {0, 0, 0};
    const int u = U - 128, v = V - 128;
    return {clamp255(Y + floorDiv(91881LL * v, 65536)), clamp255(Y + floorDiv(-22554LL * u - 46802LL * v, 65536)),
            clamp255(Y + floorDiv(116130LL * u, 65536))};
}

struct RefYuv {
    int y, cb, cr;
};

// The forward transform with the 256 -> 255 chroma limit.
inline RefYuv refForward(int R, int G, int B) {
    const int y = int((19595LL * R + 38470LL * G + 7471LL * B + 32768) / 65536);
    int cb = floorDiv(-11058LL * R - 21710LL * G + 32768LL * B + 32768, 65536) + 128;
    int cr = floorDiv(32768LL * R - 27439LL * G - 5329LL * B + 32768, 65536) + 128;
    if (cb == 256) cb = 255;
    if (cr == 256) cr = 255;
    return {y, cb, cr};
}

}  // namespace colourtest
