/*
 * Draws the synthetic images of the motion tests. Each public drawing function describes its
 * picture as a brightness at (x, y) and passes it to render, which does the rounding and storing.
 * Motion is applied backwards: for an output pixel the code works out which point of the unmoved
 * picture lands there. The random pictures depend only on their arguments and seed, so two calls
 * that differ in the shift alone show the same scene moved.
 */
#include "motion_images.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#include "qor/ImageFormat.h"
#include "support/synth_drawing.h"

namespace motiontest {

// Pixels are written as packed rows of w bytes. Clamping comes before the cast because converting
// a float outside 0..255 to uint8_t is undefined.
ImagePtr render(int w, int h, const std::function<float(float, float)>& f) {
    ImagePtr image = createImage(nullptr, uint16_t(w), uint16_t(h), media::FORMAT_GRAY8);
    uint8_t* p = image->mutableData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * size_t(w) + size_t(x)] =
                uint8_t(std::min(255.0f, std::max(0.0f, std::floor(f(float(x), float(y)) + 0.5f))));
    return image;
}

Texture::Texture(int side, float blurSigma, uint32_t seed) : side_(side), values_(size_t(side) * size_t(side)) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float& v : values_) v = u(rng);
    // Blurring averages the noise and flattens its contrast, so the stretch has to come after it.
    synthdraw::gaussianBlur(values_, side, side, blurSigma);
    // Stretch to about 40..215 around the mean.
    double mean = 0, var = 0;
    for (float v : values_) mean += v;
    mean /= double(values_.size());
    for (float v : values_) var += (v - mean) * (v - mean);
    const float sd = float(std::sqrt(var / double(values_.size())));
    // A standard deviation of 45 puts 40 and 215 at about 1.9 deviations from the mean; rarer
    // values go beyond and are left for render to clamp.
    for (float& v : values_) v = 127.5f + 45.0f * (v - float(mean)) / sd;
}

float Texture::at(float x, float y) const {
    // The limit is side - 2 because the sample also reads the next column and row: with side 1024,
    // x stops at 1022 and the last column read is 1023. Points outside take the border value.
    x = std::min(std::max(x, 0.0f), float(side_ - 2));
    y = std::min(std::max(y, 0.0f), float(side_ - 2));
    const int ix = int(x), iy = int(y);
    const float fx = x - float(ix), fy = y - float(iy);
    const float* r0 = &values_[size_t(iy) * size_t(side_) + size_t(ix)];
    const float* r1 = r0 + side_;
    return (1 - fy) * ((1 - fx) * r0[0] + fx * r0[1]) + fy * ((1 - fx) * r1[0] + fx * r1[1]);
}

ImagePtr textureWindow(const Texture& t, int w, int h, float ox, float oy, float dx, float dy, bool binary) {
    return render(w, h, [&](float x, float y) {
        // Subtracting the shift moves the content towards positive x and y: with dx = 16, pixel 16
        // shows what pixel 0 shows without a shift. The threshold is applied before rounding.
        const float v = t.at(ox + x - dx, oy + y - dy);
        return binary ? (v < 127.5f ? 0.0f : 255.0f) : v;
    });
}

ImagePtr periodicTexture(int w, int h, float dx, float dy, uint32_t seed) {
    // White noise, shifted through its discrete Fourier transform: the shift
    // is exact for the periodic signal, fractions included.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(40.0, 215.0);
    std::vector<std::complex<double>> f(size_t(w) * size_t(h));
    for (auto& v : f) v = unit(rng);
    const double twoPi = 6.283185307179586;
    // One-dimensional DFT of every row (stride 1) or column (stride w).
    auto dft = [&](int n, int count, int step, int stride, int sign) {
        // Results are collected here first, because every output needs all inputs of the line and
        // writing in place would destroy them.
        std::vector<std::complex<double>> line(size_t(n) + 0);
        for (int c = 0; c < count; ++c) {
            std::complex<double>* base = &f[size_t(c) * size_t(stride)];
            for (int k = 0; k < n; ++k) {
                std::complex<double> sum = 0;
                for (int j = 0; j < n; ++j) sum += base[size_t(j) * size_t(step)] * std::polar(1.0, sign * twoPi * k * j / n);
                line[size_t(k)] = sum;
            }
            for (int k = 0; k < n; ++k) base[size_t(k) * size_t(step)] = line[size_t(k)] / (sign > 0 ? double(n) : 1.0);
        }
    };
    dft(w, h, 1, w, -1);  // rows
    dft(h, w, w, 1, -1);  // columns
    for (int v = 0; v < h; ++v) {
        // Indices above the middle stand for negative frequencies: with h = 8, v = 6 means -2.
        // Without this a fractional shift would not give a real signal.
        const int fv = v <= h / 2 ? v : v - h;
        for (int u = 0; u < w; ++u) {
            const int fu = u <= w / 2 ? u : u - w;
            // The Nyquist terms have no sign of their own: drop them.
            if ((w % 2 == 0 && u == w / 2) || (h % 2 == 0 && v == h / 2)) {
                f[size_t(v) * size_t(w) + size_t(u)] = 0;
                continue;
            }
            f[size_t(v) * size_t(w) + size_t(u)] *= std::polar(1.0, -twoPi * (fu * dx / w + fv * dy / h));
        }
    }
    dft(w, h, 1, w, 1);
    dft(h, w, w, 1, 1);
    // Opposite frequencies stay complex conjugates, so the imaginary part is only rounding error
    // and can be dropped.
    return render(w, h, [&](float x, float y) { return float(f[size_t(y) * size_t(w) + size_t(x)].real()); });
}

namespace {

bool inside(const std::vector<float>& poly, float x, float y) {
    bool in = false;
    const size_t n = poly.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = poly[2 * i], yi = poly[2 * i + 1], xj = poly[2 * j], yj = poly[2 * j + 1];
        // Counts the edges crossed by a ray to the right; an odd count means inside. Comparing
        // with > on both ends counts a shared corner once and skips horizontal edges, so yj - yi
        // is never zero here.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

}  // namespace

ImagePtr polygonDrawing(int w, int h, const std::vector<std::vector<float>>& polygons, float angle, float sx,
                        float sy) {
    const float cx = float(w) / 2.0f, cy = float(h) / 2.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    return render(w, h, [&](float x, float y) {
        int dark = 0;
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 4; ++i) {
                // Back to the drawing's own coordinates.
                const float qx = x + (float(i) + 0.5f) / 4.0f - 0.5f - cx - sx;
                const float qy = y + (float(j) + 0.5f) / 4.0f - 0.5f - cy - sy;
                const float px = c * qx + s * qy + cx, py = -s * qx + c * qy + cy;
                for (const auto& poly : polygons)
                    if (inside(poly, px, py)) {
                        ++dark;
                        // A sample inside overlapping polygons counts once, so `dark` never
                        // exceeds 16.
                        break;
                    }
            }
        }
        // From 220 for uncovered to 50 for fully covered; a pixel half covered, 8 of 16, gets 135.
        return 220.0f - 170.0f * float(dark) / 16.0f;
    });
}

}  // namespace motiontest

namespace motiontest {

ImagePtr blockPattern(int w, int h, int block, int dx, int dy, uint32_t seed) {
    return render(w, h, [&](float x, float y) {
        // Adding 4096 keeps the coordinate from going negative, where the division would go wrong,
        // for shifts up to that size. With block 32, pixels 0 to 31 fall into block 128 and pixel
        // 32 starts block 129.
        const uint32_t bx = uint32_t(int(x) - dx + 4096) / uint32_t(block);
        const uint32_t by = uint32_t(int(y) - dy + 4096) / uint32_t(block);
        uint32_t v = (bx * 73856093u) ^ (by * 19349663u) ^ (seed * 83492791u);
        // All three multipliers are odd, so the lowest bit alone would give a regular
        // checkerboard. Folding the high bits down makes it irregular, and a shift by whole blocks
        // can then be told from no shift.
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        v ^= v >> 15;
        return (v & 1u) ? 255.0f : 0.0f;
    });
}

}  // namespace motiontest
