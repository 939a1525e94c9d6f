// Convolution and gradient filters on qor::matrix views: the gradient
// operators behind gradient images, 2-D and separable convolution, gradient
// and Gaussian kernel builders, and the summed-area table.
//
// A gradient image is a GRAY32 image whose 4-byte pixels hold two signed
// 16-bit values, dx then dy; the operators see it as a signed 16-bit matrix of
// h rows and 2w columns. Reads outside a matrix yield 0.
#pragma once

#include <cstdint>

#include "qor/containers.h"

// Filter kinds: 1 Sobel, 2 and 3 central differences smoothed by the
// binomials 1 4 6 4 1 and 1 6 15 20 15 6 1, 4 Scharr (signs opposite to Sobel),
// 5 and 6 two 7 x 7 table kernels.

// Gradient of an 8-bit plane by filter kind into dst of the plane's rows and
// twice its columns; false for a kind outside 1..6 or unfit matrices.
bool filterPlane(const qor::matrix<uint8_t>& plane, qor::matrix<int16_t>& gradient, uint32_t kind);

// dst must have the source's rows and twice its columns (dx, dy interleaved).
// The first row and column and the last ones are (0, 0).
bool sobelGradient(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst);  // needs 3 x 3
bool scharrGradient(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst); // needs 4 x 4
// Central differences smoothed across by the vector s (16-bit sums; sum of s at
// most 127); needs 4 x 4.
bool separableGradient(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst, const qor::vector<int16_t>& s);
bool binomialGradient5(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst);
bool binomialGradient7(const qor::matrix<uint8_t>& src, qor::matrix<int16_t>& dst);

// The x kernel of a filter kind (kinds 1..6); false, matrix unchanged, otherwise.
bool gradientKernel(uint32_t kind, qor::matrix<int16_t>& kernel);
bool gradientKernelFloat(uint32_t kind, qor::matrix<float>& kernel);
// By how many bits a gradient image of the kind is scaled down to 8 bits.
uint32_t kernelSumShift(uint32_t kind);
// Splits a kernel into column u and row v with |v[j] u[i] - K[i][j]| <= tolerance.
bool separateKernel(const qor::matrix<int16_t>& kernel, qor::vector<float>& column, qor::vector<float>& row,
                    float tolerance);

// 2-D correlation (the kernel is not mirrored) centred at (kh / 2, kw / 2).
// Border type 1: every element, outside taps left out; type 2: only elements
// whose window lies inside. The sum is multiplied by 1 / scale (no scaling for
// |scale| < 0.001) and truncated; the 16-bit form saturates.
void convolve_simple(const qor::matrix<int16_t>& src, qor::matrix<int16_t>& dst, const qor::matrix<int16_t>& kernel,
                     int32_t borderType, float scale);
void convolve_simple(const qor::matrix<int32_t>& src, qor::matrix<int32_t>& dst, const qor::matrix<int32_t>& kernel,
                     int32_t borderType, float scale);
// Separable twin of the 16-bit convolve_simple with float column and row vectors.
void convolveSeparableInt16(const qor::matrix<int16_t>& src, qor::matrix<int16_t>& dst,
                            const qor::vector<float>& column, const qor::vector<float>& row, int32_t borderType,
                            float scale);
// Separable float convolution of an 8-bit plane, clamped to 0..255. Border type
// 0 mirrors (index -i for i < 0, 2n - 1 - i for i >= n), 1 pads with zeros.
void convolve_separable(const qor::matrix<uint8_t>& src, qor::matrix<uint8_t>& dst, const qor::vector<float>& column,
                        const qor::vector<float>& row, int32_t borderType, float scale);

// Appends a normalised Gaussian of n taps (odd, at least 3) whose ends lie s
// standard deviations from the centre.
void gaussianKernel(qor::vector<float>& kernel, int32_t n, float s);
// Appends the normalised Gaussian of 2 ceil(sigma) + 1 taps.
void gaussianKernelForSigma(qor::vector<float>& kernel, float sigma);

// Inclusive running sums of a rows x cols plane into a table of pitch cols + P
// starting at row and column r + 1 (P = 2r + 1), or at the start with pitch cols
// for r < 0. Only the rows x cols block is written.
void buildIntegralImage(const uint8_t* src, uint32_t* table, int32_t rows, int32_t cols, int32_t r);
