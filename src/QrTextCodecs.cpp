/*
 * Packs text into the data of a QR segment and turns segment data back into UTF-8. The numeric and
 * alphanumeric codecs pack characters into bit groups with QrBitWriter and QrBitReader, while the
 * byte, Shift JIS and GB 2312 codecs copy the text bytes on encoding and do their character work
 * on decoding. Decoders that convert characters pass each code point to putUtf8, which guards the
 * end of the buffer and keeps a byte for the NUL. The codecs hold no state and share only constant
 * tables, so calls need no particular order.
 */
#include "QrTextCodecs.h"

#include <array>
#include <cstring>

#include "QrBitStream.h"
#include "QrCharsetTables.h"
#include "qor/TextEncodingGuess.h"

const char kQrAlphanumericSet[46] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

namespace {

constexpr uint8_t kNoValue = 0xFF;

// Each slot starts at 0xFF because 0 is a real value, that of '0'. The literal must stay equal to
// kQrAlphanumericSet: encoding reads this table and decoding reads that string, so a difference
// would break the round trip.
constexpr std::array<uint8_t, 128> makeAlphanumericValues() {
    std::array<uint8_t, 128> v{};
    for (auto& x : v) x = kNoValue;
    for (int i = 0; i < 45; ++i) v[uint8_t("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"[i])] = uint8_t(i);
    return v;
}

constexpr std::array<uint16_t, 63> makeKatakana() {
    std::array<uint16_t, 63> v{};
    for (int i = 0; i < 63; ++i) v[size_t(i)] = uint16_t(0xFF61 + i);
    return v;
}

// Slots 0x7F and 128 (byte 0xA0) stay 0, the mark for no character. Byte 0xB1 has slot 128 + 0x11
// = 145 and gives U+FF71.
constexpr std::array<uint16_t, 192> makeJisToUnicode() {
    std::array<uint16_t, 192> v{};
    for (int b = 0; b <= 0x7D; ++b) v[size_t(b)] = uint16_t(b);
    v[0x7E] = 0x203E;
    for (int b = 0xA1; b <= 0xDF; ++b) v[size_t(128 + b - 0xA0)] = uint16_t(0xFF61 + b - 0xA1);
    return v;
}

// Inverse of makeJisToUnicode, with 0 for "no byte". The first loop ends at 0x7D, so the tilde
// U+007E gets no byte: 0x7E belongs to U+203E, which lies outside both ranges and is handled in
// jisByteOf. U+FF71 has slot 145 and gives 0xB1.
constexpr std::array<uint8_t, 192> makeUnicodeToJis() {
    std::array<uint8_t, 192> v{};
    for (int c = 1; c <= 0x7D; ++c) v[size_t(c)] = uint8_t(c);
    for (int c = 0xFF61; c <= 0xFF9F; ++c) v[size_t(128 + c - 0xFF60)] = uint8_t(0xA1 + c - 0xFF61);
    return v;
}

int utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes cp as UTF-8 at out + pos when it fits in size - 1 bytes (one byte is
// kept for the NUL); false otherwise.
bool putUtf8(uint32_t cp, char* out, uint32_t& pos, uint32_t size) {
    const int n = utf8Length(cp);
    // Summed in 64 bits so that a large pos cannot wrap. A three-byte character at pos 0 needs
    // size 4. On false neither out nor pos has changed, so a caller can still end its text at pos.
    if (uint64_t(pos) + uint64_t(n) + 1 > size) return false;
    uint8_t* o = reinterpret_cast<uint8_t*>(out) + pos;
    switch (n) {
        case 1:
            o[0] = uint8_t(cp);
            break;
        case 2:
            o[0] = uint8_t(0xC0 | (cp >> 6));
            o[1] = uint8_t(0x80 | (cp & 0x3F));
            break;
        case 3:
            o[0] = uint8_t(0xE0 | (cp >> 12));
            o[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            o[2] = uint8_t(0x80 | (cp & 0x3F));
            break;
        default:
            o[0] = uint8_t(0xF0 | (cp >> 18));
            o[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
            o[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            o[3] = uint8_t(0x80 | (cp & 0x3F));
            break;
    }
    pos += uint32_t(n);
    return true;
}

// Copies a NUL-terminated text with its NUL; false when size bytes pass first.
bool copyText(const char* text, uint8_t* output, uint32_t& size) {
    if (!text) return false;
    if (!output) {
        size = uint32_t(std::strlen(text)) + 1;
        return false;
    }
    // The NUL counts against size, so "AB" needs 3 bytes. On success size keeps the room passed
    // in, not the length copied.
    for (uint32_t i = 0; i < size; ++i) {
        output[i] = uint8_t(text[i]);
        if (text[i] == '\0') return true;
    }
    return false;
}

uint32_t latin1Size(const uint8_t* input, uint32_t count) {
    uint32_t n = count + 1;
    // A byte from 0x80 up takes two bytes in UTF-8: 41 E9 needs 2 + 1 + 1 = 4 with the NUL.
    for (uint32_t i = 0; i < count; ++i) n += input[i] >= 0x80 ? 1 : 0;
    return n;
}

// The room of a segment of `bits` data bits: with a null output it is stored
// in size and the call is a size query (false); otherwise need is the room
// the writer uses (at least one byte) and false means size is short of it.
bool roomForBits(uint64_t bits, const uint8_t* output, uint32_t& size, uint32_t& need) {
    const uint32_t bytes = uint32_t((bits + 7) / 8);
    if (!output) {
        size = bytes;
        return false;
    }
    need = bytes > 0 ? bytes : 1;
    return size >= need;
}

// A Latin-1 byte is its own code point, so it goes to putUtf8 unchanged. A zero byte becomes a NUL
// inside the text; size, not the first NUL, then gives the length.
bool decodeLatin1(const uint8_t* input, uint32_t count, char* output, uint32_t& size) {
    if (count > 0 && !input) return false;
    if (!output) {
        size = latin1Size(input, count);
        return false;
    }
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (!putUtf8(input[i], output, pos, size)) return false;
    // Matters for count 0, where no putUtf8 call has checked that the NUL has room.
    if (size < 1) return false;
    output[pos] = '\0';
    size = pos;
    return true;
}

}  // namespace

const std::array<uint8_t, 128> kQrAlphanumericValues = makeAlphanumericValues();
const std::array<uint16_t, 63> kQrHalfWidthKatakana = makeKatakana();
const std::array<uint16_t, 192> kJisX0201ToUnicode = makeJisToUnicode();
const std::array<uint8_t, 192> kUnicodeToJisX0201 = makeUnicodeToJis();

// ---------------------------------------------------------------------------
// Numeric

bool QrNumericModeCodec::encode(const char* text, uint8_t* output, uint32_t& size) {
    if (!text) return false;
    const uint32_t n = uint32_t(std::strlen(text));
    uint32_t need = 0;
    // A size query ends here, before the characters are checked, and so stores a size even for
    // text that is not numeric.
    if (!roomForBits(qrNumericDataBits(n), output, size, need)) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    // All digits are checked by now, so a refused text leaves output as it was.
    std::memset(output, 0, need);
    QrBitWriter w(output, need);
    uint32_t i = 0;
    // "12345" becomes 123 in 10 bits and 45 in 7, 17 bits or 3 bytes in all.
    for (; i + 3 <= n; i += 3) w.write(uint32_t((text[i] - '0') * 100 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0')), 10);
    if (n - i == 2) w.write(uint32_t((text[i] - '0') * 10 + (text[i + 1] - '0')), 7);
    if (n - i == 1) w.write(uint32_t(text[i] - '0'), 4);
    return true;
}

bool QrNumericModeCodec::decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) {
    if (!output) {
        size = 3 * count + 1;
        return false;
    }
    if ((count > 0 && !input) || uint64_t(size) < uint64_t(count) + 1) return false;
    const uint64_t bits = qrNumericDataBits(count);
    // count is in digits, so input must hold the bytes this formula gives: 3 for 5 digits.
    QrBitReader r(input, uint32_t((bits + 7) / 8));
    uint32_t pos = 0;
    for (uint32_t left = count; left > 0;) {
        const int digits = left >= 3 ? 3 : int(left);
        const int width = digits == 3 ? 10 : digits == 2 ? 7 : 4;
        const uint32_t limit = digits == 3 ? 999 : digits == 2 ? 99 : 9;
        uint32_t v = r.read(width);
        // Ten bits hold up to 1023, seven up to 127 and four up to 15, so a group above its limit
        // stands for no digits.
        if (v > limit) return false;
        // Filled from the last digit back, which keeps leading zeros: a three-digit group of 7
        // gives "007".
        for (int d = digits - 1; d >= 0; --d) {
            output[pos + uint32_t(d)] = char('0' + v % 10);
            v /= 10;
        }
        pos += uint32_t(digits);
        left -= uint32_t(digits);
    }
    output[pos] = '\0';
    size = count;
    return true;
}

// ---------------------------------------------------------------------------
// Alphanumeric

bool QrAlphanumericModeCodec::encode(const char* text, uint8_t* output, uint32_t& size) {
    if (!text) return false;
    const uint32_t n = uint32_t(std::strlen(text));
    uint32_t need = 0;
    if (!roomForBits(qrAlphanumericDataBits(n), output, size, need)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = uint8_t(text[i]);
        // The range test must come first, since the table has 128 entries.
        if (c >= 0x80 || kQrAlphanumericValues[c] == kNoValue) return false;
    }
    std::memset(output, 0, need);
    QrBitWriter w(output, need);
    uint32_t i = 0;
    // "AB1" becomes 45 * 10 + 11 = 461 in 11 bits and 1 in 6 bits, 17 bits in all.
    for (; i + 2 <= n; i += 2)
        w.write(45u * kQrAlphanumericValues[uint8_t(text[i])] + kQrAlphanumericValues[uint8_t(text[i + 1])], 11);
    if (i < n) w.write(kQrAlphanumericValues[uint8_t(text[i])], 6);
    return true;
}

bool QrAlphanumericModeCodec::decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) {
    if (!output) {
        size = count + 1;
        return false;
    }
    if ((count > 0 && !input) || uint64_t(size) < uint64_t(count) + 1) return false;
    const uint64_t bits = qrAlphanumericDataBits(count);
    QrBitReader r(input, uint32_t((bits + 7) / 8));
    uint32_t pos = 0;
    for (; pos + 2 <= count; pos += 2) {
        const uint32_t v = r.read(11);
        // Eleven bits hold up to 2047 but the highest pair is 2024; a larger value would index
        // past the set. 461 splits into 10 and 11, "AB".
        if (v >= 45 * 45) return false;
        output[pos] = kQrAlphanumericSet[v / 45];
        output[pos + 1] = kQrAlphanumericSet[v % 45];
    }
    if (pos < count) {
        const uint32_t v = r.read(6);
        if (v >= 45) return false;
        output[pos++] = kQrAlphanumericSet[v];
    }
    output[pos] = '\0';
    size = count;
    return true;
}

// ---------------------------------------------------------------------------
// Byte

bool QrByteModeCodec::encode(const char* text, uint8_t* output, uint32_t& size) { return copyText(text, output, size); }

bool QrByteModeCodec::decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) {
    if (count > 0 && !input) return false;
    // isWellFormedUtf8 takes a signed 32-bit length, which a larger count would not fit.
    if (count > 0x7FFFFFFFu) return false;
    // Decided once for the whole segment, never byte by byte: C3 A9 is copied as it is, while a
    // lone E9 is read as Latin-1 and written as C3 A9. A size query takes the same branch, so its
    // answer fits the later call.
    if (!isWellFormedUtf8(input, int32_t(count))) return decodeLatin1(input, count, output, size);
    if (!output) {
        size = count + 1;
        return false;
    }
    if (uint64_t(size) < uint64_t(count) + 1) return false;
    // memcpy must not get a null pointer even for zero bytes, and input may be null when count is
    // 0.
    if (count > 0) std::memcpy(output, input, count);
    output[count] = '\0';
    size = count;
    return true;
}

// Skips the UTF-8 test of the base class, so C3 A9 gives two characters here instead of one.
bool QrLatin1ModeCodec::decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) {
    return decodeLatin1(input, count, output, size);
}

// ---------------------------------------------------------------------------
// Shift JIS

bool QrShiftJisModeCodec::encode(const char* text, uint8_t* output, uint32_t& size) {
    return copyText(text, output, size);
}

bool QrShiftJisModeCodec::decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) {
    if (!output) {
        size = 3 * count + 1;  // half-width katakana take three bytes for one
        return false;
    }
    if ((count > 0 && !input) || size < 1) return false;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count;) {
        const uint8_t b = input[i];
        uint32_t cp;
        // These values are neither a single-byte character nor a usable lead byte.
        if (b == 0x80 || b == 0xA0 || b >= 0xFE) return false;
        if (b < 0x80) {
            cp = b;
            i += 1;
        } else if (b >= 0xA1 && b <= 0xDF) {
            cp = kQrHalfWidthKatakana[b - 0xA1];
            i += 1;
        } else {
            if (i + 1 >= count) return false;
            const uint32_t c = uint32_t(b) << 8 | input[i + 1];
            int index;
            // The table leaves out the codes between the two ranges: 0x84BE has index 0x37E and
            // 0x8740 follows at 0x37F. Both offsets must change together with the table.
            if (c >= 0x8140 && c <= 0x84BE)
                index = int(c - 0x8140);
            else if (c >= 0x8740 && c <= 0xFC50)
                index = int(c - 0x83C1);
            else
                return false;
            cp = kQrShiftJisTable[index];
            // A second byte is not checked by itself; a zero entry is what refuses a pair inside
            // the ranges.
            if (cp == 0) return false;
            i += 2;
        }
        if (!putUtf8(cp, output, pos, size)) return false;
    }
    output[pos] = '\0';
    size = pos;
    return true;
}

// ---------------------------------------------------------------------------
// GB 2312

bool QrGb2312ModeCodec::encode(const char* text, uint8_t* output, uint32_t& size) { return copyText(text, output, size); }

bool QrGb2312ModeCodec::decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) {
    if (!output) {
        size = 3 * count + 1;
        return false;
    }
    // Only whole pairs are accepted, so input[i + 1] below stays inside the input. Single-byte
    // ASCII is refused too, as its code falls under 0xA1A1.
    if ((count > 0 && !input) || size < 1 || count % 2 != 0) return false;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; i += 2) {
        const uint32_t c = uint32_t(input[i]) << 8 | input[i + 1];
        if (c < 0xA1A1 || c > 0xF7FE) return false;
        const uint32_t cp = kQrGb2312Table[c - 0xA1A1];
        if (cp == 0 || !putUtf8(cp, output, pos, size)) return false;
    }
    output[pos] = '\0';
    size = pos;
    return true;
}

// ---------------------------------------------------------------------------
// JIS X 0201

namespace {

// Length of the UTF-8 character that starts with b, by its lead byte alone.
int jisSequenceLength(uint8_t b) { return b < 0x80 ? 1 : b >= 0xE0 ? 3 : 2; }

// Returns 0 for no byte, which cannot be mistaken for a character because encode stops at the NUL
// before calling this.
uint8_t jisByteOf(uint32_t cp) {
    if (cp < 0x80) return kUnicodeToJisX0201[cp];
    if (cp == 0x203E) return 0x7E;
    if (cp >= 0xFF60 && cp <= 0xFF9F) return kUnicodeToJisX0201[128 + cp - 0xFF60];
    return 0;
}

}  // namespace

bool QrJisX0201ModeCodec::encode(const char* text, uint8_t* output, uint32_t& size) {
    if (!text) return false;
    const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
    if (!output) {
        // Counts characters up to the NUL, including those at which encoding would stop. As a
        // character gives at most one byte, the answer is an upper bound.
        uint32_t chars = 0;
        for (size_t i = 0; t[i] != 0;) {
            int n = jisSequenceLength(t[i]);
            for (int k = 0; k < n && t[i] != 0; ++k) ++i;  // never past the NUL
            ++chars;
        }
        size = chars + 1;
        return false;
    }
    if (size < 1) return false;
    uint32_t pos = 0;
    // Text that outgrows the room is cut and the call still returns true; with size 1 the result
    // is empty.
    for (size_t i = 0; t[i] != 0 && pos + 1 < size;) {
        const uint8_t b = t[i];
        const int n = jisSequenceLength(b);
        // A broken sequence fails the whole call, whereas an intact character without a byte only
        // ends the text.
        for (int k = 1; k < n; ++k)
            if ((t[i + size_t(k)] & 0xC0) != 0x80) return false;  // also stops at the NUL
        uint32_t cp = 0;
        bool known = true;
        if (n == 1) {
            cp = b;
        } else if (n == 2 && b >= 0xC2) {
            cp = uint32_t(b & 0x1F) << 6 | (t[i + 1] & 0x3F);
        } else if (n == 3 && b <= 0xEF) {
            // EF BD B1 gives 0xF000 + 0xF40 + 0x31 = U+FF71, which becomes byte 0xB1. Values below
            // 0x800 have a shorter form and are refused as overlong.
            cp = uint32_t(b & 0x0F) << 12 | uint32_t(t[i + 1] & 0x3F) << 6 | (t[i + 2] & 0x3F);
            if (cp < 0x800) known = false;
        } else {
            known = false;  // stray continuation, overlong or four-byte lead
        }
        const uint8_t out = known ? jisByteOf(cp) : 0;
        if (out == 0) break;  // no JIS X 0201 byte: the text ends here
        output[pos++] = out;
        i += size_t(n);
    }
    output[pos] = 0;
    // Counts the NUL, unlike the size that decode stores.
    size = pos + 1;
    return true;
}

bool QrJisX0201ModeCodec::decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) {
    if (count > 0 && !input) return false;
    auto codePoint = [](uint8_t b) -> uint32_t {
        if (b < 0x80) return kJisX0201ToUnicode[b];
        if (b >= 0xA0 && b <= 0xDF) return kJisX0201ToUnicode[128 + b - 0xA0];
        return 0;
    };
    if (!output) {
        uint32_t n = 1;
        // The table holds no code point from 0x80 to 0x7FF, so a character takes one byte or
        // three, never two.
        for (uint32_t i = 0; i < count; ++i) n += codePoint(input[i]) < 0x80 ? 1 : 3;
        size = n;
        return false;
    }
    if (size < 1) return false;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // pos stays below size, so the subtraction cannot wrap. A short buffer cuts the text
        // between characters and still returns true, unlike in the other decoders.
        if (size - pos < 2) break;
        const uint32_t cp = codePoint(input[i]);
        if (!putUtf8(cp, output, pos, size)) break;
    }
    output[pos] = '\0';
    size = pos;
    return true;
}
