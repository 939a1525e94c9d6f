/*
 * Checks millisecond time, the stopwatch, failure reports and date text, first against a fake
 * clock and then against the real one. The fixture installs FakeClock's reader as the time source,
 * and a test moves time by setting its static fields between calls. The failure count outlives a
 * test, so the failure tests start from its current value, not from zero.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "qor/Time.h"

namespace {

// A clock that stands still at a chosen time, or fails with EIO.
struct FakeClock {
    // Static because the clock hook takes a plain function pointer, which carries no object.
    static long sec, usec;
    static bool fail;
    static int read(struct timeval* tv) {
        if (fail) {
            errno = EIO;
            return -1;
        }
        tv->tv_sec = sec;
        tv->tv_usec = usec;
        return 0;
    }
    static void at(long s, long us) {
        sec = s;
        usec = us;
        fail = false;
    }
};
long FakeClock::sec = 0;
long FakeClock::usec = 0;
bool FakeClock::fail = false;

// SetUp leaves FakeClock's fields as the last test left them, so a test calls at() or sets fail
// before it reads the time. TearDown runs even after a failed ASSERT.
class TimeWithFakeClock : public ::testing::Test {
protected:
    void SetUp() override { timeSetClockForTest(&FakeClock::read); }
    void TearDown() override { timeSetClockForTest(nullptr); }
};

}  // namespace

TEST_F(TimeWithFakeClock, MtimeRoundsMicrosecondsToTheNearestMillisecond) {
    struct Case {
        long sec, usec;
        int64_t ms;
    } cases[] = {
        {0, 1499, 1}, {0, 1500, 2}, {2, 0, 2000}, {0, 499, 0}, {0, 500, 1},
        {0, 999999, 1000}, {1700000000, 999500, 1700000001000LL},
    };
    for (const Case& c : cases) {
        FakeClock::at(c.sec, c.usec);
        EXPECT_EQ(mtime(), c.ms) << c.sec << " s " << c.usec << " us";
    }
}

TEST_F(TimeWithFakeClock, Stopwatch) {
    FakeClock::at(1, 900000);
    Stopwatch w;
    FakeClock::at(2, 100000);
    EXPECT_EQ(w.elapsedMs(), 200);
    // Rounding both readings to milliseconds first would give 1901 - 1900 = 1.
    FakeClock::at(1, 900999);
    EXPECT_EQ(w.elapsedMs(), 0);  // 999 us truncate toward zero
    FakeClock::at(1, 899001);
    EXPECT_EQ(w.elapsedMs(), 0);  // -999 us as well
    FakeClock::at(1, 898000);
    EXPECT_EQ(w.elapsedMs(), -2);

    FakeClock::at(3, 999999);
    w.restart();
    // 3,999,999 us is cut to 3999 here, where mtime() would round to 4000.
    EXPECT_EQ(w.startMs(), 3999);
    FakeClock::at(13, 999999);
    EXPECT_EQ(w.elapsedMs(), 10000);
}

TEST_F(TimeWithFakeClock, ClockFailuresAreReportedAtARateLimit) {
    coretest::ScopedLogCapture log;
    FakeClock::fail = true;
    const int64_t base = timeFailureCount();
    // Run up to ten failures past the next multiple of 5,000,000.
    const int64_t end = (base / 5000000 + 1) * 5000000 + 10;
    std::vector<std::string> expected;
    for (int64_t n = base + 1; n <= end; ++n) {
        // ASSERT leaves at the first mismatch, where EXPECT could print millions of them.
        ASSERT_EQ(mtime(), 0);
        if (n % 5000000 <= 9) expected.push_back("gettimeofday() failure (errno=5, err_cnt=" + std::to_string(n) + ").\n");
    }
    // Each logged failure gives one record: its own time stamp, taken from the
    // failing clock, neither counts nor reports again.
    EXPECT_EQ(timeFailureCount(), end);
    EXPECT_EQ(log.texts(), expected);
    for (const auto& r : log.records()) EXPECT_EQ(r.priority, 6);
    if (base == 0) {
        // Failures 1 to 9 logged, 10 not, 5,000,000 to 5,000,009 again.
        ASSERT_EQ(expected.size(), 19u);
        EXPECT_NE(expected[8].find("err_cnt=9)"), std::string::npos);
        EXPECT_NE(expected[9].find("err_cnt=5000000)"), std::string::npos);
    }
    FakeClock::at(5, 0);
    EXPECT_EQ(mtime(), 5000);
}

TEST_F(TimeWithFakeClock, FailureReportCarriesItsSourceLocation) {
    coretest::ScopedLogCapture log(true);
    FakeClock::fail = true;
    int64_t n = timeFailureCount();
    // Move to a count that is logged.
    while ((n + 1) % 5000000 > 9) {
        mtime();
        ++n;
    }
    mtime();
    auto texts = log.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Time(41): mtime: gettimeofday() failure (errno=5, err_cnt=" + std::to_string(n + 1) + ").\n");
}

TEST(Time, RealClockSleepAndDate) {
    Stopwatch w;
    int64_t before = mtime();
    sleepMs(0);
    sleepMs(15);
    EXPECT_GE(w.elapsedMs(), 14);
    EXPECT_GE(mtime() - before, 14);

    char buffer[80];
    // With a non-zero fill, the length of 19 below depends on dateTimeString() writing its own
    // terminator.
    std::memset(buffer, 'x', sizeof buffer);
    time_t start = time(nullptr);
    EXPECT_EQ(dateTimeString(buffer), buffer);
    time_t stop = time(nullptr);
    std::string text = buffer;
    ASSERT_EQ(text.size(), 19u) << text;
    struct tm parsed;
    std::memset(&parsed, 0, sizeof parsed);
    const char* rest = strptime(buffer, "%d.%m.%Y %H:%M:%S", &parsed);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(*rest, '\0');
    EXPECT_EQ(text[2], '.');
    EXPECT_EQ(text[5], '.');
    EXPECT_EQ(text[10], ' ');
    // -1 lets mktime() work out daylight saving itself; the 0 from memset would claim standard
    // time and could shift the result by an hour.
    parsed.tm_isdst = -1;
    time_t shown = mktime(&parsed);
    EXPECT_GE(shown, start - 1);
    EXPECT_LE(shown, stop + 1);
}
