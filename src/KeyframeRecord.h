// One entry of the trackers' keyframe cache: a frame kept by reference with a
// small, smoothed, mean-centred copy of its image for fast image comparison.
#pragma once

#include <cstdint>

#include "Frame.h"
#include "Image.h"

// Pyramid level of the reduced keyframe image of a frame width: the bit length
// of width / 40 minus one (0 for 40..79, 4 for 640..1279); 0 for frames
// narrower than 40 pixels, which are compared unreduced.
int32_t keyframeImageLevel(int32_t width);

// The reduced image of a frame image: gray, pyramid level keyframeImageLevel,
// Gaussian blur of sigma 2 with zero padding (border kind 1), mean-centred;
// each step from the derived-image cache. Null when a step gives no image.
ImagePtr reducedKeyframeImage(const Image* image);

struct KeyframeRecord {
    // Keyframe number given by the cache.
    uint32_t id = 0;
    FramePtr frame;
    // The reduced image, or null.
    ImagePtr image;
    // Owned by the cache.
    float value = 0.0f;
    // Matches that hit this keyframe in the last frame.
    int32_t hits = 0;

    // Stores the id and the frame (null allowed); with a frame, takes the
    // reduced copy of its image and then detaches the image from the frame,
    // which keeps its keypoints, camera and object table.
    void init(uint32_t newId, Frame* newFrame);
    // Releases the frame, then the image.
    void release();
};
