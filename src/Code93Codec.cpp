/*
 * Reads Code 93 from a scanline's element widths and draws it back as one row of pixels. When
 * reading, decodeWidths picks candidate start offsets and hands them to decodeAt, which matches
 * six widths at a time to a value, expands the values to text and compares the two check
 * characters last. Drawing runs the other way: renderBars maps the text to values, appends the
 * check characters and paints the patterns. Both directions share kPatterns and checkCharacters,
 * so a change to either affects reading and drawing alike.
 */
#include "Code93Codec.h"

#include <cstring>

#include "BarcodeSymbol.h"
#include "qor/containers.h"
#include "qor/numeric.h"

const char Code93Codec::kAlphabet[50] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%abcdef";

const uint8_t Code93Codec::kPatterns[49][6] = {
    {1, 3, 1, 1, 1, 2}, {1, 1, 1, 2, 1, 3}, {1, 1, 1, 3, 1, 2}, {1, 1, 1, 4, 1, 1}, {1, 2, 1, 1, 1, 3},
    {1, 2, 1, 2, 1, 2}, {1, 2, 1, 3, 1, 1}, {1, 1, 1, 1, 1, 4}, {1, 3, 1, 2, 1, 1}, {1, 4, 1, 1, 1, 1},
    {2, 1, 1, 1, 1, 3}, {2, 1, 1, 2, 1, 2}, {2, 1, 1, 3, 1, 1}, {2, 2, 1, 1, 1, 2}, {2, 2, 1, 2, 1, 1},
    {2, 3, 1, 1, 1, 1}, {1, 1, 2, 1, 1, 3}, {1, 1, 2, 2, 1, 2}, {1, 1, 2, 3, 1, 1}, {1, 2, 2, 1, 1, 2},
    {1, 3, 2, 1, 1, 1}, {1, 1, 1, 1, 2, 3}, {1, 1, 1, 2, 2, 2}, {1, 1, 1, 3, 2, 1}, {1, 2, 1, 1, 2, 2},
    {1, 3, 1, 1, 2, 1}, {2, 1, 2, 1, 1, 2}, {2, 1, 2, 2, 1, 1}, {2, 1, 1, 1, 2, 2}, {2, 1, 1, 2, 2, 1},
    {2, 2, 1, 1, 2, 1}, {2, 2, 2, 1, 1, 1}, {1, 1, 2, 1, 2, 2}, {1, 1, 2, 2, 2, 1}, {1, 2, 2, 1, 2, 1},
    {1, 2, 3, 1, 1, 1}, {1, 2, 1, 1, 3, 1}, {3, 1, 1, 1, 1, 2}, {3, 1, 1, 2, 1, 1}, {3, 2, 1, 1, 1, 1},
    {1, 1, 2, 1, 3, 1}, {1, 1, 3, 1, 2, 1}, {2, 1, 1, 1, 3, 1}, {1, 2, 1, 2, 2, 1}, {3, 1, 2, 1, 1, 1},
    {3, 1, 1, 1, 2, 1}, {1, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 4, 1}, {1, 1, 4, 1, 1, 1},
};

namespace {

const LinearCodec::PatternColumns kPatternColumns(Code93Codec::kPatterns, 49);

constexpr int32_t kMinWidths = 12;
constexpr int kDataValues = 43;
constexpr int kShiftDollar = 43, kShiftPercent = 44, kShiftSlash = 45, kShiftPlus = 46;
constexpr int kStartStop = 47, kReverseStop = 48;

// The byte of a shift value followed by a data value, or -1.
int shiftPair(int shift, int value) {
    const char c = Code93Codec::kAlphabet[value];
    if (c < 'A' || c > 'Z') return -1;
    const int k = c - 'A';
    switch (shift) {
        case kShiftDollar: return 1 + k;
        case kShiftPercent:
            if (c <= 'E') return 27 + k;
            if (c <= 'J') return 59 + (c - 'F');
            if (c <= 'O') return 91 + (c - 'K');
            if (c <= 'S') return 123 + (c - 'P');
            if (c == 'U') return 0;
            if (c == 'V') return 64;
            if (c == 'W') return 96;
            return 127;  // T, X, Y, Z
        // The letters refused here would land on $ % + - . / or a digit, which have data values of
        // their own.
        case kShiftSlash:
            if (c <= 'C') return 33 + k;
            if (c >= 'F' && c <= 'J') return 38 + (c - 'F');
            if (c == 'L') return 44;
            if (c == 'Z') return 58;
            return -1;
        case kShiftPlus: return 'a' + k;
        default: return -1;
    }
}

bool isShift(int v) { return v >= kShiftDollar && v <= kShiftPlus; }

// The start character's widths: bars of 1, 1 and 4 and spaces of 1 module,
// each within 0.9 of a module.
inline bool startFits(const float* w) {
    // Bars and spaces get separate module estimates, so ink spread that widens bars and narrows
    // spaces does not spoil the fit. Widths 2 2 2 2 8 2 give nb = 12 / 6 = 2 and ns = 6 / 3 = 2.
    const float nb = (w[0] + w[2] + w[4]) / 6;
    const float ns = (w[1] + w[3] + w[5]) / 3;
    return withinTolerance(w[0], nb, 0.9f * nb) && withinTolerance(w[2], nb, 0.9f * nb) &&
           withinTolerance(w[4], 4 * nb, 0.9f * nb) && withinTolerance(w[1], ns, 0.9f * ns) &&
           withinTolerance(w[3], ns, 0.9f * ns) && withinTolerance(w[5], ns, 0.9f * ns);
}

}  // namespace

// Reads one symbol whose start character begins at offset. Six widths are read before any length
// test, so the caller must leave at least that many. On false, state and text may already hold
// partial results.
bool Code93Codec::decodeAt(const float* widths, int32_t offset, int32_t count, SymbolRange& state, DecodedText& text,
                           qor::vector<uint8_t>& values) {
    const float* w = widths + offset;
    const int32_t n = count - offset;
    const float c = w[0] + w[1] + w[2] + w[3] + w[4] + w[5];
    if (!quietBeforeSix(widths, offset)) return false;
    state.symbolEnd = int16_t(offset + 6);
    if (!startFits(w)) return false;
    const float nb = (w[0] + w[2] + w[4]) / 6;
    const float ns = (w[1] + w[3] + w[5]) / 3;
    const float r = nb / ns;
    float avg = c;

    values.clear();
    // One width is held back for the termination bar. With n = 25 the last character may start at
    // 18, leaving w[24] for the bar; with n = 24 the limit drops to 18 and that character is
    // refused.
    const int32_t limit = ((n - 1) / 6) * 6;
    for (int32_t i = 6;; i += 6) {
        if (i >= limit) return false;
        const float* e = w + i;
        const float ws = e[0] + e[1] + e[2] + e[3] + e[4] + e[5];
        // A character may differ from the running average by a sixth of its own width plus one.
        // Against an average of 18, a width of 21 passes (3 against 4.5) and 24 fails (6 against
        // 5).
        if (ws / 6 + 1 < absDiff(avg, ws)) return false;
        avg = (avg + ws) / 2;
        state.symbolEnd = int16_t(state.symbolEnd + 6);
        const int v = LinearCodec::nearestPattern(e, r, kPatternColumns, 9.0f);
        if (v < 0) return false;
        if (v == kStartStop) break;
        if (!values.push_back(uint8_t(v))) return false;
    }
    const int32_t recorded = values.size();
    if (recorded < 2) return false;
    // The last two values are C and K and yield no text.
    const int32_t dataCount = recorded - 2;

    int32_t length = 0;
    for (int32_t j = 0; j < dataCount; ++j) {
        const int v = values[j];
        // Stops at dataCount, so a trailing shift cannot pair with check character C.
        const int next = j + 1 < dataCount ? values[j + 1] : -1;
        int byte = -1;
        if (v < kDataValues) {
            byte = uint8_t(Code93Codec::kAlphabet[v]);
        } else if (isShift(v)) {
            if (next < 0 || isShift(next)) continue;  // a shift without a data value after it
            if (next >= kDataValues) return false;
            byte = shiftPair(v, next);
            if (byte < 0) return false;
            ++j;
        } else if (v == kReverseStop) {
            if (next >= 0 && next < kDataValues) return false;
            continue;
        }
        if (!text.setChar(length++, uint8_t(byte))) return false;
    }
    state.symbolEnd = int16_t(state.symbolEnd + 1);
    text.type = kBarcodeCode93;
    text.moduleCount = (recorded + 6) * 9;
    if (!text.setChar(length, 0)) return false;
    // The sums run over the raw values, with a shift and its letter counted separately, not over
    // the expanded text.
    int checkC = 0, checkK = 0;
    Code93Codec::checkCharacters(values.data, dataCount, checkC, checkK);
    return values[dataCount] == checkC && values[dataCount + 1] == checkK;
}

void Code93Codec::checkCharacters(const uint8_t* values, int32_t n, int& c, int& k) {
    int32_t sumC = 0, sumK = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t fromRight = n - 1 - i;
        // Weights grow from the right, 1 to 20 for C. For K they start at 2 and wrap after 15,
        // because C itself takes weight 1 when added below. Values 10, 11 give C = 10 * 2 + 11 =
        // 31 and K = (31 + 30 + 22) % 47 = 36.
        sumC = (sumC + values[i] * (fromRight % 20 + 1)) % 47;
        sumK = (sumK + values[i] * ((fromRight + 1) % 15 + 1)) % 47;
    }
    c = sumC;
    k = (sumC + sumK) % 47;
}

bool Code93Codec::acceptsType(BarcodeType type) const { return type == kBarcodeCode93; }

bool Code93Codec::decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const {
    text.reset();
    state.symbolStart = 0;
    if (!widthsUsable(widths, count, "Code93Codec::decodeWidths") || count < kMinWidths) return false;
    // The character values of a try, kept per thread from scanline to scanline.
    thread_local qor::vector<uint8_t> values;
    if (!values.resize(count / 6 + 1)) return false;
    return tryMaskedOffsets(
        count, kMinWidths, 4, state, [&](int32_t offset) { return quietBeforeSixMask(widths, offset); },
        [&](int32_t offset) { return quietBeforeSix(widths, offset) && startFits(widths + offset); },
        [&](int32_t offset) { return decodeAt(widths, offset, count, state, text, values); });
}

int32_t Code93Codec::widthInModules(const DecodedText& text) const {
    if (text.length < 1) return 0;
    // The six extra characters' worth are start, stop, C, K and a nine-module quiet zone on either
    // side; two characters need 72 modules. The sum is 64-bit so that a huge length clamps instead
    // of overflowing.
    int64_t m = (int64_t(text.length) + 6) * 9;
    return m > INT32_MAX ? INT32_MAX : int32_t(m);
}

bool Code93Codec::renderBars(DecodedText& text, Size16 size, uint8_t* image) {
    if (!imageUsable(image, size, "Code93Codec::renderBars")) return false;
    const int32_t m = widthInModules(text);
    text.moduleCount = m;
    const int32_t width = size.width;
    if (m < 1 || m > width || !textUsable(text, "Code93Codec::renderBars")) return false;
    // Only the 43 data characters are drawn as they are: the shift, start and
    // stop patterns are the symbol's own and never come from the text.
    qor::vector<uint8_t> values;
    if (!values.resize(text.length)) return false;
    for (int32_t i = 0; i < text.length; ++i) {
        const uint8_t ch = text.chars[i];
        // The search covers just the data characters, so a lowercase a to f is refused rather than
        // drawn as a shift or stop pattern.
        const void* p = ch ? std::memchr(kAlphabet, ch, kDataValues) : nullptr;
        if (!p) return false;
        values[i] = uint8_t(static_cast<const char*>(p) - kAlphabet);
    }
    int checkC = 0, checkK = 0;
    checkCharacters(values.data, values.size(), checkC, checkK);

    const int32_t s = width / m;
    std::memset(image, 255, size_t(width));
    // Leftover pixels are split between the sides, then the left quiet zone is skipped. For width
    // 200 and m = 72, s is 2 and x starts at 28 + 18 = 46.
    int32_t x = (width - m * s) / 2 + 9 * s;
    auto draw = [&](int value) {
        drawElements(image, x, s, kPatterns[value], 6);
        x += 9 * s;
    };
    draw(kStartStop);
    for (int32_t i = 0; i < values.size(); ++i) draw(values[i]);
    draw(checkC);
    draw(checkK);
    draw(kStartStop);
    // The stop pattern ends in a space, so this one-module termination bar closes it; it lies
    // within the right quiet zone's allowance.
    std::memset(image + x, 0, size_t(s));
    text.captionCharWidth = 9 * s;
    return true;
}
