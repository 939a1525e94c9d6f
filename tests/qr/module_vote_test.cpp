/*
 * Checks the accumulator that combines several readings of one symbol's modules by majority vote.
 * The small tests feed synthetic matrices to addFrame and compare majorityMatrix and the counters,
 * covering the minimum of three frames, what restarts the count, and refused input. The last test
 * runs the whole chain: a drawn symbol is damaged differently in three frames, each is located and
 * sampled, and only the vote decodes. Input modules count as light from 128 up, while the voted
 * output is exactly 0 or 255.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "ModuleVoteAccumulator.h"
#include "qr_finder_helpers.h"
#include "support/test_support.h"

namespace {

using Matrix = std::vector<uint8_t>;

Matrix uniform(uint32_t side, uint8_t v) { return Matrix(size_t(side) * side, v); }

// Every test gets its own accumulator, so no counts carry over between tests.
class ModuleVote : public ::testing::Test {
protected:
    void SetUp() override { acc = std::make_unique<ModuleVoteAccumulator>(); }
    std::unique_ptr<ModuleVoteAccumulator> acc;
};

TEST_F(ModuleVote, MajorityOfThreeAndFourFrames) {
    // Module i is light in the frames whose bit is set in i (frames 0..3).
    const uint32_t side = 4;
    // Sixteen modules cover each combination of light and dark over four frames once. Module 5
    // (binary 0101) is light in frames 0 and 2.
    std::vector<Matrix> frames(4, uniform(side, 0));
    for (uint32_t i = 0; i < side * side; ++i)
        for (int f = 0; f < 4; ++f)
            if (i & (1u << f)) frames[f][i] = uint8_t(128 + f);  // the high bit marks light
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(acc->addFrame(frames[f].data(), side));
    // 77 is neither of the two output values, so a module left unwritten would fail the
    // comparison.
    Matrix out(side * side, 77);
    ASSERT_TRUE(acc->majorityMatrix(out.data(), side));
    for (uint32_t i = 0; i < side * side; ++i) {
        // The mask drops bit 3, because frame 3 has not been added yet.
        const int light = __builtin_popcount(i & 7u);
        EXPECT_EQ(out[i], light >= 2 ? 255 : 0) << i;
    }
    // This frame matches the majority of the first three in only 8 of 16 modules, and the
    // expectations below still need it to be counted as the fourth.
    ASSERT_TRUE(acc->addFrame(frames[3].data(), side));
    ASSERT_TRUE(acc->majorityMatrix(out.data(), side));
    // With four frames a 2 to 2 tie is dark. Module 5 was light with two votes of three and turns
    // dark with two of four.
    for (uint32_t i = 0; i < side * side; ++i) EXPECT_EQ(out[i], __builtin_popcount(i) >= 3 ? 255 : 0) << i;
}

TEST_F(ModuleVote, NeedsThreeFramesOfTheCountedSide) {
    // out is sized for the larger side, so the request for side 25 below has room even if it were
    // answered.
    Matrix light = uniform(21, 255), out(25 * 25, 9);
    EXPECT_FALSE(acc->majorityMatrix(out.data(), 21));
    ASSERT_TRUE(acc->addFrame(light.data(), 21));
    ASSERT_TRUE(acc->addFrame(light.data(), 21));
    EXPECT_FALSE(acc->majorityMatrix(out.data(), 21));
    EXPECT_EQ(out[0], 9);  // untouched
    ASSERT_TRUE(acc->addFrame(light.data(), 21));
    EXPECT_TRUE(acc->majorityMatrix(out.data(), 21));
    EXPECT_FALSE(acc->majorityMatrix(out.data(), 25));

    // A new side restarts the count; the old side is no longer answered.
    Matrix other = uniform(25, 0);
    // The frame that brings the new side is accepted and is itself the first one of the new count.
    ASSERT_TRUE(acc->addFrame(other.data(), 25));
    EXPECT_EQ(acc->countedSide(), 25u);
    EXPECT_EQ(acc->countedFrames(), 1u);
    EXPECT_FALSE(acc->majorityMatrix(out.data(), 21));
    EXPECT_EQ(acc->lightCount(0, 0), 0);
}

TEST_F(ModuleVote, DisagreeingFrameRestartsTheCount) {
    const uint32_t side = 10;
    const Matrix base = uniform(side, 0);
    // After four dark frames the majority is all dark; a fifth frame with 40 of
    // the 100 modules light agrees on 60 %, which is not above 60 %: restart.
    struct Case {
        uint32_t lightModules;
        bool restarts;
    };
    // The two cases sit on either side of the limit: 40 light modules leave 60 of 100 in
    // agreement, 39 leave 61.
    for (const Case c : {Case{40, true}, Case{39, false}}) {
        SCOPED_TRACE(c.lightModules);
        // Both cases share one accumulator, so the frames of the first must be cleared before the
        // second.
        acc->reset();
        for (int f = 0; f < 4; ++f) ASSERT_TRUE(acc->addFrame(base.data(), side));
        Matrix fifth = uniform(side, 0);
        for (uint32_t i = 0; i < c.lightModules; ++i) fifth[i] = 200;
        ASSERT_TRUE(acc->addFrame(fifth.data(), side));
        // On a restart the disagreeing frame is kept as frame 1 and not thrown away.
        EXPECT_EQ(acc->countedFrames(), c.restarts ? 1u : 5u);
        // The light modules fill the matrix from the start, so (0, 0) is light only in the fifth
        // frame and (9, 9) in none. Both counts are the same with or without a restart; the frame
        // count alone tells the cases apart.
        EXPECT_EQ(acc->lightCount(0, 0), 1);
        EXPECT_EQ(acc->lightCount(9, 9), 0);
    }
}

TEST_F(ModuleVote, TheFrameAfter255RestartsTheCount) {
    Matrix light = uniform(21, 255);
    for (int f = 0; f < 255; ++f) ASSERT_TRUE(acc->addFrame(light.data(), 21));
    EXPECT_EQ(acc->countedFrames(), 255u);
    EXPECT_EQ(acc->lightCount(20, 20), 255);
    // The 256th frame is accepted, but it replaces the full count and does not add to it.
    ASSERT_TRUE(acc->addFrame(light.data(), 21));
    EXPECT_EQ(acc->countedFrames(), 1u);
    EXPECT_EQ(acc->lightCount(20, 20), 1);
    EXPECT_EQ(acc->countedSide(), 21u);
}

TEST_F(ModuleVote, ResetAndRefusals) {
    acc->reset();  // nothing counted: nothing changes
    EXPECT_EQ(acc->countedSide(), 0u);
    EXPECT_EQ(acc->countedFrames(), 0u);

    Matrix m = uniform(ModuleVoteAccumulator::kMaxSide, 255), out(m.size());
    // Must exist before the refused calls, so that their log records are caught.
    qrfind::LogCapture log;
    EXPECT_FALSE(acc->addFrame(nullptr, 21));
    EXPECT_TRUE(log.has("ERROR", "Module matrix is NULL\n"));
    EXPECT_FALSE(acc->addFrame(m.data(), 0));
    EXPECT_FALSE(acc->addFrame(m.data(), ModuleVoteAccumulator::kMaxSide + 1));
    EXPECT_EQ(acc->countedFrames(), 0u);
    // The largest allowed side is itself accepted; one more was refused above.
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(acc->addFrame(m.data(), ModuleVoteAccumulator::kMaxSide));
    // Three frames are counted at this point, so the refusal is due to the null output alone.
    EXPECT_FALSE(acc->majorityMatrix(nullptr, ModuleVoteAccumulator::kMaxSide));
    ASSERT_TRUE(acc->majorityMatrix(out.data(), ModuleVoteAccumulator::kMaxSide));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 255; }));
    acc->reset();  // the side stays, the counts go
    EXPECT_EQ(acc->countedSide(), ModuleVoteAccumulator::kMaxSide);
    EXPECT_EQ(acc->countedFrames(), 0u);
    EXPECT_EQ(acc->lightCount(0, 0), 0);
}

// Three readings of one symbol, each with its own tenth of the data modules
// inverted, fail alone and decode from their majority.
TEST_F(ModuleVote, ThreeNoisyReadingsDecodeByMajority) {
    if (!testsupport::requireTool("qrencode")) return;
    qrtest::Modules m;
    const std::string text = "https://example.org/voting?frames=3";
    ASSERT_TRUE(qrfind::qrencodeSymbol(4, 'L', text, m));
    const int side = m.side;
    // Modules away from the finder, timing and format areas.
    std::vector<int> spots;
    // At side 33 this takes rows 9 to 24 and columns 9 to 32, less the 20 modules that fall in the
    // bottom-right 10 x 10 square around the alignment pattern: 384 - 20 = 364.
    for (int i = 9; i < side - 8; ++i)
        for (int j = 9; j < side; ++j)
            if (!(i >= side - 10 && j >= side - 10)) spots.push_back(i * side + j);
    // A fixed seed keeps the damaged modules the same from run to run.
    std::mt19937 rng(3);
    std::shuffle(spots.begin(), spots.end(), rng);
    // Three shares of a sixth each do not overlap, so a module is inverted in at most one frame
    // and the other two outvote it. 364 spots give 60 per frame.
    const size_t share = spots.size() / 6;

    for (int f = 0; f < 3; ++f) {
        qrtest::Modules noisy = m;
        // The XOR swaps 0 and 255, turning dark into light and back.
        for (size_t k = f * share; k < (f + 1) * share; ++k) noisy.cells[size_t(spots[k])] ^= 0xFF;
        qrfind::Drawing d;
        d.modulePixels = 5.0f;
        // The frames are drawn at 20, 27 and 34 degrees, so each reading goes through its own
        // detection and sampling.
        d.angleDegrees = 20.0f + 7.0f * f;
        d.perspective = 0.005f;
        d.blurSigma = 1.0f;
        qrfind::Scene s = qrfind::drawSymbol(noisy, d);
        QRPatternsDetector det;
        qor::matrix<uint8_t> img = s.view();
        Point2f region[4];
        s.region(region);
        qor::matrix<Correspondence> grid;
        ASSERT_EQ(det.findCenters(img, region, grid, nullptr), side) << f;
        const std::vector<uint8_t> modules = qrfind::sampleThroughGrid(img, grid, side, false);
        // Starts at the success value, so the check below fails unless decodeModules really
        // reports an error.
        int status = 0;
        qrfind::decodeModules(modules, side, &status);
        EXPECT_NE(status, 0) << "frame " << f << " decodes alone";
        ASSERT_TRUE(acc->addFrame(modules.data(), uint32_t(side)));
    }
    std::vector<uint8_t> voted(size_t(side) * side);
    ASSERT_TRUE(acc->majorityMatrix(voted.data(), uint32_t(side)));
    // Starts at a failure value here, the reverse of the loop above, so success has to be reported
    // explicitly.
    int status = 1;
    EXPECT_EQ(qrfind::decodeModules(voted, side, &status), text);
    EXPECT_EQ(status, 0);
}

}  // namespace
