// Helpers of the linear codec tests: element widths from zint's module rows,
// scaling and jitter, rendering through a codec, and the independent readers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "LinearCodec.h"

namespace lineartest {

// Module runs (first a bar) of the symbol zint makes for the data; empty when
// zint fails. The data goes to zint through a file, read as raw bytes with
// `binary`. extraArgs are added to the command line as they are.
std::vector<int> zintRuns(int symbology, const std::string& data, const std::string& extraArgs = "",
                          bool binary = false);

// Module runs of one 0/1 module row (1 = bar), from its first bar to its last.
std::vector<int> runsOfModules(const std::vector<uint8_t>& modules);

struct WidthOptions {
    float scale = 3.0f;        // samples per module
    float jitter = 0.0f;       // added to each element: u modules, u uniform in [-jitter, jitter]
    float barGrowth = 0.0f;    // added to every bar and taken from every space, in modules
    int quietModules = 12;     // quiet zone on both sides, in modules
    bool clutter = false;      // a few narrow elements before and after the quiet zones
};

// Element widths of a scanline across the runs: (clutter,) quiet zone, the
// symbol's runs, quiet zone (, clutter). Quiet zones are scaled, not jittered.
std::vector<float> widthsOf(const std::vector<int>& runs, const WidthOptions& options, std::mt19937& rng);

// Widths of the reading conditions of the zint tests: 0 as measured, 1 ink
// spread of `growth` modules, 2 jitter of 0.2 module, 3 clutter around the
// quiet zones; at a random scale of 1.5 to 6 samples per module, and read
// from the other side when `flip`.
std::vector<float> conditionWidths(const std::vector<int>& runs, int condition, bool flip, std::mt19937& rng,
                                   float growth = 0.3f);
constexpr int kConditions = 4;

// Decodes the runs under every reading condition, expecting the text.
void expectReadsUnderConditions(const LinearCodec& codec, const std::vector<int>& runs, const std::string& expected,
                                bool flip, std::mt19937& rng);

// Renders the text at three pixels a module and expects zbarimg and
// ZXingReader (restricted to `format`) to read it back to the text.
void expectReadersRead(LinearCodec& codec, BarcodeType type, const std::string& data, const std::string& format,
                       const std::string& name);

// expectReadersRead on `trials` random texts of 1 to 16 characters of the alphabet.
void expectReadersReadRandom(LinearCodec& codec, BarcodeType type, const std::string& alphabet,
                             const std::string& format, int trials, uint32_t seed);

// The run read from the other side.
std::vector<float> reversed(const std::vector<float>& widths);

// Decodes like the detector does: the run as given, then reversed.
bool decodeEitherWay(const LinearCodec& codec, const std::vector<float>& widths, DecodedText& text,
                     SymbolRange* range = nullptr);

// The bytes of a decoded text up to its NUL.
std::string textOf(const DecodedText& text);

// Renders the text with the codec into a row of `width` pixels (0 picks the
// module width times `scale`), returns the row; empty when rendering fails.
std::vector<uint8_t> renderRow(LinearCodec& codec, uint32_t type, const std::string& data, int scale = 1,
                               int width = 0);

// Module runs of a rendered row, measured in pixels.
std::vector<int> runsOfRow(const std::vector<uint8_t>& row);

// Writes the row, repeated over `height` rows with `margin` white pixels on
// every side, as a PGM file and returns its path.
std::string writeRowImage(const std::vector<uint8_t>& row, const std::string& name, int height = 60,
                          int margin = 20);

// What the independent readers make of an image: ZXingReader's raw bytes and
// zbarimg's raw text (without its trailing newline); empty when nothing is read.
std::string zxingRead(const std::string& path, const std::string& format);
std::string zbarRead(const std::string& path);

// Random text of n characters drawn from the alphabet.
std::string randomText(std::mt19937& rng, const std::string& alphabet, int n);
std::string randomDigits(std::mt19937& rng, int n);

}  // namespace lineartest
