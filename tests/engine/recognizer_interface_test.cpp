// The recognizer's C interface: arguments, log lines, unit conversions and the
// result records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BarcodeInfo.h"
#include "BarcodeRecognizer.h"
#include "Localizer.h"
#include "LocalizerImpl.h"
#include "ModuleManager.h"
#include "ObjectDescriptor.h"
#include "SubProcessor.h"
#include "TrackedTarget.h"
#include "math/captured_log.h"
#include "qor/ImageFormat.h"
#include "qor/Logger.h"
#include "qor/Settings.h"
#include "qor/ThreadPool.h"
#include "quel_barcode.h"

namespace {

// Owns one handle for a scope, so the release also runs when an ASSERT leaves the test early.
// After a failed init it passes null, which release accepts.
struct Recognizer {
    quel_barcode_recognizer handle;
    Recognizer(int32_t mode = 0, int32_t target = 3) : handle(quel_vision_barcode_recognizer_init(mode, target)) {}
    ~Recognizer() { quel_vision_barcode_recognizer_release(handle); }
    // The public handle is an untyped pointer to a BarcodeRecognizer. The cast lets tests look at
    // the engine behind it, and needs a handle that is not null.
    BarcodeRecognizer* operator->() const { return static_cast<BarcodeRecognizer*>(handle); }
};

TEST(RecognizerInterface, NullHandleGivesEveryFailureValue) {
    // Known non-zero values, so that a write by one of the failing getters shows in the check at
    // the end.
    float four[4] = {1, 2, 3, 4};
    float sixteen[16] = {};
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(nullptr, 640, 480), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_reset(nullptr), -1);
    uint8_t frame[4] = {};
    EXPECT_EQ(quel_vision_barcode_recognizer_process(nullptr, frame), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_set_debug_prefix(nullptr, "x"), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_set_horiz_fov(nullptr, 60.0f), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_set_min_span(nullptr, 0.1f), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_set_ROI(nullptr, four), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_ROI(nullptr, four), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_suggested_ROI(nullptr, four), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(nullptr), -1);
    // The functions that return a string report failure with null, the others with -1.
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_text(nullptr, 0), nullptr);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_type(nullptr, 0), nullptr);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(nullptr, 0, sixteen), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_rectangle(nullptr, 0, sixteen), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_scanline(nullptr, 0, four), -1);
    EXPECT_EQ(four[0], 1.0f) << "outputs stay untouched";
    quel_vision_barcode_recognizer_release(nullptr);
}

TEST(RecognizerInterface, InitConfiguresModeTargetAndTracking) {
    struct Case {
        int32_t mode, target;
        int32_t detectionMode, detectionTarget, tracking, maxObjects;
    };
    // Modes below 1 become 2 and target 0 becomes 3; other values pass unchanged. Tracking is on
    // for -3, 1, 2 and 3, and off for -4, 0 and 4. So -3 and -4 both detect in mode 2 and differ
    // only in tracking. Only modes 2 and 3 allow three objects.
    const Case cases[] = {
        {0, 0, 2, 3, 0, 1}, {-4, 1, 2, 1, 0, 1}, {-3, 1, 2, 1, 1, 1}, {1, 3, 1, 3, 1, 1},
        {2, 35, 2, 35, 1, 3}, {3, 7, 3, 7, 1, 3}, {4, 2, 4, 2, 0, 1},
    };
    for (const Case& c : cases) {
        Recognizer r(c.mode, c.target);
        ASSERT_NE(r.handle, nullptr) << c.mode;
        // The values are read back from the engine's settings and its sub-processor, because the C
        // interface has no getters for them.
        Settings& s = r->localizer->impl->settings;
        // Shared by the three reads below. Each read is asserted before its value is compared, so
        // a missing key cannot pass with the number left by the previous one.
        int32_t value = -1;
        ASSERT_TRUE(s.getInt("BarcodeDetector", "BarcodeDetectionMode", value));
        EXPECT_EQ(value, c.detectionMode) << c.mode;
        ASSERT_TRUE(s.getInt("BarcodeDetector", "BarcodeDetectionTarget", value));
        EXPECT_EQ(value, c.detectionTarget) << c.mode;
        SubProcessor* sp = r->localizer->selectedSubProcessor();
        ASSERT_NE(sp, nullptr);
        EXPECT_STREQ(sp->name(), "Barcode");
        // Both switches must follow the mode together.
        EXPECT_EQ(sp->useTracker, c.tracking) << c.mode;
        EXPECT_EQ(sp->usePatchTracking, c.tracking) << c.mode;
        ASSERT_TRUE(sp->getParam("maxObjectsNumber", &value));
        EXPECT_EQ(value, c.maxObjects) << c.mode;
        // A new recognizer reports 0 objects; -1 is kept for a null handle.
        EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(r.handle), 0);
    }
}

TEST(RecognizerInterface, InitSizesThePoolAndReleaseStopsIt) {
    {
        // The inner scope ends the recognizer's life before the second check, so its release has
        // run by then.
        Recognizer r;
        ASSERT_NE(r.handle, nullptr);
        // Only "more than none" is asked, since the number depends on the machine.
        EXPECT_GT(ThreadPool::instance().threadCount(), 0) << "one worker per processor";
    }
    EXPECT_EQ(ThreadPool::instance().threadCount(), 0) << "release shuts the pool down for the process";
}

TEST(RecognizerInterface, FrameSizeBoundsAndTheLogLines) {
    Recognizer r;
    ASSERT_NE(r.handle, nullptr);
    mathtest::CapturedLog log;
    Logger::instance().addSink(&log);
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(r.handle, 640, 480), 0);
    // 65536 is 0 in 16 bits, and 65536 + 640 = 66176 is 640. The second would look like a valid
    // width if the value were narrowed before the check.
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(r.handle, 65536, 480), -1) << "no 16-bit wrap to 0";
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(r.handle, 65536 + 640, 480), -1) << "no wrap to 640";
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(r.handle, 6, 480), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_set_image_size(r.handle, 0, 0), -1);
    // A size is in force here, so the missing image alone causes the failure.
    EXPECT_EQ(quel_vision_barcode_recognizer_process(r.handle, nullptr), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_reset(r.handle), 0);
    // The capture is declared after the recognizer and so is destroyed before it, while the
    // recognizer's release still logs. The sink has to come out first, or those lines would go to
    // a dead object. The checks in between are EXPECTs, which cannot return past this call.
    Logger::instance().removeSink(&log);
    // The expected lines go through the same %p format as the real ones, because the text of a
    // pointer, null above all, differs between platforms.
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "Start quel_vision_barcode_recognizer_set_image_size(%p, %d, %d)\n", r.handle,
                  640, 480);
    EXPECT_TRUE(log.contains("INFO", buffer));
    std::snprintf(buffer, sizeof buffer,
                  "quel_vision_barcode_recognizer_set_image_size(%p, %d, %d) finished with %d result\n", r.handle, 640,
                  480, 0);
    EXPECT_TRUE(log.contains("INFO", buffer));
    std::snprintf(buffer, sizeof buffer,
                  "quel_vision_barcode_recognizer_set_image_size(%p, %d, %d) finished with %d result\n", r.handle, 6,
                  480, -1);
    EXPECT_TRUE(log.contains("INFO", buffer));
    EXPECT_TRUE(log.contains("ERROR", "Buffer size is not supported(65536,480)\n"));
    EXPECT_TRUE(log.contains("ERROR", "Buffer size is not supported(6,480)\n"));
    EXPECT_TRUE(log.contains("ERROR", "BarcodeRecognizer or image data is NULL\n"));
    std::snprintf(buffer, sizeof buffer, "quel_vision_barcode_recognizer_process(%p, %p) finished with %d result\n",
                  r.handle, static_cast<void*>(nullptr), -1);
    EXPECT_TRUE(log.contains("INFO", buffer));
    // This is the finish line of reset, which names no function.
    EXPECT_TRUE(log.contains("INFO", "finished with 0 result\n"));
    // The refused sizes left 640 x 480 in force.
    EXPECT_EQ(r->frameWidth, 640);
    EXPECT_EQ(r->frameHeight, 480);
}

TEST(RecognizerInterface, RegionOfInterestInCentredUnits) {
    Recognizer r;
    ASSERT_NE(r.handle, nullptr);
    const float whole[4] = {0.0f, 0.0f, 640.0f, 480.0f};
    float out[4] = {};
    // The conversion to centred units needs the frame size, so both calls fail until one is set.
    EXPECT_EQ(quel_vision_barcode_recognizer_set_ROI(r.handle, whole), -1) << "before the frame size";
    EXPECT_EQ(quel_vision_barcode_recognizer_get_ROI(r.handle, out), -1);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r.handle, 640, 480), 0);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_ROI(r.handle, whole), 0);
    float centred[4] = {};
    ASSERT_EQ(r->localizer->getParam("FocusROI", centred, sizeof centred), 0);
    // The origin moves to the middle of the frame and both axes are divided by the width, which
    // keeps pixels square: x = (0 - 320) / 640 = -0.5, y = (0 - 240) / 640 = -0.375.
    EXPECT_FLOAT_EQ(centred[0], -0.5f);
    EXPECT_FLOAT_EQ(centred[1], -0.375f);
    EXPECT_FLOAT_EQ(centred[2], 0.5f);
    EXPECT_FLOAT_EQ(centred[3], 0.375f);
    ASSERT_EQ(quel_vision_barcode_recognizer_get_ROI(r.handle, out), 0);
    // The values come back through a division and a multiplication in float, hence a tolerance and
    // not equality.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], whole[i], 1e-3f) << i;
    // A region off the centre, with four different values, would show swapped axes or a wrong
    // sign. Its left edge is stored as (100 - 320) / 640 = -0.34375 and comes back as 640 *
    // -0.34375 + 320 = 100.
    const float part[4] = {100.0f, 50.0f, 400.0f, 300.0f};
    ASSERT_EQ(quel_vision_barcode_recognizer_set_ROI(r.handle, part), 0);
    ASSERT_EQ(quel_vision_barcode_recognizer_get_ROI(r.handle, out), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], part[i], 1e-3f) << i;
    // The frame size is set by now, so these fail for the null array alone.
    EXPECT_EQ(quel_vision_barcode_recognizer_set_ROI(r.handle, nullptr), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_ROI(r.handle, nullptr), -1);
}

TEST(RecognizerInterface, SettersReachTheEngine) {
    Recognizer r;
    ASSERT_NE(r.handle, nullptr);
    char prefix[] = "/tmp/quel-debug-";
    EXPECT_EQ(quel_vision_barcode_recognizer_set_debug_prefix(r.handle, prefix), 1);
    // The new text has the same 16 characters as the old one, so it fits the array exactly. A kept
    // pointer would now show it.
    std::strcpy(prefix, "overwritten-text");  // the engine keeps its own copy
    SubProcessor* sp = r->localizer->selectedSubProcessor();
    ASSERT_NE(sp, nullptr);
    ASSERT_NE(sp->annotationText(), nullptr);
    EXPECT_STREQ(sp->annotationText(), "/tmp/quel-debug-");
    EXPECT_EQ(quel_vision_barcode_recognizer_set_horiz_fov(r.handle, 60.0f), 0);
    // 60 * pi / 360 is half the angle in radians, 30 degrees, so the factor is 0.5 / tan(30) =
    // 0.866: the focal length as a fraction of the frame width.
    EXPECT_NEAR(r->localizer->moduleManager()->camera.focalFactor(), 0.5f / std::tan(60.0f * float(M_PI) / 360.0f),
                1e-4f);
    EXPECT_EQ(quel_vision_barcode_recognizer_set_min_span(r.handle, 0.2f), 0);
}

// A description answering the barcode keys with fixed values.
class BarcodeAnswers : public ObjectDescriptor {
public:
    // An empty text or a line0 of 0 means that the key gets no answer, which is how tests build an
    // object that lacks it.
    BarcodeAnswers(std::string text, uint32_t type, float line0) : text_(std::move(text)), type_(type), line0_(line0) {}
    ObjectDescriptor* clone() const override { return new BarcodeAnswers(text_, type_, line0_); }
    // No other interface is offered, so callers can only use getParam.
    bool queryInterface(const char*, void**) override { return false; }
    bool queryInterfaceConst(const char*, const void**) const override { return false; }
    // Returns the full size of the value in bytes, or 0 for a key without an answer. A null out
    // asks for the size alone. Only the text looks at size; the type and the line are written
    // whole.
    uint32_t getParam(const char* name, void* out, int32_t size) const override {
        if (std::strcmp(name, "BarcodeText") == 0 && !text_.empty()) {
            const size_t bytes = text_.size() + 1;
            // A negative size means no limit. With "ABC" the value takes 4 bytes: a size of 3
            // writes "AB" and a NUL and still returns 4, so the caller can see the cut. A size of
            // 0 writes nothing, and the check on room keeps room - 1 from wrapping.
            const size_t room = size < 0 ? bytes : std::min(bytes, size_t(size));
            if (out && room > 0) {
                std::memcpy(out, text_.c_str(), room - 1);
                static_cast<char*>(out)[room - 1] = '\0';
            }
            return uint32_t(bytes);
        }
        if (std::strcmp(name, "BarcodeType") == 0) {
            if (out) std::memcpy(out, &type_, sizeof type_);
            return sizeof type_;
        }
        if (std::strcmp(name, "DetectionLine") == 0 && line0_ != 0.0f) {
            // Centred units, as for the region of interest: x and y of one end, then of the other.
            // Only the first x varies between tests.
            const float line[4] = {line0_, -0.1f, 0.25f, 0.1f};
            if (out) std::memcpy(out, line, sizeof line);
            return sizeof line;
        }
        return 0;
    }

private:
    std::string text_;
    uint32_t type_;
    float line0_;
};

// A handle built by hand around an engine whose object list the test fills.
struct HandEngine {
    BarcodeRecognizer r;
    // One flat grey has no edges to detect, so the objects in the list are those that add() put
    // there.
    std::vector<uint8_t> frame = std::vector<uint8_t>(640 * 480, 200);
    HandEngine() {
        // Builds by hand what the interface calls below rely on: a created localizer, an array of
        // kMaxResults records and a frame size.
        r.localizer = new Localizer();
        r.localizer->create();
        r.results = new BarcodeInfo[BarcodeRecognizer::kMaxResults];
        EXPECT_EQ(r.localizer->setImageSize(640, 480, media::FORMAT_GRAY8), 0);
        // The size was given to the localizer directly and not through the interface, so the
        // handle's own copy is filled in here. The conversions to pixels need it.
        r.frameWidth = 640;
        r.frameHeight = 480;
    }
    // Torn down directly, since r is a member of this struct and not a handle that init returned.
    ~HandEngine() { r.destroy(); }
    quel_barcode_recognizer handle() { return &r; }
    // Adds an object that looks tracked, straight ahead at depth 4 with no rotation. The target
    // takes over the description: a test deletes one only after removing it from the target. The
    // returned pointer lets a test change the object between frames.
    TrackedTarget* add(int32_t id, ObjectDescriptor* description) {
        TrackedObjectList& list = *r.localizer->moduleManager()->objects;
        TrackedTarget* t = list.at(int32_t(list.add(id)));
        Pose pose;
        pose.setQuaternion(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), {0.0f, 0.0f, 4.0f});
        // Both the pose score and the measured score are set high, so that the object counts as
        // found when the next frame is processed.
        t->setPose(pose, 0.9f);
        t->measuredScore = 0.9f;
        if (description) {
            EXPECT_TRUE(t->addDescription(description));
        }
        return t;
    }
};

TEST(RecognizerInterface, RecordsAreClearedBeforeEveryFrame) {
    HandEngine e;
    TrackedTarget* t = e.add(1, new BarcodeAnswers("4006381333931", 3, -0.25f));
    // The aspect comes from this second description, without which the object has no rectangle.
    // The pointer is kept for the removal below.
    auto* image = new ImageDescriptor();
    image->setAspect(0.5f);
    t->addDescription(image);
    ASSERT_GE(quel_vision_barcode_recognizer_process(e.handle(), e.frame.data()), 0);
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(e.handle()), 1);
    EXPECT_STREQ(quel_vision_barcode_recognizer_get_recognized_object_text(e.handle(), 0), "4006381333931");
    EXPECT_STREQ(quel_vision_barcode_recognizer_get_recognized_object_type(e.handle(), 0), "EAN13");
    float line[4];
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_scanline(e.handle(), 0, line), 0);
    // Centred (-0.25, -0.1) -> 640 * -0.25 + 320 = 160, 640 * -0.1 + 240 = 176.
    EXPECT_NEAR(line[0], 160.0f, 1e-3f);
    EXPECT_NEAR(line[1], 176.0f, 1e-3f);
    // The other end is (0.25, 0.1): 640 * 0.25 + 320 = 480 and 640 * 0.1 + 240 = 304. The y value
    // is scaled by the width too.
    EXPECT_NEAR(line[2], 480.0f, 1e-3f);
    EXPECT_NEAR(line[3], 304.0f, 1e-3f);
    float corners[8];
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_rectangle(e.handle(), 0, corners), 0);
    // A unit-wide rectangle of aspect 0.5 at depth 5 (pose 4 plus the model offset).
    EXPECT_NEAR(corners[0], -0.5f / 5.0f, 1e-5f);
    // Half the height over the depth: 0.5 / 2 = 0.25, then 0.25 / 5 = 0.05.
    EXPECT_NEAR(corners[1], -0.25f / 5.0f, 1e-5f);
    float matrix[16];
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(e.handle(), 0, matrix), 0);
    // Element 14 is the depth in a column-major 4 x 4 matrix, whose last four elements hold the
    // translation.
    EXPECT_FLOAT_EQ(matrix[14], 5.0f);

    // The next frame's object answers no text, line or aspect: nothing of the
    // previous frame may show through.
    t->removeDescription(image);
    // Deleted only after it has left the target's list, which would otherwise keep a dangling
    // pointer. The same order holds for the next one.
    delete image;
    // With the image description gone, the head of the list is the BarcodeAnswers from the start
    // of the test.
    ObjectDescriptor* old = t->descriptions;
    t->removeDescription(old);
    delete old;
    t->addDescription(new BarcodeAnswers("", 2, 0.0f));
    ASSERT_GE(quel_vision_barcode_recognizer_process(e.handle(), e.frame.data()), 0);
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(e.handle()), 1);
    EXPECT_STREQ(quel_vision_barcode_recognizer_get_recognized_object_text(e.handle(), 0), "");
    EXPECT_STREQ(quel_vision_barcode_recognizer_get_recognized_object_type(e.handle(), 0), "EAN8");
    // The aspect belonged to the first frame, so a rectangle here would come from a stale record.
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_rectangle(e.handle(), 0, corners), -1)
        << "no aspect";
    // The call still succeeds, because EAN8 is a type with a scanline. Its centred zeros become
    // the middle of the frame, x = 320, where the old line would give 160.
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_scanline(e.handle(), 0, line), 0);
    EXPECT_NEAR(line[0], 320.0f, 1e-3f) << "a zero line, not the previous one";
}

TEST(RecognizerInterface, TenRecordsAtMostAndIndexChecks) {
    HandEngine e;
    // Two objects more than there are records. The distinct texts show which ones were kept.
    for (int i = 0; i < 12; ++i) e.add(i, new BarcodeAnswers("T" + std::to_string(i), 1, 0.1f));
    ASSERT_GE(quel_vision_barcode_recognizer_process(e.handle(), e.frame.data()), 0);
    ASSERT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(e.handle()), 10);
    // The first ten are kept in the order they were added; T10 and T11 are dropped.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(std::string(quel_vision_barcode_recognizer_get_recognized_object_text(e.handle(), i)),
                  "T" + std::to_string(i));
    float out[16];
    // -1 is below the range, 10 is the count itself and so the first invalid index, and 11 is the
    // index of an object that was added but got no record.
    for (int32_t bad : {-1, 10, 11}) {
        EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_text(e.handle(), bad), nullptr);
        EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_type(e.handle(), bad), nullptr);
        EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(e.handle(), bad, out), -1);
        EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_rectangle(e.handle(), bad, out), -1);
        EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_scanline(e.handle(), bad, out), -1);
    }
    // A QR object has no scanline.
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_scanline(e.handle(), 0, out), -1);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_rectangle(e.handle(), 0, nullptr), -1);
    // Reset empties the count.
    EXPECT_EQ(quel_vision_barcode_recognizer_reset(e.handle()), 0);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(e.handle()), 0);
    // Index 0 was valid a moment ago, so the check must use the current count and not the size of
    // the array.
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_text(e.handle(), 0), nullptr);
}

TEST(RecognizerInterface, LongTextArrivesCutWithItsNul) {
    HandEngine e;
    // 500 characters more than a record can hold, so an unlimited copy would run well past its
    // end.
    const std::string longText(BarcodeInfo::kTextBytes + 500, 'x');
    e.add(1, new BarcodeAnswers(longText, 1, 0.0f));
    ASSERT_GE(quel_vision_barcode_recognizer_process(e.handle(), e.frame.data()), 0);
    const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(e.handle(), 0);
    ASSERT_NE(text, nullptr);
    // One byte of the record goes to the NUL, which leaves kTextBytes - 1 characters.
    EXPECT_EQ(std::strlen(text), size_t(BarcodeInfo::kTextBytes - 1));
}

// Every logging function of the interface, with its start and finish lines
// exactly as written (arguments and results filled in).
TEST(RecognizerInterface, EveryFunctionLogsItsExactLines) {
    mathtest::CapturedLog log;
    Logger::instance().addSink(&log);
    quel_barcode_recognizer made = quel_vision_barcode_recognizer_init(1, 3);
    ASSERT_NE(made, nullptr);
    // From here on made is only a value to print in the expected lines; it is not used as a handle
    // again.
    quel_vision_barcode_recognizer_release(made);
    HandEngine e;
    e.add(1, new BarcodeAnswers("ABC", 3, 0.1f));
    void* h = e.handle();
    ASSERT_GE(quel_vision_barcode_recognizer_process(h, e.frame.data()), 0);
    float four[4] = {0.0f, 0.0f, 640.0f, 480.0f}, sixteen[16];
    // The results of the region calls and the rectangle are kept rather than asserted, because the
    // finish lines must show whatever was returned.
    const int32_t roiSet = quel_vision_barcode_recognizer_set_ROI(h, four);
    const int32_t roiGet = quel_vision_barcode_recognizer_get_ROI(h, four);
    const int32_t suggested = quel_vision_barcode_recognizer_get_suggested_ROI(h, four);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(h), 1);
    const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(h, 0);
    const char* type = quel_vision_barcode_recognizer_get_recognized_object_type(h, 0);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(h, 0, sixteen), 0);
    const int32_t rect = quel_vision_barcode_recognizer_get_recognized_object_rectangle(h, 0, sixteen);
    EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_scanline(h, 0, four), 0);
    EXPECT_EQ(quel_vision_barcode_recognizer_reset(h), 0);
    // The expected lines are built after the capture has stopped; the records stay in log for the
    // comparison.
    Logger::instance().removeSink(&log);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(type, nullptr);

    auto line = [](const char* format, auto... args) {
        char buffer[300];
        std::snprintf(buffer, sizeof buffer, format, args...);
        return std::string(buffer);
    };
    // A record is "INFO:text", or "INFO:source(line): function: text" with the
    // source prefix on.
    auto isLine = [](const std::string& record, const std::string& text) {
        const std::string bare = "INFO:" + text, head = "INFO:quel_vision_barcode_recognizer(", tail = ": " + text;
        // The size test comes before the subtraction, which would wrap around for a record shorter
        // than the tail.
        return record == bare || (record.compare(0, head.size(), head) == 0 && record.size() >= tail.size() &&
                                  record.compare(record.size() - tail.size(), tail.size(), tail) == 0);
    };
    const void* frame = e.frame.data();
    // The wording is not uniform, and each line is pinned as it is: the finish line for the type
    // starts with "Function", the one for the scanline has empty parentheses, and the one for
    // reset, the last entry, has no name. The line of process is left out, because its result is a
    // time, and is checked further down.
    const std::vector<std::string> expected = {
        line("Start quel_vision_barcode_recognizer_init(%d, %d)\n", 1, 3),
        line("quel_vision_barcode_recognizer_init(%d, %d) finished with %p result\n", 1, 3, made),
        line("Start quel_vision_barcode_recognizer_release(%p)\n", made),
        line("quel_vision_barcode_recognizer_release(%p) finished\n", made),
        line("Start quel_vision_barcode_recognizer_set_ROI(%p, %p)\n", h, static_cast<void*>(four)),
        line("quel_vision_barcode_recognizer_set_ROI(%p, %p) finished with %d result\n", h, static_cast<void*>(four),
             int(roiSet)),
        line("Start quel_vision_barcode_recognizer_get_ROI(%p, %p)\n", h, static_cast<void*>(four)),
        line("quel_vision_barcode_recognizer_get_ROI(%p, %p) finished with %d result\n", h, static_cast<void*>(four),
             int(roiGet)),
        line("Start quel_vision_barcode_recognizer_get_suggested_ROI(%p, %p)\n", h, static_cast<void*>(four)),
        line("quel_vision_barcode_recognizer_get_suggested_ROI(%p, %p) finished with %d result\n", h,
             static_cast<void*>(four), int(suggested)),
        line("Start quel_vision_barcode_recognizer_get_recognized_object_count(%p)\n", h),
        line("quel_vision_barcode_recognizer_get_recognized_object_count(%p) finished with %d result\n", h, 1),
        line("Start quel_vision_barcode_recognizer_get_recognized_object_text(%p, %d)\n", h, 0),
        line("quel_vision_barcode_recognizer_get_recognized_object_text(%p, %d) finished with %p result\n", h, 0,
             static_cast<const void*>(text)),
        line("Start quel_vision_barcode_recognizer_get_recognized_object_type(%p, %d)\n", h, 0),
        line("Function quel_vision_barcode_recognizer_get_recognized_object_type(%p, %d) finished with %p result\n", h,
             0, static_cast<const void*>(type)),
        line("Start quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(%p, %d, %p)\n", h, 0,
             static_cast<void*>(sixteen)),
        line("quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(%p, %d, %p) finished with %d "
             "result\n",
             h, 0, static_cast<void*>(sixteen), 0),
        line("Start quel_vision_barcode_recognizer_get_recognized_object_rectangle(%p, %d, %p)\n", h, 0,
             static_cast<void*>(sixteen)),
        line("quel_vision_barcode_recognizer_get_recognized_object_rectangle(%p, %d, %p) finished with %d result\n", h,
             0, static_cast<void*>(sixteen), int(rect)),
        line("Start quel_vision_barcode_recognizer_get_recognized_object_scanline(%p, %d, %p)\n", h, 0,
             static_cast<void*>(four)),
        line("quel_vision_barcode_recognizer_get_recognized_object_scanline() finished with %d result\n", 0),
        line("finished with %d result\n", 0),
    };
    // The interface's own lines, in call order (the engine logs lines of its
    // own in between, which are skipped).
    size_t at = 0;
    // One forward pass: the position never moves back, so a line that was logged too early is
    // reported as missing. Stepping past each match keeps one record from serving two equal
    // entries.
    for (const std::string& want : expected) {
        while (at < log.records.size() && !isLine(log.records[at], want)) ++at;
        if (at >= log.records.size()) {
            std::string all;
            for (const std::string& record : log.records) all += "[" + record + "]";
            FAIL() << "missing or out of order: " << want << "\nrecords: " << all;
        }
        ++at;
    }
    // The process line carries the frame's result.
    const std::string processStart = line("quel_vision_barcode_recognizer_process(%p, %p) finished with ", h, frame);
    bool processSeen = false;
    // Only the text around the number is compared, since the milliseconds change from run to run.
    for (const std::string& r : log.records)
        processSeen |= r.find(processStart) != std::string::npos && r.find(" result\n") != std::string::npos;
    EXPECT_TRUE(processSeen);
    // set_debug_prefix, set_horiz_fov and set_min_span log nothing.
    const size_t before = log.records.size();
    // The same capture is attached again, so its record count before and after the three setters
    // shows whether they logged anything.
    Logger::instance().addSink(&log);
    quel_vision_barcode_recognizer_set_debug_prefix(h, "p");
    quel_vision_barcode_recognizer_set_horiz_fov(h, 60.0f);
    quel_vision_barcode_recognizer_set_min_span(h, 0.1f);
    Logger::instance().removeSink(&log);
    EXPECT_EQ(log.records.size(), before);
}

}  // namespace
