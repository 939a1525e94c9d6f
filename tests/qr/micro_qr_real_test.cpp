// Micro QR detection and decoding on the photographs of microqrcode-1: each
// image binarised as a whole, then detection, frame fit, the test-side sampler
// and the decoder. Reports the count read and keeps a floor.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "micro_qr_test_helpers.h"
#include "support/photo_binarise.h"
#include "support/test_support.h"

namespace {

using testsupport::GrayImage;

// Photographs read (14 of 16 when written; the blurred 12.pgm and the 11 x 11
// NoQuietZone.pgm are not). Raise it as reading improves.
constexpr int kFloor = 14;

TEST(MicroQrReal, Photographs) {
    QUEL_REQUIRE_REAL_DATA();
    const std::vector<testsupport::RealSample> samples = testsupport::realSamples("microqrcode-");
    ASSERT_FALSE(samples.empty());
    const bool zxing = testsupport::haveTool("ZXingReader");
    int read = 0, wrong = 0, zxingRead = 0;
    for (const testsupport::RealSample& s : samples) {
        GrayImage img;
        ASSERT_TRUE(testsupport::readPnm(s.image, img)) << s.image;
        const mqrtest::MicroRead r = mqrtest::readMicroQr(testsupport::binariseByBlockMeans(img));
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
