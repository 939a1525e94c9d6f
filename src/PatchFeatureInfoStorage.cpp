/*
 * Supplies a distance kernel that ignores both blocks and returns 0.
 */
#include "PatchFeatureInfoStorage.h"

namespace {

uint32_t zeroDistance(const void*, const void*) { return 0; }

}  // namespace

FeatureDescriptor::DistanceKernel PatchFeatureInfoStorage::distanceKernel() const { return zeroDistance; }
