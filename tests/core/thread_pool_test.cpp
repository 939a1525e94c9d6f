/*
 * Drives the shared ThreadPool through submitting, resizing, shutdown and failed thread starts,
 * and uses kernel thread ids to tell whether a worker or the submitter ran a task. ItemTask counts
 * the runs of each item, BlockingTask keeps workers occupied until it is released, and the fixture
 * brings the pool back to zero workers around each pool test. States that other threads reach in
 * their own time are polled with waitUntil, and steps that might hang run inside finishWithin.
 * Some tests read or narrow the affinity mask, because workers are pinned according to it.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_test_util.h"
#include "qor/ThreadPool.h"
#include "qor/linux/ThreadImpl.h"

namespace {

using coretest::finishWithin;
using coretest::waitUntil;

// The processors (0-based) of the calling thread's affinity mask.
std::vector<int> ownProcessors() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    std::vector<int> ids;
    // Id 0 means the calling thread. On failure the list stays empty, which callers have to
    // expect.
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return ids;
    // Counting upwards keeps the ids sorted, and the pinning tests rely on that when they take
    // own[k - 1] as the k-th processor.
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mask)) ids.push_back(c);
    return ids;
}

// Changes the mask of the calling thread only. Threads it creates afterwards inherit the mask;
// those already running keep theirs.
bool restrictTo(const std::vector<int>& ids) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int c : ids) CPU_SET(c, &mask);
    return sched_setaffinity(0, sizeof(mask), &mask) == 0;
}


// The kernel's id and not std::thread::id, so it also identifies threads that were not started
// through the standard library.
int32_t threadId() { return int32_t(syscall(SYS_gettid)); }

// Items shared out among the concurrent runs; counts every item's runs and
// notes the threads that took part.
class ItemTask : public PoolTask {
public:
    explicit ItemTask(int n) : items(n), hits(new std::atomic<int>[size_t(n)]) {
        // Before C++20 a default-constructed atomic holds no defined value, so each counter is set
        // explicitly.
        for (int i = 0; i < n; ++i) hits[size_t(i)].store(0);
    }
    // Several workers may be inside this call on the same object at once, so everything it touches
    // is atomic or guarded by idsLock.
    void run() override {
        // Counts entries into run(), not items. A value of 1 therefore proves that a single thread
        // handled the whole task.
        runs.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(idsLock);
            ids.insert(threadId());
        }
        // Each index is handed out once. A late runner gets a number at or beyond items and leaves
        // without touching hits.
        for (int i; (i = next.fetch_add(1)) < items;) hits[size_t(i)].fetch_add(1);
    }
    // Meaningful only after the wait for the task has returned. An item run twice fails just like
    // one that was left out.
    bool eachItemOnce() const {
        for (int i = 0; i < items; ++i)
            if (hits[size_t(i)].load() != 1) return false;
        return true;
    }
    std::set<int32_t> threads() {
        std::lock_guard<std::mutex> lock(idsLock);
        return ids;
    }

    const int items;
    std::unique_ptr<std::atomic<int>[]> hits;
    std::atomic<int> next{0};
    std::atomic<int> runs{0};

private:
    std::mutex idsLock;
    std::set<int32_t> ids;
};

// Holds every runner inside run() until released.
class BlockingTask : public PoolTask {
public:
    void run() override {
        // Counted before the loop, and nobody leaves the loop before the release. While released
        // is false, entered is thus the number of threads held here at this moment.
        entered.fetch_add(1);
        while (!released.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::atomic<int> entered{0};
    std::atomic<bool> released{false};
};

size_t queuedTasks(ThreadPool& pool) {
    // Workers change the queue under this same mutex, so even reading its size needs the lock.
    MutexLock lock(pool.mutex);
    return pool.queue.size();
}

// Polls, because workers lower the busy count in their own time, possibly after submitAndWait has
// returned to the caller.
bool becomesIdle(ThreadPool& pool) {
    return waitUntil([&] { return pool.busyCount() == 0; });
}

class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { pool().setThreadCount(0); }
    void TearDown() override {
        // A failed ASSERT leaves a test at once, so the failure counter and the processor count
        // override are cleared here too. This comes before the resize, which must not run under
        // them.
        gThreadCreateFailures = 0;
        cpuCountSetForTest(-1);
        finishWithin(60, "restoring the pool", [] { pool().setThreadCount(0); });
    }
    static ThreadPool& pool() { return ThreadPool::instance(); }
};

}  // namespace

TEST_F(ThreadPoolTest, EveryItemRunsExactlyOnceAtEverySize) {
    for (int n : {1, 2, 4, -1, 3}) {
        pool().setThreadCount(n);
        // A negative count asks for one worker per processor, but at least one.
        int expected = n < 0 ? std::max(cpuCount(), 1) : n;
        EXPECT_EQ(pool().threadCount(), expected);
        EXPECT_EQ(int(pool().workers.size()), expected);
        // Needed for the check on helpers below: with no free worker, submitAndWait would run the
        // task on this thread.
        ASSERT_TRUE(becomesIdle(pool()));
        std::set<int32_t> helpers;
        for (int rep = 0; rep < 30; ++rep) {
            ItemTask t(997);
            pool().submitAndWait(t);
            ASSERT_TRUE(t.eachItemOnce()) << "threads " << n << " rep " << rep;
            ASSERT_GE(t.runs.load(), 1);
            for (int32_t id : t.threads()) helpers.insert(id);
        }
        // Queued work runs on the workers, never on the waiting submitter.
        EXPECT_EQ(helpers.count(threadId()), 0u) << n;
        EXPECT_TRUE(becomesIdle(pool()));
        EXPECT_EQ(queuedTasks(pool()), 0u);
    }
}

TEST_F(ThreadPoolTest, ConcurrentSubmittersEachItemOnce) {
    pool().setThreadCount(4);
    ASSERT_TRUE(becomesIdle(pool()));
    std::atomic<int> failures{0};
    std::vector<std::thread> submitters;
    finishWithin(120, "concurrent submissions", [&] {
        for (int s = 0; s < 4; ++s)
            submitters.emplace_back([&] {
                for (int rep = 0; rep < 60; ++rep) {
                    // The task lives on the stack and is destroyed at the end of each round, so
                    // submitAndWait must not return while a worker is still using it. The changing
                    // sizes, 129 to 188 items, vary the timing.
                    ItemTask t(129 + rep);
                    pool().submitAndWait(t);
                    // Only the item counts are checked, not the threads: with four submitters
                    // competing for four workers, a submitter may find all of them busy and run
                    // its task itself.
                    if (!t.eachItemOnce()) failures.fetch_add(1);
                }
            });
        for (auto& th : submitters) th.join();
    });
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(ThreadPoolTest, WithoutWorkersTasksRunOnTheSubmitter) {
    EXPECT_EQ(pool().threadCount(), 0);
    EXPECT_TRUE(pool().workers.empty());
    EXPECT_EQ(pool().busyCount(), 0);
    ItemTask t(50);
    pool().submitAndWait(t);
    EXPECT_TRUE(t.eachItemOnce());
    EXPECT_EQ(t.runs.load(), 1);
    EXPECT_EQ(t.threads(), std::set<int32_t>{threadId()});
}

TEST_F(ThreadPoolTest, WhenEveryWorkerIsBusyTheSubmitterRunsTheTask) {
    pool().setThreadCount(4);
    ASSERT_TRUE(becomesIdle(pool()));
    BlockingTask blocker;
    // Needs a thread of its own, because the call does not return before the blocker is released.
    std::thread holder([&] { pool().submitAndWait(blocker); });
    ASSERT_TRUE(waitUntil([&] { return blocker.entered.load() == 4; }));  // every worker joined in
    EXPECT_EQ(pool().busyCount(), 4);
    ItemTask fifth(10);
    // Had this task been queued, the call would hang, since the workers are released only further
    // down.
    pool().submitAndWait(fifth);
    EXPECT_EQ(fifth.runs.load(), 1);
    EXPECT_EQ(fifth.threads(), std::set<int32_t>{threadId()});
    EXPECT_TRUE(fifth.eachItemOnce());
    blocker.released = true;
    holder.join();
    // Still 4 after the release: no worker that left the task entered it a second time.
    EXPECT_EQ(blocker.entered.load(), 4);
}

TEST_F(ThreadPoolTest, SetThreadCountVariants) {
    pool().setThreadCount(3);
    EXPECT_EQ(pool().threadCount(), 3);
    ASSERT_EQ(pool().workers.size(), 3u);
    // Keeps the pointers and not just the count, so that replacing the workers by three new ones
    // would be noticed.
    std::vector<WorkerThread*> before = pool().workers;
    {
        coretest::ScopedLogCapture log;
        pool().setThreadCount(3);  // the same count creates and stops nothing
        EXPECT_TRUE(log.records().empty());
    }
    EXPECT_EQ(pool().workers, before);

    pool().setThreadCount(-1);
    EXPECT_EQ(int(pool().workers.size()), std::max(cpuCount(), 1));
    EXPECT_EQ(pool().threadCount(), std::max(cpuCount(), 1));

    // A machine that reports no online processor still gets one worker.
    cpuCountSetForTest(0);
    // Confirms that the override is in force, so that the single worker below comes from the lower
    // bound and not from the real machine.
    EXPECT_EQ(cpuCount(), 0);
    pool().setThreadCount(-1);
    EXPECT_EQ(pool().workers.size(), 1u);
    EXPECT_EQ(pool().threadCount(), 1);
    cpuCountSetForTest(-1);

    finishWithin(60, "setThreadCount(0)", [&] { pool().setThreadCount(0); });
    EXPECT_TRUE(pool().workers.empty());
    EXPECT_EQ(pool().busyCount(), 0);
    EXPECT_EQ(pool().threadCount(), 0);
    ItemTask t(20);
    pool().submitAndWait(t);
    EXPECT_EQ(t.threads(), std::set<int32_t>{threadId()});
}

// Worker k is pinned to the k-th processor of the process's affinity mask
// (numbered from 1); a worker beyond the mask's count is not pinned.
TEST_F(ThreadPoolTest, WorkersArePinnedToTheirProcessors) {
    const std::vector<int> own = ownProcessors();
    // One worker more than the mask has processors, so that the last one covers the unpinned case.
    const int workers = int(own.size()) + 1;
    pool().setThreadCount(workers);
    ASSERT_EQ(int(pool().workers.size()), workers);
    // With a mask of processors 2 and 5, workers 1, 2 and 3 must report 3, 6 and -1: the ids are
    // stored one higher than the kernel counts them.
    for (int k = 1; k <= workers; ++k)
        EXPECT_EQ(pool().workers[size_t(k - 1)]->impl->processor, k <= int(own.size()) ? own[size_t(k - 1)] + 1 : -1)
            << k;

    // Worker 1 runs on processor 0 when this process may use it.
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    if (CPU_ISSET(0, &mine)) {
        ThreadImpl* impl = pool().workers[0]->impl;
        // Polled, because the new thread publishes its id and takes on its mask in its own time.
        // The test for tid != 0 comes first, since id 0 would make sched_getaffinity report on the
        // calling thread instead.
        bool pinned = waitUntil([&] {
            int32_t tid = impl->tid.load();
            cpu_set_t set;
            CPU_ZERO(&set);
            return tid != 0 && sched_getaffinity(tid, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1 &&
                   CPU_ISSET(0, &set);
        });
        EXPECT_TRUE(pinned);
    }
}

TEST_F(ThreadPoolTest, TasksStartInSubmissionOrder) {
    // No workers: a helper thread takes one worker step over two queued tasks.
    std::mutex lock;
    std::vector<int> order;
    struct Recorder : PoolTask {
        Recorder(int id, std::mutex& l, std::vector<int>& o) : id(id), lock(l), order(o) {}
        void run() override {
            std::lock_guard<std::mutex> g(lock);
            order.push_back(id);
        }
        int id;
        std::mutex& lock;
        std::vector<int>& order;
    };
    Recorder first(1, lock, order), second(2, lock, order);
    // Joining each pushing thread before the next one starts fixes the order 1, 2 in the queue.
    // Without workers nothing takes the tasks out, so both are still there at the check below.
    std::thread([&] { pool().push(&first); }).join();
    std::thread([&] { pool().push(&second); }).join();
    EXPECT_EQ(queuedTasks(pool()), 2u);
    std::atomic<bool> stepped{false};
    std::thread worker([&] {
        pool().runOne();
        stepped = true;
    });
    // Both waits end only if the single runOne() call works through both tasks.
    finishWithin(60, "queued tasks", [&] {
        PoolTask::wait(first);
        PoolTask::wait(second);
    });
    // With the queue empty, the helper may be waiting on workAvailable inside runOne(). The
    // broadcast is repeated with each poll because one sent before the helper starts to wait would
    // be lost.
    EXPECT_TRUE(waitUntil([&] {
        Condition::broadcast(pool().workAvailable);
        return stepped.load();
    }));
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(queuedTasks(pool()), 0u);
    EXPECT_EQ(pool().busyCount(), 0);
}

TEST_F(ThreadPoolTest, RunnerLimitOneAdmitsOneWorker) {
    pool().setThreadCount(4);
    ASSERT_TRUE(becomesIdle(pool()));
    struct Limited : PoolTask {
        void run() override {
            int now = active.fetch_add(1) + 1;
            int seen = maxActive.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once the stored value is at least now or the exchange has succeeded.
            while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
            }
            entered.fetch_add(1);
            // Holds the task open long enough for the other three idle workers to join, should the
            // limit not be kept.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            active.fetch_sub(1);
        }
        std::atomic<int> active{0}, maxActive{0}, entered{0};
    };
    for (int rep = 0; rep < 5; ++rep) {
        Limited t;
        // Set before the submission, as workers may look at the task as soon as it is queued.
        t.runnerLimit = 1;
        pool().submitAndWait(t);
        EXPECT_EQ(t.maxActive.load(), 1);
        EXPECT_EQ(t.entered.load(), 1);
        ASSERT_TRUE(becomesIdle(pool()));
        EXPECT_EQ(queuedTasks(pool()), 0u);
    }
}

namespace {

// Workers from..1 are held inside a blocking task while another task waits in
// the queue; then stopping the pool (shrinking to `to` workers, or shutting it
// down) must run the queued task instead of dropping it.
void stopWithQueuedTask(ThreadPool& pool, int from, int to, bool shutdown) {
    pool.setThreadCount(from);
    ASSERT_TRUE(becomesIdle(pool));
    BlockingTask blocker;
    std::thread holder([&] { pool.submitAndWait(blocker); });
    ASSERT_TRUE(waitUntil([&] { return blocker.entered.load() == from; }));

    ItemTask queued(300);
    std::atomic<bool> queuedDone{false};
    std::thread submitter([&] {
        // Uses push and not submitAndWait, because with every worker held the latter would run the
        // task on this thread and leave nothing in the queue.
        pool.push(&queued);
        PoolTask::wait(queued);
        queuedDone = true;
    });
    // The two are the blocker, which stays queued while its runners are inside it, and the new
    // task.
    ASSERT_TRUE(waitUntil([&] { return queuedTasks(pool) == 2; }));
    // Let the workers go only once the queued task is finished: the stop path
    // must not depend on them for it.
    std::thread releaser([&] {
        // The workers cannot end before the queued task is done, and no worker is free to run it.
        // A stop that merely waited for its workers would therefore hang until the time limit.
        waitUntil([&] { return queuedDone.load(); });
        blocker.released = true;
    });
    finishWithin(60, "stopping with a queued task", [&] {
        if (shutdown)
            pool.shutdown();
        else
            pool.setThreadCount(to);
        submitter.join();
        releaser.join();
        holder.join();
    });
    EXPECT_TRUE(queuedDone.load());
    EXPECT_EQ(queued.runs.load(), 1);
    EXPECT_TRUE(queued.eachItemOnce());
    // This relies on finishWithin calling its function on the current thread, so that the stopping
    // thread and this one are the same.
    EXPECT_EQ(queued.threads(), std::set<int32_t>{threadId()});  // run by the stopping thread
    EXPECT_EQ(int(pool.workers.size()), to);
    EXPECT_EQ(pool.threadCount(), to);
    EXPECT_EQ(queuedTasks(pool), 0u);
    EXPECT_TRUE(becomesIdle(pool));
}

}  // namespace

TEST_F(ThreadPoolTest, ShrinkToNoneWithAQueuedTaskCompletesIt) { stopWithQueuedTask(pool(), 2, 0, false); }
// Two workers survive this shrink, but they are held by the blocker as well, so the stopping
// thread still has to run the queued task.
TEST_F(ThreadPoolTest, ShrinkWithAQueuedTaskCompletesIt) { stopWithQueuedTask(pool(), 4, 2, false); }
TEST_F(ThreadPoolTest, ShutdownWithAQueuedTaskCompletesIt) {
    stopWithQueuedTask(pool(), 3, 0, true);
    EXPECT_EQ(pool().busyCount(), 0);
    pool().setThreadCount(2);  // usable again afterwards
    ItemTask t(100);
    pool().submitAndWait(t);
    EXPECT_TRUE(t.eachItemOnce());
}

TEST_F(ThreadPoolTest, WorkerStartFailureIsUndone) {
    pool().setThreadCount(2);
    ASSERT_TRUE(becomesIdle(pool()));
    {
        coretest::ScopedLogCapture log;
        // Makes one thread creation fail; the check for 0 below shows that the failure was used up
        // by this resize.
        gThreadCreateFailures = 1;
        pool().setThreadCount(4);
        EXPECT_EQ(gThreadCreateFailures, 0);
        std::vector<std::string> texts = log.texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Thread was created with res = 11\n"), texts.end());
    }
    // Growing from 2 to 4 with one failure ends at 2 and not 3, so the pool does not go on to the
    // next worker after a failed start.
    EXPECT_EQ(pool().workers.size(), 2u);
    EXPECT_EQ(pool().threadCount(), 2);
    EXPECT_TRUE(becomesIdle(pool()));  // the failed worker does not stay busy
    for (int rep = 0; rep < 10; ++rep) {
        ItemTask t(500);
        finishWithin(60, "a task after a failed start", [&] { pool().submitAndWait(t); });
        EXPECT_TRUE(t.eachItemOnce());
    }
    finishWithin(60, "shrinking after a failed start", [&] { pool().setThreadCount(0); });
    EXPECT_TRUE(pool().workers.empty());
    EXPECT_EQ(pool().busyCount(), 0);

    // When not a single worker starts, tasks run on the submitter.
    gThreadCreateFailures = 1;
    pool().setThreadCount(3);
    // Three workers were asked for and only one creation was set to fail, yet none exists: the
    // first failure ends the growth.
    EXPECT_TRUE(pool().workers.empty());
    EXPECT_EQ(pool().threadCount(), 0);
    ItemTask t(40);
    finishWithin(60, "a task without started workers", [&] { pool().submitAndWait(t); });
    EXPECT_EQ(t.threads(), std::set<int32_t>{threadId()});
    // A later request tries again.
    pool().setThreadCount(3);
    // The single failure was consumed by the previous request, so the same count now succeeds.
    EXPECT_EQ(pool().workers.size(), 3u);
    finishWithin(60, "shutdown after a failed start", [&] { pool().shutdown(); });
    EXPECT_TRUE(pool().workers.empty());
    EXPECT_EQ(pool().busyCount(), 0);
}

TEST_F(ThreadPoolTest, ResizingWhileTasksAreSubmitted) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, done{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < 3; ++s)
        submitters.emplace_back([&, s] {
            for (int rep = 0; !stop.load(); ++rep) {
                // Sizes run from 64 to 263 and differ between submitters: rep 30 of submitter 1
                // gives 64 + 211 % 200 = 75 items.
                ItemTask t(64 + (rep * 7 + s) % 200);
                pool().submitAndWait(t);
                if (!t.eachItemOnce()) failures.fetch_add(1);
                done.fetch_add(1);
            }
        });
    finishWithin(120, "resizing under load", [&] {
        // The steps include growing from none, shrinking to none and partial changes in both
        // directions, so submissions meet the pool in each of these transitions.
        const int sizes[] = {3, 0, 5, 1, -1, 2, 0, 4, 1, 0, 2};
        for (int round = 0; round < 3; ++round)
            for (int n : sizes) {
                pool().setThreadCount(n);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        // Must precede the joins, since the submitters loop until they see it.
        stop = true;
        for (auto& th : submitters) th.join();
    });
    EXPECT_EQ(failures.load(), 0);
    // Guards against an empty success in which no submitter completed a task.
    EXPECT_GT(done.load(), 0);
}

namespace {

class NamedThread : public Thread {
public:
    bool run() override {
        // Staying in the loop after noting the id keeps the thread alive until the release, so
        // that the test can rename a running thread.
        ran = threadId();
        while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        return true;
    }
    std::atomic<int32_t> ran{0};
    std::atomic<bool> release{false};
};

}  // namespace

TEST(Thread, StartNameAndJoin) {
    coretest::ScopedLogCapture log;
    NamedThread t;
    // A null name is refused without a message: the exact list compared at the end has no line for
    // it.
    EXPECT_FALSE(t.setName(nullptr));
    ASSERT_TRUE(t.start());
    EXPECT_TRUE(t.setName("quel-test"));
    t.release = true;
    EXPECT_TRUE(t.join());
    // Read after the join, so the thread has certainly stored its id by now. The next line shows
    // that run() did not execute on the caller.
    EXPECT_NE(t.ran.load(), 0);
    EXPECT_NE(t.ran.load(), threadId());
    EXPECT_EQ(t.stop, 1);
    std::vector<std::string> texts = log.texts();
    const std::vector<std::string> expected = {
        "Thread was created with res = 0\n",
        "Thread renaming to quel-test successful.\n",
        "Thread join was started\n",
        "Thread join was finished with 0 result\n",
    };
    EXPECT_EQ(texts, expected);
}

// A process confined to some processors (taskset, or the cores a phone's
// system gives it) keeps its workers there: worker k is pinned to the k-th
// processor of the mask, not to processor k - 1 of the machine, and a worker
// beyond the mask's processors is not pinned at all.
TEST_F(ThreadPoolTest, WorkersStayOnTheProcessorsOfTheAffinityMask) {
    // Kept for restoring the mask at the end, as the narrowing below applies to the thread that
    // runs the tests.
    const std::vector<int> all = ownProcessors();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(ThreadImpl::allowedProcessorCount(), int32_t(all.size()));
    // The last two processors (one on a machine of one), so that processor 0
    // lies outside the mask wherever there are three or more.
    const std::vector<int> given(all.end() - std::min<ptrdiff_t>(2, ptrdiff_t(all.size())), all.end());
    // On a machine with processors 0 to 7 the mask becomes 6 and 7, so allowedProcessor gives 7
    // for worker 1, 8 for worker 2 and -1 for worker 3.
    ASSERT_TRUE(restrictTo(given));
    EXPECT_EQ(ThreadImpl::allowedProcessorCount(), int32_t(given.size()));
    for (size_t k = 0; k < given.size(); ++k) EXPECT_EQ(ThreadImpl::allowedProcessor(int32_t(k + 1)), given[k] + 1);
    EXPECT_EQ(ThreadImpl::allowedProcessor(int32_t(given.size() + 1)), -1);
    // Workers are numbered from 1, so 0 is out of range just like a number past the end.
    EXPECT_EQ(ThreadImpl::allowedProcessor(0), -1);

    // The additional worker is not pinned. Only the mask inherited from this thread keeps it on
    // the given processors, which is why the mask is narrowed before the workers are created.
    pool().setThreadCount(int(given.size()) + 1);
    ASSERT_TRUE(becomesIdle(pool()));
    std::mutex lock;
    std::set<int> seen;
    std::set<int32_t> threads;
    qor::parallelFor(2000, qor::kEveryFreeWorker, [&](qor::WorkItems& items) {
        for (size_t i; items.next(i);) {
            // Stretches the loop so that one quick thread cannot take all 2000 items before others
            // join in.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            const int cpu = sched_getcpu();  // -1 where the system cannot tell (an emulator)
            std::lock_guard<std::mutex> hold(lock);
            if (cpu >= 0) seen.insert(cpu);
            threads.insert(threadId());
        }
    });
    // The loop ran on the workers, not only on this thread.
    EXPECT_GT(threads.size(), 1u);
    // Ends the workers created under the narrow mask before the full one returns, so that later
    // workers start from the full mask.
    pool().setThreadCount(0);
    ASSERT_TRUE(restrictTo(all));
    for (int cpu : seen) EXPECT_TRUE(std::find(given.begin(), given.end(), cpu) != given.end()) << cpu;
}
