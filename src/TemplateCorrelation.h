// The correlation grid of the template search: a kernel of template samples
// slid over a patch of image samples.
#pragma once

#include <cstdint>

// out[i * ox + j] = sum over a < ny, b < nx of kernel[a nx + b] *
// patch[(i + a) px + j + b] for every window inside the patch (ox = px - nx +
// 1, oy = py - ny + 1; nothing for a kernel larger than the patch). Values
// below 256 in magnitude and fewer than 33,000 products a window keep every
// partial sum within 32 bits, so the sums are exact in any order; the vector
// copies take two taps of N windows a step.
void templateCorrelations(const int32_t* patch, int32_t py, int32_t px, const int32_t* kernel, int32_t ny, int32_t nx,
                          int32_t* out);
// The same sums one product at a time, in row order.
void templateCorrelationsPlain(const int32_t* patch, int32_t py, int32_t px, const int32_t* kernel, int32_t ny,
                               int32_t nx, int32_t* out);

// Sums over template and image sample pairs.
struct TemplateMoments {
    int64_t n = 0, t = 0, tt = 0, v = 0, vv = 0, tv = 0;  // count, sum t, t t, v, v v, t v
};

// Adds to m the n pairs whose template sample is not 0 (0 takes no part).
void templateMoments(const int32_t* t, const int32_t* v, int32_t n, TemplateMoments& m);
