// Helpers of the descriptor and database tests: textured images, frames
// with keypoints, a log capture, a reloading frame provider and a recording
// listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Frame.h"
#include "Image.h"
#include "ObjectDatabase.h"
#include "qor/Logger.h"

namespace descrtest {

// A smooth random texture: noise box-blurred over 5 x 5, values 20..235.
ImagePtr texturedImage(int32_t width, int32_t height, uint32_t seed);
// The image rotated by 90 degrees: pixel (x, y) moves to (h - 1 - y, x).
ImagePtr rotatedQuarter(const Image* image);
ImagePtr constantImage(int32_t width, int32_t height, uint8_t value);

// A new frame (one reference held by the result) with the image and keypoints
// at the given places.
FramePtr makeFrame(const ImagePtr& image, const std::vector<Point16>& points = {});

// An allocated descriptor block of n bytes after the pointer word.
struct Block {
    explicit Block(size_t n) : storage(n + 16, 0xCD) { *reinterpret_cast<uint8_t**>(storage.data()) = bytes(); }
    void* block() { return storage.data(); }
    uint8_t* bytes() { return storage.data() + 8; }
    std::vector<uint8_t> storage;
};

class CapturedLog : public LogSink {
public:
    void write(const LogMessage& record) override {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(record.level + ":" + record.text());
    }
    void flush() override {}
    bool contains(const std::string& level, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& r : records)
            if (r.compare(0, level.size() + 1, level + ":") == 0 && r.find(text) != std::string::npos) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> records;
};

// Reloads every frame it is asked about with `keypointCount` keypoints.
class ReloadingProvider : public FrameProvider {
public:
    bool loadFrame(Frame* frame) override;
    bool isFrameValid(const Frame* frame) override {
        std::lock_guard<std::mutex> lock(mutex);
        return !invalid.count(frame);
    }
    void entryRemoved(uint32_t index) override { removed.push_back(index); }
    bool allowRestore(uint32_t index) override { return restorable.count(index) != 0; }

    std::mutex mutex;
    std::atomic<int32_t> loads{0};
    std::map<const Frame*, int> invalid;
    std::map<uint32_t, int> restorable;
    std::vector<uint32_t> removed;
    size_t keypointCount = 3;
};

class RecordingListener : public DatabaseListener {
public:
    void onFrameUnloaded(uint32_t index) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("unloaded " + std::to_string(index));
    }
    void onObjectRemoved(uint32_t index) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("removed " + std::to_string(index));
    }
    void onGroupRemoved(uint32_t group) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("group " + std::to_string(group));
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

}  // namespace descrtest
