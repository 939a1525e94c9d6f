// Drawn frames through the library's C interface: the recognizer reads each
// code with the text and type of its input and reports its outline (within
// one module of the symbol's corners, in the outline's fixed order) and the
// scan line of a linear code.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frame_synth.h"
#include "quel_barcode.h"
#include "support/test_support.h"

namespace {

using detsynth::Frame8;
using detsynth::Placement;
using detsynth::Symbol;

struct Read {
    int32_t count = 0;
    std::string text, type;
    bool hasOutline = false;
    float outline[8] = {};  // pixels
    bool hasLine = false;
    float line[4] = {};
};

Read recognize(const Frame8& f, int32_t mode, int32_t target, float minSpan = -1.0f) {
    Read r;
    quel_barcode_recognizer h = quel_vision_barcode_recognizer_init(mode, target);
    EXPECT_NE(h, nullptr);
    if (!h) return r;
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(h, f.width, f.height), 0);
    if (minSpan >= 0.0f) {
        EXPECT_EQ(quel_vision_barcode_recognizer_set_min_span(h, minSpan), 0);
    }
    EXPECT_GE(quel_vision_barcode_recognizer_process(h, f.pixels.data()), -100);
    r.count = quel_vision_barcode_recognizer_get_recognized_object_count(h);
    if (r.count > 0) {
        const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(h, 0);
        const char* type = quel_vision_barcode_recognizer_get_recognized_object_type(h, 0);
        r.text = text ? text : "";
        r.type = type ? type : "(none)";
        float corners[8];
        if (quel_vision_barcode_recognizer_get_recognized_object_rectangle(h, 0, corners) == 0) {
            r.hasOutline = true;
            const float s = float(std::max(f.width, f.height));
            for (int k = 0; k < 4; ++k) {
                r.outline[2 * k] = corners[2 * k] * s + 0.5f * float(f.width);
                r.outline[2 * k + 1] = corners[2 * k + 1] * s + 0.5f * float(f.height);
            }
        }
        r.hasLine = quel_vision_barcode_recognizer_get_recognized_object_scanline(h, 0, r.line) == 0;
    }
    quel_vision_barcode_recognizer_release(h);
    return r;
}

Frame8 drawn(int symbology, const std::string& options, const std::string& data, const Placement& p) {
    Symbol s;
    EXPECT_TRUE(detsynth::zintSymbol(symbology, options, data, s)) << data;
    return detsynth::renderFrame(s, p, 640, 480);
}

// The largest distance of outline vertex k from the symbol corner it stands
// for: vertices bottom left, top left, top right, bottom right of the symbol
// as drawn (module grid corners 3, 0, 1, 2 of the frame's record).
double outlineError(const Frame8& f, const float outline[8]) {
    const int truth[4] = {3, 0, 1, 2};
    double worst = 0.0;
    for (int k = 0; k < 4; ++k)
        worst = std::max(worst, std::hypot(outline[2 * k] - f.cornerX[truth[k]], outline[2 * k + 1] - f.cornerY[truth[k]]));
    return worst;
}

}  // namespace

// QR and Micro QR symbols under rotation, perspective, blur and noise: text,
// type name and the outline corners, each within one module.
TEST(RecognizerFrames, TwoDimensionalCodesWithTheirOutline) {
    if (!testsupport::requireTool("zint")) return;
    struct Case {
        int symbology;
        std::string options, text, type;
        int32_t target;
        float angle;
    };
    const Case cases[] = {
        {58, "--vers=1 --secure=1", "C ONE", "QR", 2, 10.0f},
        {58, "--vers=4 --secure=3", "C INTERFACE FOUR", "QR", 3, 100.0f},
        {58, "--vers=7 --secure=2", "C INTERFACE SEVEN, WITH ALIGNMENT PATTERNS", "QR", 3, 200.0f},
        {58, "--vers=10 --secure=4", "C INTERFACE TEN", "QR", 2, -40.0f},
        {97, "--vers=2", "MQR2", "MicroQR", 4, 30.0f},
        {97, "--vers=4", "MICRO QR FOUR", "MicroQR", 6, 250.0f},
    };
    for (const Case& c : cases) {
        Placement p;
        p.angleDegrees = c.angle;
        p.perspective = 0.01f;
        p.modulePixels = c.symbology == 97 ? 5.0f : 4.0f;
        p.blurSigma = c.symbology == 97 ? 0.4f : 0.7f;
        p.noise = c.symbology == 97 ? 0.0f : 1.0f;
        const Frame8 f = drawn(c.symbology, c.options, c.text, p);
        const Read r = recognize(f, 0, c.target);
        ASSERT_EQ(r.count, 1) << c.text;
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.type, c.type);
        ASSERT_TRUE(r.hasOutline) << c.text;
        EXPECT_LT(outlineError(f, r.outline), f.modulePixels) << c.text;
        if (c.type == "QR") {
            EXPECT_FALSE(r.hasLine) << c.text;  // a QR object has no scan line
        }
    }
}

// A light QR code on dark ground reads like a dark one.
TEST(RecognizerFrames, LightOnDarkQr) {
    if (!testsupport::requireTool("zint")) return;
    Placement p;
    p.lightOnDark = true;
    p.angleDegrees = 33.0f;
    const Frame8 f = drawn(58, "--vers=3", "INVERTED", p);
    const Read r = recognize(f, 0, 2);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.text, "INVERTED");
    EXPECT_LT(outlineError(f, r.outline), f.modulePixels);
}

// Linear symbols: text, type name and the scan line
// across the bars, inside the symbol.
TEST(RecognizerFrames, LinearCodesWithTheirScanLine) {
    if (!testsupport::requireTool("zint")) return;
    struct Case {
        int symbology;
        std::string data, text, type;
    };
    const Case cases[] = {
        {13, "400638133393", "4006381333931", "EAN13"}, {13, "9638507", "96385074", "EAN8"},
        {34, "03600029145", "036000291452", "UPCA"},    {37, "0123456", "01234565", "UPCE"},
        {20, "C-Interface 128", "C-Interface 128", "CODE128"}, {8, "CODE 39", "CODE 39", "CODE39"},
        {25, "CODE93", "CODE93", "CODE93"},              {3, "1234567890", "1234567890", "CODE25"},
    };
    for (const Case& c : cases) {
        Placement p;
        p.modulePixels = 2.5f;
        p.angleDegrees = 15.0f;
        p.perspective = 0.01f;
        const Frame8 f = drawn(c.symbology, "", c.data, p);
        const Read r = recognize(f, 0, 1);
        ASSERT_EQ(r.count, 1) << c.text;
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.type, c.type);
        ASSERT_TRUE(r.hasLine) << c.text;
        // Both ends lie on the symbol (within a module of its outline box).
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        for (int k = 0; k < 4; ++k) {
            minX = std::min(minX, f.cornerX[k]);
            maxX = std::max(maxX, f.cornerX[k]);
            minY = std::min(minY, f.cornerY[k]);
            maxY = std::max(maxY, f.cornerY[k]);
        }
        for (int e = 0; e < 2; ++e) {
            EXPECT_GT(r.line[2 * e], minX - p.modulePixels) << c.text;
            EXPECT_LT(r.line[2 * e], maxX + p.modulePixels) << c.text;
            EXPECT_GT(r.line[2 * e + 1], minY - p.modulePixels) << c.text;
            EXPECT_LT(r.line[2 * e + 1], maxY + p.modulePixels) << c.text;
        }
        EXPECT_GT(std::hypot(r.line[2] - r.line[0], r.line[3] - r.line[1]), 0.8 * (maxX - minX) / 1.1) << c.text;
    }
}
