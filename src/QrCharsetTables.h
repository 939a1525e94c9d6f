// Double-byte character tables of the QR text codecs (generated data, see
// tools/gen_qr_charset_tables.py).
#pragma once

#include <cstdint>

// Shift JIS (code page 932) to Unicode: entry code - 0x8140 for codes
// 0x8140..0x84BE, entry code - 0x83C1 for codes 0x8740..0xFC50; 0 = no character.
constexpr int kQrShiftJisTableSize = 30864;
extern const uint16_t kQrShiftJisTable[kQrShiftJisTableSize];

// GB 2312 to Unicode: entry code - 0xA1A1 for codes 0xA1A1..0xF7FE; 0 = no character.
constexpr int kQrGb2312TableSize = 22110;
extern const uint16_t kQrGb2312Table[kQrGb2312TableSize];
