// The engine behind a recognizer handle: the module manager with its
// sub-processors, the engine's own INI settings, and the named parameters
// through which everything is configured.
#pragma once

#include <cstddef>
#include <cstdint>

class ModuleManager;
class SubProcessor;
class TrackedTarget;
struct LocalizerImpl;

// One object reported after a frame.
struct LocalizerObjectRecord {
    // Position of the object's target in the module manager's object list:
    // the index that getObjectParam takes.
    uint32_t index = 0;
    int32_t id = -1;
    float reliability = 0.0f;
    // View transform x target pose x model offset, 16 floats in column order
    // (element (r, c) at 4c + r; translation in 12..14).
    float transform[16] = {};
};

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
    // (-2). The Localizer's own answers then leave out as it was.
    int32_t getParam(const char* name, void* out, size_t outSize);

    // "SelectMode" with a text: every sub-processor of that name is activated
    // (the last one selected), every other deactivated; without a match the
    // result is that of selectMode(mode, 1). 0 / -2.
    int32_t selectMode(const char* mode);
    // Addresses the selected sub-processor (null or empty text), one by index
    // (a text of decimal digits) or the first of that name, and activates and
    // selects it (activate set) or deactivates it. A name that no sub-processor
    // has builds the mode's chain from the settings when activate is set
    // ("DefaultMode" stands for [DefaultMode] name). 0 / -2.
    int32_t selectMode(const char* mode, uint8_t activate);

    // ---- the frame cycle ----
    // The module manager's frame size and format: 0, or -1 when refused.
    int32_t setImageSize(uint16_t width, uint16_t height, uint32_t format);
    // One frame: its processing time in milliseconds (0 or more) or a negative
    // error (-1 for a null frame); the objects are collected after a success
    // and none are reported after a failure.
    int32_t process(const void* frame);
    // Deactivates every target and releases the sub-processors' frames; the
    // records of the last frame stay readable.
    void reset();
    // Up to ten records of the active targets whose measured score is above
    // 0.3, in list order.
    void collectObjects();
    const LocalizerObjectRecord* objectsBegin() const;
    const LocalizerObjectRecord* objectsEnd() const;
    // Answers a named question about the target at a list position into out,
    // which holds outSize bytes (a text is cut to outSize - 1 characters and a
    // NUL): the description chain first, then the object parameters by id,
    // then a description type name (out gets the description's address).
    // 0 answered, -2 not.
    int32_t getObjectParam(int32_t index, const char* name, void* out, size_t outSize) const;

    ModuleManager* moduleManager() const;
    // The selected sub-processor, or null (also for an index out of range).
    SubProcessor* selectedSubProcessor() const;

    LocalizerImpl* impl = nullptr;

private:
    // "PolyhedronEdgesSize", "PolyhedronEdges", "3DSurfaceTrianglesCount",
    // "3DSurfaceTriangles" of the target's "Polyhedron" description.
    int32_t polyhedronParam(const TrackedTarget& target, uint32_t id, void* out, size_t outSize) const;
};
