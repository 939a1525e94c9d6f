#include "ReedSolomonCodec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "GaloisField256.h"
#include "qor/Logger.h"

namespace {

// Value of the block read as a polynomial (first codeword = highest degree) at x.
template <class A>
uint8_t evaluateBlock(const uint8_t* block, int length, uint8_t x) {
    uint8_t r = 0;
    for (int i = 0; i + 1 < length; ++i) r = A::mul(uint8_t(r ^ block[i]), x);
    return uint8_t(r ^ block[length - 1]);
}

struct BlockGeometry {
    int k, e, shortBlocks;
    int length(int i) const { return k + (i >= shortBlocks ? 1 : 0); }
    int offset(int i) const { return i * k + (i > shortBlocks ? i - shortBlocks : 0); }
};

// Checks n, E and m against the workspace; logs and returns false when they do
// not describe a block structure it can hold.
bool blockGeometry(int n, int E, int m, BlockGeometry& g, const char* what) {
    if (n < 1 || n > ReedSolomonCodec::kMaxCodewords || E < 0 || E > n || m > n) {
        QLOG_ERROR("Reed-Solomon %s refused: %d codewords, %d error correction, %d blocks\n", what, n, E, m);
        return false;
    }
    // Every block carries E / m error-correction codewords: an E that m does
    // not divide describes no layout, and its blocks would hold more than the
    // n - E data codewords a caller gives.
    if (E % m != 0) {
        QLOG_ERROR("Reed-Solomon %s refused: %d error correction codewords do not split into %d blocks\n", what, E, m);
        return false;
    }
    g.k = n / m;
    g.e = E / m;
    g.shortBlocks = m - n % m;
    if (g.k < g.e) {
        QLOG_ERROR("Reed-Solomon %s refused: %d codewords, %d error correction, %d blocks\n", what, n, E, m);
        return false;
    }
    return true;
}

}  // namespace

ReedSolomonCodec::ReedSolomonCodec(int dataMatrixFlag) {
    codewords_ = static_cast<uint8_t*>(std::calloc(kMaxCodewords, 1));
    syndromes_ = static_cast<uint8_t*>(std::calloc(kMaxCodewords, 1));
    matrix_ = static_cast<uint8_t*>(std::calloc(kMatrixBytes, 1));
    locator_ = static_cast<uint8_t*>(std::calloc(kLocatorBytes, 1));
    roots_ = static_cast<uint8_t*>(std::calloc(kLocatorBytes, 1));
    values_ = static_cast<uint8_t*>(std::calloc(kLocatorBytes, 1));
    if (!codewords_ || !syndromes_ || !matrix_ || !locator_ || !roots_ || !values_) {
        // A codec without its workspace would refuse every block for good.
        freeWorkspace();
        throw std::bad_alloc();
    }
    firstRoot = dataMatrixFlag != 0 ? 1 : 0;
    firstRootComplement = uint8_t(1 - firstRoot);
}

ReedSolomonCodec::~ReedSolomonCodec() { freeWorkspace(); }

void ReedSolomonCodec::freeWorkspace() {
    std::free(codewords_);
    std::free(syndromes_);
    std::free(matrix_);
    std::free(locator_);
    std::free(roots_);
    std::free(values_);
}

bool ReedSolomonCodec::encodeRSBlocks(const uint8_t* data, int n, int E, int m, uint8_t* output,
                                      uint32_t& sizeOut) {
    if (!output) {
        sizeOut = uint32_t(E < 0 ? 0 : E);
        return false;
    }
    if (m < 1) return true;
    if (!codewords_ || !data) {
        QLOG_ERROR("Reed-Solomon encoding refused: no workspace or no data\n");
        return false;
    }
    if (firstRoot != 0) {
        QLOG_ERROR("Reed-Solomon encoding refused: only the QR field encodes\n");
        return false;
    }
    BlockGeometry g;
    if (!blockGeometry(n, E, m, g, "encoding")) return false;
    sizeOut = 0;
    if (g.e == 0) return true;
    const QrPolynomial* generator = qrGeneratorPolynomial(g.e);
    if (!generator) {
        QLOG_ERROR("Reed-Solomon encoding refused: no generator polynomial of degree %d\n", g.e);
        return false;
    }
    const uint8_t* in = data;
    uint8_t* out = output;
    for (int i = 0; i < m; ++i) {
        const int length = g.length(i);
        const int dataLength = length - g.e;
        std::memcpy(codewords_, in, size_t(dataLength));
        std::memset(codewords_ + dataLength, 0, size_t(g.e));
        QrPolynomial message(codewords_, uint32_t(length - 1));
        QrPolynomial parity = QrPolynomial::remainder(message, *generator);
        if (!parity.valid() || int(parity.coefficientCount()) != g.e) return false;
        std::memcpy(out, parity.first, size_t(g.e));
        in += dataLength;
        out += g.e;
    }
    sizeOut = uint32_t(m * g.e);
    return true;
}

bool ReedSolomonCodec::decodeRSBlocks(uint8_t* data, uint8_t* ecc, int n, int E, int m, int t) {
    if (m < 1) return true;
    if (!codewords_ || !syndromes_ || !matrix_ || !locator_ || !roots_ || !values_ || !data || !ecc) {
        QLOG_ERROR("Reed-Solomon decoding refused: no workspace or no codewords\n");
        return false;
    }
    if (t < 0 || t > kMaxErrorsPerBlock) {
        QLOG_ERROR("Reed-Solomon decoding refused: %d errors per block (at most %d)\n", t, kMaxErrorsPerBlock);
        return false;
    }
    if (firstRoot != 0) return decodeWith<GfDataMatrixArithmetic>(data, ecc, n, E, m, t);
    return decodeWith<GfQrArithmetic>(data, ecc, n, E, m, t);
}

template <class A>
bool ReedSolomonCodec::decodeWith(uint8_t* data, uint8_t* ecc, int n, int E, int m, int t) {
    BlockGeometry g;
    if (!blockGeometry(n, E, m, g, "decoding")) return false;
    std::memset(codewords_, 0, size_t(n));
    int dataPos = 0, eccPos = 0;
    for (int i = 0; i < m; ++i) {
        const int length = g.length(i), dataLength = length - g.e;
        uint8_t* block = codewords_ + g.offset(i);
        std::memcpy(block, data + dataPos, size_t(dataLength));
        std::memcpy(block + dataLength, ecc + eccPos, size_t(g.e));
        dataPos += dataLength;
        eccPos += g.e;
    }
    for (int i = 0; i < m; ++i)
        if (!correctBlock<A>(codewords_ + g.offset(i), g.length(i), g.e, t)) return false;
    dataPos = eccPos = 0;
    for (int i = 0; i < m; ++i) {
        const int length = g.length(i), dataLength = length - g.e;
        const uint8_t* block = codewords_ + g.offset(i);
        std::memcpy(data + dataPos, block, size_t(dataLength));
        std::memcpy(ecc + eccPos, block + dataLength, size_t(g.e));
        dataPos += dataLength;
        eccPos += g.e;
    }
    return true;
}

template <class A>
bool ReedSolomonCodec::syndromesZero(const uint8_t* block, int length, int count) {
    for (int j = 0; j < count; ++j)
        if (evaluateBlock<A>(block, length, A::field->alphaPow(uint32_t(j + firstRoot))) != 0) return false;
    return true;
}

// Peterson-Gorenstein-Zierler correction of one block: the number of errors
// from the rank of the syndrome matrix, the locations from the roots of the
// locator, the values from the Vandermonde system. A locator with fewer roots
// than its degree is corrected as far as it goes and the block is taken again.
// A block only counts as corrected when all e syndromes end up zero.
template <class A>
bool ReedSolomonCodec::correctBlock(uint8_t* block, int length, int e, int t) {
    const GaloisField256& f = *A::field;
    if (length < 1) return true;
    const int d = length - 1;
    for (int pass = kMaxPasses; pass > 0; --pass) {
        for (int j = 0; j < 2 * t; ++j)
            syndromes_[j] = evaluateBlock<A>(block, length, f.alphaPow(uint32_t(j + firstRoot)));

        // Number of errors: rank of the Hankel matrix of the syndromes.
        int nu = t;
        for (;;) {
            if (nu == 0) return syndromesZero<A>(block, length, e);
            for (int r = 0; r < nu; ++r)
                std::memcpy(matrix_ + r * (nu + 1), syndromes_ + r, size_t(nu + 1));
            int solved = solveGfLinearSystem(f, matrix_, nu, locator_);
            if (solved < 0 || 2 * solved > e || solved > t) return false;
            if (solved == nu) break;
            nu = solved;
        }

        // L(x) = x^nu + s1 x^(nu-1) + ... + s_nu; solution entry j is s_(nu-j).
        uint8_t sigma[kLocatorBytes];
        sigma[0] = f.one;
        for (int i = 1; i <= nu; ++i) sigma[i] = locator_[nu - i];
        int found = 0;
        for (int i = 0; i < 255 && found < nu; ++i) {
            uint8_t x = f.alphaPow(uint32_t(i));
            uint8_t v = sigma[0];
            for (int j = 1; j <= nu; ++j) v = uint8_t(A::mul(v, x) ^ sigma[j]);
            if (v == 0) roots_[found++] = x;
        }
        if (found == 0) return false;

        // Error values: row u (1..c) is X_1^u .. X_c^u | S_(u-b).
        const int c = found;
        for (int u = 1; u <= c; ++u) {
            uint8_t* row = matrix_ + (u - 1) * (c + 1);
            for (int q = 0; q < c; ++q) row[q] = f.pow(roots_[q], uint32_t(u));
            row[c] = syndromes_[u - firstRoot];
        }
        int valuesSolved = solveGfLinearSystem(f, matrix_, c, values_);
        if (valuesSolved < c) return false;
        // A location outside the block with a nonzero value cannot be corrected.
        // A zero value marks a root that carries no error: when the syndrome
        // matrix is one short of full rank its last pivot is taken as it stands
        // and the locator gains one spurious root.
        for (int q = 0; q < c; ++q)
            if (f.log[roots_[q]] > d && values_[q] != 0) return false;
        for (int q = 0; q < c; ++q)
            if (f.log[roots_[q]] <= d) block[d - f.log[roots_[q]]] ^= values_[q];
        if (valuesSolved >= nu) return syndromesZero<A>(block, length, e);
    }
    return false;
}
