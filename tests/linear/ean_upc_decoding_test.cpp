#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "BarcodeSymbol.h"
#include "LinearEAN.h"
#include "linear_test_helpers.h"
#include "support/test_support.h"

using namespace lineartest;
using namespace EanTables;

namespace {

// Standard modulo-10 check digit: weight 3 on the digit next to it, then alternating.
char checkDigit(const std::string& digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 ? 1 : 3);
    return char('0' + (10 - sum % 10) % 10);
}

// The UPC-A number (11 digits, no check) of a UPC-E number system and six digits.
std::string upcEToUpcA(char ns, const std::string& d) {
    std::string m;
    switch (d[5]) {
        case '0': case '1': case '2': m = d.substr(0, 2) + d[5] + "0000" + d.substr(2, 3); break;
        case '3': m = d.substr(0, 3) + "00000" + d.substr(3, 2); break;
        case '4': m = d.substr(0, 4) + "00000" + d[4]; break;
        default: m = d.substr(0, 5) + "0000" + d[5]; break;
    }
    return std::string(1, ns) + m;
}

void pushDigit(std::vector<int>& runs, int d, bool g) {
    for (int k = 0; k < 4; ++k) runs.push_back(eanDigitWidths[d][g ? 3 - k : k]);
}

// Module runs of an EAN-13 (13 digits), EAN-8 (8) or UPC-E (ns, six digits,
// check: 8 characters, parity from the check digit) drawn by hand; `parity`
// overrides the left digits' G pattern.
std::vector<int> handRuns(uint32_t type, const std::string& s, int parity = -1) {
    std::vector<int> runs{1, 1, 1};
    if (type == kBarcodeUPCE) {
        int p = parity >= 0 ? parity : upcEParity[(s[0] - '0') * 10 + (s[7] - '0')];
        for (int i = 0; i < 6; ++i) pushDigit(runs, s[1 + i] - '0', p >> (5 - i) & 1);
        runs.insert(runs.end(), {1, 1, 1, 1, 1, 1});
        return runs;
    }
    const bool ean13 = s.size() == 13;
    const std::string digits = ean13 ? s.substr(1) : s;
    const int half = int(digits.size()) / 2;
    int p = parity >= 0 ? parity : ean13 ? ean13FirstDigitParity[s[0] - '0'] : 0;
    for (int i = 0; i < half; ++i) pushDigit(runs, digits[i] - '0', p >> (half - 1 - i) & 1);
    runs.insert(runs.end(), {1, 1, 1, 1, 1});
    for (int i = half; i < 2 * half; ++i) pushDigit(runs, digits[i] - '0', false);
    runs.insert(runs.end(), {1, 1, 1});
    return runs;
}

// Add-on runs after the main symbol: the gap, guard 1 1 2, digits with
// separators 1 1; pattern bits are 1 for L, first digit highest.
void appendAddOn(std::vector<int>& runs, const std::string& digits, int lPattern, int gap = 9) {
    runs.push_back(gap);
    runs.insert(runs.end(), {1, 1, 2});
    const int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        if (i) runs.insert(runs.end(), {1, 1});
        pushDigit(runs, digits[i] - '0', !(lPattern >> (n - 1 - i) & 1));
    }
}

struct Read {
    bool ok = false;
    std::string text;
    uint32_t type = 0;
    int32_t modules = 0;
    SymbolRange range;
};

Read decode(const std::vector<float>& w, bool addOns = false) {
    LinearEAN codec(addOns);
    DecodedText text;
    Read r;
    r.ok = codec.decodeWidths(w.data(), int32_t(w.size()), r.range, text);
    if (r.ok) r.text = textOf(text), r.type = text.type, r.modules = text.moduleCount;
    return r;
}

Read decodeRuns(const std::vector<int>& runs, bool addOns = false, int quiet = 12) {
    std::mt19937 rng(8);
    WidthOptions o;
    o.quietModules = quiet;
    return decode(widthsOf(runs, o, rng), addOns);
}

TEST(LinearEAN, TypesAndElementCounts) {
    LinearEAN codec;
    for (uint32_t t = 0; t < 12; ++t) EXPECT_EQ(codec.acceptsType(t), t >= 2 && t <= 5) << t;
    EXPECT_EQ(codec.symbolElementCount(8), 43);
    EXPECT_EQ(codec.symbolElementCount(9), 43);
    EXPECT_EQ(codec.symbolElementCount(13), 59);
    EXPECT_FALSE(codec.decodeAddOns);
    EXPECT_TRUE(LinearEAN(true).decodeAddOns);
}

TEST(LinearEAN, TablesAreConsistent) {
    for (int d = 0; d < 10; ++d) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) sum += eanDigitWidths[d][k];
        EXPECT_EQ(sum, 7);
        // The module rows spell the same L code: space, bar, space, bar.
        std::vector<int> runs;
        for (int k = 1; k <= 7;) {
            int j = k;
            while (j <= 7 && eanModuleBits[d][j] == eanModuleBits[d][k]) ++j;
            runs.push_back(j - k);
            k = j;
        }
        EXPECT_EQ(eanModuleBits[d][0], 7);
        EXPECT_EQ(eanModuleBits[d][1], 0);
        EXPECT_EQ(runs, std::vector<int>(eanDigitWidths[d], eanDigitWidths[d] + 4));
    }
    for (int k = 0; k < 10; ++k) EXPECT_EQ(upcEParity[k + 10], 63 - upcEParity[k]);
    EXPECT_EQ(upcEParity[0], 56);
    EXPECT_EQ(ean13FirstDigitParity[1], 11);
    EXPECT_EQ(eanFiveDigitParity[0], 7);
    const EanTypeInfo& e13 = eanTypeTable[kBarcodeEAN13];
    EXPECT_EQ(e13.elements, 3 + 4 * 12 + 5 + 3);
    EXPECT_EQ(eanTypeTable[kBarcodeEAN8].elements, 3 + 4 * 8 + 5 + 3);
    EXPECT_EQ(eanTypeTable[kBarcodeUPCE].elements, 3 + 4 * 6 + 6);
}

// zint's EAN-13, EAN-8, UPC-A and UPC-E of random numbers decode with their
// check digits (EAN-13 with leading 0 as UPC-A), as measured, rescaled, with
// ink spread, jittered, with clutter and from the other side.
TEST(LinearEAN, DecodesZintSymbols) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> ns(0, 1);
    for (int trial = 0; trial < 60; ++trial) {
        int symbology = 13;
        std::string data, expected;
        uint32_t type = 0;
        int32_t modules = 95;
        switch (trial % 4) {
            case 0:
                data = randomDigits(rng, 12);
                if (trial % 8 == 0) data[0] = '0';
                expected = data + checkDigit(data);
                type = kBarcodeEAN13;
                if (expected[0] == '0') expected = expected.substr(1), type = kBarcodeUPCA;
                break;
            case 1:
                data = randomDigits(rng, 7);
                expected = data + checkDigit(data);
                type = kBarcodeEAN8;
                modules = 67;
                break;
            case 2:
                symbology = 34;
                data = randomDigits(rng, 11);
                expected = data + checkDigit(data);
                type = kBarcodeUPCA;
                break;
            default: {
                symbology = 37;
                std::string six = randomDigits(rng, 6);
                data = std::string(1, char('0' + ns(rng))) + six;
                expected = data + checkDigit(upcEToUpcA(data[0], six));
                type = kBarcodeUPCE;
                modules = 51;
            }
        }
        std::vector<int> runs = zintRuns(symbology, data);
        ASSERT_FALSE(runs.empty()) << data;
        for (int variant = 0; variant < kConditions; ++variant) {
            std::vector<float> w = conditionWidths(runs, variant, trial % 3 == 0, rng);
            LinearEAN codec;
            DecodedText text;
            ASSERT_TRUE(decodeEitherWay(codec, w, text)) << data << " variant " << variant;
            EXPECT_EQ(textOf(text), expected) << data << " variant " << variant;
            EXPECT_EQ(text.type, type);
            EXPECT_EQ(text.moduleCount, modules);
        }
    }
}

// zint's add-ons (two and five digits) after every symbol type are appended
// after ':' and widen moduleCount by 27 or 55; without the flag they are ignored.
TEST(LinearEAN, DecodesZintAddOns) {
    if (!testsupport::requireTool("zint")) return;
    std::mt19937 rng(14);
    std::uniform_real_distribution<float> scale(1.5f, 5.0f);
    for (int trial = 0; trial < 40; ++trial) {
        const std::string addOn = randomDigits(rng, trial % 2 ? 5 : 2);
        int symbology = 13;
        std::string data, expected;
        int32_t modules = 95;
        switch (trial / 2 % 4) {
            case 0:
                data = randomDigits(rng, 12);
                data[0] = char('1' + trial % 9);
                expected = data + checkDigit(data);
                break;
            case 1:
                data = randomDigits(rng, 7);
                expected = data + checkDigit(data);
                modules = 67;
                break;
            case 2:
                symbology = 34;
                data = randomDigits(rng, 11);
                expected = data + checkDigit(data);
                break;
            default: {
                symbology = 37;
                std::string six = randomDigits(rng, 6);
                data = "0" + six;
                expected = data + checkDigit(upcEToUpcA('0', six));
                modules = 51;
            }
        }
        std::vector<int> runs = zintRuns(symbology, data + "+" + addOn);
        ASSERT_FALSE(runs.empty()) << data;
        const size_t mainElements = symbology == 37 ? 33 : modules == 67 ? 43 : 59;
        ASSERT_GT(runs.size(), mainElements);
        WidthOptions o;
        o.scale = scale(rng);
        o.jitter = trial % 3 == 0 ? 0.15f : 0.0f;
        // The UPC-E trailing quiet zone (here the add-on gap) must match the leading one.
        o.quietModules = runs[mainElements];
        std::vector<float> w = widthsOf(runs, o, rng);
        Read plain = decode(w, false);
        ASSERT_TRUE(plain.ok) << data;
        EXPECT_EQ(plain.text, expected);
        EXPECT_EQ(plain.modules, modules);
        Read with = decode(w, true);
        ASSERT_TRUE(with.ok) << data;
        EXPECT_EQ(with.text, expected + ":" + addOn) << data << "+" << addOn;
        EXPECT_EQ(with.modules, modules + (addOn.size() == 2 ? 27 : 55));
        EXPECT_EQ(with.range.symbolEnd, plain.range.symbolEnd);
    }
}

TEST(LinearEAN, EdgeCasesOfTheMainSymbol) {
    // All-L EAN-13: UPC-A with 12 digits.
    Read r = decodeRuns(handRuns(kBarcodeEAN13, "0036000291452"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "036000291452");
    EXPECT_EQ(r.type, kBarcodeUPCA);
    EXPECT_EQ(r.modules, 95);
    EXPECT_EQ(r.range.symbolStart, 1);
    EXPECT_EQ(r.range.symbolEnd, 60);
    r = decodeRuns(handRuns(kBarcodeEAN13, "4006381333931"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "4006381333931");
    EXPECT_EQ(r.type, kBarcodeEAN13);
    // A wrong check digit is refused.
    EXPECT_FALSE(decodeRuns(handRuns(kBarcodeEAN13, "4006381333932")).ok);
    // EAN-8 with a G digit on the left.
    EXPECT_TRUE(decodeRuns(handRuns(kBarcodeEAN8, "96385074")).ok);
    EXPECT_FALSE(decodeRuns(handRuns(kBarcodeEAN8, "96385074", 4)).ok);
    // UPC-E: number system, six digits, the check digit from the parity pattern.
    r = decodeRuns(handRuns(kBarcodeUPCE, "01234565"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "01234565");
    EXPECT_EQ(r.type, kBarcodeUPCE);
    EXPECT_EQ(r.modules, 51);
    EXPECT_EQ(r.range.symbolEnd, 34);
    EXPECT_FALSE(decodeRuns(handRuns(kBarcodeUPCE, "01234565", 0x3F)).ok);  // no such parity
}

// The UPC-E check digit implied by the parity pattern must be the one of the
// expanded UPC-A number: a misread digit under the same parity is refused.
TEST(LinearEAN, UpcECheckDigitIsVerified) {
    EXPECT_TRUE(decodeRuns(handRuns(kBarcodeUPCE, "04252614")).ok);
    // Same parity (check digit 4, number system 0), one digit changed.
    EXPECT_FALSE(decodeRuns(handRuns(kBarcodeUPCE, "04252714")).ok);
    EXPECT_FALSE(decodeRuns(handRuns(kBarcodeUPCE, "14252614")).ok);
    std::mt19937 rng(15);
    int accepted = 0;
    for (int trial = 0; trial < 200; ++trial) {
        std::string six = randomDigits(rng, 6);
        char ns = char('0' + trial % 2);
        char check = checkDigit(upcEToUpcA(ns, six));
        char wrong = char('0' + (check - '0' + 1 + trial % 9) % 10);
        accepted += decodeRuns(handRuns(kBarcodeUPCE, std::string(1, ns) + six + wrong)).ok;
        Read good = decodeRuns(handRuns(kBarcodeUPCE, std::string(1, ns) + six + check));
        ASSERT_TRUE(good.ok);
        EXPECT_EQ(good.text, std::string(1, ns) + six + check);
    }
    EXPECT_EQ(accepted, 0);
}

// A digit halfway between two patterns is tried with the later one first and
// then with the earlier: both readings that give a valid symbol are found.
TEST(LinearEAN, TiedDigitsAreResolvedByTheCheckDigit) {
    // L0 = 3 2 1 1 and L9 = 3 1 1 2; halfway 3 1.5 1 1.5 (in half modules 6 3 2 3).
    auto tiedRuns = [](const std::string& s, int at) {
        std::vector<int> runs = handRuns(kBarcodeEAN8, s);
        for (int& r : runs) r *= 2;
        const int first = at < 4 ? 3 + 4 * at : 3 + 16 + 5 + 4 * (at - 4);
        const int half[4] = {6, 3, 2, 3};
        for (int k = 0; k < 4; ++k) runs[size_t(first + k)] = half[k];
        return runs;
    };
    for (const std::string s : {"96385074", "06385074"}) {
        // Digit 0 of the number is 9 or 0; make it the halfway digit.
        std::string fixed = s;
        fixed[7] = checkDigit(fixed.substr(0, 7));
        Read r = decodeRuns(tiedRuns(fixed, 0), false, 24);
        ASSERT_TRUE(r.ok) << fixed;
        EXPECT_EQ(r.text, fixed);
    }
    // A right digit (R code) tied the same way.
    std::string right = "12340000";
    right[7] = checkDigit(right.substr(0, 7));
    Read r = decodeRuns(tiedRuns(right, 5), false, 24);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, right);
    right[5] = '9';
    right[7] = checkDigit(right.substr(0, 7));
    r = decodeRuns(tiedRuns(right, 5), false, 24);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, right);
}

TEST(LinearEAN, QuietZonesAndRunLength) {
    const std::vector<int> runs = handRuns(kBarcodeEAN13, "4006381333931");
    auto widths = [&](std::vector<float> lead, float trail) {
        for (int r : runs) lead.push_back(float(r));
        lead.push_back(trail);
        return lead;
    };
    // Q = 5 modules. One element before the symbol: 2.5 suffice.
    EXPECT_TRUE(decode(widths({2.5f}, 10)).ok);
    EXPECT_FALSE(decode(widths({2.4f}, 10)).ok);
    // 4 modules with a bar before it: together at least 6, with the space before at least 9.
    EXPECT_TRUE(decode(widths({3, 2, 4}, 10)).ok);
    EXPECT_FALSE(decode(widths({3, 1.9f, 4}, 10)).ok);
    EXPECT_FALSE(decode(widths({2.9f, 2, 4}, 10)).ok);
    // Exactly the symbol's elements and nothing after: not tried.
    std::vector<float> bare;
    for (int r : runs) bare.push_back(float(r));
    EXPECT_FALSE(decode(bare).ok);
    std::vector<float> oneMore = bare;
    oneMore.insert(oneMore.begin(), 10);
    EXPECT_FALSE(decode(oneMore).ok);  // 60 elements: no trailing quiet zone
    // EAN-8: below 3.5 always fails.
    const std::vector<int> e8 = handRuns(kBarcodeEAN8, "96385074");
    std::vector<float> w{3.4f};
    for (int r : e8) w.push_back(float(r));
    w.push_back(10);
    EXPECT_FALSE(decode(w).ok);
    w[0] = 3.5f;
    EXPECT_TRUE(decode(w).ok);
    // Bars more than twice as wide as spaces.
    std::mt19937 rng(9);
    WidthOptions o;
    o.barGrowth = 0.36f;  // guard bars 1.36, spaces 0.64
    EXPECT_FALSE(decode(widthsOf(runs, o, rng)).ok);
    o.barGrowth = 0.3f;
    EXPECT_TRUE(decode(widthsOf(runs, o, rng)).ok);
    EXPECT_FALSE(decode(std::vector<float>()).ok);
    LinearEAN codec;
    DecodedText text;
    SymbolRange state;
    EXPECT_FALSE(codec.decodeWidths(nullptr, 80, state, text));
}

// UPC-E has no centre guard after its digits: its trailing quiet zone must be
// about as wide as the leading one, or a full quiet zone of 5 modules for a
// symbol of number system 0. The left half of an EAN-13 (its first digit an L
// digit) looks like a UPC-E of number system 1.
TEST(LinearEAN, UpcETrailingQuietZone) {
    auto widths = [](const std::string& upcE, float lead, std::vector<float> trail) {
        std::vector<float> w{lead};
        for (int r : handRuns(kBarcodeUPCE, upcE)) w.push_back(float(r));
        w.insert(w.end(), trail.begin(), trail.end());
        return w;
    };
    EXPECT_EQ(decode(widths("01234565", 20, {18})).text, "01234565");
    EXPECT_EQ(decode(widths("01234565", 20, {18, 1, 1})).text, "01234565");
    // Unequal quiet zones: at least 5 modules, and only in number system 0.
    EXPECT_EQ(decode(widths("01234565", 20, {5})).text, "01234565");
    EXPECT_EQ(decode(widths("01234565", 20, {5, 1, 1})).text, "01234565");
    EXPECT_EQ(decode(widths("01234565", 40, {12, 1})).text, "01234565");
    EXPECT_FALSE(decode(widths("01234565", 20, {4.9f})).ok);
    // The left half of an EAN-13 cut in the widest space of its first right
    // digit (centre guard, a one-module bar, four modules of space).
    EXPECT_FALSE(decode(widths("01234565", 20, {4})).ok);
    const std::string six = "425261";
    const std::string system1 = "1" + six + checkDigit(upcEToUpcA('1', six));
    EXPECT_EQ(decode(widths(system1, 20, {18})).text, system1);
    EXPECT_FALSE(decode(widths(system1, 20, {10})).ok);
    EXPECT_FALSE(decode(widths(system1, 40, {12, 1})).ok);
    // An EAN-13 whose left half reads as that UPC-E of number system 1 (the
    // EAN-13 leading digit picks the same parity) and whose right half is
    // blurred into a few wide elements is no UPC-E either.
    std::vector<int> ean = handRuns(kBarcodeUPCE, system1);
    std::vector<float> blurred{30};
    for (size_t k = 0; k + 1 < ean.size(); ++k) blurred.push_back(float(ean[k]));
    blurred.insert(blurred.end(), {1, 16, 2, 8, 2, 9, 1, 1, 1, 30});
    EXPECT_FALSE(decode(blurred).ok);
}

TEST(LinearEAN, AddOnRules) {
    const std::string main = "4006381333931";
    auto with = [&](const std::string& addOn, int lPattern) {
        std::vector<int> runs = handRuns(kBarcodeEAN13, main);
        appendAddOn(runs, addOn, lPattern);
        return decodeRuns(runs, true);
    };
    // Two digits: value mod 4 picks LL, LG, GL, GG.
    Read r = with("12", 3);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, main + ":12");
    EXPECT_EQ(r.modules, 95 + 27);
    EXPECT_EQ(with("13", 2).text, main + ":13");
    EXPECT_EQ(with("13", 3).text, main);  // wrong parity: dropped, the symbol stays
    EXPECT_EQ(with("12", 2).text, main);
    // Five digits: 24539 has checksum (3*(2+5+9) + 9*(4+3)) % 10 = 1: G L G L L.
    r = with("24539", eanFiveDigitParity[1]);
    EXPECT_EQ(r.text, main + ":24539");
    EXPECT_EQ(r.modules, 95 + 55);
    EXPECT_EQ(r.text.size(), 19u);
    EXPECT_EQ(with("24539", eanFiveDigitParity[2]).text, main);
    // Three or four digits are no add-on.
    EXPECT_EQ(with("245", 7).text, main);
    EXPECT_EQ(with("2453", 15).text, main);
    // A five-digit add-on whose separator after the second digit is broken
    // (a space of two modules) gives no add-on: its first two digits are not
    // a two-digit add-on of their own, which ends in its quiet zone.
    std::vector<int> broken = handRuns(kBarcodeEAN13, main);
    const size_t m = broken.size();
    appendAddOn(broken, "12539", 0x1F);
    broken[m + 14] = 2;
    EXPECT_EQ(decodeRuns(broken, true).text, main);
    broken[m + 14] = 5;  // the quiet zone after two digits
    broken.resize(m + 15);
    EXPECT_EQ(decodeRuns(broken, true).text, main + ":12");
    // Only the quiet zone after the symbol.
    EXPECT_EQ(decodeRuns(handRuns(kBarcodeEAN13, main), true).text, main);
    // UPC-A with two digits: 12 + 1 + 2 characters.
    std::vector<int> upcA = handRuns(kBarcodeEAN13, "0036000291452");
    appendAddOn(upcA, "07", eanTwoDigitParity[7 % 4]);
    r = decodeRuns(upcA, true);
    EXPECT_EQ(r.text, "036000291452:07");
    EXPECT_EQ(r.modules, 122);
}

}  // namespace

// A symbol at the guard test's limits reads: one guard bar widened to just
// under 1.9 times the guard bars' mean, and quiet zones just over the least
// the guard test takes (2.5 such means for EAN-13, 3.5 for EAN-8 and UPC-E's
// leading zone; UPC-E's trailing zone down to 0.74 of its leading one), so no
// quicker test in front of the guard test may refuse it. A little narrower
// zone fails.
TEST(LinearEAN, SymbolsAtTheGuardTestsLimitsRead) {
    struct Case {
        uint32_t type;
        const char* text;
        int widened;  // the run index of the guard bar widened (negative: from the end)
        float bar, lead, trail, narrowLead;
    };
    // Guard bar means: (2.3 + 5) / 6 = 1.217 (EAN), (2.44 + 4) / 5 = 1.288 (UPC-E).
    const Case cases[] = {
        {kBarcodeEAN13, "4006381333931", -1, 2.3f, 3.05f, 3.05f, 3.0f},
        {kBarcodeEAN13, "4006381333931", 0, 2.3f, 3.05f, 3.05f, 3.0f},
        {kBarcodeEAN8, "96385074", -1, 2.3f, 4.27f, 4.27f, 4.2f},
        {kBarcodeEAN8, "96385074", 2, 2.3f, 4.27f, 4.27f, 4.2f},
        {kBarcodeUPCE, "01234565", -1, 2.44f, 4.52f, 4.52f, 4.45f},
        {kBarcodeUPCE, "01234565", -1, 2.44f, 4.52f, 3.35f, 4.45f},
        {kBarcodeUPCE, "01234565", 0, 2.44f, 4.52f, 3.35f, 4.45f},
    };
    for (const Case& c : cases) {
        std::vector<int> runs = handRuns(c.type, c.text);
        auto widths = [&](float lead) {
            std::vector<float> w{lead};
            for (int r : runs) w.push_back(float(r));
            w[size_t(c.widened >= 0 ? 1 + c.widened : int(w.size()) + c.widened)] = c.bar;
            w.push_back(c.trail);
            return w;
        };
        const Read r = decode(widths(c.lead));
        EXPECT_TRUE(r.ok) << c.text << " bar " << c.widened;
        EXPECT_EQ(r.text, c.text) << c.widened;
        EXPECT_FALSE(decode(widths(c.narrowLead)).ok) << c.text << " bar " << c.widened;
    }
}

namespace {

// The digit search one pattern at a time, in the form the matcher had before
// its distances were taken four at a time.
LinearEAN::DigitCode plainDigitMatch(const float* e, float scale, LinearEAN::ParityMasks* masks, float& best) {
    const auto diff = [](float a, float b) { return std::fabs(a - b); };
    // Widths 0 and 2 scaled, then made to sum to the seven modules of a digit.
    float y[4], total = 0.0f;
    for (int i = 0; i < 4; ++i) total += y[i] = i % 2 ? e[i] : scale * e[i];
    for (float& v : y) v = 7 * v / total;
    best = 7 * total;
    int bestIndex = 0, tie = 0;
    bool bestIsG = false, tieIsG = false;
    // Every pattern in turn, L first, then (with masks) G, read backwards.
    for (int k = 0; k < (masks ? 20 : 10); ++k) {
        const int p = k % 10;
        const bool g = k >= 10;
        const uint8_t* q = eanDigitWidths[p];
        float d = 0.0f;
        for (int i = 0; i < 4; ++i) d += diff(y[g ? 3 - i : i], q[i]);
        if (diff(d, best) < 0.000001f) {
            tie = p + 1, tieIsG = g;
            continue;
        }
        if (!(d < best)) continue;
        tie = 0, tieIsG = false;
        best = d, bestIndex = p, bestIsG = g;
    }
    if (masks) {
        masks->parity = masks->parity << 1 | (bestIsG ? 1u : 0u);
        masks->tieParity = masks->tieParity << 1 | (tie && tieIsG ? 1u : 0u);
    }
    return LinearEAN::DigitCode(bestIndex + 1 + 10 * tie);
}

}  // namespace

// Random widths, exact patterns (both parities) and widths halfway between
// two patterns (ties): code, distance and parity bits as the plain search's.
TEST(LinearEAN, DigitMatchIsThePlainSearchBitForBit) {
    std::mt19937 rng(45);
    std::uniform_real_distribution<float> width(0.3f, 6.0f), scale(0.6f, 1.6f);
    std::uniform_int_distribution<int> digit(0, 9);
    int ties = 0;
    for (int trial = 0; trial < 300000; ++trial) {
        float e[4];
        const int kind = trial % 3;
        const uint8_t* a = eanDigitWidths[digit(rng)];
        const uint8_t* b = eanDigitWidths[digit(rng)];
        const float m = width(rng);
        for (int i = 0; i < 4; ++i) {
            if (kind == 0) e[i] = width(rng);
            else if (kind == 1) e[i] = m * a[trial % 2 ? i : 3 - i];
            else e[i] = m * 0.5f * float(a[i] + b[i]);
        }
        const float s = kind == 0 ? scale(rng) : 1.0f;
        for (const bool withMasks : {false, true}) {
            LinearEAN::ParityMasks got{}, want{};
            got.parity = want.parity = uint32_t(trial);
            float bestGot = 0.0f, bestWant = 0.0f;
            const LinearEAN::DigitCode codeGot = LinearEAN::matchDigit(e, s, withMasks ? &got : nullptr, bestGot);
            const LinearEAN::DigitCode codeWant = plainDigitMatch(e, s, withMasks ? &want : nullptr, bestWant);
            ASSERT_EQ(codeGot, codeWant) << trial;
            ASSERT_EQ(std::memcmp(&bestGot, &bestWant, sizeof bestGot), 0) << trial;
            ASSERT_EQ(got.parity, want.parity) << trial;
            ASSERT_EQ(got.tieParity, want.tieParity) << trial;
            ties += codeWant > 10;
        }
    }
    EXPECT_GT(ties, 1000);
}
