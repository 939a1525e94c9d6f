/*
 * Turns what the recognizer's C interface returns into lines of text and compares them by key with
 * a stored record. The frozen time is one value for the whole process: singleFrame and
 * FrozenClock::set only move it, and the library reads it only while a FrozenClock object exists,
 * so the caller must keep one alive. processAndReport runs a frame and reads the getters back
 * before the next one; line joins that text to its key. checkRecord cuts the lines at the same
 * separator to index both sides, then rewrites the record or lists the differences.
 */
#include "results_record.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "qor/Time.h"
#include "support/test_support.h"

namespace results {

namespace {

// Kept outside FrozenClock because the clock hook is a plain function that receives no object.
// Atomic, so a read on another thread never races with set.
std::atomic<int64_t> gClockMs{kStartMs};

int frozenClock(struct timeval* tv) {
    // Read once, so that seconds and microseconds come from the same instant: 1700000000040 ms
    // gives 1700000000 s and 40000 us.
    const int64_t ms = gClockMs.load();
    tv->tv_sec = time_t(ms / 1000);
    tv->tv_usec = suseconds_t(ms % 1000 * 1000);
    return 0;
}

std::string hexFloats(const float* v, int n) {
    std::string out = "[";
    char buffer[40];
    for (int i = 0; i < n; ++i) {
        // Widening a float to double is exact, so %a loses no bit; 0.5 prints as 0x1p-1.
        std::snprintf(buffer, sizeof buffer, "%s%a", i ? " " : "", double(v[i]));
        out += buffer;
    }
    return out + "]";
}

// Quoted, with the bytes outside printable ASCII, the backslash and the quote
// as \xNN; null as (null).
std::string escaped(const char* text) {
    if (!text) return "(null)";
    std::string out = "\"";
    char buffer[8];
    for (const char* p = text; *p; ++p) {
        // Without the cast a byte such as 0xe9 could be sign-extended where char is signed and
        // print as \xffffffe9. Escaping line breaks also keeps each record on one line.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7e || c == '\\' || c == '"') {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A getter's result and, when it succeeded, its floats.
std::string getter(const char* name, int32_t result, const float* v, int n) {
    // On failure the array is left out, but the code stays in the parentheses, so a changed error
    // code still shows as a difference.
    return std::string(" ") + name + "(" + std::to_string(result) + ")=" + (result == 0 ? hexFloats(v, n) : "failed");
}

std::string recordPath(const std::string& group) {
    return std::string(QUEL_SOURCE_DIR) + "/tests/results/expected/" + group + ".txt";
}

// Only the first occurrence splits a line, so a key must not contain it, while a decoded text may.
const char kSeparator[] = " => ";

// Line key -> line, and the keys in file order.
struct Lines {
    std::map<std::string, std::string> byKey;
    std::vector<std::string> order;
    size_t repeated = 0;  // lines whose key came before
    void add(const std::string& l) {
        const std::string key = l.substr(0, l.find(kSeparator));
        // emplace keeps the first line of a key; a later one is counted but its text is dropped.
        if (byKey.emplace(key, l).second)
            order.push_back(key);
        else
            ++repeated;
    }
};

size_t firstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // Columns count from 1: "ab" and "ac" differ at 2. If one string is a prefix of the other, the
    // result is one past the shorter.
    return i + 1;
}

}  // namespace

std::string Config::name() const {
    char buffer[48];
    // This text is part of the record keys: a change of format makes the stored lines missing and
    // the current ones new.
    std::snprintf(buffer, sizeof buffer, "mode=0x%x target=%d", unsigned(mode), int(target));
    return buffer;
}

FrozenClock::FrozenClock() {
    set(kStartMs);
    timeSetClockForTest(frozenClock);
}

FrozenClock::~FrozenClock() { timeSetClockForTest(nullptr); }

void FrozenClock::set(int64_t milliseconds) { gClockMs.store(milliseconds); }

std::string processAndReport(quel_barcode_recognizer handle, const uint8_t* frame) {
    std::string out = "ret=" + std::to_string(quel_vision_barcode_recognizer_process(handle, frame));
    const int32_t count = quel_vision_barcode_recognizer_get_recognized_object_count(handle);
    out += " count=" + std::to_string(count);
    for (int32_t i = 0; i < count; ++i) {
        out += " | #" + std::to_string(i);
        const char* type = quel_vision_barcode_recognizer_get_recognized_object_type(handle, i);
        out += std::string(" type=") + (type ? type : "(null)");
        out += " text=" + escaped(quel_vision_barcode_recognizer_get_recognized_object_text(handle, i));
        // Cleared for each object, so no value of the previous one can show up in its lines.
        float rect[8] = {}, transform[16] = {}, scan[4] = {};
        out += getter("rect", quel_vision_barcode_recognizer_get_recognized_object_rectangle(handle, i, rect), rect, 8);
        out += getter("transform",
                      quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(handle, i, transform),
                      transform, 16);
        out += getter("scan", quel_vision_barcode_recognizer_get_recognized_object_scanline(handle, i, scan), scan, 4);
    }
    return out;
}

std::string singleFrame(const uint8_t* pixels, int width, int height, const Config& config) {
    // Widened before multiplying, so the product cannot overflow int. The hash comes first so that
    // lines ending in a failed init carry it too.
    std::string out = "in=" + pixelHash(pixels, size_t(width) * size_t(height));
    FrozenClock::set(kStartMs);
    quel_barcode_recognizer h = quel_vision_barcode_recognizer_init(config.mode, config.target);
    if (!h) return out + " init=null";
    const int32_t sized = quel_vision_barcode_recognizer_set_image_size(h, width, height);
    out += " size=" + std::to_string(sized);
    if (sized == 0) {
        FrozenClock::set(kStartMs + kFrameStepMs);
        out += " " + processAndReport(h, pixels);
    }
    quel_vision_barcode_recognizer_release(h);
    return out;
}

std::string pixelHash(const uint8_t* data, size_t size) {
    // The product wraps modulo 2^64, as unsigned arithmetic does; empty input yields this starting
    // value unchanged.
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
    return buffer;
}

std::string line(const std::string& key, const std::string& result) { return key + kSeparator + result; }

void checkRecord(const std::string& group, const std::vector<std::string>& lines) {
    const std::string path = recordPath(group);
    Lines expected, actual;
    for (const std::string& l : lines) actual.add(l);
    // Checked before writing as well, since a repeated key would leave its later line uncompared.
    // A failed ASSERT returns from this function only, not from the calling test.
    ASSERT_EQ(actual.repeated, 0u) << "keys repeated in group " << group;
    const char* write = std::getenv("QUEL_WRITE_RESULTS");
    if (write && std::string(write) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const std::string& l : lines) out << l << '\n';
        // Closing flushes the buffer, so the check below also catches a write that fails late.
        out.close();
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        std::printf("wrote %zu lines to %s\n", lines.size(), path.c_str());
        return;
    }
    std::string text;
    ASSERT_TRUE(testsupport::readFile(path, text))
        << "no record " << path << ": run this test with QUEL_WRITE_RESULTS=1 on the baseline";
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) expected.add(l);

    std::string report;
    size_t differing = 0;
    const size_t shown = 40;
    auto note = [&](const std::string& what) {
        // Counts every difference but stops adding text after 40, so the total stays right.
        if (++differing <= shown) report += what;
    };
    for (const std::string& key : expected.order) {
        const auto found = actual.byKey.find(key);
        if (found == actual.byKey.end())
            note("  missing:  " + expected.byKey[key] + "\n");
        else if (found->second != expected.byKey[key])
            note("  expected: " + expected.byKey[key] + "\n  actual:   " + found->second + "\n  (from column " +
                 std::to_string(firstDifference(expected.byKey[key], found->second)) + ")\n");
    }
    for (const std::string& key : actual.order)
        if (!expected.byKey.count(key)) note("  new:      " + actual.byKey[key] + "\n");
    if (differing > shown) report += "  ... and " + std::to_string(differing - shown) + " more\n";
    EXPECT_EQ(differing, 0u) << differing << " of " << expected.order.size() << " lines of " << path
                             << " differ (where in= differs, the input changed, not what the library made of it):\n"
                             << report;
    EXPECT_EQ(expected.repeated, 0u) << "keys repeated in " << path;
    // Order is compared only when the keys and lines agree; a missing or new key would make the
    // orders differ anyway.
    if (differing == 0) {
        EXPECT_TRUE(actual.order == expected.order) << "the lines of " << path << " come in another order";
    }
}

}  // namespace results
