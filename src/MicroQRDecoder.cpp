#include "MicroQRDecoder.h"

#include <cstring>
#include <memory>
#include <new>

#include "QRSegmentParser.h"
#include "QrLayout.h"
#include "QrTextCodecs.h"
#include "ReedSolomonCodec.h"
#include "qor/Logger.h"
#include "qor/numeric.h"

namespace {

constexpr uint32_t kUnset = 0xFFFFFFFFu;

struct SymbolSizes {
    uint8_t versionIndex, level, totalCodewords, dataCodewords, dataBits, eccCodewords, correctable;
};

// By symbol number (the 3-bit field of the format information).
constexpr SymbolSizes kSymbols[8] = {
    {0, 0, 5, 3, 20, 2, 0},     // M1
    {1, 1, 10, 5, 40, 5, 1},    // M2-L
    {1, 2, 10, 4, 32, 6, 2},    // M2-M
    {2, 1, 17, 11, 84, 6, 2},   // M3-L
    {2, 2, 17, 9, 68, 8, 4},    // M3-M
    {3, 1, 24, 16, 128, 8, 3},  // M4-L
    {3, 2, 24, 14, 112, 10, 5},  // M4-M
    {3, 3, 24, 10, 80, 14, 7},   // M4-Q
};

// By version index.
constexpr uint8_t kSides[4] = {11, 13, 15, 17};
constexpr uint8_t kDataModules[4] = {36, 80, 132, 192};
constexpr uint8_t kModeBits[4] = {0, 1, 2, 3};
// Count-field bits by version index and mode (numeric, alphanumeric, byte,
// Kanji); 0 where the mode is not available.
constexpr uint8_t kCountBits[4][4] = {
    {3, 0, 0, 0},
    {4, 3, 0, 0},
    {5, 4, 4, 3},
    {6, 5, 5, 4},
};

enum : uint32_t { kModeNumeric = 0, kModeAlphanumeric = 1, kModeByte = 2, kModeKanji = 3 };

// Rows 1 to 6 of the finder pattern and the separator beside it, read at row
// stride `side`: the number of modules that differ from the pattern. They lie
// in the first 6 * 17 + 8 bytes, inside any 11 x 11 matrix.
int finderMismatches(const uint8_t* m, int side) {
    int wrong = 0;
    for (int r = 1; r <= 6; ++r)
        for (int c = 0; c <= 7; ++c) {
            const bool ring = r == 6 || c == 0 || c == 6;
            const bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            const uint8_t dark = c < 7 && (ring || core) ? 1 : 0;
            wrong += m[r * side + c] != dark;
        }
    return wrong;
}

// A smaller symbol read at a larger symbol's stride shows at least 10 wrong
// modules there (its own finder, separator and timing pattern land on them).
constexpr int kMaxFinderMismatches = 5;

inline bool inDataRegion(int row, int col) { return row != 0 && col != 0 && (row >= 9 || col >= 9); }

bool maskedAt(uint32_t mask, int i, int j) {
    switch (mask) {
        case 0: return i % 2 == 0;
        case 1: return (i / 2 + j / 3) % 2 == 0;
        case 2: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
        default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

// Visits the data region in placement order: column pairs from the right edge,
// right module first, the first pair upward, turning at each edge.
template <class Visit>
void walkDataRegion(int side, Visit&& visit) {
    bool upward = true;
    for (int right = side - 1; right >= 1; right -= 2) {
        for (int step = 0; step < side; ++step) {
            const int row = upward ? side - 1 - step : step;
            for (int k = 0; k < 2; ++k) {
                const int col = right - k;
                if (inDataRegion(row, col)) visit(row, col);
            }
        }
        upward = !upward;
    }
}

// Packs bits (one per byte) most significant first into ceil(n / 8) bytes.
void packBits(const uint8_t* bits, int n, uint8_t* out) {
    std::memset(out, 0, size_t((n + 7) / 8));
    for (int i = 0; i < n; ++i)
        if (bits[i]) out[i / 8] |= uint8_t(0x80u >> (i % 8));
}

// Reads the module bits [pos, limit) most significant first.
class ModuleBitReader {
public:
    ModuleBitReader(const uint8_t* bits, int limit) : bits_(bits), limit_(limit) {}
    int remaining() const { return limit_ - pos_; }
    int position() const { return pos_; }
    uint32_t peek(int n) const {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | (pos_ + i < limit_ ? bits_[pos_ + i] : 0u);
        return v;
    }
    uint32_t read(int n) {
        const uint32_t v = peek(n);
        pos_ += n;
        return v;
    }
    void skip(int n) { pos_ += n; }

private:
    const uint8_t* bits_;
    int limit_;
    int pos_ = 0;
};

}  // namespace

MicroQRDecoder::MicroQRDecoder()
    : status(0),
      side(0),
      text(nullptr),
      formatWord(0),
      versionIndex(kUnset),
      level(kUnset),
      mask(kUnset),
      mode(kUnset),
      count(0),
      rsCodec(nullptr),
      symbolNumber(0),
      totalCodewords(0),
      eccCodewords(0),
      dataCodewords(0),
      dataModules(0),
      dataBits(0),
      modeBits(0),
      countBits(0),
      matrix(nullptr),
      workMatrix(nullptr),
      moduleBits(nullptr) {
    // Every workspace or no decoder (it throws): without them it would read nothing.
    std::unique_ptr<char[]> madeText(new char[kTextBytes]());
    std::unique_ptr<ReedSolomonCodec> madeCodec(new ReedSolomonCodec(0));
    std::unique_ptr<uint8_t[]> madeWork(new uint8_t[kWorkBytes]());
    moduleBits = new uint8_t[kModuleBitsBytes]();
    text = madeText.release();
    rsCodec = madeCodec.release();
    workMatrix = madeWork.release();
}

MicroQRDecoder::~MicroQRDecoder() {
    delete[] text;
    delete[] workMatrix;
    delete[] moduleBits;
    delete rsCodec;
}

bool MicroQRDecoder::decodeMicroQR(const uint8_t* m) { return decode(m, 0); }

bool MicroQRDecoder::decodeMicroQR(const uint8_t* m, int sampledSide) {
    if (sampledSide != 11 && sampledSide != 13 && sampledSide != 15 && sampledSide != 17) {
        QLOG_ERROR("Micro QR decoding refused: side %d (11, 13, 15 or 17)\n", sampledSide);
        return false;
    }
    return decode(m, sampledSide);
}

bool MicroQRDecoder::decode(const uint8_t* m, int sampledSide) {
    matrix = m;
    status = 0;
    if (!m) {
        QLOG_ERROR("Micro QR decoding refused: no matrix\n");
        return false;
    }
    if (!text || !rsCodec || !workMatrix || !moduleBits) {
        QLOG_ERROR("Micro QR decoding refused: no work buffers\n");
        return false;
    }

    // The first row starts with the finder's top row, the separator and the
    // first dark timing module.
    for (int i = 0; i < 7; ++i)
        if (m[i] != 1) {
            side = 0;
            return false;
        }
    if (m[7] != 0 || m[8] != 1) {
        side = 0;
        return false;
    }
    // The timing pattern alternates light, dark up to the last column; the next
    // row's first finder module breaks the alternation.
    int found = 23;
    for (int k = 9; k <= 21; k += 2)
        if (m[k] != 0 || m[k + 1] != 1) {
            found = k;
            break;
        }
    side = uint8_t(found);
    if (found != 11 && found != 13 && found != 15 && found != 17) return false;
    if (sampledSide != 0 && found != sampledSide) return false;
    const int n = found;
    // Without a sampled side only the smallest symbol's 11 x 11 bytes are sure
    // to be there: a first row claiming more is trusted only when the finder
    // pattern at the claimed stride confirms it, so that a smaller symbol with
    // a damaged first row is refused before anything past it is read.
    if (sampledSide == 0 && n > 11 && finderMismatches(m, n) > kMaxFinderMismatches) return false;

    // Format information: bit 0 at (1, 8) down to bit 7 at (8, 8), then bits
    // 8..14 from (8, 7) to (8, 1).
    uint32_t word = 0;
    for (int b = 0; b < 8; ++b) word |= uint32_t(m[(b + 1) * n + 8] == 1) << b;
    for (int b = 8; b < 15; ++b) word |= uint32_t(m[8 * n + (15 - b)] == 1) << b;
    formatWord = uint16_t(word);
    int format = -1;
    for (int d = 0; d < 32; ++d)
        if (popcount16(word ^ uint32_t(kQrFormatCodes[d] ^ kFormatMask)) < 4) {
            format = d;
            break;
        }
    if (format < 0) return false;

    symbolNumber = uint32_t(format >> 2);
    mask = uint32_t(format & 3);
    const SymbolSizes& sz = kSymbols[symbolNumber];
    versionIndex = sz.versionIndex;
    level = sz.level;
    totalCodewords = sz.totalCodewords;
    eccCodewords = sz.eccCodewords;
    dataCodewords = sz.dataCodewords;
    dataModules = kDataModules[versionIndex];
    dataBits = sz.dataBits;
    modeBits = kModeBits[versionIndex];
    countBits = 0;
    status = 1;
    // A symbol number whose size differs from the matrix is a misread format.
    if (kSides[versionIndex] != n) return false;

    // Unmask the data region into the work matrix and collect its modules.
    std::memcpy(workMatrix, m, size_t(n) * size_t(n));
    int bits = 0;
    walkDataRegion(n, [&](int row, int col) {
        uint8_t& v = workMatrix[row * n + col];
        if (maskedAt(mask, row, col)) v ^= 1;
        moduleBits[bits++] = v & 1;
    });

    // Codewords. In M1 and M3 the last data codeword holds 4 bits; its low four
    // bits are zero for the Reed-Solomon code (ISO/IEC 18004).
    uint8_t data[16];
    uint8_t ecc[16];
    packBits(moduleBits, dataBits, data);
    packBits(moduleBits + dataBits, 8 * eccCodewords, ecc);
    if (!rsCodec->decodeRSBlocks(data, ecc, totalCodewords, eccCodewords, 1, sz.correctable)) return false;
    for (int i = 0; i < dataBits; ++i) moduleBits[i] = (data[i / 8] >> (7 - i % 8)) & 1;

    char out[kTextBytes];
    if (!decodeSegments(out)) return false;
    std::memcpy(text, out, kTextBytes);
    return true;
}

bool MicroQRDecoder::decodeSegments(char* out) {
    std::memset(out, 0, kTextBytes);
    ModuleBitReader reader(moduleBits, dataBits);
    // The terminator is as long as a numeric segment header with count 0, and no
    // segment fits in fewer bits; a shortened or missing terminator ends the data.
    const int terminator = 3 + 2 * int(versionIndex);
    uint32_t length = 0;
    while (reader.remaining() >= terminator && reader.peek(terminator) != 0) {
        const uint32_t m = modeBits ? reader.read(modeBits) : kModeNumeric;
        mode = m;
        if (m > kModeKanji) return false;  // M4 indicators 4..7 are undefined
        countBits = kCountBits[versionIndex][m];
        if (countBits == 0 || reader.remaining() < countBits) return false;
        const uint32_t c = reader.read(countBits);
        count = int32_t(c);
        if (c > uint32_t(kMaxCount)) return false;
        uint64_t segmentBits;
        switch (m) {
            case kModeNumeric: segmentBits = qrNumericDataBits(c); break;
            case kModeAlphanumeric: segmentBits = qrAlphanumericDataBits(c); break;
            case kModeByte: segmentBits = 8ull * c; break;
            default: segmentBits = 13ull * c; break;
        }
        if (segmentBits > uint64_t(reader.remaining())) return false;

        uint8_t payload[2 * kMaxCount];
        uint32_t inputCount = c;
        if (m == kModeKanji) {
            for (uint32_t i = 0; i < c; ++i) {
                const uint32_t code = qrKanjiToShiftJis(reader.read(13));
                payload[2 * i] = uint8_t(code >> 8);
                payload[2 * i + 1] = uint8_t(code);
            }
            inputCount = 2 * c;
        } else {
            packBits(moduleBits + reader.position(), int(segmentBits), payload);
            reader.skip(int(segmentBits));
        }

        // Byte segments are read as the QR decoder reads them (no ECI in Micro QR).
        std::unique_ptr<QrTextCodec> codec;
        const uint8_t* in = payload;
        bool wholeRoom = false;
        switch (m) {
            case kModeNumeric: codec.reset(new (std::nothrow) QrNumericModeCodec); break;
            case kModeAlphanumeric: codec.reset(new (std::nothrow) QrAlphanumericModeCodec); break;
            case kModeByte: {
                uint32_t skip = 0;
                codec = qrByteSegmentCodec(payload, inputCount, kEciNone, skip, wholeRoom);
                in += skip;
                inputCount -= skip;
                break;
            }
            default: codec.reset(new (std::nothrow) QrShiftJisModeCodec); break;
        }
        if (!codec) return false;
        uint32_t room = uint32_t(kTextBytes) - length;
        if (wholeRoom) {
            uint32_t needed = 0;
            codec->decode(in, inputCount, nullptr, needed);
            if (needed > room) return false;
        }
        if (!codec->decode(in, inputCount, out + length, room)) return false;
        length += room;
    }
    if (length == 0) return false;
    count = int32_t(length);
    return true;
}
