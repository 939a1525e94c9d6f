/*
 * Builds Micro QR symbols from scratch, draws them as images and reads them back, so that tests
 * can compare the detector and decoder with an independent encoder. Segments are appended to a
 * Bits stream, padBits fills it to the symbol's capacity, and buildSymbol adds parity, places the
 * bits and masks them. makeProjection and renderSymbol turn the modules into a black and white
 * image. readMicroQr goes the other way through detection, frame fit, sampleModules and decoding.
 * The symbol table and placementOrder are shared by building and by the lookups that map bits and
 * codewords to modules, so a change there moves both together.
 */
#include "micro_qr_test_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "MicroQRDecoder.h"
#include "MicroQRPatternsDetector.h"
#include "QrTextCodecs.h"
#include "support/synth_drawing.h"

namespace mqrtest {

namespace {

// Columns follow SymbolInfo. In each row dataBits + 8 * eccCodewords must equal the length of
// placementOrder(side), because buildSymbol reads one bit per placed module. M1 has 20 + 16 = 36
// bits, and side 11 leaves 10 * 10 - 8 * 8 = 36 modules.
const SymbolInfo kSymbols[8] = {
    {"M1", 1, 'L', 11, 20, 2, 0, {5, 0, 0, 0}},
    {"M2-L", 2, 'L', 13, 40, 5, 1, {10, 6, 0, 0}},
    {"M2-M", 2, 'M', 13, 32, 6, 2, {8, 5, 0, 0}},
    {"M3-L", 3, 'L', 15, 84, 6, 2, {23, 14, 9, 6}},
    {"M3-M", 3, 'M', 15, 68, 8, 4, {18, 11, 7, 4}},
    {"M4-L", 4, 'L', 17, 128, 8, 3, {35, 21, 15, 9}},
    {"M4-M", 4, 'M', 17, 112, 10, 5, {30, 18, 13, 8}},
    {"M4-Q", 4, 'Q', 17, 80, 14, 7, {21, 13, 9, 5}},
};

// Row 0 and column 0 hold the timing patterns; the remaining corner up to row 8 and column 8 holds
// the finder, its separator and the format bits.
bool inDataRegion(int row, int col) { return row != 0 && col != 0 && (row >= 9 || col >= 9); }

// True where the mask inverts the module. i is the row and j the column, counted over the whole
// symbol and not from the data region.
bool maskCondition(int mask, int i, int j) {
    switch (mask) {
        case 0: return i % 2 == 0;
        case 1: return (i / 2 + j / 3) % 2 == 0;
        case 2: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
        default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

// Reed-Solomon parity over GF(256) with the QR polynomial 0x11D, generator
// roots a^0 .. a^(e-1): the remainder of data(x) x^e by the generator.
std::vector<uint8_t> rsParity(const std::vector<uint8_t>& data, int e) {
    // exp holds the powers twice, so a sum of two logarithms (at most 254 + 254 = 508) indexes it
    // without a reduction modulo 255. log[0] has no meaning, which is why mul tests for zero
    // first.
    uint8_t exp[512], log[256] = {};
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = exp[i + 255] = uint8_t(x);
        log[x] = uint8_t(i);
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    auto mul = [&](uint8_t a, uint8_t b) -> uint8_t { return a && b ? exp[log[a] + log[b]] : 0; };
    // Coefficients from the highest power down, with g[0] = 1. Each round multiplies by (x + a^i)
    // in place; j runs downward so that g[j - 1] still has its value from the previous round.
    std::vector<uint8_t> g(size_t(e) + 1, 0);
    g[0] = 1;
    for (int i = 0; i < e; ++i)
        for (int j = i + 1; j >= 1; --j) g[size_t(j)] ^= mul(g[size_t(j - 1)], exp[i]);
    // Long division as a shift register: each data byte is added to the leading remainder byte,
    // the register moves up one place, and that multiple of the generator is added. Needs e of at
    // least 1, since rem[0] is read.
    std::vector<uint8_t> rem(size_t(e), 0);
    for (uint8_t d : data) {
        const uint8_t f = uint8_t(d ^ rem[0]);
        for (int j = 0; j + 1 < e; ++j) rem[size_t(j)] = uint8_t(rem[size_t(j + 1)] ^ mul(f, g[size_t(j + 1)]));
        rem[size_t(e - 1)] = mul(f, g[size_t(e)]);
    }
    return rem;
}

// Format position of bit b (0 = least significant).
std::pair<int, int> formatPosition(int b) { return b < 8 ? std::make_pair(b + 1, 8) : std::make_pair(8, 15 - b); }

}  // namespace

// The index wraps at 8 instead of failing, so symbol number 8 gives M1 again.
const SymbolInfo& symbolInfo(int symbolNumber) { return kSymbols[symbolNumber & 7]; }

// M1 has a single mode and so no indicator; put() with a count of 0 then appends nothing.
int modeBits(int version) { return version - 1; }

// A 0 in the table marks a mode the version does not have. Version and mode are used as indices
// unchecked, so they must be within 1..4 and 0..3.
int countBits(int version, int mode) {
    static const int table[4][4] = {{3, 0, 0, 0}, {4, 3, 0, 0}, {5, 4, 4, 3}, {6, 5, 5, 4}};
    return table[version - 1][mode];
}

// Value bits above count are dropped silently, so a character count too large for its field is
// written truncated.
void Bits::put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back(uint8_t((value >> i) & 1));
}

void putSegment(Bits& b, int version, int mode, const std::string& data) {
    b.put(uint32_t(mode), modeBits(version));
    // Kanji are counted in characters of two bytes each; the other modes count bytes of the
    // string.
    const size_t n = mode == 3 ? data.size() / 2 : data.size();
    b.put(uint32_t(n), countBits(version, mode));
    switch (mode) {
        case 0:
            for (size_t i = 0; i < n; i += 3) {
                const size_t k = std::min<size_t>(3, n - i);
                // Groups of three digits take 10 bits, and a remainder of two or one takes 7 or 4:
                // "12345" becomes 123 in 10 bits and 45 in 7. std::stoi throws if a group does not
                // start with a number.
                b.put(uint32_t(std::stoi(data.substr(i, k))), k == 3 ? 10 : k == 2 ? 7 : 4);
            }
            break;
        case 1:
            for (size_t i = 0; i < n; i += 2) {
                // Two values below 45 combine to at most 44 * 45 + 44 = 2024, which fits 11 bits;
                // a last single character takes 6.
                const uint32_t a = kQrAlphanumericValues[uint8_t(data[i])];
                if (i + 1 < n)
                    b.put(a * 45 + kQrAlphanumericValues[uint8_t(data[i + 1])], 11);
                else
                    b.put(a, 6);
            }
            break;
        case 2:
            for (char c : data) b.put(uint8_t(c), 8);
            break;
        default:
            for (size_t i = 0; i < n; ++i) {
                uint32_t code = uint32_t(uint8_t(data[2 * i])) << 8 | uint8_t(data[2 * i + 1]);
                // Shift JIS double bytes lie in two separate ranges; the two offsets close the gap
                // so that the codes become one continuous range.
                code -= code <= 0x9FFC ? 0x8140 : 0xC140;
                // The low byte spans fewer than 0xC0 values, so the high byte is scaled by 0xC0 to
                // pack the pair into 13 bits: 0x889F - 0x8140 = 0x075F gives 7 * 192 + 95 = 1439.
                b.put((code >> 8) * 0xC0 + (code & 0xFF), 13);
            }
            break;
    }
}

void padBits(Bits& b, int symbolNumber) {
    const SymbolInfo& s = symbolInfo(symbolNumber);
    const size_t cap = size_t(s.dataBits);
    const size_t terminator = size_t(3 + 2 * (s.version - 1));
    // The terminator is 3, 5, 7 or 9 bits for versions 1 to 4, cut to the room left. The
    // comparison with cap keeps the unsigned subtraction from wrapping when the stream is already
    // too long.
    b.put(0, int(std::min(terminator, cap > b.bits.size() ? cap - b.bits.size() : 0)));
    while (b.bits.size() < cap && b.bits.size() % 8) b.put(0, 1);
    // Only whole codewords are added here. One digit in M2-L takes 1 + 4 + 4 = 9 bits, the
    // terminator makes 14 and alignment 16, then 0xEC 0x11 0xEC reach 40.
    for (int k = 0; b.bits.size() + 8 <= cap; ++k) b.put(k % 2 ? 0x11 : 0xEC, 8);
    while (b.bits.size() < cap) b.put(0, 1);
}

std::vector<std::pair<int, int>> placementOrder(int side) {
    std::vector<std::pair<int, int>> order;
    bool up = true;
    // Column pairs are taken from the right edge, alternately upward and downward. Sides are odd,
    // so the last pair is columns 2 and 1 and the timing column is never visited.
    for (int right = side - 1; right >= 1; right -= 2, up = !up)
        for (int step = 0; step < side; ++step) {
            const int row = up ? side - 1 - step : step;
            for (int col = right; col >= right - 1; --col)
                if (inDataRegion(row, col)) order.emplace_back(row, col);
        }
    return order;
}

// The bit is not range-checked; it must be below the symbol's total of data and error-correction
// bits.
std::pair<int, int> moduleOfBit(int symbolNumber, int bit) {
    return placementOrder(symbolInfo(symbolNumber).side)[size_t(bit)];
}

// In M1 and M3 the last data codeword has 4 bits, so the error-correction codewords do not start
// at a multiple of 8: in M1, codeword 2 is {16, 4} and codeword 3 is {20, 8}.
std::pair<int, int> codewordBits(int symbolNumber, int k) {
    const SymbolInfo& s = symbolInfo(symbolNumber);
    const int dataCodewords = (s.dataBits + 7) / 8;
    if (k < dataCodewords) return {8 * k, std::min(8, s.dataBits - 8 * k)};
    return {s.dataBits + 8 * (k - dataCodewords), 8};
}

// Five data bits (symbol number, then mask) are followed by their 10-bit BCH remainder, and the
// whole is XORed with a fixed pattern. Symbol 0 with mask 1 gives 0x400 with remainder 0x137, so
// 0x537 ^ 0x4445 = 0x4172. The mask must be 0..3, or it runs into the symbol number.
uint16_t formatBits(int symbolNumber, int mask) {
    const uint32_t data = uint32_t(symbolNumber << 2 | mask);
    uint32_t rem = data << 10;
    for (int i = 14; i >= 10; --i)
        if (rem & (1u << i)) rem ^= 0x537u << (i - 10);
    return uint16_t(((data << 10) | rem) ^ 0x4445);
}

qrtest::Modules buildSymbol(int symbolNumber, int mask, const Bits& dataIn, int parityLowNibble) {
    const SymbolInfo& s = symbolInfo(symbolNumber);
    std::vector<uint8_t> bits(dataIn.bits);
    // Also cuts a stream that is too long, so the parity bits appended below start exactly at
    // dataBits.
    bits.resize(size_t(s.dataBits), 0);
    const int D = (s.dataBits + 7) / 8;
    std::vector<uint8_t> data(size_t(D), 0);
    for (int i = 0; i < s.dataBits; ++i)
        if (bits[size_t(i)]) data[size_t(i / 8)] |= uint8_t(0x80 >> (i % 8));
    std::vector<uint8_t> forParity(data);
    // The nibble enters only the parity computation; the four bits are not placed in the symbol.
    if (s.dataBits % 8) forParity.back() = uint8_t(forParity.back() | (parityLowNibble & 0x0F));
    const std::vector<uint8_t> ecc = rsParity(forParity, s.eccCodewords);
    for (int k = 0; k < s.eccCodewords; ++k)
        for (int i = 7; i >= 0; --i) bits.push_back(uint8_t((ecc[size_t(k)] >> i) & 1));

    qrtest::Modules m;
    m.side = s.side;
    // Starting from all light leaves the separator around the finder light without drawing it.
    m.cells.assign(size_t(s.side) * s.side, 255);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            // Distance from the finder's centre module in square rings: 0 and 1 form the dark
            // core, 2 is the light ring and 3 the dark frame.
            const int ring = std::max(std::abs(r - 3), std::abs(c - 3));
            m.set(r, c, ring != 2);
        }
    for (int k = 8; k < s.side; ++k) {
        m.set(0, k, k % 2 == 0);
        m.set(k, 0, k % 2 == 0);
    }
    const uint16_t f = formatBits(symbolNumber, mask);
    for (int b = 0; b < 15; ++b) {
        const auto p = formatPosition(b);
        m.set(p.first, p.second, (f >> b) & 1);
    }
    const auto order = placementOrder(s.side);
    for (size_t i = 0; i < order.size(); ++i) {
        const int r = order[i].first, c = order[i].second;
        m.set(r, c, (bits[i] != 0) != maskCondition(mask, r, c));
    }
    return m;
}

std::vector<uint8_t> darkMatrix(const qrtest::Modules& m) {
    std::vector<uint8_t> out(m.cells.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = m.cells[i] < 128 ? 1 : 0;
    return out;
}

bool qrencodeMicro(int version, char level, const std::string& extra, const std::string& payload,
                   qrtest::Modules& out) {
    // The side is tested only after the tool has succeeded; a symbol that came out in another
    // version counts as a failure.
    return qrtest::qrencodeModules("-M -v " + std::to_string(version) + " -l " + std::string(1, level) + " " + extra,
                                   payload, out) &&
           out.side == 9 + 2 * version;
}

bool zintMicro(const std::string& options, const std::string& payload, qrtest::Modules& out) {
    return qrtest::zintSymbolModules(97, options, payload, out) && out.side >= 11 && out.side <= 17;
}

void Projection::apply(double u, double v, double& x, double& y) const { synthdraw::projectPoint(h, u, v, x, y); }

// The inverse is the adjugate divided by the determinant. out must be a different object, because
// h is read again for the determinant after out.h has been written. On false, out holds the
// undivided adjugate.
bool Projection::invert(Projection& out) const {
    const double* a = h;
    double* r = out.h;
    synthdraw::adjugate3x3(a, r);
    const double det = a[0] * r[0] + a[1] * r[3] + a[2] * r[6];
    if (std::fabs(det) < 1e-12) return false;
    for (double& v : out.h) v /= det;
    return true;
}

namespace {

// The projective map taking the unit square's corners (0,0), (1,0), (1,1), (0,1)
// to the four points.
Projection squareToQuad(const double x[4], const double y[4]) {
    Projection p;
    synthdraw::squareToQuad(x, y, p.h);
    return p;
}

}  // namespace

Projection makeProjection(int side, double px, double degrees, double perspective, int margin, int& width,
                          int& height) {
    // Corners of the symbol, rotated about the centre, then the far corners
    // pulled in by the perspective strength.
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double half = side * px / 2;
    const double ux[4] = {-half, half, half, -half}, uy[4] = {-half, -half, half, half};
    // The factors differ from corner to corner so that a non-zero strength gives a true
    // perspective quadrilateral and not just a smaller square.
    const double shrink[4] = {1.0, 1.0 - perspective, 1.0 - 1.2 * perspective, 1.0 - 0.4 * perspective};
    double x[4], y[4];
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (int k = 0; k < 4; ++k) {
        const double qx = ux[k] * shrink[k], qy = uy[k] * shrink[k];
        x[k] = c * qx - s * qy;
        y[k] = s * qx + c * qy;
        minX = std::min(minX, x[k]);
        maxX = std::max(maxX, x[k]);
        minY = std::min(minY, y[k]);
        maxY = std::max(maxY, y[k]);
    }
    const double pad = margin * px;
    for (int k = 0; k < 4; ++k) {
        x[k] += pad - minX;
        y[k] += pad - minY;
    }
    // Side 11 at 4 pixels per module, unrotated and with margin 2, spans 44 pixels plus 8 on
    // either side: 60 x 60.
    width = int(std::ceil(maxX - minX + 2 * pad));
    height = int(std::ceil(maxY - minY + 2 * pad));
    Projection unit = squareToQuad(x, y);
    // Module coordinates (0..side) to the unit square.
    Projection p;
    // Dividing the first two columns by side has the effect of scaling both input coordinates by 1
    // / side; the constant column stays as it is.
    for (int r = 0; r < 3; ++r) {
        p.h[r * 3 + 0] = unit.h[r * 3 + 0] / side;
        p.h[r * 3 + 1] = unit.h[r * 3 + 1] / side;
        p.h[r * 3 + 2] = unit.h[r * 3 + 2];
    }
    return p;
}

testsupport::GrayImage renderSymbol(const qrtest::Modules& m, const Projection& p, int width, int height) {
    Projection inv;
    testsupport::GrayImage img;
    img.width = width;
    img.height = height;
    img.pixels.assign(size_t(width) * height, 255);
    // A projection that cannot be inverted yields an all-light image, not an error.
    if (!p.invert(inv)) return img;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int dark = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double u, v;
                    inv.apply(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4, u, v);
                    // floor, not truncation: a point at -0.3 would otherwise fall into module 0
                    // and widen the symbol's edge.
                    const int col = int(std::floor(u)), row = int(std::floor(v));
                    if (row >= 0 && col >= 0 && row < m.side && col < m.side && m.dark(row, col)) ++dark;
                }
            // At least 9 of the 16 samples must be dark; an even split becomes light.
            img.at(x, y) = dark * 2 > 16 ? 0 : 255;
        }
    return img;
}

std::vector<uint8_t> sampleModules(const testsupport::GrayImage& img, const double xIn[4], const double yIn[4],
                                   int side) {
    double x[4], y[4];
    for (int k = 0; k < 4; ++k) {
        x[k] = xIn[k];
        y[k] = yIn[k];
    }
    // Reading order: corner 1 along the first row (clockwise in image
    // coordinates, y downward).
    const double cross = (x[1] - x[0]) * (y[3] - y[0]) - (y[1] - y[0]) * (x[3] - x[0]);
    // A negative sign means the corners run the other way round, which would sample the symbol
    // transposed. Swapping corners 1 and 3 keeps corner 0 at the finder.
    if (cross < 0) {
        std::swap(x[1], x[3]);
        std::swap(y[1], y[3]);
    }
    const Projection p = squareToQuad(x, y);
    std::vector<uint8_t> out(size_t(side) * side, 0);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            double px, py;
            p.apply((j + 0.5) / side, (i + 0.5) / side, px, py);
            const int xi = int(std::floor(px + 0.5)), yi = int(std::floor(py + 0.5));
            // Module centres that fall outside the image stay light, and the caller is not told.
            if (xi < 0 || yi < 0 || xi >= img.width || yi >= img.height) continue;
            out[size_t(i) * side + j] = img.at(xi, yi) < 128 ? 1 : 0;
        }
    return out;
}

MicroRead readMicroQr(const testsupport::GrayImage& binary) {
    MicroRead r;
    if (binary.width <= 0 || binary.height <= 0) return r;
    // The matrix is built on a mutable pointer while the argument is const, hence the copy; it
    // must outlive the detector calls.
    std::vector<uint8_t> pixels(binary.pixels);
    qor::matrix<uint8_t> image(binary.height, binary.width, pixels.data());
    MicroQRPatternsDetector detector;
    r.detected = detector.detectMicroQR(image, nullptr);
    if (!r.detected) return r;
    // Uses the same detector object that has just run the detection. A side of 0 means no frame
    // was fitted, and the result then keeps detected set with decoded false, which shows the stage
    // that failed.
    r.side = detector.fitMicroQRFrame(image, r.corners);
    if (r.side == 0) return r;
    double x[4], y[4];
    for (int k = 0; k < 4; ++k) {
        // The corners come as four x values followed by four y values.
        x[k] = r.corners[k];
        y[k] = r.corners[4 + k];
    }
    const std::vector<uint8_t> modules = sampleModules(binary, x, y, r.side);
    MicroQRDecoder decoder;
    r.decoded = decoder.decodeMicroQR(modules.data(), r.side);
    if (r.decoded) {
        r.text = decoder.getText();
        r.symbolNumber = decoder.symbolNumber;
    }
    return r;
}

// A failed write, a non-zero exit status and output without a text line all give "", so callers
// cannot tell them apart.
std::string zxingMicroText(const testsupport::GrayImage& img, const std::string& name) {
    const std::string path = testsupport::tempPath(name + ".pgm");
    if (!testsupport::writePgm(path, img)) return "";
    std::string out;
    if (testsupport::runCommand("ZXingReader -format MicroQRCode " + testsupport::shellQuote(path) + " 2>/dev/null",
                                &out) != 0)
        return "";
    // The line `Text:       "..."` holds the text in UTF-8 between the outer quotes.
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 5, "Text:") != 0) continue;
        // Searching from both ends keeps quotes inside the text. With a single quote on the line
        // both positions coincide, and the line is skipped.
        const size_t a = line.find('"'), b = line.rfind('"');
        if (a != std::string::npos && b > a) return line.substr(a + 1, b - a - 1);
    }
    return "";
}

}  // namespace mqrtest
