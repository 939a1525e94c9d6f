// The feature-detector module of the barcode chain: searches each frame for
// one barcode (QR, Micro QR, DataMatrix, linear) and, when it reads one,
// leaves the code's four corners as the frame's keypoints (numbered 1 to 4)
// and the decoded content on the frame (Frame::codeRead), where the barcode
// localizing map picks them up; the content is also kept in its symbol
// object (qrDecoder). The mode word and the target mask, fixed at
// construction, choose the readers, decoding and debug files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FeatureDetector.h"
#include "Frame.h"
#include "Keypoint.h"
#include "ReaderStep.h"
#include "RegionOfInterest.h"
#include "qor/Matrix3x3.h"
#include "qor/Rect16.h"
#include "qor/containers.h"

class DataMatrixDecoder;
class DataMatrixDetector;
class DataMatrixStep;
class Image;
class LinearCodeDetector;
class LinearStep;
class MicroQrStep;
class QrStep;
class MicroQRDecoder;
class MicroQRPatternsDetector;
class ModuleVoteAccumulator;
class QRDecoder;
class QRPatternsDetector;

// Mode bits read by the detector; the low bits belong to the recognizer's
// mode and pass through unread.
enum BarcodeDetectionMode : uint32_t {
    // No QR, Micro QR or DataMatrix decoder and no module voter: a code that
    // is aligned or fitted counts as found without decoding.
    BarcodeModeNoDecoders = 0x100,
    // Debug files under the frame's name (or "./") as prefix.
    BarcodeModeDebugDumps = 0x200,
    // The QR alignment also fits two-dimensional polynomial warps.
    BarcodeModePolynomialWarp = 0x400,
};
// The largest mode the configuration builder accepts.
constexpr uint32_t kBarcodeModeLimit = 0x702;

// Target mask.
enum BarcodeDetectionTarget : uint32_t {
    BarcodeTargetLinear = 1,       // EAN, UPC, Code 128, Code 39, Code 93, Interleaved 2 of 5
    BarcodeTargetQR = 2,
    BarcodeTargetMicroQR = 4,
    BarcodeTargetEANFlag = 8,      // the flag argument of the linear reader
    BarcodeTargetRecognizer = 16,  // the template LinearCodeRecognizer instead of LinearCodeDetector
    BarcodeTargetDataMatrix = 32,
};
// The largest target the configuration builder accepts, and what it makes of 0.
constexpr uint32_t kBarcodeTargetLimit = 0x3F;
constexpr uint32_t kBarcodeTargetDefault = 0x2F;

class BarcodeDetector : public FeatureDetector {
public:
    static constexpr float kDefaultMinSpan = 40.0f;

    // Creates the readers that the mode and target ask for (see the fields),
    // both region records (cleared) and an empty state.
    BarcodeDetector(uint32_t mode, uint32_t target);
    ~BarcodeDetector() override;

    // Frame without image: when the symbol holds a decoded QR code, attaches
    // its rendering (4 x 4 pixels a module, 255 light) as the frame's image;
    // answers 0 without keypoints. Otherwise re-projects both regions to the
    // frame's camera, keeps its focal factor, sets the debug prefix and runs
    // the detection pass on the frame's gray plane (its gray conversion when
    // the format has none); on 0 the frame's keypoints become the code's four
    // corners (object = the frame's referenceObject), otherwise they are left
    // as they were. Either way the frame's codeRead gets the symbol's content
    // and the last scan line. The budget is not used.
    int32_t detect(Frame& frame, int32_t budget) override;
    const char* name() const override { return "Barcode detector"; }
    // The region suggested for the next frames.
    RegionOfInterest* regionOfInterest() override { return suggestedRegion; }
    // The region the search is limited to (the engine's "FocusROI").
    RegionOfInterest* activeRegion() override { return focusRegion; }

    // minSpan = value, or 40 when value < 0.001. True.
    bool setScale(float value);

    // The detection pass over the image with the frame's object table:
    // candidate regions, then the QR, Micro QR, DataMatrix and linear reader
    // steps. 0 when a code was found (codeQuad holds its corners), else a
    // non-zero status, kBarcodeNoRegionRead when no candidate region was
    // read. codeQuad, codeTransform, detectionLine and the symbol are filled
    // from lastRead on return.
    int32_t detectFeatures(Image& image, FrameObjectEntry* objectEntries);

    // suggestedRegion from codeQuad: the pixel bounding box grown by one
    // pixel and clamped to the image, and the normalised box, centred on the
    // image and divided by max(width, height) and by the focal factor of the
    // last detect (1 when that camera had none): camera-plane coordinates,
    // which the region re-projects through the next frame's camera.
    void updateSuggestedROI(const Image& image);
    // Exactly four keypoints: corner k of codeQuad at trunc(x + 0.5),
    // trunc(y + 0.5), number k + 1, object id.
    void setCornerKeypoints(std::vector<Keypoint>& keypoints, int32_t id);

    // Owned readers; null when the mode and target leave them out.
    QRDecoder* qrDecoder = nullptr;  // also the symbol of every code type; null with BarcodeModeNoDecoders
    QRPatternsDetector* qrPatterns = nullptr;              // BarcodeTargetQR
    MicroQRDecoder* microQrDecoder = nullptr;              // BarcodeTargetMicroQR, decoders on
    MicroQRPatternsDetector* microQrPatterns = nullptr;    // BarcodeTargetMicroQR
    LinearCodeDetector* linearDetector = nullptr;          // BarcodeTargetLinear
    DataMatrixDetector* dataMatrixDetector = nullptr;  // BarcodeTargetDataMatrix
    DataMatrixDecoder* dataMatrixState = nullptr;  // BarcodeTargetDataMatrix, decoders on
    RegionOfInterest* suggestedRegion = nullptr;
    RegionOfInterest* focusRegion = nullptr;
    ModuleVoteAccumulator* moduleVoter = nullptr;  // BarcodeTargetQR, decoders on
    // The reader steps over those readers; null where the reader is.
    std::unique_ptr<QrStep> qrStep;
    std::unique_ptr<MicroQrStep> microQrStep;
    std::unique_ptr<DataMatrixStep> dataMatrixStep;
    std::unique_ptr<LinearStep> linearStep;

    // What the reader steps left: the last alignment, scan line and content.
    CodeRead lastRead;
    // Binarised crop of the region under study.
    qor::matrix<uint8_t> binarized;
    // Corners, in frame pixels, of the last code aligned or fitted.
    Quad codeQuad;
    // Projective transform of the last QR or Micro QR code (1 x 1).
    qor::matrix<Matrix3x3> codeTransform;
    uint32_t mode;
    uint32_t target;
    // Prefix of every debug file; empty = no debug files.
    std::string debugPrefix;
    // Scan line of the last linear code: x0, y0, x1, y1, centred on the frame
    // and divided by max(width, height).
    float detectionLine[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Minimum span of a code in pixels.
    float minSpan = kDefaultMinSpan;
    // Focal factor of the camera of the last detect.
    float focalFactor = 1.0f;
    // Set while more than one object may be followed: the search leaves the
    // followed objects out by painting their outlines over (see maskFollowed)
    // rather than by leaving out the regions that hold them.
    bool searchBesideFollowed = false;

private:
    // The region search of detectFeatures: the status, read holding the read.
    int32_t searchRegions(Image& image, FrameObjectEntry* objectEntries, CodeRead& read);
    // The region loop: each region through the reader steps, in order, until
    // a code is read that is not mostly an object already tracked (0);
    // otherwise the status of the last read tried.
    // With followedMasked (the followed objects painted over), regions that
    // hold followed objects are read as well.
    int32_t readRegions(Image& image, FrameObjectEntry* objectEntries, const Rect16& searchRect,
                        qor::vector<CandidateRegion>& regions, CodeRead& read, bool followedMasked = false);
    // A copy of the gray image with the outlines of the objects of the
    // entries painted over (each grown by a fifth, in the gray of its sides);
    // null when there is none or the image is not gray.
    ImagePtr maskFollowed(const Image& image, const FrameObjectEntry* objectEntries) const;
};
