// Code 39 (ISO/IEC 16388): the 43 data characters and the start/stop *, with
// the full-ASCII pairs resolved when decoding; no check character.
#pragma once

#include "LinearCodec.h"

class Code39Codec : public LinearCodec {
public:
    bool acceptsType(BarcodeType type) const override;
    bool decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const override;
    int32_t widthInModules(const DecodedText& text) const override;
    bool renderBars(DecodedText& text, Size16 size, uint8_t* image) override;

    // "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*", in pattern order.
    static const char kAlphabet[45];
    // Nine elements per character, 1 = wide, the first element in bit 8.
    static const uint16_t kPatterns[44];
};
