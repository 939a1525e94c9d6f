// The builder base, the registry and the factories shared by the builders.
#include "ConfigBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "MotionModel.h"
#include "MotionPredictor.h"
#include "MotionPredictors.h"
#include "qor/AffineHomography.h"
#include "qor/CameraPoseCalculator.h"
#include "qor/EssentialMatrix.h"
#include "qor/Logger.h"
#include "qor/PureTranslationCalculator.h"
#include "qor/Settings.h"
#include "qor/SimilarityTransformation.h"

// ---- ConfigBuilder ------------------------------------------------------------

SubProcessor* ConfigBuilder::constructSubProcessor(const std::string&) { return nullptr; }

// Builds the model in three stages: the on/off switch, the coefficient check, then creation with
// optional smoothing. A null result can mean either that the section turned the model off or that
// createMotionModel() gave none.
MotionModel* ConfigBuilder::readCommonSettings(const std::string& section, const SettingsStack& settings,
                                               const ConfigBuilderRegistry&) {
    int32_t use = 1;
    settings.findInt(section, "useMotionModel", use);
    if (use == 0) return nullptr;

    // Read and checked (a count other than three is reported), but the model
    // takes its coefficients from its own defaults.
    float parameters[3] = {-1.0f, -1.0f, -1.0f};
    std::string text;
    // The most recently pushed Settings is at the back of levels, so the walk runs backwards. It
    // is written out here because read_3_floats works on a single Settings object, and the level
    // that holds the key has to be found first.
    for (auto it = settings.levels.rbegin(); it != settings.levels.rend(); ++it) {
        Settings* level = *it;
        if (!level) continue;
        // The section's own key is tried before the one outside any section, and the break ends
        // the walk at the first hit, so an older level cannot overwrite the values of a newer one.
        if (level->findString(section, "motionModelParameters", text)) {
            level->read_3_floats(parameters[0], parameters[1], parameters[2], section, "motionModelParameters");
            break;
        }
        if (level->findString("", "motionModelParameters", text)) {
            level->read_3_floats(parameters[0], parameters[1], parameters[2], "", "motionModelParameters");
            break;
        }
    }

    MotionModel* model = createMotionModel();
    if (!model) return nullptr;
    int32_t smoothing = 0;
    settings.findInt(section, "enableSmoothing", smoothing);
    if (smoothing != 0) model->setSmoother(1000, 1.0f / 36.0f, 0.01f, 0.19634955f);
    return model;
}

// A null answer lets a derived builder override only the operations it serves; for the others the
// next builder in the registry is asked.
FeatureDetector* ConfigBuilder::constructDetector(const std::string&, const SettingsStack&,
                                                  const ConfigBuilderRegistry&) {
    return nullptr;
}

FeatureDescriptor* ConfigBuilder::constructDescriptor(const std::string&, const SettingsStack&,
                                                      const ConfigBuilderRegistry&) {
    return nullptr;
}

LocalizingMap* ConfigBuilder::constructLocalizingMap(const std::string&, const SettingsStack&,
                                                     const ConfigBuilderRegistry&) {
    return nullptr;
}

// ---- ConfigBuilderRegistry ----------------------------------------------------

ConfigBuilderRegistry& ConfigBuilderRegistry::instance() {
    // Made once, under the one-time guard of a function-local static; never
    // destroyed, only emptied at exit, so a late caller still finds a valid
    // (empty) registry.
    static ConfigBuilderRegistry* registry = [] {
        // The new registry is handed to the registering function directly. A call to instance()
        // from there would enter the initialisation of this same static again, which the language
        // does not allow.
        auto* r = new ConfigBuilderRegistry;
        registerBuiltInConfigBuilders(*r);
        // atexit takes a plain function pointer, so the lambda captures nothing and gets the
        // registry through instance(), whose static is complete by the time the handler runs.
        std::atexit([] { instance().clear(); });
        return r;
    }();
    return *registry;
}

bool ConfigBuilderRegistry::add(ConfigBuilder* builder) {
    if (!builder) return false;
    // The registry deletes each pointer it holds, so a builder stored twice would be deleted
    // twice.
    if (std::find(builders_.begin(), builders_.end(), builder) != builders_.end()) return true;
    builders_.push_back(builder);
    return true;
}

// Pointers obtained earlier through at() or builders() dangle after this call. A second call finds
// an empty list and does nothing, so the destructor may follow an explicit clear().
void ConfigBuilderRegistry::clear() {
    for (ConfigBuilder* b : builders_) delete b;
    // Swapping with an empty temporary releases the vector's storage as well; its own clear()
    // would keep the capacity.
    std::vector<ConfigBuilder*>().swap(builders_);
}

// ---- Motion predictor -----------------------------------------------------------

MotionPredictorChoice chooseMotionPredictor(Settings& settings) {
    // Starts as a PhaseCorrelator of size 50, so a missing or unknown name needs no branch below.
    MotionPredictorChoice choice;
    std::string name;
    settings.findString("MotionPredictor", "name", name);
    if (name == "LinesPredictor") {
        choice.kind = MotionPredictorKind::Lines;
    } else if (name == "LucasKanade") {
        choice.kind = MotionPredictorKind::LucasKanade;
    } else if (name == "PhaseCorrelator") {
        // The size is read only when the name is spelled out. With no name and a processingMaxSize
        // of 80, the size stays 50.
        settings.getInt("MotionPredictor", "processingMaxSize", choice.processingMaxSize);
    }
    return choice;
}

MotionPredictor* createMotionPredictor(Settings& settings) {
    const MotionPredictorChoice choice = chooseMotionPredictor(settings);
    switch (choice.kind) {
        case MotionPredictorKind::Lines:
            return new LinesPredictor;
        case MotionPredictorKind::LucasKanade:
            return new LucasKanadePredictor(40, 4, 3, 8);
        case MotionPredictorKind::PhaseCorrelator:
            break;
    }
    // A size that is not positive leaves nothing to correlate.
    if (choice.processingMaxSize <= 0) {
        QLOG_ERROR("createMotionPredictor: processingMaxSize %d refused\n", int(choice.processingMaxSize));
        return nullptr;
    }
    // The test above has to come before this cast, since a negative size would turn into a huge
    // unsigned one.
    return new PhaseCorrelator(uint32_t(choice.processingMaxSize));
}

// ---- Pose calculator ------------------------------------------------------------

CameraPoseCalculator* createPoseCalculator(const std::string& section, const SettingsStack& settings) {
    std::string kind;
    if (!settings.findString(section, "poseCalculator", kind)) return nullptr;

    std::unique_ptr<CameraPoseCalculator> calculator;  // freed if the settings throw
    if (kind == "SimilarityTransformation" || kind == "rough") {
        calculator.reset(new SimilarityTransformation(SimilarityAlgorithm::TwoPointsAlgorithm));
    } else if (kind == "CameraPoseCalculator" || kind == "camera") {
        calculator.reset(new CameraPoseCalculator());
    } else if (kind == "AffineHomography" || kind == "affine") {
        float minIntersection = -1.0f;
        settings.findFloat(section, "minIntersection", minIntersection);
        calculator.reset(new AffineHomography(minIntersection));
    } else if (kind == "EssentialMatrix" || kind == "essential") {
        // Held by its own type first, for the setters called on it here, and then moved into the
        // base pointer. The 100 trials set here are a starting value that "maxTrials" may replace
        // further down.
        std::unique_ptr<EssentialMatrix> essential(new EssentialMatrix());
        essential->setMaxTrials(100);
        essential->setMaxTranslation(0.1f);
        float depth = 0.0f;
        // The depth is passed on only when the key exists, so the 0 above never reaches the
        // calculator as a default.
        if (settings.findFloat(section, "averageDepth", depth)) essential->setAverageDepth(depth);
        calculator = std::move(essential);
    } else if (kind == "PureTranslationCalculator") {
        calculator.reset(new PureTranslationCalculator(PureTranslationCalculator::kMode3D));
    } else if (kind == "PureTranslationCalculator2D") {
        calculator.reset(new PureTranslationCalculator(PureTranslationCalculator::kMode2D));
    } else {
        return nullptr;
    }

    float error2 = 0.0f;
    // A missing, zero or negative limit leaves the value the calculator already has.
    if (settings.findFloat(section, "maxReprojectionError2", error2) && error2 > 0.0f)
        calculator->setMaxReprojectionError2(error2);
    int32_t trials = 0;
    // A count of 1 or less is ignored, which also keeps negative numbers away from the unsigned
    // cast.
    if (settings.findInt(section, "maxTrials", trials) && trials > 1) calculator->setMaxTrials(uint32_t(trials));
    return calculator.release();
}

// ---- Pyramid depth ----------------------------------------------------------------

int32_t readCaptureSettings(const std::string& section, const SettingsStack& settings) {
    // The -1 marks "not requested", because 0 is a valid number of levels.
    int32_t requested = -1;
    settings.findInt(section, "pyramidLevels", requested);
    int32_t width = 800, height = 480;
    settings.findInt("capture_device", "width", width);
    settings.findInt("capture_device", "height", height);
    if (width <= 0 || height <= 0) return requested >= 0 ? requested : 2;
    int32_t n = 0;
    // For 800 x 480 the longer side goes 800, 400, 200, 100, 50, so n is 4. A side of 640 stops at
    // exactly 80 with n at 3.
    for (int32_t side = std::max(width, height); side > 80; side >>= 1) ++n;
    // With n at 4, a request for 3 gives 3, while 6 or a negative number gives 4.
    return (requested >= 0 && requested <= n) ? requested : n;
}
