// Gradient structure tensor of a rectangle of an 8-bit image: how strongly,
// and in which direction, the gray values inside it are oriented.
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

// Sums gx^2, gy^2 and gx * gy of the central differences over the pixels
// x0..x1, y0..y1 of rect (both corners inclusive), clipped to the pixels whose
// four neighbours exist. Writes eigenvalues[0] = lambda min, eigenvalues[1] =
// lambda max and the unit eigenvectors of both (lambda max's points across the
// bars of a linear code). False (outputs untouched) for an image without
// pixels, a clipped rectangle of no extent and a reversed rectangle.
bool computeStructureTensor(const qor::matrix<uint8_t>& image, Rect16 rect, float* eigenvalues,
                            Point2f* eigenvectorMin, Point2f* eigenvectorMax);
