/*
 * Counts, per module, the frames that showed it light, and thresholds the counts by majority.
 * addFrame starts over when the side changes, the count is full or a frame disagrees too much;
 * majorityMatrix needs three counted frames.
 */
#include "ModuleVoteAccumulator.h"

#include <cstring>

#include "qor/Logger.h"

ModuleVoteAccumulator::ModuleVoteAccumulator() : side(0), frames(0) { std::memset(counters, 0, sizeof counters); }

void ModuleVoteAccumulator::reset() {
    if (frames == 0) return;
    std::memset(counters, 0, sizeof counters);
    frames = 0;
}

bool ModuleVoteAccumulator::addFrame(const uint8_t* matrix, uint32_t newSide) {
    if (!matrix) {
        QLOG_ERROR("Module matrix is NULL\n");
        return false;
    }
    if (newSide == 0 || newSide > kMaxSide) return false;
    const uint32_t n = newSide * newSide;
    // After 255 frames a uint8_t counter may hold 255, and one more light sample would wrap it to
    // 0.
    if (frames == kMaxFrames) {
        reset();
        side = newSide;
    } else if (newSide != side) {
        reset();
        side = newSide;
    } else if (frames > 3) {
        // A frame that disagrees with the accumulated majority starts a new count.
        const uint32_t half = frames / 2;
        uint32_t agree = 0;
        for (uint32_t i = 0; i < n; ++i) agree += (counters[i] > half) == ((matrix[i] & 0x80) != 0);
        // With 21 x 21 modules, 264 agreeing give 1320 <= 1323 and restart; 265 give 1325 and keep
        // the count.
        if (uint64_t(agree) * 5 <= uint64_t(n) * 3) reset();
    }
    for (uint32_t i = 0; i < n; ++i) counters[i] = uint8_t(counters[i] + (matrix[i] >> 7));
    ++frames;
    return true;
}

bool ModuleVoteAccumulator::majorityMatrix(uint8_t* out, uint32_t outSide) {
    if (!out || frames < 3 || outSide != side) return false;
    const uint32_t half = frames / 2;
    const uint32_t n = side * side;
    // A 2:2 tie over 4 frames comes out dark.
    for (uint32_t i = 0; i < n; ++i) out[i] = counters[i] > half ? 255 : 0;
    return true;
}
