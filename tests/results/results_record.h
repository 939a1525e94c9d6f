// The results record: what the C interface reports for one frame, as one line
// of text that keeps every bit (floats as hex floats), and the comparison of a
// group's lines with its committed record in tests/results/expected/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quel_barcode.h"

namespace results {

// A recognizer configuration: the mode and target of init.
struct Config {
    int32_t mode = 0;
    int32_t target = 0;
    std::string name() const;  // "mode=0x4 target=47"
};

// Replaces the library's wall clock by one that stands still until it is set
// again: the engine's frame time stamps (which drive the tracking's motion
// model) and process()'s reported milliseconds then depend on the frame
// sequence only. Restores the real clock when destroyed.
class FrozenClock {
public:
    FrozenClock();
    ~FrozenClock();
    FrozenClock(const FrozenClock&) = delete;
    FrozenClock& operator=(const FrozenClock&) = delete;
    static void set(int64_t milliseconds);
};

// The milliseconds a recognizer is created at and the step between the frames
// of a clip.
constexpr int64_t kStartMs = 1700000000000;
constexpr int64_t kFrameStepMs = 40;

// What the recognizer reports on the frame it processes now: process()'s
// result, the object count and every object's getters.
std::string processAndReport(quel_barcode_recognizer handle, const uint8_t* frame);

// One frame through a recognizer of its own: init, set_image_size, the
// report above, release. The line's result part, beginning with a hash of the
// frame's pixels.
std::string singleFrame(const uint8_t* pixels, int width, int height, const Config& config);

// 64-bit FNV-1a of the bytes, as 16 hex digits: tells a changed input from a
// changed result.
std::string pixelHash(const uint8_t* data, size_t size);

// A record line: the key (input, configuration, frame) and what was reported.
std::string line(const std::string& key, const std::string& result);

// Compares the group's lines with tests/results/expected/<group>.txt and
// fails the current test with the lines that differ; with
// QUEL_WRITE_RESULTS=1 in the environment writes the file instead.
void checkRecord(const std::string& group, const std::vector<std::string>& lines);

}  // namespace results
