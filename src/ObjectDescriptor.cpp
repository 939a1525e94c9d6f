/*
 * Implements the linked chain of descriptions and its planar image link. The static search
 * functions ask the links in order through their virtual methods and stop at the first that
 * answers, so the order of the chain decides which link wins. Ownership runs along next: deleting
 * a link deletes those after it, so a link must be taken out with remove before it is deleted
 * alone. ImageDescriptor hands out pointers to itself and its outline, which stay valid only while
 * the link lives.
 */
#include "ObjectDescriptor.h"

#include <cstring>
#include <memory>

#include "Frame.h"
#include "ObjectDatabase.h"

namespace {

bool sameName(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

}  // namespace

ObjectDescriptor::~ObjectDescriptor() {
    // Delete the rest of the chain iteratively, so a long chain cannot exhaust the stack.
    ObjectDescriptor* link = next;
    next = nullptr;
    while (link) {
        ObjectDescriptor* following = link->next;
        // Cleared first, so that the destructor run by the delete finds no chain of its own and
        // does not recurse.
        link->next = nullptr;
        delete link;
        link = following;
    }
}

bool ObjectDescriptor::initFromDatabase(int32_t, ObjectDatabase*) { return false; }

uint32_t ObjectDescriptor::getParam(const char*, void*, int32_t) const { return 0; }

bool ObjectDescriptor::initChainFromDatabase(ObjectDescriptor* head, int32_t id, ObjectDatabase* database) {
    for (ObjectDescriptor* link = head; link; link = link->next)
        if (link->initFromDatabase(id, database)) return true;
    return false;
}

ObjectDescriptor* ObjectDescriptor::cloneChain(const ObjectDescriptor* head) {
    if (!head) return nullptr;
    ObjectDescriptor* copy = head->clone();
    if (!copy) return nullptr;
    copy->next = nullptr;
    ObjectDescriptor* tail = copy;
    for (const ObjectDescriptor* link = head->next; link; link = link->next) {
        ObjectDescriptor* c = link->clone();
        // The result is then a valid but shorter chain, which the caller cannot tell from a full
        // copy without comparing lengths.
        if (!c) break;
        c->next = nullptr;
        tail->next = c;
        tail = c;
    }
    return copy;
}

bool ObjectDescriptor::findInterface(ObjectDescriptor* head, const char* typeName, void** out) {
    for (ObjectDescriptor* link = head; link; link = link->next)
        if (link->queryInterface(typeName, out)) return true;
    return false;
}

bool ObjectDescriptor::findInterfaceConst(const ObjectDescriptor* head, const char* typeName, const void** out) {
    for (const ObjectDescriptor* link = head; link; link = link->next)
        if (link->queryInterfaceConst(typeName, out)) return true;
    return false;
}

uint32_t ObjectDescriptor::findParam(const ObjectDescriptor* head, const char* name, void* out, int32_t size) {
    for (const ObjectDescriptor* link = head; link; link = link->next) {
        const uint32_t n = link->getParam(name, out, size);
        if (n != 0) return n;
    }
    return 0;
}

bool ObjectDescriptor::append(ObjectDescriptor* head, ObjectDescriptor* link) {
    if (!head || !link) return false;
    ObjectDescriptor* last = head;
    // One walk does two jobs: it rejects a link that is already present and leaves last at the
    // tail. Linking a present one again would close a cycle, and the loops over next would not
    // end.
    for (ObjectDescriptor* l = head; l; l = l->next) {
        if (l == link) return false;
        last = l;
    }
    // A chain appended whole must not lead back into this one.
    for (ObjectDescriptor* l = link->next; l; l = l->next)
        for (ObjectDescriptor* m = head; m; m = m->next)
            if (l == m) return false;
    last->next = link;
    return true;
}

ObjectDescriptor* ObjectDescriptor::remove(ObjectDescriptor* head, ObjectDescriptor* link) {
    if (!head || !link) return head;
    // The old head is now a chain of one that the caller owns, and the caller must go on with the
    // returned pointer, which is null when the head was the only link.
    if (link == head) {
        ObjectDescriptor* second = head->next;
        head->next = nullptr;
        return second;
    }
    for (ObjectDescriptor* l = head; l->next; l = l->next) {
        if (l->next == link) {
            l->next = link->next;
            link->next = nullptr;
            return head;
        }
    }
    return head;
}

ImageDescriptor::~ImageDescriptor() {}

bool ImageDescriptor::setAspect(float a) {
    // Written as a negated comparison so that NaN is rejected too.
    if (!(a >= 0.001f)) return false;
    aspect = a;
    outline.clear();
    outline.addVertex(-0.5f, -0.5f * a, 1.0f);
    outline.addVertex(0.5f, -0.5f * a, 1.0f);
    outline.addVertex(0.5f, 0.5f * a, 1.0f);
    outline.addVertex(-0.5f, 0.5f * a, 1.0f);
    return true;
}

bool ImageDescriptor::setOutline(const PolygonSurface& p) {
    // An empty p is refused only when there is nothing to clear; over a filled outline it is
    // accepted and empties it.
    if (outline.empty() && p.empty()) return false;
    outline = p;
    return true;
}

bool ImageDescriptor::initFromDatabase(int32_t id, ObjectDatabase* database) {
    if (!database || id < 0) return false;
    FramePtr frame = database->frame(uint32_t(id));
    if (!frame) return false;
    outline = frame->border;
    aspect = 2.0f * frame->camera.aspectTerm();
    return true;
}

ObjectDescriptor* ImageDescriptor::clone() const {
    std::unique_ptr<ImageDescriptor> copy(new ImageDescriptor);  // freed if the outline's copy throws
    copy->outline = outline;
    copy->aspect = aspect;
    return copy.release();
}

bool ImageDescriptor::queryInterface(const char* typeName, void** out) {
    if (sameName(typeName, "Image")) {
        if (out) *out = static_cast<ImageDescriptor*>(this);
        return true;
    }
    if (sameName(typeName, "Figure")) {
        // The cast to Surface comes before the conversion to void*, because a base may lie at
        // another address than the whole object. The receiver must cast back to exactly Surface*.
        if (out) *out = static_cast<Surface*>(&outline);
        return true;
    }
    return false;
}

bool ImageDescriptor::queryInterfaceConst(const char* typeName, const void** out) const {
    if (sameName(typeName, "Image")) {
        if (out) *out = static_cast<const ImageDescriptor*>(this);
        return true;
    }
    if (sameName(typeName, "Figure")) {
        if (out) *out = static_cast<const Surface*>(&outline);
        return true;
    }
    return false;
}
