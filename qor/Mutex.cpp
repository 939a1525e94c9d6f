#include "qor/Mutex.h"

#include <new>

#include "qor/linux/ThreadImpl.h"

int Mutex::create(Mutex& handle) {
    MutexBlock* block = new (std::nothrow) MutexBlock;
    if (!block) return -1;
    int r = platformMutexInit(block);
    if (r != 0) {
        delete block;
        handle.impl = nullptr;
        return r;
    }
    handle.impl = block;
    return 0;
}

void Mutex::destroy(Mutex& handle) {
    if (!handle.impl) return;
    MutexBlock* block = static_cast<MutexBlock*>(handle.impl);
    platformMutexDestroy(block);
    delete block;
}

int Mutex::lock(Mutex& handle) {
    return handle.impl ? platformMutexLock(static_cast<MutexBlock*>(handle.impl)) : -1;
}

int Mutex::unlock(Mutex& handle) {
    return handle.impl ? platformMutexUnlock(static_cast<MutexBlock*>(handle.impl)) : -1;
}

int Condition::create(Condition& handle) {
    ConditionBlock* block = new (std::nothrow) ConditionBlock;
    if (!block) return -1;
    int r = platformConditionInit(block);
    if (r != 0) {
        delete block;
        handle.impl = nullptr;
        return r;
    }
    handle.impl = block;
    return 0;
}

void Condition::destroy(Condition& handle) {
    if (!handle.impl) return;
    ConditionBlock* block = static_cast<ConditionBlock*>(handle.impl);
    platformConditionDestroy(block);
    delete block;
}

bool Condition::signal(Condition& handle) {
    if (handle.impl) platformConditionSignal(static_cast<ConditionBlock*>(handle.impl));
    return true;
}

bool Condition::broadcast(Condition& handle) {
    if (handle.impl) platformConditionBroadcast(static_cast<ConditionBlock*>(handle.impl));
    return true;
}

bool Condition::wait(Condition& handle, Mutex& mutex) {
    if (!mutex.impl || !handle.impl) return false;
    return platformConditionWait(static_cast<ConditionBlock*>(handle.impl), static_cast<MutexBlock*>(mutex.impl));
}

uint32_t atomicIncrement(volatile uint32_t* counter) { return __atomic_fetch_add(counter, 1u, __ATOMIC_SEQ_CST); }
uint32_t atomicDecrement(volatile uint32_t* counter) { return __atomic_fetch_sub(counter, 1u, __ATOMIC_SEQ_CST); }
int32_t atomicIncrement(volatile int32_t* counter) { return __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST); }
int32_t atomicDecrement(volatile int32_t* counter) { return __atomic_fetch_sub(counter, 1, __ATOMIC_SEQ_CST); }
uint32_t interlockedIncrement(volatile uint32_t* counter) { return atomicIncrement(counter); }
uint32_t interlockedDecrement(volatile uint32_t* counter) { return atomicDecrement(counter); }
