// Wall-clock milliseconds, sleeping, a stopwatch and the local date as text.
#pragma once

#include <cstdint>

int64_t mtime();
void sleepMs(uint32_t ms);

class Stopwatch {
public:
    Stopwatch() { restart(); }
    virtual ~Stopwatch() {}
    void restart();
    int64_t startMs() const;
    int64_t elapsedMs() const;

    int64_t startSec = 0;
    int64_t startUsec = 0;
};

// Writes "%d.%m.%Y %H:%M:%S" of the local time into an 80-byte buffer; empty
// when the local time cannot be had. Returns buffer.
char* dateTimeString(char* buffer);

// Test hooks: replace the wall clock (null restores gettimeofday) and read the
// number of clock failures mtime has seen.
struct timeval;
void timeSetClockForTest(int (*clock)(struct timeval*));
int64_t timeFailureCount();
