/*
 * Holds the parts of the database that do not depend on how entries are stored: reference
 * counting, the listener list, choosing the best entry of a scoring pass and the counted entry
 * handle. The scores come from the virtual scoreEntries, so findBestMatch works for an
 * implementation that supplies only that.
 */
#include "ObjectDatabase.h"

#include <algorithm>

#include "qor/Mutex.h"

void ObjectDatabase::retain() { retainReference(refCount); }

void ObjectDatabase::release(ObjectDatabase* database) {
    if (database && releaseReference(database->refCount)) delete database;
}

int32_t ObjectDatabase::findBestMatch(const Frame* query, uint32_t limit) {
    std::vector<ScoredEntry> heap;
    heap.reserve(1);
    scoreEntries(query, heap, limit);
    if (heap.empty()) return -1;
    // The scores form a min-heap: the best is among the leaves.
    const size_t n = heap.size();
    // Nodes from n / 2 on have no children. With n = 5 the search covers 2 to 4, with n = 1 just
    // node 0; on equal scores the lower position stays.
    size_t best = n / 2;
    for (size_t i = n / 2 + 1; i < n; ++i)
        if (heap[i].score > heap[best].score) best = i;
    const uint32_t id = heap[best].id;
    heap[best] = heap.back();
    heap.pop_back();
    for (size_t i = best; i > 0 && i < heap.size();) {
        const size_t parent = (i - 1) / 2;
        if (!(heap[parent].score > heap[i].score)) break;
        std::swap(heap[parent], heap[i]);
        i = parent;
    }
    return int32_t(id);
}

void ObjectDatabase::addListener(DatabaseListener* listener) {
    if (!listener) return;
    if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) return;
    listeners.push_back(listener);
}

void ObjectDatabase::removeListener(DatabaseListener* listener) { listeners.remove(listener); }

SharedHandle::SharedHandle(Frame* f) : removed(f ? 0 : 1), changed(1), frame(FramePtr::share(f)) {}

SharedHandle::SharedHandle(const SharedHandle& other)
    : removed(other.removed), changed(other.changed), frame(other.frame) {}

SharedHandle& SharedHandle::operator=(const SharedHandle& other) {
    if (this == &other) return *this;
    removed = other.removed;
    changed = other.changed;
    frame = other.frame;
    return *this;
}

bool frameDBRemoveEntry(ObjectDatabase* database, int32_t id) {
    // The sign is tested before the cast: -1, findBestMatch's answer for no match, would become
    // 4294967295.
    if (!database || id < 0) return false;
    return database->removeEntry(uint32_t(id));
}
