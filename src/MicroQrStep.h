// The Micro QR reader step of the detection pass: the finder search and
// frame fit of a region's binarised crop, the module sampling through the
// fitted outline and the decoding, with its retries: a symbol not read is
// sampled again between the unrounded corners and with each far corner moved
// half a module, and searched again in coarser threshold blocks and (regions
// of two-dimensional texture) in the finest ones.
#pragma once

#include <cstdint>

#include "ReaderStep.h"
#include "qor/containers.h"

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

    // The region's search and its retries; ctx.binarized is left as it was.
    MicroQrOutcome read(RegionContext& ctx, CodeRead& read);

    // One search of a binarisation of the region's crop: true when a symbol
    // was fitted.
    bool search(RegionContext& ctx, const qor::matrix<uint8_t>& binarized, CodeRead& read);

private:
    // The samples of ctx.modules decoded; on a read the content is taken.
    bool decode(RegionContext& ctx, CodeRead& read, int32_t side);

    MicroQRPatternsDetector& patterns;
    MicroQRDecoder* decoder;
    // The crop binarised in the blocks of a retry, kept from region to region.
    qor::matrix<uint8_t> retryBinarized;
};
