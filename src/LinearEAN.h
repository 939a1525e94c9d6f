// EAN-8, EAN-13, UPC-E and UPC-A (ISO/IEC 15420) with their two- and five-digit
// add-ons: decoding from element widths.
#pragma once

#include <string>

#include "EanTables.h"
#include "LinearCodec.h"

class LinearEAN : public LinearCodec {
public:
    explicit LinearEAN(bool readAddOns = false);
    ~LinearEAN() override {}

    bool acceptsType(BarcodeType type) const override;
    // Reads a symbol scanned start guard first; a symbol seen from the other
    // side is found when the caller passes the run reversed.
    bool decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const override;
    bool renderSymbol(DecodedText& text, Size16 size, uint8_t* image) override;
    int32_t widthInModules(const DecodedText& text) const override;
    bool renderBars(DecodedText& text, Size16 size, uint8_t* image) override;
    // 43 for up to 9 digits (EAN-8), else 59 (EAN-13, UPC-A).
    virtual int32_t symbolElementCount(int32_t digits) const;

    // Rendering steps of renderBars: the check digit written after the data
    // digits (the text cut there), and the bar row of a text with check digit.
    bool evaluateControlSum(DecodedText& text);
    bool drawBars(DecodedText& text, Size16 size, uint8_t* row);

    // Caption groups, written by rendering only.
    int32_t leadX = 0;
    int32_t leftX = 0;
    std::string leadText;
    std::string leftText;
    int32_t rightX = 0;
    std::string rightText;
    int32_t trailX = 0;
    std::string trailText;
    bool decodeAddOns;

    // One matched digit: best pattern + 1, plus 10 * (tied pattern + 1) when
    // another pattern matched exactly as well.
    typedef uint8_t DigitCode;
    // One bit a digit, the first digit highest: best match is G / tied match is G.
    struct ParityMasks {
        uint32_t parity = 0;
        uint32_t tieParity = 0;
    };

    // Matches the four widths of one digit; scale multiplies elements 0 and 2.
    // With masks (left digits) G patterns are tried too and the masks shifted.
    // best receives the distance of the best match.
    static DigitCode matchDigit(const float* e, float scale, ParityMasks* masks, float& best);

private:
    // Guards, quiet zones and width spread at one start offset. systemZeroOnly
    // is set when a UPC-E passed only as a number-system-0 symbol.
    static bool checkGuards(const float* widths, int32_t count, int32_t offset, BarcodeType type, SymbolRange& state,
                            float& r, bool& systemZeroOnly);
    static bool resolveDigits(const DigitCode* codes, ParityMasks masks, int32_t first, DecodedText& text,
                              int32_t digits);
    // What the digits from each digit on can give: reachable[j][p] has bit
    // s set when some choice of the tied digits j .. digits - 1 gives them
    // the parity bits p and the check sum s (mod 10).
    struct DigitChoices {
        int32_t leftDigits = 0;
        bool ean13 = false;
        uint16_t reachable[13][64];
        // True when digit j on, after digits of the given parity bits and
        // check sum, can still complete a valid number.
        bool feasible(int32_t j, uint32_t parity, int32_t sum) const;
    };
    // resolveDigits from the first digit. For EAN-13 and EAN-8 (whose
    // validity depends only on the parity bits and the check sum) a tied
    // digit's first choice is followed only where the digits after it can
    // still give a valid number: the same first valid choice without trying
    // every combination of the tied digits.
    static bool resolveAllDigits(const DigitCode* codes, ParityMasks masks, DecodedText& text, int32_t digits);
    // resolveDigits from digit first with the check sum (mod 10) of the
    // digits before it.
    static bool resolveCheckedDigits(const DigitCode* codes, ParityMasks masks, int32_t first, int32_t sum,
                                     DecodedText& text, int32_t digits, const DigitChoices& choices);
    static bool validate(DecodedText& text, uint32_t parity, int32_t digits);
    static bool decodeAddOn(const float* e, int32_t n, DecodedText& text, float r);
    static bool resolveFiveDigitAddOn(const DigitCode* codes, const bool* isL, int32_t* chosen, int32_t k);
};
