/*
 * Fits a bivariate polynomial surface to scattered samples and evaluates it, together with the
 * uncertainty of the fit. Both fit overloads feed one templated routine, which can normalise the
 * samples, sums the normal equations in double and solves them in float. The offsets, scales,
 * coefficients and triangular factor stay in the object, and the evaluating methods read them
 * back. Fitting and evaluating build their monomials through the same helper, so coefficient k
 * belongs to the same term in both.
 */
#include "qor/Polynomial2D.h"

#include <cmath>

#include "qor/Cholesky.h"
#include "qor/Logger.h"
#include "qor/SVD.h"

namespace {

// The sum 1 + 2 + ... + (degree + 1), one group per total degree: degree 2 gives 3 * 4 / 2 = 6
// terms, degree 9 gives 55. One of two consecutive factors is even, so the division is exact.
int32_t termsOf(uint32_t degree) { return int32_t((degree + 1) * (degree + 2) / 2); }

// Monomial vectors of up to this many terms (degree 9) live on the stack.
constexpr int32_t kStackTerms = 55;

}  // namespace

Polynomial2D::Polynomial2D(uint8_t d, uint8_t norm)
    : degree(d), termCount(termsOf(d)), coefficients(termsOf(d)), normalise(norm) {
    if (d > 4) QLOG_INFO("Degree of polynomial(%d) is too high. Instability possible\n", int(d));
}

bool Polynomial2D::prepare2DPolyMultipliers(uint32_t d, qor::vector<double>& m, float x, float y) {
    const int32_t expected = termsOf(d);
    if (d > 255 || m.size() != expected) {
        QLOG_ERROR("Wrong number of polynomial multipliers (%d) is too high (%d expected)\n", m.size(), expected);
        return false;
    }
    // The tables hold the powers 0 to 255, which is why a larger degree is refused above.
    double px[256], py[256];
    px[0] = py[0] = 1.0;
    for (uint32_t k = 1; k <= d; ++k) {
        px[k] = double(x) * px[k - 1];
        py[k] = double(y) * py[k - 1];
    }
    for (uint32_t i = 0; i <= d; ++i)
        for (uint32_t j = 0; i + j <= d; ++j) {
            const uint32_t s = i + j;
            // For x * y^2, i = 1 and j = 2 give s = 3 and index 2 + 3 * 4 / 2 = 8: six terms of
            // lower degree come first, then x^3 and x^2 y.
            m[int32_t(j + s * (s + 1) / 2)] = px[i] * py[j];
        }
    return true;
}

float Polynomial2D::coefficient(int32_t i) const { return coefficients.get(i); }

bool Polynomial2D::normalisedMonomials(qor::vector<double>& m, float x, float y) const {
    const float xn = (x - xOffset) * xScale;
    const float yn = (y - yOffset) * yScale;
    m.fill(0.0);
    return prepare2DPolyMultipliers(degree, m, xn, yn);
}

float Polynomial2D::evaluate(const Point2f& p) const { return evaluateAt(p.x, p.y); }

float Polynomial2D::evaluateAt(float x, float y) const {
    double stack[kStackTerms];
    qor::vector<double> heap;
    qor::vector<double> m;
    if (termCount <= kStackTerms) {
        m = qor::vector<double>(stack, termCount);
    } else {
        // heap is declared outside this branch because m is built on its address and is still used
        // after the branch ends.
        heap.resize(termCount);
        m = qor::vector<double>(heap.begin(), heap.size());
    }
    if (!normalisedMonomials(m, x, y)) return 0.0f;
    double s = 0.0;
    // termCount and the coefficient vector are public and may differ in length, so the shorter one
    // bounds the sum.
    const int32_t n = termCount < coefficients.size() ? termCount : coefficients.size();
    for (int32_t k = 0; k < n; ++k) s = std::fma(double(coefficients[k]), m[k], s);
    // Undoes the scaling of z: a sum of 1.5 with zSpread 2 and zOffset 10 gives 13.
    return std::fma(zSpread, float(s), zOffset);
}

// With N = L L^T, m^T N^-1 m is the squared length of L^-1 m, so N itself is never inverted here.
// zSpread is not applied: the value is a factor, not a distance in units of z.
float Polynomial2D::uncertaintyAt(float x, float y) const {
    qor::vector<double> m(termCount);
    if (m.size() != termCount || !normalisedMonomials(m, x, y)) return invalidFloat();
    float total = 0.0f;
    for (int32_t i = 0; i < termCount; ++i) {
        float row = 0.0f;
        // L^-1 is lower triangular, so row i ends at column i.
        for (int32_t j = 0; j <= i; ++j) row += uncertaintyFactor.get(i, j) * float(m[j]);
        total += row * row;
    }
    return std::sqrt(total);
}

void Polynomial2D::fit(const qor::vector<float>& z, const qor::vector<Point2f>& points) {
    fitSamples(z, points.size(), [&](int32_t i) { return points[i]; });
}

void Polynomial2D::fit(const qor::vector<float>& z, const qor::matrix<float>& points) {
    // A matrix without rows passes this test and is turned away by the sample count check in
    // fitSamples.
    if (points.rows > 0 && (points.cols < 2 || !points.data)) {
        QLOG_ERROR("Sample points need two columns (%d given)\n", points.cols);
        return;
    }
    fitSamples(z, points.rows, [&](int32_t i) { return Point2f{points(i, 0), points(i, 1)}; });
}

template <class PointAt>
void Polynomial2D::fitSamples(const qor::vector<float>& z, int32_t n, PointAt pointAt) {
    const int32_t T = termCount;
    // Fewer samples than terms would leave the normal equations singular.
    if (n != z.size() || n < T || n < 1) return;

    if (normalise) {
        float sx = 0.0f, sy = 0.0f, sz = 0.0f, sxx = 0.0f, syy = 0.0f, szz = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            const Point2f p = pointAt(i);
            const float v = z[i];
            sx += p.x;
            sy += p.y;
            sz += v;
            sxx += p.x * p.x;
            syy += p.y * p.y;
            szz += v * v;
        }
        const float inv = 1.0f / float(n);
        xOffset = sx * inv;
        yOffset = sy * inv;
        zOffset = sz * inv;
        const float meanXX = sxx * inv, meanYY = syy * inv, meanZZ = szz * inv;
        zSpread = meanZZ;
        if (meanZZ < 0.001f) {
            QLOG_INFO("Distribution of dependent variable seems to be degenerate \n");
            return;
        }
        // Variance as the mean square minus the squared mean: x = 1, 2, 3 gives 14/3 - 4 = 2/3 and
        // so an xScale of about 1.22. Samples lying on one vertical or horizontal line have a
        // variance near zero in one coordinate and stop here.
        const float varX = meanXX - xOffset * xOffset;
        const float varY = meanYY - yOffset * yOffset;
        if (varX < 0.001f || varY < 0.001f) {
            QLOG_INFO("Distribution of independent variable seems to be degenerate \n");
            return;
        }
        // Values that do not vary would be scaled by 1/0.
        const float varZ = meanZZ - zOffset * zOffset;
        // Constant samples such as z = 5 pass the mean square test above and stop here with 25 -
        // 25 = 0. The negated comparison also catches a negative rounding result and NaN.
        if (!(varZ > 0.0f)) {
            QLOG_INFO("Distribution of dependent variable seems to be degenerate \n");
            return;
        }
        zSpread = std::sqrt(varZ);
        xScale = 1.0f / std::sqrt(varX);
        yScale = 1.0f / std::sqrt(varY);
        zScale = 1.0f / zSpread;
    } else {
        // Resets to the identity mapping, so evaluation works on raw coordinates.
        xOffset = yOffset = zOffset = 0.0f;
        xScale = yScale = zScale = 1.0f;
    }

    qor::matrix<double> A(T, T);
    qor::vector<double> b(T), m(T);
    qor::matrix<float> N(T, T);
    qor::vector<float> r(T);
    if (!A.data || !N.data || b.size() != T || m.size() != T || r.size() != T) {
        QLOG_ERROR("Polynomial coefficients were not estimated\n");
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const Point2f p = pointAt(i);
        if (!normalisedMonomials(m, p.x, p.y)) return;
        const float zeta = (z[i] - zOffset) * zScale;
        for (int32_t k = 0; k < T; ++k) {
            b[k] += m[k] * double(zeta);
            // The matrix is symmetric, so only the upper triangle is summed; the loop below
            // mirrors it into N.
            for (int32_t l = k; l < T; ++l) A(k, l) += m[k] * m[l];
        }
    }
    for (int32_t k = 0; k < T; ++k) {
        N(k, k) = float(A(k, k));
        for (int32_t j = 0; j < k; ++j) N(j, k) = N(k, j) = float(A(j, k));
        r[k] = float(b[k]);
    }

    // The factor is computed before the solve and from the same N, so it describes this fit's
    // sample layout even if the solve then fails.
    if (!uncertaintyFactor.ensure(T, T)) return;
    Cholesky cholesky(0);
    cholesky.decompose(N);
    cholesky.inverseFactor(uncertaintyFactor);

    if (coefficients.size() != T) coefficients.resize(T);
    SVD solver(N, 2);
    if (solver.solve(r, coefficients))
        fitted = 1;
    else
        QLOG_ERROR("Polynomial coefficients were not estimated\n");
}
