#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core_test_util.h"
#include "qor/ThreadPool.h"

namespace {

using coretest::finishWithin;
using coretest::waitUntil;

int32_t threadId() { return int32_t(syscall(SYS_gettid)); }

// One loop's record: how often each index ran, the runner calls, the threads
// that made them and the most runners inside at once.
struct LoopRecord {
    explicit LoopRecord(size_t n) : count(n), hits(new std::atomic<int>[n ? n : 1]) {
        for (size_t i = 0; i < n; ++i) hits[i].store(0);
    }
    void operator()(qor::WorkItems& items) {
        calls.fetch_add(1);
        const int now = active.fetch_add(1) + 1;
        int seen = maxActive.load();
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> lock(idsLock);
            ids.insert(threadId());
        }
        EXPECT_EQ(items.count(), count);
        for (size_t i; items.next(i);) {
            EXPECT_LT(i, count);
            if (i < count) hits[i].fetch_add(1);
        }
        active.fetch_sub(1);
    }
    bool eachIndexOnce() const {
        for (size_t i = 0; i < count; ++i)
            if (hits[i].load() != 1) return false;
        return true;
    }

    const size_t count;
    std::unique_ptr<std::atomic<int>[]> hits;
    std::atomic<int> calls{0}, active{0}, maxActive{0};
    std::mutex idsLock;
    std::set<int32_t> ids;
};

class ParallelForTest : public ::testing::Test {
protected:
    void SetUp() override { ThreadPool::instance().setThreadCount(0); }
    void TearDown() override {
        finishWithin(60, "restoring the pool", [] { ThreadPool::instance().setThreadCount(0); });
    }
};

}  // namespace

TEST_F(ParallelForTest, EveryIndexRunsExactlyOnce) {
    const int pools[] = {0, 1, 2, 8};
    const size_t counts[] = {0, 1, 2, 7, 129, 1000};
    const int32_t limits[] = {qor::kEveryFreeWorker, 0, 1, 2, 3, 16};
    for (int workers : pools) {
        ThreadPool::instance().setThreadCount(workers);
        for (size_t count : counts)
            for (int32_t limit : limits)
                for (int rep = 0; rep < 3; ++rep) {
                    LoopRecord record(count);
                    qor::parallelFor(count, limit, record);
                    const std::string where = "pool " + std::to_string(workers) + " count " +
                                              std::to_string(count) + " limit " + std::to_string(limit);
                    ASSERT_TRUE(record.eachIndexOnce()) << where;
                    EXPECT_EQ(record.active.load(), 0) << where;  // every runner had left
                    if (count == 0) {
                        EXPECT_EQ(record.calls.load(), 0) << where;
                        continue;
                    }
                    ASSERT_GE(record.calls.load(), 1) << where;
                    if (workers < 2 || (limit != qor::kEveryFreeWorker && limit < 2)) {
                        // On the caller, once.
                        EXPECT_EQ(record.calls.load(), 1) << where;
                        EXPECT_EQ(record.ids, std::set<int32_t>{threadId()}) << where;
                    } else {
                        EXPECT_LE(record.maxActive.load(), limit == qor::kEveryFreeWorker ? workers : limit)
                            << where;
                    }
                }
    }
}

// With a limit of two and idle workers, two runners work at once: each index
// below 2 waits until the other runner is inside too.
TEST_F(ParallelForTest, RunnersWorkAtTheSameTime) {
    ThreadPool::instance().setThreadCount(8);
    ASSERT_TRUE(waitUntil([] { return ThreadPool::instance().busyCount() == 0; }));
    std::atomic<int> inside{0};
    std::atomic<bool> bothSeen{true};
    std::atomic<int> runs{0};
    qor::parallelFor(64, 2, [&](qor::WorkItems& items) {
        inside.fetch_add(1);
        for (size_t i; items.next(i);) {
            runs.fetch_add(1);
            if (i < 2 && !waitUntil([&] { return inside.load() >= 2; })) bothSeen = false;
        }
    });
    EXPECT_TRUE(bothSeen.load());
    EXPECT_EQ(runs.load(), 64);
}

// The caller is one of a loop's runners: with a limit of two it works beside
// one worker (each index below 2 waits until both are inside). Loops of one
// item end on the caller, mostly before a woken worker arrives; the task then
// leaves the queue and no late worker enters it.
TEST_F(ParallelForTest, TheCallerWorksBesideTheWorkers) {
    ThreadPool::instance().setThreadCount(8);
    ASSERT_TRUE(waitUntil([] { return ThreadPool::instance().busyCount() == 0; }));
    std::vector<std::atomic<int>> hits(64);
    std::atomic<int> inside{0};
    std::atomic<bool> bothSeen{true};
    std::mutex idsLock;
    std::set<int32_t> ids;
    qor::parallelFor(hits.size(), 2, [&](qor::WorkItems& items) {
        inside.fetch_add(1);
        {
            std::lock_guard<std::mutex> lock(idsLock);
            ids.insert(threadId());
        }
        for (size_t i; items.next(i);) {
            hits[i].fetch_add(1);
            if (i < 2 && !waitUntil([&] { return inside.load() >= 2; })) bothSeen = false;
        }
    });
    EXPECT_TRUE(bothSeen.load());
    for (const std::atomic<int>& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_EQ(inside.load(), 2);  // no third runner
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids.count(threadId()), 1u);

    finishWithin(60, "one-item loops", [] {
        for (int rep = 0; rep < 2000; ++rep) {
            LoopRecord one(1);
            qor::parallelFor(1, 8, one);
            ASSERT_TRUE(one.eachIndexOnce()) << rep;
            ASSERT_EQ(one.active.load(), 0) << rep;
        }
    });
    EXPECT_TRUE(waitUntil([] { return ThreadPool::instance().busyCount() == 0; }));
}

// A loop started from inside a runner of another loop: every pair of indices
// runs once, whether the inner loop finds idle workers or runs on its caller.
TEST_F(ParallelForTest, NestedLoopsRunEveryPairOnce) {
    for (int workers : {0, 1, 2, 8}) {
        ThreadPool::instance().setThreadCount(workers);
        constexpr size_t kOuter = 12, kInner = 97;
        for (int32_t outerLimit : {qor::kEveryFreeWorker, 2}) {
            std::vector<std::unique_ptr<LoopRecord>> inner;
            for (size_t o = 0; o < kOuter; ++o) inner.emplace_back(new LoopRecord(kInner));
            LoopRecord outer(kOuter);
            finishWithin(60, "nested loops", [&] {
                qor::parallelFor(kOuter, outerLimit, [&](qor::WorkItems& items) {
                    for (size_t o; items.next(o);) {
                        outer.hits[o].fetch_add(1);
                        qor::parallelFor(kInner, qor::kEveryFreeWorker, *inner[o]);
                    }
                });
            });
            EXPECT_TRUE(outer.eachIndexOnce()) << workers;
            for (size_t o = 0; o < kOuter; ++o) EXPECT_TRUE(inner[o]->eachIndexOnce()) << workers << " outer " << o;
        }
    }
}

TEST(WorkItems, HandsOutEachIndexOnceThenNothing) {
    qor::WorkItems items(3);
    EXPECT_EQ(items.count(), 3u);
    EXPECT_EQ(items.taken(), 0u);
    std::vector<size_t> got;
    for (size_t i; items.next(i);) got.push_back(i);
    EXPECT_EQ(got, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(items.taken(), 3u);
    size_t untouched = 77;
    EXPECT_FALSE(items.next(untouched));
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(items.taken(), 3u);

    qor::WorkItems none(0);
    EXPECT_FALSE(none.next(untouched));
    EXPECT_EQ(none.taken(), 0u);
}
