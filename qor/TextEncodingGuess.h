// Guess of the text encoding of a byte string: UTF-8, Shift JIS-style
// double-byte text with half-width katakana, or neither.
#pragma once

#include <cstdint>

enum : int32_t {
    kTextEncodingUtf8 = 1,        // a byte-order mark, or well-formed multi-byte sequences
    kTextEncodingUnknown = 2,     // plain ASCII, an empty string, or bytes that fit neither check
    kTextEncodingShiftJis = 3,    // Shift JIS-style double-byte text
};

// One pass over the bytes. hasBom (when not null) is always written: 1 when
// the bytes begin with EF BB BF and length is at least 4, else 0. The UTF-8
// check is strict: continuation bytes must follow their lead byte, and
// overlong forms, surrogates and code points above U+10FFFF are refused.
int32_t guessTextEncoding(const uint8_t* bytes, int32_t length, uint8_t* hasBom);

// True when the bytes are well-formed UTF-8 (the empty string included).
bool isWellFormedUtf8(const uint8_t* bytes, int32_t length);
