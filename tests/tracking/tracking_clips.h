// Camera-like clips for the tracking modes: zint's symbols (QR, EAN-13,
// Code 128, DataMatrix) printed on a card on a textured desk, seen over 40
// frames of 640 x 480 by a camera of a given field of view moving along a
// known path (turning, tilting up to 40 degrees, changing distance), with
// stretches of motion blur, defocus, low light, glare and a finger over the
// code, a quick pan that takes the code out of view and back, and either the
// code sliding partly out of the frame or a second code entering; one clip
// also has a hand over the whole code for three frames. Each frame
// carries the true outline of every code; the scoring of a recognizer's
// reports against them is shared by the test and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trackclips {

constexpr int32_t kWidth = 640, kHeight = 480, kFrames = 40;

// The true place of one code in a frame: its outline corners in continuous
// image coordinates (pixel (x, y) covers [x, x + 1) x [y, y + 1); module-grid
// corners (0, 0), (cols, 0), (cols, rows), (0, rows)),
// the module size in pixels and the share of the code inside the frame.
struct TruePlace {
    float x[4] = {}, y[4] = {};
    float modulePixels = 0.0f;
    float inView = 0.0f;  // 0: out of view or covered by a hand, 1: whole
};

struct ClipFrame {
    std::vector<uint8_t> pixels;  // kWidth x kHeight GRAY8
    std::vector<TruePlace> codes;  // one per clip code, in the clip's order
    const char* look = "clean";    // the degradation of the frame
};

struct Clip {
    std::string name;
    float fieldOfView = 60.0f;  // horizontal, degrees
    std::vector<std::string> texts;
    std::vector<bool> twoDimensional;
    std::vector<ClipFrame> frames;
};

// The clip names: each a symbology, a field of view and the ending (a second
// code entering or the code sliding partly out).
const std::vector<std::string>& clipNames();
// Renders the clip once (cached); false when zint cannot make its symbols.
const Clip* clip(const std::string& name);

// One report of a recognizer on a frame, in pixels.
struct Report {
    std::string text;
    bool hasOutline = false;
    float x[4] = {}, y[4] = {};
    bool operator==(const Report& o) const;
};

// What a report is, measured against the frame's true places.
struct Judged {
    int32_t code = -1;          // the clip code it names, -1: other text
    bool rightText = false;     // names a code in view and lies on it
    bool outOfView = false;     // names a code that is out of view
    bool offCode = false;       // names a code in view, outline off it
    float errorModules = 1e9f;  // worst corner error, modules
};
Judged judge(const Clip& clip, int32_t frame, const Report& report);

// One recognizer in `mode` (target 35: the linear codes, QR and DataMatrix) with `threads` pool workers, fed the clip's frames in
// order through the C interface, its field of view set: every report of
// every frame, the state each frame was processed in ('L' searched, 'T'
// followed) and the wall time of each call in milliseconds.
struct ClipRun {
    std::vector<std::vector<Report>> reports;
    std::string states;
    std::vector<double> ms;
};
ClipRun runClip(const Clip& clip, int32_t mode, int threads);

// The counts of the table over runs of clips: reports with the
// right text (on a code in view), those with an outline within 1 module of
// the true corners, the wrong ones by kind, and the per-frame times.
struct Tally {
    int32_t rightText = 0, withinModule = 0, outOfView = 0, offCode = 0, otherText = 0;
    std::vector<double> ms;
    void add(const Clip& clip, const ClipRun& run);
    int32_t wrong() const { return outOfView + offCode + otherText; }
    // The q-quantile (0.5 median, 0.95) of the per-frame times.
    double quantileMs(double q) const;
};

// The worst distance from a reported corner to the nearest true corner,
// in modules of the code at that frame.
float outlineErrorModules(const TruePlace& place, const Report& report);

}  // namespace trackclips
