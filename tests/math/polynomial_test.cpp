/*
 * Looks for the distinct real roots of polynomials in one variable and tests the coefficient
 * arithmetic beneath that search. Coefficients are stored from the constant term upward, and roots
 * are expected in ascending order. Polynomials are written out with poly or multiplied together
 * from chosen roots with fromRoots, then passed through solve, which trims, solves and copies the
 * result into a std::vector. The later tests cover the cached roots, trimming, assignment,
 * derivative and division.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "qor/Polynomial.h"

namespace {

// Element i is the factor of x^i, so {2, -3, 1} means 2 - 3x + x^2.
Polynomial poly(std::initializer_list<double> c) {
    std::vector<double> v(c);
    return Polynomial(v.data(), int32_t(v.size()));
}

std::vector<double> toStd(const qor::vector<double>& v) { return std::vector<double>(v.begin(), v.end()); }

// Taking p by value keeps the caller's polynomial unchanged, so a test can solve the same one with
// both settings. The explicit trim also covers temporaries, which may be built directly in p
// without going through the copy that trims.
std::vector<double> solve(Polynomial p, bool sortAndPolish) {
    p.trim();
    solvePolynomialRoots(p, sortAndPolish);
    return toStd(p.roots());
}

// The monic polynomial with the given real roots and complex pairs a +- bi.
Polynomial fromRoots(const std::vector<double>& real, const std::vector<std::complex<double>>& pairs) {
    // Starts from the constant 1, the empty product. Multiplying by {-1, 1} and then by {-2, 1}
    // gives {2, -3, 1}, the polynomial with roots 1 and 2.
    std::vector<double> c{1.0};
    auto multiply = [&](const std::vector<double>& f) {
        // A separate buffer is needed because c is still being read while the products are summed.
        std::vector<double> out(c.size() + f.size() - 1, 0.0);
        for (size_t i = 0; i < c.size(); ++i)
            for (size_t j = 0; j < f.size(); ++j) out[i + j] += c[i] * f[j];
        c = out;
    };
    for (double r : real) multiply({-r, 1.0});
    // (x - z)(x - conj z) = x^2 - 2 Re(z) x + |z|^2, and std::norm is already the squared
    // magnitude. The pair 0.5 +- 1i gives {1.25, -1, 1}.
    for (auto z : pairs) multiply({std::norm(z), -2.0 * z.real(), 1.0});
    return Polynomial(c.data(), int32_t(c.size()));
}

// |P(r)| relative to the size of the terms at r.
double relativeValue(const Polynomial& p, double r) {
    // The power is updated after each term, so term i uses |r|^i. For 2 - 3x + x^2 at r = 1 the
    // terms add up to 6; dividing by that makes the limit independent of the scale of the
    // coefficients.
    double terms = 0.0, power = 1.0;
    for (int i = 0; i < p.count(); ++i, power *= std::fabs(r)) terms += std::fabs(p[i]) * power;
    return std::fabs(p.evaluate(r)) / terms;
}

}  // namespace

TEST(PolynomialRoots, ClosedFormCases) {
    struct Case {
        std::vector<double> coefficients;
        // Without sorting the listed order must come out as well. A repeated root appears once, as
        // in {1, -2, 1} with the single root 1.
        bool sort;
        std::vector<double> roots;  // in the expected order
    } cases[] = {
        {{2, -3, 1}, false, {1, 2}},
        {{1, 0, 1}, false, {}},
        {{1, -2, 1}, false, {1}},
        {{-6, 11, -6, 1}, true, {1, 2, 3}},
        {{1, 0, 0, 1}, false, {-1}},
        {{0, 0, 0, 1}, false, {0}},
        {{4, 0, -5, 0, 1}, false, {-2, -1, 1, 2}},
        {{-4, 2}, false, {2}},
        // One real root of a cubic, formed without cancellation.
        {{-1, 0, 0, 1}, false, {1}},
        {{-8, 0, 0, 1}, false, {2}},
        {{1e6, 0, 0, 1}, false, {-100}},
        // The quartic inherits the cubic's real root through its resolvent.
        {{0, 1, 0, 0, 1}, true, {-1, 0}},
        // A double root survives polishing with its unpolished value.
        {{1, -2, 1}, true, {1}},
        // A double root at zero.
        {{0, 0, 1}, false, {0}},
        {{0, 0, 0, 0, 1}, true, {0}},
    };
    for (const Case& c : cases) {
        Polynomial p(c.coefficients.data(), int32_t(c.coefficients.size()));
        const std::vector<double> r = solve(p, c.sort);
        // Sizes are asserted first because the loop below indexes the expected roots with the
        // found count.
        ASSERT_EQ(r.size(), c.roots.size()) << "case with " << c.coefficients.size() << " coefficients, first "
                                            << c.coefficients[0];
        // The tolerance is absolute up to magnitude 1 and relative above it: the root -100 may be
        // off by 1e-7.
        for (size_t i = 0; i < r.size(); ++i)
            EXPECT_NEAR(r[i], c.roots[i], 1e-9 * std::max(1.0, std::fabs(c.roots[i]))) << c.coefficients[0];
    }
}

TEST(PolynomialRoots, QuadraticWithoutCancellation) {
    // The roots multiply to 1. Computing the small one as (1e8 - sqrt(1e16 - 4)) / 2 subtracts two
    // nearly equal numbers and loses almost all digits, while the tolerance 1e-20 asks for about
    // twelve.
    const std::vector<double> r = solve(poly({1, -1e8, 1}), false);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0], 1e-8, 1e-20);
    EXPECT_NEAR(r[1], 1e8, 1e-4);
    // With the opposite sign the cancellation threatens the other root, so both branches of the
    // formula are exercised.
    const std::vector<double> s = solve(poly({1, 1e8, 1}), false);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(s[0], -1e8, 1e-4);
    EXPECT_NEAR(s[1], -1e-8, 1e-20);
}

TEST(PolynomialRoots, ConstantsAndLinear) {
    EXPECT_TRUE(solve(poly({3}), true).empty());
    EXPECT_TRUE(solve(Polynomial(), true).empty());
    // A nonzero constant has no root, whereas the empty polynomial stands for zero and counts as
    // having real roots, although its root list is empty.
    Polynomial constant = poly({3});
    EXPECT_FALSE(constant.hasRealRoots());
    Polynomial empty;
    EXPECT_TRUE(empty.hasRealRoots());
    // A leading coefficient that counts as zero is left out of the degree.
    const std::vector<double> r = solve(poly({-4, 2, 1e-40}), false);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_DOUBLE_EQ(r[0], 2.0);
}

TEST(PolynomialRoots, HasRealRoots) {
    // a has a double root (discriminant 4 - 4 = 0), b has discriminant 1 - 4 = -3, c has odd
    // degree and must cross zero, d is at least 1 for real x, and e vanishes at 1 and -1.
    Polynomial a = poly({1, 2, 1}), b = poly({1, 1, 1}), c = poly({1, 0, 0, 1}), d = poly({1, 0, 0, 0, 1}),
               e = poly({-1, 0, 0, 0, 1});
    EXPECT_TRUE(a.hasRealRoots());
    EXPECT_FALSE(b.hasRealRoots());
    EXPECT_TRUE(c.hasRealRoots());
    EXPECT_FALSE(d.hasRealRoots());
    EXPECT_TRUE(e.hasRealRoots());
}

TEST(PolynomialRoots, SturmDistinctRoots) {
    const std::vector<double> r = solve(fromRoots({1, 2, 3, 4, 5}, {}), false);
    ASSERT_EQ(r.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(r[i], i + 1.0, 1e-9);
}

TEST(PolynomialRoots, SturmRepeatedRootListedOnce) {
    // Five linear factors but four distinct roots, and the repeated 2 may appear only once with
    // either setting.
    Polynomial p = fromRoots({2, 2, 1, 3, 4}, {});
    for (bool sort : {false, true}) {
        const std::vector<double> r = solve(p, sort);
        ASSERT_EQ(r.size(), 4u) << sort;
        const double expected[] = {1, 2, 3, 4};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], expected[i], 1e-7) << sort;
    }
}

TEST(PolynomialRoots, RandomRootsEveryDegree) {
    std::mt19937 rng(31);
    // Imaginary parts of at least 0.3 keep the complex pairs away from the real axis, where they
    // would be hard to tell from a double real root.
    std::uniform_real_distribution<double> where(-5.0, 5.0), im(0.3, 3.0);
    int checked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int degree = 1 + trial % 7;
        // Between zero and degree / 2 pairs; the rest of the degree is filled with real roots.
        // Degree 5 with 2 pairs leaves one, and an even degree may leave none.
        const int pairs = int(rng() % (degree / 2 + 1));
        std::vector<double> real;
        while (int(real.size()) < degree - 2 * pairs) {
            const double r = where(rng);
            bool separated = true;
            // Candidates within 0.05 of an accepted root are dropped, so the number of roots found
            // can be compared exactly.
            for (double q : real) separated = separated && std::fabs(q - r) > 0.05;
            if (separated) real.push_back(r);
        }
        std::vector<std::complex<double>> complex;
        for (int i = 0; i < pairs; ++i) complex.emplace_back(where(rng), im(rng));
        Polynomial p = fromRoots(real, complex);
        const std::vector<double> found = solve(p, true);
        // The drawn roots are in random order and must be sorted to be paired with the ascending
        // result.
        std::sort(real.begin(), real.end());
        ASSERT_EQ(found.size(), real.size()) << "degree " << degree << " trial " << trial;
        for (size_t i = 0; i < real.size(); ++i) {
            EXPECT_NEAR(found[i], real[i], 1e-7) << "degree " << degree << " trial " << trial;
            EXPECT_LT(relativeValue(p, found[i]), 1e-9) << "degree " << degree;
            if (i > 0) {
                EXPECT_LT(found[i - 1], found[i]);
            }
        }
        ++checked;
    }
    EXPECT_EQ(checked, 400);
}

TEST(PolynomialRoots, RandomMultipleRootsGiveNoSpuriousValues) {
    // Double and triple roots next to simple ones: every value reported is a
    // root, and every distinct root is reported.
    std::mt19937 rng(32);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> distinct;
        while (distinct.size() < 3) {
            // Roots are multiples of 1/8 between -5 and 5, for example 13 / 8 = 1.625. These are
            // exact in binary, so std::find can compare them with ==, and distinct ones are at
            // least 0.125 apart.
            const double r = std::round(std::uniform_real_distribution<double>(-40, 40)(rng)) / 8.0;
            if (std::find(distinct.begin(), distinct.end(), r) == distinct.end()) distinct.push_back(r);
        }
        std::vector<double> all = distinct;
        // The first root is at least double; every third trial makes it triple and every odd trial
        // doubles the second. Trial 3 has multiplicities 3, 2 and 1, which with the complex pair
        // makes degree 8.
        all.push_back(distinct[0]);
        if (trial % 2) all.push_back(distinct[1]);
        if (trial % 3 == 0) all.push_back(distinct[0]);
        Polynomial p = fromRoots(all, {{0.5, 1.0}});
        const std::vector<double> found = solve(p, true);
        // First direction: a found value far from the true roots is spurious. The loop further
        // down tests the reverse, that no true root is missed; the number of values found is not
        // compared.
        for (double r : found) {
            double nearest = 1e300;
            for (double q : distinct) nearest = std::min(nearest, std::fabs(q - r));
            EXPECT_LT(nearest, 1e-3) << "trial " << trial << " value " << r;
        }
        std::string list;
        for (double q : all) list += " " + std::to_string(q);
        for (double q : distinct) {
            double nearest = 1e300;
            for (double r : found) nearest = std::min(nearest, std::fabs(q - r));
            EXPECT_LT(nearest, 1e-3) << "trial " << trial << " root " << q << " of" << list;
        }
    }
}

TEST(PolynomialRoots, UnseparableRootsTerminate) {
    // Two roots one ulp apart cannot be split by bisection in double precision.
    const double a = 1.0, b = std::nextafter(1.0, 2.0);
    Polynomial p = fromRoots({a, b, -3, 7, 0.25}, {{1, 1}});
    for (bool sort : {false, true}) {
        // Whether the close pair is reported as one root or two is left open. The result only has
        // to be finite and contain a value near 1.
        const std::vector<double> r = solve(p, sort);
        ASSERT_FALSE(r.empty());
        for (double v : r) EXPECT_TRUE(std::isfinite(v));
        bool nearOne = false;
        for (double v : r) nearOne = nearOne || std::fabs(v - 1.0) < 1e-6;
        EXPECT_TRUE(nearOne);
    }
}

TEST(PolynomialRoots, ArbitraryCoefficientsTerminate) {
    std::mt19937 rng(33);
    std::uniform_real_distribution<double> exponent(-30, 30), sign(-1, 1);
    for (int trial = 0; trial < 600; ++trial) {
        // Between 0 and 12 coefficients, so the empty polynomial occurs too; the n > 0 tests below
        // keep rng() % n from dividing by zero.
        const int n = int(rng() % 13);
        std::vector<double> c(n);
        // Magnitudes from 1e-30 to 1e30 with random sign, so products of coefficients can differ
        // by many orders of magnitude.
        for (double& v : c) v = (sign(rng) < 0 ? -1 : 1) * std::pow(10.0, exponent(rng));
        if (n > 0 && trial % 10 == 0) c[rng() % n] = 0.0;
        if (n > 0 && trial % 37 == 0) c[rng() % n] = NAN;
        if (n > 0 && trial % 41 == 0) c[rng() % n] = INFINITY;
        Polynomial p(c.data(), n);
        for (bool sort : {false, true}) {
            // A fresh copy for each setting, so the second solve does not start from the roots of
            // the first.
            Polynomial q(p);
            solvePolynomialRoots(q, sort);
            const std::vector<double> r = toStd(q.roots());
            // Unsorted results only have to be produced at all; sorted ones must also be finite
            // and strictly ascending, which excludes duplicates.
            if (!sort) continue;
            for (size_t i = 0; i < r.size(); ++i) {
                EXPECT_TRUE(std::isfinite(r[i]));
                if (i > 0) {
                    EXPECT_LT(r[i - 1], r[i]);
                }
            }
        }
    }
}

TEST(PolynomialRoots, CacheFollowsCoefficients) {
    Polynomial p = poly({-2, 1});
    ASSERT_EQ(p.roots().size(), 1);
    EXPECT_DOUBLE_EQ(p.roots()[0], 2.0);
    // Writing through the index must make the stored root 2 invalid: -3 + x has the root 3.
    p[0] = -3.0;
    ASSERT_EQ(p.roots().size(), 1);
    EXPECT_DOUBLE_EQ(p.roots()[0], 3.0);
    p.scale(2.0);  // same roots
    EXPECT_DOUBLE_EQ(p.roots()[0], 3.0);
    p.assign(poly({2, -3, 1}));
    ASSERT_EQ(p.roots().size(), 2);
    EXPECT_DOUBLE_EQ(p.roots()[1], 2.0);
    // An even quartic's cached answer follows a change as well.
    Polynomial q = poly({-1, 0, 0, 0, 1});
    EXPECT_TRUE(q.hasRealRoots());
    // x^4 - 1 becomes x^4 + 1, which is at least 1 for real x, so an answer kept from before would
    // be wrong.
    q[0] = 1.0;
    EXPECT_FALSE(q.hasRealRoots());
    // A polynomial without real roots is solved again on every call.
    EXPECT_EQ(q.roots().size(), 0);
    // x^4 - 16 has the real roots -2 and 2.
    q[0] = -16.0;
    ASSERT_EQ(q.roots().size(), 2);
}

TEST(PolynomialCoefficientOps, TrimAssignEvaluate) {
    // 1e-39 counts as zero and is removed, which leaves the 0 at index 2 on top, so that goes as
    // well and two coefficients remain.
    Polynomial p = poly({1, 2, 0, 1e-39});
    p.trim();
    ASSERT_EQ(p.count(), 2);
    EXPECT_EQ(p[1], 2.0);
    EXPECT_EQ(p.capacity, 2);
    Polynomial z = poly({0, 0});
    z.trim();
    EXPECT_EQ(z.count(), 0);
    EXPECT_EQ(z.evaluate(3.0), 0.0);

    const Polynomial untrimmed = poly({5, 0, 0});
    PolynomialCoefficients copy(untrimmed);  // copies are trimmed
    EXPECT_EQ(copy.count(), 1);
    Polynomial polyCopy(untrimmed);
    EXPECT_EQ(polyCopy.count(), 1);
    PolynomialCoefficients assigned;
    assigned.assign(poly({5, 0, 0}));  // assignment is not
    EXPECT_EQ(assigned.count(), 3);
    // Assigning an object to itself must not release or clear the coefficients before they are
    // read.
    assigned.assign(assigned);
    EXPECT_EQ(assigned.count(), 3);

    double storage[3] = {1, 1, 1};
    PolynomialCoefficients borrowed;
    static_cast<qor::vector<double>&>(borrowed) = qor::vector<double>(storage, 3);
    // Five coefficients do not fit where three were held, so the assignment must end with storage
    // that the object owns.
    borrowed.assign(poly({1, 2, 3, 4, 5}));
    EXPECT_EQ(borrowed.count(), 5);
    EXPECT_EQ(borrowed.owned, 1);
    EXPECT_EQ(storage[0], 1.0);

    Polynomial cubic = poly({1, -2, 0, 3});
    EXPECT_DOUBLE_EQ(cubic.evaluate(2.0), 1 - 4 + 24);
    // 1 - 2x + 3x^3 becomes -2 + 0x + 9x^2; the zero in the middle keeps its place.
    PolynomialCoefficients d = cubic.derivative();
    ASSERT_EQ(d.count(), 3);
    EXPECT_EQ(d[0], -2.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(d[2], 9.0);
    EXPECT_EQ(poly({4}).derivative().count(), 0);
    // The argument limits the search: 2 leaves out the 3 at index 3, and 10 is cut to the
    // coefficients present. A negative limit or an empty polynomial gives -1, which no absolute
    // value can be.
    EXPECT_EQ(cubic.maxAbsCoefficient(2), 2.0);
    EXPECT_EQ(cubic.maxAbsCoefficient(10), 3.0);
    EXPECT_EQ(cubic.maxAbsCoefficient(-1), -1.0);
    EXPECT_EQ(Polynomial().maxAbsCoefficient(3), -1.0);
}

TEST(PolynomialCoefficientOps, DivisionIdentity) {
    PolynomialCoefficients Q, R;
    // (x^2 - 1) / (x - 1) = x + 1 without remainder. Q and R are reused by the following
    // divisions, so each call has to replace what they held.
    ASSERT_TRUE(dividePolynomial(poly({-1, 0, 1}), poly({-1, 1}), Q, R));
    ASSERT_EQ(Q.count(), 2);
    EXPECT_DOUBLE_EQ(Q[0], 1.0);
    EXPECT_DOUBLE_EQ(Q[1], 1.0);
    EXPECT_EQ(R.count(), 0);
    // Dividend of lower degree: empty quotient, the dividend as remainder.
    ASSERT_TRUE(dividePolynomial(poly({1, 2}), poly({1, 2, 3}), Q, R));
    EXPECT_EQ(Q.count(), 0);
    EXPECT_EQ(R.count(), 2);
    // Division by the zero polynomial is refused.
    EXPECT_FALSE(dividePolynomial(poly({1, 2}), poly({0, 0}), Q, R));
    EXPECT_EQ(Q.count(), 0);
    EXPECT_EQ(R.count(), 0);

    std::mt19937 rng(34);
    std::uniform_real_distribution<double> dist(-3, 3);
    for (int trial = 0; trial < 200; ++trial) {
        const int na = 1 + trial % 9, nb = 1 + int(rng() % 5);
        std::vector<double> a(na), b(nb);
        for (double& v : a) v = dist(rng);
        for (double& v : b) v = dist(rng);
        Polynomial A(a.data(), na), B(b.data(), nb);
        ASSERT_TRUE(dividePolynomial(A, B, Q, R));
        // The remainder has fewer coefficients than the divisor; dividing by a constant therefore
        // leaves an empty one.
        EXPECT_LT(R.count(), std::max(1, nb));
        for (double x : {-2.0, -0.5, 0.0, 0.7, 1.9}) {
            const double lhs = A.evaluate(x);
            const double rhs = Q.evaluate(x) * B.evaluate(x) + R.evaluate(x);
            // The tolerance grows with the product because a small leading coefficient in B makes
            // Q large, and Q * B and R then cancel with a correspondingly larger rounding error.
            EXPECT_NEAR(lhs, rhs, 1e-9 * (1 + std::fabs(lhs) + std::fabs(Q.evaluate(x) * B.evaluate(x))));
        }
    }
}
