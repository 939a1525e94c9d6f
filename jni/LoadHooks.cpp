// The library's load and unload hooks: the log sink, the log tag and the
// version line. This file is built into the shared library only; programs that
// link the library's objects directly (the test programs) do not run it, so
// they never get a second log sink.
#include "InterfaceGuard.h"
#include "qor/Logger.h"

namespace {

const char* const kSource = "jni/quel_OnLoadJNI";

LogSink* gLogSink = nullptr;

// Run while the host loads or unloads the library: nothing may escape them.
__attribute__((constructor)) void libraryLoaded() {
    guarded("_init", [] {
        gLogSink = new AndroidLogSink(nullptr);
        setLogTag("[barcode]");
        Logger::instance().setSourcePrefix(false);
        logPrint("INFO", currentLogger(), kSource, __LINE__, "_init", "Version 1.0 Build CUSTOM");
        logPrint("INFO", currentLogger(), kSource, __LINE__, "_init", "_init() was called\n");
    });
}

__attribute__((destructor)) void libraryUnloaded() {
    guarded("_fini", [] {
        logPrint("INFO", currentLogger(), kSource, __LINE__, "_fini", "_fini() was called\n");
        if (gLogSink) {
            delete gLogSink;
            gLogSink = nullptr;
        }
    });
}

}  // namespace
