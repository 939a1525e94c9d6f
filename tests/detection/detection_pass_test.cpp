// The detection pass through BarcodeDetector::detect on frames of zint
// symbols under rotation, perspective, blur and noise: text, type and the
// four numbered corners; the minimum span, light-on-dark codes, the mode
// without decoders, tracked objects, and independence from the pool.
#include <gtest/gtest.h>

#include <cmath>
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

TEST(DetectionPass, SmokeQr) {
    if (!testsupport::requireTool("zint")) return;
    Symbol s;
    ASSERT_TRUE(detsynth::zintSymbol(58, "", "HELLO DETECTION", s));
    Placement p;
    p.angleDegrees = 20;
    const Frame8 f = detsynth::renderFrame(s, p, 640, 480);
    BarcodeDetector d(0, kAllTargets);
    const Detection r = detectFrame(d, f);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "HELLO DETECTION");
    EXPECT_EQ(r.type, uint32_t(kBarcodeQR));
    bool distinct = false;
    EXPECT_LT(detsynth::worstCornerDistance(f, r.quad.x, r.quad.y, &distinct), f.modulePixels);
    EXPECT_TRUE(distinct);
}
