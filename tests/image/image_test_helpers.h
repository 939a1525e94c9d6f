// Helpers of the image tests: a log sink that keeps the messages, and images
// filled with reproducible pseudo-random bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qor/Logger.h"
#include "src/Image.h"

namespace imagetest {

// Keeps every message logged while it exists.
class LogCapture : public LogSink {
public:
    std::vector<std::string> lines;  // "LEVEL|text" (text with its source prefix)

    void write(const LogMessage& record) override { lines.push_back(record.level + "|" + record.text()); }
    void flush() override {}
    void clear() { lines.clear(); }
    // Lines that hold every one of the given pieces.
    size_t count(const std::string& a, const std::string& b = "") const {
        size_t n = 0;
        for (const std::string& l : lines)
            if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) ++n;
        return n;
    }
    bool has(const std::string& a, const std::string& b = "") const { return count(a, b) > 0; }
};

// xorshift bytes: the same seed gives the same sequence.
inline void fillRandom(uint8_t* p, size_t n, uint32_t seed) {
    uint32_t s = seed * 2654435761u + 1u;
    for (size_t i = 0; i < n; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        p[i] = uint8_t(s >> 24);
    }
}

// A new image of the format whose whole buffer holds random bytes.
inline ImagePtr randomImage(ImageFormat format, int w, int h, uint32_t seed) {
    ImagePtr image = createImage(nullptr, uint16_t(w), uint16_t(h), format);
    if (image && image->data()) fillRandom(image->mutableData(), imageBufferSize(format, w, h), seed);
    return image;
}

inline std::vector<uint8_t> bytesOf(const Image* image) {
    const size_t n = imageBufferSize(image->format(), image->width(), image->height());
    return image->data() ? std::vector<uint8_t>(image->data(), image->data() + n) : std::vector<uint8_t>();
}

}  // namespace imagetest
