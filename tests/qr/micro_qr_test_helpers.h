// Helpers of the Micro QR tests: the symbol parameters of ISO/IEC 18004, a
// test-side symbol builder (bit stream, padding, Reed-Solomon, placement,
// masks, format information), module matrices from qrencode and zint, and
// rendering of a symbol into a gray image under an arbitrary projective map.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qr_test_helpers.h"
#include "support/test_support.h"

namespace mqrtest {

struct SymbolInfo {
    const char* name;  // "M1", "M2-L", ...
    int version;       // 1..4
    char level;        // 'L', 'M', 'Q'; 'L' for M1 (qrencode's name of detection only)
    int side;
    int dataBits;
    int eccCodewords;
    int correctable;
    int capacity[4];  // numeric, alphanumeric, byte, Kanji characters; 0 = not available
};

// By symbol number 0..7.
const SymbolInfo& symbolInfo(int symbolNumber);

// Bits of the mode indicator and the count field for a version 1..4 and mode
// 0 numeric, 1 alphanumeric, 2 byte, 3 Kanji.
int modeBits(int version);
int countBits(int version, int mode);

// Data bit stream (one bit per element), most significant bit first.
struct Bits {
    std::vector<uint8_t> bits;
    void put(uint32_t value, int count);
};

// Appends one segment: mode, count and data (digits, alphanumeric text, bytes
// or Shift JIS double bytes).
void putSegment(Bits& b, int version, int mode, const std::string& data);
// Terminator (shortened at the end), zero bits to a codeword boundary, then
// the pad codewords 0xEC 0x11 and a zero 4-bit last codeword in M1 and M3.
void padBits(Bits& b, int symbolNumber);

// The symbol as 255-light/0-dark modules (qrtest::Modules), from data bits
// (shorter streams are filled with zeros) with their Reed-Solomon codewords.
// parityLowNibble: the low four bits that the 4-bit last data codeword of M1
// and M3 takes for the Reed-Solomon code (0 as ISO/IEC 18004 has it; some
// encoders use others).
qrtest::Modules buildSymbol(int symbolNumber, int mask, const Bits& data, int parityLowNibble = 0);

// The 15 masked format bits of a symbol number and mask.
uint16_t formatBits(int symbolNumber, int mask);

// The data-region modules (row, column) in placement order.
std::vector<std::pair<int, int>> placementOrder(int side);

// Modules of data bit i (data bits first, then the error-correction bits).
std::pair<int, int> moduleOfBit(int symbolNumber, int bit);
// First module bit and bit count of codeword k (data codewords first).
std::pair<int, int> codewordBits(int symbolNumber, int k);

// The decoder's input: 1 dark, 0 light.
std::vector<uint8_t> darkMatrix(const qrtest::Modules& m);

// qrencode -M and zint -b 97 symbols. The zint options go straight to zint.
bool qrencodeMicro(int version, char level, const std::string& extra, const std::string& payload,
                   qrtest::Modules& out);
bool zintMicro(const std::string& options, const std::string& payload, qrtest::Modules& out);

// A projective map from module coordinates (origin at the symbol's top-left
// corner, x along the row) to pixel coordinates.
struct Projection {
    double h[9];  // row-major 3 x 3
    void apply(double u, double v, double& x, double& y) const;
    bool invert(Projection& out) const;
};
// Module size px, rotation about the symbol centre in degrees, a perspective
// strength (0: none; ~0.1: clearly visible) and the image size chosen to hold
// the symbol with a margin of `margin` modules.
Projection makeProjection(int side, double px, double degrees, double perspective, int margin, int& width,
                          int& height);

// Renders the modules (light quiet zone outside) through the projection with
// 4 x 4 supersampling, then thresholds at 128 into 0 (dark) and 255.
testsupport::GrayImage renderSymbol(const qrtest::Modules& m, const Projection& p, int width, int height);

// Samples side x side modules at the module centres of the quadrilateral with
// corners (x[k], y[k]) as the frame fit gives them (corner 0 at the finder,
// corner 2 opposite; corners 1 and 3 put into reading order by the sign of the
// cross product), reading the nearest pixel: 1 dark (pixel 0), 0 light.
std::vector<uint8_t> sampleModules(const testsupport::GrayImage& img, const double x[4], const double y[4],
                                   int side);

// Detection, frame fit, sampling and decoding of a thresholded image.
struct MicroRead {
    bool detected = false;
    int side = 0;
    uint16_t corners[8] = {};
    bool decoded = false;
    std::string text;
    uint32_t symbolNumber = 0;
};
MicroRead readMicroQr(const testsupport::GrayImage& binary);

// Writes the image to a temporary PGM and returns what ZXingReader reads there
// as Micro QR ("" when nothing).
std::string zxingMicroText(const testsupport::GrayImage& img, const std::string& name);

}  // namespace mqrtest
