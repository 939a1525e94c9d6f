// Configuration builders: factories that make processing modules from
// sections of the INI settings, the process-wide registry that holds them,
// and the factories the builders and the Localizer share (motion-model
// settings, motion predictor, pose calculator, pyramid depth).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CameraPoseCalculator;
class ConfigBuilderRegistry;
class FeatureDescriptor;
class FeatureDetector;
class LocalizingMap;
class MotionModel;
class MotionPredictor;
class Settings;
class SettingsStack;
class SubProcessor;

// A factory of processing objects. Every construct* operation reads the kind
// of object from keys of the named section (through the stack: the most
// recently pushed Settings first; in each, the key in the section, then the
// key outside any section), builds it when it knows the kind and reads its
// settings from the same section. The new object belongs to the caller. A
// kind the builder does not know, or a section naming none, answers null
// without a log line.
class ConfigBuilder {
public:
    virtual ~ConfigBuilder() {}

    // A sub-processor for a mode; null here, so that the chain builder makes a
    // plain SubProcessor.
    virtual SubProcessor* constructSubProcessor(const std::string& mode);

    // The motion model a section describes: null when "useMotionModel"
    // (default 1) is 0; else createMotionModel(), with a pose smoother when
    // "enableSmoothing" (default 0) is non-zero. "motionModelParameters" (three
    // floats, default -1) is read and checked, but the model takes its
    // coefficients from its own defaults.
    virtual MotionModel* readCommonSettings(const std::string& section, const SettingsStack& settings,
                                            const ConfigBuilderRegistry& registry);

    // Null in the base class.
    virtual FeatureDetector* constructDetector(const std::string& section, const SettingsStack& settings,
                                               const ConfigBuilderRegistry& registry);
    virtual FeatureDescriptor* constructDescriptor(const std::string& section, const SettingsStack& settings,
                                                   const ConfigBuilderRegistry& registry);
    virtual LocalizingMap* constructLocalizingMap(const std::string& section, const SettingsStack& settings,
                                                  const ConfigBuilderRegistry& registry);
};

// An ordered list of builders that owns them; the chain builder asks them in
// this order and the first that answers wins.
//
// Registration: instance() makes the process-wide registry on first use and
// fills it at once through registerBuiltInConfigBuilders()
// (src/ConfigBuilders/BuiltInConfigBuilders.cpp), the one place that names
// the built-in builders, in the order BarcodeConfigBuilder, then
// PlanarObjectsConfigBuilder. A static initialiser in that same translation
// unit calls instance() while the library loads. Because instance() itself
// calls the registering function, the order never depends on the order of
// static initialisation across translation units, and a program that links
// the object files through a static archive cannot lose the registration: any
// user of the registry pulls the registering unit in. The process-wide
// registry is cleared at exit (the Logger is never destroyed, so a builder
// may still log then).
//
// Other registries (tests, a caller with builders of its own) are plain
// objects: they start empty and delete their builders when destroyed.
class ConfigBuilderRegistry {
public:
    ConfigBuilderRegistry() = default;
    ~ConfigBuilderRegistry() { clear(); }
    ConfigBuilderRegistry(const ConfigBuilderRegistry&) = delete;
    ConfigBuilderRegistry& operator=(const ConfigBuilderRegistry&) = delete;

    // The process-wide registry with the built-in builders.
    static ConfigBuilderRegistry& instance();

    // False for null; true without change for a builder already registered;
    // else appends it (the registry then owns it) and answers true.
    bool add(ConfigBuilder* builder);
    // Deletes every builder and frees the storage.
    void clear();

    bool empty() const { return builders_.empty(); }
    size_t size() const { return builders_.size(); }
    ConfigBuilder* at(size_t i) const { return i < builders_.size() ? builders_[i] : nullptr; }
    const std::vector<ConfigBuilder*>& builders() const { return builders_; }

private:
    std::vector<ConfigBuilder*> builders_;
};

// Adds the built-in builders to a registry, in order (defined in
// src/ConfigBuilders/BuiltInConfigBuilders.cpp).
void registerBuiltInConfigBuilders(ConfigBuilderRegistry& registry);

// The motion predictor described by section "MotionPredictor" of the
// Localizer's settings: key "name" is "LinesPredictor", "LucasKanade"
// (made with 40, 4, 3, 8) or "PhaseCorrelator" ("processingMaxSize", default
// 50); any other name or none gives a PhaseCorrelator of 50. Null (logged)
// for a processingMaxSize that is not positive. Owned by the caller.
MotionPredictor* createMotionPredictor(Settings& settings);

// Which predictor createMotionPredictor makes, and with what size.
enum class MotionPredictorKind : int32_t { Lines, LucasKanade, PhaseCorrelator };
struct MotionPredictorChoice {
    MotionPredictorKind kind = MotionPredictorKind::PhaseCorrelator;
    int32_t processingMaxSize = 50;  // PhaseCorrelator only
};
MotionPredictorChoice chooseMotionPredictor(Settings& settings);

// The pose calculator named by "poseCalculator" of a section, with
// "maxReprojectionError2" (> 0) and "maxTrials" (> 1) applied; null without
// the key or for a name not known.
CameraPoseCalculator* createPoseCalculator(const std::string& section, const SettingsStack& settings);

// Pyramid levels for a section: its "pyramidLevels" (default -1) when it is
// within [0, n], else n, where n halvings bring max("width", "height") of
// [capture_device] (defaults 800 x 480) to at most 80. A non-positive capture
// size gives the requested count when it is 0 or more, else 2.
int32_t readCaptureSettings(const std::string& section, const SettingsStack& settings);
