// The native methods of com.zorvane.android.quel.vision.Image. A Java image is
// one JavaImageRecord, handed to Java as a long. Its pixels are either the
// pinned elements of a Java array (Image.init, Image.initInt, and every array
// this file hands out) or a generator result's malloc buffer, and the record
// remembers which, so that each is given back the right way. A JVM may hand
// out copies of array elements; pixels written here are committed to the
// array, never only to the copy.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Image.h"
#include "ImageHandle.h"
#include "InterfaceGuard.h"
#include "JavaImageRecord.h"
#include "qor/Logger.h"

using namespace media;

namespace {

const char* const kSource = "jni/quel_ImageJNI";

#define IMAGE_JNI_LOG(level, function, ...) logPrint(level, currentLogger(), kSource, __LINE__, function, __VA_ARGS__)

JavaImageRecord* recordOf(jlong handle) { return reinterpret_cast<JavaImageRecord*>(static_cast<intptr_t>(handle)); }

jlong handleOf(JavaImageRecord* record) { return static_cast<jlong>(reinterpret_cast<intptr_t>(record)); }

// Pinned elements of a byte array with a global reference to the array.
struct PinnedBytes {
    jobject array = nullptr;
    jbyte* elements = nullptr;
    uint32_t length = 0;
};

bool pinBytes(JNIEnv* env, jbyteArray array, PinnedBytes& out) {
    const jsize length = env->GetArrayLength(array);
    jobject ref = env->NewGlobalRef(array);
    if (!ref) return false;
    jbyte* elements = env->GetByteArrayElements(array, nullptr);
    if (!elements || env->ExceptionCheck()) {
        env->DeleteGlobalRef(ref);
        return false;
    }
    out.array = ref;
    out.elements = elements;
    out.length = uint32_t(length);
    return true;
}

// Gives the record's buffer back where it came from: array elements to their
// own array without copying them back, a library buffer to free. The record
// has no buffer afterwards.
void releaseBuffer(JNIEnv* env, JavaImageRecord* r) {
    switch (r->buffer) {
        case kImageBufferBytes:
            env->ReleaseByteArrayElements(static_cast<jbyteArray>(r->array), reinterpret_cast<jbyte*>(r->image.data),
                                          JNI_ABORT);
            break;
        case kImageBufferInts:
            env->ReleaseIntArrayElements(static_cast<jintArray>(r->array), reinterpret_cast<jint*>(r->image.data),
                                         JNI_ABORT);
            break;
        case kImageBufferOwned:
            std::free(r->image.data);
            break;
        default:
            break;
    }
    if (r->array) env->DeleteGlobalRef(r->array);
    r->array = nullptr;
    r->buffer = kImageBufferNone;
    r->image.data = nullptr;
    r->image.size = 0;
}

// Backs the record by pinned byte-array elements from now on.
void installBytes(JavaImageRecord* r, PinnedBytes& p) {
    r->buffer = kImageBufferBytes;
    r->array = p.array;
    r->image.data = reinterpret_cast<uint8_t*>(p.elements);
    r->image.size = p.length;
    p = PinnedBytes();
}

// A new Java byte array holding n bytes from `bytes`, pinned; false (nothing
// held) when the JVM cannot allocate it.
bool newPinnedCopy(JNIEnv* env, const uint8_t* bytes, uint32_t n, jbyteArray& array, PinnedBytes& pinned) {
    array = env->NewByteArray(jsize(n));
    if (!array || env->ExceptionCheck()) return false;
    if (n) {
        env->SetByteArrayRegion(array, 0, jsize(n), reinterpret_cast<const jbyte*>(bytes));
        if (env->ExceptionCheck()) return false;
    }
    return pinBytes(env, array, pinned);
}

// The bytes an image of that Java format and size needs (0 for no format and
// for sides above 65535, which are never wrapped).
uint32_t neededBytes(jint width, jint height, jint format) {
    return javaBufferSize(uint32_t(format), uint32_t(width), uint32_t(height));
}

void freeRecord(JNIEnv* env, JavaImageRecord* r) {
    releaseBuffer(env, r);
    std::free(r->image.description);
    delete r;
}

}  // namespace

jlong adoptGeneratedImage(ImageHandle* image) {
    if (!image) return 0;
    JavaImageRecord* r = new (std::nothrow) JavaImageRecord();
    if (!r) {
        std::free(image->data);
        std::free(image->description);
        std::free(image);
        return 0;
    }
    r->image = *image;
    r->buffer = image->data ? kImageBufferOwned : kImageBufferNone;
    std::free(image);
    return handleOf(r);
}

extern "C" {

JNIEXPORT jlong JNICALL Java_com_zorvane_android_quel_vision_Image_init(JNIEnv* env, jclass, jbyteArray data,
                                                                        jint width, jint height, jint format) {
    return guarded(0, __func__, [&]() -> jlong {
        static const char* const kName = "Java_com_zorvane_android_quel_vision_Image_init";
        if (!data) return 0;
        // The array must hold the whole image, or every later use reads past it.
        if (neededBytes(width, height, format) > uint32_t(env->GetArrayLength(data))) {
            IMAGE_JNI_LOG("ERROR", kName, "Can`t create image\n");
            return 0;
        }
        JavaImageRecord* r = new (std::nothrow) JavaImageRecord();
        if (!r) return 0;
        PinnedBytes pinned;
        if (!pinBytes(env, data, pinned)) {
            delete r;
            return 0;
        }
        installBytes(r, pinned);
        r->image.width = uint32_t(width);
        r->image.height = uint32_t(height);
        r->image.format = uint32_t(format);
        return handleOf(r);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_android_quel_vision_Image_initInt(JNIEnv* env, jclass, jintArray data,
                                                                           jint width, jint height, jint format) {
    return guarded(0, __func__, [&]() -> jlong {
        static const char* const kName = "Java_com_zorvane_android_quel_vision_Image_initInt";
        if (!data) return 0;
        const uint64_t bytes = 4u * uint64_t(env->GetArrayLength(data));
        if (neededBytes(width, height, format) > bytes) {
            IMAGE_JNI_LOG("ERROR", kName, "Can`t create image\n");
            return 0;
        }
        JavaImageRecord* r = new (std::nothrow) JavaImageRecord();
        if (!r) return 0;
        jobject ref = env->NewGlobalRef(data);
        jint* elements = ref ? env->GetIntArrayElements(data, nullptr) : nullptr;
        if (!elements || env->ExceptionCheck()) {
            if (ref) env->DeleteGlobalRef(ref);
            delete r;
            return 0;
        }
        r->buffer = kImageBufferInts;
        r->array = ref;
        r->image.data = reinterpret_cast<uint8_t*>(elements);
        r->image.size = bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
        r->image.width = uint32_t(width);
        r->image.height = uint32_t(height);
        r->image.format = uint32_t(format);
        return handleOf(r);
    });
}

// The array argument of release and releaseInt is not needed: the record
// knows its own backing array (which may be a newer one than the caller's).
JNIEXPORT void JNICALL Java_com_zorvane_android_quel_vision_Image_release(JNIEnv* env, jclass, jlong handle,
                                                                          jbyteArray) {
    guarded(__func__, [&] {
        if (JavaImageRecord* r = recordOf(handle)) freeRecord(env, r);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_android_quel_vision_Image_releaseInt(JNIEnv* env, jclass, jlong handle,
                                                                             jintArray) {
    guarded(__func__, [&] {
        if (JavaImageRecord* r = recordOf(handle)) freeRecord(env, r);
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_android_quel_vision_Image_bufferSize(JNIEnv*, jclass, jint width, jint height,
                                                                             jint format) {
    return guarded(0, __func__,
                   [&]() -> jint { return jint(javaBufferSize(uint32_t(format), uint32_t(width), uint32_t(height))); });
}

JNIEXPORT jbyteArray JNICALL Java_com_zorvane_android_quel_vision_Image_convertToFormat(JNIEnv* env, jclass,
                                                                                        jint format, jlong handle,
                                                                                        jbyteArray data) {
    return guarded(nullptr, __func__, [&]() -> jbyteArray {
        static const char* const kName = "Java_com_zorvane_android_quel_vision_Image_convertToFormat";
        JavaImageRecord* r = recordOf(handle);
        if (!r || uint32_t(format) == r->image.format) return data;
        ImageHandle& im = r->image;

        // Only a record whose buffer holds its whole image is wrapped.
        const ImageFormat from = javaFormatToImageFormat(im.format);
        ImagePtr src;
        if (im.data && from != FORMAT_NONE && im.width <= 0xFFFFu && im.height <= 0xFFFFu &&
            javaBufferSize(im.format, im.width, im.height) <= im.size)
            src = wrapImage(im.data, uint16_t(im.width), uint16_t(im.height), from);
        if (!src) {
            IMAGE_JNI_LOG("ERROR", kName, "Can`t create image\n");
            return nullptr;
        }
        ImagePtr dst = src->converted(javaFormatToImageFormat(uint32_t(format)));
        const ImageSize size = dst ? dst->size() : ImageSize{0, 0};
        const uint32_t n = javaBufferSize(uint32_t(format), size.width, size.height);
        if (!dst || !dst->data() || n == 0 || n > uint32_t(INT32_MAX)) {
            IMAGE_JNI_LOG("ERROR", kName, "Can`t create cloned image\n");
            return nullptr;
        }

        jbyteArray result = nullptr;
        if (r->buffer == kImageBufferBytes && n <= im.size) {
            // The backing array is reused: the pixels are written into its
            // elements and committed (a no-op on a JVM that pins).
            std::memmove(im.data, dst->data(), n);
            env->ReleaseByteArrayElements(static_cast<jbyteArray>(r->array), reinterpret_cast<jbyte*>(im.data),
                                          JNI_COMMIT);
            result = static_cast<jbyteArray>(env->NewLocalRef(r->array));
        } else {
            // A larger image, or a buffer that is not a byte array: a new array
            // backs the record. The old buffer goes only after the copy, since a
            // converted view may share its pixels.
            PinnedBytes pinned;
            if (!newPinnedCopy(env, dst->data(), n, result, pinned)) return nullptr;
            dst.reset();
            src.reset();
            releaseBuffer(env, r);
            installBytes(r, pinned);
        }
        im.width = size.width;
        im.height = size.height;
        im.format = uint32_t(format);
        return result;
    });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_android_quel_vision_Image_getDescription(JNIEnv* env, jclass, jlong handle) {
    return guarded(nullptr, __func__, [&]() -> jstring {
        JavaImageRecord* r = recordOf(handle);
        if (!r || !r->image.description) return nullptr;
        return env->NewStringUTF(r->image.description);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_android_quel_vision_Image_setDescription(JNIEnv* env, jclass, jstring text,
                                                                                 jlong handle) {
    guarded(__func__, [&] {
        JavaImageRecord* r = recordOf(handle);
        if (!r || !text) return;
        const jsize length = env->GetStringUTFLength(text);
        const char* chars = env->GetStringUTFChars(text, nullptr);
        if (!chars || env->ExceptionCheck()) return;
        char* copy = static_cast<char*>(std::malloc(size_t(length) + 1));
        if (copy) {
            std::memcpy(copy, chars, size_t(length));
            copy[length] = '\0';
            std::free(r->image.description);
            r->image.description = copy;
        }
        env->ReleaseStringUTFChars(text, chars);
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_android_quel_vision_Image_getWidth(JNIEnv*, jclass, jlong handle) {
    return guarded(-1, __func__, [&]() -> jint {
        JavaImageRecord* r = recordOf(handle);
        return r ? jint(r->image.width) : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_android_quel_vision_Image_getHeight(JNIEnv*, jclass, jlong handle) {
    return guarded(-1, __func__, [&]() -> jint {
        JavaImageRecord* r = recordOf(handle);
        return r ? jint(r->image.height) : -1;
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_android_quel_vision_Image_getFormat(JNIEnv*, jclass, jlong handle) {
    return guarded(-1, __func__, [&]() -> jint {
        JavaImageRecord* r = recordOf(handle);
        return r ? jint(r->image.format) : -1;
    });
}

// The record's image in a new Java byte array, which backs the record from
// then on (a generator result thereby becomes a Java image).
JNIEXPORT jbyteArray JNICALL Java_com_zorvane_android_quel_vision_Image_getData(JNIEnv* env, jclass, jlong handle) {
    return guarded(nullptr, __func__, [&]() -> jbyteArray {
        static const char* const kName = "Java_com_zorvane_android_quel_vision_Image_getData";
        JavaImageRecord* r = recordOf(handle);
        if (!r) return nullptr;
        const uint32_t n = javaBufferSize(r->image.format, r->image.width, r->image.height);
        if (n > r->image.size || n > uint32_t(INT32_MAX) || (n > 0 && !r->image.data)) {
            IMAGE_JNI_LOG("ERROR", kName, "Image data is shorter than its size\n");
            return nullptr;
        }
        jbyteArray result = nullptr;
        PinnedBytes pinned;
        if (!newPinnedCopy(env, r->image.data, n, result, pinned)) return nullptr;
        releaseBuffer(env, r);
        installBytes(r, pinned);
        return result;
    });
}

}  // extern "C"
