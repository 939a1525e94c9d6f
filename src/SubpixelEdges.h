// Edges at sub-pixel precision in gray images: bilinear samples, the crossing
// of a profile between a code and its quiet zone, and a line fitted through
// edge points. Shared by the outlines of linear and QR codes.
#pragma once

#include <cstdint>

#include "qor/Line2D.h"
#include "qor/Matrix3x3.h"
#include "qor/containers.h"

namespace subpixel {

// The image at (x, y) with pixel centres on whole coordinates, bilinear; -1
// outside the image.
float sampleAt(const qor::matrix<uint8_t>& image, float x, float y);

// The edge between the quiet zone and the code met walking from
// p + reach * out back toward p - reach * out: where the profile first crosses
// halfway between its lightest and darkest values; false on a profile of
// little contrast (below 20 gray levels) or without a crossing.
bool edgeAlong(const qor::matrix<uint8_t>& image, Point2f p, Point2f out, float reach, Point2f& edge);

// The line through the points by total least squares, the points farther than
// a pixel from a first fit left out of a second (at most 256 points are
// used); false with fewer than three.
bool fitLine(const Point2f* points, int32_t count, Line2D& out);

}  // namespace subpixel
