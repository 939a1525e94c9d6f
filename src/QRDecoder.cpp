#include "QRDecoder.h"

#include <cstring>

#include "QrLayout.h"
#include "qor/Logger.h"
#include "qor/numeric.h"

namespace {

constexpr int S = BarcodeSymbol::kQrStride;

int bitsDifferent(uint32_t a, uint32_t b) {
    const uint32_t d = a ^ b;
    return popcount16(d & 0xFFFF) + popcount16(d >> 16);
}

// 1 for a dark module.
inline uint32_t dark(const uint8_t* m, int row, int col) { return m[row * S + col] == 0 ? 1u : 0u; }

// The version named by an 18-bit word: the first version code within 3 bits, or 0.
int matchVersion(uint32_t word) {
    for (int v = 7; v <= kQrMaxVersion; ++v)
        if (bitsDifferent(word, kQrVersionCodes[v - 1]) < 4) return v;
    return 0;
}

// The data value 0..31 of the first format code within 3 bits, or -1.
int matchFormat(uint32_t word) {
    for (int d = 0; d < 32; ++d)
        if (bitsDifferent(word, kQrFormatCodes[d]) < 4) return d;
    return -1;
}

// The format information's two copies as 15-bit words (1 for a dark
// module, first bit highest): along row 8 (beside the top-left and top-right
// finder patterns) and down column 8 (beside the bottom-left and top-left
// ones). dark(row, col) is 1 for a dark module.
template <class Dark>
uint32_t formatAlongRow(const Dark& dark, int s) {
    uint32_t word = 0;
    static const int rowColumns[7] = {0, 1, 2, 3, 4, 5, 7};
    for (int c : rowColumns) word = (word << 1) | dark(8, c);
    for (int c = s - 8; c <= s - 1; ++c) word = (word << 1) | dark(8, c);
    return word;
}

template <class Dark>
uint32_t formatDownColumn(const Dark& dark, int s) {
    uint32_t word = 0;
    for (int r = s - 1; r >= s - 7; --r) word = (word << 1) | dark(r, 8);
    static const int columnRows[8] = {8, 7, 5, 4, 3, 2, 1, 0};
    for (int r : columnRows) word = (word << 1) | dark(r, 8);
    return word;
}

}  // namespace

int QRDecoder::functionModuleErrors(const uint8_t* matrix, int sideIn, int& count) const {
    count = 0;
    if (!matrix || sideIn < 21 || sideIn > S) return 0;
    const auto darkAt = [matrix, sideIn](int row, int col) { return matrix[row * sideIn + col] < 128 ? 1u : 0u; };
    // Timing patterns: dark on even positions, row 6 and column 6 between the
    // separators.
    int errors = 0;
    for (int k = 8; k <= sideIn - 9; ++k) {
        const uint32_t expected = (k & 1) == 0 ? 1u : 0u;
        errors += int(darkAt(6, k) != expected) + int(darkAt(k, 6) != expected);
        count += 2;
    }
    const uint32_t code = uint32_t(kQrFormatCodes[((errorCorrection ^ 1u) & 3u) << 3 | ((mask ^ 2u) & 7u)]) ^ kQrFormatMask;
    errors += bitsDifferent(formatAlongRow(darkAt, sideIn), code) + bitsDifferent(formatDownColumn(darkAt, sideIn), code);
    count += 30;
    return errors;
}

QRDecoder::QRDecoder() { std::memset(workMatrix, 0, sizeof workMatrix); }

QRDecoder::~QRDecoder() {}

int QRDecoder::decodeQR(const uint8_t* matrix, int sideIn) {
    barcodeType = kBarcodeNone;
    if (!matrix || sideIn < 21 || sideIn > S) {
        QLOG_ERROR("QR decoding refused: %s, side %d (21..177)\n", matrix ? "matrix given" : "no matrix", sideIn);
        return kQrBadInput;
    }
    if (!maskTable()) {
        QLOG_ERROR("QR decoding refused: no mask table\n");
        return kQrBadInput;
    }
    std::memset(contentText, 0, sizeof contentText);
    dataLength = 0;

    // Threshold the samples into the work matrix.
    const int v = (sideIn >> 2) - 4;
    std::memset(workMatrix, 0, sizeof workMatrix);
    for (int i = 0; i < sideIn; ++i)
        for (int j = 0; j < sideIn; ++j) workMatrix[i * S + j] = (matrix[i * sideIn + j] & 0x80) ? 1 : 0;
    const int s = qrSide(v);
    side = uint32_t(s);
    version = uint8_t(v);

    // Version information: upper-right block, then lower-left.
    if (v >= 7) {
        uint32_t word = 0;
        for (int row = 5; row >= 0; --row)
            for (int col = s - 9; col >= s - 11; --col) word = (word << 1) | dark(workMatrix, row, col);
        if (matchVersion(word) != v) {
            word = 0;
            for (int col = 5; col >= 0; --col)
                for (int row = s - 9; row >= s - 11; --row) word = (word << 1) | dark(workMatrix, row, col);
            if (matchVersion(word) != v) return kQrNoVersion;
        }
    }

    // Format information: row 8, then column 8.
    const auto darkAt = [this](int row, int col) { return dark(workMatrix, row, col); };
    int format = matchFormat(formatAlongRow(darkAt, s) ^ kQrFormatMask);
    if (format < 0) {
        format = matchFormat(formatDownColumn(darkAt, s) ^ kQrFormatMask);
        if (format < 0) return kQrNoFormat;
    }
    errorCorrection = uint32_t(((format >> 3) & 3) ^ 1);
    mask = uint8_t((format & 7) ^ 2);

    markFunctionModules(this);

    const int level = int(errorCorrection);
    const int D = qrCapacity(3, v, level);
    const int E = kQrEccCodewords[v - 1][level];
    const int blocks = kQrBlockCount[v - 1][level];
    const int e = E / blocks;
    const int k = D / blocks;
    const int shortBlocks = blocks - D % blocks;
    std::memset(dataArea, 0, kPayloadAreaBytes);
    std::memset(eccArea, 0, sizeof eccArea);
    uint8_t data[kPayloadAreaBytes] = {};

    // Read the codewords in placement order, de-interleaving as they come.
    const uint8_t* masks = maskTable() + size_t(mask) * kMatrixBytes;
    const int total = D + E;
    int bit = 0, index = 0;
    uint32_t codeword = 0;
    walkQrDataModules(dataModuleMap, s, [&](int at) {
        if (index >= total) return;
        codeword = (codeword << 1) | uint32_t(workMatrix[at] ^ masks[at]);
        if (++bit < 8) return;
        if (index < D) {
            int b, i;
            if (index < k * blocks) {
                b = index % blocks;
                i = index / blocks;
            } else {
                b = shortBlocks + (index - k * blocks);
                i = k;
            }
            data[b * k + (b > shortBlocks ? b - shortBlocks : 0) + i] = uint8_t(codeword);
        } else {
            const int ei = index - D;
            eccArea[(ei % blocks) * e + ei / blocks] = uint8_t(codeword);
        }
        ++index;
        bit = 0;
        codeword = 0;
    });

    if (!rsCodec.decodeRSBlocks(data, eccArea, kQrTotalCodewords[v - 1], E, blocks,
                                kQrCorrectableErrors[v - 1][level]))
        return kQrReedSolomonFailed;

    const int parsed = parseQRSegments(this, data);
    if (parsed != kQrOk) return parsed;

    // Redraw the corrected symbol: data under the decoded mask, then the function
    // modules on a cleared matrix so that no sampling noise remains.
    std::memset(workMatrix, 0, sizeof workMatrix);
    placeCodewords(this, data, workMatrix, true);
    drawFunctionModules(this, workMatrix, true);
    barcodeType = kBarcodeQR;
    aspect = 1.0f;
    return kQrOk;
}
