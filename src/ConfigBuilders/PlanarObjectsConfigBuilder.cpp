/*
 * Builds the feature-tracking modules: the PyramidFAST detector, the ChainPyramidBRIEF descriptor
 * and the MultiTrack or PatchTracker map. Each construct operation checks the module name first
 * and reads further keys only on a match, so a foreign section costs one lookup or two and gives
 * null. Numbers and flags are gathered into plain settings structs before the constructors run.
 * The descriptor and the map stay in a unique_ptr while later settings are applied, and are
 * released to the caller at the end.
 */
#include "ConfigBuilders/PlanarObjectsConfigBuilder.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BRIEF.h"
#include "FAST.h"
#include "LocalizingMap.h"
#include "MultiTrack.h"
#include "PatchTracker.h"
#include "qor/Logger.h"
#include "qor/Rect16.h"
#include "qor/Settings.h"

namespace {

// The module a section names: its `key` ("Detector" or "Descriptor"), else
// its "name"; false when it has neither.
bool selectedModule(const std::string& section, const SettingsStack& settings, const char* key, std::string& out) {
    // The specific key wins over "name", so a single section can describe a detector and a
    // descriptor together through "Detector" and "Descriptor".
    return settings.findString(section, key, out) || settings.findString(section, "name", out);
}

// Reads one decimal integer in -32768..65535 after white space; false at the
// end of the text or on anything else.
bool readCoordinate(const char*& p, int16_t& out) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    if (*p == '\0') return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number look bad.
    errno = 0;
    const long value = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || value < -32768 || value > 65535) return false;
    // The cursor moves past the digits only on success, and the next call starts there. Only white
    // space may separate numbers: in "12,5" the 12 is read and the next call fails at the comma.
    p = end;
    // Signed and unsigned spellings of the same 16 bits are both taken: 65535 is stored as -1,
    // just like "-1" itself.
    out = int16_t(uint16_t(value));
    return true;
}

}  // namespace

PyramidFASTSettings PlanarObjectsConfigBuilder::readPyramidFASTSettings(const std::string& section,
                                                                        const SettingsStack& settings) {
    // The struct's own initial values serve as defaults for keys that are absent.
    PyramidFASTSettings s;
    settings.findInt(section, "topLevelWidth", s.topLevelWidth);
    settings.findInt(section, "cornerSize", s.cornerSize);
    settings.findInt(section, "featuresDelta", s.featuresDelta);
    int32_t layers = s.layers;
    settings.findInt(section, "layers", layers);
    s.layers = int16_t(layers);
    settings.findInt(section, "useGrid", s.useGrid);
    std::string nonmax;
    settings.findString(section, "nonmaxType", nonmax);
    // Only the exact text "AGAST" selects 1; a missing key or another spelling gives 0.
    s.nonmaxKind = nonmax == "AGAST" ? 1u : 0u;
    int32_t angle = 0;
    settings.findInt(section, "calcAngle", angle);
    s.angleFlag = angle != 0 ? 1 : 0;
    return s;
}

TrackingMapSettings PlanarObjectsConfigBuilder::readTrackingMapSettings(const std::string& section,
                                                                        const SettingsStack& settings) {
    TrackingMapSettings s;
    s.levels = readCaptureSettings(section, settings);
    // The map gets at least two levels, even when "pyramidLevels" asks for 0 or 1 or the capture
    // size is small.
    if (s.levels <= 1) s.levels = 2;
    int32_t maxObjects = 0;
    settings.findInt(section, "maxObjectsNumber", maxObjects);
    // Without the key the count is 0, which means a single object, as does 1; from 2 upwards it is
    // false.
    s.singleObject = maxObjects <= 1;
    std::string method = "NCC";
    settings.findString(section, "patchCompareMethod", method);
    // An unknown method falls through to 2, the same value as the default "NCC".
    s.compareMethod = method == "SSD" ? 0 : method == "ZMSSD" ? 1 : 2;
    int32_t affine = 1, frameToFrame = 1;
    settings.findInt(section, "useAffineApproximation", affine);
    settings.findInt(section, "frameToFrame", frameToFrame);
    s.useAffineApproximation = affine != 0;
    s.frameToFrameMode = frameToFrame != 0 ? 2 : 0;
    // The flag records whether the key was there, so that constructLocalizingMap leaves the map's
    // own threshold alone otherwise.
    s.hasMinInliers = settings.findInt(section, "minInliersToLocalize", s.minInliers);
    return s;
}

FeatureDetector* PlanarObjectsConfigBuilder::constructDetector(const std::string& section,
                                                               const SettingsStack& settings,
                                                               const ConfigBuilderRegistry& registry) {
    (void)registry;
    std::string name;
    if (!selectedModule(section, settings, "Detector", name) || name != "PyramidFAST") return nullptr;
    const PyramidFASTSettings s = readPyramidFASTSettings(section, settings);
    // The constructor's argument order differs from the order in which the settings are read, and
    // several neighbours are integers, so a mix-up here would compile.
    return new PyramidFAST(uint32_t(s.cornerSize), s.featuresDelta, s.useGrid, s.nonmaxKind, s.angleFlag,
                           s.topLevelWidth, s.layers);
}

FeatureDescriptor* PlanarObjectsConfigBuilder::constructDescriptor(const std::string& section,
                                                                   const SettingsStack& settings,
                                                                   const ConfigBuilderRegistry& registry) {
    (void)registry;
    std::string name;
    if (!selectedModule(section, settings, "Descriptor", name) || name != "ChainPyramidBRIEF") return nullptr;
    const int32_t levels = readCaptureSettings(section, settings);
    int32_t size = 8;
    settings.findInt(section, "size", size);
    std::unique_ptr<ChainPyramidBRIEF> descriptor(new ChainPyramidBRIEF(size, levels, 400));
    // The result is not needed: when the list is refused the descriptor keeps its randomly
    // generated locations and remains usable.
    setBRIEFTestLocations(descriptor.get(), settings, section);
    return descriptor.release();
}

LocalizingMap* PlanarObjectsConfigBuilder::constructLocalizingMap(const std::string& section,
                                                                  const SettingsStack& settings,
                                                                  const ConfigBuilderRegistry& registry) {
    (void)registry;
    std::string name = "NULL";
    settings.findString(section, "name", name);
    if (name != "MultiTrack" && name != "PatchTracker") return nullptr;
    const TrackingMapSettings s = readTrackingMapSettings(section, settings);
    // A module that does not exist is no answer: memory running out throws
    // rather than leaving the chain without its tracker.
    std::unique_ptr<LocalizingMap> map;
    // Each map takes its own part of the settings: MultiTrack the levels and the single-object
    // flag, PatchTracker the comparison method, the affine flag and the frame-to-frame mode.
    if (name == "MultiTrack")
        map.reset(new MultiTrack(uint16_t(s.levels), s.singleObject));
    else
        map.reset(new PatchTracker(s.compareMethod, s.useAffineApproximation, s.frameToFrameMode));
    if (s.hasMinInliers) map->minInliersToLocalize = s.minInliers;
    // With no "poseCalculator" key, or an unknown name, the map is left with whatever calculator
    // it was made with.
    if (CameraPoseCalculator* calculator = createPoseCalculator(section, settings)) map->setPoseCalculator(calculator);
    return map.release();
}

// False means only that the descriptor refused a complete list. True also covers a missing key, a
// null descriptor and a list that could not be read in full, so it does not prove that locations
// were set.
bool PlanarObjectsConfigBuilder::setBRIEFTestLocations(BRIEF* descriptor, const SettingsStack& settings,
                                                       const std::string& section) {
    std::string text;
    if (descriptor == nullptr || !settings.findString(section, "testLocations", text)) return true;
    const int32_t n = descriptor->testPointCount();
    if (n < 1) return true;
    // The pairs are collected here first, so a list that breaks off halfway never reaches the
    // descriptor.
    std::vector<Point16> points(size_t(n), Point16(0, 0));
    // Only a whole list is taken: a short text or a number that does not read
    // (also in the last pair) leaves the drawn locations.
    const char* p = text.c_str();
    // With n at 2, the text "1 2 3 4" gives the points (1, 2) and (3, 4), while "1 2 3" changes
    // nothing. Text after the last pair is not looked at.
    for (int32_t k = 0; k < n; ++k)
        if (!readCoordinate(p, points[size_t(k)].x) || !readCoordinate(p, points[size_t(k)].y)) return true;
    if (!descriptor->setTestLocations(points)) {
        QLOG_ERROR("Test locations not defined, randomly generated values will be used.\n");
        return false;
    }
    return true;
}
