/*
 * Drives the barcode generator through its C functions and checks the exact log lines, which
 * arguments are accepted, and whether outside programs can read the images. For the last, a
 * returned image is written to a temporary PGM file and given to ZXingReader and zbarimg, whose
 * output is compared with the expected text. ImagePtr and Generator release what the C calls hand
 * out, also when an assertion leaves a test early. The log tag is shared by the whole process, so
 * the log test sets it at both ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_log.h"
#include "qor/Logger.h"
#include "quel_barcode.h"
#include "support/test_support.h"

namespace {

// The caller owns a returned image: pixels, description and record are freed separately. The
// members go first because their pointers are read from the record; free accepts a null
// description.
struct ImageDeleter {
    void operator()(ImageHandle* h) const {
        if (!h) return;
        std::free(h->data);
        std::free(h->description);
        std::free(h);
    }
};
using ImagePtr = std::unique_ptr<ImageHandle, ImageDeleter>;

// Releases the handle at the end of the scope. It must not be copied, since both copies would
// release the same handle.
struct Generator {
    Generator() { handle = quel_vision_barcode_generator_init(); }
    ~Generator() { quel_vision_barcode_generator_release(handle); }
    quel_barcode_generator handle;
};

// Writes the image as PGM with each pixel repeated scale times both ways, and returns the path.
// With scale 3, output columns 0 to 2 read source column 0 and 3 to 5 read column 1. Rows are
// taken as width bytes without padding.
std::string writeImage(const ImageHandle& h, const std::string& name, int scale = 1) {
    testsupport::GrayImage img;
    img.width = int(h.width) * scale;
    img.height = int(h.height) * scale;
    img.pixels.resize(size_t(img.width) * img.height);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) img.at(x, y) = h.data[size_t(y / scale) * h.width + x / scale];
    const std::string path = testsupport::tempPath(name + ".pgm");
    testsupport::writePgm(path, img);
    return path;
}

// The exit status is ignored: if no symbol is read, the output lacks the text and the caller's
// comparison fails. Nothing is trimmed, so the bytes are compared as they come.
std::string zxingBytes(const std::string& path, const std::string& format) {
    std::string out;
    testsupport::runCommand("ZXingReader -bytes -format " + format + " " + testsupport::shellQuote(path) + " 2>/dev/null",
                            &out);
    return out;
}

std::string zbarRaw(const std::string& path) {
    std::string out;
    testsupport::runCommand("zbarimg -q --raw " + testsupport::shellQuote(path) + " 2>/dev/null", &out);
    // zbarimg ends its output with a newline that is not part of the symbol.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The text in UTF-8, converted by the host's iconv program (a cross build's
// C library may lack the conversion modules).
std::string convert(const std::string& in, const char* from) {
    const std::string path = testsupport::tempPath(std::string("convert_") + from + ".txt");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    const bool written = std::fwrite(in.data(), 1, in.size(), f) == in.size();
    // fclose stands first in the condition so that the file is closed even after a short write.
    if (std::fclose(f) != 0 || !written) return "";
    std::string out;
    if (testsupport::runCommand(std::string("iconv -f ") + from + " -t UTF-8 " + testsupport::shellQuote(path), &out) != 0)
        return "";
    return out;
}

// ---------------------------------------------------------------- log lines

TEST(GeneratorInterface, LogLinesAndTag) {
    AndroidLogSink sink;
    // Starts from a different tag, so the check below proves that init switches it before logging
    // its first line.
    setLogTag("[barcode]");
    hostlog::startCapture();
    quel_barcode_generator g = quel_vision_barcode_generator_init();
    ASSERT_NE(g, nullptr);
    const char* text = "HELLO";
    ImagePtr qr(quel_vision_barcode_generator_create_qr_image(g, text, 5, 7, 0));
    // Type 9 is refused and the next call has no generator, yet both log a start line and a finish
    // line with a null result.
    ImagePtr bar(quel_vision_barcode_generator_create_barcode_image(g, text, 9, 1));
    ImagePtr none(quel_vision_barcode_generator_create_qr_image(nullptr, text, 0, 0, 0));
    // The image outlives the generator: qr is freed at the end of the test, after its address has
    // gone into the expected text.
    quel_vision_barcode_generator_release(g);
    auto recs = hostlog::stopCapture();
    char buf[9][300];
    const void* gp = g;
    const void* tp = text;
    std::snprintf(buf[0], 300, "Function quel_vision_barcode_generator_init() finished with %p result\n", gp);
    std::snprintf(buf[1], 300, "Start quel_vision_barcode_generator_create_qr_image(%p, %p, %d, %d, %d)\n", gp, tp, 5, 7, 0);
    std::snprintf(buf[2], 300,
                  "Function quel_vision_barcode_generator_create_qr_image(%p, %p, %d, %d) finished with %p result\n", gp,
                  tp, 5, 7, static_cast<void*>(qr.get()));
    std::snprintf(buf[3], 300, "Start quel_vision_barcode_generator_create_barcode_image(%p, %p, %d, %d)\n", gp, tp, 9, 1);
    std::snprintf(buf[4], 300,
                  "Function quel_vision_barcode_generator_create_barcode_image(%p, %p, %d, %d) finished with %p result\n",
                  gp, tp, 9, 1, static_cast<void*>(nullptr));
    std::snprintf(buf[5], 300, "Start quel_vision_barcode_generator_create_qr_image(%p, %p, %d, %d, %d)\n",
                  static_cast<void*>(nullptr), tp, 0, 0, 0);
    std::snprintf(buf[8], 300,
                  "Function quel_vision_barcode_generator_create_qr_image(%p, %p, %d, %d) finished with %p result\n",
                  static_cast<void*>(nullptr), tp, 0, 0, static_cast<void*>(nullptr));
    std::snprintf(buf[6], 300, "Start quel_vision_barcode_generator_release(%p)\n", gp);
    std::snprintf(buf[7], 300, "Function quel_vision_barcode_generator_release(%p) finished\n", gp);
    // In call order, not buffer order: buf[8] finishes the call without a generator and so
    // precedes the release lines. The finish lines for QR images leave out the last argument,
    // which the start lines show.
    const std::vector<std::string> expected = {
        "Start quel_vision_barcode_generator_init()\n", buf[0], buf[1], buf[2], buf[3], buf[4], buf[5], buf[8], buf[6],
        buf[7]};
    std::vector<std::string> got;
    for (const auto& r : recs) {
        got.push_back(r.text);
        EXPECT_EQ(r.tag, "BarcodeGenerator");
        EXPECT_EQ(r.priority, 4);
    }
    EXPECT_EQ(got, expected);
    EXPECT_NE(qr, nullptr);
    EXPECT_STREQ(currentLogger(), "BarcodeGenerator");
    // Puts the tag back, because release leaves it at BarcodeGenerator and later tests in the
    // process would see that.
    setLogTag("[barcode]");
}

// ---------------------------------------------------------------- arguments

TEST(GeneratorInterface, ArgumentMapping) {
    Generator g;
    // Mode 5 is alphanumeric, level 7 is L: "HELLO" fits version 1 and the
    // image is (21 + 8) * 4 pixels square.
    ImagePtr a(quel_vision_barcode_generator_create_qr_image(g.handle, "HELLO", 5, 7, 0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->width, 116u);
    EXPECT_EQ(a->height, 116u);
    EXPECT_EQ(a->size, 116u * 116u);
    EXPECT_EQ(a->format, 6u);
    EXPECT_EQ(a->description, nullptr);
    // Alphanumeric mode refuses lower case; byte mode (1) takes it.
    EXPECT_EQ(ImagePtr(quel_vision_barcode_generator_create_qr_image(g.handle, "hello", 0, 0, 0)), nullptr);
    EXPECT_NE(ImagePtr(quel_vision_barcode_generator_create_qr_image(g.handle, "hello", 1, 0, 0)), nullptr);
    // 15 bytes fit 1-L (17) but not 1-H (7): the level reaches the encoder.
    ImagePtr l(quel_vision_barcode_generator_create_qr_image(g.handle, "fifteen bytes!!", 1, 0, 0));
    // At level H the 15 bytes exceed version 2 as well (14), so the symbol must grow.
    ImagePtr h(quel_vision_barcode_generator_create_qr_image(g.handle, "fifteen bytes!!", 1, 3, 0));
    ASSERT_TRUE(l && h);
    EXPECT_EQ(l->width, 116u);
    EXPECT_GT(h->width, 116u);
    // The linear call draws types 2 to 8. The text is one that type 2 accepts, so the type alone
    // causes these refusals.
    for (int type : {0, 1, 9, 10, 11, 12, -1})
        EXPECT_EQ(ImagePtr(quel_vision_barcode_generator_create_barcode_image(g.handle, "1234567", type, 0)), nullptr)
            << type;
    EXPECT_EQ(ImagePtr(quel_vision_barcode_generator_create_barcode_image(nullptr, "1234567", 2, 0)), nullptr);
    EXPECT_EQ(ImagePtr(quel_vision_barcode_generator_create_qr_image(g.handle, nullptr, 1, 0, 0)), nullptr);
    EXPECT_EQ(ImagePtr(quel_vision_barcode_generator_create_barcode_image(g.handle, nullptr, 2, 0)), nullptr);
    EXPECT_EQ(ImagePtr(quel_vision_barcode_generator_create_qr_image(g.handle, "", 1, 0, 0)), nullptr);
    quel_vision_barcode_generator_release(nullptr);
}

// ---------------------------------------------------------------- readers

enum TextKind { kAscii, kAlnum, kUtf8, kLatin1, kShiftJis };

// Appends whole characters until at least n bytes are there, so none is cut and the result can run
// past n: a 4-byte character added at n - 1 gives n + 3. No kind yields a zero byte, which matters
// because the text is passed on as a C string.
std::string randomText(std::mt19937& rng, TextKind kind, size_t n) {
    static const char alnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    static const char* const utf8[] = {"\xc3\xa9", "\xc3\xbc", "\xd0\x96", "\xe2\x82\xac", "\xe6\x97\xa5",
                                       "\xe3\x81\x82", "\xf0\x9f\x98\x80", "a", "Z", " "};
    std::string s;
    while (s.size() < n) {
        switch (kind) {
            case kAscii: s += char(32 + rng() % 95); break;
            case kAlnum: s += alnum[rng() % 45]; break;
            case kUtf8: s += utf8[rng() % 10]; break;
            case kLatin1: s += (rng() % 2) ? char(0xC0 + rng() % 0x40) : char('a' + rng() % 26); break;
            case kShiftJis:
                // Hiragana (82 9F..F1) and level-1 kanji (88..9F with 40..7E, 80..FC).
                if (rng() % 2) {
                    s += '\x82';
                    s += char(0x9F + rng() % 0x53);
                } else {
                    s += char(0x89 + rng() % 0x16);
                    // Maps 0xBC values onto two runs of trail bytes: 0x3E gives 0x7E, 0x3F gives
                    // 0x80 and 0xBB gives 0xFC. 0x7F is stepped over because Shift JIS has no such
                    // trail byte.
                    const int t = int(rng() % 0xBC);
                    s += char(t < 0x3F ? 0x40 + t : 0x80 + (t - 0x3F));
                }
                break;
        }
    }
    return s;
}

// Texts of several byte kinds at every level and mode through the C
// interface: ZXingReader gives back the bytes, zbarimg the same text.
TEST(GeneratorInterface, ReadersTakeGeneratedQrSymbols) {
    if (!testsupport::requireTool("ZXingReader") || !testsupport::requireTool("zbarimg") || !testsupport::requireTool("iconv"))
        return;
    // The fixed seed repeats the same texts on every run. All combinations draw from this one
    // generator, so changing one alters the texts of those after it.
    std::mt19937 rng(2024);
    Generator g;
    struct Combo {
        TextKind kind;
        int mode;
        int flag;
    };
    // In mode 2 the flag decides whether a UTF-8 byte-order mark goes before the text, so both
    // settings are tried.
    const Combo combos[] = {{kAlnum, 0, 0}, {kAscii, 1, 0}, {kUtf8, 1, 0},  {kUtf8, 2, 1},
                            {kUtf8, 2, 0},  {kLatin1, 1, 0}, {kShiftJis, 1, 0}, {kAscii, 2, 0}};
    int n = 0;
    for (const auto& c : combos) {
        for (int level = 0; level < 4; ++level) {
            const std::string text = randomText(rng, c.kind, 1 + rng() % 120);
            ImagePtr img(quel_vision_barcode_generator_create_qr_image(g.handle, text.c_str(), c.mode, level, c.flag));
            ASSERT_NE(img, nullptr) << n;
            const std::string path = writeImage(*img, "gen_qr_" + std::to_string(n++));
            const std::string bom = c.mode == 2 && c.flag ? "\xef\xbb\xbf" : "";
            EXPECT_EQ(zxingBytes(path, "QRCode"), bom + text) << "kind " << c.kind << " mode " << c.mode;
            // zbar gives text: Latin-1 and Shift JIS bytes converted to UTF-8;
            // UTF-8 without a byte-order mark it may take for Shift JIS.
            std::string expected = text;
            if (c.kind == kLatin1) expected = convert(text, "ISO-8859-1");
            if (c.kind == kShiftJis) expected = convert(text, "SHIFT_JIS");
            // Comes after the ZXing check, which these texts still have to pass; just the zbar
            // comparison is left out.
            if (c.kind == kUtf8 && bom.empty()) continue;
            EXPECT_EQ(zbarRaw(path), expected) << "kind " << c.kind << " mode " << c.mode;
        }
    }
}

TEST(GeneratorInterface, ReadersTakeGeneratedLinearSymbols) {
    if (!testsupport::requireTool("ZXingReader") || !testsupport::requireTool("zbarimg")) return;
    Generator g;
    // EAN and UPC texts go in without their check digit. For 9638507 the sum 3 * (9+3+5+7) +
    // (6+8+0) = 86 needs 4 to reach 90. zbar reports UPC as 13 digits: UPC-E 000001 expands to
    // 000100000009 and gets a leading zero.
    struct {
        int type;
        const char* text;
        const char* format;
        const char* zxing;
        const char* zbar;
    } cases[] = {
        {2, "9638507", "EAN-8", "96385074", "96385074"},
        {3, "400638133393", "EAN-13", "4006381333931", "4006381333931"},
        {4, "000001", "UPC-E", "00000019", "0000100000009"},
        {5, "03600029145", "UPC-A", "036000291452", "0036000291452"},
        {6, "0123456789", "ITF", "0123456789", "0123456789"},
        {7, "GENERATED 39", "Code39", "GENERATED 39", "GENERATED 39"},
        {8, "Code 128 via C", "Code128", "Code 128 via C", "Code 128 via C"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ImagePtr img(quel_vision_barcode_generator_create_barcode_image(g.handle, c.text, c.type, 1));
        ASSERT_NE(img, nullptr) << c.type;
        EXPECT_EQ(img->format, 6u);
        EXPECT_EQ(img->size, img->width * img->height);
        // Linear images have one pixel a module, so they are enlarged three times for the readers.
        const std::string path = writeImage(*img, "gen_linear_" + std::to_string(n++), 3);
        EXPECT_EQ(zxingBytes(path, c.format), c.zxing) << c.type;
        EXPECT_EQ(zbarRaw(path), c.zbar) << c.type;
    }
}

}  // namespace
