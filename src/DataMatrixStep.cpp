#include "DataMatrixStep.h"

#include <string>

#include "BarcodeDetector.h"
#include "CandidateRegion.h"
#include "CodeAlignment.h"
#include "DataMatrixDecoder.h"
#include "DataMatrixDetector.h"
#include "DataMatrixSymbolAttributes.h"
#include "QRDecoder.h"
#include "qor/Logger.h"

DataMatrixStepOutcome readDataMatrixRegion(BarcodeDetector& detector, const Image& image, const CandidateRegion& region,
                                           int32_t regionIndex, const qor::matrix<uint8_t>& cropView,
                                           qor::matrix<uint8_t>& modules, int32_t& status) {
    (void)image;
    DataMatrixDetector* dm = detector.dataMatrixDetector;
    if (!dm || !dm->detect(cropView)) return kDataMatrixNotFound;
    const int32_t v = dm->getVersion();
    if (!isValidDataMatrixVersion(uint32_t(v))) {
        QLOG_ERROR("Illegal version index of Data matrix code.");
        return kDataMatrixAbandonRegion;
    }
    resizeByteMatrix(modules, DataMatrixSymbolAttributes[v].rows, DataMatrixSymbolAttributes[v].columns);
    if (!dm->align(detector.binarized, modules)) {
        QLOG_ERROR("Can't align Data matrix code.");
        return kDataMatrixAbandonRegion;
    }
    if (!detector.debugPrefix.empty()) {
        std::string name;
        stringPrintf(name, "%sbarcode_aligned_DM_%d.bmp", detector.debugPrefix.c_str(), int(regionIndex));
        writeByteMatrixBMP(name, modules);
    }
    // The samples are interpolated, so a dark module beside a light one may
    // come out above 0; the decoder takes only 0 as dark: split at 128.
    for (int32_t r = 0; r < modules.rows; ++r)
        for (int32_t c = 0; c < modules.cols; ++c) modules(r, c) = modules(r, c) < 128 ? 0 : 255;
    if (!detector.dataMatrixState) {
        status = 0;
    } else {
        status = decodeDataMatrix(*detector.dataMatrixState, modules, uint32_t(v));
        if (status == 0 && detector.qrDecoder)
            detector.qrDecoder->setContent(detector.dataMatrixState->text, detector.dataMatrixState->type);
    }
    // The outline in frame pixels, decoded or not.
    const Quad16 corners = dm->codeCorners();
    const Point2f origin = region.topLeft();
    for (int k = 0; k < 4; ++k) {
        detector.codeQuad.x[k] = float(corners.x[k]) * region.scale + origin.x;
        detector.codeQuad.y[k] = float(corners.y[k]) * region.scale + origin.y;
    }
    detector.codeQuad.computeCentroidAndSize();
    detector.codeQuad.computeArea();
    return kDataMatrixLocated;
}
