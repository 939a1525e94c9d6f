// Scalar helpers used in inner loops: fast trigonometry and inverse square
// root, absolute differences, minima and maxima, bit counts and SSD.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Single-precision atan2, acos and tan that give the same bits on every target.
// The C library's float forms of these differ in the last bit between x86-64
// and ARM, its double forms agree, and so does their rounding to float.
inline float atan2Float(float y, float x) { return float(std::atan2(double(y), double(x))); }
inline float acosFloat(float x) { return float(std::acos(double(x))); }
inline float tanFloat(float x) { return float(std::tan(double(x))); }

float fastSin(float x);
float fastCos(float x);
float fastInvSqrt(float x);
inline float reciprocal(float x) { return 1.0f / x; }

inline float absDiff(float a, float b) {
    float d = a - b;
    uint32_t bits;
    std::memcpy(&bits, &d, 4);
    bits &= 0x7FFFFFFFu;
    std::memcpy(&d, &bits, 4);
    return d;
}
inline int32_t absDiffInt(int32_t a, int32_t b) {
    uint32_t d = uint32_t(a) - uint32_t(b);
    return int32_t(d) < 0 ? int32_t(0u - d) : int32_t(d);
}
inline float minFloat(float a, float b) { return a >= b ? b : a; }
inline float maxFloat(float a, float b) { return a <= b ? b : a; }
inline int32_t minInt(int32_t a, int32_t b) { return a <= b ? a : b; }
inline int32_t maxInt(int32_t a, int32_t b) { return a >= b ? a : b; }
inline uint32_t minUnsigned(uint32_t a, uint32_t b) { return a <= b ? a : b; }
inline uint32_t maxUnsigned(uint32_t a, uint32_t b) { return a >= b ? a : b; }

uint8_t popcount16(uint32_t v);
int64_t sumSquaredDiff(const uint8_t* a, const uint8_t* b, int32_t n);
