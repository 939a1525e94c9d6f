/*
 * Gets symbols by running command line encoders: the data go into a numbered temporary file, a
 * shell command writes the picture, and sampleImage reads one pixel per module back into cells. A
 * step that reports failure ends the call with false. schemeText makes repeatable input, and
 * versionIndexFor looks a size up in the attribute table.
 */
#include "dm_test_helpers.h"

#include <fstream>
#include <random>

#include "DataMatrixSymbolAttributes.h"
#include "support/test_support.h"

namespace dmtest {

using testsupport::runCommand;
using testsupport::shellQuote;
using testsupport::tempPath;

namespace {

bool writeData(const std::string& path, const std::string& data) {
    // Binary mode keeps bytes such as the carriage return of scheme x as they are.
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), std::streamsize(data.size()));
    return bool(f);
}

// Raised before each use and shared by both generators, so successive calls get different file
// names.
int fileCounter = 0;

}  // namespace

bool sampleImage(const std::string& pgmPath, int margin, int moduleSize, Modules& out) {
    testsupport::GrayImage img;
    if (!testsupport::readPnm(pgmPath, img)) return false;
    const int w = img.width - 2 * margin, h = img.height - 2 * margin;
    // With margin 6 and 3 pixels a module, a width of 42 leaves 30, so 10 columns, the first
    // sampled at x = 7. A refusal leaves out untouched.
    if (w <= 0 || h <= 0 || w % moduleSize != 0 || h % moduleSize != 0) return false;
    out.cols = w / moduleSize;
    out.rows = h / moduleSize;
    out.cells.assign(size_t(out.rows) * out.cols, 0);
    for (int r = 0; r < out.rows; ++r)
        for (int c = 0; c < out.cols; ++c)
            out.at(r, c) = img.at(margin + c * moduleSize + moduleSize / 2, margin + r * moduleSize + moduleSize / 2) >= 128
                               ? 255
                               : 0;
    return true;
}

bool dmtxwriteSymbol(const std::string& data, const std::string& size, char scheme, Modules& out) {
    const std::string base = tempPath("dmtx" + std::to_string(++fileCounter));
    if (!writeData(base + ".txt", data)) return false;
    const std::string cmd = "dmtxwrite -d 3 -m 6 -s " + shellQuote(size) + " -e " + std::string(1, scheme) + " -o " +
                            shellQuote(base + ".pgm") + " " + shellQuote(base + ".txt") + " 2>/dev/null";
    if (runCommand(cmd) != 0) return false;
    // Margin and module size here must match -m and -d above.
    return sampleImage(base + ".pgm", 6, 3, out);
}

bool zintSymbol(const std::string& options, const std::string& data, Modules& out) {
    const std::string base = tempPath("zint" + std::to_string(++fileCounter));
    if (!writeData(base + ".txt", data)) return false;
    // options stays unquoted so that the shell splits it into arguments. It must not change the
    // scale or add a border, since sampling assumes 2 pixels a module and no margin.
    const std::string cmd = "zint -b 71 --scale=1 " + options + " -i " + shellQuote(base + ".txt") + " -o " +
                            shellQuote(base + ".png") + " >/dev/null 2>&1 && pngtopnm " + shellQuote(base + ".png") +
                            " > " + shellQuote(base + ".pgm") + " 2>/dev/null";
    if (runCommand(cmd) != 0) return false;
    return sampleImage(base + ".pgm", 0, 2, out);
}

int versionIndexFor(int rows, int cols) {
    for (uint32_t i = 0; i < kDataMatrixVersionCount; ++i) {
        const DataMatrixSymbolAttribute& a = DataMatrixSymbolAttributes[i];
        // The kind is compared too, so an entry of another kind with equal dimensions is passed
        // over.
        if (a.kind == kDataMatrixEcc200 && a.rows == rows && a.columns == cols) return int(i);
    }
    return -1;
}

std::string schemeText(char scheme, int count, uint32_t seed) {
    std::string alphabet;
    switch (scheme) {
        case 'c': alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "; break;
        case 't': alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 "; break;
        case 'x': alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 *>\r"; break;
        case 'e': alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^"; break;
        case '8': break;
        default: alphabet = "The quick brown fox jumps over 13 lazy dogs! {}~"; break;
    }
    std::mt19937 rng(seed);
    std::string s;
    for (int i = 0; i < count; ++i) {
        // Scheme 8 has an empty alphabet, so it must branch off before the modulo by its size.
        if (scheme == '8')
            s += char(1 + rng() % 255);  // every byte value but zero
        else
            s += alphabet[rng() % alphabet.size()];
    }
    return s;
}

}  // namespace dmtest
