// Linear symbols on hard camera-like frames through the C interface (target
// 47, mode 0): zint symbols of every linear symbology drawn through
// perspective with blur of one to three modules, 1.2 to 3 pixels a module,
// contrast down to 0.3, uneven light, noise and a JPEG round trip at quality
// 30 to 60. Per symbology the recognizer reads at least as many frames as
// ZXingReader reads of the same frames, and never reads a wrong text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "hard_frames.h"
#include "quel_barcode.h"
#include "support/test_support.h"

namespace {

using detsynth::Frame8;
using hardframes::kSymbologies;
using hardframes::Symbology;

constexpr int kFramesPerSymbology = 30;

// The first object of the frame through the C interface ("" for none).
std::string recognized(const Frame8& f, std::string& type) {
    quel_barcode_recognizer h = quel_vision_barcode_recognizer_init(0, 47);
    EXPECT_NE(h, nullptr);
    if (!h) return "";
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(h, f.width, f.height), 0);
    quel_vision_barcode_recognizer_process(h, f.pixels.data());
    std::string text;
    type.clear();
    if (quel_vision_barcode_recognizer_get_recognized_object_count(h) > 0) {
        const char* t = quel_vision_barcode_recognizer_get_recognized_object_text(h, 0);
        const char* n = quel_vision_barcode_recognizer_get_recognized_object_type(h, 0);
        text = t ? t : "";
        type = n ? n : "";
    }
    quel_vision_barcode_recognizer_release(h);
    return text;
}

// ZXingReader's reads of the whole frame: (format, text) pairs.
std::vector<std::pair<std::string, std::string>> zxingReads(const Frame8& f, const std::string& name) {
    testsupport::GrayImage img;
    img.width = f.width;
    img.height = f.height;
    img.pixels = f.pixels;
    const std::string path = testsupport::tempPath(name + ".pgm");
    testsupport::writePgm(path, img);
    std::string out;
    testsupport::runCommand("ZXingReader " + testsupport::shellQuote(path) + " 2>/dev/null", &out);
    std::vector<std::pair<std::string, std::string>> reads;
    std::string text;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Text:", 0) == 0) {
            const size_t a = line.find('"'), b = line.rfind('"');
            text = a != std::string::npos && b > a ? line.substr(a + 1, b - a - 1) : "";
        } else if (line.rfind("Format:", 0) == 0) {
            std::string format = line.substr(7);
            format.erase(0, format.find_first_not_of(' '));
            if (format != "None") reads.emplace_back(format, text);
        }
    }
    return reads;
}

}  // namespace

TEST(LinearHardFrames, ReadAtLeastWhatZXingReaderReadsAndNothingWrong) {
    if (!testsupport::requireTool("zint") || !testsupport::requireTool("ZXingReader")) return;
    const bool verbose = std::getenv("QUEL_HARD_FRAMES_VERBOSE") != nullptr;
    const char* only = std::getenv("QUEL_HARD_FRAMES_ONLY");
    std::printf("%-8s %6s %6s %6s %6s\n", "", "ours", "wrong", "zxing", "wrong");
    for (const Symbology& s : kSymbologies) {
        if (only && std::string(only) != s.name) continue;
        std::mt19937 rng(4600u + unsigned(&s - kSymbologies));
        int ours = 0, oursWrong = 0, theirs = 0, theirsWrong = 0;
        for (int i = 0; i < kFramesPerSymbology; ++i) {
            std::string text;
            Frame8 f;
            ASSERT_TRUE(hardframes::nextFrame(s, rng, f, text)) << s.name;
            std::string type;
            const std::string read = recognized(f, type);
            const bool right = read == text && type == s.name;
            ours += right;
            oursWrong += !read.empty() && !right;
            const std::string name = std::string("hard_") + s.name + "_" + std::to_string(i);
            bool zxRight = false, zxWrong = false;
            for (const auto& [format, t] : zxingReads(f, name)) {
                const bool r = format == s.zxing && t == text;
                zxRight |= r;
                zxWrong |= !r;
            }
            theirs += zxRight;
            theirsWrong += zxWrong && !zxRight;
            if (verbose)
                std::printf("%s %2d %-14s ours %-16s %-8s%s zxing %s%s\n", s.name, i, text.c_str(), read.c_str(),
                            type.c_str(), right ? "" : (read.empty() ? " (miss)" : " WRONG"), zxRight ? "yes" : "no",
                            zxWrong && !zxRight ? " WRONG" : "");
        }
        std::printf("%-8s %6d %6d %6d %6d\n", s.name, ours, oursWrong, theirs, theirsWrong);
        EXPECT_GE(ours, theirs) << s.name;
        EXPECT_EQ(oursWrong, 0) << s.name;
    }
}

// A Code 128 partly covered by a finger gives its own text or none: never
// another symbology's read of what is left, nor characters misread from
// the blurred widths (those of equal edge distances told apart by guess).
TEST(LinearHardFrames, PartlyCoveredCodeGivesItsOwnReadOrNone) {
    if (!testsupport::requireTool("zint")) return;
    const Symbology& code128 = kSymbologies[4];
    ASSERT_STREQ(code128.name, "CODE128");
    int own = 0;
    std::vector<std::pair<int, bool>> frames;
    for (int i = 0; i < 80; ++i) frames.emplace_back(i, false);
    for (int i = 330; i < 350; ++i) frames.emplace_back(i, false);
    for (int i = 10; i < 30; ++i) frames.emplace_back(i, true);
    for (const auto& [i, doubleGrey] : frames) {
        std::mt19937 rng(900u + unsigned(i));
        std::string text;
        Frame8 f;
        ASSERT_TRUE(hardframes::nextFrame(code128, rng, f, text));
        hardframes::coverPart(f, rng, doubleGrey);
        std::string type;
        const std::string read = recognized(f, type);
        EXPECT_TRUE(read.empty() || (read == text && type == code128.name)) << i << ": " << read << " for " << text;
        own += read == text;
    }
    EXPECT_GE(own, 50);
}
