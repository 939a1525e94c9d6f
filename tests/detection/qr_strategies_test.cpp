// The retries of the QR step one at a time: for each strategy a generated
// 320 x 240 frame that the whole ladder reads and that the ladder without
// that one strategy does not. The frames were picked by a search over zint
// symbols of versions 1 to 10 at 2 to 6 pixels a module under rotation,
// perspective, blur, noise, grown light or dark and either polarity, with
// each strategy switched off in turn; the data is the search's frame number.
// The fourth corner is the grid's bottom-right point: the alignment centre
// where one was found, else the symbol's outer corner.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "BarcodeDetector.h"
#include "Image.h"
#include "QRDecoder.h"
#include "QrStep.h"
#include "frame_synth.h"
#include "support/test_support.h"

namespace {

using detsynth::Frame8;
using detsynth::Placement;

struct StrategyCase {
    const char* name;
    uint32_t strategy;
    int version, level;  // zint --vers, --secure
    const char* data;
    float modulePixels, angleDegrees, perspective, blurSigma, noise;
    bool lightOnDark;
    unsigned seed;
    float centreX, centreY;
    int grown;  // > 0: light grown by that many pixels (thin ink), < 0: dark grown (spreading ink)
};

// What each comment gives was measured on its frame: positions against the
// frame's true geometry, wrong modules against zint's matrix.
const StrategyCase kCases[] = {
    // Version 1 with spreading ink: the top-left finder pattern is measured
    // half a module off, which puts the outer corner 0.87 module off (3.9 px;
    // the finder patterns' homography puts it 1.8 modules off). Sampled there
    // 51 of 441 modules are wrong; with the corner moved by one module and the
    // sampling refined, 30, and it reads.
    {"CornerShifts", kQrCornerShifts, 1, 3, "S219503", 4.44f, 102.7f, 0.0f, 0.49f, 0.6f, false, 219503u, 152.0f,
     117.6f, -1},
    // Version 2 with spreading ink and blur: the alignment centre is measured
    // 0.54 module off (2.0 px), and the finder patterns' homography puts it
    // 0.52 module off. Sampled at the measured centre 59 of 625 modules are
    // wrong; moved half a module, 18, and it reads. Another group of the
    // patterns the search found reads it too (its outline within half a
    // module), so both are left out.
    {"HalfModuleShifts", kQrHalfModuleShifts | kQrPatternGroups, 2, 1, "S318357", 3.77f, 288.9f, 0.0f, 1.18f, 6.2f, false, 318357u,
     152.3f, 116.8f, -1},
    // Version 1 under strong perspective: the parallelogram of the finder
    // patterns puts the outer corner 2.1 modules off (9.0 px; 103 of 441
    // modules sampled wrong), their homography 0.44 module off, where every
    // module samples right.
    {"PerspectiveCorner", kQrPerspectiveCorner, 1, 1, "S2261", 4.26f, 121.2f, 0.14f, 0.65f, 1.5f, false, 2261u,
     153.4f, 110.2f, 0},
    // Version 10 at 2 pixels a module: in the region's threshold blocks the
    // run scan finds no finder pattern (nothing is aligned); in blocks of half
    // the size it finds the three, and their grid reads at once (56 of 3249
    // modules wrong).
    {"FinerBlocks", kQrFinerBlocks, 10, 2, "S101", 2.03f, 14.2f, 0.0f, 0.84f, 1.7f, false, 101u, 163.9f, 111.4f, 0},
    // Version 3, light on dark, the dark grown by a pixel: the light finder
    // patterns measure 24 px, 6.6 modules, and their sizes and distances
    // estimate version 4 in each of the three block sizes. The version 4 grid
    // reads nothing; at version 3 the first sampling has no module wrong.
    {"NeighbouringVersions", kQrNeighbouringVersions, 3, 2, "S2175", 3.62f, 101.5f, 0.0f, 0.78f, 1.0f, true, 2175u,
     155.2f, 120.0f, -1},
    // Version 4 with spreading ink: the normal search does not find the
    // top-right finder pattern and takes a cluster of modules inside the
    // symbol in its place (a 21-module grid, and 25 at the neighbouring
    // version, neither read). With the diagonals also checked beside the
    // centre the three true finder patterns are found, and their 33-module
    // grid reads (35 of 1089 modules wrong).
    {"SpreadInk", kQrSpreadInk, 4, 4, "S306697", 3.66f, 37.7f, 0.0f, 1.34f, 0.1f, false, 306697u, 169.1f, 113.5f,
     -1},
};

Frame8 frameOf(const StrategyCase& c) {
    detsynth::Symbol s;
    EXPECT_TRUE(detsynth::zintSymbol(
        58, "--vers=" + std::to_string(c.version) + " --secure=" + std::to_string(c.level), c.data, s))
        << c.name;
    Placement p;
    p.centreX = c.centreX;
    p.centreY = c.centreY;
    p.modulePixels = c.modulePixels;
    p.angleDegrees = c.angleDegrees;
    p.perspective = c.perspective;
    p.blurSigma = c.blurSigma;
    p.noise = c.noise;
    p.lightOnDark = c.lightOnDark;
    p.seed = c.seed;
    const Frame8 f = detsynth::renderFrame(s, p, 320, 240);
    if (c.grown > 0) return detsynth::grownLight(f, c.grown);
    if (c.grown < 0) return detsynth::grownDark(f, -c.grown);
    return f;
}

struct Outcome {
    int32_t status = 1;
    std::string text;
    double cornerDistance = 0.0;  // of the outline from the symbol's corners, in their order
};

// A fresh detector for every run: the module vote keeps samples between frames.
Outcome readWith(const Frame8& f, uint32_t strategies) {
    BarcodeDetector d(0, BarcodeTargetQR);
    d.qrStep->strategies = strategies;
    ImagePtr image = createImage(f.pixels.data(), uint16_t(f.width), uint16_t(f.height), media::FORMAT_GRAY8);
    Outcome o;
    o.status = d.detectFeatures(*image, nullptr);
    if (d.qrDecoder->text()) o.text = d.qrDecoder->text();
    o.cornerDistance = detsynth::orderedCornerDistance(f, d.codeQuad.x, d.codeQuad.y);
    return o;
}

}  // namespace

// Each case's frame is read by the whole ladder, with its text and its
// outline within a module of the symbol's corners, and is not read (or not
// with its text) when only the case's strategy is left out.
TEST(QrStrategies, EachStrategyReadsAFrameTheOthersDoNot) {
    if (!testsupport::requireTool("zint")) return;
    uint32_t covered = 0;
    for (const StrategyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        covered |= c.strategy;
        const Frame8 f = frameOf(c);
        const Outcome all = readWith(f, kQrAllStrategies);
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(all.text, c.data);
        EXPECT_LT(all.cornerDistance, f.modulePixels);
        const Outcome without = readWith(f, kQrAllStrategies & ~c.strategy);
        EXPECT_FALSE(without.status == 0 && without.text == c.data) << "read without the strategy";
    }
    EXPECT_EQ(covered, uint32_t(kQrAllStrategies));
}

// Two symbols side by side in one region: the search finds the six finder
// patterns of both, and its first three, taken from the two symbols, give no
// symbol; the groups of three that lie as one symbol's finder patterns read
// the larger symbol. Without them nothing is read.
TEST(QrStrategies, TwoSymbolsInOneRegionAreReadByAGroupOfTheirPatterns) {
    if (!testsupport::requireTool("zint")) return;
    detsynth::Symbol a, b;
    const std::string larger = "https://example.com/label/0001";
    ASSERT_TRUE(detsynth::zintSymbol(58, "", larger, a));
    ASSERT_TRUE(detsynth::zintSymbol(58, "", "SHELF 12 BIN 4", b));
    Placement left, right;
    left.centreX = 170.0f;
    right.centreX = 470.0f;
    left.seed = 7;
    right.seed = 8;
    const Frame8 f = detsynth::renderScene({{a, left}, {b, right}}, 640, 480);
    const Outcome all = readWith(f, kQrAllStrategies);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.text, larger);
    const Outcome without = readWith(f, kQrAllStrategies & ~kQrPatternGroups);
    EXPECT_NE(without.status, 0);
}
