#include "qor/ThreadPool.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "qor/Logger.h"
#include "qor/linux/ThreadImpl.h"

namespace {

ThreadPool* gPool = nullptr;  // the pool the workers serve

void sleepUs(unsigned us) { usleep(us); }

}  // namespace

namespace {
std::atomic<int> gCpuCountForTest{-1};  // test hook: the processor count to report, -1 none
}

void cpuCountSetForTest(int n) { gCpuCountForTest.store(n); }

int cpuCount() {
    int forced = gCpuCountForTest.load();
    if (forced >= 0) return forced;
    static std::atomic<int> cached{0};
    int known = cached.load(std::memory_order_relaxed);
    if (known != 0) return known;
    // The processors the process was given (its affinity mask), else every
    // online one.
    long n = ThreadImpl::allowedProcessorCount();
    if (n <= 0) n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 0) n = 0;
    if (n > 0) cached.store(int(n), std::memory_order_relaxed);
    return int(n);
}

// ---- Thread ----------------------------------------------------------------------

Thread::Thread(int processor) {
    Mutex::create(mutex);
    stop = 0;
    impl = new (std::nothrow) ThreadImpl(processor);  // checked by start()
}

Thread::~Thread() {
    Mutex::lock(mutex);
    delete impl;
    impl = nullptr;
    Mutex::unlock(mutex);
    Mutex::destroy(mutex);
}

bool Thread::start() {
    if (!impl || !mutex.impl) return false;
    MutexLock lock(mutex);
    stop = 0;
    return ThreadImpl::begin(impl, this);
}

bool Thread::join() {
    requestStop();
    return impl && ThreadImpl::waitForThread(impl);
}

bool Thread::setName(const char* name) {
    if (!name || !impl) return false;
    return ThreadImpl::setName(impl, name);
}

bool Thread::stopRequested() {
    MutexLock lock(mutex);
    return stop != 0;
}

void Thread::requestStop() {
    MutexLock lock(mutex);
    stop = 1;
}

bool WorkerThread::run() {
    while (!stopRequested()) gPool->runOne();
    finished.store(true);
    return true;
}

// ---- PoolTask --------------------------------------------------------------------

PoolTask::PoolTask() {
    Mutex::create(mutex);
    Condition::create(condition);
}

PoolTask::~PoolTask() {
    Mutex::lock(mutex);
    runnerCount = 0;
    Mutex::unlock(mutex);
    Condition::destroy(condition);
    Mutex::destroy(mutex);
}

void PoolTask::execute(PoolTask& task, Mutex& poolMutex) {
    Mutex::lock(task.mutex);
    if (task.runnerCount != 0) {
        if (task.runnerCount < 0) task.runnerCount = 0;
        ++task.runnerCount;
        Mutex::unlock(poolMutex);
        Mutex::unlock(task.mutex);
        runFor(task);
        Mutex::lock(poolMutex);
        Mutex::lock(task.mutex);
        --task.runnerCount;
        Condition::broadcast(task.condition);
    }
    Mutex::unlock(task.mutex);
}

bool PoolTask::wait(PoolTask& task) {
    MutexLock lock(task.mutex);
    while (task.runnerCount != 0) Condition::wait(task.condition, task.mutex);
    return true;
}

void PoolTask::runFor(PoolTask& task) noexcept {
    try {
        task.run();
    } catch (...) {
        MutexLock lock(task.mutex);
        if (!task.failure) task.failure = std::current_exception();
    }
}

void PoolTask::rethrowFailure() {
    std::exception_ptr e;
    {
        MutexLock lock(mutex);
        e.swap(failure);
    }
    if (e) std::rethrow_exception(e);
}

int32_t poolRunnersFor(size_t items, size_t itemsPerRunner, int32_t workers) {
    const size_t wanted = items / std::max<size_t>(itemsPerRunner, 1);
    return int32_t(std::min<size_t>(wanted, size_t(std::max(workers, 0))));
}

// ---- ThreadPool ------------------------------------------------------------------

ThreadPool::ThreadPool() {
    Condition::create(workAvailable);
    Mutex::create(mutex);
    gPool = this;
    setThreadCount(-1);
}

ThreadPool::~ThreadPool() {
    shutdown();
    gPool = nullptr;
    Condition::destroy(workAvailable);
    Mutex::destroy(mutex);
    // A late caller (another static destructor) then finds no workers and runs
    // its tasks itself instead of touching the destroyed handles.
    workAvailable.impl = nullptr;
    mutex.impl = nullptr;
}

ThreadPool& ThreadPool::instance() {
    static ThreadPool pool;
    return pool;
}

void ThreadPool::setThreadCount(int n) {
    if (n < 0) n = std::max(cpuCount(), 1);
    Mutex::lock(mutex);
    configuredCount = n;
    bool differs = size_t(n) != workers.size();
    Mutex::unlock(mutex);
    if (differs) resize(n);
}

int ThreadPool::busyCount() {
    MutexLock lock(mutex);
    return busy.load();
}

int ThreadPool::threadCount() {
    MutexLock lock(mutex);
    return configuredCount;
}

namespace {

// Takes the queued tasks off the queue (pool mutex held) and keeps those that no
// worker has entered yet, marking them as entered by the caller; the others are
// finished by the workers inside them. Deciding this under the pool mutex keeps
// a task that is about to complete (and be destroyed by its submitter) out of
// the list.
std::vector<PoolTask*> claimQueued(std::deque<PoolTask*>& queue) {
    std::vector<PoolTask*> claimed;
    if (queue.empty()) return claimed;
    claimed.reserve(queue.size());  // may throw: nothing is claimed then
    for (PoolTask* task : queue) {
        Mutex::lock(task->mutex);
        if (task->runnerCount < 0) {
            task->runnerCount = 1;
            claimed.push_back(task);
        }
        Mutex::unlock(task->mutex);
    }
    queue.clear();
    return claimed;
}

// Runs claimed tasks on the calling thread (pool mutex not held), so that their
// submitters do not wait for ever.
void completeClaimed(const std::vector<PoolTask*>& claimed) {
    for (PoolTask* task : claimed) {
        PoolTask::runFor(*task);
        Mutex::lock(task->mutex);
        --task->runnerCount;
        Condition::broadcast(task->condition);
        Mutex::unlock(task->mutex);
    }
}

// Stops the worker (joining its thread) once it has left its run loop.
void retireWorker(ThreadPool& pool, WorkerThread* w) {
    while (!w->finished.load()) {
        Condition::signal(pool.workAvailable);
        sleepUs(50);
    }
    w->join();
    delete w;
}

}  // namespace

// Grows or shrinks the worker list. Shrinking waits for the leaving workers, so
// the caller must not hold the pool mutex then.
bool ThreadPool::resize(int n) {
    if (n < 0) n = 0;
    Mutex::lock(mutex);
    int current = int(workers.size());
    if (n >= current) {
        // Room for every new worker first: nothing below throws, and a pool
        // that cannot grow keeps the workers it has.
        try {
            workers.reserve(size_t(n));
        } catch (const std::bad_alloc&) {
            n = current;
        }
        for (int k = current + 1; k <= n; ++k) {
            // Worker k is pinned to the k-th processor the process may run on.
            WorkerThread* w = new (std::nothrow) WorkerThread(ThreadImpl::allowedProcessor(k));
            if (!w) break;
            w->finished = false;
            ++busy;
            if (!w->start()) {
                // The thread never runs: undo its busy count so that waits for an
                // idle pool and the shrink path do not wait for it.
                --busy;
                delete w;
                break;
            }
            w->setName(threadName);
            workers.push_back(w);
        }
        configuredCount = int(workers.size());
        Mutex::unlock(mutex);
        return true;
    }
    // The lists are made before anything changes: a pool that cannot shrink
    // stays as it was (the throw leaves the mutex unlocked).
    std::vector<WorkerThread*> leaving;
    std::vector<PoolTask*> claimed;
    try {
        leaving.assign(workers.begin() + n, workers.end());
        claimed = claimQueued(queue);
    } catch (...) {
        Mutex::unlock(mutex);
        throw;
    }
    for (int i = current - 1; i >= n; --i) workers[size_t(i)]->requestStop();
    configuredCount = n;
    Mutex::unlock(mutex);
    Condition::broadcast(workAvailable);
    completeClaimed(claimed);
    for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
        Mutex::lock(mutex);
        workers.erase(std::find(workers.begin(), workers.end(), *it));
        Mutex::unlock(mutex);
        retireWorker(*this, *it);
        --busy;
    }
    return true;
}

void ThreadPool::push(PoolTask* task) {
    MutexLock lock(mutex);
    queue.push_front(task);
    Condition::broadcast(workAvailable);
}

void ThreadPool::runOne() {
    Mutex::lock(mutex);
    while (!queue.empty()) {
        PoolTask* t = queue.back();
        for (;;) {
            if (t->runnerLimit < 0 || t->runnerCount < t->runnerLimit) PoolTask::execute(*t, mutex);
            if (queue.empty() || queue.back() == t) break;
            t = queue.back();
        }
        if (queue.empty()) break;
        queue.pop_back();
    }
    --busy;
    Condition::wait(workAvailable, mutex);
    ++busy;
    Mutex::unlock(mutex);
}

void ThreadPool::submitAndWait(PoolTask& task) {
    // A task whose mutex or condition could not be made cannot be waited for:
    // the caller runs it.
    bool inline_ = !task.mutex.impl || !task.condition.impl;
    if (!inline_) {
        MutexLock lock(mutex);
        inline_ = busy.load() >= configuredCount;
        if (!inline_) {
            queue.push_front(&task);  // may throw: nothing is queued then
            Condition::broadcast(workAvailable);
        }
    }
    if (inline_) {
        task.run();
        return;
    }
    PoolTask::wait(task);
    task.rethrowFailure();
}

void ThreadPool::runBesideWorkers(PoolTask& task) {
    bool shared = task.mutex.impl && task.condition.impl;
    if (shared) {
        MutexLock lock(mutex);
        const int32_t idle = configuredCount - busy.load();
        shared = idle > 0;
        if (shared) {
            queue.push_front(&task);  // may throw: nothing is queued then
            task.runnerCount = 1;     // the caller, so that no worker finds the task finished
            const int32_t helpers = task.runnerLimit < 0 ? idle : std::min(idle, task.runnerLimit - 1);
            for (int32_t k = 0; k < helpers; ++k) Condition::signal(workAvailable);
        }
    }
    if (!shared) {
        task.run();
        return;
    }
    PoolTask::runFor(task);
    {
        // Off the queue first: a worker enters a task only through the queue
        // and under the pool mutex, so none enters once it is gone.
        MutexLock lock(mutex);
        const auto it = std::find(queue.begin(), queue.end(), &task);
        if (it != queue.end()) queue.erase(it);
    }
    {
        MutexLock lock(task.mutex);
        --task.runnerCount;
        while (task.runnerCount != 0) Condition::wait(task.condition, task.mutex);
    }
    task.rethrowFailure();
}

void ThreadPool::shutdown() {
    Mutex::lock(mutex);
    // Allocates only for queued tasks, of which there are none once every
    // submitter has returned (when a recognizer is released).
    std::vector<PoolTask*> claimed;
    try {
        claimed = claimQueued(queue);
    } catch (...) {
        Mutex::unlock(mutex);
        throw;
    }
    for (auto it = workers.rbegin(); it != workers.rend(); ++it) (*it)->requestStop();
    std::vector<WorkerThread*> leaving;
    leaving.swap(workers);
    configuredCount = 0;
    Mutex::unlock(mutex);
    Condition::broadcast(workAvailable);
    completeClaimed(claimed);
    for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) retireWorker(*this, *it);
    Mutex::lock(mutex);
    busy = 0;
    configuredCount = 0;
    Mutex::unlock(mutex);
}
