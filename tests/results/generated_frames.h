// The generated inputs of the results record: a fixed table of 640 x 480
// frames of zint symbols drawn through detection/frame_synth (fixed seeds),
// frames of two codes and of none, and short clips of moving codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace results {

constexpr int kFrameWidth = 640, kFrameHeight = 480;

struct NamedFrame {
    std::string name;
    std::vector<uint8_t> pixels;  // kFrameWidth x kFrameHeight
};

// The groups of single frames, each recorded in a file of its own.
const std::vector<std::string>& generatedGroups();
// The frames of a group; false (with the failed input in *error) when zint
// cannot make one of its symbols.
bool generatedFrames(const std::string& group, std::vector<NamedFrame>& out, std::string* error);

// The clips, each a sequence of frames for one recognizer.
const std::vector<std::string>& clipNames();
bool clipFrames(const std::string& clip, std::vector<NamedFrame>& out, std::string* error);

}  // namespace results
