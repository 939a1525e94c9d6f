// Small geometry shared by the DataMatrix detection stages: template
// placements from a module-to-image transform, and the image points of
// template cells.
#pragma once

#include <cmath>
#include <cstdint>

#include "TemplateRefining2D.h"
#include "qor/Matrix3x3.h"
#include "qor/containers.h"

namespace dmgeom {

// The placement of a template whose centre lies on the module point `centre`:
// image pixels -> module coordinates (inverse of moduleToImage) -> relative to
// the centre.
inline Matrix3x3 placement(const Matrix3x3& moduleToImage, float cx, float cy) {
    return inverse3x3(moduleToImage) * Matrix3x3(1, 0, 0, 0, 1, 0, -cx, -cy, 1);
}

// Image point of the centre of template cell (row, column) under a placement
// (image -> template module coordinates from the template's centre); false
// when the placement cannot be inverted or the point is not finite.
inline bool cellCentre(const Matrix3x3& placement, const qor::matrix<uint8_t>& pattern, float row, float column,
                       float& x, float& y) {
    const Matrix3x3 G = inverse3x3(placement);
    const float u = column + 0.5f - 0.5f * float(pattern.cols), v = row + 0.5f - 0.5f * float(pattern.rows);
    const Vector3f p = transformPoint(Vector3f{u, v, 1.0f}, G);
    x = p.x / p.z;
    y = p.y / p.z;
    return std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1e6f && std::fabs(y) < 1e6f;
}

// A pattern from rows of digits ('0' ink, '1' background).
inline qor::matrix<uint8_t> patternFrom(int32_t rows, int32_t cols, const char* cells) {
    qor::matrix<uint8_t> m(rows, cols);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) m(r, c) = uint8_t(cells[r * cols + c] - '0');
    return m;
}

}  // namespace dmgeom
