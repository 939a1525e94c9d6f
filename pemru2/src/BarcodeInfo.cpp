/*
 * Projects a found object's flat outline into camera-plane coordinates, and links a barcode record
 * to the encoder symbol it owns. encode() hands the text to that symbol, and width(), height() and
 * renderImage() then read from it, so a caller encodes first, sizes a buffer from the two and
 * renders last. A symbol that could not be allocated makes them answer 0 or false.
 */
#include "BarcodeInfo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qor/Logger.h"

namespace {
// Corners nearer than this to the camera plane (or behind it) cannot be projected.
constexpr float kMinDepth = 1e-6f;
}

bool ObjectInfo::projectRectangle(float* out) const {
    if (!out) return false;
    const float h = 0.5f * aspect();
    // Written as a negation so that a NaN aspect is refused along with zero and negative ones; a
    // new BarcodeInfo has aspect 0 and stops here.
    if (!(h > 0)) return false;
    const float rectangle[8] = {-0.5f, -h, 0.5f, -h, 0.5f, h, -0.5f, h};
    const float* corners = planeCornersSet ? planeCorners : rectangle;
    const float* t = transform;
    // Results gather in a local array, so out stays untouched when a later corner fails. With
    // aspect 0.5, an identity rotation and only t[14] = 2 as shift, corner (-0.5, -0.25) becomes
    // (-0.25, -0.125).
    float projected[8];
    for (int i = 0; i < 4; ++i) {
        const float x = corners[2 * i], y = corners[2 * i + 1];
        const float X = t[0] * x + t[4] * y + t[12];
        const float Y = t[1] * x + t[5] * y + t[13];
        const float Z = t[2] * x + t[6] * y + t[14];
        if (!(Z > kMinDepth)) return false;
        projected[2 * i] = X / Z;
        projected[2 * i + 1] = Y / Z;
    }
    std::memcpy(out, projected, sizeof projected);
    return true;
}

BarcodeInfo::BarcodeInfo() : symbol(new (std::nothrow) QREncoder()), text(static_cast<char*>(std::calloc(kTextBytes, 1))) {
    std::memset(transform, 0, sizeof transform);
    std::memset(detectionLine, 0, sizeof detectionLine);
}

BarcodeInfo::~BarcodeInfo() {
    std::free(text);
    delete symbol;
}

uint32_t BarcodeInfo::width() const { return symbol ? symbol->symbolWidth() : 0; }

uint32_t BarcodeInfo::height() const { return symbol ? symbol->symbolHeight() : 0; }

const char* BarcodeInfo::barcodeTypeName() const { return ::barcodeTypeName(barcodeType); }

bool BarcodeInfo::scanline(float* out) const {
    if (barcodeType == kBarcodeQR || !out) return false;
    std::memcpy(out, detectionLine, sizeof detectionLine);
    return true;
}

bool BarcodeInfo::encode(const char* message, uint32_t kind, uint32_t modeIndex, uint8_t level, uint8_t flag) {
    if (!message) {
        logPrint("ERROR", currentLogger(), "pemru2/src/BarcodeInfo", __LINE__, "encode", "No input message\n");
        return false;
    }
    if (modeIndex > 3) {
        logPrint("ERROR", currentLogger(), "pemru2/src/BarcodeInfo", __LINE__, "encode",
                 "Not supported encoding mode %i\n", int(modeIndex));
        return false;
    }
    static const int kIndicators[4] = {2, 4, 7, 8};
    if (!symbol) return false;
    return symbol->encodeQR(message, kind, kIndicators[modeIndex], level, flag);
}

bool BarcodeInfo::renderImage(uint8_t* buffer, uint32_t w, uint32_t h) {
    if (!symbol || !buffer) return false;
    // A QR symbol counts as filled only once its version is non-zero; types above kBarcodeQR pass
    // without that test.
    if (!(symbol->barcodeType > kBarcodeQR || symbol->version != 0)) return false;
    if (!symbol->moduleImage) return false;
    if (w != symbol->symbolWidth() || h != symbol->symbolHeight()) return false;
    std::memcpy(buffer, symbol->moduleImage, size_t(w) * h);
    return true;
}
