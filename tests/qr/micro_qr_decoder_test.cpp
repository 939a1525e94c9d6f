#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MicroQRDecoder.h"
#include "QRDecoder.h"
#include "QrTextCodecs.h"
#include "micro_qr_test_helpers.h"
#include "qr_test_helpers.h"
#include "support/test_support.h"

namespace {

using mqrtest::Bits;
using mqrtest::symbolInfo;
using qrtest::Modules;

const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

std::string randomFrom(std::mt19937& rng, const char* set, size_t setSize, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += set[rng() % setSize];
    return s;
}

std::string randomDigits(std::mt19937& rng, size_t n) { return randomFrom(rng, "0123456789", 10, n); }

// Bytes 0x01..0xFF (no NUL).
std::string randomBytes(std::mt19937& rng, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(1 + rng() % 255);
    return s;
}

// What the QR decoder reads from a QR symbol holding the same bytes: Micro QR
// byte segments are read the same way.
std::string qrByteSegmentText(const std::string& bytes) {
    qrtest::Modules m;
    if (!qrtest::qrencodeModules("-8 -l L", bytes, m)) return "<no QR symbol>";
    QRDecoder qr;
    if (qr.decodeQR(m.cells.data(), m.side) != 0) return "<QR decoding failed>";
    return qr.text();
}

std::string latin1ToUtf8(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) qrtest::appendUtf8(s, c);
    return s;
}

class MicroQrDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { dec = std::make_unique<MicroQRDecoder>(); }
    bool decode(const Modules& m) {
        const std::vector<uint8_t> cells = mqrtest::darkMatrix(m);
        return dec->decodeMicroQR(cells.data(), m.side);
    }
    std::string text() const { return dec->getText(); }
    std::unique_ptr<MicroQRDecoder> dec;
};

// The test-side builder agrees with qrencode module for module, for some mask;
// everything built with it below is a standard symbol.
TEST_F(MicroQrDecoderTest, TestBuilderMatchesQrencode) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(7);
    for (int sn = 0; sn < 8; ++sn) {
        const auto& sym = symbolInfo(sn);
        for (int trial = 0; trial < 3; ++trial) {
            const std::string digits = randomDigits(rng, 1 + rng() % sym.capacity[0]);
            Modules ref;
            ASSERT_TRUE(mqrtest::qrencodeMicro(sym.version, sym.level, "", digits, ref)) << sym.name;
            Bits b;
            mqrtest::putSegment(b, sym.version, 0, digits);
            mqrtest::padBits(b, sn);
            int matches = 0;
            for (int mask = 0; mask < 4; ++mask) matches += mqrtest::buildSymbol(sn, mask, b).cells == ref.cells;
            EXPECT_EQ(matches, 1) << sym.name << " " << digits;
        }
    }
}

TEST_F(MicroQrDecoderTest, FreshDecoderState) {
    EXPECT_EQ(dec->status, 0);
    EXPECT_EQ(dec->side, 0);
    EXPECT_EQ(dec->formatWord, 0);
    EXPECT_EQ(dec->versionIndex, 0xFFFFFFFFu);
    EXPECT_EQ(dec->level, 0xFFFFFFFFu);
    EXPECT_EQ(dec->mask, 0xFFFFFFFFu);
    EXPECT_EQ(dec->mode, 0xFFFFFFFFu);
    EXPECT_EQ(dec->count, 0);
    EXPECT_STREQ(dec->getText(), "");
}

// Every symbol number and data mode, random lengths and the full capacity.
TEST_F(MicroQrDecoderTest, QrencodeSymbolsOfEveryNumberAndMode) {
    if (!testsupport::requireTool("qrencode") || !testsupport::requireTool("iconv")) return;
    std::mt19937 rng(11);
    for (int sn = 0; sn < 8; ++sn) {
        const auto& sym = symbolInfo(sn);
        for (int mode = 0; mode < 4; ++mode) {
            const int cap = sym.capacity[mode];
            if (cap == 0) continue;
            for (int trial = 0; trial < 4; ++trial) {
                const size_t n = trial == 0 ? size_t(cap) : size_t(1 + rng() % cap);
                std::string payload, expect, options;
                switch (mode) {
                    case 0: payload = expect = randomDigits(rng, n); break;
                    case 1: payload = expect = randomFrom(rng, kAlnum, 45, n); break;
                    case 2:
                        payload = trial % 2 ? randomBytes(rng, n) : qrtest::randomUtf8(rng, n);
                        expect = qrByteSegmentText(payload);
                        options = "-8";
                        break;
                    default:
                        payload = qrtest::randomShiftJisKanji(rng, n);
                        ASSERT_TRUE(qrtest::iconvConvert(payload, "CP932", "UTF-8", expect));
                        options = "-k";
                        break;
                }
                Modules m;
                ASSERT_TRUE(mqrtest::qrencodeMicro(sym.version, sym.level, options, payload, m))
                    << sym.name << " mode " << mode << " n " << n;
                ASSERT_TRUE(decode(m)) << sym.name << " mode " << mode << " n " << n << " " << testing::PrintToString(payload);
                EXPECT_EQ(text(), expect) << sym.name << " mode " << mode;
                EXPECT_EQ(dec->status, 1);
                EXPECT_EQ(dec->side, sym.side);
                EXPECT_EQ(dec->symbolNumber, uint32_t(sn));
                EXPECT_EQ(dec->versionIndex, uint32_t(sym.version - 1));
                EXPECT_EQ(dec->level, sn == 0 ? 0u : uint32_t(std::string("LMQ").find(sym.level) + 1));
                EXPECT_EQ(dec->count, int32_t(expect.size()));
                if (mode != 1) {
                    EXPECT_EQ(dec->mode, uint32_t(mode)) << sym.name;
                }
            }
        }
    }
}

TEST_F(MicroQrDecoderTest, ThirtyFiveDigitsInM4L) {
    if (!testsupport::requireTool("qrencode")) return;
    const std::string digits = "31415926535897932384626433832795028";
    ASSERT_EQ(digits.size(), 35u);
    Modules m;
    ASSERT_TRUE(mqrtest::qrencodeMicro(4, 'L', "", digits, m));
    ASSERT_TRUE(decode(m));
    EXPECT_EQ(text(), digits);
    EXPECT_EQ(dec->count, 35);
    EXPECT_EQ(dec->symbolNumber, 5u);
}

TEST_F(MicroQrDecoderTest, ZintSymbolsOfEveryVersionLevelAndMask) {
    if (!testsupport::requireTool("zint")) return;
    struct Case {
        int version, secure;
        std::string text;
    };
    // zint writes non-ASCII Latin-1 text as ISO-8859-1 bytes and Japanese text as Kanji.
    const std::vector<Case> cases = {
        {1, 1, "12345"},        {2, 1, "AB-12"},        {2, 2, "0123456"},          {3, 1, "Mixed 123"},
        {3, 2, "h\xC3\xA9llo"}, {4, 1, "HELLO WORLD 42"}, {4, 2, "\xE6\xBC\xA2\xE5\xAD\x97" "abc"}, {4, 3, "\xC3\x9F" "12345"},
        {3, 1, "\xE6\x97\xA5\xE6\x9C\xAC"}, {4, 1, "abcdefghijklmno"},
    };
    std::set<uint32_t> masks;
    for (const Case& c : cases)
        for (int mask = 0; mask < 4; ++mask) {
            std::string options = "--vers=" + std::to_string(c.version) + " --mask=" + std::to_string(mask);
            if (c.version > 1) options += " --secure=" + std::to_string(c.secure);
            Modules m;
            ASSERT_TRUE(mqrtest::zintMicro(options, c.text, m)) << options << " " << c.text;
            ASSERT_EQ(m.side, 9 + 2 * c.version);
            ASSERT_TRUE(decode(m)) << options << " " << c.text;
            EXPECT_EQ(text(), c.text) << options;
            EXPECT_EQ(dec->mask, uint32_t(mask)) << options;
            EXPECT_EQ(dec->versionIndex, uint32_t(c.version - 1));
            if (c.version > 1) {
                EXPECT_EQ(dec->level, uint32_t(c.secure)) << options;
            }
            masks.insert(dec->mask);
        }
    EXPECT_EQ(masks.size(), 4u);
}

// Several segments of every mode in one stream, with and without room for the
// terminator.
TEST_F(MicroQrDecoderTest, MultipleSegments) {
    struct Case {
        int symbolNumber;
        std::vector<std::pair<int, std::string>> segments;
        std::string expect;
    };
    const std::string kanji = "\x88\x9F\x93\xFA";        // U+4E9C U+65E5 in Shift JIS
    const std::string kanjiUtf8 = "\xE4\xBA\x9C\xE6\x97\xA5";
    const std::vector<Case> cases = {
        {5, {{0, "123"}, {1, "AB"}, {2, "x\xE9"}, {3, kanji}}, "123AB" "x\xC3\xA9" + kanjiUtf8},
        {3, {{1, "MICRO"}, {0, "2024"}, {2, "qr"}}, "MICRO2024qr"},
        {1, {{0, "12"}, {1, "A"}, {0, "9"}}, "12A9"},
        {6, {{2, "\xC3\xBC"}, {2, "\xC3\xBC"}}, "\xC3\xBC\xC3\xBC"},
        {7, {{3, kanji}, {0, "77"}}, kanjiUtf8 + "77"},
    };
    for (const Case& c : cases) {
        const int version = symbolInfo(c.symbolNumber).version;
        Bits b;
        for (const auto& s : c.segments) mqrtest::putSegment(b, version, s.first, s.second);
        ASSERT_LE(b.bits.size(), size_t(symbolInfo(c.symbolNumber).dataBits));
        mqrtest::padBits(b, c.symbolNumber);
        ASSERT_TRUE(decode(mqrtest::buildSymbol(c.symbolNumber, c.symbolNumber % 4, b))) << c.expect;
        EXPECT_EQ(text(), c.expect);
        EXPECT_EQ(dec->mode, uint32_t(c.segments.back().first));
        EXPECT_EQ(dec->count, int32_t(c.expect.size()));
    }
    // Streams that leave fewer bits than a terminator: M2-L (40 bits) with a
    // numeric (1 + 4 + 24 bits) and an alphanumeric segment (1 + 3 + 6) leaves
    // one bit.
    Bits full;
    mqrtest::putSegment(full, 2, 0, "1234567");
    mqrtest::putSegment(full, 2, 1, "A");
    ASSERT_EQ(full.bits.size(), 39u);
    ASSERT_TRUE(decode(mqrtest::buildSymbol(1, 2, full)));
    EXPECT_EQ(text(), "1234567A");
    // M3-M (68 bits): seven bytes take 2 + 4 + 56 bits and leave six.
    Bits bytes;
    mqrtest::putSegment(bytes, 3, 2, "seven!!");
    mqrtest::padBits(bytes, 4);
    ASSERT_TRUE(decode(mqrtest::buildSymbol(4, 1, bytes)));
    EXPECT_EQ(text(), "seven!!");
}

// Byte segments become UTF-8 as in QR symbols: strictly checked UTF-8 as it
// is, Shift JIS double-byte text converted, anything else as ISO-8859-1.
TEST_F(MicroQrDecoderTest, ByteSegmentsBecomeUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},                 // ISO-8859-1
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},         // well-formed UTF-8 passes
        {"ab\xC3", "ab\xC3\x83"},                           // truncated UTF-8: Latin-1
        {"\xED\xA0\x80", latin1ToUtf8("\xED\xA0\x80")},    // encoded surrogate: Latin-1
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},           // four-byte character
        {"\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},           // Shift JIS double bytes
        {"F\x15U\x88_\x8B\x86", latin1ToUtf8("F\x15U\x88_\x8B\x86")},  // unassigned 0x885F: ISO-8859-1
    };
    for (const auto& c : cases) {
        Bits b;
        mqrtest::putSegment(b, 4, 2, c.first);
        mqrtest::padBits(b, 5);
        ASSERT_TRUE(decode(mqrtest::buildSymbol(5, 0, b)));
        EXPECT_EQ(text(), c.second);
        if (testsupport::requireTool("qrencode")) {
            EXPECT_EQ(qrByteSegmentText(c.first), c.second);
        }
    }
    // The longest Latin-1 payload: 15 bytes that become 30 bytes of UTF-8.
    const std::string high(15, '\xFF');
    Bits b;
    mqrtest::putSegment(b, 4, 2, high);
    mqrtest::padBits(b, 5);
    ASSERT_TRUE(decode(mqrtest::buildSymbol(5, 3, b)));
    EXPECT_EQ(text(), latin1ToUtf8(high));
}

// Counts that the data bits cannot hold, counts above 35, undefined mode
// indicators and streams without text fail, and leave the last text.
TEST_F(MicroQrDecoderTest, MalformedStreamsFail) {
    Bits good;
    mqrtest::putSegment(good, 4, 0, "4242");
    mqrtest::padBits(good, 5);
    ASSERT_TRUE(decode(mqrtest::buildSymbol(5, 0, good)));

    std::vector<std::pair<int, Bits>> bad;
    {
        Bits b;  // M4-Q (80 bits): 35 digits need 3 + 6 + 117 bits
        b.put(0, 3);
        b.put(35, 6);
        b.put(0x2AA, 10);
        bad.emplace_back(7, b);
    }
    {
        Bits b;  // M4-L: count 40 digits (above 35)
        b.put(0, 3);
        b.put(40, 6);
        bad.emplace_back(5, b);
    }
    {
        Bits b;  // M4-L: byte count 31 in 120 remaining bits
        b.put(2, 3);
        b.put(31, 5);
        for (int i = 0; i < 15; ++i) b.put('a', 8);
        bad.emplace_back(5, b);
    }
    {
        Bits b;  // M3-L: Kanji count 7 needs 91 bits, 84 - 5 remain
        b.put(3, 2);
        b.put(7, 3);
        bad.emplace_back(3, b);
    }
    for (uint32_t undefined = 4; undefined < 8; ++undefined) {
        Bits b;  // M4 mode indicators 4..7
        b.put(undefined, 3);
        b.put(5, 5);
        bad.emplace_back(6, b);
    }
    {
        Bits b;  // only a terminator: no text
        mqrtest::padBits(b, 1);
        bad.emplace_back(1, b);
    }
    {
        Bits b;  // a numeric group above 999
        b.put(0, 1);
        b.put(3, 4);
        b.put(1000, 10);
        bad.emplace_back(1, b);
    }
    {
        Bits b;  // an alphanumeric pair above 44 * 45 + 44
        b.put(1, 1);
        b.put(2, 3);
        b.put(2025, 11);
        bad.emplace_back(2, b);
    }
    for (size_t i = 0; i < bad.size(); ++i) {
        const int sn = bad[i].first;
        EXPECT_FALSE(decode(mqrtest::buildSymbol(sn, int(i % 4), bad[i].second))) << "case " << i;
        EXPECT_EQ(dec->status, 1) << "case " << i;  // the format was read
        EXPECT_EQ(text(), "4242") << "case " << i;
    }
}

// Up to the correction capacity of M2..M4, random codeword errors are
// corrected; the 4-bit data codeword of M3 counts as one codeword like any other.
TEST_F(MicroQrDecoderTest, ErrorsUpToCapacityAreCorrected) {
    if (!testsupport::requireTool("qrencode")) return;
    std::mt19937 rng(5);
    for (int sn = 1; sn < 8; ++sn) {
        const auto& sym = symbolInfo(sn);
        const int dataCodewords = (sym.dataBits + 7) / 8;
        const int total = dataCodewords + sym.eccCodewords;
        for (int trial = 0; trial < 12; ++trial) {
            const std::string digits = randomDigits(rng, 1 + rng() % sym.capacity[0]);
            Modules m;
            ASSERT_TRUE(mqrtest::qrencodeMicro(sym.version, sym.level, "", digits, m));
            std::vector<int> words(static_cast<size_t>(total));
            for (int k = 0; k < total; ++k) words[size_t(k)] = k;
            std::shuffle(words.begin(), words.end(), rng);
            // Always include the 4-bit codeword of M3 in some trials.
            if ((sym.dataBits & 7) && trial % 2 == 0) {
                auto it = std::find(words.begin(), words.end(), dataCodewords - 1);
                std::iter_swap(words.begin(), it);
            }
            for (int e = 0; e < sym.correctable; ++e) {
                const auto cw = mqrtest::codewordBits(sn, words[size_t(e)]);
                const uint32_t pattern = 1 + rng() % ((1u << cw.second) - 1);
                for (int b = 0; b < cw.second; ++b)
                    if ((pattern >> b) & 1) {
                        const auto rc = mqrtest::moduleOfBit(sn, cw.first + b);
                        m.flip(rc.first, rc.second);
                    }
            }
            ASSERT_TRUE(decode(m)) << sym.name << " trial " << trial;
            EXPECT_EQ(text(), digits) << sym.name;
        }
    }
}

// Symbols whose encoder filled the low half of the 4-bit codeword with other
// bits for the Reed-Solomon code (as in some photographed symbols) read with
// that codeword corrected, as one error among the correctable ones.
TEST_F(MicroQrDecoderTest, OtherLowNibbleOfTheHalfCodewordIsCorrected) {
    for (int sn : {3, 4}) {
        Bits b;
        mqrtest::putSegment(b, 3, 2, "Victus");
        mqrtest::padBits(b, sn);
        for (int nibble : {0x0, 0xF, 0x5}) {
            Modules m = mqrtest::buildSymbol(sn, 2, b, nibble);
            ASSERT_TRUE(decode(m)) << sn << " " << nibble;
            EXPECT_EQ(text(), "Victus");
            // One more damaged codeword is still within M3-M's four corrections.
            if (sn == 4) {
                const auto cw = mqrtest::codewordBits(sn, 0);
                const auto rc = mqrtest::moduleOfBit(sn, cw.first);
                m.flip(rc.first, rc.second);
                EXPECT_TRUE(decode(m)) << nibble;
            }
        }
    }
}

// M1 has no correction: every damaged module is detected.
TEST_F(MicroQrDecoderTest, DamagedM1IsRejected) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(mqrtest::qrencodeMicro(1, 'L', "", "90210", m));
    ASSERT_TRUE(decode(m));
    ASSERT_EQ(text(), "90210");
    const auto order = mqrtest::placementOrder(11);
    ASSERT_EQ(order.size(), 36u);
    for (const auto& rc : order) {
        Modules d = m;
        d.flip(rc.first, rc.second);
        EXPECT_FALSE(decode(d)) << rc.first << "," << rc.second;
    }
    // Two damaged codewords are still detected (minimum distance 3).
    std::mt19937 rng(3);
    for (int trial = 0; trial < 40; ++trial) {
        const int a = int(rng() % 5), b = (a + 1 + int(rng() % 4)) % 5;
        Modules d = m;
        for (int k : {a, b}) {
            const auto cw = mqrtest::codewordBits(0, k);
            const auto rc = mqrtest::moduleOfBit(0, cw.first + int(rng() % cw.second));
            d.flip(rc.first, rc.second);
        }
        EXPECT_FALSE(decode(d)) << a << " " << b;
    }
}

TEST_F(MicroQrDecoderTest, FormatWithUpToThreeFlippedBits) {
    if (!testsupport::requireTool("qrencode")) return;
    Modules m;
    ASSERT_TRUE(mqrtest::qrencodeMicro(3, 'M', "", "ABC123", m));
    ASSERT_TRUE(decode(m));
    const uint32_t mask = dec->mask;
    std::vector<std::pair<int, int>> pos;
    for (int b = 0; b < 8; ++b) pos.emplace_back(b + 1, 8);
    for (int b = 8; b < 15; ++b) pos.emplace_back(8, 15 - b);
    for (int a = 0; a < 15; ++a)
        for (int b = a + 1; b < 15; ++b)
            for (int c = b + 1; c < 15; ++c) {
                Modules d = m;
                for (int k : {a, b, c}) d.flip(pos[size_t(k)].first, pos[size_t(k)].second);
                ASSERT_TRUE(decode(d)) << a << " " << b << " " << c;
                EXPECT_EQ(text(), "ABC123");
                EXPECT_EQ(dec->symbolNumber, 4u);
                EXPECT_EQ(dec->mask, mask);
                EXPECT_NE(dec->formatWord, mqrtest::formatBits(4, int(mask)));
            }
}

TEST_F(MicroQrDecoderTest, FirstRowGivesTheSide) {
    // The finder row, separator, timing 1,0,1 and then row 1's first finder module.
    std::vector<uint8_t> m(121, 0);
    const uint8_t row0[11] = {1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1};
    std::copy(row0, row0 + 11, m.begin());
    m[11] = 1;
    dec->decodeMicroQR(m.data());
    EXPECT_EQ(dec->side, 11);
    EXPECT_EQ(dec->formatWord, 0);

    struct Case {
        int timingPairs;  // (0, 1) pairs after column 8
        int side;
    };
    for (const Case c : {Case{1, 11}, Case{2, 13}, Case{3, 15}, Case{4, 17}, Case{5, 19}, Case{6, 21}, Case{7, 23}}) {
        std::vector<uint8_t> row(23 * 23, 0);
        std::fill(row.begin(), row.begin() + 7, 1);
        row[8] = 1;
        for (int k = 0; k < c.timingPairs; ++k) row[size_t(10 + 2 * k)] = 1;
        row[size_t(9 + 2 * c.timingPairs)] = 1;  // next row's finder module
        EXPECT_FALSE(dec->decodeMicroQR(row.data()));
        EXPECT_EQ(dec->side, c.side);
    }
    // Not a finder row.
    std::vector<uint8_t> bad(289, 0);
    for (int variant = 0; variant < 3; ++variant) {
        std::fill(bad.begin(), bad.end(), 0);
        std::fill(bad.begin(), bad.begin() + 9, 1);
        bad[7] = 0;
        bad[size_t(variant == 0 ? 3 : variant == 1 ? 7 : 8)] ^= 1;
        EXPECT_FALSE(dec->decodeMicroQR(bad.data()));
        EXPECT_EQ(dec->side, 0);
    }
}

// The one-argument form on a smaller symbol whose first row (and the start of
// its second) is damaged so that it claims a larger side: the buffer holds
// only the symbol's own modules, and nothing past it may be read (the
// sanitizer build checks). Well-formed symbols of every side, and ones with a
// few wrong finder modules, still decode through it.
TEST_F(MicroQrDecoderTest, OneArgumentFormRefusesAClaimedSideItWasNotGiven) {
    const int symbolNumbers[4] = {0, 1, 3, 5};  // M1, M2-L, M3-L, M4-L
    const char* const digits[4] = {"12345", "0123456789", "3141592653589", "27182818284590452"};
    for (int v = 0; v < 4; ++v) {
        Bits b;
        mqrtest::putSegment(b, v + 1, 0, digits[v]);
        mqrtest::padBits(b, symbolNumbers[v]);
        const Modules m = mqrtest::buildSymbol(symbolNumbers[v], 0, b);
        const std::vector<uint8_t> cells = mqrtest::darkMatrix(m);
        const int side = m.side;
        std::vector<uint8_t> intact(cells);
        ASSERT_TRUE(dec->decodeMicroQR(intact.data())) << side;
        EXPECT_EQ(text(), digits[v]);
        // Three wrong finder modules are tolerated.
        for (int k : {1, 3, 5}) intact[size_t(k * side + 3)] ^= 1;
        ASSERT_TRUE(dec->decodeMicroQR(intact.data())) << side;
        EXPECT_EQ(text(), digits[v]);
        for (int claimed = side + 2; claimed <= 17; claimed += 2) {
            std::vector<uint8_t> exact(cells);
            // Timing light, dark up to the claimed side, then a dark module.
            for (int k = 9; k + 1 < claimed; k += 2) {
                exact[size_t(k)] = 0;
                exact[size_t(k + 1)] = 1;
            }
            exact[size_t(claimed)] = 1;
            EXPECT_FALSE(dec->decodeMicroQR(exact.data())) << side << " claimed " << claimed;
            EXPECT_EQ(dec->side, claimed);
        }
    }
}

TEST_F(MicroQrDecoderTest, BadInputIsRefused) {
    EXPECT_FALSE(dec->decodeMicroQR(nullptr));
    EXPECT_FALSE(dec->decodeMicroQR(nullptr, 13));
    Bits b;
    mqrtest::putSegment(b, 2, 0, "8675309");
    mqrtest::padBits(b, 1);
    const Modules m = mqrtest::buildSymbol(1, 0, b);
    const std::vector<uint8_t> cells = mqrtest::darkMatrix(m);
    ASSERT_TRUE(dec->decodeMicroQR(cells.data()));
    EXPECT_EQ(text(), "8675309");
    for (int side : {0, -1, 12, 19, 21, 177}) EXPECT_FALSE(dec->decodeMicroQR(cells.data(), side)) << side;
    // The sampled side must be the one the first row shows: a 13 x 13 symbol
    // read as 17 x 17 bytes, and a 17 x 17 matrix whose first row shows 13.
    std::vector<uint8_t> big(289, 0);
    std::copy(cells.begin(), cells.end(), big.begin());
    EXPECT_FALSE(dec->decodeMicroQR(big.data(), 17));
    EXPECT_EQ(dec->side, 13);
    EXPECT_FALSE(dec->decodeMicroQR(cells.data(), 11));
    // Grey samples instead of 1/0 bytes are no finder row.
    std::vector<uint8_t> grey(cells.size());
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = cells[i] ? 0 : 255;
    EXPECT_FALSE(dec->decodeMicroQR(grey.data(), 13));
    EXPECT_EQ(text(), "8675309");
}

// A format word naming another symbol size than the matrix has is refused.
TEST_F(MicroQrDecoderTest, FormatOfAnotherSizeIsRefused) {
    Bits b;
    mqrtest::putSegment(b, 1, 0, "123");
    mqrtest::padBits(b, 0);
    Modules m = mqrtest::buildSymbol(0, 1, b);
    ASSERT_TRUE(decode(m));
    const uint16_t m4 = mqrtest::formatBits(6, 1);
    for (int bit = 0; bit < 15; ++bit) {
        const int row = bit < 8 ? bit + 1 : 8, col = bit < 8 ? 8 : 15 - bit;
        m.set(row, col, (m4 >> bit) & 1);
    }
    EXPECT_FALSE(decode(m));
    EXPECT_EQ(dec->status, 1);
    EXPECT_EQ(dec->symbolNumber, 6u);
}

}  // namespace
