// The DataMatrix decoder on module matrices of every ECC 200 size. Byte 0
// chooses what the rest is (byte 1 the size, bytes 2-6 the damage: how many
// errors a block gets, at most t, and the seed that places them):
// - 0: a module matrix, one module per bit (1 dark); dmtxwrite symbols are
//   its seeds. When it reads, the same matrix with at most t wrong codewords
//   in each block reads the same text.
// - 1: a text, put into ASCII codewords here (digit pairs, upper shift, pads),
//   with its error correction, placed by the decoder's own placement rule
//   (either interleaving of the error-correction codewords): with at most t
//   errors a block it reads back as the text.
// - 2: data codewords as they come, with their error correction and at most
//   t errors a block: the decoder gives what the message decoder gives for
//   the clean codewords.
// - 3: any matrix size (up to 150 x 150) and any version index: refused or
//   read, never read past.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BarcodeSymbol.h"
#include "DataMatrixDecoder.h"
#include "fuzz_support.h"

namespace {

struct Size {
    uint32_t index;
    const DataMatrixSymbolAttribute* a;
    int total() const { return a->dataCodewords + a->eccCodewords; }
    int blocks() const { return a->blocks; }
    int t() const { return a->eccCodewords / (2 * a->blocks); }
};

// The 30 ECC 200 sizes.
const std::vector<Size>& ecc200Sizes() {
    static const std::vector<Size> sizes = [] {
        std::vector<Size> out;
        for (uint32_t i = 0; i < kDataMatrixVersionCount; ++i)
            if (DataMatrixSymbolAttributes[i].kind == kDataMatrixEcc200) out.push_back(Size{i, &DataMatrixSymbolAttributes[i]});
        return out;
    }();
    return sizes;
}

// Where the placement rule puts each codeword bit (most significant first):
// the matrix index row * columns + column of its module, found with 15 reads
// of matrices in which module m is dark when bit k of m is set.
const std::vector<int32_t>& placementMap(const Size& size) {
    static std::vector<int32_t> maps[kDataMatrixVersionCount];
    std::vector<int32_t>& map = maps[size.index];
    if (!map.empty()) return map;
    const int rows = size.a->rows, cols = size.a->columns, total = size.total();
    map.assign(size_t(total) * 8, 0);
    std::vector<uint8_t> cells(size_t(rows) * size_t(cols)), codewords(static_cast<size_t>(total));
    auto state = std::make_unique<DataMatrixDecoder>();
    state->versionIndex = uint8_t(size.index);
    for (int k = 0; k < 15; ++k) {
        for (int m = 0; m < rows * cols; ++m) cells[size_t(m)] = (m >> k) & 1 ? 0 : 255;
        const qor::matrix<uint8_t> view(rows, cols, cells.data());
        FUZZ_CHECK(readPlacementCodewords(*state, view, codewords.data()));
        for (int i = 0; i < total; ++i)
            for (int b = 0; b < 8; ++b)
                if ((codewords[size_t(i)] >> (7 - b)) & 1) map[size_t(i) * 8 + b] |= 1 << k;
    }
    return map;
}

// The symbol of these codewords: finder and clock borders of every data
// region, the codewords by the placement map, other modules light.
std::vector<uint8_t> placeCodewords(const Size& size, const std::vector<uint8_t>& codewords) {
    const int rows = size.a->rows, cols = size.a->columns;
    const int h = rows / size.a->regionsDown, w = cols / size.a->regionsAcross;
    std::vector<uint8_t> cells(size_t(rows) * cols, 255);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int y = r % h, x = c % w;
            const bool dark = x == 0 || y == h - 1 || (y == 0 && x % 2 == 0) || (x == w - 1 && y % 2 == 1);
            if (dark) cells[size_t(r) * cols + c] = 0;
        }
    const std::vector<int32_t>& map = placementMap(size);
    for (size_t i = 0; i < codewords.size(); ++i)
        for (int b = 0; b < 8; ++b) cells[size_t(map[i * 8 + b])] = (codewords[i] >> (7 - b)) & 1 ? 0 : 255;
    return cells;
}

// Block of codeword i (data, then error correction) when the interleaving
// runs on through the error correction, and when it restarts there at block 0.
int blockRunningOn(const Size& s, int i) { return i % s.blocks(); }
int blockRestarting(const Size& s, int i) {
    return i < s.a->dataCodewords ? i % s.blocks() : (i - s.a->dataCodewords) % s.blocks();
}

// Changes up to `wanted` codewords of each block (positions and values from
// the generator), never more than t in a block under either interleaving.
void damage(const Size& s, std::vector<uint8_t>& codewords, int wanted, uint32_t seed) {
    const int B = s.blocks(), t = s.t(), total = s.total();
    std::vector<int> inRunning(size_t(B), 0), inRestarting(size_t(B), 0);
    std::vector<uint8_t> hit(size_t(total), 0);
    fuzz::XorShift rng(seed);
    const int attempts = (wanted % (t + 1)) * B;
    for (int k = 0; k < attempts; ++k) {
        const int i = int(rng.next() % uint32_t(total));
        const int a = blockRunningOn(s, i), b = blockRestarting(s, i);
        if (hit[size_t(i)] || inRunning[size_t(a)] >= t || inRestarting[size_t(b)] >= t) continue;
        hit[size_t(i)] = 1;
        ++inRunning[size_t(a)];
        ++inRestarting[size_t(b)];
        codewords[size_t(i)] ^= uint8_t(1 + rng.next() % 255);
    }
}

void checkText(const DataMatrixDecoder& d) {
    FUZZ_CHECK(std::memchr(d.text, 0, DataMatrixDecoder::kTextBytes) != nullptr);
}

int decode(DataMatrixDecoder& d, const Size& s, std::vector<uint8_t>& cells) {
    const qor::matrix<uint8_t> view(s.a->rows, s.a->columns, cells.data());
    const int r = decodeDataMatrix(d, view, s.index);
    FUZZ_CHECK(r == kDataMatrixOk || r == kDataMatrixReedSolomonFailed || r == kDataMatrixBadData ||
               r == kDataMatrixBadMatrix);
    if (r == kDataMatrixOk) {
        FUZZ_CHECK(d.type == kBarcodeDataMatrix);
        checkText(d);
    }
    return r;
}

void matrix(fuzz::Input& in, const Size& s, int wanted, uint32_t seed) {
    const int rows = s.a->rows, cols = s.a->columns;
    std::vector<uint8_t> cells = in.bits(size_t(rows) * cols, 0, 255);
    auto d = std::make_unique<DataMatrixDecoder>();
    if (decode(*d, s, cells) != kDataMatrixOk) return;
    const std::string text = d->text;
    // The symbol's codewords (as the matrix holds them, corrected), damaged,
    // written back through the placement map.
    std::vector<uint8_t> codewords(size_t(s.total()));
    d->versionIndex = uint8_t(s.index);
    const qor::matrix<uint8_t> view(rows, cols, cells.data());
    FUZZ_CHECK(readPlacementCodewords(*d, view, codewords.data()));
    FUZZ_CHECK(correctCodewordBlocks(*d, codewords.data(), codewords.data() + s.a->dataCodewords));
    damage(s, codewords, wanted, seed);
    const std::vector<int32_t>& map = placementMap(s);
    for (size_t i = 0; i < codewords.size(); ++i)
        for (int b = 0; b < 8; ++b) cells[size_t(map[i * 8 + b])] = (codewords[i] >> (7 - b)) & 1 ? 0 : 255;
    FUZZ_CHECK(decode(*d, s, cells) == kDataMatrixOk);
    FUZZ_CHECK(text == d->text);
}

// ASCII codewords of as much of the text as fits the size, then the pads
// (the first 129, the others scrambled by their position). text is cut to
// what was put in.
std::vector<uint8_t> asciiCodewords(const Size& s, std::string& text) {
    const size_t capacity = s.a->dataCodewords;
    std::vector<uint8_t> out;
    size_t used = 0;
    while (used < text.size()) {
        const uint8_t c = uint8_t(text[used]);
        const bool pair = used + 1 < text.size() && c >= '0' && c <= '9' && text[used + 1] >= '0' &&
                          text[used + 1] <= '9';
        if (pair) {
            if (out.size() + 1 > capacity) break;
            out.push_back(uint8_t(130 + (c - '0') * 10 + (text[used + 1] - '0')));
            used += 2;
        } else if (c < 128) {
            if (out.size() + 1 > capacity) break;
            out.push_back(uint8_t(c + 1));
            ++used;
        } else {
            if (out.size() + 2 > capacity) break;
            out.push_back(235);  // upper shift
            out.push_back(uint8_t(c - 127));
            ++used;
        }
    }
    text.resize(used);
    const size_t firstPad = out.size();
    while (out.size() < capacity) {
        const size_t p = out.size() + 1;
        int pad = 129 + int((149 * p) % 253) + 1;
        if (pad > 254) pad -= 254;
        out.push_back(out.size() == firstPad ? 129 : uint8_t(pad));
    }
    return out;
}

// The data codewords followed by their error correction, interleaved: data
// codeword i in block i mod B; error-correction codeword q of block b after
// the data's round (running on) or from block 0 again (restarting).
std::vector<uint8_t> withErrorCorrection(const Size& s, const std::vector<uint8_t>& data, bool restart) {
    const int B = s.blocks(), D = s.a->dataCodewords, e = s.a->eccCodewords / B;
    const int shift = restart ? 0 : D % B;
    std::vector<uint8_t> out(data);
    out.resize(size_t(s.total()));
    for (int b = 0; b < B; ++b) {
        std::vector<uint8_t> block;
        for (int i = b; i < D; i += B) block.push_back(data[size_t(i)]);
        const std::vector<uint8_t> parity = fuzz::rsParity(true, block.data(), int(block.size()), e);
        for (int q = 0; q < e; ++q) {
            const int j = (q + (b < shift ? 1 : 0)) * B + b - shift;
            out[size_t(D + j)] = parity[size_t(q)];
        }
    }
    return out;
}

void ownText(fuzz::Input& in, const Size& s, int wanted, uint32_t seed) {
    const bool restart = in.byte() & 1;
    std::string text = in.restText();
    if (text.empty()) return;
    const std::vector<uint8_t> data = asciiCodewords(s, text);
    std::vector<uint8_t> codewords = withErrorCorrection(s, data, restart);
    std::vector<uint8_t> cells = placeCodewords(s, codewords);
    auto d = std::make_unique<DataMatrixDecoder>();
    // The placement map writes what the placement rule reads.
    std::vector<uint8_t> read(codewords.size());
    d->versionIndex = uint8_t(s.index);
    FUZZ_CHECK(readPlacementCodewords(*d, qor::matrix<uint8_t>(s.a->rows, s.a->columns, cells.data()), read.data()));
    FUZZ_CHECK(read == codewords);
    damage(s, codewords, wanted, seed);
    cells = placeCodewords(s, codewords);
    FUZZ_CHECK(decode(*d, s, cells) == kDataMatrixOk);
    FUZZ_CHECK(text == d->text);
}

void ownCodewords(fuzz::Input& in, const Size& s, int wanted, uint32_t seed) {
    const std::vector<uint8_t> data = in.fill(s.a->dataCodewords);
    auto clean = std::make_unique<DataMatrixDecoder>();
    clean->versionIndex = uint8_t(s.index);
    const int expected = clean->dataToMessage(data.data());
    FUZZ_CHECK(expected == kDataMatrixOk || expected == kDataMatrixBadData);
    checkText(*clean);
    std::vector<uint8_t> codewords = withErrorCorrection(s, data, false);
    damage(s, codewords, wanted, seed);
    std::vector<uint8_t> cells = placeCodewords(s, codewords);
    auto d = std::make_unique<DataMatrixDecoder>();
    FUZZ_CHECK(decode(*d, s, cells) == expected);
    if (expected == kDataMatrixOk) {
        FUZZ_CHECK(std::string(clean->text) == d->text);
        FUZZ_CHECK(clean->eci == d->eci);
    }
}

void anySize(fuzz::Input& in) {
    const int rows = in.smallRange(1, 150), cols = in.smallRange(1, 150);
    const uint32_t index = in.byte();
    std::vector<uint8_t> cells = in.bits(size_t(rows) * cols, 0, 255);
    auto d = std::make_unique<DataMatrixDecoder>();
    const int r = decodeDataMatrix(*d, qor::matrix<uint8_t>(rows, cols, cells.data()), index);
    FUZZ_CHECK(r == kDataMatrixOk || r == kDataMatrixReedSolomonFailed || r == kDataMatrixBadVersion ||
               r == kDataMatrixBadMatrix || r == kDataMatrixBadData);
    if (r == kDataMatrixOk) checkText(*d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int selector = in.byte() % 4;
    const std::vector<Size>& sizes = ecc200Sizes();
    const Size& s = sizes[in.byte() % sizes.size()];
    const int wanted = in.byte();
    const uint32_t seed = in.u32();
    switch (selector) {
        case 0: matrix(in, s, wanted, seed); break;
        case 1: ownText(in, s, wanted, seed); break;
        case 2: ownCodewords(in, s, wanted, seed); break;
        default: anySize(in); break;
    }
    return 0;
}
