// The interface of the descriptor modules: for each frame the module is given
// the frame's image and the frame, writes one descriptor per keypoint into a
// block allocated in the frame's arena, and supplies the distance kernel and
// thresholds with which descriptors are compared.
#pragma once

#include <cstdint>

#include "Frame.h"
#include "Image.h"
#include "Keypoint.h"

class Settings;

class FeatureDescriptor {
public:
    // Distance of two descriptor blocks.
    using DistanceKernel = uint32_t (*)(const void* a, const void* b);

    FeatureDescriptor() = default;
    // Releases the image, then the frame.
    virtual ~FeatureDescriptor();
    FeatureDescriptor(const FeatureDescriptor&) = delete;
    FeatureDescriptor& operator=(const FeatureDescriptor&) = delete;

    // The descriptor to use for a database slot: the module itself.
    virtual FeatureDescriptor* descriptorForSlot(int32_t slot) {
        (void)slot;
        return this;
    }
    // Side in pixels of the square region a description reads.
    virtual int32_t patchSize() const = 0;
    // Bytes of one descriptor.
    virtual int32_t descriptorLength() const = 0;
    // Tests (bits) of one descriptor; its low byte is the database's per-slot byte.
    virtual int32_t bitLength() const = 0;
    virtual uint32_t earlyAcceptDistance() const = 0;
    virtual uint32_t maxDistance() const = 0;
    virtual bool ratioTest(uint32_t best, uint32_t second) const = 0;
    // Null when the module has none for its length.
    virtual DistanceKernel distanceKernel() const = 0;
    virtual int32_t firstConstant() const = 0;
    virtual int32_t secondConstant() const = 0;
    virtual const char* name() const = 0;
    // Replace the counted references (the new one is taken first; null releases).
    virtual void setImage(const ImagePtr& newImage);
    virtual void setFrame(Frame* newFrame);
    // Writes the keypoint's descriptor into the block (sets its first word).
    virtual void describeKeypoint(void* block, const Keypoint& keypoint) = 0;
    // Writes "descriptorLength" under the group.
    virtual bool saveSettings(const char* group, Settings& settings) const;
    virtual int32_t lastConstant() const { return 0; }

    // One block of descriptorLength + 16 bytes (rounded up to 8, keeping the
    // blocks word-aligned) from the current frame's arena, its first word
    // pointing 8 bytes in; null without a frame, its arena or memory.
    // Safe from several threads during one computation.
    void* allocateDescriptor();
    // Registers the current frame's arena for n blocks.
    void allocateDescriptors(int32_t n);

protected:
    ImagePtr image;
    FramePtr frame;
};
