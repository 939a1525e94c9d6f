// Arithmetic in GF(2^8), polynomials with byte coefficients and a linear
// system solver over GF(2^8). Two fields are used: the QR field (primitive
// polynomial 0x11D, QR and Micro QR) and the DataMatrix field (0x12D). A third
// polynomial flavour works over GF(2) for the BCH code of the QR format
// information.
#pragma once

#include <cstdint>

class GaloisField256 {
public:
    // Builds the exponent and logarithm tables of the field with the given
    // primitive polynomial (bit 8 set) and the primitive element 2.
    constexpr explicit GaloisField256(uint32_t primitivePolynomial) : primitive(primitivePolynomial) {
        uint32_t x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = uint8_t(x);
            log[x] = uint8_t(i);
            x <<= 1;
            if (x & 0x100) x ^= primitivePolynomial;
        }
        exp[255] = 1;
        log[0] = 0;
        log[1] = 0;
    }

    constexpr uint8_t add(uint8_t a, uint8_t b) const { return uint8_t(a ^ b); }
    constexpr uint8_t sub(uint8_t a, uint8_t b) const { return uint8_t(a ^ b); }
    constexpr uint8_t mul(uint8_t a, uint8_t b) const {
        return (a == zero || b == zero) ? zero : exp[(unsigned(log[a]) + log[b]) % 255];
    }
    // Division by zero yields zero.
    constexpr uint8_t div(uint8_t a, uint8_t b) const {
        return (a == zero || b == zero) ? zero : exp[(unsigned(log[a]) + 255 - log[b]) % 255];
    }
    // a^k; 0^k is 0.
    constexpr uint8_t pow(uint8_t a, uint32_t k) const {
        return a == zero ? zero : exp[(uint64_t(log[a]) * k) % 255];
    }
    // alpha^i for any i >= 0.
    constexpr uint8_t alphaPow(uint32_t i) const { return exp[i % 255]; }

    uint32_t primitive;
    uint8_t exp[256] = {};
    uint8_t log[256] = {};
    uint8_t zero = 0;
    uint8_t one = 1;
};

// The QR field x^8 + x^4 + x^3 + x^2 + 1 and the DataMatrix field x^8 + x^5 + x^3 + x^2 + 1.
constexpr uint32_t kQrFieldPolynomial = 0x11D;
constexpr uint32_t kDataMatrixFieldPolynomial = 0x12D;
inline constexpr GaloisField256 kQrField{kQrFieldPolynomial};
inline constexpr GaloisField256 kDataMatrixField{kDataMatrixFieldPolynomial};

// Coefficient arithmetic of the three polynomial flavours.
struct GfQrArithmetic {
    static constexpr bool kGf256 = true;
    static constexpr const GaloisField256* field = &kQrField;
    static uint8_t mul(uint8_t a, uint8_t b) { return kQrField.mul(a, b); }
};
struct GfDataMatrixArithmetic {
    static constexpr bool kGf256 = true;
    static constexpr const GaloisField256* field = &kDataMatrixField;
    static uint8_t mul(uint8_t a, uint8_t b) { return kDataMatrixField.mul(a, b); }
};
// GF(2): coefficients are 0 or 1, the product is the ordinary byte product.
struct GfBinaryArithmetic {
    static constexpr bool kGf256 = false;
    static constexpr const GaloisField256* field = nullptr;
    static uint8_t mul(uint8_t a, uint8_t b) { return uint8_t(a * b); }
};

// Polynomial with one byte per coefficient, highest degree first: first[0] is
// the coefficient of x^degree, first[degree] the constant term. The storage
// block never moves; first may advance inside it.
template <class Arithmetic>
class GfPolynomial {
public:
    GfPolynomial() = default;
    // degree + 1 cleared coefficients; with a source, count bytes are copied
    // from it (all degree + 1 when count is 0 or larger than that). Throws
    // std::bad_alloc when memory cannot be had (so does the copy of a valid
    // polynomial): a result is never silently missing.
    GfPolynomial(const uint8_t* source, uint32_t degree, uint32_t count = 0);
    GfPolynomial(const GfPolynomial& other);
    GfPolynomial(GfPolynomial&& other) noexcept;
    GfPolynomial& operator=(GfPolynomial&& other) noexcept;
    GfPolynomial& operator=(const GfPolynomial&) = delete;
    ~GfPolynomial();

    bool valid() const { return first != nullptr; }
    uint32_t coefficientCount() const { return valid() ? degree + 1 : 0; }

    // Horner's rule from the highest coefficient (GF(256) flavours only).
    uint8_t evaluate(uint8_t x) const;

    // Remainder of dividend / divisor; the divisor must be monic. A dividend of
    // lower degree than the divisor comes back unchanged. Empty on bad input.
    static GfPolynomial remainder(const GfPolynomial& dividend, const GfPolynomial& divisor);

    uint8_t* first = nullptr;    // coefficient of the highest degree
    uint8_t* storage = nullptr;  // the block that the destructor frees
    uint32_t degree = 0;

private:
    void dropFirst();
};

using QrPolynomial = GfPolynomial<GfQrArithmetic>;
using DataMatrixPolynomial = GfPolynomial<GfDataMatrixArithmetic>;
using BinaryPolynomial = GfPolynomial<GfBinaryArithmetic>;

// Solves the augmented system of n rows of n + 1 bytes (row stride n + 1, the
// right-hand side last) in place by Gaussian elimination with row exchanges.
// Returns the number of columns elimination could handle: the index of the
// first dependent column, or n minus the number of all-zero columns, in which
// case solution[0..r-1] holds the values of the non-zero columns in order. A
// zero pivot in the last row is not detected (that variable is solved as 0).
// Returns -1 for null pointers or n above kGfSolverMaxSize; 0 for n <= 0.
constexpr int kGfSolverMaxSize = 255;
int32_t solveGfLinearSystem(const GaloisField256& field, uint8_t* matrix, int32_t n, uint8_t* solution);
// The QR-field solver and its DataMatrix-field twin.
inline int32_t solveGfLinearSystem(uint8_t* matrix, int32_t n, uint8_t* solution) {
    return solveGfLinearSystem(kQrField, matrix, n, solution);
}
inline int32_t solveGfLinearSystemDataMatrix(uint8_t* matrix, int32_t n, uint8_t* solution) {
    return solveGfLinearSystem(kDataMatrixField, matrix, n, solution);
}

// Reed-Solomon generator polynomial g_k(x) = (x - a^0)(x - a^1)...(x - a^(k-1))
// of the QR field, built at load time for every error-correction length a QR
// block uses (7, 10, 13, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30). Null for any
// other degree.
constexpr int kQrGeneratorSlots = 177;
const QrPolynomial* qrGeneratorPolynomial(int degree);

// The generator x^10 + x^8 + x^5 + x^4 + x^2 + x + 1 (0x537) of the BCH(15,5)
// code of the QR format information, over GF(2).
const BinaryPolynomial& formatBchGenerator();
