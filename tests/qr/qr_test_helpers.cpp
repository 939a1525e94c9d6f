/*
 * Produces module matrices and text for the QR tests, from external commands as well as from the
 * library's own layout code. Payloads travel to the commands through temporary files, and what the
 * commands print is parsed into a Modules that all the builders fill with the same dark and light
 * values, so results can be compared cell by cell. The command-based functions report failure as
 * false and do not clear what they may already have written to their output. The random generators
 * draw solely from the engine passed in, so a fixed seed repeats the same text.
 */
#include "qr_test_helpers.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <memory>

#include "BarcodeSymbol.h"
#include "QrLayout.h"
#include "support/test_support.h"

namespace qrtest {

namespace {

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

// A file carries NUL bytes and line breaks that a command-line argument could not. The running
// serial number keeps payloads of one process apart, and an empty result means the write failed,
// which callers test before building a command.
std::string payloadFile(const std::string& payload) {
    static int serial = 0;
    std::string path = testsupport::tempPath("qr_payload_" + std::to_string(serial++) + ".bin");
    return writeBytes(path, payload) ? path : std::string();
}

}  // namespace

bool qrencodeModules(const std::string& options, const std::string& payload, Modules& out) {
    std::string path = payloadFile(payload);
    if (path.empty()) return false;
    std::string text;
    if (testsupport::runCommand("qrencode -t ASCII -m 0 " + options + " -r " + testsupport::shellQuote(path) +
                                    " -o - 2>/dev/null",
                                &text) != 0)
        return false;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(in, line))
        if (!line.empty()) rows.push_back(line);
    // The margin of 0 leaves no quiet zone, so the row count is the side. ASCII output spends two
    // characters on a module: a version 1 symbol has 21 rows of 42 characters, and a row of any
    // other width fails the call.
    const int side = int(rows.size());
    if (side < 11) return false;  // Micro QR (-M) from side 11
    out.side = side;
    out.cells.assign(size_t(side) * side, 255);
    for (int r = 0; r < side; ++r) {
        if (int(rows[r].size()) != 2 * side) return false;
        for (int c = 0; c < side; ++c) out.set(r, c, rows[r][2 * c] == '#');
    }
    return true;
}

bool zintModules(const std::string& options, const std::string& payload, Modules& out) {
    return zintSymbolModules(58, options, payload, out);
}

bool zintSymbolModules(int symbology, const std::string& options, const std::string& payload, Modules& out) {
    std::string path = payloadFile(payload);
    if (path.empty()) return false;
    std::string text;
    if (testsupport::runCommand("zint -b " + std::to_string(symbology) + " --dump " + options + " -i " +
                                    testsupport::shellQuote(path) +
                                    " 2>/dev/null",
                                &text) != 0)
        return false;
    std::istringstream in(text);
    std::string line;
    // Each hex digit of a row holds four modules, most significant first; the
    // last word of a row may have a single digit.
    std::vector<std::vector<uint8_t>> rows;
    while (std::getline(in, line)) {
        std::vector<uint8_t> bits;
        for (char ch : line) {
            if (ch == ' ' || ch == '\r') continue;
            const int v = std::stoi(std::string(1, ch), nullptr, 16);
            // The digit A becomes 1, 0, 1, 0, so bits are stored in left-to-right column order.
            for (int b = 3; b >= 0; --b) bits.push_back(uint8_t((v >> b) & 1));
        }
        if (!bits.empty()) rows.push_back(bits);
    }
    const int side = int(rows.size());
    if (side < 11) return false;
    out.side = side;
    out.cells.assign(size_t(side) * side, 255);
    for (int r = 0; r < side; ++r) {
        // Rows may be longer than the side because they end on a whole hex digit: 21 modules take
        // 6 digits, or 24 bits, and the last 3 are ignored. A shorter row would be read past its
        // end, so it fails.
        if (int(rows[r].size()) < side) return false;
        for (int c = 0; c < side; ++c) out.set(r, c, rows[r][size_t(c)] != 0);
    }
    return true;
}

bool iconvConvert(const std::string& bytes, const std::string& from, const std::string& to, std::string& out) {
    std::string path = payloadFile(bytes);
    if (path.empty()) return false;
    return testsupport::runCommand("iconv -f " + from + " -t " + to + " " + testsupport::shellQuote(path) +
                                       " 2>/dev/null",
                                   &out) == 0;
}

// Picks the shortest form by range, then emits six bits per continuation byte. U+20AC gives
// 0xE0|2, 0x80|2, 0x80|0x2C, that is E2 82 AC. Surrogates and values above U+10FFFF are not
// filtered, so callers must pass real characters.
void appendUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

std::string randomUtf8(std::mt19937& rng, size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
        const size_t left = bytes - s.size();
        const int kind = int(rng() % 10);
        uint32_t cp;
        // Each branch needs room for its whole character, so the text cannot overshoot the
        // requested length. With four or more bytes left the odds are 10% emoji, 30% CJK, 20%
        // Latin-1 and 40% ASCII; with one byte left only ASCII remains, which closes the text
        // exactly.
        if (left >= 4 && kind == 0)
            cp = 0x1F600 + rng() % 64;  // emoji
        else if (left >= 3 && kind <= 3)
            cp = 0x4E00 + rng() % 0x5000;  // CJK ideographs
        else if (left >= 2 && kind <= 5)
            cp = 0xC0 + rng() % 0x40;  // Latin-1 letters
        else
            cp = 0x20 + rng() % 0x5F;  // printable ASCII
        appendUtf8(s, cp);
    }
    return s;
}

std::string randomShiftJisKanji(std::mt19937& rng, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // Lead bytes whose rows of JIS X 0208 kanji are complete.
        static const uint8_t leads[] = {0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94,
                                        0x95, 0x96, 0x97, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xE0, 0xE1,
                                        0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9};
        uint8_t lead = leads[rng() % sizeof leads];
        uint8_t trail = uint8_t(0x40 + rng() % (0xFC - 0x40 + 1));
        // 0x7F is not a valid trail byte in Shift JIS, so it is moved to its neighbour.
        if (trail == 0x7F) trail = 0x80;
        s += char(lead);
        s += char(trail);
    }
    return s;
}

// A new zero byte is appended only on a byte boundary, so just the one bits need setting. put(5,
// 3) then put(3, 2) leaves 10111000, or 0xB8, with bits at 5. Value bits above count are ignored.
void BitWriter::put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        if (bits % 8 == 0) bytes.push_back(0);
        if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
        ++bits;
    }
}

void BitWriter::pad(size_t codewords) {
    const size_t room = codewords * 8;
    // The terminator shrinks to the room left: 126 bits in 16 codewords get 2 zero bits, not 4.
    // The comparison keeps the unsigned subtraction from wrapping when the data already exceeds
    // the capacity.
    put(0, int(std::min<size_t>(4, room > bits ? room - bits : 0)));
    while (bits % 8) put(0, 1);
    // The writer is byte-aligned here, so each put adds exactly one byte. With 5 bits and 3
    // codewords, the terminator and zero bits reach 16 bits, then a single 0xEC completes the
    // third.
    for (int k = 0; bytes.size() < codewords; ++k) put(k % 2 ? 0x11 : 0xEC, 8);
    // Has an effect only on overlong data, which is cut to the codeword count.
    bytes.resize(codewords);
}

Modules symbolFromCodewords(int version, int level, int maskPlane, const std::vector<uint8_t>& data) {
    auto symbol = std::make_unique<BarcodeSymbol>();
    // The layout calls below get the symbol pointer but no version, level or mask, so these fields
    // are filled in first.
    symbol->version = uint8_t(version);
    symbol->side = uint32_t(qrSide(version));
    symbol->errorCorrection = uint32_t(level);
    symbol->mask = uint8_t(maskPlane);
    markFunctionModules(symbol.get());
    const int D = qrCapacity(3, version, level);
    std::vector<uint8_t> codewords(data);
    // Forces the exact length: short data is extended with zero bytes rather than pad codewords,
    // and excess is dropped.
    codewords.resize(size_t(D), 0);
    uint32_t size = 0;
    symbol->rsCodec.encodeRSBlocks(codewords.data(), kQrTotalCodewords[version - 1],
                                   kQrEccCodewords[version - 1][level], kQrBlockCount[version - 1][level],
                                   symbol->eccArea, size);
    std::vector<uint8_t> matrix(size_t(BarcodeSymbol::kMatrixBytes), 0);
    placeCodewords(symbol.get(), codewords.data(), matrix.data(), true);
    drawFunctionModules(symbol.get(), matrix.data(), true);
    Modules m;
    m.side = qrSide(version);
    m.cells.assign(size_t(m.side) * m.side, 255);
    // Matrix rows are 177 bytes apart, the side of a version 40 symbol, whatever the actual side.
    // Module (1, 2) is therefore at 179 even in version 1, while the result is packed at its own
    // side.
    for (int i = 0; i < m.side; ++i)
        for (int j = 0; j < m.side; ++j) m.set(i, j, matrix[size_t(i) * 177 + j] == 0);
    return m;
}

}  // namespace qrtest
