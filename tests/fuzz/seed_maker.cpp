// Writes fuzz seeds made by the library's own encoders into <dir>/<target>/:
// QR matrices and texts, segment streams, linear texts and frames of drawn
// QR and linear symbols, generator requests.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Code128Codec.h"
#include "LinearEAN.h"
#include "QREncoder.h"
#include "fuzz_support.h"

namespace {

// Set once by main before the seed functions run; writeSeed builds its paths from it.
std::string gRoot;

// The mkdir results are ignored because both directories exist after a target's first seed. The
// parent of gRoot must exist already, as it isn't created here. When the file can't be opened, the
// seed is skipped without a message.
void writeSeed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string dir = gRoot + "/" + target;
    mkdir(gRoot.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The text goes in without a terminating NUL; it runs to the end of the seed.
std::vector<uint8_t> withHeader(std::vector<uint8_t> header, const std::string& text) {
    header.insert(header.end(), text.begin(), text.end());
    return header;
}

// Bits go most significant first, the order fuzz::Input::bits reads back, and a light cell becomes
// 1. A 21 x 21 symbol has 441 cells and takes 56 bytes, the last one filled up with zero bits.
std::vector<uint8_t> packBits(const std::vector<uint8_t>& cells) {
    std::vector<uint8_t> out((cells.size() + 7) / 8, 0);
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i] >= 128) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

// A frame for the region finder: the whole frame searched, then a loose
// rectangle over its middle, the pixels as they are.
void regionSeed(const std::string& name, int w, int h, const std::vector<uint8_t>& pixels) {
    // The target reads a side as 1 + byte % 200, so a larger one would come back as another size
    // and the rows would no longer line up.
    if (w > 200 || h > 200) return;
    // The 2 selects the whole frame, but the target still reads a search rectangle first, so its
    // five bytes must be present. The added constants cancel the lower limits of the target's
    // ranges: w / 4 + 8 is read as -8 + w / 4 + 8 = w / 4, and w / 2 + 4 as w / 2.
    std::vector<uint8_t> seed{2, uint8_t(w - 1), uint8_t(h - 1), 0, 8, 8, uint8_t(w / 2), uint8_t(h / 2),
                              0, uint8_t(w / 4 + 8), uint8_t(h / 4 + 8), uint8_t(w / 2 + 4), uint8_t(h / 2 + 4)};
    seed.insert(seed.end(), pixels.begin(), pixels.end());
    writeSeed("fuzz_region_finder", name, seed);
}

// Bits most significant first, padded as a QR data stream.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Counts the bits written by put and places the next one. The filler bytes of pad aren't
    // counted, so nothing may be put after it.
    size_t bits = 0;
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
    // Ends the stream with four zero bits, zeros up to the byte boundary, then 0xEC and 0x11 in
    // turn. The final resize cuts off what the terminator pushed past the capacity.
    void pad(size_t codewords) {
        put(0, 4);
        while (bits % 8) put(0, 1);
        for (int k = 0; bytes.size() < codewords; ++k) bytes.push_back(k % 2 ? 0x11 : 0xEC);
        bytes.resize(codewords);
    }
};

void qrSeeds() {
    const struct {
        const char* text;
        int mode, level;
    } cases[] = {{"HELLO WORLD", 2, 0}, {"0123456789012345", 1, 1}, {"https://example.org/x?y=1", 4, 2},
                 {"Zwei Fl\xc3\xbcsse", 7, 3}};
    int n = 0;
    for (const auto& c : cases) {
        auto e = std::make_unique<QREncoder>();
        if (!e->encodeQR(c.text, kBarcodeQR, c.mode, c.level, c.mode == 7)) continue;
        const int side = int(e->side);
        const std::vector<uint8_t> cells = fuzz::sampleQrModules(e->moduleImage, side, int(e->modulePixelSize));
        // Version 1 gives 0 and version 7 gives 12: this byte is even for a matrix, while the text
        // seeds of the same target start with 1.
        std::vector<uint8_t> seed{uint8_t(2 * (e->version - 1))};
        const std::vector<uint8_t> bits = packBits(cells);
        seed.insert(seed.end(), bits.begin(), bits.end());
        writeSeed("fuzz_qr_decoder", "own_matrix_" + std::to_string(n), seed);
        writeSeed("fuzz_qr_decoder", "own_text_" + std::to_string(n),
                  withHeader({1, uint8_t(n % 3), uint8_t(c.level), uint8_t(3 + n), 0x5A, 0x17, 0xC3, 0x09}, c.text));
        // The same symbol as a frame for the finder (one pixel a module would be
        // too small: the encoder's four pixels a module, cut to the frame limit).
        const int w = int(e->symbolWidth());
        // With its quiet zone, version 3 is (29 + 8) * 4 = 148 pixels wide and fits; version 4 has
        // 164 and doesn't.
        if (w <= 160) {
            std::vector<uint8_t> frame{uint8_t(n), uint8_t(w - 1), uint8_t(w - 1), 0};
            frame.insert(frame.end(), e->moduleImage, e->moduleImage + size_t(w) * w);
            writeSeed("fuzz_qr_finder", "own_symbol_" + std::to_string(n), frame);
            regionSeed("own_qr_" + std::to_string(n), w, w,
                       std::vector<uint8_t>(e->moduleImage, e->moduleImage + size_t(w) * w));
        }
        ++n;
    }
    // Larger versions.
    for (int v : {7, 14, 25, 40}) {
        // A text that fills version v makes the symbol need that version. The seed still records
        // the version the encoder reports.
        const std::string text(size_t(qrCapacity(2, v, 0)), 'A');
        auto e = std::make_unique<QREncoder>();
        if (!e->encodeQR(text.c_str(), kBarcodeQR, 2, 0, 0)) continue;
        const std::vector<uint8_t> cells =
            fuzz::sampleQrModules(e->moduleImage, int(e->side), int(e->modulePixelSize));
        std::vector<uint8_t> seed{uint8_t(2 * (e->version - 1))};
        const std::vector<uint8_t> bits = packBits(cells);
        seed.insert(seed.end(), bits.begin(), bits.end());
        writeSeed("fuzz_qr_decoder", "own_version_" + std::to_string(v), seed);
    }
}

void segmentSeeds() {
    // Byte, numeric, alphanumeric and ECI segments in small symbols.
    for (int level = 0; level < 4; ++level) {
        const int version = 1 + level * 3;
        const size_t capacity = size_t(qrCapacity(3, version, level));
        BitWriter w;
        w.put(4, 4);
        w.put(3, 8);
        for (char c : std::string("abc")) w.put(uint8_t(c), 8);
        w.put(1, 4);
        w.put(5, 10);
        // The digits 12345 are split into 123 in ten bits and 45 in seven.
        w.put(123, 10);
        w.put(45, 7);
        w.put(2, 4);
        w.put(3, 9);
        // A, B and C have the values 10, 11 and 12: the first two share 11 bits as 10 * 45 + 11 =
        // 461, the last one takes 6 bits alone.
        w.put(10 * 45 + 11, 11);
        w.put(12, 6);
        if (level == 3) {
            w.put(7, 4);  // ECI 26, UTF-8
            w.put(26, 8);
            w.put(4, 4);
            w.put(2, 8);
            w.put(0xC3, 8);
            w.put(0xA9, 8);
        }
        w.pad(capacity);
        std::vector<uint8_t> seed{uint8_t(version - 1), uint8_t(level)};
        seed.insert(seed.end(), w.bytes.begin(), w.bytes.end());
        writeSeed("fuzz_qr_segments", "own_segments_" + std::to_string(level), seed);
    }
}

void linearSeeds() {
    const char* texts[5] = {"Code 128 text", "590123412345", "CODE93 TEXT", "CODE39-TEXT", "0123456789"};
    for (int which = 0; which < 5; ++which)
        writeSeed("fuzz_linear_codecs", "own_text_" + std::to_string(which),
                  withHeader({uint8_t(which + 5), 2}, texts[which]));
    // Frames of drawn symbols for the detectors: two pixels a module, rows of
    // bars between light margins.
    struct Drawn {
        std::unique_ptr<LinearCodec> codec;
        BarcodeType type;
        const char* text;
    };
    Drawn drawn[2] = {{std::unique_ptr<LinearCodec>(new Code128Codec), kBarcodeCode128, "FUZZ-128"},
                      {std::unique_ptr<LinearCodec>(new LinearEAN(false)), kBarcodeEAN13, "590123412345"}};
    int n = 0;
    for (auto& d : drawn) {
        DecodedText text(d.type, d.text, int32_t(std::string(d.text).size()));
        const int modules = d.codec->widthInModules(text);
        for (int scale : {1, 2}) {
            const int width = modules * scale;
            // The width is stored as w - 1 in one byte. At scale 2, 124 modules give exactly 256
            // and pass; 125 are skipped.
            if (width + 8 > 256) continue;
            // Room for the two rows that renderSymbol is asked for; only the first is copied into
            // the frame.
            std::vector<uint8_t> row(size_t(width) * 2, 255);
            if (!d.codec->renderSymbol(text, Size16(width, 2), row.data())) continue;
            const int w = width + 8, h = 40;
            std::vector<uint8_t> frame{uint8_t(n * 2), uint8_t(w - 1), uint8_t(h - 1), 0};
            std::vector<uint8_t> pixels;
            // The margin test also keeps the index in range: the columns left over read row[0] to
            // row[width - 1].
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pixels.push_back(y < 4 || y >= h - 4 || x < 4 || x >= w - 4 ? 255 : row[size_t(x - 4)]);
            frame.insert(frame.end(), pixels.begin(), pixels.end());
            // Writes nothing for frames wider than 200, which the other two targets still get.
            regionSeed("own_linear_" + std::to_string(n), w, h, pixels);
            writeSeed("fuzz_linear_detector", "own_frame_" + std::to_string(n), frame);
            writeSeed("fuzz_template_recognizer", "own_frame_" + std::to_string(n), frame);
            ++n;
        }
    }
}

void converterSeeds() {
    // Format indices (into the target's table), a 9 x 7 size and pixel bytes.
    const uint8_t pairs[][2] = {{0, 1}, {4, 9}, {12, 0}, {13, 4}, {11, 13}, {21, 9}, {10, 17}, {6, 2}};
    int n = 0;
    for (const auto& p : pairs) {
        std::vector<uint8_t> seed{p[0], p[1], 9, 7, 1};
        // Eight bytes for each of the 63 pixels. The step 37 is odd, so the values run through all
        // 256 before they repeat.
        for (int i = 0; i < 9 * 7 * 8; ++i) seed.push_back(uint8_t(i * 37 + n));
        writeSeed("fuzz_image_converters", "own_pair_" + std::to_string(n++), seed);
    }
}

void generatorSeeds() {
    writeSeed("fuzz_generator", "qr_alphanumeric", withHeader({2, 0, 1, 0}, "HELLO 123"));
    writeSeed("fuzz_generator", "qr_utf8", withHeader({0, 2, 2, 1}, "gr\xc3\xbc\xc3\x9f"));
    writeSeed("fuzz_generator", "ean13", withHeader({6, 0, 0, 0}, "590123412345"));
    writeSeed("fuzz_generator", "code128", withHeader({16, 0, 0, 1}, "Fuzz 128"));
    writeSeed("fuzz_generator", "code39", withHeader({14, 0, 0, 0}, "CODE39"));
    // Read by the target as the QR field, m = 1 + 3 = 4 blocks, e = 2 * (1 + 8) = 18 and k = 19 +
    // 40 = 59, with one long block: n = 237, E = 72. After the twelve data bytes the rest reads as
    // 0.
    writeSeed("fuzz_reed_solomon", "qr_blocks", {0, 3, 8, 40, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // The DataMatrix field with m = 2, e = 12, k = 13 + 30 = 43 and no long block: n = 86, E = 24.
    writeSeed("fuzz_reed_solomon", "dm_blocks", {1, 1, 5, 30, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1});
    // The 2 selects arbitrary layouts: n = 26 and E = 7 as four-byte values, m = 1, t = 2, and 19
    // data bytes repeated from 1, 2, 3.
    writeSeed("fuzz_reed_solomon", "layout", {2, 26, 0, 0, 0, 7, 0, 0, 0, 1, 2, 1, 2, 3});
}

// Recognizer requests: clean and damaged generated QR frames, damaged linear
// frames and garbage (see the target for the layout).
void recognizerSeeds() {
    // Must match the target's alphabet in order, since the seeds store indices into it.
    const char kAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    const std::string texts[3] = {"HELLO FUZZ", "QUEL 0123456789", "A"};
    for (int n = 0; n < 3; ++n) {
        for (int kind : {1, 2}) {
            // The settings byte is n, at most 2, so the region, span and field of view stay off;
            // the target demands a correct read of the undamaged symbol only then. Their bytes are
            // still read and must be present.
            std::vector<uint8_t> seed{uint8_t(n), uint8_t(kind == 2 ? 2 : 3 + 4 * n), uint8_t(kind), uint8_t(n),
                                      0, 0, 0, 0, 6, 6};
            // The target reads the length as 1 + byte % 24.
            seed.push_back(uint8_t(texts[n].size() - 1));
            for (char c : texts[n]) seed.push_back(uint8_t(std::string(kAlphanumeric).find(c)));
            // In the order the target reads them: the level, the left and top margins, the right
            // and bottom ones, and 55 for a ground of 200 + 55 = 255.
            for (uint8_t b : {uint8_t(n), uint8_t(4 + 6 * n), uint8_t(10), uint8_t(3 * n), uint8_t(20), uint8_t(55)})
                seed.push_back(b);
            // Four bytes seed the damage; the others set flips, blocks and shifts. For n = 0 these
            // are 40 * 4 = 160, 2 and 1; for n = 2 the blocks are 6 % 6 = 0.
            if (kind == 1)
                for (uint8_t b : {0x3C, 0x91, 0x07, 0x4E, 40, 2, 1}) seed.push_back(uint8_t(b * (n + 1)));
            writeSeed("fuzz_recognizer", "own_qr_" + std::to_string(kind) + "_" + std::to_string(n), seed);
        }
    }
    // EAN-13, Code 128 and Code 39 of twelve digits, lightly damaged.
    int n = 0;
    // Indices into the target's type table, not types: 1 selects type 3.
    for (uint8_t type : {1, 6, 5}) {
        std::vector<uint8_t> seed{1, 1, 3, uint8_t(n), 0, 0, 0, 0, 6, 6, type, 11};
        // The target keeps each byte modulo 10, so n = 0 gives the text 074185296307.
        for (int k = 0; k < 12; ++k) seed.push_back(uint8_t(k * 7 + n));
        for (uint8_t b : {12, 30, 12, 30, 0xA5, 0x5A, 0x11, 0x22, 2, 1, 0}) seed.push_back(b);
        writeSeed("fuzz_recognizer", "own_linear_" + std::to_string(n++), seed);
    }
    // Garbage: a textured frame and a long strip.
    std::vector<uint8_t> frame{0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 1, 113, 83, 0};
    // The header asks for 7 + 113 = 120 by 7 + 83 = 90 pixels taken as bytes, so the loop supplies
    // exactly one frame. The unsigned product wraps and its top byte makes the texture.
    for (int i = 0; i < 120 * 90; ++i) frame.push_back(uint8_t((i * 2654435761u) >> 24));
    writeSeed("fuzz_recognizer", "garbage_frame", frame);
    writeSeed("fuzz_recognizer", "garbage_strip",
              {2, 0, 0, 0, 0, 0, 0, 0, 6, 6, 0, 1, 0xFF, 0x27, 0, 0, 1, 0x80, 0x40, 0x20});
    // A region of interest, a span and a field of view.
    writeSeed("fuzz_recognizer", "settings", {0, 2, 2, 56, 0xF0, 0xF8, 30, 25, 60, 70, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    gRoot = argv[1];
    qrSeeds();
    segmentSeeds();
    linearSeeds();
    generatorSeeds();
    converterSeeds();
    recognizerSeeds();
    return 0;
}
