// Aligned allocation, the block cache and per-owner arenas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "qor/Mutex.h"

// The deleter of a std::unique_ptr that holds a block of malloc or
// alignedMalloc, so that the block is freed however the holder's scope ends.
struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};

// Null for size 0 or when the system refuses; the memory is not initialised.
void* alignedMalloc(size_t size, size_t alignment);
void alignedFree(void* p);
// Never shrinks: the same pointer when oldSize >= newSize. On failure logs
// "Memory allocation failed %d bytes" and returns null, the old block untouched.
void* aligned_realloc(void* p, size_t oldSize, size_t newSize, size_t alignment);
// Cache hint for reading base + offset; no other effect.
void prefetchRead(const void* base, ptrdiff_t offset);

// Arena memory: a header followed by the payload.
struct MemoryBlock {
    int32_t capacity;   // payload bytes
    int32_t used;       // payload bytes handed out
    MemoryBlock* next;  // next free block of a class, or the arena's previous block
    uint8_t* payload() { return reinterpret_cast<uint8_t*>(this) + sizeof(MemoryBlock); }
};

// Released arena blocks kept in 16 size classes for reuse.
class BlockCache {
public:
    static constexpr int kClasses = 16;
    static BlockCache& instance();
    // Size class of a byte count, or -1 when it has none (never cached).
    static int sizeClass(int64_t size);

    MemoryBlock* take(int64_t size);
    MemoryBlock* obtain(int64_t size);
    void put(MemoryBlock* block);

    ~BlockCache();

private:
    BlockCache() = default;
    MemoryBlock* heads_[kClasses] = {};
};

struct Arena {
    int32_t reserved = 0;
    int32_t capacity = 0;
    MemoryBlock* current = nullptr;
};

class ArenaRegistry {
public:
    static ArenaRegistry& instance();
    void create(uint64_t owner, int64_t capacity);
    void* allocate(uint64_t owner, int64_t size);
    void release(uint64_t owner);
    ~ArenaRegistry();

private:
    ArenaRegistry();
    std::map<uint64_t, Arena> arenas_;
    std::map<uint64_t, Arena>::iterator cached_;
    bool cacheValid_ = false;
    Mutex mutex_;
};

void arenaCreate(uint64_t owner, int64_t capacity);
void* arenaAllocate(uint64_t owner, int64_t size);
void arenaRelease(uint64_t owner);
inline void arenaCreate(const void* owner, int64_t capacity) { arenaCreate(uint64_t(uintptr_t(owner)), capacity); }
inline void* arenaAllocate(const void* owner, int64_t size) { return arenaAllocate(uint64_t(uintptr_t(owner)), size); }
inline void arenaRelease(const void* owner) { arenaRelease(uint64_t(uintptr_t(owner))); }

// Base of objects whose small allocations come from an arena registered under
// their own address; the destructor releases that arena.
class ArenaOwner {
public:
    virtual ~ArenaOwner();
};
