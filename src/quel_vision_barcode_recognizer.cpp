// The recognizer's C interface.
#include <cstring>
#include <new>

#include "BarcodeInfo.h"
#include "BarcodeRecognizer.h"
#include "DefaultBarcodeConfig.h"
#include "InterfaceGuard.h"
#include "LocalizingMap.h"
#include "Localizer.h"
#include "SubProcessor.h"
#include "qor/ImageFormat.h"
#include "qor/Logger.h"
#include "qor/ThreadPool.h"
#include "quel_barcode.h"

namespace {

const char* const kSource = "src/quel_vision_barcode_recognizer";

// A macro rather than a function, so that __LINE__ expands to the line of the caller.
#define RECOGNIZER_LOG(level, function, ...) \
    logPrint(level, currentLogger(), kSource, __LINE__, function, __VA_ARGS__)

// Null stays null through the cast, so each caller tests the result before using it.
BarcodeRecognizer* recognizerOf(quel_barcode_recognizer handle) { return static_cast<BarcodeRecognizer*>(handle); }

// Pixel <-> centred units: centred = (pixel - half size) / longer side.
struct CentredUnits {
    float scale;  // the longer frame side
    float halfWidth;
    float halfHeight;
    // Needs a frame size that was already accepted. A 1280 x 720 frame gives scale 1280 and half
    // sizes 640 and 360. The half sizes are floats, so an odd width of 641 keeps its centre at
    // 320.5.
    explicit CentredUnits(const BarcodeRecognizer* r)
        : scale(float(r->frameWidth > r->frameHeight ? r->frameWidth : r->frameHeight)),
          halfWidth(0.5f * float(r->frameWidth)),
          halfHeight(0.5f * float(r->frameHeight)) {}
    // Converts two x, y pairs. Both axes use the same scale, which keeps shapes undistorted. In a
    // 1280 x 720 frame (0, 0) becomes (640, 360) and (0.25, -0.125) becomes (960, 200).
    void toPixels(const float in[4], float out[4]) const {
        out[0] = scale * in[0] + halfWidth;
        out[1] = scale * in[1] + halfHeight;
        out[2] = scale * in[2] + halfWidth;
        out[3] = scale * in[3] + halfHeight;
    }
};

// A per-object getter's record, or null for a null handle or a bad index.
BarcodeInfo* resultAt(BarcodeRecognizer* r, int32_t index) {
    // The bound is resultCount, not the array length: records past the count may still hold an
    // earlier frame. With two results, index 2 gives null.
    if (!r || !r->results || index < 0 || uint32_t(index) >= r->resultCount) return nullptr;
    // Points into the recognizer's own array, so the next process call overwrites the record and
    // release destroys it.
    return &r->results[index];
}

// get_ROI and get_suggested_ROI: a centred region of the engine in pixels.
int32_t readRegion(BarcodeRecognizer* r, const char* name, float* out) {
    // A width of 0 or less means that no frame size is set, and without one there is no scale to
    // convert with.
    if (!r || !r->localizer || !out || r->frameWidth <= 0) return -1;
    // The engine writes into a local array, so out is left untouched when the key is refused.
    float centred[4];
    if (r->localizer->getParam(name, centred, sizeof centred) != 0) return -1;
    CentredUnits(r).toPixels(centred, out);
    return 0;
}

}  // namespace

// The count goes to the one shared ThreadPool instance; it is not a setting of a single
// recognizer.
void setProcessingMode(int32_t count) { ThreadPool::instance().setThreadCount(count); }

// Builds the engine and the records if they do not exist yet, then applies the settings one by one
// and stops at the first refusal. On false, whatever was already built stays in the object, so the
// caller must run destroy, as the init function does.
bool BarcodeRecognizer::initChain(int32_t mode, int32_t target) {
    if (!localizer) {
        localizer = new (std::nothrow) Localizer();
        if (!localizer) return false;
        localizer->create();
        // The configuration is loaded only into a newly made engine, ahead of the individual
        // parameters below.
        if (localizer->setParam("Config", static_cast<const void*>(defaultBarcodeConfig)) != 0) return false;
    }
    if (!results) {
        // All records are allocated once, here. process refills them in place and allocates none
        // of its own.
        results = new (std::nothrow) BarcodeInfo[kMaxResults];
        if (!results) return false;
        // A record can exist without its text buffer. process writes to text without testing it,
        // so one missing buffer has to fail the whole setup.
        for (uint32_t i = 0; i < kMaxResults; ++i)
            if (!results[i].text) return false;
    }
    // Modes below 1 are replaced by 2 for the detector only; the tracking and object limits
    // further down look at the bits of the original argument.
    if (localizer->setParam("BarcodeDetector/BarcodeDetectionMode", mode >= 1 ? mode : 2) != 0) return false;
    // Only 0 is replaced, by 3. Any other target goes to the engine as given.
    if (localizer->setParam("BarcodeDetector/BarcodeDetectionTarget", target != 0 ? target : 3) != 0) return false;
    if (localizer->setParam("SelectMode", static_cast<const void*>("Barcode")) != 0) return false;
    // Tracking is on when either of the two low bits is set: modes 1, 2 and 3 turn it on, 4 leaves
    // it off. Mode 0 also leaves it off, although the detector was given 2 for it.
    const int32_t tracking = (mode & 3) != 0 ? 1 : 0;
    if (localizer->setParam("UseTracker", tracking) != 0) return false;
    if (localizer->setParam("UsePatchTracking", tracking) != 0) return false;
    // Bit 2 decides between three objects and one: modes 2 and 3 allow three, modes 0, 1 and 4
    // allow one. Mode 1794 (0x702) has the bit set and allows three.
    if (localizer->setParam("maxObjectsNumber", (mode & 2) != 0 ? 3 : 1) != 0) return false;
    // A mode or target that the engine refuses builds a chain without a
    // detector (the builder logs which): it would read nothing, ever.
    const SubProcessor* chain = localizer->selectedSubProcessor();
    if (!chain || !chain->localizerModule || !chain->localizerModule->detector) {
        RECOGNIZER_LOG("ERROR", "quel_vision_barcode_recognizer_init",
                       "No barcode detector for mode %d and target %d (accepted: modes up to 1794 (0x702), targets 0 to "
                       "63)\n",
                       int(mode), int(target));
        return false;
    }
    return true;
}

// Runs the engine on one frame, then copies what it found into results for the getters. Both
// localizer and results must exist; the C function checks that before calling.
int32_t BarcodeRecognizer::process(const uint8_t* frame) {
    // The records count only once they are all this frame's: a frame that
    // fails half way (an exception) leaves none.
    resultCount = 0;
    // The code is kept and returned unchanged at the end. The objects are collected whatever its
    // value, so a nonzero code does not by itself mean an empty list.
    const int32_t r = localizer->process(frame);
    uint32_t count = 0;
    for (const LocalizerObjectRecord* o = localizer->objectsBegin(); o != localizer->objectsEnd(); ++o) {
        // results has exactly kMaxResults records; further objects are dropped in the engine's own
        // order.
        if (count >= kMaxResults) break;
        // Two numberings meet here. The position in results is the index that the getters take,
        // while the engine's own object index goes into id and serves only to query the engine.
        BarcodeInfo& info = results[count];
        // Every field is cleared first: a key the engine leaves unanswered must
        // not show the previous frame's value.
        info.id = int32_t(o->index);
        uint32_t value = 0;
        localizer->getObjectParam(info.id, "QRVersion", &value, sizeof value);
        // The engine fills a 32-bit value and the record keeps its low byte. QR versions end at
        // 40, so a valid one fits.
        info.qrVersion = uint8_t(value & 0xFF);
        value = 0;
        localizer->getObjectParam(info.id, "QRErrorCorrection", &value, sizeof value);
        info.errorCorrection = value;
        value = 0;
        localizer->getObjectParam(info.id, "BarcodeType", &value, sizeof value);
        info.barcodeType = value;
        // This ends the string when the engine gives no text; the write to the last byte after the
        // call ends it when the text fills the whole buffer.
        info.text[0] = '\0';
        localizer->getObjectParam(info.id, "BarcodeText", info.text, BarcodeInfo::kTextBytes);
        info.text[BarcodeInfo::kTextBytes - 1] = '\0';
        // Copied, so that the matrix getter reads the record and does not depend on the engine's
        // object list.
        std::memcpy(info.transform, o->transform, sizeof info.transform);
        // Unlike the other fields, the corners are guarded by a flag: after a refused call the
        // array can still hold old numbers, so planeCornersSet has to be tested before they are
        // used.
        info.planeCornersSet =
            localizer->getObjectParam(info.id, "OutlineCorners", info.planeCorners, sizeof info.planeCorners) == 0;
        // With a field of view set since, the outline follows its rule also
        // for corners measured before.
        if (fieldOfViewSet) info.planeCornersSet = false;
        info.aspectRatio = 0.0f;
        localizer->getObjectParam(info.id, "Aspect", &info.aspectRatio, sizeof info.aspectRatio);
        // The whole line is zeroed, so an object without a detection line has four zeros rather
        // than the line of whichever object used this record before.
        std::memset(info.detectionLine, 0, sizeof info.detectionLine);
        localizer->getObjectParam(info.id, "DetectionLine", info.detectionLine, sizeof info.detectionLine);
        ++count;
    }
    // From here on resultAt lets the getters reach the new records.
    resultCount = count;
    return r;
}

// Works on a half-built object and can be repeated: deleting null does nothing, and each pointer
// is nulled after its delete. The engine goes before the records.
void BarcodeRecognizer::destroy() {
    delete localizer;
    localizer = nullptr;
    delete[] results;  // destroys the records last first
    results = nullptr;
    resultCount = 0;
}

extern "C" {

// Returns a handle that the caller must pass to release, or null if the object, its engine or its
// settings failed. A frame size has still to be set before the region functions work.
QUEL_API quel_barcode_recognizer quel_vision_barcode_recognizer_init(int32_t mode, int32_t target) {
    return guarded(nullptr, __func__, [&]() -> quel_barcode_recognizer {
        static const char* const kName = "quel_vision_barcode_recognizer_init";
        RECOGNIZER_LOG("INFO", kName, "Start quel_vision_barcode_recognizer_init(%d, %d)\n", int(mode), int(target));
        BarcodeRecognizer* r = new (std::nothrow) BarcodeRecognizer();
        if (r) {
            // The thread count is set before the engine is created.
            setProcessingMode(-1);
            // An engine that throws half built is taken apart like one that refused.
            if (!guarded(false, kName, [&] { return r->initChain(mode, target); })) {
                // The inner guard turns an exception into false, so a throw and a refusal both end
                // up here. With the outer guard alone, a throw would skip this cleanup and leak
                // the object.
                ThreadPool::instance().shutdown();
                r->destroy();
                delete r;
                r = nullptr;
            }
        }
        RECOGNIZER_LOG("INFO", kName, "quel_vision_barcode_recognizer_init(%d, %d) finished with %p result\n",
                       int(mode), int(target), static_cast<void*>(r));
        return r;
    });
}

QUEL_API void quel_vision_barcode_recognizer_release(quel_barcode_recognizer handle) {
    guarded(__func__, [&] {
        static const char* const kName = "quel_vision_barcode_recognizer_release";
        RECOGNIZER_LOG("INFO", kName, "Start quel_vision_barcode_recognizer_release(%p)\n", handle);
        if (BarcodeRecognizer* r = recognizerOf(handle)) {
            // The engine is deleted before the thread pool shuts down. The pointer must then be
            // nulled, because destroy deletes localizer as well and would otherwise free it twice.
            delete r->localizer;
            r->localizer = nullptr;
            ThreadPool::instance().shutdown();
            r->destroy();
            delete r;
        }
        RECOGNIZER_LOG("INFO", kName, "quel_vision_barcode_recognizer_release(%p) finished\n", handle);
    });
}

// Declares the frames as GRAY8 of this size. Call it again when the size changes, since the
// conversions between pixels and centred units use the stored size.
QUEL_API int32_t quel_vision_barcode_recognizer_set_image_size(quel_barcode_recognizer handle, int32_t width,
                                                               int32_t height) {
    return guarded(-1, __func__, [&]() -> int32_t {
        static const char* const kName = "quel_vision_barcode_recognizer_set_image_size";
        RECOGNIZER_LOG("INFO", kName, "Start quel_vision_barcode_recognizer_set_image_size(%p, %d, %d)\n", handle,
                       int(width), int(height));
        BarcodeRecognizer* r = recognizerOf(handle);
        int32_t result = -1;
        // Sizes outside 1..65535 would wrap in the engine's 16-bit size: refused here.
        if (r && r->localizer && width >= 1 && width <= 65535 && height >= 1 && height <= 65535 &&
            r->localizer->setImageSize(uint16_t(width), uint16_t(height), media::FORMAT_GRAY8) == 0) {
            // Stored only after the engine has accepted the size, so both work with the same one.
            // A refused call leaves the previous size in force.
            r->frameWidth = width;
            r->frameHeight = height;
            result = 0;
        } else {
            // A null handle ends up here too, so this message does not prove that the size was at
            // fault.
            RECOGNIZER_LOG("ERROR", kName, "Buffer size is not supported(%d,%d)\n", int(width), int(height));
        }
        RECOGNIZER_LOG("INFO", kName,
                       "quel_vision_barcode_recognizer_set_image_size(%p, %d, %d) finished with %d result\n", handle,
                       int(width), int(height), int(result));
        return result;
    });
}

// Drops the current results and resets the engine. The stored frame size and the fieldOfViewSet
// flag are left as they are.
QUEL_API int32_t quel_vision_barcode_recognizer_reset(quel_barcode_recognizer handle) {
    return guarded(-1, __func__, [&]() -> int32_t {
        BarcodeRecognizer* r = recognizerOf(handle);
        int32_t result = -1;
        if (r && r->localizer) {
            // Cleared before the engine is called, so the old records are out of reach even if its
            // reset throws.
            r->resultCount = 0;
            r->localizer->reset();
            result = 0;
        }
        RECOGNIZER_LOG("INFO", "quel_vision_barcode_recognizer_reset", "finished with %d result\n", int(result));
        return result;
    });
}

// Returns the engine's own code, or -1 if the handle, the frame or a needed part is null or an
// exception was thrown. After an exception in the engine the result count is 0.
QUEL_API int32_t quel_vision_barcode_recognizer_process(quel_barcode_recognizer handle, const uint8_t* frame) {
    return guarded(-1, __func__, [&]() -> int32_t {
        static const char* const kName = "quel_vision_barcode_recognizer_process";
        BarcodeRecognizer* r = recognizerOf(handle);
        int32_t result = -1;
        if (!r || !frame) {
            RECOGNIZER_LOG("ERROR", kName, "BarcodeRecognizer or image data is NULL\n");
        } else if (r->localizer && r->results) {
            // The method uses localizer and results without testing them, so it must stay behind
            // this condition.
            result = r->process(frame);
        }
        RECOGNIZER_LOG("INFO", kName, "quel_vision_barcode_recognizer_process(%p, %p) finished with %d result\n",
                       handle, static_cast<const void*>(frame), int(result));
        return result;
    });
}

// The return values differ from the other setters: 1 means accepted, 0 means refused, no engine or
// an exception, and -1 means a null handle.
QUEL_API int32_t quel_vision_barcode_recognizer_set_debug_prefix(quel_barcode_recognizer handle, const char* prefix) {
    return guarded(0, __func__, [&]() -> int32_t {
        BarcodeRecognizer* r = recognizerOf(handle);
        if (!r) return -1;
        if (!r->localizer) return 0;
        // This form of setParam gets a bare pointer without size or type, so the name alone tells
        // the engine what it points to. The value must therefore have exactly the type that the
        // key expects.
        return r->localizer->setParam("Annotation", static_cast<const void*>(prefix)) == 0 ? 1 : 0;
    });
}

// Takes effect on the outlines with the next process call; records already collected keep their
// planeCornersSet value until then.
QUEL_API int32_t quel_vision_barcode_recognizer_set_horiz_fov(quel_barcode_recognizer handle, float degrees) {
    return guarded(-1, __func__, [&]() -> int32_t {
        BarcodeRecognizer* r = recognizerOf(handle);
        if (!r || !r->localizer) return -1;
        if (r->localizer->setParam("CameraFOV", static_cast<const void*>(&degrees)) != 0) return -1;
        // Set only once the engine has accepted the angle. Neither reset nor a new frame size
        // clears it, so from then on process marks the measured corners of every record as not
        // set.
        r->fieldOfViewSet = true;
        return 0;
    });
}

QUEL_API int32_t quel_vision_barcode_recognizer_set_min_span(quel_barcode_recognizer handle, float span) {
    return guarded(-1, __func__, [&]() -> int32_t {
        BarcodeRecognizer* r = recognizerOf(handle);
        if (!r || !r->localizer) return -1;
        // No range is tested here: the engine decides, and any nonzero code from it is reported as
        // -1.
        return r->localizer->setParam("MinObjectSpan", static_cast<const void*>(&span)) == 0 ? 0 : -1;
    });
}

// Takes two x, y pairs in pixels and hands them to the engine in centred units, the inverse of
// toPixels. It fails until a frame size has been set.
QUEL_API int32_t quel_vision_barcode_recognizer_set_ROI(quel_barcode_recognizer handle, const float* rect) {
    return guarded(-1, __func__, [&]() -> int32_t {
        static const char* const kName = "quel_vision_barcode_recognizer_set_ROI";
        RECOGNIZER_LOG("INFO", kName, "Start quel_vision_barcode_recognizer_set_ROI(%p, %p)\n", handle,
                       static_cast<const void*>(rect));
        BarcodeRecognizer* r = recognizerOf(handle);
        int32_t result = -1;
        // The width test also protects the division below, since scale would be 0 for a frame
        // without a size.
        if (r && r->localizer && rect && r->frameWidth > 0) {
            const CentredUnits u(r);
            // In a 1280 x 720 frame the rectangle (320, 180, 960, 540) becomes (-0.25, -0.140625,
            // 0.25, 0.140625). The y values are divided by 1280 as well, not by the height.
            const float k = 1.0f / u.scale;
            const float centred[4] = {(rect[0] - u.halfWidth) * k, (rect[1] - u.halfHeight) * k,
                                      (rect[2] - u.halfWidth) * k, (rect[3] - u.halfHeight) * k};
            result = r->localizer->setParam("FocusROI", static_cast<const void*>(centred)) == 0 ? 0 : -1;
        }
        RECOGNIZER_LOG("INFO", kName, "quel_vision_barcode_recognizer_set_ROI(%p, %p) finished with %d result\n",
                       handle, static_cast<const void*>(rect), int(result));
        return result;
    });
}

// A region that was set in pixels has been converted to centred units and back, so compare it with
// a tolerance, not for equality.
QUEL_API int32_t quel_vision_barcode_recognizer_get_ROI(quel_barcode_recognizer handle, float* rect) {
    return guarded(-1, __func__, [&]() -> int32_t {
        static const char* const kName = "quel_vision_barcode_recognizer_get_ROI";
        RECOGNIZER_LOG("INFO", kName, "Start quel_vision_barcode_recognizer_get_ROI(%p, %p)\n", handle,
                       static_cast<void*>(rect));
        const int32_t result = readRegion(recognizerOf(handle), "FocusROI", rect);
        RECOGNIZER_LOG("INFO", kName, "quel_vision_barcode_recognizer_get_ROI(%p, %p) finished with %d result\n",
                       handle, static_cast<void*>(rect), int(result));
        return result;
    });
}

QUEL_API int32_t quel_vision_barcode_recognizer_get_suggested_ROI(quel_barcode_recognizer handle, float* rect) {
    return guarded(-1, __func__, [&]() -> int32_t {
        static const char* const kName = "quel_vision_barcode_recognizer_get_suggested_ROI";
        RECOGNIZER_LOG("INFO", kName, "Start quel_vision_barcode_recognizer_get_suggested_ROI(%p, %p)\n", handle,
                       static_cast<void*>(rect));
        // Takes the same path as get_ROI and differs only in the key, so it also needs a frame
        // size and leaves rect untouched on failure.
        const int32_t result = readRegion(recognizerOf(handle), "SuggestedROI", rect);
        RECOGNIZER_LOG("INFO", kName,
                       "quel_vision_barcode_recognizer_get_suggested_ROI(%p, %p) finished with %d result\n", handle,
                       static_cast<void*>(rect), int(result));
        return result;
    });
}

QUEL_API int32_t quel_vision_barcode_recognizer_get_recognized_object_count(quel_barcode_recognizer handle) {
    return guarded(-1, __func__, [&]() -> int32_t {
        static const char* const kName = "quel_vision_barcode_recognizer_get_recognized_object_count";
        RECOGNIZER_LOG("INFO", kName, "Start quel_vision_barcode_recognizer_get_recognized_object_count(%p)\n", handle);
        BarcodeRecognizer* r = recognizerOf(handle);
        // 0 means that nothing is currently recognized, while -1 means a null handle or missing
        // records. Valid indices for the getters run from 0 to this count minus 1.
        const int32_t result = r && r->results ? int32_t(r->resultCount) : -1;
        RECOGNIZER_LOG("INFO", kName,
                       "quel_vision_barcode_recognizer_get_recognized_object_count(%p) finished with %d result\n",
                       handle, int(result));
        return result;
    });
}

// The pointer leads into the record's own buffer: the next process call overwrites the text in
// place, and release ends its life. Copy the text to keep it longer.
QUEL_API const char* quel_vision_barcode_recognizer_get_recognized_object_text(quel_barcode_recognizer handle,
                                                                               int32_t index) {
    return guarded(nullptr, __func__, [&]() -> const char* {
        static const char* const kName = "quel_vision_barcode_recognizer_get_recognized_object_text";
        RECOGNIZER_LOG("INFO", kName, "Start quel_vision_barcode_recognizer_get_recognized_object_text(%p, %d)\n",
                       handle, int(index));
        BarcodeInfo* info = resultAt(recognizerOf(handle), index);
        // An object for which the engine gave no text yields an empty string; null is for a bad
        // handle or index.
        const char* text = info ? info->text : nullptr;
        RECOGNIZER_LOG("INFO", kName,
                       "quel_vision_barcode_recognizer_get_recognized_object_text(%p, %d) finished with %p result\n",
                       handle, int(index), static_cast<const void*>(text));
        return text;
    });
}

QUEL_API const char* quel_vision_barcode_recognizer_get_recognized_object_type(quel_barcode_recognizer handle,
                                                                               int32_t index) {
    return guarded(nullptr, __func__, [&]() -> const char* {
        static const char* const kName = "quel_vision_barcode_recognizer_get_recognized_object_type";
        RECOGNIZER_LOG("INFO", kName, "Start quel_vision_barcode_recognizer_get_recognized_object_type(%p, %d)\n",
                       handle, int(index));
        BarcodeInfo* info = resultAt(recognizerOf(handle), index);
        // The name is worked out from the record at each call; a bad handle or index gives null.
        const char* name = info ? info->barcodeTypeName() : nullptr;
        RECOGNIZER_LOG(
            "INFO", kName,
            "Function quel_vision_barcode_recognizer_get_recognized_object_type(%p, %d) finished with %p result\n",
            handle, int(index), static_cast<const void*>(name));
        return name;
    });
}

QUEL_API int32_t quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(quel_barcode_recognizer handle,
                                                                                       int32_t index, float* matrix) {
    return guarded(-1, __func__, [&]() -> int32_t {
        static const char* const kName = "quel_vision_barcode_recognizer_get_recognized_object_transform_matrix";
        RECOGNIZER_LOG("INFO", kName,
                       "Start quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(%p, %d, %p)\n",
                       handle, int(index), static_cast<void*>(matrix));
        BarcodeInfo* info = resultAt(recognizerOf(handle), index);
        int32_t result = -1;
        if (info && matrix) {
            // The size comes from the record's field, because sizeof matrix would be only that of
            // a pointer. The caller's buffer must hold the full transform; on failure it is not
            // written.
            std::memcpy(matrix, info->transform, sizeof info->transform);
            result = 0;
        }
        RECOGNIZER_LOG(
            "INFO", kName,
            "quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(%p, %d, %p) finished with %d "
            "result\n",
            handle, int(index), static_cast<void*>(matrix), int(result));
        return result;
    });
}

QUEL_API int32_t quel_vision_barcode_recognizer_get_recognized_object_rectangle(quel_barcode_recognizer handle,
                                                                                int32_t index, float* corners) {
    return guarded(-1, __func__, [&]() -> int32_t {
        static const char* const kName = "quel_vision_barcode_recognizer_get_recognized_object_rectangle";
        RECOGNIZER_LOG("INFO", kName,
                       "Start quel_vision_barcode_recognizer_get_recognized_object_rectangle(%p, %d, %p)\n", handle,
                       int(index), static_cast<void*>(corners));
        BarcodeInfo* info = resultAt(recognizerOf(handle), index);
        // The pointers are tested before the projection runs. A bad index, a null output and a
        // failed projection all give the same -1.
        const int32_t result = info && corners && info->projectRectangle(corners) ? 0 : -1;
        RECOGNIZER_LOG(
            "INFO", kName,
            "quel_vision_barcode_recognizer_get_recognized_object_rectangle(%p, %d, %p) finished with %d result\n",
            handle, int(index), static_cast<void*>(corners), int(result));
        return result;
    });
}

// Takes the scan line from the record, scales it by the engine's focal factor and converts it to
// pixels. Without a scan line the result is -1 and line stays untouched.
QUEL_API int32_t quel_vision_barcode_recognizer_get_recognized_object_scanline(quel_barcode_recognizer handle,
                                                                               int32_t index, float* line) {
    return guarded(-1, __func__, [&]() -> int32_t {
        static const char* const kName = "quel_vision_barcode_recognizer_get_recognized_object_scanline";
        RECOGNIZER_LOG("INFO", kName,
                       "Start quel_vision_barcode_recognizer_get_recognized_object_scanline(%p, %d, %p)\n", handle,
                       int(index), static_cast<void*>(line));
        BarcodeRecognizer* r = recognizerOf(handle);
        BarcodeInfo* info = resultAt(r, index);
        int32_t result = -1;
        float centred[4];
        // A record can only come from a recognizer that is not null, so r needs no further test
        // inside this block.
        if (info && line && info->scanline(centred)) {
            // The record holds camera-plane coordinates: F times them are centred units.
            float focalFactor = 1.0f;
            // The key that set_horiz_fov writes in degrees is read here as the factor F. The
            // negated comparison also catches NaN, which a plain <= test would let through. The 1
            // is assigned again because the call may already have stored a value that is then
            // rejected.
            if (!r->localizer || r->localizer->getParam("CameraFOV", &focalFactor, sizeof focalFactor) != 0 ||
                !(focalFactor > 0.001f))
                focalFactor = 1.0f;
            // With a factor of 1.2 and a frame 1280 wide, an x of 0.1 becomes 0.12 and then pixel
            // 793.6.
            for (float& v : centred) v *= focalFactor;
            CentredUnits(r).toPixels(centred, line);
            result = 0;
        }
        RECOGNIZER_LOG("INFO", kName,
                       "quel_vision_barcode_recognizer_get_recognized_object_scanline() finished with %d result\n",
                       int(result));
        return result;
    });
}

}  // extern "C"
