// The Localizer's frame cycle and object answers, and mode selection, on an
// engine whose object list is filled by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DefaultBarcodeConfig.h"
#include "Localizer.h"
#include "LocalizerImpl.h"
#include "LocalizingMap.h"
#include "ModuleManager.h"
#include "ObjectDescriptor.h"
#include "SubProcessor.h"
#include "TrackedTarget.h"
#include "qor/ImageFormat.h"
#include "qor/Pose.h"
#include "qor/Settings.h"

namespace {

// A description that answers a few named values, as a barcode description does.
class AnsweringDescription : public ObjectDescriptor {
public:
    explicit AnsweringDescription(std::string text) : text_(std::move(text)) {}
    ObjectDescriptor* clone() const override { return new AnsweringDescription(text_); }
    bool queryInterface(const char* typeName, void** out) override {
        if (!typeName || std::strcmp(typeName, "Answering") != 0) return false;
        if (out) *out = this;
        return true;
    }
    bool queryInterfaceConst(const char* typeName, const void** out) const override {
        if (!typeName || std::strcmp(typeName, "Answering") != 0) return false;
        if (out) *out = this;
        return true;
    }
    uint32_t getParam(const char* name, void* out, int32_t size) const override {
        if (std::strcmp(name, "BarcodeText") != 0 || text_.empty()) return 0;
        const uint32_t bytes = uint32_t(text_.size() + 1);
        if (out && size != 0) {
            const size_t room = size < 0 ? bytes : std::min<size_t>(bytes, size_t(size));
            std::memcpy(out, text_.c_str(), room - 1);
            static_cast<char*>(out)[room - 1] = '\0';
        }
        return bytes;
    }

private:
    std::string text_;
};

struct Engine {
    Localizer localizer;
    std::vector<uint8_t> frame = std::vector<uint8_t>(64 * 48, 128);
    Engine() {
        localizer.create();
        EXPECT_EQ(localizer.setImageSize(64, 48, media::FORMAT_GRAY8), 0);
    }
    TrackedObjectList& objects() { return *localizer.moduleManager()->objects; }
    // Appends an active target with a measured score and a translation.
    TrackedTarget* addTarget(int32_t id, float measuredScore, Vector3f translation = {0.0f, 0.0f, 5.0f}) {
        TrackedTarget* t = objects().at(int32_t(objects().add(id)));
        Pose pose;
        pose.setQuaternion(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), translation);
        t->setPose(pose, measuredScore);
        t->measuredScore = measuredScore;
        return t;
    }
    std::vector<LocalizerObjectRecord> records() {
        return std::vector<LocalizerObjectRecord>(localizer.objectsBegin(), localizer.objectsEnd());
    }
};

TEST(LocalizerFrameCycle, OnlyActiveTargetsScoredAboveThreeTenthsAreReported) {
    Engine e;
    e.addTarget(7, 0.2f);
    e.addTarget(8, 0.5f);
    e.addTarget(9, 0.3f);  // exactly 0.3 is not above it
    TrackedTarget* inactive = e.addTarget(10, 0.9f);
    inactive->active = 0;
    ASSERT_GE(e.localizer.process(e.frame.data()), 0);
    const auto records = e.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].index, 1u);
    EXPECT_EQ(records[0].id, 8);
}

TEST(LocalizerFrameCycle, AtMostTenRecordsInListOrder) {
    Engine e;
    e.addTarget(100, 0.1f);  // skipped, but counts as a list position
    for (int i = 0; i < 12; ++i) e.addTarget(i, 0.8f);
    ASSERT_GE(e.localizer.process(e.frame.data()), 0);
    const auto records = e.records();
    ASSERT_EQ(records.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(records[i].index, i + 1);
        EXPECT_EQ(records[i].id, int32_t(i));
    }
}

TEST(LocalizerFrameCycle, TransformAddsTheModelOffsetAlongTheObjectAxis) {
    Engine e;
    e.addTarget(1, 0.9f, {0.0f, 0.0f, 5.0f});
    // A pose turned a quarter about x: the object's z axis becomes the camera's -y.
    TrackedTarget* turned = e.addTarget(2, 0.9f, {1.0f, 2.0f, 3.0f});
    Pose quarter;
    const float h = std::sqrt(0.5f);
    quarter.setQuaternion(Quaternion(h, 0.0f, 0.0f, h), {1.0f, 2.0f, 3.0f});
    turned->setPose(quarter, 0.9f);
    ASSERT_GE(e.localizer.process(e.frame.data()), 0);
    const auto records = e.records();
    ASSERT_EQ(records.size(), 2u);
    const float* m = records[0].transform;
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 6, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], expected[i]) << i;
    // Translation = t + (third row of the rotation): the object's own z axis.
    const Matrix3x3& r = quarter.rotationMatrix();
    const float* t = records[1].transform;
    EXPECT_NEAR(t[12], 1.0f + r.m[6], 1e-5f);
    EXPECT_NEAR(t[13], 2.0f + r.m[7], 1e-5f);
    EXPECT_NEAR(t[14], 3.0f + r.m[8], 1e-5f);
    EXPECT_FLOAT_EQ(t[15], 1.0f);
    // "Pose" answers the same 16 floats.
    float pose[16];
    ASSERT_EQ(e.localizer.getObjectParam(1, "Pose", pose, sizeof pose), 0);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(pose[i], t[i], 1e-6f) << i;
}

// A sub-processor whose frames fail with a code of its own.
class FailingSubProcessor : public SubProcessor {
public:
    int32_t processFrame(const ImagePtr&, int32_t, TrackedObjectList&) override { return -5; }
};

TEST(LocalizerFrameCycle, FailedFrameReportsNothingAndResetKeepsTheRecords) {
    Engine e;
    e.addTarget(1, 0.9f);
    ASSERT_GE(e.localizer.process(e.frame.data()), 0);
    ASSERT_EQ(e.records().size(), 1u);
    e.localizer.reset();  // deactivates the targets, keeps what was reported
    EXPECT_EQ(e.records().size(), 1u);
    EXPECT_FALSE(e.objects().at(0)->active);
    EXPECT_EQ(e.localizer.process(nullptr), -1);
    // A failing frame passes its code through and reports no object, even
    // with an active, well-scored target.
    e.addTarget(1, 0.9f);
    ASSERT_TRUE(e.objects().at(0)->active);
    ASSERT_GE(e.localizer.process(e.frame.data()), 0);
    ASSERT_EQ(e.records().size(), 1u);
    ASSERT_EQ(e.localizer.moduleManager()->addSubProcessor(new FailingSubProcessor(), 1), 0);
    EXPECT_EQ(e.localizer.process(e.frame.data()), -5);
    EXPECT_EQ(e.records().size(), 0u);
    std::vector<uint8_t> pixels(16, 0);
    Localizer notCreated;
    EXPECT_EQ(notCreated.process(pixels.data()), -1);
    EXPECT_EQ(notCreated.setImageSize(64, 48, media::FORMAT_GRAY8), -1);
    EXPECT_EQ(notCreated.objectsBegin(), notCreated.objectsEnd());
}

TEST(LocalizerFrameCycle, RefusedSizesKeepTheFrameSize) {
    Localizer l;
    l.create();
    EXPECT_EQ(l.setImageSize(6, 480, media::FORMAT_GRAY8), -1);
    EXPECT_EQ(l.setImageSize(640, 480, media::FORMAT_GRAY8), 0);
    EXPECT_EQ(l.setImageSize(7681, 7681, media::FORMAT_GRAY8), -1);
}

TEST(LocalizerObjectParam, AnswersByDescriptionIdAndTypeName) {
    Engine e;
    TrackedTarget* t = e.addTarget(42, 0.9f);
    t->ownerIndex = 0;
    ASSERT_TRUE(t->addDescription(new AnsweringDescription("HELLO WORLD")));
    auto* image = new ImageDescriptor();
    ASSERT_TRUE(image->setAspect(0.25f));
    ASSERT_TRUE(t->addDescription(image));
    e.addTarget(43, 0.9f)->active = 0;

    struct Case {
        int32_t index;
        const char* name;
        int32_t result;
    };
    const Case refused[] = {{-1, "TypeId", -2},      {2, "TypeId", -2},        {1, "TypeId", -2},
                            {0, "ModuleName", -2},   {0, "NoSuchType", -2},    {0, "NumberOfPoints", -2},
                            {0, "CoordsOfPoints", -2}, {0, "PolyhedronEdgesSize", -2}};
    for (const Case& c : refused) {
        int32_t value = 12345;
        EXPECT_EQ(e.localizer.getObjectParam(c.index, c.name, &value, sizeof value), c.result) << c.name << " " << c.index;
    }
    int32_t value = 0;
    EXPECT_EQ(e.localizer.getObjectParam(0, "TypeId", &value, sizeof value), 0);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(e.localizer.getObjectParam(0, "ModuleIndex", &value, sizeof value), 0);
    EXPECT_EQ(value, 0);
    float aspect = 0.0f;
    EXPECT_EQ(e.localizer.getObjectParam(0, "Aspect", &aspect, sizeof aspect), 0);
    EXPECT_FLOAT_EQ(aspect, 0.25f);
    float reliability = -1.0f;
    EXPECT_EQ(e.localizer.getObjectParam(0, "Reliability", &reliability, sizeof reliability), 0);
    EXPECT_FLOAT_EQ(reliability, 0.9f);
    // A description type name answers the description's address.
    const void* address = nullptr;
    EXPECT_EQ(e.localizer.getObjectParam(0, "Image", &address, sizeof address), 0);
    EXPECT_EQ(address, image);
    // The description chain answers first; the text is cut to the buffer.
    char text[6];
    EXPECT_EQ(e.localizer.getObjectParam(0, "BarcodeText", text, sizeof text), 0);
    EXPECT_STREQ(text, "HELLO");
    // Too small a buffer for a number is refused and left as it was.
    uint8_t small = 7;
    EXPECT_EQ(e.localizer.getObjectParam(0, "TypeId", &small, sizeof small), -2);
    EXPECT_EQ(small, 7);
    EXPECT_EQ(e.localizer.getObjectParam(0, "TypeId", nullptr, 4), -2);
    EXPECT_EQ(e.localizer.getObjectParam(0, nullptr, &value, sizeof value), -2);
}

TEST(LocalizerModes, BuiltInConfigurationIsTheTextTheModesRead) {
    EXPECT_EQ(std::strlen(defaultBarcodeConfig), 646u);
    Localizer l;
    l.create();
    ASSERT_EQ(l.setParam("Config", static_cast<const void*>(defaultBarcodeConfig)), 0);
    Settings& s = l.impl->settings;
    std::string value;
    ASSERT_TRUE(s.findString("Barcode", "Localizer", value));
    EXPECT_EQ(value, "LocalizerBarcode");
    ASSERT_TRUE(s.findString("LocalizerBarcode", "name", value));
    EXPECT_EQ(value, "BarcodeLocalizingMap");
    ASSERT_TRUE(s.findString("PatchTrackerBarcode", "patchCompareMethod", value));
    EXPECT_EQ(value, "NCC");
    int32_t mode = 0;
    ASSERT_TRUE(s.getInt("BarcodeDetector", "BarcodeDetectionMode", mode));
    EXPECT_EQ(mode, 7);
    // A recognizer's mode replaces the text's 7.
    ASSERT_EQ(l.setParam("BarcodeDetector/BarcodeDetectionMode", 1), 0);
    ASSERT_TRUE(s.getInt("BarcodeDetector", "BarcodeDetectionMode", mode));
    EXPECT_EQ(mode, 1);
}

// Sub-processors added directly, named as modes.
struct ModeEngine {
    Localizer l;
    explicit ModeEngine(int count) {
        l.create();
        for (int i = 0; i < count; ++i) {
            auto* sp = new SubProcessor();
            sp->setModuleKind(("mode" + std::to_string(i)).c_str());
            EXPECT_EQ(l.moduleManager()->addSubProcessor(sp, 0), i);
        }
    }
    ModuleManager& mm() { return *l.moduleManager(); }
    int32_t selected() const { return l.impl->selectedModule; }
};

TEST(LocalizerModes, SelectionByIndexNameAndEmptyText) {
    ModeEngine e(9);
    EXPECT_EQ(e.l.selectMode("0", 1), 0);
    EXPECT_EQ(e.selected(), 0);
    EXPECT_TRUE(e.mm().isActive(0));
    EXPECT_EQ(e.l.selectMode("07", 1), 0);  // decimal digits: index 7
    EXPECT_EQ(e.selected(), 7);
    EXPECT_EQ(e.l.selectMode("9", 1), -2);  // no such index
    EXPECT_EQ(e.selected(), 7);
    EXPECT_EQ(e.l.selectMode("mode3", 1), 0);
    EXPECT_EQ(e.selected(), 3);
    // An empty text with the flag clear deactivates and unselects the selected one.
    EXPECT_EQ(e.l.selectMode("", 0), 0);
    EXPECT_EQ(e.selected(), -1);
    EXPECT_FALSE(e.mm().isActive(3));
    EXPECT_EQ(e.l.selectMode("", 0), -2) << "nothing selected";
    EXPECT_EQ(e.l.selectMode(nullptr, 1), -2);
    // "7a" is a name, not an index; unknown with the flag clear: refused.
    EXPECT_EQ(e.l.selectMode("7a", 0), -2);
    EXPECT_EQ(e.mm().subProcessorCount(), 9);
}

TEST(LocalizerModes, SelectModeActivatesTheNamedOneAndDeactivatesTheOthers) {
    ModeEngine e(3);
    e.mm().activateAll();
    ASSERT_EQ(e.l.setParam("SelectMode", static_cast<const void*>("mode1")), 0);
    EXPECT_EQ(e.selected(), 1);
    EXPECT_FALSE(e.mm().isActive(0));
    EXPECT_TRUE(e.mm().isActive(1));
    EXPECT_FALSE(e.mm().isActive(2));
    // Again: found by name, nothing built.
    ASSERT_EQ(e.l.setParam("SelectMode", static_cast<const void*>("mode1")), 0);
    EXPECT_EQ(e.mm().subProcessorCount(), 3);
    // A mode whose sections build nothing: -2, the selection cleared, nothing added.
    EXPECT_EQ(e.l.setParam("SelectMode", static_cast<const void*>("NoSuchMode")), -2);
    EXPECT_EQ(e.selected(), -1);
    EXPECT_EQ(e.mm().subProcessorCount(), 3);
    EXPECT_FALSE(e.mm().isActive(1));
}

// "SelectMode" "DefaultMode" reads the mode's name from [DefaultMode]: with the
// built-in text it builds the barcode chain through the registered builders,
// named after the mode, without a motion model; selecting the mode again finds
// it instead of building a second one.
TEST(LocalizerModes, DefaultModeBuildsTheNamedModeOnce) {
    Localizer l;
    l.create();
    const std::string text = std::string(defaultBarcodeConfig) + "[DefaultMode]\nname = Barcode\n";
    ASSERT_EQ(l.setParam("Config", static_cast<const void*>(text.c_str())), 0);
    ASSERT_EQ(l.setParam("SelectMode", static_cast<const void*>("DefaultMode")), 0);
    ModuleManager& mm = *l.moduleManager();
    ASSERT_EQ(mm.subProcessorCount(), 1);
    SubProcessor* sp = l.selectedSubProcessor();
    ASSERT_NE(sp, nullptr);
    EXPECT_STREQ(sp->name(), "Barcode");
    EXPECT_TRUE(mm.isActive(0));
    ASSERT_NE(sp->localizerModule, nullptr);
    EXPECT_NE(sp->localizerModule->detector, nullptr) << "[LocalizerBarcode] Detector = BarcodeDetector";
    // The tracker modules come from the planar-objects builder, where it is
    // registered: then with the detector and descriptor of [TrackerBarcode].
    if (sp->trackerModule) {
        EXPECT_NE(sp->trackerModule->detector, nullptr) << "PyramidFAST";
        EXPECT_NE(sp->trackerModule->descriptor, nullptr) << "ChainPyramidBRIEF";
    }
    EXPECT_EQ(sp->motionModel, nullptr) << "useMotionModel = 0";
    ASSERT_EQ(l.setParam("SelectMode", static_cast<const void*>("Barcode")), 0);
    EXPECT_EQ(mm.subProcessorCount(), 1) << "found by name, not built again";
    EXPECT_EQ(l.selectedSubProcessor(), sp);
}

}  // namespace
