/*
 * Turns settings sections into barcode modules. Each operation first settles the module name,
 * compares it exactly with the names it knows, and only then reads that module's keys from the
 * same section. A name it does not know yields null without a log line, which passes the section
 * on to the next builder; the builder keeps no state between calls.
 */
#include "ConfigBuilders/BarcodeConfigBuilder.h"

#include "BarcodeDetector.h"
#include "BarcodeLocalizingMap.h"
#include "ChessNodesFeatureDistributor.h"
#include "UniformFeatureDistributor.h"
#include "qor/Logger.h"
#include "qor/Settings.h"

FeatureDetector* BarcodeConfigBuilder::constructDetector(const std::string& section, const SettingsStack& settings,
                                                         const ConfigBuilderRegistry& registry) {
    (void)registry;
    // The section name is the fallback, so a section called "BarcodeDetector" needs no "name" key.
    std::string name = section;
    settings.findString(section, "name", name);
    if (name == "BarcodeDetector") {
        int32_t mode = 0, target = 0;
        settings.findInt(section, "BarcodeDetectionMode", mode);
        settings.findInt(section, "BarcodeDetectionTarget", target);
        // The unsigned casts let one comparison cover both ends: -1 becomes 0xFFFFFFFF and is
        // refused like a value above the limit.
        if (uint32_t(mode) > kBarcodeModeLimit || uint32_t(target) > kBarcodeTargetLimit) {
            QLOG_ERROR("Incorect Barcode detector mode or target\n");
            return nullptr;
        }
        // A target of 0, whether written or left out, means the default set.
        const uint32_t mask = target == 0 ? kBarcodeTargetDefault : uint32_t(target);
        return new BarcodeDetector(uint32_t(mode), mask);
    }
    if (name == "ChessNodesFeatureDistributor") {
        int32_t step = 4;
        settings.findInt(section, "step", step);
        return new ChessNodesFeatureDistributor(step);
    }
    if (name == "UniformFeatureDistributor") {
        int32_t margin = 4;
        settings.findInt(section, "margin", margin);
        return new UniformFeatureDistributor(uint16_t(margin));
    }
    return nullptr;
}

FeatureDescriptor* BarcodeConfigBuilder::constructDescriptor(const std::string& section,
                                                             const SettingsStack& settings,
                                                             const ConfigBuilderRegistry& registry) {
    (void)section;
    (void)settings;
    (void)registry;
    return nullptr;
}

LocalizingMap* BarcodeConfigBuilder::constructLocalizingMap(const std::string& section,
                                                            const SettingsStack& settings,
                                                            const ConfigBuilderRegistry& registry) {
    (void)registry;
    // Unlike in constructDetector, the section name is no fallback here; the text "NULL" merely
    // matches no module.
    std::string name = "NULL";
    settings.findString(section, "name", name);
    if (name == "BarcodeLocalizingMap") return new BarcodeLocalizingMap();
    return nullptr;
}
