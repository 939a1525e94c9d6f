// The process-wide table of powers of two read by the scale-aware descriptors.
#pragma once

#include <cstdint>

constexpr int32_t kExp2TableSize = 65536;

// T[i] = 2^(i / 1024 - 6): T[0] = 2^-6, T[1024] = 2^-5, T[6144] = 1. Filled
// when the library is loaded and never changed afterwards.
extern float exp2Table[kExp2TableSize];
// Points at exp2Table once it is filled.
extern const float* exp2TablePointer;
