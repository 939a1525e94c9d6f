#include "QRSegmentParser.h"

#include <cstring>
#include <memory>
#include <new>

#include "BarcodeSymbol.h"
#include "QrBitStream.h"
#include "QrTextCodecs.h"
#include "qor/Logger.h"
#include "qor/TextEncodingGuess.h"

namespace {

enum : uint32_t {
    kModeTerminator = 0,
    kModeNumeric = 1,
    kModeAlphanumeric = 2,
    kModeByte = 4,
    kModeEci = 7,
    kModeKanji = 8,
    kModeHanzi = 13,
};

// Count widths in bits by mode and version band (1-9, 10-26, 27-40).
int countBits(uint32_t mode, int version) {
    const int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    static const int numeric[3] = {10, 12, 14}, alnum[3] = {9, 11, 13}, byte[3] = {8, 16, 16},
                     kanji[3] = {8, 10, 12};
    switch (mode) {
        case kModeNumeric: return numeric[band];
        case kModeAlphanumeric: return alnum[band];
        case kModeByte: return byte[band];
        default: return kanji[band];  // Kanji and Hanzi
    }
}

class SegmentParser {
public:
    SegmentParser(BarcodeSymbol& s, const uint8_t* data, uint32_t dataCodewords)
        : sym_(s), reader_(data, dataCodewords), D_(dataCodewords) {}

    int run();

private:
    int fail(int code) {
        std::memset(sym_.contentText, 0, sizeof sym_.contentText);
        sym_.dataLength = 0;
        return code;
    }
    uint8_t* payload() { return sym_.dataArea + payloadPos_; }
    // Payloads are collected from the start of the data area. Kanji and Hanzi
    // payloads take 16 bits per 13 read, so the largest segments run past the
    // first 2,956 bytes; the bit budget keeps every stream well inside the area.
    bool payloadRoom(uint64_t bytes) const { return payloadPos_ + bytes <= uint64_t(BarcodeSymbol::kDataAreaBytes); }
    // Copies bits of the stream to the payload, left-aligned, zero-padded.
    void copyBits(uint64_t bits);
    // wholeRoom: the codec shortens its text instead of failing, so it must get
    // all the room it asks for.
    int decodeSegment(std::unique_ptr<QrTextCodec> codec, uint32_t length, uint32_t payloadBytes,
                      bool wholeRoom = false);
    int byteSegment(uint32_t count);
    int doubleByteSegment(uint32_t mode, uint32_t count);

    BarcodeSymbol& sym_;
    QrBitReader reader_;
    uint32_t D_;
    uint32_t payloadPos_ = 0;
    uint32_t contentLength_ = 0;
    uint32_t eci_ = kEciNone;
};

void SegmentParser::copyBits(uint64_t bits) {
    uint8_t* out = payload();
    const uint64_t bytes = (bits + 7) / 8;
    std::memset(out, 0, size_t(bytes));
    for (uint64_t i = 0; i < bits; i += 8) {
        const int n = bits - i >= 8 ? 8 : int(bits - i);
        out[i / 8] = uint8_t(reader_.read(n) << (8 - n));
    }
}

int SegmentParser::decodeSegment(std::unique_ptr<QrTextCodec> codec, uint32_t length, uint32_t payloadBytes,
                                 bool wholeRoom) {
    if (!codec) return fail(kQrBadSegment);
    const uint8_t* in = payload();
    uint32_t needed = 0;
    codec->decode(in, length, nullptr, needed);
    // The room left in the content text (with its NUL), no more than the codec
    // asks for: codecs whose query overestimates still fill a text that fits.
    const uint32_t left = uint32_t(BarcodeSymbol::kContentBytes) - contentLength_;
    uint32_t room = needed < left ? needed : left;
    if (room < 1) return fail(kQrBadSegment);
    if (room < needed && wholeRoom) return fail(kQrBadSegment);
    if (!codec->decode(in, length, sym_.contentText + contentLength_, room)) return fail(kQrBadSegment);
    contentLength_ += room;
    sym_.dataLength = contentLength_;
    payloadPos_ += payloadBytes;
    return kQrOk;
}

int SegmentParser::byteSegment(uint32_t count) {
    // Fit in the data codewords (as the byte count bounds it) and in the bit budget.
    const bool small = sym_.version <= 9;
    if ((small && uint64_t(count) + payloadPos_ > D_) || (!small && uint64_t(count) + payloadPos_ >= D_))
        return fail(kQrBadSegment);
    if (!reader_.has(uint64_t(count) * 8) || !payloadRoom(count)) return fail(kQrBadSegment);
    copyBits(uint64_t(count) * 8);
    uint32_t skip = 0;
    bool jis = false;
    std::unique_ptr<QrTextCodec> codec = qrByteSegmentCodec(payload(), count, eci_, skip, jis);
    if (!codec) return fail(kQrBadSegment);
    // The text after a byte-order mark is decoded; the payload keeps all bytes.
    payloadPos_ += skip;
    return decodeSegment(std::move(codec), count - skip, count - skip, jis);
}

int SegmentParser::doubleByteSegment(uint32_t mode, uint32_t count) {
    if (!reader_.has(uint64_t(count) * 13) || !payloadRoom(uint64_t(count) * 2)) return fail(kQrBadSegment);
    uint8_t* out = payload();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = reader_.read(13);
        uint32_t code;
        if (mode == kModeKanji) {
            code = qrKanjiToShiftJis(v);
        } else {
            const uint32_t w = (v / 0x60) * 0x100 + v % 0x60;
            code = w + (v <= 0x3BE ? 0xA1A1 : 0xA6A1);
        }
        out[2 * i] = uint8_t(code >> 8);
        out[2 * i + 1] = uint8_t(code);
    }
    std::unique_ptr<QrTextCodec> codec;
    if (mode == kModeKanji)
        codec.reset(new (std::nothrow) QrShiftJisModeCodec);
    else
        codec.reset(new (std::nothrow) QrGb2312ModeCodec);
    return decodeSegment(std::move(codec), 2 * count, 2 * count);
}

int SegmentParser::run() {
    std::memset(sym_.contentText, 0, sizeof sym_.contentText);
    sym_.dataLength = 0;
    for (;;) {
        const uint32_t mode = reader_.peek(4);
        if (mode == kModeTerminator || reader_.bytesTouched() >= D_) break;
        reader_.skip(4);
        if (mode == kModeHanzi) {
            sym_.mode = uint8_t(mode);
            // Only the GB 2312 subset is read; any other subset indicator is
            // taken as the next mode indicator.
            if (reader_.peek(4) != 1) continue;
            reader_.skip(4);
        }
        sym_.mode = uint8_t(mode);
        int r = kQrOk;
        switch (mode) {
            case kModeNumeric:
            case kModeAlphanumeric: {
                const int width = countBits(mode, sym_.version);
                if (!reader_.has(uint64_t(width))) return fail(kQrBadSegment);
                const uint32_t count = reader_.read(width);
                const uint64_t bits =
                    mode == kModeNumeric ? qrNumericDataBits(count) : qrAlphanumericDataBits(count);
                const uint64_t bytes = (bits + 7) / 8;
                if (bits / 8 + payloadPos_ > D_ || !reader_.has(bits) || !payloadRoom(bytes))
                    return fail(kQrBadSegment);
                copyBits(bits);
                std::unique_ptr<QrTextCodec> codec;
                if (mode == kModeNumeric)
                    codec.reset(new (std::nothrow) QrNumericModeCodec);
                else
                    codec.reset(new (std::nothrow) QrAlphanumericModeCodec);
                r = decodeSegment(std::move(codec), count, uint32_t(bytes));
                break;
            }
            case kModeByte: {
                const int width = countBits(mode, sym_.version);
                if (!reader_.has(uint64_t(width))) return fail(kQrBadSegment);
                r = byteSegment(reader_.read(width));
                break;
            }
            case kModeEci: {
                // Designator of 8, 16 or 24 bits by its leading bits 0, 10, 11.
                uint32_t value;
                if (reader_.peek(1) == 0) {
                    if (!reader_.has(8)) return fail(kQrBadSegment);
                    value = reader_.read(8);
                } else if (reader_.peek(2) == 2) {
                    if (!reader_.has(16)) return fail(kQrBadSegment);
                    value = reader_.read(16) & 0x3FFF;
                } else {
                    if (!reader_.has(24)) return fail(kQrBadSegment);
                    value = reader_.read(24) & 0x1FFFFF;
                }
                eci_ = value;
                break;
            }
            case kModeKanji:
            case kModeHanzi: {
                const int width = countBits(mode, sym_.version);
                if (!reader_.has(uint64_t(width))) return fail(kQrBadSegment);
                r = doubleByteSegment(mode, reader_.read(width));
                break;
            }
            default:
                // Structured append (3), FNC1 (5, 9) and undefined indicators.
                return fail(kQrUnsupportedMode);
        }
        if (r != kQrOk) return r;
    }
    if (contentLength_ > 0) return kQrOk;
    return fail(kQrBadSegment);
}

// True when the codec decodes all the bytes (or no scratch text can be had).
bool decodesWhole(QrTextCodec& codec, const uint8_t* bytes, uint32_t count) {
    uint32_t size = 0;
    codec.decode(bytes, count, nullptr, size);
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[size ? size : 1]);
    if (!scratch) return true;
    return codec.decode(bytes, count, scratch.get(), size);
}

}  // namespace

std::unique_ptr<QrTextCodec> qrByteSegmentCodec(const uint8_t* bytes, uint32_t count, uint32_t eci, uint32_t& skip,
                                                bool& wholeRoom) {
    skip = 0;
    wholeRoom = false;
    if (eci == kEciLatin1) return std::unique_ptr<QrTextCodec>(new (std::nothrow) QrLatin1ModeCodec);
    if (eci == kEciShiftJis) return std::unique_ptr<QrTextCodec>(new (std::nothrow) QrShiftJisModeCodec);
    uint8_t hasBom = 0;
    const int32_t guess = guessTextEncoding(bytes, int32_t(count), &hasBom);
    std::unique_ptr<QrTextCodec> codec;
    if (eci == kEciUtf8) {
        codec.reset(new (std::nothrow) QrByteModeCodec);
        skip = hasBom ? 3 : 0;
        return codec;
    }
    switch (guess) {
        case 0:
            codec.reset(new (std::nothrow) QrJisX0201ModeCodec);
            wholeRoom = true;
            break;
        case kTextEncodingUtf8:
            codec.reset(new (std::nothrow) QrByteModeCodec);
            skip = hasBom ? 3 : 0;
            break;
        case kTextEncodingUnknown: codec.reset(new (std::nothrow) QrByteModeCodec); break;
        case kTextEncodingShiftJis:
            codec.reset(new (std::nothrow) QrShiftJisModeCodec);
            // Bytes that only look like Shift JIS (unassigned double bytes) are
            // read as ISO-8859-1 rather than lost.
            if (codec && !decodesWhole(*codec, bytes, count)) codec.reset(new (std::nothrow) QrByteModeCodec);
            break;
        default: break;
    }
    return codec;
}

int parseQRSegments(BarcodeSymbol* symbol, const uint8_t* data) {
    if (!symbol || !data) {
        QLOG_ERROR("QR segments: no symbol or no data\n");
        return kQrBadInput;
    }
    if (symbol->version < 1 || symbol->version > 40) return kQrNoVersion;
    const int32_t D = qrCapacity(3, symbol->version, int(symbol->errorCorrection));
    SegmentParser parser(*symbol, data, uint32_t(D > 0 ? D : 0));
    return parser.run();
}
