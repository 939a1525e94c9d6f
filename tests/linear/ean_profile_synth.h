// One-dimensional scanline profiles of EAN/UPC module rows for the template
// reader's tests: a test-side encoder from the ISO/IEC 15420 tables (which can
// also make symbols with a wrong check digit) and a renderer with Gaussian
// blur, levels and noise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/containers.h"

namespace eanprofile {

// The character sets A, B and C of ISO/IEC 15420 (1 = dark module) and the
// sets of the six left digits of EAN-13 by the leading digit.
extern const char* const kSetA[10];
extern const char* const kSetB[10];
extern const char* const kSetC[10];
extern const char* const kLeadingParity[10];

// Module runs (first a bar) of the EAN-13 symbol of the 13 digits as given:
// no check digit is computed or checked.
std::vector<int> ean13Runs(const std::string& digits);
// The EAN-13 check digit of 12 digits.
char checkDigit(const std::string& digits12);

struct ProfileOptions {
    float scale = 2.0f;      // samples per module
    float offset = 0.3f;     // fraction of a sample before the first module of the quiet zone
    int quietModules = 12;   // light modules before and after the runs
    float blur = 0.0f;       // Gaussian sigma in samples
    float noise = 0.0f;      // Gaussian noise sigma in gray levels
    float dark = 40.0f, light = 210.0f;
    uint32_t seed = 1;
};

struct Profile {
    qor::vector<uint8_t> samples;
    float first = 0.0f;  // sample position where the first bar starts
    float last = 0.0f;   // sample position where the last bar ends
};

// Samples at the centres of unit steps: sample i shows position i + 0.5.
Profile renderProfile(const std::vector<int>& runs, const ProfileOptions& options);

}  // namespace eanprofile
