// The recognizer's C interface: init with any mode and target mask, sizes the
// interface refuses (which keep the previous size) and sizes it accepts (kept
// small: up to 256 x 256, or strips of 7 to 9 rows up to 10,240 long), a region
// of interest, a minimum span and a field of view (NaN and infinities among
// them), then two frames processed (the second one follows what the
// first found). Byte 2 chooses the frame:
// - 0: garbage pixels (or black and white ones);
// - 1: a QR image of the generator on light ground, damaged: pixels flipped,
//   blocks painted, rows shifted;
// - 2: the same QR image undamaged, with the QR target on: it is read with
//   its text and type;
// - 3: a linear image of the generator, two pixels a module, damaged.
// Every frame: an error leaves no object, the count is 0..10, every text is
// NUL-terminated within the result's text bytes, every getter with a bad
// index or a null output fails.
// The worker pool has a fixed size, so that a run does not depend on the
// machine.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "BarcodeInfo.h"
#include "fuzz_support.h"
#include "qor/ThreadPool.h"
#include "quel_barcode.h"

namespace {

constexpr int kWorkers = 2;
// Frame sides the interface accepts: 7 or more, up to 10,240 x 7,680 either way.
constexpr int kMinSide = 7, kMaxLongSide = 10240;

const char kAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

struct FrameImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The generated image on light ground at an offset from the input.
FrameImage onGround(fuzz::Input& in, const uint8_t* image, int w, int h, int scaleX) {
    FrameImage f;
    const int left = in.smallRange(0, 24), top = in.smallRange(0, 24);
    f.width = w * scaleX + left + in.smallRange(0, 24);
    f.height = h + top + in.smallRange(0, 24);
    f.pixels.assign(size_t(f.width) * size_t(f.height), uint8_t(in.smallRange(200, 255)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * scaleX; ++x)
            f.pixels[size_t(top + y) * size_t(f.width) + size_t(left + x)] = image[size_t(y) * size_t(w) + size_t(x / scaleX)];
    return f;
}

// Flipped pixels, painted blocks and shifted rows, picked by the input.
void damage(fuzz::Input& in, FrameImage& f) {
    fuzz::XorShift rng(in.u32());
    const int flips = in.byte() * 4, blocks = in.byte() % 6, shifts = in.byte() % 6;
    const size_t n = f.pixels.size();
    for (int k = 0; k < flips; ++k) {
        const size_t at = rng.next() % n;
        f.pixels[at] = uint8_t(255 - f.pixels[at]);
    }
    for (int k = 0; k < blocks; ++k) {
        const int x0 = int(rng.next() % uint32_t(f.width)), y0 = int(rng.next() % uint32_t(f.height));
        const int bw = 1 + int(rng.next() % 24), bh = 1 + int(rng.next() % 24);
        const uint8_t value = uint8_t(rng.next());
        for (int y = y0; y < std::min(f.height, y0 + bh); ++y)
            for (int x = x0; x < std::min(f.width, x0 + bw); ++x) f.pixels[size_t(y) * size_t(f.width) + size_t(x)] = value;
    }
    for (int k = 0; k < shifts; ++k) {
        const int y = int(rng.next() % uint32_t(f.height)), by = 1 + int(rng.next() % 8);
        uint8_t* row = &f.pixels[size_t(y) * size_t(f.width)];
        std::memmove(row + std::min(by, f.width - 1), row, size_t(f.width - std::min(by, f.width - 1)));
    }
}

FrameImage garbage(fuzz::Input& in) {
    FrameImage f;
    if (in.byte() % 8 == 0) {
        // A strip as long as the interface allows.
        f.height = in.smallRange(kMinSide, kMinSide + 2);
        f.width = in.range(kMinSide, kMaxLongSide);
        if (in.byte() & 1) std::swap(f.width, f.height);
    } else {
        f.width = in.smallRange(kMinSide, 256);
        f.height = in.smallRange(kMinSide, 256);
    }
    const size_t n = size_t(f.width) * size_t(f.height);
    f.pixels = (in.byte() & 1) ? in.bits(n, 255, 0) : in.fill(n);
    return f;
}

// A setting from a byte: NaN, infinities, huge values or the byte itself.
float settingValue(uint8_t b) {
    const float huge[6] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f};
    return b < 6 ? huge[b] : float(b);
}

// The objects of the last frame through every getter.
void checkResults(quel_barcode_recognizer r) {
    const int32_t count = quel_vision_barcode_recognizer_get_recognized_object_count(r);
    FUZZ_CHECK(count >= 0 && count <= 10);
    float out[16];
    for (int32_t i = 0; i < count; ++i) {
        const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(r, i);
        FUZZ_CHECK(text != nullptr);
        FUZZ_CHECK(std::memchr(text, 0, BarcodeInfo::kTextBytes) != nullptr);
        quel_vision_barcode_recognizer_get_recognized_object_type(r, i);
        FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(r, i, out) == 0);
        if (quel_vision_barcode_recognizer_get_recognized_object_rectangle(r, i, out) == 0)
            for (int k = 0; k < 8; ++k) FUZZ_CHECK(std::isfinite(out[k]));
        if (quel_vision_barcode_recognizer_get_recognized_object_scanline(r, i, out) == 0)
            for (int k = 0; k < 4; ++k) FUZZ_CHECK(std::isfinite(out[k]));
        FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(r, i, nullptr) == -1);
        FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_rectangle(r, i, nullptr) == -1);
        FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_scanline(r, i, nullptr) == -1);
    }
    for (int32_t bad : {-1, count, count + 1, 10, INT_MIN, INT_MAX}) {
        FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_text(r, bad) == nullptr);
        FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_type(r, bad) == nullptr);
        FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(r, bad, out) == -1);
        FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_rectangle(r, bad, out) == -1);
        FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_scanline(r, bad, out) == -1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // init sizes the pool by the processor count: fixed here.
    static const bool fixedPool = (cpuCountSetForTest(kWorkers), true);
    (void)fixedPool;
    static quel_barcode_generator generator = quel_vision_barcode_generator_init();
    FUZZ_CHECK(generator != nullptr);

    fuzz::Input in(data, size);
    const int32_t mode = int32_t(int8_t(in.byte()));
    int32_t target = in.byte() % 64;
    const int kind = in.byte() % 4;
    const uint8_t settings = in.byte();
    // Settings: a region of interest (bit 3), a minimum span (bit 4) and a
    // field of view (bit 5), non-finite values among them.
    const float rect[4] = {float(int8_t(in.byte())) * 4.0f, float(int8_t(in.byte())) * 4.0f, float(in.byte()) * 4.0f,
                           float(in.byte()) * 4.0f};
    const float span = settingValue(in.byte()), fov = settingValue(in.byte());

    FrameImage frame;
    std::string text;
    ImageHandle* image = nullptr;
    if (kind == 1 || kind == 2) {
        for (int k = in.smallRange(1, 24); k > 0; --k) text += kAlphanumeric[in.byte() % (sizeof kAlphanumeric - 1)];
        image = quel_vision_barcode_generator_create_qr_image(generator, text.c_str(), 0, in.smallRange(0, 3), 0);
        FUZZ_CHECK(image != nullptr);
        frame = onGround(in, image->data, int(image->width), int(image->height), 1);
        if (kind == 1) damage(in, frame);
        if (kind == 2) target |= 2;
    } else if (kind == 3) {
        static const int32_t kTypes[7] = {2, 3, 4, 5, 6, 7, 8};
        const int32_t type = kTypes[in.byte() % 7];
        for (int k = in.smallRange(1, 14); k > 0; --k) text += char('0' + in.byte() % 10);
        image = quel_vision_barcode_generator_create_barcode_image(generator, text.c_str(), type, 0);
        if (image && image->width * 2 + 48 <= 1024 && image->height <= 200) {
            frame = onGround(in, image->data, int(image->width), int(image->height), 2);
            damage(in, frame);
        } else {
            frame = garbage(in);
        }
    } else {
        frame = garbage(in);
    }
    fuzz::releaseImage(image);

    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(mode, target);
    FUZZ_CHECK(r != nullptr);
    // Sizes the interface refuses leave no frame size (before) or the last one.
    static const int32_t kRefused[][2] = {{0, 7},     {7, 0},       {6, 100},     {100, 6},    {-1, 50},
                                          {10241, 7}, {10240, 7681}, {7681, 7681}, {65536, 8}, {INT_MIN, INT_MAX}};
    const auto& refused = kRefused[settings % 10];
    FUZZ_CHECK(quel_vision_barcode_recognizer_set_image_size(r, refused[0], refused[1]) == -1);
    float roi[4];
    FUZZ_CHECK(quel_vision_barcode_recognizer_get_ROI(r, roi) == -1);
    FUZZ_CHECK(quel_vision_barcode_recognizer_set_image_size(r, frame.width, frame.height) == 0);
    FUZZ_CHECK(quel_vision_barcode_recognizer_set_image_size(r, refused[0], refused[1]) == -1);
    if (settings & 8) {
        quel_vision_barcode_recognizer_set_ROI(r, rect);
        if (quel_vision_barcode_recognizer_get_ROI(r, roi) == 0)
            for (float v : roi) FUZZ_CHECK(std::isfinite(v));
    }
    if (settings & 16) FUZZ_CHECK(quel_vision_barcode_recognizer_set_min_span(r, span) == 0);
    if (settings & 32) quel_vision_barcode_recognizer_set_horiz_fov(r, fov);
    for (int pass = 0; pass < 2; ++pass) {
        // The frame buffer holds exactly width x height bytes.
        std::vector<uint8_t> pixels(frame.pixels);
        // The time spent, or the error of the frame's last read with no object.
        const int32_t result = quel_vision_barcode_recognizer_process(r, pixels.data());
        checkResults(r);
        if (result < 0) FUZZ_CHECK(quel_vision_barcode_recognizer_get_recognized_object_count(r) == 0);
        if (quel_vision_barcode_recognizer_get_suggested_ROI(r, roi) == 0)
            for (float v : roi) FUZZ_CHECK(std::isfinite(v));
    }
    if (kind == 2 && !(settings & 56)) {
        // The clean symbol is read, with its text.
        const int32_t count = quel_vision_barcode_recognizer_get_recognized_object_count(r);
        bool read = false;
        for (int32_t i = 0; i < count; ++i) {
            const char* type = quel_vision_barcode_recognizer_get_recognized_object_type(r, i);
            read = read || (text == quel_vision_barcode_recognizer_get_recognized_object_text(r, i) && type &&
                            std::string(type) == "QR");
        }
        FUZZ_CHECK(read);
    }
    FUZZ_CHECK(quel_vision_barcode_recognizer_process(r, nullptr) == -1);
    FUZZ_CHECK(quel_vision_barcode_recognizer_process(nullptr, frame.pixels.data()) == -1);
    quel_vision_barcode_recognizer_release(r);
    return 0;
}
