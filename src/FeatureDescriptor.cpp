/*
 * Holds counted references to the current image and frame and hands out the arena blocks that
 * descriptors are written into. The frame is set first, then allocateDescriptors registers its
 * arena, then allocateDescriptor takes one block per call. Both size a block through blockBytes,
 * so the registered total matches what n calls take.
 */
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

namespace {

// descriptorLength + 16 bytes, rounded up to whole words: the arena hands out
// consecutive blocks, and each block's first word is a pointer.
int64_t blockBytes(int32_t length) { return (int64_t(length) + 16 + 7) & ~int64_t(7); }

}  // namespace

void* FeatureDescriptor::allocateDescriptor() {
    if (!frame) return nullptr;
    const int32_t length = descriptorLength();
    if (length < 0) return nullptr;
    // A 33-byte descriptor gives (33 + 16 + 7) & ~7 = 56 bytes, a 32-byte one 48.
    void* block = arenaAllocate(frame.get(), blockBytes(length));
    if (!block) return nullptr;
    *static_cast<uint8_t**>(block) = static_cast<uint8_t*>(block) + 8;
    return block;
}

void FeatureDescriptor::allocateDescriptors(int32_t n) {
    if (!frame || n <= 0) return;
    const int32_t length = descriptorLength();
    if (length < 0) return;
    arenaCreate(frame.get(), blockBytes(length) * int64_t(n));
}
