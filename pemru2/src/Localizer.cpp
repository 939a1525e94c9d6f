// The Localizer's named parameters: what the Localizer handles itself (module
// selection and activation, camera, motion predictor, configuration, module
// chains) and the routing of every other name to the sub-processors.
#include "Localizer.h"

#include <sys/stat.h>

#include <cstring>
#include <new>
#include <fstream>
#include <sstream>
#include <string>

#include "ConfigBuilder.h"
#include "LocalizerImpl.h"
#include "LocalizerParamNames.h"
#include "ModuleManager.h"
#include "MotionModel.h"
#include "MotionPredictor.h"
#include "ProcessingChain.h"
#include "SubProcessor.h"
#include "TrackedTarget.h"
#include "qor/Logger.h"

namespace {

const char* const kSource = "pemru2/src/Localizer";

// The Localizer's switches name the ids of the shared table.
using namespace localizer_param;

// Answers 0 for a name that is not in the table. Real ids start at 1, so an unknown name matches
// no case and takes the default path of the switches.
uint64_t lookUp(const StringTrie& trie, const char* name) {
    uint64_t id = 0;
    if (!StringTrie::get(trie, name, id)) return 0;
    return id;
}

// Copies a text with its terminating zero; false when it does not fit.
bool copyText(const std::string& text, void* out, size_t outSize) {
    if (text.size() + 1 > outSize) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// ---- implementation record ------------------------------------------------------

LocalizerImpl::LocalizerImpl() : moduleManager(new ModuleManager) {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so both start as the identity;
    // modelOffset then gets a 1 at index 14 as well.
    for (int i = 0; i < 16; ++i) viewTransform[i] = modelOffset[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    modelOffset[14] = 1.0f;
    StringTrie::init(parameterIds);
    // Every parameter name or no engine (a missing name would refuse its
    // parameter for good); a throw takes back what was made.
    for (int id = 1; id <= kLocalizerParamCount; ++id) {
        // The destructor does not run for an object whose constructor throws, so the trie and the
        // module manager have to be released here by hand.
        if (StringTrie::set(parameterIds, kLocalizerParamNames[id], id)) continue;
        StringTrie::release(parameterIds);
        delete moduleManager;
        throw std::bad_alloc();
    }
}

LocalizerImpl::~LocalizerImpl() {
    delete moduleManager;
    StringTrie::release(parameterIds);
}

// Null stands for "no selection", the state setParam makes by storing -1. Callers test for it to
// choose between one sub-processor and the active ones.
SubProcessor* LocalizerImpl::selected() const { return moduleManager->subProcessor(selectedModule); }

// Builds the processor's chain anew from the current settings, with the processor's own settings
// pushed on top of them. Changes to the settings must therefore be written before this is called.
// Answers 0, or -1 when no chain could be built.
int32_t LocalizerImpl::rebuildChain(SubProcessor* processor) {
    SettingsStack stack;
    stack.push(&settings);
    processor->pushSettings(stack);
    return buildProcessingChain(ConfigBuilderRegistry::instance(), processor->name(), stack, processor) ? 0 : -1;
}

// ---- Localizer ------------------------------------------------------------------

Localizer::~Localizer() { delete impl; }

// A second call keeps the existing engine and its state. If construction throws, impl stays null,
// and the parameter calls go on answering -2.
void Localizer::create() {
    if (!impl) impl = new LocalizerImpl;
}

ModuleManager* Localizer::moduleManager() const { return impl ? impl->moduleManager : nullptr; }

SubProcessor* Localizer::selectedSubProcessor() const { return impl ? impl->selected() : nullptr; }

namespace {

// "maxObjectsNumber": set where it differs, and rebuild the chain then.
// 1 accepted, 0 refused, -1 failed.
int32_t applyMaxObjects(LocalizerImpl& d, SubProcessor* sp, const char* name, int32_t value) {
    // Both calls pass the caller's name through, so the processor must know the parameter for
    // reading as well as for writing: one that cannot report its present value counts as failed
    // (-1), not as refused (0).
    int32_t current = 1;
    if (!sp->getParam(name, &current)) return -1;
    if (current == value) return 1;
    if (!sp->setParam(name, value)) return 0;
    return d.rebuildChain(sp) == 0 ? 1 : -1;
}

}  // namespace

// Answers 0 when the value was taken, -2 when the name, value or target was refused, and -1 when
// an accepted request failed on the way, for example in rebuilding a chain. The selection is read
// once at the top, so sp still means the former selection after a case has changed selectedModule.
int32_t Localizer::setParam(const char* name, int32_t value) {
    if (!impl || !name) return -2;
    LocalizerImpl& d = *impl;
    ModuleManager& mm = *d.moduleManager;
    SubProcessor* sp = d.selected();

    switch (lookUp(d.parameterIds, name)) {
        case kSelectedModule:
            if (value < 0) {
                d.selectedModule = -1;
                return 0;
            }
            // The index is checked before it is stored, so a refused one leaves the earlier
            // selection in place.
            if (!mm.subProcessor(value)) return -2;
            d.selectedModule = value;
            return 0;

        case kActiveModule: {
            // With a selection only that module is switched; without one the same call switches
            // all of them.
            if (sp) return (value != 0 ? mm.activate(d.selectedModule) : mm.deactivate(d.selectedModule)) ? 0 : -1;
            if (value != 0)
                mm.activateAll();
            else
                mm.deactivateAll();
            return 0;
        }

        case kRestartModule:
            // Here the value is a module index, independent of the selection. Activation is tried
            // only after deactivation has succeeded.
            return (mm.deactivate(value) && mm.activate(value)) ? 0 : -2;

        case kUseGravitySensor: {
            if (sp) return sp->setParam(name, value) ? 0 : -2;
            bool accepted = false;
            // Unlike the default path, which stops at the first taker, this offers the value to
            // every active sub-processor; one acceptance is enough for success.
            for (int32_t i = 0; i < mm.subProcessorCount(); ++i)
                if (mm.isActive(i) && mm.subProcessor(i)->setParam(name, value)) accepted = true;
            return accepted ? 0 : -2;
        }

        case kUseSmoothPose: {
            // The cast turns negative values into huge ones (-1 becomes 4294967295), so one
            // comparison enforces 0 to 100. After that only zero or non-zero matters: 1 and 100
            // both ask for a model, 0 passes null.
            if (uint32_t(value) > 100u) return -2;
            MotionModel* model = value != 0 ? createMotionModel() : nullptr;
            if (sp)
                sp->setMotionModel(model);
            else
                mm.objects->setMotionModel(model);
            return 0;
        }

        case kSelectMode:
            // The new mode is activated before the others are stopped, so a refused index returns
            // with the running modules untouched. The loop ends at the first index without a
            // sub-processor.
            if (!mm.activate(value)) return -2;
            for (int32_t i = 0; mm.subProcessor(i); ++i)
                if (i != value) mm.deactivate(i);
            d.selectedModule = value;
            return 0;

        case kMaxObjectsNumber: {
            if (sp) {
                // Translates the helper's answer into this method's codes: 1 becomes 0, 0 becomes
                // -2, and -1 stays -1.
                const int32_t r = applyMaxObjects(d, sp, name, value);
                return r == 1 ? 0 : (r == 0 ? -2 : -1);
            }
            int32_t answer = -2;
            for (int32_t i = 0; i < mm.subProcessorCount(); ++i) {
                if (!mm.isActive(i)) continue;
                const int32_t r = applyMaxObjects(d, mm.subProcessor(i), name, value);
                if (r < 0) return -1;
                answer = r == 1 ? 0 : -2;
            }
            return answer;
        }

        case kEraseFrame:
            return mm.removeObject(uint32_t(value)) ? 0 : -2;

        case kEraseFrameByType:
            return mm.removeObjectOf(d.selectedModule, uint32_t(value)) ? 0 : -2;

        case kUseTracker:
            // Zero removes the predictor by passing null. Because the case breaks instead of
            // returning, the sub-processors are offered the value too, and the answer comes from
            // the default path.
            mm.setMotionPredictor(value != 0 ? createMotionPredictor(d.settings) : nullptr);
            break;  // and on to the default path

        case kQueryTopSize:
        case kQueryTimeOut:
            if (!sp || !sp->setParam(name, value)) return -2;
            return d.rebuildChain(sp);

        case kUseAutoselect: {
            // Follows the settings from the "PlanarObjsLTE" section to its localizer section and
            // on to the detector section. Each name is preset to a fallback before its lookup: the
            // detector's is the localizer section itself.
            std::string section = "PlanarObjsLTE", detector;
            d.settings.findStringAt("", "PlanarObjsLTE", "Localizer", section);
            detector = section;
            d.settings.findStringAt("", section, "Detector", detector);
            // The two switches are kept opposite: value 1 writes useAutoselect = 1 and
            // useContourDetector = 0, value 0 writes 0 and 1. They are stored before the loop
            // because rebuildChain reads these settings.
            d.settings.setIntAt("", detector, "useAutoselect", value);
            d.settings.setIntAt("", detector, "useContourDetector", value == 0 ? 1 : 0);
            for (int32_t i = 0; mm.subProcessor(i); ++i) {
                SubProcessor* p = mm.subProcessor(i);
                if (std::strcmp(p->name(), "PlanarObjsLTE") == 0) d.rebuildChain(p);
            }
            return 0;
        }

        default:
            break;
    }

    // Default path: the selected sub-processor, else the first active one that
    // takes the value, else the settings.
    if (sp) return sp->setParam(name, value) ? 0 : -2;
    for (int32_t i = 0; i < mm.subProcessorCount(); ++i)
        if (mm.isActive(i) && mm.subProcessor(i)->setParam(name, value)) return 0;
    logPrint("INFO", currentLogger(), kSource, __LINE__, "setParam", "no active subprocessors, just update settings\n");
    // Stored under the empty section, the value is there for chains built later. This path answers
    // 0 even for a name that nothing recognized.
    d.settings.setIntAt("", "", name, value);
    return 0;
}

namespace {

// Replaces the settings by an INI stream; false when it cannot be read.
bool readConfiguration(Settings& settings, std::istream& in) { return settings.readStream(in) && !in.bad(); }

}  // namespace

// The name decides how value is read: as NUL-terminated text, or as floats, one for the field of
// view and the blur threshold, four for the ROI, nine for the calibration matrix. No length is
// passed, so the caller must supply that many.
int32_t Localizer::setParam(const char* name, const void* value) {
    if (!impl || !name || !value) return -2;
    LocalizerImpl& d = *impl;
    ModuleManager& mm = *d.moduleManager;
    const char* text = static_cast<const char*>(value);
    const float* floats = static_cast<const float*>(value);

    switch (lookUp(d.parameterIds, name)) {
        case kSelectedModule: {
            if (text[0] == '\0') {
                d.selectedModule = -1;
                return 0;
            }
            for (int32_t i = 0; mm.subProcessor(i); ++i) {
                if (std::strcmp(mm.subProcessor(i)->name(), text) == 0) {
                    d.selectedModule = i;
                    return 0;
                }
            }
            return -2;
        }

        case kRestartModule:
            // Selects the module by its name, then restarts it through the integer overload by its
            // index. The selection stays on that module afterwards.
            if (setParam(kLocalizerParamNames[kSelectedModule], value) != 0) return -2;
            return setParam(kLocalizerParamNames[kRestartModule], d.selectedModule);

        case kCameraFOV:
            return mm.setFieldOfView(floats[0]) ? 0 : -2;

        case kCalibrationMatrix: {
            const float* m = floats;
            logPrint("INFO", currentLogger(), kSource, __LINE__, "setParam",
                     "Calibration matrix :\n %f, %f, %f\n, %f, %f, %f\n, %f, %f, %f\n", m[0], m[1], m[2], m[3], m[4],
                     m[5], m[6], m[7], m[8]);
            // Swaps rows and columns before handing the matrix on: m[1] moves to index 3 and m[2]
            // to index 6. The log above shows it as the caller gave it.
            const float transposed[9] = {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
            return mm.setCalibration(transposed) ? 0 : -2;
        }

        case kConfigPath: {
            // The path is opened as given: choosing the file is the caller's job.
            struct stat info;
            if (stat(text, &info) != 0 || S_ISDIR(info.st_mode)) return -2;  // a directory opens but does not read
            std::ifstream in(text, std::ios::in | std::ios::binary);
            if (!in.is_open()) return -2;
            const bool ok = readConfiguration(d.settings, in);
            // Made after the file has been read, so the predictor follows the settings just
            // loaded.
            mm.setMotionPredictor(createMotionPredictor(d.settings));
            return ok ? 0 : -2;
        }

        case kSelectMode:
            return selectMode(text);

        case kFocusROI: {
            logPrint("INFO", currentLogger(), kSource, __LINE__, "setParam", "ROI :::: %f, %f, %f, %f", floats[0],
                     floats[1], floats[2], floats[3]);
            // A selected sub-processor decides alone; otherwise all active ones are offered the
            // region and one acceptance suffices. Refusal is -1 here, not the -2 of most other
            // names.
            if (SubProcessor* sp = d.selected()) return sp->setFocusROI(floats[0], floats[1], floats[2], floats[3]) ? 0 : -1;
            bool accepted = false;
            for (int32_t i = 0; i < mm.subProcessorCount(); ++i)
                if (mm.isActive(i) && mm.subProcessor(i)->setFocusROI(floats[0], floats[1], floats[2], floats[3]))
                    accepted = true;
            return accepted ? 0 : -1;
        }

        case kConfig: {
            // The predictor is made from the settings as they stand before the
            // text is read: a [MotionPredictor] section in this text counts
            // from the next configuration or "UseTracker" on.
            mm.setMotionPredictor(createMotionPredictor(d.settings));
            // The braces matter: with parentheses this line would declare a function instead of a
            // stream.
            std::istringstream in{std::string(text)};
            return readConfiguration(d.settings, in) ? 0 : -2;
        }

        case kDetectImageBlur:
            return mm.setBlurThreshold(floats[0]) ? 0 : -2;

        case kLocalizerName: {
            SubProcessor* sp = d.selected();
            if (!sp || !sp->setParam(name, value)) return -2;
            return d.rebuildChain(sp);
        }

        default:
            break;
    }

    // Default path: the selected sub-processor, else every active one.
    if (SubProcessor* sp = d.selected()) return sp->setParam(name, value) ? 0 : -2;
    // In contrast to the integer overload, every active sub-processor is offered the value, and
    // nothing is written to the settings when none takes it.
    bool accepted = false;
    for (int32_t i = 0; i < mm.subProcessorCount(); ++i)
        if (mm.isActive(i) && mm.subProcessor(i)->setParam(name, value)) accepted = true;
    return accepted ? 0 : -2;
}

// Sizes are checked before anything is written to out, and the values go through memcpy, so the
// caller's buffer needs no particular alignment.
int32_t Localizer::getParam(const char* name, void* out, size_t outSize) {
    if (!impl || !name || !out) return -2;
    LocalizerImpl& d = *impl;
    ModuleManager& mm = *d.moduleManager;
    SubProcessor* sp = d.selected();

    switch (lookUp(d.parameterIds, name)) {
        case kSelectedModule:
            // Without a selection the answer is an empty text, which still needs one byte for its
            // terminating zero.
            return copyText(sp ? std::string(sp->name()) : std::string(), out, outSize) ? 0 : -2;

        case kCameraFOV: {
            if (outSize < sizeof(float)) return -2;
            const float f = mm.camera.focalFactor();
            std::memcpy(out, &f, sizeof f);
            return 0;
        }

        case kFocusROI:
        case kSuggestedROI: {
            float roi[4];
            if (!sp || outSize < sizeof roi) return -2;
            // Both names share the size check and the local array, so the id is looked up again to
            // tell them apart. A failed query leaves out unchanged.
            const bool ok = lookUp(d.parameterIds, name) == kFocusROI ? sp->focusROI(roi) : sp->suggestedROI(roi);
            if (!ok) return -2;
            std::memcpy(out, roi, sizeof roi);
            return 0;
        }

        case kViewShift: {
            float shift[2];
            if (outSize < sizeof shift) return -2;
            // -1 says that there is no shift to report, while -2 above means the buffer is too
            // small.
            if (!mm.viewShift(shift)) return -1;
            std::memcpy(out, shift, sizeof shift);
            return 0;
        }

        case kImageBlur:
            if (outSize < sizeof(float)) return -2;
            std::memcpy(out, &mm.sharpness, sizeof(float));
            return 0;

        case kLocalizerName: {
            if (!sp) return -2;
            if (sp->getParam(name, out, outSize)) return 0;
            std::string section, module;
            // If the sub-processor does not answer, the settings do. For one named "Barcode" with
            // the built-in barcode configuration, "Localizer" leads to LocalizerBarcode, whose
            // "name" gives BarcodeLocalizingMap; the section's own name is the preset fallback.
            if (!d.settings.findStringAt("", sp->name(), "Localizer", section)) return -2;
            module = section;
            d.settings.findStringAt("", section, "name", module);
            return copyText(module, out, outSize) ? 0 : -2;
        }

        default:
            break;
    }
    // Reading never falls back to the active sub-processors as setting does, so names not handled
    // above need a selection.
    if (!sp) return -2;
    return sp->getParam(name, out, outSize) ? 0 : -2;
}
