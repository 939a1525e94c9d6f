#include "StructureTensor.h"

#include <cmath>

namespace {

// The unit eigenvector of lambda for the symmetric tensor (sxx, sxy; sxy, syy):
// of the two textbook forms the longer one (both vanish only for a multiple of
// the identity, where every direction is an eigenvector).
Point2f eigenvector(double lambda, double sxx, double syy, double sxy) {
    double ax = sxy, ay = lambda - sxx;
    const double bx = lambda - syy, by = sxy;
    if (bx * bx + by * by > ax * ax + ay * ay) {
        ax = bx;
        ay = by;
    }
    const double n = std::sqrt(ax * ax + ay * ay);
    if (n <= 0.0) return {0.0f, 0.0f};
    return {float(ax / n), float(ay / n)};
}

}  // namespace

bool computeStructureTensor(const qor::matrix<uint8_t>& image, Rect16 rect, float* eigenvalues,
                            Point2f* eigenvectorMin, Point2f* eigenvectorMax) {
    if (!image.data || image.rows < 3 || image.cols < 3 || !eigenvalues || !eigenvectorMin || !eigenvectorMax)
        return false;
    int32_t x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    if (x0 < 1) x0 = 1;
    if (y0 < 1) y0 = 1;
    if (x1 + 1 >= image.cols) x1 = image.cols - 2;
    if (y1 + 1 >= image.rows) y1 = image.rows - 2;
    if (x1 < x0 || y1 < y0 || (x1 - x0) * (y1 - y0) < 1) return false;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (int32_t y = y0; y <= y1; ++y) {
        const uint8_t* up = image.row(y - 1);
        const uint8_t* row = image.row(y);
        const uint8_t* down = image.row(y + 1);
        int32_t rxx = 0, ryy = 0, rxy = 0;
        for (int32_t x = x0; x <= x1; ++x) {
            const int32_t gx = int32_t(row[x + 1]) - int32_t(row[x - 1]);
            const int32_t gy = int32_t(down[x]) - int32_t(up[x]);
            rxx += gx * gx;
            ryy += gy * gy;
            rxy += gx * gy;
        }
        sxx += rxx;
        syy += ryy;
        sxy += rxy;
    }
    const double m = 0.5 * (sxx + syy);
    const double d = std::sqrt(std::fmax(0.0, m * m - sxx * syy + sxy * sxy));
    eigenvalues[0] = float(m - d);
    eigenvalues[1] = float(m + d);
    *eigenvectorMin = eigenvector(m - d, sxx, syy, sxy);
    *eigenvectorMax = eigenvector(m + d, sxx, syy, sxy);
    return true;
}
