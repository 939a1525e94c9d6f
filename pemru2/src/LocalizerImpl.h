// The implementation record of a Localizer, shared by its source files.
#pragma once

#include <cstdint>

#include "Localizer.h"
#include "qor/Settings.h"

class ModuleManager;
class SubProcessor;
class TrackedTarget;

struct LocalizerImpl {
    LocalizerImpl();
    ~LocalizerImpl();
    LocalizerImpl(const LocalizerImpl&) = delete;
    LocalizerImpl& operator=(const LocalizerImpl&) = delete;

    ModuleManager* moduleManager;  // owned
    Settings settings;
    float viewTransform[16];  // column order; identity
    float modelOffset[16];    // column order; identity with translation (0, 0, 1)
    static constexpr uint32_t kMaxObjectRecords = 10;
    LocalizerObjectRecord objectRecords[kMaxObjectRecords];
    uint32_t objectCount = 0;
    int32_t selectedModule = -1;
    StringTrie parameterIds;

    SubProcessor* selected() const;
    // viewTransform x the target's pose at the time x modelOffset.
    void objectTransform(const TrackedTarget& target, uint32_t time, float out[16]) const;
    // Rebuilds a sub-processor's modules from the settings and its own: 0, or
    // -1 when no chain can be built.
    int32_t rebuildChain(SubProcessor* processor);
};
