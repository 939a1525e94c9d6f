// The results record: a fixed set of frames through the public C interface
// (init, set_image_size, process and every object getter), one line of text per
// input, configuration and frame with every float as a hex float, compared
// line by line with the files of tests/results/expected/ that were written
// from the code before a refactoring. Any change of a result, down to the last
// bit of a float, fails the test with the lines that differ.
//
// Inputs: every photograph of ../shared/testdata/real (one test per folder,
// skipped where the collection is absent), a table of generated frames
// (generated_frames.cpp, one test per group) and clips of moving codes fed to
// one recognizer each in the tracking modes 1 and 2. The library's clock
// stands still during a frame (FrozenClock), so process() reports 0 ms and
// the tracking's time stamps step by 40 ms a frame whatever the machine's speed.
//
// To record the current results (only where they are meant to change, or for
// a new input), run the tests with QUEL_WRITE_RESULTS=1 in the environment:
//   QUEL_WRITE_RESULTS=1 ctest --test-dir build -R '^Record/' -j8
// and commit the changed files of tests/results/expected/.
#include "results_record.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "generated_frames.h"
#include "support/test_support.h"

namespace {

using results::Config;

// Mode 4: no tracking; 0x100: no decoders (detection only). Target 47 is every
// symbology but the EAN-13/UPC-A template reader, 63 every one.
const Config kFrameConfigs[] = {{4, 47}, {4, 63}, {0x104, 47}};
// The photographs also in the default mode and target.
const Config kPhotoOnlyConfig = {0, 3};
const int32_t kClipModes[] = {1, 2};
const int32_t kClipTarget = 47;

const char* const kPhotoFolders[] = {
    "code128-1",    "code128-2",        "code128-3",        "code39-1",
    "code39-2",     "code39-3",         "code93-1",         "datamatrix-1",
    "datamatrix-2", "datamatrix-3",     "datamatrix-4",     "ean13-1",
    "ean13-2",      "ean13-3",          "ean13-4",          "ean13-extension-1",
    "ean8-1",       "falsepositives-1", "falsepositives-2", "itf-1",
    "itf-2",        "microqrcode-1",    "multi-1",          "qrcode-1",
    "qrcode-2",     "qrcode-3",         "qrcode-4",         "qrcode-5",
    "qrcode-6",     "upca-1",           "upca-2",           "upca-3",
    "upca-4",       "upca-5",           "upca-extension-1", "upce-1",
    "upce-2",       "upce-3",
};

std::string testName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == '-') c = '_';
    return out;
}

template <typename Param>
class Recorded : public ::testing::TestWithParam<Param> {
    results::FrozenClock clock_;
};

class Photos : public Recorded<const char*> {};
class Generated : public Recorded<std::string> {};
class Clips : public Recorded<std::string> {};

TEST_P(Photos, MatchTheRecord) {
    QUEL_REQUIRE_REAL_DATA();
    const std::string folder = GetParam();
    std::vector<std::string> lines;
    const std::string root = testsupport::realDataDir() + "/";
    for (const testsupport::RealSample& s : testsupport::realSamples(folder)) {
        if (s.folder != folder) continue;
        testsupport::GrayImage image;
        ASSERT_TRUE(testsupport::readPnm(s.image, image)) << s.image;
        const std::string name = s.image.substr(root.size());
        std::vector<Config> configs(std::begin(kFrameConfigs), std::end(kFrameConfigs));
        configs.push_back(kPhotoOnlyConfig);
        for (const Config& c : configs)
            lines.push_back(results::line(name + " " + c.name(),
                                          results::singleFrame(image.pixels.data(), image.width, image.height, c)));
    }
    ASSERT_FALSE(lines.empty()) << "no photograph in " << folder;
    results::checkRecord("photo-" + folder, lines);
}

INSTANTIATE_TEST_SUITE_P(Record, Photos, ::testing::ValuesIn(kPhotoFolders),
                         [](const ::testing::TestParamInfo<const char*>& info) { return testName(info.param); });

// A folder added to the collection gets a record too.
TEST(PhotoFolders, EveryFolderOfTheCollectionIsRecorded) {
    QUEL_REQUIRE_REAL_DATA();
    std::set<std::string> present, recorded(std::begin(kPhotoFolders), std::end(kPhotoFolders));
    for (const testsupport::RealSample& s : testsupport::realSamples()) present.insert(s.folder);
    EXPECT_EQ(present, recorded);
}

using FrameMaker = bool (*)(const std::string&, std::vector<results::NamedFrame>&, std::string*);

// The frames of a group or clip; none, the test failed, without zint or when
// zint refuses an input.
std::vector<results::NamedFrame> framesOf(FrameMaker make, const std::string& name) {
    std::vector<results::NamedFrame> frames;
    if (!testsupport::requireTool("zint")) return frames;
    std::string error;
    if (!make(name, frames, &error)) {
        ADD_FAILURE() << error;
        frames.clear();
    } else if (frames.empty()) {
        ADD_FAILURE() << "no frames in " << name;
    }
    return frames;
}

TEST_P(Generated, MatchTheRecord) {
    const std::vector<results::NamedFrame> frames = framesOf(results::generatedFrames, GetParam());
    if (frames.empty()) return;
    std::vector<std::string> lines;
    for (const results::NamedFrame& f : frames)
        for (const Config& c : kFrameConfigs)
            lines.push_back(
                results::line(f.name + " " + c.name(),
                              results::singleFrame(f.pixels.data(), results::kFrameWidth, results::kFrameHeight, c)));
    results::checkRecord(GetParam(), lines);
}

INSTANTIATE_TEST_SUITE_P(Record, Generated, ::testing::ValuesIn(results::generatedGroups()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return testName(info.param); });

// Each clip through one recognizer per mode, frame after frame, 40 ms apart.
TEST_P(Clips, MatchTheRecord) {
    const std::vector<results::NamedFrame> frames = framesOf(results::clipFrames, GetParam());
    if (frames.empty()) return;
    std::vector<std::string> lines;
    for (int32_t mode : kClipModes) {
        const Config config{mode, kClipTarget};
        const std::string key = GetParam() + " " + config.name() + " ";
        results::FrozenClock::set(results::kStartMs);
        quel_barcode_recognizer h = quel_vision_barcode_recognizer_init(mode, kClipTarget);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(h, results::kFrameWidth, results::kFrameHeight), 0);
        int64_t time = results::kStartMs;
        for (const results::NamedFrame& f : frames) {
            time += results::kFrameStepMs;
            results::FrozenClock::set(time);
            lines.push_back(results::line(key + f.name, "in=" + results::pixelHash(f.pixels.data(), f.pixels.size()) +
                                                            " " + results::processAndReport(h, f.pixels.data())));
        }
        quel_vision_barcode_recognizer_release(h);
    }
    results::checkRecord(GetParam(), lines);
}

INSTANTIATE_TEST_SUITE_P(Record, Clips, ::testing::ValuesIn(results::clipNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return testName(info.param); });

}  // namespace
