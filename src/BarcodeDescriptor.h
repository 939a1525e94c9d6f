// The "Barcode" description of a tracked code: decoded text, barcode type,
// QR version and error-correction level and the scan line of a linear code,
// read back by parameter name. It is also the code's "Image" description
// (outline and aspect).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ObjectDescriptor.h"

class BarcodeDescriptor : public ImageDescriptor {
public:
    // Empty outline and aspect 0, the text copied (null: empty), line zero.
    BarcodeDescriptor(uint32_t type, uint8_t version, uint8_t errorCorrection, const char* text);
    ~BarcodeDescriptor() override;

    // Same type, version, level, text and modules; a fresh image part and a
    // zero line.
    ObjectDescriptor* clone() const override;
    // "Image" and "Figure" as the image part answers them; "Barcode" (and
    // "Image") this description.
    bool queryInterface(const char* typeName, void** out) override;
    bool queryInterfaceConst(const char* typeName, const void** out) const override;
    // "BarcodeText": length + 1 (0 for an empty text), writing at most size - 1
    // characters and a NUL; "DetectionLine" 16, "QRVersion" 1,
    // "QRErrorCorrection" 1, "BarcodeType" 4, "OutlineCorners" 32 (0 without
    // them), each written only when out is given and size is -1 or large
    // enough; 0 for other names.
    uint32_t getParam(const char* name, void* out, int32_t size) const override;

    void setText(const char* value) { text = value ? value : ""; }

    uint32_t type;  // BarcodeType, 0 = none
    uint8_t version;
    uint8_t errorCorrection;
    std::string text;
    // Scan line of a linear code, x0, y0, x1, y1 in normalised camera coordinates.
    float detectionLine[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The code's measured corners in the plane of its pose (the plane points
    // that the pose projects onto them), in the order of the outline:
    // (-0.5, -h), (0.5, -h), (0.5, h), (-0.5, h) of the rectangle they stand
    // for. Kept when the camera's focal length is the default one, whose pose
    // cannot fit a code seen by another camera.
    bool hasOutlineCorners = false;
    float outlineCorners[8] = {};
    // The read QR symbol's modules, row by row of its side (0 dark, 255
    // light; a square DataMatrix symbol's border only, 128 inside): where a
    // followed code's edges lie. Empty when not known.
    std::vector<uint8_t> modules;
};
