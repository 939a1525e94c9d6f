// The module manager: sub-processor entries, camera, frame images and the
// per-frame run.
#include "ModuleManager.h"

#include <cstring>
#include <memory>

#include "MotionModel.h"
#include "MotionPredictor.h"
#include "SubProcessor.h"
#include "TrackedTarget.h"
#include "qor/ImageFormat.h"
#include "qor/PinholeCamera.h"

// The list is made once the members are (a member that throws would leak it).
ModuleManager::ModuleManager() : pixelFormat(media::FORMAT_YUV420SP), objects(nullptr) {
    objects = new TrackedObjectList;
}

// The sub-processors go first, while the target list, the predictor and the frame images they
// worked with still exist.
ModuleManager::~ModuleManager() {
    for (SubProcessorEntry& e : subProcessors) delete e.processor;
    delete objects;
    delete motionPredictor;
    frameImage.reset();
    previousImage.reset();
    for (ImagePtr& p : imagePool) p.reset();
}

// ---- sub-processors -------------------------------------------------------------

int32_t ModuleManager::addSubProcessor(SubProcessor* processor, uint8_t active) {
    if (!processor) return -1;
    // Matching by pointer keeps a processor from being listed twice, which would make the
    // destructor delete it twice. Adding it again changes the flag but not the list's motion
    // model.
    for (size_t i = 0; i < subProcessors.size(); ++i) {
        if (subProcessors[i].processor == processor) {
            subProcessors[i].active = active;
            return int32_t(i);
        }
    }
    // The index is the entry's position in the vector. Stored as ownerIndex, it is what ties
    // targets in the shared list to their sub-processor, so entries must keep their places.
    const int32_t index = int32_t(subProcessors.size());
    // What may throw comes before the processor is listed: a throw leaves it
    // the caller's.
    std::unique_ptr<MotionModel> model(processor->motionModel ? processor->motionModel->clone() : nullptr);
    // Should push_back throw, the unique_ptr still frees the clone and the processor has not been
    // touched yet.
    subProcessors.push_back({processor, active});
    processor->ownerIndex = index;
    processor->camera = camera;
    // There is one target list for all sub-processors, so its motion model is that of the last one
    // added; null is passed on when that one has none.
    objects->setMotionModel(model.release());
    return index;
}

bool ModuleManager::activate(int32_t index) {
    if (!validIndex(index)) return false;
    subProcessors[size_t(index)].active = 1;
    return true;
}

// Clears the flag even when the entry has no processor. Targets are found by ownerIndex, and the
// list is walked by position because deactivate takes a position, not a pointer.
void ModuleManager::deactivateEntry(SubProcessorEntry& entry) {
    entry.active = 0;
    if (!entry.processor) return;
    entry.processor->requestRestart();
    const int64_t owner = entry.processor->ownerIndex;
    for (uint32_t i = 0; i < objects->targets.size(); ++i) {
        TrackedTarget* t = objects->targets[i];
        if (t && t->ownerIndex == owner) objects->deactivate(int32_t(i));
    }
}

bool ModuleManager::deactivate(int32_t index) {
    if (!validIndex(index)) return false;
    SubProcessorEntry& e = subProcessors[size_t(index)];
    // An entry already inactive is not asked to restart a second time.
    if (e.active) deactivateEntry(e);
    return true;
}

// Sets flags only: the restart was already requested when an entry was deactivated.
void ModuleManager::activateAll() {
    for (SubProcessorEntry& e : subProcessors) e.active = 1;
}

void ModuleManager::deactivateAll() {
    for (SubProcessorEntry& e : subProcessors)
        if (e.active) deactivateEntry(e);
}

bool ModuleManager::isActive(int32_t index) const { return validIndex(index) && subProcessors[size_t(index)].active; }

SubProcessor* ModuleManager::subProcessor(int32_t index) const {
    return validIndex(index) ? subProcessors[size_t(index)].processor : nullptr;
}

// Each sub-processor works on its own copy of the camera, so a change to the manager's camera has
// no effect on them until this has run.
void ModuleManager::copyCameraToSubProcessors() {
    for (SubProcessorEntry& e : subProcessors)
        if (e.processor) e.processor->camera = camera;
}

// ---- frame size and frames ------------------------------------------------------

bool ModuleManager::setImageSize(Size16 size, uint32_t format) {
    const int32_t w = size.width, h = size.height;
    if (w < 7 || h < 7) return false;
    // Both sides must fit the same orientation: 7680 x 10240 passes, while 9000 x 9000 fails both
    // tests although neither side exceeds 10240.
    if (!((w <= 10240 && h <= 7680) || (w <= 7680 && h <= 10240))) return false;
    // The camera holds the current size. Setting the same size and format again must stay free of
    // side effects, or a caller that does so for each frame would lose the key frame and restart
    // the sub-processors each time.
    if (w == int32_t(uint16_t(camera.width())) && h == int32_t(uint16_t(camera.height())) &&
        (format == 0 || format == pixelFormat))
        return true;

    const uint32_t newFormat = format != 0 ? format : pixelFormat;
    // A predictor that refuses the size leaves everything as it was, the
    // pixel format included.
    if (motionPredictor && !motionPredictor->init(&size)) return false;
    // From here on nothing is refused, so the format, the camera and the images change together.
    pixelFormat = newFormat;
    camera.setImageSize(float(w), float(h));
    // setImage reuses pool images without comparing their size or format, so none of the old size
    // may survive: it copies as many bytes as the new size needs.
    previousImage.reset();
    frameImage.reset();
    for (ImagePtr& p : imagePool) p.reset();
    // The accumulated shift counts from the key frame, which has just been dropped.
    accumulatedShift = {0.0f, 0.0f};
    for (SubProcessorEntry& e : subProcessors) {
        if (!e.processor) continue;
        e.processor->requestRestart();
        e.processor->camera = camera;
    }
    return true;
}

// Takes the size from the camera and the layout from pixelFormat, so setImageSize must have run
// first and the frame must hold a whole buffer of that size and format.
void ModuleManager::setImage(void* frame) {
    const uint16_t w = uint16_t(camera.width()), h = uint16_t(camera.height());
    const media::ImageFormat format = media::ImageFormat(pixelFormat);
    if (!frame) {
        // No bytes, no frame: the next processFrame answers -1.
        frameImage.reset();
        return;
    }
    // The wrapped image reads the caller's memory, which must stay valid while the image is in
    // use. With a predictor the frame may be kept as the key frame over later calls, hence the
    // copy below.
    if (!motionPredictor) {
        frameImage.reset();
        frameImage = wrapImage(frame, w, h, format);
        return;
    }
    if (w == 0 || h == 0) return;
    // Letting go of the current frame first leaves its pool slot as the only holder, unless
    // someone else kept it, so the search below can pick it again.
    frameImage.reset();
    for (ImagePtr& p : imagePool) {
        // A count of one is the pool's own reference. A key frame or an image still held elsewhere
        // counts two or more and must not be overwritten.
        if (p && referenceCount(p->refCount) <= 1) {
            frameImage = p;
            break;
        }
    }
    if (!frameImage) {
        frameImage = createImage(nullptr, w, h, format);
        if (!frameImage) return;
        // An image listed in two slots would count two with no user and never be found free again.
        bool pooled = false;
        for (const ImagePtr& p : imagePool) pooled = pooled || p.get() == frameImage.get();
        if (!pooled) {
            // The last empty slot wins, unless a later slot's image is held by
            // more than 100; with no empty slot, the most referenced image
            // (above the new image's own count) gives way.
            int candidate = -1;
            // Example with a full pool: the new image counts 1 and the slots 2, 3, 2, then 2
            // throughout. Slot 0 raises the bar to 2, slot 1 to 3, no later slot exceeds it, so
            // slot 1 is replaced. Its other holders keep the old image through their own
            // references.
            uint32_t bar = referenceCount(frameImage->refCount);
            for (int i = 0; i < kImagePoolSize; ++i) {
                if (!imagePool[i]) {
                    candidate = i;
                    bar = 100;
                } else if (referenceCount(imagePool[i]->refCount) > bar) {
                    candidate = i;
                    bar = referenceCount(imagePool[i]->refCount);
                }
            }
            if (candidate >= 0) imagePool[candidate] = frameImage;
        }
    }
    // Exactly the buffer of the format: w * h * bits / 8 overruns the 4:2:0
    // buffers of odd sizes, whose chroma planes round up.
    uint8_t* pixels = frameImage->mutableData();
    if (pixels) std::memcpy(pixels, frame, imageBufferSize(format, w, h));
}

int32_t ModuleManager::processFrame() {
    if (!frameImage) return -1;
    // A reference of its own keeps the frame alive for the whole run, even if frameImage is
    // replaced meanwhile.
    ImagePtr image = frameImage;
    const int64_t t0 = stopwatch.elapsedMs();
    // A clock set back must not make the frames' times go backwards.
    int32_t stamp = int32_t(t0);
    // With a last stamp of 500 and a clock now at 480, the frame is stamped 500 again.
    if (stamp < lastTimeStamp_) stamp = lastTimeStamp_;
    lastTimeStamp_ = stamp;

    const float noGravity[3] = {0.0f, 0.0f, 0.0f};
    objects->setGravity(noGravity, false);
    // Must come before the sub-processors run: it moves the target poses ahead and passes on the
    // frame's motion.
    preprocessFrame(image.get());

    // The first failure is the frame's result: a later sub-processor that
    // succeeds must not hide it.
    int32_t failure = 0;
    for (SubProcessorEntry& e : subProcessors) {
        if (!e.active || !e.processor) continue;
        // A failure does not end the loop, so the remaining sub-processors still see the frame.
        // Results 0, -3, -5 make the frame's result -3.
        const int32_t r = e.processor->processFrame(image, stamp, *objects);
        if (r < 0 && failure == 0) failure = r;
    }
    image.reset();
    if (failure < 0) return failure;
    const int64_t spent = stopwatch.elapsedMs() - t0;
    // Negative values mean failure to the caller, so a clock that ran backwards during the frame
    // gives 0.
    return spent > 0 ? int32_t(spent) : 0;
}

// The active flags, the camera, the image pool and the key frame stay as they are.
void ModuleManager::reset() {
    for (uint32_t i = 0; i < objects->targets.size(); ++i) objects->deactivate(int32_t(i));
    for (SubProcessorEntry& e : subProcessors)
        if (e.processor) e.processor->releaseFrames();
}

// ---- camera, predictor, objects ---------------------------------------------------

bool ModuleManager::setFieldOfView(float degrees) {
    const float f = focalFromFieldOfView(degrees);
    // Written as a negated comparison so that a NaN focal factor is refused too.
    if (!(f >= 0.001f)) return false;
    camera.setFocalFactor(f);
    copyCameraToSubProcessors();
    return true;
}

bool ModuleManager::setCalibration(const float* m) {
    if (!m) return false;
    Matrix3x3 K;
    for (int i = 0; i < 9; ++i) K.m[i] = m[i];
    // On a refusal the sub-processors keep the camera they have, since the copy comes after this
    // test.
    if (!camera.setIntrinsics(K)) return false;
    copyCameraToSubProcessors();
    return true;
}

// out is left untouched when the answer is false.
bool ModuleManager::viewShift(float out[2]) const {
    if (viewShiftValid) {
        out[0] = viewShift_.x;
        out[1] = viewShift_.y;
    }
    return viewShiftValid != 0;
}

void ModuleManager::setMotionPredictor(MotionPredictor* predictor) {
    // Without this test, setting the same predictor again would delete it and then store the
    // dangling pointer.
    if (predictor == motionPredictor) return;
    delete motionPredictor;
    motionPredictor = predictor;
    if (motionPredictor) {
        // A predictor set after setImageSize has not been told the frame size, so it gets it here.
        const Size16 size(uint16_t(camera.width()), uint16_t(camera.height()));
        motionPredictor->init(&size);
    }
}

bool ModuleManager::removeObject(uint32_t position) {
    if (position >= objects->targets.size()) return false;
    TrackedTarget* t = objects->targets[position];
    if (!t) return false;
    // The target is deactivated before its owner and id are checked, so an answer of false can
    // still leave it deactivated.
    objects->deactivate(int32_t(position));
    if (t->ownerIndex < 0 || t->ownerIndex >= int64_t(subProcessors.size())) return false;
    SubProcessor* sp = subProcessors[size_t(t->ownerIndex)].processor;
    if (t->id < 0 || !sp) return false;
    return sp->removeObject(t->id);
}

bool ModuleManager::removeObjectOf(int32_t index, uint32_t id) {
    if (!validIndex(index) || !subProcessors[size_t(index)].processor) return false;
    // The loop does not stop at the first match, as several targets may carry the id. The
    // sub-processor is asked even when no target matched.
    for (uint32_t i = 0; i < objects->targets.size(); ++i) {
        TrackedTarget* t = objects->targets[i];
        if (t && t->ownerIndex == index && uint32_t(t->id) == id) objects->deactivate(int32_t(i));
    }
    return subProcessors[size_t(index)].processor->removeObject(id);
}

bool ModuleManager::setBlurThreshold(float threshold) {
    // The negated range test also refuses NaN.
    if (!(threshold >= 0.0f && threshold <= 1.0f)) return false;
    blurThreshold = threshold;
    return true;
}
