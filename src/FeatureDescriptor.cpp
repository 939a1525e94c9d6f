#include "FeatureDescriptor.h"

#include "qor/Settings.h"
#include "qor/memory.h"

FeatureDescriptor::~FeatureDescriptor() {
    image.reset();
    frame.reset();
}

void FeatureDescriptor::setImage(const ImagePtr& newImage) { image = newImage; }

void FeatureDescriptor::setFrame(Frame* newFrame) { frame = FramePtr::share(newFrame); }

bool FeatureDescriptor::saveSettings(const char* group, Settings& settings) const {
    return settings.setIntAt("", group ? group : "", "descriptorLength", descriptorLength());
}

void* FeatureDescriptor::allocateDescriptor() {
    if (!frame) return nullptr;
    const int64_t length = int64_t(descriptorLength());
    if (length < 0) return nullptr;
    void* block = arenaAllocate(frame.get(), length + 16);
    if (!block) return nullptr;
    *static_cast<uint8_t**>(block) = static_cast<uint8_t*>(block) + 8;
    return block;
}

void FeatureDescriptor::allocateDescriptors(int32_t n) {
    if (!frame || n <= 0) return;
    const int64_t length = int64_t(descriptorLength());
    if (length < 0) return;
    arenaCreate(frame.get(), (length + 16) * int64_t(n));
}
