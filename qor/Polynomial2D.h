// A surface z = p(x, y) given by a bivariate polynomial of small total degree,
// fitted by least squares to sample points, with the uncertainty of the fit.
//
// Monomial order: by total degree s = 0 .. d, within a degree by the exponent
// of y ascending (1, x, y, x^2, xy, y^2, x^3, ...); x^i y^j has the index
// j + s(s + 1)/2 with s = i + j. The surface value at (x, y) is
//   zOffset + zSpread * sum_k c_k m_k((x - xOffset) xScale, (y - yOffset) yScale).
#pragma once

#include <cstdint>

#include "qor/Matrix3x3.h"
#include "qor/containers.h"

class Polynomial2D {
public:
    // With normalise set, a fit centres and scales the samples first. A degree
    // above 4 is accepted with a warning in the log.
    Polynomial2D(uint8_t degree, uint8_t normalise);

    // The monomials of (x, y) up to the degree into m, which must already
    // hold exactly (d + 1)(d + 2)/2 entries (false and an error log otherwise).
    static bool prepare2DPolyMultipliers(uint32_t degree, qor::vector<double>& m, float x, float y);

    // Coefficient i; 0 outside the coefficient vector.
    float coefficient(int32_t i) const;
    float evaluate(const Point2f& p) const;
    float evaluateAt(float x, float y) const;
    // sqrt(m^T N^-1 m) for the normalised monomials m of the point, N the
    // matrix of the normal equations of the last fit; NaN before any fit.
    float uncertaintyAt(float x, float y) const;

    // Least-squares fit to the samples (points[i], z[i]). Nothing happens when
    // the counts differ or there are fewer samples than terms. Degenerate
    // samples (with normalise set) and a failed solve are logged.
    void fit(const qor::vector<float>& z, const qor::vector<Point2f>& points);
    // The same with the points as the rows (x, y) of a two-column matrix.
    void fit(const qor::vector<float>& z, const qor::matrix<float>& points);

    uint8_t degree;
    int32_t termCount;
    qor::vector<float> coefficients;
    uint8_t fitted = 0;
    float xOffset = 0.0f, yOffset = 0.0f;
    float xScale = 1.0f, yScale = 1.0f;
    float zOffset = 0.0f;
    float zSpread = 1.0f;
    float zScale = 1.0f;
    // L^-1 in its lower triangle, L L^T the matrix of the normal equations.
    qor::matrix<float> uncertaintyFactor;
    uint8_t normalise;

private:
    template <class PointAt>
    void fitSamples(const qor::vector<float>& z, int32_t n, PointAt pointAt);
    // The monomials of the normalised point into m (T entries).
    bool normalisedMonomials(qor::vector<double>& m, float x, float y) const;
};
