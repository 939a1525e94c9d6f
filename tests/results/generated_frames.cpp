/*
 * Builds gray test frames in memory from fixed recipes: barcodes made by zint, alone or one in
 * each half of the frame, and textures without codes. A group or clip name selects a list of
 * recipes, and render turns each recipe into a named frame, through draw when it has codes and
 * through texture when it has a texture number. Every placement carries its own seed, and each
 * texture seeds its generator from its kind, so a frame's noise does not depend on which frames
 * came before it. The one state kept between calls, besides the constant name lists, is the table
 * of symbols already encoded. The public name lists and the name comparisons in recipesOf and
 * clipRecipes have to be changed together.
 */
#include "generated_frames.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "detection/frame_synth.h"
#include "support/test_support.h"

namespace results {

namespace {

using detsynth::Placement;
using detsynth::Symbol;

// zint symbologies.
constexpr int kQr = 58, kMicroQr = 97, kDataMatrix = 71, kEan = 13, kUpcA = 34, kUpcE = 37, kCode128 = 20, kCode39 = 8,
              kCode93 = 25, kItf = 3;

// Where a code is drawn: the whole frame, or one half of it (the frames of
// two codes put one in each half).
enum class Area { Whole, Left, Right, Top, Bottom };

// The recipes fill this by position in braces, so the order of the members matters. The area comes
// last with a default, which lets recipes of one code leave it out.
struct Code {
    int symbology;
    std::string options, data;
    Placement place;
    Area area = Area::Whole;
};

// Encodes a symbol once and copies it from the table afterwards; the twelve frames of a clip
// repeat the same symbol with a new placement. The key is symbology, options and data, since each
// of them changes the modules, while the placement does not belong to it. The table has no lock,
// so calls must not run at the same time.
bool symbolOf(const Code& code, Symbol& out) {
    static std::map<std::string, Symbol> made;
    const std::string key = std::to_string(code.symbology) + "\n" + code.options + "\n" + code.data;
    const auto found = made.find(key);
    if (found != made.end()) {
        out = found->second;
        return true;
    }
    const bool ok = detsynth::zintSymbol(code.symbology, code.options, code.data, out);
    // Only successes are stored, so a symbol that failed is tried again at the next call.
    if (ok) made.emplace(key, out);
    return ok;
}

// Draws the codes, each into its area; the module size is cut down where the
// symbol (with its quiet zone) would not fit the area.
bool draw(const std::vector<Code>& codes, std::vector<uint8_t>& pixels, std::string* error) {
    // This gray stays only where no code's area is copied over it.
    pixels.assign(size_t(kFrameWidth) * kFrameHeight, 190);
    for (const Code& code : codes) {
        Symbol s;
        if (!symbolOf(code, s)) {
            if (error) *error = "zint -b " + std::to_string(code.symbology) + " " + code.options + ": " + code.data;
            return false;
        }
        Placement p = code.place;
        const bool half = code.area != Area::Whole;
        const bool linear = s.rows == 1;
        const bool sideBySide = code.area == Area::Left || code.area == Area::Right;
        // Room is in pixels and span in modules, quiet zone included: ten modules at each end of a
        // linear symbol, four on each side of a matrix symbol. A matrix of 57 modules spans 65,
        // and 400 / 65 allows about 6.15 pixels, so a wish for 6 stays. A linear symbol of 230
        // columns spans 250 and is cut from 3 to 580 / 250 = 2.32 pixels. In a top or bottom half
        // a linear symbol keeps the full width as its room.
        const float room = linear ? (sideBySide ? 290.0f : 580.0f) : (half ? 210.0f : 400.0f);
        const int span = linear ? s.cols + 20 : std::max(s.cols, s.rows) + 8;
        p.modulePixels = std::min(p.modulePixels, room / float(span));
        int x0 = 0, y0 = 0, x1 = kFrameWidth, y1 = kFrameHeight;
        // A half replaces one centre coordinate, the one across the cut, with the middle of that
        // half on a 640 x 480 frame. The other coordinate stays as the recipe set it, which is how
        // a clip moves a code within its half.
        switch (code.area) {
            case Area::Whole: break;
            case Area::Left: x1 = kFrameWidth / 2, p.centreX = 160.0f; break;
            case Area::Right: x0 = kFrameWidth / 2, p.centreX = 480.0f; break;
            case Area::Top: y1 = kFrameHeight / 2, p.centreY = 120.0f; break;
            case Area::Bottom: y0 = kFrameHeight / 2, p.centreY = 360.0f; break;
        }
        // The code is rendered on a full frame and only its own area is copied. Centres are
        // therefore in whole-frame coordinates, and a code cannot spill into the other half: what
        // crosses the middle is cut off. The background of the area comes from this rendering too.
        const detsynth::Frame8 f = detsynth::renderFrame(s, p, kFrameWidth, kFrameHeight);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) pixels[size_t(y) * kFrameWidth + x] = f.pixels[size_t(y) * kFrameWidth + x];
    }
    return true;
}

// Sets what the recipes vary. The centre and the bar height keep the defaults of Placement, so a
// caller that needs others assigns them on the result.
Placement place(float module, float angle, float perspective, float blur, float noise, bool lightOnDark,
                unsigned seed) {
    Placement p;
    p.modulePixels = module;
    p.angleDegrees = angle;
    p.perspective = perspective;
    p.blurSigma = blur;
    p.noise = noise;
    p.lightOnDark = lightOnDark;
    p.seed = seed;
    return p;
}

// Holds either codes or a texture number. With a texture number of 0 or more, render does not look
// at the codes.
struct Recipe {
    std::string name;
    std::vector<Code> codes;
    int texture = -1;  // a frame without codes (see texture()), or -1
};

// Pads to two digits, 7 to "07" and 10 to "10", so that names sort as text in the order of their
// numbers. Meant for 0 to 99.
std::string twoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// QR versions 1 to 10, four placements each, and six harder frames.
std::vector<Recipe> qrRecipes() {
    // Indexed by version - 1. The fifth text is UTF-8 and is split into two literals after its
    // \x9f, because the "e" that follows is a hex digit and would otherwise be read as part of the
    // escape.
    const char* const texts[10] = {
        "QUEL 1",
        "Version two, bytes",
        "HTTPS://EXAMPLE.ORG/QUEL/3",
        "0123456789012345678901234567890123456789",
        "Gr\xc3\xbc\xc3\x9f"
        "e aus f\xc3\xbcnf, \\ und \"Zeichen\"",
        "QUEL RECORDS VERSION SIX OF THE QR SYMBOL",
        "Seven: alignment patterns and the version information",
        "EIGHT 8888888888888888888888888888888888888888",
        "version 9 / mixed Case / 0123456789 / ABCDEFGHIJ",
        "Ten: the largest version of the table, with a longer text to fill it",
    };
    std::vector<Recipe> recipes;
    for (int v = 1; v <= 10; ++v) {
        // The --secure value cycles with the version: 2, 3, 4, 1 for versions 1 to 4, then again,
        // so that all four error correction levels occur.
        const std::string options = "--vers=" + std::to_string(v) + " --secure=" + std::to_string(1 + v % 4);
        const std::string name = "qr-v" + twoDigits(v);
        const unsigned seed = unsigned(100 + 10 * v);
        // The angles depend on the version, so versions do not share one orientation: version 1 is
        // turned by 28, 121 and -7 degrees, version 10 by 127, 400 (the same as 40) and -70. The
        // third placement is the light-on-dark one.
        const Placement places[4] = {
            place(3.0f, 0.0f, 0.0f, 0.6f, 3.0f, false, seed),
            place(4.0f, float(17 + 11 * v), 0.02f, 0.8f, 4.0f, false, seed + 1),
            place(6.0f, float(90 + 31 * v), 0.05f, 1.0f, 5.0f, true, seed + 2),
            place(2.5f, float(-7 * v), 0.08f, 0.7f, 6.0f, false, seed + 3),
        };
        for (int k = 0; k < 4; ++k)
            recipes.push_back({name + "-p" + std::to_string(k), {{kQr, options, texts[v - 1], places[k]}}});
    }
    // Version 3 has 29 modules, 116 pixels at this size, so around (130, 110) the symbol starts
    // about 52 pixels below the top before its turn of 8 degrees: near the corner but whole.
    Placement offCentre = place(4.0f, 8.0f, 0.01f, 0.8f, 4.0f, false, 201);
    offCentre.centreX = 130.0f, offCentre.centreY = 110.0f;
    recipes.push_back(
        {"qr-v02-blurred", {{kQr, "--vers=2", texts[1], place(4.0f, 12.0f, 0.01f, 1.6f, 3.0f, false, 202)}}});
    recipes.push_back({"qr-v04-noisy", {{kQr, "--vers=4", texts[3], place(4.0f, 33.0f, 0.0f, 0.8f, 12.0f, false, 203)}}});
    recipes.push_back({"qr-v06-steep", {{kQr, "--vers=6", texts[5], place(5.0f, 21.0f, 0.15f, 0.8f, 4.0f, false, 204)}}});
    recipes.push_back({"qr-v08-small", {{kQr, "--vers=8", texts[7], place(2.0f, 0.0f, 0.0f, 0.5f, 2.0f, false, 205)}}});
    recipes.push_back({"qr-v03-corner", {{kQr, "--vers=3", texts[2], offCentre}}});
    recipes.push_back(
        {"qr-v05-diagonal", {{kQr, "--vers=5", texts[4], place(4.0f, 45.0f, 0.03f, 0.9f, 4.0f, true, 206)}}});
    return recipes;
}

std::vector<Recipe> microQrRecipes() {
    // The text has to suit the version: M1 holds digits only, at most five, and M2 adds capital
    // letters but no lower case.
    const char* const texts[4] = {"12345", "MQR2A", "MICRO QR 3", "MICRO QR FOUR 4"};
    std::vector<Recipe> recipes;
    for (int m = 1; m <= 4; ++m) {
        const std::string options = "--vers=" + std::to_string(m);
        const unsigned seed = unsigned(300 + 10 * m);
        const Placement places[4] = {
            place(5.0f, 0.0f, 0.0f, 0.5f, 2.0f, false, seed),
            place(6.0f, float(25 * m), 0.02f, 0.6f, 3.0f, false, seed + 1),
            place(8.0f, float(160 + 20 * m), 0.05f, 0.8f, 4.0f, true, seed + 2),
            place(4.0f, float(-15 * m), 0.03f, 0.4f, 1.0f, false, seed + 3),
        };
        for (int k = 0; k < 4; ++k)
            recipes.push_back({"microqr-m" + std::to_string(m) + "-p" + std::to_string(k),
                             {{kMicroQr, options, texts[m - 1], places[k]}}});
    }
    return recipes;
}

// Squares 10, 14, 20, 32, 44 and 64, and the six rectangles.
std::vector<Recipe> dataMatrixRecipes() {
    // The vers member is zint's number for a size, not a count of modules: 1 stands for 10 x 10
    // and 25 for 8 x 18. The name goes into the frame's name.
    struct Size {
        int vers;
        const char* name;
        const char* text;
    };
    const Size sizes[] = {
        {1, "10x10", "123456"},
        {3, "14x14", "DM 14"},
        {6, "20x20", "DataMatrix 20"},
        {10, "32x32", "DataMatrix of 32 x 32 modules, ECC 200"},
        {13, "44x44", "Forty-four square: 0123456789 abcdefghij ABCDEFGHIJ"},
        {16, "64x64", "Sixty-four modules a side, read from the table of the square sizes"},
        {25, "8x18", "R818"},
        {26, "8x32", "Rect 8x32"},
        {27, "12x26", "Rect 12 x 26"},
        {28, "12x36", "Rectangle 12 x 36"},
        {29, "16x36", "Rectangle of 16 by 36"},
        {30, "16x48", "Rectangle of 16 by 48 modules"},
    };
    std::vector<Recipe> recipes;
    for (const Size& s : sizes) {
        const std::string options = "--vers=" + std::to_string(s.vers);
        const unsigned seed = unsigned(400 + 10 * s.vers);
        // Light on dark falls on the second placement for the rectangles (numbers from 25) and on
        // the third for the squares with even numbers, here 20x20, 32x32 and 64x64. The other
        // squares are drawn dark on light only.
        const Placement places[3] = {
            place(4.0f, 0.0f, 0.0f, 0.6f, 3.0f, false, seed),
            place(5.0f, float(30 + 7 * s.vers), 0.03f, 0.8f, 4.0f, s.vers >= 25, seed + 1),
            place(3.0f, float(200 + 5 * s.vers), 0.06f, 0.7f, 5.0f, s.vers < 25 && s.vers % 2 == 0, seed + 2),
        };
        for (int k = 0; k < 3; ++k)
            recipes.push_back({std::string("datamatrix-") + s.name + "-p" + std::to_string(k),
                             {{kDataMatrix, options, s.text, places[k]}}});
    }
    return recipes;
}

// EAN-13, EAN-8, UPC-A, UPC-E, Code 128, Code 39, Code 93 and Interleaved
// 2 of 5 in six placements, and EAN-13 and UPC-A with add-ons.
std::vector<Recipe> linearRecipes() {
    struct Symbology {
        const char* name;
        int symbology;
        const char* data;
    };
    // The EAN and UPC data come without their check digit, which zint appends: 400638133393
    // becomes 4006381333931. EAN-13 and EAN-8 share one symbology number, and the count of digits
    // tells them apart.
    const Symbology symbologies[] = {
        {"ean13", kEan, "400638133393"},
        {"ean8", kEan, "9638507"},
        {"upca", kUpcA, "03600029145"},
        {"upce", kUpcE, "0123456"},
        {"code128", kCode128, "Quel-128 \\ mixed"},
        {"code39", kCode39, "CODE 39 QUEL"},
        {"code93", kCode93, "CODE93 QUEL"},
        {"itf", kItf, "1234567890"},
    };
    std::vector<Recipe> recipes;
    // Each symbology uses six seeds from a step of ten, the last one 570 to 575, which leaves 590
    // and 591 free for the add-on frames below.
    unsigned seed = 500;
    for (const Symbology& s : symbologies) {
        // The sixth placement is built apart because place() takes no bar height.
        Placement shortBars = place(2.2f, 45.0f, 0.0f, 0.7f, 2.0f, false, seed + 5);
        shortBars.barHeight = 8.0f;
        const Placement places[6] = {
            place(2.5f, 0.0f, 0.0f, 0.7f, 3.0f, false, seed),
            place(2.0f, 15.0f, 0.02f, 0.8f, 4.0f, false, seed + 1),
            place(3.0f, 90.0f, 0.0f, 0.8f, 4.0f, true, seed + 2),
            place(1.6f, 172.0f, 0.01f, 0.6f, 6.0f, false, seed + 3),
            place(2.5f, -35.0f, 0.06f, 1.1f, 4.0f, false, seed + 4),
            shortBars,
        };
        for (int k = 0; k < 6; ++k)
            recipes.push_back({std::string(s.name) + "-p" + std::to_string(k), {{s.symbology, "", s.data, places[k]}}});
        seed += 10;
    }
    // The digits after the plus sign are the add-on, two here and five in the next recipe.
    recipes.push_back(
        {"ean13-addon2", {{kEan, "", "400638133393+12", place(2.5f, 5.0f, 0.01f, 0.7f, 3.0f, false, 590)}}});
    recipes.push_back(
        {"upca-addon5", {{kUpcA, "", "03600029145+52495", place(2.2f, -8.0f, 0.02f, 0.7f, 3.0f, false, 591)}}});
    return recipes;
}

// Two codes, one in each half of the frame.
std::vector<Recipe> twoCodeRecipes() {
    // Perspective, blur and noise are the same for all these codes. No centre is set here: draw
    // moves the code to the middle of its half.
    auto code = [](int symbology, const char* options, const char* data, Area area, float module, float angle,
                   bool lightOnDark, unsigned seed) {
        return Code{symbology, options, data, place(module, angle, 0.02f, 0.7f, 3.0f, lightOnDark, seed), area};
    };
    // Linear codes in a left or right half are turned by 90 or 95 degrees, those in a top or
    // bottom half lie near 0 or 180, so a symbol's length follows the longer side of its half.
    return {
        {"two-qr-qr",
         {code(kQr, "--vers=2", "LEFT CODE", Area::Left, 5.0f, 10.0f, false, 601),
          code(kQr, "--vers=3", "right code", Area::Right, 4.0f, -20.0f, false, 602)}},
        {"two-qr-ean13",
         {code(kQr, "--vers=4", "QR BESIDE AN EAN-13", Area::Left, 4.0f, 5.0f, false, 603),
          code(kEan, "", "590123412345", Area::Right, 2.5f, 90.0f, false, 604)}},
        {"two-datamatrix-code128",
         {code(kDataMatrix, "--vers=4", "DM above", Area::Top, 5.0f, 15.0f, false, 605),
          code(kCode128, "", "Code 128 below", Area::Bottom, 2.0f, 0.0f, false, 606)}},
        {"two-microqr-qr",
         {code(kMicroQr, "--vers=3", "MICRO 3", Area::Left, 6.0f, 0.0f, false, 607),
          code(kQr, "--vers=1", "QR1", Area::Right, 6.0f, 30.0f, false, 608)}},
        {"two-ean13-ean8",
         {code(kEan, "", "978020137962", Area::Top, 2.5f, 0.0f, false, 609),
          code(kEan, "", "5512345", Area::Bottom, 3.0f, 3.0f, false, 610)}},
        {"two-code39-itf",
         {code(kCode39, "", "TOP 39", Area::Top, 2.5f, 0.0f, false, 611),
          code(kItf, "", "00123456", Area::Bottom, 2.5f, 180.0f, false, 612)}},
        {"two-qr-datamatrix",
         {code(kQr, "--vers=5", "light QR on dark ground", Area::Left, 3.5f, 0.0f, true, 613),
          code(kDataMatrix, "--vers=27", "Rect 12 x 26", Area::Right, 4.0f, 80.0f, false, 614)}},
        {"two-upca-upce",
         {code(kUpcA, "", "01234567890", Area::Left, 2.5f, 90.0f, false, 615),
          code(kUpcE, "", "0654321", Area::Right, 3.0f, 95.0f, false, 616)}},
    };
}

std::vector<Recipe> noCodeRecipes() {
    // The position in this list is the kind passed to texture(), so the names must stay in the
    // order of its cases; the eighth is its default case.
    const char* const names[] = {"none-flat",   "none-random-bytes", "none-stripes", "none-checkerboard",
                                 "none-blocks", "none-gradient",     "none-rings",   "none-text-rows"};
    std::vector<Recipe> recipes;
    for (int k = 0; k < 8; ++k) recipes.push_back({names[k], {}, k});
    return recipes;
}

// Frames without codes: flat and random grey, random stripes (bar-like),
// a turned checkerboard, random blocks (module-like without finders), a
// gradient, concentric rings (finder-like) and rows of dark dashes (text-like).
// Only mt19937's own output is used, which the standard fixes.
void texture(int kind, std::vector<uint8_t>& pixels) {
    std::mt19937 rng(unsigned(700 + kind));
    const int w = kFrameWidth, h = kFrameHeight;
    pixels.assign(size_t(w) * h, 0);
    auto at = [&](int x, int y) -> uint8_t& { return pixels[size_t(y) * w + x]; };
    // An even offset from -spread to spread: for 4 the remainder by 9 is 0 to 8, less 4. The
    // remainder is made an int before the subtraction, which would wrap around in unsigned
    // arithmetic.
    auto grain = [&](int spread) { return int(rng() % unsigned(2 * spread + 1)) - spread; };
    auto clamp = [](int v) { return uint8_t(std::min(255, std::max(0, v))); };
    switch (kind) {
        case 0:
            for (uint8_t& p : pixels) p = clamp(128 + grain(4));
            break;
        case 1:
            for (uint8_t& p : pixels) p = uint8_t(rng() & 0xff);
            break;
        case 2: {
            // The stripes are drawn once as one row and repeated down the frame, so the bars stay
            // straight while the grain differs at each pixel. The inner loop moves x on; the outer
            // one only swaps the colour.
            std::vector<uint8_t> column(static_cast<size_t>(w));
            bool dark = false;
            for (int x = 0; x < w; dark = !dark) {
                const int width = 1 + int(rng() % 8u);
                for (int i = 0; i < width && x < w; ++i, ++x) column[size_t(x)] = dark ? 40 : 210;
            }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) at(x, y) = clamp(column[size_t(x)] + grain(3));
            break;
        }
        case 3: {
            const double a = 20.0 * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Rounding down keeps the squares equal on both sides of zero, where a plain
                    // cast would join the two squares next to it. At x = 100, y = 0, v is -34.2,
                    // which falls in square -5; u falls in square 11, the sum 6 is even and the
                    // pixel is light. A negative odd sum has remainder -1, hence the test against
                    // 0.
                    const double u = c * x + s * y, v = -s * x + c * y;
                    const bool dark = (int(std::floor(u / 8.0)) + int(std::floor(v / 8.0))) % 2 != 0;
                    at(x, y) = clamp((dark ? 40 : 210) + grain(3));
                }
            break;
        }
        case 4: {
            std::vector<uint8_t> cells(34 * 34);
            for (uint8_t& c : cells) c = uint8_t(rng() % 2u);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The 34 cells of 6 pixels make a block of 204, centred on a 640 x 480 frame
                    // by the offsets 218 and 138. Division truncates towards zero, so x = 215
                    // would also give column 0; the tests on x and y are what keep such pixels
                    // out, and they come before the cells are indexed.
                    const int cx = (x - 218) / 6, cy = (y - 138) / 6;
                    const bool inside = x >= 218 && y >= 138 && cx < 34 && cy < 34;
                    at(x, y) = clamp((inside && cells[size_t(cy) * 34 + cx] ? 35 : 200) + grain(3));
                }
            break;
        }
        case 5:
            // Column 0 gives 0 and the last column 255, so the grain would leave the byte range at
            // both ends without the clamp.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) at(x, y) = clamp(x * 255 / (w - 1) + grain(2));
            break;
        case 6:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Rings 7 pixels wide around a light disc: radius 0 to 7 is light, 7 to 14
                    // dark, and so on.
                    const double r = std::hypot(x - 320.5, y - 240.5);
                    at(x, y) = clamp((int(r / 7.0) % 2 ? 45 : 205) + grain(3));
                }
            break;
        default:
            for (uint8_t& p : pixels) p = clamp(215 + grain(3));
            // Rows 12 pixels high at a step of 22 leave 10 pixels between them, inside a margin of
            // 40.
            for (int row = 40; row + 12 < h - 40; row += 22)
                for (int x = 40; x < w - 40;) {
                    // Dashes are 4 to 33 pixels and gaps 3 to 12. The initialisers run from left
                    // to right, so the order of the two random draws is fixed.
                    const int dash = 4 + int(rng() % 30u), gap = 3 + int(rng() % 10u);
                    for (int y = row; y < row + 12; ++y)
                        for (int i = 0; i < dash && x + i < w - 40; ++i) at(x + i, y) = clamp(50 + grain(3));
                    x += dash + gap;
                }
            break;
    }
}

// An unknown group gives no recipes, and render then succeeds with no frames.
std::vector<Recipe> recipesOf(const std::string& group) {
    if (group == "generated-qr") return qrRecipes();
    if (group == "generated-microqr") return microQrRecipes();
    if (group == "generated-datamatrix") return dataMatrixRecipes();
    if (group == "generated-linear") return linearRecipes();
    if (group == "generated-two-codes") return twoCodeRecipes();
    if (group == "generated-no-code") return noCodeRecipes();
    return {};
}

// Stops at the first symbol that cannot be made. The output then holds the frames finished before
// it, and the message, when the caller asked for one, names the zint call.
bool render(const std::vector<Recipe>& recipes, std::vector<NamedFrame>& out, std::string* error) {
    out.clear();
    for (const Recipe& s : recipes) {
        NamedFrame f;
        f.name = s.name;
        if (s.texture >= 0)
            texture(s.texture, f.pixels);
        else if (!draw(s.codes, f.pixels, error))
            return false;
        out.push_back(std::move(f));
    }
    return true;
}

constexpr int kClipFrames = 12;

// Steps evenly and reaches the end value at the last frame, hence the division by one less than
// the count: from 0 to 33 degrees over 12 frames is 3 degrees a frame.
float along(float from, float to, int k) { return from + (to - from) * float(k) / float(kClipFrames - 1); }

// Clips: a QR code moving and turning; a QR code leaving the view to the
// right and coming back; an EAN-13 moving; a QR code and an EAN-8 moving in
// their halves of the frame.
std::vector<Recipe> clipRecipes(const std::string& clip) {
    std::vector<Recipe> recipes;
    for (int k = 0; k < kClipFrames; ++k) {
        // The seed changes with the frame, so the noise does not stand still in a clip. The
        // offsets of 20 added below exceed the 12 frames, which keeps the seeds of different clips
        // apart.
        const unsigned seed = unsigned(800 + k);
        Recipe s;
        s.name = "frame=" + twoDigits(k);
        if (clip == "clip-qr-moving") {
            Placement p = place(5.0f, along(0.0f, 33.0f, k), 0.02f, 0.8f, 4.0f, false, seed);
            p.centreX = along(220.0f, 420.0f, k), p.centreY = along(200.0f, 280.0f, k);
            s.codes = {{kQr, "--vers=3", "A QR code moving and turning", p}};
        } else if (clip == "clip-qr-leaving") {
            // One centre for each frame. At 640 the code is half over the right edge of a 640 wide
            // frame; at 780 and 860 it is wholly outside, as its 25 modules at 5 pixels reach only
            // some 69 pixels from the centre when turned by 6 degrees. Frames 5 to 7 thus show no
            // code.
            const float xs[kClipFrames] = {300, 360, 430, 520, 640, 780, 860, 780, 600, 460, 380, 320};
            Placement p = place(5.0f, 6.0f, 0.01f, 0.8f, 4.0f, false, seed + 20);
            p.centreX = xs[k];
            s.codes = {{kQr, "--vers=2", "LEAVES AND COMES BACK", p}};
        } else if (clip == "clip-ean13-moving") {
            Placement p = place(2.5f, along(5.0f, -5.0f, k), 0.01f, 0.8f, 4.0f, false, seed + 40);
            p.centreX = along(260.0f, 380.0f, k), p.centreY = along(220.0f, 260.0f, k);
            s.codes = {{kEan, "", "400638133393", p}};
        } else if (clip == "clip-two-codes") {
            Placement q = place(4.0f, along(0.0f, 12.0f, k), 0.02f, 0.8f, 4.0f, false, seed + 60);
            Placement e = place(3.0f, along(85.0f, 95.0f, k), 0.01f, 0.8f, 4.0f, false, seed + 80);
            s.codes = {{kQr, "--vers=4", "QR BESIDE A MOVING EAN-8", q, Area::Left},
                       {kEan, "", "9638507", e, Area::Right}};
        } else {
            return {};
        }
        recipes.push_back(s);
    }
    // The halves' codes move inside their halves.
    if (clip == "clip-two-codes")
        for (int k = 0; k < kClipFrames; ++k) {
            // Only the height is set, since draw replaces centreX for a left or right half. The
            // two codes move in opposite directions.
            recipes[size_t(k)].codes[0].place.centreY = along(200.0f, 270.0f, k);
            recipes[size_t(k)].codes[1].place.centreY = along(260.0f, 220.0f, k);
        }
    return recipes;
}

}  // namespace

// The list is static, so the returned reference stays valid between calls.
const std::vector<std::string>& generatedGroups() {
    static const std::vector<std::string> groups = {"generated-qr",     "generated-microqr",   "generated-datamatrix",
                                                    "generated-linear", "generated-two-codes", "generated-no-code"};
    return groups;
}

bool generatedFrames(const std::string& group, std::vector<NamedFrame>& out, std::string* error) {
    return render(recipesOf(group), out, error);
}

const std::vector<std::string>& clipNames() {
    static const std::vector<std::string> clips = {"clip-qr-moving", "clip-qr-leaving", "clip-ean13-moving",
                                                   "clip-two-codes"};
    return clips;
}

// Fills the output in time order, one entry for each frame of the clip. An unknown clip name
// returns true with an empty output.
bool clipFrames(const std::string& clip, std::vector<NamedFrame>& out, std::string* error) {
    return render(clipRecipes(clip), out, error);
}

}  // namespace results
