/*
 * Pins down how DecodedText sizes and keeps its character buffer, and what the LinearCodec base
 * class adds around a codec's own drawing. A stub codec writes only the first image row, so
 * whatever appears in the rows below must come from renderSymbol. The static helpers for repeating
 * rows and drawing captions are then called directly on tiny images whose pixels can be checked
 * one by one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "LinearCodec.h"
#include "qor/CaptionFont.h"

namespace {

TEST(DecodedText, DefaultAndCopyingConstruction) {
    DecodedText empty;
    EXPECT_EQ(empty.type, 0u);
    EXPECT_EQ(empty.capacity, 32);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.chars[0], 0);
    std::string forty(40, 'x'), hundred(100, 'y');
    DecodedText a(kBarcodeCode39, forty.data(), 40);
    // 40 characters overflow the initial 32, and doubling to 64 is enough. The 100 characters
    // below exceed 64 as well, so that buffer gets exactly 100 + 1 for the terminator.
    EXPECT_EQ(a.capacity, 64);
    EXPECT_EQ(a.length, 40);
    EXPECT_EQ(a.type, kBarcodeCode39);
    EXPECT_EQ(std::string(a.text()), forty);
    DecodedText b(kBarcodeCode128, hundred.data(), 100);
    EXPECT_EQ(b.capacity, 101);
    EXPECT_EQ(std::string(b.text()), hundred);
    DecodedText small(kBarcodeCode93, "AB", 2);
    EXPECT_EQ(small.capacity, 32);
    EXPECT_EQ(small.textLength(), 2);
    // Missing bytes or a negative count: an empty text, never a read.
    DecodedText missing(kBarcodeCode39, static_cast<const char*>(nullptr), 10);
    EXPECT_EQ(missing.length, 0);
    EXPECT_EQ(missing.textLength(), 0);
    DecodedText negative(kBarcodeCode39, "AB", -3);
    EXPECT_EQ(negative.length, 0);
}

TEST(DecodedText, SetCharGrowsTheBuffer) {
    DecodedText t;
    ASSERT_TRUE(t.setChar(32, 'a'));
    EXPECT_EQ(t.capacity, 64);
    // Index 200 needs 201 slots, more than the doubled 128, so the exact need wins. Characters
    // already stored must survive the move.
    ASSERT_TRUE(t.setChar(200, 'b'));
    EXPECT_EQ(t.capacity, 201);
    EXPECT_EQ(t.chars[32], 'a');
    EXPECT_EQ(t.chars[200], 'b');
    EXPECT_FALSE(t.setChar(-1, 'c'));
    EXPECT_EQ(t.capacity, 201);
    t.type = 5;
    t.moduleCount = 9;
    // A reset clears the type and module count but keeps the grown buffer and its old characters,
    // so stale text can still be present afterwards.
    t.reset();
    EXPECT_EQ(t.type, 0u);
    EXPECT_EQ(t.moduleCount, 0);
    EXPECT_EQ(t.capacity, 201);
    EXPECT_EQ(t.chars[32], 'a');
}

TEST(LinearCodec, WithinToleranceIsStrict) {
    // The difference here is exactly the tolerance, 1.0, and equality is refused.
    EXPECT_FALSE(withinTolerance(2.0f, 1.0f, 1.0f));
    EXPECT_TRUE(withinTolerance(1.5f, 1.0f, 1.0f));
    EXPECT_TRUE(withinTolerance(0.5f, 1.0f, 1.0f));
    EXPECT_FALSE(withinTolerance(0.0f, 1.0f, 1.0f));
}

// A codec that draws a fixed pattern into row 0 and asks for a given caption width.
class PatternCodec : public LinearCodec {
public:
    explicit PatternCodec(int32_t charWidth) : charWidth_(charWidth) {}
    bool acceptsType(BarcodeType) const override { return true; }
    bool decodeWidths(const float*, int32_t, SymbolRange&, DecodedText&) const override { return false; }
    int32_t widthInModules(const DecodedText& text) const override { return text.length ? 10 : 0; }
    bool renderBars(DecodedText& text, Size16 size, uint8_t* image) override {
        // Refusing before the first write is what lets the test below expect an untouched image.
        if (text.length == 0) return false;
        // Columns 0, 3, 6 and so on are black, the others white.
        for (int x = 0; x < size.width; ++x) image[x] = x % 3 ? 255 : 0;
        text.captionCharWidth = charWidth_;
        text.moduleCount = 10;
        return true;
    }

private:
    int32_t charWidth_;
};

bool everyRowIsRowZero(const std::vector<uint8_t>& image, int width) {
    for (size_t y = 1; y < image.size() / width; ++y)
        if (!std::equal(image.begin(), image.begin() + width, image.begin() + y * width)) return false;
    return true;
}

TEST(LinearCodec, RenderSymbolNarrowsTheCaptionAndRepeatsTheRow) {
    // 20 characters of width 11 on 200 pixels: narrowed to 10, caption 15 high.
    const std::string twenty(20, 'A');
    for (bool flag : {false, true}) {
        PatternCodec codec(11);
        codec.captionFlag = flag;
        DecodedText text(0, twenty.data(), 20);
        // The filler 7 is neither black nor white, so a row that is never written cannot pass for
        // a copy of row 0.
        std::vector<uint8_t> image(200 * 40, 7);
        ASSERT_TRUE(codec.renderSymbol(text, Size16(200, 40), image.data()));
        // 20 characters of 11 need 220 pixels, so the width drops to 200 / 20 = 10.
        EXPECT_EQ(text.captionCharWidth, 10);
        // No glyph engine: the result is as with the flag clear.
        EXPECT_TRUE(everyRowIsRowZero(image, 200));
    }
    // A caption at least as tall as the bars: every row equals the first.
    PatternCodec tall(30);
    tall.captionFlag = 1;
    DecodedText one(0, "A", 1);
    std::vector<uint8_t> image(50 * 20, 7);
    ASSERT_TRUE(tall.renderSymbol(one, Size16(50, 20), image.data()));
    EXPECT_TRUE(everyRowIsRowZero(image, 50));
    // A failing renderBars leaves the image alone; so does a missing image.
    DecodedText empty(0, "", 0);
    std::vector<uint8_t> untouched(50 * 4, 7);
    EXPECT_FALSE(tall.renderSymbol(empty, Size16(50, 4), untouched.data()));
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t v) { return v == 7; }));
    EXPECT_FALSE(tall.renderSymbol(one, Size16(50, 4), nullptr));
    // The text and buffer are usable here, so the zero height alone causes the refusal.
    EXPECT_FALSE(tall.renderSymbol(one, Size16(50, 0), untouched.data()));
}

TEST(LinearCodec, RepeatRowAndCaption) {
    std::vector<uint8_t> image(4 * 5, 9);
    for (int x = 0; x < 4; ++x) image[x] = uint8_t(x);
    // The count includes row 0: rows 1 and 2 become copies, rows 3 and 4 turn white.
    LinearCodec::repeatRow(image.data(), Size16(4, 5), 3);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(image[y * 4 + x], y < 3 ? x : 255) << y << "," << x;
    std::vector<uint8_t> keep(4 * 3, 9);
    // With a count of 1 nothing is copied; row 0 stays and index 4, the start of row 1, is already
    // white.
    LinearCodec::repeatRow(keep.data(), Size16(4, 3), 1);
    EXPECT_EQ(keep[0], 9);
    EXPECT_EQ(keep[4], 255);
    std::vector<uint8_t> copy = image;
    EXPECT_FALSE(LinearCodec::drawCaption("ABC", 0, 0, Size16(4, 2), image.data(), Size16(4, 5)));
    EXPECT_EQ(image, copy);
}

}  // namespace
