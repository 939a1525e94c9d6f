// The chain builder with fake builders: which sections are asked for which
// module, detector and descriptor fallbacks, the motion-model section, and the
// references the built modules end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "ProcessingChain.h"
#include "module_fakes.h"
#include "qor/Logger.h"

namespace {

using namespace modtest;

struct ChainFixture : ::testing::Test {
    void SetUp() override {
        maps0 = Census::maps();
        detectors0 = Census::detectors();
        descriptors0 = Census::descriptors();
        models0 = Census::models();
    }
    void TearDown() override {
        // Whatever was built has been released or deleted with its holder.
        EXPECT_EQ(Census::maps(), maps0);
        EXPECT_EQ(Census::detectors(), detectors0);
        EXPECT_EQ(Census::descriptors(), descriptors0);
        EXPECT_EQ(Census::models(), models0);
    }
    // A registry of one fake builder that knows the map kinds "Map" and
    // "SelfEquipped", the detector "FakeFAST" and the descriptor "FakeBRIEF".
    FakeBuilder* addStandardBuilder(const char* label = "P") {
        auto* b = new FakeBuilder(label);
        b->maps = {"Map", "SelfEquipped"};
        b->detectors = {"FakeFAST"};
        b->descriptors = {"FakeBRIEF"};
        registry.add(b);
        return b;
    }
    SettingsStack stackOf(const std::string& ini) {
        settings = settingsFrom(ini);
        SettingsStack stack;
        stack.push(&settings);
        return stack;
    }

    ConfigBuilderRegistry registry;
    Settings settings;
    int maps0 = 0, detectors0 = 0, descriptors0 = 0, models0 = 0;
};

const FakeMap* fake(const LocalizingMap* m) { return static_cast<const FakeMap*>(m); }

TEST_F(ChainFixture, TrackerOnlyGivesSubProcessorWithTrackerNamedAfterMode) {
    addStandardBuilder();
    const SettingsStack stack = stackOf("[Mode]\nTracker = T\n[T]\nname = Map\n");
    std::unique_ptr<SubProcessor> sp(buildProcessingChain(registry, "Mode", stack, nullptr));
    ASSERT_NE(sp, nullptr);
    EXPECT_STREQ(sp->name(), "Mode");
    EXPECT_EQ(sp->localizerModule, nullptr);
    ASSERT_NE(sp->trackerModule, nullptr);
    EXPECT_EQ(fake(sp->trackerModule)->section, "T");
    EXPECT_EQ(sp->patchTrackerModule, nullptr);
    // The sub-processor holds the only reference.
    EXPECT_EQ(sp->trackerModule->refCount, 1u);
}

TEST_F(ChainFixture, NeitherLocalizerNorTrackerGivesNoneAndLeavesExistingAlone) {
    FakeBuilder* b = addStandardBuilder();
    b->makesMotionModels = true;
    // A patch tracker and a motion model alone do not make a chain.
    const SettingsStack stack =
        stackOf("[Mode]\nLocalizer = Missing\nPatchTracker = P\n[P]\nname = Map\n[Other]\nLocalizer = L\n"
                "[L]\nname = Map\n");
    EXPECT_EQ(buildProcessingChain(registry, "Mode", stack, nullptr), nullptr);
    EXPECT_EQ(std::count(b->calls.begin(), b->calls.end(), "map:P"), 0);  // nothing further was built

    std::unique_ptr<SubProcessor> existing(buildProcessingChain(registry, "Other", stack, nullptr));
    ASSERT_NE(existing, nullptr);
    LocalizingMap* before = existing->localizerModule;
    MotionModel* modelBefore = existing->motionModel;
    EXPECT_EQ(buildProcessingChain(registry, "Mode", stack, existing.get()), nullptr);
    EXPECT_EQ(existing->localizerModule, before);
    EXPECT_EQ(existing->motionModel, modelBefore);
    EXPECT_STREQ(existing->name(), "Other");
}

TEST_F(ChainFixture, SectionNamedAfterRoleTakesPrecedence) {
    addStandardBuilder();
    const SettingsStack stack =
        stackOf("[Mode]\nLocalizer = Mine\nTracker = Mine\n[Mine]\nname = Map\n[Localizer]\nname = Map\n");
    std::unique_ptr<SubProcessor> sp(buildProcessingChain(registry, "Mode", stack, nullptr));
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(fake(sp->localizerModule)->section, "Localizer");
    EXPECT_EQ(fake(sp->trackerModule)->section, "Mine");
}

TEST_F(ChainFixture, FirstBuilderThatAnswersWins) {
    FakeBuilder* first = addStandardBuilder("first");
    first->maps = {"OnlySecondKnowsThis"};
    addStandardBuilder("second");
    FakeBuilder* third = addStandardBuilder("third");
    const SettingsStack stack = stackOf("[Mode]\nLocalizer = L\n[L]\nname = Map\n");
    std::unique_ptr<SubProcessor> sp(buildProcessingChain(registry, "Mode", stack, nullptr));
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(fake(sp->localizerModule)->maker, "second");
    EXPECT_EQ(std::count(third->calls.begin(), third->calls.end(), "map:L"), 0);
}

TEST_F(ChainFixture, DetectorAndDescriptorSections) {
    struct Case {
        const char* moduleKeys;  // keys of [M] besides its name
        const char* detectorSection;    // null: no detector
        const char* descriptorSection;  // null: no descriptor
    };
    const Case cases[] = {
        // The named section describes them.
        {"Detector = D\nDescriptor = E\n", "D", "E"},
        // No section of that name: the module's own section does (its
        // Detector key names a kind the builder knows).
        {"Detector = FakeFAST\nDescriptor = FakeBRIEF\n", "M", "M"},
        // Neither the named section nor the module's own describes one.
        {"Detector = Nowhere\nDescriptor = Nowhere\n", nullptr, nullptr},
        // No key at all: only the module's own section is asked.
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ConfigBuilderRegistry local;
        auto* b = new FakeBuilder("P");
        b->maps = {"Map"};
        b->detectors = {"FakeFAST"};
        b->descriptors = {"FakeBRIEF"};
        local.add(b);
        Settings s = settingsFrom(std::string("[M]\nname = Map\n") + c.moduleKeys +
                                  "[D]\nname = FakeFAST\n[E]\nname = FakeBRIEF\n");
        SettingsStack stack;
        stack.push(&s);
        LocalizingMap* m = buildModule(local, "M", stack);
        ASSERT_NE(m, nullptr) << c.moduleKeys;
        EXPECT_EQ(m->refCount, 1u);
        if (c.detectorSection) {
            ASSERT_NE(m->detector, nullptr) << c.moduleKeys;
            EXPECT_EQ(static_cast<FakeDetector*>(m->detector)->section, c.detectorSection);
        } else {
            EXPECT_EQ(m->detector, nullptr) << c.moduleKeys;
        }
        if (c.descriptorSection) {
            ASSERT_NE(m->descriptor, nullptr) << c.moduleKeys;
            EXPECT_EQ(static_cast<FakeDescriptor*>(m->descriptor)->section, c.descriptorSection);
        } else {
            EXPECT_EQ(m->descriptor, nullptr) << c.moduleKeys;
        }
        LocalizingMap::release(m);
    }
}

TEST_F(ChainFixture, ModuleThatMakesItsOwnDetectorKeepsIt) {
    FakeBuilder* b = addStandardBuilder();
    const SettingsStack stack = stackOf("[M]\nname = SelfEquipped\nDetector = FakeFAST\nDescriptor = FakeBRIEF\n");
    LocalizingMap* m = buildModule(registry, "M", stack);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(static_cast<FakeDetector*>(m->detector)->section, "own");
    EXPECT_EQ(static_cast<FakeDescriptor*>(m->descriptor)->section, "own");
    for (const std::string& call : b->calls) {
        EXPECT_NE(call.rfind("detector:", 0), 0u) << call;
        EXPECT_NE(call.rfind("descriptor:", 0), 0u) << call;
    }
    LocalizingMap::release(m);
}

TEST_F(ChainFixture, EmptyRegistryOrUnknownKindBuildsNothing) {
    const SettingsStack stack = stackOf("[M]\nname = Map\n");
    EXPECT_EQ(buildModule(registry, "M", stack), nullptr);
    addStandardBuilder();
    const SettingsStack other = stackOf("[M]\nname = Unknown\n");
    EXPECT_EQ(buildModule(registry, "M", other), nullptr);
    EXPECT_EQ(buildModule(registry, "NoSuchSection", other), nullptr);
}

TEST_F(ChainFixture, MotionModelSection) {
    struct Case {
        const char* ini;
        const char* section;  // the section the model was read from; null: none
    };
    const Case cases[] = {
        {"[Mode]\nLocalizer = L\n[L]\nname = Map\n", "Mode"},
        {"[Mode]\nLocalizer = L\nMotionModel = MM\n[MM]\nuseMotionModel = 1\n[L]\nname = Map\n", "MM"},
        {"[Mode]\nLocalizer = L\nuseMotionModel = 0\n[L]\nname = Map\n", nullptr},
        {"[Mode]\nLocalizer = L\nMotionModel = MM\nuseMotionModel = 1\n[MM]\nuseMotionModel = 0\n[L]\nname = Map\n",
         nullptr},
    };
    for (const Case& c : cases) {
        ConfigBuilderRegistry local;
        auto* silent = new FakeBuilder("silent");  // asked first, answers none
        auto* maker = new FakeBuilder("maker");
        maker->maps = {"Map"};
        maker->makesMotionModels = true;
        local.add(silent);
        local.add(maker);
        Settings s = settingsFrom(c.ini);
        SettingsStack stack;
        stack.push(&s);
        std::unique_ptr<SubProcessor> sp(buildProcessingChain(local, "Mode", stack, nullptr));
        ASSERT_NE(sp, nullptr) << c.ini;
        EXPECT_EQ(silent->calls.back(), std::string("subprocessor:Mode"));
        const std::string expectedAsk = std::string("motion:") + (std::string(c.ini).find("MotionModel = MM") !=
                                                                          std::string::npos
                                                                      ? "MM"
                                                                      : "Mode");
        EXPECT_NE(std::find(silent->calls.begin(), silent->calls.end(), expectedAsk), silent->calls.end()) << c.ini;
        if (c.section) {
            ASSERT_NE(sp->motionModel, nullptr) << c.ini;
            EXPECT_EQ(static_cast<FakeMotionModel*>(sp->motionModel)->section, c.section);
        } else {
            EXPECT_EQ(sp->motionModel, nullptr) << c.ini;
        }
    }
}

TEST_F(ChainFixture, ReequippingReplacesModulesButKeepsName) {
    FakeBuilder* b = addStandardBuilder();
    const SettingsStack first = stackOf("[Mode]\nLocalizer = A\nTracker = B\n[A]\nname = Map\n[B]\nname = Map\n");
    std::unique_ptr<SubProcessor> sp(buildProcessingChain(registry, "Mode", first, nullptr));
    ASSERT_NE(sp, nullptr);
    sp->setModuleKind("Renamed");
    const int mapsBefore = Census::maps();
    const SettingsStack second = stackOf("[Mode]\nLocalizer = C\n[C]\nname = Map\n");
    b->makesSubProcessors = true;  // must not be asked: the sub-processor is given
    EXPECT_EQ(buildProcessingChain(registry, "Mode", second, sp.get()), sp.get());
    EXPECT_STREQ(sp->name(), "Renamed");
    EXPECT_EQ(fake(sp->localizerModule)->section, "C");
    EXPECT_EQ(sp->trackerModule, nullptr);  // a role that cannot be built is cleared
    EXPECT_EQ(Census::maps(), mapsBefore - 1);  // A and B released, C made
    EXPECT_EQ(std::count(b->calls.begin(), b->calls.end(), "subprocessor:Mode"), 1);
}

TEST_F(ChainFixture, BuilderMadeSubProcessorIsUsedAndNamed) {
    FakeBuilder* b = addStandardBuilder();
    b->makesSubProcessors = true;
    const SettingsStack stack = stackOf("[Barcode]\nLocalizer = L\n[L]\nname = Map\n");
    std::unique_ptr<SubProcessor> sp(buildProcessingChain(registry, "Barcode", stack, nullptr));
    ASSERT_NE(sp, nullptr);
    EXPECT_STREQ(sp->name(), "Barcode");
    EXPECT_TRUE(sp->barcodeKind);
}

// ---- readCommonSettings of the base class ----------------------------------------

TEST(ReadCommonSettings, OffModelReadsNothingElseAndParametersAreChecked) {
    struct Sink : LogSink {
        void write(const LogMessage& record) override { texts.push_back(record.text()); }
        void flush() override {}
        std::vector<std::string> texts;
    } sink;
    Logger::instance().addSink(&sink);
    ConfigBuilder base;
    ConfigBuilderRegistry registry;
    Settings s = settingsFrom(
        "[Off]\nuseMotionModel = 0\nmotionModelParameters = 1 2\nenableSmoothing = 1\n"
        "[Bad]\nmotionModelParameters = 1 2\n[Good]\nmotionModelParameters = 1 2 3\n");
    SettingsStack stack;
    stack.push(&s);
    EXPECT_EQ(base.readCommonSettings("Off", stack, registry), nullptr);
    const size_t afterOff = sink.texts.size();
    std::unique_ptr<MotionModel> good(base.readCommonSettings("Good", stack, registry));
    const size_t afterGood = sink.texts.size();
    std::unique_ptr<MotionModel> bad(base.readCommonSettings("Bad", stack, registry));
    Logger::instance().removeSink(&sink);
    EXPECT_EQ(afterOff, 0u);
    EXPECT_EQ(afterGood, 0u);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_NE(sink.texts[0].find("Need exactly three float values (in [Bad]/motionModelParameters)\n"), std::string::npos);
}

}  // namespace
