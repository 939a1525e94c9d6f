// A fresh recognizer's results depend on its own frames only: the same frame
// (hard linear frames, QR, DataMatrix; target 47, mode 0) and the same clip
// (tracking, mode 1) give bit-identical results (count, type, text, outline,
// transform, scanline) whatever the process read before, through other
// recognizers, in whatever order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frame_synth.h"
#include "hard_frames.h"
#include "quel_barcode.h"
#include "support/test_support.h"

namespace {

using detsynth::Frame8;

constexpr int kHardFrames = 8;  // per linear symbology

void appendFloats(std::string& out, const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &v[i], sizeof bits);
        char word[12];
        std::snprintf(word, sizeof word, " %08x", unsigned(bits));
        out += word;
    }
}

// The settings of a recognizer; the defaults are those compared.
struct Settings {
    int32_t mode = 0, target = 47;
    float fov = 0.0f, minSpan = 0.0f;  // 0: not set
    bool roi = false;
};

// Every result of every frame of the clip, read by one new recognizer, as text.
std::string readClip(const std::vector<const Frame8*>& clip, const Settings& setup) {
    quel_barcode_recognizer h = quel_vision_barcode_recognizer_init(setup.mode, setup.target);
    EXPECT_NE(h, nullptr);
    if (!h) return "no recognizer";
    std::string out;
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(h, clip[0]->width, clip[0]->height), 0);
    if (setup.fov > 0.0f) {
        EXPECT_EQ(quel_vision_barcode_recognizer_set_horiz_fov(h, setup.fov), 0);
    }
    if (setup.minSpan > 0.0f) {
        EXPECT_EQ(quel_vision_barcode_recognizer_set_min_span(h, setup.minSpan), 0);
    }
    if (setup.roi) {
        const float rect[4] = {40.0f, 30.0f, float(clip[0]->width) - 60.0f, float(clip[0]->height) - 50.0f};
        EXPECT_EQ(quel_vision_barcode_recognizer_set_ROI(h, rect), 0);
    }
    for (const Frame8* f : clip) {
        quel_vision_barcode_recognizer_process(h, f->pixels.data());
        const int32_t count = quel_vision_barcode_recognizer_get_recognized_object_count(h);
        out += "frame: " + std::to_string(count) + " objects\n";
        for (int32_t i = 0; i < count; ++i) {
            const char* type = quel_vision_barcode_recognizer_get_recognized_object_type(h, i);
            const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(h, i);
            out += std::string(type ? type : "(null)") + " \"" + (text ? text : "(null)") + "\"";
            float corners[8] = {}, matrix[16] = {}, line[4] = {};
            out += " outline";
            if (quel_vision_barcode_recognizer_get_recognized_object_rectangle(h, i, corners) == 0)
                appendFloats(out, corners, 8);
            out += " transform";
            if (quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(h, i, matrix) == 0)
                appendFloats(out, matrix, 16);
            out += " line";
            if (quel_vision_barcode_recognizer_get_recognized_object_scanline(h, i, line) == 0)
                appendFloats(out, line, 4);
            out += "\n";
        }
    }
    quel_vision_barcode_recognizer_release(h);
    return out;
}

struct Input {
    std::string name;
    int32_t mode = 0;
    std::vector<Frame8> frames;  // one frame, or a clip for a tracking mode
};

std::vector<Input> inputs() {
    std::vector<Input> all;
    // Hard linear frames of every symbology.
    for (const hardframes::Symbology& s : hardframes::kSymbologies) {
        std::mt19937 rng(4600u + unsigned(&s - hardframes::kSymbologies));
        for (int i = 0; i < kHardFrames; ++i) {
            Input in;
            in.name = std::string(s.name) + " " + std::to_string(i);
            in.frames.resize(1);
            std::string text;
            EXPECT_TRUE(hardframes::nextFrame(s, rng, in.frames[0], text)) << in.name;
            all.push_back(std::move(in));
        }
    }
    // Code 128 partly covered by a finger, of both greys.
    for (int i = 0; i < 6; ++i) {
        std::mt19937 rng(900u + unsigned(i) + (i >= 3 ? 7u : 0u));
        Input in;
        in.name = "covered CODE128 " + std::to_string(i);
        in.frames.resize(1);
        std::string text;
        EXPECT_TRUE(hardframes::nextFrame(hardframes::kSymbologies[4], rng, in.frames[0], text)) << in.name;
        hardframes::coverPart(in.frames[0], rng, i >= 3);
        all.push_back(std::move(in));
    }
    // QR and DataMatrix codes, turned, tilted and of several sizes.
    struct Drawn {
        int symbology;
        const char* data;
        float modulePixels, angle, perspective, blur;
    };
    const Drawn drawn[] = {
        {58, "FRESH RECOGNIZER 1", 5.0f, 12.0f, 0.05f, 0.8f},   {58, "https://example.org/q?42", 3.5f, -30.0f, 0.1f, 1.2f},
        {58, "0123456789012345678901234567890", 2.5f, 80.0f, 0.08f, 1.0f},
        {71, "DATAMATRIX 1", 6.0f, 20.0f, 0.05f, 0.9f},      {71, "dm-0123456789", 4.0f, -45.0f, 0.1f, 1.3f},
        {71, "SECOND MATRIX CODE 77", 3.0f, 100.0f, 0.06f, 1.0f},
    };
    for (const Drawn& d : drawn) {
        detsynth::Symbol sym;
        EXPECT_TRUE(detsynth::zintSymbol(d.symbology, "", d.data, sym)) << d.data;
        if (sym.cols == 0) continue;
        detsynth::Placement p;
        p.modulePixels = d.modulePixels;
        p.angleDegrees = d.angle;
        p.perspective = d.perspective;
        p.blurSigma = d.blur;
        p.noise = 6.0f;
        p.seed = unsigned(all.size());
        Input in;
        in.name = d.data;
        in.frames.push_back(detsynth::renderFrame(sym, p, hardframes::kWidth, hardframes::kHeight));
        all.push_back(std::move(in));
    }
    // Tracking clips: a QR and a DataMatrix code moving across the view.
    for (int symbology : {58, 71}) {
        detsynth::Symbol sym;
        EXPECT_TRUE(detsynth::zintSymbol(symbology, "", "MOVING CODE", sym));
        if (sym.cols == 0) continue;
        Input in;
        in.name = std::string("clip ") + std::to_string(symbology);
        in.mode = 1;
        for (int k = 0; k < 6; ++k) {
            detsynth::Placement p;
            p.centreX = 260.0f + 12.0f * float(k);
            p.centreY = 220.0f + 5.0f * float(k);
            p.modulePixels = 4.0f;
            p.angleDegrees = 10.0f + 2.0f * float(k);
            p.perspective = 0.03f;
            p.seed = 70u + unsigned(k);
            in.frames.push_back(detsynth::renderFrame(sym, p, hardframes::kWidth, hardframes::kHeight));
        }
        all.push_back(std::move(in));
    }
    return all;
}

// The input's frames drawn at the middle of a larger frame of the same grey.
Input enlarged(const Input& in, int width, int height) {
    Input out = in;
    for (Frame8& f : out.frames) {
        Frame8 big;
        big.width = width;
        big.height = height;
        big.pixels.assign(size_t(width) * size_t(height), 190);
        const int dx = (width - f.width) / 2, dy = (height - f.height) / 2;
        for (int y = 0; y < f.height; ++y)
            std::copy_n(&f.pixels[size_t(y) * size_t(f.width)], f.width,
                        &big.pixels[size_t(y + dy) * size_t(width) + size_t(dx)]);
        f = std::move(big);
    }
    return out;
}

std::string readInput(const Input& in, Settings setup = Settings()) {
    std::vector<const Frame8*> clip;
    for (const Frame8& f : in.frames) clip.push_back(&f);
    if (in.mode != 0 && setup.mode == 0) setup.mode = in.mode;
    return readClip(clip, setup);
}

}  // namespace

TEST(FreshRecognizer, ResultsDoNotDependOnWhatTheProcessReadBefore) {
    if (!testsupport::requireTool("zint")) return;
    const std::vector<Input> all = inputs();
    ASSERT_FALSE(all.empty());
    const size_t n = all.size();
    // First read of each input in the process, in order.
    std::vector<std::string> first(n);
    int reads = 0;
    for (size_t i = 0; i < n; ++i) {
        first[i] = readInput(all[i]);
        reads += first[i].find(" \"") != std::string::npos;  // an object's line
        if (std::getenv("QUEL_FRESH_VERBOSE")) std::printf("%s:\n%s", all[i].name.c_str(), first[i].c_str());
    }
    EXPECT_GT(reads, int(n) / 3) << "too few inputs read for the comparison to mean much";
    // Other recognizers leave behind what they leave: other targets, modes,
    // settings and frame sizes, in another order.
    const Settings others[] = {{0, 63}, {0x104, 47}, {2, 47}, {0, 1}, {0, 16}, {0x400, 34},
                            {0, 47, 60.0f}, {0, 47, 0.0f, 10.0f}, {0, 47, 0.0f, 0.0f, true}};
    for (size_t k = 0; k < n; ++k) {
        const size_t i = n - 1 - k;
        readInput(all[i], others[k % std::size(others)]);
        if (k % 5 == 0) readInput(enlarged(all[i], 1280, 720), others[(k / 5) % std::size(others)]);
        if (k % 7 == 0) readInput(enlarged(all[i], 800, 800));
    }
    // Every input again: backwards, then the odd ones before the even ones.
    std::vector<size_t> order;
    for (size_t i = n; i-- > 0;) order.push_back(i);
    for (size_t i = 1; i < n; i += 2) order.push_back(i);
    for (size_t i = 0; i < n; i += 2) order.push_back(i);
    for (size_t i : order) EXPECT_EQ(readInput(all[i]), first[i]) << all[i].name;
}
