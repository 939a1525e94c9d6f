// Texture profile of a scan line and its segmentation into textured and
// untextured runs; the typical shortest flat stretch of a pass.
#pragma once

#include <cstdint>

#include "CandidateRegionFinder.h"
#include "qor/containers.h"

// Profiles the row of n samples at line together with the rows companionOffset
// bytes before and after it: profile[j] is the largest of the three lines'
// mean absolute differences in a window of `window` differences around j (the
// lines first cleaned of small steps). Writes the shortest flat stretch of the
// middle line and returns the threshold between textured and untextured
// positions; 0 when n is 0 or the profile is 0 everywhere (no threshold).
float rowTextureProfile(const uint8_t* line, int32_t companionOffset, int32_t n, int32_t window, float* profile,
                        int32_t* shortestRun);
// The same for a column: samples sampleStep bytes apart, companion columns
// companionOffset pixels to the left and right.
float columnTextureProfile(const uint8_t* line, int32_t companionOffset, int32_t n, int32_t sampleStep,
                           int32_t window, float* profile, int32_t* shortestRun);

// Appends the line's runs and its closing entry to runs and returns the
// number of run entries; a line at or below threshold 5, or one untextured
// run, is recorded as one flat entry {-1, 0} and gives 0.
int32_t segmentProfile(float threshold, const float* profile, int32_t n, int32_t minRun, LineRunList& runs);

// The typical shortest flat stretch of a pass's lines of length n.
int32_t typicalRunLength(const qor::vector<int32_t>& shortestRuns, int32_t n);

// The windowed texture measure of the profile over n raw samples (no cleaning,
// no companion lines), written into profile; returns the profile's threshold
// as rowTextureProfile does (0 when it is 0 everywhere).
float rawTextureThreshold(const uint8_t* samples, int32_t n, int32_t window, float* profile);
