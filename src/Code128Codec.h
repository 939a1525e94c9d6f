// Code 128 (ISO/IEC 15417): decoding from element widths and rendering.
#pragma once

#include "LinearCodec.h"

class Code128Codec : public LinearCodec {
public:
    bool acceptsType(BarcodeType type) const override;
    bool decodeWidths(const float* widths, int32_t count, SymbolRange& state, DecodedText& text) const override;
    int32_t widthInModules(const DecodedText& text) const override;
    bool renderBars(DecodedText& text, Size16 size, uint8_t* image) override;

    // Element widths in modules of the 107 symbol characters, bar first; the
    // stop (106) has a seventh element, a bar of 2 modules.
    static const uint8_t kPatterns[107][6];

    // Widths that blur has drawn toward each other (a 2-module bar measuring
    // like a 1-module space) read as no sequence with a valid check; with
    // this set such widths are read again from each character's
    // edge-to-similar-edge distances.
    bool edgeDistances = false;

private:
    // byEdges: each character from its edge-to-similar-edge distances rather
    // than from its widths.
    static bool decodeAt(const float* widths, int32_t offset, int32_t count, SymbolRange& state, DecodedText& text,
                         bool byEdges);
};
