// The planar-objects configuration builder: registration after the barcode
// builder, the keys of its modules and their defaults, the built-in
// configuration's tracking sections, explicit BRIEF test locations.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../math/captured_log.h"
#include "BRIEF.h"
#include "ChessNodesFeatureDistributor.h"
#include "ConfigBuilder.h"
#include "ConfigBuilders/BarcodeConfigBuilder.h"
#include "ConfigBuilders/PlanarObjectsConfigBuilder.h"
#include "FAST.h"
#include "pemru2/src/DefaultBarcodeConfig.h"
#include "qor/Logger.h"
#include "qor/Settings.h"

namespace {

// Parses INI text held in memory through the same stream reader a configuration file would use, so
// each test can state its section next to its expectations.
Settings settingsFrom(const std::string& ini) {
    Settings s;
    std::istringstream in(ini);
    s.readStream(in);
    return s;
}

// Keeps a one-layer settings stack together with the settings it is given by address. The member
// order matters: settings is built before push takes its address and is destroyed after stack.
// Copying a Stack would copy whatever pointer the inner stack holds, so build one in place for
// each configuration.
struct Stack {
    Settings settings;
    SettingsStack stack;
    explicit Stack(const std::string& ini) : settings(settingsFrom(ini)) { stack.push(&settings); }
};

// A pair-test text of `count` numbers, point k being (k % 7 - 3, k % 5 - 2).
std::string locationsText(int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        // Two consecutive numbers share one k: i = 0 and 1 give point 0 as "-3 -2 ", i = 2 and 3
        // give point 1 as "-2 -1 ". An odd count therefore ends on an x without its y. The
        // trailing space lets a caller append more numbers without joining them to the last one.
        const int32_t k = i / 2;
        text += std::to_string(i % 2 == 0 ? k % 7 - 3 : k % 5 - 2) + " ";
    }
    return text;
}

// A descriptor that refuses every explicit list.
class RefusingBRIEF : public BRIEF {
public:
    // Size 8 gives the base a usable number of test points, which the last test reads to build a
    // list of the right length. The override stores nothing and returns false, so the builder's
    // refusal path can be reached with well-formed input.
    RefusingBRIEF() : BRIEF(8) {}
    bool setTestLocations(const std::vector<Point16>&) override { return false; }
};

}  // namespace

TEST(PlanarObjectsBuilder, RegisteredSecondAfterTheBarcodeBuilder) {
    const ConfigBuilderRegistry& registry = ConfigBuilderRegistry::instance();
    // The exact size makes this fail when any further builder registers, even one added after
    // these two.
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_NE(dynamic_cast<BarcodeConfigBuilder*>(registry.at(0)), nullptr);
    EXPECT_NE(dynamic_cast<PlanarObjectsConfigBuilder*>(registry.at(1)), nullptr);
}

TEST(PlanarObjectsBuilder, PyramidFastFromDefaultsAndKeys) {
    PlanarObjectsConfigBuilder builder;
    // An empty registry is passed wherever a builder expects one, so no other builder can be
    // reached through it and the result comes from the builder under test.
    ConfigBuilderRegistry none;
    {
        // No key but the detector's name is given, so every value checked below is a default.
        Stack s("[T]\nDetector = PyramidFAST\n");
        const PyramidFASTSettings d = PlanarObjectsConfigBuilder::readPyramidFASTSettings("T", s.stack);
        EXPECT_EQ(d.cornerSize, 9);
        EXPECT_EQ(d.featuresDelta, 50);
        EXPECT_EQ(d.useGrid, 80);
        EXPECT_EQ(d.nonmaxKind, 0u);
        EXPECT_EQ(d.angleFlag, 0);
        EXPECT_EQ(d.topLevelWidth, 200);
        EXPECT_EQ(d.layers, -1);
        FeatureDetector* made = builder.constructDetector("T", s.stack, none);
        PyramidFAST* fast = dynamic_cast<PyramidFAST*>(made);
        ASSERT_NE(fast, nullptr);
        EXPECT_EQ(fast->type(), 9u);
        EXPECT_EQ(fast->layers(), -1);
        EXPECT_NE(std::string(fast->name()).find("grid cells = 80"), std::string::npos) << fast->name();
        delete made;
    }
    // Each row changes one or two keys and checks all three fields, so a key that spilled into
    // another field would show. The nonmax name is matched with its case: "AGAST" selects 1, while
    // "agast" falls back to 0. Any angle value such as 3 is reduced to a flag of 1, and 65538 -
    // 65536 leaves 2 layers.
    struct Case {
        const char* keys;
        uint32_t nonmax;
        uint8_t angle;
        int16_t layers;
    } cases[] = {
        {"nonmaxType = AGAST\n", 1, 0, -1},
        {"nonmaxType = agast\n", 0, 0, -1},
        {"calcAngle = 3\nlayers = 65538\n", 0, 1, 2},  // layers kept as a 16-bit value
    };
    for (const Case& c : cases) {
        Stack s(std::string("[T]\nname = PyramidFAST\n") + c.keys);
        const PyramidFASTSettings d = PlanarObjectsConfigBuilder::readPyramidFASTSettings("T", s.stack);
        EXPECT_EQ(d.nonmaxKind, c.nonmax) << c.keys;
        EXPECT_EQ(d.angleFlag, c.angle) << c.keys;
        EXPECT_EQ(d.layers, c.layers) << c.keys;
    }
}

TEST(PlanarObjectsBuilder, AnswersOnlyForItsOwnNames) {
    PlanarObjectsConfigBuilder builder;
    ConfigBuilderRegistry none;
    // A null result is how a builder says that a section is not its own. The rows cover a section
    // with no name at all, a name in the wrong case, names that belong to barcode modules, and
    // plain BRIEF, which is not built here although ChainPyramidBRIEF is. Each section is put to
    // all three constructors.
    for (const char* ini : {"[T]\nx = 1\n", "[T]\nDetector = pyramidfast\n", "[T]\nname = BarcodeDetector\n",
                            "[T]\nDetector = ChessNodesFeatureDistributor\n", "[T]\nname = BarcodeLocalizingMap\n",
                            "[T]\nDescriptor = BRIEF\n"}) {
        Stack s(ini);
        EXPECT_EQ(builder.constructDetector("T", s.stack, none), nullptr) << ini;
        EXPECT_EQ(builder.constructDescriptor("T", s.stack, none), nullptr) << ini;
        EXPECT_EQ(builder.constructLocalizingMap("T", s.stack, none), nullptr) << ini;
    }
    // "Detector" wins over "name".
    Stack s("[T]\nname = PyramidFAST\nDetector = Other\n");
    // The name alone would have produced a PyramidFAST, so null shows that an unknown "Detector"
    // does not fall back to it.
    EXPECT_EQ(builder.constructDetector("T", s.stack, none), nullptr);
}

TEST(PlanarObjectsBuilder, TrackingMapKeys) {
    // Method codes are 0 for SSD, 1 for ZMSSD and 2 for NCC, with 2 also the default, so the "ncc"
    // row gives 2 whether or not the lower-case spelling is recognised. A frameToFrame of 7 ends
    // as mode 2, the same as with no key. A missing maxObjectsNumber counts as a single object,
    // and 2 turns that off.
    struct Case {
        const char* keys;
        int32_t method;
        bool affine;
        int32_t mode;
        bool single;
        bool hasMin;
    } cases[] = {
        {"", 2, true, 2, true, false},
        {"patchCompareMethod = ZMSSD\n", 1, true, 2, true, false},
        {"patchCompareMethod = ncc\n", 2, true, 2, true, false},
        {"patchCompareMethod = SSD\nuseAffineApproximation = 0\n", 0, false, 2, true, false},
        {"frameToFrame = 0\n", 2, true, 0, true, false},
        {"frameToFrame = 7\nmaxObjectsNumber = 2\n", 2, true, 2, false, false},
        {"maxObjectsNumber = 1\nminInliersToLocalize = 3\n", 2, true, 2, true, true},
    };
    for (const Case& c : cases) {
        Stack s(std::string("[T]\nname = PatchTracker\n") + c.keys);
        const TrackingMapSettings m = PlanarObjectsConfigBuilder::readTrackingMapSettings("T", s.stack);
        EXPECT_EQ(m.compareMethod, c.method) << c.keys;
        EXPECT_EQ(m.useAffineApproximation, c.affine) << c.keys;
        EXPECT_EQ(m.frameToFrameMode, c.mode) << c.keys;
        EXPECT_EQ(m.singleObject, c.single) << c.keys;
        EXPECT_EQ(m.hasMinInliers, c.hasMin) << c.keys;
        // The value is compared only where the key was present; without it, hasMin alone is what
        // the test fixes.
        if (c.hasMin) {
            EXPECT_EQ(m.minInliers, 3);
        }
    }
    // Fewer than two pyramid levels become two.
    Stack s("[T]\nname = MultiTrack\npyramidLevels = 1\n");
    EXPECT_EQ(PlanarObjectsConfigBuilder::readTrackingMapSettings("T", s.stack).levels, 2);
}

TEST(PlanarObjectsBuilder, BuiltInConfigurationTrackingSections) {
    Stack s(defaultBarcodeConfig);
    PlanarObjectsConfigBuilder builder;
    BarcodeConfigBuilder barcode;
    ConfigBuilderRegistry none;

    // The expected numbers follow the built-in text and must change with it. Width 400, 2 layers
    // and grid 48 differ from the defaults of 200, -1 and 80, which shows that the section was
    // really read; corner size 9 and delta 50 equal their defaults and cannot show that.
    const PyramidFASTSettings d = PlanarObjectsConfigBuilder::readPyramidFASTSettings("TrackerBarcode", s.stack);
    EXPECT_EQ(d.topLevelWidth, 400);
    EXPECT_EQ(d.cornerSize, 9);
    EXPECT_EQ(d.featuresDelta, 50);
    EXPECT_EQ(d.layers, 2);
    EXPECT_EQ(d.useGrid, 48);
    FeatureDetector* detector = builder.constructDetector("TrackerBarcode", s.stack, none);
    ASSERT_NE(dynamic_cast<PyramidFAST*>(detector), nullptr);
    delete detector;

    FeatureDescriptor* descriptor = builder.constructDescriptor("TrackerBarcode", s.stack, none);
    ChainPyramidBRIEF* brief = dynamic_cast<ChainPyramidBRIEF*>(descriptor);
    ASSERT_NE(brief, nullptr);
    EXPECT_EQ(brief->levels(), 4);
    EXPECT_EQ(brief->testPointCount(), 65);
    EXPECT_EQ(brief->descriptorLength(), 9 * 4 + 1);
    delete descriptor;

    const TrackingMapSettings tracker = PlanarObjectsConfigBuilder::readTrackingMapSettings("TrackerBarcode", s.stack);
    EXPECT_EQ(tracker.levels, 4);
    EXPECT_TRUE(tracker.singleObject);
    EXPECT_TRUE(tracker.hasMinInliers);
    EXPECT_EQ(tracker.minInliers, 6);

    const TrackingMapSettings patch = PlanarObjectsConfigBuilder::readTrackingMapSettings("PatchTrackerBarcode", s.stack);
    EXPECT_EQ(patch.compareMethod, 2);
    EXPECT_FALSE(patch.useAffineApproximation);
    EXPECT_EQ(patch.frameToFrameMode, 0);
    EXPECT_FALSE(patch.hasMinInliers);
    // The patch tracker's "Detector" is the barcode builder's.
    EXPECT_EQ(builder.constructDetector("PatchTrackerBarcode", s.stack, none), nullptr);
    // The same configuration gives the other builder a detector where this one returned null, so
    // the two divide the sections between them without overlap.
    FeatureDetector* chess = barcode.constructDetector("ChessNodesFeatureDistributor", s.stack, none);
    EXPECT_NE(dynamic_cast<ChessNodesFeatureDistributor*>(chess), nullptr);
    delete chess;
}

TEST(PlanarObjectsBuilder, TestLocationsAreTakenOnlyAsAWholeList) {
    // A full list is 2 * 65 = 130 numbers. The row with 2 * n - 3 = 127 numbers holds 63 pairs and
    // a lone x; the one with 129 holds 64 pairs and a lone x.
    const int32_t n = 65;  // size 8: 64 tests, one point more
    struct Case {
        std::string text;
        bool taken;
    } cases[] = {
        {locationsText(2 * n), true},
        {locationsText(2 * n) + "9 9 9", true},                 // extra numbers are not read
        {locationsText(2 * n - 3), false},                       // short
        {locationsText(2 * n - 1), false},                       // the last y missing: not half used
        {locationsText(2 * n - 2) + "4 x", false},               // the last y unreadable
        {locationsText(2 * n - 2) + "4 65536", false},           // beyond 16 bits
        {"1 2 junk " + locationsText(2 * n), false},
        {locationsText(2 * n - 2) + "-32768 65535", true},       // both ends of the 16-bit range
    };
    // Acceptance is told from the first point, which is (-3, -2) in every accepted row. For a
    // refused row the whole list is compared with the copy drawn beforehand, so a partial
    // overwrite would also be caught.
    for (const Case& c : cases) {
        Stack s("[T]\nDescriptor = ChainPyramidBRIEF\ntestLocations = " + c.text + "\n");
        ChainPyramidBRIEF d(8, 4, 400);
        const std::vector<Point16> drawn = d.testLocations();
        mathtest::CapturedLog log;
        Logger::instance().addSink(&log);
        // The call returns true and logs nothing even for the refused rows: an incomplete or
        // unreadable list is passed over quietly, and the descriptor keeps the locations it drew
        // itself.
        EXPECT_TRUE(PlanarObjectsConfigBuilder::setBRIEFTestLocations(&d, s.stack, "T"));
        // The sink is a local of this iteration and was registered by address, so it has to be
        // removed before the iteration ends.
        Logger::instance().removeSink(&log);
        EXPECT_TRUE(log.records.empty());
        const Point16 first = d.testLocations()[0];
        if (c.taken) {
            EXPECT_EQ(first.x, -3) << c.text;
            EXPECT_EQ(first.y, -2) << c.text;
        } else {
            EXPECT_EQ(d.testLocations(), drawn) << c.text;
        }
    }
    // The last pair at the range ends: stored as 16-bit values.
    Stack s("[T]\ntestLocations = " + locationsText(2 * n - 2) + "-32768 65535\n");
    ChainPyramidBRIEF d(8, 4, 400);
    ASSERT_TRUE(PlanarObjectsConfigBuilder::setBRIEFTestLocations(&d, s.stack, "T"));
    EXPECT_EQ(d.testLocations()[n - 1].x, -32768);
    // Values up to 65535 are accepted, but the coordinate is signed: 65535 has all 16 bits set and
    // reads back as -1.
    EXPECT_EQ(d.testLocations()[n - 1].y, -1);

    // No key: nothing to do.
    Stack empty("[T]\nsize = 8\n");
    EXPECT_TRUE(PlanarObjectsConfigBuilder::setBRIEFTestLocations(&d, empty.stack, "T"));

    // A descriptor that refuses a whole list: the one error line.
    RefusingBRIEF refusing;
    // The length comes from the descriptor itself, so the list is complete and the failure can
    // only come from the refusing override, not from the count.
    Stack whole("[T]\ntestLocations = " + locationsText(2 * refusing.testPointCount()) + "\n");
    mathtest::CapturedLog log;
    Logger::instance().addSink(&log);
    EXPECT_FALSE(PlanarObjectsConfigBuilder::setBRIEFTestLocations(&refusing, whole.stack, "T"));
    Logger::instance().removeSink(&log);
    EXPECT_TRUE(log.contains("ERROR", "Test locations not defined, randomly generated values will be used."));
}
