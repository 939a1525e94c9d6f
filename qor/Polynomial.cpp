#include "qor/Polynomial.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kZeroCoefficient = 1e-38;
constexpr double kChainZero = 1e-9;

using RootList = qor::vector<double>;

// Number of coefficients once leading ones of absolute value <= 1e-38 are left out.
int32_t effectiveCount(const PolynomialCoefficients& p) {
    int32_t n = p.count();
    while (n > 0 && std::fabs(p[n - 1]) <= kZeroCoefficient) --n;
    return n;
}

bool sameSign(double a, double b) { return (a > 0.0) == (b > 0.0); }

void solveQuadratic(const double* c, RootList& out);
void solveCubic(const double* c, RootList& out);
void solveQuartic(const double* c, RootList& out);
void solveBySturm(const PolynomialCoefficients& P, RootList& out);
void solveRoots(const PolynomialCoefficients& P, RootList& out);

// c0 + c1 x + c2 x^2. The larger-magnitude root is formed without
// cancellation and the other from the product of the roots.
void solveQuadratic(const double* c, RootList& out) {
    const double k = 1.0 / c[2];
    const double h = c[1] * 0.5 * k;
    const double ck = c[0] * k;
    const double D = std::fma(h, h, -ck);
    const double h2 = h * h;
    if (D > 1e-12 * h2) {
        const double sq = std::sqrt(D);
        if (h > 0.0) {
            const double first = -sq - h;
            out.push_back(first);
            out.push_back(ck / first);
        } else {
            const double second = sq - h;
            out.push_back(ck / second);
            out.push_back(second);
        }
    } else if (D > -1e-12 * h2 || D == 0.0) {
        out.push_back(-h);
    }
}

// c0 + c1 x + c2 x^2 + c3 x^3 in trigonometric form.
void solveCubic(const double* c, RootList& out) {
    const double k = 1.0 / c[3];
    const double a = c[2] * k;
    const double b = c[1] * k;
    const double cc = c[0] * k;
    const double s = a * 0.3333333333333333;
    const double P = (b - a * s) * 0.3333333333333333;
    const double q = (2.0 * s * s - b) * s + cc;
    // Auxiliary quadratic y^2 + q y - P^3 = 0 of t^3 + 3P t + q = 0.
    const double h = q * 0.5;
    const double D = h * h + P * P * P;
    const double h2 = h * h;
    enum { kOneReal, kThreeReal, kDoubleRoot } kind;
    double re, im = 0.0;
    if (D > 1e-12 * h2) {
        kind = kOneReal;
        // The root of larger magnitude: no cancellation between h and sqrt(D).
        const double sq = std::sqrt(D);
        re = h > 0.0 ? -sq - h : sq - h;
    } else if (D < -1e-12 * h2) {
        kind = kThreeReal;
        re = -h;
        im = -std::sqrt(-D);
    } else {
        kind = kDoubleRoot;
        re = -h;
    }
    const double rho = std::pow(re * re + im * im, 0.16666666666666666);
    if (rho < 1e-20) {
        out.push_back(-s);
        return;
    }
    const double theta = std::atan2(im, re) * 0.3333333333333333;
    const double m = rho - P / rho;
    const double ct = std::cos(theta), st = std::sin(theta);
    const double r3 = 0.8660254037844386;
    const double cosPlus = -0.5 * ct - r3 * st, cosMinus = -0.5 * ct + r3 * st;
    const double sinPlus = -0.5 * st + r3 * ct, sinMinus = -0.5 * st - r3 * ct;
    switch (kind) {
        case kDoubleRoot:
            out.push_back((re > 0.0 ? -0.5 * m : -m) - s);
            out.push_back(m * ct - s);
            break;
        case kThreeReal:
            out.push_back(m * ct - s);
            out.push_back(m * cosPlus - s);
            out.push_back(m * cosMinus - s);
            break;
        case kOneReal: {
            // The real cube root is the angle whose imaginary part vanishes;
            // when rounding leaves none below 1e-14, the nearest one.
            const double mi = rho + P / rho;
            const double sines[3] = {st, sinPlus, sinMinus};
            const double cosines[3] = {ct, cosPlus, cosMinus};
            int best = 0;
            for (int i = 0; i < 3; ++i)
                if (std::fabs(sines[i]) < std::fabs(sines[best])) best = i;
            for (int i = 0; i < 3; ++i)
                if (std::fabs(mi * sines[i]) < 1e-14) {
                    best = i;
                    break;
                }
            out.push_back(m * cosines[best] - s);
            break;
        }
    }
}

// Ferrari's method through the resolvent cubic.
void solveQuartic(const double* c, RootList& out) {
    const double k = 1.0 / c[4];
    const double h = c[3] * k * 0.5;
    const double s = h * 0.5;
    const double p = c[2] * k - 3.0 * h * s;
    const double q = (h * h - k * c[2]) * h + k * c[1];
    const double r = ((c[2] * k - 3.0 * s * s) * s - k * c[1]) * s + k * c[0];
    const double d = p * p - 4.0 * r;

    const double resolventCoefficients[4] = {-q * q, d, 2.0 * p, 1.0};
    PolynomialCoefficients resolvent(resolventCoefficients, 4);
    RootList z;
    solveRoots(resolvent, z);

    double f1[3], f2[3];
    bool split = false;
    if (z.size() > 0) {
        double zmax = 0.0;
        for (int32_t i = 0; i < z.size(); ++i)
            if (z[i] > zmax) zmax = z[i];
        const double w = std::sqrt(zmax);
        if (w != 0.0) {
            int eq = 0, ew = 0;
            std::frexp(q, &eq);
            std::frexp(w, &ew);
            if (!(w < 1.0 && eq - ew > 307)) {
                f1[0] = (p + zmax - q / w) * 0.5;
                f1[1] = w;
                f2[0] = (p + zmax + q / w) * 0.5;
                f2[1] = -w;
                split = true;
            }
        }
    }
    if (!split) {
        const double e = std::sqrt(d);
        f1[0] = (p - e) * 0.5;
        f1[1] = 0.0;
        f2[0] = (p + e) * 0.5;
        f2[1] = 0.0;
    }
    f1[2] = f2[2] = 1.0;
    RootList y;
    solveQuadratic(f1, y);
    solveQuadratic(f2, y);
    for (int32_t i = 0; i < y.size(); ++i) out.push_back(y[i] - s);
}

// Dispatch on the degree, leading coefficients that count as zero left out.
void solveRoots(const PolynomialCoefficients& P, RootList& out) {
    const int32_t n = effectiveCount(P);
    const double* c = P.begin();
    if (n <= 1) return;
    if (n == 2) {
        out.push_back(-c[0] / c[1]);
    } else if (n == 3) {
        solveQuadratic(c, out);
    } else if (n == 4) {
        solveCubic(c, out);
    } else if (n == 5) {
        solveQuartic(c, out);
    } else {
        PolynomialCoefficients trimmed(c, n);
        solveBySturm(trimmed, out);
    }
}

// A root of P in [lo, hi]: an end where P vanishes, else bisection of a sign
// change to full precision; without a sign change the root of the derivative
// in the interval (a root of even multiplicity). False when there is none.
// With openLow the interval is (lo, hi]: a root at lo belongs to the interval
// below, and the sign just above lo (that of P'(lo)) is used instead.
bool refineRoot(const PolynomialCoefficients& P, double lo, double hi, double& root, bool openLow = false) {
    double plo = P.evaluate(lo);
    if (plo == 0.0 && !openLow) {
        root = lo;
        return true;
    }
    const double phi = P.evaluate(hi);
    if (phi == 0.0) {
        root = hi;
        return true;
    }
    if (plo == 0.0) plo = P.derivative().evaluate(lo);
    if (std::isnan(plo) || std::isnan(phi) || plo == 0.0 || !(lo < hi)) return false;
    if (sameSign(plo, phi)) {
        PolynomialCoefficients d = P.derivative();
        if (d.count() > 2) return refineRoot(d, lo, hi, root, openLow);
        return false;
    }
    double flo = plo;
    // Each step halves the interval, so a double interval is exhausted long
    // before the bound.
    for (int iter = 0; iter < 4096; ++iter) {
        const double mid = (hi + lo) * 0.5;
        const double pm = P.evaluate(mid);
        if (pm == 0.0 || !(mid > lo && mid < hi)) {
            root = mid;
            return true;
        }
        if (sameSign(pm, flo)) {
            lo = mid;
            flo = pm;
        } else {
            hi = mid;
        }
    }
    root = (hi + lo) * 0.5;
    return true;
}

// Sturm sequence of P: P, P', then the negated remainders of the Euclidean
// chain. Repeated roots are divided out first, so that every distinct root
// counts once.
class SturmSequence {
public:
    explicit SturmSequence(const PolynomialCoefficients& P) : members_(P.count() + 1) {
        if (members_.size() < 2) return;
        members_[0] = PolynomialCoefficients(P.begin(), P.count());
        members_[1] = members_[0].derivative();
        count_ = 2;
        buildRemainderChain();
        if (members_[count_ - 1].count() > 1) {
            PolynomialCoefficients quotient, remainder;
            if (dividePolynomial(members_[0], members_[count_ - 1], quotient, remainder) && quotient.count() > 1) {
                members_[0] = std::move(quotient);
                members_[1] = members_[0].derivative();
                count_ = 2;
                buildRemainderChain();
            }
        }
        for (int32_t i = 2; i < count_; ++i) {
            Polynomial member(members_[i]);
            const bool realRoots = member.hasRealRoots();
            if ((i & 3) == 2 || (i & 3) == 3) members_[i].scale(-1.0);
            if (!realRoots) {
                count_ = i + 1;
                break;
            }
        }
    }

    // The number of sign changes of the sequence at x.
    int32_t signChanges(double x) const {
        int32_t changes = 0;
        double reference = members_[0].evaluate(x);
        for (int32_t i = 1; i < count_; ++i) {
            const double v = members_[i].evaluate(x);
            if (v * reference < 0.0) ++changes;
            if (std::fabs(v) > kZeroCoefficient) reference = v;
        }
        return changes;
    }

    int32_t size() const { return count_; }
    // P itself, or its square-free part when P has repeated roots.
    const PolynomialCoefficients& first() const { return members_[0]; }

private:
    // The Euclidean chain of the first two members. Rounding accumulates
    // along the chain, so a remainder that the division itself still counts
    // as non-zero is taken as zero when it is below kChainZero of the
    // dividend: otherwise the common factor of a polynomial with repeated
    // roots goes unseen and the sign counts lose roots.
    void buildRemainderChain() {
        while (count_ < members_.size() && members_[count_ - 1].count() > 1) {
            PolynomialCoefficients quotient, remainder;
            const PolynomialCoefficients& dividend = members_[count_ - 2];
            dividePolynomial(dividend, members_[count_ - 1], quotient, remainder);
            if (remainder.count() == 0 ||
                remainder.maxAbsCoefficient(remainder.count()) <= kChainZero * dividend.maxAbsCoefficient(dividend.count()))
                break;
            members_[count_++] = std::move(remainder);
        }
    }

    qor::vector<PolynomialCoefficients> members_;
    int32_t count_ = 0;
};

// Roots of P found by isolating each distinct root in its own interval with
// the sign-change counts, then refining it. The refinement bisects the first
// member of the sequence, which changes sign at every distinct root; P itself
// does not at a root of even multiplicity, and its derivatives may vanish
// elsewhere in the interval. Slots are indexed by the count at the lower end
// so that the roots come out ascending.
class SturmSolver {
public:
    SturmSolver(const PolynomialCoefficients& P, const SturmSequence& seq) : P_(P), seq_(seq) {}

    void solve(RootList& out) {
        const int32_t n = P_.count();
        const double B = P_.maxAbsCoefficient(n - 2) / std::fabs(P_[n - 1]) + 1.0;
        if (!std::isfinite(B)) return;
        base_ = seq_.signChanges(-B);
        const int32_t vB = seq_.signChanges(B);
        const int32_t N = base_ - vB;
        if (N <= 0) return;
        if (!slots_.resize(N) || !filled_.resize(N)) return;
        if (N == 1) {
            store(base_, -B, B);
        } else {
            double lo = -B;
            int32_t vlo = base_;
            while (vlo - vB > 1) {
                const double mid = (lo + B) * 0.5;
                if (!(mid > lo && mid < B)) {
                    storeUnseparated(vlo, vB, mid);
                    vlo = vB;
                    break;
                }
                const int32_t vmid = seq_.signChanges(mid);
                if (vlo > vmid) isolate(lo, mid, vlo, vmid);
                if (vmid <= vB) {
                    vlo = vB;
                    break;
                }
                lo = mid;
                vlo = vmid;
            }
            if (vlo - vB == 1) store(vlo, lo, B);
        }
        for (int32_t i = 0; i < N; ++i)
            if (filled_[i]) out.push_back(slots_[i]);
    }

private:
    void isolate(double lo, double hi, int32_t vlo, int32_t vhi) {
        for (;;) {
            if (vlo - vhi == 1) {
                store(vlo, lo, hi);
                return;
            }
            const double mid = (lo + hi) * 0.5;
            if (!(mid > lo && mid < hi)) {
                // Roots counted as distinct that double precision cannot separate.
                storeUnseparated(vlo, vhi, mid);
                return;
            }
            const int32_t vmid = seq_.signChanges(mid);
            if (vlo > vmid) isolate(lo, mid, vlo, vmid);
            if (vmid <= vhi) return;
            lo = mid;
            vlo = vmid;
        }
    }

    void put(int32_t position, double value) {
        if (position < 0 || position >= slots_.size() || !std::isfinite(value)) return;
        slots_[position] = value;
        filled_[position] = 1;
    }
    void store(int32_t vlo, double lo, double hi) {
        double root;
        if (refineRoot(seq_.first(), lo, hi, root, true)) put(base_ - vlo, root);
    }
    void storeUnseparated(int32_t vlo, int32_t vhi, double value) {
        for (int32_t i = 0; i < vlo - vhi; ++i) put(base_ - vlo + i, value);
    }

    const PolynomialCoefficients& P_;
    const SturmSequence& seq_;
    int32_t base_ = 0;
    RootList slots_;
    qor::vector<uint8_t> filled_;
};

void solveBySturm(const PolynomialCoefficients& P, RootList& out) {
    SturmSequence seq(P);
    if (seq.size() < 2) return;
    SturmSolver(P, seq).solve(out);
}

// Ascending order (insertion sort: the lists are short).
void sortAscending(RootList& r) {
    const int32_t n = r.size();
    for (int32_t i = 1; i < n; ++i) {
        const double v = r[i];
        int32_t j = i;
        while (j > 0 && r[j - 1] > v) {
            r[j] = r[j - 1];
            --j;
        }
        r[j] = v;
    }
}

void dropDuplicates(RootList& r) {
    int32_t n = 0;
    for (int32_t i = 0; i < r.size(); ++i)
        if (n == 0 || r[i] != r[n - 1]) r[n++] = r[i];
    r.resize(n);
}

// Each root is refined in a window of +-1e-5, narrowed to the midpoints with
// its neighbours. A root that its window cannot refine (a double root whose
// derivative is linear, say) keeps its unpolished value.
void polish(const PolynomialCoefficients& P, RootList& r) {
    const int32_t n = r.size();
    RootList polished(n);
    if (polished.size() != n) return;
    for (int32_t i = 0; i < n; ++i) {
        double lo = r[i] - 1e-5, hi = r[i] + 1e-5;
        if (i > 0 && lo < r[i - 1]) lo = (r[i - 1] + r[i]) * 0.5;
        if (i + 1 < n && hi > r[i + 1]) hi = (r[i] + r[i + 1]) * 0.5;
        double v;
        polished[i] = (refineRoot(P, lo, hi, v) && lo <= v && v <= hi) ? v : r[i];
    }
    r = std::move(polished);
}

}  // namespace

PolynomialCoefficients::PolynomialCoefficients(const double* c, int32_t n) {
    if (n > 0 && c && resize(n))
        for (int32_t i = 0; i < n; ++i) (*this)[i] = c[i];
}

PolynomialCoefficients::PolynomialCoefficients(const PolynomialCoefficients& other) : qor::vector<double>() {
    const int32_t n = effectiveCount(other);
    if (n > 0 && resize(n))
        for (int32_t i = 0; i < n; ++i) (*this)[i] = other[i];
}

void PolynomialCoefficients::trim() {
    const int32_t n = effectiveCount(*this);
    if (n == length) return;
    qor::vector<double> kept(n);
    if (kept.size() != n) return;
    for (int32_t i = 0; i < n; ++i) kept[i] = (*this)[i];
    qor::vector<double>::operator=(std::move(kept));
}

PolynomialCoefficients& PolynomialCoefficients::assign(const PolynomialCoefficients& other) {
    if (this == &other) return *this;
    if (!resize(other.count())) return *this;
    for (int32_t i = 0; i < other.count(); ++i) (*this)[i] = other[i];
    return *this;
}

double PolynomialCoefficients::evaluate(double x) const {
    if (length == 0) return 0.0;
    double r = (*this)[length - 1];
    for (int32_t i = length - 2; i >= 0; --i) r = std::fma(r, x, (*this)[i]);
    return r;
}

PolynomialCoefficients PolynomialCoefficients::derivative() const {
    PolynomialCoefficients d(length > 1 ? length - 1 : 0);
    for (int32_t i = 1; i < length && i - 1 < d.count(); ++i) d[i - 1] = double(i) * (*this)[i];
    d.trim();
    return d;
}

void PolynomialCoefficients::scale(double s) {
    for (int32_t i = 0; i < length; ++i) (*this)[i] *= s;
}

double PolynomialCoefficients::maxAbsCoefficient(int32_t k) const {
    const int32_t top = k < length - 1 ? k : length - 1;
    if (top < 0) return -1.0;
    double m = 0.0;
    for (int32_t i = top; i >= 0; --i) {
        const double a = std::fabs((*this)[i]);
        if (a > m) m = a;
    }
    return m;
}

bool dividePolynomial(const PolynomialCoefficients& A, const PolynomialCoefficients& B, PolynomialCoefficients& Q,
                      PolynomialCoefficients& R) {
    PolynomialCoefficients a(A), b(B);
    Q.resize(0);
    R.resize(0);
    if (b.count() == 0) return false;
    const int32_t na = a.count(), nb = b.count();
    R = PolynomialCoefficients(a.begin(), na);
    if (na < nb) return true;
    PolynomialCoefficients q(na - nb + 1);
    if (q.count() != na - nb + 1) return false;
    const double lead = b[nb - 1];
    for (int32_t i = na - 1; i >= nb - 1; --i) {
        const double c = R[i] / lead;
        q[i - nb + 1] = c;
        R[i] = 0.0;
        for (int32_t j = nb - 2; j >= 0; --j) R[i - nb + 1 + j] -= c * b[j];
    }
    Q = std::move(q);
    R.trim();
    if (R.count() > 0) {
        const double reference = a.maxAbsCoefficient(R.degree());
        if (R.maxAbsCoefficient(R.degree()) / reference < 1e-14) R = PolynomialCoefficients();
    }
    return true;
}

bool Polynomial::cacheCurrent() {
    if (roots_.size() == 0) return false;
    // Compared bit for bit, so that a NaN coefficient matches itself.
    bool same = solvedFor_.size() == length;
    for (int32_t i = 0; same && i < length; ++i) same = std::memcmp(&solvedFor_[i], &(*this)[i], sizeof(double)) == 0;
    if (!same) clearRoots();
    return same;
}

void Polynomial::clearRoots() {
    roots_ = qor::vector<double>();
    solvedFor_ = qor::vector<double>();
}

const qor::vector<double>& Polynomial::roots() {
    if (!cacheCurrent()) solvePolynomialRoots(*this, false);
    return roots_;
}

bool Polynomial::hasRealRoots() {
    const int32_t d = length - 1;
    if (d == 2) {
        const double c0 = (*this)[0], c1 = (*this)[1], c2 = (*this)[2];
        return c1 * c1 >= 4.0 * c0 * c2;
    }
    if (d < 0 || (d & 1)) return true;
    if (d == 0) return false;
    return roots().size() > 0;
}

void solvePolynomialRoots(Polynomial& P, bool sortAndPolish) {
    RootList found;
    solveRoots(P, found);
    // Coefficients that are not finite (or overflow) can give values that are
    // no roots at all.
    int32_t kept = 0;
    for (int32_t i = 0; i < found.size(); ++i)
        if (std::isfinite(found[i])) found[kept++] = found[i];
    found.resize(kept);
    if (sortAndPolish && found.size() > 0) {
        sortAscending(found);
        dropDuplicates(found);
        polish(P, found);
        dropDuplicates(found);
    }
    P.roots_ = std::move(found);
    P.solvedFor_ = qor::vector<double>(P.count());
    for (int32_t i = 0; i < P.count() && i < P.solvedFor_.size(); ++i) P.solvedFor_[i] = P[i];
}
