// The recognizer's C interface under bad input: extreme arguments, garbage
// frames and odd regions give failure results, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <random>
#include <vector>

#include "math/captured_log.h"
#include "qor/Logger.h"
#include "quel_barcode.h"

namespace {

// NaN compares false with every number, so a range check written as "refuse if below or above"
// lets it through. The infinities test the two open ends of such a check.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// init refuses, with the builder's log line and its own, a mode or target
// that the engine refuses: modes above 0x702 (a mode below 1 is taken as 2)
// and targets outside 0 to 63. Every accepted value gives a recognizer with a
// detector, which reads a QR code when its target asks for QR and its mode
// decodes (no 0x100) and writes no debug files (no 0x200).
TEST(RecognizerBadInput, InitRefusesTheModesAndTargetsTheEngineRefuses) {
    struct Case {
        int32_t mode, target;
        bool accepted;
    };
    // Each refused row but the last has only one bad value, so the mode check and the target check
    // are each seen alone: {0x703, 3} fails by its mode, {0, 64} by its target.
    const Case cases[] = {
        {INT32_MIN, 0, true}, {-1, 3, true},       {0, 0, true},         {1, 2, true},
        {7, 63, true},        {255, 34, true},     {0x100, 3, true},     {0x400, 2, true},
        {0x702, 63, true},    {0x6FF, 1, true},    {0x703, 3, false},    {0x800, 0, false},
        {INT32_MAX, 3, false}, {0, 64, false},     {2, 0x7FF, false},    {0, -1, false},
        {-1, INT32_MIN, false}, {7, INT32_MAX, false}, {INT32_MAX, INT32_MIN, false},
    };
    quel_barcode_generator g = quel_vision_barcode_generator_init();
    ASSERT_NE(g, nullptr);
    ImageHandle* symbol = quel_vision_barcode_generator_create_qr_image(g, "accepted", 1, 0, 0);
    quel_vision_barcode_generator_release(g);
    // Put back before the symbol is checked, so a failed generation also returns with the tag
    // restored.
    setLogTag("[barcode]");
    ASSERT_NE(symbol, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " target " << c.target);
        // A new capture for each case, so an error line from an earlier refusal cannot satisfy
        // this one.
        mathtest::CapturedLog log;
        quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(c.mode, c.target);
        EXPECT_EQ(r != nullptr, c.accepted);
        // Comparing with !accepted tests both ways: the line must be there on a refusal and absent
        // on success.
        EXPECT_EQ(log.contains("ERROR", "Incorect Barcode detector mode or target\n"), !c.accepted);
        // The line carries the mode as it was passed, not the 2 that replaces it: {-1, INT32_MIN}
        // must log "mode -1".
        EXPECT_EQ(log.contains("ERROR", "No barcode detector for mode " + std::to_string(c.mode) + " and target " +
                                            std::to_string(c.target)),
                  !c.accepted);
        if (!r) continue;
        EXPECT_EQ(quel_vision_barcode_recognizer_set_min_span(r, 40.0f), 0) << "the chain has a detector";
        // The frame size is the symbol's own, so its pixels can be passed as a frame without
        // copying.
        ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r, int32_t(symbol->width), int32_t(symbol->height)), 0);
        // Target 0 counts as asking for QR, and 34 does too (32 + 2). Mode 0x400 has neither
        // excluded bit and is read; 0x6FF contains 0x200 and 0x702 contains both, so those
        // recognizers are only created and released.
        const bool readsQr = (c.target == 0 || (c.target & 2) != 0) && (c.mode & 0x300) == 0;
        if (readsQr) {
            quel_vision_barcode_recognizer_process(r, symbol->data);
            ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(r), 1);
            EXPECT_STREQ(quel_vision_barcode_recognizer_get_recognized_object_text(r, 0), "accepted");
        }
        quel_vision_barcode_recognizer_release(r);
    }
    // The caller owns the image, which outlives its generator: pixels, description and record are
    // separate blocks, and the record goes last because it holds the other two pointers.
    std::free(symbol->data);
    std::free(symbol->description);
    std::free(symbol);
}

TEST(RecognizerBadInput, FrameSizesOutsideTheBoundsAreRefused) {
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(0, 0);
    ASSERT_NE(r, nullptr);
    // 6 is just too small, as 7 x 7 is accepted in GarbageFramesOfEverySizeClass. 65535 x 65535 is
    // 4294836225 pixels, more than an int32_t holds, while 10241 x 480 is refused with under five
    // million.
    const int32_t sizes[][2] = {{INT32_MIN, 480}, {-640, 480}, {640, -480}, {0, 480}, {6, 6}, {65535, 65535},
                                {10241, 480}, {INT32_MAX, INT32_MAX}, {7681, 7681}};
    for (const auto& s : sizes) EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(r, s[0], s[1]), -1) << s[0];
    // No size yet: a frame is an empty image (processed, so the result may be
    // the milliseconds spent), it reports nothing, and the regions stay
    // unavailable.
    uint8_t byte = 0;
    // Only one byte stands behind the pointer, so a recognizer without a size must not read any
    // pixels through it.
    quel_vision_barcode_recognizer_process(r, &byte);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(r), 0);
    float rect[4] = {0, 0, 1, 1};
    EXPECT_EQ(quel_vision_barcode_recognizer_set_ROI(r, rect), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_suggested_ROI(r, rect), -1);
    quel_vision_barcode_recognizer_release(r);
}

TEST(RecognizerBadInput, NonFiniteAndOutOfRangeSettings) {
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(2, 3);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r, 320, 240), 0);
    // Both ends are excluded. The focal factor is 0.5 / tan(fov / 2), which divides by zero at 0
    // degrees and has no finite tangent at 180.
    for (float fov : {kNaN, kInf, -kInf, -30.0f, 0.0f, 180.0f, 1e30f})
        EXPECT_EQ(quel_vision_barcode_recognizer_set_horiz_fov(r, fov), -1) << fov;
    // The results are not checked here; the values only have to be survived, by this call and by
    // the frame processed below.
    for (float span : {kNaN, kInf, -kInf, -1.0f, 1e30f}) quel_vision_barcode_recognizer_set_min_span(r, span);
    const float regions[][4] = {{kNaN, 0, 320, 240}, {0, 0, kInf, 240}, {320, 240, 0, 0},   {-1e30f, -1e30f, 1e30f, 1e30f},
                                {5, 5, 5, 5},        {-kInf, 0, 0, 0},  {1e9f, 1e9f, 2e9f, 2e9f}};
    // Neither the results nor the returned numbers are checked. The getters run after every setter
    // so that they meet whatever state an inverted, empty or non-finite region leaves behind.
    for (const auto& rect : regions) {
        quel_vision_barcode_recognizer_set_ROI(r, rect);
        float out[4];
        quel_vision_barcode_recognizer_get_ROI(r, out);
        quel_vision_barcode_recognizer_get_suggested_ROI(r, out);
    }
    // A null prefix returns 0, where a real one returns 1 (see SettersReachTheEngine).
    EXPECT_EQ(quel_vision_barcode_recognizer_set_debug_prefix(r, nullptr), 0);
    std::vector<uint8_t> frame(320 * 240, 90);
    // A processed frame gives a time of 0 or more, so only a negative result demands an empty
    // list.
    if (quel_vision_barcode_recognizer_process(r, frame.data()) < 0) {
        EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(r), 0);
    }
    quel_vision_barcode_recognizer_release(r);
}

TEST(RecognizerBadInput, GarbageFramesOfEverySizeClass) {
    // The fixed seed gives the same frames on every run, so a failure can be repeated.
    std::mt19937 random(7);
    const int32_t sizes[][2] = {{7, 7}, {7, 480}, {640, 7}, {97, 33}, {640, 480}};
    // Mode 0 runs without tracking and mode 2 with it. One recognizer takes all the sizes in turn,
    // so state kept from one size meets the next.
    for (int32_t mode : {0, 2}) {
        quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(mode, 0x3F);  // every reader
        ASSERT_NE(r, nullptr);
        for (const auto& s : sizes) {
            ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r, s[0], s[1]), 0) << s[0] << "x" << s[1];
            // Exactly width times height bytes, with no padding, so a read past the last row
            // leaves the buffer.
            std::vector<uint8_t> frame(size_t(s[0]) * size_t(s[1]));
            for (int round = 0; round < 3; ++round) {
                for (uint8_t& b : frame) b = uint8_t(random());
                // Columns 0 to 2 of a row are white, 3 to 5 black, and so on. The column is taken
                // modulo the width, so the stripes stay vertical even at a width of 7 or 97.
                if (round == 2)  // stripes: many edges and bar-like runs
                    for (size_t i = 0; i < frame.size(); ++i) frame[i] = ((i % size_t(s[0])) / 3) % 2 ? 0 : 255;
                const int32_t ms = quel_vision_barcode_recognizer_process(r, frame.data());
                const int32_t count = quel_vision_barcode_recognizer_get_recognized_object_count(r);
                ASSERT_GE(count, 0);
                if (ms < 0) {
        EXPECT_EQ(count, 0) << s[0] << "x" << s[1];
    }
                ASSERT_LE(count, 10);
                // Noise may happen to read as a code, so a result is no failure, but its record
                // must be usable.
                for (int32_t i = 0; i < count; ++i) {
                    // Sized for the largest output, the matrix; the rectangle takes 8 floats and
                    // the scanline 4.
                    float out[16];
                    EXPECT_NE(quel_vision_barcode_recognizer_get_recognized_object_text(r, i), nullptr);
                    quel_vision_barcode_recognizer_get_recognized_object_type(r, i);
                    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(r, i, out), 0);
                    // Unchecked, because an object without an aspect has no rectangle and a QR
                    // object has no scanline.
                    quel_vision_barcode_recognizer_get_recognized_object_rectangle(r, i, out);
                    quel_vision_barcode_recognizer_get_recognized_object_scanline(r, i, out);
                }
            }
        }
        quel_vision_barcode_recognizer_release(r);
    }
}

// The generator's C interface with texts and arguments it cannot take.
TEST(GeneratorBadInput, RefusedTextsAndArgumentsGiveNull) {
    EXPECT_EQ(quel_vision_barcode_generator_create_qr_image(nullptr, "ABC", 1, 0, 0), nullptr);
    quel_barcode_generator g = quel_vision_barcode_generator_init();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(quel_vision_barcode_generator_create_qr_image(g, nullptr, 1, 0, 0), nullptr);
    EXPECT_EQ(quel_vision_barcode_generator_create_qr_image(g, "", 1, 0, 0), nullptr);
    EXPECT_EQ(quel_vision_barcode_generator_create_barcode_image(g, nullptr, 3, 0), nullptr);
    // The largest QR symbol holds 7089 digits or 4296 alphanumeric characters, so 8000 letters fit
    // in no version.
    const std::string tooLong(8000, 'A');
    EXPECT_EQ(quel_vision_barcode_generator_create_qr_image(g, tooLong.c_str(), 1, 3, 0), nullptr);
    EXPECT_EQ(quel_vision_barcode_generator_create_qr_image(g, "lower case", 0, 0, 0), nullptr) << "alphanumeric";
    // Bytes that are not UTF-8, in every mode and level: a symbol or null.
    const char garbage[] = "\xff\xfe\x80\x81\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x90\x28\xbc";
    // All 192 combinations run. Either outcome passes, but an image that is returned must be
    // consistent and is freed here.
    for (int32_t mode : {INT32_MIN, -1, 0, 1, 2, 3, 7, INT32_MAX})
        for (int32_t level : {INT32_MIN, -1, 0, 1, 2, 3, 4, INT32_MAX})
            for (int32_t flag : {0, 1, -1}) {
                ImageHandle* image = quel_vision_barcode_generator_create_qr_image(g, garbage, mode, level, flag);
                if (image) {
                    EXPECT_EQ(image->size, image->width * image->height);
                    std::free(image->data);
                    std::free(image->description);
                    std::free(image);
                }
            }
    const char* texts[] = {"", "1", "12345678901234567890", "abc\x01\x7f", garbage, "0000000"};
    for (int32_t type : {INT32_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, INT32_MAX})
        for (const char* text : texts) {
            ImageHandle* image = quel_vision_barcode_generator_create_barcode_image(g, text, type, 1);
            if (image) {
                // Null is accepted for every pair, since a text need not suit a type; an image may
                // come only from types 2 to 8.
                EXPECT_GE(type, 2);
                EXPECT_LE(type, 8);
                std::free(image->data);
                std::free(image->description);
                std::free(image);
            }
        }
    quel_vision_barcode_generator_release(g);
    quel_vision_barcode_generator_release(nullptr);
    setLogTag("[barcode]");  // creating a generator renamed the process's log tag
}

// Every frame in a buffer of its own that is freed right after the call: the
// engine may keep nothing that points into the caller's memory, in the
// tracking modes (frames copied) as without tracking (frames wrapped).
TEST(RecognizerBadInput, FrameBuffersMayBeFreedAfterEveryCall) {
    quel_barcode_generator g = quel_vision_barcode_generator_init();
    ASSERT_NE(g, nullptr);
    ImageHandle* symbol = quel_vision_barcode_generator_create_qr_image(g, "freed frames", 1, 0, 0);
    ASSERT_NE(symbol, nullptr);
    const int32_t w = 320, h = 240;
    for (int32_t mode : {0, 1, 2}) {
        quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(mode, 3);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r, w, h), 0);
        // Summed over the six frames, so a mode need not read the code in every one.
        int32_t reads = 0;
        for (int frame = 0; frame < 6; ++frame) {
            auto* pixels = new uint8_t[size_t(w) * size_t(h)];
            std::memset(pixels, 255, size_t(w) * size_t(h));
            const int32_t x0 = 60 + 4 * frame, y0 = 40 + 2 * frame;  // the code drifts
            // Rows stop at the frame's bottom and each copy is cut at its right edge: 320 - 60 =
            // 260 bytes at most in frame 0, 240 in frame 5, where x0 is 80.
            for (uint32_t y = 0; y < symbol->height && y0 + int32_t(y) < h; ++y)
                std::memcpy(pixels + size_t(y0 + int32_t(y)) * size_t(w) + size_t(x0),
                            symbol->data + size_t(y) * symbol->width, std::min<size_t>(symbol->width, size_t(w - x0)));
            quel_vision_barcode_recognizer_process(r, pixels);
            // Freed memory often keeps its old content, which would hide a late read. Blackening
            // it first makes such a read lose the code.
            std::memset(pixels, 0, size_t(w) * size_t(h));  // scribbled over, then freed
            delete[] pixels;
            // The results are fetched after the buffer is gone, so the text has to come from the
            // recognizer's own records.
            const int32_t count = quel_vision_barcode_recognizer_get_recognized_object_count(r);
            for (int32_t i = 0; i < count; ++i) {
                const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(r, i);
                ASSERT_NE(text, nullptr);
                EXPECT_STREQ(text, "freed frames") << "mode " << mode << " frame " << frame;
                ++reads;
            }
        }
        // Without this, a mode that never finds the code would pass, as the loop above would have
        // nothing to compare.
        EXPECT_GT(reads, 0) << "mode " << mode;
        quel_vision_barcode_recognizer_release(r);
    }
    std::free(symbol->data);
    std::free(symbol->description);
    std::free(symbol);
    quel_vision_barcode_generator_release(g);
    setLogTag("[barcode]");
}

}  // namespace
