// Frame size: the same drawn code, pasted at the same pixel place into
// frames of 640 x 480, 1280 x 720 and 1920 x 1080 of one camera-like
// background, reads in every one of them through the C interface. A larger
// frame only adds background around the code; what the code looks like, its
// pixels a module among them, does not change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../bench/camera_look.h"
#include "frame_synth.h"
#include "quel_barcode.h"
#include "support/test_support.h"

namespace {

using detsynth::Frame8;
using detsynth::Placement;
using detsynth::Symbol;

// The background at a pixel: soft gradients and a noise fixed by the pixel's
// place, so that every frame size shows the same pixels where they overlap;
// without noise a plain card of one gray.
uint8_t background(int x, int y, bool noise) {
    if (!noise) return 170;
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const float n = float(int32_t(h % 13u) - 6);
    return uint8_t(std::clamp(cameralook::softGradient(float(x), float(y), 0.7f) + n, 0.0f, 255.0f));
}

// The tile pasted with its top left corner at (x0, y0) into a frame of the size.
std::vector<uint8_t> frameWith(const Frame8& tile, int width, int height, int x0, int y0, bool noise) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int u = x - x0, v = y - y0;
            const bool onTile = u >= 0 && v >= 0 && u < tile.width && v < tile.height;
            pixels[size_t(y) * width + x] = onTile ? tile.pixels[size_t(v) * tile.width + u] : background(x, y, noise);
        }
    return pixels;
}

// The texts the recognizer reads in the frame.
std::vector<std::string> readTexts(const std::vector<uint8_t>& pixels, int width, int height, int32_t target) {
    std::vector<std::string> texts;
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(0, target);
    EXPECT_NE(r, nullptr);
    if (!r) return texts;
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(r, width, height), 0);
    quel_vision_barcode_recognizer_process(r, pixels.data());
    const int32_t n = quel_vision_barcode_recognizer_get_recognized_object_count(r);
    for (int32_t k = 0; k < n; ++k) {
        const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(r, k);
        texts.push_back(text ? text : "");
    }
    quel_vision_barcode_recognizer_release(r);
    return texts;
}

}  // namespace

TEST(FrameSizes, TheSameCodeReadsInEveryFrameSize) {
    if (!testsupport::requireTool("zint")) return;
    struct Case {
        int symbology;
        std::string data, text;
        float modulePixels, angle;
        int tileWidth, tileHeight;
        // Where the tile's top left corner lies: at (x, y), or with centred
        // the tile's centre at the centre of each frame.
        int x, y;
        bool centred;
        int32_t target;
        bool noise;  // a plain background has texture only where the code is
    };
    const Case cases[] = {
        {58, "https://example.org/frame/0000", "https://example.org/frame/0000", 3.0f, 8.0f, 140, 140, 12, 10, false, 3, true},
        {58, "https://example.org/frame/0000", "https://example.org/frame/0000", 3.0f, -5.0f, 140, 140, 0, 0, true, 3, true},
        {58, "https://example.org/frame/0000", "https://example.org/frame/0000", 3.0f, 3.0f, 140, 140, 200, 150, false, 3, false},
        {58, "SIZES", "SIZES", 3.5f, 20.0f, 120, 120, 250, 180, false, 47, true},
        {13, "400638133393", "4006381333931", 2.5f, 4.0f, 300, 150, 20, 16, false, 3, true},
        {13, "400638133393", "4006381333931", 2.5f, -6.0f, 300, 150, 0, 0, true, 1, true},
    };
    const int sizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};
    for (const Case& c : cases) {
        Symbol s;
        ASSERT_TRUE(detsynth::zintSymbol(c.symbology, "", c.data, s)) << c.data;
        Placement p;
        p.centreX = 0.5f * float(c.tileWidth);
        p.centreY = 0.5f * float(c.tileHeight);
        p.modulePixels = c.modulePixels;
        p.angleDegrees = c.angle;
        p.blurSigma = 0.7f;
        p.noise = 3.0f;
        p.barHeight = 40.0f;
        const Frame8 tile = detsynth::renderFrame(s, p, c.tileWidth, c.tileHeight);
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            const int x0 = c.centred ? (w - c.tileWidth) / 2 : c.x, y0 = c.centred ? (h - c.tileHeight) / 2 : c.y;
            const std::vector<std::string> texts = readTexts(frameWith(tile, w, h, x0, y0, c.noise), w, h, c.target);
            EXPECT_EQ(texts, std::vector<std::string>{c.text})
                << c.text << " at " << x0 << "," << y0 << " in " << w << " x " << h << ", target " << c.target
                << (c.noise ? "" : ", no noise");
        }
    }
}
