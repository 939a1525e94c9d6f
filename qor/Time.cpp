#include "qor/Time.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "qor/Logger.h"

namespace {

std::atomic<int64_t> gMtimeFailures{0};  // any thread may read the clock

// Test hook for a failing clock (see timeSetClockForTest).
int (*gClock)(struct timeval*) = nullptr;

int readClock(struct timeval* tv) {
    if (gClock) return gClock(tv);
    return gettimeofday(tv, nullptr);
}

}  // namespace

void timeSetClockForTest(int (*clock)(struct timeval*)) { gClock = clock; }
int64_t timeFailureCount() { return gMtimeFailures.load(); }

int64_t mtime() {
    // Set while this thread reports a clock failure: the report's own time stamp
    // comes from mtime, and a clock that fails again must not report (and so
    // recurse) once more.
    static thread_local bool reporting = false;
    struct timeval tv;
    if (readClock(&tv) != 0) {
        if (reporting) return 0;
        int err = errno;
        const int64_t failures = ++gMtimeFailures;
        if (failures % 5000000 <= 9) {
            reporting = true;
            logPrint("ERROR", currentLogger(), "Time", 41, "mtime", "gettimeofday() failure (errno=%d, err_cnt=%lld).\n",
                     err, static_cast<long long>(failures));
            reporting = false;
        }
        return 0;
    }
    return int64_t(tv.tv_sec) * 1000 + (int64_t(tv.tv_usec) + 500) / 1000;
}

void sleepMs(uint32_t ms) {
    if (ms == 0) return;
    if (ms > 4294967u) ms = 4294967u;
    usleep(useconds_t(ms) * 1000u);
}

void Stopwatch::restart() {
    struct timeval tv = {0, 0};
    readClock(&tv);
    startSec = tv.tv_sec;
    startUsec = tv.tv_usec;
}

int64_t Stopwatch::startMs() const { return startSec * 1000 + startUsec / 1000; }

int64_t Stopwatch::elapsedMs() const {
    struct timeval tv = {0, 0};
    readClock(&tv);
    return (int64_t(tv.tv_sec) - startSec) * 1000 + (int64_t(tv.tv_usec) - startUsec) / 1000;
}

char* dateTimeString(char* buffer) {
    if (!buffer) return buffer;
    buffer[0] = '\0';
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return buffer;
    if (strftime(buffer, 80, "%d.%m.%Y %H:%M:%S", &local) == 0) buffer[0] = '\0';
    return buffer;
}
