#include "DefaultBarcodeConfig.h"

// [Barcode] names the module sections of the mode; [BarcodeDetector]
// "BarcodeDetectionMode" is replaced by every recognizer's own mode, and the
// recognizer adds "BarcodeDetectionTarget". "barcodeMode" is read by nothing.
// The patch tracker follows the keypoints of the detector its section names
// (the chain builder makes it from that section, "step" included), each frame
// against the decoder's rendering of the code ("frameToFrame = 0": its error
// does not add up from frame to frame).
const char* const defaultBarcodeConfig =
    "[Barcode]\n"
    "barcodeMode = 1\n"
    "useMotionModel = 0\n"
    "motionModelParameters = 0.8 0.7 0.5\n"
    "Localizer = LocalizerBarcode\n"
    "Tracker = TrackerBarcode\n"
    "PatchTracker = PatchTrackerBarcode\n"
    "[LocalizerBarcode]\n"
    "name = BarcodeLocalizingMap\n"
    "Detector = BarcodeDetector\n"
    "[TrackerBarcode]\n"
    "name = MultiTrack\n"
    "Detector = PyramidFAST\n"
    "Descriptor = ChainPyramidBRIEF\n"
    "pyramidLevels = 4\n"
    "topLevelWidth = 400\n"
    "layers = 2\n"
    "useGrid = 48\n"
    "minInliersToLocalize = 6\n"
    "[PatchTrackerBarcode]\n"
    "name = PatchTracker\n"
    "patchCompareMethod = NCC\n"
    "useAffineApproximation = 0\n"
    "frameToFrame = 0\n"
    "Detector = ChessNodesFeatureDistributor\n"
    "step = 4\n"
    "[BarcodeDetector]\n"
    "name = BarcodeDetector\n"
    "BarcodeDetectionMode = 7\n";
