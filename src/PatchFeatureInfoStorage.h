// The descriptor module of the patch tracker: it computes nothing, but its
// descriptor length gives every keypoint a block in the frame's arena large
// enough for the tracker's 112-byte patch record, and its matching thresholds
// are neutral.
#pragma once

#include "FeatureDescriptor.h"

class PatchFeatureInfoStorage : public FeatureDescriptor {
public:
    // Bytes of one patch record.
    static constexpr int32_t kRecordBytes = 112;

    PatchFeatureInfoStorage() = default;
    ~PatchFeatureInfoStorage() override {}

    int32_t patchSize() const override { return 0; }
    int32_t descriptorLength() const override { return kRecordBytes; }
    int32_t bitLength() const override { return 1; }
    uint32_t earlyAcceptDistance() const override { return 1; }
    uint32_t maxDistance() const override { return 1000000; }
    bool ratioTest(uint32_t, uint32_t) const override { return true; }
    // Every two blocks compare at distance 0.
    DistanceKernel distanceKernel() const override;
    int32_t firstConstant() const override { return 2; }
    int32_t secondConstant() const override { return 0; }
    const char* name() const override { return "PatchFeatureInfo storage"; }
    // The block stays as allocated.
    void describeKeypoint(void*, const Keypoint&) override {}
};
