// Mode selection: "SelectMode" with a mode name, and selection by name or
// index with the chain of a new mode built from the configuration.
#include <cstring>
#include <memory>
#include <string>

#include "ConfigBuilder.h"
#include "Localizer.h"
#include "LocalizerImpl.h"
#include "ModuleManager.h"
#include "ProcessingChain.h"
#include "SubProcessor.h"
#include "qor/Settings.h"

namespace {

bool sameName(SubProcessor* processor, const char* name) {
    const char* own = processor ? processor->name() : nullptr;
    return own && std::strcmp(own, name) == 0;
}

// A text of decimal digits only (at least one); its value in *index. Values
// beyond the int range address no sub-processor.
bool decimalIndex(const char* text, int32_t* index) {
    if (!*text) return false;
    int64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        if (value <= INT32_MAX) value = value * 10 + (*c - '0');
    }
    *index = value <= INT32_MAX ? int32_t(value) : -1;
    return true;
}

}  // namespace

int32_t Localizer::selectMode(const char* mode) {
    if (!impl) return -2;
    LocalizerImpl& d = *impl;
    ModuleManager& mm = *d.moduleManager;
    d.selectedModule = -1;
    bool matched = false;
    if (mode) {
        for (int32_t i = 0; i < mm.subProcessorCount(); ++i) {
            if (sameName(mm.subProcessor(i), mode)) {
                mm.activate(i);
                d.selectedModule = i;
                matched = true;
            } else {
                mm.deactivate(i);
            }
        }
    }
    return matched ? 0 : selectMode(mode, 1);
}

int32_t Localizer::selectMode(const char* mode, uint8_t activate) {
    if (!impl) return -2;
    LocalizerImpl& d = *impl;
    ModuleManager& mm = *d.moduleManager;

    // Activates or deactivates the addressed sub-processor.
    auto address = [&](int32_t index) -> int32_t {
        if (!mm.subProcessor(index)) return -2;
        if (activate) {
            if (!mm.activate(index)) return -2;
            d.selectedModule = index;
            return 0;
        }
        if (!mm.deactivate(index)) return -2;
        if (d.selectedModule == index) d.selectedModule = -1;
        return 0;
    };

    if (!mode || !*mode) return d.selectedModule < 0 ? -2 : address(d.selectedModule);
    int32_t index = -1;
    if (decimalIndex(mode, &index)) return address(index);
    for (int32_t i = 0; i < mm.subProcessorCount(); ++i)
        if (sameName(mm.subProcessor(i), mode)) return address(i);
    if (!activate) return -2;

    std::string name = mode;
    if (name == "DefaultMode") {
        std::string value;
        if (d.settings.findString("DefaultMode", "name", value)) name = value;
    }
    SettingsStack stack;
    stack.push(&d.settings);
    // The processor is held until the module manager has it (a throw included).
    std::unique_ptr<SubProcessor> processor(
        buildProcessingChain(ConfigBuilderRegistry::instance(), name, stack, nullptr));
    if (!processor) return -2;
    const int32_t added = mm.addSubProcessor(processor.get(), 1);
    if (added < 0) return -2;
    processor.release();
    d.selectedModule = added;
    return 0;
}
