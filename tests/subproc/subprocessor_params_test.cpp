// Sub-processor parameters, mode kinds, restart and module exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "LocalizerParamNames.h"
#include "SubProcessor.h"
#include "math/captured_log.h"
#include "subproc_fakes.h"

using namespace subproctest;

namespace {

// Exercises how the sub-processor takes named parameters, picks its mode and swaps its localizer,
// tracker and patch tracker, with scripted maps and fake detectors standing in for the modules. A
// module setter only records the module and raises restartPending; restart() then makes it the
// active one, so many tests look at the configured and the active module on both sides of a
// restart. Reference counts follow that path: the configured and the active slot each hold one.
// Maps go to a sub-processor with the creator's reference, so a test that reads a map after its
// sub-processor is gone retains it first.
ScriptedMap* mapWithDetector(const char* name, bool regions = false, const char* detectorName = "Fake detector") {
    ScriptedMap* m = new ScriptedMap(name);
    m->setDetector(new FakeDetector(regions, detectorName));
    return m;
}

}  // namespace

TEST(SubProcessorParams, Defaults) {
    SubProcessor sp;
    EXPECT_STREQ(sp.name(), "Tracker sub-processor");
    EXPECT_EQ(sp.ownerIndex, -1);
    EXPECT_EQ(sp.state, uint32_t('I'));
    EXPECT_EQ(sp.lostFrames, 5);
    EXPECT_EQ(sp.detectorBudget, 120);
    EXPECT_EQ(sp.relocFramesNumber, 60u);
    EXPECT_EQ(sp.maxObjectsNumber, 1u);
    // A restart is pending from construction, so modules and kinds set before any work are taken
    // in by the first restart. Tests that want to see a call raise the flag run restart() once
    // beforehand.
    EXPECT_EQ(sp.restartPending, 1);
    int32_t v = 0;
    // maxObjectsNumber is kept twice, in the field and in the settings, and both hold 1 from the
    // start. v begins at 0, so reading 1 shows that the settings really have the entry.
    EXPECT_TRUE(sp.settings.getIntAt("", "", "maxObjectsNumber", v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(sp.annotationText(), nullptr);
}

TEST(SubProcessorParams, EveryNameIsKnownWithItsOverloads) {
    // What each overload accepts on a fresh sub-processor without modules:
    // integer set, pointer set, integer get, buffer get.
    struct Case {
        const char* name;
        bool setInt, setPtr, getInt, getBuf;
    };
    const Case cases[] = {
        {"maxObjectsNumber", true, false, true, false},
        {"UseGravitySensor", true, false, true, false},
        {"UsePatchTracking", true, false, true, false},
        {"UsePlaneLocalization", true, false, true, false},
        {"RelocFramesNumber", true, false, true, false},
        {"NumberOfPoints", false, false, false, false},
        {"CoordsOfPoints", false, false, false, false},
        {"PolygonsCount", false, false, false, false},
        {"PolygonId", false, false, false, false},
        {"PolygonSize", false, false, false, false},
        {"PolygonVertices", false, false, false, false},
        {"LostFramesCount", false, false, true, false},
        {"DetectedSize", false, false, true, false},
        {"Detected", false, false, false, true},
        {"TrackedSize", false, false, true, false},
        {"Tracked", false, false, false, true},
        {"RecognizedByContours", false, false, true, false},
        {"UseTracker", true, false, false, false},
        {"queryTopSize", true, false, true, false},
        {"LocalizerName", false, true, false, true},
        {"queryTimeOut", true, false, true, false},
        {"TargetPosition", false, false, false, false},  // only for "MovingTarget"
        {"BarcodeDetectionMode", true, false, false, false},
        {"BarcodeDetectionTarget", true, false, false, false},
        {kParamAnnotation, false, true, false, false},
        {kParamMinObjectSpan, false, false, false, false},  // no map
    };
    // Each name gets its own sub-processor, because the calls below build on each other: the sets
    // run first and the gets see their effect. queryTopSize and LocalizerName can be read here
    // only because the set just before stored a value. The integer 4 lies inside both checked
    // ranges, 1 to 10 for maxObjectsNumber and 3 to 99999 for RelocFramesNumber.
    for (const Case& c : cases) {
        SubProcessor sp;
        const float box[4] = {0.0f, 0.0f, 0.5f, 0.5f};
        const char* text = "LocalizerBarcode";
        // The pointer overload has no size argument, so the test must pass data that fits the
        // name: NUL-terminated text for the two text parameters, four floats for the rest.
        // Comparing c.name with kParamAnnotation by address works because the table row was filled
        // from that same constant.
        const void* pointer = std::strcmp(c.name, "LocalizerName") == 0 || c.name == kParamAnnotation
                                  ? static_cast<const void*>(text)
                                  : static_cast<const void*>(box);
        EXPECT_EQ(sp.setParam(c.name, int32_t(4)), c.setInt) << c.name;
        EXPECT_EQ(sp.setParam(c.name, pointer), c.setPtr) << c.name;
        int32_t out = 0;
        EXPECT_EQ(sp.getParam(c.name, &out), c.getInt) << c.name;
        char buffer[256];
        EXPECT_EQ(sp.getParam(c.name, buffer, sizeof(buffer)), c.getBuf) << c.name;
    }
    SubProcessor sp;
    int32_t out = 0;
    char buffer[16];
    // A name must match as a whole and in its case: "maxobjectsnumber" differs from a known name
    // only in case, and "Annotation2" merely continues one, so a lookup that stopped at a known
    // prefix would accept it.
    for (const char* bad : {"maxobjectsnumber", "", "Annotation2", "kSelectedModule"}) {
        EXPECT_FALSE(sp.setParam(bad, int32_t(1))) << bad;
        EXPECT_FALSE(sp.setParam(bad, static_cast<const void*>("x"))) << bad;
        EXPECT_FALSE(sp.getParam(bad, &out)) << bad;
        EXPECT_FALSE(sp.getParam(bad, buffer, sizeof(buffer))) << bad;
    }
    // Null is refused with a false result in each position tried: as the name, as the text, as the
    // integer to fill and as the buffer, the last even with a size of 100.
    EXPECT_FALSE(sp.setParam(nullptr, int32_t(1)));
    EXPECT_FALSE(sp.setParam("LocalizerName", static_cast<const void*>(nullptr)));
    EXPECT_FALSE(sp.getParam("maxObjectsNumber", static_cast<int32_t*>(nullptr)));
    EXPECT_FALSE(sp.getParam("Detected", nullptr, 100));
}

// The sub-processor numbers its 26 names itself; each name leads to its id.
TEST(SubProcessorParams, EveryNameHasItsSubProcessorId) {
    // The rows must stand in id order, since the loop compares them with a counter that starts at
    // 1. After 26 rows the counter is 27, which has to equal kParamCount + 1, so raising
    // kParamCount without adding a row here fails the last check.
    const std::pair<const char*, uint32_t> names[] = {
        {"maxObjectsNumber", SubProcessor::kMaxObjectsNumber},
        {"UseGravitySensor", SubProcessor::kUseGravitySensor},
        {"UsePatchTracking", SubProcessor::kUsePatchTracking},
        {"UsePlaneLocalization", SubProcessor::kUsePlaneLocalization},
        {"RelocFramesNumber", SubProcessor::kRelocFramesNumber},
        {"NumberOfPoints", SubProcessor::kNumberOfPoints},
        {"CoordsOfPoints", SubProcessor::kCoordsOfPoints},
        {"PolygonsCount", SubProcessor::kPolygonsCount},
        {"PolygonId", SubProcessor::kPolygonId},
        {"PolygonSize", SubProcessor::kPolygonSize},
        {"PolygonVertices", SubProcessor::kPolygonVertices},
        {"LostFramesCount", SubProcessor::kLostFramesCount},
        {"DetectedSize", SubProcessor::kDetectedSize},
        {"Detected", SubProcessor::kDetected},
        {"TrackedSize", SubProcessor::kTrackedSize},
        {"Tracked", SubProcessor::kTracked},
        {"RecognizedByContours", SubProcessor::kRecognizedByContours},
        {"UseTracker", SubProcessor::kUseTracker},
        {"queryTopSize", SubProcessor::kQueryTopSize},
        {"LocalizerName", SubProcessor::kLocalizerName},
        {"queryTimeOut", SubProcessor::kQueryTimeOut},
        {"TargetPosition", SubProcessor::kTargetPosition},
        {"BarcodeDetectionMode", SubProcessor::kBarcodeDetectionMode},
        {"BarcodeDetectionTarget", SubProcessor::kBarcodeDetectionTarget},
        {"Annotation", SubProcessor::kAnnotation},
        {"MinObjectSpan", SubProcessor::kMinObjectSpan},
    };
    SubProcessor sp;
    uint32_t expected = 1;
    for (const auto& [name, id] : names) {
        EXPECT_EQ(id, expected++) << name;
        uint64_t found = 0;
        ASSERT_TRUE(StringTrie::get(sp.parameterNames, name, found)) << name;
        EXPECT_EQ(found, uint64_t(id)) << name;
    }
    EXPECT_EQ(expected, SubProcessor::kParamCount + 1);
}

TEST(SubProcessorParams, RangesAndStoredValues) {
    SubProcessor sp;
    int32_t v = 0;
    // The accepted range is 1 to 10 with both ends included; 0 and 11 are the nearest values
    // outside it. An accepted value reaches the field and the settings alike.
    EXPECT_FALSE(sp.setParam("maxObjectsNumber", int32_t(0)));
    EXPECT_FALSE(sp.setParam("maxObjectsNumber", int32_t(11)));
    EXPECT_TRUE(sp.setParam("maxObjectsNumber", int32_t(10)));
    ASSERT_TRUE(sp.getParam("maxObjectsNumber", &v));
    EXPECT_EQ(v, 10);
    EXPECT_TRUE(sp.settings.getIntAt("", "", "maxObjectsNumber", v));
    EXPECT_EQ(v, 10);
    // The value in force again: accepted, settings not touched.
    sp.settings.setIntAt("", "", "maxObjectsNumber", 77);
    // The field still holds 10, so this call succeeds without writing the settings and the 77
    // planted there survives. Code that edits the settings directly can therefore leave them
    // different from the value in force, and setting the same value again does not bring them back
    // together.
    EXPECT_TRUE(sp.setParam("maxObjectsNumber", int32_t(10)));
    EXPECT_TRUE(sp.settings.getIntAt("", "", "maxObjectsNumber", v));
    EXPECT_EQ(v, 77);

    // The limits 3 and 99999 are both accepted, while 2 and 100000, one step outside them, are
    // refused.
    EXPECT_FALSE(sp.setParam("RelocFramesNumber", int32_t(2)));
    EXPECT_FALSE(sp.setParam("RelocFramesNumber", int32_t(100000)));
    EXPECT_TRUE(sp.setParam("RelocFramesNumber", int32_t(3)));
    EXPECT_TRUE(sp.setParam("RelocFramesNumber", int32_t(99999)));
    EXPECT_TRUE(sp.getParam("RelocFramesNumber", &v));
    EXPECT_EQ(v, 99999);

    // The gravity sensor stays off whatever the value; the view's gravity is reset.
    EXPECT_TRUE(sp.setParam("UseGravitySensor", int32_t(1)));
    EXPECT_TRUE(sp.getParam("UseGravitySensor", &v));
    EXPECT_EQ(v, 0);
    EXPECT_FLOAT_EQ(sp.objects.gravity()[2], 1.0f);
    EXPECT_EQ(sp.objects.gravityValid, 0);

    EXPECT_TRUE(sp.getParam("LostFramesCount", &v));
    EXPECT_EQ(v, 5);

    // Settings-backed values.
    EXPECT_FALSE(sp.getParam("queryTopSize", &v));
    // Unlike maxObjectsNumber, this value has no default: the get fails until a set has stored
    // one. queryTimeOut takes -4 and returns it unchanged, so negative values are not filtered
    // out.
    EXPECT_TRUE(sp.setParam("queryTopSize", int32_t(12)));
    EXPECT_TRUE(sp.getParam("queryTopSize", &v));
    EXPECT_EQ(v, 12);
    EXPECT_TRUE(sp.setParam("queryTimeOut", int32_t(-4)));
    EXPECT_TRUE(sp.getParam("queryTimeOut", &v));
    EXPECT_EQ(v, -4);
    EXPECT_TRUE(sp.setParam("BarcodeDetectionMode", int32_t(3)));
    // The integer get refuses the two barcode names even after a set, so the test looks in the
    // "Localizer" section of the settings, where the values end up.
    EXPECT_TRUE(sp.settings.getIntAt("", "Localizer", "BarcodeDetectionMode", v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(sp.setParam("BarcodeDetectionTarget", int32_t(19)));
    EXPECT_TRUE(sp.settings.getIntAt("", "Localizer", "BarcodeDetectionTarget", v));
    EXPECT_EQ(v, 19);
    // Not an integer in the settings.
    sp.settings.setStringAt("", "Localizer", "queryTopSize", "many");
    EXPECT_FALSE(sp.getParam("queryTopSize", &v));

    // One level is pushed each time, for different reasons. At first there are no base settings,
    // so the sub-processor's own are the only level. Once the own settings are cleared and a base
    // exists, the empty ones are left out and the base stands alone.
    SettingsStack stack;
    sp.pushSettings(stack);
    ASSERT_EQ(stack.levels.size(), 1u);
    EXPECT_EQ(stack.levels[0], &sp.settings);
    sp.baseSettings = new Settings();
    sp.settings.clear();
    SettingsStack second;
    sp.pushSettings(second);
    ASSERT_EQ(second.levels.size(), 1u);
    EXPECT_EQ(second.levels[0], sp.baseSettings);
}

TEST(SubProcessorParams, LocalizerNameRespectsTheBufferSize) {
    SubProcessor sp;
    char buffer[32];
    // Without a name of its own the call fails; with one in baseSettings that name is returned,
    // until setParam supplies another that takes its place.
    EXPECT_FALSE(sp.getParam("LocalizerName", buffer, sizeof(buffer)));
    sp.baseSettings = new Settings();
    sp.baseSettings->setStringAt("", "Localizer", "name", "Base");
    EXPECT_TRUE(sp.localizerName(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "Base");
    ASSERT_TRUE(sp.setParam("LocalizerName", static_cast<const void*>("BarcodeLocalizingMap")));
    // The text has 20 characters, so 21 bytes are the smallest buffer that is accepted.
    EXPECT_TRUE(sp.getParam("LocalizerName", buffer, 21));  // exactly the text and its NUL
    EXPECT_STREQ(buffer, "BarcodeLocalizingMap");
    // Too small: refused, and nothing is written past the given size.
    std::memset(buffer, 'x', sizeof(buffer));
    // A refused read still writes: 8 bytes take the first 7 characters and a NUL, and byte 8 keeps
    // its 'x'. Callers must go by the result and not by the text. With size 0 nothing at all is
    // written, so buffer[0] is still the 'B' of this cut copy.
    EXPECT_FALSE(sp.getParam("LocalizerName", buffer, 8));
    EXPECT_STREQ(buffer, "Barcode");
    EXPECT_EQ(buffer[8], 'x');
    EXPECT_FALSE(sp.getParam("LocalizerName", buffer, 0));
    EXPECT_EQ(buffer[0], 'B');
}

TEST(SubProcessorParams, SegmentReadsSwitchOverlaysOnAndRespectTheBufferSize) {
    SubProcessor sp;
    int32_t n = -1;
    // Reading segments has a side effect: it sets segmentsRequested, even when the list is empty.
    // The flag is put back to 0 by hand below to show that the buffer read raises it as well as
    // the size read.
    EXPECT_TRUE(sp.getParam("DetectedSize", &n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(sp.segmentsRequested, 1);
    sp.segmentsRequested = 0;
    float buffer[12] = {};
    EXPECT_TRUE(sp.getParam("Tracked", buffer, 0));  // nothing to copy
    EXPECT_EQ(sp.segmentsRequested, 1);
    sp.trackedSegments.push_back(DrawSegment{1, 2, 3, 4, 5, 6});
    sp.trackedSegments.push_back(DrawSegment{7, 8, 9, 10, 11, 12});
    EXPECT_TRUE(sp.getParam("TrackedSize", &n));
    EXPECT_EQ(n, 2);
    // Two segments of six floats need 12 floats. Room for 11 is refused as a whole, with no
    // partial copy, which is why buffer[0] is still 0. With enough room the floats arrive segment
    // after segment, giving 1 to 12 in order.
    EXPECT_FALSE(sp.getParam("Tracked", buffer, sizeof(float) * 11));
    EXPECT_EQ(buffer[0], 0.0f);
    EXPECT_TRUE(sp.getParam("Tracked", buffer, sizeof(buffer)));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(buffer[i], float(i + 1));
}

TEST(SubProcessorParams, AnnotationIsCopied) {
    SubProcessor sp;
    char text[16];
    std::strcpy(text, "first");
    ASSERT_TRUE(sp.setParam(kParamAnnotation, static_cast<const void*>(text)));
    std::strcpy(text, "changed");
    EXPECT_STREQ(sp.annotationText(), "first");

    // The localisation frame is named with the copy.
    sp.setModuleKind("Barcode");
    ScriptedMap* loc = mapWithDetector("Loc");
    std::string seen;
    // The hook reads the frame's name while the detector is running. processFrame carries out the
    // pending restart first, so the localizer set just below is already active when the frame
    // reaches it.
    static_cast<FakeDetector*>(loc->detector)->onDetect = [&seen](Frame& f, int32_t) { seen = f.name(); };
    sp.setLocalizer(loc);
    sp.ownerIndex = 0;
    TrackedObjectList shared;
    sp.processFrame(createImage(nullptr, 64, 48, media::FORMAT_GRAY8), 1, shared);
    EXPECT_EQ(seen, "first");
}

TEST(SubProcessorParams, ModuleKindsFromTheModeName) {
    struct Case {
        const char* name;
        int kind;  // 0 markers, 1 barcode, 2 planar objects, 3 objects 3D, 4 planar scene, 5 3D scene, 6 rectangle, -1 none
    };
    const Case cases[] = {
        {"Markers", 0}, {"Barcode", 1}, {"PlanarObjsLTE", 2}, {"Buildings", 2}, {"Objects3D", 3},
        {"PlanarScene", 4}, {"Text", 4}, {"AltitudeMapProvider", 4}, {"ReconstructionProcessorPlanarScene", 4},
        {"MovingTarget", 4}, {"3DScene", 5}, {"ReconstructionProcessor3DScene", 5}, {"Rectangle", 6},
        {"barcode", -1}, {"", -1},
    };
    SubProcessor sp;
    // One sub-processor goes through all the names, so each call must also clear the flag left by
    // the one before. A name that matches no kind, such as "barcode" in lower case, is still
    // stored as the name but leaves all seven flags at 0. The order of the flags array has to
    // follow the kind numbers of the table.
    for (const Case& c : cases) {
        sp.setModuleKind(c.name);
        EXPECT_STREQ(sp.name(), c.name);
        const uint8_t flags[7] = {sp.markersKind, sp.barcodeKind, sp.planarObjectsKind, sp.objects3DKind,
                                  sp.planarSceneKind, sp.scene3DKind, sp.rectangleKind};
        for (int k = 0; k < 7; ++k) EXPECT_EQ(flags[k], k == c.kind ? 1 : 0) << c.name << " flag " << k;
    }
    sp.setModuleKind(nullptr);
    EXPECT_STREQ(sp.name(), "");
}

// Follows the tracker's reference count through off and on. After the first restart it is 2, one
// for trackerModule and one for the active tracker. Switching off empties trackerModule at once,
// leaving 1, and the running tracker stays until the restart. That restart ends its active use but
// puts the same object back in trackerModule, still at 1. Switching on, where any non-zero value
// such as 5 will do, makes it active again at the next restart and the count returns to 2.
TEST(SubProcessorParams, UseTrackerBringsTheSameTrackerBack) {
    SubProcessor sp;
    ScriptedMap* trk = mapWithDetector("Trk");
    sp.setTracker(trk);
    sp.restart();
    EXPECT_EQ(sp.activeTracker(), trk);
    EXPECT_EQ(trk->refCount, 2u);

    EXPECT_TRUE(sp.setParam("UseTracker", int32_t(0)));
    EXPECT_EQ(sp.restartPending, 1);
    EXPECT_EQ(sp.trackerModule, nullptr);
    EXPECT_EQ(trk->refCount, 1u);
    sp.restart();
    EXPECT_EQ(sp.activeTracker(), nullptr);
    EXPECT_EQ(sp.trackerModule, trk);
    EXPECT_EQ(trk->refCount, 1u);

    EXPECT_TRUE(sp.setParam("UseTracker", int32_t(5)));
    EXPECT_EQ(sp.restartPending, 1);
    sp.restart();
    EXPECT_EQ(sp.activeTracker(), trk);
    EXPECT_EQ(trk->refCount, 2u);

    // Without a configured tracker the flag is cleared without a restart.
    SubProcessor bare;
    // Clears the restart pending from construction; otherwise the zero expected below could not
    // show that the call asked for none.
    bare.restart();
    EXPECT_TRUE(bare.setParam("UseTracker", int32_t(0)));
    EXPECT_EQ(bare.useTracker, 0);
    EXPECT_EQ(bare.restartPending, 0);
    EXPECT_TRUE(bare.setParam("UseTracker", int32_t(0)));
    EXPECT_EQ(bare.restartPending, 0);
}

TEST(SubProcessorParams, UsePatchTrackingReportsTheActivePatchTracker) {
    SubProcessor sp;
    mathtest::CapturedLog log;
    EXPECT_TRUE(sp.setParam("UsePatchTracking", int32_t(0)));
    EXPECT_TRUE(sp.setParam("UsePatchTracking", int32_t(1)));
    int32_t v = -1;
    EXPECT_TRUE(sp.getParam("UsePatchTracking", &v));
    EXPECT_EQ(v, 0);  // the flag is set, no patch tracker attached yet
    ScriptedMap* patch = mapWithDetector("Patch map");
    sp.setPatchTracker(patch);
    EXPECT_TRUE(sp.getParam("UsePatchTracking", &v));
    EXPECT_EQ(v, 0);  // until the restart
    sp.restart();
    EXPECT_TRUE(sp.getParam("UsePatchTracking", &v));
    EXPECT_EQ(v, 1);
    // Switching off logs the same "Patch: NULL" line as a removed module would, yet the map is not
    // lost: the restart returns it to patchTrackerModule without making it active, and switching
    // on again brings back the same object.
    EXPECT_TRUE(sp.setParam("UsePatchTracking", int32_t(0)));
    EXPECT_TRUE(log.contains("INFO", "Patch: NULL\n"));
    sp.restart();
    EXPECT_EQ(sp.activePatchTracker(), nullptr);
    EXPECT_EQ(sp.patchTrackerModule, patch);
    EXPECT_TRUE(sp.setParam("UsePatchTracking", int32_t(1)));
    sp.restart();
    EXPECT_EQ(sp.activePatchTracker(), patch);
}

TEST(SubProcessorParams, MinObjectSpanGoesToTheConfiguredLocalizerDuringARestart) {
    SubProcessor sp;
    const float span = 0.25f;
    EXPECT_FALSE(sp.setParam(kParamMinObjectSpan, static_cast<const void*>(&span)));
    ScriptedMap* a = mapWithDetector("A");
    ScriptedMap* b = mapWithDetector("B");
    sp.setLocalizer(a);
    sp.restart();
    sp.setLocalizer(b);
    // Here A is still active and B only configured. The span must go to B, since A is about to be
    // replaced and a value given to it would be lost at the restart. Afterwards B fills both roles
    // but still gets one call per set, so its list grows from one entry to two.
    EXPECT_TRUE(sp.setParam(kParamMinObjectSpan, static_cast<const void*>(&span)));
    EXPECT_TRUE(a->scales.empty());
    EXPECT_EQ(b->scales, std::vector<float>{0.25f});
    sp.restart();
    const float other = 0.5f;
    EXPECT_TRUE(sp.setParam(kParamMinObjectSpan, static_cast<const void*>(&other)));
    EXPECT_EQ(b->scales.size(), 2u);
    // The base map refuses a scale.
    SubProcessor plain;
    MatchingMap* m = new MatchingMap();
    plain.setLocalizer(m);
    EXPECT_FALSE(plain.setParam(kParamMinObjectSpan, static_cast<const void*>(&span)));
}

TEST(SubProcessorParams, PlaneLocalizationRestartsThePlanarTarget) {
    SubProcessor sp;
    sp.setModuleKind("PlanarScene");
    sp.ownerIndex = 2;
    TrackedObjectList shared;
    TrackedTarget* mine = new TrackedTarget(9, nullptr);
    // The same target sits in the shared list and in the sub-processor's view, as it does after a
    // processed frame. Its ownerIndex equals that of the sub-processor, which makes it one of the
    // targets a restart of the planar target may reset.
    mine->ownerIndex = 2;
    mine->score = 1.0f;
    shared.targets.push_back(mine);
    sp.objects.targets.push_back(mine);
    sp.currentTarget = 0;
    // Set to 0 so that the 1 expected after the call can be seen as its effect.
    sp.frameQuality = 0;
    {
        mathtest::CapturedLog log;
        EXPECT_TRUE(sp.setParam("UsePlaneLocalization", int32_t(1)));
        EXPECT_TRUE(log.contains("INFO", "Capture plane is involved."));
    }
    EXPECT_EQ(mine->active, 0);
    EXPECT_EQ(mine->score, 0.0f);
    EXPECT_EQ(sp.currentTarget, -1);
    EXPECT_EQ(sp.frameQuality, 1);
    int32_t v = 0;
    EXPECT_TRUE(sp.getParam("UsePlaneLocalization", &v));
    EXPECT_EQ(v, 1);
    // Unchanged value, or another kind: nothing more.
    mathtest::CapturedLog log;
    EXPECT_TRUE(sp.setParam("UsePlaneLocalization", int32_t(1)));
    sp.setModuleKind("Barcode");
    EXPECT_TRUE(sp.setParam("UsePlaneLocalization", int32_t(0)));
    EXPECT_TRUE(sp.setParam("UsePlaneLocalization", int32_t(1)));
    EXPECT_TRUE(log.records.empty());
    // Locals are destroyed in reverse order, so shared goes before sp. The view is emptied first,
    // while its pointer still refers to a live target.
    sp.objects.targets.clear();
}

TEST(SubProcessorModules, SettersLogTheModulesAndRequestARestart) {
    SubProcessor sp;
    // Uses up the initial restart request, so the flag found set further down comes from
    // setLocalizer alone.
    sp.restart();
    ScriptedMap* loc = new ScriptedMap("QR Codes localizing map");
    loc->setDetector(new FakeDetector(false, "Barcode detector"));
    {
        mathtest::CapturedLog log;
        sp.setLocalizer(loc);
        // A module is announced in three records: its name, its descriptor and its detector, with
        // NULL for a part it lacks. Taking a module away gives a single record, and replacing none
        // with none gives no record.
        ASSERT_EQ(log.records.size(), 3u);
        EXPECT_NE(log.records[0].find("Localizer: QR Codes localizing map\n"), std::string::npos);
        EXPECT_NE(log.records[1].find("descriptor: NULL\n"), std::string::npos);
        EXPECT_NE(log.records[2].find("detector: Barcode detector\n"), std::string::npos);
    }
    EXPECT_EQ(sp.restartPending, 1);
    EXPECT_EQ(loc->refCount, 1u);
    sp.restart();
    {
        // The module already configured: nothing logged, no restart.
        mathtest::CapturedLog log;
        sp.setLocalizer(loc);
        EXPECT_TRUE(log.records.empty());
        EXPECT_EQ(sp.restartPending, 0);
    }
    ScriptedMap* trk = new ScriptedMap("Tracker map");
    trk->setDescriptor(new FakeDescriptor());
    {
        mathtest::CapturedLog log;
        sp.setTracker(trk);
        ASSERT_EQ(log.records.size(), 3u);
        EXPECT_NE(log.records[0].find("Tracker: Tracker map\n"), std::string::npos);
        EXPECT_NE(log.records[1].find("descriptor: Fake descriptor\n"), std::string::npos);
        EXPECT_NE(log.records[2].find("detector: NULL\n"), std::string::npos);
    }
    {
        mathtest::CapturedLog log;
        sp.setPatchTracker(nullptr);  // already none
        EXPECT_TRUE(log.records.empty());
        sp.setLocalizer(nullptr);
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_NE(log.records[0].find("Localizer: NULL\n"), std::string::npos);
    }
    // The active localizer keeps working until the restart.
    EXPECT_EQ(sp.activeLocalizer(), loc);
    // The count goes from 1 when configured to 2 after the restart and back to 1 here, where just
    // the active slot is left. Setting the same module a second time above took no further
    // reference, or it would be 2 now. The next restart lets go of the last one, so loc must not
    // be used after it.
    EXPECT_EQ(loc->refCount, 1u);
    sp.restart();
    EXPECT_EQ(sp.activeLocalizer(), nullptr);
    EXPECT_EQ(sp.state, uint32_t('I'));
}

TEST(SubProcessorModules, RestartChoosesTheStartState) {
    struct Case {
        const char* mode;
        bool localizerData;
        char state;
    };
    const Case cases[] = {
        {"Barcode", true, 'L'},   {"Barcode", false, 'I'},     {"PlanarScene", true, 'T'},
        {"MovingTarget", true, 'C'}, {"3DScene", false, 'L'}, {"Rectangle", true, 'L'},
    };
    // The kind decides the start state, and for some kinds the localizer's data does too:
    // "Barcode" starts in 'L' with data and in 'I' without, while "3DScene" starts in 'L' even
    // without. "MovingTarget" starts in 'C' although it shares the planar scene kind with
    // "PlanarScene", which starts in 'T'.
    for (const Case& c : cases) {
        SubProcessor sp;
        sp.setModuleKind(c.mode);
        ScriptedMap* loc = new ScriptedMap("Loc", c.localizerData);
        loc->setDetector(new FakeDetector(true));
        sp.setLocalizer(loc);
        sp.restart();
        EXPECT_EQ(sp.state, uint32_t(c.state)) << c.mode;
        EXPECT_EQ(sp.restartPending, 0);
        EXPECT_EQ(sp.currentTarget, -1);
    }
    // Region tracking follows the kind.
    for (const char* mode : {"Barcode", "Markers", "PlanarObjsLTE"}) {
        SubProcessor sp;
        sp.setModuleKind(mode);
        ScriptedMap* loc = mapWithDetector("Loc", true);
        sp.setLocalizer(loc);
        sp.restart();
        const bool tracking = static_cast<FakeDetector*>(loc->detector)->suggested->tracker != nullptr;
        EXPECT_EQ(tracking, std::string(mode) == "PlanarObjsLTE") << mode;
    }
    SubProcessor planar;
    planar.setModuleKind("PlanarScene");
    planar.setParam("RelocFramesNumber", int32_t(9));
    planar.restart();
    // The restart sets lostFrames one past RelocFramesNumber, 9 + 1 = 10, so a planar scene counts
    // as lost too long from its very first frame and does not wait for nine failures.
    EXPECT_EQ(planar.lostFrames, 10);
    EXPECT_EQ(planar.searchWhileTracking, 0);
    SubProcessor rect;
    rect.setModuleKind("Rectangle");
    rect.setParam("maxObjectsNumber", int32_t(4));
    rect.restart();
    // The 4 was a valid value and was accepted; the restart overrides it, because the rectangle
    // kind works with one object.
    EXPECT_EQ(rect.maxObjectsNumber, 1u);
    SubProcessor scene;
    scene.setModuleKind("3DScene");
    scene.restart();
    EXPECT_EQ(scene.relocalizeWhenLost, 0);
}

TEST(SubProcessorModules, RestartResetsOwnTargetsAndDropsDatabases) {
    SubProcessor sp;
    sp.ownerIndex = 1;
    ScriptedMap* loc = mapWithDetector("Loc");
    FakeDatabase* db = new FakeDatabase();
    // The test keeps a reference of its own, since setDatabase takes over the first one. When the
    // restart drops the map's database the count falls from 2 to 1, and the object can still be
    // examined and released below.
    db->retain();
    loc->setDatabase(db);
    sp.setLocalizer(loc);
    TrackedTarget mine(1, nullptr), other(2, nullptr);
    mine.ownerIndex = 1;
    mine.score = mine.measuredScore = 0.9f;
    other.ownerIndex = 0;
    other.score = 0.9f;
    // The view holds targets of two owners. The restart may reset only the one whose ownerIndex is
    // 1; the other keeps its score and stays active.
    sp.objects.targets = {&mine, &other};
    sp.restart();
    EXPECT_EQ(mine.active, 0);
    EXPECT_EQ(mine.measuredScore, 0.0f);
    EXPECT_EQ(other.active, 1);
    EXPECT_EQ(other.score, 0.9f);
    EXPECT_EQ(loc->database, nullptr);
    EXPECT_EQ(db->refCount, 1u);
    ObjectDatabase::release(db);
    sp.objects.targets.clear();
}

TEST(SubProcessorModules, MotionModelIsOwned) {
    int deletions = 0;
    {
        SubProcessor sp;
        CountingMotionModel* a = new CountingMotionModel(&deletions);
        sp.setMotionModel(a);
        // Passing the model already held must change nothing: deleting the old one before storing
        // the new would leave a pointer to a deleted object. The counter then rises to 1 on
        // replacement, to 2 on null and to 3 when the block ends and the destructor deletes the
        // last model.
        sp.setMotionModel(a);
        EXPECT_EQ(deletions, 0);
        sp.setMotionModel(new CountingMotionModel(&deletions));
        EXPECT_EQ(deletions, 1);
        sp.setMotionModel(nullptr);
        EXPECT_EQ(deletions, 2);
        sp.setMotionModel(new CountingMotionModel(&deletions));
    }
    EXPECT_EQ(deletions, 3);
}

TEST(SubProcessorModules, DestroyingLeavesTheSharedTargetsAndKeptMaps) {
    TrackedObjectList shared;
    ScriptedMap* loc = mapWithDetector("Loc");
    // With this extra reference the map outlives the sub-processor, whose destructor gives up the
    // configured and the active one. The count of 1 checked after the block is the test's own.
    loc->retain();
    {
        SubProcessor sp;
        sp.setModuleKind("Barcode");
        sp.setLocalizer(loc);
        sp.setTracker(mapWithDetector("Trk"));
        sp.ownerIndex = 0;
        loc->outcomes = {Outcome{1.0f, -1, 3}};
        sp.processFrame(createImage(nullptr, 64, 48, media::FORMAT_GRAY8), 5, shared);
        ASSERT_EQ(shared.size(), 1u);
        EXPECT_EQ(sp.objects.size(), 1u);
    }
    // The view inside the sub-processor had only pointers to the targets, so the target made
    // during the frame remains in the shared list with its id.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared.targets[0]->id, 3);
    EXPECT_EQ(loc->refCount, 1u);
    LocalizingMap::release(loc);
}

TEST(SubProcessorModules, RemoveObjectNeedsBothDatabases) {
    SubProcessor sp;
    ScriptedMap* loc = mapWithDetector("Loc");
    ScriptedMap* trk = mapWithDetector("Trk");
    sp.setLocalizer(loc);
    sp.setTracker(trk);
    sp.restart();
    TrackedTarget a(4, nullptr), b(5, nullptr);
    sp.objects.targets = {&a, &b};
    // Neither map has a database yet, so the result is false, but target 4 has been deactivated
    // all the same. A false result does not mean that nothing changed.
    EXPECT_FALSE(sp.removeObject(4));
    EXPECT_EQ(a.active, 0);
    EXPECT_EQ(b.active, 1);

    FakeDatabase* locDb = new FakeDatabase();
    FakeDatabase* trkDb = new FakeDatabase();
    locDb->retain();
    trkDb->retain();
    loc->setDatabase(locDb);
    trk->setDatabase(trkDb);
    for (int i = 0; i < 6; ++i) {
        locDb->store(i);
        trkDb->store(i);
    }
    EXPECT_TRUE(sp.removeObject(5));
    EXPECT_TRUE(locDb->removed[5]);
    EXPECT_TRUE(trkDb->removed[5]);
    // Marks entry 2 as already gone in one database only; a refusal from either side is enough to
    // make the whole call false. The ids -1 and 40 fail because only 0 to 5 were stored.
    trkDb->removed[2] = true;
    EXPECT_FALSE(sp.removeObject(2));  // the tracker's database refuses
    EXPECT_FALSE(sp.removeObject(-1));
    EXPECT_FALSE(sp.removeObject(40));
    ObjectDatabase::release(locDb);
    ObjectDatabase::release(trkDb);

    // releaseFrames empties the view and the trackers' frames.
    FramePtr f = FramePtr::share(new Frame());
    trk->setFrame(f.get(), 1.0f);
    // Emptying the view also drops its pointers to a and b, which live on this test's stack and
    // end before sp does.
    sp.releaseFrames();
    EXPECT_TRUE(sp.objects.targets.empty());
    EXPECT_EQ(trk->currentFrame(), nullptr);
}
