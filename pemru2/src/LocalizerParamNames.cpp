/*
 * Defines the name table that turns a parameter name into its id, and the names that are used only
 * as text. The header must be included here: its extern declarations give these constants external
 * linkage, which a const at namespace scope otherwise lacks.
 */
#include "LocalizerParamNames.h"

// The position is the id, so a name inserted in the middle shifts all later ids. A missing name
// still compiles and leaves a null entry at the end; one too many does not compile.
const char* const kLocalizerParamNames[kLocalizerParamCount + 1] = {
    nullptr,
    "kSelectedModule", "ModulesCount", "ActiveModule", "RestartModule", "LostFramesCount", "DetectedSize",
    "Detected", "TrackedSize", "Tracked", "UsePlaneLocalization", "UseGravitySensor", "RelocFramesNumber",
    "UseSmoothPose", "CameraFOV", "CalibrationMatrix", "ConfigPath", "SelectMode", "UsePatchTracking",
    "FocusROI", "SuggestedROI", "maxObjectsNumber", "Config", "ViewShift", "DetectImageBlur",
    "ImageBlur", "NumberOfPoints", "NumberOfVisiblePoints", "NumberOfInliers", "CoordsOfPoints",
    "CoordsOfVisiblePoints", "CoordsOfInliers", "PolygonsCount", "PolygonId", "PolygonSize",
    "PolygonVertices", "EraseFrame", "EraseFrameByType", "ObjectsCount", "UseTracker", "queryTopSize",
    "LocalizerName", "queryTimeOut", "useAutoselect", "useContourDetector", "lockTextContent",
    "TargetPosition", "ModuleName", "ModuleIndex", "TypeId", "Reliability", "Pose", "Aspect",
    "GestureType", "FingertipPos", "GesturePos", "HandContour", "HandContourLength", "HandCenter",
    "PolyhedronEdgesSize", "PolyhedronEdges", "3DSurfaceTrianglesCount", "3DSurfaceTriangles", "MinWidth",
    "MinHeight", "MaxWidth", "MaxHeight",
};

// Not in the table above, so these names have no parameter id.
const char* const kParamAnnotation = "Annotation";
const char* const kParamMinObjectSpan = "MinObjectSpan";

const char* const kParamBarcodeText = "BarcodeText";
const char* const kParamDetectionLine = "DetectionLine";
const char* const kParamQRVersion = "QRVersion";
const char* const kParamQRErrorCorrection = "QRErrorCorrection";
const char* const kParamBarcodeType = "BarcodeType";
