#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "Code128Codec.h"
#include "Code39Codec.h"
#include "Code93Codec.h"
#include "Interleaved2of5Codec.h"
#include "LinearEAN.h"

namespace {

std::vector<std::unique_ptr<LinearCodec>> allCodecs() {
    std::vector<std::unique_ptr<LinearCodec>> c;
    c.emplace_back(new Code128Codec);
    c.emplace_back(new LinearEAN(true));
    c.emplace_back(new Code93Codec);
    c.emplace_back(new Code39Codec);
    c.emplace_back(new Interleaved2of5Codec);
    return c;
}

// Whatever a scanline yields (noise, zeros, negative, infinite and NaN
// widths, runs of any length) one text goes through every codec without a
// fault, and an accepted symbol lies inside the run.
TEST(LinearCodecs, SurviveGarbageWidths) {
    auto codecs = allCodecs();
    std::mt19937 rng(666);
    std::uniform_int_distribution<int> len(0, 400), kind(0, 9);
    std::uniform_real_distribution<float> width(0.0f, 12.0f);
    const float specials[] = {0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 1e30f, 1e-30f};
    DecodedText text;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<float> w(size_t(len(rng)));
        for (float& x : w) {
            int k = kind(rng);
            x = k == 0 ? specials[size_t(width(rng)) % 6] : k < 4 ? std::round(width(rng)) : width(rng);
        }
        for (auto& codec : codecs) {
            SymbolRange state;
            if (codec->decodeWidths(w.data(), int32_t(w.size()), state, text)) {
                EXPECT_GE(state.symbolStart, 0);
                EXPECT_LE(state.symbolEnd, int16_t(w.size()));
                EXPECT_LT(state.symbolStart, state.symbolEnd);
                EXPECT_LT(text.textLength(), text.capacity);
            }
        }
    }
}

TEST(LinearCodecs, RefuseMissingAndOversizedRuns) {
    auto codecs = allCodecs();
    std::vector<float> huge(40000, 1.0f);
    DecodedText text;
    for (auto& codec : codecs) {
        SymbolRange state;
        EXPECT_FALSE(codec->decodeWidths(nullptr, 100, state, text));
        EXPECT_FALSE(codec->decodeWidths(huge.data(), -5, state, text));
        // Element indices are 16-bit: longer runs are refused, not misread.
        EXPECT_FALSE(codec->decodeWidths(huge.data(), int32_t(huge.size()), state, text));
    }
}

// A text whose length does not match its buffer is refused by the renderers.
TEST(LinearCodecs, RenderersRefuseInconsistentTexts) {
    auto codecs = allCodecs();
    for (auto& codec : codecs) {
        if (codec->acceptsType(kBarcodeEAN13)) continue;
        DecodedText text(kBarcodeCode39, "12", 2);
        text.length = 1000;  // beyond the 32-byte buffer
        std::vector<uint8_t> image(60000, 7);
        EXPECT_FALSE(codec->renderSymbol(text, Size16(60000, 1), image.data()));
    }
}

}  // namespace
