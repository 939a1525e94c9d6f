/*
 * Checks the aligned allocation functions, the block cache and the arenas that draw on it.
 * BlockCache hands out MemoryBlocks and keeps returned ones by size class; an arena, found by its
 * 64-bit key, cuts pieces rounded up to 4 bytes from such blocks. Releasing an arena returns its
 * blocks to the cache, where the next arena can pick them up. Since the cache outlives each test,
 * the tests that compare exact capacities or reused addresses call drainCache first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core_test_util.h"
#include "qor/memory.h"

namespace {

// The mask works only when a is a power of two: for 64 it tests the low six bits with 63.
bool aligned(const void* p, size_t a) { return (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0; }

// The payload starts directly after the block header, so stepping back by the header size finds
// the block. This holds only for the first piece cut from a block; a later piece would yield an
// address inside the payload.
MemoryBlock* blockOf(void* payload) {
    return reinterpret_cast<MemoryBlock*>(static_cast<uint8_t*>(payload) - sizeof(MemoryBlock));
}

uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

// The smallest size of each class.
int64_t classStart(int k) { return k == 0 ? 1 : int64_t(129) << (k - 1); }

// Empties the process-wide cache, so that the next blocks are new ones of the
// requested size. (The cache is shared by every arena of this program.)
void drainCache() {
    // Asking for the smallest size of a class makes every block in it large enough, so the inner
    // loop ends only when the class is empty. A taken block belongs to the caller, hence the
    // alignedFree.
    for (int k = 0; k < BlockCache::kClasses; ++k)
        while (MemoryBlock* b = BlockCache::instance().take(classStart(k))) alignedFree(b);
}

}  // namespace

TEST(AlignedMemory, MallocFreeAndAlignment) {
    EXPECT_EQ(alignedMalloc(0, 64), nullptr);
    alignedFree(nullptr);
    for (size_t alignment : {16u, 64u, 128u, 4096u})
        for (size_t size : {1u, 63u, 64u, 65u, 1000u, 100000u}) {
            void* p = alignedMalloc(size, alignment);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(aligned(p, alignment)) << size << " at " << alignment;
            std::memset(p, 0x5A, size);
            alignedFree(p);
        }
    EXPECT_EQ(alignedMalloc(size_t(1) << 41, 64), nullptr);
    char line[64] = {1};
    // A prefetch is only a hint to the processor, so the buffer must read the same afterwards.
    prefetchRead(line, 0);
    prefetchRead(line, 32);
    EXPECT_EQ(line[0], 1);
}

TEST(AlignedMemory, ReallocNeverShrinksAndKeepsTheContent) {
    // With a null old pointer and an old size of 0 the call acts as a plain allocation.
    uint8_t* p = bytes(aligned_realloc(nullptr, 0, 100, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned(p, 64));
    for (int i = 0; i < 100; ++i) p[i] = uint8_t(i);
    EXPECT_EQ(aligned_realloc(p, 100, 100, 64), p);
    // A smaller size returns the same pointer, so the block still has room for 100 bytes.
    EXPECT_EQ(aligned_realloc(p, 100, 40, 64), p);
    // After successful growth only q may be used and freed. Its first 100 bytes are the old
    // content; the other 4900 have no defined value until the memset.
    uint8_t* q = bytes(aligned_realloc(p, 100, 5000, 64));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(aligned(q, 64));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], uint8_t(i));
    std::memset(q + 100, 0, 4900);
    alignedFree(q);
}

TEST(AlignedMemory, FailedReallocLogsAndKeepsTheOldBlock) {
    uint8_t* p = bytes(alignedMalloc(64, 64));
    ASSERT_NE(p, nullptr);
    std::memset(p, 7, 64);
    {
        coretest::ScopedLogCapture log(true);
        EXPECT_EQ(aligned_realloc(p, 64, size_t(1) << 41, 64), nullptr);
        auto recs = log.records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].priority, 6);
        // The logged size is capped: the request was 2^41 bytes, but the message shows 2147483647,
        // the largest signed 32-bit value.
        EXPECT_EQ(recs[0].text, "memory(498): aligned_realloc: Memory allocation failed 2147483647 bytes");
    }
    // On failure the caller still owns the old block, so it is read here and freed below.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 7);
    alignedFree(p);
}

TEST(BlockCache, SizeClassBoundaries) {
    // Pairs on both sides of a boundary catch an off-by-one. The last cached size is 129 * 2^15 -
    // 1 = 4227071; one byte more gives -1, which means no class.
    struct Case {
        int64_t size;
        int cls;
    } cases[] = {
        {1, 0},         {128, 0},        {129, 1},         {257, 1},         {258, 2},
        {515, 2},       {516, 3},        {1031, 3},        {1032, 4},        {4227071, 15},
        {4227072, -1},  {100000000, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(BlockCache::sizeClass(c.size), c.cls) << c.size;
    // Class k holds 129 * 2^(k-1) .. 129 * 2^k - 1.
    for (int k = 1; k < 16; ++k) {
        // For k = 2: 258 is the first size of class 2, 257 still belongs to class 1, and 129 * 4 -
        // 1 = 515 is the last of class 2.
        EXPECT_EQ(BlockCache::sizeClass(classStart(k)), k);
        EXPECT_EQ(BlockCache::sizeClass(classStart(k) - 1), k - 1);
        EXPECT_EQ(BlockCache::sizeClass((int64_t(129) << k) - 1), k);
    }
}

TEST(BlockCache, TakeIsBestFitWithinTheClass) {
    BlockCache& cache = BlockCache::instance();
    drainCache();
    // All three sizes fall in class 2 (258 to 515), so they compete for the same requests.
    MemoryBlock* b300 = cache.obtain(300);
    MemoryBlock* b350 = cache.obtain(350);
    MemoryBlock* b400 = cache.obtain(400);
    ASSERT_TRUE(b300 && b350 && b400);
    EXPECT_EQ(b300->capacity, 300);
    EXPECT_EQ(b300->used, 0);
    EXPECT_EQ(b300->next, nullptr);
    // The blocks go in out of size order, so neither first-in nor last-in order would give the
    // results below.
    cache.put(b400);
    cache.put(b300);
    cache.put(b350);
    EXPECT_EQ(cache.take(600), nullptr);  // class 3 has nothing; class 2 is not asked
    // 300 is too small for 310, and 350 is a closer fit than 400.
    EXPECT_EQ(cache.take(310), b350);
    EXPECT_EQ(cache.take(260), b300);
    // A block must leave the cache unlinked, or its new owner would still point at a cached block.
    EXPECT_EQ(b300->next, nullptr);
    // Only the 400 block is left. It is in the right class but one byte short, so being in the
    // class is not enough.
    EXPECT_EQ(cache.take(401), nullptr);
    EXPECT_EQ(cache.take(260), b400);
    EXPECT_EQ(cache.take(260), nullptr);
    // obtain serves from the cache before asking the system.
    cache.put(b400);
    // The block keeps its capacity of 400 although 390 was asked for; callers must read capacity
    // rather than assume the requested size.
    EXPECT_EQ(cache.obtain(390), b400);
    alignedFree(b300);
    alignedFree(b350);
    alignedFree(b400);

    // 257 is the top of class 1: a block of 258 (class 2) does not serve it.
    MemoryBlock* b258 = cache.obtain(258);
    cache.put(b258);
    EXPECT_EQ(cache.take(257), nullptr);
    EXPECT_EQ(cache.take(258), b258);
    alignedFree(b258);
}

TEST(BlockCache, LargestClassIsCachedAndLargerBlocksAreFreed) {
    BlockCache& cache = BlockCache::instance();
    drainCache();
    MemoryBlock* top = cache.obtain(4227071);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->capacity, 4227071);
    // Writing the full payload lets a memory checker notice an allocation that is too short for
    // its stated capacity.
    std::memset(top->payload(), 1, 4227071);
    cache.put(top);
    EXPECT_EQ(cache.take(4227071), top);
    alignedFree(top);

    MemoryBlock* huge = cache.obtain(4227072);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->capacity, 4227072);
    cache.put(huge);  // freed at once (LeakSanitizer would report it otherwise)
    EXPECT_EQ(cache.take(4227072), nullptr);
}

TEST(BlockCache, FailedObtainReturnsNull) {
    BlockCache& cache = BlockCache::instance();
    EXPECT_EQ(cache.obtain(0), nullptr);
    EXPECT_EQ(cache.obtain(-8), nullptr);
    EXPECT_EQ(cache.obtain(int64_t(1) << 40), nullptr);
    EXPECT_EQ(cache.obtain(int64_t(INT32_MAX)), nullptr);
}

TEST(Arena, AddressSequenceAndBlockSizes) {
    drainCache();
    // Arenas are found by key across the whole program, so each arena test uses keys of its own.
    const uint64_t k = 0xA7E4A0001ull;
    arenaCreate(k, 1000);
    uint8_t* p1 = bytes(arenaAllocate(k, 10));
    ASSERT_NE(p1, nullptr);
    MemoryBlock* b1 = blockOf(p1);
    EXPECT_EQ(b1->capacity, 1000);  // the whole announced capacity
    EXPECT_EQ(b1->next, nullptr);
    // used counts the rounded size, 12, and not the 10 bytes asked for.
    EXPECT_EQ(b1->used, 12);
    EXPECT_EQ(bytes(arenaAllocate(k, 10)), p1 + 12);  // 10 rounded up to 12
    EXPECT_EQ(bytes(arenaAllocate(k, 1)), p1 + 24);
    EXPECT_EQ(bytes(arenaAllocate(k, 3)), p1 + 28);
    EXPECT_EQ(bytes(arenaAllocate(k, 4)), p1 + 32);
    // The earlier pieces take 12 + 12 + 4 + 4 + 4 = 36 bytes, and 36 + 964 = 1000. A piece that
    // ends exactly at the capacity must still fit.
    uint8_t* rest = bytes(arenaAllocate(k, 961));  // 964: fills the block exactly
    EXPECT_EQ(rest, p1 + 36);
    EXPECT_EQ(b1->used, 1000);
    std::memset(p1, 0xEE, 1000);

    // Once the capacity is reserved, each new block is exactly the request.
    uint8_t* p7 = bytes(arenaAllocate(k, 50));
    ASSERT_NE(p7, nullptr);
    MemoryBlock* b2 = blockOf(p7);
    EXPECT_EQ(b2->capacity, 52);
    EXPECT_EQ(b2->used, 52);
    // A new block goes to the front of the arena's list, and next leads to the older ones.
    EXPECT_EQ(b2->next, b1);
    uint8_t* p8 = bytes(arenaAllocate(k, 1));
    MemoryBlock* b3 = blockOf(p8);
    EXPECT_EQ(b3->capacity, 4);
    EXPECT_EQ(b3->next, b2);
    std::memset(p7, 1, 52);
    std::memset(p8, 2, 4);
    arenaRelease(k);

    // The released blocks serve the next arena.
    const uint64_t k2 = 0xA7E4A0002ull;
    arenaCreate(k2, 1000);
    // The 1000-byte block went back to the cache on release, and the new arena's first block asks
    // for the same capacity. The first piece therefore lands at the old address.
    EXPECT_EQ(bytes(arenaAllocate(k2, 8)), p1);
    arenaRelease(k2);
}

TEST(Arena, RecreatingChangesOnlyTheCapacity) {
    drainCache();
    const uint64_t k = 0xA7E4A0003ull;
    arenaCreate(k, 1000);
    uint8_t* a = bytes(arenaAllocate(k, 100));
    ASSERT_NE(a, nullptr);
    // A second create with the same key keeps the blocks and raises only the announced total.
    arenaCreate(k, 5000);
    EXPECT_EQ(bytes(arenaAllocate(k, 100)), a + 100);  // same block
    // 200 bytes are in use, so 900 more would reach 1100 in a block of 1000.
    uint8_t* c = bytes(arenaAllocate(k, 900));         // does not fit: 5000 - 1000 reserved
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(blockOf(c)->capacity, 4000);
    EXPECT_EQ(blockOf(c)->next, blockOf(a));
    uint8_t* d = bytes(arenaAllocate(k, 3100));  // the rest of the 4000 block
    EXPECT_EQ(d, c + 900);
    // The two blocks already reserve 1000 + 4000 = 5000 bytes, the whole announced capacity.
    uint8_t* e = bytes(arenaAllocate(k, 200));  // nothing left to reserve: exact
    EXPECT_EQ(blockOf(e)->capacity, 200);
    arenaRelease(k);
}

TEST(Arena, RefusedRequests) {
    const uint64_t k = 0xA7E4A0004ull;
    EXPECT_EQ(arenaAllocate(k, 16), nullptr);  // no arena
    arenaCreate(k, 64);
    EXPECT_EQ(arenaAllocate(k, 0), nullptr);
    EXPECT_EQ(arenaAllocate(k, -4), nullptr);
    // Sizes whose rounding to 4 bytes would overflow 32 bits.
    EXPECT_EQ(arenaAllocate(k, INT32_MAX), nullptr);
    EXPECT_EQ(arenaAllocate(k, INT32_MAX - 1), nullptr);
    EXPECT_EQ(arenaAllocate(k, int64_t(1) << 33), nullptr);
    EXPECT_EQ(arenaAllocate(k, -(int64_t(1) << 40)), nullptr);
    // The refused requests took nothing: the full 64 bytes are still available.
    void* p = arenaAllocate(k, 64);
    EXPECT_NE(p, nullptr);
    arenaRelease(k);
    arenaRelease(k);           // a key without an arena is ignored
    arenaRelease(0xDEADull);  // never registered
    EXPECT_EQ(arenaAllocate(k, 16), nullptr);
}

TEST(Arena, LookupCacheFollowsReleases) {
    const uint64_t k1 = 0xA7E4A0005ull, k2 = 0xA7E4A0006ull;
    arenaCreate(k1, 256);
    arenaCreate(k2, 256);
    // Switching between two keys makes the remembered entry change before k1 is asked again.
    uint8_t* a = bytes(arenaAllocate(k1, 8));
    uint8_t* b = bytes(arenaAllocate(k2, 8));
    EXPECT_EQ(bytes(arenaAllocate(k1, 8)), a + 8);
    EXPECT_EQ(bytes(arenaAllocate(k1, 8)), a + 16);  // served through the remembered entry
    arenaRelease(k1);
    // The release must also drop the remembered entry, or this call would hand out memory from
    // blocks that have gone back to the cache.
    EXPECT_EQ(arenaAllocate(k1, 8), nullptr);
    EXPECT_EQ(bytes(arenaAllocate(k2, 8)), b + 8);
    arenaRelease(k2);
}

namespace {

// Uses its own address as the arena key. It has no destructor of its own, so the release has to
// come from ArenaOwner.
class ArenaUser : public ArenaOwner {
public:
    explicit ArenaUser(int64_t capacity) { arenaCreate(this, capacity); }
    void* take(int64_t n) { return arenaAllocate(this, n); }
};

class PlainOwner : public ArenaOwner {};

}  // namespace

TEST(Arena, OwnerReleasesItsArena) {
    ArenaUser* user = new ArenaUser(512);
    // The key is the address of the ArenaOwner part, so the cast comes before the conversion to an
    // integer. It is computed while the object still exists.
    uint64_t key = uint64_t(uintptr_t(static_cast<ArenaOwner*>(user)));
    void* p = user->take(100);
    ASSERT_NE(p, nullptr);
    std::memset(p, 3, 100);
    delete user;
    EXPECT_EQ(arenaAllocate(key, 4), nullptr);
    delete new PlainOwner();  // no arena: nothing to release
}

TEST(Arena, ConcurrentOwnersGetDisjointMemory) {
    constexpr int kThreads = 4, kAllocs = 2000;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the main thread reads them after the joins, so
    // no lock is needed.
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &bad] {
            uint64_t key = 0xC0C0A000ull + uint64_t(t);
            // Seeding with the thread number repeats the same sizes on every run.
            std::mt19937 rng(t);
            for (int round = 0; round < 3; ++round) {
                // 2000 pieces of 1 to 300 bytes need far more than 4096, so each round keeps
                // obtaining blocks while the other threads do the same.
                arenaCreate(key, 4096);
                std::vector<std::pair<uint8_t*, int>> got;
                for (int i = 0; i < kAllocs; ++i) {
                    int n = 1 + int(rng() % 300);
                    uint8_t* p = bytes(arenaAllocate(key, n));
                    if (!p) {
                        ++bad[t];
                        continue;
                    }
                    std::memset(p, uint8_t(i), size_t(n));
                    got.emplace_back(p, n);
                }
                // The check waits until all pieces are written, so an overlap shows up as a later
                // pattern inside an earlier piece. Positions in got match the allocation numbers
                // as long as no request failed, and a failure has already been counted in bad.
                for (size_t i = 0; i < got.size(); ++i)
                    for (int j = 0; j < got[i].second; ++j)
                        if (got[i].first[j] != uint8_t(i)) {
                            ++bad[t];
                            break;
                        }
                // The blocks return to the shared cache, where the next round or another thread
                // can take them.
                arenaRelease(key);
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << t;
}
