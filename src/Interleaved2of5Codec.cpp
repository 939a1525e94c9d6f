#include "Interleaved2of5Codec.h"

#include <cstring>

#include "BarcodeSymbol.h"
#include "qor/numeric.h"

const uint8_t Interleaved2of5Codec::kPatterns[10] = {12, 17, 18, 3, 20, 5, 6, 24, 9, 10};

namespace {

constexpr int32_t kMinWidths = 20;

int digitOfPattern(int bits) {
    for (int d = 0; d < 10; ++d)
        if (Interleaved2of5Codec::kPatterns[d] == bits) return d;
    return -1;
}

// The leading quiet zone and the start's bar/space balance at the offset:
// the element before the start at least 1.6 times its four elements, or two
// or three elements before it wide enough together (the second offset is not
// tested), and neither its bars nor its spaces over 2.1 times the other.
inline bool startMayFit(const float* widths, int32_t offset) {
    const float* w = widths + offset;
    const float q = 1.6f * (w[0] + w[1] + w[2] + w[3]);
    if (offset > 0 && q > w[-1]) {
        if (offset == 2 && !(w[-1] + w[-2] >= 2 * q)) return false;
        if (offset >= 3 && !(w[-1] + w[-2] + w[-3] >= 2.7f * q && w[-1] + w[-2] >= 2 * q)) return false;
    }
    const float nb = (w[0] + w[2]) / 2;
    const float ns = (w[1] + w[3]) / 2;
    return ns < 2.1f * nb && nb < 2.1f * ns;
}

// startMayFit at the four offsets from offset (at least 3), bit j for offset + j.
int startMask(const float* widths, int32_t offset) {
#if defined(__SSE2__)
    const float* w = widths + offset;
    const __m128 w0 = _mm_loadu_ps(w), w1 = _mm_loadu_ps(w + 1), w2 = _mm_loadu_ps(w + 2), w3 = _mm_loadu_ps(w + 3);
    const __m128 q = _mm_mul_ps(_mm_set1_ps(1.6f), _mm_add_ps(_mm_add_ps(_mm_add_ps(w0, w1), w2), w3));
    const __m128 before = _mm_loadu_ps(w - 1);
    const __m128 twoBefore = _mm_add_ps(before, _mm_loadu_ps(w - 2));
    const __m128 threeBefore = _mm_add_ps(twoBefore, _mm_loadu_ps(w - 3));
    const __m128 zone =
        _mm_or_ps(_mm_cmpngt_ps(q, before), _mm_and_ps(_mm_cmpge_ps(threeBefore, _mm_mul_ps(_mm_set1_ps(2.7f), q)),
                                                      _mm_cmpge_ps(twoBefore, _mm_mul_ps(_mm_set1_ps(2.0f), q))));
    const __m128 half = _mm_set1_ps(2.0f), limit = _mm_set1_ps(2.1f);
    const __m128 nb = _mm_div_ps(_mm_add_ps(w0, w2), half), ns = _mm_div_ps(_mm_add_ps(w1, w3), half);
    const __m128 balanced = _mm_and_ps(_mm_cmplt_ps(ns, _mm_mul_ps(limit, nb)), _mm_cmplt_ps(nb, _mm_mul_ps(limit, ns)));
    return _mm_movemask_ps(_mm_and_ps(zone, balanced));
#else
    int bits = 0;
    for (int j = 0; j < 4; ++j) bits |= startMayFit(widths, offset + j) ? 1 << j : 0;
    return bits;
#endif
}

// The tests decodeAt makes before its second pair of digits, at the four
// offsets from offset (bit j for offset + j; the same operations lane by
// lane): the start's elements each within 0.9 of their mean, its bar and
// space means within 4 : 3 of each other, and a first pair of digits whose
// bars and spaces each have two wide elements (the ten patterns are all the
// ways of two wide among five).
int firstPairMask(const float* widths, int32_t offset) {
#if defined(__SSE2__)
    const float* w = widths + offset;
    __m128 e[14];
    for (int k = 0; k < 14; ++k) e[k] = _mm_loadu_ps(w + k);
    const __m128 half = _mm_set1_ps(2.0f), tolerance = _mm_set1_ps(0.9f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 nb = _mm_div_ps(_mm_add_ps(e[0], e[2]), half), ns = _mm_div_ps(_mm_add_ps(e[1], e[3]), half);
    const __m128 barLimit = _mm_mul_ps(tolerance, nb), spaceLimit = _mm_mul_ps(tolerance, ns);
    const auto within = [&](__m128 width, __m128 mean, __m128 limit) {
        return _mm_cmplt_ps(_mm_and_ps(_mm_sub_ps(width, mean), magnitude), limit);
    };
    __m128 fits = _mm_and_ps(within(e[0], nb, barLimit), within(e[2], nb, barLimit));
    fits = _mm_and_ps(fits, _mm_and_ps(within(e[1], ns, spaceLimit), within(e[3], ns, spaceLimit)));
    const __m128 three = _mm_set1_ps(3.0f), four = _mm_set1_ps(4.0f);
    fits = _mm_and_ps(fits, _mm_cmpngt_ps(_mm_mul_ps(three, nb), _mm_mul_ps(four, ns)));
    fits = _mm_and_ps(fits, _mm_cmpnlt_ps(_mm_mul_ps(four, nb), _mm_mul_ps(three, ns)));
    if (_mm_movemask_ps(fits) == 0) return 0;
    const __m128 r = _mm_div_ps(nb, ns);
    const __m128* g = e + 4;
    __m128 bars = _mm_setzero_ps(), spaces = _mm_setzero_ps();
    for (int k = 0; k < 5; ++k) {
        bars = _mm_add_ps(bars, g[2 * k]);
        spaces = _mm_add_ps(spaces, g[2 * k + 1]);
    }
    const __m128 t = _mm_div_ps(_mm_add_ps(bars, _mm_mul_ps(r, spaces)), _mm_set1_ps(9.0f));
    const __m128 spaceT = _mm_div_ps(t, r);
    __m128i wideBars = _mm_setzero_si128(), wideSpaces = _mm_setzero_si128();
    for (int k = 0; k < 5; ++k) {
        wideBars = _mm_add_epi32(wideBars, _mm_castps_si128(_mm_cmpgt_ps(g[2 * k], t)));
        wideSpaces = _mm_add_epi32(wideSpaces, _mm_castps_si128(_mm_cmpgt_ps(g[2 * k + 1], spaceT)));
    }
    const __m128i two = _mm_set1_epi32(-2);
    const __m128i pair = _mm_and_si128(_mm_cmpeq_epi32(wideBars, two), _mm_cmpeq_epi32(wideSpaces, two));
    return _mm_movemask_ps(_mm_and_ps(fits, _mm_castsi128_ps(pair)));
#else
    (void)widths;
    (void)offset;
    return 15;
#endif
}

bool decodeAt(const float* widths, int32_t offset, int32_t count, SymbolRange& state, DecodedText& text) {
    const float* w = widths + offset;
    const int32_t n = count - offset;
    state.symbolEnd = int16_t(offset + 4);
    const float q = 1.6f * (w[0] + w[1] + w[2] + w[3]);
    if (!startMayFit(widths, offset)) return false;
    const float nb = (w[0] + w[2]) / 2;
    const float ns = (w[1] + w[3]) / 2;
    if (!withinTolerance(w[0], nb, 0.9f * nb) || !withinTolerance(w[2], nb, 0.9f * nb) ||
        !withinTolerance(w[1], ns, 0.9f * ns) || !withinTolerance(w[3], ns, 0.9f * ns))
        return false;
    if (3 * nb > 4 * ns || 4 * nb < 3 * ns) return false;
    const float r = nb / ns;

    const int32_t limit = ((n - 7) / 10) * 10 + 4;
    int32_t digits = 0;
    int32_t e = 4;
    for (; e < limit; e += 10) {
        const float* g = w + e;
        float bars = 0, spaces = 0;
        for (int k = 0; k < 5; ++k) {
            bars += g[2 * k];
            spaces += g[2 * k + 1];
        }
        const float t = (bars + r * spaces) / 9;
        int barBits = 0, spaceBits = 0;
        for (int k = 0; k < 5; ++k) {
            if (g[2 * k] > t) barBits |= 1 << k;
            if (g[2 * k + 1] > t / r) spaceBits |= 1 << k;
        }
        const int first = digitOfPattern(barBits);
        const int second = digitOfPattern(spaceBits);
        if (first < 0 || second < 0) break;
        state.symbolEnd = int16_t(state.symbolEnd + 10);
        // Every digit is kept: a leading 0 may be the pad of an odd-length text
        // or a real digit, and only the caller can tell them apart.
        if (!text.setChar(digits++, uint8_t('0' + first)) || !text.setChar(digits++, uint8_t('0' + second)))
            return false;
    }
    if (e == 4 || n - e < 3) return false;
    if (w[e] > 3.9f * nb || w[e] < 1.1f * nb) return false;
    if (!withinTolerance(w[e + 1], ns, 0.9f * ns) || !withinTolerance(w[e + 2], nb, 0.9f * nb)) return false;
    if (e < n - 4 && q > w[e + 3]) {
        if (e < n - 6 && w[e + 3] + w[e + 4] + w[e + 5] < 2.7f * q) return false;
        if (e < n - 5 && w[e + 3] + w[e + 4] < 2 * q) return false;
    }
    if (!text.setChar(digits, 0)) return false;
    text.type = kBarcodeCode25;
    state.symbolEnd = int16_t(state.symbolEnd + 3);
    text.moduleCount = (18 * (e - 5)) / 10 + 25;
    return true;
}

}  // namespace

bool Interleaved2of5Codec::acceptsType(BarcodeType type) const { return type == kBarcodeCode25; }

bool Interleaved2of5Codec::decodeWidths(const float* widths, int32_t count, SymbolRange& state,
                                        DecodedText& text) const {
    state.symbolStart = 0;
    if (!widthsUsable(widths, count, "Interleaved2of5Codec::decodeWidths") || count < kMinWidths) return false;
    return tryMaskedOffsets(
        count, kMinWidths, 3, state,
        [&](int32_t offset) {
            // Offsets where decodeAt fails before its second pair are not tried.
            const int zone = startMask(widths, offset);
            return zone != 0 ? zone & firstPairMask(widths, offset) : 0;
        },
        [&](int32_t offset) { return startMayFit(widths, offset); },
        [&](int32_t offset) { return decodeAt(widths, offset, count, state, text); });
}

int32_t Interleaved2of5Codec::widthInModules(const DecodedText& text) const {
    if (text.length < 1) return 0;
    int64_t m = (int64_t(text.length) + 3) / 2 * 18 + 9;
    return m > INT32_MAX ? INT32_MAX : int32_t(m);
}

bool Interleaved2of5Codec::renderBars(DecodedText& text, Size16 size, uint8_t* image) {
    if (!imageUsable(image, size, "Interleaved2of5Codec::renderBars")) return false;
    const int32_t m = widthInModules(text);
    text.moduleCount = m;
    const int32_t width = size.width;
    if (m < 1 || m > width || !textUsable(text, "Interleaved2of5Codec::renderBars")) return false;
    const int32_t n = text.length;
    for (int32_t i = 0; i < n; ++i)
        if (text.chars[i] < '0' || text.chars[i] > '9') return false;

    std::memset(image, 255, size_t(width));
    const int32_t s = width / m;
    int32_t x = (width - m * s + 18 * s) / 2;
    auto bar = [&](int32_t at, int32_t run) { std::memset(image + at, 0, size_t(run)); };
    bar(x, s);
    bar(x + 2 * s, s);
    x += 4 * s;
    // An odd count pairs a 0 on the bars with the first digit.
    int32_t i = 0;
    int first = n % 2 ? 0 : -1;
    while (i < n) {
        int a = first >= 0 ? first : text.chars[i++] - '0';
        int b = text.chars[i++] - '0';
        first = -1;
        for (int k = 0; k < 5; ++k) {
            int32_t barRun = (kPatterns[a] >> k & 1) ? 3 * s : s;
            int32_t spaceRun = (kPatterns[b] >> k & 1) ? 3 * s : s;
            bar(x, barRun);
            x += barRun + spaceRun;
        }
    }
    bar(x, 3 * s);
    bar(x + 4 * s, s);
    text.captionCharWidth = 9 * s;
    return true;
}
