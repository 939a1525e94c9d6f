// Real polynomials in one variable with double coefficients (lowest degree
// first) and a finder of their real roots: closed forms up to degree four,
// a Sturm sequence with bisection above.
#pragma once

#include <cstdint>
#include <utility>

#include "qor/containers.h"

// A bare coefficient vector: the derivative, the quotient and remainder of a
// division and the members of a Sturm sequence are of this type. A copy is
// trimmed; assignment copies the coefficients as they are.
class PolynomialCoefficients : public qor::vector<double> {
public:
    PolynomialCoefficients() = default;
    // n zero coefficients.
    explicit PolynomialCoefficients(int32_t n) : qor::vector<double>(n) {}
    // n coefficients copied from c (lowest degree first).
    PolynomialCoefficients(const double* c, int32_t n);
    PolynomialCoefficients(const PolynomialCoefficients& other);
    PolynomialCoefficients(PolynomialCoefficients&& other) noexcept : qor::vector<double>(std::move(other)) {}
    PolynomialCoefficients& operator=(const PolynomialCoefficients& other) { return assign(other); }
    PolynomialCoefficients& operator=(PolynomialCoefficients&& other) noexcept {
        qor::vector<double>::operator=(std::move(other));
        return *this;
    }

    int32_t count() const { return length; }
    int32_t degree() const { return length - 1; }

    // Drops highest coefficients whose absolute value is at most 1e-38 into
    // new owned storage of exactly the remaining count.
    void trim();
    // Copies the count and the values (no trimming).
    PolynomialCoefficients& assign(const PolynomialCoefficients& other);
    // P(x) by Horner's rule; 0 for the empty (zero) polynomial.
    double evaluate(double x) const;
    // The trimmed derivative; empty for a constant.
    PolynomialCoefficients derivative() const;
    void scale(double s);
    // Largest absolute coefficient at positions min(k, n - 1) down to 0;
    // -1.0 when that position is negative.
    double maxAbsCoefficient(int32_t k) const;
};

// A polynomial with a cache of its real roots. The cache belongs to the
// coefficients it was computed for: any change of a coefficient empties it.
class Polynomial : public PolynomialCoefficients {
public:
    Polynomial() = default;
    explicit Polynomial(int32_t n) : PolynomialCoefficients(n) {}
    Polynomial(const double* c, int32_t n) : PolynomialCoefficients(c, n) {}
    // The copy gets trimmed coefficients and an empty root cache.
    Polynomial(const Polynomial& other) : PolynomialCoefficients(other) {}
    explicit Polynomial(const PolynomialCoefficients& c) : PolynomialCoefficients(c) {}
    Polynomial& operator=(const Polynomial& other) {
        assign(other);
        return *this;
    }

    // The real roots; solved (without sorting) when none are cached.
    const qor::vector<double>& roots();
    bool hasRealRoots();
    void clearRoots();

private:
    friend void solvePolynomialRoots(Polynomial& P, bool sortAndPolish);
    // True when the cache holds roots of the present coefficients.
    bool cacheCurrent();

    qor::vector<double> roots_;
    qor::vector<double> solvedFor_;
};

// A = Q * B + R on trimmed copies of A and B. A remainder that is below 1e-14
// of the matching coefficients of A counts as exact (empty). False, with Q and
// R empty, when B is the zero polynomial.
bool dividePolynomial(const PolynomialCoefficients& A, const PolynomialCoefficients& B, PolynomialCoefficients& Q,
                      PolynomialCoefficients& R);

// Fills P's root cache. With sortAndPolish the roots are sorted ascending,
// freed of duplicates and polished by bisection in a small window.
void solvePolynomialRoots(Polynomial& P, bool sortAndPolish);
