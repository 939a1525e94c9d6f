/*
 * Renders a known symbol through a homography into a black-and-white image, then reads it back so
 * the detector can be checked end to end. drawSymbol keeps the map it drew with in the Scene,
 * which gives module positions to compare against. readScene runs the return path: findCenters
 * fills the correspondence grid, sampleThroughGrid turns grid and image into modules, and
 * decodeModules turns those into text. The Canvas methods bypass the homography and paint
 * axis-aligned patterns directly, and LogCapture searches recorded log lines.
 */
#include "qr_finder_helpers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "QRDecoder.h"
#include "support/synth_drawing.h"

namespace qrfind {

Point2f Homography::map(double x, double y) const {
    double u, v;
    synthdraw::projectPoint(h, x, y, u, v);
    return {float(u), float(v)};
}

Homography Homography::inverse() const {
    Homography r;
    // The adjugate is the inverse times the determinant; that common factor cancels in the
    // projective division, so it needs no rescaling.
    synthdraw::adjugate3x3(h, r.h);
    return r;
}

bool Homography::fromPoints(const Point2f src[4], const Point2f dst[4], Homography& out) {
    // Eight equations in h0..h7 with h8 = 1, solved by Gaussian elimination.
    double A[8][9];
    // Each point pair gives two rows, from u * (h6 x + h7 y + 1) = h0 x + h1 y + h2 and the same
    // equation for v, with the constant in column 8.
    for (int k = 0; k < 4; ++k) {
        const double x = src[k].x, y = src[k].y, u = dst[k].x, v = dst[k].y;
        const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(r0, r0 + 9, A[2 * k]);
        std::copy(r1, r1 + 9, A[2 * k + 1]);
    }
    for (int c = 0; c < 8; ++c) {
        int p = c;
        // Takes the largest remaining entry of the column as pivot, since the natural one is often
        // exactly zero, for example when a source point has x = 0.
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
        // A vanishing pivot means the points do not fix a map, as when three of them lie on a
        // line; out is still untouched here.
        if (std::fabs(A[p][c]) < 1e-12) return false;
        std::swap(A[p], A[c]);
        // Clears the column above the pivot as well as below, so the matrix ends up diagonal and
        // each unknown is a single division.
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < 9; ++k) A[r][k] -= f * A[c][k];
        }
    }
    for (int i = 0; i < 8; ++i) out.h[i] = A[i][8] / A[i][i];
    out.h[8] = 1;
    return true;
}

Point2f Scene::moduleCentre(double i, double j) const {
    // The map works in continuous coordinates, where pixel p has its centre at p + 0.5;
    // subtracting 0.5 gives coordinates in which that centre is p itself.
    const Point2f p = moduleToImage.map(j + 0.5, i + 0.5);
    return {p.x - 0.5f, p.y - 0.5f};
}

void Scene::region(Point2f out[4]) const { regionOf(0.0f, 0.0f, float(width), float(height), out); }

Scene drawSymbol(const qrtest::Modules& m, const Drawing& d) {
    const double q = d.quietZone, total = m.side + 2 * q;
    const double size = total * d.modulePixels;
    // Corners of the quiet-zone square, rotated about its centre and displaced.
    std::mt19937 rng(d.seed);
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    const double a = d.angleDegrees * M_PI / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    const double corners[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    Point2f src[4], dst[4];
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    double px[4], py[4];
    for (int k = 0; k < 4; ++k) {
        // The displacement is applied before the rotation, so one seed gives the same distorted
        // shape at every angle. Both draws happen even at zero perspective.
        const double x = corners[k][0] * size + jitter(rng) * d.perspective * size;
        const double y = corners[k][1] * size + jitter(rng) * d.perspective * size;
        px[k] = ca * x - sa * y;
        py[k] = sa * x + ca * y;
        minX = std::min(minX, px[k]);
        minY = std::min(minY, py[k]);
        maxX = std::max(maxX, px[k]);
        maxY = std::max(maxY, py[k]);
    }
    Scene s;
    // With 21 modules, a quiet zone of 4, 4 pixels per module and no rotation or perspective, the
    // square is 29 * 4 = 116 pixels wide and the image 116 + 2 * 12 = 140.
    s.width = int(std::ceil(maxX - minX)) + 2 * d.margin;
    s.height = int(std::ceil(maxY - minY)) + 2 * d.margin;
    for (int k = 0; k < 4; ++k) {
        // Module coordinates start at the symbol's own corner, so the quiet zone reaches from -q
        // to side + q.
        src[k] = {float(-q + (corners[k][0] + 0.5) * total), float(-q + (corners[k][1] + 0.5) * total)};
        dst[k] = {float(px[k] - minX + d.margin), float(py[k] - minY + d.margin)};
    }
    Homography::fromPoints(src, dst, s.moduleToImage);
    // Drawing goes from image to modules, so every pixel gets a value and perspective leaves no
    // holes.
    const Homography back = s.moduleToImage.inverse();

    // Light fraction of each pixel from 4 x 4 subsamples.
    std::vector<float> grey(size_t(s.width) * s.height);
    const int N = 4;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            int light = 0;
            for (int sy = 0; sy < N; ++sy)
                for (int sx = 0; sx < N; ++sx) {
                    const Point2f u = back.map(x + (sx + 0.5) / N, y + (sy + 0.5) / N);
                    // floor rather than a plain cast: -0.3 would truncate to 0 and smear the first
                    // row or column into the quiet zone.
                    const int col = int(std::floor(u.x)), row = int(std::floor(u.y));
                    const bool dark = col >= 0 && row >= 0 && col < m.side && row < m.side && m.dark(row, col);
                    light += !dark;
                }
            grey[size_t(y) * s.width + x] = 255.0f * float(light) / float(N * N);
        }
    synthdraw::gaussianBlur(grey, s.width, s.height, d.blurSigma);
    s.pixels.resize(grey.size());
    for (size_t i = 0; i < grey.size(); ++i) {
        // A pixel half covered, 8 of 16 subsamples light, has 127.5 before the blur; that value
        // counts as light.
        const bool light = grey[i] >= 127.5f;
        s.pixels[i] = (light != d.lightOnDark) ? 255 : 0;
    }
    return s;
}

std::vector<uint8_t> sampleThroughGrid(const qor::matrix<uint8_t>& image, const qor::matrix<Correspondence>& grid,
                                       int side, bool invert, float offset) {
    std::vector<uint8_t> out(size_t(side) * side, 255);
    const int R = grid.rows, C = grid.cols;
    if (R < 2 || C < 2) return out;
    auto valid = [&](int r, int c) { return grid(r, c).image.x >= 0.0f && grid(r, c).image.y >= 0.0f; };
    auto mapOf = [&](int r0, int c0, int r1, int c1, Homography& h) {
        // Corners go round the square, not row by row, but any order works as long as src and dst
        // share it. All four cells need a real image point, which the caller of this lambda has to
        // ensure.
        const Correspondence* cells[4] = {&grid(r0, c0), &grid(r0, c1), &grid(r1, c1), &grid(r1, c0)};
        Point2f src[4], dst[4];
        for (int k = 0; k < 4; ++k) {
            src[k] = {cells[k]->model.x, cells[k]->model.y};
            dst[k] = {cells[k]->image.x, cells[k]->image.y};
        }
        return Homography::fromPoints(src, dst, h);
    };
    auto sampleRect = [&](const Homography& h, int i0, int i1, int j0, int j1) {
        for (int i = std::max(i0, 0); i < std::min(i1, side); ++i)
            for (int j = std::max(j0, 0); j < std::min(j1, side); ++j) {
                const Point2f p = h.map(j + offset, i + offset);  // module (i, j) is centred at (j, i)
                // Rounds to the nearest pixel centre. A point outside the image keeps 255, which
                // invert then turns into 0.
                const int x = int(std::floor(p.x + 0.5f)), y = int(std::floor(p.y + 0.5f));
                uint8_t v = 255;
                if (x >= 0 && y >= 0 && x < image.cols && y < image.rows) v = image(y, x) >= 128 ? 255 : 0;
                out[size_t(i) * side + j] = invert ? uint8_t(255 - v) : v;
            }
    };
    Homography whole;
    if (!mapOf(0, 0, R - 1, C - 1, whole)) return out;
    // This first pass gives every module a value; the per-square maps below overwrite it where
    // they can, and squares with a missing point keep it.
    sampleRect(whole, 0, side, 0, side);
    if (R == 2 && C == 2) return out;
    for (int r = 0; r + 1 < R; ++r)
        for (int c = 0; c + 1 < C; ++c) {
            if (!valid(r, c) || !valid(r, c + 1) || !valid(r + 1, c) || !valid(r + 1, c + 1)) continue;
            Homography h;
            if (!mapOf(r, c, r + 1, c + 1, h)) continue;
            // The module rectangle of the square; border squares reach the border.
            const int j0 = c == 0 ? 0 : int(std::ceil(grid(r, c).model.x));
            const int i0 = r == 0 ? 0 : int(std::ceil(grid(r, c).model.y));
            const int j1 = c + 2 == C ? side : int(std::ceil(grid(r, c + 1).model.x));
            const int i1 = r + 2 == R ? side : int(std::ceil(grid(r + 1, c).model.y));
            sampleRect(h, i0, i1, j0, j1);
        }
    return out;
}

std::string decodeModules(const std::vector<uint8_t>& modules, int side, int* status, int* version) {
    auto dec = std::make_unique<QRDecoder>();
    // Status 0 is success. The text is copied into a string because the decoder is destroyed on
    // return.
    const int rc = dec->decodeQR(modules.data(), side);
    if (status) *status = rc;
    if (version) *version = dec->getVersion();
    return rc == 0 ? std::string(dec->text()) : std::string();
}

int searchImage(QRPatternsDetector& det, const qor::matrix<uint8_t>& image, qor::matrix<Correspondence>& grid,
                const Point16* seed) {
    Point2f region[4];
    regionOf(0.0f, 0.0f, float(image.cols), float(image.rows), region);
    return det.findCenters(image, region, grid, seed);
}

ReadResult readScene(QRPatternsDetector& det, Scene& scene, const Point16* seed) {
    ReadResult r;
    qor::matrix<uint8_t> img = scene.view();
    qor::matrix<Correspondence> grid;
    r.side = searchImage(det, img, grid, seed);
    // Without a side there is nothing to sample, and the result keeps its initial status of 1 and
    // empty text.
    if (!r.side) return r;
    // centreBrightness is read after the search, which has to run first. Light finder centres mean
    // a light-on-dark symbol, and inverting gives the decoder dark modules as 0 either way.
    const std::vector<uint8_t> modules = sampleThroughGrid(img, grid, r.side, det.centreBrightness() >= 128);
    r.text = decodeModules(modules, r.side, &r.status);
    return r;
}

bool qrencodeSymbol(int version, char level, const std::string& text, qrtest::Modules& out) {
    return qrtest::qrencodeModules(std::string("-8 -v ") + std::to_string(version) + " -l " + level, text, out);
}

}  // namespace qrfind

namespace qrfind {

bool LogCapture::has(const std::string& level, const std::string& text) const {
    // The bar is part of the comparison, so "WARN" does not match a "WARNING|" record. The size
    // test comes before the subtraction, which would wrap around for a record shorter than text.
    for (const std::string& r : records)
        if (r.compare(0, level.size() + 1, level + "|") == 0 && r.size() >= text.size() &&
            r.compare(r.size() - text.size(), text.size(), text) == 0)
            return true;
    return false;
}

}  // namespace qrfind

namespace qrfind {

void Canvas::fill(int x0, int y0, int x1, int y1, uint8_t v) {
    // Clipping lets patterns hang over the edge of the canvas; an empty or reversed range paints
    // nothing.
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) at(x, y) = v;
}

// Paints full squares from the largest to the smallest, each covering the middle of the one
// before, so the order matters. Widths {2, 2, 6} give a total of 4 + 4 + 6 = 14 and squares of 14,
// 10 and 6 pixels at insets 0, 2 and 4. widths must not be empty.
void Canvas::rings(int x, int y, const std::vector<int>& widths, uint8_t outer) {
    int total = 0;
    for (size_t k = 0; k + 1 < widths.size(); ++k) total += 2 * widths[k];
    total += widths.back();
    int inset = 0;
    uint8_t colour = outer;
    for (size_t k = 0; k < widths.size(); ++k) {
        fill(x + inset, y + inset, x + total - inset, y + total - inset, colour);
        inset += widths[k];
        colour = uint8_t(255 - colour);
    }
}

void Canvas::region(Point2f out[4]) const { regionOf(0.0f, 0.0f, float(width), float(height), out); }

// The order is bottom-left, top-left, top-right, bottom-right with y pointing down, which differs
// from the top-left start used for the corners in drawSymbol.
void regionOf(float x0, float y0, float x1, float y1, Point2f out[4]) {
    out[0] = {x0, y1};
    out[1] = {x0, y0};
    out[2] = {x1, y0};
    out[3] = {x1, y1};
}

}  // namespace qrfind
