/*
 * Provides polynomial arithmetic over byte coefficients, a linear equation solver over GF(256),
 * and the constant generator polynomials for QR codes. Coefficients are held highest degree first,
 * and addition and subtraction are both XOR. The generators are multiplied out once at load time
 * and are monic, which the remainder routine relies on. The solver works in place on the caller's
 * matrix.
 */
#include "GaloisField256.h"

#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// GfPolynomial

template <class A>
GfPolynomial<A>::GfPolynomial(const uint8_t* source, uint32_t d, uint32_t count) {
    storage = static_cast<uint8_t*>(std::calloc(size_t(d) + 1, 1));
    if (!storage) throw std::bad_alloc();
    first = storage;
    degree = d;
    if (source) {
        // A count of 0 or one too large means all d + 1 coefficients. A shorter source fills the
        // high degrees and leaves zeros below: three bytes with d = 5 give a, b, c, 0, 0, 0, the
        // source times x^3, which makes room for a remainder.
        uint32_t n = (count == 0 || count > d + 1) ? d + 1 : count;
        std::memcpy(storage, source, n);
    }
}

template <class A>
GfPolynomial<A>::GfPolynomial(const GfPolynomial& other) {
    if (!other.valid()) return;
    storage = static_cast<uint8_t*>(std::malloc(size_t(other.degree) + 1));
    if (!storage) throw std::bad_alloc();
    // Copies from first, not storage, so coefficients already dropped from the front are left
    // behind and the copy starts at its own block.
    std::memcpy(storage, other.first, size_t(other.degree) + 1);
    first = storage;
    degree = other.degree;
}

template <class A>
GfPolynomial<A>::GfPolynomial(GfPolynomial&& other) noexcept
    : first(other.first), storage(other.storage), degree(other.degree) {
    // The source must let go of the block, or both destructors would free it.
    other.first = other.storage = nullptr;
    other.degree = 0;
}

template <class A>
GfPolynomial<A>& GfPolynomial<A>::operator=(GfPolynomial&& other) noexcept {
    if (this != &other) {
        std::free(storage);
        first = other.first;
        storage = other.storage;
        degree = other.degree;
        other.first = other.storage = nullptr;
        other.degree = 0;
    }
    return *this;
}

template <class A>
GfPolynomial<A>::~GfPolynomial() {
    std::free(storage);
}

template <class A>
uint8_t GfPolynomial<A>::evaluate(uint8_t x) const {
    static_assert(A::kGf256, "evaluation is defined over GF(256) only");
    if (!valid()) return 0;
    uint8_t r = 0;
    // Horner's scheme, with the last coefficient added after the loop without a multiplication.
    // For 1, 2, 3 at x = 1, r runs 1, 3, and then 3 ^ 3 = 0, so 1 is a root.
    for (uint32_t i = 0; i < degree; ++i) r = A::mul(uint8_t(r ^ first[i]), x);
    return uint8_t(r ^ first[degree]);
}

template <class A>
void GfPolynomial<A>::dropFirst() {
    // The last coefficient is never dropped: at degree 0 nothing moves, so first stays inside the
    // block. Only first advances; storage keeps the address that has to be freed.
    if (degree <= 1) {
        first += degree;
        degree = 0;
    } else {
        ++first;
        --degree;
    }
}

template <class A>
GfPolynomial<A> GfPolynomial<A>::remainder(const GfPolynomial& dividend, const GfPolynomial& divisor) {
    GfPolynomial work(dividend);
    if (!work.valid() || !divisor.valid()) return GfPolynomial();
    if (dividend.degree < divisor.degree) return work;
    // Each step cancels the leading coefficient and drops it. Degree 14 divided by degree 10 takes
    // 5 steps and leaves degree 9, ten coefficients. Leading zeros are kept, so the width of the
    // result depends on the degrees alone.
    uint32_t steps = dividend.degree - divisor.degree + 1;
    for (uint32_t s = 0; s < steps; ++s) {
        // Used as the quotient digit without a division, which is right only for a divisor whose
        // leading coefficient is 1.
        uint8_t c = work.first[0];
        if (c != 0)
            for (uint32_t j = 0; j <= divisor.degree; ++j) work.first[j] ^= A::mul(c, divisor.first[j]);
        work.dropFirst();
    }
    return work;
}

// Instantiates the whole class, evaluate included. The GF(2) members below are listed singly
// because instantiating that class as a whole would also compile evaluate and trip its
// static_assert.
template class GfPolynomial<GfQrArithmetic>;
// GF(2): no evaluation.
template GfPolynomial<GfBinaryArithmetic>::GfPolynomial(const uint8_t*, uint32_t, uint32_t);
template GfPolynomial<GfBinaryArithmetic>::GfPolynomial(const GfPolynomial&);
template GfPolynomial<GfBinaryArithmetic>::GfPolynomial(GfPolynomial&&) noexcept;
template GfPolynomial<GfBinaryArithmetic>& GfPolynomial<GfBinaryArithmetic>::operator=(GfPolynomial&&) noexcept;
template GfPolynomial<GfBinaryArithmetic>::~GfPolynomial();
template GfPolynomial<GfBinaryArithmetic> GfPolynomial<GfBinaryArithmetic>::remainder(const GfPolynomial&,
                                                                                      const GfPolynomial&);
// The DataMatrix flavour needs no remainder and no copy; instantiate the rest.
template GfPolynomial<GfDataMatrixArithmetic>::GfPolynomial(const uint8_t*, uint32_t, uint32_t);
template GfPolynomial<GfDataMatrixArithmetic>::GfPolynomial(GfPolynomial&&) noexcept;
template GfPolynomial<GfDataMatrixArithmetic>& GfPolynomial<GfDataMatrixArithmetic>::operator=(GfPolynomial&&) noexcept;
template GfPolynomial<GfDataMatrixArithmetic>::~GfPolynomial();
template uint8_t GfPolynomial<GfDataMatrixArithmetic>::evaluate(uint8_t) const;

// ---------------------------------------------------------------------------
// Linear systems

int32_t solveGfLinearSystem(const GaloisField256& field, uint8_t* matrix, int32_t n, uint8_t* solution) {
    // The matrix holds n rows of n + 1 bytes, the last being the right-hand side, and elimination
    // overwrites it. Bad arguments give -1; otherwise a completed run returns the number of
    // unknowns solved.
    if (n <= 0) return 0;
    if (!matrix || !solution || n > kGfSolverMaxSize) return -1;
    const int32_t stride = n + 1;
    uint8_t* rows[kGfSolverMaxSize];
    bool present[kGfSolverMaxSize];
    int32_t absent = 0;
    for (int32_t i = 0; i < n; ++i) rows[i] = matrix + size_t(i) * stride;
    // Marks the unknowns that occur in some equation. This must precede elimination, which turns
    // entries into zeros. An all-zero column is skipped instead of being taken for a singular
    // system.
    for (int32_t j = 0; j < n; ++j) {
        present[j] = false;
        for (int32_t i = 0; i < n && !present[j]; ++i) present[j] = rows[i][j] != field.zero;
        if (!present[j]) ++absent;
    }

    // Forward elimination.
    int32_t p = 0;
    for (int32_t c = 0; c < n; ++c) {
        if (p == n - 1) {
            p = n;  // only the last row is left: it is the pivot row as it stands
            continue;
        }
        if (p >= n) break;
        int32_t q = p;
        while (q < n && rows[q][c] == field.zero) ++q;
        if (q == n) {
            // An unknown that occurs but has no pivot left cannot be determined; its column number
            // is returned and solution is not written.
            if (present[c]) return c;
            continue;
        }
        // Only row pointers are swapped, so the rows keep their places in the caller's memory.
        uint8_t* t = rows[p];
        rows[p] = rows[q];
        rows[q] = t;
        const uint8_t* pivot = rows[p];
        for (int32_t k = p + 1; k < n; ++k) {
            uint8_t f = field.div(rows[k][c], pivot[c]);
            if (f == field.zero) continue;
            for (int32_t l = 0; l <= n; ++l) rows[k][l] ^= field.mul(f, pivot[l]);
        }
        ++p;
    }

    // Back substitution over the present columns, from the right.
    const int32_t r = n - absent;
    std::memset(solution, 0, size_t(n));
    int32_t j = n - 1;
    // Pivot row i belongs to the i-th present column, so j moves left past absent columns to stay
    // in step.
    for (int32_t i = r - 1; i >= 0; --i) {
        while (j >= 0 && !present[j]) --j;
        if (j < 0) break;
        uint8_t acc = rows[i][n];
        // solution[j] and the absent unknowns are still 0 here, so they add nothing to the sum.
        for (int32_t l = j; l < n; ++l) acc ^= field.mul(rows[i][l], solution[l]);
        solution[j] = field.div(acc, rows[i][j]);
        --j;
    }
    int32_t out = 0;
    // Packs the solved values to the front. With n = 3 and column 1 absent, s0, 0, s2 becomes s0,
    // s2, 0 and 2 is returned. Writing in place works because out never passes c.
    for (int32_t c = 0; c < n; ++c)
        if (present[c]) solution[out++] = solution[c];
    for (int32_t c = out; c < n; ++c) solution[c] = 0;
    return r;
}

// ---------------------------------------------------------------------------
// Load-time constant polynomials

namespace {

// Error correction lengths for which a generator is built; any other degree, such as 8, yields
// null from qrGeneratorPolynomial.
const int kQrEcLengths[] = {7, 10, 13, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30};

struct GeneratorTable {
    QrPolynomial slots[kQrGeneratorSlots];

    GeneratorTable() {
        for (int k : kQrEcLengths) {
            // Multiply out (x - a^0)...(x - a^(k-1)), highest degree first.
            uint8_t c[kQrGeneratorSlots + 1] = {1};
            // Going down in j keeps c[j - 1] at its value from the previous round. Roots 1 and 2
            // turn 1 into 1, 1 and then 1, 3, 2. c[0] is never written, so the product stays
            // monic.
            for (int i = 0; i < k; ++i) {
                uint8_t root = kQrField.alphaPow(uint32_t(i));
                // c(x) * (x + root): coefficient j of the product (degree i + 1) is c[j] + root * c[j - 1].
                for (int j = i + 1; j >= 1; --j) c[j] = kQrField.add(c[j], kQrField.mul(root, c[j - 1]));
            }
            slots[k] = QrPolynomial(c, uint32_t(k));
        }
    }
};

const GeneratorTable& generatorTable() {
    // Built on first use, so a static initialiser that asks before gLoadTimeBuild runs still gets
    // a complete table.
    static const GeneratorTable table;
    return table;
}

const BinaryPolynomial& bchGenerator() {
    // One byte per coefficient, eleven for degree 10.
    static const uint8_t bits[11] = {1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1};
    static const BinaryPolynomial poly(bits, 10);
    return poly;
}

// Builds both at load time, before any encoder or decoder runs.
struct LoadTimeBuild {
    LoadTimeBuild() {
        generatorTable();
        bchGenerator();
    }
} gLoadTimeBuild;

}  // namespace

const QrPolynomial* qrGeneratorPolynomial(int degree) {
    if (degree < 0 || degree >= kQrGeneratorSlots) return nullptr;
    const QrPolynomial& p = generatorTable().slots[degree];
    // The pointer refers to the static table, so the caller does not own it.
    return p.valid() ? &p : nullptr;
}

const BinaryPolynomial& formatBchGenerator() { return bchGenerator(); }
