// Module patterns of single EAN/UPC elements (digits in L, G or R code and the
// three guards) for the template reader, and the EAN-13 leading digit that the
// parity of the left digits still allows.
#pragma once

#include <cstdint>

#include "qor/containers.h"

enum EanElementKind : uint8_t {
    kEanElementL = 0,
    kEanElementG = 1,
    kEanElementR = 2,
    kEanElementStartGuard = 3,
    kEanElementCentreGuard = 4,
    kEanElementEndGuard = 5,
};

// Writes the module pattern of one element into the first column of `rows`
// (row j at offset j * cols; 1 = light module, 0 = dark module) with `margin`
// rows of the opposite colour on both sides, and sets the row count to the
// pattern's length. range receives the first row of the element proper and
// the row after its last module. Digit kinds take digits 0-9 (L and G also 10,
// the normal guard); the guards ignore the digit, and the start and end guard
// only tell margin 0 from any other margin (then with their quiet zones).
// False for a digit or margin a kind does not take, for a matrix without a
// column, or when the storage cannot grow (the matrix is then unchanged). A
// kind above 5 writes nothing and gives the range (0, 0).
bool eanDigitTemplates(uint8_t kind, uint8_t digit, uint8_t margin, qor::matrix<uint8_t>& rows, uint16_t range[2]);

// The EAN-13 leading digit of the parity bits of the first `count` left digits
// (the first digit in bit count - 1, 1 for a G digit): -2 when no leading digit
// fits, -1 when one fits but fewer than six digits are known, else 0 to 9.
int32_t eanFirstDigitFromParity(uint8_t bits, int32_t count);

// What eanFirstDigitFromParity answers when no leading digit fits.
constexpr int32_t kEanNoLeadingDigit = -2;
