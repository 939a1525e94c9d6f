// Scripted stand-ins for the modules a localizing map and a sub-processor work
// with: a detector with optional regions, a descriptor that counts its work, a
// frame database, a pose calculator with a scripted inlier rule, and maps
// whose matching or whole update is scripted.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FeatureDescriptor.h"
#include "FeatureDetector.h"
#include "Frame.h"
#include "LocalizingMap.h"
#include "MotionModel.h"
#include "ObjectDatabase.h"
#include "RegionOfInterest.h"
#include "TrackedTarget.h"
#include "qor/CameraPoseCalculator.h"

namespace subproctest {

// Adds the scripted keypoints to every frame it is given and answers the
// scripted result; counts its calls and remembers the budgets.
class FakeDetector : public FeatureDetector {
public:
    explicit FakeDetector(bool withRegions = false, const char* detectorName = "Fake detector")
        : name_(detectorName) {
        if (withRegions) {
            suggested = new RegionOfInterest();
            focus = new RegionOfInterest();
        }
    }
    ~FakeDetector() override {
        delete suggested;
        delete focus;
    }
    int32_t detect(Frame& frame, int32_t budget) override {
        ++calls;
        budgets.push_back(budget);
        for (const Keypoint& k : keypoints) frame.keypoints.push_back(k);
        if (onDetect) onDetect(frame, budget);
        return result;
    }
    const char* name() const override { return name_.c_str(); }
    RegionOfInterest* regionOfInterest() override { return suggested; }
    RegionOfInterest* activeRegion() override { return focus; }

    std::string name_;
    std::vector<Keypoint> keypoints;
    int32_t result = 0;
    int calls = 0;
    std::vector<int32_t> budgets;
    std::function<void(Frame&, int32_t)> onDetect;
    RegionOfInterest* suggested = nullptr;
    RegionOfInterest* focus = nullptr;
};

// Descriptor of 8 bytes: the keypoint's position and a per-call serial, so
// that each description can be checked and counted.
class FakeDescriptor : public FeatureDescriptor {
public:
    explicit FakeDescriptor(int32_t bits = 256) : bits_(bits) {}
    int32_t patchSize() const override { return 16; }
    int32_t descriptorLength() const override { return 8; }
    int32_t bitLength() const override { return bits_; }
    uint32_t earlyAcceptDistance() const override { return 0; }
    uint32_t maxDistance() const override { return 0; }
    bool ratioTest(uint32_t, uint32_t) const override { return true; }
    DistanceKernel distanceKernel() const override { return nullptr; }
    int32_t firstConstant() const override { return 0; }
    int32_t secondConstant() const override { return 0; }
    const char* name() const override { return "Fake descriptor"; }
    void setImage(const ImagePtr& newImage) override {
        imageSets.push_back(bool(newImage));
        FeatureDescriptor::setImage(newImage);
    }
    void setFrame(Frame* newFrame) override {
        frameSets.push_back(newFrame != nullptr);
        FeatureDescriptor::setFrame(newFrame);
    }
    void describeKeypoint(void* block, const Keypoint& keypoint) override {
        described.fetch_add(1);
        uint8_t* out = *static_cast<uint8_t**>(block);
        const int32_t words[2] = {keypoint.x * 7 + 1, keypoint.y * 13 + 5};
        std::memcpy(out, words, sizeof(words));
    }

    int32_t bits_;
    std::atomic<int> described{0};
    std::vector<bool> imageSets;
    std::vector<bool> frameSets;
};

// A frame database over a vector of counted frames.
class FakeDatabase : public ObjectDatabase {
public:
    ~FakeDatabase() override {
        for (Frame* f : stored) Frame::release(f);
    }
    bool firstQuery() override { return false; }
    bool secondQuery() override { return false; }
    void setFlagA(uint8_t) override {}
    int32_t addFrame(Frame* frame) override {
        if (refuse) return -7;
        frame->retain();
        if (!frame->keypoints.empty()) frame->storedKeypointCount = uint32_t(frame->keypoints.size());
        stored.push_back(frame);
        removed.push_back(false);
        return int32_t(stored.size() - 1);
    }
    void compact() override {}
    bool removeEntry(uint32_t index) override {
        if (index >= stored.size() || removed[index]) return false;
        removed[index] = true;
        return true;
    }
    bool restoreEntry(uint32_t) override { return false; }
    bool removeGroup(uint32_t) override { return false; }
    bool setObjectInfoField(uint32_t, const char*, const char*) override { return false; }
    void scoreEntries(const Frame*, std::vector<ScoredEntry>&, uint32_t) override {}
    void setFlagB(uint8_t) override {}
    FramePtr frame(uint32_t index) override {
        if (index >= stored.size() || removed[index]) return FramePtr();
        return FramePtr::share(stored[index]);
    }
    SharedHandle* entry(uint32_t) override { return nullptr; }
    uint32_t entryCount() override { return uint32_t(stored.size()); }
    uint32_t groupSize(uint32_t) override { return 0; }
    int32_t groupOf(uint32_t) override { return -1; }
    int32_t groupOfObjectInfo(const char*) override { return -1; }
    void groupMembers(uint32_t, std::vector<uint32_t>&) override {}
    const char* name() const override { return "Fake DB"; }

    // Stores a frame made here with the given object id and image size.
    int32_t store(int32_t referenceObject, int32_t width = 64, int32_t height = 48) {
        Frame* f = new Frame();
        f->setImageSize(width, height);
        f->referenceObject = referenceObject;
        f->retain();
        const int32_t id = addFrame(f);
        Frame::release(f);
        return id;
    }

    std::vector<Frame*> stored;
    std::vector<bool> removed;
    bool refuse = false;
};

// A pose calculator whose estimate marks as inliers the correspondences that
// the rule accepts (all by default) and remembers what it was given.
class ScriptedCalculator : public CameraPoseCalculator {
public:
    uint32_t estimate(std::vector<bool>& inliers, const std::vector<int>& weights, int method) override {
        ++estimates;
        lastMethod = method;
        lastCosts = weights;
        given.clear();
        uint32_t n = 0;
        if (correspondences()) {
            given = *correspondences();
            for (size_t i = 0; i < given.size(); ++i) {
                const bool in = rule ? rule(i, given[i]) : true;
                inliers[i] = in;
                n += in ? 1 : 0;
            }
        }
        if (n < minimum) n = 0;
        return n;
    }
    void setPose(const Matrix4x4& pose) override {
        setPoses.push_back(pose);
        CameraPoseCalculator::setPose(pose);
    }

    std::function<bool(size_t, const Correspondence&)> rule;
    uint32_t minimum = 0;
    int estimates = 0;
    int lastMethod = -1;
    std::vector<int> lastCosts;
    std::vector<Correspondence> given;
    std::vector<Matrix4x4> setPoses;
};

// A map whose matching is scripted: processFrame calls the script (which may
// fill matches) and answers its count.
class MatchingMap : public LocalizingMap {
public:
    int32_t processFrame(Frame* frame, TrackedObjectList* list) override {
        ++processed;
        return script ? script(*this, frame, list) : 0;
    }
    const char* name() const override { return "Matching map"; }

    std::function<int32_t(MatchingMap&, Frame*, TrackedObjectList*)> script;
    int processed = 0;
};

// One scripted outcome of a map's update.
struct Outcome {
    float confidence = 0.0f;
    // The view index that becomes the frame's matchedObject (-1 none); with
    // addId >= 0 a target of that id is added (or reactivated) and matched.
    int32_t matched = -1;
    int32_t addId = -1;
    // The matched target's measured score (when >= 0) and measured pose's
    // rotation element (2, 2) (when set below 1: a turn about the x axis).
    float measuredScore = -1.0f;
    float facing = 1.0f;
    // The matched target also becomes the frame's reference object.
    bool reference = false;
};

// A map whose whole update is scripted frame by frame (the last outcome
// repeats); records what the sub-processor asks of it.
class ScriptedMap : public LocalizingMap {
public:
    explicit ScriptedMap(const char* mapName = "Scripted map", bool data = true) : name_(mapName), data_(data) {}
    int32_t processFrame(Frame*, TrackedObjectList*) override { return 0; }
    const char* name() const override { return name_.c_str(); }
    bool hasData() override { return data_ || LocalizingMap::hasData(); }
    float updateObjects(Frame* frame, TrackedObjectList* list) override {
        ++updates;
        frames.push_back(frame);
        frameKeypoints.push_back(frame ? frame->keypoints.size() : 0);
        frameObjects.push_back(frame ? frame->objectCount() : 0);
        Outcome o = outcomes.empty() ? Outcome() : outcomes[std::min(next, outcomes.size() - 1)];
        ++next;
        int32_t k = o.matched;
        if (o.addId >= 0 && list) k = int32_t(list->add(o.addId));
        if (list && list->at(k)) {
            TrackedTarget* t = list->at(k);
            Pose pose;
            pose.setIdentity();
            if (o.facing < 1.0f) {
                const float s = std::sqrt(std::max(0.0f, 1.0f - o.facing * o.facing));
                Matrix3x3 R(1.0f, 0.0f, 0.0f, 0.0f, o.facing, -s, 0.0f, s, o.facing);
                pose.setRotationMatrix(R, Vector3f{0.0f, 0.0f, 0.0f});
            }
            t->setMeasurement(pose, o.measuredScore >= 0.0f ? o.measuredScore : o.confidence);
        }
        if (frame) frame->matchedObject = list && list->at(k) ? k : -1;
        if (frame && o.reference) frame->referenceObject = frame->matchedObject;
        return o.confidence;
    }
    void setFrame(Frame* frame, float c) override {
        setFrames.push_back(c);
        LocalizingMap::setFrame(frame, c);
    }
    int32_t insertFrame(Frame* frame) override {
        ++inserts;
        return insertResult >= -100 ? insertResult : LocalizingMap::insertFrame(frame);
    }
    bool setScale(float value) override {
        scales.push_back(value);
        return true;
    }
    void releaseFrame() override {
        ++releases;
        LocalizingMap::releaseFrame();
    }

    std::string name_;
    bool data_;
    std::vector<Outcome> outcomes;
    size_t next = 0;
    int updates = 0;
    std::vector<Frame*> frames;  // not counted: only compared
    std::vector<size_t> frameKeypoints;
    std::vector<int32_t> frameObjects;
    std::vector<float> setFrames;
    std::vector<float> scales;
    int inserts = 0;
    int32_t insertResult = -1000;  // below -100: the base
    int releases = 0;
};

// A motion model that only counts clones and deletions.
class CountingMotionModel : public MotionModel {
public:
    explicit CountingMotionModel(int* deletions) : deletions_(deletions) {}
    ~CountingMotionModel() override {
        if (deletions_) ++*deletions_;
    }
    MotionModel* clone() const override { return new CountingMotionModel(nullptr); }
    bool isInitialized() const override { return false; }
    float confidence(int32_t) const override { return 0.0f; }
    void update(const Pose&, int32_t, float) override {}
    bool reset(const Pose&, int32_t, float) override { return true; }
    void setSmoother(int32_t, float, float, float) override {}
    const Pose* predict(int32_t) override { return &pose_; }

    int* deletions_;
    Pose pose_;
};

}  // namespace subproctest
