// Fakes of the interfaces whose implementations live in other modules: a
// database that hands out frames by index, a motion model that records its
// calls, a detector with a fixed answer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "FeatureDetector.h"
#include "MotionModel.h"
#include "ObjectDatabase.h"

namespace recordtest {

// Entries are frames numbered in the order they were added. Nothing is ever erased, so an index
// stays valid for the life of the fake.
class FakeDatabase : public ObjectDatabase {
public:
    bool firstQuery() override { return false; }
    bool secondQuery() override { return false; }
    void setFlagA(uint8_t) override {}
    // The shared pointer keeps a reference until the fake dies. The first frame gets index 0.
    int32_t addFrame(Frame* f) override {
        frames.push_back(FramePtr::share(f));
        return int32_t(frames.size() - 1);
    }
    void compact() override {}
    // Only logs the request, out-of-range ones included; the frame stays, so removing an index
    // twice answers true twice.
    bool removeEntry(uint32_t index) override {
        removed.push_back(index);
        return index < frames.size();
    }
    bool restoreEntry(uint32_t) override { return false; }
    bool removeGroup(uint32_t) override { return false; }
    bool setObjectInfoField(uint32_t, const char*, const char*) override { return false; }
    // Ignores the frame and the limit and appends without clearing, so out must arrive empty or
    // already as a min-heap.
    void scoreEntries(const Frame*, std::vector<ScoredEntry>& out, uint32_t) override {
        // Pushed as a min-heap, the way a scoring pass builds it.
        for (const ScoredEntry& e : scores) {
            out.push_back(e);
            // Each new entry climbs while its parent is larger. Scores 5, 3, 4, 1 end as 1, 3, 4,
            // 5, with the 1 passing 5 and then 3.
            for (size_t i = out.size() - 1; i > 0 && out[(i - 1) / 2].score > out[i].score; i = (i - 1) / 2)
                std::swap(out[(i - 1) / 2], out[i]);
        }
    }
    void setFlagB(uint8_t) override {}
    // Misses are counted too, and give an empty pointer.
    FramePtr frame(uint32_t index) override {
        ++frameCalls;
        return index < frames.size() ? frames[index] : FramePtr();
    }
    SharedHandle* entry(uint32_t) override { return nullptr; }
    uint32_t entryCount() override { return uint32_t(frames.size()); }
    uint32_t groupSize(uint32_t) override { return 0; }
    int32_t groupOf(uint32_t) override { return -1; }
    int32_t groupOfObjectInfo(const char*) override { return -1; }
    void groupMembers(uint32_t, std::vector<uint32_t>& out) override { out.clear(); }
    const char* name() const override { return "fake database"; }

    std::vector<FramePtr> frames;
    std::vector<ScoredEntry> scores;
    std::vector<uint32_t> removed;
    int frameCalls = 0;
};

// Records every call; its clone shares the log and starts uninitialised.
class FakeMotionModel : public MotionModel {
public:
    struct Call {
        std::string op;
        Vector3f translation;
        int32_t time;
        float weight;
    };
    // The log is borrowed and must outlive the model and its clones.
    explicit FakeMotionModel(std::vector<Call>* sharedLog) : log(sharedLog) {}
    MotionModel* clone() const override {
        ++*cloneCount();
        return new FakeMotionModel(log);
    }
    bool isInitialized() const override { return initialized; }
    float confidence(int32_t time) const override { return 0.5f + 0.001f * float(time); }
    // Does not mark the model as initialised; only reset does.
    void update(const Pose& pose, int32_t time, float weight) override {
        log->push_back({"update", pose.translation(), time, weight});
    }
    bool reset(const Pose& pose, int32_t time, float weight) override {
        initialized = true;
        log->push_back({"reset", pose.translation(), time, weight});
        return true;
    }
    void setSmoother(int32_t, float, float, float) override {}
    // The result points into the model and is overwritten by the next call. Time 7 gives x = 7.
    const Pose* predict(int32_t time) override {
        predicted.setQuaternion(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Vector3f{float(time), 0.0f, 0.0f});
        return &predicted;
    }
    // One counter for the whole process, never reset, so compare differences.
    static int* cloneCount() {
        static int n = 0;
        return &n;
    }

    std::vector<Call>* log;
    bool initialized = false;
    Pose predicted;
};

class FixedDetector : public FeatureDetector {
public:
    explicit FixedDetector(int32_t answer) : result(answer) {}
    // Adds at most three keypoints, whatever the fixed answer says: budget 2 adds (0, 0) and (1,
    // 1), budget 0 none.
    int32_t detect(Frame& frame, int32_t budget) override {
        lastBudget = budget;
        sawImage = bool(frame.image);
        for (int32_t i = 0; i < budget && i < 3; ++i) frame.keypoints.push_back(Keypoint::fromPoint(Point16(i, i), 0));
        return result;
    }
    const char* name() const override { return "fixed"; }

    int32_t result;
    int32_t lastBudget = -1;
    bool sawImage = false;
};

}  // namespace recordtest
