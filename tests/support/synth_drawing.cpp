/*
 * Computes the geometry and softening for synthetic symbols. A map from squareToQuad places
 * unit-square points in the picture through projectPoint, and its adjugate leads from the picture
 * back to the square. The blur works separately, in place on a float image.
 */
#include "synth_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace synthdraw {

// Dividing by w cancels any common factor of h, which is why an adjugate serves as the inverse
// without dividing by the determinant. w must not be zero at the point.
void projectPoint(const double h[9], double u, double v, double& x, double& y) {
    const double w = h[6] * u + h[7] * v + h[8];
    x = (h[0] * u + h[1] * v + h[2]) / w;
    y = (h[3] * u + h[4] * v + h[5]) / w;
}

void adjugate3x3(const double a[9], double r[9]) {
    r[0] = a[4] * a[8] - a[5] * a[7];
    r[1] = a[2] * a[7] - a[1] * a[8];
    r[2] = a[1] * a[5] - a[2] * a[4];
    r[3] = a[5] * a[6] - a[3] * a[8];
    r[4] = a[0] * a[8] - a[2] * a[6];
    r[5] = a[2] * a[3] - a[0] * a[5];
    r[6] = a[3] * a[7] - a[4] * a[6];
    r[7] = a[1] * a[6] - a[0] * a[7];
    r[8] = a[0] * a[4] - a[1] * a[3];
}

// For a parallelogram sx and sy are 0, so g = k = 0 and the map is affine. Corners 1, 2 and 3 must
// not lie on one line, or den is 0.
void squareToQuad(const double x[4], const double y[4], double h[9]) {
    const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], sx = x[0] - x[1] + x[2] - x[3];
    const double dy1 = y[1] - y[2], dy2 = y[3] - y[2], sy = y[0] - y[1] + y[2] - y[3];
    const double den = dx1 * dy2 - dx2 * dy1;
    const double g = (sx * dy2 - dx2 * sy) / den;
    const double k = (dx1 * sy - sx * dy1) / den;
    h[0] = x[1] - x[0] + g * x[1];
    h[1] = x[3] - x[0] + k * x[3];
    h[2] = x[0];
    h[3] = y[1] - y[0] + g * y[1];
    h[4] = y[3] - y[0] + k * y[3];
    h[5] = y[0];
    h[6] = g;
    h[7] = k;
    h[8] = 1;
}

void gaussianBlur(std::vector<float>& img, int w, int h, float sigma) {
    if (sigma <= 0.0f) return;
    // Sigma 1.5 gives radius 5 and 11 weights.
    const int radius = int(std::ceil(3.0f * sigma));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0.0f;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[size_t(i + radius)] = std::exp(-0.5f * i * i / (sigma * sigma));
    // Weights summing to 1 keep a flat area at its level.
    for (float& k : kernel) k /= sum;
    std::vector<float> tmp(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0.0f;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[size_t(i + radius)] * img[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[size_t(y) * w + x] = acc;
        }
    // The vertical pass reads only tmp, so writing img does not feed blurred values back into the
    // sums.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float acc = 0.0f;
            for (int i = -radius; i <= radius; ++i)
                acc += kernel[size_t(i + radius)] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            img[size_t(y) * w + x] = acc;
        }
}

}  // namespace synthdraw
