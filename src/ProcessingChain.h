// The processing-chain builder: turns a mode section of the configuration
// into a SubProcessor equipped with the modules the registered builders make.
#pragma once

#include <string>

class ConfigBuilderRegistry;
class LocalizingMap;
class SettingsStack;
class SubProcessor;

// The module that one section describes, with one counted reference that the
// caller owns; null when the registry is empty or no builder makes it. When
// the module made no detector of its own, the builders are asked for the
// section named by its "Detector" key and, failing that, for the module's
// own section; likewise for "Descriptor". A detector or descriptor that no
// builder makes is left out.
LocalizingMap* buildModule(const ConfigBuilderRegistry& registry, const std::string& section,
                           const SettingsStack& settings);

// Builds the localizer, tracker and patch tracker of a mode (a section named
// "Localizer", "Tracker" or "PatchTracker" takes precedence over the mode's
// keys of those names) and its motion model (the section named by the mode's
// "MotionModel" key, else the mode section). The modules go to `existing`
// when it is given, else to a new sub-processor (the first one a builder
// makes, else a plain one) named after the mode, which the caller owns. Null
// when neither a localizer nor a tracker could be built; `existing` is then
// left unchanged.
SubProcessor* buildProcessingChain(const ConfigBuilderRegistry& registry, const std::string& mode,
                                   const SettingsStack& settings, SubProcessor* existing);
