// Threads and the process-wide worker pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <vector>

#include "qor/Mutex.h"

struct ThreadImpl;
class Thread;

// Number of online processors (0 when unknown); a non-zero answer is cached.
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
    volatile uint8_t finished = 0;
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

    volatile int32_t runnerCount = -1;
    int32_t runnerLimit = -1;
    Mutex mutex;
    Condition condition;
    std::exception_ptr failure;  // the first exception of a runner on another thread
};

// Runners worth waking for `items` items when a runner should get about
// `itemsPerRunner` of them: items / itemsPerRunner, at most `workers`. A
// task's submitter waits while the runners work and every submission wakes
// the whole pool, so a small task is cheaper on the caller; callers run the
// work themselves when this is below two, else set it as the task's
// runnerLimit (ThreadPool::submitLimited).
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
    // submitAndWait with task.runnerLimit = runners when runners is two or
    // more; false (nothing submitted) below two, where the caller runs the
    // work itself.
    bool submitLimited(PoolTask& task, int32_t runners);
    void shutdown();

    ~ThreadPool();

    std::deque<PoolTask*> queue;
    std::vector<WorkerThread*> workers;
    volatile int32_t busy = 0;
    int32_t configuredCount = 0;
    Condition workAvailable;
    Mutex mutex;
    const char* threadName = "";

private:
    ThreadPool();
};
