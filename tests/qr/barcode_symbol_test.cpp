/*
 * Checks the QR capacity function, the barcode type names and BarcodeSymbol. Capacities are
 * compared with fixed values and then recomputed from the codeword tables by two helpers that fit
 * characters into the free bits. The symbol tests cover defaults, drawn size and content, where a
 * rejected text clears the symbol. The last two watch the mask table that symbols share: it exists
 * while a symbol lives, so they must start with none alive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BarcodeSymbol.h"
#include "QrLayout.h"

namespace {

// Adds digits while the next one still fits: three take 10 bits, a remainder of one takes 4 and of
// two takes 7. In 138 bits, 41 digits need 137 and 42 need 140, so the result is 41. Fewer than 4
// bits, negative included, give 0.
int numericCapacityFromBits(int bits) {
    int n = 0;
    while (10 * ((n + 1) / 3) + ((n + 1) % 3 == 1 ? 4 : (n + 1) % 3 == 2 ? 7 : 0) <= bits) ++n;
    return n;
}
// A pair takes 11 bits and a single character 6. In 139 bits, 25 characters need 138 and 26 need
// 143, which gives 25.
int alphanumericCapacityFromBits(int bits) {
    int n = 0;
    while (11 * ((n + 1) / 2) + 6 * ((n + 1) % 2) <= bits) ++n;
    return n;
}

TEST(QrCapacity, Examples) {
    EXPECT_EQ(qrCapacity(2, 1, 0), 25);
    EXPECT_EQ(qrCapacity(1, 40, 0), 7089);
    EXPECT_EQ(qrCapacity(3, 40, 3), 1276);
    EXPECT_EQ(qrCapacity(4, 9, 0), 230);
    EXPECT_EQ(qrCapacity(4, 10, 0), 271);
    EXPECT_EQ(qrCapacity(7, 1, 0), 17);
    EXPECT_EQ(qrCapacity(1, 0, 0), 0);
    EXPECT_EQ(qrCapacity(1, 41, 0), 0);
    EXPECT_EQ(qrCapacity(1, 1, 4), 0);
    EXPECT_EQ(qrCapacity(1, 1, -1), 0);
}

TEST(QrCapacity, CharacterCountsFollowFromTheDataCodewords) {
    for (int v = 1; v <= 40; ++v)
        for (int l = 0; l < 4; ++l) {
            const int bits = 8 * (kQrTotalCodewords[v - 1] - kQrEccCodewords[v - 1][l]);
            const int band = v <= 9 ? 0 : v <= 26 ? 1 : 2;
            const int numericCount[3] = {10, 12, 14}, alnumCount[3] = {9, 11, 13};
            EXPECT_EQ(qrCapacity(1, v, l), numericCapacityFromBits(bits - 4 - numericCount[band])) << v << "-" << l;
            EXPECT_EQ(qrCapacity(2, v, l), alphanumericCapacityFromBits(bits - 4 - alnumCount[band])) << v << "-" << l;
            // Four mode bits and a count of 8 or 16 bits make 12 or 20 bits, which cost 2 or 3
            // whole bytes.
            EXPECT_EQ(qrCapacity(4, v, l), bits / 8 - (v <= 9 ? 2 : 3));
        }
}

TEST(BarcodeTypes, Names) {
    const char* names[] = {"None", "QR", "EAN8", "EAN13", "UPCE", "UPCA", "CODE25", "CODE39", "CODE128", "MicroQR",
                           "DataMatrix", "CODE93"};
    for (uint32_t t = 0; t < 12; ++t) EXPECT_STREQ(barcodeTypeName(t), names[t]);
    EXPECT_STREQ(barcodeTypeName(kBarcodeCode93), "CODE93");
    EXPECT_EQ(barcodeTypeName(12), nullptr);
    EXPECT_EQ(barcodeTypeName(UINT32_MAX), nullptr);
    EXPECT_EQ(kBarcodeDataMatrix, 10u);
}

TEST(BarcodeSymbol, Construction) {
    auto s = std::make_unique<BarcodeSymbol>();
    EXPECT_EQ(s->modulePixelSize, 4u);
    EXPECT_EQ(s->getType(), 0u);
    EXPECT_EQ(s->getVersion(), 0);
    EXPECT_EQ(s->getErrorCorrection(), 0);
    EXPECT_EQ(s->moduleImage, nullptr);
    EXPECT_EQ(s->aspect, 1.0f);
    EXPECT_STREQ(s->text(), "");
    EXPECT_FALSE(s->rsCodec.usesDataMatrixField());
}

TEST(BarcodeSymbol, SymbolSize) {
    auto s = std::make_unique<BarcodeSymbol>();
    s->side = 21;
    s->barcodeType = kBarcodeQR;
    // The QR size fits a margin of 4 modules on both sides at 4 pixels per module: (21 + 8) * 4 =
    // 116. The other types below use side unscaled, hence 101 and 21.
    EXPECT_EQ(s->symbolWidth(), 116u);
    EXPECT_EQ(s->symbolHeight(), 116u);
    s->aspect = 0.5f;
    EXPECT_EQ(s->symbolHeight(), 58u);
    s->barcodeType = kBarcodeCode128;
    s->side = 101;
    s->aspect = 0.3f;
    EXPECT_EQ(s->symbolWidth(), 101u);
    EXPECT_EQ(s->symbolHeight(), 30u);  // floor(30.3 + 0.5)
    s->barcodeType = kBarcodeMicroQR;
    s->side = 21;
    s->aspect = 1.0f;
    EXPECT_EQ(s->symbolWidth(), 21u);
}

TEST(BarcodeSymbol, SetContent) {
    auto s = std::make_unique<BarcodeSymbol>();
    s->version = 3;
    EXPECT_TRUE(s->setContent("12345670", kBarcodeEAN8));
    EXPECT_STREQ(s->text(), "12345670");
    EXPECT_EQ(s->getType(), kBarcodeEAN8);
    // An empty text takes its type too.
    EXPECT_TRUE(s->setContent("", kBarcodeDataMatrix));
    EXPECT_STREQ(s->text(), "");
    EXPECT_EQ(s->getType(), kBarcodeDataMatrix);
    const std::string longest(7092, 'x');
    EXPECT_TRUE(s->setContent(longest.c_str(), kBarcodeCode128));
    EXPECT_EQ(std::strlen(s->text()), 7092u);
    const std::string tooLong(7093, 'x');
    // 7092 characters is the longest text accepted. A refusal does not keep the previous content:
    // type, text and version are empty afterwards.
    EXPECT_FALSE(s->setContent(tooLong.c_str(), kBarcodeCode128));
    EXPECT_EQ(s->getType(), 0u);
    EXPECT_STREQ(s->text(), "");
    EXPECT_EQ(s->getVersion(), 0);
    EXPECT_TRUE(s->setContent("a", kBarcodeCode39));
    EXPECT_FALSE(s->setContent(nullptr, kBarcodeCode39));
    EXPECT_EQ(s->getType(), 0u);
    EXPECT_STREQ(s->text(), "");
}

TEST(BarcodeSymbol, MaskTableLivesWithItsSymbols) {
    ASSERT_EQ(BarcodeSymbol::instanceCount(), 0u);
    EXPECT_EQ(BarcodeSymbol::maskTable(), nullptr);
    {
        auto a = std::make_unique<BarcodeSymbol>();
        auto b = std::make_unique<BarcodeSymbol>();
        EXPECT_EQ(BarcodeSymbol::instanceCount(), 2u);
        ASSERT_NE(BarcodeSymbol::maskTable(), nullptr);
        a.reset();
        EXPECT_NE(BarcodeSymbol::maskTable(), nullptr);
    }
    EXPECT_EQ(BarcodeSymbol::maskTable(), nullptr);
    auto c = std::make_unique<BarcodeSymbol>();
    ASSERT_NE(BarcodeSymbol::maskTable(), nullptr);
    // Planes of 177 x 177 bytes follow one another, so plane 2 starts at 62658. A 0 marks an
    // inverted module.
    EXPECT_EQ(BarcodeSymbol::maskTable()[2 * 177 * 177 + 0], 0);  // plane 2 inverts (0, 0)
}

TEST(BarcodeSymbol, SymbolsComeAndGoOnManyThreads) {
    ASSERT_EQ(BarcodeSymbol::instanceCount(), 0u);
    std::vector<std::thread> threads;
    // Each thread counts in its own int, so no lock is needed, and the sums are read after the
    // joins.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &bad] {
            for (int i = 0; i < 40; ++i) {
                auto s = std::make_unique<BarcodeSymbol>();
                // The table is shared and not owned by s, yet s keeps it alive; the pointer must
                // not be used once s is gone.
                const uint8_t* m = BarcodeSymbol::maskTable();
                // Plane 3 inverts even rows: check a few entries while others build and free.
                if (!m || m[3 * 177 * 177 + 0] != 0 || m[3 * 177 * 177 + 177] != 1) ++bad[size_t(t)];
            }
        });
    for (auto& th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
    EXPECT_EQ(BarcodeSymbol::instanceCount(), 0u);
    EXPECT_EQ(BarcodeSymbol::maskTable(), nullptr);
}

}  // namespace
