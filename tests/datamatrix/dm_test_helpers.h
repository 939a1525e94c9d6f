// DataMatrix symbols made by the independent generators (dmtxwrite, zint),
// rendered to gray images and sampled back into module matrices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/containers.h"

namespace dmtest {

struct Modules {
    int rows = 0;
    int cols = 0;
    std::vector<uint8_t> cells;  // row-major, 0 dark, 255 light

    qor::matrix<uint8_t> view() { return qor::matrix<uint8_t>(rows, cols, cells.data()); }
    uint8_t& at(int r, int c) { return cells[size_t(r) * cols + c]; }
};

// Samples the module centres of a symbol drawn with the given module size in
// pixels and margin on every side; false for a size that does not divide.
bool sampleImage(const std::string& pgmPath, int margin, int moduleSize, Modules& out);

// dmtxwrite with size "RxC" (rows by columns, as dmtxwrite names them) and
// encodation scheme letter (a, c, t, x, e, 8); the data go through a file.
bool dmtxwriteSymbol(const std::string& data, const std::string& size, char scheme, Modules& out);

// zint (barcode 71) with extra options; the data go through a file.
bool zintSymbol(const std::string& options, const std::string& data, Modules& out);

// Version index of the ECC 200 size with these rows and columns, or -1.
int versionIndexFor(int rows, int cols);

// Text that dmtxwrite can put into the scheme: letters, digits and the
// scheme's other characters, count characters, seeded.
std::string schemeText(char scheme, int count, uint32_t seed);

}  // namespace dmtest
