// Per-frame time of the recognizer's C interface beside zxing-cpp's library
// reading the same frames in the same run: 640 x 480 and 1280 x 720 gray
// frames with a QR code, with an EAN-13 code (also on hard frames) and
// without a code. Each side
// reads the same eight frames of a kind in turn (the symbol at different
// angles and places); the counter "read" is the share of the frames read
// with the right text. zxing-cpp is a benchmark-only peer: the library never
// links it.
#include <benchmark/benchmark.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "camera_look.h"
#include "quel_barcode.h"

namespace {

enum Kind { kQr = 0, kEan = 1, kNone = 2, kEanHard = 3 };
const char* const kTexts[4] = {"https://example.org/frame/0042", "4006381333931", "", "4006381333931"};

struct FrameSet {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;
};

// A symbol from the library's generator (GRAY8, quiet zone included).
std::vector<uint8_t> symbolImage(Kind kind, int& w, int& h) {
    if (kind == kEanHard) kind = kEan;
    quel_barcode_generator g = quel_vision_barcode_generator_init();
    ImageHandle* img = kind == kQr ? quel_vision_barcode_generator_create_qr_image(g, kTexts[0], 1, 1, 0)
                                   : quel_vision_barcode_generator_create_barcode_image(g, "400638133393", 3, 0);
    std::vector<uint8_t> pixels;
    w = h = 0;
    if (img) {
        w = int(img->width);
        h = int(img->height);
        pixels.assign(img->data, img->data + size_t(w) * size_t(h));
        free(img->data);
        free(img->description);
        free(img);
    }
    quel_vision_barcode_generator_release(g);
    return pixels;
}

// Frame f of a kind: a textured gray background (soft gradients and noise),
// and the symbol scaled, rotated and placed by the frame number, blurred and
// with its contrast lowered like a camera picture. The hard EAN-13 frames
// draw it at 1.8 pixels a module instead of 2.4 (the blur then spans close
// to two modules), at 0.4 of the contrast, under light falling off across
// the frame and through a JPEG coder's loss at quality 40.
std::vector<uint8_t> makeFrame(Kind kind, int width, int height, int f) {
    std::vector<float> img(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img[size_t(y) * width + x] = cameralook::softGradient(float(x), float(y), 0.4f * float(f));
    if (kind != kNone) {
        int sw = 0, sh = 0;
        const std::vector<uint8_t> sym = symbolImage(kind, sw, sh);
        // Linear symbols are one pixel per module and a few pixels high: stretch their height.
        const float modulePixels = kind == kEanHard ? 1.8f : 2.4f;
        const float scaleX = kind == kQr ? 0.9f * float(height) / 480.0f * 1.6f : modulePixels * float(height) / 480.0f;
        const float scaleY = kind == kQr ? scaleX : float(height) * 0.35f / float(sh);
        const float angle = (-20.0f + 6.0f * float(f)) * 3.14159265f / 180.0f;
        const float ca = std::cos(angle), sa = std::sin(angle);
        const float cx = float(width) * (0.4f + 0.03f * float(f % 5)), cy = float(height) * (0.45f + 0.02f * float(f % 3));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float dx = float(x) - cx, dy = float(y) - cy;
                const float u = (ca * dx + sa * dy) / scaleX + 0.5f * float(sw);
                const float v = (-sa * dx + ca * dy) / scaleY + 0.5f * float(sh);
                if (u < 0.0f || v < 0.0f || u >= float(sw - 1) || v >= float(sh - 1)) continue;
                const int iu = int(u), iv = int(v);
                const float fu = u - float(iu), fv = v - float(iv);
                const auto at = [&](int a, int b) { return float(sym[size_t(b) * sw + a]); };
                const float value = (at(iu, iv) * (1 - fu) + at(iu + 1, iv) * fu) * (1 - fv) +
                                    (at(iu, iv + 1) * (1 - fu) + at(iu + 1, iv + 1) * fu) * fv;
                img[size_t(y) * width + x] =
                    kind == kEanHard ? 125.0f + 0.4f * (cameralook::lowContrast(value) - 125.0f)
                                     : cameralook::lowContrast(value);
            }
    }
    std::vector<uint8_t> frame = cameralook::blurAndNoise(img, width, height, unsigned(1000 * kind + 37 * f + width));
    if (kind == kEanHard) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t& v = frame[size_t(y) * width + x];
                v = uint8_t(float(v) * (1.0f - 0.35f * float(x) / float(width)));
            }
        cameralook::jpegRoundTrip(frame, width, height, 40);
    }
    return frame;
}

const FrameSet& frames(Kind kind, int width, int height) {
    static std::vector<FrameSet> cache[4];
    for (const FrameSet& s : cache[kind])
        if (s.width == width && s.height == height) return s;
    FrameSet s;
    s.width = width;
    s.height = height;
    for (int f = 0; f < 8; ++f) s.frames.push_back(makeFrame(kind, width, height, f));
    cache[kind].push_back(std::move(s));
    return cache[kind].back();
}

void BM_Ours(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    const FrameSet& set = frames(kind, int(state.range(1)), int(state.range(2)));
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(0, 3);
    if (!r || quel_vision_barcode_recognizer_set_image_size(r, set.width, set.height) != 0) {
        state.SkipWithError("recognizer not available");
        return;
    }
    size_t i = 0;
    int64_t reads = 0, frameCount = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = set.frames[i++ % set.frames.size()];
        quel_vision_barcode_recognizer_reset(r);
        quel_vision_barcode_recognizer_process(r, frame.data());
        const int32_t n = quel_vision_barcode_recognizer_get_recognized_object_count(r);
        ++frameCount;
        if (kind != kNone && n > 0) {
            const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(r, 0);
            reads += text && std::strcmp(text, kTexts[kind]) == 0;
        } else if (kind == kNone) {
            reads += n == 0;
        }
    }
    state.counters["read"] = double(reads) / double(std::max<int64_t>(frameCount, 1));
    quel_vision_barcode_recognizer_release(r);
}

void BM_ZXing(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    const FrameSet& set = frames(kind, int(state.range(1)), int(state.range(2)));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::LinearCodes);
    size_t i = 0;
    int64_t reads = 0, frameCount = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = set.frames[i++ % set.frames.size()];
        const ZXing::Result result =
            ZXing::ReadBarcode(ZXing::ImageView(frame.data(), set.width, set.height, ZXing::ImageFormat::Lum), hints);
        ++frameCount;
        if (kind != kNone)
            reads += result.isValid() && result.text() == kTexts[kind];
        else
            reads += !result.isValid();
    }
    state.counters["read"] = double(reads) / double(std::max<int64_t>(frameCount, 1));
}

void frameArgs(benchmark::internal::Benchmark* b) {
    for (int kind : {kQr, kEan, kNone, kEanHard}) {
        b->Args({kind, 640, 480});
        b->Args({kind, 1280, 720});
    }
    b->ArgNames({"kind", "w", "h"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Ours)->Apply(frameArgs);
BENCHMARK(BM_ZXing)->Apply(frameArgs);
BENCHMARK_MAIN();
