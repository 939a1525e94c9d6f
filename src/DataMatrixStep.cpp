#include "DataMatrixStep.h"

DataMatrixStepOutcome readDataMatrixRegion(BarcodeDetector& detector, const Image& image, const CandidateRegion& region,
                                           int32_t regionIndex, const qor::matrix<uint8_t>& cropView,
                                           qor::matrix<uint8_t>& modules, int32_t& status) {
    (void)detector;
    (void)image;
    (void)region;
    (void)regionIndex;
    (void)cropView;
    (void)modules;
    (void)status;
    return kDataMatrixNotFound;
}
