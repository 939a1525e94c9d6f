/*
 * Turns printf-style log calls into records and hands them to registered sinks. logPrint formats
 * the text, wraps it with time, level and tag in a LogMessage, and gives it to Logger::dispatch,
 * which calls write on each sink. The sink list and its atomic count belong to one process-wide
 * Logger; the list changes under a mutex, while the count lets logPrint skip formatting when
 * nobody listens. Sinks register in their base constructor and unregister on destruction, and the
 * logger holds plain pointers without owning them.
 */
#include "qor/Logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include <android/log.h>

#include "qor/Time.h"

namespace {
const char kDefaultTag[] = "[barcode]";
}

LogMessage::LogMessage(int64_t t, const char* lvl, const char* tg, std::string txt)
    : time(t), level(lvl ? lvl : ""), tag(tg ? tg : ""), text_(std::move(txt)) {}

LogSink::LogSink() { Logger::instance().addSink(this); }
// For an AndroidLogSink this is the second removal; removeSink ignores a pointer that is no longer
// in the list.
LogSink::~LogSink() { Logger::instance().removeSink(this); }

AndroidLogSink::AndroidLogSink(const char* path) {
    // A file that fails to open still leaves file_ set, so write then drops the records instead of
    // sending them to the Android log.
    if (path && *path) file_ = new std::ofstream(path, std::ios::out | std::ios::trunc);
}

AndroidLogSink::~AndroidLogSink() {
    // Unregister first so no record reaches a closed stream.
    Logger::instance().removeSink(this);
    if (file_) {
        file_->close();
        delete file_;
        file_ = nullptr;
    }
}

void AndroidLogSink::write(const LogMessage& record) {
    if (file_) {
        // No newline is added; a record reads like "INFO:[barcode]:text", and any line end must
        // come from the message.
        if (*file_) *file_ << record.level << ":" << record.tag << ":" << record.text();
        return;
    }
    int priority;
    // Only the first letter counts, so "ERROR" selects 'E'. An empty level or another letter drops
    // the record.
    switch (record.level.empty() ? '\0' : record.level[0]) {
        case 'E': priority = ANDROID_LOG_ERROR; break;
        case 'I': priority = ANDROID_LOG_INFO; break;
        case 'D': priority = ANDROID_LOG_DEBUG; break;
        default: return;
    }
    __android_log_write(priority, record.tag.c_str(), record.text().c_str());
}

void AndroidLogSink::flush() {
    if (file_) {
        file_->flush();
    } else {
        std::fflush(stdout);
        std::fflush(stderr);
    }
}

Logger::Logger() {
    std::memcpy(tag, kDefaultTag, sizeof kDefaultTag);
    Mutex::create(mutex_);
}

Logger::~Logger() {
    flush();
    Mutex::destroy(mutex_);
    mutex_.impl = nullptr;
}

Logger& Logger::instance() {
    // Never destroyed: records may be logged by other static destructors at exit.
    // The sinks still registered are flushed when the process exits.
    static Logger* logger = [] {
        Logger* l = new Logger();
        std::atexit([] { Logger::instance().flush(); });
        return l;
    }();
    return *logger;
}

void Logger::addSink(LogSink* sink) {
    if (!sink) return;
    MutexLock lock(mutex_);
    // A sink already listed is not added again, or it would get each record twice.
    for (LogSink* s : sinks)
        if (s == sink) return;
    sinks.push_back(sink);
    sinkCount_.store(sinks.size(), std::memory_order_relaxed);
}

void Logger::removeSink(LogSink* sink) {
    MutexLock lock(mutex_);
    for (size_t i = 0; i < sinks.size(); ++i)
        if (sinks[i] == sink) {
            sinks.erase(sinks.begin() + long(i));
            sinkCount_.store(sinks.size(), std::memory_order_relaxed);
            return;
        }
}

// The lock is held across all writes, so records do not interleave between threads and removeSink
// cannot return while its sink is being written to.
void Logger::dispatch(const LogMessage& record) {
    MutexLock lock(mutex_);
    for (LogSink* s : sinks) s->write(record);
}

void Logger::flush() {
    MutexLock lock(mutex_);
    for (LogSink* s : sinks) s->flush();
}

const char* currentLogger() { return Logger::instance().tag; }

void setLogTag(const char* t) {
    Logger& logger = Logger::instance();
    if (!t) t = kDefaultTag;
    size_t n = std::strlen(t);
    if (n > 99) n = 99;
    // tag holds 100 characters, 99 plus the terminator. memmove allows t to be the tag buffer
    // itself, which is what currentLogger() returns.
    std::memmove(logger.tag, t, n);
    logger.tag[n] = '\0';
}

int formatString(std::string& out, const char* format, va_list args) {
    if (!format) {
        out.clear();
        return 0;
    }
    va_list measure;
    // vsnprintf consumes its argument list, so the measuring and the printing pass each take a
    // copy.
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) {
        // A format the C library cannot render: leave the text empty.
        out.clear();
        return n;
    }
    out.assign(size_t(n), '\0');
    va_list print;
    va_copy(print, args);
    // The terminator lands on out[n], which the string already keeps as '\0'.
    int r = std::vsnprintf(&out[0], size_t(n) + 1, format, print);
    va_end(print);
    return r;
}

int stringPrintf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int r = formatString(out, format, args);
    va_end(args);
    return r;
}

// "src/a.cpp" gives "a.cpp", a path ending in a separator gives "", and so does null.
const char* baseName(const char* path) {
    if (!path) return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// Never throws: a record that cannot be made (memory running out) is dropped,
// since callers log on their failure paths too.
void logPrint(const char* level, const char* tag, const char* sourceFile, int line, const char* function,
              const char* format, ...) noexcept {
    // A record no sink takes is not formatted.
    if (!Logger::instance().hasSinks()) return;
    va_list args;
    va_start(args, format);
    try {
        std::string text;
        formatString(text, format, args);
        Logger& logger = Logger::instance();
        if (logger.sourcePrefix) {
            std::string prefixed = baseName(sourceFile);
            prefixed += "(";
            prefixed += std::to_string(line);
            prefixed += "): ";
            prefixed += function ? function : "";
            prefixed += ": ";
            prefixed += text;
            text.swap(prefixed);
        }
        LogMessage record(mtime(), level, tag, std::move(text));
        logger.dispatch(record);
    } catch (...) {
    }
    // Placed after the catch so that it runs whether or not making the record threw.
    va_end(args);
}
