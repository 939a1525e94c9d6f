// The configuration builder of the barcode chain: makes the localizing map
// "BarcodeLocalizingMap", the detector "BarcodeDetector" and the feature
// distributors "ChessNodesFeatureDistributor" and "UniformFeatureDistributor"
// from their sections; null for every other name, so that the next builder
// is asked. The localizing map answers null until it is part of the library.
#pragma once

#include "ConfigBuilder.h"

class BarcodeConfigBuilder : public ConfigBuilder {
public:
    ~BarcodeConfigBuilder() override {}

    // The module name is the section's "name", else the section name itself.
    // "BarcodeDetector": "BarcodeDetectionMode" (default 0) up to 0x702 and
    // "BarcodeDetectionTarget" (default 0, made 0x2F) up to 0x3F, both taken
    // unsigned; out of range: an error line and null.
    // "ChessNodesFeatureDistributor" reads "step" (default 4),
    // "UniformFeatureDistributor" "margin" (default 4).
    FeatureDetector* constructDetector(const std::string& section, const SettingsStack& settings,
                                       const ConfigBuilderRegistry& registry) override;
    // Always null: the barcode chain has no descriptor.
    FeatureDescriptor* constructDescriptor(const std::string& section, const SettingsStack& settings,
                                           const ConfigBuilderRegistry& registry) override;
    // "BarcodeLocalizingMap" by the section's "name"; null without the key.
    LocalizingMap* constructLocalizingMap(const std::string& section, const SettingsStack& settings,
                                          const ConfigBuilderRegistry& registry) override;
};
