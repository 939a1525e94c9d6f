// What makes a synthetic benchmark frame look like a camera picture rather
// than a symbol on a blank page: a softly graded background, lowered symbol
// contrast, a 3 x 3 blur and sensor noise. Shared by the benchmark programs.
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

}  // namespace cameralook
