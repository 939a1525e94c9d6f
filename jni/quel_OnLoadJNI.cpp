// What runs when the library is loaded and unloaded: the log sink, the log
// tag and the version line, the Java VM pointer, and the power-of-two table.
#include <dlfcn.h>
#include <jni.h>
#include <sys/auxv.h>

#include <cmath>

#include "Exp2Table.h"
#include "qor/Logger.h"

float exp2Table[kExp2TableSize];
const float* exp2TablePointer = nullptr;

namespace {

const char* const kSource = "jni/quel_OnLoadJNI";

LogSink* gLogSink = nullptr;
JavaVM* gJavaVM = nullptr;

struct Exp2TableFiller {
    Exp2TableFiller() {
        for (int32_t i = 0; i < kExp2TableSize; ++i) exp2Table[i] = powf(2.0f, fmaf(float(i), 0.0009765625f, -6.0f));
        exp2TablePointer = exp2Table;
    }
} const gExp2TableFiller;

// The hooks belong to the loaded library. A program that links the library's
// objects into itself (the test programs do) does not run them, so that it
// does not get a second log sink: there the hook's code lies in the same
// object as the program's entry point.
bool loadHookWanted() {
    Dl_info self{}, program{};
    const unsigned long entry = getauxval(AT_ENTRY);
    if (!entry || !dladdr(reinterpret_cast<void*>(&loadHookWanted), &self) ||
        !dladdr(reinterpret_cast<void*>(entry), &program))
        return true;
    return self.dli_fbase != program.dli_fbase;
}

__attribute__((constructor)) void libraryLoaded() {
    if (!loadHookWanted()) return;
    gLogSink = new AndroidLogSink(nullptr);
    setLogTag("[barcode]");
    Logger::instance().setSourcePrefix(false);
    logPrint("INFO", currentLogger(), kSource, __LINE__, "_init", "Version 1.0 Build CUSTOM");
    logPrint("INFO", currentLogger(), kSource, __LINE__, "_init", "_init() was called\n");
}

__attribute__((destructor)) void libraryUnloaded() {
    if (!loadHookWanted()) return;
    logPrint("INFO", currentLogger(), kSource, __LINE__, "_fini", "_fini() was called\n");
    if (gLogSink) {
        delete gLogSink;
        gLogSink = nullptr;
    }
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    gJavaVM = vm;
    return JNI_VERSION_1_4;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) { gJavaVM = nullptr; }
