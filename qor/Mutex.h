// Recursive mutexes, condition variables and reference counts.
#pragma once

#include <atomic>
#include <cstdint>

// Handle of a recursive mutex living on the heap; null before create().
struct Mutex {
    void* impl = nullptr;

    // Allocates and initialises the recursive mutex; 0 on success.
    static int create(Mutex& handle);
    // Destroys the mutex and frees its block; a null handle is ignored. The
    // handle keeps its old value and must not be used again.
    static void destroy(Mutex& handle);
    static int lock(Mutex& handle);
    static int unlock(Mutex& handle);
};

// Handle of a condition variable with a private signalling mutex.
struct Condition {
    void* impl = nullptr;

    static int create(Condition& handle);
    static void destroy(Condition& handle);
    static bool signal(Condition& handle);
    static bool broadcast(Condition& handle);
    // The caller holds mutex exactly once; false at once when mutex has no block.
    static bool wait(Condition& handle, Mutex& mutex);
};

// Reference counts of objects shared between threads.
using RefCount = std::atomic<uint32_t>;

// One more holder. Relaxed: a new reference comes from a holder that keeps
// the object alive meanwhile, so nothing needs ordering here.
inline void retainReference(RefCount& count) { count.fetch_add(1, std::memory_order_relaxed); }

// One holder less; true when that was the last one, so that the caller
// deletes the object. Acquire-release: every holder's use of the object
// happens before the deletion by whichever holder drops the count to 0.
inline bool releaseReference(RefCount& count) { return count.fetch_sub(1, std::memory_order_acq_rel) == 1; }

// The current count for "is the object shared?" decisions. Acquire: a count
// of 1 seen after another holder's release orders that holder's use of the
// object before the caller's.
inline uint32_t referenceCount(const RefCount& count) { return count.load(std::memory_order_acquire); }

// Scoped lock over a Mutex handle.
class MutexLock {
public:
    explicit MutexLock(Mutex& m) : m_(m) { Mutex::lock(m_); }
    ~MutexLock() { Mutex::unlock(m_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};
