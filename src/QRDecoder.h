// Reads one sampled QR module matrix (versions 1 to 40) into text. After a
// successful call the symbol holds version, level, mask, the UTF-8 text and
// type QR, and the work matrix holds the corrected symbol redrawn.
#pragma once

#include <cstdint>

#include "BarcodeSymbol.h"
#include "QRSegmentParser.h"

class QRDecoder : public BarcodeSymbol {
public:
    QRDecoder();
    ~QRDecoder() override;

    // matrix: side x side grey samples, row-major; a byte of 128 or more is a
    // light module. side: 21..177 (4 * version + 17 as the finder-pattern search
    // gives it). Returns 0 on success, else -2 (Reed-Solomon), -3 (unsupported
    // segment mode), -4 (no format information), -5 (no version information),
    // -6 (no matrix or a side outside 21..177) or -7 (a segment that does not
    // fit or decode, or no text).
    int decodeQR(const uint8_t* matrix, int side);

    // After a decoding that read the format information (a status of 0, -2,
    // -3 or -7): how many of the modules that lie between and beside the three
    // finder patterns, both timing patterns and both copies of the format
    // information (against the format read), the samples get wrong; count
    // receives how many were checked. matrix and side as decodeQR takes them.
    // A grid on the symbol's modules gets few of them wrong, one off its
    // modules about half.
    int functionModuleErrors(const uint8_t* matrix, int side, int& count) const;

    // 177 x 177, row stride 177, 1 = light, 0 = dark.
    uint8_t workMatrix[kMatrixBytes];
};
