// The processing-chain builder.
#include "ProcessingChain.h"

#include <memory>

#include "ConfigBuilder.h"
#include "LocalizingMap.h"
#include "MotionModel.h"
#include "SubProcessor.h"
#include "qor/Settings.h"

namespace {

// A retained module, released when its holder goes (the chain keeps its own
// references), also when building stops half way with an exception.
struct ReleaseModule {
    void operator()(LocalizingMap* m) const { LocalizingMap::release(m); }
};
using HeldModule = std::unique_ptr<LocalizingMap, ReleaseModule>;

// The first object the builders make for a section, in registry order.
template <class T, class Ask>
T* firstBuilt(const ConfigBuilderRegistry& registry, Ask ask) {
    for (ConfigBuilder* b : registry.builders()) {
        if (!b) continue;
        if (T* made = ask(b)) return made;
    }
    return nullptr;
}

// Asks for the section named by the module's key first, then for the module's
// own section.
template <class T, class Construct>
T* buildPart(const ConfigBuilderRegistry& registry, const std::string& section, const SettingsStack& settings,
             const char* key, Construct construct) {
    std::string named;
    if (settings.findString(section, key, named)) {
        if (T* made = firstBuilt<T>(registry, [&](ConfigBuilder* b) { return construct(b, named); })) return made;
    }
    return firstBuilt<T>(registry, [&](ConfigBuilder* b) { return construct(b, section); });
}

// The module of a role: a section named after the role takes precedence over
// the mode's key of that name.
// used, when given, gets the section the module was made from.
LocalizingMap* buildRole(const ConfigBuilderRegistry& registry, const std::string& mode, const SettingsStack& settings,
                         const char* role, std::string* used = nullptr) {
    if (used) *used = role;
    if (LocalizingMap* m = buildModule(registry, role, settings)) return m;
    std::string section;
    if (!settings.findString(mode, role, section)) return nullptr;
    if (used) *used = section;
    return buildModule(registry, section, settings);
}

// The barcode chain's patch tracker follows the keypoints of the detector its
// section names (its own FAST finds too few corners on a code's rendering):
// that detector is made from the module's section (its other keys, such as
// "step", are the detector's) and replaces the module's own. Without a named
// detector, or when no builder makes it, the module keeps its own.
void useNamedDetector(const ConfigBuilderRegistry& registry, const std::string& section,
                      const SettingsStack& settings, LocalizingMap* module) {
    std::string name;
    if (!module || !settings.findString(section, "Detector", name)) return;
    Settings named;
    if (!named.setStringAt("", section, "name", name)) return;
    SettingsStack stack = settings;
    stack.push(&named);
    FeatureDetector* detector = firstBuilt<FeatureDetector>(
        registry, [&](ConfigBuilder* b) { return b->constructDetector(section, stack, registry); });
    if (detector) module->setDetector(detector);
}

}  // namespace

LocalizingMap* buildModule(const ConfigBuilderRegistry& registry, const std::string& section,
                           const SettingsStack& settings) {
    if (registry.empty()) return nullptr;
    LocalizingMap* module = firstBuilt<LocalizingMap>(registry, [&](ConfigBuilder* b) {
        return b->constructLocalizingMap(section, settings, registry);
    });
    if (!module) return nullptr;
    module->retain();
    HeldModule held(module);

    // A module may make its own detector and descriptor; those are kept.
    if (!module->detector) {
        FeatureDetector* detector = buildPart<FeatureDetector>(
            registry, section, settings, "Detector",
            [&](ConfigBuilder* b, const std::string& s) { return b->constructDetector(s, settings, registry); });
        if (detector) module->setDetector(detector);
    }
    if (!module->descriptor) {
        FeatureDescriptor* descriptor = buildPart<FeatureDescriptor>(
            registry, section, settings, "Descriptor",
            [&](ConfigBuilder* b, const std::string& s) { return b->constructDescriptor(s, settings, registry); });
        if (descriptor) module->setDescriptor(descriptor);
    }
    return held.release();
}

SubProcessor* buildProcessingChain(const ConfigBuilderRegistry& registry, const std::string& mode,
                                   const SettingsStack& settings, SubProcessor* existing) {
    // Everything made here is held until the processor has it: a throw half
    // way leaks nothing.
    const HeldModule localizer(buildRole(registry, mode, settings, "Localizer"));
    const HeldModule tracker(buildRole(registry, mode, settings, "Tracker"));
    if (!localizer && !tracker) return nullptr;
    std::string patchSection;
    const HeldModule patchTracker(buildRole(registry, mode, settings, "PatchTracker", &patchSection));
    if (mode == "Barcode") useNamedDetector(registry, patchSection, settings, patchTracker.get());

    std::string motionSection = mode;
    settings.findString(mode, "MotionModel", motionSection);
    std::unique_ptr<MotionModel> motionModel(firstBuilt<MotionModel>(registry, [&](ConfigBuilder* b) {
        return b->readCommonSettings(motionSection, settings, registry);
    }));

    std::unique_ptr<SubProcessor> made;
    SubProcessor* processor = existing;
    if (!processor) {
        made.reset(firstBuilt<SubProcessor>(registry, [&](ConfigBuilder* b) { return b->constructSubProcessor(mode); }));
        if (!made) made.reset(new SubProcessor());
        processor = made.get();
        processor->setModuleKind(mode.c_str());
    }
    processor->setLocalizer(localizer.get());
    processor->setTracker(tracker.get());
    processor->setPatchTracker(patchTracker.get());
    processor->setMotionModel(motionModel.release());
    made.release();
    return processor;
}
