// Loads the built shared library as an application would and watches what its
// load and unload hooks write to the (host) Android log on standard error.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "quel_barcode.h"
#include "support/test_support.h"

namespace {

// Runs f with standard error going to a file; returns what was written.
template <class F>
std::string captureStderr(F f) {
    const std::string path = testsupport::tempPath("load_hook_stderr.txt");
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
    f();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    testsupport::readFile(path, out);
    return out;
}

std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(LoadHook, VersionLineFirstThenGeneratorThroughTheLibrary) {
    setenv("QUEL_LOG_QUIET", "0", 1);
    void* lib = nullptr;
    const std::string loadLog = captureStderr([&] { lib = dlopen(QUEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL); });
    ASSERT_NE(lib, nullptr) << dlerror();
    const std::vector<std::string> lines = linesOf(loadLog);
    ASSERT_GE(lines.size(), 2u) << loadLog;
    EXPECT_EQ(lines[0], "[barcode]: Version 1.0 Build CUSTOM");
    EXPECT_EQ(lines[1], "[barcode]: _init() was called");

#if QUEL_WITH_JNI
    using OnLoad = int (*)(void*, void*);
    auto onLoad = reinterpret_cast<OnLoad>(dlsym(lib, "JNI_OnLoad"));
    ASSERT_NE(onLoad, nullptr);
    EXPECT_EQ(onLoad(nullptr, nullptr), 0x10004);
    ASSERT_NE(dlsym(lib, "JNI_OnUnload"), nullptr);
#else
    EXPECT_EQ(dlsym(lib, "JNI_OnLoad"), nullptr);
#endif

    // The generator is exported and works from the loaded library.
    auto init = reinterpret_cast<quel_barcode_generator (*)()>(dlsym(lib, "quel_vision_barcode_generator_init"));
    auto release = reinterpret_cast<void (*)(quel_barcode_generator)>(dlsym(lib, "quel_vision_barcode_generator_release"));
    auto qr = reinterpret_cast<ImageHandle* (*)(quel_barcode_generator, const char*, int32_t, int32_t, int32_t)>(
        dlsym(lib, "quel_vision_barcode_generator_create_qr_image"));
    auto linear = reinterpret_cast<ImageHandle* (*)(quel_barcode_generator, const char*, int32_t, int32_t)>(
        dlsym(lib, "quel_vision_barcode_generator_create_barcode_image"));
    ASSERT_TRUE(init && release && qr && linear);
    // Internal symbols stay hidden.
    EXPECT_EQ(dlsym(lib, "logPrint"), nullptr);

    ImageHandle* image = nullptr;
    const std::string genLog = captureStderr([&] {
        quel_barcode_generator g = init();
        ASSERT_NE(g, nullptr);
        image = qr(g, "LOADED", 0, 0, 0);
        ImageHandle* bars = linear(g, "1234567", 2, 0);
        EXPECT_NE(bars, nullptr);
        if (bars) {
            free(bars->data);
            free(bars);
        }
        release(g);
    });
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 116u);
    free(image->data);
    free(image);
    const std::vector<std::string> genLines = linesOf(genLog);
    ASSERT_FALSE(genLines.empty());
    EXPECT_EQ(genLines[0], "BarcodeGenerator: Start quel_vision_barcode_generator_init()");
    EXPECT_EQ(dlclose(lib), 0);
}

// The unload hook runs when the library goes away, at the latest when the
// process ends: a child process loads the library and exits.
TEST(LoadHook, UnloadLineAtExit) {
    setenv("QUEL_LOG_QUIET", "0", 1);
    const std::string path = testsupport::tempPath("unload_hook_stderr.txt");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
        void* lib = dlopen(QUEL_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!lib) _exit(3);
        dlclose(lib);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string out;
    ASSERT_TRUE(testsupport::readFile(path, out));
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_FALSE(lines.empty()) << out;
    // The tag is "[barcode]" unless a generator was made in this process before.
    const std::string last = lines.back();
    EXPECT_TRUE(last == "[barcode]: _fini() was called" || last == "BarcodeGenerator: _fini() was called") << last;
}

}  // namespace
