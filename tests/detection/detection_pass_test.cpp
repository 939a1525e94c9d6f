// The detection pass through BarcodeDetector::detect on frames of zint
// symbols under rotation, perspective, blur and noise: text, type and the
// four numbered corners; the minimum span, light-on-dark codes, the mode
// without decoders, tracked objects, and independence from the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <memory>
#include <string>

#include "BarcodeDetectionPass.h"
#include "BarcodeDetector.h"
#include "BarcodeSymbol.h"
#include "Frame.h"
#include "Image.h"
#include "QRDecoder.h"
#include "frame_synth.h"
#include "qor/PolygonSurface.h"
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
// keypoints numbered 1 to 4 at the code's corners (2-D codes: each within one
// module of its outline corner, bottom right, bottom left, top left, top right).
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
                EXPECT_LT(detsynth::orderedCornerDistance(f, r.quad.x, r.quad.y), f.modulePixels) << what;
            }
        }
        EXPECT_GE(read, 2) << c.name << " '" << c.data << "'";
    }
    EXPECT_EQ(frames, 3 * int(symbolCases().size()));
    std::printf("%d of %d frames read\n", frames - misses, frames);
    EXPECT_LE(misses, frames / 10);
}

namespace {

Frame8 drawn(int symbology, const std::string& options, const std::string& data, Placement p = Placement()) {
    Symbol s;
    EXPECT_TRUE(detsynth::zintSymbol(symbology, options, data, s)) << data;
    return detsynth::renderFrame(s, p, 640, 480);
}

// A frame holding both drawings (each pixel from the one that differs more from the background).
Frame8 overlaid(const Frame8& a, const Frame8& b) {
    Frame8 out = a;
    for (size_t i = 0; i < out.pixels.size(); ++i)
        if (std::abs(int(b.pixels[i]) - 190) > std::abs(int(a.pixels[i]) - 190)) out.pixels[i] = b.pixels[i];
    return out;
}

}  // namespace

// A light code on dark ground is read like a dark one.
TEST(DetectionPass, LightOnDarkQr) {
    if (!testsupport::requireTool("zint")) return;
    for (int v : {1, 3, 7}) {
        Placement p;
        p.lightOnDark = true;
        p.angleDegrees = 12.0f * v;
        const Frame8 f = drawn(58, "--vers=" + std::to_string(v), "LIGHT ON DARK", p);
        BarcodeDetector d(0, kAllTargets);
        const Detection r = detectFrame(d, f);
        EXPECT_EQ(r.status, 0) << v;
        EXPECT_EQ(r.text, "LIGHT ON DARK") << v;
        EXPECT_LT(detsynth::worstCornerDistance(f, r.quad.x, r.quad.y), f.modulePixels) << v;
    }
}

// A frame in a colour format is searched in its gray conversion: the code is
// read with the same text and corners as from the gray frame, and the frame
// keeps its own image.
TEST(DetectionPass, ColourFramesReadLikeGrayOnes) {
    if (!testsupport::requireTool("zint")) return;
    Placement p;
    p.angleDegrees = 20.0f;
    const Frame8 f = drawn(58, "--vers=3", "COLOUR FRAME", p);
    BarcodeDetector gray(0, kAllTargets);
    const Detection g = detectFrame(gray, f);
    ASSERT_EQ(g.status, 0);
    ImagePtr source = createImage(f.pixels.data(), uint16_t(f.width), uint16_t(f.height), media::FORMAT_GRAY8);
    for (media::ImageFormat format : {media::FORMAT_RGBA32, media::FORMAT_BGRA32}) {
        SCOPED_TRACE(unsigned(format));
        ImagePtr colour = source->converted(format);
        ASSERT_TRUE(colour);
        BarcodeDetector d(0, kAllTargets);
        Frame* raw = new Frame();
        raw->retain();
        FramePtr frame = FramePtr::adopt(raw);
        frame->setImage(colour);
        EXPECT_EQ(d.detect(*frame, 0), 0);
        EXPECT_STREQ(d.qrDecoder->text(), "COLOUR FRAME");
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(d.codeQuad.x[k], g.quad.x[k], 1.0f);
            EXPECT_NEAR(d.codeQuad.y[k], g.quad.y[k], 1.0f);
        }
        EXPECT_EQ(frame->keypoints.size(), 4u);
        EXPECT_EQ(frame->image.get(), colour.get());
    }
}

// Without decoders an aligned QR code, a fitted Micro QR code and a read
// linear code are found (status 0, corners set) and no text exists.
TEST(DetectionPass, NoDecoderModeReportsLocatedCodes) {
    if (!testsupport::requireTool("zint")) return;
    BarcodeDetector d(BarcodeModeNoDecoders, kAllTargets);
    EXPECT_EQ(d.qrDecoder, nullptr);
    Placement p;
    p.angleDegrees = 30.0f;
    const Frame8 qr = drawn(58, "--vers=2", "NO DECODER", p);
    Detection r = detectFrame(d, qr);
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(detsynth::worstCornerDistance(qr, r.quad.x, r.quad.y), qr.modulePixels);
    ASSERT_EQ(r.keypoints.size(), 4u);
    Placement m;
    m.modulePixels = 5.0f;
    m.blurSigma = 0.4f;
    m.noise = 0.0f;
    const Frame8 micro = drawn(97, "--vers=3", "MICRO", m);
    r = detectFrame(d, micro);
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(detsynth::worstCornerDistance(micro, r.quad.x, r.quad.y), micro.modulePixels);
}

// A frame without a code gives -8 and leaves the symbol's last content; a
// region below minSpan squared is not studied.
TEST(DetectionPass, NothingFoundKeepsTheLastContent) {
    if (!testsupport::requireTool("zint")) return;
    BarcodeDetector d(0, kAllTargets);
    const Frame8 qr = drawn(58, "", "KEEP ME");
    ASSERT_EQ(detectFrame(d, qr).status, 0);
    Frame8 flat = qr;
    std::fill(flat.pixels.begin(), flat.pixels.end(), uint8_t(128));
    const Detection r = detectFrame(d, flat);
    EXPECT_EQ(r.status, kBarcodeNoRegionRead);
    EXPECT_EQ(r.text, "KEEP ME");
    // The whole 640 x 480 frame (area 307200) is the only region of a frame
    // with one small code: a span above 554 pixels skips it.
    d.setScale(560.0f);
    const Detection skipped = detectFrame(d, drawn(58, "", "TOO SMALL"));
    EXPECT_NE(skipped.status, 0);
    EXPECT_EQ(skipped.text, "KEEP ME");
    // Spans beyond any int (and infinity) skip it as well, without an
    // undefined conversion (clang's sanitizer flags one; the fuzz build
    // replays the same spans through the C interface).
    for (float huge : {1e30f, std::numeric_limits<float>::infinity()}) {
        d.setScale(huge);
        const Detection none = detectFrame(d, drawn(58, "", "TOO SMALL"));
        EXPECT_NE(none.status, 0) << huge;
        EXPECT_EQ(none.text, "KEEP ME") << huge;
    }
}

// A linear code counts only when its scan line is longer than the minimum
// span; one that is not leaves the symbol's content alone.
TEST(DetectionPass, LinearMinimumSpanBoundary) {
    if (!testsupport::requireTool("zint")) return;
    Placement p;
    p.modulePixels = 3.0f;
    p.barHeight = 40.0f;
    const Frame8 f = drawn(13, "", "400638133393", p);
    BarcodeDetector d(0, kAllTargets);
    const Detection first = detectFrame(d, f);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.text, "4006381333931");
    const float M = 640.0f;
    const float span = std::hypot(d.detectionLine[0] - d.detectionLine[2], d.detectionLine[1] - d.detectionLine[3]) * M;
    EXPECT_GT(span, 200.0f);
    // Another content in the symbol, then the same code with a span just above and just below.
    ASSERT_EQ(detectFrame(d, drawn(58, "", "QR BEFORE")).status, 0);
    d.setScale(std::floor(span) + 1.0f);
    const Detection refused = detectFrame(d, f);
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.text, "QR BEFORE");
    d.setScale(std::floor(span) - 1.0f);
    const Detection accepted = detectFrame(d, f);
    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(accepted.text, "4006381333931");
}

// A linear code filling a strip-shaped frame whose bars lean by 20 degrees
// (a label bent away from the camera): the scanlines across the bars are cut
// short by the strip's sides; along the strip they cross every bar and read it.
TEST(DetectionPass, LeaningBarsInAStripAreReadAlongTheStrip) {
    if (!testsupport::requireTool("zint")) return;
    Symbol s;
    ASSERT_TRUE(detsynth::zintSymbol(20, "", "LEANING-BARS-0123", s));
    const float module = 3.0f, lean = std::tan(20.0f * 3.14159265f / 180.0f);
    Frame8 f;
    f.width = int(float(s.cols + 20) * module) + 24;
    f.height = 48;
    f.pixels.assign(size_t(f.width) * size_t(f.height), 220);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const float u = (float(x) - 12.0f - 10.0f * module - (float(y) - 24.0f) * lean) / module;
            if (u >= 0.0f && u < float(s.cols) && s.isDark(0, int(u))) f.pixels[size_t(y) * size_t(f.width) + size_t(x)] = 30;
        }
    BarcodeDetector d(0, BarcodeTargetLinear);
    const Detection r = detectFrame(d, f);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "LEANING-BARS-0123");
    EXPECT_EQ(r.type, kBarcodeCode128);
}

// Micro QR symbols at four rotations are sampled unmirrored from the frame
// fit's corners: all read, the corners in the QR order (bottom right, bottom
// left, top left at the finder, top right).
TEST(DetectionPass, MicroQrAtFourRotations) {
    if (!testsupport::requireTool("zint")) return;
    for (int quarter = 0; quarter < 4; ++quarter)
        for (int v : {2, 4}) {
            Placement p;
            p.modulePixels = 5.0f;
            p.blurSigma = 0.4f;
            p.noise = 0.0f;
            p.angleDegrees = 90.0f * quarter + 6.0f;
            const std::string text = "ROT" + std::to_string(quarter) + "M" + std::to_string(v);
            const Frame8 f = drawn(97, "--vers=" + std::to_string(v), text, p);
            BarcodeDetector d(0, BarcodeTargetMicroQR);
            const Detection r = detectFrame(d, f);
            ASSERT_EQ(r.status, 0) << text;
            EXPECT_EQ(r.text, text);
            EXPECT_EQ(r.type, uint32_t(kBarcodeMicroQR));
            bool distinct = false;
            EXPECT_LT(detsynth::worstCornerDistance(f, r.quad.x, r.quad.y, &distinct), f.modulePixels) << text;
            EXPECT_TRUE(distinct);
            EXPECT_LT(detsynth::orderedCornerDistance(f, r.quad.x, r.quad.y), f.modulePixels) << text;
        }
}

// The share of the tracked objects a quadrilateral covers: per object its
// figure's area inside the quad over its area inside the search rectangle.
TEST(DetectionPass, TrackedObjectsShare) {
    // A figure over the frame pixels x 100..300, y 100..200 of a 640 x 480 frame.
    PolygonSurface figure;
    const float fx[4] = {100, 300, 300, 100}, fy[4] = {100, 100, 200, 200};
    for (int k = 0; k < 4; ++k) figure.addVertex((fx[k] - 320.0f) / 640.0f, (fy[k] - 240.0f) / 640.0f, 1.0f);
    FrameObjectEntry entries[Frame::kObjectSlots];
    entries[0].index = 0;
    entries[0].figure = &figure;
    const Rect16 search(0, 0, 640, 480);
    const uint32_t size = Size16(640, 480).packed();
    auto quadOf = [](float x0, float y0, float x1, float y1) {
        Quad q;
        const float x[4] = {x0, x1, x1, x0}, y[4] = {y0, y0, y1, y1};
        for (int k = 0; k < 4; ++k) {
            q.x[k] = x[k];
            q.y[k] = y[k];
        }
        return q;
    };
    EXPECT_NEAR(trackedObjectsShare(entries, search, quadOf(100, 100, 200, 200), size), 0.5f, 1e-3f);
    EXPECT_NEAR(trackedObjectsShare(entries, search, quadOf(0, 0, 640, 480), size), 1.0f, 1e-3f);
    EXPECT_NEAR(trackedObjectsShare(entries, search, quadOf(400, 300, 500, 400), size), 0.0f, 1e-4f);
    EXPECT_EQ(trackedObjectsShare(nullptr, search, quadOf(100, 100, 200, 200), size), 0.0f);
    // Two objects add up; the table ends at the first index -1.
    entries[1] = entries[0];
    EXPECT_NEAR(trackedObjectsShare(entries, search, quadOf(100, 100, 200, 200), size), 1.0f, 1e-3f);
    entries[1].index = -1;
    entries[2] = entries[0];
    EXPECT_NEAR(trackedObjectsShare(entries, search, quadOf(100, 100, 200, 200), size), 0.5f, 1e-3f);
}

// A code that lies on an object already tracked is not reported again.
TEST(DetectionPass, TrackedObjectsAreRefused) {
    if (!testsupport::requireTool("zint")) return;
    const Frame8 f = drawn(58, "--vers=2", "TRACKED");
    BarcodeDetector d(0, kAllTargets);
    for (int tracked = 0; tracked < 2; ++tracked) {
        // The figure in centred coordinates over the larger side: the code's outline.
        PolygonSurface figure;
        for (int k = 0; k < 4; ++k)
            figure.addVertex(float((f.cornerX[k] - 320.0) / 640.0), float((f.cornerY[k] - 240.0) / 640.0), 1.0f);
        Frame* frame = new Frame();
        frame->retain();
        frame->setImage(createImage(f.pixels.data(), uint16_t(f.width), uint16_t(f.height), media::FORMAT_GRAY8));
        if (tracked) {
            frame->objects[0].index = 0;
            frame->objects[0].figure = &figure;
            frame->objects[1].index = -1;
        }
        const int32_t status = d.detect(*frame, 0);
        Frame::release(frame);
        EXPECT_EQ(status == 0, tracked == 0) << tracked;
    }
}

// With a one-point focus region the code under the point is read.
TEST(DetectionPass, FocusPointChoosesTheCode) {
    if (!testsupport::requireTool("zint")) return;
    Placement left, right;
    left.centreX = 170.0f;
    left.modulePixels = 4.0f;
    right.centreX = 470.0f;
    right.modulePixels = 3.0f;
    right.angleDegrees = 90.0f;
    right.barHeight = 30.0f;
    const Frame8 qr = drawn(58, "", "LEFT QR", left);
    const Frame8 ean = drawn(13, "", "9638507", right);
    const Frame8 both = overlaid(qr, ean);
    for (int side = 0; side < 2; ++side) {
        BarcodeDetector d(0, kAllTargets);
        const Point16 focus(side ? 470 : 170, 240);
        d.focusRegion->setFromCorners(focus, focus);
        const Detection r = detectFrame(d, both);
        ASSERT_EQ(r.status, 0) << side;
        EXPECT_EQ(r.text, side ? "96385074" : "LEFT QR");
    }
}

// Text, type and corners of a set of frames are the same with no worker, one
// and eight workers, and over repeated runs.
TEST(DetectionPass, ResultsDoNotDependOnThePool) {
    if (!testsupport::requireTool("zint")) return;
    std::vector<Frame8> frames;
    const std::vector<Case> cases = symbolCases();
    for (size_t i = 0; i < cases.size(); i += 3) {
        Placement p;
        p.angleDegrees = float(13 * i);
        p.modulePixels = cases[i].symbology == 58 || cases[i].symbology == 97 ? 4.0f : 2.5f;
        p.noise = cases[i].symbology == 97 ? 0.0f : 1.0f;
        p.blurSigma = cases[i].symbology == 97 ? 0.4f : 0.7f;
        frames.push_back(drawn(cases[i].symbology, cases[i].options, cases[i].data, p));
    }
    std::vector<Detection> reference;
    for (int pool : {0, 1, 8, 8, 8}) {
        ThreadPool::instance().setThreadCount(pool);
        BarcodeDetector d(0, kAllTargets);
        for (size_t i = 0; i < frames.size(); ++i) {
            const Detection r = detectFrame(d, frames[i]);
            if (pool == 0) {
                reference.push_back(r);
                continue;
            }
            const Detection& e = reference[i];
            EXPECT_EQ(r.status, e.status) << i << " pool " << pool;
            EXPECT_EQ(r.text, e.text) << i << " pool " << pool;
            EXPECT_EQ(r.type, e.type) << i;
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(r.quad.x[k], e.quad.x[k]) << i;
                EXPECT_EQ(r.quad.y[k], e.quad.y[k]) << i;
            }
        }
    }
    ThreadPool::instance().setThreadCount(-1);
    int read = 0;
    for (const Detection& e : reference) read += e.status == 0;
    EXPECT_GE(read, int(frames.size()) - 1);
}

namespace {

// detect on the frame named prefix with debug files on; the status.
int32_t detectWithDumps(uint32_t target, const Frame8& f, const std::string& prefix) {
    BarcodeDetector d(BarcodeModeDebugDumps, target);
    Frame* frame = new Frame();
    frame->retain();
    frame->setName(prefix.c_str());
    frame->setImage(createImage(f.pixels.data(), uint16_t(f.width), uint16_t(f.height), media::FORMAT_GRAY8));
    const int32_t status = d.detect(*frame, 0);
    Frame::release(frame);
    return status;
}

bool exists(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

// The gray levels of an 8-bit BMP file's pixels that occur.
std::set<int> bmpLevels(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<int> levels;
    if (bytes.size() < 54) return levels;
    uint32_t offset = 0;
    std::memcpy(&offset, bytes.data() + 10, 4);
    for (size_t i = offset; i < bytes.size(); ++i) levels.insert(uint8_t(bytes[i]));
    return levels;
}

}  // namespace

// A linear region is binarised too when a reader of binarised crops runs on
// it (here Micro QR): the binarised dump is the crop's, not zeros. With QR
// and linear targets the same region (linear, so no QR step) is not binarised.
TEST(DetectionPass, LinearRegionsAreBinarisedForTheMicroQrStep) {
    if (!testsupport::requireTool("zint")) return;
    Placement p;
    p.modulePixels = 3.0f;
    const Frame8 f = drawn(13, "", "400638133393", p);
    const std::string noMicro = testsupport::tempPath("linear_qr");
    EXPECT_EQ(detectWithDumps(BarcodeTargetLinear | BarcodeTargetQR, f, noMicro), 0);
    EXPECT_FALSE(exists(noMicro + "_barcode_binarized_0.bmp"));
    EXPECT_TRUE(exists(noMicro + "_barcode_scan_0.png"));
    const std::string micro = testsupport::tempPath("linear_micro");
    EXPECT_EQ(detectWithDumps(BarcodeTargetLinear | BarcodeTargetMicroQR, f, micro), 0);
    const std::set<int> levels = bmpLevels(micro + "_barcode_binarized_0.bmp");
    EXPECT_TRUE(levels.count(0) && levels.count(255)) << levels.size();
}

// The debug files of the 2-D steps carry the frame's name and the region index.
TEST(DetectionPass, DebugFilesOfTheTwoDimensionalSteps) {
    if (!testsupport::requireTool("zint")) return;
    const std::string qr = testsupport::tempPath("dump_qr");
    EXPECT_EQ(detectWithDumps(BarcodeTargetQR, drawn(58, "", "DUMP"), qr), 0);
    EXPECT_TRUE(exists(qr + "_barcode_binarized_0.bmp"));
    EXPECT_TRUE(exists(qr + "_barcode_aligned_0.bmp"));
    Placement m;
    m.modulePixels = 5.0f;
    m.blurSigma = 0.4f;
    m.noise = 0.0f;
    const std::string micro = testsupport::tempPath("dump_micro");
    EXPECT_EQ(detectWithDumps(BarcodeTargetMicroQR, drawn(97, "--vers=2", "DUMP", m), micro), 0);
    EXPECT_TRUE(exists(micro + "barcode_alignedMQR_0.bmp"));
}

// A finder pattern without a symbol beside a linear code, read with a focus
// point on the code (so the bar area is searched with the direction field,
// which reads all four corners): the Micro QR step finds the pattern but no
// symbol, and the linear reader still gets the crop's outline, so its scan
// line and corners are those it gives without the Micro QR step.
TEST(DetectionPass, MicroQrSearchLeavesTheLinearReadersOutline) {
    if (!testsupport::requireTool("zint")) return;
    Symbol finder;
    finder.cols = finder.rows = 7;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            const int ring = std::min(std::min(r, c), std::min(6 - r, 6 - c));
            finder.dark.push_back(ring != 1 ? 1 : 0);
        }
    Placement fp;
    fp.centreX = 110.0f;
    fp.modulePixels = 6.0f;
    fp.noise = 0.0f;
    fp.blurSigma = 0.4f;
    Placement lp;
    lp.centreX = 420.0f;
    lp.modulePixels = 2.5f;
    lp.angleDegrees = 8.0f;
    lp.noise = 0.0f;
    const Frame8 f = overlaid(detsynth::renderFrame(finder, fp, 640, 480), drawn(13, "", "9638507", lp));
    float lines[2][4];
    Quad quads[2];
    for (int withMicro = 0; withMicro < 2; ++withMicro) {
        BarcodeDetector d(0, BarcodeTargetLinear | (withMicro ? BarcodeTargetMicroQR : 0u));
        const Point16 focus(420, 240);
        d.focusRegion->setFromCorners(focus, focus);
        const Detection r = detectFrame(d, f);
        ASSERT_EQ(r.status, 0) << withMicro;
        EXPECT_EQ(r.text, "96385074");
        std::copy(d.detectionLine, d.detectionLine + 4, lines[withMicro]);
        quads[withMicro] = r.quad;
    }
    for (int e = 0; e < 4; ++e) {
        EXPECT_EQ(lines[0][e], lines[1][e]) << e;
        EXPECT_EQ(quads[0].x[e], quads[1].x[e]) << e;
        EXPECT_EQ(quads[0].y[e], quads[1].y[e]) << e;
    }
}

// Below version 7 the version is estimated from the finder patterns' widths
// and distances only. Thin ink makes the patterns measure about 6.6 modules
// instead of 7, which puts the estimate one version too high; the symbol is
// read at the neighbouring version.
TEST(DetectionPass, SmallCodesAreReadAtTheNeighbouringVersionOfTheEstimate) {
    if (!testsupport::requireTool("zint")) return;
    for (int v : {2, 4, 5}) {
        const std::string text = "THIN INK " + std::to_string(v);
        Placement p;
        p.modulePixels = 10.0f;
        p.blurSigma = 0.6f;
        p.noise = 2.0f;
        const Frame8 f = detsynth::grownLight(drawn(58, "--vers=" + std::to_string(v), text, p), 2);
        BarcodeDetector d(0, BarcodeTargetQR);
        const Detection r = detectFrame(d, f);
        EXPECT_EQ(r.status, 0) << v;
        EXPECT_EQ(r.text, text) << v;
        EXPECT_EQ(int(d.qrDecoder->getVersion()), v);
        EXPECT_LT(detsynth::worstCornerDistance(f, r.quad.x, r.quad.y), f.modulePixels) << v;
    }
}

// Micro QR symbols M1 to M4 of two to three pixels per module, as a camera
// sees a small code, at eight angles in a 640 x 480 frame (clean, and with
// blur and noise): the whole frame is the region, whose flat ground makes the
// region's module size far too large. Nothing is misread, and what is read
// has its corners within a module; from two and a half pixels per module
// nearly every symbol is read, at two (a finder of 14 pixels) four in five.
TEST(DetectionPass, MicroQrSymbolsOfTwoToThreePixelsPerModule) {
    if (!testsupport::requireTool("zint")) return;
    const char* texts[4] = {"12345", "MICRO2", "MICRO QR M3", "MICRO QR M4 12"};
    const float sizes[3] = {2.0f, 2.5f, 3.0f};
    int frames[3] = {}, reads[3] = {};
    for (int v = 1; v <= 4; ++v) {
        Symbol s;
        ASSERT_TRUE(detsynth::zintSymbol(97, "--vers=" + std::to_string(v), texts[v - 1], s));
        for (int size = 0; size < 3; ++size)
            for (int noisy = 0; noisy < 2; ++noisy)
                for (float angle : {0.0f, 10.0f, 25.0f, 45.0f, 70.0f, 100.0f, 190.0f, 280.0f}) {
                    Placement p;
                    p.centreX = 333.0f;
                    p.centreY = 233.0f;
                    p.modulePixels = sizes[size];
                    p.angleDegrees = angle;
                    p.blurSigma = noisy ? 0.7f : 0.5f;
                    p.noise = noisy ? 3.0f : 0.0f;
                    p.seed = unsigned(100 * v + angle);
                    const Frame8 f = detsynth::renderFrame(s, p, 640, 480);
                    BarcodeDetector d(0, BarcodeTargetMicroQR);
                    const Detection r = detectFrame(d, f);
                    ++frames[size];
                    char what[96];
                    std::snprintf(what, sizeof what, "M%d %.1f px %.0f degrees%s", v, double(sizes[size]),
                                  double(angle), noisy ? " noisy" : "");
                    if (r.status != 0) {
                        std::printf("  not read: %s\n", what);
                        continue;
                    }
                    EXPECT_EQ(r.text, texts[v - 1]) << what;
                    EXPECT_EQ(r.type, uint32_t(kBarcodeMicroQR)) << what;
                    if (r.text != texts[v - 1]) continue;
                    ++reads[size];
                    EXPECT_LT(detsynth::orderedCornerDistance(f, r.quad.x, r.quad.y), f.modulePixels) << what;
                }
    }
    std::printf("read at 2, 2.5, 3 px per module: %d, %d, %d of %d each\n", reads[0], reads[1], reads[2], frames[0]);
    EXPECT_GE(reads[0], 50);
    EXPECT_GE(reads[1], frames[1] - 2);
    EXPECT_GE(reads[2], frames[2] - 1);
}
