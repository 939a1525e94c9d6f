// What runs when the library is loaded and unloaded: the log sink, the log
// tag and the version line, the Java VM pointer, and the power-of-two table.
#if QUEL_WITH_JNI
#include <jni.h>
#endif

#include <cmath>

#include "Exp2Table.h"
#include "InterfaceGuard.h"
#include "qor/Logger.h"

float exp2Table[kExp2TableSize];
const float* exp2TablePointer = nullptr;

namespace {

#if QUEL_WITH_JNI
JavaVM* gJavaVM = nullptr;
#endif

struct Exp2TableFiller {
    Exp2TableFiller() {
        for (int32_t i = 0; i < kExp2TableSize; ++i) exp2Table[i] = powf(2.0f, fmaf(float(i), 0.0009765625f, -6.0f));
        exp2TablePointer = exp2Table;
    }
} const gExp2TableFiller;

}  // namespace

// Built without the JNI layer (QUEL_JNI=OFF) the library has no JNI functions.
#if QUEL_WITH_JNI
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    return guarded(JNI_ERR, __func__, [&]() -> jint {
        gJavaVM = vm;
        return JNI_VERSION_1_4;
    });
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
    guarded(__func__, [&] { gJavaVM = nullptr; });
}
#endif
