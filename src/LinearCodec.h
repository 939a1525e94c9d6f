// The interface of the one-dimensional symbologies and the text record that
// passes into and out of every codec operation.
//
// Element widths are float widths in scan order, bars and spaces alternating,
// measured in samples along a scanline. Rendered images are 8-bit gray, 0 for
// a bar and 255 for space; a symbol is drawn as one row and copied down.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "BarcodeSymbol.h"
#include "qor/Rect16.h"
#include "qor/numeric.h"

// A text with its barcode type and the symbol's width in modules.
class DecodedText {
public:
    DecodedText();
    // Copies n bytes (a NUL is written after them).
    DecodedText(BarcodeType textType, const uint8_t* bytes, int32_t n);
    DecodedText(BarcodeType textType, const char* bytes, int32_t n)
        : DecodedText(textType, reinterpret_cast<const uint8_t*>(bytes), n) {}
    virtual ~DecodedText();
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;

    // Clears type, length, moduleCount and captionCharWidth; the buffer stays.
    void reset();
    // Stores one byte, growing the buffer to max(index + 1, 2 * capacity) when
    // needed. False (buffer unchanged) for a negative index or when memory runs out.
    bool setChar(int32_t index, uint8_t byte);
    // Number of bytes before the NUL.
    int32_t textLength() const;
    const char* text() const { return reinterpret_cast<const char*>(chars); }

    BarcodeType type;
    uint8_t* chars;  // C heap, owned
    int32_t length;  // bytes given at construction; decoders leave it alone
    int32_t moduleCount;
    int32_t capacity;
    int32_t captionCharWidth;
};

// Where the accepted symbol lies in the element widths.
struct SymbolRange {
    int16_t symbolStart = 0;  // first element of the symbol
    int16_t symbolEnd = 0;    // one past the last element the symbol used
};

// |a - b| < tolerance.
inline bool withinTolerance(float a, float b, float tolerance) { return absDiff(a, b) < tolerance; }

class LinearCodec {
public:
    LinearCodec() = default;
    virtual ~LinearCodec() {}
    LinearCodec(const LinearCodec&) = delete;
    LinearCodec& operator=(const LinearCodec&) = delete;

    virtual bool acceptsType(BarcodeType type) const = 0;
    // Reads the widths into text; on false text and state hold what the last attempt left.
    virtual bool decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const = 0;
    // Renders the whole symbol into width x height bytes.
    virtual bool renderSymbol(DecodedText& text, Size16 size, uint8_t* image);
    // Width of the rendered symbol in modules, quiet zones included; 0 for an empty text.
    virtual int32_t widthInModules(const DecodedText& text) const = 0;
    // Writes row 0 of the image, sets moduleCount and captionCharWidth.
    virtual bool renderBars(DecodedText& text, Size16 size, uint8_t* image) = 0;

    // Copies row 0 into rows 1 .. rows - 1 and makes rows rows .. height - 1 white.
    static void repeatRow(uint8_t* image, Size16 size, int32_t rows);
    // Draws a caption text into the image through a CaptionFont.
    static bool drawCaption(const char* caption, int32_t x, int32_t y, Size16 box, uint8_t* image, Size16 size);

    uint8_t captionFlag = 0;

protected:
    // True when the text holds `length` readable bytes; logs otherwise.
    static bool textUsable(const DecodedText& text, const char* function);
    // Common refusal of a missing or empty image.
    static bool imageUsable(const uint8_t* image, Size16 size, const char* function);
    // Refuses missing widths and runs too long for the 16-bit element indices.
    static bool widthsUsable(const float* widths, int32_t count, const char* function);

    // Tries step(offset) at the offsets 0, 1, ... while at least minWidths
    // widths remain, keeping the offset in symbolStart; the first success
    // wins. Only the offsets that pass gate(offset) are tried: a test that
    // every read at the offset passes (its leading quiet zone and start),
    // inlined into the loop so that the offsets of a long scanline that hold
    // no start cost no call of step. Bit j of mask(offset) is set when offset
    // + j may pass the gate (a part of its test, made for four offsets at
    // once); the offsets below first, where the widths before the offset that
    // the mask reads do not exist, meet the gate alone.
    template <class Mask, class Gate, class Step>
    static bool tryMaskedOffsets(int32_t count, int32_t minWidths, int32_t first, SymbolRange& state, Mask mask,
                                 Gate gate, Step step) {
        const int32_t last = count - minWidths;
        int32_t offset = 0;
        const auto attempt = [&](int32_t at) {
            if (!gate(at)) return false;
            state.symbolStart = int16_t(at);
            return step(at);
        };
        for (; offset <= last && offset < first; ++offset)
            if (attempt(offset)) return true;
        for (; offset <= last; offset += 4)
            for (int bits = mask(offset); bits != 0; bits &= bits - 1) {
                const int32_t at = offset + __builtin_ctz(unsigned(bits));
                if (at > last) break;
                if (attempt(at)) return true;
            }
        return false;
    }

    // The leading quiet zone of a six-element start character at the offset:
    // the element before it wider than two thirds of its six, or the three
    // before it wider than three times them (the first four offsets pass).
    static bool quietBeforeSix(const float* widths, int32_t offset) {
        const float* w = widths + offset;
        const float c = w[0] + w[1] + w[2] + w[3] + w[4] + w[5];
        return !(offset >= 4 && !(3 * w[-1] > 2 * c) && !(w[-1] + w[-2] + w[-3] > 3 * c));
    }
    // quietBeforeSix at the four offsets from offset (at least 4), bit j for offset + j.
    static int quietBeforeSixMask(const float* widths, int32_t offset) {
#if defined(__SSE2__)
        const float* w = widths + offset;
        __m128 c = _mm_add_ps(_mm_loadu_ps(w), _mm_loadu_ps(w + 1));
        for (int k = 2; k < 6; ++k) c = _mm_add_ps(c, _mm_loadu_ps(w + k));
        const __m128 before = _mm_loadu_ps(w - 1);
        const __m128 three = _mm_set1_ps(3.0f);
        const __m128 wide = _mm_cmpgt_ps(_mm_mul_ps(three, before), _mm_mul_ps(_mm_set1_ps(2.0f), c));
        const __m128 threeBefore = _mm_add_ps(_mm_add_ps(before, _mm_loadu_ps(w - 2)), _mm_loadu_ps(w - 3));
        return _mm_movemask_ps(_mm_or_ps(wide, _mm_cmpgt_ps(threeBefore, _mm_mul_ps(three, c))));
#else
        int bits = 0;
        for (int j = 0; j < 4; ++j) bits |= quietBeforeSix(widths, offset + j) ? 1 << j : 0;
        return bits;
#endif
    }

    // Row of a table of six-element patterns (bar first, `modules` modules in
    // all) nearest to six measured widths: the spaces are multiplied by the
    // bar/space ratio, all six scaled to `modules`, and the smallest sum of
    // absolute differences wins, ties to the lower row. -1 for empty widths.
    // The table is kept column by column as floats (PatternColumns), so that
    // four rows are measured at a time.
public:
    struct PatternColumns {
        static constexpr int kMaxRows = 112;
        PatternColumns(const uint8_t (*patterns)[6], int rowCount);
        int rows;
        alignas(16) float columns[6][kMaxRows];
    };

protected:
    static int nearestPattern(const float* e, float ratio, const PatternColumns& table, float modules);

    // Draws elements of the given module widths from x, bar first: bars 0,
    // spaces left as they are. Returns the x after the last element.
    static int32_t drawElements(uint8_t* row, int32_t x, int32_t moduleWidth, const uint8_t* modules, int count);
};
