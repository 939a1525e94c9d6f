// Stand-ins for the modules the configuration builders make, and builders
// that make them, so that the chain builder, the module manager and the
// Localizer can be driven without the real detectors and trackers.
#pragma once

#include <cstring>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "FeatureDescriptor.h"
#include "FeatureDetector.h"
#include "LocalizingMap.h"
#include "MotionModel.h"
#include "MotionPredictor.h"
#include "SubProcessor.h"
#include "qor/Settings.h"

namespace modtest {

// Counts the live fakes of each kind, so leaks and double deletes show.
struct Census {
    // The counter is a function-local static handed out by reference, so each file including this
    // header shares one count and no separate definition is needed. Counts run on from one test to
    // the next within a process, so a reading means something relative to an earlier one.
    static int& maps() {
        static int n = 0;
        return n;
    }
    static int& detectors() {
        static int n = 0;
        return n;
    }
    static int& descriptors() {
        static int n = 0;
        return n;
    }
    static int& models() {
        static int n = 0;
        return n;
    }
};

// The section and the maker tell a test which settings section was asked for and which builder
// answered. Frames passed to detect are left untouched.
class FakeDetector : public FeatureDetector {
public:
    FakeDetector(std::string section, std::string maker) : section(std::move(section)), maker(std::move(maker)) {
        ++Census::detectors();
    }
    // Since this overrides a virtual destructor, deleting through a FeatureDetector pointer still
    // lowers the count.
    ~FakeDetector() override { --Census::detectors(); }
    int32_t detect(Frame&, int32_t) override { return 0; }
    const char* name() const override { return "Fake detector"; }
    std::string section, maker;
};

class FakeDescriptor : public FeatureDescriptor {
public:
    FakeDescriptor(std::string section, std::string maker) : section(std::move(section)), maker(std::move(maker)) {
        ++Census::descriptors();
    }
    ~FakeDescriptor() override { --Census::descriptors(); }
    int32_t patchSize() const override { return 8; }
    // The length and the bit count belong together, 4 * 8 = 32, so change them as a pair.
    int32_t descriptorLength() const override { return 4; }
    int32_t bitLength() const override { return 32; }
    uint32_t earlyAcceptDistance() const override { return 0; }
    uint32_t maxDistance() const override { return 32; }
    bool ratioTest(uint32_t, uint32_t) const override { return true; }
    // There is no kernel to hand out, so this fake suits tests that build and inspect descriptors
    // but not ones that compare them.
    DistanceKernel distanceKernel() const override { return nullptr; }
    int32_t firstConstant() const override { return 0; }
    int32_t secondConstant() const override { return 0; }
    const char* name() const override { return "Fake descriptor"; }
    // Nothing is written, so the buffer keeps whatever the caller had in it.
    void describeKeypoint(void*, const Keypoint&) override {}
    std::string section, maker;
};

// A map built for a section by a named builder; "SelfEquipped" maps make
// their own detector and descriptor.
class FakeMap : public LocalizingMap {
public:
    // The parameters hide the members of the same name, and maker has already been moved from when
    // the body runs. The body therefore reads this->maker; plain maker would pass on the emptied
    // parameter.
    FakeMap(std::string section, std::string maker, bool selfEquipped)
        : section(std::move(section)), maker(std::move(maker)) {
        ++Census::maps();
        if (selfEquipped) {
            // The section "own" marks parts the map made itself. Parts made by a FakeBuilder carry
            // the section that was requested, so a test can tell the two apart.
            setDetector(new FakeDetector("own", this->maker));
            setDescriptor(new FakeDescriptor("own", this->maker));
        }
    }
    ~FakeMap() override { --Census::maps(); }
    int32_t processFrame(Frame*, TrackedObjectList*) override { return 0; }
    const char* name() const override { return "Fake map"; }
    std::string section, maker;
};

class FakeMotionModel : public MotionModel {
public:
    explicit FakeMotionModel(std::string section) : section(std::move(section)) { ++Census::models(); }
    ~FakeMotionModel() override { --Census::models(); }
    // Cloning goes through the constructor, so the copy is counted as one more live model. It
    // keeps the section, which lets a test recognise a clone by its text while its address
    // differs.
    MotionModel* clone() const override { return new FakeMotionModel(section); }
    bool isInitialized() const override { return false; }
    float confidence(int32_t) const override { return 0.0f; }
    void update(const Pose&, int32_t, float) override {}
    bool reset(const Pose&, int32_t, float) override { return true; }
    void setSmoother(int32_t, float, float, float) override {}
    const Pose* predict(int32_t) override { return nullptr; }
    std::string section;
};

// A builder that knows some kinds. Kinds are read as the feature-tracking
// builder reads them: a detector's from the section's "Detector" key, else
// its "name"; a descriptor's from "Descriptor", else "name"; a map's from
// "name". Every request is recorded as "<slot>:<section>".
class FakeBuilder : public ConfigBuilder {
public:
    // The label becomes the maker of each map, detector and descriptor built here, which shows
    // which of several builders answered a request.
    explicit FakeBuilder(std::string label) : label(std::move(label)) {}

    LocalizingMap* constructLocalizingMap(const std::string& section, const SettingsStack& settings,
                                          const ConfigBuilderRegistry&) override {
        // The request is recorded before it is judged, so refused requests appear in calls too, in
        // the order they came.
        calls.push_back("map:" + section);
        std::string kind;
        // A kind has to be listed in maps even when it is "SelfEquipped"; that name adds the map's
        // own parts but does not get it accepted.
        if (!settings.findString(section, "name", kind) || !maps.count(kind)) return nullptr;
        return new FakeMap(section, label, kind == "SelfEquipped");
    }
    FeatureDetector* constructDetector(const std::string& section, const SettingsStack& settings,
                                       const ConfigBuilderRegistry&) override {
        calls.push_back("detector:" + section);
        std::string kind;
        // The fallback depends on the key being absent, not on the kind being unknown. With
        // Detector = A and name = B, A is looked up, and if A is not in detectors the answer is
        // null without B being tried.
        if (!settings.findString(section, "Detector", kind)) settings.findString(section, "name", kind);
        if (!detectors.count(kind)) return nullptr;
        return new FakeDetector(section, label);
    }
    FeatureDescriptor* constructDescriptor(const std::string& section, const SettingsStack& settings,
                                           const ConfigBuilderRegistry&) override {
        calls.push_back("descriptor:" + section);
        std::string kind;
        if (!settings.findString(section, "Descriptor", kind)) settings.findString(section, "name", kind);
        if (!descriptors.count(kind)) return nullptr;
        return new FakeDescriptor(section, label);
    }
    MotionModel* readCommonSettings(const std::string& section, const SettingsStack& settings,
                                    const ConfigBuilderRegistry&) override {
        calls.push_back("motion:" + section);
        if (!makesMotionModels) return nullptr;
        // The starting value of 1 means a section without the key gets a model, which relies on
        // findInt leaving use alone when it finds nothing.
        int32_t use = 1;
        settings.findInt(section, "useMotionModel", use);
        return use != 0 ? new FakeMotionModel(section) : nullptr;
    }
    // The mode is recorded but has no influence on the result, which is a plain SubProcessor and
    // not the fake below.
    SubProcessor* constructSubProcessor(const std::string& mode) override {
        calls.push_back("subprocessor:" + mode);
        return makesSubProcessors ? new SubProcessor() : nullptr;
    }

    std::string label;
    // These are the kinds the builder accepts. They start empty, so a fresh builder answers null
    // to every map, detector and descriptor request until the test fills them.
    std::set<std::string> maps, detectors, descriptors;
    bool makesMotionModels = false;
    bool makesSubProcessors = false;
    std::vector<std::string> calls;
};

// A sub-processor whose parameters and frame results the test decides, and
// which records what it is given.
class FakeSubProcessor : public SubProcessor {
public:
    // Each attempt is logged, but the value is stored only when the name is accepted. Setting "x"
    // to 3 without "x" in acceptInts logs "x=3", returns false and leaves intValues as it was.
    bool setParam(const char* name, int32_t value) override {
        intSets.push_back(std::string(name) + "=" + std::to_string(value));
        if (!acceptInts.count(name)) return false;
        intValues[name] = value;
        return true;
    }
    // Just the name is kept; the data behind the pointer is neither read nor remembered.
    bool setParam(const char* name, const void* value) override {
        pointerSets.push_back(name);
        return acceptPointers.count(name) > 0;
    }
    // The lookup goes to intValues and not to acceptInts, so a test can make a parameter readable
    // by seeding the map, without making it settable.
    bool getParam(const char* name, int32_t* out) override {
        auto it = intValues.find(name);
        if (it == intValues.end() || !out) return false;
        *out = it->second;
        return true;
    }
    bool getParam(const char* name, void* buffer, size_t size) override {
        auto it = texts.find(name);
        // The buffer must also hold the terminating zero: "abc" needs a size of 4, and with 3 the
        // call fails and leaves the buffer untouched.
        if (it == texts.end() || it->second.size() + 1 > size) return false;
        std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
        return true;
    }
    int32_t processFrame(const ImagePtr& image, int32_t time, TrackedObjectList&) override {
        times.push_back(time);
        // A raw pointer is stored so that the record adds no reference to the image, which would
        // change what the manager's pool sees. It does not keep the image alive, so compare it and
        // do not read through it.
        images.push_back(image.get());
        return result;
    }

    std::set<std::string> acceptInts, acceptPointers;
    std::map<std::string, int32_t> intValues;
    std::map<std::string, std::string> texts;
    std::vector<std::string> intSets, pointerSets;
    std::vector<int32_t> times;
    std::vector<const Image*> images;
    int32_t result = 0;
};

// A motion predictor that answers what the test scripts: per call of
// predict, whether an estimate is made, the translation and the valid flag.
class FakePredictor : public MotionPredictor {
public:
    struct Step {
        bool estimate;
        float tx, ty;
        bool valid;
    };
    const char* name() const override { return "Fake predictor"; }
    bool init(const Size16* size) override {
        // A null size is recorded as 0 x 0, so the number of entries matches the number of calls,
        // refused ones included.
        inits.push_back(size ? *size : Size16(0, 0));
        return acceptInit;
    }
    bool predict(const Image* previous, const Image* current) override {
        keyFrames.push_back(previous);
        frames.push_back(current);
        // The last step repeats once the script runs out: with two steps, calls 0, 1 and 2 use
        // steps 0, 1 and 1. The empty check must come first, because size() - 1 wraps round for an
        // empty vector.
        const Step s = steps.empty() ? Step{false, 0, 0, false} : steps[std::min(calls, steps.size() - 1)];
        ++calls;
        // The flag and the motion are set even when the step reports no estimate, so a test can
        // pair any flag with any return value.
        valid = s.valid ? 1 : 0;
        motion.setQuaternion(Quaternion{0.0f, 0.0f, 0.0f, 1.0f}, Vector3f{s.tx, s.ty, 0.0f});
        return s.estimate;
    }
    bool predictRegion(const Image*, const Image*, const Point16* p0, const Point16* p1) override {
        // Both points are read before anything else is decided, so neither may be null. Region
        // calls leave the step counter and the valid flag alone.
        regions.push_back({*p0, *p1});
        if (!regionEstimate) return false;
        motion.setQuaternion(Quaternion{0.0f, 0.0f, 0.0f, 1.0f}, Vector3f{regionShift.x, regionShift.y, 0.0f});
        return true;
    }

    std::vector<Step> steps;
    size_t calls = 0;
    bool acceptInit = true;
    bool regionEstimate = false;
    Point2f regionShift{0, 0};
    std::vector<Size16> inits;
    std::vector<const Image*> keyFrames, frames;
    std::vector<std::pair<Point16, Point16>> regions;
    // The counter belongs to the test and must outlive the predictor, whose destructor writes to
    // it. Left null, nothing is counted.
    int* deaths = nullptr;
    ~FakePredictor() override {
        if (deaths) ++*deaths;
    }
};

// The text is parsed through a stream as a settings file would be. The result of reading is not
// checked here, so a mistake in the text shows up later as a missing key.
inline Settings settingsFrom(const std::string& ini) {
    Settings s;
    std::istringstream in(ini);
    s.readStream(in);
    return s;
}

}  // namespace modtest
