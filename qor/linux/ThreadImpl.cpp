/*
 * Wraps pthread mutexes, condition variables and threads in small calls that report success as a
 * code or a bool. A new thread records its kernel id, applies its pinning and then runs the Thread
 * object. The started flag ties the thread calls together: naming and joining leave the handle
 * alone until creation has succeeded, and a successful join clears the flag. Processor numbers are
 * 1-based throughout, so a number read from the affinity mask can be passed on for pinning.
 */
#include "qor/linux/ThreadImpl.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qor/Logger.h"
#include "qor/ThreadPool.h"

std::atomic<int> gThreadCreateFailures{0};

int platformMutexInit(MutexBlock* m) {
    pthread_mutexattr_init(&m->attr);
    // Recursive: the owning thread may lock again, and must unlock as many times.
    pthread_mutexattr_settype(&m->attr, PTHREAD_MUTEX_RECURSIVE);
    return pthread_mutex_init(&m->mutex, &m->attr);
}

int platformMutexDestroy(MutexBlock* m) {
    int r = pthread_mutex_destroy(&m->mutex);
    pthread_mutexattr_destroy(&m->attr);
    return r;
}

int platformMutexLock(MutexBlock* m) { return pthread_mutex_lock(&m->mutex); }
int platformMutexUnlock(MutexBlock* m) { return pthread_mutex_unlock(&m->mutex); }

int platformConditionInit(ConditionBlock* c) {
    pthread_cond_init(&c->cond, nullptr);
    return pthread_mutex_init(&c->mutex, nullptr);
}

void platformConditionDestroy(ConditionBlock* c) {
    pthread_mutex_destroy(&c->mutex);
    pthread_cond_destroy(&c->cond);
}

bool platformConditionSignal(ConditionBlock* c) {
    pthread_mutex_lock(&c->mutex);
    pthread_cond_signal(&c->cond);
    pthread_mutex_unlock(&c->mutex);
    return true;
}

bool platformConditionBroadcast(ConditionBlock* c) {
    pthread_mutex_lock(&c->mutex);
    pthread_cond_broadcast(&c->cond);
    pthread_mutex_unlock(&c->mutex);
    return true;
}

bool platformConditionWait(ConditionBlock* c, MutexBlock* m) {
    if (!m) return false;
    // The caller must hold m, locked once, because the wait releases it and takes it back before
    // returning. Wakeups can be spurious, so test the awaited state again in a loop; guard that
    // state with m, not with c->mutex.
    pthread_cond_wait(&c->cond, &m->mutex);
    return true;
}

namespace {

void* threadEntry(void* arg) {
    Thread* thread = static_cast<Thread*>(arg);
    ThreadImpl* impl = thread->impl;
    // Stored before setAffinity, which gives up while tid is 0.
    impl->tid.store(int32_t(syscall(SYS_gettid)));
    ThreadImpl::setAffinity(impl, impl->processor);
    thread->run();
    pthread_exit(nullptr);
    return nullptr;
}

}  // namespace

bool ThreadImpl::begin(ThreadImpl* impl, Thread* thread) {
    int res;
    int failures = gThreadCreateFailures.load();
    // Claims one pending refusal atomically. A failed exchange reloads failures, so the loop ends
    // with a claim or with 0 left. With the counter at 2, two calls get EAGAIN and the third
    // creates a thread.
    while (failures > 0 && !gThreadCreateFailures.compare_exchange_weak(failures, failures - 1)) {
    }
    if (failures > 0) {
        res = EAGAIN;
    } else {
        res = pthread_create(&impl->handle, nullptr, threadEntry, thread);
    }
    logPrint("INFO", currentLogger(), "ThreadImpl", 47, "begin", "Thread was created with res = %d\n", res);
    impl->started = res == 0;
    return res == 0;
}

bool ThreadImpl::setName(ThreadImpl* impl, const char* name) {
    // Linux limits a thread name to 15 characters plus the terminator; a longer one fails here.
    bool ok = impl->started && name && pthread_setname_np(impl->handle, name) == 0;
    logPrint("INFO", currentLogger(), "ThreadImpl", 72, "setName", "Thread renaming to %s %s.\n", name ? name : "",
             ok ? "successful" : "failed");
    return ok;
}

bool ThreadImpl::waitForThread(ThreadImpl* impl) {
    logPrint("INFO", currentLogger(), "ThreadImpl", 79, "waitForThread", "Thread join was started\n");
    // Joining a thread twice is undefined, so a cleared flag yields ESRCH instead.
    int res = impl->started ? pthread_join(impl->handle, nullptr) : ESRCH;
    if (res == 0) impl->started = false;
    logPrint("INFO", currentLogger(), "ThreadImpl", 81, "waitForThread", "Thread join was finished with %d result\n",
             res);
    return res == 0;
}

bool ThreadImpl::setAffinity(ThreadImpl* impl, int32_t processor) {
    const int32_t tid = impl->tid.load();
    // A tid of 0 would make the system call act on the calling thread.
    if (processor <= 0 || processor > CPU_SETSIZE || tid == 0) return false;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(processor - 1, &mask);
    return syscall(SYS_sched_setaffinity, tid, sizeof(mask), &mask) == 0;
}

namespace {

// The calling thread's affinity mask; false when it cannot be read.
bool ownMask(cpu_set_t& mask) {
    CPU_ZERO(&mask);
    return sched_getaffinity(0, sizeof(mask), &mask) == 0;
}

}  // namespace

int32_t ThreadImpl::allowedProcessorCount() {
    cpu_set_t mask;
    return ownMask(mask) ? int32_t(CPU_COUNT(&mask)) : 0;
}

int32_t ThreadImpl::allowedProcessor(int32_t k) {
    cpu_set_t mask;
    if (k < 1 || !ownMask(mask)) return -1;
    // With processors 2 and 5 in the mask, k = 2 stops at c = 5 and returns 6.
    for (int32_t c = 0, seen = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mask) && ++seen == k) return c + 1;
    return -1;
}
