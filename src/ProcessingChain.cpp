// The processing-chain builder.
#include "ProcessingChain.h"

#include "ConfigBuilder.h"
#include "qor/Settings.h"

LocalizingMap* buildModule(const ConfigBuilderRegistry& registry, const std::string& section,
                           const SettingsStack& settings) {
    // No localizing map is part of the library yet.
    (void)registry;
    (void)section;
    (void)settings;
    return nullptr;
}

SubProcessor* buildProcessingChain(const ConfigBuilderRegistry& registry, const std::string& mode,
                                   const SettingsStack& settings, SubProcessor* existing) {
    // Without modules there is no chain.
    (void)registry;
    (void)mode;
    (void)settings;
    (void)existing;
    return nullptr;
}
