#include "failing_allocator.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Which allocator lies beneath the replacements:
//  - plain builds: the C library's, found with dlsym(RTLD_NEXT), and the
//    malloc family is replaced too;
//  - GCC's AddressSanitizer build: the sanitizer runtime's interceptors, which
//    it exports by name, and the malloc family is replaced too (these
//    replacements then run before the sanitizer is set up, so they are not
//    instrumented);
//  - the other sanitizer builds (ThreadSanitizer, whose heap has no header
//    before its blocks; clang, which links its runtime statically): only the
//    operator new family is replaced, forwarding to malloc.
#if defined(__SANITIZE_ADDRESS__)
#define FAILING_MALLOC_BENEATH 2
#elif defined(__SANITIZE_THREAD__)
#define FAILING_MALLOC_BENEATH 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FAILING_MALLOC_BENEATH 0
#endif
#endif
#ifndef FAILING_MALLOC_BENEATH
#define FAILING_MALLOC_BENEATH 1
#endif

#if FAILING_MALLOC_BENEATH == 2
#define FAILING_UNINSTRUMENTED __attribute__((no_sanitize_address, no_sanitize_undefined))
extern "C" {
void* __interceptor_malloc(size_t);
void* __interceptor_calloc(size_t, size_t);
void* __interceptor_realloc(void*, size_t);
void* __interceptor_memalign(size_t, size_t);
void __interceptor_free(void*);
}
// LeakSanitizer takes the dynamic loader's own blocks for reachable by
// looking at who called its malloc, which is now this program's replacement:
// the blocks the loader keeps for a library it loads (libgcc_s, which the C
// library loads when the first thread exits) are its own, not leaks.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:_dl_map_object_deps\nleak:_dl_new_object\nleak:_dl_open\n";
}
#else
#define FAILING_UNINSTRUMENTED
#endif

// A place for a debugger's breakpoint: called where an allocation is made to fail.
extern "C" __attribute__((noinline)) void failingAllocationInjected() { asm volatile(""); }

namespace {

// Plain words with atomic builtins: read by the uninstrumented replacements.
bool gArmed = false;
int64_t gCounted = 0;
int64_t gFailAt = 0;
bool gInjected = false;
int64_t gLive = 0;                // blocks tallied and not yet freed
bool gInjectedElsewhere = false;  // the failure happened on another thread than arm()'s
thread_local int tPaused = 0;
thread_local bool tArming = false;

FAILING_UNINSTRUMENTED void* tallied(void* p) {
    if (p) __atomic_add_fetch(&gLive, 1, __ATOMIC_RELAXED);
    return p;
}

FAILING_UNINSTRUMENTED void untallied(void* p) {
    if (p) __atomic_sub_fetch(&gLive, 1, __ATOMIC_RELAXED);
}

const void* gInjectedAt = nullptr;  // the code that asked for the failed allocation

// Whether this allocation, asked for by the code at site, is the one to fail.
FAILING_UNINSTRUMENTED bool failHere(const void* site) {
    if (!__atomic_load_n(&gArmed, __ATOMIC_ACQUIRE) || tPaused) return false;
    if (__atomic_add_fetch(&gCounted, 1, __ATOMIC_SEQ_CST) != __atomic_load_n(&gFailAt, __ATOMIC_SEQ_CST)) return false;
    __atomic_store_n(&gInjected, true, __ATOMIC_SEQ_CST);
    __atomic_store_n(&gInjectedElsewhere, !tArming, __ATOMIC_SEQ_CST);
    __atomic_store_n(&gInjectedAt, site, __ATOMIC_SEQ_CST);
    failingAllocationInjected();
    return true;
}

#if FAILING_MALLOC_BENEATH == 1
// The next definitions of the replaced functions, found once; dlsym makes no
// allocation when it succeeds.
struct Underlying {
    void* (*malloc)(size_t);
    void* (*calloc)(size_t, size_t);
    void* (*realloc)(void*, size_t);
    void* (*memalign)(size_t, size_t);
    void (*free)(void*);
};

const Underlying& underlying() {
    static const Underlying u = {
        reinterpret_cast<void* (*)(size_t)>(dlsym(RTLD_NEXT, "malloc")),
        reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(RTLD_NEXT, "calloc")),
        reinterpret_cast<void* (*)(void*, size_t)>(dlsym(RTLD_NEXT, "realloc")),
        reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(RTLD_NEXT, "memalign")),
        reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "free")),
    };
    return u;
}

void* baseMalloc(size_t n) { return underlying().malloc(n); }
void* baseCalloc(size_t count, size_t n) { return underlying().calloc(count, n); }
void* baseRealloc(void* p, size_t n) { return underlying().realloc(p, n); }
void* baseMemalign(size_t alignment, size_t n) { return underlying().memalign(alignment, n); }
void baseFree(void* p) { underlying().free(p); }
#elif FAILING_MALLOC_BENEATH == 2
FAILING_UNINSTRUMENTED void* baseMalloc(size_t n) { return __interceptor_malloc(n); }
FAILING_UNINSTRUMENTED void* baseCalloc(size_t count, size_t n) { return __interceptor_calloc(count, n); }
FAILING_UNINSTRUMENTED void* baseRealloc(void* p, size_t n) { return __interceptor_realloc(p, n); }
FAILING_UNINSTRUMENTED void* baseMemalign(size_t alignment, size_t n) { return __interceptor_memalign(alignment, n); }
FAILING_UNINSTRUMENTED void baseFree(void* p) { __interceptor_free(p); }
#else
void* baseMalloc(size_t n) { return std::malloc(n); }
void* baseMemalign(size_t alignment, size_t n) {
    void* p = nullptr;
    return posix_memalign(&p, alignment, n) == 0 ? p : nullptr;
}
void baseFree(void* p) { std::free(p); }
#endif

// The operator new family, counted whoever calls it (the program or the C++
// library on its behalf).
void* newBlock(size_t n, const void* site) {
    if (failHere(site)) throw std::bad_alloc();
    void* p = tallied(baseMalloc(n ? n : 1));
    if (!p) throw std::bad_alloc();
    return p;
}

void* newAligned(size_t n, std::align_val_t a, const void* site) {
    if (failHere(site)) throw std::bad_alloc();
    void* p = tallied(baseMemalign(size_t(a), n ? n : 1));
    if (!p) throw std::bad_alloc();
    return p;
}

void* newBlockOrNull(size_t n, const void* site) noexcept {
    return failHere(site) ? nullptr : tallied(baseMalloc(n ? n : 1));
}

void* newAlignedOrNull(size_t n, std::align_val_t a, const void* site) noexcept {
    return failHere(site) ? nullptr : tallied(baseMemalign(size_t(a), n ? n : 1));
}

void release(void* p) noexcept {
    untallied(p);
    baseFree(p);
}

}  // namespace

namespace failing {

void arm(int64_t n) {
    tArming = true;
    __atomic_store_n(&gInjectedElsewhere, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&gCounted, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&gInjected, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&gFailAt, n, __ATOMIC_SEQ_CST);
    __atomic_store_n(&gArmed, true, __ATOMIC_RELEASE);
}

void disarm() {
    __atomic_store_n(&gArmed, false, __ATOMIC_RELEASE);
    tArming = false;
}

int64_t counted() { return __atomic_load_n(&gCounted, __ATOMIC_SEQ_CST); }

bool injected() { return __atomic_load_n(&gInjected, __ATOMIC_SEQ_CST); }

bool injectedElsewhere() { return __atomic_load_n(&gInjectedElsewhere, __ATOMIC_SEQ_CST); }

std::string injectedSite() {
    const void* site = __atomic_load_n(&gInjectedAt, __ATOMIC_SEQ_CST);
    Dl_info info{};
    if (!site || !dladdr(site, &info) || !info.dli_fname) return "an unknown place";
    char offset[32];
    std::snprintf(
        offset, sizeof offset, "+0x%lx",
        static_cast<unsigned long>(static_cast<const char*>(site) - static_cast<const char*>(info.dli_fbase)));
    return std::string(info.dli_sname ? info.dli_sname : info.dli_fname) + offset;
}

int64_t liveBlocks() { return __atomic_load_n(&gLive, __ATOMIC_SEQ_CST); }

Pause::Pause() { ++tPaused; }
Pause::~Pause() { --tPaused; }

}  // namespace failing

#define FAILING_SITE __builtin_return_address(0)
void* operator new(size_t n) { return newBlock(n, FAILING_SITE); }
void* operator new[](size_t n) { return newBlock(n, FAILING_SITE); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return newBlockOrNull(n, FAILING_SITE); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return newBlockOrNull(n, FAILING_SITE); }
void* operator new(size_t n, std::align_val_t a) { return newAligned(n, a, FAILING_SITE); }
void* operator new[](size_t n, std::align_val_t a) { return newAligned(n, a, FAILING_SITE); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return newAlignedOrNull(n, a, FAILING_SITE);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return newAlignedOrNull(n, a, FAILING_SITE);
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

#if FAILING_MALLOC_BENEATH != 0
// The program's own code (the library's objects are linked into it), as the
// linker marks it.
extern "C" char __executable_start;
extern "C" char etext;

namespace {

// Whether the malloc family was called from the program's code rather than
// from the C library or a sanitizer runtime, whose own allocations (a thread
// starting, a file opening) are left alone: a sanitizer cannot bear failing
// them.
FAILING_UNINSTRUMENTED bool calledFromProgram(const void* caller) {
    return caller >= static_cast<const void*>(&__executable_start) && caller < static_cast<const void*>(&etext);
}

// A block the program got from the malloc family sits behind a room of its
// own in the underlying block: the block's size at the room's start, a tag in
// its last 16 bytes, so that free knows the block whoever calls it (the C++
// library frees its exceptions with tail calls, which look like calls from
// the program). The 16 bytes before any other block are its allocator's
// header, so reading a tag's place never leaves mapped memory.
struct Tag {
    uint64_t check;   // kTagged ^ the block's address
    uint64_t offset;  // from the underlying block to this one: the room
};
constexpr uint64_t kTagged = 0x5441474745444d41ull;
constexpr size_t kRoom = 32;  // the size and the tag; the blocks stay 16-byte aligned

FAILING_UNINSTRUMENTED Tag* tagOf(void* p) { return reinterpret_cast<Tag*>(static_cast<char*>(p) - sizeof(Tag)); }

FAILING_UNINSTRUMENTED bool tagged(void* p) { return p && tagOf(p)->check == (kTagged ^ uint64_t(uintptr_t(p))); }

FAILING_UNINSTRUMENTED char* roomOf(void* p) { return static_cast<char*>(p) - tagOf(p)->offset; }

// The program's block of n bytes behind a room of the underlying one (null passes).
FAILING_UNINSTRUMENTED void* tagBlock(void* base, size_t room, size_t n) {
    if (!base) return nullptr;
    void* p = static_cast<char*>(base) + room;
    *static_cast<uint64_t*>(base) = n;
    Tag* t = tagOf(p);
    t->check = kTagged ^ uint64_t(uintptr_t(p));
    t->offset = room;
    return tallied(p);
}

FAILING_UNINSTRUMENTED void freeTagged(void* p) {
    char* base = roomOf(p);
    tagOf(p)->check = 0;
    untallied(p);
    baseFree(base);
}

FAILING_UNINSTRUMENTED void* tagged(size_t n, size_t alignment) {
    if (n > SIZE_MAX - 4096 || alignment > 4096) return nullptr;
    if (alignment <= 16) return tagBlock(baseMalloc(n + kRoom), kRoom, n);
    const size_t room = alignment >= kRoom ? alignment : kRoom;
    return tagBlock(baseMemalign(alignment, n + room), room, n);
}

// The program's block of n bytes at the alignment (16: malloc's), or null
// (errno set) when it is the one to fail.
FAILING_UNINSTRUMENTED void* programBlock(const void* caller, size_t n, size_t alignment) {
    if (failHere(caller)) {
        errno = ENOMEM;
        return nullptr;
    }
    return tagged(n, alignment);
}

FAILING_UNINSTRUMENTED void* alignedBlock(const void* caller, size_t alignment, size_t n) {
    return calledFromProgram(caller) ? programBlock(caller, n, alignment) : baseMemalign(alignment, n);
}

}  // namespace

// The malloc family fails and is counted only for the program's own calls: the
// C library's blocks (a thread's, a stream's) come and go on its own terms.
extern "C" {

FAILING_UNINSTRUMENTED void* malloc(size_t n) {
    const void* caller = __builtin_return_address(0);
    return calledFromProgram(caller) ? programBlock(caller, n, 16) : baseMalloc(n);
}

FAILING_UNINSTRUMENTED void* calloc(size_t count, size_t n) {
    const void* caller = __builtin_return_address(0);
    if (!calledFromProgram(caller)) return baseCalloc(count, n);
    if (n && count > SIZE_MAX / n) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = programBlock(caller, count * n, 16);
    if (p) std::memset(p, 0, count * n);
    return p;
}

FAILING_UNINSTRUMENTED void* realloc(void* p, size_t n) {
    const void* caller = __builtin_return_address(0);
    if (p ? !tagged(p) : !calledFromProgram(caller)) return baseRealloc(p, n);
    if (p && n == 0) {
        freeTagged(p);
        return nullptr;
    }
    void* q = programBlock(caller, n, 16);
    if (q && p) {
        const size_t old = size_t(*reinterpret_cast<uint64_t*>(roomOf(p)));
        std::memcpy(q, p, old < n ? old : n);
        freeTagged(p);
    }
    return q;
}

FAILING_UNINSTRUMENTED void* memalign(size_t alignment, size_t n) {
    return alignedBlock(__builtin_return_address(0), alignment, n);
}

FAILING_UNINSTRUMENTED void* aligned_alloc(size_t alignment, size_t n) {
    return alignedBlock(__builtin_return_address(0), alignment, n);
}

FAILING_UNINSTRUMENTED int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = alignedBlock(__builtin_return_address(0), alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

FAILING_UNINSTRUMENTED void free(void* p) {
    if (tagged(p))
        freeTagged(p);
    else
        baseFree(p);
}

}  // extern "C"
#endif
