/*
 * Checks the QR text codecs against known byte vectors, round trips, inputs they must refuse, and
 * iconv's character tables. Decoding mostly runs through decodeAll, which makes the size query,
 * decodes into a guarded buffer and verifies the reported length; roundTrip puts an encode in
 * front of it. Random cases use fixed seeds, so a failure repeats. The two table comparisons
 * return early when iconv is not available.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QrCharsetTables.h"
#include "QrTextCodecs.h"
#include "qor/TextEncodingGuess.h"
#include "qr_test_helpers.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes with a size query first; returns false when the codec refuses.
bool decodeAll(QrTextCodec& codec, const Bytes& in, uint32_t count, std::string& out) {
    // A null output turns the call into a query: it reports the room needed and returns false, so
    // false is the expected answer here even for good input.
    uint32_t size = 0;
    EXPECT_FALSE(codec.decode(in.data(), count, nullptr, size));
    // The eight extra bytes hold 0x7F, so a write past the queried room shows up below.
    std::vector<char> buf(size_t(size) + 8, '\x7f');
    // The size argument works both ways: it goes in as the capacity and comes back as the text
    // length without the NUL. A copy is passed so that the queried value survives for the checks.
    uint32_t room = size;
    if (!codec.decode(in.data(), count, buf.data(), room)) return false;
    EXPECT_LT(room, size);                // the query leaves room for the NUL
    EXPECT_EQ(buf[room], '\0');
    EXPECT_EQ(buf[size_t(size)], '\x7f');  // nothing past the queried room
    out.assign(buf.data(), room);
    return true;
}

// Encodes a text of count characters (size query first) and decodes it back.
std::string roundTrip(QrTextCodec& codec, const std::string& text, uint32_t count) {
    uint32_t size = 0;
    // The result is ignored because a query returns false; only the size matters.
    codec.encode(text.c_str(), nullptr, size);
    Bytes out(size);
    EXPECT_TRUE(codec.encode(text.c_str(), out.data(), size));
    std::string back;
    // The count must come from the caller, since packed bytes do not reveal it: one digit fills 4
    // bits of a byte and the rest is padding.
    EXPECT_TRUE(decodeAll(codec, out, count, back));
    return back;
}

std::string cp(uint32_t c) {
    std::string s;
    qrtest::appendUtf8(s, c);
    return s;
}

// --- numeric -------------------------------------------------------------

TEST(QrNumericCodec, EncodesTheStandardExample) {
    // The digits split into 012, 345 and 67, written in 10, 10 and 7 bits: 0000001100 0101011001
    // 1000011. Filled up with five zero bits this reads 03 15 98 60.
    QrNumericModeCodec codec;
    uint32_t size = 0;
    EXPECT_FALSE(codec.encode("01234567", nullptr, size));
    EXPECT_EQ(size, 4u);  // 27 bits
    uint8_t out[4];
    EXPECT_TRUE(codec.encode("01234567", out, size));
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x03, 0x15, 0x98, 0x60}));
    std::string text;
    ASSERT_TRUE(decodeAll(codec, Bytes(out, out + 4), 8, text));
    EXPECT_EQ(text, "01234567");
    // Empty text: one zero byte; size query 0.
    EXPECT_FALSE(codec.encode("", nullptr, size));
    EXPECT_EQ(size, 0u);
    uint8_t one = 0xFF;
    size = 1;
    EXPECT_TRUE(codec.encode("", &one, size));
    EXPECT_EQ(one, 0);
}

TEST(QrNumericCodec, RoundTripsEveryLength) {
    std::mt19937 rng(1);
    QrNumericModeCodec codec;
    // Lengths 1 to 39 end in groups of one, two and three digits many times over, and the text
    // comparison also catches lost leading zeros.
    for (int n = 1; n < 40; ++n) {
        std::string digits;
        for (int i = 0; i < n; ++i) digits += char('0' + rng() % 10);
        EXPECT_EQ(roundTrip(codec, digits, uint32_t(n)), digits);
    }
}

TEST(QrNumericCodec, RefusesValuesOutsideTheirDigits) {
    QrNumericModeCodec codec;
    std::string text;
    // The count selects the group width: three digits take 10 bits, two take 7 and one takes 4.
    // Each width can hold numbers with too many digits, and 999 below is the largest that still
    // fits its group.
    EXPECT_FALSE(decodeAll(codec, Bytes{0xFF, 0xC0}, 3, text));  // 1023 in 10 bits
    EXPECT_FALSE(decodeAll(codec, Bytes{0xC8}, 2, text));        // 100 in 7 bits
    EXPECT_FALSE(decodeAll(codec, Bytes{0xA0}, 1, text));        // 10 in 4 bits
    EXPECT_TRUE(decodeAll(codec, Bytes{0xF9, 0xC0}, 3, text));   // 999
    EXPECT_EQ(text, "999");
    // Non-digits and a short output are refused when encoding.
    uint8_t out[8];
    uint32_t size = 8;
    // There is ample room here, so the letter alone causes the refusal. The next call is the
    // reverse: valid digits that need 14 bits, with one byte offered.
    EXPECT_FALSE(codec.encode("12A", out, size));
    size = 1;
    EXPECT_FALSE(codec.encode("1234", out, size));
    // The output must hold count + 1 bytes.
    char small[3];
    size = 3;
    // The bits 0001111011 are a valid 123, so the missing byte for the NUL is the sole reason to
    // fail.
    const uint8_t in[2] = {0x1E, 0xC0};
    EXPECT_FALSE(codec.decode(in, 3, small, size));
}

// --- alphanumeric -------------------------------------------------------

TEST(QrAlphanumericCodec, EncodesTheStandardExample) {
    // A and C have the values 10 and 12, giving 10 * 45 + 12 = 462 in 11 bits; - and 4 give 41 *
    // 45 + 4 = 1849; the single 2 takes 6 bits. Together they make 39 DC E4 2 and four zero bits.
    QrAlphanumericModeCodec codec;
    uint32_t size = 0;
    EXPECT_FALSE(codec.encode("AC-42", nullptr, size));
    EXPECT_EQ(size, 4u);  // 28 bits
    // The fifth byte lies beyond the size passed in and must keep its value.
    uint8_t out[5] = {0, 0, 0, 0, 0xAB};
    EXPECT_TRUE(codec.encode("AC-42", out, size));
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x39, 0xDC, 0xE4, 0x20, 0xAB}));
    std::string text;
    ASSERT_TRUE(decodeAll(codec, Bytes(out, out + 4), 5, text));
    EXPECT_EQ(text, "AC-42");
}

TEST(QrAlphanumericCodec, RefusesCharactersOutsideTheSet) {
    QrAlphanumericModeCodec codec;
    uint8_t out[8];
    for (const char* bad : {"ac-42", "A_B", "caf\xc3\xa9", "a"}) {
        // Set anew for each text because the codec takes it by reference and may change it.
        uint32_t size = 8;
        EXPECT_FALSE(codec.encode(bad, out, size)) << bad;
    }
    // At most size bytes are written.
    uint8_t guard[4] = {0, 0, 0, 0x5C};
    uint32_t size = 3;
    // The text needs four bytes and three are offered, so the call must fail without touching the
    // last one.
    EXPECT_FALSE(codec.encode("AC-42", guard, size));
    EXPECT_EQ(guard[3], 0x5C);
    size = 1;
    uint8_t z = 0xFF;
    EXPECT_TRUE(codec.encode("", &z, size));
    EXPECT_EQ(z, 0);
}

TEST(QrAlphanumericCodec, RefusesValuesWithoutCharacters) {
    QrAlphanumericModeCodec codec;
    std::string text;
    // 2024 = 44 * 45 + 44 is "::"; 2025 has no pair.
    EXPECT_TRUE(decodeAll(codec, Bytes{0xFD, 0x00}, 2, text));
    EXPECT_EQ(text, "::");
    // Eleven bits reach 2047 but pairs end at 2024, and six bits reach 63 but single characters
    // end at 44. The values in between must be refused rather than used as an index.
    EXPECT_FALSE(decodeAll(codec, Bytes{0xFD, 0x20}, 2, text));
    EXPECT_TRUE(decodeAll(codec, Bytes{0xB0}, 1, text));  // 44 in 6 bits
    EXPECT_EQ(text, ":");
    EXPECT_FALSE(decodeAll(codec, Bytes{0xB4}, 1, text));  // 45
    EXPECT_FALSE(decodeAll(codec, Bytes{0xFC}, 1, text));  // 63
}

TEST(QrAlphanumericCodec, RoundTripsTheWholeSet) {
    QrAlphanumericModeCodec codec;
    const std::string all(kQrAlphanumericSet);
    ASSERT_EQ(all.size(), 45u);
    // Growing prefixes alternate between even and odd lengths, so characters get encoded both in
    // pairs and as the single last one.
    for (size_t n = 1; n <= all.size(); ++n) {
        const std::string t = all.substr(0, n);
        EXPECT_EQ(roundTrip(codec, t, uint32_t(n)), t);
    }
    // 0xFF marks a byte that has no value in the set, so lower case is not folded to upper case.
    EXPECT_EQ(kQrAlphanumericValues[uint8_t('a')], 0xFF);
    EXPECT_EQ(kQrAlphanumericValues[uint8_t(':')], 44);
}

// --- byte ---------------------------------------------------------------

TEST(QrByteCodec, PassesUtf8AndReadsOtherBytesAsLatin1) {
    // Well-formed UTF-8 comes out unchanged; in the other cases each byte becomes the character of
    // the same number. So C3 A9 stays as it is, while E9 before 41 is malformed and turns into
    // 0xC0|3, 0x80|0x29, which is the same C3 A9.
    QrByteModeCodec codec;
    struct Case {
        Bytes in;
        std::string out;
    } cases[] = {
        {{0xA9}, "\xC2\xA9"},
        {{0xC3, 0xA9}, "\xC3\xA9"},
        {{0xE9, 0x41}, "\xC3\xA9" "A"},
        {{0x41, 0x80, 0x42}, "A\xC2\x80" "B"},
        {{0xC0, 0xAF}, "\xC3\x80\xC2\xAF"},              // an overlong slash is Latin-1, not '/'
        {{0xED, 0xA0, 0x80}, "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate
        {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(decodeAll(codec, c.in, uint32_t(c.in.size()), out));
        EXPECT_EQ(out, c.out);
    }
}

TEST(QrByteCodec, OutputIsAlwaysWellFormedUtf8) {
    std::mt19937 rng(5);
    QrByteModeCodec codec;
    for (int trial = 0; trial < 2000; ++trial) {
        Bytes in(rng() % 12);
        // About three bytes in four are 0x80 or above, which makes broken and truncated sequences
        // frequent while valid ones still occur.
        for (auto& b : in) b = uint8_t(rng() % 2 ? 0x80 + rng() % 0x80 : rng() % 0x100);
        std::string out;
        ASSERT_TRUE(decodeAll(codec, in, uint32_t(in.size()), out));
        ASSERT_TRUE(isWellFormedUtf8(reinterpret_cast<const uint8_t*>(out.data()), int32_t(out.size())));
    }
}

TEST(QrByteCodec, EncodeCopiesWithItsNulAndRefusesShortRoom) {
    QrByteModeCodec codec;
    uint32_t size = 0;
    EXPECT_FALSE(codec.encode("abc", nullptr, size));
    // The byte encoder counts the closing NUL in its size, so three characters need four bytes,
    // and a size of 3 is refused below.
    EXPECT_EQ(size, 4u);
    uint8_t out[4];
    EXPECT_TRUE(codec.encode("abc", out, size));
    EXPECT_EQ(out[3], 0);
    size = 3;
    EXPECT_FALSE(codec.encode("abc", out, size));
    // A decode with too little room fails.
    char small[2];
    size = 2;
    const uint8_t in[2] = {'a', 'b'};
    EXPECT_FALSE(codec.decode(in, 2, small, size));
}

TEST(QrLatin1Codec, EveryByteIsOneCharacter) {
    QrLatin1ModeCodec codec;
    std::string out;
    // C3 A9 is also a valid UTF-8 pair, which the byte codec above keeps as one character. Here it
    // must become two.
    ASSERT_TRUE(decodeAll(codec, Bytes{0xC3, 0xA9, 0x41, 0xFF}, 4, out));
    // The literal is split because a hex escape takes in every hex digit that follows, so the A
    // would otherwise join \xA9.
    EXPECT_EQ(out, "\xC3\x83\xC2\xA9" "A\xC3\xBF");
}

// --- Shift JIS ---------------------------------------------------------

TEST(QrShiftJisCodec, DecodesKanjiKatakanaAndAscii) {
    QrShiftJisModeCodec codec;
    std::string out;
    // The count is in bytes, not characters: 2 for one kanji, and 5 further down for an ASCII
    // letter and two pairs.
    ASSERT_TRUE(decodeAll(codec, Bytes{0x88, 0x9F}, 2, out));
    EXPECT_EQ(out, cp(0x4E9C));
    ASSERT_TRUE(decodeAll(codec, Bytes{0xB1}, 1, out));
    EXPECT_EQ(out, cp(0xFF71));
    ASSERT_TRUE(decodeAll(codec, Bytes{0x41, 0x87, 0x40, 0xFA, 0x40}, 5, out));
    EXPECT_EQ(out, "A" + cp(0x2460) + cp(0x2170));
    // A run of half-width katakana fits in the queried room.
    Bytes kana(50, 0xB1);
    // Half-width katakana grow the most, from one byte to three, against two to three for a kanji.
    // The guard checks in decodeAll show whether the query allowed for it.
    ASSERT_TRUE(decodeAll(codec, kana, 50, out));
    EXPECT_EQ(out.size(), 150u);
}

TEST(QrShiftJisCodec, RefusesWhatCodePage932Lacks) {
    QrShiftJisModeCodec codec;
    std::string out;
    // The list mixes single bytes that stand for nothing (0x80, 0xA0, 0xFF), a lead byte cut off
    // from its trail (0x88), a trail below 0x40 (0x81 0x3F) and pairs without a character.
    for (const Bytes& bad : {Bytes{0x85, 0x40}, Bytes{0x80}, Bytes{0xA0}, Bytes{0xFE, 0x40}, Bytes{0xFF},
                             Bytes{0x88}, Bytes{0xF0, 0x40}, Bytes{0xF9, 0xFC}, Bytes{0x81, 0x3F},
                             Bytes{0xFC, 0x51}})
        EXPECT_FALSE(decodeAll(codec, bad, uint32_t(bad.size()), out)) << int(bad[0]);
    char small[3];
    uint32_t size = 3;
    const uint8_t in[2] = {0x88, 0x9F};
    EXPECT_FALSE(codec.decode(in, 2, small, size));  // three bytes and a NUL do not fit in 3
}

TEST(QrShiftJisCodec, TableMatchesIconvCp932) {
    if (!testsupport::requireTool("iconv")) return;
    std::string in;
    std::vector<uint32_t> codes;
    for (uint32_t c = 0x8140; c <= 0xFC50; ++c) {
        // The table leaves out the codes from 0x84BF to 0x873F, so the second part uses another
        // offset: 0x84BE has index 0x37E and 0x8740 the next one, 0x37F. Codes in the gap get -1.
        int index = c <= 0x84BE ? int(c - 0x8140) : c >= 0x8740 ? int(c - 0x83C1) : -1;
        // A zero entry means no character. Such codes must stay out of the input, because a single
        // one that iconv refuses would fail the whole conversion.
        if (index < 0 || kQrShiftJisTable[index] == 0) continue;
        // Each code gets a line of its own, in step with this list, so output line i belongs to
        // codes[i].
        codes.push_back(c);
        in += char(c >> 8);
        in += char(c & 0xFF);
        in += '\n';
    }
    // Empty entries are skipped above, so without this floor a nearly empty table would pass with
    // little compared.
    ASSERT_GT(codes.size(), 7000u);
    std::string out;
    ASSERT_TRUE(qrtest::iconvConvert(in, "CP932", "UTF-8", out));
    std::istringstream lines(out);
    std::string line;
    size_t i = 0, differ = 0;
    while (std::getline(lines, line) && i < codes.size()) {
        const uint32_t c = codes[i];
        const int index = c <= 0x84BE ? int(c - 0x8140) : int(c - 0x83C1);
        if (line != cp(kQrShiftJisTable[index])) {
            ++differ;
            ADD_FAILURE() << std::hex << "Shift JIS " << c << " -> U+" << kQrShiftJisTable[index];
        }
        ++i;
    }
    // Catches output that ends early, which the loop alone would accept.
    EXPECT_EQ(i, codes.size());
    EXPECT_EQ(differ, 0u);
}

// --- GB 2312 ------------------------------------------------------------

TEST(QrGb2312Codec, DecodesPairs) {
    QrGb2312ModeCodec codec;
    std::string out;
    ASSERT_TRUE(decodeAll(codec, Bytes{0xB0, 0xA1}, 2, out));
    EXPECT_EQ(out, cp(0x554A));
    ASSERT_TRUE(decodeAll(codec, Bytes{0xA1, 0xAC}, 2, out));
    EXPECT_EQ(out, cp(0x2225));
    ASSERT_TRUE(decodeAll(codec, Bytes{}, 0, out));
    EXPECT_EQ(out, "");
    // The refusals cover a trail below 0xA1, a missing trail, a lead above 0xF7, an unassigned
    // pair and plain ASCII, which this codec does not pass through as the Shift JIS one does.
    for (const Bytes& bad : {Bytes{0xA1, 0xA0}, Bytes{0xB0}, Bytes{0xF8, 0xA1}, Bytes{0xA2, 0xA1}, Bytes{0x41, 0x41}})
        EXPECT_FALSE(decodeAll(codec, bad, uint32_t(bad.size()), out));
}

TEST(QrGb2312Codec, TableMatchesIconv) {
    if (!testsupport::requireTool("iconv")) return;
    std::string in;
    std::vector<uint32_t> codes;
    for (uint32_t c = 0xA1A1; c <= 0xF7FE; ++c) {
        // The index is the plain distance from 0xA1A1, with no gap taken out: 0xB0A1 sits at
        // 0xF00. 0xA1AC is left out because the codec gives U+2225 for it, as tested above, where
        // iconv gives U+2016.
        if (kQrGb2312Table[c - 0xA1A1] == 0 || c == 0xA1AC) continue;
        codes.push_back(c);
        in += char(c >> 8);
        in += char(c & 0xFF);
        in += '\n';
    }
    // The added one stands for the skipped 0xA1AC; 7445 is the number of characters in GB 2312.
    ASSERT_EQ(codes.size() + 1, 7445u);
    std::string out;
    ASSERT_TRUE(qrtest::iconvConvert(in, "GB2312", "UTF-8", out));
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line) && i < codes.size()) {
        EXPECT_EQ(line, cp(kQrGb2312Table[codes[i] - 0xA1A1])) << std::hex << codes[i];
        ++i;
    }
    EXPECT_EQ(i, codes.size());
}

// --- JIS X 0201 ---------------------------------------------------------

TEST(QrJisX0201Codec, EncodeStopsAtTheFirstUnmappedCharacter) {
    QrJisX0201ModeCodec codec;
    uint32_t size = 0;
    // The query counts all three characters and the NUL, although the encoder will stop before the
    // tilde.
    EXPECT_FALSE(codec.encode("A~B", nullptr, size));
    EXPECT_EQ(size, 4u);
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The tilde has no code in this set, as 0x7E is the overline. Stopping there still counts as
    // success, and the size drops to 2: the A and its NUL.
    EXPECT_TRUE(codec.encode("A~B", out, size));
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(size, 2u);
    // U+203E and half-width katakana map; the size counts characters.
    const std::string text = "a" + cp(0x203E) + cp(0xFF71) + cp(0xFF9F);
    EXPECT_FALSE(codec.encode(text.c_str(), nullptr, size));
    EXPECT_EQ(size, 5u);
    uint8_t k[5];
    EXPECT_TRUE(codec.encode(text.c_str(), k, size));
    // Katakana codes run parallel to Unicode: U+FF71 is 0x10 past U+FF61, so it becomes 0xA1 +
    // 0x10 = 0xB1. The ten UTF-8 bytes shrink to four codes and the NUL.
    EXPECT_EQ(Bytes(k, k + 5), (Bytes{'a', 0x7E, 0xB1, 0xDF, 0}));
    // A broken sequence fails; one byte of room holds only the NUL.
    size = 8;
    // These are the first two bytes of a three-byte character. Unlike an unmapped character, a cut
    // sequence makes the call fail.
    EXPECT_FALSE(codec.encode("\xEF\xBD", out, size));
    size = 1;
    EXPECT_TRUE(codec.encode("abc", out, size));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(size, 1u);
}

TEST(QrJisX0201Codec, Decode) {
    QrJisX0201ModeCodec codec;
    std::string out;
    ASSERT_TRUE(decodeAll(codec, Bytes{0x7E}, 1, out));
    EXPECT_EQ(out, cp(0x203E));
    ASSERT_TRUE(decodeAll(codec, Bytes{'A', 0xB1, 0x5C}, 3, out));
    // 0x5C comes out as a backslash, not as a yen sign, whereas 0x7E does become the overline
    // U+203E.
    EXPECT_EQ(out, "A" + cp(0xFF71) + "\\");
    // Both conversion tables keep 128 entries for the low codes and continue at a new base, 0xA0
    // here and U+FF60 in the next one, so 0xDF is at index 191 and U+FF61 at 129. The katakana
    // table starts from U+FF61 instead, which puts U+FF9F at 62.
    EXPECT_EQ(kJisX0201ToUnicode[128 + 0xDF - 0xA0], 0xFF9F);
    EXPECT_EQ(kUnicodeToJisX0201[128 + 0xFF61 - 0xFF60], 0xA1);
    EXPECT_EQ(kQrHalfWidthKatakana[62], 0xFF9F);
}

}  // namespace
