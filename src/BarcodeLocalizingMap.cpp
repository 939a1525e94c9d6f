#include "BarcodeLocalizingMap.h"

#include <cmath>

#include "BarcodeDescriptor.h"
#include "BarcodeDetector.h"
#include "TrackedTarget.h"
#include "qor/Logger.h"

namespace {

constexpr int32_t kModelSide = 128;
constexpr int32_t kCorners = 4;

}  // namespace

BarcodeLocalizingMap::BarcodeLocalizingMap() {
    const FramePtr held = FramePtr::share(new Frame());  // released however the constructor ends
    Frame* model = held.get();
    model->camera.setImageSize(float(kModelSide), float(kModelSide));
    model->setImageSize(kModelSide, kModelSide);
    model->matchedObject = 0;
    model->setFrameObject(0, 0);
    // Corner k at (x - 0.5, y - 0.5 aspect) for (x, y) = (0, 1), (0, 0), (1, 0), (1, 1).
    const float unit[kCorners][2] = {{0.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
    for (int k = 0; k < kCorners; ++k) {
        const Point16 p =
            model->camera.projectToPixel(Vector3f{unit[k][0] - 0.5f, unit[k][1] - 0.5f * aspect, 1.0f});
        Keypoint corner = Keypoint::fromPoint(p, uint16_t(k + 1));
        corner.object = 0;
        model->keypoints.push_back(corner);
    }
    attachFrame(model);
    minInliersToLocalize = 1;
    if (poseCalculator) poseCalculator->setMaxReprojectionError2(0.01f);
}

BarcodeLocalizingMap::~BarcodeLocalizingMap() {}

bool BarcodeLocalizingMap::setScale(float value) {
    BarcodeDetector* barcode = dynamic_cast<BarcodeDetector*>(detector);
    if (!barcode) return false;
    barcode->setScale(value);
    return true;
}

int32_t BarcodeLocalizingMap::insertFrame(Frame* frame) {
    (void)frame;
    return -1;
}

void BarcodeLocalizingMap::releaseFrame() {
    // The base drops the query frame: detach the model frame for its duration.
    Frame* model = queryFrame;
    queryFrame = nullptr;
    LocalizingMap::releaseFrame();
    queryFrame = model;
}

void BarcodeLocalizingMap::setFrame(Frame* frame, float frameConfidence) {
    (void)frame;
    (void)frameConfidence;
}

int32_t BarcodeLocalizingMap::processFrame(Frame* frame, TrackedObjectList* list) {
    (void)list;
    if (!frame) return 0;
    FramePtr hold = FramePtr::share(frame);
    frame->matchedObject = 0;
    clearMatches();
    const int32_t count = int32_t(frame->keypoints.size());
    Frame* model = currentFrame();
    if (count >= kCorners && model) {
        Quad q;
        for (int k = 0; k < kCorners; ++k) {
            q.x[k] = float(frame->keypoints[size_t(k)].x);
            q.y[k] = float(frame->keypoints[size_t(k)].y);
        }
        const float a = q.rectifiedAspectRatio(frame->camera.focalFactor());
        aspect = (std::fabs(a - 1.0f) < 0.001f || !std::isfinite(a) || !(a > 0.0f)) ? 1.0f : a;
        if (!resizeMatches(count)) return count;
        const int32_t modelCorners = int32_t(model->keypoints.size());
        for (int32_t i = 0; i < count; ++i) {
            Keypoint& k = frame->keypoints[size_t(i)];
            k.object = 0;
            MatchRecord& m = matches.record(uint32_t(i));
            m = MatchRecord();
            m.queryIndex = i;
            // Only corner numbers of the model take part.
            if (k.number < 1 || int32_t(k.number) > modelCorners) continue;
            if (!m.setFromKeypoint(int32_t(k.score), int32_t(k.number), model)) continue;
            m.queryIndex = i;
            m.point.y *= aspect;
        }
    }
    return count;
}

int32_t BarcodeLocalizingMap::findNewObjects(Frame* frame, TrackedObjectList* list) {
    if (!frame || !list || !poseCalculator) return 0;
    poseCalculator->setPose(kIdentityMatrix4x4);
    frame->matchedObject = -1;
    const int32_t r = estimateObjectRegion(frame, poseCalculator, 0, nullptr, nullptr);
    const float c = confidence();
    if (c < 0.7f || !detector) return 0;
    const int32_t i = int32_t(list->add(0));
    TrackedTarget* t = list->at(i);
    if (!t) return 0;
    const Matrix4x4* pose = poseCalculator->pose();
    t->setMeasurement(pose ? Pose(*pose) : Pose(), c);

    void* found = nullptr;
    BarcodeDescriptor* description = nullptr;
    if (!t->queryDescription("Barcode", &found)) {
        description = new BarcodeDescriptor(0, 0, 0, "");
        if (!t->addDescription(description)) {
            delete description;
            description = nullptr;
        }
    } else {
        description = static_cast<BarcodeDescriptor*>(found);
    }
    if (!description) {
        QLOG_ERROR("Barcode content was failed to create.");
        return 0;
    }
    // What the barcode detector read on this frame.
    const FrameCodeRead& read = frame->codeRead;
    if (read.present && read.decoding) {
        description->type = read.type;
        description->version = read.version;
        description->errorCorrection = read.errorCorrection;
        description->setText(read.text.c_str());
    }
    if (read.present) {
        const float f = frame->camera.focalFactor();
        for (int e = 0; e < 4; ++e)
            description->detectionLine[e] = f != 0.0f ? read.scanline[e] / f : read.scanline[e];
    }
    description->setAspect(aspect);
    frame->matchedObject = i;
    return r;
}
