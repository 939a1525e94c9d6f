// The DataMatrix reading of one candidate region inside the detection pass:
// locate the symbol in the crop, check its size, sample its modules from the
// binarised crop, decode them and leave the code's corners in the detector.
#pragma once

#include <cstdint>

#include "qor/containers.h"

class BarcodeDetector;
class Image;
struct CandidateRegion;

enum DataMatrixStepOutcome : int32_t {
    kDataMatrixNotFound = 0,       // no symbol in the region: the linear reader may try it
    kDataMatrixAbandonRegion = 1,  // a symbol of no valid size, or one that cannot be aligned
    kDataMatrixLocated = 2,        // located; status holds the decoding's result
};

// Runs the DataMatrix reader of the detector on the region's crop (crop, its
// pixels cropView, with detector.binarized holding its binarised form). On kDataMatrixLocated
// status is 0 for a decoded (or, without decoders, located) code and the
// decoder's failure otherwise, and the detector's codeQuad holds the corners.
// The sampled modules are split at 128 before decoding (the decoder takes
// only 0 as dark).
DataMatrixStepOutcome readDataMatrixRegion(BarcodeDetector& detector, const Image& image, const CandidateRegion& region,
                                           int32_t regionIndex, const Image& crop,
                                           const qor::matrix<uint8_t>& cropView, qor::matrix<uint8_t>& modules,
                                           int32_t& status);
