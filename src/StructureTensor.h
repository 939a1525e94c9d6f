// Gradient structure tensor of a rectangle of an 8-bit image: how strongly,
// and in which direction, the gray values inside it are oriented.
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

// Sums gx^2, gy^2 and gx * gy of the central differences over the pixels
// x0..x1, y0..y1 of rect (both corners inclusive), the rectangle first clipped
// to the pixels whose four neighbours exist. Writes eigenvalues[0] = lambda
// min and eigenvalues[1] = lambda max, and the unit eigenvectors of both (the
// one of lambda max points across the bars of a linear code). A uniform
// rectangle gives two zero eigenvalues and (0, 0) eigenvectors.
// False (outputs untouched) for a null output, an image without pixels, a
// clipped rectangle of no extent ((x1 - x0) * (y1 - y0) < 1) and a reversed
// rectangle (x1 < x0 or y1 < y0), which holds no pixel.
bool computeStructureTensor(const qor::matrix<uint8_t>& image, Rect16 rect, float* eigenvalues,
                            Point2f* eigenvectorMin, Point2f* eigenvectorMax);
