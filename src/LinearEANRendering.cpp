// EAN/UPC rendering slots of LinearEAN.
//
// Only the symbol width is provided here; drawing the bars, the check digit
// and the caption groups is not part of this library yet, so rendering an
// EAN/UPC symbol reports failure.
#include "LinearEAN.h"

#include "qor/Logger.h"

int32_t LinearEAN::widthInModules(const DecodedText& text) const {
    if (text.length > 10) return 123;
    if (text.length >= 7) return 95;
    return 79;
}

bool LinearEAN::renderBars(DecodedText& text, Size16, uint8_t*) {
    text.moduleCount = widthInModules(text);
    QLOG_ERROR("EAN/UPC rendering is not available\n");
    return false;
}

bool LinearEAN::renderSymbol(DecodedText& text, Size16 size, uint8_t* image) { return renderBars(text, size, image); }
