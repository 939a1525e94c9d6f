// Helpers of the homography, surface and homography-calculator tests: random
// homographies, point pairs mapped in double precision, comparisons up to
// scale.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pose_test_util.h"
#include "qor/Correspondence.h"
#include "qor/Matrix3x3.h"

namespace homogtest {

using posetest::uniform;

// (x, y, w) * H in double precision.
inline Vector3f apply(const Matrix3x3& H, Vector3f p) {
    double o[3];
    for (int c = 0; c < 3; ++c) o[c] = double(p.x) * H.m[c] + double(p.y) * H.m[3 + c] + double(p.z) * H.m[6 + c];
    return {float(o[0]), float(o[1]), float(o[2])};
}

// The 2-D image of (x, y, 1), divided by its third component.
inline Vector3f mapPoint(const Matrix3x3& H, float x, float y) {
    const Vector3f q = apply(H, {x, y, 1.0f});
    return {q.x / q.z, q.y / q.z, 1.0f};
}

// A homography near the identity with some perspective, mapping the square
// [-1, 1]^2 to a convex quadrangle with positive third components.
inline Matrix3x3 randomHomography(std::mt19937& rng) {
    Matrix3x3 H(1.0f + uniform(rng, -0.3f, 0.3f), uniform(rng, -0.3f, 0.3f), uniform(rng, -0.1f, 0.1f),  //
                uniform(rng, -0.3f, 0.3f), 1.0f + uniform(rng, -0.3f, 0.3f), uniform(rng, -0.1f, 0.1f),  //
                uniform(rng, -1.0f, 1.0f), uniform(rng, -1.0f, 1.0f), 1.0f);
    const float s = uniform(rng, 0.5f, 3.0f);
    for (float& e : H.m) e *= s;
    return H;
}

// The pair (model (x, y, 1), ray = its image under H divided by the third
// component).
inline Correspondence pairOf(const Matrix3x3& H, float x, float y) { return {{x, y, 1.0f}, mapPoint(H, x, y)}; }

// n pairs of H with model points in [-1, 1]^2 and rays moved by Gaussian
// noise of deviation sigma in x and y.
inline std::vector<Correspondence> noisyPairsOf(std::mt19937& rng, const Matrix3x3& H, int n, float sigma) {
    std::normal_distribution<float> noise(0.0f, sigma);
    std::vector<Correspondence> cs;
    for (int i = 0; i < n; ++i) {
        Correspondence c = pairOf(H, uniform(rng, -1, 1), uniform(rng, -1, 1));
        c.image.x += noise(rng);
        c.image.y += noise(rng);
        cs.push_back(c);
    }
    return cs;
}

// max |a / a[k] - b / b[k]| with k the element of largest magnitude in b.
inline float differenceUpToScale(const Matrix3x3& a, const Matrix3x3& b) {
    int k = 0;
    for (int i = 1; i < 9; ++i)
        if (std::fabs(b.m[i]) > std::fabs(b.m[k])) k = i;
    float d = 0.0f;
    for (int i = 0; i < 9; ++i) d = std::max(d, std::fabs(a.m[i] / a.m[k] - b.m[i] / b.m[k]));
    return d;
}

// |u x v| / (|u| |v|): 0 when the two are parallel.
inline double parallelism(Vector3f u, Vector3f v) {
    const double cx = double(u.y) * v.z - double(u.z) * v.y, cy = double(u.z) * v.x - double(u.x) * v.z,
                 cz = double(u.x) * v.y - double(u.y) * v.x;
    const double nu = std::sqrt(double(u.x) * u.x + double(u.y) * u.y + double(u.z) * u.z);
    const double nv = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    return std::sqrt(cx * cx + cy * cy + cz * cz) / (nu * nv);
}

inline bool allFinite(const Matrix3x3& M) {
    for (float e : M.m)
        if (!std::isfinite(e)) return false;
    return true;
}

}  // namespace homogtest
