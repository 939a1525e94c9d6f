/*
 * Turns random barcode data into gray test images whose true geometry is known. zintSymbol chooses
 * data for a family, has it encoded as module runs and pairs the runs with the text a reader
 * should return. renderRegion needs only the runs: it places them as a keystoned, rotated
 * rectangle and colours each pixel by mapping it back into the code, so outlines and bars come
 * from the same corners. cornerDistance and MessageLog::has help judge geometry and log output
 * against expectations.
 */
#include "linear_region_synth.h"

#include "support/collection_text.h"

#include <algorithm>
#include <cmath>

#include "linear_test_helpers.h"
#include "support/synth_drawing.h"

namespace lindettest {

namespace {

// zint's barcode numbers.
constexpr int kZintCode128 = 20, kZintEan = 13, kZintUpcA = 34, kZintUpcE = 37, kZintCode39 = 8, kZintCode93 = 25,
              kZintItf = 3;

const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kCode128Text[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+/.:";

SynthSymbol make(const std::string& family, int symbology, const std::string& data, const std::string& expected,
                 BarcodeType type) {
    SynthSymbol s;
    s.label = family + " " + data;
    s.runs = lineartest::zintRuns(symbology, data);
    s.expected = expected;
    s.type = type;
    return s;
}

// Homography of the unit square onto four corners (x, y) in order
// (0,0), (1,0), (1,1), (0,1); row-vector convention is not used here:
// (x, y, w) = M * (u, v, 1).
struct Homography {
    double m[9];

    static Homography squareTo(const double* q) {
        const double x[4] = {q[0], q[2], q[4], q[6]}, y[4] = {q[1], q[3], q[5], q[7]};
        const double sx = x[0] - x[1] + x[2] - x[3], sy = y[0] - y[1] + y[2] - y[3];
        Homography h;
        // Zero sums mean the corners form a parallelogram, as they do when perspective is 0, and
        // an affine matrix is enough: its columns are the two edges from the first corner and that
        // corner itself. For (0,0), (4,0), (4,2), (0,2) it sends (1,1) to (4,2).
        if (std::fabs(sx) < 1e-12 && std::fabs(sy) < 1e-12) {
            const double a[9] = {x[1] - x[0], x[3] - x[0], x[0], y[1] - y[0], y[3] - y[0], y[0], 0, 0, 1};
            std::copy(a, a + 9, h.m);
            return h;
        }
        synthdraw::squareToQuad(x, y, h.m);
        return h;
    }
    Homography inverse() const {
        // The adjugate is the inverse times the determinant; a homography is defined only up to
        // scale, so that factor does not matter and no division is needed.
        Homography r;
        synthdraw::adjugate3x3(m, r.m);
        return r;
    }
    void apply(double x, double y, double& ox, double& oy) const { synthdraw::projectPoint(m, x, y, ox, oy); }
};

}  // namespace

// Weights run 3, 1, 3, ... from the rightmost digit, so one routine serves data of 7, 11 and 12
// digits. "1234567" sums to 60 and gives '0'; the outer modulo turns the 10 of that case into 0.
char eanCheckDigit(const std::string& digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        const int d = digits[digits.size() - 1 - i] - '0';
        sum += i % 2 == 0 ? 3 * d : d;
    }
    return char('0' + (10 - sum % 10) % 10);
}

std::string upcEToUpcA(const std::string& e) { return testsupport::upcEToUpcA(e); }

SynthSymbol zintSymbol(Family family, std::mt19937& rng, int length) {
    // The bounds are ordered through min and max because the distribution requires low <= high:
    // length 8 draws 3 to 8, length 2 draws 2 to 3.
    std::uniform_int_distribution<int> len(std::min(3, length), std::max(3, length));
    switch (family) {
        case Family::Code128: {
            const std::string data = lineartest::randomText(rng, kCode128Text, len(rng));
            return make("Code128", kZintCode128, data, data, kBarcodeCode128);
        }
        case Family::EanUpc: {
            switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
                case 0: {
                    std::string data = lineartest::randomDigits(rng, 12);
                    // An EAN-13 starting with 0 has the same bars as a UPC-A, so a reader could
                    // rightly report the other type.
                    if (data[0] == '0') data[0] = '4';
                    return make("EAN13", kZintEan, data, data + eanCheckDigit(data), kBarcodeEAN13);
                }
                case 1: {
                    const std::string data = lineartest::randomDigits(rng, 7);
                    return make("EAN8", kZintEan, data, data + eanCheckDigit(data), kBarcodeEAN8);
                }
                case 2: {
                    const std::string data = lineartest::randomDigits(rng, 11);
                    return make("UPCA", kZintUpcA, data, data + eanCheckDigit(data), kBarcodeUPCA);
                }
                default:
                    // zint refuses six digits that no UPC-A number compresses to; draw again.
                    for (;;) {
                        // The check digit of a UPC-E is that of its expanded UPC-A number, so the
                        // seven digits are expanded before it is computed.
                        const std::string data = "0" + lineartest::randomDigits(rng, 6);
                        SynthSymbol s =
                            make("UPCE", kZintUpcE, data, data + eanCheckDigit(upcEToUpcA(data)), kBarcodeUPCE);
                        if (!s.runs.empty()) return s;
                    }
            }
        }
        case Family::Code93: {
            const std::string data = lineartest::randomText(rng, kAlnum, len(rng));
            return make("Code93", kZintCode93, data, data, kBarcodeCode93);
        }
        case Family::Code39: {
            const std::string data = lineartest::randomText(rng, kAlnum, len(rng));
            return make("Code39", kZintCode39, data, data, kBarcodeCode39);
        }
        case Family::Itf:
        default: {
            // ITF encodes digits in pairs, so the count must be even: a draw of 3 gives 4 digits,
            // a draw of 8 gives 10.
            const std::string data = lineartest::randomDigits(rng, 2 * std::max(2, len(rng) / 2 + 1));
            return make("ITF", kZintItf, data, data, kBarcodeCode25);
        }
    }
}

SynthRegion renderRegion(const std::vector<int>& runs, const RegionOptions& o) {
    SynthRegion out;
    // One generator supplies the two keystone factors and then the pixel noise, so a seed repeats
    // the image. The factors are drawn even when perspective is 0, which keeps the noise sequence
    // starting at the same point.
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int modules = 0;
    for (int r : runs) modules += r;
    const float heightModules = o.barHeight > 0.0f ? o.barHeight : std::max(24.0f, 0.25f * float(modules));
    const double s = o.moduleSize, W = modules * s, H = heightModules * s;

    // The bar rectangle centred on the origin, keystoned, then rotated.
    const double ka = o.perspective * unit(rng), kb = o.perspective * unit(rng);
    // ka makes the top and bottom edges differ, kb the start and end edges. With W = 300 and ka =
    // 0.1 the top is 270 long and the bottom 330.
    double local[8] = {-W / 2 * (1 - ka), -H / 2 * (1 - kb), W / 2 * (1 - ka), -H / 2 * (1 + kb),
                       W / 2 * (1 + ka),  H / 2 * (1 + kb),  -W / 2 * (1 + ka), H / 2 * (1 - kb)};
    const double c = std::cos(o.angle), sn = std::sin(o.angle);
    double corners[8];
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (int i = 0; i < 4; ++i) {
        const double x = local[2 * i], y = local[2 * i + 1];
        corners[2 * i] = c * x - sn * y;
        corners[2 * i + 1] = sn * x + c * y;
        minX = std::min(minX, corners[2 * i]);
        maxX = std::max(maxX, corners[2 * i]);
        minY = std::min(minY, corners[2 * i + 1]);
        maxY = std::max(maxY, corners[2 * i + 1]);
    }
    // Scanlines reach across half of the region's minor axis only: oblique
    // codes get a wider surround.
    const double surround = o.surround >= 0.0f ? o.surround : 0.05 + 0.5 * std::min(1.0, 3.0 * std::fabs(std::sin(2.0 * o.angle)));
    const double quiet = o.quietModules * s + o.margin;
    // The automatic surround is 0.05 of the bounding box for an upright code and reaches 0.55 once
    // |sin(2 * angle)| is at least 1/3, at roughly 10 degrees off an axis. It is added on both
    // sides.
    const double padX = quiet + surround * (maxX - minX), padY = quiet + surround * (maxY - minY);
    const int w = int(std::ceil(maxX - minX + 2 * padX)), h = int(std::ceil(maxY - minY + 2 * padY));
    // Moves the bounding box's top left to (padX, padY). This must come before the homography is
    // built, as the matrix and the outlines are in image coordinates.
    for (int i = 0; i < 4; ++i) {
        corners[2 * i] += padX - minX;
        corners[2 * i + 1] += padY - minY;
        out.outline[2 * i] = float(corners[2 * i]);
        out.outline[2 * i + 1] = float(corners[2 * i + 1]);
    }
    const Homography toImage = Homography::squareTo(corners);
    const Homography toCode = toImage.inverse();
    // The outline through the centres of the first and the last bar.
    const double firstCentre = runs.empty() ? 0.0 : 0.5 * runs.front() / modules;
    // Runs 2, 1, 1 span 4 modules, so the centres lie at u = 0.25 and 0.875. They are projected
    // like the corners, which keeps them right under keystone.
    const double lastCentre = runs.empty() ? 1.0 : 1.0 - 0.5 * runs.back() / modules;
    const double centreUV[8] = {firstCentre, 0, lastCentre, 0, lastCentre, 1, firstCentre, 1};
    for (int i = 0; i < 4; ++i) {
        double x, y;
        toImage.apply(centreUV[2 * i], centreUV[2 * i + 1], x, y);
        out.centreOutline[2 * i] = float(x);
        out.centreOutline[2 * i + 1] = float(y);
    }

    // Module colour along the code: true for a bar.
    std::vector<uint8_t> bar(static_cast<size_t>(modules));
    int at = 0;
    // Runs alternate starting with a bar, so even indices are dark: 2, 1, 1 becomes 1, 1, 0, 1.
    for (size_t i = 0; i < runs.size(); ++i)
        for (int k = 0; k < runs[i]; ++k) bar[size_t(at++)] = i % 2 == 0;

    std::vector<float> img(size_t(w) * h);
    // Nine samples per pixel give bar edges intermediate grays, so slanted or fractional module
    // borders are not jagged.
    constexpr int kSuper = 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int dark = 0;
            for (int sy = 0; sy < kSuper; ++sy)
                for (int sx = 0; sx < kSuper; ++sx) {
                    double u, v;
                    toCode.apply(x + (sx + 0.5) / kSuper, y + (sy + 0.5) / kSuper, u, v);
                    // Samples outside the unit square count as light, which forms the quiet zone
                    // and the surround.
                    if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
                    // u * modules can round up to modules although u is below 1; the min keeps the
                    // index on the last module.
                    dark += bar[std::min(size_t(u * modules), bar.size() - 1)];
                }
            // With the default levels, 3 dark samples of 9 give 215 - 175 / 3, about 156.7.
            const float f = float(dark) / (kSuper * kSuper);
            img[size_t(y) * w + x] = o.light + f * (float(o.dark) - o.light);
        }
    // Blur precedes noise so that the noise stays independent from pixel to pixel.
    if (o.blur > 0.0f) synthdraw::gaussianBlur(img, w, h, o.blur);
    // The distribution requires a positive sigma; the 1.0 is a filler that is not drawn from when
    // noise is off.
    std::normal_distribution<float> noise(0.0f, o.noise > 0.0f ? o.noise : 1.0f);
    out.image.create(h, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = img[size_t(y) * w + x] + (o.noise > 0.0f ? noise(rng) : 0.0f);
            // Without the clamp a noisy 262 would wrap to 6 in eight bits.
            out.image(y, x) = uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
    out.across = {float(c), float(sn)};
    out.moduleSize = o.moduleSize;
    const float quad[8] = {0.0f, float(h), 0.0f, 0.0f, float(w), 0.0f, float(w), float(h)};
    std::copy(quad, quad + 8, out.regionQuad);
    return out;
}

// Matches a substring of "LEVEL|text", so a piece can include the level. An empty log gives false
// for any piece.
bool MessageLog::has(const std::string& piece) const {
    for (const std::string& t : texts)
        if (t.find(piece) != std::string::npos) return true;
    return false;
}

// Corner order does not matter, since each corner looks for its nearest partner. Both passes are
// needed: if all of b sits on one corner of a 4 by 3 rectangle a, b to a gives 0 but a to b gives
// 5.
float cornerDistance(const float a[8], const float b[8]) {
    float worst = 0.0f;
    for (int pass = 0; pass < 2; ++pass) {
        const float* p = pass ? b : a;
        const float* q = pass ? a : b;
        for (int i = 0; i < 4; ++i) {
            float nearest = 1e30f;
            for (int j = 0; j < 4; ++j)
                nearest = std::min(nearest, std::hypot(p[2 * i] - q[2 * j], p[2 * i + 1] - q[2 * j + 1]));
            worst = std::max(worst, nearest);
        }
    }
    return worst;
}

}  // namespace lindettest
