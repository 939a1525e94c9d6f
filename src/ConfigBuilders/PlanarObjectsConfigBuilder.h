// The configuration builder of the tracking modules: the detector
// "PyramidFAST", the descriptor "ChainPyramidBRIEF" and the tracking maps
// "MultiTrack" and "PatchTracker"; null for every other name, so that the next
// builder is asked. It is registered after the barcode builder.
#pragma once

#include <cstdint>
#include <string>

#include "ConfigBuilder.h"

class BRIEF;

// What a section asks of the PyramidFAST detector (absent keys: the defaults).
struct PyramidFASTSettings {
    int32_t topLevelWidth = 200;
    int32_t cornerSize = 9;
    int32_t featuresDelta = 50;
    int16_t layers = -1;
    int32_t useGrid = 80;
    uint32_t nonmaxKind = 0;  // 1 for "nonmaxType = AGAST"
    uint8_t angleFlag = 0;    // "calcAngle" non-zero
};

// What a section asks of a tracking map.
struct TrackingMapSettings {
    // MultiTrack: pyramid levels (at least 2) and the single-object strategy
    // ("maxObjectsNumber" of 1 or less).
    int32_t levels = 2;
    bool singleObject = true;
    // PatchTracker: compare method (0 "SSD", 1 "ZMSSD", 2 "NCC" and any other
    // text), affine approximation, frame-to-frame mode (2 on, 0 off).
    int32_t compareMethod = 2;
    bool useAffineApproximation = true;
    int32_t frameToFrameMode = 2;
    // "minInliersToLocalize", applied only when present.
    bool hasMinInliers = false;
    int32_t minInliers = 1;
};

class PlanarObjectsConfigBuilder : public ConfigBuilder {
public:
    ~PlanarObjectsConfigBuilder() override {}

    // "PyramidFAST" named by the section's "Detector", else its "name".
    FeatureDetector* constructDetector(const std::string& section, const SettingsStack& settings,
                                       const ConfigBuilderRegistry& registry) override;
    // "ChainPyramidBRIEF" named by "Descriptor", else "name": "size" bytes
    // (default 8) over the capture's pyramid levels, processing width 400,
    // with the section's "testLocations" when they read whole.
    FeatureDescriptor* constructDescriptor(const std::string& section, const SettingsStack& settings,
                                           const ConfigBuilderRegistry& registry) override;
    // "MultiTrack" (over the levels, with the single-object strategy when
    // "maxObjectsNumber" is below 2) or "PatchTracker" named by "name", with
    // "minInliersToLocalize" and "poseCalculator" applied.
    LocalizingMap* constructLocalizingMap(const std::string& section, const SettingsStack& settings,
                                          const ConfigBuilderRegistry& registry) override;

    // Loads "testLocations" (testPointCount pairs of integers "x y", each in
    // -32768..65535) into the descriptor. True when the key is absent or the
    // text is not a whole list (the drawn locations stay, no message), or the
    // descriptor took them; false, with an error line, when it refused them.
    static bool setBRIEFTestLocations(BRIEF* descriptor, const SettingsStack& settings, const std::string& section);

    static PyramidFASTSettings readPyramidFASTSettings(const std::string& section, const SettingsStack& settings);
    static TrackingMapSettings readTrackingMapSettings(const std::string& section, const SettingsStack& settings);
};
