/*
 * Holds what was read from a code and hands it out through lookups by string name. Type queries go
 * to the image part first and only then to the names tested here, while parameter queries are
 * answered here alone. A nonzero getParam result is the value's full size, so a caller can ask
 * with a null buffer first and then fetch.
 */
#include "BarcodeDescriptor.h"

#include <cstring>

#include "LocalizerParamNames.h"

namespace {

bool named(const char* name, const char* key) { return std::strcmp(name, key) == 0; }

// Writes n bytes when out is given and the capacity (-1: unlimited) holds them.
void writeFixed(void* out, int32_t size, const void* value, int32_t n) {
    // A short buffer is left untouched, not partly filled, and getParam still returns the full
    // size, so callers must compare that with their capacity.
    if (out && (size == -1 || size >= n)) std::memcpy(out, value, size_t(n));
}

}  // namespace

BarcodeDescriptor::BarcodeDescriptor(uint32_t barcodeType, uint8_t qrVersion, uint8_t level, const char* value)
    : type(barcodeType), version(qrVersion), errorCorrection(level), text(value ? value : "") {}

BarcodeDescriptor::~BarcodeDescriptor() {}

ObjectDescriptor* BarcodeDescriptor::clone() const {
    BarcodeDescriptor* copy = new BarcodeDescriptor(type, version, errorCorrection, text.c_str());
    // The constructor takes no modules, so they are copied separately.
    copy->modules = modules;
    return copy;
}

bool BarcodeDescriptor::queryInterface(const char* typeName, void** out) {
    if (!typeName) return false;
    if (ImageDescriptor::queryInterface(typeName, out)) return true;
    if (!named(typeName, "Barcode") && !named(typeName, "Image")) return false;
    // The pointer loses its type here, so the caller must cast it back to BarcodeDescriptor.
    if (out) *out = this;
    return true;
}

bool BarcodeDescriptor::queryInterfaceConst(const char* typeName, const void** out) const {
    if (!typeName) return false;
    if (ImageDescriptor::queryInterfaceConst(typeName, out)) return true;
    if (!named(typeName, "Barcode") && !named(typeName, "Image")) return false;
    if (out) *out = this;
    return true;
}

uint32_t BarcodeDescriptor::getParam(const char* name, void* out, int32_t size) const {
    if (!name) return 0;
    if (named(name, kParamBarcodeText)) {
        if (text.empty()) return 0;
        const int64_t length = int64_t(text.size());
        // Text is cut to fit, unlike the fixed-size values: "ABC" with size 3 writes "AB" and a
        // NUL, yet returns 4.
        const int64_t capacity = size == -1 ? length + 1 : size;
        if (out && capacity >= 1) {
            const size_t n = size_t(capacity - 1 < length ? capacity - 1 : length);
            std::memcpy(out, text.data(), n);
            static_cast<char*>(out)[n] = '\0';
        }
        return uint32_t(length + 1);
    }
    if (named(name, kParamDetectionLine)) {
        writeFixed(out, size, detectionLine, 16);
        return 16;
    }
    if (named(name, kParamQRVersion)) {
        writeFixed(out, size, &version, 1);
        return 1;
    }
    if (named(name, kParamQRErrorCorrection)) {
        writeFixed(out, size, &errorCorrection, 1);
        return 1;
    }
    if (named(name, kParamBarcodeType)) {
        writeFixed(out, size, &type, 4);
        return 4;
    }
    if (named(name, kParamOutlineCorners)) {
        if (!hasOutlineCorners) return 0;
        writeFixed(out, size, outlineCorners, 32);
        return 32;
    }
    return 0;
}
