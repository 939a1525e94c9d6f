/*
 * Runs one sub-processor's frame loop as a small state machine: processFrame gathers the shared
 * targets of its own ownerIndex into the view `objects`, and state 'L' searches with the localizer
 * while state 'T' follows with the patch tracker and then the tracker. finishFrame afterwards
 * accepts or drops the measurements, counts lost frames and picks the state of the next frame.
 * Setters place modules in waiting slots (localizerModule, trackerModule, patchTrackerModule) and
 * raise restartPending; restart then moves them into the live slots before the next frame is
 * handled. Both kinds of slot hold counted references, while the target pointers in the view are
 * borrowed from the shared list. currentTarget, passedOver_ and patchViewTarget_ are indices into
 * that view, so they rely on the order of this owner's targets staying the same between frames.
 */
#include "SubProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "BarcodeDescriptor.h"
#include "BarcodeDetector.h"
#include "FeatureDescriptor.h"
#include "FeatureDetector.h"
#include "FollowedOutlineFit.h"
#include "KeyframeScores.h"
#include "LocalizerParamNames.h"
#include "LocalizingMap.h"
#include "MotionModel.h"
#include "ObjectDatabase.h"
#include "ObjectDescriptor.h"
#include "PatchTracker.h"
#include "RegionOfInterest.h"
#include "qor/Logger.h"
#include "qor/Surface.h"
#include "qor/numeric.h"

namespace {

const char kSource[] = "jni/../../src/SubProcessor";

// The barcode chain's patch matches of a single followed code: at least
// 0.85 correlated with the code's rendering.
constexpr double kBarcodeNccAccepted = 0.15;
// Its coarse search radius, pixels of the pass base: 16 frame pixels at
// 640 x 480 (the general 12 reaches 24), what a hand-held camera moves
// between frames; the coarse search is most of a followed frame's time.
constexpr int32_t kBarcodeCoarseRadius = 8;

void retainMap(LocalizingMap* map) {
    if (map) map->retain();
}

// The slot is cleared before the reference is dropped, so it never names a map that the release
// may have destroyed, and a second call on the same slot does nothing.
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
    uint32_t localizerId;  // 0: not a Localizer name
    const char* ownName;   // used when localizerId is 0
};

// The position in this table is the parameter id, so a new row must be placed where the enum of
// SubProcessor puts it. Row 0 is a filler, because id 0 means "not found" in lookUp; for example
// "RecognizedByContours" is row 17. The last two rows carry no name and paramName answers those
// ids before it reads the table.
const ParamName kParamNames[SubProcessor::kParamCount + 1] = {
    {0, nullptr},
    {localizer_param::kMaxObjectsNumber, nullptr},
    {localizer_param::kUseGravitySensor, nullptr},
    {localizer_param::kUsePatchTracking, nullptr},
    {localizer_param::kUsePlaneLocalization, nullptr},
    {localizer_param::kRelocFramesNumber, nullptr},
    {localizer_param::kNumberOfPoints, nullptr},
    {localizer_param::kCoordsOfPoints, nullptr},
    {localizer_param::kPolygonsCount, nullptr},
    {localizer_param::kPolygonId, nullptr},
    {localizer_param::kPolygonSize, nullptr},
    {localizer_param::kPolygonVertices, nullptr},
    {localizer_param::kLostFramesCount, nullptr},
    {localizer_param::kDetectedSize, nullptr},
    {localizer_param::kDetected, nullptr},
    {localizer_param::kTrackedSize, nullptr},
    {localizer_param::kTracked, nullptr},
    {0, "RecognizedByContours"},
    {localizer_param::kUseTracker, nullptr},
    {localizer_param::kQueryTopSize, nullptr},
    {localizer_param::kLocalizerName, nullptr},
    {localizer_param::kQueryTimeOut, nullptr},
    {localizer_param::kTargetPosition, nullptr},
    {0, "BarcodeDetectionMode"},
    {0, "BarcodeDetectionTarget"},
    {0, nullptr},  // Annotation (kParamAnnotation)
    {0, nullptr},  // MinObjectSpan (kParamMinObjectSpan)
};

// Expects an id from 1 to kParamCount; there is no range check. The two ids with constants of
// their own have to be answered first, since their rows would yield a null name.
const char* paramName(uint32_t id) {
    if (id == SubProcessor::kAnnotation) return kParamAnnotation;
    if (id == SubProcessor::kMinObjectSpan) return kParamMinObjectSpan;
    const ParamName& p = kParamNames[id];
    return p.localizerId ? kLocalizerParamNames[p.localizerId] : p.ownName;
}

}  // namespace

SubProcessor::SubProcessor() {
    StringTrie::init(parameterNames);
    // Every parameter name or no processor (a missing name would refuse its
    // parameter for good); a throw releases the names.
    try {
        for (uint32_t id = 1; id <= kParamCount; ++id)
            if (!StringTrie::set(parameterNames, paramName(id), id)) throw std::bad_alloc();
        // Starts the stored setting at one object; setParam rewrites it together with the member
        // maxObjectsNumber when the number changes.
        settings.setIntAt("", "", "maxObjectsNumber", 1);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the names entered
        // so far have to be released here before the exception travels on.
        StringTrie::release(parameterNames);
        throw;
    }
}

// The target pointers and the motion model of the view are borrowed, so they are dropped before
// the view itself is destroyed. The trackers let go of their frames while their maps still exist,
// and the databases are released after the maps that were attached to them. motionModel and
// baseSettings are owned outright and deleted.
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

// Turns the mode name into the kind flags that the rest of the class branches on. The comparison
// is exact, so an unknown or null name leaves every flag false. restart reads the flags to pick
// the first state, and this call does not request a restart itself. The name is kept as well,
// because "MovingTarget" is told apart from the other planar scenes later on.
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

// ---- helpers --------------------------------------------------------------------------

namespace {

// Ends the following of a target without taking it out of its list: owner, id, pose and
// descriptions stay, and so do the indices of the targets around it.
void resetTarget(TrackedTarget& t) {
    t.active = 0;
    t.status = 0;
    t.score = 0.0f;
    t.measuredScore = 0.0f;
}

// The detector has two regions: this one, in camera-plane coordinates, is the hint that
// suggestedROI reports and setFrameMotion shifts; the one of focusRegion is in pixels and is set
// by the caller. Null without a map, a detector or a region, which the callers have to expect.
RegionOfInterest* suggestedRegion(LocalizingMap* map) {
    return map && map->detector ? map->detector->regionOfInterest() : nullptr;
}

RegionOfInterest* focusRegion(LocalizingMap* map) {
    return map && map->detector ? map->detector->activeRegion() : nullptr;
}

void invalidate(RegionOfInterest* region) {
    if (region) region->valid = 0;
}

// The order is x0, y0, x1, y1 with the origin in the middle of the view, the same layout that
// suggestedROI and focusROI fill in.
void wholeView(float out[4]) {
    out[0] = out[1] = -0.5f;
    out[2] = out[3] = 0.5f;
}

// Copies the text with its NUL; false when it does not fit (then cut to
// size - 1 characters and a NUL when there is room for one).
bool copyText(const std::string& text, char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    // The NUL counts: a text of 4 characters needs 5 bytes. With a size of 3 the buffer receives 2
    // characters and the NUL, and the answer is false.
    if (text.size() + 1 > size) {
        std::memcpy(buffer, text.data(), size - 1);
        buffer[size - 1] = '\0';
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool copySegments(const std::vector<DrawSegment>& segments, void* buffer, size_t size) {
    const size_t bytes = segments.size() * sizeof(DrawSegment);
    // All or nothing: size is in bytes, and a buffer too small for the whole list is left
    // untouched. An empty list succeeds with any size.
    if (size < bytes) return false;
    if (bytes) std::memcpy(buffer, segments.data(), bytes);
    return true;
}

// The visible area of the target's figure through its measured pose inside
// the frame's border; 1.0 without a figure.
float visibleArea(const TrackedTarget& target, const Frame& frame) {
    const Surface* figure = target.figure();
    return figure ? figure->visibleArea(target.measuredPose, frame.border) : 1.0f;
}

// The plane view of a frame: the plane matrix of its object entry 0 times the
// inverse intrinsics of its camera (row-major). False without that entry.
bool planeView(const Frame& frame, Matrix3x3& out) {
    const FrameObjectEntry* entry = frame.findObject(0);
    if (!entry) return false;
    // Row i: row i of the plane matrix times the inverse intrinsics.
    out = entry->planeToImage * frame.camera.inverseIntrinsics();
    return true;
}

// The pose of the decoder's rendering of a code as the patch tracker's view
// of the target. Its rays are (column, row) / side - 0.5 (depth 1); the
// localizer's model plane matches its corner 0, (-0.5, 0.5), to the symbol's
// bottom-right corner, so model x runs up the rows and model y along the
// columns: the view is the model plane turned a quarter turn about the axis.
Pose renderedViewPose() {
    // The turn takes (x, y) to (y, -x). Corner 0 at (-0.5, 0.5) therefore lands on (0.5, 0.5), the
    // far end of both columns and rows, which is the bottom-right corner named above.
    Matrix4x4 turn;
    turn.m[0] = 0.0f;
    turn.m[1] = -1.0f;
    turn.m[4] = 1.0f;
    turn.m[5] = 0.0f;
    return Pose(turn);
}

// The barcode description of a target takes the aspect of a square.
void squareOutline(TrackedTarget& t) {
    // A target without a "Barcode" description is left as it is.
    void* out = nullptr;
    if (t.queryDescription("Barcode", &out) && out) static_cast<BarcodeDescriptor*>(out)->setAspect(1.0f);
}

// The largest distance between the corners of the unit square of the model
// plane through the measured poses of two targets, over the length of b's
// first side (camera-plane units); large when a corner is behind the camera.
float outlineGap(const TrackedTarget& a, const TrackedTarget& b) {
    const Matrix3x3 A = a.planeTransform(), B = b.planeTransform();
    const float corners[4][2] = {{-0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
    float pa[4][2], pb[4][2];
    for (int i = 0; i < 4; ++i) {
        const float u = corners[i][0], v = corners[i][1];
        const float da = A[2] * u + A[5] * v + A[8], db = B[2] * u + B[5] * v + B[8];
        // Written as a negated comparison so that a depth that is not a number is refused too, not
        // just zero and negative ones.
        if (!(da > 0.0f) || !(db > 0.0f)) return 1e9f;
        pa[i][0] = (A[0] * u + A[3] * v + A[6]) / da;
        pa[i][1] = (A[1] * u + A[4] * v + A[7]) / da;
        pb[i][0] = (B[0] * u + B[3] * v + B[6]) / db;
        pb[i][1] = (B[1] * u + B[4] * v + B[7]) / db;
    }
    // The gap is relative to b, so swapping the arguments can change the answer. With a first side
    // of 0.2 and a farthest corner 0.01 away the result is 0.05, inside the 0.1 that localise
    // accepts as agreement; at 0.03 away it is 0.15 and the outlines disagree.
    const float side = std::hypot(pb[1][0] - pb[0][0], pb[1][1] - pb[0][1]);
    float gap = 0.0f;
    for (int i = 0; i < 4; ++i) gap = std::max(gap, std::hypot(pa[i][0] - pb[i][0], pa[i][1] - pb[i][1]));
    return side > 0.0f ? gap / side : 1e9f;
}

// Whether two targets name the same read code (type and text).
bool sameCode(const TrackedTarget& a, const TrackedTarget& b) {
    const void* x = nullptr;
    const void* y = nullptr;
    if (!a.queryDescriptionConst("Barcode", &x) || !b.queryDescriptionConst("Barcode", &y) || !x || !y) return false;
    const BarcodeDescriptor& p = *static_cast<const BarcodeDescriptor*>(x);
    const BarcodeDescriptor& q = *static_cast<const BarcodeDescriptor*>(y);
    // An empty text equals nothing, not even another empty text, so two codes that were not read
    // are not taken for the same one.
    return !p.text.empty() && p.type == q.type && p.text == q.text;
}

// The "Image" description of the target (the link that answers it), or null.
ImageDescriptor* imageDescription(TrackedTarget& target) {
    // Walks the chain and stops at the first link that answers. The returned pointer still belongs
    // to the target's chain, so whoever deletes it has to unlink it first, as describeWholeView
    // does.
    for (ObjectDescriptor* link = target.descriptions; link; link = link->next) {
        void* out = nullptr;
        if (link->queryInterface("Image", &out) && out) return static_cast<ImageDescriptor*>(out);
    }
    return nullptr;
}

// The frame's camera becomes the sub-processor's; the border follows it.
void giveCamera(Frame& frame, const PinholeCamera& camera) {
    // The border has to be renewed with the camera because visibleArea clips the target's figure
    // against it.
    frame.camera = camera;
    frame.setImageSize(int32_t(camera.width()), int32_t(camera.height()));
}

}  // namespace

// ---- parameters ----------------------------------------------------------------------

static uint32_t lookUp(const StringTrie& trie, const char* name) {
    // 0 stands for a null name, an unknown one and an id beyond kParamCount alike; the setters and
    // getters all turn it into a refusal. Real ids therefore start at 1.
    uint64_t id = 0;
    if (!name || !StringTrie::get(trie, name, id)) return 0;
    return id <= SubProcessor::kParamCount ? uint32_t(id) : 0;
}

// The targets stay in the view, so its indices remain valid, but currentTarget would then point at
// an inactive one; the callers clear or replace it afterwards.
void SubProcessor::resetOwnTargets() {
    for (TrackedTarget* t : objects.targets) {
        if (t && int64_t(t->ownerIndex) == ownerIndex) resetTarget(*t);
    }
}

// Puts the maps back on the databases of this sub-processor after updatePlaneLocalizer or a
// barcode read has detached one with setDatabase(nullptr). The tracker comes before the patch
// tracker, which takes over whatever database the tracker then has. Setting frameQuality to 1 also
// rules out the shortcut in processFrame that skips tracking.
void SubProcessor::reattachDatabases() {
    frameQuality = 1;
    if (localizer) localizer->setDatabase(localizerDatabase);
    if (tracker) tracker->setDatabase(trackerDatabase);
    if (patchTracker) patchTracker->setDatabase(tracker ? tracker->database : nullptr);
}

// False means an unknown name or a value out of range. Switching the tracker or patch tracking
// does not touch the live modules here: restartPending defers the exchange to the next restart, so
// a frame is not handled with half of the change made.
bool SubProcessor::setParam(const char* paramName, int32_t value) {
    switch (lookUp(parameterNames, paramName)) {
    case kMaxObjectsNumber:
        if (value < 1 || value > 10) return false;
        if (uint32_t(value) != maxObjectsNumber) {
            maxObjectsNumber = uint32_t(value);
            settings.setIntAt("", "", "maxObjectsNumber", value);
        }
        return true;
    case kUseGravitySensor: {
        // No gravity source is built in: the sensor stays off.
        useGravitySensor = 0;
        const float up[3] = {0.0f, 0.0f, 1.0f};
        objects.setGravity(up, false);
        return true;
    }
    case kUsePatchTracking:
        // Switching off releases the waiting module; the live one has a reference of its own and
        // goes on until the restart, which parks it in the waiting slot. After that restart,
        // switching on again requests another one, which brings the parked module back. The
        // tracker case below works the same way.
        if (value == 0) {
            if (usePatchTracking) {
                usePatchTracking = 0;
                if (patchTrackerModule) {
                    logPrint("INFO", currentLogger(), kSource, __LINE__, "setPatchTracker", "Patch: NULL\n");
                    releaseMap(patchTrackerModule);
                    restartPending = 1;
                }
            }
        } else if (!usePatchTracking) {
            usePatchTracking = 1;
            restartPending = 1;
        }
        return true;
    case kUsePlaneLocalization: {
        const uint8_t on = value != 0;
        // The value is reduced to 0 or 1 before the comparison, so 2 after 1 is no change and does
        // not start the planar scene over.
        const bool changed = on != usePlaneLocalization;
        usePlaneLocalization = on;
        if (changed && on && planarSceneKind) {
            logPrint("INFO", currentLogger(), kSource, __LINE__, "setParam", "Capture plane is involved.");
            resetOwnTargets();
            reattachDatabases();
            currentTarget = -1;
        }
        return true;
    }
    case kRelocFramesNumber:
        // This is the number of lost frames after which planarRule starts a new plane and
        // scene3DRule forgets the localizer's frame.
        if (value < 3 || value > 99999) return false;
        relocFramesNumber = uint32_t(value);
        return true;
    case kUseTracker:
        if (value == 0) {
            if (useTracker) {
                useTracker = 0;
                if (trackerModule) {
                    logPrint("INFO", currentLogger(), kSource, __LINE__, "setTracker", "Tracker: NULL\n");
                    releaseMap(trackerModule);
                    restartPending = 1;
                }
            }
        } else if (!useTracker) {
            useTracker = 1;
            restartPending = 1;
        }
        return true;
    case kQueryTopSize:
        // Stored for the modules under the "Localizer" section; the value is passed on as it is,
        // without a range check at this point.
        return settings.setIntAt("", "Localizer", "queryTopSize", value);
    case kQueryTimeOut:
        return settings.setIntAt("", "Localizer", "queryTimeOut", value);
    case kBarcodeDetectionMode:
        return settings.setIntAt("", "Localizer", "BarcodeDetectionMode", value);
    case kBarcodeDetectionTarget:
        return settings.setIntAt("", "Localizer", "BarcodeDetectionTarget", value);
    default:
        return false;
    }
}

// The parameter decides what value must point to: a NUL-terminated text for the localizer name and
// the annotation, four floats for the target position, one float for the smallest object span.
// Nothing here can verify the type, so a mismatch reads foreign memory.
bool SubProcessor::setParam(const char* paramName, const void* value) {
    const uint32_t id = lookUp(parameterNames, paramName);
    if (!id || !value) return false;
    switch (id) {
    case kLocalizerName:
        return settings.setStringAt("", "Localizer", "name", static_cast<const char*>(value));
    case kTargetPosition:
        return setTargetPosition(static_cast<const float*>(value));
    case kAnnotation:
        // Copied: the caller's text need not outlive the call.
        annotation_ = static_cast<const char*>(value);
        annotationSet_ = true;
        return true;
    case kMinObjectSpan: {
        // While a restart is pending the live localizer is about to be replaced. The scale goes to
        // the waiting module, since it would otherwise be lost with the old one.
        LocalizingMap* map = restartPending ? localizerModule : localizer;
        return map ? map->setScale(*static_cast<const float*>(value)) : false;
    }
    default:
        return false;
    }
}

bool SubProcessor::getParam(const char* paramName, int32_t* out) {
    const uint32_t id = lookUp(parameterNames, paramName);
    if (!id || !out) return false;
    switch (id) {
    case kMaxObjectsNumber:
        *out = int32_t(maxObjectsNumber);
        return true;
    case kUseGravitySensor:
        *out = useGravitySensor;
        return true;
    // Answers whether a live patch tracker exists, not what was asked for: after setParam with 1
    // this still gives 0 until the restart, and it stays 0 when no module was supplied.
    case kUsePatchTracking:
        *out = patchTracker ? 1 : 0;
        return true;
    case kUsePlaneLocalization:
        *out = usePlaneLocalization;
        return true;
    case kRelocFramesNumber:
        *out = int32_t(relocFramesNumber);
        return true;
    case kLostFramesCount:
        *out = lostFrames;
        return true;
    case kDetectedSize:
        // Asking for the segments is what turns their collection on. They are gathered from the
        // next processed frame on, so the first answer may well be 0; the flag stays set
        // afterwards.
        segmentsRequested = 1;
        *out = int32_t(detectedSegments.size());
        return true;
    case kTrackedSize:
        segmentsRequested = 1;
        *out = int32_t(trackedSegments.size());
        return true;
    case kRecognizedByContours:
        *out = recognizedByContours;
        return true;
    case kQueryTopSize:
        return settings.getIntAt("", "Localizer", "queryTopSize", *out);
    case kQueryTimeOut:
        return settings.getIntAt("", "Localizer", "queryTimeOut", *out);
    default:
        return false;
    }
}

bool SubProcessor::getParam(const char* paramName, void* buffer, size_t size) {
    const uint32_t id = lookUp(parameterNames, paramName);
    if (!id || !buffer) return false;
    switch (id) {
    case kDetected:
        segmentsRequested = 1;
        return copySegments(detectedSegments, buffer, size);
    case kTracked:
        segmentsRequested = 1;
        return copySegments(trackedSegments, buffer, size);
    case kLocalizerName:
        return localizerName(static_cast<char*>(buffer), size);
    default:
        return false;
    }
}

bool SubProcessor::localizerName(char* buffer, size_t size) {
    std::string value;
    // The own settings win over the base settings. When neither has a name the buffer is not
    // written at all, unlike the case of a short buffer, where copyText leaves a cut text.
    if (!settings.findStringAt("", "Localizer", "name", value) &&
        !(baseSettings && baseSettings->findStringAt("", "Localizer", "name", value)))
        return false;
    return copyText(value, buffer, size);
}

void SubProcessor::pushSettings(SettingsStack& stack) {
    // The base goes below and the own settings on top, in line with localizerName, which asks the
    // own ones first. The stack is handed the addresses of both objects, so they must exist for as
    // long as it reads them.
    if (baseSettings) stack.push(baseSettings);
    if (!settings.empty()) stack.push(&settings);
}

// ---- restart -------------------------------------------------------------------------

void SubProcessor::restart() {
    // Makes the waiting modules live and chooses the starting state. processFrame, setFocusROI and
    // setTargetPosition call it when restartPending is set, before they read the state or a live
    // module.
    restartPending = 0;
    searchWhileTracking = 1;
    relocalizeWhenLost = 1;
    frameQuality = 1;
    resetOwnTargets();

    // Afterwards both slots hold a reference of their own to the same map. The waiting slot keeps
    // its module, so a later restart can install it again without the caller supplying it once
    // more.
    retainMap(localizerModule);
    if (localizerModule) localizerModule->setDatabase(localizerDatabase);
    releaseMap(localizer);
    localizer = localizerModule;

    // Switched on, the live slot is replaced by the waiting module and takes a second reference.
    // Switched off, the live tracker is moved into the waiting slot: no retain and no release of
    // it, since the one reference simply changes its holder.
    if (useTracker) {
        releaseMap(tracker);
        tracker = trackerModule;
        if (tracker) {
            tracker->retain();
            tracker->setDatabase(trackerDatabase);
        }
    } else if (tracker) {
        releaseMap(trackerModule);
        trackerModule = tracker;  // the reference moves
        tracker = nullptr;
    }

    currentTarget = -1;
    // 'I' is the idle state, in which processFrame runs no step. A localizer that has data lifts
    // it to 'L', and the kinds handled below may still override that choice.
    state = 'I';
    if (localizer) {
        if (RegionOfInterest* region = suggestedRegion(localizer)) region->enableTracking(!(markersKind || barcodeKind));
        if (localizer->hasData()) state = 'L';
    }
    if (planarSceneKind) {
        searchWhileTracking = 0;
        // Starting one above the limit makes the first processed frame start a plane. With
        // relocFramesNumber at 10 this gives 11, finishFrame counts it up to 12, and planarRule
        // sees more than 10 and adds a target for the view, unless plane localisation with data
        // takes over. "MovingTarget" waits in 'C', where no step runs, until setTargetPosition
        // changes the state.
        lostFrames = int32_t(relocFramesNumber) + 1;
        state = name_ == "MovingTarget" ? 'C' : 'T';
    }
    if (objects3DKind) searchWhileTracking = 1;
    if (rectangleKind) {
        // One object and no search beside it: once a rectangle is followed, searchRule leaves the
        // state alone.
        searchWhileTracking = 0;
        maxObjectsNumber = 1;
    }
    if (scene3DKind) {
        // The link of the tracker to the localizer belongs to 3-D scene modules
        // that are not built in.
        if (localizer) localizer->releaseFrame();
        searchWhileTracking = 0;
        relocalizeWhenLost = 0;
        currentTarget = -1;
        // This kind starts in 'L' whether or not the localizer has data, because tracking needs
        // the object that localiseScene3D establishes first.
        state = 'L';
    }

    // The same exchange as for the tracker, with the tracker's database attached. For barcodes,
    // localise later detaches the patch tracker from it before storing the rendering of a code.
    if (usePatchTracking) {
        releaseMap(patchTracker);
        patchTracker = patchTrackerModule;
        if (patchTracker) {
            patchTracker->retain();
            patchTracker->setDatabase(trackerDatabase);
        }
    } else if (patchTracker) {
        releaseMap(patchTrackerModule);
        patchTrackerModule = patchTracker;
        patchTracker = nullptr;
    }
}

// ---- modules -------------------------------------------------------------------------

void SubProcessor::setModule(LocalizingMap*& slot, LocalizingMap* module, const char* role, const char* function) {
    // `slot` is one of the waiting slots, so the live module goes on working until the restart.
    // Setting the module that is already there returns early and thereby avoids a restart, which
    // would drop the followed targets.
    if (module == slot) return;
    if (module) {
        // The names are made before the reference is taken: they may throw.
        logPrint("INFO", currentLogger(), kSource, __LINE__, function, "%s: %s\n", role, module->name());
        logPrint("INFO", currentLogger(), kSource, __LINE__, function, "descriptor: %s\n",
                 module->descriptor ? module->descriptor->name() : "NULL");
        logPrint("INFO", currentLogger(), kSource, __LINE__, function, "detector: %s\n",
                 module->detector ? module->detector->name() : "NULL");
        // The slot takes a reference of its own; the caller keeps the one it has and remains
        // responsible for releasing it.
        module->retain();
    } else {
        logPrint("INFO", currentLogger(), kSource, __LINE__, function, "%s: NULL\n", role);
    }
    releaseMap(slot);
    slot = module;
    restartPending = 1;
}

void SubProcessor::setLocalizer(LocalizingMap* module) { setModule(localizerModule, module, "Localizer", "setLocalizer"); }

void SubProcessor::setTracker(LocalizingMap* module) { setModule(trackerModule, module, "Tracker", "setTracker"); }

void SubProcessor::setPatchTracker(LocalizingMap* module) {
    setModule(patchTrackerModule, module, "Patch", "setPatchTracker");
}

// Takes ownership: the previous model is deleted, and null just removes it. Passing the model
// already held must not delete it, hence the comparison.
void SubProcessor::setMotionModel(MotionModel* model) {
    if (model != motionModel) delete motionModel;
    motionModel = model;
}

// Drops the borrowed target pointers and the frames the trackers keep. The targets themselves are
// not deleted, as they belong to the shared list.
void SubProcessor::releaseFrames() {
    objects.targets.clear();
    if (tracker) tracker->releaseFrame();
    if (patchTracker) patchTracker->releaseFrame();
}

bool SubProcessor::removeObject(int32_t id) {
    for (size_t i = 0; i < objects.size(); ++i) {
        TrackedTarget* t = objects.targets[i];
        if (t && t->id == id) objects.deactivate(int32_t(i));
    }
    // True requires the entry to be removed from both databases. When the localizer's removal
    // fails the tracker's is not attempted, yet the targets with this id have already been
    // deactivated above.
    if (!localizer || !localizer->database || !frameDBRemoveEntry(localizer->database, id)) return false;
    return tracker && tracker->database && frameDBRemoveEntry(tracker->database, id);
}

// ---- frame processing ----------------------------------------------------------------


int32_t SubProcessor::processFrame(const ImagePtr& frameImage, int32_t time, TrackedObjectList& shared) {
    // Comes before everything else, so a call without an image changes nothing: a pending restart
    // stays pending and the targets are untouched.
    if (!frameImage) {
        logPrint("ERROR", currentLogger(), kSource, __LINE__, "processFrame", "No frame image\n");
        return -1;
    }
    if (restartPending) restart();
    const ImagePtr image = frameImage;  // held for the call

    // The view is rebuilt from the shared list in list order on each call. If the shared list
    // holds targets of owners 0, 1, 0, the view of owner 0 has indices 0 and 1; currentTarget
    // refers to those, not to positions in the shared list.
    objects.targets.clear();
    objects.setGravity(shared.gravity(), shared.gravityValid != 0);
    // New targets of the view get the shared list's motion model.
    objects.motionModel = shared.motionModel;
    size_t owned = 0;
    for (TrackedTarget* t : shared.targets) {
        if (!t || int64_t(t->ownerIndex) != ownerIndex) continue;
        objects.targets.push_back(t);
        ++owned;
        // Without a tracker nothing connects one frame with the next, so each frame starts with
        // the targets of the previous one switched off.
        if (!tracker) resetTarget(*t);
    }
    // Targets added during the call belong to no list until the write-back
    // below: a throw before it deletes them.
    struct AddedTargets {
        TrackedObjectList& view;
        size_t owned;
        bool handedOver = false;
        ~AddedTargets() {
            // On an early exit only the targets behind the first `owned` are deleted; the ones
            // before them belong to the shared list. The view is then cut back so that it holds no
            // deleted pointers.
            if (handedOver || view.targets.size() <= owned) return;
            for (size_t i = owned; i < view.targets.size(); ++i) delete view.targets[i];
            view.targets.resize(owned);
        }
    } added{objects, owned};

    // Tells whether a frame in state 'T' may pass without being tracked: the quality flag is 0,
    // the motion is not small, the frame before was not a search, nothing is lost and the current
    // target scores above 0.7. finishFrame still runs for such a frame, with a null frame.
    // previousState still describes the frame before at this point, so the test has to precede its
    // update.
    const TrackedTarget* current = objects.at(currentTarget);
    const bool keep = !frameQuality && !smallMotion && previousState != 'L' && lostFrames == 0 && current &&
                      current->score > 0.7f;
    // From here on previousState is the state this frame runs in. localise and track may change
    // `state` during the frame, and the segment collectors need the original one to pick the map
    // whose matches they draw.
    previousState = state;
    camera.setImageSize(float(image->width()), float(image->height()));

    int32_t result = 0;
    FramePtr frame;
    bool postStep = true;
    if (state == 'L') {
        if (scene3DKind)
            frame = localiseScene3D(image, time);
        else
            frame = localise(image, time, result);
        // A barcode search masks the codes already followed. When it leaves no target with an
        // accepted measurement, the patch tracker gets a try on the same image.
        if (barcodeKind && patchTracker && tracker && smallMotion && !objects.targets.empty() && trackingFailed())
            followOnSearch(image, time);
        if (barcodeKind && tracker && !viewStill()) measurePassedOver(image, time);
    } else if (state == 'T') {
        if (!keep && !objects.targets.empty() && tracker) {
            frame = track(image, time);
            // A barcode lost by tracking is searched again on the same image instead of waiting
            // for a frame in state 'L'.
            if (barcodeKind && localizer && trackingFailed()) refind(image, time);
        }
    } else {
        postStep = false;
    }

    if (postStep) {
        if (segmentsRequested && frame) {
            // This order matters: the match segments start by clearing both lists, and the
            // keypoint segments are then appended to them.
            collectMatchSegments(frame.get());
            collectKeypointSegments(frame.get());
        }
        if (state == 'L' || state == 'T') {
            // finishFrame deactivates the weak targets, and markReportable reads that flag, so the
            // marking has to come second.
            finishFrame(frame.get(), time);
            markReportable();
        }
    }
    frame.reset();

    // Write-back: the view's first targets are the shared ones of this owner,
    // in order; the rest were added during the call.
    size_t n = 0;
    // Matches the first `owned` entries of the view with their places in the shared list. Where
    // the view still holds the shared pointer there is nothing to copy; where it holds a different
    // object, the contents are assigned so that pointers kept elsewhere stay valid.
    for (TrackedTarget* t : shared.targets) {
        if (n >= owned) break;
        if (!t || int64_t(t->ownerIndex) != ownerIndex) continue;
        TrackedTarget* v = objects.targets[n++];
        if (v != t) *t = *v;
    }
    // The memory is reserved before the targets change hands, because this is the step that can
    // throw. Once handedOver is set the guard no longer deletes them, and the push_back calls
    // below stay within the reserved room.
    if (objects.targets.size() > owned) shared.targets.reserve(shared.targets.size() + objects.targets.size() - owned);
    added.handedOver = true;
    for (size_t i = owned; i < objects.targets.size(); ++i) {
        TrackedTarget* t = objects.targets[i];
        t->ownerIndex = int32_t(ownerIndex);
        shared.targets.push_back(t);
    }
    // The model belongs to the shared list, so the view does not keep it beyond the call.
    objects.motionModel = nullptr;
    return result;
}

// Steps 6 to 9 of localisation: the localizer's update, the confidence rules
// and the owner of new targets. Answers the confidence; k the matched target.
float SubProcessor::localiserUpdate(Frame& frame, int32_t& k) {
    // With a gravity reading the planar and rectangle kinds localise from two
    // points and the gravity direction.
    const bool twoPoint = useGravitySensor && objects.isGravityValid() && (planarSceneKind || rectangleKind);
    // Set anew for each frame, because the gravity reading may come and go and the calculator
    // would otherwise stay in the mode of an earlier frame. The localizer must exist here; both
    // callers check that first.
    if (localizer->poseCalculator) localizer->poseCalculator->setTwoPointMode(twoPoint);
    float c = localizer->updateObjects(&frame, &objects);
    k = frame.matchedObject;
    TrackedTarget* t = objects.at(k);
    if (!t) k = -1;
    if (t) {
        if (c > 0.0f) {
            c = t->measuredScore;
            // Element 8 is the cosine of the angle between the normal of the model plane and the
            // viewing axis: 1 when seen head-on, 0 edge-on, negative from behind. The limit of 0.4
            // corresponds to a tilt of about 66 degrees.
            if (t->measuredPose.rotationMatrix()[8] < 0.4f) {
                // Seen from behind or edge-on: refused.
                c = 0.0f;
                t->measuredScore = 0.0f;
            }
        }
        // A doubtful match gets a second opinion from the stored frame of the object. A confidence
        // of 0.45 that correlates above 0.5 becomes 0.8, which passes the 0.6 that localise
        // demands with a tracker; otherwise it stays 0.45.
        if (c > 0.3f && c < 0.6f) {
            const Frame* stored = localizer->frameById(t->id);
            if (stored && frameCorrelation(*stored, frame, 80) > 0.5f) c = 0.8f;
        }
    }
    // -1 marks a target that has no owner yet. Without this step resetOwnTargets would skip the
    // new targets during the rest of the frame.
    for (TrackedTarget* v : objects.targets) {
        if (v && v->ownerIndex == -1) v->ownerIndex = int32_t(ownerIndex);
    }
    return c;
}

void SubProcessor::adaptBudget(const Frame& frame, bool lowConfidence) {
    // Steers the budget with a dead band. Up to 399 keypoints and low confidence add 30, more than
    // 430 take 30 away, and in between it rests. Raising stops above 459: 450 becomes 480 and
    // stays there. Lowering ends at zero: 20 becomes 0.
    const size_t n = frame.keypoints.size();
    if (n <= 399 && lowConfidence) {
        if (detectorBudget <= 459) detectorBudget += 30;
    } else if (n > 430) {
        // Never below zero: a detector is not asked for a negative budget.
        detectorBudget = detectorBudget >= 30 ? detectorBudget - 30 : 0;
    }
}

// A single active target measured above 0.3 is enough for success; a pose that was merely carried
// along does not count. An empty list also answers true, so processFrame checks for targets before
// it acts on the answer.
bool SubProcessor::trackingFailed() const {
    for (const TrackedTarget* t : objects.targets)
        if (t && t->active && t->measured && t->measuredScore > 0.3f) return false;
    return true;
}

namespace {

// The measurements of the active targets, to be put back after an extra
// step of a frame.
class HeldMeasurements {
public:
    // Copies the values but only points to the targets, so the object has to go before they do.
    // Targets that are inactive now or are added later are not in the snapshot and keep whatever
    // the extra step gives them.
    explicit HeldMeasurements(const TrackedObjectList& list) {
        for (TrackedTarget* t : list.targets)
            if (t && t->active) held_.push_back(Held{t, t->measuredPose, t->measuredScore, t->measured});
    }
    // Every target still active but the one given gets its measurement back.
    void restore(const TrackedTarget* except) const {
        // A target deactivated by the step is left alone, since restoring its score would
        // contradict that decision. Null as the exception restores all the others.
        for (const Held& h : held_)
            if (h.target->active && h.target != except) h.put(*h.target);
    }
    // Only the measurements the step made are kept: a target measured before
    // it, or left without an accepted measurement, gets its own back.
    void keepNewMeasurements() const {
        // For a target that was not measured before, a new measurement of 0.5 stays, while one of
        // 0.2 is replaced by the held values. For a target measured before, the held values return
        // in both cases.
        for (const Held& h : held_) {
            TrackedTarget& t = *h.target;
            if (t.active && (h.measured || !(t.measured && t.measuredScore > 0.3f))) h.put(t);
        }
    }

private:
    struct Held {
        void put(TrackedTarget& t) const {
            t.measuredPose = pose;
            t.measuredScore = score;
            t.measured = measured;
        }
        TrackedTarget* target;
        Pose pose;
        float score;
        uint8_t measured;
    };
    std::vector<Held> held_;
};

}  // namespace

// Runs the barcode search once more after tracking failed. refinding_ keeps localise from masking
// the places of the followed codes, because the lost code is most likely still there, and from
// preferring an old outline over the new read. localise also overwrites the measurements of the
// active targets on its way, so they are put back for all but the accepted one.
void SubProcessor::refind(const ImagePtr& image, int32_t time) {
    const HeldMeasurements held(objects);
    const int32_t budget = detectorBudget;
    int32_t result = 0, accepted = -1;
    refinding_ = true;
    localise(image, time, result, &accepted);
    refinding_ = false;
    // localise adapts the budget or sets it afresh; this extra run must not influence that of the
    // regular searches.
    detectorBudget = budget;
    held.restore(objects.at(accepted));
}

// The patch tracker stores the rendering of one code. Strict matching makes sense just when that
// code is the sole active target, because other codes would be compared with the wrong picture.
bool SubProcessor::onlyTheViewsCode() const {
    const TrackedTarget* t = objects.at(patchViewTarget_);
    return t && t->active && objects.countActive() == 1;
}

float SubProcessor::patchUpdate(Frame& frame) {
    // A code's patches match its rendering closely: a looser match is a patch
    // under a finger or hand, whose pull would drag the outline. The view is
    // that of the code last read: other codes are matched against it too,
    // loosely.
    if (PatchTracker* p = barcodeKind ? dynamic_cast<PatchTracker*>(patchTracker) : nullptr) {
        // The accepted value is one minus the correlation, so 0.15 admits 0.85 and better. It is
        // chosen on each call, since the number of active codes may have changed since the last
        // frame.
        p->setNccAccepted(onlyTheViewsCode() ? kBarcodeNccAccepted : kNccNotFound);
        p->setCoarseRadius(kBarcodeCoarseRadius);
    }
    const float c = patchTracker->updateObjects(&frame, &objects);
    // Remembers that the stored view has matched this code at least once. Until then a miss of the
    // patches says nothing about the tracker's result, and track does not ask for a confirmation.
    if (c >= 0.4f && onlyTheViewsCode()) patchViewFollowed_ = true;
    return c;
}

// Builds a frame without running a detector: patches are compared directly in the image. The
// threshold of 0 lets targets of low score take part as well, with currentTarget as the expected
// match.
FramePtr SubProcessor::patchFrame(const ImagePtr& image, int32_t time) {
    FramePtr pf = FramePtr::share(new Frame());
    pf->camera = camera;
    pf->setImage(image);
    pf->setId(time);
    pf->matchedObject = currentTarget;
    pf->setObjectsFromTargets(objects, 0.0f);
    return pf;
}

void SubProcessor::followOnSearch(const ImagePtr& image, int32_t time) {
    const HeldMeasurements held(objects);
    FramePtr pf = patchFrame(image, time);
    if (patchUpdate(*pf) >= 0.4f) {
        squareMeasuredOutlines();
        return;
    }
    // A failed attempt may have left altered poses and scores, so all held targets return to the
    // state before it.
    held.restore(nullptr);
}

// Checks a pose from the tracker with the patches, which start from what the tracker has just
// measured. Failure gives 0, so handOver passes on no confidence. Success returns the tracker's
// own c, although the patch step may have refined the pose.
float SubProcessor::confirmByPatch(const ImagePtr& image, int32_t time, float c) {
    FramePtr pf = patchFrame(image, time);
    if (patchUpdate(*pf) < 0.4f) return 0.0f;
    squareMeasuredOutlines();
    return c;
}

// Measures the followed codes that localise masked and that therefore have no measurement in a
// search frame. The tracker does it on a frame of its own, and what it does not measure acceptably
// falls back to the held values. Needs a tracker, which processFrame checks.
void SubProcessor::measurePassedOver(const ImagePtr& image, int32_t time) {
    std::vector<int32_t> left;
    for (int32_t i : passedOver_) {
        const TrackedTarget* t = objects.at(i);
        if (t && t->active && !t->measured) left.push_back(i);
    }
    if (left.empty()) return;
    const HeldMeasurements held(objects);
    FramePtr f = createFrame(tracker->detector, image, time, trackingBudget());
    giveCamera(*f, camera);
    // The keypoints on the codes the frame measured stay out of the estimate.
    for (size_t i = 0; i < objects.size(); ++i) {
        const TrackedTarget* t = objects.targets[i];
        if (t && t->active && t->measured) f->updateObject(int32_t(i), *t);
    }
    if (f->hasObjects())
        f->keypoints.erase(std::remove_if(f->keypoints.begin(), f->keypoints.end(),
                                          [&f](const Keypoint& k) { return f->objectAt(k) != -1; }),
                           f->keypoints.end());
    // The objects entered so far served as masks for removing keypoints. They have to go before
    // the codes still to be measured are entered, or the tracker would work on the wrong ones.
    f->clearObjects();
    for (int32_t i : left) {
        TrackedTarget& t = *objects.at(i);
        // Below full confidence, so that the tracker estimates it.
        t.carryMeasurement(t.score * 0.95f);
        f->updateObject(i, t);
    }
    tracker->updateObjects(f.get(), &objects);
    held.keepNewMeasurements();
}

// 400 for 3-D scenes; otherwise 200 when the tracker has data and the kind is not a rectangle, and
// 300 in the remaining cases. Reads the tracker, so it must not be null.
int32_t SubProcessor::trackingBudget() const {
    return scene3DKind ? 400 : (tracker->hasData() && !rectangleKind ? 200 : 300);
}

// Called after a patch step that succeeded, so that the measured codes keep the square shape the
// rendering has.
void SubProcessor::squareMeasuredOutlines() {
    for (TrackedTarget* t : objects.targets)
        if (t && t->active && t->measured) squareOutline(*t);
}

// Adjusts the measured outlines to the edges in the image. It has to run before the targets are
// copied into a frame, otherwise the frame handed to the tracker would carry the unadjusted poses.
void SubProcessor::fitMeasuredOutlinesToEdges(const ImagePtr& image) {
    if (!barcodeKind || !image) return;
    for (TrackedTarget* t : objects.targets)
        if (t && t->active && t->measured && t->measuredScore > 0.3f) fitMeasuredPoseToCodeEdges(*t, *image, camera);
}

FramePtr SubProcessor::localise(const ImagePtr& image, int32_t time, int32_t& result, int32_t* accepted) {
    if (accepted) *accepted = -1;
    // The list describes this search alone. In a refind it stays empty, because no place is passed
    // over then.
    passedOver_.clear();
    FramePtr frame = FramePtr::share(new Frame());
    frame->setImage(image);
    frame->setName(annotationText());
    frame->setId(time);
    for (size_t i = 0; i < objects.size(); ++i) {
        TrackedTarget* t = objects.targets[i];
        if (!t) continue;
        if (t->active && tracker) {
            t->carryMeasurement(t->score);
            // The detector passes over the place of a followed code; not over
            // that of a target that no measurement supports any more.
            if (!refinding_ && t->unmeasuredFrames == 0) {
                frame->updateObject(int32_t(i), *t);
                passedOver_.push_back(int32_t(i));
            }
        } else {
            resetTarget(*t);
        }
    }
    giveCamera(*frame, camera);
    frame->motionAvailable = motionAvailable;

    FeatureDetector* detector = localizer ? localizer->detector : nullptr;
    // With room for more followed codes, the barcode search looks beside the
    // followed ones (their outlines masked), also inside their regions; with
    // every place taken, a code found is not taken up.
    const bool severalCodes = barcodeKind && tracker && maxObjectsNumber > 1;
    const bool room = objects.countActive() < maxObjectsNumber;
    if (BarcodeDetector* barcode = barcodeKind ? dynamic_cast<BarcodeDetector*>(detector) : nullptr)
        barcode->searchBesideFollowed = severalCodes && room;
    const int32_t r = detector ? detector->detect(*frame, detectorBudget) : 0;
    // What detect returns replaces the time as the frame's id and also becomes the result of
    // processFrame, unless the search ends below without a match while a target is current.
    frame->setId(r);
    result = r;
    if (!localizer) return frame;

    // For the general kinds a search during tracking looks for objects beside the followed ones.
    // The selection asks for keypoints on no object (-1, as in objectAt) and for as many as the
    // localizer needs at least; a negative minimum counts as 0. If it is refused, the search ends
    // here and tracking resumes.
    if (!markersKind && !barcodeKind && tracker) {
        frame->setObjectsFromTargets(objects, 0.3f);
        const uint32_t required = uint32_t(localizer->minInliersToLocalize > 0 ? localizer->minInliersToLocalize : 0);
        if (!frame->selectObjectKeypoints(-1, required)) {
            if (currentTarget != -1) state = 'T';
            invalidate(suggestedRegion(localizer));
            return frame;
        }
    }

    int32_t k = -1;
    float c = localiserUpdate(*frame, k);
    // With no place left the match is switched off again, and the next line treats it as if
    // nothing had been found, so the followed codes keep their places.
    if (severalCodes && !room && objects.at(k)) objects.deactivate(k);
    TrackedTarget* t = severalCodes && !room ? nullptr : objects.at(k);
    if (!t) {
        if (tracker && currentTarget != -1) {
            state = 'T';
            result = 0;
        }
        return frame;
    }

    // With a tracker the match becomes the reference for the following frames, so it has to reach
    // 0.6. Without one it counts for this frame alone and 0.3 is enough. A confidence of 0.45 is
    // thus accepted without a tracker and refused with one.
    const bool accept = c >= 0.6f || (c >= 0.3f && !tracker);
    if (accept) {
        recognizedByContours = !frame->keypoints.empty() && frame->keypoints[0].kind == 5;
        const float visNew = visibleArea(*t, *frame);
        if (barcodeKind) {
            // A fresh read of a code already followed: where the followed
            // outline (supported on the frame before) agrees with it, the
            // followed target, the more precise, stays and the read supports
            // it; else the followed target gives way to the read.
            int32_t kept = -1;
            for (size_t i = 0; i < objects.size(); ++i) {
                const TrackedTarget* v = objects.targets[i];
                if (int32_t(i) == k || !v || !v->active || !sameCode(*v, *t)) continue;
                // One followed target at most is kept. Further targets of the same code, and those
                // that disagree with the read by a tenth of its side or more, are deactivated, so
                // that a code is not reported twice.
                if (kept == -1 && !refinding_ && v->unmeasuredFrames == 0 && outlineGap(*v, *t) < 0.1f) {
                    kept = int32_t(i);
                    continue;
                }
                objects.deactivate(int32_t(i));
                if (currentTarget == int32_t(i)) currentTarget = -1;
            }
            if (TrackedTarget* v = objects.at(kept)) {
                // Measuring the target with its own pose changes no geometry but records that this
                // frame supported it. The new target k is given up, and the early return leaves
                // the tracker's frame and the stored patch view as they are.
                v->setMeasurement(v->measuredPose, v->measuredScore);
                objects.deactivate(k);
                invalidate(suggestedRegion(localizer));
                if (currentTarget != -1 && tracker) state = 'T';
                adaptBudget(*frame, c < 0.2f);
                return frame;
            }
        }
        if (currentTarget == -1) {
            if (maxObjectsNumber <= 1) objects.deactivateAllExcept(k);
        } else {
            // With a single place, the target that is better visible wins, with an advantage for
            // the current one. If the new one covers 0.5, the current stays at 0.46, which is
            // above 0.45, and gives way at 0.44. An unsupported current target counts as 0 and
            // loses.
            const TrackedTarget* u = objects.at(currentTarget);
            // Only a target that a measurement supported on the frame before
            // keeps its place against a new one.
            const bool supported = u && u->active && u->measuredScore > 0.3f && u->unmeasuredFrames == 0;
            const float visCur = supported ? visibleArea(*u, *frame) : 0.0f;
            if (maxObjectsNumber <= 1 && currentTarget != k) {
                if (visCur > 0.9f * visNew) {
                    // The current object stays current.
                    objects.deactivateAllExcept(currentTarget);
                    // With k at -1 the found target is not handed to the tracker below, so the
                    // tracker keeps the frame of the current one.
                    k = -1;
                } else {
                    objects.deactivateAllExcept(k);
                }
            }
        }
        if (tracker) {
            // The tracker needs keypoints from its own detector, so the image is processed a
            // second time and the frame of the search is not reused.
            FramePtr f2 = createFrame(tracker->detector, image, 0, rectangleKind ? 300 : 200);
            giveCamera(*f2, camera);
            // localiserUpdate may have raised the confidence without changing the target. The
            // score has to follow before the next line copies the targets above 0.3 into the
            // frame.
            t->measuredScore = c;
            f2->setObjectsFromTargets(objects, 0.3f);
            if (k != -1 && f2->findObject(k)) {
                f2->matchedObject = k;
                currentTarget = k;
                tracker->setFrame(f2.get(), c);
                if (accepted) *accepted = k;
            }
            f2.reset();
            if (barcodeKind && patchTracker) {
                // Detaching comes first: restart gave the patch tracker the tracker's database,
                // and the clearing below is meant for the stored view, not for the objects the
                // tracker knows.
                patchTracker->setDatabase(nullptr);
                // The view is that of the code just read: the one of an
                // earlier code (all barcode targets share id 0) goes.
                patchTracker->releaseFrame();
                if (patchTracker->database) patchTracker->database->clear();
                FramePtr f3 = FramePtr::share(new Frame());
                // The frame has no image of its own. The barcode detector, asked with a budget of
                // 0, supplies the rendering of the code as its image, which is why f3->image is
                // tested afterwards.
                if (localizer->detector) localizer->detector->detect(*f3, 0);
                f3->camera.pose = renderedViewPose();
                if (f3->image) patchTracker->insertFrame(f3.get());
                // -1 when there is no rendering: onlyTheViewsCode then answers false and the
                // strict patch matching stays off.
                patchViewTarget_ = f3->image ? k : -1;
                patchViewFollowed_ = false;
                f3.reset();
                t->status = 1;
            }
            // The adaptation at the end still applies to this value: more than 430 keypoints in
            // this frame turn 120 into 90.
            detectorBudget = 120;
        }
        invalidate(suggestedRegion(localizer));
    } else if (currentTarget == -1 && tracker) {
        // A match that was not accepted must not leave a score behind, since finishFrame would
        // take it for a successful measurement.
        objects.resetMeasuredScores();
    }
    if (currentTarget != -1 && tracker) state = 'T';
    adaptBudget(*frame, c < 0.2f);
    return frame;
}

FramePtr SubProcessor::localiseScene3D(const ImagePtr& image, int32_t time) {
    // An empty frame is a valid answer: the segment collection is skipped and finishFrame works
    // without one.
    if (!tracker || !localizer) return FramePtr();
    FramePtr frame = createFrame(tracker->detector, image, time, 400);
    giveCamera(*frame, camera);
    // Goes in as the object to start from; the localizer may replace it, and the result is read
    // back when the confidence is above 0.3.
    frame->referenceObject = currentTarget;
    int32_t k = -1;
    const float c = localiserUpdate(*frame, k);
    if (c > 0.3f) {
        currentTarget = frame->referenceObject;
        state = 'T';
    }
    adaptBudget(*frame, c < 0.2f);
    return frame;
}

// Makes a finished frame the reference for the next one. The thresholds build on each other: at
// 0.8 the matched object becomes the current target, outside 3-D scenes, but the stored plane
// stays; above 0.9 the plane may be renewed as well. The targets must be in the frame before the
// call.
void SubProcessor::handOver(Frame& frame, float c) {
    tracker->setFrame(&frame, c);
    if (!scene3DKind) {
        if (c > 0.7f) currentTarget = frame.matchedObject;
    } else if (localizer) {
        localizer->setFrame(&frame, c);
    }
    if (c > 0.9f) updatePlaneLocalizer(&frame);
}

void SubProcessor::deactivateView() {
    for (size_t i = 0; i < objects.size(); ++i) objects.deactivate(int32_t(i));
}

// Tries the cheap patch step first when the motion is small and falls back to detecting keypoints
// and estimating with the tracker. Whichever frame succeeds is passed to handOver, so the next
// frame starts from it. Reads the tracker without a check, so the caller has to make sure there is
// one.
FramePtr SubProcessor::track(const ImagePtr& image, int32_t time) {
    const TrackedTarget* current = objects.at(currentTarget);
    bool patchMissed = false;
    if (smallMotion && patchTracker) {
        FramePtr pf = FramePtr::share(new Frame());
        pf->camera = camera;
        pf->setImage(image);
        pf->setId(time);
        pf->matchedObject = currentTarget;
        bool keepPatch = false;
        // Three cases: one object followed without loss, a loss of up to 3 frames, and a longer
        // one. The first two enter the targets as starting poses; after a longer loss with no
        // score above 0.3 the targets are given up, as their poses are out of date.
        if (objects.countActive() <= 1 && !frameQuality && lostFrames == 0) {
            pf->setObjectsFromTargets(objects, 0.0f);
            if (current && current->score > 0.7f) keepPatch = pf->objectVisibility(currentTarget) > 0.1f;
        } else if (lostFrames <= 3) {
            pf->setObjectsFromTargets(objects, 0.0f);
        } else if (objects.maxMeasuredScore() <= 0.3f) {
            deactivateView();
        }
        const float c = patchUpdate(*pf);
        if (c >= 0.4f) {
            // The order counts: the shape is set first, then the outline is fitted to the edges,
            // and only then are the targets copied into the frame that handOver passes on.
            if (barcodeKind) squareMeasuredOutlines();
            fitMeasuredOutlinesToEdges(image);
            pf->setObjectsFromTargets(objects, 0.3f);
            handOver(*pf, c);
            return pf;
        }
        pf.reset();
        // The target was confident and in view, yet the patches missed it, so the frame held by
        // the tracker is dropped and not used as a reference for the estimate below.
        if (keepPatch) tracker->releaseFrame();
        // A code whose rendering matched before but not now makes the tracker's answer doubtful;
        // it may be following a hand or the background. The result is therefore checked by
        // confirmByPatch further down.
        patchMissed = barcodeKind && patchTracker->databaseSize() > 0 && patchViewFollowed_ && onlyTheViewsCode();
    }

    FramePtr f = createFrame(tracker->detector, image, time, trackingBudget());
    giveCamera(*f, camera);

    std::vector<Keypoint> setAside;
    bool keypointsSetAside = false;
    // With one object and little motion the old score is carried on slightly reduced: 0.8 becomes
    // 0.76. The tracker's estimate has to support the target afresh.
    if (lostFrames <= 3 && smallMotion && maxObjectsNumber <= 1) {
        for (TrackedTarget* t : objects.targets) {
            if (t && t->active) t->carryMeasurement(t->score * 0.95f);
        }
        f->setObjectsFromTargets(objects, 0.0f);
        if (objects3DKind) f->matchedObject = currentTarget;
    } else if (lostFrames <= 3 && smallMotion) {
        // Only the image outside the well tracked objects is searched, for the
        // weakly tracked ones. A pose that only the view's motion carried into
        // the frame is no measurement: such a target counts as weakly tracked.
        for (TrackedTarget* t : objects.targets)
            if (t && t->active && !t->measured) t->carryMeasurement(0.0f);
        f->setObjectsFromTargets(objects, 0.4f);
        if (f->hasObjects() && !f->keypoints.empty()) {
            // The full list is kept aside because the frame is handed on later and has to contain
            // the keypoints of the well tracked objects too. The tracker sees just those that lie
            // on none of them.
            setAside = std::move(f->keypoints);
            f->keypoints.clear();
            for (const Keypoint& k : setAside) {
                if (f->objectAt(k) == -1) f->keypoints.push_back(k);
            }
            keypointsSetAside = true;
        }
        f->clearObjects();
        for (size_t i = 0; i < objects.size(); ++i) {
            TrackedTarget* t = objects.targets[i];
            // The targets of 0.4 and above were entered as masks and have been cleared again; the
            // weaker ones now take their place as the objects to be estimated.
            if (!t || !t->active || !(t->measuredScore < 0.4f)) continue;
            t->carryMeasurement(t->score * 0.95f);
            f->updateObject(int32_t(i), *t);
        }
        if (objects3DKind) f->matchedObject = currentTarget;
    } else if (lostFrames <= 3) {
        f->setObjectsFromTargets(objects, 0.0f);
        if (objects3DKind) {
            f->matchedObject = currentTarget;
            // With larger motion the camera of the frame starts from the last measured pose of the
            // current object instead of the default one.
            if (current) f->camera.pose = current->measuredPose;
        }
    } else if (objects.maxMeasuredScore() <= 0.3f && !scene3DKind) {
        deactivateView();
    }
    if (scene3DKind) f->referenceObject = currentTarget;

    if (tracker->poseCalculator)
        tracker->poseCalculator->setTwoPointMode(useGravitySensor && objects.isGravityValid());
    float c = tracker->updateObjects(f.get(), &objects);
    // Runs before the edge fit and before the targets are copied into the frame, since the patches
    // may still change the measured poses, and a refusal lowers the confidence that handOver
    // receives.
    if (patchMissed && c > 0.3f) c = confirmByPatch(image, time, c);
    fitMeasuredOutlinesToEdges(image);
    for (TrackedTarget* v : objects.targets) {
        if (v && v->ownerIndex == -1) v->ownerIndex = int32_t(ownerIndex);
    }
    if (scene3DKind && currentTarget != f->referenceObject) currentTarget = f->referenceObject;
    f->setObjectsFromTargets(objects, 0.3f);
    if (keypointsSetAside) {
        // The tracker's matches index the filtered keypoints.
        f->keypoints = std::move(setAside);
        tracker->clearMatches();
    }
    handOver(*f, c);
    return f;
}

void SubProcessor::markReportable() {
    // The focal factor is relative to the image width, so it is multiplied by the width for both
    // axes. With a width of 640 and a factor of 1, a centre at (0.1, 0, 1) gives x = 64 + 320 =
    // 384. A centre behind the camera is set to -1 and thereby fails the test for being in view.
    const float w = camera.width(), h = camera.height(), focal = camera.focalFactor() * w;
    for (TrackedTarget* t : objects.targets) {
        if (!t) continue;
        // The centre of the model plane (0, 0, 1) through the accepted pose, in pixels.
        const Matrix3x3 R = t->acceptedPose.rotationMatrix();
        const Vector3f& move = t->acceptedPose.translation();
        const Vector3f c = {R[6] + move.x, R[7] + move.y, R[8] + move.z};
        const float x = c.z > 0.0f ? focal * c.x / c.z + 0.5f * w : -1.0f;
        const float y = c.z > 0.0f ? focal * c.y / c.z + 0.5f * h : -1.0f;
        const bool inView = x >= 0.0f && y >= 0.0f && x < w && y < h;
        // One frame without support is passed over while the view is known to
        // have moved little.
        const bool supported = t->unmeasuredFrames == 0 || (t->unmeasuredFrames == 1 && viewStill());
        t->reportable = t->active && supported && inView;
    }
}

void SubProcessor::searchRule(const Frame* frame) {
    // Decides during tracking whether the next frame should search for further objects. It adds up
    // how much of the view the supported targets cover; without a frame, each of them counts as
    // 0.5.
    if (!searchWhileTracking || state != 'T') return;
    float s = 0.0f;
    for (size_t i = 0; i < objects.size(); ++i) {
        const TrackedTarget* t = objects.targets[i];
        if (!t || !t->active || !(t->measuredScore > 0.3f)) continue;
        if (frame) {
            const float v = frame->objectVisibility(int32_t(i));
            if (v > 0.0f) s += v;
        } else {
            s += 0.5f;
        }
    }
    if (!objects.targets.empty() && ((s > 0.2f && maxObjectsNumber <= 1) || s > 0.5f)) {
        // Good coverage sets the counter to 4. When it ends, the counter goes 5, 6, 7, so the
        // third such frame in a row triggers a search, and after that every seventh one does.
        searchCounter = 4;
    } else if (++searchCounter % 7 == 0) {
        state = 'L';
    }
}

void SubProcessor::scene3DRule() {
    // Called after the general rules and overrides them: a 3-D scene goes back to searching after
    // the first lost frame. Beyond relocFramesNumber the old reference is dropped too, so that the
    // search starts without an assumption.
    if (!scene3DKind || lostFrames <= 0) return;
    state = 'L';
    if (int64_t(lostFrames) > int64_t(relocFramesNumber)) {
        if (localizer) localizer->releaseFrame();
        currentTarget = -1;
    }
}

void SubProcessor::lostHandling(const Frame* frame) {
    // The first two lost frames are treated like tracked ones. From the third on, every third
    // frame searches and the others try to track: 3 searches, 4 and 5 track, 6 searches. A quality
    // flag that has just fallen to 0 brings a search forward.
    if (lostFrames <= 2) {
        searchRule(frame);
    } else if (relocalizeWhenLost) {
        if (tracker) state = 'T';
        if (lostFrames % 3 == 0 || (previousFrameQuality && !frameQuality)) state = 'L';
    } else {
        state = 'L';
    }
    scene3DRule();
}

void SubProcessor::planarRule(int32_t x, const Frame* frame) {
    // x is the number of lost frames, or 0 after a successful one. Once a plane has been stored in
    // the localizer, a lost scene can be found again by searching, so the general rules apply and
    // no new plane is started below.
    if (usePlaneLocalization && localizer && localizer->hasData()) {
        lostHandling(frame);
        return;
    }
    bool added = false;
    // The old plane is given up after too long a loss, and the present view becomes the new one.
    // The targets are reset before the new one is added, otherwise it would be reset with them.
    if (int64_t(x) > int64_t(relocFramesNumber)) {
        lostFrames = 0;
        resetOwnTargets();
        reattachDatabases();
        currentTarget = -1;
        addFrameTarget();
        added = true;
    }
    const TrackedTarget* t = objects.at(currentTarget);
    // Tracking a planar scene needs an active target, so one is made from the view whenever the
    // current one has gone.
    if (!t || !t->active) {
        addFrameTarget();
        added = true;
    }
    // The gravity sensor, when on, sets a new frame target upright.
    if (added && useGravitySensor) alignPoseToGravity();
    if (lostFrames > 2) {
        if (useGravitySensor) alignPoseToGravity();
        if (tracker) state = 'T';
    }
}

void SubProcessor::finishFrame(const Frame* frame, int32_t time) {
    // The best score is read after the update and before deactivateBelow, so that the deactivation
    // cannot influence it. A frame counts as lost at exactly 0.3, and also when no target is
    // current, even if some other target was measured.
    objects.updateAll(time);
    const float best = objects.maxMeasuredScore();
    objects.deactivateBelow(0.3f);
    if (best <= 0.3f || currentTarget == -1) {
        ++lostFrames;
        ++lostFramesTotal;
        if (planarSceneKind)
            planarRule(lostFrames, frame);
        else
            lostHandling(frame);
    } else {
        lostFrames = 0;
        if (planarSceneKind) {
            planarRule(0, frame);
        } else {
            searchRule(frame);
            scene3DRule();
        }
    }
}

// ---- regions and motion --------------------------------------------------------------

bool SubProcessor::setFrameMotion(uint8_t quality, const float* motion) {
    // The previous quality is kept because lostHandling reacts to the change from nonzero to 0,
    // not to the value itself. The flags set here steer the processing of the next frame, so the
    // call belongs before processFrame.
    previousFrameQuality = frameQuality;
    frameQuality = quality;
    motionAvailable = 0;
    RegionOfInterest* region = suggestedRegion(localizer);
    if (motion) {
        motionAvailable = 1;
        if (region) region->shift(motion[0], motion[1]);
        // The limit is the square of a shift of 0.05: (0.03, 0.03) gives 0.0018 and is small,
        // (0.04, 0.04) gives 0.0032 and is not. Without a patch tracker the motion never counts as
        // small.
        smallMotion = patchTracker && motion[0] * motion[0] + motion[1] * motion[1] <= 0.0025f;
    } else {
        // With no motion given, the region cannot be moved along with the view and is dropped,
        // while the motion is assumed to be small.
        invalidate(region);
        smallMotion = patchTracker != nullptr;
    }
    return smallMotion;
}

bool SubProcessor::suggestedROI(float out[4]) {
    if (!out) return false;
    const float F = camera.focalFactor();
    // A search offers the detector's region, and barcode tracking offers the box around the
    // current code. In the remaining cases out receives the whole view and the answer is false, so
    // the caller has usable values either way unless out is null.
    if (state == 'L') {
        const RegionOfInterest* region = suggestedRegion(localizer);
        if (region && region->valid) {
            // The detector keeps camera-plane coordinates; F times them are the
            // caller's units.
            out[0] = region->normalizedRect.x0 * F;
            out[1] = region->normalizedRect.y0 * F;
            out[2] = region->normalizedRect.x1 * F;
            out[3] = region->normalizedRect.y1 * F;
            return true;
        }
    } else if (state == 'T' && barcodeKind) {
        if (const TrackedTarget* t = objects.at(currentTarget)) {
            const Matrix3x3 H = t->planeTransform();
            const float corners[4][2] = {{-0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
            // The box starts reversed, so that the corners pull it open: corners between -0.1 and
            // 0.2 in x give exactly these two values as out[0] and out[2].
            out[0] = out[1] = 0.5f;
            out[2] = out[3] = -0.5f;
            for (const auto& corner : corners) {
                const float u = corner[0], v = corner[1];
                const float d = H[2] * u + H[5] * v + H[8];
                const float x = F * (H[0] * u + H[3] * v + H[6]) / d;
                const float y = F * (H[1] * u + H[4] * v + H[7]) / d;
                if (x < out[0]) out[0] = x;
                if (y < out[1]) out[1] = y;
                if (x > out[2]) out[2] = x;
                if (y > out[3]) out[3] = y;
            }
            return true;
        }
    }
    wholeView(out);
    return false;
}

bool SubProcessor::focusROI(float out[4]) {
    if (!out) return false;
    // The counterpart of setFocusROI: the region is stored in pixels, and the two corners are
    // turned back into camera-plane coordinates and multiplied by the focal factor. Outside state
    // 'L' there is no focus region to report.
    const RegionOfInterest* region = state == 'L' ? focusRegion(localizer) : nullptr;
    if (region && region->valid) {
        const float F = camera.focalFactor();
        const Vector3f r0 = camera.pixelToRay(Point16{region->pixelRect.x0, region->pixelRect.y0});
        const Vector3f r1 = camera.pixelToRay(Point16{region->pixelRect.x1, region->pixelRect.y1});
        out[0] = F * r0.x;
        out[1] = F * r0.y;
        out[2] = F * r1.x;
        out[3] = F * r1.y;
        return true;
    }
    wholeView(out);
    return false;
}

bool SubProcessor::setFocusROI(float x0, float y0, float x1, float y1) {
    const float F = camera.focalFactor();
    // The corners are divided by the factor below. The negated form also refuses a value that is
    // not a number.
    if (!(F >= 0.001f)) return false;
    // The restart has to come first: it may replace the localizer and the state, and the region
    // would otherwise be set on a detector that is about to be exchanged.
    if (restartPending) restart();
    RegionOfInterest* region = state == 'L' ? focusRegion(localizer) : nullptr;
    if (!region) return false;
    // Checked before the projection, because converting a value that is not finite to the integers
    // of a pixel has no defined result.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        logPrint("ERROR", currentLogger(), kSource, __LINE__, "setFocusROI", "Focus region is not finite\n");
        return false;
    }
    const Point16 p0 = camera.projectToPixel(Vector3f{x0 / F, y0 / F, 1.0f});
    const Point16 p1 = camera.projectToPixel(Vector3f{x1 / F, y1 / F, 1.0f});
    region->setFromCorners(p0, p1);
    // The detector's own hint is dropped, as the region chosen by the caller now decides where to
    // look.
    invalidate(suggestedRegion(localizer));
    return true;
}

// ---- overlay segments ----------------------------------------------------------------

namespace {

// The model keypoint of an active match and the query keypoint, or false.
bool matchedPair(const MatchRecord& m, const Frame& frame, const Keypoint*& model, Keypoint*& query) {
    // The number of a record counts from 1: number 5 means keypoint 4 of the stored frame, and 0
    // or less means no match. model may come back null although the answer is true, so a caller
    // that needs it has to test it. The const_cast serves collectKeypointSegments, which writes
    // into the query; both callers own a frame that may be changed.
    if (m.number <= 0 || m.queryIndex < 0 || size_t(m.queryIndex) >= frame.keypoints.size()) return false;
    query = const_cast<Keypoint*>(&frame.keypoints[size_t(m.queryIndex)]);
    model = m.frame && size_t(m.number) <= m.frame->keypoints.size() ? &m.frame->keypoints[size_t(m.number) - 1]
                                                                       : nullptr;
    return true;
}

}  // namespace

void SubProcessor::collectMatchSegments(Frame* frame) {
    detectedSegments.clear();
    trackedSegments.clear();
    // previousState is the state this frame ran in; `state` may already name the one that follows
    // and would select the other map.
    LocalizingMap* map = previousState == 'T' ? tracker : localizer;
    if (!frame || !map) return;
    for (uint32_t i = 0, n = map->matches.usableCount(); i < n; ++i) {
        const MatchRecord& m = map->matches.record(i);
        const Keypoint* model = nullptr;
        Keypoint* query = nullptr;
        if (!matchedPair(m, *frame, model, query) || !model) continue;
        if (scene3DKind && m.trackerWord == 0) continue;
        const Vector3f a = m.frame->camera.pixelToRay(Point16{model->x, model->y});
        const Vector3f b = frame->camera.pixelToRay(Point16{query->x, query->y});
        // The segment leads from the place of the keypoint in the stored frame to its place in the
        // present one, both as rays of the camera that took them.
        trackedSegments.push_back(DrawSegment{a.x, a.y, a.z, b.x, b.y, b.z});
    }
}

void SubProcessor::collectKeypointSegments(Frame* frame) {
    if (!frame || frame->keypoints.empty()) return;
    if (!scene3DKind) {
        LocalizingMap* map = previousState == 'T' ? tracker : localizer;
        for (uint32_t i = 0, n = map ? map->matches.usableCount() : 0; i < n; ++i) {
            const MatchRecord& m = map->matches.record(i);
            const Keypoint* model = nullptr;
            Keypoint* query = nullptr;
            // Marks the matched keypoints that have no number yet, so that the loop below sorts
            // them in with the tracked ones: match number 5 writes 4, which is above 0. A number
            // already present is kept.
            if (matchedPair(m, *frame, model, query) && query->number == 0) query->number = uint16_t(m.number - 1);
        }
    }
    const int16_t width = int16_t(int32_t(frame->camera.width()));
    for (const Keypoint& k : frame->keypoints) {
        std::vector<DrawSegment>& out = k.number > 0 ? trackedSegments : detectedSegments;
        const Vector3f p = frame->camera.pixelToRay(Point16{k.x, k.y});
        if (k.kind == 3) {
            // The angle is stored in steps of 0.0001 radians, so 15708 is a quarter turn. The
            // keypoint becomes an arrow whose half length is half the scale relative to the image
            // width: scale 64 at a width of 640 gives 0.05.
            const float a = float(k.angle) * 0.0001f;
            const float r = width != 0 ? (float(k.scale) * 0.5f) / float(width) : 0.0f;
            const float ca = fastCos(a), sa = fastSin(a);
            const float ex = p.x + r * ca, ey = p.y + r * sa;
            out.push_back(DrawSegment{p.x - r * ca, p.y - r * sa, p.z, ex, ey, p.z});
            // The two barbs start at the tip, point back at 30 degrees to either side and are 0.01
            // long.
            for (const float b : {a + 0.5235988f, a - 0.5235988f})
                out.push_back(DrawSegment{ex, ey, p.z, ex - 0.01f * fastCos(b), ey - 0.01f * fastSin(b), p.z});
        } else {
            // Keypoints of other kinds have no direction to show and become a cross 0.01 wide.
            out.push_back(DrawSegment{p.x - 0.005f, p.y - 0.005f, p.z, p.x + 0.005f, p.y + 0.005f, p.z});
            out.push_back(DrawSegment{p.x + 0.005f, p.y - 0.005f, p.z, p.x - 0.005f, p.y + 0.005f, p.z});
        }
    }
}

// ---- planar scenes -------------------------------------------------------------------

// Gives the target's "Image" description (found or new) the outline, and the
// aspect when one is given (above 0); a new description is chained on
// success, and one that refuses is taken out of the chain and deleted.
static void describeWholeView(TrackedTarget& t, const PolygonSurface& outline, const float* aspect) {
    ImageDescriptor* description = imageDescription(t);
    const bool made = description == nullptr;
    if (made) description = new ImageDescriptor();
    if ((!aspect || description->setAspect(*aspect)) && description->setOutline(outline)) {
        // The target owns the description once it has been chained. If the chain refuses a new
        // one, it still belongs to this function and is deleted here.
        if (made && !t.addDescription(description)) delete description;
        return;
    }
    if (!made) t.removeDescription(description);
    delete description;
}

void SubProcessor::addFrameTarget() {
    // Makes the whole picture the object to follow: the four image corners, clockwise from the top
    // left, are turned into rays and form the outline. An image of 640 x 480 gives an aspect of
    // 0.75, height over width.
    currentTarget = int32_t(objects.add(int32_t(ownerIndex)));
    TrackedTarget* t = objects.at(currentTarget);
    if (!t) return;
    const int16_t w = int16_t(int32_t(camera.width()));
    const int16_t h = int16_t(int32_t(camera.height()));
    PolygonSurface outline;
    outline.addVertex(camera.homogeneousToRay(Vector3f{0.0f, 0.0f, 1.0f}));
    outline.addVertex(camera.homogeneousToRay(Vector3f{float(w), 0.0f, 1.0f}));
    outline.addVertex(camera.homogeneousToRay(Vector3f{float(w), float(h), 1.0f}));
    outline.addVertex(camera.homogeneousToRay(Vector3f{0.0f, float(h), 1.0f}));
    const float aspect = w != 0 ? float(h) / float(w) : 0.0f;
    describeWholeView(*t, outline, &aspect);
}

void SubProcessor::updatePlaneLocalizer(Frame* frame) {
    // Stores the present view of the plane as what the localizer searches for after a loss. It
    // does nothing unless the scene is planar, plane localisation is on and the tracker has data,
    // so handOver can call it for all kinds.
    if (!frame || !planarSceneKind || !usePlaneLocalization || !tracker || !tracker->hasData() || !localizer) return;
    // A view that is already stored is replaced just by a better one. Without a frame to compare,
    // or without the plane entry 0 in either frame, the old view stays.
    if (localizer->databaseSize() > 0) {
        const Frame* held = localizer->currentFrame();
        Matrix3x3 a, b;
        if (!held || !planeView(*held, a) || !planeView(*frame, b)) return;
        if (!isBetterPlaneView(a, b, Vector3f{0.0f, 0.0f, 1.0f})) return;
    }
    FramePtr p = createFrame(localizer->detector, frame->image, 0, 1200);
    // The localizer leaves its usual database before the plane is inserted; reattachDatabases
    // undoes this when the scene starts over.
    localizer->setDatabase(nullptr);
    giveCamera(*p, camera);
    p->matchedObject = currentTarget;
    if (localizer->insertFrame(p.get()) >= 0) {
        p->setObjectsFromTargets(objects, 0.0f);
        localizer->setFrame(p.get(), 1.0f);
        return;
    }
    p.reset();
    logPrint("INFO", currentLogger(), kSource, __LINE__, "updatePlaneLocalizer", "Adding plane to localizer failed");
    // The insertion failed after the localizer had been detached, so everything is put back:
    // targets reset, databases attached, and a new target outlined by the frame's border.
    resetOwnTargets();
    reattachDatabases();
    lostFrames = 0;
    currentTarget = int32_t(objects.add(0));
    if (TrackedTarget* t = objects.at(currentTarget)) describeWholeView(*t, frame->border, nullptr);
}

void SubProcessor::alignPoseToGravity() {
    const float* g = objects.gravity();
    const Vector3f up = {0.0f, 0.0f, 1.0f};
    const Vector3f gravity = {g[0], g[1], g[2]};
    Quaternion q;
    q.fromTwoVectors(up, gravity);
    const float n = q.squaredNorm();
    // Dividing by the squared norm makes the formula right for a quaternion that is not of unit
    // length. With a norm near zero s becomes 0 and the column (0, 0, 1), which means no rotation.
    const float s = n > 0.000001f ? 2.0f / n : 0.0f;
    // The third column of q's rotation matrix.
    const Vector3f column = {s * (q.x * q.z + q.y * q.w), s * (q.y * q.z - q.x * q.w),
                             1.0f - s * (q.x * q.x + q.y * q.y)};
    // A gravity vector longer than 1 must not take the angle out of range.
    const float cosine = std::max(-1.0f, std::min(1.0f, gravity.z));
    const float angle = std::acos(cosine);
    // The rotation moves the model centre (0, 0, 1) to `column`; subtracting it brings the centre
    // back to the axis, and the rest shifts it with the tilt. Upright gravity gives a translation
    // of zero. A tilt of 0.5 puts the centre at (0, 0.09, 1.04).
    const Vector3f v = {-column.x, 0.18f * angle - column.y, 1.0f - column.z + 0.08f * angle};
    // The old measurements belong to the pose that is being replaced and must not count any
    // longer.
    objects.resetMeasuredScores();
    if (currentTarget == 0 && !objects.targets.empty() && objects.targets[0])
        objects.targets[0]->setPose(Pose(q, v), 1.0f);
}

bool SubProcessor::setTargetPosition(const float* box) {
    if (name_ != "MovingTarget") return false;
    // A restart still pending would later put the state back to 'C' and cancel the 'T' set below,
    // so it is carried out first.
    if (restartPending) restart();
    if (!tracker) return false;
    const float F = camera.focalFactor();
    const float s = F >= 0.001f ? 1.0f / F : 1.0f;
    const float X0 = s * box[0], Y0 = s * box[1], X1 = s * box[2], Y1 = s * box[3];
    // The box must be at least slightly extended in both directions. Reversed corners fail as
    // well, since their difference is negative, and so do values that are not numbers.
    if (!(X1 - X0 > 0.001f && Y1 - Y0 > 0.001f)) return false;
    FramePtr empty = FramePtr::share(new Frame());
    // The empty frame replaces the one the tracker held, so that following starts afresh and not
    // from the previous target.
    tracker->setFrame(empty.get(), 1.0f);
    state = 'T';
    return true;
}
