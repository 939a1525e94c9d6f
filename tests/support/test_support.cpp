/*
 * Gives the tests their common ground: reading and writing grey images, temporary paths, running
 * outside programs and listing the photograph collection. The temporary directory and the data
 * directory are each settled on first use and kept for the whole process. Commands go through the
 * shell, so names put into them pass through shellQuote first, as haveTool does. Most failures
 * come back as a return value; requireTool also records a test failure.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Skips blanks and '#' comments up to the next header character without consuming it. At the end
// of the input peek sets eofbit, so good() gives false.
bool skipPnmSpace(std::istream& in) {
    for (;;) {
        int c = in.peek();
        if (c == '#') {
            std::string line;
            std::getline(in, line);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            in.get();
        } else {
            return in.good();
        }
    }
}

bool readPnmInt(std::istream& in, int& v) {
    if (!skipPnmSpace(in)) return false;
    in >> v;
    return bool(in);
}

}  // namespace

// Reads P1, P2, P4 and P5; other kinds give false. The output is untouched until the header has
// passed its checks, but a failure in the pixel data leaves it resized and perhaps partly filled.
bool readPnm(const std::string& path, GrayImage& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char magic[2];
    if (!in.read(magic, 2) || magic[0] != 'P') return false;
    int w = 0, h = 0, maxv = 1;
    if (!readPnmInt(in, w) || !readPnmInt(in, h)) return false;
    bool bitmap = magic[1] == '1' || magic[1] == '4';
    // Bitmaps carry no maximum value, so maxv stays 1 and passes the range check below.
    if (!bitmap && !readPnmInt(in, maxv)) return false;
    if (w <= 0 || h <= 0 || maxv <= 0 || maxv > 255 || w > 65535 || h > 65535) return false;
    out.width = w;
    out.height = h;
    out.pixels.assign(size_t(w) * h, 0);
    switch (magic[1]) {
        case '5':
            // Exactly one byte separates the header from binary pixels. Skipping all whitespace
            // here would swallow pixels whose values happen to be 10 or 32.
            in.get();
            return bool(in.read(reinterpret_cast<char*>(out.pixels.data()), out.pixels.size()));
        case '2':
            for (auto& p : out.pixels) {
                int v;
                if (!(in >> v)) return false;
                // Stretches the range to 0..255: with maxv 15, a 7 becomes 7 * 255 / 15 = 119.
                p = uint8_t(v * 255 / maxv);
            }
            return true;
        case '4': {
            in.get();
            // Rows are padded to whole bytes, high bit first: at w = 10 a row takes 2 bytes and x
            // = 9 is bit 6 of the second. A set bit is black.
            size_t rowBytes = (size_t(w) + 7) / 8;
            std::vector<uint8_t> row(rowBytes);
            for (int y = 0; y < h; ++y) {
                if (!in.read(reinterpret_cast<char*>(row.data()), rowBytes)) return false;
                for (int x = 0; x < w; ++x) out.at(x, y) = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
            }
            return true;
        }
        case '1':
            for (auto& p : out.pixels) {
                char c;
                // The digits of a P1 image may stand without spaces between them, so they are read
                // one character at a time.
                do {
                    if (!in.get(c)) return false;
                } while (c != '0' && c != '1');
                p = c == '1' ? 0 : 255;
            }
            return true;
        default:
            return false;
    }
}

bool writePgm(const std::string& path, const GrayImage& img) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    out << "P5\n" << img.width << " " << img.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(img.pixels.data()), img.pixels.size());
    return bool(out);
}

// The directory is made once per process, so files named through tempPath share it and equal names
// collide. An empty TMPDIR counts as unset, and if mkdtemp fails /tmp itself is used.
std::string tempDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quel_test_XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated
        // buffer.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        return made ? std::string(made) : std::string("/tmp");
    }();
    return dir;
}

std::string tempPath(const std::string& name) { return tempDir() + "/" + name; }

// A quote inside the text closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Returns the exit code, or -1 if the command could not be started or did not exit normally. The
// output is read to its end before pclose, and is stored even when the exit code is not 0.
// Standard error is captured only if cmd redirects it.
int runCommand(const std::string& cmd, std::string* out) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveTool(const std::string& name) {
    return runCommand("command -v " + shellQuote(name) + " >/dev/null 2>&1") == 0;
}

// ADD_FAILURE does not end the test, so the caller has to stop on false.
bool requireTool(const std::string& name) {
    if (haveTool(name)) return true;
    ADD_FAILURE() << "oracle program '" << name << "' is not installed (.ci/deps installs it)";
    return false;
}

// The environment variable overrides the built-in path. The result is empty when the directory has
// no truth.tsv, and later changes to the variable have no effect.
std::string realDataDir() {
    static const std::string dir = [] {
        const char* env = std::getenv("QUEL_REAL_DATA_DIR");
        std::string d = env && *env ? env : QUEL_REAL_DATA_DIR;
        struct stat st;
        if (stat((d + "/truth.tsv").c_str(), &st) != 0) return std::string();
        return d;
    }();
    return dir;
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Columns are image path, expected-text path, width and height, with paths relative to the data
// directory. Without that directory the list is empty.
std::vector<RealSample> realSamples(const std::string& folderPrefix) {
    std::vector<RealSample> samples;
    std::string dir = realDataDir();
    if (dir.empty()) return samples;
    std::ifstream in(dir + "/truth.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        if (cols.size() < 4) continue;
        RealSample s;
        // The folder is the part before the first slash. The prefix "a-1" accepts "a-1/x" and
        // "a-10/x" alike, so a caller wanting one folder must compare s.folder itself.
        s.folder = cols[0].substr(0, cols[0].find('/'));
        if (s.folder.compare(0, folderPrefix.size(), folderPrefix) != 0) continue;
        s.image = dir + "/" + cols[0];
        s.width = std::atoi(cols[2].c_str());
        s.height = std::atoi(cols[3].c_str());
        if (!cols[1].empty()) {
            s.hasExpected = readFile(dir + "/" + cols[1], s.expected);
            s.expectedIsBinary = cols[1].size() > 4 && cols[1].compare(cols[1].size() - 4, 4, ".bin") == 0;
        }
        samples.push_back(s);
    }
    return samples;
}

}  // namespace testsupport
