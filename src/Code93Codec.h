// Code 93: the 43 data characters with two check characters C and K; the four
// shift characters form full-ASCII pairs when decoding.
#pragma once

#include "LinearCodec.h"
#include "qor/containers.h"

class Code93Codec : public LinearCodec {
public:
    bool acceptsType(BarcodeType type) const override;
    bool decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const override;
    int32_t widthInModules(const DecodedText& text) const override;
    bool renderBars(DecodedText& text, Size16 size, uint8_t* image) override;

    // "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%abcdef" in value order: 0-42
    // data, a-d the shifts ($) (%) (/) (+), e start/stop, f the stop read
    // backwards with its termination bar.
    static const char kAlphabet[50];
    // Six elements per value, bar first, in modules.
    static const uint8_t kPatterns[49][6];
    // The check characters of values v[0..n-1].
    static void checkCharacters(const uint8_t* values, int32_t n, int& c, int& k);

private:
    static bool decodeAt(const float* widths, int32_t offset, int32_t count, SymbolRange& state, DecodedText& text,
                         qor::vector<uint8_t>& values);
};
