// The library's record of one barcode: the recognizer's result records and the
// generator handle. It owns an encoder symbol that turns a text into a module
// image, and holds what the recognizer found of an object.
#pragma once

#include <cstdint>

#include "QREncoder.h"

class ObjectInfo {
public:
    ObjectInfo() {}
    virtual ~ObjectInfo() {}
    ObjectInfo(const ObjectInfo&) = delete;
    ObjectInfo& operator=(const ObjectInfo&) = delete;

    virtual float aspect() const = 0;
    virtual bool renderImage(uint8_t* buffer, uint32_t width, uint32_t height) = 0;

    // The object's rectangle, one unit wide and aspect() high in its plane
    // z = 0, mapped through transform and divided by depth: the corners
    // (-0.5, -h), (0.5, -h), (0.5, h), (-0.5, h), h = aspect / 2, as eight
    // floats (camera-plane coordinates). With planeCornersSet the four plane
    // points planeCorners take the rectangle's corners' places. False for a
    // null out, a non-positive aspect, or a corner at or behind the depth
    // epsilon.
    bool projectRectangle(float* out) const;

    int32_t id = -1;      // index in the engine's object list
    float transform[16];  // 4 x 4, column order: element (r, c) at 4c + r
    bool planeCornersSet = false;
    float planeCorners[8] = {};
};

class BarcodeInfo : public ObjectInfo {
public:
    static constexpr int kTextBytes = 7093;  // at most 7,092 characters and the NUL

    BarcodeInfo();
    ~BarcodeInfo() override;

    float aspect() const override { return aspectRatio; }
    // Copies the module image of the last encoding into the buffer when the
    // symbol has content and width and height are exactly its pixel size.
    bool renderImage(uint8_t* buffer, uint32_t width, uint32_t height) override;

    // Encodes the text as the given BarcodeType. modeIndex 0..3 selects the QR
    // mode indicator 2, 4, 7, 8; level 0..3; flag: caption of a linear symbol,
    // byte-order mark of a UTF-8 QR text. Logs and refuses a null text and a
    // mode index above 3.
    bool encode(const char* message, uint32_t kind, uint32_t modeIndex, uint8_t level, uint8_t flag);

    // Pixel size of the image the symbol renders.
    uint32_t width() const;
    uint32_t height() const;

    // Name of barcodeType ("None" ... "DataMatrix"); null for a type without one.
    const char* barcodeTypeName() const;
    // The detection line of a linear symbol; false for QR.
    bool scanline(float* out) const;

    QREncoder* symbol;
    uint8_t qrVersion = 0;
    uint32_t errorCorrection = 0;
    uint32_t barcodeType = 0;
    char* text;              // kTextBytes bytes, NUL-terminated
    float aspectRatio = 0;   // height of the object's rectangle in units of its width
    float detectionLine[4];  // x0, y0, x1, y1 in centred units
};
