// Micro QR detection and decoding on the photographs of microqrcode-1: each
// image binarised as a whole, then detection, frame fit, the test-side sampler
// and the decoder. Reports the count read and keeps a floor.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "micro_qr_test_helpers.h"
#include "qor/Binarize.h"
#include "support/test_support.h"

namespace {

using testsupport::GrayImage;

// Photographs read (14 of 16 when written; the blurred 12.pgm and the 11 x 11
// NoQuietZone.pgm are not). Raise it as reading improves.
constexpr int kFloor = 14;

// Block-map binarisation against the mean of each 8 x 8 block (at least one
// block: small images take their global mean).
GrayImage binarise(const GrayImage& img) {
    const int B = 8, R = img.height / B > 0 ? img.height / B : 1, C = img.width / B > 0 ? img.width / B : 1;
    GrayImage out = img;
    if (img.width < B || img.height < B) {
        long sum = 0;
        for (uint8_t p : img.pixels) sum += p;
        const long mean = img.pixels.empty() ? 128 : sum / long(img.pixels.size());
        for (uint8_t& p : out.pixels) p = p > mean ? 255 : 0;
        return out;
    }
    std::vector<uint8_t> map(size_t(R) * C);
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c) {
            int sum = 0;
            for (int y = 0; y < B; ++y)
                for (int x = 0; x < B; ++x) sum += img.at(c * B + x, r * B + y);
            map[size_t(r) * C + c] = uint8_t(sum / (B * B));
        }
    std::vector<uint8_t> pixels(img.pixels);
    qor::matrix<uint8_t> image(img.height, img.width, pixels.data());
    qor::matrix<uint8_t> blocks(R, C, map.data());
    qor::matrix<uint8_t> bin(img.height, img.width);
    binarizeByBlockMap(image, blocks, bin, 24);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) out.at(x, y) = bin(y, x);
    return out;
}

TEST(MicroQrReal, Photographs) {
    QUEL_REQUIRE_REAL_DATA();
    const std::vector<testsupport::RealSample> samples = testsupport::realSamples("microqrcode-");
    ASSERT_FALSE(samples.empty());
    const bool zxing = testsupport::haveTool("ZXingReader");
    int read = 0, wrong = 0, zxingRead = 0;
    for (const testsupport::RealSample& s : samples) {
        GrayImage img;
        ASSERT_TRUE(testsupport::readPnm(s.image, img)) << s.image;
        const mqrtest::MicroRead r = mqrtest::readMicroQr(binarise(img));
        const bool right = s.hasExpected && r.decoded && r.text == s.expected;
        if (right) ++read;
        if (r.decoded && !right) {
            ++wrong;
            ADD_FAILURE() << s.image << ": read '" << r.text << "', expected '" << s.expected << "'";
        }
        std::string theirs;
        if (zxing) {
            theirs = mqrtest::zxingMicroText(img, "real_" + s.folder + "_" + std::to_string(&s - &samples[0]));
            if (!theirs.empty()) ++zxingRead;
            // Where both read the image, they agree.
            if (!theirs.empty() && r.decoded) {
                EXPECT_EQ(r.text, theirs) << s.image;
            }
        }
        std::printf("  %-60s %s side %2d %s\n", s.image.c_str(), right ? "read" : "----", r.side,
                    theirs.empty() ? "" : "(ZXingReader reads it)");
    }
    std::printf("microqrcode-1: %d of %zu read (reference 15); ZXingReader reads %d\n", read, samples.size(),
                zxingRead);
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(read, kFloor);
}

}  // namespace
