// Several codes in one frame through the library's C interface (mode 0, one
// object a frame): frames composed of zint symbols, 2 to 10 a frame of QR,
// DataMatrix, EAN-13 and Code 128, side by side or apart, at several sizes
// and angles, report one of the frame's texts and never another; the
// generator's largest QR symbols read back (ZXingReader reads them too);
// frames of texture read nothing; and with mode bit 1 (up to three followed
// objects) every code in view is found and kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame_synth.h"
#include "quel_barcode.h"
#include "support/test_support.h"

namespace {

using detsynth::Frame8;
using detsynth::Placement;
using detsynth::Symbol;

constexpr int kWidth = 640, kHeight = 480;
constexpr int kQr = 58, kDataMatrix = 71, kEan13 = 13, kCode128 = 20;

// The first object of a frame through the C interface (count 0: none).
struct Reported {
    int32_t count = 0;
    std::string text;
};

Reported recognize(const uint8_t* pixels, int width, int height, int32_t mode, int32_t target) {
    Reported r;
    quel_barcode_recognizer h = quel_vision_barcode_recognizer_init(mode, target);
    EXPECT_NE(h, nullptr);
    if (!h) return r;
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(h, width, height), 0);
    quel_vision_barcode_recognizer_process(h, pixels);
    r.count = quel_vision_barcode_recognizer_get_recognized_object_count(h);
    if (r.count > 0) {
        const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(h, 0);
        r.text = text ? text : "";
    }
    quel_vision_barcode_recognizer_release(h);
    return r;
}

Reported recognize(const Frame8& f, int32_t target) { return recognize(f.pixels.data(), f.width, f.height, 0, target); }

// One symbol of a frame: zint's symbology and data, the text read, and where.
struct Placed {
    int symbology;
    std::string data;
    float centreX, centreY, modulePixels, angleDegrees;
};

// The text a reader gives: EAN-13 with its check digit.
std::string expectedText(const Placed& p) {
    if (p.symbology != kEan13) return p.data;
    int sum = 0;
    for (size_t i = 0; i < 12; ++i) sum += (p.data[i] - '0') * (i % 2 ? 3 : 1);
    return p.data + char('0' + (10 - sum % 10) % 10);
}

struct Scene {
    std::string name;
    std::vector<Placed> symbols;
};

Symbol symbolOf(const Placed& p) {
    Symbol s;
    const std::string options = p.symbology == kDataMatrix ? "--square" : "";
    EXPECT_TRUE(detsynth::zintSymbol(p.symbology, options, p.data, s)) << p.data;
    return s;
}

std::vector<std::pair<Symbol, Placement>> draw(const Scene& scene) {
    std::vector<std::pair<Symbol, Placement>> drawn;
    for (const Placed& p : scene.symbols) {
        Placement where;
        where.centreX = p.centreX;
        where.centreY = p.centreY;
        where.modulePixels = p.modulePixels;
        where.angleDegrees = p.angleDegrees;
        where.seed = unsigned(drawn.size() + 7);
        drawn.push_back({symbolOf(p), where});
    }
    return drawn;
}

// The frames named after the cases that read nothing as a new user tried
// them, and frames of mixed symbols.
std::vector<Scene> namedScenes() {
    const std::string a = "https://example.com/label/0001", b = "SHELF 12 BIN 4";
    return {
        {"two QR side by side", {{kQr, a, 170, 240, 4, 0}, {kQr, b, 470, 240, 4, 0}}},
        {"two QR touching quiet zones", {{kQr, a, 215, 240, 3, 0}, {kQr, b, 395, 240, 3, 0}}},
        {"six QR", {{kQr, "TICKET 1", 110, 130, 3, 0}, {kQr, "TICKET 2", 320, 130, 3, 0},
                    {kQr, "TICKET 3", 530, 130, 3, 0}, {kQr, "TICKET 4", 110, 350, 3, 0},
                    {kQr, "TICKET 5", 320, 350, 3, 0}, {kQr, "TICKET 6", 530, 350, 3, 0}}},
        {"a QR and an EAN-13", {{kQr, a, 160, 240, 4, 0}, {kEan13, "590123412345", 460, 240, 2, 0}}},
        {"an EAN-13 and a Code 128", {{kEan13, "400638133393", 170, 160, 2, 10}, {kCode128, "ORDER-77812", 440, 330, 2, -8}}},
        {"two EAN-13 at other angles", {{kEan13, "576384188534", 130, 140, 2.2f, 18}, {kEan13, "510236708547", 410, 330, 2.2f, 8}}},
        {"QR, DataMatrix and Code 128", {{kQr, b, 130, 130, 3, 12}, {kDataMatrix, "DM-FORM-19", 470, 120, 4, -15},
                                         {kCode128, "FORM 19", 320, 380, 2, 3}}},
        {"a large QR beside small ones", {{kQr, a + "/with/a/longer/path", 200, 240, 5, 0},
                                          {kQr, "S1", 500, 110, 3, 20}, {kQr, "S2", 500, 370, 3, -20}}},
    };
}

// Seeded frames of 2 to 10 symbols of the four symbologies at random places
// (apart from each other), sizes and angles.
std::vector<Scene> randomScenes(int count) {
    std::vector<Scene> scenes;
    for (int n = 0; n < count; ++n) {
        std::mt19937 rng(unsigned(4401 + n));
        auto uniform = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
        Scene scene;
        scene.name = "random frame " + std::to_string(n);
        const int symbols = 2 + int(rng() % 9);
        std::vector<float> xs, ys, radii;
        for (int i = 0; i < symbols; ++i) {
            const int kind = int(rng() % 4);
            Placed p{};
            const std::string tag = std::to_string(n) + "-" + std::to_string(i);
            if (kind == 0) {
                p.symbology = kQr;
                p.data = "QR " + tag + std::string(rng() % 30, 'x');
                p.modulePixels = uniform(2.4, 4.0);
            } else if (kind == 1) {
                p.symbology = kDataMatrix;
                p.data = "DM " + tag;
                p.modulePixels = uniform(2.6, 4.0);
            } else if (kind == 2) {
                p.symbology = kEan13;
                p.data = std::to_string(1 + rng() % 9);
                while (p.data.size() < 12) p.data += char('0' + rng() % 10);
                p.modulePixels = uniform(1.8, 2.6);
            } else {
                p.symbology = kCode128;
                p.data = "C128 " + tag;
                p.modulePixels = uniform(1.8, 2.6);
            }
            const Symbol s = symbolOf(p);
            const bool linear = s.rows == 1;
            const float w = float(s.cols + (linear ? 20 : 8)) * p.modulePixels;
            const float h = linear ? float(std::max(10.0, s.cols / 3.0) + 20) * p.modulePixels : w;
            const float radius = 0.5f * std::hypot(w, h);
            bool placed = false;
            for (int tries = 0; tries < 200 && !placed; ++tries) {
                p.centreX = uniform(radius * 0.7, kWidth - radius * 0.7);
                p.centreY = uniform(radius * 0.7, kHeight - radius * 0.7);
                placed = p.centreX > radius * 0.7f && p.centreY > radius * 0.7f;
                for (size_t j = 0; j < xs.size() && placed; ++j)
                    placed = std::hypot(xs[j] - p.centreX, ys[j] - p.centreY) >= radius + radii[j];
            }
            if (!placed) continue;
            p.angleDegrees = uniform(-30, 30);
            xs.push_back(p.centreX);
            ys.push_back(p.centreY);
            radii.push_back(radius);
            scene.symbols.push_back(p);
        }
        scenes.push_back(scene);
    }
    return scenes;
}

// The frame of all the symbols reports one object with the text of one of
// them, for the default symbologies and for all of them: for the frames whose
// symbols read alone (at least one must), one that reads alone; in any frame,
// never a text that is not in it.
void checkScene(const Scene& scene) {
    SCOPED_TRACE(scene.name);
    ASSERT_GE(scene.symbols.size(), 2u);
    const auto drawn = draw(scene);
    std::set<std::string> texts, alone[2];
    for (size_t i = 0; i < drawn.size(); ++i) {
        const std::string text = expectedText(scene.symbols[i]);
        texts.insert(text);
        const Frame8 single = detsynth::renderScene({drawn[i]}, kWidth, kHeight);
        for (int t = 0; t < 2; ++t)
            if (recognize(single, t ? 47 : 3).text == text) alone[t].insert(text);
    }
    EXPECT_FALSE(alone[1].empty()) << "no symbol reads alone";
    const Frame8 f = detsynth::renderScene(drawn, kWidth, kHeight);
    for (int t = 0; t < 2; ++t) {
        const Reported r = recognize(f, t ? 47 : 3);
        if (r.count > 0) {
            EXPECT_TRUE(texts.count(r.text)) << "target " << (t ? 47 : 3) << " read " << r.text;
        }
        if (!alone[t].empty()) {
            EXPECT_EQ(r.count, 1) << "target " << (t ? 47 : 3);
        }
    }
}

}  // namespace

TEST(SeveralCodes, NamedFramesReadOneOfTheirCodes) {
    if (!testsupport::requireTool("zint")) return;
    for (const Scene& scene : namedScenes()) checkScene(scene);
}

TEST(SeveralCodes, MixedFramesOfTwoToTenCodesReadOneOfThem) {
    if (!testsupport::requireTool("zint")) return;
    for (const Scene& scene : randomScenes(24)) checkScene(scene);
}

// The generator's QR symbols of long repeated texts, up to version 40: the
// byte runs put finder-like patterns into the data, which must not hide the
// symbol's own finder patterns. ZXingReader reads each image as well.
TEST(SeveralCodes, LargeGeneratedSymbolsReadBack) {
    if (!testsupport::requireTool("ZXingReader")) return;
    struct Large {
        char byte;
        size_t count;
        int32_t level;  // 0 L, 1 M, 2 Q, 3 H
    };
    const Large cases[] = {{'A', 1500, 0}, {'a', 1500, 1}, {'0', 1500, 0}, {'A', 1600, 2}, {'a', 1250, 3}, {'U', 2900, 0}};
    quel_barcode_generator g = quel_vision_barcode_generator_init();
    ASSERT_NE(g, nullptr);
    for (const Large& c : cases) {
        const std::string text(c.count, c.byte);
        SCOPED_TRACE(std::string(1, c.byte) + " x " + std::to_string(c.count) + " level " + std::to_string(c.level));
        ImageHandle* im = quel_vision_barcode_generator_create_qr_image(g, text.c_str(), 1, c.level, 0);
        ASSERT_NE(im, nullptr);
        testsupport::GrayImage gray;
        gray.width = int(im->width);
        gray.height = int(im->height);
        gray.pixels.assign(im->data, im->data + size_t(im->width) * im->height);
        const std::string path = testsupport::tempPath("several_codes_large.pgm");
        EXPECT_TRUE(testsupport::writePgm(path, gray));
        std::string out;
        EXPECT_EQ(testsupport::runCommand("ZXingReader " + testsupport::shellQuote(path), &out), 0);
        EXPECT_NE(out.find("Text:       \"" + text + "\""), std::string::npos) << "ZXingReader";
        for (int32_t target : {3, 47}) {
            const Reported r = recognize(im->data, int(im->width), int(im->height), 0, target);
            EXPECT_EQ(r.count, 1) << "target " << target;
            EXPECT_TRUE(r.text == text) << "target " << target;
        }
        std::free(im->data);
        std::free(im->description);
        std::free(im);
    }
    quel_vision_barcode_generator_release(g);
}

// Texture with finder-like or bar-like structure reads nothing: checkerboards,
// halftone dots, rows of text-like blobs, and lattices of finder-like rings
// (more patterns than a symbol has, at right angles and equal distances).
TEST(SeveralCodes, TextureReadsNothing) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> frames;
    auto frame = [](auto shade) {
        std::vector<uint8_t> px(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) px[size_t(y) * kWidth + x] = shade(x, y) ? 30 : 220;
        return px;
    };
    for (int cell : {2, 3, 5, 8, 13})
        frames.push_back({"checkerboard " + std::to_string(cell),
                          frame([cell](int x, int y) { return ((x / cell) + (y / cell)) % 2 == 1; })});
    for (int pitch : {6, 9, 14}) {
        frames.push_back({"halftone " + std::to_string(pitch), frame([pitch](int x, int y) {
                              const float r = 0.2f + 0.25f * (1.0f + std::sin(float(x) / 60.0f) * std::cos(float(y) / 45.0f));
                              const float dx = float(x % pitch) - 0.5f * pitch, dy = float(y % pitch) - 0.5f * pitch;
                              return std::hypot(dx, dy) < r * float(pitch);
                          })});
    }
    {
        std::mt19937 rng(12);
        std::vector<uint8_t> px(size_t(kWidth) * kHeight, 220);
        for (int line = 0; line * 22 + 30 < kHeight; ++line)
            for (int x = 20; x < kWidth - 30;) {
                const int w = 4 + int(rng() % 9), h = 7 + int(rng() % 8);
                const int y0 = 20 + line * 22 + (14 - h);
                for (int y = y0; y < y0 + h; ++y)
                    for (int xx = x; xx < x + w; ++xx)
                        if (rng() % 5) px[size_t(y) * kWidth + xx] = 30;
                x += w + 2 + int(rng() % (rng() % 4 == 0 ? 12 : 3));
            }
        frames.push_back({"text-like blobs", px});
    }
    for (int module : {2, 3, 4}) {
        frames.push_back({"finder lattice " + std::to_string(module), frame([module](int x, int y) {
                              const int pitch = 10 * module;  // seven modules of ring, three of gap
                              const int u = (x % pitch) / module, v = (y % pitch) / module;
                              if (u > 6 || v > 6) return false;
                              const int ring = std::max(std::abs(u - 3), std::abs(v - 3));
                              return ring != 2;
                          })});
    }
    for (const auto& [name, px] : frames)
        for (int32_t target : {3, 47}) {
            const Reported r = recognize(px.data(), kWidth, kHeight, 0, target);
            EXPECT_EQ(r.count, 0) << name << " target " << target << " read " << r.text;
        }
}

// Mode 2 (up to three followed objects): every code in view is reported
// within two searches of its entering the view (the search while following
// codes comes every seventh frame) and stays reported from then on, and no
// other text is ever reported. The cases: codes apart in a sparse frame (its
// only region is the whole frame), side by side, with touching quiet zones
// (one region for both), of mixed symbologies, there from the first frame or
// entering later; of four codes in view three are followed.
TEST(SeveralCodes, FollowedCodesAndTheCodesBesideThemAreAllReported) {
    if (!testsupport::requireTool("zint")) return;
    const std::string a = "https://example.com/label/0001", b = "SHELF 12 BIN 4";
    struct Case {
        std::string name;
        std::vector<Placed> codes;
        std::vector<int> enters;  // the frame each code comes into view
    };
    const Case cases[] = {
        {"two QR apart", {{kQr, "FIRST CODE", 90, 90, 2.5f, 0}, {kQr, "SECOND CODE", 550, 390, 2.5f, 0}}, {0, 0}},
        {"two QR apart, the second entering", {{kQr, "FIRST CODE", 90, 90, 2.5f, 0}, {kQr, "SECOND CODE", 550, 390, 2.5f, 0}},
         {0, 5}},
        {"two QR side by side, the second entering", {{kQr, a, 170, 240, 4, 0}, {kQr, b, 470, 240, 4, 0}}, {0, 3}},
        {"two QR touching quiet zones", {{kQr, a, 215, 240, 3, 0}, {kQr, b, 395, 240, 3, 0}}, {0, 0}},
        {"a QR and an EAN-13", {{kQr, a, 160, 240, 4, 0}, {kEan13, "590123412345", 460, 240, 2, 0}}, {0, 0}},
        {"an EAN-13 and a Code 128", {{kEan13, "400638133393", 170, 160, 2, 10}, {kCode128, "ORDER-77812", 440, 330, 2, -8}},
         {0, 0}},
        {"QR, DataMatrix and Code 128 entering one by one",
         {{kQr, b, 130, 130, 3, 12}, {kDataMatrix, "DM-FORM-19", 470, 120, 4, -15}, {kCode128, "FORM 19", 320, 380, 2, 3}},
         {0, 4, 9}},
        {"four QR: three followed",
         {{kQr, "Q1 CODE", 100, 100, 2.5f, 0}, {kQr, "Q2 CODE", 540, 100, 2.5f, 0}, {kQr, "Q3 CODE", 100, 380, 2.5f, 0},
          {kQr, "Q4 CODE", 540, 380, 2.5f, 0}},
         {0, 0, 0, 0}},
    };
    constexpr int kWithin = 15, kKept = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> texts;
        for (const Placed& p : c.codes) texts.insert(expectedText(p));
        const int last = *std::max_element(c.enters.begin(), c.enters.end());
        const int frames = last + kWithin + kKept;
        quel_barcode_recognizer h = quel_vision_barcode_recognizer_init(2, 47);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(h, kWidth, kHeight), 0);
        std::vector<int> firstSeen(c.codes.size(), -1);
        for (int frame = 0; frame < frames; ++frame) {
            Scene scene{"frame", {}};
            for (size_t i = 0; i < c.codes.size(); ++i)
                if (frame >= c.enters[i]) scene.symbols.push_back(c.codes[i]);
            auto drawn = draw(scene);
            for (auto& d : drawn) d.second.seed += unsigned(frame * 10);
            const Frame8 f = detsynth::renderScene(drawn, kWidth, kHeight);
            quel_vision_barcode_recognizer_process(h, f.pixels.data());
            std::set<std::string> reported;
            const int32_t n = quel_vision_barcode_recognizer_get_recognized_object_count(h);
            EXPECT_LE(n, 3) << "frame " << frame;
            for (int32_t i = 0; i < n; ++i) {
                const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(h, i);
                reported.insert(text ? text : "");
            }
            for (const std::string& t : reported) EXPECT_TRUE(texts.count(t)) << "frame " << frame << " read " << t;
            for (size_t i = 0; i < c.codes.size(); ++i) {
                const bool seen = reported.count(expectedText(c.codes[i])) > 0;
                if (seen && firstSeen[i] < 0) firstSeen[i] = frame;
                // Once found, a code stays reported.
                if (firstSeen[i] >= 0) {
                    EXPECT_TRUE(seen) << c.codes[i].data << " dropped at frame " << frame;
                }
            }
        }
        quel_vision_barcode_recognizer_release(h);
        // Up to three codes are followed: with more in view, three of them.
        size_t found = 0;
        for (size_t i = 0; i < c.codes.size(); ++i) {
            if (c.codes.size() <= 3) {
                EXPECT_GE(firstSeen[i], c.enters[i]) << c.codes[i].data << " never reported";
            }
            if (firstSeen[i] < 0) continue;
            ++found;
            EXPECT_LE(firstSeen[i], c.enters[i] + kWithin) << c.codes[i].data;
        }
        EXPECT_EQ(found, std::min<size_t>(c.codes.size(), 3));
    }
}
