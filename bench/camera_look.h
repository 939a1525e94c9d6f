// What makes a synthetic benchmark frame look like a camera picture rather
// than a symbol on a blank page: a softly graded background, lowered symbol
// contrast, a 3 x 3 blur and sensor noise; for hard frames a JPEG coder's
// loss as well. Shared by the benchmark programs and the hard-frame tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace cameralook {

// The background at (x, y): soft gradients of 120 to 180 whose phase moves
// with `phase`.
inline float softGradient(float x, float y, float phase) {
    return 150.0f + 30.0f * std::sin(0.01f * x + phase) * std::cos(0.013f * y);
}

// A symbol value of 0 to 255 with its contrast lowered to 40 to 210.
inline float lowContrast(float value) { return 40.0f + value * (170.0f / 255.0f); }

// The image blurred by a 3 x 3 box (edges clamped) with Gaussian noise of
// deviation 3 added, drawn from a generator seeded with `seed`.
inline std::vector<uint8_t> blurAndNoise(const std::vector<float>& img, int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::vector<uint8_t> out(img.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = std::clamp(x + dx, 0, width - 1), yy = std::clamp(y + dy, 0, height - 1);
                    sum += img[size_t(yy) * width + xx];
                    ++n;
                }
            out[size_t(y) * width + x] = uint8_t(std::clamp(sum / float(n) + noise(rng), 0.0f, 255.0f));
        }
    return out;
}

// The frame's 8 x 8 blocks through a baseline JPEG coder's lossy stage (the
// DCT, the luminance table scaled to the quality, rounding) and back; the
// entropy coding that follows in a file is lossless and left out.
inline void jpegRoundTrip(std::vector<uint8_t>& pixels, int width, int height, int quality) {
    static const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    double q[64], basis[8][8];
    for (int k = 0; k < 64; ++k) q[k] = std::clamp((kLuminance[k] * scale + 50) / 100, 1, 255);
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x)
            basis[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16.0);
    for (int by = 0; by < height; by += 8)
        for (int bx = 0; bx < width; bx += 8) {
            double block[8][8], tmp[8][8], coef[8][8];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int xx = std::min(bx + x, width - 1), yy = std::min(by + y, height - 1);
                    block[y][x] = double(pixels[size_t(yy) * width + xx]) - 128.0;
                }
            for (int y = 0; y < 8; ++y)
                for (int u = 0; u < 8; ++u) {
                    double s = 0;
                    for (int x = 0; x < 8; ++x) s += basis[u][x] * block[y][x];
                    tmp[y][u] = s;
                }
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double s = 0;
                    for (int y = 0; y < 8; ++y) s += basis[v][y] * tmp[y][u];
                    coef[v][u] = std::round(s / q[8 * v + u]) * q[8 * v + u];
                }
            for (int v = 0; v < 8; ++v)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int u = 0; u < 8; ++u) s += basis[u][x] * coef[v][u];
                    tmp[v][x] = s;
                }
            for (int y = 0; y < 8 && by + y < height; ++y)
                for (int x = 0; x < 8 && bx + x < width; ++x) {
                    double s = 0;
                    for (int v = 0; v < 8; ++v) s += basis[v][y] * tmp[v][x];
                    pixels[size_t(by + y) * width + bx + x] = uint8_t(std::clamp(std::round(s + 128.0), 0.0, 255.0));
                }
        }
}

}  // namespace cameralook
