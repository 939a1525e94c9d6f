/*
 * Turns payload text into grey test frames and reads regions of them back. zintLinear and
 * qrencodeSymbol run the external encoders and parse their text output into a grid of dark and
 * light modules, with zero columns meaning failure. Frame::place paints such grids onto a float
 * canvas and returns their outlines, and Frame::finish then blurs, adds noise and rounds to 8
 * bits. outlineBox and regionHolds compare those outlines with the finder's regions, while
 * readLinear runs the linear reader on a region's crop.
 */
#include "region_test_helpers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "LinearCodeDetector.h"
#include "support/synth_drawing.h"
#include "support/test_support.h"

namespace regiontest {

namespace {

// The serial gives each call in the process its own file name. An empty return means the file
// could not be opened or written, which the callers turn into an empty symbol.
std::string payloadFile(const std::string& payload) {
    static int serial = 0;
    const std::string path = testsupport::tempPath("region_payload_" + std::to_string(++serial) + ".txt");
    std::ofstream out(path, std::ios::binary);
    out.write(payload.data(), std::streamsize(payload.size()));
    return out ? path : std::string();
}

}  // namespace

Modules zintLinear(int symbology, const std::string& data, int barRows) {
    Modules m;
    const std::string path = payloadFile(data);
    std::string output;
    if (path.empty() || testsupport::runCommand("zint -b " + std::to_string(symbology) + " --dump -i " +
                                                    testsupport::shellQuote(path) + " 2>/dev/null",
                                                &output) != 0)
        return m;
    std::istringstream lines(output);
    std::string line;
    if (!std::getline(lines, line)) return m;
    std::vector<uint8_t> row;
    // Each hex digit holds four modules, highest bit first, so 'A' gives dark, light, dark, light.
    // Other characters on the line are skipped.
    for (char c : line) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        for (int b = 3; b >= 0; --b) row.push_back(uint8_t(v >> b & 1));
    }
    while (!row.empty() && !row.back()) row.pop_back();  // padding bits after the last bar
    if (row.empty()) return m;
    m.cols = int(row.size());
    m.rows = barRows;
    // A linear symbol is the same in every row, so the one decoded row is repeated, row after row,
    // to give the bars their height.
    for (int r = 0; r < barRows; ++r) m.dark.insert(m.dark.end(), row.begin(), row.end());
    return m;
}

Modules qrencodeSymbol(const std::string& text) {
    Modules m;
    const std::string path = payloadFile(text);
    std::string output;
    if (path.empty() || testsupport::runCommand("qrencode -t ASCII -m 0 -l M -r " + testsupport::shellQuote(path) +
                                                    " -o - 2>/dev/null",
                                                &output) != 0)
        return m;
    std::istringstream in(output);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(in, line))
        if (!line.empty()) rows.push_back(line);
    const int side = int(rows.size());
    // 21 modules is the side of the smallest QR symbol, so shorter output is no symbol.
    if (side < 21) return m;
    // A module is printed two characters wide, so 21 rows need 42 characters each. This also keeps
    // the 2 * c index below inside every row.
    for (const std::string& r : rows)
        if (int(r.size()) != 2 * side) return m;
    m.cols = m.rows = side;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) m.dark.push_back(rows[size_t(r)][size_t(2 * c)] == '#' ? 1 : 0);
    return m;
}

// Grey values stay float until finish, so partly covered edge pixels are not rounded before the
// blur.
Frame::Frame(int width, int height, float background)
    : width_(width), height_(height), gray_(size_t(width) * height, background) {}

// Paints the symbol with its quiet zone, turned about its centre, over what is already there;
// parts beyond the frame are clipped. The returned corners leave the quiet zone out.
std::vector<Point2f> Frame::place(const Modules& symbol, const Placement& where) {
    const double a = double(where.angleDegrees) * M_PI / 180.0;
    const double m = where.moduleSize, q = where.quietModules;
    // Module coordinates (u, v), u along the symbol's columns, to frame pixels.
    auto toFrame = [&](double u, double v, double& x, double& y) {
        const double du = (u - symbol.cols / 2.0) * m, dv = (v - symbol.rows / 2.0) * m;
        x = where.centreX + du * std::cos(a) - dv * std::sin(a);
        y = where.centreY + du * std::sin(a) + dv * std::cos(a);
    };
    double xs[4], ys[4];
    toFrame(-q, -q, xs[0], ys[0]);
    toFrame(symbol.cols + q, -q, xs[1], ys[1]);
    toFrame(symbol.cols + q, symbol.rows + q, xs[2], ys[2]);
    toFrame(-q, symbol.rows + q, xs[3], ys[3]);
    double h[9], inv[9];
    synthdraw::squareToQuad(xs, ys, h);
    // The adjugate is the inverse up to a factor, which does not matter to a projective map. It
    // takes frame pixels back to the unit square.
    synthdraw::adjugate3x3(h, inv);
    const double spanU = symbol.cols + 2 * q, spanV = symbol.rows + 2 * q;
    const int x0 = std::max(0, int(std::floor(*std::min_element(xs, xs + 4))));
    const int x1 = std::min(width_ - 1, int(std::ceil(*std::max_element(xs, xs + 4))));
    const int y0 = std::max(0, int(std::floor(*std::min_element(ys, ys + 4))));
    const int y1 = std::min(height_ - 1, int(std::ceil(*std::max_element(ys, ys + 4))));
    constexpr int kSub = 4;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            double sum = 0.0;
            int inside = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    double s, t;
                    synthdraw::projectPoint(inv, x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub, s, t);
                    if (s < 0.0 || s >= 1.0 || t < 0.0 || t >= 1.0) continue;
                    ++inside;
                    // With 20 columns and a quiet zone of 4 the span is 28, so s = 0.5 falls on
                    // column 10 and s = 0.1 on -2, which is quiet zone and painted light.
                    const int c = int(std::floor(s * spanU - q)), r = int(std::floor(t * spanV - q));
                    const bool dark = c >= 0 && c < symbol.cols && r >= 0 && r < symbol.rows && symbol.at(c, r);
                    sum += dark ? 35.0 : 225.0;
                }
            }
            if (!inside) continue;
            float& g = gray_[size_t(y) * width_ + x];
            // Samples outside the symbol keep the old grey: 8 of 16 inside on dark modules over
            // 225 give (8 * 35 + 8 * 225) / 16 = 130.
            g = float((sum + g * (kSub * kSub - inside)) / (kSub * kSub));
        }
    }
    std::vector<Point2f> outline(4);
    const double us[4] = {0.0, double(symbol.cols), double(symbol.cols), 0.0};
    const double vs[4] = {0.0, 0.0, double(symbol.rows), double(symbol.rows)};
    for (int k = 0; k < 4; ++k) {
        double x, y;
        toFrame(us[k], vs[k], x, y);
        outline[size_t(k)] = Point2f{float(x), float(y)};
    }
    return outline;
}

// Works on a copy, so the canvas is unchanged. Noise is added after the blur, which would
// otherwise smooth it, and the seed makes it repeatable.
ImagePtr Frame::finish(float blur, float noise, uint32_t seed) const {
    std::vector<float> g = gray_;
    synthdraw::gaussianBlur(g, width_, height_, blur);
    std::mt19937 rng(seed);
    // The distribution needs a positive deviation; the 1.0 is never drawn from when noise is zero.
    std::normal_distribution<float> n(0.0f, noise > 0.0f ? noise : 1.0f);
    std::vector<uint8_t> bytes(g.size());
    for (size_t i = 0; i < g.size(); ++i) {
        const float v = g[i] + (noise > 0.0f ? n(rng) : 0.0f);
        // Clamped before the cast, as converting a float outside 0 to 255 would be undefined.
        bytes[i] = uint8_t(std::min(255.0f, std::max(0.0f, std::round(v))));
    }
    return createImage(bytes.data(), uint16_t(width_), uint16_t(height_), media::FORMAT_GRAY8);
}

// Rounds outward, so x from 10.3 to 50.2 becomes 10 to 51. The outline must have at least one
// point.
Rect16 outlineBox(const std::vector<Point2f>& outline) {
    float x0 = outline[0].x, x1 = x0, y0 = outline[0].y, y1 = y0;
    for (const Point2f& p : outline) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Rect16(int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1)), int(std::ceil(y1)));
}

// Each side may fall short by slack pixels: with a slack of 3, a box starting at 100 is held by a
// region starting at 103.
bool regionHolds(const CandidateRegion& region, const Rect16& box, int slack) {
    const Rect16 b = region.boundingBox();
    return b.x0 <= box.x0 + slack && b.y0 <= box.y0 + slack && b.x1 >= box.x1 - slack && b.y1 >= box.y1 - slack;
}

// The region is taken by value, so analysing it here leaves the caller's unanalysed. The finder's
// scale of -1 triggers the analysis; a region already analysed keeps its scale and direction.
LinearRead readLinear(CandidateRegion region, const Image& frame, const Rect16& searchRect) {
    LinearRead out;
    if (region.scale < 0.001f && !region.analyse(frame, searchRect)) return out;
    const ImagePtr crop = region.crop(frame);
    if (!crop) return out;
    const int w = crop->width(), h = crop->height();
    const qor::matrix<uint8_t> view(h, w, const_cast<uint8_t*>(crop->data()));
    // Corners of the whole crop as x, y pairs: bottom left, top left, top right, bottom right.
    float quad[8] = {0.0f, float(h), 0.0f, 0.0f, float(w), 0.0f, float(w), float(h)};
    LinearCodeDetector reader(0);
    if (!reader.process(view, region.direction, quad, nullptr, region.contrast) || reader.bestIndex < 0) return out;
    out.ok = true;
    out.text = reader.results[reader.bestIndex].text;
    return out;
}

ImagePtr uniformImage(int width, int height, uint8_t value) {
    std::vector<uint8_t> bytes(size_t(width) * height, value);
    return createImage(bytes.data(), uint16_t(width), uint16_t(height), media::FORMAT_GRAY8);
}

}  // namespace regiontest
