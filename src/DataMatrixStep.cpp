#include "DataMatrixStep.h"

#include <string>

#include "BarcodeDetectionPass.h"
#include "BarcodeDetector.h"
#include "CandidateRegion.h"
#include "CodeAlignment.h"
#include "DataMatrixDecoder.h"
#include "DataMatrixDetector.h"
#include "DataMatrixSymbolAttributes.h"
#include "QRDecoder.h"
#include "qor/Logger.h"

namespace {

// The samples are interpolated, so a dark module beside a light one may come
// out above 0; the decoder takes only 0 as dark: split at 128.
void splitSamples(qor::matrix<uint8_t>& modules) {
    for (int32_t r = 0; r < modules.rows; ++r)
        for (int32_t c = 0; c < modules.cols; ++c) modules(r, c) = modules(r, c) < 128 ? 0 : 255;
}

// One reading of the region from a crop whose pixel (x, y) is the frame point
// (x, y) * scale + origin, with its binarised form.
DataMatrixStepOutcome readDataMatrixCrop(BarcodeDetector& detector, float scale, Point2f origin,
                                         int32_t regionIndex, const qor::matrix<uint8_t>& cropView,
                                         const qor::matrix<uint8_t>& binarized, qor::matrix<uint8_t>& modules,
                                         int32_t& status) {
    DataMatrixDetector* dm = detector.dataMatrixDetector;
    if (!dm || !dm->detect(cropView)) return kDataMatrixNotFound;
    const int32_t v = dm->getVersion();
    if (!isValidDataMatrixVersion(uint32_t(v))) {
        QLOG_ERROR("Illegal version index of Data matrix code.");
        return kDataMatrixAbandonRegion;
    }
    resizeByteMatrix(modules, DataMatrixSymbolAttributes[v].rows, DataMatrixSymbolAttributes[v].columns);
    if (!dm->align(binarized, modules)) {
        QLOG_ERROR("Can't align Data matrix code.");
        return kDataMatrixAbandonRegion;
    }
    if (!detector.debugPrefix.empty()) {
        std::string name;
        stringPrintf(name, "%sbarcode_aligned_DM_%d.bmp", detector.debugPrefix.c_str(), int(regionIndex));
        writeByteMatrixBMP(name, modules);
    }
    splitSamples(modules);
    Quad16 corners = dm->codeCorners();
    if (!detector.dataMatrixState) {
        status = 0;
    } else {
        status = decodeDataMatrix(*detector.dataMatrixState, modules, uint32_t(v));
        // A located symbol that does not decode may be a look-alike in front
        // of the real one (a light label on a dark ground): the candidates
        // after it are tried, and the first one that decodes replaces it.
        while (status != 0 && dm->detectNext()) {
            const int32_t w = dm->getVersion();
            if (!isValidDataMatrixVersion(uint32_t(w))) continue;
            resizeByteMatrix(modules, DataMatrixSymbolAttributes[w].rows, DataMatrixSymbolAttributes[w].columns);
            if (!modules.data || !dm->align(binarized, modules)) continue;
            splitSamples(modules);
            if (decodeDataMatrix(*detector.dataMatrixState, modules, uint32_t(w)) != 0) continue;
            status = 0;
            corners = dm->codeCorners();
        }
        if (status == 0 && detector.qrDecoder)
            detector.qrDecoder->setContent(detector.dataMatrixState->text, detector.dataMatrixState->type);
    }
    // The outline in frame pixels, decoded or not.
    for (int k = 0; k < 4; ++k) {
        detector.codeQuad.x[k] = float(corners.x[k]) * scale + origin.x;
        detector.codeQuad.y[k] = float(corners.y[k]) * scale + origin.y;
    }
    detector.codeQuad.computeCentroidAndSize();
    detector.codeQuad.computeArea();
    return kDataMatrixLocated;
}

}  // namespace

DataMatrixStepOutcome readDataMatrixRegion(BarcodeDetector& detector, const Image& image, const CandidateRegion& region,
                                           int32_t regionIndex, const qor::matrix<uint8_t>& cropView,
                                           qor::matrix<uint8_t>& modules, int32_t& status) {
    const DataMatrixStepOutcome first = readDataMatrixCrop(detector, region.scale, region.topLeft(), regionIndex,
                                                           cropView, detector.binarized, modules, status);
    if (status == 0 || region.level >= 0) return first;
    // An enlarged crop (its module size underestimated) spreads every edge
    // over more pixels: a finder edge that bends a little then no longer
    // fits one straight segment and comes out in pieces that do not join.
    // The symbol is looked for once more in the region at frame scale.
    Rect16 box = region.boundingBox();
    box.intersect(Rect16(0, 0, image.width(), image.height()));
    if (box.area() <= 0 || box.width() <= 0 || box.height() <= 0) return first;
    ImagePtr crop = image.subImage(box, 0);
    if (crop && crop->format() != media::FORMAT_GRAY8) crop = crop->converted(media::FORMAT_GRAY8);
    if (!crop || !crop->data() || crop->width() < 1 || crop->height() < 1) return first;
    const int32_t w = crop->width(), h = crop->height();
    const qor::matrix<uint8_t> view(h, w, const_cast<uint8_t*>(crop->data()));
    qor::matrix<uint8_t> binarized;
    resizeByteMatrix(binarized, h, w);
    if (!binarized.data) return first;
    binariseRegionCrop(*crop, view, float(region.moduleSize), region.minSide, binarized);
    int32_t again = status;
    const DataMatrixStepOutcome second = readDataMatrixCrop(detector, 1.0f, Point2f{float(box.x0), float(box.y0)},
                                                            regionIndex, view, binarized, modules, again);
    if (second == kDataMatrixNotFound) return first;
    status = again;
    return second;
}
