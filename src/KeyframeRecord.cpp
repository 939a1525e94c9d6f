/*
 * Builds the small images that the cache compares, and swaps a frame's full image for such a copy
 * when a record is filled.
 */
#include "KeyframeRecord.h"

int32_t keyframeImageLevel(int32_t width) {
    int32_t q = width / 40;
    int32_t level = 0;
    while (q > 1) {
        q >>= 1;
        ++level;
    }
    return level;
}

ImagePtr reducedKeyframeImage(const Image* image) {
    if (!image) return ImagePtr();
    ImagePtr gray = image->converted(media::FORMAT_GRAY8);
    if (!gray) return ImagePtr();
    // With each level halving the size, widths from 40 up end between 40 and 79 pixels: 640 / 16 =
    // 40, 1279 / 16 = 79.
    ImagePtr level = gray->pyramidLevel(keyframeImageLevel(gray->width()));
    if (!level) return ImagePtr();
    ImagePtr blurred = level->blurred(1, 2.0f);
    if (!blurred) return ImagePtr();
    return blurred->meanCentered();
}

void KeyframeRecord::init(uint32_t newId, Frame* newFrame) {
    id = newId;
    frame.reset();
    image.reset();
    value = 0.0f;
    hits = 0;
    if (!newFrame) return;
    frame = FramePtr::share(newFrame);
    image = reducedKeyframeImage(newFrame->image.get());
    newFrame->setImage(ImagePtr());
}

void KeyframeRecord::release() {
    frame.reset();
    image.reset();
}
