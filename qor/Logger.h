// The process-wide logger, log records and sinks.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qor/Mutex.h"

class LogMessage {
public:
    LogMessage(int64_t time, const char* level, const char* tag, std::string text);
    virtual ~LogMessage() {}
    virtual std::string text() const { return text_; }

    int64_t time;
    std::string level;
    std::string tag;

private:
    std::string text_;
};

class LogSink {
public:
    LogSink();  // registers with the logger
    virtual ~LogSink();  // unregisters
    virtual void write(const LogMessage& record) = 0;
    virtual void reserved() {}
    virtual void flush() = 0;
};

class AndroidLogSink : public LogSink {
public:
    // With a non-empty path the records are appended to that file (emptied on
    // open); otherwise they go to the Android log.
    explicit AndroidLogSink(const char* path = nullptr);
    ~AndroidLogSink() override;
    void write(const LogMessage& record) override;
    void reserved() override {}
    void flush() override;

private:
    std::ofstream* file_ = nullptr;
};

class Logger {
public:
    static Logger& instance();
    void addSink(LogSink* sink);
    void removeSink(LogSink* sink);
    void dispatch(const LogMessage& record);
    void flush();
    // Whether a sink is registered (read without the lock: a record logged
    // while the first sink is being added may be missed).
    bool hasSinks() const { return sinkCount_.load(std::memory_order_relaxed) != 0; }
    void setSourcePrefix(bool on) { sourcePrefix = on; }
    const char* tagText() const { return tag; }
    ~Logger();

    std::vector<LogSink*> sinks;
    bool sourcePrefix = true;
    char tag[100];

private:
    Logger();
    Mutex mutex_;
    std::atomic<size_t> sinkCount_{0};
};

// The current log tag; every call site passes it to logPrint.
const char* currentLogger();
// Copies at most 99 characters; null restores "[barcode]".
void setLogTag(const char* tag);
// Same, for callers that name the logger explicitly.
inline void setLogTag(Logger&, const char* tag) { setLogTag(tag); }

// Never throws; a record that cannot be made is dropped.
void logPrint(const char* level, const char* tag, const char* sourceFile, int line, const char* function,
              const char* format, ...) noexcept __attribute__((format(printf, 6, 7)));

int formatString(std::string& out, const char* format, va_list args);
int stringPrintf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* baseName(const char* path);

// Logging shorthands with the calling location.
#define QLOG_ERROR(...) logPrint("ERROR", currentLogger(), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define QLOG_INFO(...) logPrint("INFO", currentLogger(), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define QLOG_DEBUG(...) logPrint("DEBUG", currentLogger(), __FILE__, __LINE__, __func__, __VA_ARGS__)
