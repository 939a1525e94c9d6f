// Helpers shared by the core-service tests: capturing what reaches the Android
// log, waiting with a time limit, and a watchdog for calls that must not hang.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host_log.h"
#include "qor/Logger.h"

namespace coretest {

// For its lifetime the logger has exactly one sink, an Android sink whose
// records are captured; the source prefix is switched as asked. The previous
// sinks, prefix flag and tag come back afterwards.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(bool sourcePrefix = false) {
        Logger& logger = Logger::instance();
        savedPrefix_ = logger.sourcePrefix;
        savedTag_ = logger.tag;
        savedSinks_ = logger.sinks;
        for (LogSink* s : savedSinks_) logger.removeSink(s);
        logger.setSourcePrefix(sourcePrefix);
        hostlog::startCapture(false);
        sink_ = new AndroidLogSink();
    }
    ~ScopedLogCapture() {
        delete sink_;
        hostlog::stopCapture();
        Logger& logger = Logger::instance();
        for (LogSink* s : savedSinks_) logger.addSink(s);
        logger.setSourcePrefix(savedPrefix_);
        setLogTag(savedTag_.c_str());
    }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<hostlog::Record> records() const { return hostlog::captured(); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const hostlog::Record& r : hostlog::captured()) out.push_back(r.text);
        return out;
    }

private:
    std::vector<LogSink*> savedSinks_;
    bool savedPrefix_ = true;
    std::string savedTag_;
    AndroidLogSink* sink_ = nullptr;
};

// Polls pred every 100 us until it holds or the time is up; returns its last value.
template <class Pred>
bool waitUntil(Pred pred, double seconds = 20.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Runs f on the calling thread; when it has not returned after the given time
// the program stops with a message (a hang would otherwise stall the suite).
template <class F>
void finishWithin(double seconds, const char* what, F&& f) {
    std::atomic<bool> done{false};
    std::thread guard([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done.load()) {
            if (std::chrono::steady_clock::now() > end) {
                std::fprintf(stderr, "%s did not finish within %.0f s\n", what, seconds);
                std::fflush(stderr);
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    f();
    done.store(true);
    guard.join();
}

}  // namespace coretest
