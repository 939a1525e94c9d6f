/*
 * Reads and draws Code 128 symbols in which a character is six bar and space widths. Reading tests
 * offsets for a quiet zone and a start character, then takes the widths six at a time, matches
 * each group to a row of one pattern table, turns the values into text and accepts the result only
 * if the check value agrees. When no offset can be read that way and edge distances are enabled,
 * the start offsets noted during the first try are read again by a measure that withstands blur.
 * Drawing goes the other way: the encoder's values, the check and the stop are painted from the
 * same table.
 */
#include "Code128Codec.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BarcodeSymbol.h"
#include "Code128Encoder.h"
#include "qor/numeric.h"

// The row index is the symbol value, so rows can't be reordered: the check sum, the start values
// and the stop all depend on their position. Each row alternates bar and space, begins with a bar
// and adds up to 11 modules. The stop is the last row, without the two-module bar that closes a
// symbol; decodeAt and renderBars deal with that bar themselves.
const uint8_t Code128Codec::kPatterns[107][6] = {
    {2, 1, 2, 2, 2, 2}, {2, 2, 2, 1, 2, 2}, {2, 2, 2, 2, 2, 1}, {1, 2, 1, 2, 2, 3}, {1, 2, 1, 3, 2, 2},
    {1, 3, 1, 2, 2, 2}, {1, 2, 2, 2, 1, 3}, {1, 2, 2, 3, 1, 2}, {1, 3, 2, 2, 1, 2}, {2, 2, 1, 2, 1, 3},
    {2, 2, 1, 3, 1, 2}, {2, 3, 1, 2, 1, 2}, {1, 1, 2, 2, 3, 2}, {1, 2, 2, 1, 3, 2}, {1, 2, 2, 2, 3, 1},
    {1, 1, 3, 2, 2, 2}, {1, 2, 3, 1, 2, 2}, {1, 2, 3, 2, 2, 1}, {2, 2, 3, 2, 1, 1}, {2, 2, 1, 1, 3, 2},
    {2, 2, 1, 2, 3, 1}, {2, 1, 3, 2, 1, 2}, {2, 2, 3, 1, 1, 2}, {3, 1, 2, 1, 3, 1}, {3, 1, 1, 2, 2, 2},
    {3, 2, 1, 1, 2, 2}, {3, 2, 1, 2, 2, 1}, {3, 1, 2, 2, 1, 2}, {3, 2, 2, 1, 1, 2}, {3, 2, 2, 2, 1, 1},
    {2, 1, 2, 1, 2, 3}, {2, 1, 2, 3, 2, 1}, {2, 3, 2, 1, 2, 1}, {1, 1, 1, 3, 2, 3}, {1, 3, 1, 1, 2, 3},
    {1, 3, 1, 3, 2, 1}, {1, 1, 2, 3, 1, 3}, {1, 3, 2, 1, 1, 3}, {1, 3, 2, 3, 1, 1}, {2, 1, 1, 3, 1, 3},
    {2, 3, 1, 1, 1, 3}, {2, 3, 1, 3, 1, 1}, {1, 1, 2, 1, 3, 3}, {1, 1, 2, 3, 3, 1}, {1, 3, 2, 1, 3, 1},
    {1, 1, 3, 1, 2, 3}, {1, 1, 3, 3, 2, 1}, {1, 3, 3, 1, 2, 1}, {3, 1, 3, 1, 2, 1}, {2, 1, 1, 3, 3, 1},
    {2, 3, 1, 1, 3, 1}, {2, 1, 3, 1, 1, 3}, {2, 1, 3, 3, 1, 1}, {2, 1, 3, 1, 3, 1}, {3, 1, 1, 1, 2, 3},
    {3, 1, 1, 3, 2, 1}, {3, 3, 1, 1, 2, 1}, {3, 1, 2, 1, 1, 3}, {3, 1, 2, 3, 1, 1}, {3, 3, 2, 1, 1, 1},
    {3, 1, 4, 1, 1, 1}, {2, 2, 1, 4, 1, 1}, {4, 3, 1, 1, 1, 1}, {1, 1, 1, 2, 2, 4}, {1, 1, 1, 4, 2, 2},
    {1, 2, 1, 1, 2, 4}, {1, 2, 1, 4, 2, 1}, {1, 4, 1, 1, 2, 2}, {1, 4, 1, 2, 2, 1}, {1, 1, 2, 2, 1, 4},
    {1, 1, 2, 4, 1, 2}, {1, 2, 2, 1, 1, 4}, {1, 2, 2, 4, 1, 1}, {1, 4, 2, 1, 1, 2}, {1, 4, 2, 2, 1, 1},
    {2, 4, 1, 2, 1, 1}, {2, 2, 1, 1, 1, 4}, {4, 1, 3, 1, 1, 1}, {2, 4, 1, 1, 1, 2}, {1, 3, 4, 1, 1, 1},
    {1, 1, 1, 2, 4, 2}, {1, 2, 1, 1, 4, 2}, {1, 2, 1, 2, 4, 1}, {1, 1, 4, 2, 1, 2}, {1, 2, 4, 1, 1, 2},
    {1, 2, 4, 2, 1, 1}, {4, 1, 1, 2, 1, 2}, {4, 2, 1, 1, 1, 2}, {4, 2, 1, 2, 1, 1}, {2, 1, 2, 1, 4, 1},
    {2, 1, 4, 1, 2, 1}, {4, 1, 2, 1, 2, 1}, {1, 1, 1, 1, 4, 3}, {1, 1, 1, 3, 4, 1}, {1, 3, 1, 1, 4, 1},
    {1, 1, 4, 1, 1, 3}, {1, 1, 4, 3, 1, 1}, {4, 1, 1, 1, 1, 3}, {4, 1, 1, 3, 1, 1}, {1, 1, 3, 1, 4, 1},
    {1, 1, 4, 1, 3, 1}, {3, 1, 1, 1, 4, 1}, {4, 1, 1, 1, 3, 1}, {2, 1, 1, 4, 1, 2}, {2, 1, 1, 2, 1, 4},
    {2, 1, 1, 2, 3, 2}, {2, 3, 3, 1, 1, 1},
};

namespace {

// Built at start-up from kPatterns, whose constant initialiser means it is already filled when
// this constructor reads it. The same holds for kEdgeSums.
const LinearCodec::PatternColumns kPatternColumns(Code128Codec::kPatterns, 107);

constexpr int32_t kMinWidths = 18;
// The fewest symbol values (the check left out) of a read from edge distances.
constexpr int32_t kMinEdgeReadValues = 4;

// The symbol character whose edge-to-similar-edge distances (each bar with
// the space after it, each space with the bar after it, in modules of the
// character's 11) are nearest to those of six measured widths: blur and ink
// spread move both edges of an element alike, so these sums keep what the
// widths themselves lose. Characters with the same sums are told apart by
// their widths (the bars' and spaces' own scales); -1 when two remain alike.
// The edge-to-similar-edge sums of every character, column by column (rows
// past the table infinitely far), so that four characters are measured at a time.
struct EdgeSumColumns {
    // 107 characters rounded up to a multiple of four, so that the last group of four stays inside
    // the arrays. The extra row is infinitely far from any finite measurement and so never becomes
    // the nearest.
    static constexpr int kRows = 108;
    alignas(16) float columns[4][kRows];
    EdgeSumColumns() {
        for (int v = 0; v < kRows; ++v)
            for (int k = 0; k < 4; ++k)
                columns[k][v] = v < 107 ? float(Code128Codec::kPatterns[v][k] + Code128Codec::kPatterns[v][k + 1])
                                        : INFINITY;
    }
};
const EdgeSumColumns kEdgeSums;

int nearestByEdges(const float* e) {
    const float total = e[0] + e[1] + e[2] + e[3] + e[4] + e[5];
    if (!(total > 0.0f)) return -1;
    const float scale = 11.0f / total;
    float t[4];
    for (int k = 0; k < 4; ++k) t[k] = (e[k] + e[k + 1]) * scale;
    // Each character's distance is the sum of its four absolute differences
    // in order, the same in every lane as one at a time.
    alignas(16) float distance[EdgeSumColumns::kRows];
    float nearest = INFINITY;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // The four sums held in registers, one named vector each.
    const __m128 t0 = _mm_set1_ps(t[0]), t1 = _mm_set1_ps(t[1]), t2 = _mm_set1_ps(t[2]), t3 = _mm_set1_ps(t[3]);
    const auto term = [&](__m128 tk, const float* column) {
        return _mm_and_ps(_mm_sub_ps(tk, _mm_load_ps(column)), magnitude);
    };
    __m128 least = _mm_set1_ps(INFINITY);
    for (int v = 0; v < EdgeSumColumns::kRows; v += 4) {
        __m128 d = term(t0, &kEdgeSums.columns[0][v]);
        d = _mm_add_ps(d, term(t1, &kEdgeSums.columns[1][v]));
        d = _mm_add_ps(d, term(t2, &kEdgeSums.columns[2][v]));
        d = _mm_add_ps(d, term(t3, &kEdgeSums.columns[3][v]));
        _mm_store_ps(distance + v, d);
        least = _mm_min_ps(least, d);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, least);
    for (float l : lanes) nearest = minFloat(nearest, l);
    if (!(nearest < INFINITY)) return -1;
    // The characters within half a module of the nearest sums (bit v % 32 of
    // word v / 32 for each row not farther; a distance that is no number
    // counts as near), four at a time.
    uint32_t nearRows[(EdgeSumColumns::kRows + 31) / 32] = {};
    const __m128 reach = _mm_set1_ps(nearest + 0.5f);
    // Since v advances in fours, v % 32 is at most 28 and the four bits always land in one word.
    for (int v = 0; v < EdgeSumColumns::kRows; v += 4)
        nearRows[v / 32] |= uint32_t(_mm_movemask_ps(_mm_cmpngt_ps(_mm_load_ps(distance + v), reach))) << (v % 32);
#else
    // Row 107 is not visited here, so its distance stays unset and must not be read; the loop that
    // sets the bits stops at 107 too.
    for (int v = 0; v < 107; ++v) {
        float d = 0.0f;
        for (int k = 0; k < 4; ++k) d += absDiff(t[k], kEdgeSums.columns[k][v]);
        distance[v] = d;
        nearest = minFloat(nearest, d);
    }
    if (!(nearest < INFINITY)) return -1;
    uint32_t nearRows[(EdgeSumColumns::kRows + 31) / 32] = {};
    for (int v = 0; v < 107; ++v)
        if (!(distance[v] > nearest + 0.5f)) nearRows[v / 32] |= 1u << (v % 32);
#endif
    // Among those characters, the one whose widths lie nearest; a tie is no
    // character.
    int best = -1;
    float bestWidths = 0.0f;
    bool tie = false;
    for (int word = 0; word < int(sizeof nearRows / sizeof nearRows[0]); ++word)
        for (uint32_t bits = nearRows[word]; bits != 0; bits &= bits - 1) {
            const int v = 32 * word + __builtin_ctz(bits);
            // The filler row has no pattern to read. It is the highest bit of the last word, so
            // leaving the inner loop skips no real character.
            if (v >= 107) break;
            const uint8_t* p = Code128Codec::kPatterns[v];
            float d = 0.0f;
            for (int k = 0; k < 6; ++k) d += absDiff(e[k] * scale, float(p[k]));
            // A candidate has to win by more than a quarter module to clear a tie; within a
            // quarter module either way it marks one, even if it becomes the new best. With
            // distances 1.0 and then 0.9 the second is best but tied, and a third of 0.6 lies
            // below 0.65 and settles it.
            if (best < 0 || d < bestWidths - 0.25f) {
                best = v;
                bestWidths = d;
                tie = false;
            } else if (d < bestWidths + 0.25f) {
                tie = true;
                if (d < bestWidths) {
                    best = v;
                    bestWidths = d;
                }
            }
        }
    return tie ? -1 : best;
}

// Turns symbol values into text, one value at a time.
class ValueReader {
public:
    // codeSet is the start value less kCode128StartA, so the code set constants have to be
    // numbered in the order of the start characters.
    ValueReader(DecodedText& text, uint8_t codeSet) : text_(text), codeSet_(codeSet) {}

    // Takes the values in symbol order, without the start, check and stop. False means only that
    // the text could not take a character; values that switch sets or carry a function return true
    // and add nothing.
    bool read(int p) {
        // Set C is handled first because its values below 100 are digit pairs, among them numbers
        // that mean a shift or a change of set elsewhere: 98 gives "98" here.
        if (codeSet_ == kCodeSetC) {
            lastWasFnc4_ = false;
            if (p == kCode128CodeA) {
                codeSet_ = kCodeSetA;
            } else if (p == kCode128CodeB) {
                codeSet_ = kCodeSetB;
            } else if (p < 100) {
                if (!put(uint8_t('0' + p / 10)) || !put(uint8_t('0' + p % 10))) return false;
            }
            return true;
        }
        // A shift swaps A and B for one value: the sum of the two constants less the current one
        // is the other. codeSet_ itself is unchanged, so the next value is back in the old set.
        const uint8_t set = shifted_ ? uint8_t(kCodeSetA + kCodeSetB - codeSet_) : codeSet_;
        shifted_ = false;
        // The value that would switch to the set already in use serves as FNC4, so this test has
        // to come before the switch below, which would take it for a change of set.
        const bool fnc4 = (set == kCodeSetA && p == kCode128CodeA) || (set == kCodeSetB && p == kCode128CodeB);
        if (fnc4) {
            // One FNC4 affects the next character only, while two in a row flip the lasting mode
            // and cancel the pending single one. Only adjacent ones pair up, as every other value
            // clears lastWasFnc4_. pendingFnc4_ outlives a shift or a change of set and waits for
            // the next character written from set A or B.
            if (lastWasFnc4_) {
                extended_ = !extended_;
                pendingFnc4_ = false;
                lastWasFnc4_ = false;
            } else {
                pendingFnc4_ = true;
                lastWasFnc4_ = true;
            }
            return true;
        }
        lastWasFnc4_ = false;
        switch (p) {
            case kCode128CodeA: codeSet_ = kCodeSetA; return true;
            case kCode128CodeB: codeSet_ = kCodeSetB; return true;
            case kCode128CodeC: codeSet_ = kCodeSetC; return true;
            case kCode128Fnc1:
            case kCode128Fnc2:
            case kCode128Fnc3: return true;
            case kCode128Shift: shifted_ = true; return true;
            default: break;
        }
        // In set A values from 64 up are control characters: 65 gives byte 1, while 33 gives 'A'
        // (65) in either set. Functions and switches have returned by now, so the byte stays below
        // 128 and adding 128 still fits eight bits.
        int byte = set == kCodeSetA ? (p < 64 ? p + 32 : p - 64) : p + 32;
        bool ext = pendingFnc4_ ? !extended_ : extended_;
        pendingFnc4_ = false;
        return put(uint8_t(ext ? byte + 128 : byte));
    }

    int32_t count() const { return count_; }

private:
    bool put(uint8_t c) { return text_.setChar(count_++, c); }

    DecodedText& text_;
    uint8_t codeSet_;
    bool shifted_ = false;
    bool extended_ = false;
    bool pendingFnc4_ = false;
    bool lastWasFnc4_ = false;
    int32_t count_ = 0;
};

// The start character of the six widths (-1: none), each element within 0.9
// of a module of its pattern; ratio gets the bar/space module ratio.
inline int startCharacter(const float* w, float& ratio) {
    // Bars and spaces get separate module sizes, so even ink spread does not hide a start. Widths
    // 6 3 3 12 3 6 against start A (2 1 1 4 1 2) give bar = 12 / 4 = 3 and space = 21 / 7 = 3,
    // each element fits, and ratio is 1. The first start that fits is returned; ratio is left
    // untouched when none does.
    for (int v = kCode128StartA; v <= kCode128StartC; ++v) {
        const uint8_t* p = Code128Codec::kPatterns[v];
        float bar = (w[0] + w[2] + w[4]) / float(p[0] + p[2] + p[4]);
        float space = (w[1] + w[3] + w[5]) / float(p[1] + p[3] + p[5]);
        bool match = true;
        for (int k = 0; k < 6 && match; ++k) {
            float module = (k & 1) ? space : bar;
            match = withinTolerance(w[k], p[k] * module, 0.9f * module);
        }
        if (match) {
            ratio = bar / space;
            return v;
        }
    }
    return -1;
}

// startCharacter at the four offsets from offset, bit j for offset + j: the
// same operations on the same widths, lane by lane. Start A and start B share
// their bar and space modules and four of their six element tests.
inline int startCharacterMask(const float* widths, int32_t offset) {
#if defined(__SSE2__)
    static_assert(kCode128StartB == kCode128StartA + 1 && kCode128StartC == kCode128StartA + 2, "start values");
    // The six unaligned loads overlap and read widths[offset] to widths[offset + 8], so nine
    // widths must exist from offset on.
    const float* w = widths + offset;
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 tolerance = _mm_set1_ps(0.9f);
    __m128 e[6];
    for (int k = 0; k < 6; ++k) e[k] = _mm_loadu_ps(w + k);
    const __m128 bars = _mm_add_ps(_mm_add_ps(e[0], e[2]), e[4]);
    const __m128 spaces = _mm_add_ps(_mm_add_ps(e[1], e[3]), e[5]);
    // |e[k] - modules * module| < 0.9 module, as withinTolerance.
    const auto fits = [&](int k, int modules, __m128 module) {
        const __m128 off = _mm_and_ps(_mm_sub_ps(e[k], _mm_mul_ps(_mm_set1_ps(float(modules)), module)), magnitude);
        return _mm_cmplt_ps(off, _mm_mul_ps(tolerance, module));
    };
    const uint8_t* a = Code128Codec::kPatterns[kCode128StartA];
    const uint8_t* b = Code128Codec::kPatterns[kCode128StartB];
    const uint8_t* c = Code128Codec::kPatterns[kCode128StartC];
    int bits = 0;
    {
        const __m128 bar = _mm_div_ps(bars, _mm_set1_ps(float(a[0] + a[2] + a[4])));
        const __m128 space = _mm_div_ps(spaces, _mm_set1_ps(float(a[1] + a[3] + a[5])));
        const __m128 shared = _mm_and_ps(_mm_and_ps(fits(0, a[0], bar), fits(1, a[1], space)),
                                         _mm_and_ps(fits(2, a[2], bar), fits(4, a[4], bar)));
        // Start C has other bar and space totals (6 and 5 instead of 4 and 7), so it needs its own
        // module sizes and is tested below whatever this block finds.
        if (_mm_movemask_ps(shared) != 0) {
            const __m128 startA = _mm_and_ps(fits(3, a[3], space), fits(5, a[5], space));
            const __m128 startB = _mm_and_ps(fits(3, b[3], space), fits(5, b[5], space));
            bits = _mm_movemask_ps(_mm_and_ps(shared, _mm_or_ps(startA, startB)));
        }
    }
    const __m128 bar = _mm_div_ps(bars, _mm_set1_ps(float(c[0] + c[2] + c[4])));
    const __m128 space = _mm_div_ps(spaces, _mm_set1_ps(float(c[1] + c[3] + c[5])));
    __m128 startC = _mm_and_ps(fits(0, c[0], bar), fits(1, c[1], space));
    startC = _mm_and_ps(startC, _mm_and_ps(fits(2, c[2], bar), fits(3, c[3], space)));
    startC = _mm_and_ps(startC, _mm_and_ps(fits(4, c[4], bar), fits(5, c[5], space)));
    return bits | _mm_movemask_ps(startC);
#else
    int bits = 0;
    float ratio;
    for (int j = 0; j < 4; ++j) bits |= startCharacter(widths + offset + j, ratio) >= 0 ? 1 << j : 0;
    return bits;
#endif
}

}  // namespace

// Reads one symbol whose start character is at offset, where at least six widths must remain.
// symbolStart is left to the caller; only symbolEnd is moved here. Text and state are written
// along the way, so after false they may hold the remains of a failed read.
bool Code128Codec::decodeAt(const float* widths, int32_t offset, int32_t count, SymbolRange& state,
                            DecodedText& text, bool byEdges) {
    const float* w = widths + offset;
    const int32_t n = count - offset;
    const float c = w[0] + w[1] + w[2] + w[3] + w[4] + w[5];
    if (!quietBeforeSix(widths, offset)) return false;
    state.symbolEnd = int16_t(offset + 6);

    float ratio = 0;
    const int startValue = startCharacter(w, ratio);
    if (startValue < 0) return false;

    ValueReader reader(text, uint8_t(startValue - kCode128StartA));
    // A character at i is read only if one more width follows it, the bar that closes the stop.
    // With 25 widths limit is 24: groups at 6, 12 and 18 are allowed and width 24 is left for that
    // bar.
    const int32_t limit = ((n - 1) / 6) * 6;
    float avg = c;
    int held = -1;
    int32_t weight = 0;
    int32_t sum = startValue;
    for (int32_t i = 6;; i += 6) {
        if (i >= limit) return false;
        const float* e = w + i;
        float ws = e[0] + e[1] + e[2] + e[3] + e[4] + e[5];
        // Each character must be about as wide as the running average, which begins with the start
        // character and follows gradual changes of scale. With an average of 66, a character of 60
        // may differ by 11 and passes, moving the average to 63; one of 55 may differ by 10.2 but
        // is 11 off and ends the read.
        if (ws / 6 + 1 < absDiff(avg, ws)) return false;
        avg = (avg + ws) / 2;
        state.symbolEnd = int16_t(state.symbolEnd + 6);
        int value = byEdges ? nearestByEdges(e) : LinearCodec::nearestPattern(e, ratio, kPatternColumns, 11.0f);
        if (value < 0 || (value >= kCode128StartA && value <= kCode128StartC)) return false;
        if (value == kCode128Stop) break;
        // Values are used one step late. The value held when the stop arrives is the check, which
        // must enter neither the text nor the sum. For start B, 'A', check, the sum is (104 + 1 *
        // 33) % 103 = 34, and 34 is what held must be at the end.
        if (held >= 0) {
            ++weight;
            sum = int32_t((sum + int64_t(weight % 103) * held) % 103);
            if (!reader.read(held)) return false;
        }
        held = value;
    }
    // Refuses a symbol with nothing between start and stop, or one whose values wrote no
    // character, such as set changes alone.
    if (reader.count() == 0 || held < 0) return false;
    if (!text.setChar(reader.count(), 0)) return false;
    state.symbolEnd = int16_t(state.symbolEnd + 1);
    text.type = kBarcodeCode128;
    // weight is now the number of values between start and check. One value gives 11 * 6 + 2 = 68:
    // start, value, check and stop, two more character widths, and the closing bar.
    text.moduleCount = 11 * (weight + 5) + 2;
    // Read from edge distances, a short symbol has too little beside its
    // check to tell it from stripes.
    if (byEdges && weight < kMinEdgeReadValues) return false;
    return held == sum % 103;
}

bool Code128Codec::acceptsType(BarcodeType type) const { return type == kBarcodeCode128; }

// The read from edge distances starts only after the ordinary one has failed at all offsets, so it
// never replaces a result the plain widths give.
bool Code128Codec::decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const {
    if (!widthsUsable(widths, count, "Code128Codec::decodeWidths") || count < kMinWidths) return false;
    // The offsets where a start character fits, kept for the read from edge distances.
    thread_local std::vector<int32_t> starts;
    // The list outlives the call to keep its storage; without clearing, offsets from an earlier
    // line would be tried on these widths.
    starts.clear();
    const auto gate = [&](int32_t offset) {
        float ratio;
        if (!quietBeforeSix(widths, offset) || startCharacter(widths + offset, ratio) < 0) return false;
        if (edgeDistances) starts.push_back(offset);
        return true;
    };
    const auto mask = [&](int32_t offset) {
        const int zone = quietBeforeSixMask(widths, offset);
        return zone != 0 ? zone & startCharacterMask(widths, offset) : 0;
    };
    if (tryMaskedOffsets(count, kMinWidths, 4, state, mask, gate,
                         [&](int32_t offset) { return decodeAt(widths, offset, count, state, text, false); }))
        return true;
    if (!edgeDistances) return false;
    for (const int32_t offset : starts) {
        // decodeAt does not set the start of the symbol, and state still carries what the first
        // search left there.
        state.symbolStart = int16_t(offset);
        if (decodeAt(widths, offset, count, state, text, true)) return true;
    }
    return false;
}

// The encoder's count includes the start value but not the check or the stop. Those two and two
// character widths of blank room make v + 4; the bar that closes the stop lies within the room on
// the right. 0 means the text cannot be drawn.
int32_t Code128Codec::widthInModules(const DecodedText& text) const {
    if (text.length <= 0 || !textUsable(text, "Code128Codec::widthInModules")) return 0;
    size_t v = encodeCode128(text.chars, size_t(text.length), nullptr, 0);
    return v ? int32_t((v + 4) * 11) : 0;
}

// Paints a single row of size.width bytes, 255 for blank and 0 for bars. text.moduleCount is set
// even when the call then fails.
bool Code128Codec::renderBars(DecodedText& text, Size16 size, uint8_t* image) {
    if (!imageUsable(image, size, "Code128Codec::renderBars")) return false;
    const int32_t m = widthInModules(text);
    text.moduleCount = m;
    const int32_t width = size.width;
    // With fewer pixels than modules the scale below would be 0; a zero m would divide by zero.
    if (m == 0 || m > width || text.length < 1) return false;
    std::memset(image, 255, size_t(width));
    const size_t v = encodeCode128(text.chars, size_t(text.length), nullptr, 0);
    if (v == 0) return false;
    qor::vector<uint8_t> values;
    if (!values.resize(int32_t(v)) || encodeCode128(text.chars, size_t(text.length), values.data, v) != v)
        return false;
    // Whole pixels per module, with the remainder split between both sides. For 66 modules in 200
    // pixels s is 3, the margin 1, and the start character begins at 1 + 33 = 34.
    const int32_t s = width / m;
    int32_t x = (width - m * s) / 2 + 11 * s;
    auto draw = [&](int value) {
        drawElements(image, x, s, kPatterns[value], 6);
        x += 11 * s;
    };
    // The start value counts once and the value at index i counts i times, the same sum decodeAt
    // forms, so a change to one must be made to the other.
    int32_t sum = values[0];
    for (int32_t i = 0; i < int32_t(v); ++i) {
        draw(values[i]);
        if (i > 0) sum = int32_t((sum + int64_t(i % 103) * values[i]) % 103);
    }
    draw(sum % 103);
    int32_t stopStart = x;
    draw(kCode128Stop);
    // The table row of the stop ends with a space, so the closing two-module bar is painted
    // separately right after it.
    std::memset(image + stopStart + 11 * s, 0, size_t(2 * s));
    text.captionCharWidth = 11 * s;
    return true;
}
