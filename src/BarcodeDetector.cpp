/*
 * Builds the barcode readers that a mode and a target mask ask for, then drives one detection per
 * frame and publishes its outcome. Construction makes the readers first and wraps them in steps
 * that refer to them, so teardown runs the other way. For each frame, detect prepares a gray
 * image, the regions, the focal factor and the debug prefix before detectFeatures runs, since
 * these are members the pass shares. The result then travels through codeQuad, detectionLine and
 * the symbol in qrDecoder to the frame's keypoints and codeRead.
 */
#include "BarcodeDetector.h"

#include <algorithm>
#include <cmath>

#include "DataMatrixDecoder.h"
#include "DataMatrixDetector.h"
#include "DataMatrixStep.h"
#include "Image.h"
#include "LinearCodeDetector.h"
#include "LinearCodeRecognizer.h"
#include "LinearStep.h"
#include "MicroQRDecoder.h"
#include "MicroQRPatternsDetector.h"
#include "MicroQrStep.h"
#include "ModuleVoteAccumulator.h"
#include "QRDecoder.h"
#include "QRPatternsDetector.h"
#include "QrStep.h"
#include "qor/ImageFormat.h"

namespace {

constexpr int kRenderedModulePixels = 4;

// The steps first: they refer to the readers.
void deleteReaders(BarcodeDetector& d) {
    d.qrStep.reset();
    d.microQrStep.reset();
    d.dataMatrixStep.reset();
    d.linearStep.reset();
    // The fields start as null and deleting null does nothing, so this also works on a detector
    // whose construction stopped halfway.
    delete d.qrDecoder;
    delete d.qrPatterns;
    delete d.microQrDecoder;
    delete d.microQrPatterns;
    delete d.linearDetector;
    delete d.dataMatrixDetector;
    delete d.dataMatrixState;
    delete d.suggestedRegion;
    delete d.focusRegion;
    delete d.moduleVoter;
}

}  // namespace

// Every reader asked for is made, or the detector is not (a reader missing
// for want of memory would silently read nothing); a throw leaves none behind.
BarcodeDetector::BarcodeDetector(uint32_t mode, uint32_t target) : codeTransform(1, 1), mode(mode), target(target) {
    try {
        const bool decoders = (mode & BarcodeModeNoDecoders) == 0;
        const uint8_t eanFlag = (target & BarcodeTargetEANFlag) ? 1 : 0;
        // Made whatever the target, even for linear codes alone, because it also holds the symbol
        // of the other code types.
        if (decoders) qrDecoder = new QRDecoder;
        if (target & BarcodeTargetQR) {
            qrPatterns = new QRPatternsDetector;
            if (decoders) moduleVoter = new ModuleVoteAccumulator;
        }
        if (target & BarcodeTargetMicroQR) {
            microQrPatterns = new MicroQRPatternsDetector;
            if (decoders) microQrDecoder = new MicroQRDecoder;
        }
        if (target & BarcodeTargetLinear) {
            if (target & BarcodeTargetRecognizer)
                linearDetector = new LinearCodeRecognizer(eanFlag, 1);
            else
                linearDetector = new LinearCodeDetector(eanFlag);
        }
        if (target & BarcodeTargetDataMatrix) {
            dataMatrixDetector = new DataMatrixDetector;
            if (decoders) dataMatrixState = new DataMatrixDecoder;
        }
        suggestedRegion = new RegionOfInterest;
        focusRegion = new RegionOfInterest;
        // The steps come last because they take the finished readers by reference. The decoder and
        // voter go in as pointers, which are null when decoding is off.
        if (qrPatterns) qrStep.reset(new QrStep(*qrPatterns, qrDecoder, moduleVoter));
        if (microQrPatterns) microQrStep.reset(new MicroQrStep(*microQrPatterns, microQrDecoder));
        if (dataMatrixDetector) dataMatrixStep.reset(new DataMatrixStep(*dataMatrixDetector, dataMatrixState));
        if (linearDetector) linearStep.reset(new LinearStep(*linearDetector));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the raw pointers
        // have to be released here.
        deleteReaders(*this);
        throw;
    }
}

BarcodeDetector::~BarcodeDetector() { deleteReaders(*this); }

bool BarcodeDetector::setScale(float value) {
    // NaN is no span either: it restores the default like a value below 0.001.
    minSpan = !(value >= 0.001f) ? kDefaultMinSpan : value;
    return true;
}

int32_t BarcodeDetector::detect(Frame& frame, int32_t budget) {
    (void)budget;
    if (!frame.image) {
        // Render the last decoded QR symbol for a caller that sent no image.
        if (qrDecoder && qrDecoder->getType() == kBarcodeQR && qrDecoder->getVersion() >= 1 &&
            qrDecoder->getVersion() <= 40) {
            // Version 1 gives 21 modules and 84 pixels a side; version 40 gives 177 and 708, which
            // fits the 16-bit image size.
            const int side = 4 * qrDecoder->getVersion() + 17;
            const int pixels = kRenderedModulePixels * side;
            ImagePtr rendered = createImage(nullptr, uint16_t(pixels), uint16_t(pixels), media::FORMAT_GRAY8);
            uint8_t* out = rendered ? rendered->mutableData() : nullptr;
            if (out) {
                // Integer division repeats each module over a 4 x 4 block: pixel x = 5, y = 9
                // reads column 1 of matrix row 2.
                for (int y = 0; y < pixels; ++y)
                    for (int x = 0; x < pixels; ++x)
                        out[size_t(y) * pixels + x] =
                            qrDecoder->workMatrix[(y / kRenderedModulePixels) * QRDecoder::kQrStride +
                                                  x / kRenderedModulePixels]
                                ? 255
                                : 0;
                frame.setImage(rendered);
            }
        }
        return 0;
    }
    // Held for the whole call. The region search reads the first width x
    // height bytes as the gray image: a frame without such a plane is searched
    // in its gray conversion (same size, same coordinates).
    ImagePtr image = frame.image;
    // The conversion stays local; frame.image keeps the caller's format.
    if (!formatHasClass(media::CLASS_GRAY_PLANE, image->format())) {
        image = image->converted(media::FORMAT_GRAY8);
        if (!image || !image->data()) return kBarcodeNoRegionRead;
    }
    if (focusRegion) focusRegion->projectToCamera(frame.camera);
    if (suggestedRegion) suggestedRegion->projectToCamera(frame.camera);
    focalFactor = frame.camera.focalFactor();
    // Cleared on each call so that a prefix from an earlier frame cannot linger.
    debugPrefix.clear();
    if (mode & BarcodeModeDebugDumps) {
        debugPrefix = frame.name();
        if (debugPrefix.empty()) debugPrefix = "./";
    }
    const int32_t result = detectFeatures(*image, frame.objectEntries());
    if (result == 0) setCornerKeypoints(frame.keypoints, frame.referenceObject);
    FrameCodeRead& read = frame.codeRead;
    read.present = true;
    read.decoding = qrDecoder != nullptr;
    // Without a decoder the content fields keep what the frame held; read.decoding tells the
    // consumer whether to use them.
    if (qrDecoder) {
        read.type = qrDecoder->getType();
        read.version = qrDecoder->getVersion();
        read.errorCorrection = qrDecoder->getErrorCorrection();
        read.text = qrDecoder->text();
    }
    std::copy(detectionLine, detectionLine + 4, read.scanline);
    read.hasCorners = result == 0;
    if (read.hasCorners) {
        // Pixel-centre corners to centred units: the camera's principal point
        // is the pixel (width / 2, height / 2).
        const float w = float(image->width()), h = float(image->height()), s = w > h ? w : h;
        // Both axes are divided by the longer side, which keeps the code's proportions. In a 640 x
        // 480 image, corner (480, 240) becomes (0.25, 0).
        for (int k = 0; k < 4; ++k) {
            read.corners[2 * k] = (codeQuad.x[k] - 0.5f * w) / s;
            read.corners[2 * k + 1] = (codeQuad.y[k] - 0.5f * h) / s;
        }
    }
    return result;
}

void BarcodeDetector::setCornerKeypoints(std::vector<Keypoint>& keypoints, int32_t id) {
    // Replaces whatever keypoints the frame had.
    keypoints.resize(4);
    Keypoint corner;
    corner.object = id;
    corner.descriptor = nullptr;
    for (int k = 0; k < 4; ++k) {
        keypoints[k] = corner;
        // Adding a half before truncating rounds to the nearest pixel: 10.6 becomes 11.1, then 11.
        keypoints[k].x = truncateToInt16(codeQuad.x[k] + 0.5f);
        keypoints[k].y = truncateToInt16(codeQuad.y[k] + 0.5f);
        // Numbers start at 1 because the localizing map skips 0 and pairs each number with its
        // model corner.
        keypoints[k].number = uint16_t(k + 1);
    }
}

void BarcodeDetector::updateSuggestedROI(const Image& image) {
    if (suggestedRegion) suggestRegionFromQuad(*suggestedRegion, image, codeQuad, focalFactor);
}
