/*
 * Builds both ends of a codec round trip: widths to feed a decoder, taken from zint's output, and
 * images of rendered rows for zbarimg and ZXingReader. On the first path a dump becomes modules,
 * then runs, then scaled float widths that are distorted and decoded in either direction. On the
 * second a codec renders a row of pixels, which goes to a PGM file and through a command-line
 * reader back to text. Random choices draw from a generator the caller seeds or passes in, so the
 * order of calls decides the values.
 */
#include "linear_test_helpers.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lineartest {

std::vector<int> runsOfModules(const std::vector<uint8_t>& modules) {
    std::vector<int> runs;
    // Light modules at both ends are cut off, so the result has an odd number of runs, bars at
    // even indices: 0 1 1 0 1 0 gives 2, 1, 1. A row without a bar ends with first equal to last
    // and gives no runs.
    size_t first = 0, last = modules.size();
    while (first < last && !modules[first]) ++first;
    while (last > first && !modules[last - 1]) --last;
    for (size_t i = first; i < last;) {
        size_t j = i;
        while (j < last && modules[j] == modules[i]) ++j;
        runs.push_back(int(j - i));
        i = j;
    }
    return runs;
}

std::vector<int> zintRuns(int symbology, const std::string& data, const std::string& extraArgs, bool binary) {
    // Numbers the input files so that later calls in the process use new names.
    static int serial = 0;
    const std::string file = testsupport::tempPath("zint_input_" + std::to_string(++serial) + ".txt");
    {
        // The inner block closes the stream, so the data is flushed before zint opens the file.
        std::ofstream out(file, std::ios::binary);
        out.write(data.data(), std::streamsize(data.size()));
    }
    std::string output;
    const std::string cmd = "zint -b " + std::to_string(symbology) + " --dump " + (binary ? "--binary " : "") +
                            extraArgs + " -i " + testsupport::shellQuote(file) + " 2>/dev/null";
    if (testsupport::runCommand(cmd, &output) != 0) return {};
    // One line of hexadecimal digits, four modules each, most significant first.
    std::istringstream lines(output);
    std::string line;
    if (!std::getline(lines, line)) return {};
    std::vector<uint8_t> modules;
    for (char c : line) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        // The digit A (10) becomes 1, 0, 1, 0. Zero bits that fill up the last digit are trimmed
        // by runsOfModules.
        for (int b = 3; b >= 0; --b) modules.push_back(uint8_t(v >> b & 1));
    }
    return runsOfModules(modules);
}

std::vector<float> widthsOf(const std::vector<int>& runs, const WidthOptions& o, std::mt19937& rng) {
    // Jitter must not be negative, as the lower bound may not exceed the upper.
    std::uniform_real_distribution<float> u(-o.jitter, o.jitter);
    std::vector<float> w;
    auto clutter = [&]() {
        // Widths of 1, 2 and 1 modules. Being three, they move the symbol's first bar from index 1
        // to index 4, so bars then sit at even indices.
        for (int k = 0; k < 3; ++k) w.push_back(o.scale * float(1 + k % 2));
    };
    if (o.clutter) clutter();
    w.push_back(o.scale * float(o.quietModules));
    for (size_t i = 0; i < runs.size(); ++i) {
        // Relies on runs starting with a bar: with a growth of 0.3, a one-module bar becomes 1.3
        // and a one-module space 0.7.
        float modules = float(runs[i]) + (i % 2 == 0 ? o.barGrowth : -o.barGrowth);
        if (o.jitter > 0) modules += u(rng);
        w.push_back(o.scale * modules);
    }
    w.push_back(o.scale * float(o.quietModules));
    if (o.clutter) clutter();
    return w;
}

std::vector<float> conditionWidths(const std::vector<int>& runs, int condition, bool flip, std::mt19937& rng,
                                   float growth) {
    std::uniform_real_distribution<float> scale(1.5f, 6.0f);
    WidthOptions o;
    o.scale = scale(rng);
    o.barGrowth = condition == 1 ? growth : 0.0f;
    // At a scale of 3, a one-module element then measures between 2.4 and 3.6 samples.
    o.jitter = condition == 2 ? 0.2f : 0.0f;
    o.clutter = condition == 3;
    std::vector<float> w = widthsOf(runs, o, rng);
    return flip ? reversed(w) : w;
}

void expectReadsUnderConditions(const LinearCodec& codec, const std::vector<int>& runs, const std::string& expected,
                                bool flip, std::mt19937& rng) {
    for (int condition = 0; condition < kConditions; ++condition) {
        std::vector<float> w = conditionWidths(runs, condition, flip, rng);
        DecodedText text;
        // A failed decode leaves this function at once, skipping the remaining conditions; a wrong
        // text lets them run.
        ASSERT_TRUE(decodeEitherWay(codec, w, text)) << expected << ", condition " << condition;
        EXPECT_EQ(textOf(text), expected) << "condition " << condition;
    }
}

void expectReadersReadRandom(LinearCodec& codec, BarcodeType type, const std::string& alphabet,
                             const std::string& format, int trials, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> len(1, 16);
    for (int trial = 0; trial < trials; ++trial)
        expectReadersRead(codec, type, randomText(rng, alphabet, len(rng)), format,
                          format + "_" + std::to_string(trial));
}

void expectReadersRead(LinearCodec& codec, BarcodeType type, const std::string& data, const std::string& format,
                       const std::string& name) {
    std::vector<uint8_t> row = renderRow(codec, type, data, 3);
    ASSERT_FALSE(row.empty()) << data;
    // No margin is added, so any quiet zone the readers see must come from the rendered row.
    const std::string path = writeRowImage(row, name, 60, 0);
    EXPECT_EQ(zbarRead(path), data) << "zbarimg, " << name;
    EXPECT_EQ(zxingRead(path, format), data) << "ZXingReader, " << name;
}

std::vector<float> reversed(const std::vector<float>& widths) { return std::vector<float>(widths.rbegin(), widths.rend()); }

bool decodeEitherWay(const LinearCodec& codec, const std::vector<float>& widths, DecodedText& text, SymbolRange* range) {
    // Both attempts share this state, and it is copied to the caller even when neither succeeds.
    // The return value does not tell which direction worked.
    SymbolRange state;
    bool ok = codec.decodeWidths(widths.data(), int32_t(widths.size()), state, text);
    if (!ok) {
        std::vector<float> back = reversed(widths);
        ok = codec.decodeWidths(back.data(), int32_t(back.size()), state, text);
    }
    if (range) *range = state;
    return ok;
}

std::string textOf(const DecodedText& text) { return std::string(text.text(), size_t(text.textLength())); }

std::vector<uint8_t> renderRow(LinearCodec& codec, uint32_t type, const std::string& data, int scale, int width) {
    DecodedText text(type, data.data(), int32_t(data.size()));
    if (width == 0) width = codec.widthInModules(text) * scale;
    if (width <= 0 || width > 65535) return {};
    // Two rows are rendered and the first returned. The fill is nonzero, so pixels the codec
    // leaves unwritten count as light in runsOfRow.
    std::vector<uint8_t> image(size_t(width) * 2, 7);
    if (!codec.renderSymbol(text, Size16(width, 2), image.data())) return {};
    return std::vector<uint8_t>(image.begin(), image.begin() + width);
}

std::vector<int> runsOfRow(const std::vector<uint8_t>& row) {
    std::vector<uint8_t> modules(row.size());
    // Pixel 0 is a bar; any other value is light.
    for (size_t i = 0; i < row.size(); ++i) modules[i] = row[i] == 0 ? 1 : 0;
    return runsOfModules(modules);
}

std::string writeRowImage(const std::vector<uint8_t>& row, const std::string& name, int height, int margin) {
    testsupport::GrayImage img;
    img.width = int(row.size()) + 2 * margin;
    img.height = height + 2 * margin;
    img.pixels.assign(size_t(img.width) * img.height, 255);
    // With 300 pixels, height 60 and margin 20 the image is 340 by 100, and line y starts at (y +
    // 20) * 340 + 20.
    for (int y = 0; y < height; ++y)
        std::copy(row.begin(), row.end(), img.pixels.begin() + size_t(y + margin) * img.width + margin);
    const std::string path = testsupport::tempPath(name + ".pgm");
    testsupport::writePgm(path, img);
    return path;
}

std::string zxingRead(const std::string& path, const std::string& format) {
    std::string out;
    // The exit status is ignored: a failed run shows up as whatever output it left, usually none.
    testsupport::runCommand("ZXingReader -bytes -format " + format + " " + testsupport::shellQuote(path) +
                                " 2>/dev/null",
                            &out);
    return out;
}

std::string zbarRead(const std::string& path) {
    std::string out;
    testsupport::runCommand("zbarimg -q --raw " + testsupport::shellQuote(path) + " 2>/dev/null", &out);
    // Removes one newline only, so line breaks within the output stay.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string randomText(std::mt19937& rng, const std::string& alphabet, int n) {
    // Both bounds are inclusive. The alphabet must not be empty, since size() - 1 would wrap
    // around to a huge index.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (int i = 0; i < n; ++i) s += alphabet[pick(rng)];
    return s;
}

std::string randomDigits(std::mt19937& rng, int n) { return randomText(rng, "0123456789", n); }

}  // namespace lineartest
