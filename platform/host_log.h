// Test access to the host stand-in of the Android log: records written through
// __android_log_write can be captured instead of (or besides) going to stderr.
#pragma once

#include <string>
#include <vector>

namespace hostlog {

struct Record {
    int priority;
    std::string tag;
    std::string text;
};

// Starts capturing: later records are kept in memory. When echo is false they
// are no longer written to standard error.
void startCapture(bool echo = false);
// Stops capturing and returns what was captured since startCapture.
std::vector<Record> stopCapture();
// The records captured so far, without stopping.
std::vector<Record> captured();
// Silences (or restores) the standard-error output while not capturing.
void setQuiet(bool quiet);

}  // namespace hostlog
