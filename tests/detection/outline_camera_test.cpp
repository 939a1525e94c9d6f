// Outlines on real cameras: symbols of zint, qrencode and dmtxwrite seen by
// pinhole cameras of 50 to 80 degrees of horizontal field of view (and the
// library's default camera),
// turned over the whole circle, tilted up to 45 degrees, at 2.5 to 9 pixels
// per module with blur and noise. Each read's outline is compared with the
// symbol's true corners: for 2-D codes the largest corner distance in modules,
// for linear codes each corner's distance from the box of the bars along the
// reading direction (modules) and across it (bar heights). Every case prints
// its median and 95th-percentile error, with the field of view set on the
// recognizer and not set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frame_synth.h"
#include "quel_barcode.h"
#include "support/synth_drawing.h"
#include "support/test_support.h"

namespace {

using detsynth::Frame8;
using detsynth::Placement;
using detsynth::Symbol;

constexpr int kWidth = 640, kHeight = 480;
// The library's default camera: focal factor 1, focal length = frame width.
const double kDefaultFov = 2.0 * std::atan(0.5) * 180.0 / M_PI;

// A symbol from zint (its symbology number and options), or from qrencode
// (symbology 0, options the version) or dmtxwrite (symbology -1, options the
// size: "s", "r" or ROWSxCOLS).
struct SymbolRecipe {
    int symbology;
    std::string options, data;
};

bool makeSymbol(const SymbolRecipe& recipe, Symbol& s) {
    if (recipe.symbology == 0) return detsynth::qrencodeSymbol(recipe.data, std::stoi(recipe.options), 'M', s);
    if (recipe.symbology == -1) return detsynth::dmtxwriteSymbol(recipe.data, recipe.options, s);
    return detsynth::zintSymbol(recipe.symbology, recipe.options, recipe.data, s);
}

// The bounds a case's reads keep, over every camera: 2-D codes in modules of
// the largest corner error; linear codes along the bars' direction (modules)
// and across it (bar heights).
struct Bounds {
    double medianSet, p95Set, p95Unset;  // 2-D
    double worst;                        // 2-D: every read, field of view set or not
    double medianAlong, medianAcross;    // linear, field of view set or not
    double p95AlongSet, p95AlongUnset;   // linear
    double p95Across;                    // linear, field of view set or not
};

struct Case {
    const char* name;
    int32_t target;
    bool linear;
    std::vector<SymbolRecipe> symbols;  // cycled over the scenes
    Bounds bounds;
};

// One error figure per read scene (the worst corner); reads and scenes counted.
struct Errors {
    int scenes = 0, reads = 0;
    int linesOff = 0;                // linear: scan lines with an end off the symbol
    std::vector<double> worst;       // 2-D: modules; linear: modules along the bars' direction
    std::vector<double> worstAcross; // linear: bar heights across
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::ceil(q * double(v.size())) - 1.0));
    return v[i];
}

// The outline's corners in pixels: camera-plane coordinates times the focal
// length (focal factor times the larger frame side) from the frame's centre.
bool outlinePixels(quel_barcode_recognizer h, double focalFactor, float out[8]) {
    float corners[8];
    if (quel_vision_barcode_recognizer_get_recognized_object_rectangle(h, 0, corners) != 0) return false;
    const double s = focalFactor * std::max(kWidth, kHeight);
    for (int k = 0; k < 4; ++k) {
        out[2 * k] = float(corners[2 * k] * s + 0.5 * kWidth);
        out[2 * k + 1] = float(corners[2 * k + 1] * s + 0.5 * kHeight);
    }
    return true;
}

// A random camera scene of the symbol: the module size chosen so that the
// symbol with its quiet zone fits the frame.
Placement randomScene(std::mt19937& rng, const Symbol& s, bool linear, float fov) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Placement p;
    p.fovDegrees = fov;
    p.angleDegrees = 360.0f * unit(rng);
    p.tiltDegrees = 45.0f * unit(rng);
    p.tiltAxisDegrees = 360.0f * unit(rng);
    const float quiet = linear ? 20.0f : 8.0f;
    const float fit = 0.85f * float(kHeight) / (float(s.cols) + quiet);
    const float highest = std::min(9.0f, fit), lowest = std::min(2.5f, highest);
    p.modulePixels = lowest + (highest - lowest) * unit(rng);
    const float span = p.modulePixels * (float(s.cols) + quiet);
    const float roomX = std::max(0.0f, 0.5f * (kWidth - span)), roomY = std::max(0.0f, 0.5f * (kHeight - span));
    p.centreX = 0.5f * kWidth + roomX * (2.0f * unit(rng) - 1.0f);
    p.centreY = 0.5f * kHeight + roomY * (2.0f * unit(rng) - 1.0f);
    p.blurSigma = 0.5f + 0.5f * unit(rng);
    p.noise = 2.0f + 3.0f * unit(rng);
    p.seed = unsigned(rng());
    return p;
}

// The symbol's mean module size in pixels as imaged (its area over its modules).
double imagedModule(const Frame8& f, const Symbol& s, bool linear) {
    double area = 0.0;
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        area += f.cornerX[k] * f.cornerY[n] - f.cornerX[n] * f.cornerY[k];
    }
    area = std::fabs(area) / 2.0;
    if (linear) {
        // Along the bars: the box's width over the module count.
        const double top = std::hypot(f.cornerX[1] - f.cornerX[0], f.cornerY[1] - f.cornerY[0]);
        const double bottom = std::hypot(f.cornerX[2] - f.cornerX[3], f.cornerY[2] - f.cornerY[3]);
        return 0.5 * (top + bottom) / s.cols;
    }
    return std::sqrt(area / (double(s.cols) * s.rows));
}

// 2-D: the largest distance of an outline vertex from the symbol corner it
// stands for, the vertices taken in their order around the outline from the
// best of the four starts and both directions (the outline's fixed order
// differs between symbologies).
double worstCorner(const Frame8& f, const float o[8]) {
    double best = 1e30;
    for (int start = 0; start < 4; ++start)
        for (int dir = -1; dir <= 1; dir += 2) {
            double worst = 0.0;
            for (int k = 0; k < 4; ++k) {
                const int t = ((start + dir * k) % 4 + 4) % 4;
                worst = std::max(worst, std::hypot(o[2 * k] - f.cornerX[t], o[2 * k + 1] - f.cornerY[t]));
            }
            best = std::min(best, worst);
        }
    return best;
}

// Linear: each outline corner against the nearest corner of the bars' box,
// split along the reading direction (the box's side at that corner from its
// grid u axis) and across it; the largest of each, in pixels. An outline whose
// corners do not stand for four different box corners is off by the frame's
// width either way.
void worstLinear(const Frame8& f, const float o[8], double& along, double& across) {
    along = across = 0.0;
    int used = 0;
    for (int k = 0; k < 4; ++k) {
        int t = 0;
        double best = 1e30;
        for (int c = 0; c < 4; ++c) {
            const double d = std::hypot(o[2 * k] - f.cornerX[c], o[2 * k + 1] - f.cornerY[c]);
            if (d < best) best = d, t = c;
        }
        used |= 1 << t;
        // Grid corner t's side along u (0-1 or 3-2) and along v (0-3 or 1-2).
        const int uMate = t ^ 1, vMate = 3 - t;
        double ux = f.cornerX[uMate] - f.cornerX[t], uy = f.cornerY[uMate] - f.cornerY[t];
        double vx = f.cornerX[vMate] - f.cornerX[t], vy = f.cornerY[vMate] - f.cornerY[t];
        const double ul = std::hypot(ux, uy), vl = std::hypot(vx, vy);
        ux /= ul, uy /= ul, vx /= vl, vy /= vl;
        // The error vector in the (u, v) frame of the corner (not orthogonal under perspective).
        const double dx = o[2 * k] - f.cornerX[t], dy = o[2 * k + 1] - f.cornerY[t];
        const double det = ux * vy - uy * vx;
        const double a = (dx * vy - dy * vx) / det, b = (ux * dy - uy * dx) / det;
        along = std::max(along, std::fabs(a));
        across = std::max(across, std::fabs(b) / vl);  // bar heights
    }
    if (used != 15) along = across = kWidth;
}

// Renders `scenes` random scenes of the case through a camera of the field of
// view and reads each with a recognizer whose field of view is set (or not).
void measure(const Case& c, float fov, int scenes, unsigned seed, Errors& set, Errors& unset) {
    std::vector<Symbol> symbols;
    for (const SymbolRecipe& recipe : c.symbols) {
        Symbol s;
        ASSERT_TRUE(makeSymbol(recipe, s)) << recipe.data;
        symbols.push_back(s);
    }
    quel_barcode_recognizer withFov = quel_vision_barcode_recognizer_init(0, c.target);
    quel_barcode_recognizer without = quel_vision_barcode_recognizer_init(0, c.target);
    ASSERT_NE(withFov, nullptr);
    ASSERT_NE(without, nullptr);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(withFov, kWidth, kHeight), 0);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(without, kWidth, kHeight), 0);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_horiz_fov(withFov, fov), 0);
    const double focalSet = 0.5 / std::tan(fov * M_PI / 360.0);
    std::mt19937 rng(seed);
    for (int i = 0; i < scenes; ++i) {
        const size_t which = size_t(i) % symbols.size();
        const Symbol& s = symbols[which];
        const Placement p = randomScene(rng, s, c.linear, fov);
        const Frame8 f = detsynth::renderFrame(s, p, kWidth, kHeight);
        const double module = imagedModule(f, s, c.linear);
        for (int pass = 0; pass < 2; ++pass) {
            quel_barcode_recognizer h = pass == 0 ? withFov : without;
            Errors& e = pass == 0 ? set : unset;
            ++e.scenes;
            quel_vision_barcode_recognizer_process(h, f.pixels.data());
            if (quel_vision_barcode_recognizer_get_recognized_object_count(h) < 1) continue;
            const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(h, 0);
            if (!text || text[0] == '\0') continue;
            float o[8];
            if (!outlinePixels(h, pass == 0 ? focalSet : 1.0, o)) continue;
            ++e.reads;
            if (c.linear) {
                double along, across;
                worstLinear(f, o, along, across);
                e.worst.push_back(along / module);
                e.worstAcross.push_back(across);
                // The scan line's ends, in pixels, lie on the bars (within two modules).
                float line[4];
                if (quel_vision_barcode_recognizer_get_recognized_object_scanline(h, 0, line) == 0) {
                    double back[9];
                    synthdraw::adjugate3x3(f.h, back);
                    for (int end = 0; end < 2; ++end) {
                        double u, v;
                        synthdraw::projectPoint(back, line[2 * end], line[2 * end + 1], u, v);
                        // The bars' height in modules as the frame synthesis draws them.
                        const double rows = std::max(10.0, s.cols / 3.0);
                        if (!(u > -2.0 && u < s.cols + 2.0 && v > -2.0 && v < rows + 2.0)) ++e.linesOff;
                    }
                }
            } else {
                e.worst.push_back(worstCorner(f, o) / module);
            }
        }
    }
    quel_vision_barcode_recognizer_release(withFov);
    quel_vision_barcode_recognizer_release(without);
}

// Versions first to last, odd ones from zint, even ones from qrencode (or
// every one from zint).
std::vector<SymbolRecipe> qrVersions(int first = 1, int last = 10, bool zintOnly = false) {
    std::vector<SymbolRecipe> v;
    for (int version = first; version <= last; ++version) {
        const std::string text = "OUTLINE " + std::to_string(version * 37);
        if (version % 2 || zintOnly)
            v.push_back({58, "--vers=" + std::to_string(version), text});
        else
            v.push_back({0, std::to_string(version), text});
    }
    return v;
}

const Case kCases[] = {
    {"QR v1-10", 2, false, qrVersions(), {0.5, 1.0, 1.0, 1.0, 0, 0, 0, 0, 0}},
    // zint's versions 7 to 10: at the default camera scene 19 (version 10)
    // has an alignment pattern found 13 modules off its place.
    {"QR v7-10 zint", 2, false, qrVersions(7, 10, true), {0.5, 1.0, 1.0, 1.0, 0, 0, 0, 0, 0}},
    {"Micro QR", 4, false, {{97, "--vers=2", "M2 42"}, {97, "--vers=3", "MICRO 3"}, {97, "--vers=4", "MICRO QR 4"}},
     {0.5, 1.0, 1.0, 0.5, 0, 0, 0, 0, 0}},
    {"DataMatrix square", 32, false,
     {{71, "--vers=3", "DM 14"}, {-1, "22x22", "DATAMATRIX 22"}, {71, "--vers=9", "DATA MATRIX 32 X 32"}},
     {0.5, 1.0, 1.0, 1.0, 0, 0, 0, 0, 0}},
    {"DataMatrix rect", 32, false,
     {{71, "--vers=26", "RECT 8x32"}, {-1, "12x36", "RECTANGLE 12"}, {71, "--vers=30", "RECTANGULAR 16 X 48"}},
     {0.5, 1.0, 1.0, 1.25, 0, 0, 0, 0, 0}},
    {"EAN-13", 1, true, {{13, "", "400638133393"}, {13, "", "590123412345"}}, {0, 0, 0, 0, 0.25, 0.05, 1.0, 0.5, 0.1}},
    {"Code 128", 1, true, {{20, "", "Outline-128"}, {20, "", "CAMERA 42"}}, {0, 0, 0, 0, 0.25, 0.05, 1.0, 0.5, 0.1}},
};

}  // namespace

// Per case and camera: the reads' corner errors with the field of view set
// and not set, printed (median and 95th percentile) and held to the case's
// bounds; most scenes read.
TEST(OutlineOnCamera, CornerErrorsPerSymbologyAndFieldOfView) {
    if (!testsupport::requireTool("zint")) return;
    const float fovs[] = {float(kDefaultFov), 50.0f, 62.0f, 80.0f};
    constexpr int kScenes = 40;
    std::printf("%-18s %6s | %11s %7s %7s | %11s %7s %7s\n", "symbology", "fov", "reads set", "median", "p95",
                "reads unset", "median", "p95");
    for (const Case& c : kCases) {
        for (float fov : fovs) {
            Errors set, unset;
            measure(c, fov, kScenes, 4242u + unsigned(fov * 10.0f), set, unset);
            std::printf("%-18s %6.1f | %5d/%-5d %7.2f %7.2f | %5d/%-5d %7.2f %7.2f", c.name, fov, set.reads,
                        set.scenes, percentile(set.worst, 0.5), percentile(set.worst, 0.95), unset.reads,
                        unset.scenes, percentile(unset.worst, 0.5), percentile(unset.worst, 0.95));
            if (c.linear)
                std::printf("  across median %.3f / %.3f, p95 %.3f / %.3f", percentile(set.worstAcross, 0.5),
                            percentile(unset.worstAcross, 0.5), percentile(set.worstAcross, 0.95),
                            percentile(unset.worstAcross, 0.95));
            else
                std::printf("  largest %.2f / %.2f", percentile(set.worst, 1.0), percentile(unset.worst, 1.0));
            std::printf("\n");
            const std::string what = std::string(c.name) + " at " + std::to_string(fov) + " degrees";
            EXPECT_GT(set.reads, kScenes / 2) << what;
            EXPECT_GT(unset.reads, kScenes / 2) << what;
            const Bounds& b = c.bounds;
            if (c.linear) {
                EXPECT_EQ(set.linesOff, 0) << what;
                EXPECT_EQ(unset.linesOff, 0) << what;
                for (const Errors* e : {&set, &unset}) {
                    EXPECT_LE(percentile(e->worst, 0.5), b.medianAlong) << what;
                    EXPECT_LE(percentile(e->worstAcross, 0.5), b.medianAcross) << what;
                    EXPECT_LE(percentile(e->worstAcross, 0.95), b.p95Across) << what;
                }
                EXPECT_LE(percentile(set.worst, 0.95), b.p95AlongSet) << what;
                EXPECT_LE(percentile(unset.worst, 0.95), b.p95AlongUnset) << what;
            } else {
                EXPECT_LE(percentile(set.worst, 0.5), b.medianSet) << what;
                EXPECT_LE(percentile(set.worst, 0.95), b.p95Set) << what;
                EXPECT_LE(percentile(unset.worst, 0.95), b.p95Unset) << what;
                EXPECT_LE(percentile(set.worst, 1.0), b.worst) << what;
                EXPECT_LE(percentile(unset.worst, 1.0), b.worst) << what;
            }
        }
    }
}

// A field of view set while a code is followed: from the next frame on the
// outline is the transform's projection of the code's rectangle, as for a
// code read with the field of view set, not the corners measured before.
TEST(OutlineOnCamera, FieldOfViewSetWhileFollowedGivesTheTransformsOutline) {
    if (!testsupport::requireTool("zint")) return;
    Symbol s;
    ASSERT_TRUE(detsynth::zintSymbol(58, "--vers=3", "FOLLOWED 70", s));
    std::mt19937 rng(777u);
    const Placement p = randomScene(rng, s, false, 70.0f);
    const Frame8 f = detsynth::renderFrame(s, p, kWidth, kHeight);
    quel_barcode_recognizer h = quel_vision_barcode_recognizer_init(1, 2);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(h, kWidth, kHeight), 0);
    quel_vision_barcode_recognizer_process(h, f.pixels.data());
    ASSERT_GE(quel_vision_barcode_recognizer_get_recognized_object_count(h), 1);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_horiz_fov(h, 70.0f), 0);
    // Blurred beyond reading: the code is followed on the next frame, not read again.
    Placement blurred = p;
    blurred.blurSigma = 3.0f;
    const Frame8 g = detsynth::renderFrame(s, blurred, kWidth, kHeight);
    quel_vision_barcode_recognizer_process(h, g.pixels.data());
    ASSERT_GE(quel_vision_barcode_recognizer_get_recognized_object_count(h), 1);
    float t[16], outline[8];
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(h, 0, t), 0);
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_rectangle(h, 0, outline), 0);
    // A QR symbol's rectangle is the unit square of its plane.
    const float square[8] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    for (int k = 0; k < 4; ++k) {
        const float x = square[2 * k], y = square[2 * k + 1];
        const float X = t[0] * x + t[4] * y + t[12], Y = t[1] * x + t[5] * y + t[13];
        const float Z = t[2] * x + t[6] * y + t[14];
        ASSERT_GT(Z, 0.0f);
        EXPECT_NEAR(outline[2 * k], X / Z, 1e-4f) << "corner " << k;
        EXPECT_NEAR(outline[2 * k + 1], Y / Z, 1e-4f) << "corner " << k;
    }
    quel_vision_barcode_recognizer_release(h);
}
