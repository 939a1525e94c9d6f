#include "qor/Mutex.h"

#include <new>

#include "qor/linux/ThreadImpl.h"

namespace {

// Allocates a block and initialises it with init. The handle gets the block,
// or null when init fails (its code is returned); it is left alone when
// there is no memory (-1).
template <typename Block, typename Init>
int createBlock(void*& impl, Init init) {
    Block* block = new (std::nothrow) Block;
    if (!block) return -1;
    int r = init(block);
    if (r != 0) {
        delete block;
        impl = nullptr;
        return r;
    }
    impl = block;
    return 0;
}

// Releases a block with release and frees it; a null handle is ignored.
template <typename Block, typename Release>
void destroyBlock(void* impl, Release release) {
    if (!impl) return;
    Block* block = static_cast<Block*>(impl);
    release(block);
    delete block;
}

}  // namespace

int Mutex::create(Mutex& handle) { return createBlock<MutexBlock>(handle.impl, platformMutexInit); }

void Mutex::destroy(Mutex& handle) { destroyBlock<MutexBlock>(handle.impl, platformMutexDestroy); }

int Mutex::lock(Mutex& handle) {
    return handle.impl ? platformMutexLock(static_cast<MutexBlock*>(handle.impl)) : -1;
}

int Mutex::unlock(Mutex& handle) {
    return handle.impl ? platformMutexUnlock(static_cast<MutexBlock*>(handle.impl)) : -1;
}

int Condition::create(Condition& handle) { return createBlock<ConditionBlock>(handle.impl, platformConditionInit); }

void Condition::destroy(Condition& handle) { destroyBlock<ConditionBlock>(handle.impl, platformConditionDestroy); }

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
