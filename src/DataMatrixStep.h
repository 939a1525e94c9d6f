// The DataMatrix reader step of the detection pass: locate the symbol in the
// region's crop, check its size, sample its modules from the binarised crop,
// decode them and leave the code's corners in the read. A located symbol
// that does not decode is sampled again from finer blocks and gives way to
// the later finder candidates; a crop on the frame's edge gets a band of
// ground; a region of small modules is read again enlarged (or, enlarged,
// again at frame scale); and a region whose search met a skewed finder is
// searched once more for symbols seen obliquely.
#pragma once

#include <cstdint>
#include <vector>

#include "ReaderStep.h"

class DataMatrixDecoder;
class DataMatrixDetector;
struct DataMatrixCrop;

enum class DataMatrixOutcome {
    NotFound,       // no symbol in the region: the linear reader may try it
    AbandonRegion,  // a symbol of no valid size, or one that cannot be aligned
    Located,        // located; read.status holds the decoding's result
};

class DataMatrixStep {
public:
    // decoder may be null: a located symbol counts as read.
    DataMatrixStep(DataMatrixDetector& detector, DataMatrixDecoder* decoder);

    // Reads the region (binarising ctx.binarized first when it is not yet).
    // On Located read.status is 0 for a decoded (or, without a decoder,
    // located) code and the decoder's failure otherwise, and read.corners
    // holds the code's outline. The sampled modules are split at 128 before
    // decoding (the decoder takes only 0 as dark).
    DataMatrixOutcome read(RegionContext& ctx, CodeRead& read);

private:
    DataMatrixOutcome readRegion(const RegionContext& ctx, qor::matrix<uint8_t>& modules, CodeRead& read,
                                 int32_t& status);
    DataMatrixOutcome readCrop(const RegionContext& ctx, const DataMatrixCrop& crop, qor::matrix<uint8_t>& modules,
                               CodeRead& read, int32_t& status);
    int32_t decodeLocated(const RegionContext& ctx, const DataMatrixCrop& crop, qor::matrix<uint8_t>& modules,
                          CodeRead& read, bool& aligned, qor::matrix<uint8_t>& finer);
    int32_t sampleAndDecode(const RegionContext& ctx, const qor::matrix<uint8_t>& binarized,
                            qor::matrix<uint8_t>& modules, CodeRead& read, bool& aligned);

    DataMatrixDetector& detector;
    DataMatrixDecoder* decoder;
    // The pixels of a padded crop, kept from region to region and frame to
    // frame (a frame-sized region on the frame's edge is padded).
    std::vector<uint8_t> paddedPixels;
};
