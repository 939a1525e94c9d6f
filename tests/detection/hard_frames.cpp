/*
 * Makes repeatable hard frames of linear barcodes from a caller's random generator. nextFrame
 * draws a payload and its expected text, has zint encode it, and passes the symbol to hardFrame,
 * which renders it and then degrades the pixels; coverPart can afterwards hide part of the code,
 * using the corners the renderer recorded. One generator runs through all steps, so adding,
 * removing or reordering a draw changes that frame and those after it, including the ones tests
 * pick by seed and index.
 */
#include "hard_frames.h"

#include "../../bench/camera_look.h"

#include <algorithm>
#include <cmath>

namespace hardframes {

using detsynth::Frame8;
using detsynth::Placement;
using detsynth::Symbol;

namespace {

// Check digit of a digit string under the EAN weights (3 on the last digit).
char eanCheck(const std::string& digits) {
    // Weights run from the right, so one loop serves every length. "1234567" sums to
    // 21+6+15+4+9+2+3 = 60; the outer modulo turns the resulting 10 into '0'.
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i)
        sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    return char('0' + (10 - sum % 10) % 10);
}

// The UPC-A number that a zero-system UPC-E number ("0" and six digits) stands for.
std::string upcExpanded(const std::string& e) {
    // The last digit selects where the zeros go: "0123450" gives "01200000345", "0123456" gives
    // "01234500006".
    const std::string d = e.substr(1);
    const char last = d[5];
    std::string body;
    if (last <= '2')
        body = d.substr(0, 2) + last + "0000" + d.substr(2, 3);
    else if (last == '3')
        body = d.substr(0, 3) + "00000" + d.substr(3, 2);
    else if (last == '4')
        body = d.substr(0, 4) + "00000" + d[4];
    else
        body = d.substr(0, 5) + "0000" + last;
    return "0" + body;
}


}  // namespace



// Order matters: tests pick entries by index and seed generators from the position. EAN-8 and
// EAN-13 share zint's number 13, so the data length tells them apart.
const Symbology kSymbologies[8] = {
    {13, "EAN8", "EAN-8"},        {13, "EAN13", "EAN-13"},    {34, "UPCA", "UPC-A"},    {37, "UPCE", "UPC-E"},
    {20, "CODE128", "Code128"}, {8, "CODE39", "Code39"}, {25, "CODE93", "Code93"}, {3, "CODE25", "ITF"},
};

void frameText(const Symbology& s, std::mt19937& rng, std::string& data, std::string& text) {
    auto pick = [&](const std::string& alphabet, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        return out;
    };
    const std::string digits = "0123456789";
    const std::string name = s.name;
    if (name == "EAN8") {
        data = pick(digits, 7);
        text = data + eanCheck(data);
    } else if (name == "EAN13") {
        // No leading zero, since such an EAN-13 has the same bars as a UPC-A.
        data = pick("123456789", 1) + pick(digits, 11);
        text = data + eanCheck(data);
    } else if (name == "UPCA") {
        data = pick(digits, 11);
        text = data + eanCheck(data);
    } else if (name == "UPCE") {
        data = "0" + pick(digits, 6);
        // The check digit comes from the expanded number: "0123456" gives 5, so the text is
        // "01234565".
        text = data + eanCheck(upcExpanded(data));
    } else if (name == "CODE128") {
        data = text = pick("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 4 + int(rng() % 5));
    } else if (name == "CODE39") {
        data = text = pick("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 3 + int(rng() % 4));
    } else if (name == "CODE93") {
        data = text = pick("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 4 + int(rng() % 4));
    } else {
        // Interleaved 2 of 5 encodes digits in pairs, hence even lengths, 6 to 12.
        data = text = pick(digits, 6 + 2 * int(rng() % 4));
    }
}

Frame8 hardFrame(const Symbol& symbol, std::mt19937& rng) {
    auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    Placement p;
    p.modulePixels = uniform(1.2f, 3.0f);
    const float width = p.modulePixels * float(symbol.cols);
    // Leaves 30 pixels beside the unrotated symbol. At 600 pixels wide the upper bound would be
    // 310, below the lower 330, so max makes it 331 and the range stays valid.
    p.centreX = uniform(0.5f * width + 30.0f, std::max(0.5f * width + 31.0f, kWidth - 0.5f * width - 30.0f));
    p.centreY = uniform(160.0f, 320.0f);
    p.angleDegrees = uniform(-25.0f, 25.0f) + (rng() % 2 ? 180.0f : 0.0f);
    p.perspective = uniform(0.02f, 0.07f);
    // A blur kernel of one to three modules across (four standard deviations).
    p.blurSigma = uniform(1.0f, 3.0f) * p.modulePixels / 4.0f;
    // Grain is added below instead, after the contrast change, which would otherwise shrink it.
    p.noise = 0.0f;
    p.seed = rng();
    Frame8 f = detsynth::renderFrame(symbol, p, kWidth, kHeight);
    const float contrast = uniform(0.3f, 1.0f);
    const float falloff = uniform(0.2f, 0.5f), direction = uniform(0.0f, float(2.0 * M_PI));
    const float spotX = uniform(0.0f, float(kWidth)), spotY = uniform(0.0f, float(kHeight));
    const float spot = uniform(0.0f, 40.0f);
    const float noise = uniform(1.5f, 4.0f);
    std::normal_distribution<float> grain(0.0f, noise);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t& px = f.pixels[size_t(y) * kWidth + x];
            const float along = (std::cos(direction) * (x - kWidth / 2) + std::sin(direction) * (y - kHeight / 2)) /
                                    float(kWidth) + 0.5f;
            const float gain = 1.0f - falloff * std::clamp(along, 0.0f, 1.0f);
            const float r2 = ((x - spotX) * (x - spotX) + (y - spotY) * (y - spotY)) / (150.0f * 150.0f);
            // Contrast shrinks around 125: at 0.3 the surrounding 190 becomes 144.5 before light
            // and grain.
            const float v = (125.0f + contrast * (float(px) - 125.0f)) * gain + spot * std::exp(-r2) + grain(rng);
            px = uint8_t(std::clamp(std::round(v), 0.0f, 255.0f));
        }
    cameralook::jpegRoundTrip(f.pixels, kWidth, kHeight, 30 + int(rng() % 31));
    return f;
}

void coverPart(Frame8& f, std::mt19937& rng, bool doubleGrey) {
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const double t = uniform(0.2, 0.8);
    // Middle of the symbol's height at its left and right ends, so the finger's tip follows a
    // tilted code.
    const double midLeft = 0.5 * (f.cornerY[0] + f.cornerY[3]), midRight = 0.5 * (f.cornerY[1] + f.cornerY[2]);
    const double cx = f.cornerX[0] + t * (f.cornerX[1] - f.cornerX[0]);
    const double cy = midLeft + t * (midRight - midLeft) + uniform(-10.0, 10.0);
    const double rx = uniform(8.0, 40.0), ry = 200.0;
    const float grey =
        doubleGrey ? float(uniform(120.0, 180.0)) : std::uniform_real_distribution<float>(120.0f, 180.0f)(rng);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            // The ellipse's centre lies ry above cy, so its lowest point is at cy; 20 pixels
            // higher it is about 0.44 rx wide to each side.
            const double u = (x - cx) / rx, v = (y - cy + ry) / ry;
            if (u * u + v * v < 1.0) f.pixels[size_t(y) * f.width + x] = uint8_t(grey + 8.0 * std::sin(0.1 * y));
        }
}

bool nextFrame(const Symbology& s, std::mt19937& rng, Frame8& frame, std::string& text) {
    // zint refuses the UPC-E numbers whose UPC-A form has another UPC-E
    // form: those are drawn again.
    std::string data;
    Symbol symbol;
    // Rejected tries also advance the generator. After 20 failures frame is left untouched.
    for (int attempt = 0; attempt < 20; ++attempt) {
        frameText(s, rng, data, text);
        if (detsynth::zintSymbol(s.zint, "", data, symbol)) {
            frame = hardFrame(symbol, rng);
            return true;
        }
    }
    return false;
}

}  // namespace hardframes
