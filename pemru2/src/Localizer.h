// The engine behind a recognizer handle: the module manager with its
// sub-processors, the engine's own INI settings, and the named parameters
// through which everything is configured.
#pragma once

#include <cstddef>
#include <cstdint>

class ModuleManager;
class SubProcessor;
struct LocalizerImpl;

class Localizer {
public:
    Localizer() = default;
    ~Localizer();
    Localizer(const Localizer&) = delete;
    Localizer& operator=(const Localizer&) = delete;

    // Makes the implementation (module manager, settings, parameter names);
    // the operations below answer -2 on a Localizer not created. A second call
    // changes nothing.
    void create();

    // Results: 0 accepted, -2 refused or not found (also for a null name or
    // value), -1 for the few engine failures named per parameter.
    int32_t setParam(const char* name, int32_t value);
    // value addresses a NUL-terminated text, a float, or four or nine floats,
    // by parameter.
    int32_t setParam(const char* name, const void* value);
    // out has room for outSize bytes; an answer that does not fit is refused
    // (-2) and out is then left as it was.
    int32_t getParam(const char* name, void* out, size_t outSize);

    // Selects a mode by its name in the configuration ("SelectMode" with a
    // text): builds its chain and adds it to the module manager.
    int32_t selectMode(const char* mode);

    ModuleManager* moduleManager() const;
    // The selected sub-processor, or null (also for an index out of range).
    SubProcessor* selectedSubProcessor() const;

    LocalizerImpl* impl = nullptr;
};
