// Text codecs of QR and Micro QR segments: between a segment's text and its
// data bits or bytes. Decoded text is always UTF-8.
//
// encode(text, output, size): text is NUL-terminated; decode(input, count,
// output, size): count is the number of characters for the numeric and
// alphanumeric codecs and the number of bytes for the others. With a null
// output both store the room they need in size and return false (a size
// query). Otherwise size is the room available; decode stores the length
// written (without the NUL) on success and NUL-terminates its output. Every
// failure is false with the output partly written.
#pragma once

#include <array>
#include <cstdint>

class QrTextCodec {
public:
    virtual bool encode(const char* text, uint8_t* output, uint32_t& size) = 0;
    virtual bool decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) = 0;
    virtual ~QrTextCodec() {}
};

// Digits in 10-bit groups of three, a 7-bit group for two and 4 bits for one,
// packed most significant bit first. Only the digits 0..9 are accepted.
class QrNumericModeCodec : public QrTextCodec {
public:
    bool encode(const char* text, uint8_t* output, uint32_t& size) override;
    bool decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) override;
};

// The 45 characters "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:" in 11-bit
// pairs (45 * first + second) and a 6-bit last single character.
class QrAlphanumericModeCodec : public QrTextCodec {
public:
    bool encode(const char* text, uint8_t* output, uint32_t& size) override;
    bool decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) override;
};

// Encode copies the text bytes. Decode passes well-formed UTF-8 through and
// reads any other byte string as ISO-8859-1.
class QrByteModeCodec : public QrTextCodec {
public:
    bool encode(const char* text, uint8_t* output, uint32_t& size) override;
    bool decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) override;
};

// Byte segments declared ISO-8859-1 (ECI 3): every byte is one Latin-1 character.
class QrLatin1ModeCodec : public QrByteModeCodec {
public:
    bool decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) override;
};

// Shift JIS (code page 932, with half-width katakana) to UTF-8.
class QrShiftJisModeCodec : public QrTextCodec {
public:
    bool encode(const char* text, uint8_t* output, uint32_t& size) override;
    bool decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) override;
};

// GB 2312 byte pairs to UTF-8.
class QrGb2312ModeCodec : public QrTextCodec {
public:
    bool encode(const char* text, uint8_t* output, uint32_t& size) override;
    bool decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) override;
};

// JIS X 0201 (ASCII with U+203E at 0x7E and half-width katakana at 0xA1..0xDF).
// Encoding stops at the first character without a JIS X 0201 byte.
class QrJisX0201ModeCodec : public QrTextCodec {
public:
    bool encode(const char* text, uint8_t* output, uint32_t& size) override;
    bool decode(const uint8_t* input, uint32_t count, char* output, uint32_t& size) override;
};

// Data bits of a numeric segment of count digits (10 per three, 7 for two, 4
// for one) and of an alphanumeric segment of count characters (11 per pair,
// 6 for a last single one).
inline uint64_t qrNumericDataBits(uint32_t count) {
    return 10ull * (count / 3) + (count % 3 == 1 ? 4 : count % 3 == 2 ? 7 : 0);
}
inline uint64_t qrAlphanumericDataBits(uint32_t count) { return 11ull * (count / 2) + 6ull * (count % 2); }

// The Shift JIS code (high byte first) of a 13-bit Kanji-mode value.
inline uint32_t qrKanjiToShiftJis(uint32_t value) {
    const uint32_t w = (value / 0xC0) * 0x100 + value % 0xC0;
    return w + (w <= 0x1EBC ? 0x8140 : 0xC140);
}

// The 45-character alphanumeric set, value = position.
extern const char kQrAlphanumericSet[46];
// Alphanumeric value of an ASCII character, 0xFF when it has none.
extern const std::array<uint8_t, 128> kQrAlphanumericValues;
// Half-width katakana U+FF61..U+FF9F for the bytes 0xA1..0xDF.
extern const std::array<uint16_t, 63> kQrHalfWidthKatakana;
// JIS X 0201: index b for bytes 0x00..0x7F and 128 + (b - 0xA0) for 0xA0..0xDF;
// 0 where a byte has no character (other than byte 0).
extern const std::array<uint16_t, 192> kJisX0201ToUnicode;
// Code point to JIS X 0201 byte: index c for U+0000..U+007F and 128 + (c -
// 0xFF60) for U+FF60..U+FF9F; 0 where there is no byte.
extern const std::array<uint8_t, 192> kUnicodeToJisX0201;
