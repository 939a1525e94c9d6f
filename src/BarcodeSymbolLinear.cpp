// Rendering of the linear symbologies into a symbol's module image.
#include <cmath>
#include <cstdlib>

#include "BarcodeSymbol.h"
#include "Code128Codec.h"
#include "Code39Codec.h"
#include "Code93Codec.h"
#include "Interleaved2of5Codec.h"
#include "LinearEAN.h"

namespace {

// Null stands both for a type without a linear codec and for a failed allocation; otherwise the
// caller owns the codec and must delete it.
LinearCodec* newLinearCodec(uint32_t type) {
    switch (type) {
        case kBarcodeEAN8:
        case kBarcodeEAN13:
        case kBarcodeUPCE:
        case kBarcodeUPCA:
            return new (std::nothrow) LinearEAN(false);
        case kBarcodeCode25:
            return new (std::nothrow) Interleaved2of5Codec();
        case kBarcodeCode39:
            return new (std::nothrow) Code39Codec();
        case kBarcodeCode128:
            return new (std::nothrow) Code128Codec();
        case kBarcodeCode93:
            return new (std::nothrow) Code93Codec();
        default:
            return nullptr;
    }
}

}  // namespace

bool BarcodeSymbol::encodeLinear(bool captionFlag) {
    // Must precede the symbolHeight call below, which reads aspect; the new value stays even when
    // encoding fails.
    aspect = (captionFlag && dataLength <= 2) ? 0.7f : 0.4f;
    const int32_t n = dataLength < uint32_t(kDataAreaBytes) ? int32_t(dataLength) : kDataAreaBytes - 1;
    DecodedText text(barcodeType, dataArea, n);
    LinearCodec* codec = newLinearCodec(barcodeType);
    if (!codec) return false;

    side = uint32_t(codec->widthInModules(text) > 0 ? codec->widthInModules(text) : 0);
    const uint32_t width = side;
    // Computed from the side and aspect just stored: 95 modules at 0.4 give a height of 38.
    const uint32_t height = symbolHeight();
    // The codecs draw into 16-bit image sizes; a larger symbol cannot be drawn whole.
    if (width == 0 || height == 0 || width > 0xFFFFu || height > 0xFFFFu) {
        delete codec;
        return false;
    }
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated; moduleImage still owns it then, and the destructor frees it.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(moduleImage, size_t(width) * height));
    if (!grown) {
        delete codec;
        return false;
    }
    moduleImage = grown;
    codec->captionFlag = captionFlag ? 1 : 0;
    // A refusal here leaves side, aspect and the resized buffer in place, so the image may be used
    // only after true.
    const bool ok = codec->renderSymbol(text, Size16(int32_t(width), int32_t(height)), moduleImage);
    delete codec;
    return ok;
}
