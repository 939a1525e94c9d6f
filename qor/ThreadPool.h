// Threads and the process-wide worker pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <type_traits>
#include <vector>

#include "qor/Mutex.h"

struct ThreadImpl;
class Thread;

// Number of processors the process may run on (its affinity mask; every online
// one when the mask cannot be read; 0 when unknown); a non-zero answer is cached.
int cpuCount();
// Test hook: cpuCount reports n (n >= 0) instead of asking the system; -1 restores.
void cpuCountSetForTest(int n);

class Thread {
public:
    explicit Thread(int processor = -1);
    virtual ~Thread();
    virtual bool run() = 0;
    virtual bool start();
    bool join();
    bool setName(const char* name);
    bool stopRequested();
    void requestStop();

    Mutex mutex;
    uint8_t stop = 0;
    ThreadImpl* impl = nullptr;
};

class WorkerThread : public Thread {
public:
    explicit WorkerThread(int processor = -1) : Thread(processor) {}
    bool run() override;
    std::atomic<bool> finished{false};
};

// Unit of data-parallel work: every idle worker that reaches a queued task runs
// it at the same time, so run() divides its items among concurrent callers.
class PoolTask {
public:
    PoolTask();
    virtual ~PoolTask();
    virtual void run() = 0;

    // Runs the task on a worker; what run() throws is kept for the submitter.
    static void execute(PoolTask& task, Mutex& poolMutex);
    static bool wait(PoolTask& task);
    // Runs the task on the calling thread for its submitter, keeping what run() throws.
    static void runFor(PoolTask& task) noexcept;
    // Throws again the first exception a runner kept, if any.
    void rethrowFailure();

    // -1 until a runner enters, then the runners inside run(); changed under
    // the task's mutex, read by runOne under the pool's.
    std::atomic<int32_t> runnerCount{-1};
    int32_t runnerLimit = -1;
    Mutex mutex;
    Condition condition;
    std::exception_ptr failure;  // the first exception of a runner on another thread
};

// Runners worth having for `items` items when a runner should get about
// `itemsPerRunner` of them: items / itemsPerRunner, at most `workers`. Each
// worker woken costs the caller a wake-up and the pool a thread switch, so a
// small task is cheaper on the caller alone: the limit for qor::parallelFor,
// which counts the caller as one runner and runs the work on it below two.
int32_t poolRunnersFor(size_t items, size_t itemsPerRunner, int32_t workers);

class ThreadPool {
public:
    static ThreadPool& instance();

    void setThreadCount(int n);
    bool resize(int n);
    int busyCount();
    int threadCount();
    void push(PoolTask* task);
    void runOne();
    // Runs the task on the workers (or on the calling thread when they are all
    // busy) and returns when every runner has left it; throws what a runner threw.
    void submitAndWait(PoolTask& task);
    // Runs the task on the calling thread and on up to task.runnerLimit - 1
    // idle workers beside it (only as many are woken), then returns when every
    // runner has left; throws what a runner threw. Workers that wake after the
    // caller's run has finished no longer enter, so the caller waits only for
    // runners already inside, never for a worker to wake.
    void runBesideWorkers(PoolTask& task);
    void shutdown();

    ~ThreadPool();

    std::deque<PoolTask*> queue;
    std::vector<WorkerThread*> workers;
    std::atomic<int32_t> busy{0};
    int32_t configuredCount = 0;
    Condition workAvailable;
    Mutex mutex;
    const char* threadName = "";

private:
    ThreadPool();
};

namespace qor {

// The item indices 0 .. count-1 of one parallel loop, handed out one at a time
// to whichever runner asks next.
class WorkItems {
public:
    explicit WorkItems(size_t count) : count_(count) {}
    WorkItems(const WorkItems&) = delete;
    WorkItems& operator=(const WorkItems&) = delete;

    // The next index not handed out yet; false once every index is taken.
    bool next(size_t& index) {
        // Relaxed: the counter only keeps the indices apart. The items' data
        // is ordered by the pool task's mutex, which every runner takes when
        // it leaves and the submitter before it returns.
        const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return false;
        index = i;
        return true;
    }
    size_t count() const { return count_; }
    // Indices handed out so far.
    size_t taken() const {
        const size_t n = next_.load(std::memory_order_relaxed);
        return n < count_ ? n : count_;
    }

private:
    std::atomic<size_t> next_{0};
    const size_t count_;
};

// A parallelFor limit: every free worker may join the loop.
constexpr int32_t kEveryFreeWorker = -1;

namespace detail {

template <class Runner>
class ParallelForTask : public PoolTask {
public:
    ParallelForTask(Runner& runner, WorkItems& items, int32_t limit) : runner_(runner), items_(items) {
        runnerLimit = limit;
    }
    void run() override { runner_(items_); }

private:
    Runner& runner_;
    WorkItems& items_;
};

}  // namespace detail

// Runs a loop over count items: runner(WorkItems&) is called by up to `limit`
// runners at once, the calling thread and idle pool workers (kEveryFreeWorker:
// as many as the pool has threads), each taking indices with next() until none
// is left, and parallelFor returns once every runner has left. The runner is
// called once on the calling thread alone when the limit is below two, the
// pool has fewer than two threads or no worker is idle; never for no items. A
// loop started from inside a runner works the same way with the workers still
// idle. Which runner gets which index depends on timing: a result's place must
// come from its index.
template <class Runner>
void parallelFor(size_t count, int32_t limit, Runner&& runner) {
    if (count == 0) return;
    WorkItems items(count);
    ThreadPool& pool = ThreadPool::instance();
    const int32_t threads = pool.threadCount();
    if ((limit != kEveryFreeWorker && limit < 2) || threads < 2) {
        runner(items);
        return;
    }
    detail::ParallelForTask<std::remove_reference_t<Runner>> task(runner, items,
                                                                  limit == kEveryFreeWorker ? threads : limit);
    pool.runBesideWorkers(task);
}

}  // namespace qor
