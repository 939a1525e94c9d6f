// Constant tables of the EAN-8, EAN-13, UPC-E and UPC-A symbols (ISO/IEC 15420).
#pragma once

#include <cstdint>

struct EanTypeInfo {
    int32_t dataDigits;    // digits rendering takes before it appends the check digit
    int32_t elements;      // bars and spaces from the first start-guard bar to the last end-guard bar
    int32_t guardBars;     // guard elements of each colour
    int32_t guardSpaces;
    int32_t textLength;    // working digit string of decoding, position 0 reserved
    int32_t modules;       // symbol width without quiet zones
    int32_t dataElements;  // elements of the digits left of the centre guard (all six for UPC-E)
};

namespace EanTables {

// Indexed by barcode type; rows 2 to 5 (EAN-8, EAN-13, UPC-E, UPC-A) are filled.
extern const EanTypeInfo eanTypeTable[6];
// L code widths of each digit in modules: space, bar, space, bar.
extern const uint8_t eanDigitWidths[10][4];
// Byte 0: the module count; bytes 1-7 the modules (1 = bar). Rows 0-9 the L
// codes, 10 the normal guard, 11 the centre guard, 12 the end guard.
extern const uint8_t eanModuleBits[13][8];
// UPC-E parity (bit 5 = first digit, 1 = G): entries 0-9 number system 0 by
// check digit, 10-19 number system 1.
extern const uint8_t upcEParity[20];
// Parity of the six left digits of an EAN-13 by its leading digit (1 = G).
extern const uint8_t ean13FirstDigitParity[10];
// Two-digit add-on parity by value mod 4 (1 = L, first digit in bit 1).
extern const int32_t eanTwoDigitParity[4];
// Five-digit add-on parity by checksum (1 = L, first digit in bit 4).
extern const int32_t eanFiveDigitParity[10];

}  // namespace EanTables
