/*
 * Guesses from the bytes alone whether a text is UTF-8 or Shift-JIS, running a recogniser for each
 * side by side in one pass. Utf8State is the strict UTF-8 check, shared with isWellFormedUtf8. A
 * complete UTF-8 reading with at least one multi-byte sequence wins; otherwise Shift-JIS needs
 * enough typical characters. Plain ASCII fits both and is reported as unknown.
 */
#include "qor/TextEncodingGuess.h"

#include "qor/Logger.h"

namespace {

// Strict UTF-8 automaton: the continuation bytes still owed and the allowed
// range of the next one.
struct Utf8State {
    int owed = 0;
    uint8_t low = 0x80, high = 0xBF;

    // False when the byte cannot continue well-formed UTF-8.
    bool step(uint8_t b, int& multiByte) {
        if (owed > 0) {
            if (b < low || b > high) return false;
            --owed;
            // Only the first continuation byte can have a narrowed range, so the full range
            // returns after it. E0 80 is refused because low is A0 at that point.
            low = 0x80;
            high = 0xBF;
            return true;
        }
        if (b < 0x80) return true;
        if (b >= 0xC2 && b <= 0xDF) {
            owed = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            owed = 2;
            if (b == 0xE0) low = 0xA0;   // no overlong three-byte forms
            if (b == 0xED) high = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            owed = 3;
            if (b == 0xF0) low = 0x90;   // no overlong four-byte forms
            if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;  // a stray continuation byte, C0, C1 or F5..FF
        }
        // Counted at the lead byte, before the sequence is complete, so callers must also check
        // owed at the end of the text.
        ++multiByte;
        return true;
    }
};

}  // namespace

bool isWellFormedUtf8(const uint8_t* bytes, int32_t length) {
    if (length <= 0) return true;
    if (!bytes) return false;
    Utf8State s;
    int multiByte = 0;
    for (int32_t i = 0; i < length; ++i)
        if (!s.step(bytes[i], multiByte)) return false;
    // Bytes still owed mean that the text stops inside a sequence, such as E3 81 without its third
    // byte.
    return s.owed == 0;
}

int32_t guessTextEncoding(const uint8_t* bytes, int32_t length, uint8_t* hasBom) {
    if (hasBom) *hasBom = 0;
    if (length < 1) return kTextEncodingUnknown;
    if (!bytes) {
        QLOG_ERROR("Text encoding guess: no bytes for length %d\n", length);
        return kTextEncodingUnknown;
    }
    // The mark needs at least one byte after it, and that text is not checked. The three mark
    // bytes alone go through the scan and come out as UTF-8 with hasBom 0.
    if (length >= 4 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        if (hasBom) *hasBom = 1;
        return kTextEncodingUtf8;
    }

    bool doubleBytePossible = true, trailPending = false;
    int doubleRun = 0, maxDoubleRun = 0, katakanaRun = 0, maxKatakanaRun = 0, katakanaCount = 0;
    bool utf8Possible = true;
    Utf8State utf8;
    int multiByte = 0;

    for (int32_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (doubleBytePossible) {
            if (trailPending) {
                if (b <= 0x3F || b == 0x7F || b >= 0xFD)
                    doubleBytePossible = false;
                else
                    trailPending = false;
            } else if (b >= 0xF0 || b == 0x80 || b == 0xA0) {
                // These bytes are accepted neither as a lead byte nor as a single-byte character.
                doubleBytePossible = false;
            } else if (b >= 0xA1 && b <= 0xDF) {
                // Half-width katakana take one byte each and break a double-byte run. ASCII bytes
                // touch neither run, so 82 A0 41 82 A2 still counts as a double run of 2.
                ++katakanaRun;
                doubleRun = 0;
                ++katakanaCount;
                if (katakanaRun > maxKatakanaRun) maxKatakanaRun = katakanaRun;
            } else if (b >= 0x81) {  // 0x81..0x9F or 0xE0..0xEF: a lead byte
                ++doubleRun;
                katakanaRun = 0;
                trailPending = true;
                if (doubleRun > maxDoubleRun) maxDoubleRun = doubleRun;
            }
        }
        if (utf8Possible && !utf8.step(b, multiByte)) utf8Possible = false;
        if (!doubleBytePossible && !utf8Possible) return kTextEncodingUnknown;
    }
    // This must precede the Shift-JIS tests: C3 A9 is one UTF-8 sequence but also two katakana
    // bytes.
    if (utf8Possible && utf8.owed == 0 && multiByte > 0) return kTextEncodingUtf8;
    if (!doubleBytePossible) return kTextEncodingUnknown;
    if ((maxDoubleRun >= 2 || maxKatakanaRun >= 3) && !trailPending) return kTextEncodingShiftJis;
    // Accepts a text whose only katakana are one pair, such as B1 B2; a lone B1 stays unknown.
    if (katakanaCount == 2 && maxKatakanaRun == 2) return kTextEncodingShiftJis;
    return kTextEncodingUnknown;
}
