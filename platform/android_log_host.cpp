// Host implementation of the Android log: "tag: text" lines on standard error,
// with an in-memory capture for the tests.
#include "android/log.h"
#include "host_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The one logging state of the process. Once it is built, its fields are read and changed only
// with lock held.
struct HostLog {
    std::mutex lock;
    bool capturing = false;
    bool echo = true;
    bool quiet = false;
    std::vector<hostlog::Record> records;
};

HostLog& hostLog() {
    // Built on first use, once even if several threads log at the same time. The environment
    // variable is read only then; an unset, empty or "0" value keeps the output on, and setQuiet
    // can change it later.
    static HostLog* log = [] {
        auto* l = new HostLog();  // never destroyed: logging may happen during exit
        const char* q = std::getenv("QUEL_LOG_QUIET");
        l->quiet = q && *q && std::strcmp(q, "0") != 0;
        return l;
    }();
    return *log;
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    HostLog& log = hostLog();
    std::lock_guard<std::mutex> guard(log.lock);
    // A null text must be replaced before it reaches std::string or strlen, which both need a
    // valid pointer.
    if (!tag) tag = "";
    if (!text) text = "";
    if (log.capturing) log.records.push_back({prio, tag, text});
    // While capturing only echo decides, otherwise only quiet: a capture with echo still prints
    // when quiet is set.
    if ((log.capturing && !log.echo) || (!log.capturing && log.quiet)) return 1;
    size_t n = std::strlen(text);
    std::fprintf(stderr, "%s: %s%s", tag, text, (n && text[n - 1] == '\n') ? "" : "\n");
    return 1;
}

namespace hostlog {

void startCapture(bool echo) {
    HostLog& log = hostLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.records.clear();
    log.capturing = true;
    log.echo = echo;
}

std::vector<Record> stopCapture() {
    HostLog& log = hostLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.capturing = false;
    std::vector<Record> out;
    // Hands the records over without copying them and leaves the log empty.
    out.swap(log.records);
    return out;
}

std::vector<Record> captured() {
    HostLog& log = hostLog();
    std::lock_guard<std::mutex> guard(log.lock);
    // The copy is complete before the guard releases the lock.
    return log.records;
}

void setQuiet(bool quiet) {
    HostLog& log = hostLog();
    std::lock_guard<std::mutex> guard(log.lock);
    log.quiet = quiet;
}

}  // namespace hostlog
