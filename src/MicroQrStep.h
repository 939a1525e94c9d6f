// The Micro QR reader step of the detection pass: the finder search and
// frame fit of a region's binarised crop, the module sampling through the
// fitted outline and the decoding, with its retries: a symbol not read is
// sampled again between the unrounded corners and with each far corner moved
// half a module, and searched again in coarser threshold blocks and (regions
// of two-dimensional texture) in the finest ones.
#pragma once

#include <cstdint>

#include "ReaderStep.h"

class MicroQRDecoder;
class MicroQRPatternsDetector;

enum class MicroQrOutcome {
    NotFound,    // no symbol fitted in any of the searches
    NotDecoded,  // a symbol was fitted (read.corners holds the last outline) but not decoded
    Read,        // read.status 0 (and read.content the text when decoding)
};

class MicroQrStep {
public:
    // decoder may be null: a fitted symbol counts as read.
    MicroQrStep(MicroQRPatternsDetector& patterns, MicroQRDecoder* decoder);

    // The region's search and its retries; ctx.binarized holds the region's
    // own binarisation again when nothing is read.
    MicroQrOutcome read(RegionContext& ctx, CodeRead& read);

    // One search of ctx.binarized: true when a symbol was fitted.
    bool search(RegionContext& ctx, CodeRead& read);

private:
    // The samples of ctx.modules decoded; on a read the content is taken.
    bool decode(RegionContext& ctx, CodeRead& read, int32_t side);

    MicroQRPatternsDetector& patterns;
    MicroQRDecoder* decoder;
};
