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

// Frames whose code is read only at the fourth or fifth angle of a scan
// fan, after angles of few or single reads (UPC-E frame 27: an Interleaved
// 2 of 5 "66" alone inside the box of bars before a UPC-E read on 23
// scanlines; Code 93 frame 19: one Code 93 read over the whole frame; Code
// 128 frame 15 and EAN-8 frame 11: nothing for two angles). Every frame is
// read with its own text.
TEST(LinearHardFrames, CodesReadAtTheLastAnglesOfTheFan) {
    if (!testsupport::requireTool("zint")) return;
    const struct {
        const char* symbology;
        std::vector<int> frames;
    } cases[] = {
        {"EAN8", {11}},      {"EAN13", {9, 10, 20, 23}}, {"UPCA", {21}},   {"UPCE", {23, 27}},
        {"CODE128", {15, 24, 27}}, {"CODE39", {1, 8}},     {"CODE93", {19}}, {"CODE25", {13}},
    };
    for (const auto& c : cases) {
        const Symbology* s =
            std::find_if(std::begin(kSymbologies), std::end(kSymbologies),
                         [&](const Symbology& k) { return std::string(k.name) == c.symbology; });
        ASSERT_NE(s, std::end(kSymbologies)) << c.symbology;
        std::mt19937 rng(4600u + unsigned(s - kSymbologies));
        for (int i = 0, next = 0; next < int(c.frames.size()); ++i) {
            std::string text;
            Frame8 f;
            ASSERT_TRUE(hardframes::nextFrame(*s, rng, f, text)) << s->name;
            if (i != c.frames[size_t(next)]) continue;
            ++next;
            std::string type;
            EXPECT_EQ(recognized(f, type), text) << s->name << " frame " << i;
            EXPECT_EQ(type, s->name) << s->name << " frame " << i;
        }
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

namespace {

// Every object of the frame through the C interface: (type, text) pairs.
std::vector<std::pair<std::string, std::string>> allReads(const Frame8& f) {
    std::vector<std::pair<std::string, std::string>> out;
    quel_barcode_recognizer h = quel_vision_barcode_recognizer_init(0, 47);
    EXPECT_NE(h, nullptr);
    if (!h) return out;
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(h, f.width, f.height), 0);
    quel_vision_barcode_recognizer_process(h, f.pixels.data());
    const int n = quel_vision_barcode_recognizer_get_recognized_object_count(h);
    for (int i = 0; i < n; ++i) {
        const char* t = quel_vision_barcode_recognizer_get_recognized_object_text(h, i);
        const char* y = quel_vision_barcode_recognizer_get_recognized_object_type(h, i);
        out.emplace_back(y ? y : "", t ? t : "");
    }
    quel_vision_barcode_recognizer_release(h);
    return out;
}

// A label: a linear symbol with a strip of other bars beside it, gap modules
// after its last bar, the strip reaching over `part` of the label's rows from
// its top or bottom edge.
detsynth::Symbol decorated(const detsynth::Symbol& code, const detsynth::Symbol& strip, int gap, int rows, float part,
                           bool top) {
    detsynth::Symbol s;
    s.cols = code.cols + gap + strip.cols;
    s.rows = rows;
    s.dark.assign(size_t(s.cols) * size_t(rows), 0);
    const int stripRows = std::max(1, int(part * float(rows)));
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = s.dark.data() + size_t(r) * size_t(s.cols);
        std::copy(code.dark.begin(), code.dark.begin() + code.cols, row);
        if (top ? r < stripRows : r >= rows - stripRows)
            std::copy(strip.dark.begin(), strip.dark.begin() + strip.cols, row + code.cols + gap);
    }
    return s;
}

// A Code 128, Code 39 or Code 93 label with interleaved stripes (a short
// Interleaved 2 of 5 pattern) beside it, as a hard frame.
bool decoratedFrame(std::mt19937& rng, Frame8& f, std::string& text, std::string& type) {
    const Symbology& main = kSymbologies[4 + int(rng() % 3)];
    type = main.name;
    std::string data;
    hardframes::frameText(main, rng, data, text);
    detsynth::Symbol code, strip;
    static const char* const kStripes[4] = {"90", "9004", "12", "123456"};
    if (!detsynth::zintSymbol(main.zint, "", data, code) || !detsynth::zintSymbol(3, "", kStripes[rng() % 4], strip))
        return false;
    const int gap = 3 + int(rng() % 10);
    const float part = std::uniform_real_distribution<float>(0.02f, 0.12f)(rng);
    const bool top = rng() % 2;
    f = hardframes::hardFrame(decorated(code, strip, gap, std::max(10, code.cols / 3), part, top), rng);
    return true;
}

// Frames that a refusal rule keeps from a wrong read: each gave the wrong
// text named when its rule was switched off (checked by hand, the rule's
// condition forced false), and gives its own text or nothing with it. The
// rules for a code partly covered by another symbology's read and for a
// text other scanlines read otherwise hold frames 18 and 339 of
// PartlyCoveredCodeGivesItsOwnReadOrNone in the same way.
struct LookAlikeCase {
    const char* rule;
    unsigned seed;
    int symbology;  // a hard frame of kSymbologies[symbology]; -1: a decorated label
    const char* wrongWithoutRule;
};

const LookAlikeCase kLookAlikes[] = {
    // The Code 128 "SY2TNjnW" beside stripes: "0303" read from a part of it,
    // while other scanlines read the whole symbol.
    {"part of a wider read of the same symbology", 7799u, -1, "0303"},
    // A UPC-E "07870202" on 16 scanlines, its reads kept in three slots of
    // 7, 8 and 5 votes, below "07810200" with 17 votes on 10 scanlines.
    {"another number on more scanlines", 7720u, 3, "07810200"},
};

}  // namespace

TEST(LinearHardFrames, LookAlikeReadsAreRefused) {
    if (!testsupport::requireTool("zint")) return;
    for (const LookAlikeCase& c : kLookAlikes) {
        std::mt19937 rng(c.seed);
        Frame8 f;
        std::string text, type;
        if (c.symbology < 0) {
            ASSERT_TRUE(decoratedFrame(rng, f, text, type)) << c.rule;
        } else {
            ASSERT_TRUE(hardframes::nextFrame(kSymbologies[c.symbology], rng, f, text)) << c.rule;
            type = kSymbologies[c.symbology].name;
        }
        for (const auto& [readType, read] : allReads(f)) {
            EXPECT_NE(read, c.wrongWithoutRule) << c.rule;
            EXPECT_TRUE(readType == type && read == text) << c.rule << ": " << readType << " " << read << " for " << text;
        }
    }
}
