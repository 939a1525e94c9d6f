// POSIX layer under the Mutex, Condition and Thread handles.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class Thread;

struct MutexBlock {
    pthread_mutexattr_t attr;
    pthread_mutex_t mutex;
};

struct ConditionBlock {
    pthread_mutex_t mutex;  // used only inside signal and broadcast
    pthread_cond_t cond;
};

int platformMutexInit(MutexBlock* m);
int platformMutexDestroy(MutexBlock* m);
int platformMutexLock(MutexBlock* m);
int platformMutexUnlock(MutexBlock* m);
int platformConditionInit(ConditionBlock* c);
void platformConditionDestroy(ConditionBlock* c);
bool platformConditionSignal(ConditionBlock* c);
bool platformConditionBroadcast(ConditionBlock* c);
bool platformConditionWait(ConditionBlock* c, MutexBlock* m);

struct ThreadImpl {
    pthread_t handle{};
    std::atomic<int32_t> tid{0};  // kernel thread id, written by the thread when it starts
    int32_t processor = -1;       // 1-based; 0 or negative: not pinned
    bool started = false;

    explicit ThreadImpl(int32_t cpu) : processor(cpu) {}

    static bool begin(ThreadImpl* impl, Thread* thread);
    static bool setName(ThreadImpl* impl, const char* name);
    static bool waitForThread(ThreadImpl* impl);
    static bool setAffinity(ThreadImpl* impl, int32_t processor);
    // The processors the calling thread may run on (its affinity mask, which
    // a process started under taskset or given cores by the system inherits):
    // how many, 0 when the mask cannot be read; and the k-th of them
    // (1-based), as a 1-based processor number, -1 beyond the last.
    static int32_t allowedProcessorCount();
    static int32_t allowedProcessor(int32_t k);
};

// Test hook: when set, the next thread creations fail as if pthread_create had
// refused (the count is decremented per refusal).
extern std::atomic<int> gThreadCreateFailures;
