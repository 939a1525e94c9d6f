#include "Code39Codec.h"

#include <cstring>

#include "BarcodeSymbol.h"

const char Code39Codec::kAlphabet[45] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";

const uint16_t Code39Codec::kPatterns[44] = {
    0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064,  // 0-9
    0x109, 0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C,  // A-J
    0x103, 0x043, 0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016,  // K-T
    0x181, 0x0C1, 0x1C0, 0x091, 0x190, 0x0D0, 0x085, 0x184, 0x0C4,         // U-Z - .
    0x0A8, 0x0A2, 0x08A, 0x02A, 0x094,                                     // space $ / + % *
};

namespace {

constexpr int32_t kMinWidths = 18;
constexpr int kStar = 43;

int indexOfPattern(int bits) {
    for (int i = 0; i < 44; ++i)
        if (Code39Codec::kPatterns[i] == bits) return i;
    return -1;
}

int indexOfChar(uint8_t c) {
    if (c == 0) return -1;
    const void* p = std::memchr(Code39Codec::kAlphabet, c, 44);
    return p ? int(static_cast<const char*>(p) - Code39Codec::kAlphabet) : -1;
}

// The byte of a full-ASCII pair (shift character, letter), or -1 when the two
// characters do not combine.
int fullAsciiPair(char shift, char c) {
    if (c < 'A' || c > 'Z') return -1;
    const int k = c - 'A';
    switch (shift) {
        case '+': return 'a' + k;
        case '$': return 1 + k;
        case '/':
            if (c <= 'L') return 33 + k;
            if (c == 'O') return 47;
            if (c == 'Z') return 58;
            return -1;
        case '%':
            if (c <= 'E') return 27 + k;
            if (c <= 'J') return 59 + (c - 'F');
            if (c <= 'O') return 91 + (c - 'K');
            if (c <= 'T') return 123 + (c - 'P');
            if (c == 'U') return 0;
            if (c == 'V') return 64;
            if (c == 'W') return 96;
            return 127;
        default: return -1;
    }
}

// The nine wide/narrow bits of a character (first element in bit 8): a bar is
// wide above the mean t of the pattern's elements (spaces weighted by r), a
// space above t / r.
int elementBits(const float* e, float r) {
    const float bars = e[0] + e[2] + e[4] + e[6] + e[8];
    const float spaces = e[1] + e[3] + e[5] + e[7];
    const float t = (bars + r * spaces) / 8;
    int bits = 0;
    for (int k = 0; k < 9; ++k) {
        const bool wide = (k & 1) ? e[k] > t / r : e[k] > t;
        bits = bits << 1 | (wide ? 1 : 0);
    }
    return bits;
}

// The leading quiet zone of a start character at the offset: the element
// before it at least as wide as its six narrow elements, or the three before
// it wider than twice them (the first three offsets pass).
inline bool leadingZoneFits(const float* widths, int32_t offset) {
    const float* w = widths + offset;
    const float z = w[0] + w[2] + w[8] + w[3] + w[5] + w[7];
    return !(offset >= 3 && z > w[-1] && !(w[-1] + w[-2] + w[-3] > 2 * z));
}

// leadingZoneFits at the four offsets from offset (at least 3), bit j for offset + j.
int leadingZoneMask(const float* widths, int32_t offset) {
#if defined(__SSE2__)
    const float* w = widths + offset;
    __m128 z = _mm_add_ps(_mm_loadu_ps(w), _mm_loadu_ps(w + 2));
    for (int k : {8, 3, 5, 7}) z = _mm_add_ps(z, _mm_loadu_ps(w + k));
    const __m128 before = _mm_loadu_ps(w - 1);
    const __m128 threeBefore = _mm_add_ps(_mm_add_ps(before, _mm_loadu_ps(w - 2)), _mm_loadu_ps(w - 3));
    return _mm_movemask_ps(
        _mm_or_ps(_mm_cmpngt_ps(z, before), _mm_cmpgt_ps(threeBefore, _mm_mul_ps(_mm_set1_ps(2.0f), z))));
#else
    int bits = 0;
    for (int j = 0; j < 4; ++j) bits |= leadingZoneFits(widths, offset + j) ? 1 << j : 0;
    return bits;
#endif
}

// The start character's narrow bars (elements 0, 2, 8) and narrow spaces (3,
// 5, 7), each within 0.9 of their mean.
inline bool startFits(const float* w) {
    const float nb = (w[0] + w[2] + w[8]) / 3;
    const float ns = (w[3] + w[5] + w[7]) / 3;
    return withinTolerance(w[0], nb, 0.9f * nb) && withinTolerance(w[2], nb, 0.9f * nb) &&
           withinTolerance(w[8], nb, 0.9f * nb) && withinTolerance(w[3], ns, 0.9f * ns) &&
           withinTolerance(w[5], ns, 0.9f * ns) && withinTolerance(w[7], ns, 0.9f * ns);
}

// At the four offsets from offset, bit j for offset + j: startFits, and the
// start's elements read as * by elementBits with the start's own bar/space
// ratio (the tests that decodeAt makes before it reads a character), with
// the same operations on the same widths, lane by lane.
int startMask(const float* widths, int32_t offset) {
#if defined(__SSE2__)
    const float* w = widths + offset;
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 e[9];
    for (int k = 0; k < 9; ++k) e[k] = _mm_loadu_ps(w + k);
    const __m128 three = _mm_set1_ps(3.0f), tolerance = _mm_set1_ps(0.9f);
    const __m128 nb = _mm_div_ps(_mm_add_ps(_mm_add_ps(e[0], e[2]), e[8]), three);
    const __m128 ns = _mm_div_ps(_mm_add_ps(_mm_add_ps(e[3], e[5]), e[7]), three);
    const __m128 barTolerance = _mm_mul_ps(tolerance, nb), spaceTolerance = _mm_mul_ps(tolerance, ns);
    const auto within = [&](__m128 width, __m128 mean, __m128 limit) {
        return _mm_cmplt_ps(_mm_and_ps(_mm_sub_ps(width, mean), magnitude), limit);
    };
    __m128 fits = _mm_and_ps(within(e[0], nb, barTolerance), within(e[2], nb, barTolerance));
    fits = _mm_and_ps(fits, within(e[8], nb, barTolerance));
    fits = _mm_and_ps(fits, _mm_and_ps(within(e[3], ns, spaceTolerance), within(e[5], ns, spaceTolerance)));
    fits = _mm_and_ps(fits, within(e[7], ns, spaceTolerance));
    if (_mm_movemask_ps(fits) == 0) return 0;
    const __m128 r = _mm_div_ps(nb, ns);
    const __m128 bars = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(e[0], e[2]), e[4]), e[6]), e[8]);
    const __m128 spaces = _mm_add_ps(_mm_add_ps(_mm_add_ps(e[1], e[3]), e[5]), e[7]);
    const __m128 t = _mm_div_ps(_mm_add_ps(bars, _mm_mul_ps(r, spaces)), _mm_set1_ps(8.0f));
    const __m128 spaceT = _mm_div_ps(t, r);
    const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128 star = fits;
    for (int k = 0; k < 9; ++k) {
        const __m128 wide = _mm_cmpgt_ps(e[k], (k & 1) ? spaceT : t);
        const bool expected = (Code39Codec::kPatterns[kStar] >> (8 - k) & 1) != 0;
        star = _mm_and_ps(star, expected ? wide : _mm_xor_ps(wide, all));
    }
    return _mm_movemask_ps(star);
#else
    int bits = 0;
    for (int j = 0; j < 4; ++j) {
        const float* w = widths + offset + j;
        if (!startFits(w)) continue;
        const float r = ((w[0] + w[2] + w[8]) / 3) / ((w[3] + w[5] + w[7]) / 3);
        bits |= elementBits(w, r) == Code39Codec::kPatterns[kStar] ? 1 << j : 0;
    }
    return bits;
#endif
}

bool decodeAt(const float* widths, int32_t offset, int32_t count, SymbolRange& state, DecodedText& text) {
    const float* w = widths + offset;
    const int32_t n = count - offset;
    const float z = w[0] + w[2] + w[8] + w[3] + w[5] + w[7];
    if (!leadingZoneFits(widths, offset)) return false;
    state.symbolEnd = int16_t(offset + 9);
    if (!startFits(w)) return false;
    const float nb = (w[0] + w[2] + w[8]) / 3;
    const float ns = (w[3] + w[5] + w[7]) / 3;
    if (z < 0.001f) return false;

    const int32_t limit = ((n + 1) / 10) * 10;
    const float r = nb / ns;
    // The start must read as * by the same wide/narrow rule as the characters:
    // a data character such as 0 (NNNWWNWNN) has the start's narrow elements
    // in the same places and would otherwise start a shortened text.
    if (elementBits(w, r) != Code39Codec::kPatterns[kStar]) return false;
    int32_t length = 0;
    // A shift character pairs with the next character only while it is still
    // raw: a byte made by a pair never starts another pair.
    bool lastIsRawShift = false;
    int32_t i = 10;
    for (;; i += 10) {
        if (i >= limit) return false;
        const float* e = w + i;
        state.symbolEnd = int16_t(state.symbolEnd + 10);
        const int index = indexOfPattern(elementBits(e, r));
        if (index < 0) return false;
        if (index == kStar) break;
        const char c = Code39Codec::kAlphabet[index];
        int paired = lastIsRawShift ? fullAsciiPair(char(text.chars[length - 1]), c) : -1;
        if (paired >= 0) {
            text.chars[length - 1] = uint8_t(paired);
            lastIsRawShift = false;
        } else {
            if (!text.setChar(length++, uint8_t(c))) return false;
            lastIsRawShift = c == '+' || c == '$' || c == '/' || c == '%';
        }
    }
    if (length == 0) return false;
    const float* after = w + i + 9;
    if (n - (i + 9) >= 4 && after[0] + after[1] + after[2] < z) return false;
    text.moduleCount = 17 * length + 66;
    if (!text.setChar(length, 0)) return false;
    text.type = kBarcodeCode39;
    return true;
}

}  // namespace

bool Code39Codec::acceptsType(BarcodeType type) const { return type == kBarcodeCode39; }

bool Code39Codec::decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const {
    text.reset();
    state.symbolStart = 0;
    if (!widthsUsable(widths, count, "Code39Codec::decodeWidths") || count < kMinWidths) return false;
    return tryMaskedOffsets(
        count, kMinWidths, 3, state,
        [&](int32_t offset) {
            // Offsets whose start fails decodeAt's first tests are not tried.
            const int zone = leadingZoneMask(widths, offset);
            return zone != 0 ? zone & startMask(widths, offset) : 0;
        },
        [&](int32_t offset) { return leadingZoneFits(widths, offset) && startFits(widths + offset); },
        [&](int32_t offset) { return decodeAt(widths, offset, count, state, text); });
}

int32_t Code39Codec::widthInModules(const DecodedText& text) const {
    if (text.length < 1) return 0;
    int64_t m = 17 * int64_t(text.length) + 66;
    return m > INT32_MAX ? INT32_MAX : int32_t(m);
}

bool Code39Codec::renderBars(DecodedText& text, Size16 size, uint8_t* image) {
    if (!imageUsable(image, size, "Code39Codec::renderBars")) return false;
    const int32_t m = widthInModules(text);
    text.moduleCount = m;
    const int32_t width = size.width;
    if (m < 1 || m > width || !textUsable(text, "Code39Codec::renderBars")) return false;
    const int32_t s = width / m;
    std::memset(image, 255, size_t(width));
    int32_t x = (width - m * s) / 2 + 17 * s;
    auto draw = [&](int index) {
        int32_t at = x;
        for (int k = 0; k < 9; ++k) {
            int32_t run = (kPatterns[index] >> (8 - k) & 1) ? 3 * s : s;
            if (!(k & 1)) std::memset(image + at, 0, size_t(run));
            at += run;
        }
        x += 17 * s;
    };
    draw(kStar);
    for (int32_t i = 0; i < text.length; ++i) {
        int index = indexOfChar(text.chars[i]);
        if (index < 0 || index == kStar) return false;
        draw(index);
    }
    draw(kStar);
    text.captionCharWidth = 17 * s;
    return true;
}
