// Every call of the C interface with one allocation failing in turn (see
// call_sequence.h): the generator making both symbols, and the recognizer
// set up and reading a QR frame and an EAN-13 frame, its getters, reset and
// release. The sanitizer build adds its checks of memory errors and leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boundary/call_sequence.h"
#include "boundary/failing_allocator.h"
#include "boundary/symbols.h"
#include "quel_barcode.h"
#include "support/test_support.h"

namespace {

using namespace boundary;

// ---- the generator ----

struct GeneratorRun {
    // Stays null when init fails. The later steps still run and pass that null on, so they also
    // show how the calls answer a null generator.
    quel_barcode_generator generator = nullptr;
    // Holds the latest symbol only. It outlives the release of the generator and goes with the
    // run, which failEveryAllocationOf ends before it counts the live blocks.
    Image image;
};

// A generated image: null, or exactly the symbol made without failures.
Answer imageAnswer(const GeneratorRun& run, const std::vector<uint8_t>& pixels, uint32_t width) {
    // With a null generator, a null image is the only right answer. With a live one, null counts
    // as the error value, and anything else must match the expected symbol in every field compared
    // here.
    const ImageHandle* image = run.image.get();
    if (!run.generator) return errorOr(!image, false, "an image from a null generator");
    if (!image) return errorOr(true, false, "");
    // The order matters: pixelsOf is reached only with non-null data, the expected width and a
    // size that equals width times height.
    const bool right = image->data && image->width == width && image->size == image->width * image->height &&
                       image->format == 6 && pixelsOf(*image) == pixels;
    return errorOr(false, right, "a different image");
}

// noAnswer sets the error flag, so runSequence accepts an "abandoned" line logged by the release
// itself, although a void call has no error value to show.
Answer generatorReleased(const GeneratorRun&) { return noAnswer(); }

// The order is part of the test. Init comes first because the other steps use its handle, and the
// release must stay last because runSequence calls generatorStillWorks just before the last step.
// A step's index is also its test parameter.
const std::vector<Step<GeneratorRun>>& generatorSteps() {
    static const std::vector<Step<GeneratorRun>> steps = {
        {"quel_vision_barcode_generator_init",
         [](GeneratorRun& run) { run.generator = quel_vision_barcode_generator_init(); },
         [](const GeneratorRun& run) { return errorOr(run.generator == nullptr, true, ""); }},
        {"quel_vision_barcode_generator_create_qr_image",
         [](GeneratorRun& run) {
             run.image.reset(quel_vision_barcode_generator_create_qr_image(run.generator, kQrText, 1, 0, 0));
         },
         [](const GeneratorRun& run) { return imageAnswer(run, symbols().qr, symbols().qrWidth); }},
        {"quel_vision_barcode_generator_create_barcode_image",
         [](GeneratorRun& run) {
             // A failed call returns null, and reset then drops the QR image too, so imageAnswer
             // can never judge the older symbol as the answer of this step.
             run.image.reset(quel_vision_barcode_generator_create_barcode_image(run.generator, kEanDigits, 3, 0));
         },
         [](const GeneratorRun& run) { return imageAnswer(run, symbols().ean, symbols().eanWidth); }},
        {"quel_vision_barcode_generator_release",
         [](GeneratorRun& run) {
             quel_vision_barcode_generator_release(run.generator);
             // Cleared so that the run keeps no pointer to a released generator.
             run.generator = nullptr;
         },
         generatorReleased},
    };
    return steps;
}

// ---- the recognizer ----

// A prefix in this program's folder (no debug file is written in these modes).
const std::string& debugPrefix() {
    // Built on first use, which is inside a step's call. The two runs without failures in
    // failEveryAllocationOf come first, so its allocations are over before any are counted.
    static const std::string prefix = testsupport::tempPath("failing_allocation_");
    return prefix;
}

// The fields are shared by all steps: each call overwrites the one its own check reads, and
// runSequence makes that check right after the call. The text pointer is not copied, so it is
// meant to be read only there.
struct RecognizerRun {
    quel_barcode_recognizer recognizer = nullptr;
    int32_t status = 0;
    const char* text = nullptr;
};

// Processes a frame from a buffer of its own, freed right after the call: the
// engine may keep nothing of it, a failing call included.
int32_t processCopy(quel_barcode_recognizer r, const std::vector<uint8_t>& frame) {
    // Declared outside the inner block so that the buffer outlives the pause and lasts until
    // process has returned.
    std::unique_ptr<uint8_t[]> pixels;
    {
        // Keeps the test's own buffer out of the count. Without it one value of n would fail this
        // new instead of an allocation of the library. The pause must end before process is
        // called, or nothing that call allocates on this thread could fail.
        failing::Pause pause;
        pixels.reset(new uint8_t[frame.size()]);
    }
    std::memcpy(pixels.get(), frame.data(), frame.size());
    return quel_vision_barcode_recognizer_process(r, pixels.get());
}

// Either code's text is accepted, since the steps ask for an object by index and not by symbol.
// The argument must not be null, so callers test it first.
bool knownText(const char* text) { return std::strcmp(text, kQrText) == 0 || std::strcmp(text, kEanText) == 0; }

bool knownType(const char* type) { return std::strcmp(type, "QR") == 0 || std::strcmp(type, "EAN13") == 0; }

// Also the answer for a null recognizer after a failed init: -1 passes, but it must come without
// an "abandoned" line, because runSequence reports such a line from any step other than the
// failing one.
Answer zeroOrError(const RecognizerRun& run) { return statusOf(run.status, 0, -1); }

// A frame's time in milliseconds, or a negative error.
Answer processed(const RecognizerRun& run) { return errorOr(run.status < 0, true, ""); }

Answer recognizerReleased(const RecognizerRun&) { return noAnswer(); }

const std::vector<Step<RecognizerRun>>& recognizerSteps() {
    static const float kRoi[4] = {0, 0, float(kWidth), float(kHeight)};
    // Room for what the getters write; only their status is checked, never these values. It is
    // static because the lambdas use it without a capture and run after this function has
    // returned.
    static float out[16];

    // The settings come before the first frame, and the getters after it ask about that frame's
    // results. The second process gives the scanline getter an EAN-13 code to ask about. The
    // release must stay last, as the check of the handle runs just before it.
    static const std::vector<Step<RecognizerRun>> steps = {
        {"quel_vision_barcode_recognizer_init",
         [](RecognizerRun& run) { run.recognizer = quel_vision_barcode_recognizer_init(0, 3); },
         [](const RecognizerRun& run) { return errorOr(run.recognizer == nullptr, true, ""); }},
        {"quel_vision_barcode_recognizer_set_image_size",
         [](RecognizerRun& run) {
             run.status = quel_vision_barcode_recognizer_set_image_size(run.recognizer, kWidth, kHeight);
         },
         zeroOrError},
        {"quel_vision_barcode_recognizer_set_debug_prefix",
         [](RecognizerRun& run) {
             run.status = quel_vision_barcode_recognizer_set_debug_prefix(run.recognizer, debugPrefix().c_str());
         },
         [](const RecognizerRun& run) {
             // This call answers 1 for success and 0 for failure, unlike the other setters. A null
             // handle has no success to give, so -1 is expected there, and a 0 or 1 is reported as
             // a problem.
             return run.recognizer ? statusOf(run.status, 1, 0) : statusOf(run.status, 99, -1);
         }},
        {"quel_vision_barcode_recognizer_set_horiz_fov",
         [](RecognizerRun& run) { run.status = quel_vision_barcode_recognizer_set_horiz_fov(run.recognizer, 60.0f); },
         zeroOrError},
        {"quel_vision_barcode_recognizer_set_min_span",
         [](RecognizerRun& run) { run.status = quel_vision_barcode_recognizer_set_min_span(run.recognizer, 30.0f); },
         zeroOrError},
        {"quel_vision_barcode_recognizer_set_ROI",
         [](RecognizerRun& run) { run.status = quel_vision_barcode_recognizer_set_ROI(run.recognizer, kRoi); },
         zeroOrError},
        {"quel_vision_barcode_recognizer_process",
         [](RecognizerRun& run) { run.status = processCopy(run.recognizer, symbols().qrFrame); }, processed},
        {"quel_vision_barcode_recognizer_get_recognized_object_count",
         [](RecognizerRun& run) {
             // Zero is accepted as well as the error value, because a failure in an earlier step
             // may leave nothing recognized.
             run.status = quel_vision_barcode_recognizer_get_recognized_object_count(run.recognizer);
         },
         [](const RecognizerRun& run) { return countOf(run.status, 0, 10, -1); }},
        {"quel_vision_barcode_recognizer_get_recognized_object_text",
         [](RecognizerRun& run) {
             // Index 0 is asked for whatever the count was. With no object there, null is taken as
             // the error value.
             run.text = quel_vision_barcode_recognizer_get_recognized_object_text(run.recognizer, 0);
         },
         [](const RecognizerRun& run) {
             // All three arguments are evaluated even when the text is null, so both the
             // comparison and the message need their own test for null.
             return errorOr(!run.text, run.text && knownText(run.text),
                            std::string("read ") + (run.text ? run.text : ""));
         }},
        {"quel_vision_barcode_recognizer_get_recognized_object_type",
         [](RecognizerRun& run) {
             run.text = quel_vision_barcode_recognizer_get_recognized_object_type(run.recognizer, 0);
         },
         [](const RecognizerRun& run) {
             return errorOr(!run.text, run.text && knownType(run.text),
                            std::string("type ") + (run.text ? run.text : ""));
         }},
        {"quel_vision_barcode_recognizer_get_recognized_object_transform_matrix",
         [](RecognizerRun& run) {
             run.status = quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(run.recognizer, 0, out);
         },
         zeroOrError},
        {"quel_vision_barcode_recognizer_get_recognized_object_rectangle",
         [](RecognizerRun& run) {
             run.status = quel_vision_barcode_recognizer_get_recognized_object_rectangle(run.recognizer, 0, out);
         },
         zeroOrError},
        {"quel_vision_barcode_recognizer_get_ROI",
         [](RecognizerRun& run) { run.status = quel_vision_barcode_recognizer_get_ROI(run.recognizer, out); },
         zeroOrError},
        {"quel_vision_barcode_recognizer_get_suggested_ROI",
         [](RecognizerRun& run) { run.status = quel_vision_barcode_recognizer_get_suggested_ROI(run.recognizer, out); },
         zeroOrError},
        {"quel_vision_barcode_recognizer_process",
         [](RecognizerRun& run) { run.status = processCopy(run.recognizer, symbols().eanFrame); }, processed},
        {"quel_vision_barcode_recognizer_get_recognized_object_scanline",
         [](RecognizerRun& run) {
             // The EAN-13 code is the newest object; any object answers a line or -1.
             const int32_t n = quel_vision_barcode_recognizer_get_recognized_object_count(run.recognizer);
             // With two objects this asks for index 1. A count of 0 or -1 falls back to index 0,
             // so a negative index is never passed.
             run.status =
                 quel_vision_barcode_recognizer_get_recognized_object_scanline(run.recognizer, n > 0 ? n - 1 : 0, out);
         },
         zeroOrError},
        {"quel_vision_barcode_recognizer_reset",
         [](RecognizerRun& run) { run.status = quel_vision_barcode_recognizer_reset(run.recognizer); }, zeroOrError},
        {"quel_vision_barcode_recognizer_release",
         [](RecognizerRun& run) {
             quel_vision_barcode_recognizer_release(run.recognizer);
             run.recognizer = nullptr;
         },
         recognizerReleased},
    };
    return steps;
}

// The texts of the last frame's objects.
std::vector<std::string> textsRead(quel_barcode_recognizer r) {
    // Each text is copied into a string, so the list does not depend on the recognizer's own
    // memory during later calls.
    std::vector<std::string> texts;
    const int32_t n = quel_vision_barcode_recognizer_get_recognized_object_count(r);
    // An error count of -1 runs the loop zero times and gives an empty list, which callers treat
    // as nothing read.
    for (int32_t i = 0; i < n; ++i)
        if (const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(r, i)) texts.push_back(text);
    return texts;
}

// After whatever failed, the handle still does everything: every setting
// taken again, the followed objects forgotten, the QR frame read within three
// frames with its outline and transform, the region answered.
std::string stillReads(quel_barcode_recognizer r) {
    // Returns an empty string on success, otherwise the first thing that went wrong. No allocation
    // fails while this runs, so unlike the step checks it accepts no error value.
    const float roi[4] = {0, 0, float(kWidth), float(kHeight)};
    float out[16];
    if (quel_vision_barcode_recognizer_set_image_size(r, kWidth, kHeight) != 0) return "set_image_size failed";
    if (quel_vision_barcode_recognizer_set_debug_prefix(r, debugPrefix().c_str()) != 1)
        return "set_debug_prefix refused";
    if (quel_vision_barcode_recognizer_set_horiz_fov(r, 60.0f) != 0) return "set_horiz_fov failed";
    if (quel_vision_barcode_recognizer_set_min_span(r, 30.0f) != 0) return "set_min_span failed";
    if (quel_vision_barcode_recognizer_set_ROI(r, roi) != 0) return "set_ROI failed";
    // Must come before the frames below: otherwise an object followed since the sequence's own QR
    // frame could pass for one read now.
    if (quel_vision_barcode_recognizer_reset(r) != 0) return "reset failed";
    for (int frame = 0; frame < 3; ++frame) {
        if (processCopy(r, symbols().qrFrame) < 0) return "process failed";
        const std::vector<std::string> texts = textsRead(r);
        const auto qr = std::find(texts.begin(), texts.end(), kQrText);
        // A frame without the text is not yet a failure. If the code is first read in the second
        // frame, the first one ends here and the third is never processed.
        if (qr == texts.end()) continue;
        const int32_t i = int32_t(qr - texts.begin());
        if (quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(r, i, out) != 0)
            return "no transform";
        if (quel_vision_barcode_recognizer_get_recognized_object_rectangle(r, i, out) != 0) return "no outline";
        if (quel_vision_barcode_recognizer_get_ROI(r, out) != 0) return "get_ROI failed";
        return "";
    }
    return "the QR code is no longer read";
}

// The parameter is the index of the step whose allocations fail. The two classes are separate
// because their step tables differ in length.
class GeneratorCalls : public FailingAllocation, public ::testing::WithParamInterface<size_t> {};
class RecognizerCalls : public FailingAllocation, public ::testing::WithParamInterface<size_t> {};

std::string generatorStillWorks(GeneratorRun& run) {
    // A null generator means that init failed, so there is no handle left to try and no problem to
    // report.
    if (!run.generator) return "";
    Image image(quel_vision_barcode_generator_create_qr_image(run.generator, kQrText, 1, 0, 0));
    return image && pixelsOf(*image) == symbols().qr ? "" : "the QR symbol is no longer made";
}

std::string recognizerStillReads(RecognizerRun& run) { return run.recognizer ? stillReads(run.recognizer) : ""; }

// Shows that the sequences do their work when nothing fails, as the step checks alone also accept
// error values.
TEST_F(FailingAllocation, SequencesWithoutFailuresMakeAndReadBothCodes) {
    GeneratorRun g;
    std::string problems;
    // With n = 0 nothing is made to fail, so the step index 0 has no effect. The function is
    // wrapped explicitly because the template cannot deduce Run from a plain function name.
    runSequence(generatorSteps(), 0, 0, g, std::function<std::string(GeneratorRun&)>(generatorStillWorks), problems);
    EXPECT_EQ(problems, "");

    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(0, 3);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r, kWidth, kHeight), 0);
    std::vector<std::string> qr, ean;
    for (int frame = 0; frame < 3 && qr.empty(); ++frame) {
        ASSERT_GE(processCopy(r, symbols().qrFrame), 0);
        qr = textsRead(r);
    }
    // The whole list is compared, so a second object or a repeated text fails the test too.
    EXPECT_EQ(qr, std::vector<std::string>{kQrText});
    // Without the reset a QR object still being followed could end the next loop early and be
    // compared with the EAN-13 text.
    ASSERT_EQ(quel_vision_barcode_recognizer_reset(r), 0);
    for (int frame = 0; frame < 3 && ean.empty(); ++frame) {
        ASSERT_GE(processCopy(r, symbols().eanFrame), 0);
        ean = textsRead(r);
    }
    EXPECT_EQ(ean, std::vector<std::string>{kEanText});
    quel_vision_barcode_recognizer_release(r);

    RecognizerRun run;
    runSequence(recognizerSteps(), 0, 0, run, std::function<std::string(RecognizerRun&)>(recognizerStillReads),
                problems);
    EXPECT_EQ(problems, "");
}

TEST_P(GeneratorCalls, EachAllocationFailingInTurn) {
    // For a step that makes five allocations, runs 1 to 5 each fail one, and run 6 finds none to
    // fail and ends the loop.
    failEveryAllocationOf(generatorSteps(), GetParam(), std::function<std::string(GeneratorRun&)>(generatorStillWorks));
}

TEST_P(RecognizerCalls, EachAllocationFailingInTurn) {
    // When the failing step is init, the recognizer may be null for the rest of the run, and
    // recognizerStillReads then has nothing to check.
    failEveryAllocationOf(recognizerSteps(), GetParam(),
                          std::function<std::string(RecognizerRun&)>(recognizerStillReads));
}

// The range leaves out its end, so it covers every index of the table, and a step added there gets
// its own test.
INSTANTIATE_TEST_SUITE_P(Interface, GeneratorCalls, ::testing::Range<size_t>(0, generatorSteps().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return stepName(generatorSteps(), info.param, "quel_vision_barcode_generator_");
                         });
INSTANTIATE_TEST_SUITE_P(Interface, RecognizerCalls, ::testing::Range<size_t>(0, recognizerSteps().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // The index keeps the names unique, as the test framework requires:
                             // process occurs twice and becomes 6_process and 14_process.
                             return stepName(recognizerSteps(), info.param, "quel_vision_barcode_recognizer_");
                         });

}  // namespace
