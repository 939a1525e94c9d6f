/*
 * Builds the light and dark module column of one EAN/UPC element and narrows down an EAN-13
 * leading digit from parity bits. eanDigitTemplates validates its arguments, assembles the pattern
 * in a local buffer, and touches the matrix only once growColumn has secured the storage.
 * eanFirstDigitFromParity is independent of it and needs only the parity table.
 */
#include "EanTemplates.h"

#include <cstring>

#include "EanTables.h"
#include "qor/memory.h"

using namespace EanTables;

namespace {

constexpr uint8_t kMaxMargin = 6;
constexpr int32_t kGuardQuietRows = 6;  // light rows before the start guard
constexpr int32_t kEndQuietRows = 5;    // light rows after the end guard

// Makes room for `count` rows of the column; the old contents are kept.
bool growColumn(qor::matrix<uint8_t>& m, int32_t count) {
    // Whole rows are reserved although only the first column is written; 64 bits keep the product
    // from overflowing before the INT32_MAX check.
    const int64_t needed = int64_t(count) * m.cols;
    if (needed <= m.capacity) return true;
    if (needed > INT32_MAX) return false;
    uint8_t* p;
    if (m.owned && m.data) {
        p = static_cast<uint8_t*>(aligned_realloc(m.data, size_t(m.capacity), size_t(needed), qor::kAlignment));
        if (!p) return false;
    } else {
        // Storage the matrix only borrows is left to its owner.
        p = static_cast<uint8_t*>(alignedMalloc(size_t(needed), qor::kAlignment));
        if (!p) return false;
        if (m.data && m.capacity > 0) std::memcpy(p, m.data, size_t(m.capacity));
    }
    std::memset(p + m.capacity, 0, size_t(needed - m.capacity));
    // The fields change only after allocation has succeeded, so a failed call leaves the matrix as
    // it was.
    m.data = p;
    m.capacity = int32_t(needed);
    m.owned = 1;
    return true;
}

}  // namespace

bool eanDigitTemplates(uint8_t kind, uint8_t digit, uint8_t margin, qor::matrix<uint8_t>& rows, uint16_t range[2]) {
    if (kind > kEanElementEndGuard) {
        range[0] = range[1] = 0;
        return true;
    }
    const bool digitKind = kind <= kEanElementR;
    if (digitKind && (digit > 10 || (digit == 10 && kind == kEanElementR))) return false;
    // The outer guards are exempt because they only test margin for zero.
    if ((digitKind || kind == kEanElementCentreGuard) && margin > kMaxMargin) return false;
    if (rows.cols < 1) return false;

    // The element's modules (1 light) and the light rows around the outer guards.
    uint8_t pattern[8];
    int32_t len = 0, before = margin, after = margin;
    bool oppositeMargins = true;
    if (digitKind) {
        const uint8_t* bits = eanModuleBits[digit];
        len = bits[0];
        for (int32_t j = 0; j < len; ++j) {
            // The table holds 1 for a bar, the pattern 1 for light, so L is inverted. R is the
            // complement of L, which makes its light map the L bits themselves, and G is R
            // reversed. Digit 0, L code 0001101, gives 1110010 for L, 1011000 for G and 0001101
            // for R.
            if (kind == kEanElementL)
                pattern[j] = uint8_t(1 - bits[1 + j]);
            else if (kind == kEanElementG)
                pattern[j] = bits[1 + (len - 1 - j)];
            else
                pattern[j] = bits[1 + j];
        }
    } else if (kind == kEanElementCentreGuard) {
        len = 5;
        const uint8_t centre[5] = {1, 0, 1, 0, 1};
        std::memcpy(pattern, centre, 5);
    } else {
        len = 3;
        const uint8_t guard[3] = {0, 1, 0};
        std::memcpy(pattern, guard, 3);
        oppositeMargins = false;
        if (margin == 0) {
            before = after = 0;
        } else if (kind == kEanElementStartGuard) {
            // A start guard with a margin takes 6 + 3 + 1 = 10 rows and reports the range (6, 9).
            before = kGuardQuietRows, after = 1;
        } else {
            before = 1, after = kEndQuietRows;
        }
    }

    const int32_t total = before + len + after;
    if (!growColumn(rows, total)) return false;
    rows.rows = total;
    const int32_t stride = rows.cols;
    uint8_t* out = rows.data;
    // The opposite colour makes the element's outer edges visible: an L digit starts light, so its
    // leading margin is dark.
    const uint8_t first = oppositeMargins ? uint8_t(1 - pattern[0]) : 1;
    const uint8_t last = oppositeMargins ? uint8_t(1 - pattern[len - 1]) : 1;
    for (int32_t j = 0; j < before; ++j) out[j * stride] = first;
    for (int32_t j = 0; j < len; ++j) out[(before + j) * stride] = pattern[j];
    for (int32_t j = 0; j < after; ++j) out[(before + len + j) * stride] = last;
    range[0] = uint16_t(before);
    range[1] = uint16_t(before + len);
    return true;
}

int32_t eanFirstDigitFromParity(uint8_t bits, int32_t count) {
    // An EAN-13's first left digit is always L, so six parity bits never exceed 31.
    if (bits > 31 || count > 6) return kEanNoLeadingDigit;
    int32_t digit = 0;
    if (bits != 0) {
        // Drops the digits not yet read. For leading digit 1, LLGLGG or 001011, three known digits
        // compare as 001.
        const int32_t shift = 6 - count;
        for (digit = 1; digit <= 9; ++digit) {
            // A negative count could make the shift too wide to be defined; prefix 0 then matches
            // nothing, as bits is nonzero here.
            const uint8_t prefix = shift < 8 ? uint8_t(ean13FirstDigitParity[digit] >> shift) : 0;
            if (prefix == bits) break;
        }
        if (digit > 9) return kEanNoLeadingDigit;
    }
    // The first match is enough for a partial read, since several digits may share a prefix: 001
    // fits 1, 2 and 3. No bits set means leading digit 0, all L.
    return count == 6 ? digit : -1;
}
