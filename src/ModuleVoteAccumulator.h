// Majority voting of sampled QR module matrices over several frames: a symbol
// that failed to decode from one frame may decode from the modules most of the
// recent frames agree on.
#pragma once

#include <cstdint>

// The interface through which the barcode detector feeds and asks the voter.
class ModuleVoter {
public:
    ModuleVoter() {}
    virtual ~ModuleVoter() {}
    virtual void reset() = 0;
    virtual bool addFrame(const uint8_t* matrix, uint32_t side) = 0;
    virtual bool majorityMatrix(uint8_t* out, uint32_t side) = 0;
};

// Counts, per module, how many of the counted frames saw it light. Matrices are
// side x side grey samples, row-major, light when the high bit is set.
class ModuleVoteAccumulator : public ModuleVoter {
public:
    static constexpr uint32_t kMaxSide = 663;
    static constexpr uint32_t kMaxFrames = 255;

    ModuleVoteAccumulator();
    ~ModuleVoteAccumulator() override {}

    // Forgets the counted frames (the side stays); nothing to do when none are counted.
    void reset() override;
    // Counts one matrix. A new side restarts the count; so does the 256th frame,
    // and a frame (after more than 3) that agrees with the current majority on
    // no more than 60 % of the modules. False for a null matrix or a side of 0
    // or above 663.
    bool addFrame(const uint8_t* matrix, uint32_t side) override;
    // Writes 255 where more than half of the counted frames saw the module
    // light, else 0. False (nothing written) with fewer than 3 frames, another
    // side than the counted one or a null buffer.
    bool majorityMatrix(uint8_t* out, uint32_t side) override;

    uint32_t countedSide() const { return side; }
    uint32_t countedFrames() const { return frames; }
    // Light count of module (row, column) of the counted side.
    uint8_t lightCount(uint32_t row, uint32_t column) const { return counters[row * side + column]; }

private:
    uint32_t side;
    uint32_t frames;
    uint8_t counters[kMaxSide * kMaxSide];
};
