// Module columns of single EAN/UPC elements and the EAN-13 leading digit from
// the parity of the left digits, against the code tables of ISO/IEC 15420
// (written out in the test helpers).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EanTemplates.h"
#include "ean_profile_synth.h"

namespace {

using eanprofile::kLeadingParity;
using eanprofile::kSetA;
using eanprofile::kSetB;
using eanprofile::kSetC;

// The column as a text of 0 (dark) and 1 (light).
std::string columnText(const qor::matrix<uint8_t>& m) {
    std::string s;
    for (int32_t j = 0; j < m.rows; ++j) s += char('0' + m.data[j * m.cols]);
    return s;
}

// Light/dark text of a dark-module pattern.
std::string lightOf(const std::string& dark) {
    std::string s = dark;
    for (char& c : s) c = c == '1' ? '0' : '1';
    return s;
}

std::string call(uint8_t kind, uint8_t digit, uint8_t margin, uint16_t range[2]) {
    qor::matrix<uint8_t> m(1, 1);
    EXPECT_TRUE(eanDigitTemplates(kind, digit, margin, m, range)) << int(kind) << " " << int(digit);
    return columnText(m);
}

TEST(EanDigitTemplates, ExamplesOfTheZeroDigit) {
    uint16_t range[2];
    EXPECT_EQ(call(kEanElementL, 0, 1, range), "011100101");
    EXPECT_EQ(range[0], 1);
    EXPECT_EQ(range[1], 8);
    EXPECT_EQ(call(kEanElementG, 0, 1, range), "010110001");
    EXPECT_EQ(call(kEanElementR, 0, 1, range), "100011010");
    EXPECT_EQ(range[0], 1);
    EXPECT_EQ(range[1], 8);
}

// Every digit of the three sets at every margin: the element's modules
// between margins of the colour opposite to its neighbouring module.
TEST(EanDigitTemplates, DigitsOfTheThreeSetsAtEveryMargin) {
    const uint8_t kinds[3] = {kEanElementL, kEanElementG, kEanElementR};
    const char* const* sets[3] = {kSetA, kSetB, kSetC};
    for (int k = 0; k < 3; ++k)
        for (uint8_t d = 0; d < 10; ++d)
            for (uint8_t margin = 0; margin <= 6; ++margin) {
                const std::string element = lightOf(sets[k][d]);
                const std::string before(margin, element.front() == '1' ? '0' : '1');
                const std::string after(margin, element.back() == '1' ? '0' : '1');
                uint16_t range[2];
                EXPECT_EQ(call(kinds[k], d, margin, range), before + element + after)
                    << "kind " << k << " digit " << int(d) << " margin " << int(margin);
                EXPECT_EQ(range[0], margin);
                EXPECT_EQ(range[1], margin + 7);
            }
}

TEST(EanDigitTemplates, Guards) {
    uint16_t range[2];
    // Start guard: quiet zone, bar space bar, the light first module of the first digit.
    EXPECT_EQ(call(kEanElementStartGuard, 7, 1, range), "1111110101");
    EXPECT_EQ(range[0], 6);
    EXPECT_EQ(range[1], 9);
    EXPECT_EQ(call(kEanElementStartGuard, 0, 200, range), "1111110101");  // any margin but 0
    EXPECT_EQ(call(kEanElementStartGuard, 0, 0, range), "010");
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[1], 3);
    // End guard: the light last module of the last digit, bar space bar, quiet zone.
    EXPECT_EQ(call(kEanElementEndGuard, 0, 1, range), "101011111");
    EXPECT_EQ(range[0], 1);
    EXPECT_EQ(range[1], 4);
    EXPECT_EQ(call(kEanElementEndGuard, 0, 0, range), "010");
    EXPECT_EQ(range[1], 3);
    // Centre guard: space bar space bar space, dark margins (the digits' outer bars).
    EXPECT_EQ(call(kEanElementCentreGuard, 0, 0, range), "10101");
    EXPECT_EQ(call(kEanElementCentreGuard, 0, 1, range), "0101010");
    EXPECT_EQ(call(kEanElementCentreGuard, 9, 6, range), "00000010101000000");
    EXPECT_EQ(range[0], 6);
    EXPECT_EQ(range[1], 11);
    // The normal guard as digit 10 of the L and G kinds (G takes the dark
    // modules as its light ones, so its guard comes out inverted).
    EXPECT_EQ(call(kEanElementL, 10, 1, range), "10101");
    EXPECT_EQ(range[1], 4);
    EXPECT_EQ(call(kEanElementG, 10, 0, range), "101");
}

TEST(EanDigitTemplates, RefusedArgumentsLeaveTheMatrixAlone) {
    const struct {
        uint8_t kind, digit, margin;
    } refused[] = {{kEanElementL, 11, 1},  {kEanElementG, 11, 1},          {kEanElementR, 10, 1},
                   {kEanElementR, 255, 0}, {kEanElementL, 0, 7},           {kEanElementR, 3, 255},
                   {kEanElementCentreGuard, 0, 7}};
    for (const auto& c : refused) {
        qor::matrix<uint8_t> m(3, 1);
        m.data[0] = 7, m.data[1] = 8, m.data[2] = 9;
        uint16_t range[2] = {77, 88};
        EXPECT_FALSE(eanDigitTemplates(c.kind, c.digit, c.margin, m, range))
            << int(c.kind) << " " << int(c.digit) << " " << int(c.margin);
        EXPECT_EQ(m.rows, 3);
        EXPECT_EQ(m.data[0], 7);
        EXPECT_EQ(m.data[2], 9);
        EXPECT_EQ(range[0], 77);
    }
    // A matrix without a column cannot hold one.
    qor::matrix<uint8_t> none;
    uint16_t range[2];
    EXPECT_FALSE(eanDigitTemplates(kEanElementL, 1, 1, none, range));
}

TEST(EanDigitTemplates, KindsAboveTheEndGuardWriteNothing) {
    qor::matrix<uint8_t> m(2, 1);
    m.data[0] = 5;
    uint16_t range[2] = {3, 4};
    EXPECT_TRUE(eanDigitTemplates(6, 0, 1, m, range));
    EXPECT_TRUE(eanDigitTemplates(255, 99, 99, m, range));
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[1], 0);
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.data[0], 5);
}

TEST(EanDigitTemplates, GrowsOwnedAndBorrowedStorage) {
    // Owned storage grows in place of its contents.
    qor::matrix<uint8_t> owned(1, 1);
    uint16_t range[2];
    ASSERT_TRUE(eanDigitTemplates(kEanElementL, 4, 6, owned, range));
    EXPECT_EQ(owned.rows, 19);
    EXPECT_GE(owned.capacity, 19);
    EXPECT_EQ(columnText(owned), "0000001011100111111");

    // Borrowed storage is left to its owner: the matrix moves to an owned copy.
    uint8_t caller[4] = {1, 2, 3, 4};
    qor::matrix<uint8_t> borrowed(2, 1, caller);
    ASSERT_TRUE(eanDigitTemplates(kEanElementR, 4, 1, borrowed, range));
    EXPECT_NE(borrowed.data, caller);
    EXPECT_EQ(borrowed.owned, 1);
    EXPECT_EQ(columnText(borrowed), "101000110");
    EXPECT_EQ(caller[0], 1);
    EXPECT_EQ(caller[3], 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(borrowed.data) % 64, 0u);

    // A wider matrix takes the column at the row stride and keeps the other columns.
    qor::matrix<uint8_t> wide(9, 3);
    wide.fill(42);
    ASSERT_TRUE(eanDigitTemplates(kEanElementG, 0, 1, wide, range));
    EXPECT_EQ(columnText(wide), "010110001");
    EXPECT_EQ(wide(4, 1), 42);
    EXPECT_EQ(wide(8, 2), 42);
}

TEST(EanFirstDigitFromParity, Examples) {
    EXPECT_EQ(eanFirstDigitFromParity(11, 6), 1);  // L L G L G G
    EXPECT_EQ(eanFirstDigitFromParity(2, 4), -1);  // L L G L: a prefix of the pattern of 1
    EXPECT_EQ(eanFirstDigitFromParity(7, 3), kEanNoLeadingDigit);
    EXPECT_EQ(eanFirstDigitFromParity(0, 6), 0);
    EXPECT_EQ(eanFirstDigitFromParity(0, 1), -1);
    EXPECT_EQ(eanFirstDigitFromParity(32, 6), kEanNoLeadingDigit);
    EXPECT_EQ(eanFirstDigitFromParity(0, 7), kEanNoLeadingDigit);
}

// Every bit pattern of every prefix length against the standard's table.
TEST(EanFirstDigitFromParity, AgreesWithTheStandardsTable) {
    for (int count = 0; count <= 6; ++count)
        for (int bits = 0; bits < 256; ++bits) {
            int expected = kEanNoLeadingDigit;
            if (bits < 32)
                for (int d = 0; d < 10; ++d) {
                    int prefix = 0;
                    for (int q = 0; q < count; ++q) prefix = prefix << 1 | (kLeadingParity[d][q] == 'B');
                    if (prefix == bits) {
                        expected = count == 6 ? d : -1;
                        break;
                    }
                }
            EXPECT_EQ(eanFirstDigitFromParity(uint8_t(bits), count), expected) << bits << " of " << count;
        }
}

}  // namespace
