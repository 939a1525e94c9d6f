// The parameter names of the Localizer and their ids, shared by the
// recognizer's interface (pemru2/src) and the sub-processor. The ids and names
// are part of the interface and never change.
//
// QUEL_LOCALIZER_PARAMS is the one list of them: X(id, constant, name) for
// ids 1..66 in order. The constants of localizer_param and the entries of
// kLocalizerParamNames are both made from it.
#pragma once

#include <cstdint>

// To add a parameter, append it with the next id, 67, and raise kLocalizerParamCount to match; the
// static assertions beside the table reject a gap, a swap or a wrong count. Every line but the
// last needs its trailing backslash, and a // comment inside the list would swallow the entries
// after it. The name strings are not uniform and can't be derived from the constants: id 1 keeps
// its leading k, id 21 starts in lower case, and ids 61 and 62 start with a digit, which a C++
// identifier can't do.
#define QUEL_LOCALIZER_PARAMS(X)                             \
    X(1, kSelectedModule, "kSelectedModule")                 \
    X(2, kModulesCount, "ModulesCount")                      \
    X(3, kActiveModule, "ActiveModule")                      \
    X(4, kRestartModule, "RestartModule")                    \
    X(5, kLostFramesCount, "LostFramesCount")                \
    X(6, kDetectedSize, "DetectedSize")                      \
    X(7, kDetected, "Detected")                              \
    X(8, kTrackedSize, "TrackedSize")                        \
    X(9, kTracked, "Tracked")                                \
    X(10, kUsePlaneLocalization, "UsePlaneLocalization")     \
    X(11, kUseGravitySensor, "UseGravitySensor")             \
    X(12, kRelocFramesNumber, "RelocFramesNumber")           \
    X(13, kUseSmoothPose, "UseSmoothPose")                   \
    X(14, kCameraFOV, "CameraFOV")                           \
    X(15, kCalibrationMatrix, "CalibrationMatrix")           \
    X(16, kConfigPath, "ConfigPath")                         \
    X(17, kSelectMode, "SelectMode")                         \
    X(18, kUsePatchTracking, "UsePatchTracking")             \
    X(19, kFocusROI, "FocusROI")                             \
    X(20, kSuggestedROI, "SuggestedROI")                     \
    X(21, kMaxObjectsNumber, "maxObjectsNumber")             \
    X(22, kConfig, "Config")                                 \
    X(23, kViewShift, "ViewShift")                           \
    X(24, kDetectImageBlur, "DetectImageBlur")               \
    X(25, kImageBlur, "ImageBlur")                           \
    X(26, kNumberOfPoints, "NumberOfPoints")                 \
    X(27, kNumberOfVisiblePoints, "NumberOfVisiblePoints")   \
    X(28, kNumberOfInliers, "NumberOfInliers")               \
    X(29, kCoordsOfPoints, "CoordsOfPoints")                 \
    X(30, kCoordsOfVisiblePoints, "CoordsOfVisiblePoints")   \
    X(31, kCoordsOfInliers, "CoordsOfInliers")               \
    X(32, kPolygonsCount, "PolygonsCount")                   \
    X(33, kPolygonId, "PolygonId")                           \
    X(34, kPolygonSize, "PolygonSize")                       \
    X(35, kPolygonVertices, "PolygonVertices")               \
    X(36, kEraseFrame, "EraseFrame")                         \
    X(37, kEraseFrameByType, "EraseFrameByType")             \
    X(38, kObjectsCount, "ObjectsCount")                     \
    X(39, kUseTracker, "UseTracker")                         \
    X(40, kQueryTopSize, "queryTopSize")                     \
    X(41, kLocalizerName, "LocalizerName")                   \
    X(42, kQueryTimeOut, "queryTimeOut")                     \
    X(43, kUseAutoselect, "useAutoselect")                   \
    X(44, kUseContourDetector, "useContourDetector")         \
    X(45, kLockTextContent, "lockTextContent")               \
    X(46, kTargetPosition, "TargetPosition")                 \
    X(47, kModuleName, "ModuleName")                         \
    X(48, kModuleIndex, "ModuleIndex")                       \
    X(49, kTypeId, "TypeId")                                 \
    X(50, kReliability, "Reliability")                       \
    X(51, kPose, "Pose")                                     \
    X(52, kAspect, "Aspect")                                 \
    X(53, kGestureType, "GestureType")                       \
    X(54, kFingertipPos, "FingertipPos")                     \
    X(55, kGesturePos, "GesturePos")                         \
    X(56, kHandContour, "HandContour")                       \
    X(57, kHandContourLength, "HandContourLength")           \
    X(58, kHandCenter, "HandCenter")                         \
    X(59, kPolyhedronEdgesSize, "PolyhedronEdgesSize")       \
    X(60, kPolyhedronEdges, "PolyhedronEdges")               \
    X(61, kSurfaceTrianglesCount, "3DSurfaceTrianglesCount") \
    X(62, kSurfaceTriangles, "3DSurfaceTriangles")           \
    X(63, kMinWidth, "MinWidth")                             \
    X(64, kMinHeight, "MinHeight")                           \
    X(65, kMaxWidth, "MaxWidth")                             \
    X(66, kMaxHeight, "MaxHeight")

namespace localizer_param {

// The enumerators are unscoped, so they convert to integers without a cast and can index
// kLocalizerParamNames directly: localizer_param::kPose is 51 and entry 51 is "Pose". The
// namespace keeps short constants such as kConfig and kDetected out of the global scope of each
// file that includes this header.
enum Id : uint32_t {
// Uses the id and the constant and ignores the name. The helper macro is undefined again after the
// expansion, so it does not leak to includers; the list macro stays defined because the table is
// built from it too.
#define QUEL_LOCALIZER_PARAM_ID(id, constant, name) constant = id,
    QUEL_LOCALIZER_PARAMS(QUEL_LOCALIZER_PARAM_ID)
#undef QUEL_LOCALIZER_PARAM_ID
};

}  // namespace localizer_param

// Written by hand and checked against the list when the table is compiled. It is also the highest
// id, so valid ids run from 1 to 66 inclusive and the table has 67 entries. A loop over the names
// starts at 1 and includes the count itself.
constexpr int kLocalizerParamCount = 66;

// Indexed by id; entry 0 is null.
extern const char* const kLocalizerParamNames[kLocalizerParamCount + 1];

// Names that the recognizer sets and that only the sub-processor knows.
extern const char* const kParamAnnotation;     // "Annotation"
// Has no id, so it can't be reached through the enum or the table, only through this pointer or
// its text.
extern const char* const kParamMinObjectSpan;  // "MinObjectSpan"

// Parameters of a tracked barcode's description, read by name.
extern const char* const kParamBarcodeText;        // "BarcodeText"
// Like the other names of this group it is missing from the numbered list, so a lookup depends on
// the exact spelling.
extern const char* const kParamDetectionLine;      // "DetectionLine"
extern const char* const kParamQRVersion;          // "QRVersion"
extern const char* const kParamQRErrorCorrection;  // "QRErrorCorrection"
extern const char* const kParamBarcodeType;        // "BarcodeType"
extern const char* const kParamOutlineCorners;     // "OutlineCorners"
