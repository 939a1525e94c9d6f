/*
 * Checks QRDecoder end to end: each test hands it module grids and compares the result code, the
 * text and the fields left behind. The grids come from the qrencode and zint programs, or from a
 * BitWriter stream laid out by symbolFromCodewords where a test needs exact bits or a chosen mask.
 * Some tests then damage modules and expect a definite code: 0 for success, -2 for failed error
 * correction, -3 for refused symbol kinds, -4 for format, -5 for version, -6 for bad arguments, -7
 * for a bad bit stream. Several refusals must also leave empty text and type 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QRDecoder.h"
#include "QrLayout.h"
#include "QrTextCodecs.h"
#include "qr_test_helpers.h"
#include "support/test_support.h"

namespace {

using qrtest::Modules;

// Row stride of the decoder's own matrices: module (r, c) is at r * S + c whatever the symbol's
// side.
constexpr int S = BarcodeSymbol::kQrStride;
// The order matters: the index is the level number that getErrorCorrection() is compared with.
const char* const kLevels = "LMQH";

std::string levelOption(int v, int l) { return std::string("-v ") + std::to_string(v) + " -l " + kLevels[l]; }

// Kanji characters that fit: the data bits less a 4-bit mode and the count field, at 13 bits each.
// The count field widens at versions 10 and 27. For version 1-L, 19 data codewords give (152 - 4 -
// 8) / 13 = 10.
int kanjiCapacity(int v, int l) {
    const int band = v <= 9 ? 0 : v <= 26 ? 1 : 2;
    const int countBits[3] = {8, 10, 12};
    return (8 * qrCapacity(3, v, l) - 4 - countBits[band]) / 13;
}

// One decoder serves all decodes within a test, so a test that decodes twice also shows that
// nothing stale survives from the first symbol.
class QrDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { dec = std::make_unique<QRDecoder>(); }
    int decode(const Modules& m) { return dec->decodeQR(m.cells.data(), m.side); }
    std::unique_ptr<QRDecoder> dec;
};

TEST_F(QrDecoderTest, ByteModeSymbolsOfEveryVersionAndLevel) {
    // When requireTool returns false, the test returns before any check.
    if (!testsupport::requireTool("qrencode")) return;
    // A fixed seed gives the same lengths and texts on each run, so a failing version and level
    // can be reproduced.
    std::mt19937 rng(1);
    for (int v = 1; v <= 40; ++v)
        for (int l = 0; l < 4; ++l) {
            const int cap = qrCapacity(4, v, l);
            // Alternate between a random fill and the exact capacity.
            const size_t n = (v + l) % 3 == 0 ? size_t(cap) : size_t(1 + rng() % uint32_t(cap));
            const std::string text = qrtest::randomUtf8(rng, n);
            Modules m;
            ASSERT_TRUE(qrtest::qrencodeModules("-8 " + levelOption(v, l), text, m)) << v << "-" << kLevels[l];
            // Stops here if the drawn symbol has another version than asked for, so that a
            // mismatch is not blamed on the decoder.
            ASSERT_EQ(m.side, qrSide(v));
            ASSERT_EQ(decode(m), 0) << v << "-" << kLevels[l];
            EXPECT_EQ(std::string(dec->text()), text) << v << "-" << kLevels[l];
            EXPECT_EQ(dec->getVersion(), v);
            EXPECT_EQ(dec->getErrorCorrection(), l);
            EXPECT_EQ(dec->getType(), kBarcodeQR);
            // The length is in bytes, not characters, which differ for multi-byte UTF-8.
            EXPECT_EQ(dec->dataLength, text.size());
        }
}

TEST_F(QrDecoderTest, KanjiModeSymbolsOfEveryVersionAndLevel) {
    if (!testsupport::requireTool("qrencode") || !testsupport::requireTool("iconv")) return;
    std::mt19937 rng(2);
    for (int v = 1; v <= 40; ++v)
        for (int l = 0; l < 4; ++l) {
            const int cap = kanjiCapacity(v, l);
            const size_t n = (v + l) % 3 == 0 ? size_t(cap) : size_t(1 + rng() % uint32_t(cap));
            const std::string sjis = qrtest::randomShiftJisKanji(rng, n);
            // The symbol carries Shift JIS but the decoder returns UTF-8, so the expected text
            // comes from an independent conversion by iconv.
            std::string expect;
            ASSERT_TRUE(qrtest::iconvConvert(sjis, "CP932", "UTF-8", expect));
            Modules m;
            ASSERT_TRUE(qrtest::qrencodeModules("-k " + levelOption(v, l), sjis, m)) << v << "-" << kLevels[l];
            ASSERT_EQ(decode(m), 0) << v << "-" << kLevels[l];
            EXPECT_EQ(std::string(dec->text()), expect) << v << "-" << kLevels[l];
            // 8 is the Kanji mode indicator, so the symbol was not read as plain bytes.
            EXPECT_EQ(dec->mode, 8);
            EXPECT_EQ(dec->getVersion(), (m.side - 17) / 4);
        }
}

TEST_F(QrDecoderTest, MixedModesAndLargestSymbols) {
    if (!testsupport::requireTool("qrencode")) return;
    std::string digits;
    // 7089 digits and 4296 alphanumeric characters are the most a version 40-L symbol holds. A
    // step of 7 modulo 10 runs through all ten digits: 0, 7, 4, 1, 8 and so on.
    for (int i = 0; i < 7089; ++i) digits += char('0' + (i * 7) % 10);
    std::string alnum;
    for (int i = 0; i < 4296; ++i) alnum += kQrAlphanumericSet[i % 45];
    // Capitals, digits and lower case in one text invite the encoder to switch modes, since these
    // cases do not force byte mode with -8.
    const std::string mixed = "HTTPS://EXAMPLE.COM/12345678901234567890?q=lower case & more";
    struct Case {
        std::string options, text;
    } cases[] = {{"-v 40 -l L", digits}, {"-v 40 -l L", alnum}, {"-l M", mixed}, {"-l H -v 12", mixed + mixed}};
    for (const Case& c : cases) {
        Modules m;
        ASSERT_TRUE(qrtest::qrencodeModules(c.options, c.text, m));
        ASSERT_EQ(decode(m), 0) << c.text.size();
        EXPECT_EQ(std::string(dec->text()), c.text);
    }
}

TEST_F(QrDecoderTest, Latin1BytesBecomeUtf8) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    // E9 followed by a space is not valid UTF-8, so these bytes can only be taken as Latin-1. The
    // literal is split before the last e because a hex escape would otherwise swallow that letter
    // as another digit.
    ASSERT_TRUE(qrtest::qrencodeModules("-8", "caf\xE9 cr\xE8" "me br\xFBl\xE9" "e", m));
    ASSERT_EQ(decode(m), 0);
    EXPECT_STREQ(dec->text(), "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e");
}

TEST_F(QrDecoderTest, ZintEciSymbols) {
    if (!testsupport::requireTool("zint")) return;
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e, caf\xC3\xA9 \xC3\xA0 la cr\xC3\xA8me";  // UTF-8
    const std::string kanji = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ABC";                      // 日本語 ABC
    // The input is UTF-8 in each case, and the ECI number selects the encoding stored in the
    // symbol: 26 is UTF-8, 3 is Latin-1 and 20 is Shift JIS. In the third case the bytes C3 A9
    // alone would pass for a UTF-8 é, so guessing sequence by sequence would give a different text
    // from the declared encoding.
    struct Case {
        std::string options, input, expect;
    } cases[] = {
        {"--eci=26", text, text},
        {"--eci=3", text, text},
        {"--eci=3", "\xC3\x83\xC2\xA9t\xC3\xA9", "\xC3\x83\xC2\xA9t\xC3\xA9"},  // Latin-1 bytes C3 A9 74 E9
        {"--eci=26", "\xF0\x9F\x98\x80 smile", "\xF0\x9F\x98\x80 smile"},
        {"--eci=20", kanji, kanji},
        {"--eci=26 --vers=10", kanji + text, kanji + text},
    };
    for (const Case& c : cases) {
        Modules m;
        ASSERT_TRUE(qrtest::zintModules(c.options, c.input, m)) << c.options;
        ASSERT_EQ(decode(m), 0) << c.options;
        EXPECT_EQ(std::string(dec->text()), c.expect) << c.options;
    }
}

TEST_F(QrDecoderTest, StructuredAppendAndFnc1AreRefused) {
    if (!testsupport::requireTool("zint")) return;
    Modules sa, gs1;
    ASSERT_TRUE(qrtest::zintModules("--structapp=1,2", "PART ONE", sa));
    EXPECT_EQ(decode(sa), -3);
    EXPECT_STREQ(dec->text(), "");
    EXPECT_EQ(dec->getType(), 0u);
    ASSERT_TRUE(qrtest::zintModules("--gs1", "[01]12345678901231", gs1));
    EXPECT_EQ(decode(gs1), -3);
}

TEST_F(QrDecoderTest, RefusesBadInput) {
    // Large enough for the biggest side, 177, so the smaller sides below stay inside the buffer
    // too.
    std::vector<uint8_t> cells(177 * 177, 255);
    EXPECT_EQ(dec->decodeQR(nullptr, 21), -6);
    EXPECT_EQ(dec->decodeQR(cells.data(), 178), -6);
    for (int side : {20, 17, 15, 12, 1, 0, -5}) EXPECT_EQ(dec->decodeQR(cells.data(), side), -6) << side;
    // All light or all dark: no format information.
    EXPECT_EQ(dec->decodeQR(cells.data(), 21), -4);
    std::vector<uint8_t> darkCells(177 * 177, 0);
    EXPECT_EQ(dec->decodeQR(darkCells.data(), 25), -4);
    EXPECT_EQ(dec->getType(), 0u);
    // Sides that are not 4v + 17 are read at the side of their version, within bounds.
    for (int side = 21; side <= 177; ++side) dec->decodeQR(cells.data(), side);
}

TEST_F(QrDecoderTest, GreySamplesAndPolarity) {
    std::mt19937 rng(3);
    qrtest::BitWriter w;
    // Byte mode (4) in 4 bits, then the count in 8 bits, the width for versions 1 to 9.
    w.put(4, 4);
    w.put(5, 8);
    for (char c : std::string("hello")) w.put(uint8_t(c), 8);
    w.pad(size_t(qrCapacity(3, 2, 1)));
    Modules m = qrtest::symbolFromCodewords(2, 1, 5, w.bytes);
    // Spreads light modules over 128 to 255 and dark ones over 0 to 127, so the decoder must split
    // exactly between 127 and 128.
    for (auto& c : m.cells) c = c ? uint8_t(128 + rng() % 128) : uint8_t(rng() % 128);
    ASSERT_EQ(decode(m), 0);
    EXPECT_STREQ(dec->text(), "hello");
    EXPECT_EQ(dec->mask, 5);
    EXPECT_EQ(dec->getErrorCorrection(), 1);
    // Light on dark handed without inversion reads as garbage.
    Modules inverted = m;
    // 255 - c maps 0..127 onto 255..128 and back, so each module changes colour, and applying it
    // twice restores the grid.
    for (auto& c : inverted.cells) c = uint8_t(255 - c);
    EXPECT_NE(decode(inverted), 0);
    EXPECT_EQ(dec->getType(), 0u);
    EXPECT_STREQ(dec->text(), "");
    // Inverted back by the caller, it decodes again.
    for (auto& c : inverted.cells) c = uint8_t(255 - c);
    EXPECT_EQ(decode(inverted), 0);
}

// Writes a 15-bit format word (bit 14 first, 1 = dark) into row 8 or column 8.
void writeFormatRow(Modules& m, uint32_t word) {
    const int s = m.side;
    // Column 6 is skipped because the timing pattern runs there, and column 8 because that module
    // belongs to the column copy. The two writers therefore touch no common module, and one copy
    // can be spoiled alone.
    const int cols[15] = {0, 1, 2, 3, 4, 5, 7, s - 8, s - 7, s - 6, s - 5, s - 4, s - 3, s - 2, s - 1};
    for (int k = 0; k < 15; ++k) m.set(8, cols[k], (word >> (14 - k)) & 1);
}
void writeFormatColumn(Modules& m, uint32_t word) {
    const int s = m.side;
    // Row 6 is skipped for the timing pattern, and row s - 8 because it holds the fixed dark
    // module.
    const int rows[15] = {s - 1, s - 2, s - 3, s - 4, s - 5, s - 6, s - 7, 8, 7, 5, 4, 3, 2, 1, 0};
    for (int k = 0; k < 15; ++k) m.set(rows[k], 8, (word >> (14 - k)) & 1);
}
// Removes the format mask and returns the fewest differing bits to any code; 15 is the most that
// 15-bit words can differ.
int distanceToFormatCodes(uint32_t word) {
    int best = 15;
    for (uint32_t code : kQrFormatCodes) best = std::min(best, __builtin_popcount((word ^ kQrFormatMask) ^ code));
    return best;
}

TEST_F(QrDecoderTest, FormatInformationFromEitherCopy) {
    qrtest::BitWriter w;
    w.put(4, 4);
    w.put(2, 8);
    w.put('o', 8);
    w.put('k', 8);
    w.pad(size_t(qrCapacity(3, 1, 2)));
    const Modules good = qrtest::symbolFromCodewords(1, 2, 6, w.bytes);
    const uint32_t format = qrFormatBits(2, 6);
    // Three wrong bits in row 8 are tolerated.
    Modules m = good;
    // 0x4801 has bits 14, 11 and 0 set, which flips columns 0, 3 and 20 of row 8.
    writeFormatRow(m, format ^ 0x4801);
    ASSERT_EQ(decode(m), 0);
    EXPECT_EQ(dec->getErrorCorrection(), 2);
    EXPECT_EQ(dec->mask, 6);
    // Row 8 at least four bits from every format code: column 8 is read.
    uint32_t far = 0;
    while (distanceToFormatCodes(far) < 4) ++far;
    m = good;
    writeFormatRow(m, far);
    ASSERT_EQ(decode(m), 0);
    EXPECT_STREQ(dec->text(), "ok");
    EXPECT_EQ(dec->mask, 6);
    // Both copies beyond repair.
    writeFormatColumn(m, far);
    EXPECT_EQ(decode(m), -4);
    EXPECT_STREQ(dec->text(), "");
    EXPECT_EQ(dec->getType(), 0u);
}

TEST_F(QrDecoderTest, VersionInformationFromEitherBlock) {
    qrtest::BitWriter w;
    w.put(4, 4);
    w.put(3, 8);
    for (char c : std::string("v07")) w.put(uint8_t(c), 8);
    w.pad(size_t(qrCapacity(3, 7, 0)));
    const Modules good = qrtest::symbolFromCodewords(7, 0, 1, w.bytes);
    ASSERT_EQ(good.side, 45);
    ASSERT_EQ(decode(good), 0);
    EXPECT_EQ(dec->getVersion(), 7);
    // Upper-right block destroyed: the lower-left one is read.
    Modules m = good;
    // Version 7 is the smallest with version blocks. This one covers rows 0 to 5 and columns 34 to
    // 36, and gets a checkerboard.
    for (int r = 0; r < 6; ++r)
        for (int c = 45 - 11; c < 45 - 8; ++c) m.set(r, c, (r + c) % 2 == 0);
    ASSERT_EQ(decode(m), 0);
    EXPECT_STREQ(dec->text(), "v07");
    // Both blocks naming version 8 on a side of 45.
    Modules eight = good;
    // Bit i goes to row 34 + i % 3, column i / 3 in the lower-left block and to the transposed
    // place in the upper-right one. Index 7 is version 8, whose side would be 49, so the blocks
    // contradict the grid.
    for (int i = 0; i < 18; ++i) {
        const bool dark = (kQrVersionCodes[7] >> i) & 1;
        eight.set(45 - 11 + i % 3, i / 3, dark);
        eight.set(i / 3, 45 - 11 + i % 3, dark);
    }
    EXPECT_EQ(decode(eight), -5);
    EXPECT_STREQ(dec->text(), "");
}

TEST_F(QrDecoderTest, CorrectsDamagedModulesAndRedrawsTheSymbol) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(4);
    Modules clean;
    ASSERT_TRUE(qrtest::qrencodeModules("-8 -v 5 -l H", "damage me please", clean));
    // Version 5-H: 4 blocks with 11 correctable errors each. Damage a few whole
    // codewords' worth of modules: 8 scattered modules hit at most 8 codewords.
    Modules m = clean;
    // Supplies the map of data modules; the version must be set before markFunctionModules is
    // called.
    auto probe = std::make_unique<BarcodeSymbol>();
    probe->version = 5;
    markFunctionModules(probe.get());
    // A set keeps the positions distinct, since flipping the same module twice would undo the
    // damage.
    std::set<int> hit;
    while (hit.size() < 8) {
        const int at = int(rng() % (37 * 37));
        if (probe->dataModuleMap[(at / 37) * S + at % 37]) hit.insert(at);
    }
    for (int at : hit) m.flip(at / 37, at % 37);
    // Noise on a finder pattern and a timing module too.
    m.flip(0, 0);
    m.flip(6, 10);
    ASSERT_EQ(decode(m), 0);
    EXPECT_STREQ(dec->text(), "damage me please");
    EXPECT_EQ(dec->moduleImage, nullptr);
    // After a successful decode the work matrix holds the repaired symbol, 0 for dark and 1 for
    // light, including the finder and timing modules flipped above.
    for (int i = 0; i < 37; ++i)
        for (int j = 0; j < 37; ++j) ASSERT_EQ(dec->workMatrix[i * S + j], clean.dark(i, j) ? 0 : 1) << i << "," << j;
}

TEST_F(QrDecoderTest, TooManyErrorsGiveReedSolomonFailure) {
    qrtest::BitWriter w;
    w.put(4, 4);
    w.put(1, 8);
    w.put('x', 8);
    w.pad(size_t(qrCapacity(3, 1, 0)));
    Modules m = qrtest::symbolFromCodewords(1, 0, 0, w.bytes);
    auto probe = std::make_unique<BarcodeSymbol>();
    probe->version = 1;
    markFunctionModules(probe.get());
    // Invert whole columns of data modules: far more than 2 codewords.
    for (int r = 9; r < 21; ++r)
        for (int c = 15; c < 21; ++c)
            if (probe->dataModuleMap[r * S + c]) m.flip(r, c);
    // The inverted area is 12 rows by 6 columns, 72 modules or nine whole codewords.
    EXPECT_EQ(decode(m), -2);
    EXPECT_STREQ(dec->text(), "");
    EXPECT_EQ(dec->getType(), 0u);
}

// The modules the three finder patterns' grid fixes, both timing patterns and
// both format copies, counted against the format read; data modules do not
// count.
TEST_F(QrDecoderTest, FunctionModuleErrorsCountTimingAndFormatModules) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules clean;
    ASSERT_TRUE(qrtest::qrencodeModules("-8 -v 3 -l M", "count the timing", clean));
    ASSERT_EQ(clean.side, 29);
    int count = 0;
    ASSERT_EQ(decode(clean), 0);
    EXPECT_EQ(dec->functionModuleErrors(clean.cells.data(), clean.side, count), 0);
    // Each timing pattern has 13 modules between the finders, positions 8 to 20, and the two
    // format copies have 15 each: 26 + 30 = 56.
    EXPECT_EQ(count, 2 * 13 + 30);
    auto probe = std::make_unique<BarcodeSymbol>();
    probe->version = 3;
    markFunctionModules(probe.get());
    // Two modules of each timing pattern, a bit of each format copy (still
    // read), and eight data modules.
    Modules m = clean;
    // The last two modules are one bit in each format copy, within the three wrong bits tolerated.
    for (const auto& rc : {std::pair{6, 9}, {6, 20}, {12, 6}, {19, 6}, {8, 2}, {25, 8}}) m.flip(rc.first, rc.second);
    for (int c = 10; c < 18; ++c) {
        ASSERT_TRUE(probe->dataModuleMap[22 * S + c]);
        m.flip(22, c);
    }
    ASSERT_EQ(decode(m), 0);
    // Decoding comes first, since the format modules are compared with the format it read. The
    // eight data modules are left out of the 6.
    EXPECT_EQ(dec->functionModuleErrors(m.cells.data(), m.side, count), 6);
    EXPECT_EQ(count, 56);
    // Data modules at random and the timing patterns read at a pitch of 1.2
    // modules from the top-left finder pattern, as a grid of the wrong version
    // reads them: the error correction fails and most timing modules are wrong.
    std::mt19937 rng(7);
    m = clean;
    for (int r = 0; r < 29; ++r)
        for (int c = 0; c < 29; ++c)
            if (probe->dataModuleMap[r * S + c]) m.set(r, c, rng() % 2 != 0);
    for (int k = 8; k <= 20; ++k) {
        // Positions 11 to 15 take modules 12 to 16 and so get the opposite colour, while from 16
        // on the shift is two and the colours agree again. That gives five wrong modules per
        // pattern.
        const int at = std::min(28, 8 + int(std::lround(1.2 * (k - 8))));
        m.set(6, k, clean.dark(6, at));
        m.set(k, 6, clean.dark(at, 6));
    }
    ASSERT_EQ(decode(m), -2);
    const int errors = dec->functionModuleErrors(m.cells.data(), m.side, count);
    // With the format copies intact, the ten wrong timing modules give 6 * 10 = 60, above 56. The
    // next limit, 26, is the number of timing modules.
    EXPECT_GT(6 * errors, count);
    EXPECT_LE(errors, 26);
    // Bad input checks nothing.
    EXPECT_EQ(dec->functionModuleErrors(nullptr, 29, count), 0);
    // The count still held 56 from the call before, so it must be overwritten on bad input.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dec->functionModuleErrors(m.cells.data(), 20, count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(QrDecoderTest, CraftedStreamsAreRefusedCleanly) {
    // Many empty segments, then a count far past the data (version 40-L).
    qrtest::BitWriter w;
    // Each empty byte segment takes 4 + 16 = 20 bits, so 300 of them use 6000 of the 23648 data
    // bits in version 40-L.
    for (int i = 0; i < 300; ++i) {
        w.put(4, 4);
        w.put(0, 16);
    }
    w.put(4, 4);
    w.put(65535, 16);
    w.pad(size_t(qrCapacity(3, 40, 0)));
    Modules m = qrtest::symbolFromCodewords(40, 0, 3, w.bytes);
    EXPECT_EQ(decode(m), -7);
    EXPECT_STREQ(dec->text(), "");
    // A Kanji count of 4095.
    qrtest::BitWriter k;
    k.put(8, 4);
    // Only 1817 characters fit after the 16 header bits, so the data runs out before the count is
    // reached.
    k.put(4095, 12);
    while (k.bits + 13 <= size_t(8 * qrCapacity(3, 40, 0))) k.put(0x059F, 13);
    // The loop stops with fewer than 13 bits left, and this brings the stream to the exact
    // codeword count.
    k.bytes.resize(size_t(qrCapacity(3, 40, 0)));
    m = qrtest::symbolFromCodewords(40, 0, 3, k.bytes);
    EXPECT_EQ(decode(m), -7);
    // Version 1 with a terminator first.
    qrtest::BitWriter t;
    // Nothing precedes the padding, so a stream with no segment must be refused rather than
    // accepted as empty text.
    t.pad(size_t(qrCapacity(3, 1, 0)));
    m = qrtest::symbolFromCodewords(1, 0, 0, t.bytes);
    EXPECT_EQ(decode(m), -7);
}

}  // namespace
