// Reads one sampled Micro QR module matrix (M1 to M4) into UTF-8 text: finds
// the side from the first row, reads the format information, unmasks,
// corrects the single Reed-Solomon block over the QR field and decodes every
// data segment (numeric, alphanumeric, byte and Kanji).
#pragma once

#include <cstdint>

class ReedSolomonCodec;

class MicroQRDecoder {
public:
    static constexpr int kMaxSide = 17;
    static constexpr int kWorkBytes = kMaxSide * kMaxSide;  // 289
    static constexpr int kModuleBitsBytes = 192;            // data modules of M4
    // Numeric M4-L holds up to 35 digits; with the NUL 36 bytes. No segment mix
    // gives a longer UTF-8 text (Latin-1 bytes and Kanji give fewer bytes per bit).
    static constexpr int kTextBytes = 36;
    static constexpr int kMaxCount = 35;
    static constexpr uint16_t kFormatMask = 0x4445;

    MicroQRDecoder();
    ~MicroQRDecoder();
    MicroQRDecoder(const MicroQRDecoder&) = delete;
    MicroQRDecoder& operator=(const MicroQRDecoder&) = delete;

    // matrix: side x side bytes, row-major, 1 = dark, 0 = light, where side is
    // the one its first row shows (11, 13, 15 or 17). The matrix must hold at
    // least 11 x 11 bytes, and that many for a well-formed first row. A first
    // row claiming more than 11 is trusted only when the finder pattern at that
    // row stride (within the first 11 x 11 bytes) differs from the pattern in
    // at most 5 modules: a smaller symbol whose first row is damaged is refused
    // without a read past its own modules. Callers that know the sampled side
    // use the overload below. True when a text was decoded into text.
    bool decodeMicroQR(const uint8_t* matrix);
    // The same for a matrix of sampledSide x sampledSide bytes: false unless its
    // first row shows that side.
    bool decodeMicroQR(const uint8_t* matrix, int sampledSide);

    const char* getText() const { return text; }

    uint8_t status;       // 1 once format information was found in the last call
    uint8_t side;         // side shown by the first row of the last matrix, 0 when none
    char* text;           // kTextBytes, NUL-terminated; the last decoded text
    uint16_t formatWord;  // the 15 format bits as read
    uint32_t versionIndex;  // 0 = M1 .. 3 = M4; 0xFFFFFFFF before the first decode
    uint32_t level;         // 0 detection only (M1), 1 L, 2 M, 3 Q
    uint32_t mask;          // 0..3
    uint32_t mode;          // mode value of the last segment: 0 numeric, 1 alphanumeric, 2 byte, 3 Kanji
    int32_t count;          // character count of the last segment, then the text length
    ReedSolomonCodec* rsCodec;
    uint32_t symbolNumber;  // 0..7
    uint8_t totalCodewords;
    uint8_t eccCodewords;
    uint8_t dataCodewords;
    uint8_t dataModules;
    uint8_t dataBits;
    uint8_t modeBits;
    uint8_t countBits;  // count-field width of the last segment's mode
    const uint8_t* matrix;  // the caller's matrix of the last call, not owned
    uint8_t* workMatrix;    // kWorkBytes: unmasked copy, row stride = side
    uint8_t* moduleBits;    // kModuleBitsBytes: data-region modules in placement order

private:
    bool decode(const uint8_t* m, int sampledSide);
    bool decodeSegments(char* out);
};
