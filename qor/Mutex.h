// Recursive mutexes, condition variables and atomic 32-bit counters.
#pragma once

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

// Atomic, sequentially consistent +1 / -1 on a 32-bit count; return the old value.
uint32_t atomicIncrement(volatile uint32_t* counter);
uint32_t atomicDecrement(volatile uint32_t* counter);
int32_t atomicIncrement(volatile int32_t* counter);
int32_t atomicDecrement(volatile int32_t* counter);
uint32_t interlockedIncrement(volatile uint32_t* counter);
uint32_t interlockedDecrement(volatile uint32_t* counter);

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
