// The detection pass of the barcode detector. Until the candidate-region
// search and the readers' call sites are part of the library, no region is
// read.
#include "BarcodeDetector.h"

int32_t BarcodeDetector::detectFeatures(Image& image, FrameObjectEntry* objectEntries) {
    (void)image;
    (void)objectEntries;
    return kBarcodeNoRegionRead;
}
