#include "SubProcessor.h"

#include <cstring>

#include "FeatureDescriptor.h"
#include "FeatureDetector.h"
#include "LocalizingMap.h"
#include "MotionModel.h"
#include "ObjectDatabase.h"
#include "ObjectDescriptor.h"
#include "RegionOfInterest.h"
#include "pemru2/src/LocalizerParamNames.h"
#include "qor/Logger.h"

namespace {

const char kSource[] = "jni/../../src/SubProcessor";

void retainMap(LocalizingMap* map) {
    if (map) map->retain();
}

void releaseMap(LocalizingMap*& map) {
    LocalizingMap* old = map;
    map = nullptr;
    if (old) LocalizingMap::release(old);
}

void releaseDatabase(ObjectDatabase*& database) {
    ObjectDatabase* old = database;
    database = nullptr;
    if (old) ObjectDatabase::release(old);
}

// The names of the 26 parameters by id; names shared with the Localizer come
// from its table (by Localizer id), the others are the sub-processor's own.
struct ParamName {
    int32_t localizerId;   // 0: not a Localizer name
    const char* ownName;   // used when localizerId is 0
};

const ParamName kParamNames[SubProcessor::kParamCount + 1] = {
    {0, nullptr},
    {21, nullptr},                     // maxObjectsNumber
    {11, nullptr},                     // UseGravitySensor
    {18, nullptr},                     // UsePatchTracking
    {10, nullptr},                     // UsePlaneLocalization
    {12, nullptr},                     // RelocFramesNumber
    {26, nullptr},                     // NumberOfPoints
    {29, nullptr},                     // CoordsOfPoints
    {32, nullptr},                     // PolygonsCount
    {33, nullptr},                     // PolygonId
    {34, nullptr},                     // PolygonSize
    {35, nullptr},                     // PolygonVertices
    {5, nullptr},                      // LostFramesCount
    {6, nullptr},                      // DetectedSize
    {7, nullptr},                      // Detected
    {8, nullptr},                      // TrackedSize
    {9, nullptr},                      // Tracked
    {0, "RecognizedByContours"},
    {39, nullptr},                     // UseTracker
    {40, nullptr},                     // queryTopSize
    {41, nullptr},                     // LocalizerName
    {42, nullptr},                     // queryTimeOut
    {46, nullptr},                     // TargetPosition
    {0, "BarcodeDetectionMode"},
    {0, "BarcodeDetectionTarget"},
    {0, nullptr},                      // Annotation (kParamAnnotation)
    {0, nullptr},                      // MinObjectSpan (kParamMinObjectSpan)
};

const char* paramName(uint32_t id) {
    if (id == SubProcessor::kAnnotation) return kParamAnnotation;
    if (id == SubProcessor::kMinObjectSpan) return kParamMinObjectSpan;
    const ParamName& p = kParamNames[id];
    return p.localizerId ? kLocalizerParamNames[p.localizerId] : p.ownName;
}

}  // namespace

SubProcessor::SubProcessor() {
    StringTrie::init(parameterNames);
    for (uint32_t id = 1; id <= kParamCount; ++id) StringTrie::set(parameterNames, paramName(id), id);
    settings.setIntAt("", "", "maxObjectsNumber", 1);
}

SubProcessor::~SubProcessor() {
    objects.targets.clear();
    objects.motionModel = nullptr;
    if (tracker) tracker->releaseFrame();
    if (patchTracker) patchTracker->releaseFrame();
    StringTrie::release(parameterNames);
    delete motionModel;
    motionModel = nullptr;
    delete baseSettings;
    baseSettings = nullptr;
    releaseMap(localizer);
    releaseMap(tracker);
    releaseMap(patchTracker);
    releaseMap(localizerModule);
    releaseMap(trackerModule);
    releaseMap(patchTrackerModule);
    releaseDatabase(localizerDatabase);
    releaseDatabase(trackerDatabase);
}

void SubProcessor::setModuleKind(const char* modeName) {
    name_ = modeName ? modeName : "";
    const std::string& n = name_;
    markersKind = n == "Markers";
    barcodeKind = n == "Barcode";
    planarObjectsKind = n == "PlanarObjsLTE" || n == "Buildings";
    objects3DKind = n == "Objects3D";
    planarSceneKind = n == "PlanarScene" || n == "Text" || n == "AltitudeMapProvider" ||
                      n == "ReconstructionProcessorPlanarScene" || n == "MovingTarget";
    scene3DKind = n == "3DScene" || n == "ReconstructionProcessor3DScene";
    rectangleKind = n == "Rectangle";
}

bool SubProcessor::setParam(const char*, int32_t) { return false; }
bool SubProcessor::setParam(const char*, const void*) { return false; }
bool SubProcessor::getParam(const char*, int32_t*) { return false; }
bool SubProcessor::getParam(const char*, void*, size_t) { return false; }
bool SubProcessor::localizerName(char*, size_t) { return false; }

void SubProcessor::pushSettings(SettingsStack& stack) {
    if (baseSettings) stack.push(baseSettings);
    if (!settings.empty()) stack.push(&settings);
}

void SubProcessor::restart() { restartPending = 0; }

int32_t SubProcessor::processFrame(const ImagePtr&, int32_t, TrackedObjectList&) {
    if (restartPending) restart();
    return 0;
}

void SubProcessor::setLocalizer(LocalizingMap* module) {
    if (module == localizerModule) return;
    retainMap(module);
    releaseMap(localizerModule);
    localizerModule = module;
    restartPending = 1;
}

void SubProcessor::setTracker(LocalizingMap* module) {
    if (module == trackerModule) return;
    retainMap(module);
    releaseMap(trackerModule);
    trackerModule = module;
    restartPending = 1;
}

void SubProcessor::setPatchTracker(LocalizingMap* module) {
    if (module == patchTrackerModule) return;
    retainMap(module);
    releaseMap(patchTrackerModule);
    patchTrackerModule = module;
    restartPending = 1;
}

void SubProcessor::setMotionModel(MotionModel* model) {
    if (model != motionModel) delete motionModel;
    motionModel = model;
}

void SubProcessor::releaseFrames() {
    objects.targets.clear();
    if (tracker) tracker->releaseFrame();
    if (patchTracker) patchTracker->releaseFrame();
}

bool SubProcessor::removeObject(int32_t) { return false; }

bool SubProcessor::setFrameMotion(uint8_t quality, const float*) {
    previousFrameQuality = frameQuality;
    frameQuality = quality;
    return false;
}

static void wholeView(float out[4]) {
    out[0] = out[1] = -0.5f;
    out[2] = out[3] = 0.5f;
}

bool SubProcessor::suggestedROI(float out[4]) {
    if (out) wholeView(out);
    return false;
}

bool SubProcessor::focusROI(float out[4]) {
    if (out) wholeView(out);
    return false;
}

bool SubProcessor::setFocusROI(float, float, float, float) { return false; }

void SubProcessor::collectMatchSegments(Frame*) {}
void SubProcessor::collectKeypointSegments(Frame*) {}
void SubProcessor::addFrameTarget() {}
void SubProcessor::updatePlaneLocalizer(Frame*) {}
