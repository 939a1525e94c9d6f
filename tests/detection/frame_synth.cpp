/*
 * Makes test images of barcodes whose geometry is known exactly. The three symbol readers run a
 * command-line encoder and turn its output into a row-major grid of dark and light modules; they
 * write the result only on success. Rendering places a grid in the image by a 3 x 3 projective
 * map, samples it through the inverse map, then blurs the frame and adds noise. The forward map
 * and the projected corners are kept as the truth that the corner distances at the end measure
 * against. Two coordinate systems meet here: pixel-centre ones, with the first pixel's centre at
 * 0, and continuous ones, where it lies at 0.5.
 */
#include "frame_synth.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "support/synth_drawing.h"
#include "support/test_support.h"

namespace detsynth {

// The data travels through a file, so it needs no shell quoting, while options goes into the
// command as it stands and may hold several arguments. The counter gives successive calls
// different file names.
bool zintSymbol(int symbology, const std::string& options, const std::string& data, Symbol& out) {
    static int serial = 0;
    const std::string file = testsupport::tempPath("detsynth_" + std::to_string(++serial) + ".txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before zint opens it.
    std::ofstream(file, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    std::string dump;
    const std::string cmd = "zint -b " + std::to_string(symbology) + " --dump " + options + " -i " +
                            testsupport::shellQuote(file) + " 2>/dev/null";
    if (testsupport::runCommand(cmd, &dump) != 0) return false;
    std::vector<std::vector<uint8_t>> rows;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        std::vector<uint8_t> row;
        for (char ch : line) {
            if (!std::isxdigit(static_cast<unsigned char>(ch))) continue;
            const int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
            // A hex digit holds four modules, the leftmost in the highest bit: B gives 1, 0, 1, 1.
            for (int bit = 3; bit >= 0; --bit) row.push_back(uint8_t((v >> bit) & 1));
        }
        if (!row.empty()) rows.push_back(row);
    }
    if (rows.empty()) return false;
    Symbol s;
    const bool matrix = symbology == 58 || symbology == 97 || symbology == 71;
    if (rows.size() == 1 || !matrix) {
        // Linear: the first row from its first to its last bar.
        const std::vector<uint8_t>& r = rows[0];
        // base() of the reverse search points one past the last bar. The digits 1A are 0001 1010,
        // so first is 3, last is 7 and four modules 1101 remain. In a row without bars first is
        // the end and last the beginning, which the next test refuses.
        const auto first = std::find(r.begin(), r.end(), 1);
        const auto last = std::find(r.rbegin(), r.rend(), 1).base();
        if (first >= last) return false;
        s.cols = int(last - first);
        s.rows = 1;
        s.dark.assign(first, last);
    } else {
        s.rows = int(rows.size());
        // A symbol of 21 rows arrives with 24 bits a row, six digits, and the surplus three are
        // cut off by this width.
        s.cols = s.rows;  // square symbols: the dump pads each row to whole digits
        if (symbology == 71) {
            // DataMatrix, also rectangular: the columns end at the last dark
            // module of the second row (the right clock track starts light).
            if (rows.size() < 2) return false;
            const auto lastDark = std::find(rows[1].rbegin(), rows[1].rend(), 1);
            if (lastDark == rows[1].rend()) return false;
            // The distance from a reverse iterator to rend() is the element's index plus one: a
            // last dark module at index 17 gives 18 columns.
            s.cols = int(rows[1].rend() - lastDark);
        }
        for (const auto& r : rows)
            for (int c = 0; c < s.cols; ++c) s.dark.push_back(c < int(r.size()) ? r[size_t(c)] : 0);
    }
    out = s;
    return true;
}

// Half the image width over the tangent of half the horizontal view angle; dividing by 360 instead
// of 180 does the halving. 90 degrees at a width of 640 gives 320 pixels.
double focalPixels(double fovDegrees, int width) { return 0.5 * width / std::tan(fovDegrees * M_PI / 360.0); }

// Accepts only a square grid with lines of equal length, so stray text in the output fails instead
// of shifting modules. A symbol of 21 modules is 21 lines of 42 characters; the first character of
// each pair decides.
bool qrencodeSymbol(const std::string& data, int version, char level, Symbol& out) {
    // ASCII output without margin: two characters a module, '#' dark.
    std::string text;
    const std::string cmd = "qrencode -t ASCII -m 0 -v " + std::to_string(version) + " -l " + std::string(1, level) +
                            " " + testsupport::shellQuote(data) + " 2>/dev/null";
    if (testsupport::runCommand(cmd, &text) != 0) return false;
    Symbol s;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const int cols = int(line.size() / 2);
        if (s.rows > 0 && cols != s.cols) return false;
        s.cols = cols;
        for (int c = 0; c < cols; ++c) s.dark.push_back(line[size_t(2 * c)] == '#' ? 1 : 0);
        ++s.rows;
    }
    if (s.rows == 0 || s.rows != s.cols) return false;
    out = s;
    return true;
}

bool dmtxwriteSymbol(const std::string& data, const std::string& size, Symbol& out) {
    // A PBM of one pixel a module with a margin of one.
    static int serial = 0;
    const std::string file = testsupport::tempPath("detsynth_dm_" + std::to_string(++serial) + ".pbm");
    // printf %s adds no newline that would become part of the encoded data. The status of the
    // pipeline is that of dmtxwrite, its last command.
    const std::string cmd = "printf %s " + testsupport::shellQuote(data) + " | dmtxwrite -d 1 -m 1 -s " +
                            testsupport::shellQuote(size) + " -o " + testsupport::shellQuote(file) + " 2>/dev/null";
    if (testsupport::runCommand(cmd) != 0) return false;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    if (!(in >> magic >> w >> h) || magic != "P4" || w < 3 || h < 3) return false;
    // Exactly one whitespace byte separates the header from the binary rows; skipping more could
    // swallow pixel data that looks like whitespace.
    in.get();
    // Rows are padded to whole bytes, leftmost pixel in the highest bit. With w = 12 a row takes 2
    // bytes, and column 9 is bit 6 of the second.
    const int rowBytes = (w + 7) / 8;
    std::vector<uint8_t> bits(size_t(rowBytes) * h);
    if (!in.read(reinterpret_cast<char*>(bits.data()), std::streamsize(bits.size()))) return false;
    Symbol s;
    s.cols = w - 2;
    s.rows = h - 2;
    for (int r = 1; r < h - 1; ++r)
        for (int c = 1; c < w - 1; ++c) s.dark.push_back((bits[size_t(r) * rowBytes + c / 8] >> (7 - c % 8)) & 1);
    out = s;
    return true;
}

// Depends on h, which renderScene fills only in the records it returns through placed; renderFrame
// copies it into the frame itself.
void Frame8::project(double u, double v, double& x, double& y) const { synthdraw::projectPoint(h, u, v, x, y); }

namespace {

// The placed symbol's map from the module grid to pixel-centre coordinates
// (into f.h, the corners and the module size) and the inverse map from
// continuous image coordinates to the grid (into back).
// The module grid seen by the pinhole camera of the placement: the map from
// the grid to pixel-centre coordinates (row-major, column vectors).
void cameraMap(const Symbol& s, const Placement& p, double rows, int width, int height, double hm[9]) {
    const double f = focalPixels(p.fovDegrees, width);
    const double a = p.angleDegrees * M_PI / 180.0, t = p.tiltDegrees * M_PI / 180.0;
    const double b = p.tiltAxisDegrees * M_PI / 180.0;
    // Tilt about the unit axis (cos b, sin b, 0) (Rodrigues), after the turn about the normal.
    const double kx = std::cos(b), ky = std::sin(b), ct = std::cos(t), st = std::sin(t);
    const double tilt[9] = {ct + kx * kx * (1 - ct), kx * ky * (1 - ct), ky * st,
                            kx * ky * (1 - ct),      ct + ky * ky * (1 - ct), -kx * st,
                            -ky * st,                kx * st,               ct};
    const double turn[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    double r[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[3 * i + j] += tilt[3 * i + k] * turn[3 * k + j];
    // One world unit per module; the centre at depth f / modulePixels on the
    // ray through (centreX, centreY).
    const double cx = 0.5 * width, cy = 0.5 * height, depth = f / p.modulePixels;
    // Chosen so that K sends the symbol's centre back to (centreX, centreY). With f = 600 and 3
    // pixels a module the depth is 200, and one unit there spans 600 / 200 = 3 pixels. Under a
    // tilt this scale holds only at the centre, since nearer modules grow and farther ones shrink.
    const double t0 = (p.centreX - cx) * depth / f, t1 = (p.centreY - cy) * depth / f;
    // Camera point of grid (u, v): r1 (u - cols / 2) + r2 (v - rows / 2) + (t0, t1, depth).
    const double c0 = -0.5 * s.cols, c1 = -0.5 * rows;
    // The grid lies in the plane z = 0, so the third column of the rotation drops out and the
    // translation takes its place. That leaves a 3 x 3 map from (u, v, 1).
    const double cam[9] = {r[0], r[1], r[0] * c0 + r[1] * c1 + t0,  //
                           r[3], r[4], r[3] * c0 + r[4] * c1 + t1,  //
                           r[6], r[7], r[6] * c0 + r[7] * c1 + depth};
    const double K[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
    std::fill(hm, hm + 9, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) hm[3 * i + j] += K[3 * i + k] * cam[3 * k + j];
}

// Fills the map, corners and module size of f, and the inverse map in back. A positive field of
// view selects the camera, which draws no random numbers; otherwise the corners of a turned
// rectangle are jittered. That path takes eight numbers from rng even when perspective is 0, so
// changing perspective does not shift the noise drawn later from the same generator.
void placeSymbol(const Symbol& s, const Placement& p, double rows, int width, int height, std::mt19937& rng,
                 Frame8& f, double back[9]) {
    if (p.fovDegrees > 0.0f) {
        cameraMap(s, p, rows, width, height, f.h);
        // Continuous image coordinates are pixel-centre ones plus one half.
        const double unshift[9] = {1, 0, 0.5, 0, 1, 0.5, 0, 0, 1};
        double m[9] = {};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k) m[3 * r + c] += unshift[3 * r + k] * f.h[3 * k + c];
        // The adjugate is the inverse times the determinant. A projective map is unchanged by a
        // common factor, so no division is needed.
        synthdraw::adjugate3x3(m, back);
        // Corner order is (0, 0), (cols, 0), (cols, rows), (0, rows) in the grid, in both
        // branches; orderedCornerDistance relies on it.
        const double cu[4] = {0, double(s.cols), double(s.cols), 0}, cv[4] = {0, 0, rows, rows};
        for (int k = 0; k < 4; ++k) f.project(cu[k], cv[k], f.cornerX[k], f.cornerY[k]);
        f.modulePixels = p.modulePixels;
        return;
    }
    const double w = s.cols * p.modulePixels, hh = rows * p.modulePixels;
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    const double a = p.angleDegrees * M_PI / 180.0, ca = std::cos(a), sa = std::sin(a);
    const double unit[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    double qx[4], qy[4];
    const double size = std::max(w, hh);
    for (int k = 0; k < 4; ++k) {
        // perspective is a share of the longer side: at 0.05 and 100 pixels a corner moves by up
        // to 5 pixels along each axis of the symbol, before the turn.
        const double x = unit[k][0] * w + jitter(rng) * p.perspective * size;
        const double y = unit[k][1] * hh + jitter(rng) * p.perspective * size;
        qx[k] = p.centreX + ca * x - sa * y;
        qy[k] = p.centreY + sa * x + ca * y;
    }
    // Unit square -> continuous image coordinates, then module grid -> image.
    double sq[9];
    synthdraw::squareToQuad(qx, qy, sq);
    const double toUnit[9] = {1.0 / s.cols, 0, 0, 0, 1.0 / rows, 0, 0, 0, 1};
    double m[9] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[3 * r + c] += sq[3 * r + k] * toUnit[3 * k + c];
    // Pixel-centre coordinates: continuous minus one half.
    const double shift[9] = {1, 0, -0.5, 0, 1, -0.5, 0, 0, 1};
    double hm[9] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) hm[3 * r + c] += shift[3 * r + k] * m[3 * k + c];
    std::copy(hm, hm + 9, f.h);
    synthdraw::adjugate3x3(m, back);
    const double cu[4] = {0, double(s.cols), double(s.cols), 0}, cv[4] = {0, 0, rows, rows};
    for (int k = 0; k < 4; ++k) f.project(cu[k], cv[k], f.cornerX[k], f.cornerY[k]);
    f.modulePixels = p.modulePixels;
}

}  // namespace

// Renders a scene of one symbol and copies its geometry into the frame field by field, because the
// record holds no pixels and assigning it whole would lose the image.
Frame8 renderFrame(const Symbol& s, const Placement& p, int width, int height) {
    std::vector<Frame8> placed;
    Frame8 f = renderScene({{s, p}}, width, height, &placed);
    std::copy(placed[0].h, placed[0].h + 9, f.h);
    std::copy(placed[0].cornerX, placed[0].cornerX + 4, f.cornerX);
    std::copy(placed[0].cornerY, placed[0].cornerY + 4, f.cornerY);
    f.modulePixels = placed[0].modulePixels;
    return f;
}

// Symbols are painted in scene order, so a later one with its quiet zone covers an earlier one
// where they overlap. Seed, blur and noise come from the first placement and apply to the whole
// frame. An empty scene returns a frame without pixels and leaves placed untouched.
Frame8 renderScene(const std::vector<std::pair<Symbol, Placement>>& scene, int width, int height,
                   std::vector<Frame8>* placed) {
    Frame8 f;
    f.width = width;
    f.height = height;
    if (scene.empty()) return f;
    const Placement& first = scene[0].second;
    std::mt19937 rng(first.seed);
    std::vector<float> grey(size_t(width) * height, 190.0f);
    std::vector<Frame8> records;
    for (const auto& [s, p] : scene) {
        const bool linear = s.rows == 1;
        // Bar height counts in modules. Without one given it is a third of the width but at least
        // 10: 95 columns give about 31.7, 21 columns give 10.
        const double rows = linear ? (p.barHeight > 0.0f ? p.barHeight : std::max(10.0, s.cols / 3.0)) : s.rows;
        Frame8 one;
        double back[9];
        placeSymbol(s, p, rows, width, height, rng, one, back);
        records.push_back(one);
        // With lightOnDark the quiet zone turns dark along with the light modules, as both are
        // painted with the value in light.
        const float dark = p.lightOnDark ? 215.0f : 35.0f, light = p.lightOnDark ? 35.0f : 215.0f;
        // The quiet zone (four modules, ten for linear codes) is light.
        const double q = linear ? 10.0 : 4.0;
        // The pixels the symbol and its quiet zone can cover.
        double x0 = width, y0 = height, x1 = 0, y1 = 0;
        const double cu[4] = {-q, s.cols + q, s.cols + q, -q}, cv[4] = {-q, -q, rows + q, rows + q};
        for (int k = 0; k < 4; ++k) {
            double x, y;
            one.project(cu[k], cv[k], x, y);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        const int N = 3;
        // The box comes from pixel-centre coordinates cut to integers, so it is widened to keep
        // partly covered pixels at the rim. An extent from 10.7 to 50.2 visits 8 to 52.
        for (int y = std::max(0, int(y0) - 2); y < std::min(height, int(y1) + 3); ++y)
            for (int x = std::max(0, int(x0) - 2); x < std::min(width, int(x1) + 3); ++x) {
                int hits = 0, inside = 0;
                for (int sy = 0; sy < N; ++sy)
                    for (int sx = 0; sx < N; ++sx) {
                        double u, v;
                        // Nine samples a pixel, at 1/6, 1/2 and 5/6 in each direction, in the
                        // continuous coordinates that back expects.
                        synthdraw::projectPoint(back, x + (sx + 0.5) / N, y + (sy + 0.5) / N, u, v);
                        if (u < -q || v < -q || u >= s.cols + q || v >= rows + q) continue;
                        ++inside;
                        const int c = int(std::floor(u)), r = linear ? 0 : int(std::floor(v));
                        // Tested before isDark is asked, so quiet zone samples never index outside
                        // the grid.
                        const bool onSymbol = u >= 0 && v >= 0 && u < s.cols && v < rows;
                        hits += onSymbol && s.isDark(r, c);
                    }
                if (inside == 0) continue;
                float& g = grey[size_t(y) * width + x];
                const float outside = float(N * N - inside) * g;
                // Averages the samples, letting the old grey show through where they miss the
                // quiet zone. With 6 inside, 3 of them dark, over grey 190: (3 * 35 + 3 * 215 + 3
                // * 190) / 9 = 146.7.
                g = (float(hits) * dark + float(inside - hits) * light + outside) / float(N * N);
            }
    }
    // Blur precedes noise; the other way round the noise would be smoothed too and neighbouring
    // pixels would no longer vary independently.
    synthdraw::gaussianBlur(grey, width, height, first.blurSigma);
    std::normal_distribution<float> noise(0.0f, first.noise);
    f.pixels.resize(grey.size());
    for (size_t i = 0; i < grey.size(); ++i) {
        const float v = grey[i] + (first.noise > 0.0f ? noise(rng) : 0.0f);
        // Clamped before the cast, since converting a float outside the range of uint8_t is
        // undefined.
        f.pixels[i] = uint8_t(std::min(255.0f, std::max(0.0f, std::round(v))));
    }
    if (placed) *placed = records;
    return f;
}

namespace {

// Takes the maximum (light) or minimum (dark) over a square of 2 * radius + 1 pixels, with
// coordinates clamped at the border. It reads f and writes a copy, so changed pixels do not feed
// their neighbours. At radius 1 a dark bar 3 pixels wide shrinks to 1 with light and widens to 5
// with dark. The pixels of f must already fill width x height.
Frame8 grown(const Frame8& f, int radius, bool light) {
    Frame8 out = f;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            uint8_t v = light ? 0 : 255;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int xx = std::min(std::max(x + dx, 0), f.width - 1);
                    const int yy = std::min(std::max(y + dy, 0), f.height - 1);
                    const uint8_t p = f.pixels[size_t(yy) * f.width + xx];
                    v = light ? std::max(v, p) : std::min(v, p);
                }
            out.pixels[size_t(y) * f.width + x] = v;
        }
    return out;
}

}  // namespace

Frame8 grownLight(const Frame8& f, int radius) { return grown(f, radius, true); }
Frame8 grownDark(const Frame8& f, int radius) { return grown(f, radius, false); }

// Matches each given corner to the nearest true one, in any order, and returns the largest of
// these distances. Several corners may pick the same true corner, so a collapsed quad shows only
// in distinct, which may be null.
double worstCornerDistance(const Frame8& f, const float qx[4], const float qy[4], bool* distinct) {
    double worst = 0.0;
    int used = 0;
    for (int k = 0; k < 4; ++k) {
        // A NaN coordinate never compares smaller, so best stays at 1e30 and the corner counts as
        // far off.
        double best = 1e30;
        int which = 0;
        for (int t = 0; t < 4; ++t) {
            const double d = std::hypot(qx[k] - f.cornerX[t], qy[k] - f.cornerY[t]);
            if (d < best) {
                best = d;
                which = t;
            }
        }
        used |= 1 << which;
        worst = std::max(worst, best);
    }
    // 15 has one bit set for each of the four true corners; the matches 0, 0, 2, 3 give only 13.
    if (distinct) *distinct = used == 15;
    return worst;
}

// Unlike worstCornerDistance this also checks the order: the given corners must start at (cols,
// rows) of the grid and go on to (0, rows), (0, 0) and (cols, 0). A quad that fits but is turned
// by half a turn gets a large distance here.
double orderedCornerDistance(const Frame8& f, const float qx[4], const float qy[4]) {
    const int truth[4] = {2, 3, 0, 1};
    double worst = 0.0;
    for (int k = 0; k < 4; ++k)
        worst = std::max(worst, std::hypot(qx[k] - f.cornerX[truth[k]], qy[k] - f.cornerY[truth[k]]));
    return worst;
}

}  // namespace detsynth
