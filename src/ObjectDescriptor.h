// The chain of descriptions through which a tracked object says what it is:
// each link answers interface queries by type name ("Image", "Figure",
// "Barcode", ...) and parameter queries by name ("BarcodeText", ...).
#pragma once

#include <cstdint>

#include "qor/PolygonSurface.h"

class ObjectDatabase;

class ObjectDescriptor {
public:
    ObjectDescriptor() = default;
    // Deletes the rest of the chain.
    virtual ~ObjectDescriptor();
    ObjectDescriptor(const ObjectDescriptor&) = delete;
    ObjectDescriptor& operator=(const ObjectDescriptor&) = delete;

    // Fills the link from the database entry of the id; the default does nothing.
    virtual bool initFromDatabase(int32_t id, ObjectDatabase* database);
    // A copy of this link alone (next null), owned by the caller; null when it cannot be made.
    virtual ObjectDescriptor* clone() const = 0;
    // True when the link offers the interface of that type name (exact
    // comparison; false for null), writing its address into *out when out is
    // given. "Image" answers an ImageDescriptor*, "Figure" a Surface*.
    virtual bool queryInterface(const char* typeName, void** out) = 0;
    virtual bool queryInterfaceConst(const char* typeName, const void** out) const = 0;
    // The byte size of the named value, 0 when the link holds none; the value
    // is written into out when out is given and size (-1: unlimited) allows.
    virtual uint32_t getParam(const char* name, void* out, int32_t size) const;

    // ---- chain operations on a head link (null heads answer false / 0 / null) ----
    // The first link whose initFromDatabase succeeds; the links after it are not asked.
    static bool initChainFromDatabase(ObjectDescriptor* head, int32_t id, ObjectDatabase* database);
    // Link-by-link clones in order; a null clone ends the copy there.
    static ObjectDescriptor* cloneChain(const ObjectDescriptor* head);
    static bool findInterface(ObjectDescriptor* head, const char* typeName, void** out);
    static bool findInterfaceConst(const ObjectDescriptor* head, const char* typeName, const void** out);
    // The first non-zero getParam answer, 0 when none.
    static uint32_t findParam(const ObjectDescriptor* head, const char* name, void* out, int32_t size);
    // Puts the link (with its own next) after the last link; false for null or
    // a link already in the chain.
    static bool append(ObjectDescriptor* head, ObjectDescriptor* link);
    // Unlinks the link (not deleted, its next cleared) and answers the new head;
    // a null link or one not in the chain changes nothing.
    static ObjectDescriptor* remove(ObjectDescriptor* head, ObjectDescriptor* link);

    // The following link (owned), or null.
    ObjectDescriptor* next = nullptr;
};

// A planar rectangular object of a given aspect whose outline is a polygon.
class ImageDescriptor : public ObjectDescriptor {
public:
    ImageDescriptor() = default;
    ~ImageDescriptor() override;

    // False (nothing changes) below 0.001; otherwise aspect = a and the outline
    // becomes the unit-wide rectangle (-0.5, -a/2, 1), (0.5, -a/2, 1),
    // (0.5, a/2, 1), (-0.5, a/2, 1).
    bool setAspect(float a);
    // False when both the outline and p are empty; otherwise outline = p.
    bool setOutline(const PolygonSurface& p);

    // The stored frame's border and height / width.
    bool initFromDatabase(int32_t id, ObjectDatabase* database) override;
    ObjectDescriptor* clone() const override;
    // "Image": this description; "Figure": the outline (as a Surface).
    bool queryInterface(const char* typeName, void** out) override;
    bool queryInterfaceConst(const char* typeName, const void** out) const override;

    PolygonSurface outline;
    // Height / width of the object.
    float aspect = 0.0f;
};
