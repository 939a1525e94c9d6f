#include "LinearEAN.h"

#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BarcodeSymbol.h"
#include "qor/VectorTypes.h"
#include "qor/numeric.h"

using namespace EanTables;

namespace {

constexpr float kDigitDistanceLimit = 0.9f * 7 * 4;  // 25.2
constexpr float kTieEpsilon = 0.000001f;
constexpr float kTwoDigitQuietModules = 3.0f;

bool isDigitChar(uint8_t c) { return c >= '0' && c <= '9'; }

// UPC-A check digit of eleven digits (weight 3 on the first, third, ... digit).
int upcACheckDigit(const int* d) {
    int sum = 0;
    for (int k = 0; k < 11; ++k) sum += d[k] * (k % 2 == 0 ? 3 : 1);
    return (10 - sum % 10) % 10;
}

// The UPC-A number (first eleven digits) of a UPC-E number system and its six digits.
void expandUpcE(int numberSystem, const int* e, int* a) {
    a[0] = numberSystem;
    for (int k = 1; k < 11; ++k) a[k] = 0;
    switch (e[5]) {
        case 0:
        case 1:
        case 2:  // manufacturer d1 d2 d6 0 0, item 0 0 d3 d4 d5
            a[1] = e[0], a[2] = e[1], a[3] = e[5], a[8] = e[2], a[9] = e[3], a[10] = e[4];
            break;
        case 3:  // manufacturer d1 d2 d3 0 0, item 0 0 0 d4 d5
            a[1] = e[0], a[2] = e[1], a[3] = e[2], a[9] = e[3], a[10] = e[4];
            break;
        case 4:  // manufacturer d1 d2 d3 d4 0, item 0 0 0 0 d5
            a[1] = e[0], a[2] = e[1], a[3] = e[2], a[4] = e[3], a[10] = e[4];
            break;
        default:  // manufacturer d1 .. d5, item 0 0 0 0 d6
            a[1] = e[0], a[2] = e[1], a[3] = e[2], a[4] = e[3], a[5] = e[4], a[10] = e[5];
            break;
    }
}

// Most offsets fail on the leading quiet zone. A symbol that passes every
// guard test has each guard bar (space) below 1.9 bar (space) means and a
// quiet zone of at least 2.5 such means, so a zone narrower than 1.3 times
// the first three elements' widest (a margin of about 1 % over 2.5 / 1.9 for
// rounding) fails for certain. The test needs only four widths, so the guard
// test runs it first.
inline bool leadingZoneMayFit(const float* e, int32_t offset, int32_t n, int32_t elements) {
    if (offset == 0 && n <= elements) return true;
    const float z = offset > 0 ? e[-1] : 0.0f;
    return !(z < 1.3f * maxFloat(maxFloat(e[0], e[1]), e[2]));
}

}  // namespace

LinearEAN::LinearEAN(bool readAddOns) : decodeAddOns(readAddOns) {}

bool LinearEAN::acceptsType(BarcodeType type) const { return type >= kBarcodeEAN8 && type <= kBarcodeUPCA; }

int32_t LinearEAN::symbolElementCount(int32_t digits) const { return digits <= 9 ? 43 : 59; }

namespace {

// The digit patterns' widths by column as floats, in lanes of four (ten
// patterns and two unused lanes).
struct DigitColumns {
    alignas(16) float q[4][12];
    DigitColumns() {
        for (int c = 0; c < 4; ++c)
            for (int p = 0; p < 12; ++p) q[c][p] = p < 10 ? float(eanDigitWidths[p][c]) : 0.0f;
    }
};

// d[p] = |y[0] - q0| + |y[1] - q1| + |y[2] - q2| + |y[3] - q3| over the
// patterns' columns q0 .. q3, summed left to right as the single form does.
void patternDistances(const float y[4], const float* q0, const float* q1, const float* q2, const float* q3,
                      float* d) {
    int32_t p = 0;
#if QOR_X86_BUILTINS
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 y0 = _mm_set1_ps(y[0]), y1 = _mm_set1_ps(y[1]), y2 = _mm_set1_ps(y[2]), y3 = _mm_set1_ps(y[3]);
    const auto term = [signBit](__m128 a, const float* b) { return _mm_andnot_ps(signBit, _mm_sub_ps(a, _mm_load_ps(b))); };
    for (; p < 12; p += 4)
        _mm_storeu_ps(d + p, _mm_add_ps(_mm_add_ps(_mm_add_ps(term(y0, q0 + p), term(y1, q1 + p)), term(y2, q2 + p)),
                                        term(y3, q3 + p)));
#endif
    for (; p < 10; ++p) d[p] = absDiff(y[0], q0[p]) + absDiff(y[1], q1[p]) + absDiff(y[2], q2[p]) + absDiff(y[3], q3[p]);
}

}  // namespace

LinearEAN::DigitCode LinearEAN::matchDigit(const float* e, float scale, ParityMasks* masks, float& best) {
    static const DigitColumns columns;
    float x[4] = {scale * e[0], e[1], scale * e[2], e[3]};
    const float sum = x[0] + x[1] + x[2] + x[3];
    float y[4];
    for (int i = 0; i < 4; ++i) y[i] = 7 * x[i] / sum;
    best = 7 * sum;
    int bestIndex = 0, tie = 0;
    bool bestIsG = false, tieIsG = false;
    float distances[12];
    // The patterns in order: a distance within the tie margin of the best
    // marks a tie, a smaller one becomes the best.
    const auto consider = [&](bool isG) {
        for (int p = 0; p < 10; ++p) {
            const float d = distances[p];
            if (absDiff(d, best) < kTieEpsilon) {
                tie = p + 1;
                tieIsG = isG;
            } else if (d < best) {
                best = d;
                bestIndex = p;
                tie = 0;
                bestIsG = isG;
                tieIsG = false;
            }
        }
    };
    patternDistances(y, columns.q[0], columns.q[1], columns.q[2], columns.q[3], distances);
    consider(false);
    if (masks) {
        // The reversed patterns: y read from its end against the columns in order.
        const float reversed[4] = {y[3], y[2], y[1], y[0]};
        patternDistances(reversed, columns.q[0], columns.q[1], columns.q[2], columns.q[3], distances);
        consider(true);
        masks->parity = masks->parity << 1 | (bestIsG ? 1u : 0u);
        masks->tieParity = masks->tieParity << 1 | (tie && tieIsG ? 1u : 0u);
    }
    return DigitCode(bestIndex + 1 + 10 * tie);
}

bool LinearEAN::checkGuards(const float* widths, int32_t count, int32_t offset, BarcodeType type, SymbolRange& state,
                            float& r, bool& systemZeroOnly) {
    systemZeroOnly = false;
    const EanTypeInfo& info = eanTypeTable[type];
    const float* e = widths + offset;
    const int32_t n = count - offset;
    const int32_t E = info.elements;
    const int32_t L = info.dataElements;
    const bool upcE = type == kBarcodeUPCE;

    if (!leadingZoneMayFit(e, offset, n, E)) return false;

    if (upcE) {
        const float b3 = e[L + 4] + e[L + 6] + e[L + 8];
        const float s3 = e[L + 3] + e[L + 5] + e[L + 7];
        if (!(s3 < 2 * b3 && b3 < 2 * s3)) return false;
    }
    float bars[6], spaces[5];
    int nb = 0, ns = 0;
    bars[nb++] = e[0];
    spaces[ns++] = e[1];
    bars[nb++] = e[2];
    if (upcE) {
        spaces[ns++] = e[L + 3], bars[nb++] = e[L + 4], spaces[ns++] = e[L + 5], bars[nb++] = e[L + 6];
        spaces[ns++] = e[L + 7], bars[nb++] = e[L + 8];
    } else {
        spaces[ns++] = e[L + 3], bars[nb++] = e[L + 4], spaces[ns++] = e[L + 5], bars[nb++] = e[L + 6];
        spaces[ns++] = e[L + 7];
        bars[nb++] = e[2 * L + 8], spaces[ns++] = e[2 * L + 9], bars[nb++] = e[2 * L + 10];
    }
    float barSum = 0, spaceSum = 0;
    for (int i = 0; i < nb; ++i) barSum += bars[i];
    for (int i = 0; i < ns; ++i) spaceSum += spaces[i];
    const float barMean = barSum / float(info.guardBars);
    const float spaceMean = spaceSum / float(info.guardSpaces);
    if (barMean > 2 * spaceMean || spaceMean > 2 * barMean) return false;

    const float Q = 5 * maxFloat(barMean, spaceMean);
    const float f = (type == kBarcodeEAN8 || upcE) ? 0.7f : 0.5f;
    if (!(offset == 0 && n <= E)) {
        const float z = offset > 0 ? e[-1] : 0.0f;
        if (z < f * Q) return false;
        if (z < Q) {
            if (offset >= 3 && !(e[-3] + e[-2] + e[-1] >= 1.8f * Q)) return false;
            if (offset >= 2 && !(e[-2] + e[-1] >= 1.2f * Q)) return false;
        }
        const float t = n > E ? e[E] : 0.0f;
        if (upcE) {
            // The trailing quiet zone is about as wide as the leading one, or
            // a full quiet zone Q of its own for a symbol of number system 0.
            // (The left half of an EAN-13 with its centre guard and the first
            // bar of its right half looks like a UPC-E of number system 1: its
            // first digit is an L digit, and the space after that bar, merged
            // with its neighbours in a blurred image, may reach Q.)
            if (absDiff(t, z) > 0.15f * (t + z)) {
                if (t < Q) return false;
                systemZeroOnly = true;
            }
        } else {
            if (t < f * Q) return false;
            if (t < Q) {
                const int32_t m = n - E;
                if (m >= 3 && !(e[E] + e[E + 1] + e[E + 2] >= 1.8f * Q)) return false;
                if (m >= 2 && !(e[E] + e[E + 1] >= 1.2f * Q)) return false;
            }
        }
    }
    for (int i = 0; i < nb; ++i)
        if (!(absDiff(bars[i], barMean) < 0.9f * barMean)) return false;
    for (int i = 0; i < ns; ++i)
        if (!(absDiff(spaces[i], spaceMean) < 0.9f * spaceMean)) return false;

    float lo = e[3], hi = e[3];
    auto spread = [&](int32_t from, int32_t to) {
        for (int32_t k = from; k <= to; ++k) {
            lo = minFloat(lo, e[k]);
            hi = maxFloat(hi, e[k]);
        }
    };
    spread(3, L + 2);
    if (!upcE) spread(L + 8, 2 * L + 7);
    if (!(hi < 16 * lo)) return false;

    state.symbolEnd = int16_t(state.symbolStart + E);
    r = std::sqrt(barMean / spaceMean);
    return true;
}

bool LinearEAN::validate(DecodedText& text, uint32_t parity, int32_t digits) {
    uint8_t* c = text.chars;
    for (int32_t j = 1; j <= digits; ++j)
        if (!isDigitChar(c[j])) return false;
    if (text.type == kBarcodeUPCE) {
        int k = 0;
        while (k < 20 && upcEParity[k] != parity) ++k;
        if (k == 20) return false;
        // The parity pattern implies the number system and the check digit;
        // the check digit must also be the one of the expanded UPC-A number.
        int six[6], upcA[11];
        for (int j = 0; j < 6; ++j) six[j] = c[j + 1] - '0';
        expandUpcE(k / 10, six, upcA);
        if (upcACheckDigit(upcA) != k % 10) return false;
        c[0] = uint8_t('0' + k / 10);
        c[7] = uint8_t('0' + k % 10);
        c[8] = 0;
        return true;
    }
    if (parity != 0) {
        if (text.type != kBarcodeEAN13) return false;
        int d = 1;
        while (d < 10 && ean13FirstDigitParity[d] != parity) ++d;
        if (d == 10) return false;
        int sum = d;
        for (int k = 1; k <= 12; ++k) sum += (c[k] - '0') * (k % 2 ? 3 : 1);
        if (sum % 10) return false;
        c[0] = uint8_t('0' + d);
        c[13] = 0;
        return true;
    }
    if (text.type != kBarcodeEAN8 && text.type != kBarcodeEAN13) return false;
    int sum = 0;
    for (int k = 0; k < digits; ++k) sum += (c[k + 1] - '0') * (k % 2 ? 1 : 3);
    if (sum % 10) return false;
    for (int k = 0; k < digits; ++k) c[k] = c[k + 1];
    c[digits] = 0;
    if (text.type == kBarcodeEAN13) text.type = kBarcodeUPCA;
    return true;
}

bool LinearEAN::resolveDigits(const DigitCode* codes, ParityMasks masks, int32_t first, DecodedText& text,
                              int32_t digits) {
    const int32_t leftDigits = eanTypeTable[text.type].dataElements / 4;
    for (int32_t j = first; j < digits; ++j) {
        if (codes[j] <= 10) {
            text.chars[j + 1] = uint8_t('0' + codes[j] - 1);
            continue;
        }
        const bool left = j < leftDigits;
        const uint32_t bit = left ? 1u << (leftDigits - 1 - j) : 0u;
        ParityMasks tied = masks;
        tied.parity = (masks.parity & ~bit) | (masks.tieParity & bit);
        text.chars[j + 1] = uint8_t('0' + (codes[j] - 1) / 10 - 1);
        if (resolveDigits(codes, tied, j + 1, text, digits)) return true;
        text.chars[j + 1] = uint8_t('0' + (codes[j] - 1) % 10);
    }
    return validate(text, masks.parity, digits);
}

namespace {

// The check sum weight of digit j (character j + 1).
int32_t digitWeight(int32_t j) { return j % 2 ? 1 : 3; }

}  // namespace

bool LinearEAN::DigitChoices::feasible(int32_t j, uint32_t parity, int32_t sum) const {
    // The parity bits of digits j on are chosen below; the others stay.
    const int32_t chosen = leftDigits - std::min(j, leftDigits);
    const uint32_t fixed = parity & ~((1u << chosen) - 1u) & 63u;
    for (uint32_t p = 0; p < (1u << chosen); ++p) {
        const uint32_t sums = reachable[j][p];
        if (sums == 0) continue;
        const uint32_t P = fixed | p;
        int32_t d = 0;
        if (P != 0) {
            if (!ean13) continue;
            d = 1;
            while (d < 10 && ean13FirstDigitParity[d] != P) ++d;
            if (d == 10) continue;
        }
        const int32_t need = (20 - sum - d) % 10;
        if (sums >> need & 1u) return true;
    }
    return false;
}

bool LinearEAN::resolveAllDigits(const DigitCode* codes, ParityMasks masks, DecodedText& text, int32_t digits) {
    int32_t ties = 0;
    for (int32_t j = 0; j < digits; ++j) ties += codes[j] > 10 ? 1 : 0;
    if (ties < 2 || (text.type != kBarcodeEAN13 && text.type != kBarcodeEAN8) || digits > 12 ||
        ((masks.parity | masks.tieParity) >> 6) != 0)
        return resolveDigits(codes, masks, 0, text, digits);
    DigitChoices choices;
    choices.leftDigits = std::min(eanTypeTable[text.type].dataElements / 4, 6);
    choices.ean13 = text.type == kBarcodeEAN13;
    // From the last digit back: the check sums (mod 10) and parity bits the
    // digits from j on can give.
    // Row j holds parity bits of the left digits from j on only.
    auto rowSize = [&](int32_t j) { return 1u << (choices.leftDigits - std::min(j, choices.leftDigits)); };
    choices.reachable[digits][0] = 1;
    for (int32_t j = digits - 1; j >= 0; --j) {
        std::fill(choices.reachable[j], choices.reachable[j] + rowSize(j), uint16_t(0));
        const bool left = j < choices.leftDigits;
        const uint32_t bit = left ? 1u << (choices.leftDigits - 1 - j) : 0u;
        struct Option {
            uint32_t bit;
            int32_t digit;
        } options[2];
        int count = 0;
        if (codes[j] <= 10) {
            options[count++] = {masks.parity & bit, codes[j] - 1};
        } else {
            options[count++] = {masks.tieParity & bit, (codes[j] - 1) / 10 - 1};
            options[count++] = {masks.parity & bit, (codes[j] - 1) % 10};
        }
        for (uint32_t p = 0; p < rowSize(j + 1); ++p) {
            const uint32_t sums = choices.reachable[j + 1][p];
            if (sums == 0) continue;
            for (int o = 0; o < count; ++o) {
                const int32_t shift = (digitWeight(j) * options[o].digit) % 10;
                const uint32_t turned = ((sums << shift) | (sums >> (10 - shift))) & 1023u;
                choices.reachable[j][p | options[o].bit] |= uint16_t(turned);
            }
        }
    }
    if (!choices.feasible(0, masks.parity, 0)) return false;
    return resolveCheckedDigits(codes, masks, 0, 0, text, digits, choices);
}

bool LinearEAN::resolveCheckedDigits(const DigitCode* codes, ParityMasks masks, int32_t first, int32_t sum,
                                     DecodedText& text, int32_t digits, const DigitChoices& choices) {
    const int32_t leftDigits = choices.leftDigits;
    for (int32_t j = first; j < digits; ++j) {
        const int32_t weight = digitWeight(j);
        if (codes[j] <= 10) {
            text.chars[j + 1] = uint8_t('0' + codes[j] - 1);
            sum = (sum + weight * (codes[j] - 1)) % 10;
            continue;
        }
        const bool left = j < leftDigits;
        const uint32_t bit = left ? 1u << (leftDigits - 1 - j) : 0u;
        ParityMasks tied = masks;
        tied.parity = (masks.parity & ~bit) | (masks.tieParity & bit);
        const int32_t tiedDigit = (codes[j] - 1) / 10 - 1, bestDigit = (codes[j] - 1) % 10;
        const int32_t tiedSum = (sum + weight * tiedDigit) % 10;
        text.chars[j + 1] = uint8_t('0' + tiedDigit);
        if (choices.feasible(j + 1, tied.parity, tiedSum) &&
            resolveCheckedDigits(codes, tied, j + 1, tiedSum, text, digits, choices))
            return true;
        text.chars[j + 1] = uint8_t('0' + bestDigit);
        sum = (sum + weight * bestDigit) % 10;
    }
    return validate(text, masks.parity, digits);
}

bool LinearEAN::resolveFiveDigitAddOn(const DigitCode* codes, const bool* isL, int32_t* chosen, int32_t k) {
    if (k == 5) {
        int c = (3 * (chosen[0] + chosen[2] + chosen[4]) + 9 * (chosen[1] + chosen[3])) % 10;
        int32_t pattern = 0;
        for (int i = 0; i < 5; ++i) pattern = pattern << 1 | (isL[i] ? 1 : 0);
        return pattern == eanFiveDigitParity[c];
    }
    chosen[k] = (codes[k] - 1) % 10;
    if (resolveFiveDigitAddOn(codes, isL, chosen, k + 1)) return true;
    if (!isL[k] && codes[k] >= 11) {
        chosen[k] = (codes[k] - 1) / 10 - 1;
        if (resolveFiveDigitAddOn(codes, isL, chosen, k + 1)) return true;
    }
    return false;
}

bool LinearEAN::decodeAddOn(const float* e, int32_t n, DecodedText& text, float r) {
    if (n < 4) return false;
    const float g = 0.9f * (e[0] + e[1] + e[2]) / 4;
    if (!(absDiff(r * e[0], e[1]) < g && absDiff(r * e[0] + e[1], r * e[2]) < g)) return false;
    DigitCode codes[5];
    bool isL[5];
    int32_t digits = 0;
    for (int32_t k = 0; k < 5; ++k) {
        if (!(n > 6 + 6 * k)) break;
        ParityMasks masks;
        float best = 0;
        DigitCode code = matchDigit(e + 3 + 6 * k, r, &masks, best);
        if (!(best < kDigitDistanceLimit)) break;
        codes[digits] = code;
        isL[digits] = masks.parity == 0 && masks.tieParity == 0;
        if (++digits == 5) break;
        if (!(n > 8 + 6 * k && absDiff(r * e[7 + 6 * k], e[8 + 6 * k]) < g)) break;
    }
    int32_t chosen[5];
    int32_t extraModules = 0;
    if (digits == 2) {
        // A two-digit add-on ends in its quiet zone: two digits followed by
        // anything narrower (a lost separator of a five-digit add-on) are the
        // first two digits of a longer add-on, not an add-on of their own.
        const float module = (r * e[0] + e[1] + r * e[2]) / 4;
        if (n > 13 && e[13] < kTwoDigitQuietModules * module) return false;
        chosen[0] = (codes[0] - 1) % 10;
        chosen[1] = (codes[1] - 1) % 10;
        int32_t pattern = (isL[0] ? 2 : 0) | (isL[1] ? 1 : 0);
        if (pattern != eanTwoDigitParity[(10 * chosen[0] + chosen[1]) % 4]) return false;
        extraModules = 27;
    } else if (digits == 5) {
        if (!resolveFiveDigitAddOn(codes, isL, chosen, 0)) return false;
        extraModules = 55;
    } else {
        return false;
    }
    const int32_t at = text.type == kBarcodeEAN13 ? 13 : text.type == kBarcodeUPCA ? 12 : 8;
    // Grow first, so that a text that cannot grow keeps the main symbol intact.
    if (!text.setChar(at + 1 + digits, 0)) return false;
    text.chars[at] = ':';
    for (int32_t k = 0; k < digits; ++k) text.chars[at + 1 + k] = uint8_t('0' + chosen[k]);
    text.moduleCount += extraModules;
    return true;
}

bool LinearEAN::decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const {
    if (!widthsUsable(widths, count, "LinearEAN::decodeWidths")) return false;
    static const uint32_t kOrder[3] = {kBarcodeEAN8, kBarcodeEAN13, kBarcodeUPCE};
    // UPC-E is the shortest symbol: fewer widths hold none of the three.
    if (count <= eanTypeTable[kBarcodeUPCE].elements) return false;
    // The offsets whose leading quiet zone may pass the guard test, found once
    // for the three types: starts[1] those where the zone is at least 1.3
    // times the widest start guard element (the test's first condition), and
    // starts[0] those of them where it is 1.8 times that element. EAN-8 and
    // UPC-E ask for 0.7 of five times the guard mean, and no guard element
    // passes the test over 1.9 times the mean, so those two types need both.
    thread_local std::vector<int32_t> startLists[2];
    // Bound once: each use of the thread-local itself looks its address up.
    std::vector<int32_t>(&starts)[2] = startLists;
    starts[0].clear();
    starts[1].clear();
    const auto note = [&](int32_t offset) {
        const float* e = widths + offset;
        const float z = offset > 0 ? e[-1] : 0.0f;
        const float m = maxFloat(maxFloat(e[0], e[1]), e[2]);
        if (z < 1.3f * m) return;
        starts[1].push_back(offset);
        if (!(offset > 0 && z < 1.8f * m)) starts[0].push_back(offset);
    };
    int32_t offset = 0;
    if (offset + 3 <= count) note(offset++);
#if defined(__SSE2__)
    // Four offsets at a time (the same comparisons; a maximum of equal
    // widths may differ in the sign of a zero only, which they do not see).
    for (; offset + 6 <= count; offset += 4) {
        const float* e = widths + offset;
        const __m128 m = _mm_max_ps(_mm_loadu_ps(e + 2), _mm_max_ps(_mm_loadu_ps(e + 1), _mm_loadu_ps(e)));
        const __m128 z = _mm_loadu_ps(e - 1);
        const int zone = 15 & ~_mm_movemask_ps(_mm_cmplt_ps(z, _mm_mul_ps(_mm_set1_ps(1.3f), m)));
        const int wide = 15 & ~_mm_movemask_ps(_mm_cmplt_ps(z, _mm_mul_ps(_mm_set1_ps(1.8f), m)));
        for (int bits = zone; bits != 0; bits &= bits - 1) {
            const int j = __builtin_ctz(unsigned(bits));
            starts[1].push_back(offset + j);
            if (wide >> j & 1) starts[0].push_back(offset + j);
        }
    }
#endif
    for (; offset + 3 <= count; ++offset) note(offset);
    // The widest of the three elements before each position (from 3 on).
    // A symbol that passes the guard test has every guard element below 1.9
    // times its colour's guard mean and quiet zones of at least 2.5 such
    // means (3.5 for EAN-8 and the leading one of UPC-E, whose trailing zone
    // is at least 0.74 of the leading one or a full 5 means): a zone under
    // 1.3 times the widest guard element (1.8 where 3.5 means are asked)
    // fails for certain, so the guard test runs only where both may fit.
    thread_local std::vector<float> widest;
    widest.resize(size_t(count) + 1);
    float* const m3 = widest.data();
    int32_t p = 3;
#if defined(__SSE2__)
    // maxFloat(a, b) is _mm_max_ps(b, a) to the bit, NaN included.
    for (; p + 4 <= count + 1; p += 4) {
        const float* e = widths + p - 3;
        _mm_storeu_ps(m3 + p, _mm_max_ps(_mm_loadu_ps(e + 2), _mm_max_ps(_mm_loadu_ps(e + 1), _mm_loadu_ps(e))));
    }
#endif
    for (; p <= count; ++p) m3[p] = maxFloat(maxFloat(widths[p - 3], widths[p - 2]), widths[p - 1]);
    const auto zonesMayFit = [&](int32_t at, uint32_t type) {
        const EanTypeInfo& info = eanTypeTable[type];
        const int32_t end = at + info.elements, L = info.dataElements;
        if (end >= count) return true;
        const float z = at > 0 ? widths[at - 1] : 0.0f, t = widths[end];
        const float lead = type == kBarcodeEAN13 ? 1.3f : 1.8f;
        const float trail = type == kBarcodeUPCE ? 1.3f : lead;
        // The end guards first: most offsets fail on them already.
        const float ends = maxFloat(m3[at + 3], m3[end]);
        if (z < lead * ends || t < trail * ends) return false;
        const float guard = maxFloat(ends, maxFloat(m3[at + L + 6], m3[at + L + 8]));
        return !(z < lead * guard) && !(t < trail * guard);
    };
    for (uint32_t type : kOrder) {
        const EanTypeInfo& info = eanTypeTable[type];
        const int32_t E = info.elements;
        if (count <= E) continue;
        text.type = type;
        state.symbolStart = 0;
        float r = 1.0f;
        const int32_t leftDigits = info.dataElements / 4;
        const int32_t digits = type == kBarcodeUPCE ? leftDigits : 2 * leftDigits;
        for (const int32_t offset : starts[type == kBarcodeEAN13 ? 1 : 0]) {
            if (offset > count - E) break;
            state.symbolStart = int16_t(offset);
            if (!zonesMayFit(offset, type)) continue;
            bool systemZeroOnly = false;
            if (!checkGuards(widths, count, offset, type, state, r, systemZeroOnly)) continue;
            const float* e = widths + offset;
            DigitCode codes[12];
            ParityMasks masks;
            bool matched = true;
            for (int32_t i = 0; i < leftDigits && matched; ++i) {
                float best = 0;
                codes[i] = matchDigit(e + 3 + 4 * i, r, &masks, best);
                matched = best < kDigitDistanceLimit;
            }
            for (int32_t i = leftDigits; i < digits && matched; ++i) {
                float best = 0;
                codes[i] = matchDigit(e + info.dataElements + 8 + 4 * (i - leftDigits), 1.0f / r, nullptr, best);
                matched = best < kDigitDistanceLimit;
            }
            if (!matched) continue;
            if (!text.setChar(info.textLength, 0)) continue;
            text.moduleCount = info.modules;
            if (!resolveAllDigits(codes, masks, text, digits)) continue;
            if (systemZeroOnly && text.chars[0] != '0') continue;
            if (decodeAddOns) {
                const int32_t first = state.symbolEnd + 1;
                if (first < count) decodeAddOn(widths + first, count - first, text, r);
            }
            return true;
        }
    }
    return false;
}
