// Hard camera-like frames of linear symbols: zint symbols drawn through
// perspective with blur of one to three modules, 1.2 to 3 pixels a module,
// contrast down to 0.3, uneven light, noise and a JPEG round trip at quality
// 30 to 60 (cameralook::jpegRoundTrip), each from a deterministic generator.
#pragma once

#include <random>
#include <string>

#include "frame_synth.h"

namespace hardframes {

constexpr int kWidth = 640, kHeight = 480;

struct Symbology {
    int zint;
    const char* name;   // the type name of the C interface
    const char* zxing;  // ZXingReader's format name
};

// EAN-8, EAN-13, UPC-A, UPC-E, Code 128, Code 39, Code 93, Interleaved 2 of 5.
extern const Symbology kSymbologies[8];

// zint's data for the next frame of a symbology and the text it reads as.
void frameText(const Symbology& s, std::mt19937& rng, std::string& data, std::string& text);

// A hard frame of the symbol: the drawing (perspective, blur of one to three
// modules), then contrast lowered to 0.3 to 1 of its range, light falling off
// across the frame, sensor noise and the JPEG round trip.
detsynth::Frame8 hardFrame(const detsynth::Symbol& symbol, std::mt19937& rng);

// A finger over part of the frame's symbol: a lighter, softly striped
// ellipse reaching down from above the symbol over a fifth to four fifths of
// its length, through part or all of its bar height; its grey is drawn in
// single or (doubleGrey) double precision, two sequences of fingers.
void coverPart(detsynth::Frame8& frame, std::mt19937& rng, bool doubleGrey = false);

// The next hard frame of a symbology and its text (false when zint fails).
bool nextFrame(const Symbology& s, std::mt19937& rng, detsynth::Frame8& frame, std::string& text);

}  // namespace hardframes
