// Drawing helpers shared by the tests that render synthetic symbols: 3 x 3
// projective maps (row-major, column vectors: (x, y, w) = H (u, v, 1)) and a
// separable Gaussian blur of a float image.
#pragma once

#include <vector>

namespace synthdraw {

// The point (u, v) through the projective map h.
void projectPoint(const double h[9], double u, double v, double& x, double& y);

// The adjugate of the 3 x 3 matrix a (its inverse times its determinant); as a
// projective map it undoes a.
void adjugate3x3(const double a[9], double r[9]);

// The projective map taking the unit square's corners (0,0), (1,0), (1,1),
// (0,1) to (x[k], y[k]), k = 0..3, with h[8] = 1.
void squareToQuad(const double x[4], const double y[4], double h[9]);

// Blurs the w x h image (row-major) with a Gaussian of the given sigma, its
// kernel cut at 3 sigma and the borders clamped; sigma <= 0 leaves it alone.
void gaussianBlur(std::vector<float>& img, int w, int h, float sigma);

}  // namespace synthdraw
