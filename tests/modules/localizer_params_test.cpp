// The Localizer's named parameters: the name table, what the Localizer
// handles itself, the routing of other names to the sub-processors, and the
// fallback store in its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <typeinfo>

#include "Localizer.h"
#include "LocalizerImpl.h"
#include "LocalizerParamNames.h"
#include "ModuleManager.h"
#include "MotionModel.h"
#include "TrackedTarget.h"
#include "math/captured_log.h"
#include "module_fakes.h"
#include "qor/Logger.h"
#include "support/test_support.h"

namespace {

using namespace modtest;

using mathtest::CapturedLog;

struct LocalizerTest : ::testing::Test {
    void SetUp() override { loc.create(); }
    ModuleManager& mm() { return *loc.moduleManager(); }
    Settings& settings() { return loc.impl->settings; }
    std::string setting(const std::string& group, const std::string& key) {
        std::string v;
        return settings().findStringAt("", group, key, v) ? v : "<none>";
    }
    FakeSubProcessor* addFake(const char* name, uint8_t active = 1) {
        auto* sp = new FakeSubProcessor;
        sp->setModuleKind(name);
        EXPECT_GE(mm().addSubProcessor(sp, active), 0);
        return sp;
    }
    Localizer loc;
};

TEST(LocalizerNames, EveryNameHasItsId) {
    Localizer loc;
    loc.create();
    // Ids start at 1 and run up to and including the count, so the name array is indexed by id and
    // its element 0 is not looked at here.
    for (int id = 1; id <= kLocalizerParamCount; ++id) {
        // Reset on each pass, so an id left over from the previous name cannot satisfy the check.
        uint64_t found = 0;
        ASSERT_TRUE(StringTrie::get(loc.impl->parameterIds, kLocalizerParamNames[id], found)) << id;
        EXPECT_EQ(found, uint64_t(id)) << kLocalizerParamNames[id];
    }
    uint64_t found = 0;
    EXPECT_FALSE(StringTrie::get(loc.impl->parameterIds, "selectmode", found));  // case counts
    // A known name followed by one more character must not match: the lookup needs the whole key,
    // not a prefix.
    EXPECT_FALSE(StringTrie::get(loc.impl->parameterIds, "SelectModeX", found));
}

TEST(LocalizerNames, ConstructionState) {
    Localizer loc;
    loc.create();
    const LocalizerImpl& d = *loc.impl;
    EXPECT_EQ(d.selectedModule, -1);
    EXPECT_EQ(d.objectCount, 0u);
    for (int i = 0; i < 16; ++i) {
        // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this is the identity. The
        // model offset below has an additional 1 at index 14, in its last group of four.
        EXPECT_EQ(d.viewTransform[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
        EXPECT_EQ(d.modelOffset[i], (i % 5 == 0 || i == 14) ? 1.0f : 0.0f) << i;
    }
    EXPECT_TRUE(d.settings.empty());
}

TEST(LocalizerNames, NullArgumentsAndUncreatedLocalizer) {
    Localizer none;
    float f = 1.0f;
    char buffer[16];
    // Before create() each call must answer -2 for both value types and for reading.
    EXPECT_EQ(none.setParam("UseTracker", 1), -2);
    EXPECT_EQ(none.setParam("CameraFOV", &f), -2);
    EXPECT_EQ(none.getParam("ImageBlur", buffer, sizeof buffer), -2);
    Localizer loc;
    loc.create();
    loc.create();  // a second call changes nothing
    EXPECT_EQ(loc.setParam(nullptr, 1), -2);
    EXPECT_EQ(loc.setParam(nullptr, &f), -2);
    EXPECT_EQ(loc.setParam("CameraFOV", static_cast<const void*>(nullptr)), -2);
    EXPECT_EQ(loc.getParam(nullptr, buffer, sizeof buffer), -2);
    // The size claims four bytes, so it is the null buffer that gets refused here.
    EXPECT_EQ(loc.getParam("ImageBlur", nullptr, 4), -2);
}

TEST_F(LocalizerTest, UnhandledIntegerWithoutSubProcessorsGoesToSettings) {
    // Must exist before the calls whose messages it is to catch.
    CapturedLog log;
    // The part before the slash becomes the section and the rest the key, so the 3 is found under
    // BarcodeDetector.
    EXPECT_EQ(loc.setParam("BarcodeDetector/BarcodeDetectionMode", 3), 0);
    EXPECT_EQ(loc.setParam("NotInTheTable", -4), 0);
    EXPECT_EQ(loc.setParam("NumberOfPoints", 9), 0);  // an object parameter: the default path too
    EXPECT_TRUE(log.contains("INFO", "no active subprocessors, just update settings\n"));
    EXPECT_EQ(setting("BarcodeDetector", "BarcodeDetectionMode"), "3");
    EXPECT_EQ(setting("", "NotInTheTable"), "-4");
    EXPECT_EQ(setting("", "NumberOfPoints"), "9");

    // A configuration replaces the settings as a whole.
    EXPECT_EQ(loc.setParam("Config", static_cast<const void*>("[Barcode]\nLocalizer = L\n")), 0);
    // Values stored by earlier setParam calls are lost here, so a caller who needs both has to set
    // the configuration first.
    EXPECT_EQ(setting("BarcodeDetector", "BarcodeDetectionMode"), "<none>");
    EXPECT_EQ(setting("Barcode", "Localizer"), "L");
}

TEST_F(LocalizerTest, ConfigTextAndFile) {
    EXPECT_EQ(loc.setParam("Config", static_cast<const void*>("[A]\nk = 1\n")), 0);
    EXPECT_EQ(setting("A", "k"), "1");
    EXPECT_EQ(loc.setParam("Config", static_cast<const void*>("[]\nk = 2\n")), -2);  // a grammar error

    const std::string path = testsupport::tempPath("localizer_config.ini");
    {
        // The inner block closes the stream, so the text is flushed to disk before the Localizer
        // opens the file.
        std::ofstream out(path);
        out << "[B]\nname = FromFile\n";
    }
    EXPECT_EQ(loc.setParam("ConfigPath", static_cast<const void*>(path.c_str())), 0);
    EXPECT_EQ(setting("B", "name"), "FromFile");
    // A configuration from a file replaces the settings just as a text does: section A from the
    // first call is gone.
    EXPECT_EQ(setting("A", "k"), "<none>");

    const std::string missing = testsupport::tempPath("no_such_dir/none.ini");
    EXPECT_EQ(loc.setParam("ConfigPath", static_cast<const void*>(missing.c_str())), -2);
    EXPECT_EQ(setting("B", "name"), "FromFile");  // unchanged
    EXPECT_EQ(loc.setParam("ConfigPath", static_cast<const void*>("")), -2);
    // A directory opens but cannot be read.
    EXPECT_EQ(loc.setParam("ConfigPath", static_cast<const void*>(QUEL_SOURCE_DIR)), -2);
    std::remove(path.c_str());
}

TEST_F(LocalizerTest, CameraFieldOfViewReadsBackAsFocalFactor) {
    float out = 0.0f;
    EXPECT_EQ(loc.getParam("CameraFOV", &out, sizeof out), 0);
    // The factor is 1 until a field of view has been set.
    EXPECT_EQ(out, 1.0f);
    for (float fov : {60.0f, 90.0f, 120.0f}) {
        ASSERT_EQ(loc.setParam("CameraFOV", &fov), 0);
        ASSERT_EQ(loc.getParam("CameraFOV", &out, sizeof out), 0);
        // The angle goes in as degrees and comes back as 0.5 / tan(half the angle); dividing by
        // 360 instead of 180 does the halving. For 90 degrees the tangent is 1 and the factor 0.5,
        // for 60 degrees it is about 0.866.
        EXPECT_NEAR(out, 0.5 / std::tan(fov * M_PI / 360.0), 1e-6) << fov;
    }
    const float bad = 0.0f;
    EXPECT_EQ(loc.setParam("CameraFOV", &bad), -2);
    EXPECT_EQ(loc.getParam("CameraFOV", &out, sizeof out), 0);
    // The refused 0 left the last loop value in force: half of 120 degrees is pi / 3, which gives
    // about 0.289.
    EXPECT_NEAR(out, 0.5 / std::tan(M_PI / 3.0), 1e-6);
    EXPECT_EQ(loc.getParam("CameraFOV", &out, 2), -2);  // too small for a float
}

TEST_F(LocalizerTest, CalibrationMatrixReachesTheCameraTransposed) {
    ASSERT_TRUE(mm().setImageSize(Size16(640, 480), 0));
    CapturedLog log;
    // Row by row, as a column-vector camera matrix is written.
    const float K[9] = {500, 0, 320, 0, 510, 240, 0, 0, 1};
    EXPECT_EQ(loc.setParam("CalibrationMatrix", K), 0);
    const Matrix3x3& in = mm().camera.intrinsics();
    // Rows and columns are swapped: the 320 at index 2 of K arrives at index 6, and the 240 at
    // index 5 arrives at index 7.
    const float expected[9] = {500, 0, 0, 0, 510, 0, 320, 240, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(in.m[i], expected[i]) << i;
    EXPECT_TRUE(log.contains("INFO",
                             "Calibration matrix :\n 500.000000, 0.000000, 320.000000\n, 0.000000, 510.000000, "
                             "240.000000\n, 0.000000, 0.000000, 1.000000\n"));
    // Both focal lengths are zero, and such a matrix is refused even though its last element is 1.
    const float refused[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(loc.setParam("CalibrationMatrix", refused), -2);
}

TEST_F(LocalizerTest, BlurThresholdSharpnessAndViewShift) {
    const float over = 1.01f, half = 0.5f;
    EXPECT_EQ(loc.setParam("DetectImageBlur", &over), -2);
    EXPECT_EQ(loc.setParam("DetectImageBlur", &half), 0);
    EXPECT_EQ(mm().blurThreshold, 0.5f);
    float sharpness = 0.0f;
    EXPECT_EQ(loc.getParam("ImageBlur", &sharpness, sizeof sharpness), 0);
    // No frame has been processed yet, so the sharpness still has its starting value.
    EXPECT_EQ(sharpness, 1.0f);

    float shift[2] = {9, 9};
    // -1 means that no shift is available yet, in contrast to the -2 for a bad argument. The
    // buffer keeps its 9s, so callers must look at the return code before using it.
    EXPECT_EQ(loc.getParam("ViewShift", shift, sizeof shift), -1);
    EXPECT_EQ(shift[0], 9.0f);
    // The manager's fields are set directly, which stands in for frames with a motion estimate.
    mm().viewShiftValid = 1;
    mm().viewShift_ = {0.25f, -0.5f};
    EXPECT_EQ(loc.getParam("ViewShift", shift, sizeof shift), 0);
    EXPECT_EQ(shift[0], 0.25f);
    EXPECT_EQ(shift[1], -0.5f);
    // Four bytes hold only one of the two floats.
    EXPECT_EQ(loc.getParam("ViewShift", shift, 4), -2);
}

TEST_F(LocalizerTest, SelectedModuleByIndexAndName) {
    char name[16];
    // The filler shows whether the buffer was written: an empty text puts a zero in front, a
    // refused call leaves the x.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(loc.getParam("kSelectedModule", name, sizeof name), 0);
    EXPECT_STREQ(name, "");  // none selected: an empty text
    EXPECT_EQ(loc.getParam("kSelectedModule", name, 0), -2);

    EXPECT_EQ(loc.setParam("kSelectedModule", 0), -2);  // no sub-processor there
    addFake("Barcode");
    addFake("PlanarObjsLTE");
    EXPECT_EQ(loc.setParam("kSelectedModule", 1), 0);
    EXPECT_EQ(loc.getParam("kSelectedModule", name, sizeof name), 0);
    EXPECT_STREQ(name, "PlanarObjsLTE");
    // The name and its terminating zero must fit.
    std::memset(name, 'x', sizeof name);
    // "PlanarObjsLTE" has 13 characters, so 14 bytes are the least that will do. A buffer that is
    // too small gets no truncated name; it is left as it was.
    EXPECT_EQ(loc.getParam("kSelectedModule", name, 13), -2);
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(loc.getParam("kSelectedModule", name, 14), 0);

    EXPECT_EQ(loc.setParam("kSelectedModule", static_cast<const void*>("Barcode")), 0);
    EXPECT_EQ(loc.impl->selectedModule, 0);
    // Names are compared with case, and a failed lookup keeps the earlier selection.
    EXPECT_EQ(loc.setParam("kSelectedModule", static_cast<const void*>("barcode")), -2);
    EXPECT_EQ(loc.impl->selectedModule, 0);
    EXPECT_EQ(loc.setParam("kSelectedModule", static_cast<const void*>("")), 0);
    EXPECT_EQ(loc.impl->selectedModule, -1);
    EXPECT_EQ(loc.setParam("kSelectedModule", 1), 0);
    // A negative index clears the selection and is stored as -1, so other code can test for that
    // one value.
    EXPECT_EQ(loc.setParam("kSelectedModule", -5), 0);
    EXPECT_EQ(loc.impl->selectedModule, -1);
}

TEST_F(LocalizerTest, SelectModeByIndexDeactivatesTheOthers) {
    EXPECT_EQ(loc.setParam("SelectMode", 0), -2);
    addFake("A");
    addFake("B");
    addFake("C");
    // Index 3 is one past the last of three. The refusal must come before anything is changed, so
    // the checks below expect no selection and all three still active.
    EXPECT_EQ(loc.setParam("SelectMode", 3), -2);
    EXPECT_EQ(loc.impl->selectedModule, -1);
    EXPECT_TRUE(mm().isActive(0) && mm().isActive(1) && mm().isActive(2));
    EXPECT_EQ(loc.setParam("SelectMode", 1), 0);
    EXPECT_EQ(loc.impl->selectedModule, 1);
    EXPECT_FALSE(mm().isActive(0));
    EXPECT_TRUE(mm().isActive(1));
    EXPECT_FALSE(mm().isActive(2));
    // A mode name that the configuration does not describe is refused.
    EXPECT_EQ(loc.setParam("SelectMode", static_cast<const void*>("NoSuchMode")), -2);
}

TEST_F(LocalizerTest, IntegerRouting) {
    FakeSubProcessor* a = addFake("A");
    FakeSubProcessor* b = addFake("B");
    FakeSubProcessor* c = addFake("C");
    FakeSubProcessor* off = addFake("Off", 0);
    // A refuses all integers but still records the attempt, which lets the test tell "asked and
    // refused" from "not asked".
    a->acceptInts = {};
    b->acceptInts = {"RelocFramesNumber"};
    c->acceptInts = {"RelocFramesNumber"};
    off->acceptInts = {"RelocFramesNumber"};
    // None selected: offered in index order until one takes it.
    EXPECT_EQ(loc.setParam("RelocFramesNumber", 30), 0);
    // The walk asked A, went on to B, which took the value, and stopped there. C would have taken
    // it too but was not reached.
    EXPECT_EQ(a->intSets.size(), 1u);
    EXPECT_EQ(b->intValues["RelocFramesNumber"], 30);
    EXPECT_TRUE(c->intSets.empty());
    EXPECT_TRUE(off->intSets.empty());
    // A value that a sub-processor took is not stored in the settings as well.
    EXPECT_EQ(setting("", "RelocFramesNumber"), "<none>");
    // Nobody takes it: stored.
    EXPECT_EQ(loc.setParam("Unknown", 5), 0);
    EXPECT_EQ(setting("", "Unknown"), "5");
    // Selected: only the selected one, whose refusal counts.
    ASSERT_EQ(loc.setParam("kSelectedModule", 0), 0);
    // With A selected its refusal is final: B, which would accept the name, is not asked and keeps
    // its 30.
    EXPECT_EQ(loc.setParam("RelocFramesNumber", 31), -2);
    EXPECT_EQ(b->intValues["RelocFramesNumber"], 30);
    ASSERT_EQ(loc.setParam("kSelectedModule", 2), 0);
    EXPECT_EQ(loc.setParam("RelocFramesNumber", 32), 0);
    EXPECT_EQ(c->intValues["RelocFramesNumber"], 32);
}

TEST_F(LocalizerTest, PointerAndGetRouting) {
    FakeSubProcessor* a = addFake("A");
    FakeSubProcessor* b = addFake("B");
    FakeSubProcessor* off = addFake("Off", 0);
    b->acceptPointers = {"TargetPosition"};
    const float where[4] = {0, 0, 1, 1};
    // None selected: every active one is offered it.
    EXPECT_EQ(loc.setParam("TargetPosition", where), 0);
    // Unlike with integers, acceptance is not what ends the walk, and the refusal by A does not
    // spoil the result: one taker is enough for 0.
    EXPECT_EQ(a->pointerSets.size(), 1u);
    EXPECT_EQ(b->pointerSets.size(), 1u);
    EXPECT_TRUE(off->pointerSets.empty());
    b->acceptPointers.clear();
    // When all active ones refuse a pointer the call fails, where an integer would have been
    // stored in the settings and answered with 0.
    EXPECT_EQ(loc.setParam("TargetPosition", where), -2);
    EXPECT_EQ(setting("", "TargetPosition"), "<none>");  // nothing stored

    char text[32];
    EXPECT_EQ(loc.getParam("Detected", text, sizeof text), -2);  // get needs a selection
    b->texts["Detected"] = "segments";
    ASSERT_EQ(loc.setParam("kSelectedModule", 1), 0);
    EXPECT_EQ(loc.getParam("Detected", text, sizeof text), 0);
    EXPECT_STREQ(text, "segments");
    // "segments" needs nine bytes with its terminating zero.
    EXPECT_EQ(loc.getParam("Detected", text, 4), -2);
}

TEST_F(LocalizerTest, GravitySmoothPoseAndTracker) {
    FakeSubProcessor* a = addFake("A");
    FakeSubProcessor* b = addFake("B");
    EXPECT_EQ(loc.setParam("UseGravitySensor", 1), -2);  // nobody takes it: not stored
    EXPECT_EQ(setting("", "UseGravitySensor"), "<none>");
    a->acceptInts = {"UseGravitySensor"};
    b->acceptInts = {"UseGravitySensor"};
    EXPECT_EQ(loc.setParam("UseGravitySensor", 1), 0);
    EXPECT_EQ(a->intValues.count("UseGravitySensor"), 1u);
    EXPECT_EQ(b->intValues.count("UseGravitySensor"), 1u);  // every active one, not the first only

    // The accepted range is 0 to 100 with both ends included.
    for (int bad : {-1, 101}) EXPECT_EQ(loc.setParam("UseSmoothPose", bad), -2) << bad;
    for (int good : {0, 1, 50, 100}) EXPECT_EQ(loc.setParam("UseSmoothPose", good), 0) << good;

    // UseTracker takes the default path after the predictor.
    b->acceptInts.insert("UseTracker");
    EXPECT_EQ(loc.setParam("UseTracker", 0), 0);
    EXPECT_EQ(b->intValues["UseTracker"], 0);
    // Switching the tracker off leaves the manager without a motion predictor, whichever
    // sub-processor takes the value afterwards.
    EXPECT_EQ(mm().motionPredictor, nullptr);
}

TEST_F(LocalizerTest, ActivationAndRestart) {
    FakeSubProcessor* a = addFake("A");
    addFake("B");
    // Without a selection the switch applies to all sub-processors; once one is selected, as
    // further down, only that one changes.
    EXPECT_EQ(loc.setParam("ActiveModule", 0), 0);
    EXPECT_FALSE(mm().isActive(0) || mm().isActive(1));
    EXPECT_EQ(loc.setParam("ActiveModule", 1), 0);
    EXPECT_TRUE(mm().isActive(0) && mm().isActive(1));
    ASSERT_EQ(loc.setParam("kSelectedModule", 1), 0);
    EXPECT_EQ(loc.setParam("ActiveModule", 0), 0);
    EXPECT_TRUE(mm().isActive(0));
    EXPECT_FALSE(mm().isActive(1));
    // Growing the vector appends an entry that holds no sub-processor. Its index is within bounds,
    // so a bounds check alone would let it be selected.
    mm().subProcessors.resize(3);  // an entry without sub-processor cannot be selected
    ASSERT_EQ(loc.setParam("kSelectedModule", 2), -2);
    // The empty entry is removed again before the restart checks below.
    mm().subProcessors.resize(2);

    // Cleared first, so that the 1 found afterwards can only come from the restart call.
    a->restartPending = 0;
    EXPECT_EQ(loc.setParam("RestartModule", 0), 0);
    EXPECT_EQ(a->restartPending, 1);
    EXPECT_TRUE(mm().isActive(0));
    EXPECT_EQ(loc.setParam("RestartModule", 7), -2);
    EXPECT_EQ(loc.setParam("RestartModule", static_cast<const void*>("A")), 0);
    // Restarting by name also selects that module: the selection was 1 before the call.
    EXPECT_EQ(loc.impl->selectedModule, 0);
    EXPECT_EQ(loc.setParam("RestartModule", static_cast<const void*>("Z")), -2);
}

TEST_F(LocalizerTest, MaxObjectsAndChainRebuilds) {
    EXPECT_EQ(loc.setParam("maxObjectsNumber", 2), -2);  // no active sub-processor
    FakeSubProcessor* a = addFake("NoSuchMode");
    // The current value is read before anything is set, and the fake has no entry for it yet. That
    // failure is -1, while having nobody to ask is -2.
    EXPECT_EQ(loc.setParam("maxObjectsNumber", 2), -1);  // its value cannot be read
    a->intValues["maxObjectsNumber"] = 2;
    a->acceptInts = {"maxObjectsNumber", "queryTopSize"};
    // The requested value is compared with the current one first. Equal values end the call early,
    // which spares a costless request from failing for lack of a chain.
    EXPECT_EQ(loc.setParam("maxObjectsNumber", 2), 0);  // equal: no set, no rebuild
    EXPECT_TRUE(a->intSets.empty());
    // A different value is set; the mode has no chain to rebuild, which fails
    // without undoing the set.
    EXPECT_EQ(loc.setParam("maxObjectsNumber", 3), -1);
    EXPECT_EQ(a->intValues["maxObjectsNumber"], 3);
    a->acceptInts.erase("maxObjectsNumber");
    ASSERT_EQ(loc.setParam("kSelectedModule", 0), 0);
    EXPECT_EQ(loc.setParam("maxObjectsNumber", 4), -2);  // refused by the selected one

    // The two codes tell the stages apart: -2 when the sub-processor refuses the value, -1 when it
    // took it but the rebuild failed.
    EXPECT_EQ(loc.setParam("queryTimeOut", 5), -2);  // refused
    EXPECT_EQ(loc.setParam("queryTopSize", 5), -1);  // taken, but no chain
    ASSERT_EQ(loc.setParam("kSelectedModule", -1), 0);
    EXPECT_EQ(loc.setParam("queryTopSize", 5), -2);  // needs a selection
    EXPECT_EQ(loc.setParam("LocalizerName", static_cast<const void*>("X")), -2);
}

TEST_F(LocalizerTest, LocalizerNameGetter) {
    char out[32];
    EXPECT_EQ(loc.getParam("LocalizerName", out, sizeof out), -2);  // no selection
    FakeSubProcessor* a = addFake("Mode");
    ASSERT_EQ(loc.setParam("kSelectedModule", 0), 0);
    EXPECT_EQ(loc.getParam("LocalizerName", out, sizeof out), -2);  // nothing configured
    // The sub-processor's name is the section to start from, and its Localizer key names the next
    // section. LocSec has no name key of its own, so the section name itself is the answer.
    ASSERT_EQ(loc.setParam("Config", static_cast<const void*>("[Mode]\nLocalizer = LocSec\n")), 0);
    EXPECT_EQ(loc.getParam("LocalizerName", out, sizeof out), 0);
    EXPECT_STREQ(out, "LocSec");
    // Now the section exists and has a name, which takes precedence over the section's own name.
    ASSERT_EQ(loc.setParam("Config", static_cast<const void*>("[Mode]\nLocalizer = LocSec\n[LocSec]\nname = "
                                                               "BarcodeLocalizingMap\n")),
              0);
    EXPECT_EQ(loc.getParam("LocalizerName", out, sizeof out), 0);
    EXPECT_STREQ(out, "BarcodeLocalizingMap");
    EXPECT_EQ(loc.getParam("LocalizerName", out, 20), -2);  // 20 characters and the zero need 21
    EXPECT_EQ(loc.getParam("LocalizerName", out, 21), 0);
    a->texts["LocalizerName"] = "Own";  // the sub-processor's own answer comes first
    EXPECT_EQ(loc.getParam("LocalizerName", out, sizeof out), 0);
    EXPECT_STREQ(out, "Own");
}

TEST_F(LocalizerTest, AutoselectWritesTheDetectorSection) {
    EXPECT_EQ(loc.setParam("useAutoselect", 0), 0);
    // With nothing configured there is no chain of sections to follow, so the values land in the
    // PlanarObjsLTE section itself.
    EXPECT_EQ(setting("PlanarObjsLTE", "useAutoselect"), "0");
    // The contour flag is the opposite of autoselect: 0 turns it on, and any of the non-zero
    // values used here turns it off.
    EXPECT_EQ(setting("PlanarObjsLTE", "useContourDetector"), "1");
    ASSERT_EQ(loc.setParam("Config", static_cast<const void*>("[PlanarObjsLTE]\nLocalizer = L\n[L]\nDetector = D\n")),
              0);
    addFake("PlanarObjsLTE");  // rebuilt (without a chain to build: not reported)
    EXPECT_EQ(loc.setParam("useAutoselect", 2), 0);
    // The sections are followed from PlanarObjsLTE through Localizer to Detector, and the last one
    // reached is written. The 2 is stored as given, not reduced to 1.
    EXPECT_EQ(setting("D", "useAutoselect"), "2");
    EXPECT_EQ(setting("D", "useContourDetector"), "0");
    ASSERT_EQ(loc.setParam("Config", static_cast<const void*>("[PlanarObjsLTE]\nLocalizer = L\n")), 0);
    EXPECT_EQ(loc.setParam("useAutoselect", 1), 0);
    // This configuration names no detector, so the walk ends one step earlier, at the localizer's
    // section.
    EXPECT_EQ(setting("L", "useAutoselect"), "1");
}

TEST_F(LocalizerTest, FocusRegionAndObjectRemoval) {
    CapturedLog log;
    const float roi[4] = {-0.25f, -0.25f, 0.25f, 0.25f};
    EXPECT_EQ(loc.setParam("FocusROI", roi), -1);  // nobody takes it
    // The region is logged even though no sub-processor took it, so the message is no proof of
    // success.
    EXPECT_TRUE(log.contains("INFO", "ROI :::: -0.250000, -0.250000, 0.250000, 0.250000"));
    float out[4];
    EXPECT_EQ(loc.getParam("FocusROI", out, sizeof out), -2);
    EXPECT_EQ(loc.getParam("SuggestedROI", out, sizeof out), -2);
    EXPECT_EQ(loc.setParam("EraseFrame", 0), -2);
    EXPECT_EQ(loc.setParam("EraseFrameByType", 0), -2);  // no selection
}

// "UseSmoothPose": the default model goes to the selected sub-processor, or to
// the shared list (and through it to every target) when none is selected; any
// value 1..100 makes the same default model, 0 removes it.
TEST_F(LocalizerTest, SmoothPoseModelGoesToTheSelectedSubProcessorOrTheSharedList) {
    FakeSubProcessor* a = addFake("A");
    TrackedObjectList& list = *mm().objects;
    // The target is added before any model is set, so the list has to pass the model on to targets
    // it already holds.
    const uint32_t target = list.add(7);
    ASSERT_EQ(list.motionModel, nullptr);
    ASSERT_EQ(loc.setParam("UseSmoothPose", 50), 0);
    ASSERT_NE(list.motionModel, nullptr) << "no selection: the shared list";
    EXPECT_NE(list.targets[target]->motionModel, nullptr) << "and every target of it";
    EXPECT_EQ(a->motionModel, nullptr);
    // The reference stays valid after the model is removed below, because type_info objects live
    // until the program ends. That allows the comparison with the second model further down.
    const std::type_info& fifty = typeid(*list.motionModel);
    ASSERT_EQ(loc.setParam("UseSmoothPose", 0), 0);
    EXPECT_EQ(list.motionModel, nullptr);
    // Removing the model from the list must reach the targets too, or they would go on using one
    // that the list no longer has.
    EXPECT_EQ(list.targets[target]->motionModel, nullptr);

    // From here on the same parameter must reach only A, and the shared list, just emptied, has to
    // stay without a model.
    ASSERT_EQ(loc.setParam("kSelectedModule", 0), 0);
    ASSERT_EQ(loc.setParam("UseSmoothPose", 1), 0);
    ASSERT_NE(a->motionModel, nullptr) << "the selected sub-processor";
    EXPECT_TRUE(typeid(*a->motionModel) == fifty) << "1 and 50 make the same default model";
    EXPECT_EQ(list.motionModel, nullptr) << "the shared list is left alone";
    EXPECT_EQ(loc.setParam("UseSmoothPose", -1), -2);
    EXPECT_NE(a->motionModel, nullptr) << "a refused value changes nothing";
    ASSERT_EQ(loc.setParam("UseSmoothPose", 0), 0);
    EXPECT_EQ(a->motionModel, nullptr);
}

}  // namespace
