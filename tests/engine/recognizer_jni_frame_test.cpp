// The frame binding of the Java recognizer, driven through a minimal JNI
// environment that copies array elements as a JVM may: the frame length is
// checked before anything is pinned, the pinned elements are logged and given
// back without being copied back.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "math/captured_log.h"
#include "qor/Logger.h"
#include "quel_barcode.h"

// Calls the exported native function directly, through a hand-built JNIEnv whose function table
// has four entries filled in and the rest null. The entries find their FakeVm from the env
// pointer, and the Java array references are plain pointers to FakeArray, so no JVM runs. The test
// sends the inputs to be refused first, while the pin count must stay zero, then one full frame,
// and reads the counters, the release mode and the log.
extern "C" jint JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_processFrame(JNIEnv* env, jclass,
                                                                                           jbyteArray frame,
                                                                                           jlong handle);

namespace {

// One Java byte array of the fake VM.
struct FakeArray {
    std::vector<jbyte> bytes;
};

// Counts what the binding asks of the VM; elements are handed out as copies.
struct FakeVm {
    JNINativeInterface_ table{};
    JNIEnv_ env{};
    int pins = 0, releases = 0, writeBacks = 0;
    // -1 is no JNI release mode (0, JNI_COMMIT and JNI_ABORT are), so it shows that no release
    // came.
    jint lastMode = -1;
    // Dangles once the elements are released: use the address, never the contents.
    jbyte* lastElements = nullptr;

    // Steps back from the env member to the object around it, so it holds only for an env that
    // lives inside a FakeVm.
    static FakeVm& of(JNIEnv* e) { return *reinterpret_cast<FakeVm*>(reinterpret_cast<char*>(e) - offsetof(FakeVm, env)); }
    static FakeArray& array(jarray a) { return *reinterpret_cast<FakeArray*>(a); }

    // The lambdas capture nothing, as they must to convert to the table's function pointers. env
    // points into this same object, so a copied FakeVm would still use the first one's table.
    FakeVm() {
        table.GetArrayLength = [](JNIEnv*, jarray a) -> jsize { return jsize(array(a).bytes.size()); };
        table.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
        table.GetByteArrayElements = [](JNIEnv* e, jbyteArray a, jboolean* isCopy) -> jbyte* {
            FakeVm& vm = of(e);
            FakeArray& arr = array(a);
            auto* copy = new jbyte[arr.bytes.size() + 1];
            std::memcpy(copy, arr.bytes.data(), arr.bytes.size());
            if (isCopy) *isCopy = JNI_TRUE;
            ++vm.pins;
            vm.lastElements = copy;
            return copy;
        };
        table.ReleaseByteArrayElements = [](JNIEnv* e, jbyteArray a, jbyte* elements, jint mode) {
            FakeVm& vm = of(e);
            FakeArray& arr = array(a);
            vm.lastMode = mode;
            // Mode 0 copies back and frees, JNI_COMMIT copies back and keeps the buffer, JNI_ABORT
            // only frees.
            if (mode != JNI_ABORT) {
                std::memcpy(arr.bytes.data(), elements, arr.bytes.size());
                ++vm.writeBacks;
            }
            if (mode != JNI_COMMIT) {
                delete[] elements;
                ++vm.releases;
            }
        };
        env.functions = &table;
    }
};

jbyteArray asJava(FakeArray& a) { return reinterpret_cast<jbyteArray>(&a); }

TEST(RecognizerJniFrame, LengthCheckedFirstElementsLoggedAndNeverWrittenBack) {
    quel_barcode_recognizer r = quel_vision_barcode_recognizer_init(0, 3);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(quel_vision_barcode_recognizer_set_image_size(r, 64, 48), 0);
    const jlong handle = jlong(reinterpret_cast<intptr_t>(r));
    FakeVm vm;

    // One byte per pixel: 64 * 48 = 3072 are needed, and this array has 3071.
    FakeArray shortFrame{std::vector<jbyte>(64 * 48 - 1, 7)};
    EXPECT_EQ(Java_com_zorvane_android_quel_vision_BarcodeRecognizer_processFrame(&vm.env, nullptr, asJava(shortFrame),
                                                                                  handle),
              -1);
    EXPECT_EQ(vm.pins, 0) << "a short array is refused before it is pinned";
    EXPECT_EQ(Java_com_zorvane_android_quel_vision_BarcodeRecognizer_processFrame(&vm.env, nullptr, nullptr, handle),
              -1);
    FakeArray frame{std::vector<jbyte>(64 * 48, 7)};
    EXPECT_EQ(Java_com_zorvane_android_quel_vision_BarcodeRecognizer_processFrame(&vm.env, nullptr, asJava(frame), 0),
              -1);
    EXPECT_EQ(vm.pins, 0);

    // Attached after the refused calls, so the records come from the accepted one alone.
    mathtest::CapturedLog log;
    Logger::instance().addSink(&log);
    const jint result = Java_com_zorvane_android_quel_vision_BarcodeRecognizer_processFrame(&vm.env, nullptr,
                                                                                            asJava(frame), handle);
    Logger::instance().removeSink(&log);
    // Either sign of result passes for this uniform frame, but a failure must leave no objects
    // behind.
    if (result < 0) {
        EXPECT_EQ(quel_vision_barcode_recognizer_get_recognized_object_count(r), 0);
    }
    EXPECT_EQ(vm.pins, 1);
    EXPECT_EQ(vm.releases, 1);
    EXPECT_EQ(vm.lastMode, JNI_ABORT);
    EXPECT_EQ(vm.writeBacks, 0);
    EXPECT_EQ(frame.bytes, std::vector<jbyte>(64 * 48, 7));
    char text[64];
    std::snprintf(text, sizeof text, "imageBufferPtr = %p", static_cast<void*>(vm.lastElements));
    // "INFO:text", or "INFO:source(line): function: text" with the source prefix on.
    const std::string bare = std::string("INFO:") + text, tail = std::string(": ") + text;
    bool logged = false;
    // The size test comes first because the subtraction would wrap on a record shorter than the
    // tail.
    for (const std::string& record : log.records)
        logged |= record == bare || (record.compare(0, 5, "INFO:") == 0 && record.size() >= tail.size() &&
                                     record.compare(record.size() - tail.size(), tail.size(), tail) == 0);
    EXPECT_TRUE(logged) << "the pinned elements' address, exactly";
    quel_vision_barcode_recognizer_release(r);
}

}  // namespace
