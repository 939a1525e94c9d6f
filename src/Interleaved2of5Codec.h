// Interleaved 2 of 5 (ISO/IEC 16390): digit pairs, the bars carrying the first
// digit and the spaces the second; no check digit.
#pragma once

#include "LinearCodec.h"

class Interleaved2of5Codec : public LinearCodec {
public:
    bool acceptsType(BarcodeType type) const override;
    bool decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const override;
    int32_t widthInModules(const DecodedText& text) const override;
    bool renderBars(DecodedText& text, Size16 size, uint8_t* image) override;

    // Five-element digit patterns, 1 = wide, the first element in bit 0.
    static const uint8_t kPatterns[10];
};
