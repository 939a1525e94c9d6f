// The native methods of com.zorvane.android.quel.vision.BarcodeGenerator,
// BarcodeRecognizer and Utils: Java arrays and strings in and out of the C
// interface. Handles are the native pointers as Java longs, 0 for none.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BarcodeRecognizer.h"
#include "InterfaceGuard.h"
#include "JavaImageRecord.h"
#include "qor/Logger.h"
#include "quel_barcode.h"

namespace {

// Names this source in each log line of the bindings; BINDING_LOG puts it in, so callers give only
// a level, a function name and a message.
const char* const kSource = "jni/quel_BarcodeRecognizerJNI";

// A macro and not a function, because __LINE__ has to expand where the message is logged; inside a
// function it would give that function's own line every time.
#define BINDING_LOG(level, function, ...) logPrint(level, currentLogger(), kSource, __LINE__, function, __VA_ARGS__)

// The handle must come from the matching init or create call: the type is lost in the jlong, so
// nothing here can tell a generator's handle from a recognizer's.
void* pointerOf(jlong handle) { return reinterpret_cast<void*>(static_cast<intptr_t>(handle)); }

// Going through intptr_t keeps the round trip exact for both pointer sizes. With 32-bit pointers
// the address 0x80001000 is sign-extended to a negative jlong, and pointerOf cuts it back to the
// same address. Handles are therefore tested against 0, never for being positive.
jlong handleOf(void* pointer) { return static_cast<jlong>(reinterpret_cast<intptr_t>(pointer)); }

jboolean asBoolean(bool value) { return value ? JNI_TRUE : JNI_FALSE; }

// A Java array that must hold at least `count` elements; logged when it does not.
bool holds(JNIEnv* env, jarray array, jsize count, const char* function) {
    // The null test comes first because GetArrayLength must not be given a null array. A longer
    // array passes, and a null one is reported with the same message as a short one.
    if (array && env->GetArrayLength(array) >= count) return true;
    BINDING_LOG("ERROR", function, "Array holds fewer than %d elements\n", int(count));
    return false;
}

// The text bytes of a Java array as a NUL-terminated copy (freed with free),
// or null for a null or empty array and when memory runs out.
char* textCopy(JNIEnv* env, jbyteArray text) {
    // The bytes are taken as they are, with no change of encoding. A zero byte inside the array is
    // copied too, but ends the text early for whoever reads the copy as a C string.
    if (!text) return nullptr;
    const jsize n = env->GetArrayLength(text);
    if (n <= 0) return nullptr;
    // One byte more than the array for the terminator: 5 text bytes take 6, with the NUL at
    // copy[5]. The length is widened before the addition, so the largest jsize cannot overflow.
    char* copy = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!copy) return nullptr;
    // The region call copies straight into the buffer, so there are no array elements to release
    // afterwards.
    env->GetByteArrayRegion(text, 0, n, reinterpret_cast<jbyte*>(copy));
    copy[n] = '\0';
    return copy;
}

// A new Java float array of `count` values, or null.
jfloatArray newFloats(JNIEnv* env, const float* values, jsize count) {
    jfloatArray array = env->NewFloatArray(count);
    // When the allocation fails, Java's OutOfMemoryError is already pending; returning at once
    // lets it surface in the caller instead of making further JNI calls on top of it.
    if (!array || env->ExceptionCheck()) return nullptr;
    env->SetFloatArrayRegion(array, 0, count, values);
    return array;
}

// Writes `count` floats of a per-object getter into out; true when the
// getter succeeded (out is left alone otherwise).
template <class Getter>
jboolean objectFloats(JNIEnv* env, jlong handle, jint index, jfloatArray out, jsize count, const char* function,
                      Getter getter) {
    // The array is checked before the getter runs, so a failed check costs no work. The index is
    // not checked here; the getter's status decides about it.
    if (!handle || !holds(env, out, count, function)) return JNI_FALSE;
    // Room for the largest getter, the 16 floats of transformMatrix. A count above 16 would
    // overrun this buffer, so a larger getter needs it enlarged first.
    float values[16];
    if (getter(pointerOf(handle), int32_t(index), values) != 0) return JNI_FALSE;
    // Just the first count elements are written; the rest of a longer array keeps its values, so
    // one 16-element array can serve transformMatrix, rectangle and scanline in turn.
    env->SetFloatArrayRegion(out, 0, count, values);
    return JNI_TRUE;
}

// The sign of the mode is all that counts: 1 and 5 both pass on -1, while 0 and -3 pass on 0. No
// handle is involved, so the call is not addressed to one recognizer.
void setPoolFromMode(jlong mode) { setProcessingMode(mode > 0 ? -1 : 0); }

}  // namespace

extern "C" {

// ---- BarcodeGenerator ----

JNIEXPORT jlong JNICALL Java_com_zorvane_android_quel_vision_BarcodeGenerator_init(JNIEnv* env, jclass, jstring name) {
    // The lambda states its return type because its returns differ: a plain 0 is an int and
    // handleOf gives a jlong, which deduction would reject.
    return guarded(0, __func__, [&]() -> jlong {
        // The string is not used by the generator.
        if (name) {
            const char* chars = env->GetStringUTFChars(name, nullptr);
            if (chars) env->ReleaseStringUTFChars(name, chars);
            // Fetching the characters can fail with an exception pending; no generator is made
            // then, since Java would never receive its handle and could not release it.
            if (env->ExceptionCheck()) return 0;
        }
        return handleOf(quel_vision_barcode_generator_init());
    });
}

// Handle 0 is ignored, so releasing after a failed init does no harm. The Java side must drop its
// own copy of the handle, which still holds the old address after this call.
JNIEXPORT void JNICALL Java_com_zorvane_android_quel_vision_BarcodeGenerator_release(JNIEnv*, jclass, jlong handle) {
    guarded(__func__, [&] {
        if (handle) quel_vision_barcode_generator_release(pointerOf(handle));
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_android_quel_vision_BarcodeGenerator_createQrImage(JNIEnv* env, jclass,
                                                                                            jlong handle,
                                                                                            jbyteArray text, jint mode,
                                                                                            jint level, jboolean flag) {
    return guarded(0, __func__, [&]() -> jlong {
        if (!handle) return 0;
        char* copy = textCopy(env, text);
        // Null covers a missing array, an empty one and a failed allocation alike, so Java sees 0
        // for each of them and the generator is not called.
        if (!copy) return 0;
        ImageHandle* image =
            quel_vision_barcode_generator_create_qr_image(pointerOf(handle), copy, mode, level, flag ? 1 : 0);
        // The text copy lives only for the generator call and is freed whether or not an image
        // came back.
        std::free(copy);
        // No null test is needed here, because a null image becomes handle 0. Otherwise the handle
        // is the address of a JavaImageRecord, not of the record the generator returned.
        return adoptGeneratedImage(image);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_android_quel_vision_BarcodeGenerator_createBarcodeImage(
    JNIEnv* env, jclass, jlong handle, jbyteArray text, jint type, jboolean flag) {
    return guarded(0, __func__, [&]() -> jlong {
        if (!handle) return 0;
        char* copy = textCopy(env, text);
        if (!copy) return 0;
        // Takes the same path as createQrImage, with a single type number in place of mode and
        // level; both numbers go to the generator unchecked.
        ImageHandle* image =
            quel_vision_barcode_generator_create_barcode_image(pointerOf(handle), copy, type, flag ? 1 : 0);
        std::free(copy);
        return adoptGeneratedImage(image);
    });
}

// ---- BarcodeRecognizer ----

JNIEXPORT void JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_setProcessingMode(JNIEnv*, jclass,
                                                                                                jlong mode) {
    guarded(__func__, [&] { setPoolFromMode(mode); });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_init(JNIEnv*, jclass, jint mode,
                                                                                    jint target) {
    // Mode comes before target, the order of the C call. Both are ints, so swapping them would
    // compile and quietly select other symbologies. A recognizer that cannot be made gives 0.
    return guarded(0, __func__, [&]() -> jlong { return handleOf(quel_vision_barcode_recognizer_init(mode, target)); });
}

JNIEXPORT void JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_release(JNIEnv*, jclass, jlong handle) {
    guarded(__func__, [&] {
        if (handle) quel_vision_barcode_recognizer_release(pointerOf(handle));
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_reset(JNIEnv*, jclass, jlong handle) {
    return guarded(JNI_FALSE, __func__, [&]() -> jboolean {
        // The C interface reports success as 0, so the comparison turns the status round for Java.
        // The handle is tested first, and a zero one never reaches the library.
        return asBoolean(handle && quel_vision_barcode_recognizer_reset(pointerOf(handle)) == 0);
    });
}

// Must come before processFrame, which measures the Java array against the size stored in the
// recognizer. The handle is the last parameter here but the first in changeFoV and setMinSpan; the
// Java declarations have to follow each order.
JNIEXPORT jboolean JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_setFrameSize(JNIEnv*, jclass,
                                                                                               jint width, jint height,
                                                                                               jlong handle) {
    return guarded(JNI_FALSE, __func__, [&]() -> jboolean {
        return asBoolean(handle &&
                         quel_vision_barcode_recognizer_set_image_size(pointerOf(handle), width, height) == 0);
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_processFrame(JNIEnv* env, jclass,
                                                                                           jbyteArray frame,
                                                                                           jlong handle) {
    return guarded(-1, __func__, [&]() -> jint {
        // Spelled out because __func__ inside the lambda would name its call operator, not the
        // native method. The __func__ given to guarded is evaluated outside the lambda and needs
        // no such help.
        static const char* const kName = "Java_com_zorvane_android_quel_vision_BarcodeRecognizer_processFrame";
        if (!handle || !frame) return -1;
        // The engine reads width * height bytes of the set frame size: a shorter
        // array is refused before it is touched.
        const BarcodeRecognizer* r = static_cast<const BarcodeRecognizer*>(pointerOf(handle));
        // Multiplied in 64 bits so that large sides cannot wrap round and let a short array
        // through. For 640 x 480 the need is 307200 bytes; an NV21 frame of that size has 460800
        // and passes, with its luma plane first.
        const int64_t need = int64_t(r->frameWidth) * int64_t(r->frameHeight);
        const jsize length = env->GetArrayLength(frame);
        if (int64_t(length) < need) {
            BINDING_LOG("ERROR", kName, "Frame of %d bytes is shorter than %d x %d\n", int(length), int(r->frameWidth),
                        int(r->frameHeight));
            return -1;
        }
        // The virtual machine may hand out the array itself or a copy, so every non-null result
        // has to be released below.
        jbyte* elements = env->GetByteArrayElements(frame, nullptr);
        BINDING_LOG("INFO", kName, "imageBufferPtr = %p", static_cast<void*>(elements));
        // A null pointer means nothing was obtained, so this return has nothing to release.
        if (!elements || env->ExceptionCheck()) return -1;
        // The result is kept in a local so that the elements are released before returning. Java
        // gets the engine's number unchanged, and -1 also stands for the refusals above.
        const int32_t result =
            quel_vision_barcode_recognizer_process(pointerOf(handle), reinterpret_cast<const uint8_t*>(elements));
        // Never written back: the Java frame stays as the caller gave it.
        env->ReleaseByteArrayElements(frame, elements, JNI_ABORT);
        return result;
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_setROI(JNIEnv* env, jclass,
                                                                                         jfloatArray roi,
                                                                                         jlong handle) {
    return guarded(JNI_FALSE, __func__, [&]() -> jboolean {
        static const char* const kName = "Java_com_zorvane_android_quel_vision_BarcodeRecognizer_setROI";
        if (!handle || !holds(env, roi, 4, kName)) return JNI_FALSE;
        float rect[4];
        // Copies the first four floats to the stack; further elements are ignored and the values
        // are not checked here.
        env->GetFloatArrayRegion(roi, 0, 4, rect);
        return asBoolean(quel_vision_barcode_recognizer_set_ROI(pointerOf(handle), rect) == 0);
    });
}

JNIEXPORT jfloatArray JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_getROI(JNIEnv* env, jclass,
                                                                                            jlong handle) {
    return guarded(nullptr, __func__, [&]() -> jfloatArray {
        float rect[4];
        // rect starts uninitialised and is used only after the getter has reported success, which
        // is why the status is tested before an array is made.
        if (!handle || quel_vision_barcode_recognizer_get_ROI(pointerOf(handle), rect) != 0) return nullptr;
        return newFloats(env, rect, 4);
    });
}

JNIEXPORT jfloatArray JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_getSuggestedROI(JNIEnv* env,
                                                                                                     jclass,
                                                                                                     jlong handle) {
    return guarded(nullptr, __func__, [&]() -> jfloatArray {
        float rect[4];
        // Only reads the suggestion; this method does not put it into effect, so a caller who
        // wants it passes the array to setROI.
        if (!handle || quel_vision_barcode_recognizer_get_suggested_ROI(pointerOf(handle), rect) != 0) return nullptr;
        return newFloats(env, rect, 4);
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_objectCount(JNIEnv*, jclass,
                                                                                          jlong handle) {
    return guarded(-1, __func__, [&]() -> jint {
        // A missing handle gives -1, which differs from 0 for a recognizer that holds no objects;
        // a loop running while the index is below the count skips both.
        return handle ? quel_vision_barcode_recognizer_get_recognized_object_count(pointerOf(handle)) : -1;
    });
}

// The text goes out as bytes and not as a Java string, because a barcode can hold bytes that are
// not UTF-8, and NewStringUTF accepts only modified UTF-8. The caller picks the encoding.
JNIEXPORT jbyteArray JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_objectText(JNIEnv* env, jclass,
                                                                                               jint index,
                                                                                               jlong handle) {
    return guarded(nullptr, __func__, [&]() -> jbyteArray {
        if (!handle) return nullptr;
        const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(pointerOf(handle), index);
        const size_t n = text ? std::strlen(text) : 0;
        // A missing text and an empty one both become null, so Java never receives an empty array.
        if (n == 0) return nullptr;
        jbyteArray array = env->NewByteArray(jsize(n));
        if (!array || env->ExceptionCheck()) return nullptr;
        // Java gets its own copy, which stays valid whatever the recognizer does with its text
        // afterwards.
        env->SetByteArrayRegion(array, 0, jsize(n), reinterpret_cast<const jbyte*>(text));
        return array;
    });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_objectType(JNIEnv* env, jclass,
                                                                                            jint index, jlong handle) {
    return guarded(nullptr, __func__, [&]() -> jstring {
        if (!handle) return nullptr;
        const char* type = quel_vision_barcode_recognizer_get_recognized_object_type(pointerOf(handle), index);
        // A null type is passed on as null and never handed to NewStringUTF.
        return type ? env->NewStringUTF(type) : nullptr;
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_transformMatrix(JNIEnv* env, jclass,
                                                                                                  jint index,
                                                                                                  jfloatArray out,
                                                                                                  jlong handle) {
    return guarded(JNI_FALSE, __func__, [&]() -> jboolean {
        // The getter is passed as a function, so the three methods that fill a float array differ
        // just in count, log name and getter. The 16 here fills the shared buffer exactly.
        return objectFloats(env, handle, index, out, 16,
                            "Java_com_zorvane_android_quel_vision_BarcodeRecognizer_transformMatrix",
                            quel_vision_barcode_recognizer_get_recognized_object_transform_matrix);
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_rectangle(JNIEnv* env, jclass,
                                                                                            jint index, jfloatArray out,
                                                                                            jlong handle) {
    return guarded(JNI_FALSE, __func__, [&]() -> jboolean {
        // Eight floats are four x,y corners on the camera plane, not pixels. With no field of view
        // set, multiply by the longer side and add half the width or height: in a 640 x 480 frame
        // the corner 0.25,-0.1 lies at pixel 480,176.
        return objectFloats(env, handle, index, out, 8,
                            "Java_com_zorvane_android_quel_vision_BarcodeRecognizer_rectangle",
                            quel_vision_barcode_recognizer_get_recognized_object_rectangle);
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_scanline(JNIEnv* env, jclass,
                                                                                           jint index, jfloatArray out,
                                                                                           jlong handle) {
    return guarded(JNI_FALSE, __func__, [&]() -> jboolean {
        // Four floats, so the shortest array that passes is smaller than for rectangle.
        return objectFloats(env, handle, index, out, 4,
                            "Java_com_zorvane_android_quel_vision_BarcodeRecognizer_scanline",
                            quel_vision_barcode_recognizer_get_recognized_object_scanline);
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_changeFoV(JNIEnv*, jclass,
                                                                                            jlong handle,
                                                                                            jfloat degrees) {
    return guarded(JNI_FALSE, __func__, [&]() -> jboolean {
        // The angle is passed on in degrees without a range check here; a refusal by the library
        // comes back as false.
        return asBoolean(handle && quel_vision_barcode_recognizer_set_horiz_fov(pointerOf(handle), degrees) == 0);
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_android_quel_vision_BarcodeRecognizer_setMinSpan(JNIEnv*, jclass,
                                                                                             jlong handle,
                                                                                             jfloat span) {
    return guarded(JNI_FALSE, __func__, [&]() -> jboolean {
        return asBoolean(handle && quel_vision_barcode_recognizer_set_min_span(pointerOf(handle), span) == 0);
    });
}

// ---- Utils ----

JNIEXPORT void JNICALL Java_com_zorvane_android_quel_vision_Utils_setProcessingMode(JNIEnv*, jclass, jlong mode) {
    // Does the same as the method of this name in BarcodeRecognizer; both go through
    // setPoolFromMode, so a change to the mapping reaches both classes.
    guarded(__func__, [&] { setPoolFromMode(mode); });
}

}  // extern "C"
