// The builder registry and the factories shared by the builders: pose
// calculators, motion-predictor choice and pyramid depth.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "ConfigBuilder.h"
#include "qor/AffineHomography.h"
#include "qor/CameraPoseCalculator.h"
#include "qor/EssentialMatrix.h"
#include "qor/Settings.h"

namespace {

// Each factory test parses a small ini text into a Settings, pushes its address onto a
// SettingsStack and compares what the factory answers for one section with a table row or a fixed
// value. A text that does not parse is reported with its contents, but the Settings is still
// returned. Calculators come back as raw pointers that the tests put in a unique_ptr, and their
// kind is recognised by the end of their description. The registry tests instead hand over
// heap-allocated builders and watch a destruction counter that lives outside the registry.
Settings settingsFrom(const std::string& ini) {
    Settings s;
    std::istringstream in(ini);
    EXPECT_TRUE(s.readStream(in)) << ini;
    return s;
}

// Counts its destructions, so ownership by the registry can be seen.
struct CountingBuilder : ConfigBuilder {
    explicit CountingBuilder(int* deaths) : deaths(deaths) {}
    // Overriding the destructor makes deletion through a ConfigBuilder pointer arrive here. The
    // count is written through the pointer, so it can still be read once the builder is gone.
    ~CountingBuilder() override { ++*deaths; }
    // Not owned. The int must outlive the builder, so the test declares it before the registry.
    int* deaths;
};

TEST(ConfigBuilderRegistry, AddRefusesNullKeepsOneEntryPerBuilderAndOwnsThem) {
    int deaths = 0;
    {
        ConfigBuilderRegistry registry;
        // The refused null must leave no entry behind: the size check below expects 2, not 3.
        EXPECT_FALSE(registry.add(nullptr));
        auto* a = new CountingBuilder(&deaths);
        auto* b = new CountingBuilder(&deaths);
        EXPECT_TRUE(registry.add(a));
        EXPECT_TRUE(registry.add(b));
        // A duplicate is answered with true, as the builder is registered either way. Two entries
        // for one owned builder would mean deleting it twice.
        EXPECT_TRUE(registry.add(a));  // already there: no second entry
        ASSERT_EQ(registry.size(), 2u);
        EXPECT_EQ(registry.at(0), a);
        EXPECT_EQ(registry.at(1), b);
        // Index 2 is one past the last entry and gives null, so at() can be probed without
        // checking size() first.
        EXPECT_EQ(registry.at(2), nullptr);
        // From here on a and b point to deleted objects, so only the counter and the registry
        // itself may be consulted.
        registry.clear();
        EXPECT_EQ(deaths, 2);
        EXPECT_TRUE(registry.empty());
        // The registry can be filled again after clear(). This third builder is left in it on
        // purpose, for the destructor at the end of the block.
        registry.add(new CountingBuilder(&deaths));
    }
    EXPECT_EQ(deaths, 3);  // the destructor deletes what is left
}

TEST(ConfigBuilderRegistry, ProcessWideRegistryIsOneObjectFilledWithTheBuiltInBuilders) {
    ConfigBuilderRegistry& registry = ConfigBuilderRegistry::instance();
    EXPECT_EQ(&registry, &ConfigBuilderRegistry::instance());
    // This program links the library's objects through an archive: the
    // registration must still have run, in full.
    ConfigBuilderRegistry fresh;
    // Filling a second registry by hand gives the expected count, so no number has to be kept up
    // to date here when a built-in builder is added.
    registerBuiltInConfigBuilders(fresh);
    EXPECT_EQ(registry.size(), fresh.size());
}

TEST(ConfigBuilder, BaseClassBuildsNothing) {
    ConfigBuilder base;
    ConfigBuilderRegistry registry;
    SettingsStack stack;
    // The section names both a map and a detector, and the registry is empty. The nulls below
    // therefore come from the base class and not from a section with nothing to build.
    Settings s = settingsFrom("[M]\nname = BarcodeLocalizingMap\nDetector = PyramidFAST\n");
    stack.push(&s);
    EXPECT_EQ(base.constructSubProcessor("M"), nullptr);
    EXPECT_EQ(base.constructDetector("M", stack, registry), nullptr);
    EXPECT_EQ(base.constructDescriptor("M", stack, registry), nullptr);
    EXPECT_EQ(base.constructLocalizingMap("M", stack, registry), nullptr);
}

// ---- createPoseCalculator ------------------------------------------------------

std::string describe(const CameraPoseCalculator* c) {
    std::string out;
    c->describe(out);
    return out;
}

// The size test must come first. With a longer tail the unsigned subtraction would wrap and
// compare() would throw out_of_range. For "abc" and "bc" the comparison starts at 3 - 2 = 1 and
// covers two characters.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Full names and their short forms must lead to the same calculator. "NULL" and the unlisted
// "Homography" both give no calculator.
TEST(CreatePoseCalculator, KindTable) {
    struct Case {
        const char* name;
        const char* descriptionTail;  // null: no calculator
    };
    const Case cases[] = {
        {"SimilarityTransformation", "SimilarityTransformation, algo TwoPointsAlgorithm"},
        {"rough", "SimilarityTransformation, algo TwoPointsAlgorithm"},
        {"CameraPoseCalculator", "maxTrials = 10000000"},
        {"camera", "maxTrials = 10000000"},
        {"AffineHomography", ", AffineHomography"},
        {"affine", ", AffineHomography"},
        {"EssentialMatrix", ", EssentialMatrix"},
        {"essential", ", EssentialMatrix"},
        {"PureTranslationCalculator", ", PureTranslation, mode 3D"},
        {"PureTranslationCalculator2D", ", PureTranslation, mode 2D"},
        {"NULL", nullptr},
        {"Homography", nullptr},
    };
    for (const Case& c : cases) {
        Settings s = settingsFrom(std::string("[T]\nposeCalculator = ") + c.name + "\n");
        SettingsStack stack;
        stack.push(&s);
        std::unique_ptr<CameraPoseCalculator> calc(createPoseCalculator("T", stack));
        if (!c.descriptionTail) {
            EXPECT_EQ(calc, nullptr) << c.name;
            continue;
        }
        // A fatal assertion, since describe() dereferences the pointer on the next line.
        ASSERT_NE(calc, nullptr) << c.name;
        EXPECT_TRUE(endsWith(describe(calc.get()), c.descriptionTail)) << c.name << ": " << describe(calc.get());
    }
}

TEST(CreatePoseCalculator, WithoutKeyNone) {
    // The section exists and holds a calculator setting, yet without the poseCalculator key
    // nothing is built.
    Settings s = settingsFrom("[T]\nmaxTrials = 5\n");
    SettingsStack stack;
    EXPECT_EQ(createPoseCalculator("T", stack), nullptr);  // empty stack
    stack.push(&s);
    EXPECT_EQ(createPoseCalculator("T", stack), nullptr);
}

TEST(CreatePoseCalculator, CommonSettingsAppliedOnlyWhenInRange) {
    // Expected values for refused settings are read from a default-constructed calculator, so the
    // table stays right if the defaults change.
    const CameraPoseCalculator defaults;
    struct Case {
        const char* extra;
        float error2;
        uint32_t trials;
    };
    // The two settings are judged separately: the row with -3 and 2 keeps the default error but
    // takes the 2. An error must be above 0; for trials 1 is refused and 2 accepted. Text that is
    // not a number counts as out of range.
    const Case cases[] = {
        {"", defaults.maxReprojectionError2(), defaults.maxTrials()},
        {"maxReprojectionError2 = 0.25\nmaxTrials = 7\n", 0.25f, 7},
        {"maxReprojectionError2 = 0\nmaxTrials = 1\n", defaults.maxReprojectionError2(), defaults.maxTrials()},
        {"maxReprojectionError2 = -3\nmaxTrials = 2\n", defaults.maxReprojectionError2(), 2},
        {"maxReprojectionError2 = x\nmaxTrials = y\n", defaults.maxReprojectionError2(), defaults.maxTrials()},
    };
    for (const Case& c : cases) {
        Settings s = settingsFrom(std::string("[T]\nposeCalculator = camera\n") + c.extra);
        SettingsStack stack;
        stack.push(&s);
        std::unique_ptr<CameraPoseCalculator> calc(createPoseCalculator("T", stack));
        ASSERT_NE(calc, nullptr);
        EXPECT_FLOAT_EQ(calc->maxReprojectionError2(), c.error2) << c.extra;
        EXPECT_EQ(calc->maxTrials(), c.trials) << c.extra;
    }
}

TEST(CreatePoseCalculator, EssentialMatrixAndAffineSettings) {
    Settings s = settingsFrom(
        "[E]\nposeCalculator = essential\n[D]\nposeCalculator = EssentialMatrix\naverageDepth = 2.5\n"
        "[A]\nposeCalculator = affine\n[B]\nposeCalculator = AffineHomography\nminIntersection = 0.4\n"
        "[F]\nposeCalculator = essential\nmaxTrials = 40\n");
    SettingsStack stack;
    stack.push(&s);
    std::unique_ptr<CameraPoseCalculator> e(createPoseCalculator("E", stack));
    ASSERT_NE(e, nullptr);
    // Section E sets no maxTrials, so this is the factory's own value for the essential matrix.
    EXPECT_EQ(e->maxTrials(), 100u);
    EXPECT_FLOAT_EQ(e->maxTranslation2(), 0.1f * 0.1f);
    // -1 is what averageDepth reads as when the section does not set it. The static_cast is
    // unchecked and relies on section E naming the essential matrix.
    EXPECT_FLOAT_EQ(static_cast<EssentialMatrix*>(e.get())->averageDepth(), -1.0f);
    std::unique_ptr<CameraPoseCalculator> d(createPoseCalculator("D", stack));
    EXPECT_FLOAT_EQ(static_cast<EssentialMatrix*>(d.get())->averageDepth(), 2.5f);
    std::unique_ptr<CameraPoseCalculator> f(createPoseCalculator("F", stack));
    EXPECT_EQ(f->maxTrials(), 40u);  // the section's value overrides the factory's 100

    std::unique_ptr<CameraPoseCalculator> a(createPoseCalculator("A", stack));
    EXPECT_FLOAT_EQ(static_cast<AffineHomography*>(a.get())->minIntersection(), -1.0f);
    std::unique_ptr<CameraPoseCalculator> b(createPoseCalculator("B", stack));
    EXPECT_FLOAT_EQ(static_cast<AffineHomography*>(b.get())->minIntersection(), 0.4f);
}

TEST(CreatePoseCalculator, KeyOutsideSectionAndUpperLevelFirst) {
    // The key stands before any section header and still serves a lookup for section T.
    Settings lower = settingsFrom("poseCalculator = affine\n");
    Settings upper = settingsFrom("[T]\nposeCalculator = essential\n");
    SettingsStack stack;
    stack.push(&lower);
    std::unique_ptr<CameraPoseCalculator> a(createPoseCalculator("T", stack));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(endsWith(describe(a.get()), ", AffineHomography"));
    // Both levels are now on the stack, and the one pushed last decides. The calculator built
    // earlier is a separate object and is not affected.
    stack.push(&upper);
    std::unique_ptr<CameraPoseCalculator> e(createPoseCalculator("T", stack));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(endsWith(describe(e.get()), ", EssentialMatrix"));
}

// ---- readCaptureSettings ---------------------------------------------------------

TEST(ReadCaptureSettings, PyramidDepthTable) {
    struct Case {
        const char* ini;
        int32_t levels;
    };
    // The longer side is halved until it is at most 80: 81 needs one step, 80 none, and 1920 needs
    // five, with the height deciding. pyramidLevels can only lower that count, so 9 gives 4 and 2
    // gives 2, while a negative value is ignored. With a side of 0 or below there is no such
    // limit: 7 stays 7, and 2 is used when nothing is configured.
    const Case cases[] = {
        {"", 4},  // 800 -> 400 -> 200 -> 100 -> 50
        {"[S]\npyramidLevels = 4\n", 4},
        {"[S]\npyramidLevels = 9\n", 4},
        {"[S]\npyramidLevels = 0\n", 0},
        {"[S]\npyramidLevels = 2\n", 2},
        {"[S]\npyramidLevels = -3\n", 4},
        {"[S]\npyramidLevels = 3\n[capture_device]\nwidth = 80\nheight = 60\n", 0},
        {"[capture_device]\nwidth = 81\nheight = 60\n", 1},
        {"[capture_device]\nwidth = 640\nheight = 1920\n", 5},  // 1920 -> ... -> 60
        {"[capture_device]\nwidth = 0\n", 2},
        {"[S]\npyramidLevels = 7\n[capture_device]\nheight = -1\n", 7},
        {"[S]\npyramidLevels = 0\n[capture_device]\nwidth = 0\n", 0},
    };
    for (const Case& c : cases) {
        Settings s = settingsFrom(c.ini);
        SettingsStack stack;
        stack.push(&s);
        EXPECT_EQ(readCaptureSettings("S", stack), c.levels) << c.ini;
    }
}

// ---- createMotionPredictor -------------------------------------------------------

TEST(ChooseMotionPredictor, NameTable) {
    struct Case {
        const char* ini;
        MotionPredictorKind kind;
        int32_t size;
    };
    // The configured size counts only together with the name PhaseCorrelator. LucasKanade with 20
    // still answers 50, and so does a section that sets 120 but no name.
    const Case cases[] = {
        {"", MotionPredictorKind::PhaseCorrelator, 50},
        {"[MotionPredictor]\nname = LinesPredictor\n", MotionPredictorKind::Lines, 50},
        {"[MotionPredictor]\nname = LucasKanade\nprocessingMaxSize = 20\n", MotionPredictorKind::LucasKanade, 50},
        {"[MotionPredictor]\nname = PhaseCorrelator\n", MotionPredictorKind::PhaseCorrelator, 50},
        {"[MotionPredictor]\nname = PhaseCorrelator\nprocessingMaxSize = 120\n",
         MotionPredictorKind::PhaseCorrelator, 120},
        // Another name falls back to the default size, whatever is configured.
        {"[MotionPredictor]\nname = Other\nprocessingMaxSize = 120\n", MotionPredictorKind::PhaseCorrelator, 50},
        {"[MotionPredictor]\nprocessingMaxSize = 120\n", MotionPredictorKind::PhaseCorrelator, 50},
        // Outside the section the key does not count.
        {"name = LinesPredictor\n", MotionPredictorKind::PhaseCorrelator, 50},
    };
    for (const Case& c : cases) {
        Settings s = settingsFrom(c.ini);
        const MotionPredictorChoice choice = chooseMotionPredictor(s);
        EXPECT_EQ(choice.kind, c.kind) << c.ini;
        EXPECT_EQ(choice.processingMaxSize, c.size) << c.ini;
    }
}

}  // namespace
