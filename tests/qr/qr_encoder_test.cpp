#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "QRDecoder.h"
#include "QREncoder.h"
#include "QrLayout.h"
#include "support/test_support.h"

namespace {

constexpr int kStride = 177;

std::unique_ptr<QREncoder> encoded(const std::string& text, int mode, int level, uint8_t flag = 0,
                                   uint32_t type = kBarcodeQR, bool* ok = nullptr) {
    auto e = std::make_unique<QREncoder>();
    const bool r = e->encodeQR(text.c_str(), type, mode, level, flag);
    if (ok) *ok = r;
    return e;
}

// One grey sample per module from the centre of its pixels.
std::vector<uint8_t> sampledModules(const QREncoder& e) {
    const int side = int(e.side), s = int(e.modulePixelSize), w = (side + 8) * s;
    std::vector<uint8_t> m(size_t(side) * side);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) m[size_t(r) * side + c] = e.moduleImage[size_t((r + 4) * s + s / 2) * w + (c + 4) * s + s / 2];
    return m;
}

// Decodes our symbol with the library's own decoder; "" on failure.
std::string ownDecode(const QREncoder& e, std::unique_ptr<QRDecoder>* keep = nullptr) {
    auto d = std::make_unique<QRDecoder>();
    const std::vector<uint8_t> m = sampledModules(e);
    if (d->decodeQR(m.data(), int(e.side)) != 0) return "";
    std::string text = d->text();
    if (keep) *keep = std::move(d);
    return text;
}

std::string writeImage(const QREncoder& e, const std::string& name) {
    testsupport::GrayImage img;
    img.width = int(e.symbolWidth());
    img.height = int(e.symbolHeight());
    img.pixels.assign(e.moduleImage, e.moduleImage + size_t(img.width) * img.height);
    const std::string path = testsupport::tempPath(name + ".pgm");
    testsupport::writePgm(path, img);
    return path;
}

std::string zxingBytes(const std::string& path) {
    std::string out;
    testsupport::runCommand("ZXingReader -bytes -format QRCode " + testsupport::shellQuote(path) + " 2>/dev/null", &out);
    return out;
}

std::string zbarRaw(const std::string& path) {
    std::string out;
    testsupport::runCommand("zbarimg -q --raw -Sdisable -Sqrcode.enable " + testsupport::shellQuote(path) + " 2>/dev/null",
                            &out);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// ---------------------------------------------------------------- penalty

TEST(QrMaskPenalty, ExamplesOn21x21) {
    std::vector<uint8_t> m(size_t(kStride) * kStride);
    auto fill = [&](auto f) {
        for (int r = 0; r < 21; ++r)
            for (int c = 0; c < 21; ++c) m[size_t(r) * kStride + c] = uint8_t(f(r, c));
    };
    fill([](int, int) { return 1; });
    EXPECT_EQ(qrMaskPenalty(m.data(), 21), 7684);
    fill([](int, int) { return 0; });
    EXPECT_EQ(qrMaskPenalty(m.data(), 21), 8356);
    fill([](int r, int c) { return (r + c) % 2; });
    EXPECT_EQ(qrMaskPenalty(m.data(), 21), 0);
    fill([](int r, int) { return (r + 1) % 2; });
    EXPECT_EQ(qrMaskPenalty(m.data(), 21), 399);
    // One finder-like row sequence in a checkerboard-free field of columns.
    fill([](int r, int c) { return (r + c) % 2; });
    const uint8_t pattern[7] = {0, 1, 0, 0, 0, 1, 0};
    for (int k = 0; k < 7; ++k) m[size_t(10) * kStride + 5 + k] = pattern[k];
    EXPECT_GE(qrMaskPenalty(m.data(), 21), 40);
}

// The chosen mask is the one of least penalty among the eight.
TEST(QrEncoder, ChosenMaskHasLeastPenalty) {
    std::mt19937 rng(5);
    for (int i = 0; i < 12; ++i) {
        std::string text(size_t(1 + rng() % 60), 'a');
        for (auto& ch : text) ch = char(32 + rng() % 95);
        const int level = int(rng() % 4);
        bool ok = false;
        auto e = encoded(text, 4, level, 0, kBarcodeQR, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(ownDecode(*e), text);
        int best = -1, bestScore = 0;
        const std::vector<uint8_t> sampled = sampledModules(*e);
        const uint8_t* table = BarcodeSymbol::maskTable();
        const int side = int(e->side);
        for (int p = 0; p < 8; ++p) {
            // Re-mask: undo the chosen mask on data modules, apply mask p, redraw format bits.
            std::vector<uint8_t> m(size_t(kStride) * kStride);
            for (int r = 0; r < side; ++r)
                for (int c = 0; c < side; ++c) {
                    uint8_t v = sampled[size_t(r) * side + c] >= 128;
                    const size_t at = size_t(r) * kStride + c;
                    if (e->dataModuleMap[at]) {
                        const uint8_t keepChosen = table[size_t(e->mask) * kStride * kStride + at];
                        const uint8_t keepP = table[size_t(p) * kStride * kStride + at];
                        if (!keepChosen) v ^= 1;
                        if (!keepP) v ^= 1;
                    }
                    m[at] = v;
                }
            QREncoder probe;
            probe.version = e->version;
            probe.side = e->side;
            probe.errorCorrection = e->errorCorrection;
            probe.mask = uint8_t(p);
            markFunctionModules(&probe);
            drawFunctionModules(&probe, m.data(), true);
            const int score = qrMaskPenalty(m.data(), side);
            if (best < 0 || score < bestScore) {
                best = p;
                bestScore = score;
            }
        }
        EXPECT_EQ(int(e->mask), best) << text;
    }
}

// ---------------------------------------------------------------- versions

TEST(QrEncoder, VersionBoundaries) {
    struct {
        int mode;
        int level;
        size_t length;
        char fill;
        int version;  // 0: refused
    } cases[] = {
        {4, 0, 17, 'a', 1},    {4, 0, 18, 'a', 2},    {4, 0, 271, 'a', 10},  {4, 0, 272, 'a', 11},
        {4, 0, 2953, 'a', 40}, {4, 0, 2954, 'a', 0},  {4, 3, 7, 'a', 1},     {4, 3, 8, 'a', 2},
        {4, 3, 1273, 'a', 40}, {4, 3, 1274, 'a', 0},  {2, 0, 25, 'A', 1},    {2, 0, 26, 'A', 2},
        {2, 0, 4296, 'A', 40}, {2, 0, 4297, 'A', 0},  {2, 2, 16, 'A', 1},    {2, 2, 17, 'A', 2},
        {1, 0, 41, '7', 1},    {1, 0, 42, '7', 2},    {1, 0, 7089, '7', 40}, {1, 0, 7090, '7', 0},
        {1, 1, 34, '7', 1},    {1, 1, 35, '7', 2},
    };
    for (const auto& c : cases) {
        bool ok = false;
        auto e = encoded(std::string(c.length, c.fill), c.mode, c.level, 0, kBarcodeQR, &ok);
        EXPECT_EQ(ok, c.version != 0) << c.mode << "/" << c.level << "/" << c.length;
        EXPECT_EQ(int(e->version), c.version) << c.mode << "/" << c.level << "/" << c.length;
        if (c.version) {
            EXPECT_EQ(e->symbolWidth(), uint32_t(4 * (4 * c.version + 17 + 8)));
        }
    }
}

// The version is the smallest that qrencode, an independent encoder, takes
// for the same data in the same mode.
TEST(QrEncoder, MinimalVersionAgreesWithQrencode) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(21);
    const char levels[] = "LMQH";
    for (int i = 0; i < 40; ++i) {
        const int level = i % 4;
        const int kind = (i / 4) % 3;  // 0 bytes, 1 upper-case letters, 2 digits
        const size_t n = 1 + rng() % (kind == 0 ? 900 : 1500);
        std::string text(n, ' ');
        for (auto& ch : text)
            ch = kind == 0 ? char('a' + rng() % 26) : kind == 1 ? char('A' + rng() % 26) : char('0' + rng() % 10);
        const int mode = kind == 0 ? 4 : kind == 1 ? 2 : 1;
        bool ok = false;
        auto e = encoded(text, mode, level, 0, kBarcodeQR, &ok);
        const std::string file = testsupport::tempPath("qrencode_input.txt");
        FILE* f = fopen(file.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        std::string ascii;
        const int status = testsupport::runCommand(std::string("qrencode ") + (kind == 0 ? "-8 " : "") + "-l " +
                                                       levels[level] + " -m 0 -t ASCII -o - -r " + file + " 2>/dev/null",
                                                   &ascii);
        if (status != 0) {
            EXPECT_FALSE(ok) << n;
            continue;
        }
        int lines = 0;
        for (char ch : ascii) lines += ch == '\n';
        ASSERT_TRUE(ok) << n;
        EXPECT_EQ(int(e->side), lines) << "mode " << mode << " level " << level << " length " << n;
    }
}

// ---------------------------------------------------------------- data

// The codewords of a symbol in placement order, read from its image: the
// data modules unmasked, a dark module being a 1 bit.
std::vector<uint8_t> placedCodewords(const QREncoder& e) {
    const std::vector<uint8_t> sampled = sampledModules(e);
    const int side = int(e.side);
    const uint8_t* plane = BarcodeSymbol::maskTable() + size_t(e.mask) * kStride * kStride;
    std::vector<uint8_t> bytes;
    int bits = 0;
    uint8_t cur = 0;
    walkQrDataModules(e.dataModuleMap, side, [&](int at) {
        const int r = at / kStride, c = at % kStride;
        uint8_t light = sampled[size_t(r) * side + c] >= 128;
        if (!plane[at]) light ^= 1;
        cur = uint8_t((cur << 1) | (light ? 0 : 1));
        if (++bits % 8 == 0) bytes.push_back(cur);
    });
    return bytes;
}

// Data codewords of version-1 symbols (one block: placement order is data order).
TEST(QrEncoder, DataCodewords) {
    struct {
        std::string text;
        int mode;
        std::vector<uint8_t> head;  // the first data codewords
    } cases[] = {
        // Indicator 0010 and the top bits of the 9-bit count 5, then the pair 01 = 1.
        {"01234", 2, {0x20, 0x28, 0x01}},
        // 0100, count 3, 'a' 'b' 0xEC, terminator, then the pad starts with 0xEC anyway.
        {"ab\xec", 4, {0x40, 0x36, 0x16, 0x2E, 0xC0, 0xEC, 0x11, 0xEC}},
    };
    for (const auto& c : cases) {
        bool ok = false;
        auto e = encoded(c.text, c.mode, 0, 0, kBarcodeQR, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(e->version, 1);
        EXPECT_EQ(e->dataLength, uint32_t(c.text.size()));
        const std::vector<uint8_t> words = placedCodewords(*e);
        ASSERT_EQ(words.size(), 26u);
        EXPECT_EQ(std::vector<uint8_t>(words.begin(), words.begin() + c.head.size()), c.head) << c.text;
    }
}

TEST(QrEncoder, ByteOrderMarkWithModeSevenAndFlag) {
    bool ok = false;
    auto e = encoded("h\xc3\xa9llo", 7, 1, 1, kBarcodeQR, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(e->mode, 4);
    EXPECT_EQ(e->dataLength, 6u + 3u);
    EXPECT_EQ(std::memcmp(e->dataArea, "\xef\xbb\xbfh\xc3\xa9llo", 9), 0);
    EXPECT_EQ(ownDecode(*e), "h\xc3\xa9llo");
}

TEST(QrEncoder, CarriageReturnBecomesLineFeed) {
    bool ok = false;
    auto e = encoded("a\rb\r\nc", 4, 0, 0, kBarcodeQR, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ownDecode(*e), "a\nb\n\nc");
}

// Mode indicators without a packing of their own are written as byte mode,
// numeric mode packs digits, and the readers take all of them as text.
TEST(QrEncoder, EveryModeReadsBackAsText) {
    if (!testsupport::requireTool("ZXingReader") || !testsupport::requireTool("zbarimg")) return;
    struct {
        int mode;
        uint8_t flag;
        std::string text;
        int storedMode;
    } cases[] = {
        {7, 0, "utf-8 \xe2\x82\xac text", 4},
        {8, 0, "kanji request", 4},
        {1, 0, "0123456789012345", 1},
        {3, 0, "mode three", 4},
        {2, 0, "HELLO WORLD $%*+-./:", 2},
        {4, 0, "plain bytes", 4},
    };
    int n = 0;
    for (const auto& c : cases) {
        bool ok = false;
        auto e = encoded(c.text, c.mode, 1, c.flag, kBarcodeQR, &ok);
        ASSERT_TRUE(ok) << c.text;
        EXPECT_EQ(e->mode, c.storedMode) << c.text;
        EXPECT_EQ(ownDecode(*e), c.text);
        const std::string path = writeImage(*e, "qr_mode_" + std::to_string(n++));
        EXPECT_EQ(zxingBytes(path), c.text) << c.mode;
        // zbar takes byte-mode text without a mark for Shift JIS when it can.
        if (c.text.find('\xe2') == std::string::npos) {
            EXPECT_EQ(zbarRaw(path), c.text) << c.mode;
        }
    }
    // Numeric capacity sizes numeric data: 41 digits fit version 1-L.
    bool ok = false;
    auto e = encoded(std::string(41, '9'), 1, 0, 0, kBarcodeQR, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(ownDecode(*e), std::string(41, '9'));
}

TEST(QrEncoder, ShiftJisBytesGoIntoByteMode) {
    if (!testsupport::requireTool("ZXingReader")) return;
    const std::string sjis = "\x82\xa0\x82\xa2\x82\xa4 \x93\xfa\x96\x7b";  // hiragana and kanji in Shift JIS
    bool ok = false;
    auto e = encoded(sjis, 4, 0, 0, kBarcodeQR, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(e->dataLength, uint32_t(sjis.size()));
    EXPECT_EQ(zxingBytes(writeImage(*e, "qr_sjis")), sjis);
}

TEST(QrEncoder, RefusedInputs) {
    struct {
        std::string text;
        uint32_t type;
        int mode;
        int level;
    } cases[] = {
        {"abc", kBarcodeNone, 4, 0},
        {"", kBarcodeQR, 4, 0},
        {std::string(8868, 'a'), kBarcodeQR, 4, 0},       // with its NUL larger than the data area
        {std::string(8868, '1'), kBarcodeCode128, 4, 0},  // likewise for a linear symbol
        {std::string(7093, 'a'), kBarcodeQR, 4, 0},
        {std::string(7090, 'a'), kBarcodeQR, 7, 0},
        {"lower case", kBarcodeQR, 2, 0},  // not alphanumeric
        {"12a", kBarcodeQR, 1, 0},         // not numeric
        {"abc", kBarcodeQR, 4, 4},         // no such level
        {"abc", kBarcodeQR, 4, -1},
    };
    for (const auto& c : cases) {
        bool ok = true;
        auto e = encoded(c.text, c.mode, c.level, 0, c.type, &ok);
        EXPECT_FALSE(ok) << c.text.size() << " type " << c.type << " mode " << c.mode;
        EXPECT_EQ(e->version, 0);
    }
    QREncoder e;
    EXPECT_FALSE(e.encodeQR(nullptr, kBarcodeQR, 4, 0, 0));
}

// A Micro QR request makes a regular QR symbol, typed as one: the size that
// symbolWidth and symbolHeight report is the size of the drawn image (a
// caller copying that many pixels gets the whole symbol), as for type 1.
TEST(QrEncoder, MicroQrTypeBuildsRegularSymbol) {
    bool ok = false;
    auto e = encoded("micro", 4, 0, 0, kBarcodeMicroQR, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->side, 21u);
    EXPECT_EQ(e->getType(), kBarcodeQR);
    EXPECT_EQ(e->symbolWidth(), (21u + 8u) * e->modulePixelSize);
    EXPECT_EQ(e->symbolHeight(), e->symbolWidth());
    auto regular = encoded("micro", 4, 0, 0, kBarcodeQR, &ok);
    ASSERT_TRUE(ok);
    const size_t pixels = size_t(regular->symbolWidth()) * regular->symbolHeight();
    ASSERT_EQ(size_t(e->symbolWidth()) * e->symbolHeight(), pixels);
    EXPECT_TRUE(std::equal(e->moduleImage, e->moduleImage + pixels, regular->moduleImage));
    EXPECT_EQ(ownDecode(*e), "micro");
}

// Random texts in every mode and level come back through the own decoder,
// with the version being the smallest that holds the data.
TEST(QrEncoder, RandomRoundTripsThroughOwnDecoder) {
    std::mt19937 rng(99);
    for (int i = 0; i < 120; ++i) {
        const int level = int(rng() % 4);
        static const int kModes[4] = {1, 2, 4, 7};
        const int mode = kModes[rng() % 4];
        const size_t n = 1 + rng() % 300;
        std::string text(n, ' ');
        static const char alnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
        for (auto& ch : text)
            ch = mode == 1 ? char('0' + rng() % 10) : mode == 2 ? alnum[rng() % 45] : char(1 + rng() % 127);
        for (auto& ch : text)
            if (ch == '\r') ch = '\n';
        bool ok = false;
        auto e = encoded(text, mode, level, 0, kBarcodeQR, &ok);
        ASSERT_TRUE(ok) << i;
        const int used = mode == 7 ? 4 : mode;
        EXPECT_GE(qrCapacity(used, e->version, level), int(e->dataLength));
        if (e->version > 1) {
            EXPECT_LT(qrCapacity(used, e->version - 1, level), int(e->dataLength));
        }
        EXPECT_EQ(ownDecode(*e), text) << i;
    }
}

}  // namespace
