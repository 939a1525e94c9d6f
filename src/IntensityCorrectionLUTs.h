// Process-wide look-up tables of the RGB to Lab conversion: the inverse sRGB
// transfer curve and the Lab companding function, 4096 interpolated entries
// each. Every table is built once, on first use (also when several threads ask
// at the same moment), and only read afterwards.
#pragma once

#include <cstdint>

#include "qor/containers.h"

constexpr int32_t kIntensityLutSize = 4096;

// Entry i (i < 4095) is maximum * D(i / 4094), D the sRGB decoding function;
// entry 4095 repeats entry 4094. For 255 and 65535 only; any other maximum
// gives an empty table, as does a table whose storage could not be had.
const qor::vector<float>& get_sRGB_LUT_inverse(int32_t maximum);
// Entry i (i < 4095) is F(i / 4094): 7.787037 t + 0.13793103 for i <= 36, the
// cube root above; entry 4095 repeats entry 4094.
const qor::vector<float>& getLabCubeRootLUT();

// The sRGB decoding function: x / 12.92 up to 0.04045, ((x + 0.055) / 1.055)^2.4 above.
float srgbDecode(float x);

// Linear interpolation in a table at u (in table units): the first entry where
// trunc(u) < 0, the last one from size - 1 on, and 0 for an empty table.
float lookupInterpolated(const qor::vector<float>& table, float u);
