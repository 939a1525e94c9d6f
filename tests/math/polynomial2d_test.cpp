/*
 * Fits polynomials in x and y to scattered samples and compares the results with surfaces whose
 * values are known beforehand. A test usually gathers positions and values in Samples, passes both
 * to fit, asserts the fitted flag and only then looks at coefficients, values or uncertainty.
 * Refused input is checked through fitted staying 0, through fields keeping their initial values
 * and through messages caught by a CapturedLog. The log has to exist before the call whose
 * messages it should hold.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "captured_log.h"
#include "qor/Polynomial2D.h"

namespace {

using mathtest::CapturedLog;

// Parallel arrays in the form fit takes them: z[i] is the value measured at points[i]. Filling
// through add keeps the counts equal, while a push into z alone makes the mismatch that one test
// needs.
struct Samples {
    qor::vector<float> z;
    qor::vector<Point2f> points;
    void add(float x, float y, float value) {
        points.push_back(Point2f{x, y});
        z.push_back(value);
    }
};

// sum_k c_k * m_k(x, y) in double, the monomials in the fit's order.
double surface(const std::vector<double>& c, int degree, double x, double y) {
    // Terms run by total degree s, and within it from the highest power of x to the highest power
    // of y, so s = 2 gives x^2, xy, y^2. The caller must supply (degree + 1)(degree + 2) / 2
    // coefficients, since k is not checked against the size of c.
    double sum = 0.0;
    int k = 0;
    for (int s = 0; s <= degree; ++s)
        for (int j = 0; j <= s; ++j) sum += c[k++] * std::pow(x, s - j) * std::pow(y, j);
    return sum;
}

}  // namespace

TEST(Polynomial2DFit, TermCountAndMonomialOrder) {
    const int expected[] = {1, 3, 6, 10, 15, 21};
    for (int d = 0; d <= 5; ++d) {
        // The term count is (d + 1)(d + 2) / 2, for example 4 * 5 / 2 = 10 for degree 3. It is
        // already set by construction, before a fit.
        Polynomial2D p(uint8_t(d), 0);
        EXPECT_EQ(p.termCount, expected[d]);
        EXPECT_EQ(p.coefficients.size(), expected[d]);
        EXPECT_EQ(p.fitted, 0);
    }
    // At (2, 3) the six monomials have six different values, so two swapped terms cannot go
    // unnoticed.
    qor::vector<double> m(6);
    ASSERT_TRUE(Polynomial2D::prepare2DPolyMultipliers(2, m, 2.0f, 3.0f));
    const double order[] = {1, 2, 3, 4, 6, 9};  // 1, x, y, x^2, xy, y^2
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i], order[i]);
    qor::vector<double> cubic(10);
    ASSERT_TRUE(Polynomial2D::prepare2DPolyMultipliers(3, cubic, 2.0f, 3.0f));
    EXPECT_EQ(cubic[6], 8.0);   // x^3
    EXPECT_EQ(cubic[7], 12.0);  // x^2 y
    EXPECT_EQ(cubic[9], 27.0);  // y^3
}

TEST(Polynomial2DFit, Messages) {
    CapturedLog log;
    Polynomial2D high(5, 1);
    EXPECT_TRUE(log.contains("INFO", "Degree of polynomial(5) is too high. Instability possible\n"));
    Polynomial2D four(4, 1);
    // Still one record, the one from degree 5: degree 4 is the highest that is accepted without a
    // message.
    EXPECT_EQ(log.records.size(), 1u);
    // Degree 2 has six terms, so a buffer of five must be refused with a return of false as well
    // as a message.
    qor::vector<double> m(5);
    EXPECT_FALSE(Polynomial2D::prepare2DPolyMultipliers(2, m, 1.0f, 1.0f));
    EXPECT_TRUE(log.contains("ERROR", "Wrong number of polynomial multipliers (5) is too high (6 expected)\n"));
}

TEST(Polynomial2DFit, PlaneWithoutNormalisation) {
    Samples s;
    // Five samples for three unknowns, lying exactly on 3 + 2x - y: the values are 3, 5, 2, 4 and
    // -1.
    const float pts[][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 3}, {-1, 2}};
    for (auto& p : pts) s.add(p[0], p[1], 3 + 2 * p[0] - p[1]);
    Polynomial2D plane(1, 0);
    plane.fit(s.z, s.points);
    ASSERT_EQ(plane.fitted, 1);
    EXPECT_NEAR(plane.coefficient(0), 3.0f, 1e-3f);
    EXPECT_NEAR(plane.coefficient(1), 2.0f, 1e-3f);
    EXPECT_NEAR(plane.coefficient(2), -1.0f, 1e-3f);
    // A plane has the terms 0 to 2; an index past them reads as 0.
    EXPECT_EQ(plane.coefficient(3), 0.0f);
    // 3 + 20 + 4 = 27. The point lies far outside the samples, where an error in a slope is
    // multiplied by up to 10, hence the wider tolerance.
    EXPECT_NEAR(plane.evaluateAt(10, -4), 27.0f, 2e-2f);
    EXPECT_NEAR(plane.evaluate(Point2f{0.5f, 0.5f}), 3.5f, 1e-3f);
}

TEST(Polynomial2DFit, ThreePointsAreExact) {
    // The affine frame of the DataMatrix detector: three correspondences.
    Samples s;
    // As many samples as terms, so nothing is averaged and the plane must pass through each of
    // them; here it is 10 + 6x + 7y.
    s.add(0, 0, 10);
    s.add(-1, 0, 4);
    s.add(0, 1, 17);
    Polynomial2D plane(1, 0);
    plane.fit(s.z, s.points);
    ASSERT_EQ(plane.fitted, 1);
    EXPECT_NEAR(plane.evaluateAt(0, 0), 10.0f, 1e-2f);
    EXPECT_NEAR(plane.evaluateAt(-1, 0), 4.0f, 1e-2f);
    EXPECT_NEAR(plane.evaluateAt(0, 1), 17.0f, 1e-2f);
}

TEST(Polynomial2DFit, NormalisedFitReproducesSurface) {
    Samples s;
    // The fixed seed gives the same points on each run.
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> dist(100.0f, 300.0f);
    for (int i = 0; i < 40; ++i) {
        const float x = dist(rng), y = dist(rng);
        s.add(x, y, 3 + 2 * x - y);
    }
    Polynomial2D plane(1, 1);
    plane.fit(s.z, s.points);
    ASSERT_EQ(plane.fitted, 1);
    // Shows that normalisation really took place. The coefficients then belong to scaled
    // coordinates, so the check below goes through evaluateAt, which takes the original ones.
    EXPECT_NE(plane.xScale, 1.0f);
    // The iterative solve is accurate to about 1e-3 of the values' spread
    // (here about 130).
    for (float x : {120.0f, 250.0f})
        for (float y : {110.0f, 290.0f}) EXPECT_NEAR(plane.evaluateAt(x, y), 3 + 2 * x - y, 0.3f);
}

TEST(Polynomial2DFit, RandomSurfacesRecovered) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> coef(-2, 2), unit(-1, 1), wide(-50, 400);
    for (int degree = 1; degree <= 3; ++degree)
        for (int normalise = 0; normalise < 2; ++normalise)
            for (int rep = 0; rep < 5; ++rep) {
                const int T = (degree + 1) * (degree + 2) / 2;
                std::vector<double> c(T);
                for (double& v : c) v = coef(rng);
                // Without normalisation the points stay near the unit square,
                // with it they may lie anywhere (the surface is then given in
                // coordinates scaled to the unit square).
                const double scale = normalise ? 200.0 : 1.0, shift = normalise ? 150.0 : 0.0;
                Samples s;
                for (int i = 0; i < 60; ++i) {
                    const double x = unit(rng), y = unit(rng);
                    // The value is computed from the unit coordinates but stored at the scaled
                    // position, so its size does not grow with the scale.
                    s.add(float(x * scale + shift), float(y * scale + shift), float(surface(c, degree, x, y)));
                }
                Polynomial2D p{uint8_t(degree), uint8_t(normalise)};
                p.fit(s.z, s.points);
                ASSERT_EQ(p.fitted, 1);
                // Largest error over fresh points from the same square, not over the samples that
                // were fitted.
                double worst = 0.0;
                for (int i = 0; i < 20; ++i) {
                    const double x = unit(rng), y = unit(rng);
                    const double truth = surface(c, degree, x, y);
                    worst = std::max(worst, std::fabs(p.evaluateAt(float(x * scale + shift), float(y * scale + shift)) - truth));
                }
                EXPECT_LT(worst, 2e-2) << "degree " << degree << " normalise " << normalise;
                // The coefficients in c describe the surface in unit coordinates and can be
                // compared one by one only if the fit saw those same coordinates.
                if (normalise) continue;
                for (int k = 0; k < T; ++k) EXPECT_NEAR(p.coefficient(k), c[k], 2e-2) << degree;
            }
}

TEST(Polynomial2DFit, CountMismatchOrTooFewSamplesChangeNothing) {
    Samples s;
    s.add(0, 0, 1);
    s.add(1, 0, 2);
    s.add(0, 1, 3);
    Polynomial2D quadratic(2, 1);  // needs 6 samples
    quadratic.fit(s.z, s.points);
    // The refusal must come before the normalisation fields are written, so offset and spread
    // still have their initial values 0 and 1.
    EXPECT_EQ(quadratic.fitted, 0);
    EXPECT_EQ(quadratic.xOffset, 0.0f);
    EXPECT_EQ(quadratic.zSpread, 1.0f);

    Polynomial2D plane(1, 1);
    // Three points would be enough for a plane, so only the unequal counts can cause the refusal.
    s.z.push_back(4.0f);  // four values, three points
    plane.fit(s.z, s.points);
    EXPECT_EQ(plane.fitted, 0);
    EXPECT_EQ(plane.xOffset, 0.0f);
    EXPECT_TRUE(plane.uncertaintyFactor.empty());
}

TEST(Polynomial2DFit, DegenerateSamplesAreReported) {
    struct Case {
        std::vector<std::array<float, 3>> samples;
        const char* message;
    } cases[] = {
        {{{{1, 0, 1}}, {{1, 1, 2}}, {{1, 2, 5}}, {{1, 3, 3}}}, "Distribution of independent variable seems to be degenerate \n"},
        {{{{0, 0, 0}}, {{1, 1, 0}}, {{2, 0, 0}}, {{3, 5, 0}}}, "Distribution of dependent variable seems to be degenerate \n"},
        // Values that do not vary would otherwise get the scale 1/0.
        {{{{0, 0, 5}}, {{1, 1, 5}}, {{2, 0, 5}}, {{3, 5, 5}}}, "Distribution of dependent variable seems to be degenerate \n"},
    };
    for (const Case& c : cases) {
        Samples s;
        for (auto& v : c.samples) s.add(v[0], v[1], v[2]);
        // One log per case, so a message from an earlier case cannot satisfy a later one.
        CapturedLog log;
        Polynomial2D plane(1, 1);
        plane.fit(s.z, s.points);
        EXPECT_TRUE(log.contains("INFO", c.message)) << c.message;
        EXPECT_EQ(plane.fitted, 0);
        // A refused fit must leave numbers that can still be used: neither the scale nor an
        // evaluation may turn into infinity or NaN.
        EXPECT_TRUE(std::isfinite(plane.zScale));
        EXPECT_TRUE(std::isfinite(plane.evaluateAt(1, 1)));
    }
}

TEST(Polynomial2DFit, UncertaintyOfDegreeZeroFit) {
    Polynomial2D constant(0, 0);
    // Before a fit there is nothing to derive an uncertainty from, which is reported as NaN.
    EXPECT_TRUE(std::isnan(constant.uncertaintyAt(0, 0)));
    Samples s;
    const int n = 25;
    for (int i = 0; i < n; ++i) s.add(float(i % 5), float(i / 5), 7.0f);
    constant.fit(s.z, s.points);  // must terminate: the residual stays exactly 0
    ASSERT_EQ(constant.fitted, 1);
    EXPECT_NEAR(constant.coefficient(0), 7.0f, 1e-5f);
    // With the single term 1 the normal matrix is just n, so the uncertainty is sqrt(1 / 25) = 0.2
    // wherever it is asked for, even outside the grid.
    for (float x : {-3.0f, 0.0f, 12.0f}) EXPECT_NEAR(constant.uncertaintyAt(x, x), 1.0f / std::sqrt(float(n)), 1e-6f);
}

TEST(Polynomial2DFit, UncertaintyMatchesNormalEquations) {
    Samples s;
    const float pts[][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 3}, {-1, 2}, {0.5f, -1}};
    // No plane matches xy, so residuals remain. The expected uncertainty below uses the positions
    // only and must not depend on them.
    for (auto& p : pts) s.add(p[0], p[1], p[0] * p[1]);
    Polynomial2D plane(1, 0);
    plane.fit(s.z, s.points);
    ASSERT_EQ(plane.fitted, 1);
    // N = sum m m^T with m = (1, x, y); the uncertainty is sqrt(m^T N^-1 m).
    double N[3][3] = {};
    for (auto& p : pts) {
        const double m[3] = {1, p[0], p[1]};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) N[i][j] += m[i] * m[j];
    }
    const double det = N[0][0] * (N[1][1] * N[2][2] - N[1][2] * N[2][1]) -
                       N[0][1] * (N[1][0] * N[2][2] - N[1][2] * N[2][0]) +
                       N[0][2] * (N[1][0] * N[2][1] - N[1][1] * N[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cyclic indices give the cofactor with its sign included, and taking the rows from j
            // also transposes it. For i = 0, j = 1 the rows are 2, 0 and the columns 1, 2, which
            // yields N[2][1] * N[0][2] - N[2][2] * N[0][1].
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inv[i][j] = (N[r0][c0] * N[r1][c1] - N[r0][c1] * N[r1][c0]) / det;
        }
    for (float x : {0.0f, 1.5f, -2.0f})
        for (float y : {0.0f, 2.0f}) {
            const double m[3] = {1, x, y};
            double q = 0.0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) q += m[i] * inv[i][j] * m[j];
            EXPECT_NEAR(plane.uncertaintyAt(x, y), std::sqrt(q), 1e-4);
        }
}

TEST(Polynomial2DFit, MoreThan32767Samples) {
    Samples s;
    const int n = 40000;
    s.z.resize(n);
    s.points.resize(n);
    for (int i = 0; i < n; ++i) {
        // A grid of 200 by 200 with step 0.01; i = 201 gives (0.01, 0.01) and the value 1.03. The
        // count exceeds the range of a signed 16-bit integer.
        const float x = float(i % 200) * 0.01f, y = float(i / 200) * 0.01f;
        s.points[i] = Point2f{x, y};
        s.z[i] = 1 + x + 2 * y;
    }
    Polynomial2D plane(1, 0);
    plane.fit(s.z, s.points);
    ASSERT_EQ(plane.fitted, 1);
    EXPECT_NEAR(plane.coefficient(0), 1.0f, 1e-2f);
    EXPECT_NEAR(plane.coefficient(1), 1.0f, 1e-2f);
    EXPECT_NEAR(plane.coefficient(2), 2.0f, 1e-2f);
}

TEST(Polynomial2DFit, TwoColumnMatrixOfPoints) {
    std::mt19937 rng(43);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const int n = 30;
    Samples s;
    qor::matrix<float> points(n, 2);
    for (int i = 0; i < n; ++i) {
        const float x = dist(rng), y = dist(rng);
        points(i, 0) = x;
        points(i, 1) = y;
        s.add(x, y, 1 - x * x + 0.5f * x * y);
    }
    Polynomial2D fromVector(2, 1), fromMatrix(2, 1);
    fromVector.fit(s.z, s.points);
    // Fitting again with the same data must replace the first result, not add to it; the
    // comparison with a single fit below would show a difference.
    fromVector.fit(s.z, s.points);
    fromMatrix.fit(s.z, points);
    ASSERT_EQ(fromMatrix.fitted, 1);
    // Exact equality: points given as a vector or as a matrix with x in column 0 and y in column 1
    // must lead to identical results.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(fromMatrix.coefficient(k), fromVector.coefficient(k));
    EXPECT_NEAR(fromMatrix.evaluateAt(0.3f, -0.2f), 1 - 0.09f - 0.03f, 1e-2f);

    CapturedLog log;
    Polynomial2D refused(1, 0);
    // The row count matches the values, so the missing y column is the only reason to refuse.
    qor::matrix<float> oneColumn(n, 1);
    refused.fit(s.z, oneColumn);
    EXPECT_EQ(refused.fitted, 0);
    EXPECT_FALSE(log.records.empty());
}

TEST(Polynomial2DFit, FailedSolveIsReported) {
    Samples s;
    s.add(0, 0, 1);
    s.add(1, 0, 2);
    // Four samples with equal counts are enough for a plane, so the size checks pass. The NaN then
    // spreads through sums and products, and the solve has to notice it.
    s.add(NAN, 1, 3);
    s.add(2, 2, 1);
    CapturedLog log;
    Polynomial2D plane(1, 0);
    plane.fit(s.z, s.points);
    EXPECT_EQ(plane.fitted, 0);
    EXPECT_TRUE(log.contains("ERROR", "Polynomial coefficients were not estimated\n"));
}
