/*
 * Exercises the thread pool, the logger with its Android sink, and the growing vector in one short
 * run each, using the real singletons of pool and logger.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "qor/Logger.h"
#include "qor/ThreadPool.h"
#include "qor/containers.h"
#include "host_log.h"

namespace {

struct CountTask : PoolTask {
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    int items = 1000;
    void run() override {
        // Runners share next, and each fetch_add hands out an index once. Extra runners draw 1000
        // or more and leave, so done ends at exactly 1000.
        for (int i; (i = next.fetch_add(1)) < items;) done.fetch_add(1);
    }
};

}  // namespace

TEST(CoreSmoke, PoolRunsEveryItemOnceAtEachSize) {
    ThreadPool& pool = ThreadPool::instance();
    for (int n : {0, 1, 4, -1, 2}) {
        pool.setThreadCount(n);
        for (int rep = 0; rep < 20; ++rep) {
            CountTask t;
            pool.submitAndWait(t);
            EXPECT_EQ(t.done.load(), t.items);
        }
    }
}

TEST(CoreSmoke, LogReachesAndroidSinkWithTag) {
    AndroidLogSink sink;
    Logger::instance().setSourcePrefix(false);
    hostlog::startCapture();
    logPrint("INFO", currentLogger(), "x.cpp", 1, "f", "hello %d\n", 5);
    logPrint("WARN", currentLogger(), "x.cpp", 1, "f", "dropped\n");
    auto recs = hostlog::stopCapture();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].tag, "[barcode]");
    EXPECT_EQ(recs[0].text, "hello 5\n");
    EXPECT_EQ(recs[0].priority, 4);
}

TEST(CoreSmoke, VectorGrowsExactly) {
    qor::vector<float> v;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(v.push_back(float(i)));
    // Five single pushes must leave room for five, so growing does not reserve spare elements.
    EXPECT_EQ(v.capacity, 5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data) % 64, 0u);
}
