// Allocations a frame: a recognizer reading 1920 x 1080 frames keeps its
// buffers from frame to frame, so that once it has read a frame of a kind it
// makes at most a few hundred allocations for each further one (counted by
// this program's allocation hook, none made to fail).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../../bench/camera_look.h"
#include "boundary/failing_allocator.h"
#include "boundary/symbols.h"
#include "dm_test_helpers.h"
#include "quel_barcode.h"

namespace {

using namespace boundary;

constexpr int32_t kFrameWidth = 1920, kFrameHeight = 1080;

constexpr char kDataMatrixText[] = "QUEL FRAME ALLOCATIONS 1080";
constexpr int32_t kDataMatrixModule = 5;  // pixels a module

// The dmtxwrite symbol of kDataMatrixText as a gray image (a quiet zone of two
// modules); empty when dmtxwrite fails.
std::vector<uint8_t> dataMatrixImage(int32_t& side) {
    dmtest::Modules m;
    side = 0;
    if (!dmtest::dmtxwriteSymbol(kDataMatrixText, "24x24", 'a', m) || m.rows != m.cols) return {};
    side = (m.rows + 4) * kDataMatrixModule;
    std::vector<uint8_t> image(size_t(side) * size_t(side), 255);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const int32_t r = y / kDataMatrixModule - 2, c = x / kDataMatrixModule - 2;
            if (r >= 0 && c >= 0 && r < m.rows && c < m.cols) image[size_t(y) * side + x] = m.at(r, c);
        }
    return image;
}

enum class Code { Qr, DataMatrix };

// A camera-like frame (soft background, blur and sensor noise) with the
// generated QR code (four pixels a module) or the DataMatrix symbol at
// (x0, y0), or none for a negative x0.
std::vector<uint8_t> largeFrame(int32_t x0, int32_t y0, Code code) {
    std::vector<float> image(size_t(kFrameWidth) * kFrameHeight);
    for (int32_t y = 0; y < kFrameHeight; ++y)
        for (int32_t x = 0; x < kFrameWidth; ++x)
            image[size_t(y) * kFrameWidth + x] = cameralook::softGradient(float(x), float(y), 0.3f);
    const Symbols& s = symbols();
    int32_t dataMatrixSide = 0;
    const std::vector<uint8_t> pixels = code == Code::Qr ? s.qr : dataMatrixImage(dataMatrixSide);
    const int32_t width = code == Code::Qr ? int32_t(s.qrWidth) : dataMatrixSide;
    const int32_t height = width > 0 ? int32_t(pixels.size()) / width : 0;
    if (x0 >= 0)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                image[size_t(y0 + y) * kFrameWidth + size_t(x0 + x)] =
                    cameralook::lowContrast(float(pixels[size_t(y) * width + x]));
    return cameralook::blurAndNoise(image, kFrameWidth, kFrameHeight, unsigned(x0 + 7));
}

}  // namespace

TEST(FrameAllocations, LargeFramesReuseTheirBuffers) {
    ASSERT_GT(symbols().qrWidth, 0u);
    int32_t dataMatrixSide = 0;
    ASSERT_FALSE(dataMatrixImage(dataMatrixSide).empty()) << "dmtxwrite";
    struct Case {
        const char* what;
        int32_t x0, y0;
        Code code;
        int32_t target;
        const char* text;  // what the frame reads as; null for nothing
    } cases[] = {
        {"no code, linear and QR", -1, 0, Code::Qr, 3, nullptr},
        {"QR code in a corner, linear and QR", 60, 40, Code::Qr, 3, kQrText},
        {"QR code near the centre, QR only", 880, 460, Code::Qr, 2, kQrText},
        {"QR code, linear, QR, Micro QR and add-ons", 300, 700, Code::Qr, 15, kQrText},
        {"QR code, every reader", 300, 700, Code::Qr, 63, kQrText},
        // The DataMatrix search has finder candidates on these: the QR code's
        // finder corners (refused before the corner templates) and the
        // symbol's finder, taken through the templates and the clock walk.
        {"QR code, DataMatrix only", 60, 40, Code::Qr, 32, nullptr},
        {"DataMatrix symbol, DataMatrix only", 900, 500, Code::DataMatrix, 32, kDataMatrixText},
        {"DataMatrix symbol, every reader but the template reader", 200, 600, Code::DataMatrix, 47,
         kDataMatrixText},
    };
    constexpr int kFrames = 3;
    constexpr int64_t kMostPerFrame = 400;
    for (const Case& c : cases) {
        const std::vector<uint8_t> frame = largeFrame(c.x0, c.y0, c.code);
        quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(0, c.target);
        ASSERT_NE(r, nullptr) << c.what;
        ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r, kFrameWidth, kFrameHeight), 0) << c.what;
        // The first frame makes the buffers.
        quel_vision_barcode_recognizer_reset(r);
        quel_vision_barcode_recognizer_process(r, frame.data());
        failing::arm(std::numeric_limits<int64_t>::max());
        for (int k = 0; k < kFrames; ++k) {
            quel_vision_barcode_recognizer_reset(r);
            quel_vision_barcode_recognizer_process(r, frame.data());
        }
        failing::disarm();
        const int64_t perFrame = failing::counted() / kFrames;
        EXPECT_FALSE(failing::injected()) << c.what;
        const int32_t n = quel_vision_barcode_recognizer_get_recognized_object_count(r);
        if (c.text) {
            ASSERT_EQ(n, 1) << c.what;
            EXPECT_EQ(std::string(quel_vision_barcode_recognizer_get_recognized_object_text(r, 0)), c.text) << c.what;
        } else {
            EXPECT_EQ(n, 0) << c.what;
        }
        EXPECT_LE(perFrame, kMostPerFrame) << c.what;
        std::printf("%-45s %lld allocations a frame\n", c.what, static_cast<long long>(perFrame));
        quel_vision_barcode_recognizer_release(r);
    }
}
