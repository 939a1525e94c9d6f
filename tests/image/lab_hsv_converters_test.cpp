// Lab and HSV converters and the intensity tables behind the RGB to Lab path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "colour_test_support.h"
#include "src/ColourConverters.h"
#include "src/ImageConverters.h"
#include "src/IntensityCorrectionLUTs.h"

using namespace media;
using namespace colourtest;

namespace {

// The sRGB curve that turns a coded value in 0..1 into linear light: a straight line up to
// 0.04045, a power of 2.4 above it. It runs in double precision, so the float tables and
// converters can be measured against it.
double decodeExact(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
// The cube root of the Lab formulas, replaced by a line near zero. The two pieces meet at the
// threshold with about 0.2069, so the choice of branch there makes no visible step. At t = 0 the
// result is 0.13793103, and 116 times that is 16, which brings L of black to 0.
double compandExact(double t) { return t > 0.008856452 ? std::cbrt(t) : 7.787037 * t + 0.13793103; }

// Holds ints and not bytes, so it compares with the converter's output as signed numbers.
struct RefLab {
    int l, a, b;
};

// Lab bytes of linear components in 0..1, in double precision with rounding.
RefLab labOfLinear(double lr, double lg, double lb) {
    // Each row of weights is divided by its white value: 41.24 + 35.76 + 18.05 = 95.05 over 95.047
    // gives about 1. Linear white therefore gives X, Y and Z of about 1, and equal components give
    // nearly equal X, Y and Z, which keeps grays at a = b = 128.
    const double X = (41.24 * lr + 35.76 * lg + 18.05 * lb) / 95.047;
    const double Y = (21.26 * lr + 71.52 * lg + 7.22 * lb) / 100.0;
    const double Z = (1.93 * lr + 11.92 * lg + 95.05 * lb) / 108.883;
    const double fx = compandExact(X), fy = compandExact(Y), fz = compandExact(Z);
    // floor(v + 0.5) rounds to the nearest integer below zero as well, where a plain cast would go
    // towards zero. The limit to 0..255 comes after the rounding.
    auto byte = [](double v) { return clamp255(int(std::floor(v + 0.5))); };
    // L keeps its range of 0..100 and is not stretched to 255, while a and b are shifted by 128 to
    // fit a byte. White has fx = fy = fz = 1 and gives 100, 128, 128.
    return {byte(116 * fy - 16), byte(500 * (fx - fy) + 128), byte(200 * (fy - fz) + 128)};
}

// Allows a difference of one step per channel, since the reference works in double precision. It
// reads three bytes only, so the same check serves 3-byte and 4-byte Lab pixels.
void expectLabNear(const uint8_t* got, const RefLab& want, const std::string& what) {
    EXPECT_NEAR(got[0], want.l, 1) << what;
    EXPECT_NEAR(got[1], want.a, 1) << what;
    EXPECT_NEAR(got[2], want.b, 1) << what;
}

// H of the definition: 10922.5 / d times the difference plus the sector start
// (65535 added for red with green below blue), truncated.
int hueOf(int r, int g, int b) {
    const int M = std::max({r, g, b}), m = std::min({r, g, b}), d = M - m;
    // A gray has no hue and is given 0; this also keeps d out of the divisions below.
    if (d == 0) return 0;
    double h;
    // The 65535 keeps the hue from going negative, so the cast below truncates downwards. For
    // (255, 0, 1) the quotient is -42.83, and 65535 - 42.83 = 65492.17 becomes 65492. When two
    // channels share the maximum, both of their branches give the same hue: yellow is 10922.5 from
    // red and from green.
    if (r == M)
        h = 10922.5 * (g - b) / d + (g < b ? 65535 : 0);
    else if (g == M)
        h = 10922.5 * (b - r) / d + 21845;
    else
        h = 10922.5 * (r - g) / d + 43690;
    return int(h + 1e-9);  // exact quotients stay integers; others are at least 1/510 away
}

}  // namespace

// First in this file, so that the 16-bit table is first built here by many
// threads at once (each test runs in a process of its own under ctest).
TEST(IntensityTables, ConcurrentFirstUseBuildsOneTable) {
    // Sized before the threads start, so each thread writes a slot of its own and the vector never
    // reallocates under them. The index is captured by value because the loop goes on changing it.
    std::vector<const qor::vector<float>*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &get_sRGB_LUT_inverse(65535); });
    // The slots may be read only after every thread has ended; the join also makes their writes
    // visible here.
    for (std::thread& t : threads) t.join();
    for (const auto* table : seen) {
        // Equal addresses, not just equal contents, show that all threads were given one shared
        // table.
        ASSERT_EQ(table, seen[0]);
        ASSERT_EQ(table->size(), kIntensityLutSize);
    }
    EXPECT_FLOAT_EQ((*seen[0])[4094], 65535.0f);
    EXPECT_EQ(&getLabCubeRootLUT(), &getLabCubeRootLUT());
}

TEST(IntensityTables, EntriesFollowTheirFunctions) {
    for (int maximum : {255, 65535}) {
        const qor::vector<float>& t = get_sRGB_LUT_inverse(maximum);
        ASSERT_EQ(t.size(), kIntensityLutSize);
        EXPECT_EQ(t[0], 0.0f);
        // The range 0..1 is spread over 4094 steps, so entry 4094 already holds the full value.
        // The last entry repeats it, which keeps an interpolation between the two flat.
        EXPECT_EQ(t[4095], t[4094]);
        // The tolerances in this test grow with the maximum because float precision is relative:
        // 2e-6 of 65535 is about 0.13, while for 255 it is about 0.0005.
        EXPECT_NEAR(t[4094], maximum, maximum * 1e-6);
        for (int i = 0; i < 4095; i += 13)
            ASSERT_NEAR(t[i], maximum * decodeExact(i / 4094.0), maximum * 2e-6 + 1e-6) << i;
    }
    // These maxima have no table, and the answer is an empty vector. The look-up accepts such a
    // vector and returns 0, as the next test checks.
    EXPECT_EQ(get_sRGB_LUT_inverse(1000).size(), 0);
    EXPECT_EQ(get_sRGB_LUT_inverse(0).size(), 0);

    // The threshold 0.008856452 lies at 0.008856452 * 4094 = 36.26 on the index scale, which is
    // why the formula changes between entries 36 and 37.
    const qor::vector<float>& lab = getLabCubeRootLUT();
    ASSERT_EQ(lab.size(), kIntensityLutSize);
    EXPECT_NEAR(lab[0], 0.13793103, 1e-7);
    // The linear piece ends at entry 36, the cube root begins at 37.
    EXPECT_NEAR(lab[36], 7.787037 * 36 / 4094 + 0.13793103, 1e-6);
    EXPECT_NEAR(lab[37], std::cbrt(37.0 / 4094), 1e-6);
    EXPECT_EQ(lab[4095], lab[4094]);
    EXPECT_NEAR(lab[4094], 1.0, 1e-6);
    for (int i = 37; i < 4095; i += 11) ASSERT_NEAR(lab[i], std::cbrt(i / 4094.0), 2e-6) << i;
}

TEST(IntensityTables, InterpolatedLookUp) {
    const qor::vector<float>& t = get_sRGB_LUT_inverse(255);
    // Positions outside the table take the nearest end entry, so a caller need not limit the
    // position first.
    EXPECT_EQ(lookupInterpolated(t, -1.0f), t[0]);
    EXPECT_EQ(lookupInterpolated(t, -40.0f), t[0]);
    EXPECT_EQ(lookupInterpolated(t, 4095.0f), t[4095]);
    EXPECT_EQ(lookupInterpolated(t, 1e30f), t[4095]);
    // A NaN compares false with everything and has no meaningful integer value, so it needs a
    // defined result of its own: the last entry, as for positions that are too large.
    EXPECT_EQ(lookupInterpolated(t, NAN), t[4095]);
    // The fraction 0.25 is the weight of the upper neighbour and 0.75 that of the lower one.
    EXPECT_FLOAT_EQ(lookupInterpolated(t, 2000.25f), 0.75f * t[2000] + 0.25f * t[2001]);
    EXPECT_EQ(lookupInterpolated(qor::vector<float>(), 3.0f), 0.0f);
    // Between the entries the table stays within a hundredth of the curve.
    for (int p = 0; p < 256; ++p)
        ASSERT_NEAR(lookupInterpolated(t, p / 255.0f * 4094.0f), 255 * decodeExact(p / 255.0), 0.01) << p;
}

TEST(RgbToLab, WhiteAndBlack) {
    // The alpha bytes 7 and 9 differ from every expected output byte, so an alpha that leaked into
    // the Lab result would show.
    ImagePtr src = imageOf(FORMAT_RGBA32, 2, 1, {255, 255, 255, 7, 0, 0, 0, 9});
    ImagePtr lab = markedImage(FORMAT_Lab, 2, 1);
    ASSERT_TRUE(convert(src.get(), lab.get()));
    EXPECT_EQ(bytes(lab), std::vector<uint8_t>({100, 128, 128, 0, 128, 128}));
    ImagePtr lab32 = markedImage(FORMAT_Lab32, 2, 1);
    ASSERT_TRUE(convert(src.get(), lab32.get()));
    // The fourth byte of a Lab32 pixel is expected to be 0xA5, neither a source alpha nor a
    // constant such as 255: the converter leaves that byte alone.
    EXPECT_EQ(bytes(lab32), std::vector<uint8_t>({100, 128, 128, 0xA5, 0, 128, 128, 0xA5}));
}

TEST(RgbToLab, AgreesWithTheFormulasOnRandomColours) {
    // The table path: decoded bytes R' = trunc(255 D(p / 255)), then X, Y, Z
    // and the cube root; compared with exact arithmetic on the same R'.
    const qor::vector<float>& srgb = get_sRGB_LUT_inverse(255);
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 37, 11, 3);
    ImagePtr lab = createImage(nullptr, 37, 11, FORMAT_Lab);
    ASSERT_TRUE(convert(src.get(), lab.get()));
    const uint8_t* in = src->data();
    const uint8_t* out = lab->data();
    for (int i = 0; i < 37 * 11; ++i) {
        double lin[3];
        // The int cast belongs to the reference. A byte of 10 decodes to 0.77 and is cut to 0, so
        // L is 0, whereas the uncut value would give about 3 and miss the tolerance of one. A byte
        // of 128 decodes to 55.04 and is used as 55.
        for (int c = 0; c < 3; ++c) lin[c] = int(lookupInterpolated(srgb, in[4 * i + c] / 255.0f * 4094.0f)) / 255.0;
        expectLabNear(out + 3 * i, labOfLinear(lin[0], lin[1], lin[2]), "pixel " + std::to_string(i));
    }
}

TEST(RgbToLab, DirectCallsServeEveryEightBitLayout) {
    // The dispatcher sends only RGBA32 to Lab; the converter itself reads any
    // of the six layouts given as the source format.
    ImagePtr rgba = imagetest::randomImage(FORMAT_RGBA32, 5, 3, 8);
    ImagePtr want = createImage(nullptr, 5, 3, FORMAT_Lab);
    // This result is the reference for the loop below. Each layout holds the same colours in
    // another byte order, so its Lab bytes must be identical and not just close.
    ASSERT_TRUE(convert_RGBCompatible_to_CIELABCompatible(rgba.get(), want.get(), FORMAT_RGBA32, FORMAT_Lab));
    for (uint32_t f : sixRgb()) {
        ImagePtr other = createImage(nullptr, 5, 3, ImageFormat(f));
        ASSERT_TRUE(convert(rgba.get(), other.get()));
        ImagePtr got = createImage(nullptr, 5, 3, FORMAT_Lab);
        ASSERT_TRUE(convert_RGBCompatible_to_CIELABCompatible(other.get(), got.get(), ImageFormat(f), FORMAT_Lab));
        EXPECT_EQ(bytes(got), bytes(want)) << formatName(ImageFormat(f));
    }
    // The capture has to exist before the refused call, since it keeps only messages logged during
    // its lifetime.
    imagetest::LogCapture log;
    ImagePtr rgb24 = imagetest::randomImage(FORMAT_RGB24, 5, 3, 8);
    EXPECT_FALSE(convert(rgb24.get(), want.get()));
    EXPECT_TRUE(log.has("Converter from RGB24 to Lab image format is absent\n"));
}

TEST(RgbToLab, Refusals) {
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 4, 2, 1);
    ImagePtr dst = markedImage(FORMAT_Lab, 4, 2);
    ImagePtr gray = markedImage(FORMAT_GRAY8, 4, 2);
    ImagePtr small = markedImage(FORMAT_Lab, 4, 1);
    // An image with valid sides and the right format but no pixel buffer, so a check of the image
    // pointer alone would let it through.
    ImagePtr empty = wrapImage(nullptr, 4, 2, FORMAT_Lab);
    const std::string fn = "convert_RGBCompatible_to_CIELABCompatible";
    // Builds the call to be run later by expectRefused. The destination and both formats are
    // copied into the inner lambda because these parameters are gone once run returns; src belongs
    // to the test and can be held by reference.
    auto run = [&](Image* d, ImageFormat sf, ImageFormat df) {
        return [=, &src] { return convert_RGBCompatible_to_CIELABCompatible(src.get(), d, sf, df); };
    };
    expectRefused(
        [&] { return convert_RGBCompatible_to_CIELABCompatible(nullptr, dst.get(), FORMAT_RGBA32, FORMAT_Lab); }, fn,
        "Wrong input or output, srcImg = 0, dstImg = " + idOf(dst.get()) + "\n", dst.get());
    expectRefused(run(empty.get(), FORMAT_RGBA32, FORMAT_Lab), fn,
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = " + idOf(empty.get()) + "\n");
    // The source image stays RGBA32 here; only the format argument changes, and it is the argument
    // that is judged. YUV420SP has no channel count, so it fails at the count.
    expectRefused(run(dst.get(), FORMAT_YUV420SP, FORMAT_Lab), fn, "Wrong channels number. Conversion failed.\n",
                  dst.get());
    // RGB_DEEP and YCbCr both count three channels and pass that first check, so they are refused
    // by the later check of the format itself.
    expectRefused(run(dst.get(), FORMAT_RGB_DEEP, FORMAT_Lab), fn, "Wrong source format = RGB_DEEP\n", dst.get());
    expectRefused(run(dst.get(), FORMAT_YCbCr, FORMAT_Lab), fn, "Wrong source format = YCbCr\n", dst.get());
    expectRefused(run(gray.get(), FORMAT_RGBA32, FORMAT_GRAY8), fn, "Wrong dst format = GRAY8\n", gray.get());
    expectRefused(run(small.get(), FORMAT_RGBA32, FORMAT_Lab), fn,
                  "src and dst images sizes are different. Conversion failed.\n", small.get());
    // A 3-byte layout named for a 4-byte destination would write past its end.
    ImagePtr lab3 = markedImage(FORMAT_Lab, 4, 2);
    expectRefused(run(lab3.get(), FORMAT_RGBA32, FORMAT_Lab32), fn,
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = " + idOf(lab3.get()) + "\n",
                  lab3.get());
}

TEST(YuvToLab, NeutralGray) {
    // Four luma bytes and one chroma pair, all 128. Chroma 128 is neutral, so each pixel becomes R
    // = G = B = 128, whose linear value of about 0.216 gives L = 116 * 0.5999 - 16 = 53.6, rounded
    // to 54.
    std::vector<uint8_t> yuv(2 * 2 + 2, 128);
    ImagePtr src = imageOf(FORMAT_YUV420SP, 2, 2, yuv);
    ImagePtr lab = markedImage(FORMAT_Lab, 2, 2);
    ASSERT_TRUE(convert(src.get(), lab.get()));
    EXPECT_EQ(bytes(lab), std::vector<uint8_t>({54, 128, 128, 54, 128, 128, 54, 128, 128, 54, 128, 128}));
}

TEST(YuvToLab, EveryPixelOfOddSizesFollowsTheYuvToRgbConversion) {
    // Odd last columns and rows take the nearest chroma, as the YUV to RGB
    // converters do; a side of 1 has no chroma at all and is neutral.
    for (auto size : std::vector<std::pair<int, int>>{{5, 3}, {4, 4}, {7, 2}, {3, 1}, {1, 5}, {1, 1}}) {
        const int w = size.first, h = size.second;
        ImagePtr src = imagetest::randomImage(FORMAT_YUV420SP, w, h, uint32_t(w * 7 + h));
        for (const bool four : {false, true}) {
            ImagePtr dst = markedImage(four ? FORMAT_Lab32 : FORMAT_Lab, w, h);
            ASSERT_TRUE(four ? convert_YUY420SP_to_CIELAB32(src.get(), dst.get())
                             : convert_YUY420SP_to_CIELAB(src.get(), dst.get()));
            const uint8_t* in = src->data();
            const uint8_t* out = dst->data();
            // The chroma plane has half of each side, rounded down, so 5x3 has 2x1 pairs. If
            // either side is 1 there are no pairs, and the indices below would become negative
            // without the test of cw and ch.
            const int cw = w / 2, ch = h / 2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    int U = 128, V = 128;
                    if (cw && ch) {
                        // Chroma pairs follow the w * h luma bytes. In a 5x3 image pixel (4, 2)
                        // asks for pair (2, 1), which is limited to (1, 0): 15 + 2 * 1 = 17, so
                        // bytes 17 and 18 are read, the last two of the 19-byte buffer.
                        const int at = w * h + 2 * (std::min(y / 2, ch - 1) * cw + std::min(x / 2, cw - 1));
                        // V is stored before U in each pair; swapping them would exchange the red
                        // and blue shifts.
                        V = in[at];
                        U = in[at + 1];
                    }
                    const RefRgb c = ref15(in[y * w + x], U, V);
                    const uint8_t* p = out + (y * w + x) * (four ? 4 : 3);
                    // The reference decodes the RGB bytes without cutting the linear value to a
                    // whole number, unlike the reference for the RGB source above.
                    expectLabNear(
                        p, labOfLinear(decodeExact(c.r / 255.0), decodeExact(c.g / 255.0), decodeExact(c.b / 255.0)),
                        std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," +
                            std::to_string(y));
                    if (four) {
                        EXPECT_EQ(p[3], 0xA5);
                    }
                }
        }
    }
}

TEST(YuvToLab, Refusals) {
    ImagePtr src = imagetest::randomImage(FORMAT_YUV420SP, 4, 4, 2);
    ImagePtr wrongSize = markedImage(FORMAT_Lab, 4, 2);
    ImagePtr dst = markedImage(FORMAT_Lab, 4, 4);
    // Same sides as the destination, so the size check cannot be what refuses it.
    ImagePtr graySrc = imagetest::randomImage(FORMAT_GRAY8, 4, 4, 2);
    ImagePtr labAs32 = markedImage(FORMAT_Lab, 4, 4);
    expectRefused([&] { return convert_YUY420SP_to_CIELAB(nullptr, dst.get()); }, "convert_YUY420SP_to_CIELAB",
                  "Wrong input or output, srcImg = 0, dstImg = " + idOf(dst.get()) + "\n", dst.get());
    expectRefused([&] { return convert_YUY420SP_to_CIELAB(src.get(), wrongSize.get()); }, "convert_YUY420SP_to_CIELAB",
                  "Failed, incorrect input, srcW = 4, srcH = 4, dstW = 4, dstH = 2\n", wrongSize.get());
    // A source without chroma bytes, and a 3-byte destination written as Lab32.
    expectRefused([&] { return convert_YUY420SP_to_CIELAB(graySrc.get(), dst.get()); }, "convert_YUY420SP_to_CIELAB",
                  "Wrong input or output, srcImg = " + idOf(graySrc.get()) + ", dstImg = " + idOf(dst.get()) + "\n",
                  dst.get());
    expectRefused([&] { return convert_YUY420SP_to_CIELAB32(src.get(), labAs32.get()); },
                  "convert_YUY420SP_to_CIELAB32",
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = " + idOf(labAs32.get()) + "\n",
                  labAs32.get());
}

TEST(RgbToHsv, PrimariesAndTheWrapAroundRed) {
    // Expected values can be traced by hand. For (10, 20, 30) the maximum is 30 and the difference
    // 20: s = 20 * 255 / 30 = 170, and h = 10922.5 * (10 - 20) / 20 + 43690 = 38228.75, cut to
    // 38228.
    struct Case {
        uint8_t r, g, b;
        int h, s, v;
    } cases[] = {{255, 0, 0, 0, 255, 255},
                 {0, 255, 0, 21845, 255, 255},
                 {0, 0, 255, 43690, 255, 255},
                 {255, 0, 1, 65492, 255, 255},
                 {0, 0, 0, 0, 0, 0},
                 {200, 200, 200, 0, 0, 200},
                 {255, 255, 0, 10922, 255, 255},
                 {10, 20, 30, 38228, 170, 30},
                 {153, 54, 0, 3855, 255, 153}};  // exactly 10922.5 * 54 / 153, which single precision truncates to 3854
    std::vector<uint8_t> rgb;
    for (const Case& c : cases) rgb.insert(rgb.end(), {c.r, c.g, c.b});
    const int n = int(sizeof cases / sizeof cases[0]);
    ImagePtr src = imageOf(FORMAT_RGB24, n, 1, rgb);
    ImagePtr hsv = markedImage(FORMAT_HSV, n, 1);
    ASSERT_TRUE(convert(src.get(), hsv.get()));
    const uint8_t* p = hsv->data();
    // HSV is planar: n bytes of V, n bytes of S, then n hues of two bytes each, low byte first.
    // With nine pixels S starts at byte 9 and H at byte 18.
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(p[i], cases[i].v) << i;
        EXPECT_EQ(p[n + i], cases[i].s) << i;
        EXPECT_EQ(p[2 * n + 2 * i] | p[2 * n + 2 * i + 1] << 8, cases[i].h) << i;
    }
}

TEST(RgbToHsv, EveryLayoutAgreesWithTheDefinition) {
    ImagePtr rgba = imagetest::randomImage(FORMAT_RGBA32, 23, 9, 5);
    const int n = 23 * 9;
    for (uint32_t f : sixRgb()) {
        ImagePtr src = createImage(nullptr, 23, 9, ImageFormat(f));
        // All layouts are made from one RGBA image, so the expected values can be taken from its
        // bytes whatever the order in src.
        ASSERT_TRUE(convert(rgba.get(), src.get()));
        ImagePtr hsv = createImage(nullptr, 23, 9, FORMAT_HSV);
        ASSERT_TRUE(convert(src.get(), hsv.get())) << formatName(ImageFormat(f));
        const uint8_t* in = rgba->data();
        const uint8_t* p = hsv->data();
        for (int i = 0; i < n; ++i) {
            const int r = in[4 * i], g = in[4 * i + 1], b = in[4 * i + 2];
            const int M = std::max({r, g, b}), d = M - std::min({r, g, b});
            ASSERT_EQ(p[i], M);
            // Black has M = 0 and gets saturation 0 instead of a division by zero. The quotient is
            // cut, not rounded: d = 100 with M = 200 gives 127.
            ASSERT_EQ(p[n + i], M ? d * 255 / M : 0);
            ASSERT_EQ(p[2 * n + 2 * i] | p[2 * n + 2 * i + 1] << 8, hueOf(r, g, b)) << r << "," << g << "," << b;
        }
    }
}

TEST(RgbToHsv, Refusals) {
    ImagePtr src = imagetest::randomImage(FORMAT_RGBA32, 4, 2, 1);
    ImagePtr hsv = markedImage(FORMAT_HSV, 4, 2);
    ImagePtr other = markedImage(FORMAT_HSV, 2, 4);
    // RGBA32 and HSV both take 32 bits per pixel, so neither the sides nor the buffer size tells
    // this image from a proper destination; only its format does.
    ImagePtr notHsv = markedImage(FORMAT_RGBA32, 4, 2);
    ImagePtr noPixels = wrapImage(nullptr, 4, 2, FORMAT_HSV);
    const std::string fn = "convert_RGBcompatible_to_HSV";
    expectRefused([&] { return convert_RGBcompatible_to_HSV(src.get(), nullptr, FORMAT_RGBA32); }, fn,
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = 0\n");
    expectRefused([&] { return convert_RGBcompatible_to_HSV(src.get(), other.get(), FORMAT_RGBA32); }, fn,
                  "Input and output image have different sizes. Conversion failed.\n", other.get());
    // RGB24 is a valid source format, but the image is RGBA32, so a format argument that disagrees
    // with the image is refused. This message and the next one end without a line break.
    expectRefused([&] { return convert_RGBcompatible_to_HSV(src.get(), hsv.get(), FORMAT_RGB24); }, fn,
                  "Wrong source format = RGB24", hsv.get());
    expectRefused([&] { return convert_RGBcompatible_to_HSV(src.get(), hsv.get(), FORMAT_RGB_DEEP); }, fn,
                  "Wrong source format = RGB_DEEP", hsv.get());
    // The destination must be an HSV image with its three planes.
    expectRefused([&] { return convert_RGBcompatible_to_HSV(src.get(), notHsv.get(), FORMAT_RGBA32); }, fn,
                  "Wrong dst format = RGBA32\n", notHsv.get());
    expectRefused([&] { return convert_RGBcompatible_to_HSV(src.get(), noPixels.get(), FORMAT_RGBA32); }, fn,
                  "Wrong input or output, srcImg = " + idOf(src.get()) + ", dstImg = " + idOf(noPixels.get()) + "\n");
}

TEST(HsvToRgb, GrayAndRedInEveryDestination) {
    // Pixel 0: v 200, s 0 (any hue); pixel 1: h 0, s 255, v 255.
    ImagePtr hsv = imageOf(FORMAT_HSV, 2, 1, {200, 255, 0, 255, 0x34, 0x12, 0, 0});
    // The hue 0x1234 of pixel 0 must have no effect, because its saturation is 0. Destinations
    // with an alpha channel get 255 there, as HSV carries none.
    struct Want {
        uint32_t format;
        std::vector<uint8_t> bytes;
    } wants[] = {{FORMAT_RGBA32, {200, 200, 200, 255, 255, 0, 0, 255}},
                 {FORMAT_RGB24, {200, 200, 200, 255, 0, 0}},
                 {FORMAT_BGR24, {200, 200, 200, 0, 0, 255}}};
    for (const Want& w : wants) {
        ImagePtr dst = markedImage(ImageFormat(w.format), 2, 1);
        ASSERT_TRUE(convert(hsv.get(), dst.get()));
        EXPECT_EQ(bytes(dst), w.bytes) << formatName(ImageFormat(w.format));
    }
    // These layouts are reached by calling the converter directly; for BGRA32 the dispatcher has
    // no entry, as the Refusals test below shows.
    for (uint32_t f : {FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_ABGR32}) {
        ImagePtr dst = markedImage(ImageFormat(f), 2, 1);
        ASSERT_TRUE(convert_HSV_to_RGBCompatible(hsv.get(), dst.get(), ImageFormat(f)));
        const std::vector<uint8_t> b = bytes(dst);
        // The + 4 moves to the second pixel, the red one. In ARGB32, for example, red has index 1
        // and is read from byte 5.
        EXPECT_EQ(b[channelIndex(ImageFormat(f), CHANNEL_RED) + 4], 255);
        EXPECT_EQ(b[channelIndex(ImageFormat(f), CHANNEL_GREEN) + 4], 0);
        EXPECT_EQ(b[channelIndex(ImageFormat(f), CHANNEL_ALPHA)], 255);
    }
}

TEST(HsvToRgb, SectorTableOnRandomSamples) {
    ImagePtr hsv = imagetest::randomImage(FORMAT_HSV, 31, 17, 4);
    ImagePtr rgb = createImage(nullptr, 31, 17, FORMAT_RGB24);
    ASSERT_TRUE(convert(hsv.get(), rgb.get()));
    const int n = 31 * 17;
    const uint8_t* p = hsv->data();
    const uint8_t* out = rgb->data();
    for (int i = 0; i < n; ++i) {
        const uint32_t v = p[i], s = p[n + i], h = p[2 * n + 2 * i] | p[2 * n + 2 * i + 1] << 8;
        uint32_t want[3] = {v, v, v};
        // Gray needs this shortcut: with s = 0 the formula would scale by 255 / 256 and turn a v
        // of 200 into a low of 199.
        if (s) {
            // q / 32768 is the sector, at most 196605 / 32768 = 5, and f the place inside it,
            // scaled to 0..65534. The product in e peaks at 255 * 256 * 65534, just under 2^32,
            // and e stays below 256 * v, so nothing wraps. For h 21845 with s = v = 255: sector 1,
            // f = 65534, e = 65278, and the pixel is (0, 255, 0).
            const uint32_t q = 3 * h, f = (q % 32768) * 2, base = v * (255 - s), e = (v * (s + 1) * f) / 65536;
            const uint32_t up = (base + e) / 256, low = base / 256, down = (256 * v - e) / 256;
            const uint32_t table[6][3] = {{v, up, low},   {down, v, low}, {low, v, up},
                                          {low, down, v}, {up, low, v},   {v, low, down}};
            // Each row lists red, green and blue for one sector: one channel is v, one is low, and
            // the third rises (up) or falls (down) with f.
            for (int c = 0; c < 3; ++c) want[c] = table[q / 32768][c];
        }
        for (int c = 0; c < 3; ++c) ASSERT_EQ(out[3 * i + c], want[c]) << "h " << h << " s " << s << " v " << v;
    }
}

TEST(HsvToRgb, RoundTripStaysClose) {
    // RGB -> HSV -> RGB loses at most a few steps per channel (integer S and H).
    ImagePtr src = imagetest::randomImage(FORMAT_RGB24, 64, 64, 9);
    ImagePtr hsv = createImage(nullptr, 64, 64, FORMAT_HSV);
    ImagePtr back = createImage(nullptr, 64, 64, FORMAT_RGB24);
    ASSERT_TRUE(convert(src.get(), hsv.get()));
    ASSERT_TRUE(convert(hsv.get(), back.get()));
    int worst = 0;
    // The bytes are promoted to int before the subtraction, so a negative difference survives
    // until abs.
    for (int i = 0; i < 64 * 64 * 3; ++i) worst = std::max(worst, std::abs(src->data()[i] - back->data()[i]));
    EXPECT_LE(worst, 2);
}

TEST(HsvToRgb, Refusals) {
    ImagePtr hsv = imagetest::randomImage(FORMAT_HSV, 4, 2, 1);
    ImagePtr rgba = markedImage(FORMAT_RGBA32, 4, 2);
    // Swapped sides keep the pixel count at 8, so the refusal has to come from comparing width and
    // height separately.
    ImagePtr tall = markedImage(FORMAT_RGBA32, 2, 4);
    ImagePtr deep = markedImage(FORMAT_RGB_DEEP, 4, 2);
    ImagePtr zero = createImage(nullptr, 0, 0, FORMAT_HSV);
    ImagePtr notHsv = imagetest::randomImage(FORMAT_RGBA32, 4, 2, 1);
    const std::string fn = "convert_HSV_to_RGBCompatible";
    expectRefused([&] { return convert_HSV_to_RGBCompatible(hsv.get(), nullptr, FORMAT_RGBA32); }, fn,
                  "Wrong input or output, src = " + idOf(hsv.get()) + ", dst = 0\n");
    expectRefused([&] { return convert_HSV_to_RGBCompatible(zero.get(), rgba.get(), FORMAT_RGBA32); }, fn,
                  "Small image side, src->width() = 0 or src->height() = 0\n", rgba.get());
    // Some of these messages print the format as a decimal code and not as a name: RGBA32 is 1,
    // and RGB_DEEP, 0x1000000, is 16777216.
    expectRefused([&] { return convert_HSV_to_RGBCompatible(notHsv.get(), rgba.get(), FORMAT_RGBA32); }, fn,
                  "src->format() == 1 and not equal to media::FORMAT_HSV\n", rgba.get());
    expectRefused([&] { return convert_HSV_to_RGBCompatible(hsv.get(), tall.get(), FORMAT_RGBA32); }, fn,
                  "Different sizes, dst->width() (2) != src->width() (4) or dst->height() (4) != src->height() (2)\n",
                  tall.get());
    // RGB24 is an accepted output format, but the destination is RGBA32; writing by the argument
    // alone would use the wrong pixel stride.
    expectRefused([&] { return convert_HSV_to_RGBCompatible(hsv.get(), rgba.get(), FORMAT_RGB24); }, fn,
                  "Wrong output format. Conversion failed.\n", rgba.get());
    expectRefused([&] { return convert_HSV_to_RGBCompatible(hsv.get(), deep.get(), FORMAT_RGB_DEEP); }, fn,
                  "dst->format() == 16777216 not supported\n", deep.get());
    imagetest::LogCapture log;
    ImagePtr bgra = markedImage(FORMAT_BGRA32, 4, 2);
    // The converter handles BGRA32 when called directly, yet the dispatcher refuses the pair and
    // logs it, so support in one does not imply support in the other.
    EXPECT_FALSE(convert(hsv.get(), bgra.get()));
    EXPECT_TRUE(log.has("Converter from HSV to BGRA32 image format is absent\n"));
}
