/*
 * Provides aligned allocation and, on top of it, arenas that hand out small pieces and free them
 * together. An arena request is cut from the owner's current block; when that is full, a new block
 * comes from the block cache or, failing that, from the system. Releasing an owner puts its whole
 * chain of blocks back into the cache for other owners. The cache has no lock of its own: the
 * calls made here run under the registry's mutex.
 */
#include "qor/memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "qor/Logger.h"

void* alignedMalloc(size_t size, size_t alignment) {
    if (size == 0) return nullptr;
    // The alignment must be a power of two; glibc lets free release such a block.
    return memalign(alignment, size);
}

void alignedFree(void* p) { std::free(p); }

void* aligned_realloc(void* p, size_t oldSize, size_t newSize, size_t alignment) {
    if (oldSize >= newSize) return p;
    void* q = alignedMalloc(newSize, alignment);
    if (!q) {
        // The size is reported as a 32-bit count; larger requests show its maximum.
        int shown = newSize > size_t(INT32_MAX) ? INT32_MAX : int(newSize);
        logPrint("ERROR", currentLogger(), "memory", 498, "aligned_realloc", "Memory allocation failed %d bytes",
                 shown);
        return nullptr;
    }
    if (p) {
        // oldSize must not exceed the real size of p, since that many bytes are read. A null p
        // makes this a plain allocation.
        std::memcpy(q, p, oldSize);
        alignedFree(p);
    }
    return q;
}

void prefetchRead(const void* base, ptrdiff_t offset) {
    __builtin_prefetch(static_cast<const char*>(base) + offset, 0, 3);
}

// ---- block cache -------------------------------------------------------------

namespace {
constexpr int64_t kBlockReserve = 24;  // header and a small reserve beyond the payload
}

BlockCache& BlockCache::instance() {
    static BlockCache cache;
    return cache;
}

BlockCache::~BlockCache() {
    for (MemoryBlock*& head : heads_) {
        while (head) {
            MemoryBlock* next = head->next;
            alignedFree(head);
            head = next;
        }
    }
}

// Counts the halvings needed to reach 128 or less: 128 is class 0, 129 to 257 are class 1 (257 / 2
// truncates to 128), and 258 is class 2. From 129 * 32768 bytes up there is no class.
int BlockCache::sizeClass(int64_t size) {
    int k = 0;
    while (size > 128) {
        size /= 2;
        if (++k >= kClasses) return -1;
    }
    return k;
}

MemoryBlock* BlockCache::take(int64_t size) {
    int k = sizeClass(size);
    if (k < 0) return nullptr;
    // put keeps each list in ascending capacity, so the first block that fits is the smallest of
    // its class. With 150 and 200 in the list, a request for 180 gets 200. Larger classes are not
    // searched.
    MemoryBlock** link = &heads_[k];
    while (*link && (*link)->capacity < size) link = &(*link)->next;
    MemoryBlock* block = *link;
    if (!block) return nullptr;
    *link = block->next;
    block->used = 0;
    block->next = nullptr;
    return block;
}

MemoryBlock* BlockCache::obtain(int64_t size) {
    // The upper bound keeps payload plus reserve within 32 bits.
    if (size < 1 || size > INT32_MAX - kBlockReserve) return nullptr;
    if (MemoryBlock* cached = take(size)) return cached;
    // The 64-byte alignment is that of the header; the payload starts sizeof(MemoryBlock) bytes
    // later.
    void* p = alignedMalloc(size_t(size + kBlockReserve), 64);
    if (!p) return nullptr;
    MemoryBlock* block = static_cast<MemoryBlock*>(p);
    block->capacity = int32_t(size);
    block->used = 0;
    block->next = nullptr;
    return block;
}

void BlockCache::put(MemoryBlock* block) {
    if (!block) return;
    int k = sizeClass(block->capacity);
    if (k < 0) {
        alignedFree(block);
        return;
    }
    // Inserts in order of capacity, which take relies on. This overwrites block->next, so a caller
    // walking a chain must read the link first.
    MemoryBlock** link = &heads_[k];
    while (*link && (*link)->capacity < block->capacity) link = &(*link)->next;
    block->next = *link;
    *link = block;
}

// ---- arenas --------------------------------------------------------------------

ArenaRegistry::ArenaRegistry() {
    Mutex::create(mutex_);
    BlockCache::instance();  // constructed first, so destroyed after the registry
}

ArenaRegistry::~ArenaRegistry() {
    Mutex::destroy(mutex_);
    mutex_.impl = nullptr;
}

ArenaRegistry& ArenaRegistry::instance() {
    static ArenaRegistry registry;
    return registry;
}

void ArenaRegistry::create(uint64_t owner, int64_t capacity) {
    MutexLock lock(mutex_);
    if (capacity < 0) capacity = 0;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    // Creating an owner again changes just its capacity; blocks it already holds stay.
    arenas_[owner].capacity = int32_t(capacity);
}

void* ArenaRegistry::allocate(uint64_t owner, int64_t size) {
    MutexLock lock(mutex_);
    std::map<uint64_t, Arena>::iterator it;
    // Remembers the last owner found, to skip the map search on repeated requests. Map insertions
    // leave the iterator valid, but an erase may not, so release drops it.
    if (cacheValid_ && cached_->first == owner) {
        it = cached_;
    } else {
        it = arenas_.find(owner);
        if (it == arenas_.end()) {
            cacheValid_ = false;
            return nullptr;
        }
        cached_ = it;
        cacheValid_ = true;
    }
    // Round up to a multiple of 4; refuse sizes whose rounding would overflow.
    if (size < 1 || size > INT32_MAX - 3) return nullptr;
    int32_t rounded = int32_t((size + 3) & ~int64_t(3));
    Arena& arena = it->second;
    MemoryBlock* cur = arena.current;
    if (cur && int64_t(cur->used) + rounded <= cur->capacity) {
        void* p = cur->payload() + cur->used;
        cur->used += rounded;
        return p;
    }
    // Reserves what is left of the declared capacity, or just the request once that is used up.
    // With capacity 1000, a first request of 10 rounds to 12 and obtains a block of 1000; after
    // that is full, a request of 12 obtains its own 12. Capacity is thus a sizing hint, not a
    // limit.
    int64_t want = int64_t(arena.capacity) - arena.reserved;
    if (want < rounded) want = rounded;
    MemoryBlock* block = BlockCache::instance().obtain(want);
    if (!block) return nullptr;
    // The previous block stays chained for release, but its unused tail is not handed out again.
    block->next = arena.current;
    arena.current = block;
    int64_t reserved = int64_t(arena.reserved) + want;
    arena.reserved = int32_t(reserved > INT32_MAX ? INT32_MAX : reserved);
    block->used = rounded;
    return block->payload();
}

// Pointers handed out for this owner must not be used afterwards, since their blocks can go to
// another owner. An unknown owner is ignored.
void ArenaRegistry::release(uint64_t owner) {
    MutexLock lock(mutex_);
    auto it = arenas_.find(owner);
    if (it == arenas_.end()) return;
    MemoryBlock* block = it->second.current;
    while (block) {
        MemoryBlock* next = block->next;
        BlockCache::instance().put(block);
        block = next;
    }
    arenas_.erase(it);
    cacheValid_ = false;
}

void arenaCreate(uint64_t owner, int64_t capacity) { ArenaRegistry::instance().create(owner, capacity); }
void* arenaAllocate(uint64_t owner, int64_t size) { return ArenaRegistry::instance().allocate(owner, size); }
void arenaRelease(uint64_t owner) { ArenaRegistry::instance().release(owner); }

// The key is the address of the ArenaOwner subobject. Destructors of derived classes have already
// run, so they may still use arena memory.
ArenaOwner::~ArenaOwner() { arenaRelease(this); }
