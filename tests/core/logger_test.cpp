#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_test_util.h"
#include "qor/Logger.h"
#include "qor/Time.h"
#include "support/test_support.h"

namespace {

// A sink that keeps copies of what it receives.
class RecordingSink : public LogSink {
public:
    struct Entry {
        int64_t time;
        std::string level, tag, text;
    };
    explicit RecordingSink(std::vector<std::string>* order = nullptr, std::string name = "") :
        order_(order), name_(std::move(name)) {}
    void write(const LogMessage& record) override {
        if (inside_.exchange(true)) overlapped = true;
        entries.push_back({record.time, record.level, record.tag, record.text()});
        if (order_) order_->push_back(name_);
        inside_.store(false);
    }
    void flush() override { ++flushes; }

    std::vector<Entry> entries;
    int flushes = 0;
    bool overlapped = false;

private:
    std::vector<std::string>* order_;
    std::string name_;
    std::atomic<bool> inside_{false};
};

std::string readAll(const std::string& path) {
    std::string s;
    testsupport::readFile(path, s);
    return s;
}

}  // namespace

TEST(Logger, TagIsCutTo99CharactersAndNullRestoresTheDefault) {
    coretest::ScopedLogCapture log;
    std::string longTag(150, 't');
    longTag[98] = 'L';
    setLogTag(longTag.c_str());
    EXPECT_EQ(std::string(currentLogger()), longTag.substr(0, 99));
    logPrint("INFO", currentLogger(), "f.cpp", 1, "f", "x\n");
    setLogTag(nullptr);
    EXPECT_STREQ(currentLogger(), "[barcode]");
    setLogTag("BarcodeGenerator");
    logPrint("ERROR", currentLogger(), "f.cpp", 1, "f", "y\n");
    auto recs = log.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].tag, longTag.substr(0, 99));
    EXPECT_EQ(recs[1].tag, "BarcodeGenerator");
}

TEST(Logger, SourcePrefix) {
    {
        coretest::ScopedLogCapture log(true);
        logPrint("INFO", currentLogger(), "a/b\\c.x", 7, "f", "value %d\n", 42);
        logPrint("INFO", currentLogger(), nullptr, -3, "g", "none\n");
        auto texts = log.texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], "c.x(7): f: value 42\n");
        EXPECT_EQ(texts[1], "(-3): g: none\n");
    }
    {
        coretest::ScopedLogCapture log(false);
        logPrint("INFO", currentLogger(), "a/b\\c.x", 7, "f", "value %d\n", 42);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"value 42\n"});
    }
}

TEST(Logger, AndroidSinkPriorities) {
    struct Case {
        const char* level;
        int priority;  // 0: dropped
    } cases[] = {
        {"ERROR", 6}, {"INFO", 4}, {"DEBUG", 3}, {"E", 6}, {"Iffy", 4},
        {"WARN", 0},  {"", 0},     {"error", 0}, {"VERBOSE", 0}, {"FATAL", 0},
    };
    for (const Case& c : cases) {
        coretest::ScopedLogCapture log;
        logPrint(c.level, currentLogger(), "x.cpp", 1, "f", "text of %s\n", c.level);
        auto recs = log.records();
        if (c.priority == 0) {
            EXPECT_TRUE(recs.empty()) << c.level;
            continue;
        }
        ASSERT_EQ(recs.size(), 1u) << c.level;
        EXPECT_EQ(recs[0].priority, c.priority) << c.level;
        EXPECT_EQ(recs[0].tag, "[barcode]");
        EXPECT_EQ(recs[0].text, std::string("text of ") + c.level + "\n");
    }
}

TEST(Logger, FileSinkWritesEveryLevel) {
    std::string path = testsupport::tempPath("logger_file_sink.txt");
    {
        std::ofstream old(path);
        old << "previous content\n";
    }
    {
        coretest::ScopedLogCapture log;  // the Android sink of the capture drops W
        AndroidLogSink file(path.c_str());
        logPrint("WARN", currentLogger(), "x.cpp", 1, "f", "careful %s\n", "now");
        logPrint("INFO", currentLogger(), "x.cpp", 1, "f", "plain");
        logPrint("", currentLogger(), "x.cpp", 1, "f", "|\n");
        file.flush();
        EXPECT_TRUE(log.records().size() == 1u);  // only INFO reached the Android log
    }
    EXPECT_EQ(readAll(path), "WARN:[barcode]:careful now\nINFO:[barcode]:plain:[barcode]:|\n");

    // A file that cannot be opened loses the records silently.
    coretest::ScopedLogCapture log;
    AndroidLogSink broken((testsupport::tempDir() + "/no/such/dir/log.txt").c_str());
    logPrint("ERROR", currentLogger(), "x.cpp", 1, "f", "lost\n");
    broken.flush();
    EXPECT_EQ(log.records().size(), 1u);  // the capture's own sink still got it
}

TEST(Logger, SinksAreKeptOnceInRegistrationOrder) {
    coretest::ScopedLogCapture capture;
    Logger& logger = Logger::instance();
    std::vector<std::string> order;
    {
        RecordingSink a(&order, "a");
        RecordingSink b(&order, "b");
        logger.addSink(&a);  // already registered by its constructor
        logger.addSink(nullptr);
        logPrint("INFO", currentLogger(), "x.cpp", 1, "f", "one\n");
        EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(a.entries.size(), 1u);

        RecordingSink outsider;
        logger.removeSink(&outsider);
        logger.removeSink(&outsider);  // not registered any more: ignored
        size_t before = logger.sinks.size();
        logger.removeSink(&outsider);
        EXPECT_EQ(logger.sinks.size(), before);

        logger.removeSink(&a);
        order.clear();
        logPrint("INFO", currentLogger(), "x.cpp", 1, "f", "two\n");
        EXPECT_EQ(order, std::vector<std::string>{"b"});
        logger.flush();
        EXPECT_EQ(b.flushes, 1);
        EXPECT_EQ(a.flushes, 0);
    }
    // Destroyed sinks have unregistered themselves: only the capture's sink is left.
    EXPECT_EQ(logger.sinks.size(), 1u);
    logPrint("INFO", currentLogger(), "x.cpp", 1, "f", "three\n");
    EXPECT_EQ(capture.texts().back(), "three\n");
}

TEST(Logger, RecordCarriesTimeLevelTagAndText) {
    coretest::ScopedLogCapture capture;
    RecordingSink sink;
    int64_t before = mtime();
    logPrint("INFO", "custom tag", "x.cpp", 1, "f", "%s-%05.1f", "n", 2.25);
    int64_t after = mtime();
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_GE(sink.entries[0].time, before);
    EXPECT_LE(sink.entries[0].time, after);
    EXPECT_EQ(sink.entries[0].level, "INFO");
    EXPECT_EQ(sink.entries[0].tag, "custom tag");
    EXPECT_EQ(sink.entries[0].text, "n-002.2");

    std::string huge(20000, 'q');
    logPrint("INFO", currentLogger(), "x.cpp", 1, "f", "%s", huge.c_str());
    EXPECT_EQ(sink.entries.back().text, huge);  // nothing truncates a message
}

TEST(Logger, FormatStringSizesTheTextExactly) {
    std::string out = "previous content that is longer than the result";
    EXPECT_EQ(stringPrintf(out, "%0300d", 5), 300);
    EXPECT_EQ(out.size(), 300u);
    EXPECT_EQ(out.back(), '5');
    EXPECT_EQ(out.find_first_not_of('0'), 299u);
    EXPECT_EQ(stringPrintf(out, "%s", ""), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(stringPrintf(out, "%s_barcode_grid_%d.bmp", "dbg/run", 3), 26);
    EXPECT_EQ(out, "dbg/run_barcode_grid_3.bmp");
}

TEST(Logger, BaseName) {
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"a/b\\c.x", "c.x"}, {"plain.cpp", "plain.cpp"}, {"/abs/dir/f.h", "f.h"},
        {"win\\path\\g.cc", "g.cc"}, {"dir/", ""}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(baseName(c.path), c.base) << c.path;
    EXPECT_STREQ(baseName(nullptr), "");
    const char* p = "x/y";
    EXPECT_EQ(baseName(p), p + 2);  // points into the text, nothing copied
}

TEST(Logger, ConcurrentRecordsDoNotInterleaveInASink) {
    coretest::ScopedLogCapture capture;
    RecordingSink sink;
    constexpr int kThreads = 6, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) logPrint("DEBUG", currentLogger(), "x.cpp", 1, "f", "%d:%d\n", t, i);
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(sink.overlapped);
    ASSERT_EQ(sink.entries.size(), size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& e : sink.entries) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(e.text.c_str(), "%d:%d", &t, &i), 2);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[size_t(t)]++);  // each thread's records arrive in its order
    }
    EXPECT_EQ(capture.records().size(), size_t(kThreads * kEach));
}
