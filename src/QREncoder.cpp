#include "QREncoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "QrBitStream.h"
#include "QrLayout.h"
#include "QrTextCodecs.h"
#include "qor/TextEncodingGuess.h"
#include "qor/memory.h"

namespace {

constexpr int kStride = BarcodeSymbol::kQrStride;
constexpr uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// Bits of the character count field by mode and version.
int countBits(int mode, int version) {
    switch (mode) {
        case 1:
            return version < 10 ? 10 : version < 27 ? 12 : 14;
        case 2:
            return version < 10 ? 9 : version < 27 ? 11 : 13;
        default:
            return version < 10 ? 8 : 16;
    }
}

// Bits the data of n characters takes in the mode.
uint64_t dataBits(int mode, uint64_t n) {
    switch (mode) {
        case 1:
            return 10 * (n / 3) + (n % 3 == 1 ? 4 : n % 3 == 2 ? 7 : 0);
        case 2:
            return 11 * (n / 2) + 6 * (n % 2);
        default:
            return 8 * n;
    }
}

// Runs of equal modules along a line: calls score(value, length) for each.
template <class Get, class Score>
int32_t scoreRuns(int side, Get get, Score score) {
    int32_t total = 0;
    int run = 1;
    for (int k = 1; k <= side; ++k) {
        if (k < side && get(k) == get(k - 1)) {
            ++run;
            continue;
        }
        total += score(get(k - 1), run);
        run = 1;
    }
    return total;
}

// Sum over maximal sequences of set flags along a line of n entries.
template <class Get, class Score>
int32_t scoreSequences(int n, Get get, Score score) {
    int32_t total = 0;
    int k = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && get(i)) {
            ++k;
            continue;
        }
        if (k > 0) total += score(k);
        k = 0;
    }
    return total;
}

}  // namespace

int32_t qrMaskPenalty(const uint8_t* m, int side) {
    if (!m || side < 1 || side > kStride) return 0;
    int32_t penalty = 0;
    auto at = [m](int r, int c) { return m[r * kStride + c]; };

    // Runs of five or more along rows and columns.
    for (int i = 0; i < side; ++i) {
        penalty += scoreRuns(side, [&](int k) { return at(i, k); }, [](uint8_t, int len) { return len >= 5 ? len - 2 : 0; });
        penalty += scoreRuns(side, [&](int k) { return at(k, i); }, [](uint8_t v, int len) {
            if (len < 5) return 0;
            return v ? len - 2 : 3 * (len - 4);
        });
    }

    // Uniform 2 x 2 and 3 x 3 squares by their top-left corners.
    static thread_local uint8_t u2[kStride * kStride];
    static thread_local uint8_t u3[kStride * kStride];
    for (int i = 0; i + 1 < side; ++i)
        for (int j = 0; j + 1 < side; ++j) {
            const uint8_t v = at(i, j);
            u2[i * kStride + j] = at(i, j + 1) == v && at(i + 1, j) == v && at(i + 1, j + 1) == v;
            penalty += 3 * u2[i * kStride + j];
        }
    for (int i = 0; i + 2 < side; ++i)
        for (int j = 0; j + 2 < side; ++j)
            u3[i * kStride + j] = u2[i * kStride + j] && u2[i * kStride + j + 1] && u2[(i + 1) * kStride + j] &&
                                  u2[(i + 1) * kStride + j + 1];
    const int n3 = side - 2;
    const int n2 = side - 1;
    for (int i = 0; i < n3; ++i)
        penalty += scoreSequences(n3, [&](int j) { return u3[i * kStride + j] != 0; }, [](int k) { return 6 * (k + 1); });
    for (int j = 0; j < n2; ++j)
        penalty += scoreSequences(n2, [&](int i) { return u2[i * kStride + j] != 0; }, [](int k) { return 3 * (k - 1); });
    for (int j = 0; j < n3; ++j)
        penalty += scoreSequences(n3, [&](int i) { return u3[i * kStride + j] != 0; }, [](int k) { return 6 * k; });

    // Finder-like sequences dark, light, dark, dark, dark, light, dark.
    static const uint8_t pattern[7] = {0, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < side; ++i)
        for (int j = 0; j + 7 <= side; ++j) {
            bool row = true, col = true;
            for (int k = 0; k < 7 && (row || col); ++k) {
                row = row && at(i, j + k) == pattern[k];
                col = col && at(j + k, i) == pattern[k];
            }
            penalty += 40 * (int(row) + int(col));
        }

    // Balance of light and dark.
    int32_t light = 0;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) light += at(i, j);
    const float p = 100.0f * float(light) / float(side * side);
    penalty += 10 * (int32_t(std::floor(std::fabs(p - 50.0f))) / 5);
    return penalty;
}

void QREncoder::chooseQRMask(const uint8_t* matrices) {
    int32_t best = 0;
    mask = 0;
    for (int p = 0; p < kMaskPlanes; ++p) {
        const int32_t score = qrMaskPenalty(matrices + size_t(p) * kMatrixBytes, int(side));
        if (p == 0 || score < best) {
            best = score;
            mask = uint8_t(p);
        }
    }
}

bool QREncoder::buildQRCodewords(uint32_t pixelSize) {
    modulePixelSize = pixelSize;
    const int v = version;
    const int level = int(errorCorrection);
    const int32_t d = qrCapacity(3, v, level);
    if (d <= 0 || d > int32_t(kDataCodewordBytes)) return false;
    uint8_t data[kDataCodewordBytes] = {};
    std::memset(eccArea, 0, sizeof eccArea);

    // Mode indicator, character count and data bits, bounded by the capacity.
    QrBitWriter w(data, uint32_t(d));
    const int m = mode;
    w.write(uint32_t(m), 4);
    w.write(dataLength, countBits(m, v));
    const uint64_t bits = dataBits(m, dataLength);
    if (bits > uint64_t(kDataAreaBytes) * 8) return false;
    for (uint64_t b = 0; b < bits; ++b) w.write((dataArea[b >> 3] >> (7 - (b & 7))) & 1u, 1);
    if (w.overflowed()) return false;

    // Terminator of up to four zero bits, zero bits to the byte boundary, then
    // the pad codewords 0xEC and 0x11 alternately.
    const uint64_t capacityBits = uint64_t(d) * 8;
    uint64_t pos = w.position() + 4;
    if (pos > capacityBits) pos = capacityBits;
    for (uint32_t at = uint32_t((pos + 7) / 8), k = 0; at < uint32_t(d); ++at, ++k) data[at] = (k % 2 == 0) ? 0xEC : 0x11;

    const int32_t total = kQrTotalCodewords[v - 1];
    const int32_t ecc = kQrEccCodewords[v - 1][level];
    const int32_t blocks = kQrBlockCount[v - 1][level];
    uint32_t written = 0;
    if (!rsCodec.encodeRSBlocks(data, total, ecc, blocks, eccArea, written)) return false;

    // Freed however the drawing ends (the format bits' polynomial may throw).
    std::unique_ptr<uint8_t, FreeBlock> held(
        static_cast<uint8_t*>(std::calloc(size_t(kMaskPlanes), size_t(kMatrixBytes))));
    uint8_t* matrices = held.get();
    if (!matrices) return false;
    placeCodewords(this, data, matrices, false);
    drawFunctionModules(this, matrices, false);
    chooseQRMask(matrices);
    return renderModuleImage(this, matrices + size_t(mask) * kMatrixBytes, pixelSize);
}

bool QREncoder::encodeQR(const char* text, uint32_t type, int modeIn, int level, uint8_t flag) {
    barcodeType = type;
    version = 0;
    if (type == kBarcodeNone) return false;
    aspect = 1.0f;
    mode = uint8_t(modeIn);
    errorCorrection = uint32_t(level);
    const size_t n = text ? strnlen(text, kDataAreaBytes) : 0;
    dataLength = uint32_t(n);
    // The text is copied with its NUL into the data area: it must leave room for it.
    if (n == 0 || n > size_t(kMaxTextLength)) return false;

    if (type != kBarcodeQR && type != kBarcodeMicroQR) {
        std::memcpy(dataArea, text, n + 1);
        return encodeLinear(flag != 0);
    }
    // A Micro QR request is built as a regular QR symbol, and the symbol says
    // so: symbolWidth then measures the image that is drawn.
    barcodeType = kBarcodeQR;

    // The codec and the mode actually written. Mode indicators without a
    // packing of their own (7 without the mark, 8 Kanji, others) become byte mode.
    std::unique_ptr<QrTextCodec> codec;
    bool bom = false;
    bool jis = false;
    if (modeIn == 1) {
        codec.reset(new (std::nothrow) QrNumericModeCodec());
    } else if (modeIn == 2) {
        codec.reset(new (std::nothrow) QrAlphanumericModeCodec());
    } else {
        mode = 4;
        if (modeIn == 7 && flag) {
            bom = true;
            dataLength = uint32_t(n + 3);
        } else if (modeIn == 4) {
            uint8_t hasBom = 0;
            jis = guessTextEncoding(reinterpret_cast<const uint8_t*>(text), int32_t(n), &hasBom) == kTextEncodingShiftJis;
        }
        if (jis)
            codec.reset(new (std::nothrow) QrJisX0201ModeCodec());
        else
            codec.reset(new (std::nothrow) QrByteModeCodec());
    }
    if (!codec) return false;
    if (dataLength >= uint32_t(kContentBytes)) return false;

    // The content text: the mark if any, then the text with every carriage
    // return replaced by a line feed.
    size_t c = 0;
    if (bom)
        for (uint8_t b : kByteOrderMark) contentText[c++] = char(b);
    for (size_t i = 0; i < n; ++i) contentText[c++] = text[i] == '\r' ? '\n' : text[i];
    contentText[c] = '\0';

    uint32_t size = 0;
    codec->encode(contentText, nullptr, size);
    if (jis) {
        // JIS X 0201 reads its input as UTF-8; bytes it cannot convert whole
        // go into the symbol as they are.
        uint8_t converted[kDataCodewordBytes];
        uint32_t room = sizeof converted;
        if (size > room || !codec->encode(contentText, converted, room) || room != size) {
            codec.reset(new (std::nothrow) QrByteModeCodec());
            if (!codec) return false;
            jis = false;
            codec->encode(contentText, nullptr, size);
        }
    }
    std::memset(dataArea, 0, size < uint32_t(kDataAreaBytes) ? size : uint32_t(kDataAreaBytes));
    if (size > kDataCodewordBytes || !codec->encode(contentText, dataArea, size)) return false;
    if (jis) dataLength = size > 0 ? size - 1 : 0;

    version = 0;
    for (int v = 1; v <= kQrMaxVersion; ++v)
        if (qrCapacity(mode, v, level) >= int32_t(dataLength)) {
            version = uint8_t(v);
            break;
        }
    if (version == 0) return false;
    side = uint32_t(qrSide(version));
    markFunctionModules(this);
    return buildQRCodewords(kDefaultPixelSize);
}
