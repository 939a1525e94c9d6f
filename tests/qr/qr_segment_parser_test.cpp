#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BarcodeSymbol.h"
#include "QRSegmentParser.h"
#include "QrCharsetTables.h"
#include "qr_test_helpers.h"

namespace {

using qrtest::BitWriter;

std::string cp(uint32_t c) {
    std::string s;
    qrtest::appendUtf8(s, c);
    return s;
}

class SegmentParserTest : public ::testing::Test {
protected:
    void SetUp() override { symbol = std::make_unique<BarcodeSymbol>(); }

    // Parses the bits as the data codewords of (version, level).
    int parse(int version, int level, BitWriter w, bool pad = true) {
        symbol->version = uint8_t(version);
        symbol->errorCorrection = uint32_t(level);
        const size_t D = size_t(qrCapacity(3, version, level));
        if (pad) w.pad(D);
        data.assign(BarcodeSymbol::kPayloadAreaBytes, 0);
        std::copy(w.bytes.begin(), w.bytes.begin() + std::min(w.bytes.size(), D), data.begin());
        return parseQRSegments(symbol.get(), data.data());
    }
    std::string text() const { return symbol->contentText; }

    std::unique_ptr<BarcodeSymbol> symbol;
    std::vector<uint8_t> data;
};

void numeric(BitWriter& w, const std::string& digits, int countBits) {
    w.put(1, 4);
    w.put(uint32_t(digits.size()), countBits);
    size_t i = 0;
    for (; i + 3 <= digits.size(); i += 3) w.put(uint32_t(std::stoi(digits.substr(i, 3))), 10);
    if (digits.size() - i == 2) w.put(uint32_t(std::stoi(digits.substr(i, 2))), 7);
    if (digits.size() - i == 1) w.put(uint32_t(digits[i] - '0'), 4);
}

void bytes(BitWriter& w, const std::string& b, int countBits = 8) {
    w.put(4, 4);
    w.put(uint32_t(b.size()), countBits);
    for (char c : b) w.put(uint8_t(c), 8);
}

void eci(BitWriter& w, uint32_t value) {
    w.put(7, 4);
    if (value < 128)
        w.put(value, 8);
    else if (value < 16384)
        w.put(0x8000 | value, 16);
    else
        w.put(0xC00000 | value, 24);
}

TEST_F(SegmentParserTest, NumericWithTheCountWidthOfTheVersion) {
    BitWriter w;
    numeric(w, "01234567", 10);
    EXPECT_EQ(parse(1, 0, w), 0);
    EXPECT_EQ(text(), "01234567");
    EXPECT_EQ(symbol->dataLength, 8u);
    EXPECT_EQ(symbol->mode, 1);
    BitWriter w10;
    numeric(w10, "01234567", 12);
    EXPECT_EQ(parse(10, 0, w10), 0);
    EXPECT_EQ(text(), "01234567");
    BitWriter w27;
    numeric(w27, "01234567", 14);
    EXPECT_EQ(parse(27, 0, w27), 0);
    EXPECT_EQ(text(), "01234567");
}

TEST_F(SegmentParserTest, SegmentsConcatenateAndPayloadsAreKept) {
    BitWriter w;
    numeric(w, "12", 10);
    w.put(2, 4);  // alphanumeric "AB"
    w.put(2, 9);
    w.put(10 * 45 + 11, 11);
    bytes(w, "xyz");
    EXPECT_EQ(parse(2, 1, w), 0);
    EXPECT_EQ(text(), "12ABxyz");
    EXPECT_EQ(symbol->mode, 4);
    // Payloads, each byte-aligned: numeric 12 in 7 bits, AB in 11 bits, then the bytes.
    EXPECT_EQ(symbol->dataArea[0], 12 << 1);
    EXPECT_EQ(symbol->dataArea[1], (461 >> 3) & 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(symbol->dataArea + 3), 3), "xyz");
}

TEST_F(SegmentParserTest, ByteOrderMarkIsStripped) {
    BitWriter w;
    bytes(w, "\xEF\xBB\xBFhello");
    EXPECT_EQ(parse(1, 0, w), 0);
    EXPECT_EQ(text(), "hello");
}

TEST_F(SegmentParserTest, ByteSegmentsAreGuessed) {
    BitWriter w;
    bytes(w, "caf\xE9");
    bytes(w, "\xC3\xA9t\xC3\xA9");
    bytes(w, "\x82\xA0\x82\xA2");
    EXPECT_EQ(parse(3, 0, w), 0);
    EXPECT_EQ(text(), "caf\xC3\xA9" "\xC3\xA9t\xC3\xA9" + cp(0x3042) + cp(0x3044));
}

TEST_F(SegmentParserTest, EciSelectsTheCharacterSetOfFollowingByteSegments) {
    struct Case {
        uint32_t eci;
        std::string payload, text;
    } cases[] = {
        {3, "\xC3\xA9", "\xC3\x83\xC2\xA9"},  // Latin-1 even though the bytes look like UTF-8
        {26, "\xC3\xA9", "\xC3\xA9"},
        {26, "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
        {20, "\x88\x9F", cp(0x4E9C)},
        {4, "\xC3\xA9", "\xC3\xA9"},  // another character set: guessed
        {899, "ab", "ab"},            // 16-bit designator
        {20000, "ab", "ab"},          // 24-bit designator
    };
    for (const Case& c : cases) {
        BitWriter w;
        eci(w, c.eci);
        bytes(w, c.payload);
        EXPECT_EQ(parse(2, 0, w), 0) << c.eci;
        EXPECT_EQ(text(), c.text) << c.eci;
    }
    // The character set stays for later segments; other modes are read as themselves.
    BitWriter w;
    eci(w, 3);
    numeric(w, "42", 10);
    bytes(w, "\xE9");
    bytes(w, "\xFF");
    EXPECT_EQ(parse(2, 0, w), 0);
    EXPECT_EQ(text(), "42\xC3\xA9\xC3\xBF");
    EXPECT_EQ(symbol->mode, 4);
}

TEST_F(SegmentParserTest, KanjiValues) {
    BitWriter w;
    w.put(8, 4);
    w.put(3, 8);
    w.put(0, 13);       // 0x8140
    w.put(0x1740, 13);  // w = 0x1F00 -> 0xE040
    w.put(0x059F, 13);  // 0x889F
    EXPECT_EQ(parse(1, 1, w), 0);
    EXPECT_EQ(text(), cp(0x3000) + cp(kQrShiftJisTable[0xE040 - 0x83C1]) + cp(0x4E9C));
    EXPECT_EQ(symbol->mode, 8);
    EXPECT_EQ(symbol->dataArea[2], 0xE0);
    EXPECT_EQ(symbol->dataArea[3], 0x40);
}

TEST_F(SegmentParserTest, HanziValues) {
    BitWriter w;
    w.put(13, 4);
    w.put(1, 4);  // GB 2312 subset
    w.put(3, 8);
    w.put(0, 13);      // 0xA1A1
    w.put(0x3C0, 13);  // 0xB0A1
    w.put(0x180, 13);  // 0xA5A1
    EXPECT_EQ(parse(1, 1, w), 0);
    EXPECT_EQ(text(), cp(0x3000) + cp(0x554A) + cp(0x30A1));
    EXPECT_EQ(symbol->mode, 13);
}

TEST_F(SegmentParserTest, HanziOfAnotherSubsetIsReadOnFromTheSubsetIndicator) {
    BitWriter w;
    w.put(13, 4);
    bytes(w, "7");  // the "subset" 0100 is the byte indicator
    EXPECT_EQ(parse(1, 0, w), 0);
    EXPECT_EQ(text(), "7");
}

TEST_F(SegmentParserTest, NoTextAndUnsupportedModes) {
    BitWriter empty;
    EXPECT_EQ(parse(1, 0, empty), -7);
    EXPECT_EQ(text(), "");
    for (uint32_t mode : {3u, 5u, 9u, 6u, 10u, 11u, 12u, 14u, 15u}) {
        BitWriter w;
        bytes(w, "ok");
        w.put(mode, 4);
        w.put(0x55, 8);
        EXPECT_EQ(parse(1, 0, w), -3) << mode;
        EXPECT_EQ(text(), "") << mode;
    }
    // An empty byte segment alone is no text.
    BitWriter w;
    bytes(w, "");
    EXPECT_EQ(parse(1, 0, w), -7);
}

TEST_F(SegmentParserTest, BadSymbolOrData) {
    BitWriter w;
    bytes(w, "ok");
    symbol->version = 0;
    std::vector<uint8_t> d(BarcodeSymbol::kPayloadAreaBytes, 0);
    EXPECT_EQ(parseQRSegments(symbol.get(), d.data()), -5);
    symbol->version = 41;
    EXPECT_EQ(parseQRSegments(symbol.get(), d.data()), -5);
    EXPECT_EQ(parseQRSegments(nullptr, d.data()), -6);
    symbol->version = 1;
    EXPECT_EQ(parseQRSegments(symbol.get(), nullptr), -6);
}

TEST_F(SegmentParserTest, SegmentsPastTheDataCodewordsAreRefused) {
    // Version 1-L holds 19 data codewords. Many empty byte segments, then a count
    // that runs past the end.
    BitWriter w;
    for (int i = 0; i < 9; ++i) bytes(w, "");
    w.put(4, 4);
    w.put(200, 8);
    EXPECT_EQ(parse(1, 0, w, false), -7);
    EXPECT_EQ(text(), "");
    // A numeric count whose bits pass the data although its whole bytes fit.
    BitWriter n;
    numeric(n, "123", 10);
    n.put(1, 4);
    n.put(40, 10);  // 134 bits promised, about 100 left
    EXPECT_EQ(parse(1, 0, n, false), -7);
    // A byte segment that exactly fills version 1-L fits.
    BitWriter full;
    bytes(full, std::string(17, 'q'));
    EXPECT_EQ(parse(1, 0, full), 0);
    EXPECT_EQ(text(), std::string(17, 'q'));
    BitWriter over;
    bytes(over, std::string(18, 'q'));
    EXPECT_EQ(parse(1, 0, over, false), -7);
}

TEST_F(SegmentParserTest, HugeKanjiAndHanziCountsAreRefused) {
    // Version 40-L: a Kanji count of 4095 needs 53,235 bits of 23,648.
    for (uint32_t mode : {8u, 13u}) {
        BitWriter w;
        for (int i = 0; i < 100; ++i) bytes(w, "", 16);
        w.put(mode, 4);
        if (mode == 13) w.put(1, 4);
        w.put(4095, 12);
        for (int i = 0; i < 1700; ++i) w.put(0x059F, 13);
        EXPECT_EQ(parse(40, 0, w, false), -7) << mode;
        EXPECT_EQ(text(), "");
    }
    // The largest Kanji segment of 40-L fits.
    BitWriter most;
    most.put(8, 4);
    most.put(1817, 12);
    for (int i = 0; i < 1817; ++i) most.put(0x059F, 13);
    EXPECT_EQ(parse(40, 0, most), 0);
    EXPECT_EQ(symbol->dataLength, 1817u * 3);
}

TEST_F(SegmentParserTest, ContentLimit) {
    // 2,953 half-width katakana bytes give 8,859 bytes of text: too long.
    BitWriter w;
    bytes(w, std::string(2953, '\xB1'), 16);
    EXPECT_EQ(parse(40, 0, w), -7);
    EXPECT_EQ(text(), "");
    // The largest numeric segment (7,089 digits) is not refused for its size query.
    BitWriter n;
    std::string digits;
    for (int i = 0; i < 7089; ++i) digits += char('0' + i % 10);
    numeric(n, digits, 14);
    EXPECT_EQ(parse(40, 0, n), 0);
    EXPECT_EQ(text(), digits);
    // 7,092 bytes of text pass, one more does not.
    BitWriter exact;
    bytes(exact, std::string(2364, '\xB1'), 16);
    EXPECT_EQ(parse(40, 0, exact), 0);
    EXPECT_EQ(symbol->dataLength, 7092u);
    BitWriter over;
    numeric(over, "5", 14);
    bytes(over, std::string(2364, '\xB1'), 16);
    EXPECT_EQ(parse(40, 0, over), -7);
    EXPECT_EQ(text(), "");
}

TEST_F(SegmentParserTest, UndecodableSegmentsAreRefused) {
    BitWriter n;
    n.put(1, 4);
    n.put(3, 10);
    n.put(1000, 10);
    EXPECT_EQ(parse(1, 0, n), -7);
    BitWriter a;
    a.put(2, 4);
    a.put(2, 9);
    a.put(2025, 11);
    EXPECT_EQ(parse(1, 0, a), -7);
    BitWriter k;
    k.put(8, 4);
    k.put(1, 8);
    k.put(0x1FFF, 13);  // no character
    EXPECT_EQ(parse(1, 0, k), -7);
    BitWriter h;
    h.put(13, 4);
    h.put(1, 4);
    h.put(1, 8);
    h.put(0x1FFF, 13);
    EXPECT_EQ(parse(1, 0, h), -7);
    EXPECT_EQ(text(), "");
}

TEST_F(SegmentParserTest, TruncatedHeadersAreRefused) {
    // Version 1-H: 9 data codewords (72 bits). A byte segment whose count is cut off.
    BitWriter w;
    bytes(w, "abcdefg");  // 12 + 56 = 68 bits
    w.put(4, 4);          // 72: the indicator ends exactly at the last bit
    EXPECT_EQ(parse(1, 3, w, false), 0);
    EXPECT_EQ(text(), "abcdefg");
    BitWriter e;
    bytes(e, "abcdef");  // 60 bits
    e.put(7, 4);         // ECI with a 16-bit designator that does not fit
    e.put(0x80, 8);
    EXPECT_EQ(parse(1, 3, e, false), -7);
}

}  // namespace
