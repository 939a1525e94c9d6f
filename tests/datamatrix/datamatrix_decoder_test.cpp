// The DataMatrix decoder against symbols of the independent generators
// dmtxwrite and zint in every ECC 200 size and encodation scheme, error
// correction up to the block capacity, result codes, and the encodation rules
// on hand-made codeword streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BarcodeSymbol.h"
#include "DataMatrixDecoder.h"
#include "DataMatrixSymbolAttributes.h"
#include "dm_test_helpers.h"
#include "math/captured_log.h"
#include "support/test_support.h"

using dmtest::Modules;
using testsupport::requireTool;

namespace {

std::vector<uint32_t> ecc200Indices() {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < kDataMatrixVersionCount; ++i)
        if (DataMatrixSymbolAttributes[i].kind == kDataMatrixEcc200) v.push_back(i);
    return v;
}

std::string sizeName(uint32_t index) {
    const DataMatrixSymbolAttribute& a = DataMatrixSymbolAttributes[index];
    return std::to_string(a.rows) + "x" + std::to_string(a.columns);
}

// Decodes a sampled symbol with the version index its size names.
int decodeModules(DataMatrixDecoder& dec, Modules& m) {
    const int index = dmtest::versionIndexFor(m.rows, m.cols);
    if (index < 0) return 1;
    qor::matrix<uint8_t> view = m.view();
    return decodeDataMatrix(dec, view, uint32_t(index));
}

}  // namespace

TEST(DataMatrixAttributes, RowsKeepTheirInvariants) {
    EXPECT_TRUE(isValidDataMatrixVersion(0));
    EXPECT_TRUE(isValidDataMatrixVersion(50));
    EXPECT_FALSE(isValidDataMatrixVersion(51));
    EXPECT_FALSE(isValidDataMatrixVersion(uint32_t(-1)));
    int ecc200 = 0, square200 = 0;
    for (uint32_t i = 0; i < kDataMatrixVersionCount; ++i) {
        const DataMatrixSymbolAttribute& a = DataMatrixSymbolAttributes[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.regions, a.regionsAcross * a.regionsDown);
        EXPECT_EQ(a.mappingColumns, a.columns - 2 * a.regionsAcross);
        EXPECT_EQ(a.mappingRows, a.rows - 2 * a.regionsDown);
        EXPECT_EQ(a.columns % a.regionsAcross, 0);
        EXPECT_EQ(a.rows % a.regionsDown, 0);
        if (a.kind == kDataMatrixEcc000) {
            EXPECT_EQ(a.columns % 2, 1);  // the older symbols have odd sides
            EXPECT_EQ(a.dataCodewords + a.eccCodewords, 0);
            continue;
        }
        ASSERT_EQ(a.kind, kDataMatrixEcc200);
        ++ecc200;
        if (a.rows == a.columns) ++square200;
        EXPECT_EQ(a.columns % 2, 0);
        // Every mapping module carries a codeword bit, but for the 2 x 2
        // corner of the sizes that hold no data there.
        const int bits = a.mappingColumns * a.mappingRows, cw = 8 * (a.dataCodewords + a.eccCodewords);
        EXPECT_TRUE(bits == cw || bits == cw + 4) << bits << " " << cw;
        EXPECT_EQ(a.eccCodewords % a.blocks, 0);
        // At most 255 codewords in a block (the field's limit).
        EXPECT_LE((a.dataCodewords + a.blocks - 1) / a.blocks + a.eccCodewords / a.blocks, 255);
        if (i + 1 < 45 && DataMatrixSymbolAttributes[i + 1].kind == kDataMatrixEcc200) {
            EXPECT_LT(a.dataCodewords, DataMatrixSymbolAttributes[i + 1].dataCodewords);
        }
    }
    EXPECT_EQ(ecc200, 30);
    EXPECT_EQ(square200, 24);
    EXPECT_EQ(DataMatrixSymbolAttributes[45].columns, 18);
    EXPECT_EQ(DataMatrixSymbolAttributes[45].rows, 8);
}

// dmtxwrite in every size with each scheme it can be told to use.
TEST(DataMatrixDecoder, ReadsDmtxwriteSymbolsOfEverySizeAndScheme) {
    if (!requireTool("dmtxwrite")) return;
    DataMatrixDecoder dec;
    int decoded = 0;
    for (uint32_t index : ecc200Indices()) {
        const DataMatrixSymbolAttribute& a = DataMatrixSymbolAttributes[index];
        for (char scheme : {'a', 'c', 't', 'x', 'e', '8'}) {
            SCOPED_TRACE(sizeName(index) + " scheme " + scheme);
            // As much text as the size takes in this scheme.
            const double perCodeword = scheme == 'a' ? 1.0 : scheme == '8' ? 1.0 : scheme == 'e' ? 1.3 : 1.45;
            int count = std::max(1, int(a.dataCodewords * perCodeword) - (scheme == '8' ? 3 : 1));
            Modules m;
            bool made = false;
            for (; count > 0 && !made; count = count * 9 / 10) {
                const std::string text = dmtest::schemeText(scheme, count, index * 7 + uint32_t(scheme));
                if (!dmtest::dmtxwriteSymbol(text, sizeName(index), scheme, m)) continue;
                made = true;
                ASSERT_EQ(m.rows, a.rows);
                ASSERT_EQ(m.cols, a.columns);
                ASSERT_EQ(decodeModules(dec, m), kDataMatrixOk);
                EXPECT_EQ(dec.type, kBarcodeDataMatrix);
                EXPECT_EQ(std::string(dec.text), text);
                ++decoded;
            }
            EXPECT_TRUE(made);
        }
    }
    EXPECT_EQ(decoded, 30 * 6);
}

// zint chooses its own mix of schemes; every size, including the 144 x 144
// symbol whose ten blocks have two lengths.
TEST(DataMatrixDecoder, ReadsZintSymbolsOfEverySize) {
    if (!requireTool("zint") || !requireTool("pngtopnm")) return;
    DataMatrixDecoder dec;
    const std::string fragments[] = {"Order 4711-B ", "0123456789012345", "lower case words ", "UPPER CASE TEXT ",
                                  "*>*>\r", "{mixed}~|^_ "};
    const std::vector<uint32_t> indices = ecc200Indices();
    for (size_t k = 0; k < indices.size(); ++k) {
        const uint32_t index = indices[k];
        const DataMatrixSymbolAttribute& a = DataMatrixSymbolAttributes[index];
        SCOPED_TRACE(sizeName(index));
        // zint numbers the squares 1..24, then the rectangles 25..30.
        const int vers = int(k) + 1;
        std::string text;
        for (int p = int(k); int(text.size()) < a.dataCodewords; ++p) text += fragments[p % 6];
        Modules m;
        bool made = false;
        while (!text.empty() && !made) {
            made = dmtest::zintSymbol("--vers=" + std::to_string(vers), text, m);
            if (!made) text.resize(text.size() * 9 / 10);
        }
        ASSERT_TRUE(made);
        ASSERT_EQ(m.rows, a.rows);
        ASSERT_EQ(m.cols, a.columns);
        ASSERT_EQ(decodeModules(dec, m), kDataMatrixOk);
        EXPECT_EQ(std::string(dec.text), text);
    }
}

// FNC1, macros, structured append, ECI and binary data as zint writes them.
TEST(DataMatrixDecoder, ReadsZintFeatures) {
    if (!requireTool("zint") || !requireTool("pngtopnm")) return;
    struct Case {
        const char* options;
        std::string input;
        std::string expected;
        uint32_t eci;
    };
    std::string binary;
    for (int b = 1; b < 256; ++b) binary += char(b);
    const std::string macro05 = std::string("[)>\x1e" "05\x1d") + "ABC123" + "\x1e\x04";
    const std::string macro06 = std::string("[)>\x1e" "06\x1d") + "PART 42" + "\x1e\x04";
    const Case cases[] = {
        {"--gs1", "[01]09501101530003[17]140704[10]AB-123", "FNC1 0109501101530003171407041" "0AB-123",
         DataMatrixDecoder::kNoEci},
        {"--gs1", "[10]ABC[21]XYZ", "FNC1 10ABC FNC1 21XYZ", DataMatrixDecoder::kNoEci},
        {"", macro05, "05M ABC123", DataMatrixDecoder::kNoEci},
        {"", macro06, "06M PART 42", DataMatrixDecoder::kNoEci},
        {"--structapp=2,3,004007", "PART TWO OF THREE", "PART TWO OF THREE", DataMatrixDecoder::kNoEci},
        {"--eci=3", "caf\xc3\xa9 cr\xc3\xa8me", "caf\xc3\xa9 cr\xc3\xa8me", 3},  // Latin-1 in the symbol
        {"--eci=26", "\xe2\x82\xac 12,50", "\xe2\x82\xac 12,50", 26},
        {"--eci=20", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", 20},
        {"--eci=899", "ECI 899", "ECI 899", 899},
        {"--binary", binary, binary, DataMatrixDecoder::kNoEci},
        // EDIFACT runs that unlatch after each of the four values of a group.
        {"", "A.B/C-D.E/F-G.H/I-J.K/L-M.N/O-P.Q/abcdefgh", "A.B/C-D.E/F-G.H/I-J.K/L-M.N/O-P.Q/abcdefgh",
         DataMatrixDecoder::kNoEci},
        {"", "A.B/C-D.E/F-G.H/I-J.K/L-M.N/O-P.Q/Rabcdefgh", "A.B/C-D.E/F-G.H/I-J.K/L-M.N/O-P.Q/Rabcdefgh",
         DataMatrixDecoder::kNoEci},
        {"", "A.B/C-D.E/F-G.H/I-J.K/L-M.N/O-P.Q/R.abcdefgh", "A.B/C-D.E/F-G.H/I-J.K/L-M.N/O-P.Q/R.abcdefgh",
         DataMatrixDecoder::kNoEci},
        {"", "A.B/C-D.E/F-G.H/I-J.K/L-M.N/O-P.Q/R.Sabcdefgh", "A.B/C-D.E/F-G.H/I-J.K/L-M.N/O-P.Q/R.Sabcdefgh",
         DataMatrixDecoder::kNoEci},
        {"--fast", "FAST ENCODATION 0123456789 abc", "FAST ENCODATION 0123456789 abc", DataMatrixDecoder::kNoEci},
    };
    DataMatrixDecoder dec;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.input);
        Modules m;
        ASSERT_TRUE(dmtest::zintSymbol(c.options, c.input, m));
        mathtest::CapturedLog log;
        ASSERT_EQ(decodeModules(dec, m), kDataMatrixOk);
        EXPECT_EQ(std::string(dec.text), c.expected);
        EXPECT_EQ(dec.eci, c.eci);
        if (std::string(c.options).find("structapp") != std::string::npos) {
            EXPECT_TRUE(log.contains("INFO", "structured append 1 of 3,  file: 1031"));
        }
    }
}

// Corrupts codewords through their modules: every block's capacity is
// corrected; one codeword more in one block fails with -2. eccRestarts: the
// error-correction codewords start again at block 0 (as dmtxwrite lays out
// 144 x 144) instead of running on from the data codewords' round.
void checkCapacity(Modules clean, uint32_t index, const std::string& text, bool eccRestarts, std::mt19937& rng) {
    DataMatrixDecoder dec;
    const DataMatrixSymbolAttribute& a = DataMatrixSymbolAttributes[index];
    // One module of each codeword: flip modules one at a time and see which
    // codeword they change.
    dec.versionIndex = uint8_t(index);
    const int total = a.dataCodewords + a.eccCodewords;
    std::vector<uint8_t> base(total), probe(total);
    qor::matrix<uint8_t> view = clean.view();
    ASSERT_TRUE(readPlacementCodewords(dec, view, base.data()));
    std::map<int, std::pair<int, int>> moduleOf;  // codeword -> (row, column)
    for (int r = 0; r < a.rows && int(moduleOf.size()) < total; ++r)
        for (int c = 0; c < a.columns; ++c) {
            clean.at(r, c) ^= 255;
            ASSERT_TRUE(readPlacementCodewords(dec, view, probe.data()));
            clean.at(r, c) ^= 255;
            for (int i = 0; i < total; ++i)
                if (probe[i] != base[i]) moduleOf.emplace(i, std::make_pair(r, c));
        }
    ASSERT_EQ(int(moduleOf.size()), total);
    // Codeword i of the symbol's sequence (data, then error correction) is in
    // block i mod B, or, restarting, error-correction codeword j in j mod B.
    const int B = a.blocks, t = a.eccCodewords / (2 * B);
    std::vector<std::vector<int>> ofBlock(B);
    for (int i = 0; i < total; ++i)
        ofBlock[(eccRestarts && i >= a.dataCodewords ? i - a.dataCodewords : i) % B].push_back(i);
    for (int extra = 0; extra <= 1; ++extra) {
        Modules bad = clean;
        for (int b = 0; b < B; ++b) {
            std::vector<int> cw = ofBlock[b];
            std::shuffle(cw.begin(), cw.end(), rng);
            const int errors = t + (extra && b == B - 1 ? 1 : 0);
            for (int e = 0; e < errors; ++e) {
                const auto pos = moduleOf[cw[e]];
                bad.at(pos.first, pos.second) ^= 255;
            }
        }
        const int r = decodeModules(dec, bad);
        if (!extra) {
            ASSERT_EQ(r, kDataMatrixOk);
            EXPECT_EQ(std::string(dec.text), text);
        } else {
            EXPECT_EQ(r, kDataMatrixReedSolomonFailed);
        }
    }
}

TEST(DataMatrixDecoder, CorrectsUpToTheBlockCapacity) {
    if (!requireTool("zint") || !requireTool("pngtopnm")) return;
    const std::vector<uint32_t> indices = ecc200Indices();
    std::mt19937 rng(24);
    for (size_t k = 0; k < indices.size(); ++k) {
        const uint32_t index = indices[k];
        SCOPED_TRACE(sizeName(index));
        const std::string text = dmtest::schemeText('a', DataMatrixSymbolAttributes[index].dataCodewords / 2, uint32_t(k));
        Modules clean;
        ASSERT_TRUE(dmtest::zintSymbol("--vers=" + std::to_string(k + 1), text, clean));
        checkCapacity(clean, index, text, false, rng);
    }
}

// The 144 x 144 layout that restarts the error-correction round (dmtxwrite's)
// is corrected as well, in both of its calls.
TEST(DataMatrixDecoder, CorrectsTheRestartedLayoutOfTheLargestSize) {
    if (!requireTool("dmtxwrite")) return;
    std::mt19937 rng(25);
    const std::string text = dmtest::schemeText('a', 700, 3);
    Modules clean;
    ASSERT_TRUE(dmtest::dmtxwriteSymbol(text, "144x144", 'a', clean));
    checkCapacity(clean, 44, text, true, rng);
}

TEST(DataMatrixDecoder, RefusesBadMatricesAndSizes) {
    DataMatrixDecoder dec;
    std::vector<uint8_t> cells(144 * 144, 255);
    struct Case {
        int rows, cols;
        uint32_t index;
        int expected;
    };
    const Case cases[] = {
        {9, 9, 0, kDataMatrixBadMatrix},          // 81 cells, before any table check
        {145, 144, 44, kDataMatrixBadMatrix},     // more than 20,736 cells
        {10, 10, 3, kDataMatrixBadVersion},       // the index of 12 x 12
        {11, 11, 2, kDataMatrixBadVersion},       // an ECC 000-140 size
        {10, 10, 51, kDataMatrixBadVersion},
        {10, 10, uint32_t(-1), kDataMatrixBadVersion},
        {18, 8, 45, kDataMatrixBadVersion},       // 8 x 18 needs 8 rows of 18 columns
        {10, 10, 1, kDataMatrixBadData},  // all light: zero codewords pass the correction, 0 is illegal
    };
    std::vector<uint8_t> big(145 * 144, 255);
    std::vector<uint8_t> dark(100, 0);
    qor::matrix<uint8_t> darkView(10, 10, dark.data());
    EXPECT_EQ(decodeDataMatrix(dec, darkView, 1), kDataMatrixReedSolomonFailed);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " index " + std::to_string(c.index));
        qor::matrix<uint8_t> view(c.rows, c.cols, big.data());
        std::strcpy(dec.text, "old");
        dec.type = 10;
        EXPECT_EQ(decodeDataMatrix(dec, view, c.index), c.expected);
        EXPECT_EQ(dec.type, 0u);
        EXPECT_STREQ(dec.text, "");
    }
    qor::matrix<uint8_t> empty;
    EXPECT_EQ(decodeDataMatrix(dec, empty, 1), kDataMatrixBadMatrix);
    qor::matrix<uint8_t> none(10, 10, static_cast<uint8_t*>(nullptr));
    EXPECT_EQ(decodeDataMatrix(dec, none, 1), kDataMatrixBadMatrix);
    // The placement reader checks its own arguments.
    dec.versionIndex = 255;
    qor::matrix<uint8_t> ten(10, 10, cells.data());
    uint8_t out[8];
    EXPECT_FALSE(readPlacementCodewords(dec, ten, out));
    dec.versionIndex = 3;  // 12 x 12 on a 10 x 10 matrix
    EXPECT_FALSE(readPlacementCodewords(dec, ten, out));
    dec.versionIndex = 1;
    EXPECT_TRUE(readPlacementCodewords(dec, ten, out));
    EXPECT_FALSE(readPlacementCodewords(dec, ten, nullptr));
    EXPECT_FALSE(correctCodewordBlocks(dec, nullptr, out));
}

// A rectangle read in a strided view (every other column of a wider buffer).
TEST(DataMatrixDecoder, ReadsAStridedRectangle) {
    if (!requireTool("dmtxwrite")) return;
    Modules m;
    ASSERT_TRUE(dmtest::dmtxwriteSymbol("RECT", "8x18", 'a', m));
    ASSERT_EQ(m.rows, 8);
    ASSERT_EQ(m.cols, 18);
    std::vector<uint8_t> wide(8 * 36, 7);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 18; ++c) wide[size_t(r) * 36 + 2 * c] = m.at(r, c);
    qor::matrix<uint8_t> view(8, 18, wide.data(), 36, 2);
    DataMatrixDecoder dec;
    ASSERT_EQ(decodeDataMatrix(dec, view, 45), kDataMatrixOk);
    EXPECT_STREQ(dec.text, "RECT");
}

// ---------------------------------------------------------------------------
// Encodation rules on hand-made data codewords

namespace {

// C40/Text/X12 pair of the three values.
std::vector<int> pairOf(int a, int b, int c) {
    const int v = 1600 * a + 40 * b + c + 1;
    return {v / 256, v % 256};
}

// EDIFACT codewords of up to four 6-bit values, cut to the codewords they fill.
std::vector<int> edifactOf(std::vector<int> values) {
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; ++k) bits = bits << 6 | uint32_t(k < values.size() ? values[k] : 0);
    const size_t used = (6 * values.size() + 7) / 8;
    std::vector<int> out = {int(bits >> 16 & 255), int(bits >> 8 & 255), int(bits & 255)};
    out.resize(used);
    return out;
}

// Base 256 randomising of a value at 1-based codeword position p.
int randomised(int value, int p) { return (value + (149 * p) % 255 + 1) % 256; }

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct MessageCase {
    const char* name;
    uint32_t index;  // size whose data codeword count applies
    std::vector<int> codewords;  // padded with 129 to the size's count
    int result;
    std::string text;
    std::string log = "";  // "LEVEL:text" expected among the log lines
};

}  // namespace

TEST(DataMatrixMessage, FollowsTheEncodationRules) {
    const MessageCase cases[] = {
        {"digit pairs", 1, {142, 52}, 0, "123"},
        {"pad ends the message", 3, {66, 129, 67, 68}, 0, "A"},
        {"FNC1 first", 1, {232, 66}, 0, "FNC1 A"},
        {"FNC1 later", 1, {66, 232, 67}, 0, "A FNC1 B"},
        {"upper shift", 1, {235, 66}, 0, "\xc1"},
        {"upper shift at the end", 1, {66, 67, 235}, -7, "AB"},
        {"codeword 0", 1, {66, 0}, -7, "", "ERROR:Illegal codewords in ASCII mode."},
        {"codeword 242", 1, {66, 242}, -7, ""},
        {"ignored 234", 1, {234, 66}, 0, "A"},
        // A zero byte would end the text early: it is dropped, the rest kept.
        {"ASCII zero byte", 1, {66, 1, 67}, 0, "AB"},
        {"C40 zero control", 3, concat({{66, 230}, pairOf(0, 0, 14)}), 0, "AA"},
        {"macro 05", 1, {236, 66}, 0, "05M A"},
        {"macro 06", 1, {237, 66}, 0, "06M A"},
        {"macro later", 1, {66, 236}, -7, "A"},
        {"structured append", 3, {233, 0x1F, 1, 2, 66}, 0, "A", "INFO:structured append 1 of 2,  file: 258"},
        {"structured append cut off", 3, {66, 67, 233, 1, 2}, -7, "AB"},
        {"C40 values", 3, concat({{230}, pairOf(14, 4, 3), pairOf(39, 13, 3)}), 0, "A0 Z9 "},
        {"C40 shift 2 FNC1", 1, concat({{230}, pairOf(1, 27, 3)}), 0, "FNC1  "},
        {"C40 shift 1 and 3", 3, concat({{230}, pairOf(0, 9, 2), pairOf(1, 14, 3)}), 0, "\taA "},
        {"C40 shift 3 braces", 3, concat({{230}, pairOf(2, 27, 2), pairOf(0, 3, 3)}), 0, "{`  "},
        {"C40 shift 1 value 32", 3, concat({{66, 230}, pairOf(0, 32, 3)}), -7, "", "ERROR:Illegal codewords in TEXT/C40 mode."},
        {"C40 upper shift", 3, concat({{230}, pairOf(1, 30, 14), {254, 66}}), 0, "\xc1" "A"},
        {"C40 shift across pairs", 5, concat({{230}, pairOf(3, 3, 1), pairOf(0, 3, 3), {254, 66}}), 0, "  !  A"},
        {"C40 last codeword", 1, {66, 230, 67}, 0, "AB"},
        {"Text values", 3, concat({{239}, pairOf(14, 3, 4), pairOf(2, 1, 39)}), 0, "a 0Az"},
        {"X12 values", 3, concat({{238}, pairOf(0, 1, 2), pairOf(14, 3, 13)}), 0, "\r*>A 9"},
        {"EDIFACT", 3, concat({{240}, edifactOf({1, 2, 32, 63}), {0}}), 0, "AB ?"},
        {"EDIFACT two left as ASCII", 1, {240, 66, 67}, 0, "AB"},
        {"EDIFACT unlatch at the first value", 3, concat({{240}, edifactOf({31}), {66, 67, 68}}), 0, "ABC"},
        {"EDIFACT unlatch at the second value", 3, concat({{240}, edifactOf({1, 31}), {66, 67}}), 0, "AAB"},
        {"EDIFACT unlatch at the third value", 3, concat({{240}, edifactOf({1, 2, 31}), {66}}), 0, "ABA"},
        {"EDIFACT unlatch at the fourth value", 3, concat({{240}, edifactOf({1, 2, 3, 31}), {66}}), 0, "ABCA"},
        {"Base 256 to the end, zero bytes dropped", 1, {231, randomised(0, 2), randomised(65, 3)}, 0, "A"},
        {"Base 256 length", 3, {231, randomised(2, 2), randomised(65, 3), randomised(0x80, 4), 67}, 0, "A\x80" "B"},
        {"Base 256 longer than the data", 1, {231, randomised(9, 2), randomised(70, 3)}, 0, "F"},
        {"Base 256 last", 1, {66, 67, 231}, 0, "AB"},
        {"ECI designator is no text", 1, {241, 27, 66}, 0, "A"},
        {"ECI 0", 1, {241, 1, 66}, 0, "A"},
        {"ECI 3 reads Latin-1", 3, {241, 4, 235, 0xE9 - 127, 66}, 0, "\xc3\xa9" "A"},
        {"ECI 26 keeps the bytes", 5, {241, 27, 235, 0xC3 - 127, 235, 0xA9 - 127}, 0, "\xc3\xa9"},
        {"no ECI keeps the bytes", 1, {235, 0xE9 - 127}, 0, "\xe9"},
        {"ECI of two codewords cut off", 1, {66, 241, 130}, -7, "A"},
        {"ECI of three codewords cut off", 3, {66, 67, 241, 192, 1}, -7, "AB"},
        {"ECI at the end", 1, {66, 67, 241}, -7, "AB"},
    };
    DataMatrixDecoder dec;
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int count = DataMatrixSymbolAttributes[c.index].dataCodewords;
        ASSERT_LE(int(c.codewords.size()), count);
        std::vector<uint8_t> data(count, 129);
        for (size_t i = 0; i < c.codewords.size(); ++i) data[i] = uint8_t(c.codewords[i]);
        dec.versionIndex = uint8_t(c.index);
        mathtest::CapturedLog log;
        EXPECT_EQ(dec.dataToMessage(data.data()), c.result);
        EXPECT_EQ(std::string(dec.text), c.text);
        if (!c.log.empty()) {
            EXPECT_TRUE(log.contains(c.log.substr(0, c.log.find(':')), c.log.substr(c.log.find(':') + 1)));
        }
    }
}

TEST(DataMatrixMessage, DesignatorNumbersOfOneToThreeCodewords) {
    struct Case {
        std::vector<int> designator;
        uint32_t eci;
    };
    const Case cases[] = {
        {{1}, 0}, {{127}, 126}, {{128, 1}, 127}, {{191, 254}, 16382}, {{192, 1, 1}, 16383}, {{207, 63, 129}, 999999},
    };
    DataMatrixDecoder dec;
    dec.versionIndex = 3;  // five data codewords
    for (const Case& c : cases) {
        std::vector<uint8_t> data(5, 129);
        data[0] = 241;
        for (size_t k = 0; k < c.designator.size(); ++k) data[1 + k] = uint8_t(c.designator[k]);
        data[1 + c.designator.size()] = 66;
        ASSERT_EQ(dec.dataToMessage(data.data()), 0) << c.eci;
        EXPECT_EQ(dec.eci, c.eci);
        EXPECT_STREQ(dec.text, "A");
    }
}

TEST(DataMatrixMessage, LongBase256Field) {
    // 64 x 64 holds 280 data codewords: a field of 260 bytes needs two length codewords.
    DataMatrixDecoder dec;
    dec.versionIndex = 36;
    std::vector<uint8_t> data(280, 129);
    data[0] = 231;
    data[1] = uint8_t(randomised(250, 2));
    data[2] = uint8_t(randomised(10, 3));
    std::string expected;
    for (int k = 0; k < 260; ++k) {
        const int value = 1 + (k * 37) % 255;
        data[3 + k] = uint8_t(randomised(value, 4 + k));
        expected += char(value);
    }
    data[263] = 66;
    ASSERT_EQ(dec.dataToMessage(data.data()), 0);
    EXPECT_EQ(std::string(dec.text), expected + "A");
}

// The text holds 3,130 bytes: longer messages give -7 and nothing is written
// past the buffer.
TEST(DataMatrixMessage, TextLimitGivesBadDataWithoutOverflow) {
    DataMatrixDecoder dec;
    dec.versionIndex = 44;  // 1,558 data codewords
    std::vector<uint8_t> fnc1(1558, 232);
    mathtest::CapturedLog log;
    EXPECT_EQ(dec.dataToMessage(fnc1.data()), kDataMatrixBadData);
    EXPECT_LE(std::strlen(dec.text), size_t(DataMatrixDecoder::kMaxTextLength));
    EXPECT_TRUE(log.contains("ERROR", "Decoded text longer than 3130 bytes"));
    // Digit pairs fill 3,116 bytes and fit.
    std::vector<uint8_t> digits(1558, 130 + 42);
    EXPECT_EQ(dec.dataToMessage(digits.data()), 0);
    EXPECT_EQ(std::strlen(dec.text), 3116u);
    // Latin-1 text that grows past the limit as UTF-8.
    std::vector<uint8_t> latin(1558, 129);
    latin[0] = 241;
    latin[1] = 4;
    for (int i = 2; i + 1 < 1558; i += 2) {
        latin[i] = 235;
        latin[i + 1] = 0xE9 - 127;
    }
    std::vector<uint8_t> more = latin;
    EXPECT_EQ(dec.dataToMessage(latin.data()), 0);  // 778 characters, 1,556 bytes
    EXPECT_EQ(std::strlen(dec.text), 1556u);
    // Three-byte characters (Shift JIS katakana in a Base 256 field) pass the limit.
    more[1] = 21;
    more[2] = 231;
    more[3] = uint8_t(randomised(0, 4));
    for (int i = 4; i < 1558; ++i) more[i] = uint8_t(randomised(0xB1, i + 1));
    EXPECT_EQ(dec.dataToMessage(more.data()), kDataMatrixBadData);
    EXPECT_LE(std::strlen(dec.text), size_t(DataMatrixDecoder::kMaxTextLength));
}

// Garbage codewords and modules give a result code, never a crash or a text
// past its buffer.
TEST(DataMatrixMessage, GarbageGivesResultCodes) {
    std::mt19937 rng(26);
    DataMatrixDecoder dec;
    const std::vector<uint32_t> indices = ecc200Indices();
    for (int round = 0; round < 3000; ++round) {
        const uint32_t index = indices[rng() % indices.size()];
        const DataMatrixSymbolAttribute& a = DataMatrixSymbolAttributes[index];
        std::vector<uint8_t> data(a.dataCodewords);
        // Mostly scheme latches and their values, to reach every scheme.
        for (uint8_t& c : data) c = uint8_t(rng() % 4 == 0 ? 229 + rng() % 13 : rng() % 256);
        dec.versionIndex = uint8_t(index);
        const int r = dec.dataToMessage(data.data());
        ASSERT_TRUE(r == 0 || r == kDataMatrixBadData) << r;
        ASSERT_LE(std::strlen(dec.text), size_t(DataMatrixDecoder::kMaxTextLength));
    }
    for (int round = 0; round < 200; ++round) {
        const uint32_t index = indices[rng() % indices.size()];
        const DataMatrixSymbolAttribute& a = DataMatrixSymbolAttributes[index];
        std::vector<uint8_t> cells(size_t(a.rows) * a.columns);
        for (uint8_t& c : cells) c = uint8_t(rng() & 1 ? 255 : 0);
        qor::matrix<uint8_t> view(a.rows, a.columns, cells.data());
        const int r = decodeDataMatrix(dec, view, index);
        ASSERT_TRUE(r == 0 || r == kDataMatrixReedSolomonFailed || r == kDataMatrixBadData) << r;
    }
}
