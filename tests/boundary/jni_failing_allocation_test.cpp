// The JNI functions with one allocation failing in turn (see
// call_sequence.h), driven through a minimal Java VM that keeps its arrays
// and strings in this process and counts what the functions pin and
// reference: the generator's QR image handed to Java and converted, and the
// recognizer set up, reading a QR frame and answering its getters. A failure
// answers the function's error value (0, false, -1 or null) with no Java
// exception thrown, as the Java classes expect, and leaves nothing pinned.
#if QUEL_WITH_JNI

#include <gtest/gtest.h>
#include <jni.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boundary/call_sequence.h"
#include "boundary/failing_allocator.h"
#include "boundary/symbols.h"
#include "jni/JavaImageRecord.h"

// JNI_NAME(Image, getData) expands to Java_com_zorvane_android_quel_vision_Image_getData, the name
// under which a Java VM looks a native method up. The declarations and the calls below both go
// through it, so the two cannot drift apart in spelling.
#define JNI_NAME(cls, method) Java_com_zorvane_android_quel_vision_##cls##_##method

extern "C" {
// C linkage leaves the parameter types out of the symbol name. A definition whose signature
// changes still links against these declarations and then receives its arguments wrongly, so both
// must be changed together. Mind where the handle stands: processFrame and the other recognizer
// calls that take more arguments have it last, createQrImage has it first.
jlong JNICALL JNI_NAME(BarcodeGenerator, init)(JNIEnv*, jclass, jstring);
void JNICALL JNI_NAME(BarcodeGenerator, release)(JNIEnv*, jclass, jlong);
jlong JNICALL JNI_NAME(BarcodeGenerator, createQrImage)(JNIEnv*, jclass, jlong, jbyteArray, jint, jint, jboolean);
jbyteArray JNICALL JNI_NAME(Image, getData)(JNIEnv*, jclass, jlong);
jbyteArray JNICALL JNI_NAME(Image, convertToFormat)(JNIEnv*, jclass, jint, jlong, jbyteArray);
void JNICALL JNI_NAME(Image, release)(JNIEnv*, jclass, jlong, jbyteArray);
jlong JNICALL JNI_NAME(BarcodeRecognizer, init)(JNIEnv*, jclass, jint, jint);
void JNICALL JNI_NAME(BarcodeRecognizer, setProcessingMode)(JNIEnv*, jclass, jlong);
jboolean JNICALL JNI_NAME(BarcodeRecognizer, setFrameSize)(JNIEnv*, jclass, jint, jint, jlong);
jboolean JNICALL JNI_NAME(BarcodeRecognizer, setROI)(JNIEnv*, jclass, jfloatArray, jlong);
jint JNICALL JNI_NAME(BarcodeRecognizer, processFrame)(JNIEnv*, jclass, jbyteArray, jlong);
jint JNICALL JNI_NAME(BarcodeRecognizer, objectCount)(JNIEnv*, jclass, jlong);
jbyteArray JNICALL JNI_NAME(BarcodeRecognizer, objectText)(JNIEnv*, jclass, jint, jlong);
jstring JNICALL JNI_NAME(BarcodeRecognizer, objectType)(JNIEnv*, jclass, jint, jlong);
jfloatArray JNICALL JNI_NAME(BarcodeRecognizer, getSuggestedROI)(JNIEnv*, jclass, jlong);
void JNICALL JNI_NAME(BarcodeRecognizer, release)(JNIEnv*, jclass, jlong);
}

namespace {

using namespace boundary;

// The same name as a string literal, for the step names. Its prefix must stay equal to the one
// handed to stepName at the end of the file.
#define NAME_OF(cls, method) "Java_com_zorvane_android_quel_vision_" #cls "_" #method

// A Java array or string of the fake VM: its bytes (a float array's floats as bytes).
struct FakeObject {
    std::vector<uint8_t> bytes;
};

// The VM the functions see. Its own allocations are not failed (a real VM's
// are no allocations of the library); it hands out copies of array elements,
// as a VM may, and counts pins and global references.
struct FakeVm {
    // Value-initialized, so an entry the constructor does not fill is a null pointer, and a
    // library function calling it crashes the test. A JNI call newly used by the library needs its
    // entry below.
    JNINativeInterface_ table{};
    JNIEnv_ env{};
    // Owns every fake array and string until the VM goes, much as local references outlive the
    // call that made them. The objects sit behind unique_ptr, so the raw pointers handed out as
    // jobject stay valid when the vector grows.
    std::vector<std::unique_ptr<FakeObject>> objects;
    // pins and unpins only grow and are compared with each other, while globalRefs goes up and
    // down and should end at zero.
    int pins = 0, unpins = 0, globalRefs = 0, javaExceptions = 0;

    // The table's entries receive nothing but the JNIEnv pointer, so the VM is found by stepping
    // back from its env member to the start of the struct. This holds only for the env inside a
    // FakeVm, not for a copy of it.
    static FakeVm& of(JNIEnv* e) {
        return *reinterpret_cast<FakeVm*>(reinterpret_cast<char*>(e) - offsetof(FakeVm, env));
    }
    static FakeObject& object(jobject o) { return *reinterpret_cast<FakeObject*>(o); }

    // The pause covers all three allocations made here: the object, its bytes and the growth of
    // the list. The elements start at zero, as Java's new arrays do.
    FakeObject* make(size_t bytes) {
        failing::Pause pause;
        objects.emplace_back(new FakeObject{std::vector<uint8_t>(bytes)});
        return objects.back().get();
    }
    template <class T>
    T array(const void* data, size_t bytes) {
        // A jobject of this VM is simply the address of a FakeObject, which is why object() can
        // cast it back. The size check keeps memcpy away from the null data pointer an empty
        // vector may have.
        FakeObject* o = make(bytes);
        if (bytes) std::memcpy(o->bytes.data(), data, bytes);
        return reinterpret_cast<T>(o);
    }

    // The lambdas capture nothing, because only such lambdas convert to the plain function
    // pointers of the table. State is reached through of(e), array contents through object(a).
    FakeVm() {
        table.GetArrayLength = [](JNIEnv*, jarray a) -> jsize { return jsize(object(a).bytes.size()); };
        // No exception is ever reported as pending: Throw and ThrowNew only raise a count, which
        // held() reports afterwards.
        table.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
        table.Throw = [](JNIEnv* e, jthrowable) -> jint { return ++of(e).javaExceptions, 0; };
        table.ThrowNew = [](JNIEnv* e, jclass, const char*) -> jint { return ++of(e).javaExceptions, 0; };
        // The reference is the object's own address, so only the count tells a global reference
        // that was never deleted.
        table.NewGlobalRef = [](JNIEnv* e, jobject o) -> jobject { return ++of(e).globalRefs, o; };
        table.DeleteGlobalRef = [](JNIEnv* e, jobject) { --of(e).globalRefs; };
        table.NewLocalRef = [](JNIEnv*, jobject o) -> jobject { return o; };
        table.NewByteArray = [](JNIEnv* e, jsize n) -> jbyteArray {
            return reinterpret_cast<jbyteArray>(of(e).make(size_t(n)));
        };
        table.NewFloatArray = [](JNIEnv* e, jsize n) -> jfloatArray {
            return reinterpret_cast<jfloatArray>(of(e).make(size_t(n) * sizeof(jfloat)));
        };
        table.GetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize start, jsize n, jbyte* out) {
            std::memcpy(out, object(a).bytes.data() + start, size_t(n));
        };
        table.SetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize start, jsize n, const jbyte* in) {
            std::memcpy(object(a).bytes.data() + start, in, size_t(n));
        };
        table.GetFloatArrayRegion = [](JNIEnv*, jfloatArray a, jsize start, jsize n, jfloat* out) {
            std::memcpy(out, object(a).bytes.data() + size_t(start) * sizeof(jfloat), size_t(n) * sizeof(jfloat));
        };
        table.SetFloatArrayRegion = [](JNIEnv*, jfloatArray a, jsize start, jsize n, const jfloat* in) {
            std::memcpy(object(a).bytes.data() + size_t(start) * sizeof(jfloat), in, size_t(n) * sizeof(jfloat));
        };
        // The function works on a copy, so what it writes reaches the array only through a release
        // that copies back. The pause keeps this copy, which stands for the VM's own memory, from
        // being the allocation that fails.
        table.GetByteArrayElements = [](JNIEnv* e, jbyteArray a, jboolean* isCopy) -> jbyte* {
            failing::Pause pause;
            const std::vector<uint8_t>& bytes = object(a).bytes;
            auto* copy = new jbyte[bytes.size() + 1];
            std::memcpy(copy, bytes.data(), bytes.size());
            if (isCopy) *isCopy = JNI_TRUE;
            ++of(e).pins;
            return copy;
        };
        // Mode 0 copies back and frees, JNI_COMMIT copies back but leaves the elements in use, and
        // JNI_ABORT frees without copying. An unpin is counted only where the copy is freed, so a
        // commit alone still shows as a pinned array.
        table.ReleaseByteArrayElements = [](JNIEnv* e, jbyteArray a, jbyte* elements, jint mode) {
            std::vector<uint8_t>& bytes = object(a).bytes;
            if (mode != JNI_ABORT) std::memcpy(bytes.data(), elements, bytes.size());
            if (mode != JNI_COMMIT) {
                delete[] elements;
                ++of(e).unpins;
            }
        };
        table.NewStringUTF = [](JNIEnv* e, const char* text) -> jstring {
            return of(e).array<jstring>(text, std::strlen(text));
        };
        // Points into this very object, as of() also assumes. A copied or moved FakeVm would still
        // use the table of the old one, so it has to stay where it was constructed.
        env.functions = &table;
    }

    // What the functions still hold of the VM, or "".
    std::string held() const {
        std::string left;
        // With three pins and two unpins this adds "1 arrays pinned; ". An empty result means that
        // nothing is held.
        if (pins != unpins) left += std::to_string(pins - unpins) + " arrays pinned; ";
        if (globalRefs != 0) left += std::to_string(globalRefs) + " global references; ";
        if (javaExceptions != 0) left += std::to_string(javaExceptions) + " Java exceptions thrown; ";
        return left;
    }
};

// Null and an empty object both give "", so a caller that must tell them apart checks the pointer
// first.
std::string textOf(const FakeObject* o) { return o ? std::string(o->bytes.begin(), o->bytes.end()) : std::string(); }

// The state one sequence carries from step to step: earlier steps store the handles that later
// ones use, and the judging functions read status or answer. env points into vm, so vm is declared
// first and a run must not be copied.
struct JniRun {
    FakeVm vm;
    JNIEnv* env = &vm.env;
    jlong generator = 0, image = 0, recognizer = 0;
    jlong status = 0;
    // Owned by vm.objects, so it must not be deleted here and is valid only as long as the run.
    FakeObject* answer = nullptr;  // the array or string a call answered
};

FakeObject* objectOf(jobject o) { return reinterpret_cast<FakeObject*>(o); }

// Processes the QR frame from a Java array of its own.
jint processQrFrame(JniRun& run) {
    // Each call makes a new array that lives until the run ends. Its allocations are paused, so
    // those counted during processFrame are the library's.
    const std::vector<uint8_t>& frame = symbols().qrFrame;
    return JNI_NAME(BarcodeRecognizer, processFrame)(
        run.env, nullptr, run.vm.array<jbyteArray>(frame.data(), frame.size()), run.recognizer);
}

// A release: nothing of the VM is held afterwards.
Answer heldNothing(const JniRun& run) { return noAnswer(run.vm.held()); }

Answer nothingToJudge(const JniRun&) { return noAnswer(); }

// JNI_FALSE is the error answer and JNI_TRUE the right one; another value of the jboolean is
// neither.
Answer trueOrFalse(const JniRun& run) { return errorOr(run.status == JNI_FALSE, run.status == JNI_TRUE, ""); }

// A generated image record: the QR symbol's pixels exactly.
Answer qrImage(const JniRun& run) {
    if (!run.image) return errorOr(true, false, "");
    // The handle is the address of a JavaImageRecord, read here directly to compare the pixels
    // without another JNI call. The zero handle has been answered above, before this cast.
    const ImageHandle& image = reinterpret_cast<const JavaImageRecord*>(intptr_t(run.image))->image;
    return errorOr(false, image.data && image.width == symbols().qrWidth && pixelsOf(image) == symbols().qr,
                   "a different image");
}

// The order matters: a step uses the handles that earlier ones stored, so each init comes before
// its uses and each release after them. A step's position is also its test parameter.
const std::vector<Step<JniRun>>& jniSteps() {
    // Static, so that the setROI step can use it without a capture. The region is the whole frame,
    // 320 by 240.
    static const float kRoi[4] = {0, 0, float(kWidth), float(kHeight)};
    static const std::vector<Step<JniRun>> steps = {
        {NAME_OF(BarcodeGenerator, init),
         [](JniRun& run) { run.generator = JNI_NAME(BarcodeGenerator, init)(run.env, nullptr, nullptr); },
         [](const JniRun& run) { return errorOr(run.generator == 0, true, ""); }, "quel_vision_barcode_generator_init"},
        {NAME_OF(BarcodeGenerator, createQrImage),
         [](JniRun& run) {
             const jbyteArray text = run.vm.array<jbyteArray>(kQrText, std::strlen(kQrText));
             // The trailing 1, 0, 0 are the values symbols() passes to the generator. They have to
             // agree, or qrImage would compare two different images.
             run.image = JNI_NAME(BarcodeGenerator, createQrImage)(run.env, nullptr, run.generator, text, 1, 0, 0);
         },
         qrImage, "quel_vision_barcode_generator_create_qr_image"},
        {NAME_OF(Image, getData),
         [](JniRun& run) { run.answer = objectOf(JNI_NAME(Image, getData)(run.env, nullptr, run.image)); },
         [](const JniRun& run) {
             // Both conditions are evaluated before errorOr is called, so the second one checks
             // for null again before it reads the bytes.
             return errorOr(!run.answer, run.answer && run.answer->bytes == symbols().qr, "different pixels");
         }},
        {NAME_OF(Image, convertToFormat),
         [](JniRun& run) {
             run.answer = objectOf(JNI_NAME(Image, convertToFormat)(run.env, nullptr, 0, run.image, nullptr));
         },
         [](const JniRun& run) {
             // Only the size is judged: four bytes for each gray pixel of the symbol.
             return errorOr(!run.answer, run.answer && run.answer->bytes.size() == 4 * symbols().qr.size(),
                            "an RGBA image of another size");
         }},
        {NAME_OF(Image, release),
         [](JniRun& run) {
             // Judged by what the VM still holds, which takes in the createQrImage, getData and
             // convertToFormat calls before it: an array one of them left pinned shows up here.
             JNI_NAME(Image, release)(run.env, nullptr, run.image, nullptr);
         },
         heldNothing},
        {NAME_OF(BarcodeGenerator, release),
         [](JniRun& run) {
             JNI_NAME(BarcodeGenerator, release)(run.env, nullptr, run.generator);
         },
         nothingToJudge,
         "quel_vision_barcode_generator_release"},
        {NAME_OF(BarcodeRecognizer, init),
         [](JniRun& run) { run.recognizer = JNI_NAME(BarcodeRecognizer, init)(run.env, nullptr, 0, 3); },
         [](const JniRun& run) { return errorOr(run.recognizer == 0, true, ""); },
         "quel_vision_barcode_recognizer_init"},
        // No pool workers from here: the pool shrinks, and the frames are read on the caller's thread.
        {NAME_OF(BarcodeRecognizer, setProcessingMode),
         [](JniRun& run) {
             JNI_NAME(BarcodeRecognizer, setProcessingMode)(run.env, nullptr, 0);
         },
         nothingToJudge},
        {NAME_OF(BarcodeRecognizer, setFrameSize),
         [](JniRun& run) {
             run.status = JNI_NAME(BarcodeRecognizer, setFrameSize)(run.env, nullptr, kWidth, kHeight, run.recognizer);
         },
         trueOrFalse, "quel_vision_barcode_recognizer_set_image_size"},
        {NAME_OF(BarcodeRecognizer, setROI),
         [](JniRun& run) {
             const jfloatArray roi = run.vm.array<jfloatArray>(kRoi, sizeof kRoi);
             run.status = JNI_NAME(BarcodeRecognizer, setROI)(run.env, nullptr, roi, run.recognizer);
         },
         trueOrFalse, "quel_vision_barcode_recognizer_set_ROI"},
        {NAME_OF(BarcodeRecognizer, processFrame), [](JniRun& run) { run.status = processQrFrame(run); },
         [](const JniRun& run) { return errorOr(run.status < 0, true, ""); }, "quel_vision_barcode_recognizer_process"},
        {NAME_OF(BarcodeRecognizer, objectCount),
         [](JniRun& run) { run.status = JNI_NAME(BarcodeRecognizer, objectCount)(run.env, nullptr, run.recognizer); },
         [](const JniRun& run) { return countOf(int32_t(run.status), 0, 10, -1); }},
        {NAME_OF(BarcodeRecognizer, objectText),
         [](JniRun& run) {
             // Object 0 belongs to the frame read by the processFrame step, so this step and the
             // next depend on that one.
             run.answer = objectOf(JNI_NAME(BarcodeRecognizer, objectText)(run.env, nullptr, 0, run.recognizer));
         },
         [](const JniRun& run) {
             return errorOr(!run.answer, textOf(run.answer) == kQrText, "read " + textOf(run.answer));
         }},
        {NAME_OF(BarcodeRecognizer, objectType),
         [](JniRun& run) {
             run.answer = objectOf(JNI_NAME(BarcodeRecognizer, objectType)(run.env, nullptr, 0, run.recognizer));
         },
         [](const JniRun& run) {
             return errorOr(!run.answer, textOf(run.answer) == "QR", "type " + textOf(run.answer));
         }},
        {NAME_OF(BarcodeRecognizer, getSuggestedROI),
         [](JniRun& run) {
             run.answer = objectOf(JNI_NAME(BarcodeRecognizer, getSuggestedROI)(run.env, nullptr, run.recognizer));
         },
         [](const JniRun& run) {
             // Checks the length alone, 16 bytes for four floats, and leaves the values open.
             return errorOr(!run.answer, run.answer && run.answer->bytes.size() == 4 * sizeof(jfloat), "not 4 floats");
         },
         "quel_vision_barcode_recognizer_get_suggested_ROI"},
        {NAME_OF(BarcodeRecognizer, release),
         [](JniRun& run) { JNI_NAME(BarcodeRecognizer, release)(run.env, nullptr, run.recognizer); }, heldNothing,
         "quel_vision_barcode_recognizer_release"},
    };
    return steps;
}

// After whatever failed, the recognizer still reads the QR frame through Java arrays.
std::string jniStillReads(JniRun& run) {
    // Without a recognizer, because its init step has not run or answered 0, there is nothing to
    // ask, which counts as a pass.
    if (!run.recognizer) return "";
    // Set again because the failed call may have been the one that sets the frame size.
    if (!JNI_NAME(BarcodeRecognizer, setFrameSize)(run.env, nullptr, kWidth, kHeight, run.recognizer))
        return "setFrameSize failed";
    // One good read among three frames is enough, while a negative result from processFrame ends
    // the check at once.
    for (int frame = 0; frame < 3; ++frame) {
        if (processQrFrame(run) < 0) return "processFrame failed";
        // A null text becomes "" in textOf and so counts as a frame not read.
        if (textOf(objectOf(JNI_NAME(BarcodeRecognizer, objectText)(run.env, nullptr, 0, run.recognizer))) == kQrText)
            return "";
    }
    return "the QR code is no longer read";
}

// The parameter is the index of a step in jniSteps(). The base fixture makes the symbols in SetUp,
// before an allocation can fail.
class JniCalls : public FailingAllocation, public ::testing::WithParamInterface<size_t> {};

TEST_P(JniCalls, EachAllocationFailingInTurn) {
    failEveryAllocationOf(jniSteps(), GetParam(), std::function<std::string(JniRun&)>(jniStillReads));
}

// Range leaves out its end, so the indices run from 0 to size() - 1 and a step added to the list
// gets its test without a change here.
INSTANTIATE_TEST_SUITE_P(Jni, JniCalls, ::testing::Range<size_t>(0, jniSteps().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest wants these names unique and made of letters, digits and
                             // underscores only.
                             return stepName(jniSteps(), info.param, "Java_com_zorvane_android_quel_vision_");
                         });

}  // namespace

#endif  // QUEL_WITH_JNI
