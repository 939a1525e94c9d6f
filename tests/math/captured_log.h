// A log sink that keeps the level and text of every record written while it
// exists, for tests that check what a call logs.
#pragma once

#include <string>
#include <vector>

#include "qor/Logger.h"

namespace mathtest {

class CapturedLog : public LogSink {
public:
    void write(const LogMessage& record) override { records.push_back(record.level + ":" + record.text()); }
    void flush() override {}
    bool contains(const std::string& level, const std::string& text) const {
        for (const std::string& r : records)
            if (r.compare(0, level.size() + 1, level + ":") == 0 && r.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> records;
};

}  // namespace mathtest
