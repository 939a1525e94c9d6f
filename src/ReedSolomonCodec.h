// Reed-Solomon block coding over GF(2^8): parity for QR symbols and block
// correction for QR and Micro QR (QR field 0x11D, syndromes from alpha^0) and
// DataMatrix (field 0x12D, syndromes from alpha^1).
//
// Block structure for n codewords, E error-correction codewords and m blocks:
// k = n / m, e = E / m, s = m - n % m short blocks of k codewords (k - e data),
// then m - s long blocks of k + 1 codewords (k - e + 1 data). Block i starts at
// i * k + max(0, i - s).
#pragma once

#include <cstdint>

class ReedSolomonCodec {
public:
    // Workspace limits.
    static constexpr int kMaxCodewords = 3800;
    static constexpr int kMatrixBytes = 1215;
    static constexpr int kLocatorBytes = 81;
    static constexpr int kMaxErrorsPerBlock = 34;  // t (t + 1) <= kMatrixBytes
    static constexpr int kMaxPasses = 18;

    // A nonzero flag selects the DataMatrix field and first root alpha^1;
    // zero the QR field and first root alpha^0.
    // Throws std::bad_alloc when its workspace cannot be had.
    explicit ReedSolomonCodec(int dataMatrixFlag = 0);
    ~ReedSolomonCodec();
    ReedSolomonCodec(const ReedSolomonCodec&) = delete;
    ReedSolomonCodec& operator=(const ReedSolomonCodec&) = delete;

    // QR field only. data: the data codewords block after block (short blocks
    // first); output receives e error-correction codewords per block, block
    // after block (the caller interleaves). With a null output only stores E in
    // sizeOut and returns false. m < 1: true, nothing written. False for sizes
    // the workspace or the generator table cannot serve, and for an E that m
    // does not divide (logged).
    bool encodeRSBlocks(const uint8_t* data, int n, int E, int m, uint8_t* output, uint32_t& sizeOut);

    // Corrects the blocks in place (data and error-correction codewords given
    // block after block, de-interleaved). t: errors to correct per block (0:
    // detection only). True when every block ends with all its syndromes zero;
    // false for an uncorrectable block, arguments beyond the workspace or an E
    // that m does not divide (logged), the arrays' contents then unspecified.
    // data holds n - E codewords, ecc E. m < 1: true.
    bool decodeRSBlocks(uint8_t* data, uint8_t* ecc, int n, int E, int m, int t);

    bool usesDataMatrixField() const { return firstRoot != 0; }

private:
    void freeWorkspace();
    template <class Arithmetic>
    bool decodeWith(uint8_t* data, uint8_t* ecc, int n, int E, int m, int t);
    template <class Arithmetic>
    bool correctBlock(uint8_t* block, int length, int e, int t);
    template <class Arithmetic>
    bool syndromesZero(const uint8_t* block, int length, int count);

    uint8_t* codewords_;  // kMaxCodewords: the blocks one after another
    uint8_t* syndromes_;  // kMaxCodewords
    uint8_t* matrix_;     // kMatrixBytes: augmented systems for the solver
    uint8_t* locator_;    // kLocatorBytes: error-locator coefficients
    uint8_t* roots_;      // kLocatorBytes: roots found (error locations)
    uint8_t* values_;     // kLocatorBytes: error values

public:
    uint8_t firstRoot;           // b: syndromes at alpha^b, alpha^(b+1), ...
    uint8_t firstRootComplement;  // 1 - b
};
