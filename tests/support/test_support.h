// Helpers shared by the test programs: gray image files, external oracle
// programs (barcode generators and readers) and the photograph collection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // row-major, width * height bytes

    uint8_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    uint8_t& at(int x, int y) { return pixels[size_t(y) * width + x]; }
};

// Binary (P5) or text (P2) PGM, and P4/P1 PBM (set bits become 0, clear 255).
bool readPnm(const std::string& path, GrayImage& out);
bool writePgm(const std::string& path, const GrayImage& img);

// A fresh directory for this test program's files (created once per process).
std::string tempDir();
// A path inside tempDir() with the given file name.
std::string tempPath(const std::string& name);

// Quotes a string for use as one shell word.
std::string shellQuote(const std::string& s);
// Runs a shell command; returns its exit status and fills out with its stdout.
int runCommand(const std::string& cmd, std::string* out = nullptr);
// True when the program is on PATH.
bool haveTool(const std::string& name);

// Fails the current test (non-fatally: ADD_FAILURE) when the oracle program is
// missing. Use as: if (!requireTool("zint")) return;
bool requireTool(const std::string& name);

// The photograph collection (../shared/testdata/real), or "" when absent.
std::string realDataDir();

struct RealSample {
    std::string folder;       // e.g. "qrcode-1"
    std::string image;        // absolute path of the PGM
    std::string expected;     // expected content (text or raw bytes); empty: nothing to read
    bool expectedIsBinary = false;
    bool hasExpected = false;
    int width = 0;
    int height = 0;
};

// Every sample listed in truth.tsv, optionally only those whose folder starts
// with the given prefix. Empty when the collection is absent.
std::vector<RealSample> realSamples(const std::string& folderPrefix = "");

// Reads a whole file into a string; false when it cannot be read.
bool readFile(const std::string& path, std::string& out);

}  // namespace testsupport

// Skips the current test (the only skip allowed) when the photographs are absent.
#define QUEL_REQUIRE_REAL_DATA()                                                          \
    do {                                                                                  \
        if (::testsupport::realDataDir().empty())                                         \
            GTEST_SKIP() << "photograph collection ../shared/testdata/real not present"; \
    } while (0)
