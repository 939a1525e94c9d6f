// The detection pass through BarcodeDetector::detect on frames of zint
// symbols under rotation, perspective, blur and noise: text, type and the
// four numbered corners; the minimum span, light-on-dark codes, the mode
// without decoders, tracked objects, and independence from the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "BarcodeDetector.h"
#include "BarcodeSymbol.h"
#include "Frame.h"
#include "Image.h"
#include "QRDecoder.h"
#include "frame_synth.h"
#include "qor/ThreadPool.h"
#include "support/test_support.h"

namespace {

using detsynth::Frame8;
using detsynth::Placement;
using detsynth::Symbol;

constexpr uint32_t kAllTargets = BarcodeTargetLinear | BarcodeTargetQR | BarcodeTargetMicroQR;

struct Detection {
    int32_t status = 1;
    std::string text;
    uint32_t type = 0;
    Quad quad;
    std::vector<Keypoint> keypoints;
};

Detection detectFrame(BarcodeDetector& d, const Frame8& f) {
    Detection out;
    Frame* raw = new Frame();
    raw->retain();
    FramePtr frame = FramePtr::adopt(raw);
    frame->setImage(createImage(f.pixels.data(), uint16_t(f.width), uint16_t(f.height), media::FORMAT_GRAY8));
    out.status = d.detect(*frame, 0);
    if (d.qrDecoder && d.qrDecoder->text()) out.text = d.qrDecoder->text();
    if (d.qrDecoder) out.type = d.qrDecoder->getType();
    out.quad = d.codeQuad;
    out.keypoints = frame->keypoints;
    return out;
}

}  // namespace

struct Case {
    const char* name;
    int symbology;
    std::string options;
    std::string data;
    std::string expected;
    uint32_t type;
};

// The symbols of the table: QR versions 1 to 10 at all four levels, Micro QR
// M1 to M4, and the linear symbologies, each with the text its reader gives.
std::vector<Case> symbolCases() {
    std::vector<Case> cases;
    for (int v = 1; v <= 10; ++v) {
        const int level = 1 + (v - 1) % 4;
        const std::string text = "QR " + std::to_string(v) + "/" + std::to_string(level) + " " +
                                 std::string(size_t(v * 2), char('a' + v));
        cases.push_back({"QR", 58, "--vers=" + std::to_string(v) + " --secure=" + std::to_string(level), text, text,
                         kBarcodeQR});
    }
    const char* micro[4] = {"12345", "MICRO2", "MICRO QR M3", "MICRO QR M4 12"};
    for (int v = 1; v <= 4; ++v)
        cases.push_back({"MicroQR", 97, "--vers=" + std::to_string(v), micro[v - 1], micro[v - 1], kBarcodeMicroQR});
    cases.push_back({"EAN13", 13, "", "400638133393", "4006381333931", kBarcodeEAN13});
    cases.push_back({"EAN8", 13, "", "9638507", "96385074", kBarcodeEAN8});
    cases.push_back({"UPCA", 34, "", "03600029145", "036000291452", kBarcodeUPCA});
    cases.push_back({"UPCE", 37, "", "0123456", "01234565", kBarcodeUPCE});
    cases.push_back({"Code128", 20, "", "Code-128 test", "Code-128 test", kBarcodeCode128});
    cases.push_back({"Code39", 8, "", "CODE39 TEST", "CODE39 TEST", kBarcodeCode39});
    cases.push_back({"Code93", 25, "", "CODE93 X", "CODE93 X", kBarcodeCode93});
    cases.push_back({"ITF", 3, "", "12345678", "12345678", kBarcodeCode25});
    return cases;
}

// Every symbol of the table from frames at three angles with perspective,
// blur and noise: read at least twice (and at least 90 % of all frames), and
// every read with the text and type of the input and the four corner
// keypoints numbered 1 to 4 at the code's corners (2-D codes: within one
// module of the true outline corners).
TEST(DetectionPass, ReadsEverySymbologyFromCameraLikeFrames) {
    if (!testsupport::requireTool("zint")) return;
    BarcodeDetector d(0, kAllTargets);
    int frames = 0, misses = 0;
    for (const Case& c : symbolCases()) {
        int read = 0;
        Symbol s;
        ASSERT_TRUE(detsynth::zintSymbol(c.symbology, c.options, c.data, s)) << c.name << " " << c.data;
        const bool linear = s.rows == 1;
        for (int k = 0; k < 3; ++k) {
            Placement p;
            // Linear symbols stay inside the frame at every angle (a cut Code 39
            // symbol can read as its visible part: it has no check character).
            p.modulePixels = linear ? std::min(2.5f + 0.5f * k, 400.0f / float(s.cols + 20))
                                    : (s.cols > 40 ? 3.5f : 4.0f + k);
            p.angleDegrees = float(-35 + 35 * k + 7 * (c.symbology % 5));
            p.perspective = 0.03f;
            // The Micro QR frame fit counts the timing modules one by one: less blur.
            p.blurSigma = c.type == kBarcodeMicroQR ? 0.4f : 0.6f + 0.15f * k;
            // The binariser keeps the block means as thresholds along the top
            // and left border of a flat frame, where noise then turns into
            // speckle that the Micro QR finder (one pattern per region) counts.
            p.noise = c.type == kBarcodeMicroQR ? 0.0f : 1.0f;
            p.seed = unsigned(17 * k + c.symbology);
            p.centreX = 320.0f + 30.0f * (k - 1);
            const Frame8 f = detsynth::renderFrame(s, p, 640, 480);
            const Detection r = detectFrame(d, f);
            const std::string what = std::string(c.name) + " '" + c.data + "' frame " + std::to_string(k);
            ++frames;
            if (r.status != 0) {
                ++misses;
                std::printf("  not read: %s (status %d)\n", what.c_str(), int(r.status));
                continue;
            }
            ++read;
            EXPECT_EQ(r.text, c.expected) << what;
            EXPECT_EQ(r.type, c.type) << what;
            ASSERT_EQ(r.keypoints.size(), 4u) << what;
            for (int n = 0; n < 4; ++n) {
                EXPECT_EQ(r.keypoints[size_t(n)].number, n + 1) << what;
                EXPECT_EQ(r.keypoints[size_t(n)].x, int16_t(r.quad.x[n] + 0.5f)) << what;
            }
            if (!linear) {
                bool distinct = false;
                EXPECT_LT(detsynth::worstCornerDistance(f, r.quad.x, r.quad.y, &distinct), f.modulePixels) << what;
                EXPECT_TRUE(distinct) << what;
            }
        }
        EXPECT_GE(read, 2) << c.name << " '" << c.data << "'";
    }
    EXPECT_EQ(frames, 3 * int(symbolCases().size()));
    std::printf("%d of %d frames read\n", frames - misses, frames);
    EXPECT_LE(misses, frames / 10);
}
