/*
 * Checks the recursive Mutex, its scoped MutexLock, the Condition that waits with it, and the
 * atomic reference counts. Mutex and Condition are handles that need create before use and destroy
 * afterwards. The threaded tests change shared state under the mutex and let waiters recheck it in
 * a loop, so a missed or spurious wake-up does no harm.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "core_test_util.h"
#include "qor/Mutex.h"

TEST(Mutex, NullHandlesAreIgnored) {
    Mutex m;
    Condition c;
    Mutex::destroy(m);
    Condition::destroy(c);
    EXPECT_EQ(m.impl, nullptr);
    EXPECT_EQ(c.impl, nullptr);
    // Waiting with a mutex that was never created returns at once.
    ASSERT_EQ(Condition::create(c), 0);
    // The condition exists here but the mutex does not; false tells the caller that no wait took
    // place.
    EXPECT_FALSE(Condition::wait(c, m));
    Condition::destroy(c);
}

TEST(Mutex, RecursiveLockingAndExclusion) {
    Mutex m;
    ASSERT_EQ(Mutex::create(m), 0);
    ASSERT_NE(m.impl, nullptr);
    EXPECT_EQ(Mutex::lock(m), 0);
    EXPECT_EQ(Mutex::lock(m), 0);  // the same thread again: no deadlock
    std::atomic<bool> otherGotIt{false};
    // This thread blocks in lock until the main thread has undone both of its locks.
    std::thread other([&] {
        Mutex::lock(m);
        otherGotIt = true;
        Mutex::unlock(m);
    });
    EXPECT_EQ(Mutex::unlock(m), 0);
    // The pause gives the other thread time to get in, should one unlock wrongly release both
    // levels.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherGotIt.load());  // still held once
    EXPECT_EQ(Mutex::unlock(m), 0);
    other.join();
    EXPECT_TRUE(otherGotIt.load());

    // A plain counter changed only under the mutex ends exact.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                MutexLock lock(m);
                // The second lock on the same thread relies on recursion. Both are undone at the
                // end of each pass, the inner one first.
                MutexLock again(m);
                ++counter;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 6 * 20000);
    Mutex::destroy(m);
}

TEST(Condition, SignalAndBroadcastWakeWaiters) {
    Mutex m;
    Condition c;
    ASSERT_EQ(Mutex::create(m), 0);
    ASSERT_EQ(Condition::create(c), 0);
    // Both variables are read and written only while m is held.
    int ready = 0, woken = 0;
    constexpr int kWaiters = 4;
    std::vector<std::thread> waiters;
    for (int t = 0; t < kWaiters; ++t)
        waiters.emplace_back([&] {
            MutexLock lock(m);
            while (ready == 0) EXPECT_TRUE(Condition::wait(c, m));
            // wait returns with m held again, so this increment is protected.
            ++woken;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        // Changing ready under the mutex keeps the change from falling between a waiter's check
        // and its wait.
        MutexLock lock(m);
        ready = 1;
    }
    EXPECT_TRUE(Condition::broadcast(c));
    // Late waiters that missed the broadcast still see the state change.
    bool allWoken = coretest::waitUntil([&] {
        // The signal is repeated on each poll, while woken is read under the lock.
        Condition::signal(c);
        MutexLock lock(m);
        return woken == kWaiters;
    });
    EXPECT_TRUE(allWoken);
    for (auto& th : waiters) th.join();

    // One signal for one waiter (ping-pong).
    int turn = 0;
    std::thread ponger([&] {
        for (int i = 0; i < 200; ++i) {
            MutexLock lock(m);
            while (turn != 1) Condition::wait(c, m);
            turn = 0;
            Condition::signal(c);
        }
    });
    for (int i = 0; i < 200; ++i) {
        // The lock is held for the whole round; wait gives it up, which is how the other thread
        // gets its turn.
        MutexLock lock(m);
        turn = 1;
        EXPECT_TRUE(Condition::signal(c));
        while (turn != 0) Condition::wait(c, m);
    }
    ponger.join();
    Condition::destroy(c);
    Mutex::destroy(m);
}

TEST(ReferenceCounts, OnlyTheLastReleaseReportsTheLastHolder) {
    RefCount count{0};
    retainReference(count);
    retainReference(count);
    EXPECT_EQ(referenceCount(count), 2u);
    // The count goes from 2 to 1, so a holder remains. Only the step from 1 to 0 returns true.
    EXPECT_FALSE(releaseReference(count));
    EXPECT_EQ(referenceCount(count), 1u);
    retainReference(count);
    EXPECT_FALSE(releaseReference(count));
    EXPECT_TRUE(releaseReference(count));
    EXPECT_EQ(referenceCount(count), 0u);
}

TEST(ReferenceCounts, ConcurrentChangesAreNotLost) {
    RefCount count{0};
    std::atomic<int> lastReleases{0};
    constexpr int kThreads = 8, kEach = 50000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) retainReference(count);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(referenceCount(count), uint32_t(kThreads * kEach));
    // The joined thread objects must go first, because joining them again in the loop below would
    // throw.
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                if (releaseReference(count)) ++lastReleases;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(referenceCount(count), 0u);
    EXPECT_EQ(lastReleases.load(), 1);  // exactly one thread saw the last reference go
}
