// The symbol object shared by every symbology: the decoded or encoded text,
// its barcode type, the QR parameters and codewords, the data-module map and
// the rendered module image. QRDecoder and QREncoder derive from it.
#pragma once

#include <cstdint>

#include "ReedSolomonCodec.h"

// Barcode type numbers.
using BarcodeType = uint32_t;
enum : uint32_t {
    kBarcodeNone = 0,
    kBarcodeQR = 1,
    kBarcodeEAN8 = 2,
    kBarcodeEAN13 = 3,
    kBarcodeUPCE = 4,
    kBarcodeUPCA = 5,
    kBarcodeCode25 = 6,
    kBarcodeCode39 = 7,
    kBarcodeCode128 = 8,
    kBarcodeMicroQR = 9,
    kBarcodeDataMatrix = 10,
    kBarcodeCode93 = 11,
};

// "None", "QR", "EAN8", "EAN13", "UPCE", "UPCA", "CODE25", "CODE39", "CODE128",
// "MicroQR", "DataMatrix", "CODE93" for types 0..11; null for others.
constexpr int kBarcodeTypeNameCount = 12;
const char* barcodeTypeName(uint32_t type);

// QR capacity by mode: 1 numeric characters, 2 alphanumeric characters,
// 3 data codewords, any other mode bytes of byte-mode data (data codewords
// minus 2 for versions 1..9, minus 3 for 10..40). 0 for a version outside
// 1..40 or a level outside 0..3 (0 = L, 1 = M, 2 = Q, 3 = H).
int32_t qrCapacity(int mode, int version, int level);

class BarcodeSymbol {
public:
    static constexpr int kQrStride = 177;                       // row stride of every module matrix
    static constexpr int kMatrixBytes = kQrStride * kQrStride;  // 31,329
    static constexpr int kMaskPlanes = 8;
    static constexpr int kDataAreaBytes = 8868;
    static constexpr int kPayloadAreaBytes = 2956;  // the QR decoder's part of the data area
    static constexpr int kEccAreaBytes = 2430;
    static constexpr int kContentBytes = 7093;  // at most 7,092 bytes of text and the NUL
    static constexpr int kMaxContentLength = kContentBytes - 1;
    static constexpr uint32_t kDefaultPixelSize = 4;

    BarcodeSymbol();
    virtual ~BarcodeSymbol();
    BarcodeSymbol(const BarcodeSymbol&) = delete;
    BarcodeSymbol& operator=(const BarcodeSymbol&) = delete;

    uint8_t getErrorCorrection() const { return uint8_t(errorCorrection); }
    uint8_t getVersion() const { return version; }
    uint32_t getType() const { return barcodeType; }
    const char* text() const { return contentText; }

    // Pixel width of the module image: (side + 8) * pixel size for a QR symbol,
    // otherwise the side. The height is floor(aspect * width + 0.5).
    uint32_t symbolWidth() const;
    uint32_t symbolHeight() const;

    // Stores a decoded text and its type. Null text: clears, false. Empty text:
    // empty content with the type, true. 1..7,092 bytes: copied, true. Longer:
    // clears, false.
    bool setContent(const char* text, uint32_t type);
    // Zero data length, mode, mask, side, version and level, zeroed text, type 0.
    void clear();

    // Renders the linear symbol of the stored type from the first dataLength
    // bytes of the data area into the module image, one pixel per module:
    // side = the codec's width in modules, height = aspect * width rounded
    // (aspect 0.7 with a caption of at most 2 characters, else 0.4). False for a
    // type without a linear codec, a symbol wider or taller than 65,535 pixels,
    // an image that cannot be had, or a codec refusal.
    bool encodeLinear(bool captionFlag);

    // The process-wide mask table: kMaskPlanes module matrices, plane p holding 1
    // where mask p leaves a module unchanged and 0 where it inverts it. It exists
    // while any symbol exists.
    static const uint8_t* maskTable();
    // Number of live symbols (the owners of the mask table).
    static uint32_t instanceCount();

    ReedSolomonCodec rsCodec;           // QR field workspace
    uint32_t modulePixelSize;           // pixels per module of a rendered QR symbol
    uint32_t dataLength;                // character count of the text (QR count field)
    uint8_t mode;                       // QR mode indicator
    uint8_t mask;                       // mask plane 0..7
    uint32_t side;                      // QR side in modules; width in modules of a linear symbol
    uint8_t version;                    // QR version 1..40, 0 when none
    uint32_t errorCorrection;           // 0 = L, 1 = M, 2 = Q, 3 = H
    uint8_t dataArea[kDataAreaBytes];   // encoded data bytes / linear text / decoder payloads
    uint8_t eccArea[kEccAreaBytes];     // error-correction codewords, block after block
    uint8_t* moduleImage;               // 8-bit gray, 255 light, 0 dark; realloc'ed
    uint8_t dataModuleMap[kMatrixBytes];  // 1 where a module carries data bits
    char contentText[kContentBytes];
    uint32_t barcodeType;
    float aspect;  // image height over width
};
