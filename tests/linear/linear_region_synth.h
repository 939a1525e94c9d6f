// Synthetic candidate regions for the linear code detector tests: symbols made
// by zint, drawn into a gray image at a given scale and angle, with mild
// perspective, blur and noise, and the true outline of their bars.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "BarcodeSymbol.h"
#include "qor/Logger.h"
#include "qor/Matrix3x3.h"
#include "qor/containers.h"

namespace lindettest {

// One symbol: zint's module runs (first a bar) and what the detector must read.
struct SynthSymbol {
    std::string label;  // family and data, for messages
    std::vector<int> runs;
    std::string expected;
    BarcodeType type = 0;
};

enum class Family { Code128, EanUpc, Code93, Code39, Itf };
constexpr Family kFamilies[] = {Family::Code128, Family::EanUpc, Family::Code93, Family::Code39, Family::Itf};

// A random symbol of the family (EAN/UPC picks one of EAN-13, EAN-8, UPC-A,
// UPC-E); `length` bounds the data length where the family has a free length.
// Empty runs when zint fails.
SynthSymbol zintSymbol(Family family, std::mt19937& rng, int length = 8);

// The EAN/UPC check digit of a digit string.
char eanCheckDigit(const std::string& digits);
// UPC-E data (number system digit and six digits) expanded to the 11-digit UPC-A data.
std::string upcEToUpcA(const std::string& upcE);

struct RegionOptions {
    float moduleSize = 3.0f;   // pixels per module
    float angle = 0.0f;        // reading direction, radians from the image x axis (y down)
    float blur = 0.0f;         // Gaussian sigma in pixels
    float noise = 0.0f;        // Gaussian noise sigma in gray levels
    float perspective = 0.0f;  // keystone: the two sides along the code differ by up to twice this fraction
    float barHeight = 0.0f;    // in modules; 0 picks max(24, a quarter of the width)
    int quietModules = 10;     // light zone around the bars
    int margin = 4;            // further light pixels
    float surround = -1.0f;    // and this fraction of the bars' bounding box on each axis (< 0: by the angle)
    uint8_t dark = 40, light = 215;
    uint32_t seed = 1;
};

struct SynthRegion {
    qor::matrix<uint8_t> image;
    float outline[8];  // the bars' corners (x, y): reading start top, end top, end bottom, start bottom
    // The same outline through the centres of the first and the last bar, where
    // the detector's end lines pass.
    float centreOutline[8];
    Point2f across;    // unit reading direction
    float moduleSize = 0.0f;
    float regionQuad[8];  // the whole image as a candidate region: (0, h), (0, 0), (w, 0), (w, h)
};

SynthRegion renderRegion(const std::vector<int>& runs, const RegionOptions& options);

// Keeps the messages logged while it exists, as "LEVEL|text".
class MessageLog : public LogSink {
public:
    std::vector<std::string> texts;
    void write(const LogMessage& record) override { texts.push_back(record.level + "|" + record.text()); }
    void flush() override {}
    bool has(const std::string& piece) const;
};

// Largest distance from a corner of one quadrilateral to the nearest corner of the other, both ways.
float cornerDistance(const float a[8], const float b[8]);

}  // namespace lindettest
