// Helpers of the QR tests: module matrices from the independent generators
// (qrencode, zint), character-set conversion through iconv, random texts.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qrtest {

// A module matrix as the decoder takes it: side x side bytes, 255 light, 0 dark.
struct Modules {
    int side = 0;
    std::vector<uint8_t> cells;

    bool dark(int row, int col) const { return cells[size_t(row) * side + col] < 128; }
    void set(int row, int col, bool isDark) { cells[size_t(row) * side + col] = isDark ? 0 : 255; }
    void flip(int row, int col) { set(row, col, !dark(row, col)); }
};

// qrencode -t ASCII -m 0 <options> over the payload bytes (read from a file);
// with -M a Micro QR symbol.
bool qrencodeModules(const std::string& options, const std::string& payload, Modules& out);

// zint -b 58 (QR) --dump <options> over the payload bytes (read from a file).
bool zintModules(const std::string& options, const std::string& payload, Modules& out);
// zint -b <symbology> --dump <options> (e.g. 97 for Micro QR).
bool zintSymbolModules(int symbology, const std::string& options, const std::string& payload, Modules& out);

// iconv -f from -t to over the bytes; false when iconv refuses them.
bool iconvConvert(const std::string& bytes, const std::string& from, const std::string& to, std::string& out);

// Random well-formed UTF-8 of exactly `bytes` bytes (ASCII, Latin-1 letters,
// CJK and a few four-byte characters), never containing NUL.
std::string randomUtf8(std::mt19937& rng, size_t bytes);

// n random Shift JIS kanji (JIS X 0208 levels 1 and 2) as bytes.
std::string randomShiftJisKanji(std::mt19937& rng, size_t n);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& s, uint32_t cp);

// Bits most significant first; pad() fills to the data codeword count with
// the terminator, zero bits and the pad codewords 0xEC 0x11.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void put(uint32_t value, int count);
    void pad(size_t codewords);
};

// A module matrix of the given version, level (0..3) and mask plane holding
// the data codewords (qrCapacity(3, version, level) of them) with their
// Reed-Solomon codewords, built with the library's layout.
Modules symbolFromCodewords(int version, int level, int maskPlane, const std::vector<uint8_t>& data);

}  // namespace qrtest
