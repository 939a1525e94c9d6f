// The per-mode processing unit of the recognition engine. A sub-processor
// holds up to three localizing maps (localizer, tracker, patch tracker), each
// in a configured slot given by the chain builder and an active slot that the
// restart fills according to the switches UseTracker and UsePatchTracking. On
// every frame it localises or tracks the objects with these maps, updates the
// targets it owns in the shared object list and chooses its next state:
// 'I' idle, 'L' localising, 'T' tracking, 'C' waiting for a target position.
// It takes 26 named parameters and answers the region-of-interest and overlay
// questions of the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Frame.h"
#include "Image.h"
#include "TrackedTarget.h"
#include "qor/PinholeCamera.h"
#include "qor/Settings.h"

class LocalizingMap;
class MotionModel;
class ObjectDatabase;

// One overlay segment in camera-ray coordinates: start point, then end point.
struct DrawSegment {
    float x0, y0, z0;
    float x1, y1, z1;
};
static_assert(sizeof(DrawSegment) == 24, "six floats per segment");

class SubProcessor {
public:
    // Ids of the 26 parameter names.
    enum ParamId : uint32_t {
        kMaxObjectsNumber = 1,
        kUseGravitySensor = 2,
        kUsePatchTracking = 3,
        kUsePlaneLocalization = 4,
        kRelocFramesNumber = 5,
        kNumberOfPoints = 6,
        kCoordsOfPoints = 7,
        kPolygonsCount = 8,
        kPolygonId = 9,
        kPolygonSize = 10,
        kPolygonVertices = 11,
        kLostFramesCount = 12,
        kDetectedSize = 13,
        kDetected = 14,
        kTrackedSize = 15,
        kTracked = 16,
        kRecognizedByContours = 17,
        kUseTracker = 18,
        kQueryTopSize = 19,
        kLocalizerName = 20,
        kQueryTimeOut = 21,
        kTargetPosition = 22,
        kBarcodeDetectionMode = 23,
        kBarcodeDetectionTarget = 24,
        kAnnotation = 25,
        kMinObjectSpan = 26,
    };
    static constexpr uint32_t kParamCount = 26;

    SubProcessor();
    // Empties the target view (the targets belong to the shared list), releases
    // the frames of the active trackers, then every module and database.
    virtual ~SubProcessor();
    SubProcessor(const SubProcessor&) = delete;
    SubProcessor& operator=(const SubProcessor&) = delete;

    // ---- parameters (false: unknown or null name, refused value, or an id
    // that the overload does not handle; nothing changes then) ----
    virtual bool setParam(const char* name, int32_t value);
    // Texts (LocalizerName, Annotation: copied), four floats (TargetPosition),
    // one float (MinObjectSpan). False for a null value.
    virtual bool setParam(const char* name, const void* value);
    virtual bool getParam(const char* name, int32_t* out);
    // Detected, Tracked: six floats per segment; LocalizerName: the text with
    // its NUL. False when the buffer (size bytes) cannot hold the whole answer;
    // a text is then cut to size - 1 characters and a NUL.
    virtual bool getParam(const char* name, void* buffer, size_t size);

    // One camera frame: localises or tracks with the attached modules and
    // updates the targets of this owner in the shared list. The detector's
    // result of a localising frame (negative: its failure code), else 0.
    virtual int32_t processFrame(const ImagePtr& image, int32_t time, TrackedObjectList& shared);

    // ---- mode and restart ----
    // name becomes the mode name and the kind flags are recomputed; no restart.
    void setModuleKind(const char* modeName);
    const char* name() const { return name_.c_str(); }
    // Group "Localizer", key "name" of settings (else of baseSettings) with its
    // NUL; false when neither has it or the buffer is too small (then cut).
    bool localizerName(char* buffer, size_t size);
    void requestRestart() { restartPending = 1; }
    // Appends baseSettings (when present), then settings (when not empty).
    void pushSettings(SettingsStack& stack);
    // Re-attaches the modules and chooses the start state.
    void restart();

    // ---- modules (each setter takes a reference and requests a restart) ----
    void setLocalizer(LocalizingMap* module);
    void setTracker(LocalizingMap* module);
    void setPatchTracker(LocalizingMap* module);
    // Takes ownership of the model (or none), deleting a different held one.
    void setMotionModel(MotionModel* model);
    // Empties the target view and releases the active trackers' frames.
    void releaseFrames();
    // Deactivates the view's targets of the id; true when the localizer's and
    // the tracker's databases both removed it.
    bool removeObject(int32_t id);

    // ---- regions and motion (caller units: centred, divided by the larger side) ----
    // quality: the frame is sharp; motion: dx, dy or null. The small-motion flag.
    bool setFrameMotion(uint8_t quality, const float* motion);
    // x0, y0, x1, y1; false (and the whole view) without an answer.
    bool suggestedROI(float out[4]);
    bool focusROI(float out[4]);
    bool setFocusROI(float x0, float y0, float x1, float y1);

    // ---- overlay segments ----
    void collectMatchSegments(Frame* frame);
    void collectKeypointSegments(Frame* frame);

    // ---- planar scenes ----
    // Adds or reactivates the whole-frame target and makes it current.
    void addFrameTarget();
    // Offers the frame's view of the plane to the localizer.
    void updatePlaneLocalizer(Frame* frame);
    // Resets the view's measured scores and gives target 0, when it is the
    // current one, the pose that turns the viewing axis onto the view's
    // gravity, both scores 1. Used only while the gravity sensor is on.
    void alignPoseToGravity();

    LocalizingMap* activeLocalizer() const { return localizer; }
    LocalizingMap* activeTracker() const { return tracker; }
    LocalizingMap* activePatchTracker() const { return patchTracker; }
    // The "Annotation" text, null while unset.
    const char* annotationText() const { return annotationSet_ ? annotation_.c_str() : nullptr; }

private:
    std::string name_ = "Tracker sub-processor";

public:
    int64_t ownerIndex = -1;
    StringTrie parameterNames;
    uint32_t state = 'I';
    uint32_t previousState = 'I';
    // Non-owning view of the shared list's targets of this owner.
    TrackedObjectList objects;
    LocalizingMap* localizer = nullptr;           // counted
    LocalizingMap* tracker = nullptr;             // counted
    LocalizingMap* localizerModule = nullptr;     // counted
    LocalizingMap* trackerModule = nullptr;       // counted
    ObjectDatabase* localizerDatabase = nullptr;  // counted
    ObjectDatabase* trackerDatabase = nullptr;    // counted
    Settings* baseSettings = nullptr;             // owned
    Settings settings;
    int32_t lostFrames = 5;
    int32_t lostFramesTotal = 0;
    int32_t detectorBudget = 120;
    int32_t currentTarget = -1;
    int32_t searchCounter = 0;
    uint8_t frameQuality = 1;
    uint8_t previousFrameQuality = 1;
    uint8_t motionAvailable = 0;
    PinholeCamera camera{0.0f, 0.0f, 1.0f};
    uint8_t useTracker = 1;
    uint8_t searchWhileTracking = 1;
    uint8_t relocalizeWhenLost = 1;
    uint8_t useGravitySensor = 0;
    uint32_t relocFramesNumber = 60;
    uint8_t usePlaneLocalization = 0;
    uint32_t maxObjectsNumber = 1;
    uint8_t restartPending = 1;
    uint8_t planarSceneKind = 0;
    uint8_t barcodeKind = 0;
    uint8_t markersKind = 0;
    uint8_t planarObjectsKind = 0;
    uint8_t scene3DKind = 0;
    uint8_t objects3DKind = 0;
    uint8_t rectangleKind = 0;
    uint8_t usePatchTracking = 1;
    uint8_t smallMotion = 0;
    LocalizingMap* patchTracker = nullptr;        // counted
    LocalizingMap* patchTrackerModule = nullptr;  // counted
    uint8_t segmentsRequested = 0;
    std::vector<DrawSegment> detectedSegments;
    std::vector<DrawSegment> trackedSegments;
    uint8_t recognizedByContours = 0;
    MotionModel* motionModel = nullptr;  // owned

private:
    // Frame steps.
    // accepted, when given, gets the index of the target the detection made
    // current (-1: none).
    FramePtr localise(const ImagePtr& image, int32_t time, int32_t& result, int32_t* accepted = nullptr);
    // True when no target of the view was measured on the frame.
    bool trackingFailed() const;
    // Searches a followed frame whose tracking failed, so that a code is
    // reported again as soon as a detection reads it; the other targets keep
    // what the tracking measured.
    void refind(const ImagePtr& image, int32_t time);
    // On a localising frame that measured no target (the detector passes over
    // the followed codes' places), the patch tracker measures them, so that
    // their outlines move with them; a failed attempt leaves the frame's.
    void followOnSearch(const ImagePtr& image, int32_t time);
    // A followed frame where the patch tracker, which has followed the only
    // followed code against its view, found it nowhere and the feature
    // tracker measured it (confidence c): the patch tracker looks again from
    // the feature tracker's pose. Found there, the measurement stands (c);
    // else the code is not where the feature tracker put it (a hand over it,
    // say, that the tracker follows with the desk around) and it goes (0).
    float confirmByPatch(const ImagePtr& image, int32_t time, float c);
    // A frame of the image for the patch tracker, holding the view's targets.
    FramePtr patchFrame(const ImagePtr& image, int32_t time);
    // The patch tracker's measurement of the view's targets on the frame.
    float patchUpdate(Frame& frame);
    // On a localising frame, the feature tracker measures the followed codes
    // that the detector passed over and nothing else measured (the search
    // beside followed codes paints them over), so that they stay supported
    // where the view's motion is not known to be small; a code it does not
    // measure keeps the frame's measurement.
    void measurePassedOver(const ImagePtr& image, int32_t time);
    // Whether the view is known to have moved little since the last frame.
    bool viewStill() const { return motionAvailable && smallMotion; }
    // The keypoint budget of a tracking frame.
    int32_t trackingBudget() const;
    // The patch tracker's model plane is the square of the code's rendering:
    // the outline of a code it measured is square.
    void squareMeasuredOutlines();
    // Each code a tracker measured on the frame is moved onto its own edges
    // in the image (fitMeasuredPoseToCodeEdges) where they are found and agree.
    void fitMeasuredOutlinesToEdges(const ImagePtr& image);
    FramePtr localiseScene3D(const ImagePtr& image, int32_t time);
    float localiserUpdate(Frame& frame, int32_t& k);
    void adaptBudget(const Frame& frame, bool lowConfidence);
    FramePtr track(const ImagePtr& image, int32_t time);
    void handOver(Frame& frame, float c);
    void finishFrame(const Frame* frame, int32_t time);
    // A target is reported only while a measurement supported it on this
    // frame (or, while the view moves little, the one before) and its centre
    // lies in the view.
    void markReportable();
    void lostHandling(const Frame* frame);
    void searchRule(const Frame* frame);
    void scene3DRule();
    void planarRule(int32_t x, const Frame* frame);
    // Helpers.
    void setModule(LocalizingMap*& slot, LocalizingMap* module, const char* role, const char* function);
    void resetOwnTargets();
    void reattachDatabases();
    void deactivateView();
    bool setTargetPosition(const float* box);

    // Set while refind runs the localisation.
    bool refinding_ = false;
    // The targets whose places the last localisation's detector passed over.
    std::vector<int32_t> passedOver_;
    // The target whose code the patch tracker's view renders, -1 none, and
    // whether the patch tracker has measured it since (it cannot follow every
    // code: one of a few pixels a module, say).
    int32_t patchViewTarget_ = -1;
    bool patchViewFollowed_ = false;
    // The only active target is the one of the patch tracker's view.
    bool onlyTheViewsCode() const;
    // The caller's text, copied ("Annotation").
    std::string annotation_;
    bool annotationSet_ = false;
};
