// Image files: BMP, PGM and OBJ writers read back by independent readers
// (Pillow, netpbm), file-type detection, the PNG and JPEG entry points, and
// the failure paths (refused types and formats, unwritable files).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "image_test_helpers.h"
#include "qor/ImageReader.h"
#include "src/ImageFiles.h"
#include "support/test_support.h"

using namespace media;
using imagetest::LogCapture;
using imagetest::randomImage;
using testsupport::readFile;
using testsupport::tempPath;

namespace {

// Existence is tested by opening for reading, so a file that is present but cannot be read counts
// as absent too.
bool exists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

// A read failure is not reported to the caller, which is why the tests that expect an empty file
// call exists() first.
std::string contents(const std::string& path) {
    std::string s;
    readFile(path, s);
    return s;
}

// Binary mode keeps signature bytes and newlines unchanged, and streaming a std::string writes its
// full length, embedded zero bytes included. The data reaches the file by the time the function
// returns, because the stream's destructor closes it.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Reads a little-endian 32-bit value: the bytes 36 04 00 00 give 0x436 = 1078. The caller must
// make sure that at + 3 lies inside the string.
uint32_t le32(const std::string& s, size_t at) {
    // The cast to uint8_t comes first because a plain char may be signed: 0xC8 would otherwise
    // widen to 0xFFFFFFC8 and overwrite the higher bytes.
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// A Python interpreter that has Pillow, or "" (the caller fails the test).
std::string pillowPython() {
    // An interpreter counts only if it can import PIL, so a python3 on the PATH without Pillow
    // falls through to the system one.
    for (const char* python : {"python3", "/usr/bin/python3"})
        if (testsupport::runCommand(std::string(python) + " -c 'import PIL' 2>/dev/null") == 0) return python;
    // ADD_FAILURE records the failure without returning, which lets this non-void function hand
    // back the empty string that decodeWithPillow tests for.
    ADD_FAILURE() << "no Python with Pillow (Debian package python3-pil)";
    return "";
}

// What decodeWithPillow reports. The mode is the one Pillow chose for the file itself, before
// conversion, while the pixels are already converted to the mode the caller asked for.
struct Decoded {
    std::string mode;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // in the requested mode, rows from the top
};

// Opens the file with Pillow and returns its pixels converted to `mode`.
bool decodeWithPillow(const std::string& path, const std::string& mode, Decoded& out) {
    const std::string python = pillowPython();
    if (python.empty()) return false;
    const std::string script = tempPath("decode_image.py");
    // The script prints two lines: format, mode, width and height, then all pixel bytes as one
    // unbroken hex string. It reads im.mode from the image as opened, since convert() returns a
    // new image.
    writeText(script,
              "import sys\n"
              "from PIL import Image\n"
              "im = Image.open(sys.argv[1])\n"
              "im.load()\n"
              "data = im.convert(sys.argv[2]).tobytes()\n"
              "print(im.format, im.mode, im.size[0], im.size[1])\n"
              "print(data.hex())\n");
    std::string text;
    // An exception in the script, for instance when Pillow rejects the file, makes Python exit
    // with a non-zero status, so a malformed image ends up here as false.
    if (testsupport::runCommand(python + " " + testsupport::shellQuote(script) + " " +
                                    testsupport::shellQuote(path) + " " + mode,
                                &text) != 0)
        return false;
    std::istringstream in(text);
    std::string format, hex;
    in >> format >> out.mode >> out.width >> out.height >> hex;
    out.pixels.clear();
    // Two hex digits make one byte, so "1eff" becomes 30, 255. The test on i + 1 keeps an empty
    // string or an odd last digit from being read as a pair.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.pixels.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return true;
}

// Red, green, blue of every pixel of a 24- or 32-bit RGB-compatible image.
std::vector<uint8_t> rgbOf(const Image* image) {
    const ImageFormat f = image->format();
    // Whole bytes per pixel, and pixel i is taken to start at i * bytes, so the rows must follow
    // each other without padding. Formats with fewer than 8 bits per pixel or several planes do
    // not fit this helper.
    const int bytes = bitsPerPixel(f) / 8;
    std::vector<uint8_t> rgb;
    for (int i = 0; i < image->width() * image->height(); ++i)
        for (int ch : {CHANNEL_RED, CHANNEL_GREEN, CHANNEL_BLUE})
            rgb.push_back(image->data()[i * bytes + channelIndex(f, ch)]);
    return rgb;
}

// A stream buffer that accepts `limit` bytes and then fails.
class LimitedBuffer : public std::streambuf {
public:
    // No put area is ever set up, so every character written through an ostream arrives in
    // overflow() and is counted one by one.
    explicit LimitedBuffer(size_t limit) : left_(limit) {}
    std::string written;

protected:
    int_type overflow(int_type c) override {
        // An end-of-file argument carries no character to store, so it must succeed without using
        // up the limit.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        // Returning eof is how a stream buffer reports failure; the ostream on top then goes into
        // an error state, which the writer under test has to notice.
        if (left_ == 0) return traits_type::eof();
        --left_;
        written.push_back(char(c));
        return c;
    }

private:
    // Bytes that may still be accepted; it only counts down, and at zero every further character
    // is refused.
    size_t left_;
};

}  // namespace

// ---- BMP ----

TEST(ImageFiles, BmpSizesAndHeaders) {
    // Expected values for a 3 x 2 image, with rows padded to 4 bytes. Gray: 14 + 40 header bytes
    // and 256 * 4 palette bytes put the pixels at 1078, and two rows of 4 bytes end at 1086.
    // 24-bit: 9 bytes pad to 12, so 54 + 2 * 12 = 78. 32-bit: 12 bytes need no padding and give 78
    // as well.
    struct Case {
        ImageFormat format;
        size_t size;
        uint32_t offset, bits, colours;
    } cases[] = {{FORMAT_GRAY8, 1086, 1078, 8, 256}, {FORMAT_RGB24, 78, 54, 24, 0}, {FORMAT_RGBA32, 78, 54, 32, 0}};
    for (const Case& c : cases) {
        ImagePtr image = randomImage(c.format, 3, 2, 1);
        const std::string path = tempPath(std::string("size_") + formatName(c.format) + ".bmp");
        ASSERT_EQ(image->writeToFile(path.c_str(), IMAGE_FILE_BMP), 0);
        const std::string s = contents(path);
        // This has to be an ASSERT: the checks below index the string at fixed offsets and would
        // run past the end of a shorter file.
        ASSERT_EQ(s.size(), c.size) << formatName(c.format);
        EXPECT_EQ(s.substr(0, 2), "BM");
        EXPECT_EQ(le32(s, 2), c.size);
        EXPECT_EQ(le32(s, 10), c.offset);
        EXPECT_EQ(le32(s, 14), 40u);
        EXPECT_EQ(le32(s, 18), 3u);
        // The height is stored as a positive number, which in BMP means that the bottom row comes
        // first.
        EXPECT_EQ(le32(s, 22), 2u);
        // The bit count is a 16-bit field; its low byte is enough for 8, 24 and 32.
        EXPECT_EQ(uint8_t(s[28]), c.bits);
        EXPECT_EQ(le32(s, 46), c.colours);
        if (c.format == FORMAT_GRAY8) {
            // Entry 200 starts at 54 + 800 = 854. Its bytes C8 C8 C8 FF, read as little-endian,
            // give 0xFFC8C8C8.
            EXPECT_EQ(le32(s, 54 + 4 * 200), 0xFFC8C8C8u) << "palette entry (200, 200, 200, 255)";
            // Bottom-up rows of 3 bytes and one padding byte.
            EXPECT_EQ(uint8_t(s[1078]), image->data()[3]);
            // The second stored row starts one padded row later, at 1078 + 4, and holds the top
            // row of the image.
            EXPECT_EQ(uint8_t(s[1082]), image->data()[0]);
        }
    }
}

TEST(ImageFiles, BmpPixelsReadBackByPillow) {
    for (ImageFormat f : {FORMAT_RGB24, FORMAT_BGR24, FORMAT_RGBA32, FORMAT_BGRA32, FORMAT_ARGB32, FORMAT_ABGR32}) {
        // The widths vary the padding of 24-bit rows: 3 bytes pad to 4, 15 to 16 and 18 to 20.
        for (int w : {1, 5, 6}) {
            ImagePtr image = randomImage(f, w, 3, w * 31 + f);
            const std::string path = tempPath("pillow.bmp");
            ASSERT_EQ(image->writeToFile(path.c_str(), IMAGE_FILE_BMP), 0);
            Decoded d;
            ASSERT_TRUE(decodeWithPillow(path, "RGB", d)) << formatName(f);
            EXPECT_EQ(d.width, w);
            EXPECT_EQ(d.height, 3);
            EXPECT_EQ(d.pixels, rgbOf(image.get())) << formatName(f) << " width " << w;
            if (bitsPerPixel(f) == 32) {
                // Alpha is the fourth byte of each stored pixel (Pillow ignores it).
                const std::string s = contents(path);
                const int alpha = channelIndex(f, CHANNEL_ALPHA);
                // Row y of the image is stored as row 2 - y, and 32-bit rows need no padding. With
                // w = 5, the alpha of x = 1, y = 0 is at 54 + 2 * 20 + 4 + 3 = 101.
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(uint8_t(s[54 + (2 - y) * 4 * w + 4 * x + 3]), image->data()[4 * (y * w + x) + alpha]);
            }
        }
    }
    ImagePtr gray = randomImage(FORMAT_GRAY8, 7, 5, 3);
    const std::string path = tempPath("pillow_gray.bmp");
    ASSERT_EQ(gray->writeToFile(path.c_str(), IMAGE_FILE_BMP), 0);
    Decoded d;
    ASSERT_TRUE(decodeWithPillow(path, "L", d));
    // Pillow reports "L" for an 8-bit BMP only when the palette is a plain gray ramp; other
    // palettes give "P". The check therefore covers the palette as well as the pixels.
    EXPECT_EQ(d.mode, "L");
    EXPECT_EQ(d.pixels, imagetest::bytesOf(gray.get()));
}

TEST(ImageFiles, BmpChannelOrder) {
    const uint8_t rgb[] = {10, 20, 30};
    ImagePtr a = createImage(rgb, 1, 1, FORMAT_RGB24);
    const uint8_t argb[] = {40, 10, 20, 30};
    ImagePtr b = createImage(argb, 1, 1, FORMAT_ARGB32);
    const std::string pa = tempPath("order24.bmp"), pb = tempPath("order32.bmp");
    ASSERT_EQ(a->writeToFile(pa.c_str(), IMAGE_FILE_BMP), 0);
    ASSERT_EQ(b->writeToFile(pb.c_str(), IMAGE_FILE_BMP), 0);
    // Stored as blue, green, red: 30, 20, 10 are 1E 14 0A, and one zero byte pads the 3-byte row
    // to 4. The explicit length 4 is needed because a string built from the bare literal would
    // stop at that zero.
    EXPECT_EQ(contents(pa).substr(54), std::string("\x1E\x14\x0A\x00", 4));
    // With 32 bits the fourth byte is the alpha value, 40 = 0x28, although it comes first in the
    // ARGB source.
    EXPECT_EQ(contents(pb).substr(54), std::string("\x1E\x14\x0A\x28", 4));
}

TEST(ImageFiles, DeepRgbIsWrittenFromTheHighBytes) {
    // Two pixels of three 16-bit samples. 0x00FF must become 0x00 and 0x1234 must become 0x12, so
    // the low byte is dropped and not rounded into the result.
    const uint16_t samples[] = {0x1234, 0xAB00, 0x00FF, 0xFFFF, 0x8080, 0x0100};
    ImagePtr deep = createImage(samples, 2, 1, FORMAT_RGB_DEEP);
    const std::string path = tempPath("deep.bmp");
    ASSERT_EQ(deep->writeToFile(path.c_str(), IMAGE_FILE_BMP), 0);
    Decoded d;
    ASSERT_TRUE(decodeWithPillow(path, "RGB", d));
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0x12, 0xAB, 0x00, 0xFF, 0x80, 0x01}));
}

TEST(ImageFiles, GrayBmpWriterAndNetpbm) {
    if (!testsupport::requireTool("bmptopnm")) return;
    // A width of 13 makes each stored row 16 bytes long, so wrong padding would shift the rows
    // that bmptopnm reads back.
    ImagePtr gray = randomImage(FORMAT_GRAY8, 13, 4, 4);
    const std::string path = tempPath("gray_writer.bmp"), pgm = tempPath("gray_writer.pgm");
    ASSERT_TRUE(writeGrayBMP(path.c_str(), 13, 4, gray->data()));
    ASSERT_EQ(testsupport::runCommand("bmptopnm " + testsupport::shellQuote(path) + " > " +
                                      testsupport::shellQuote(pgm) + " 2>/dev/null"),
              0);
    testsupport::GrayImage back;
    ASSERT_TRUE(testsupport::readPnm(pgm, back));
    EXPECT_EQ(back.width, 13);
    EXPECT_EQ(back.height, 4);
    EXPECT_EQ(back.pixels, imagetest::bytesOf(gray.get()));
}

TEST(ImageFiles, RefusedBmpFormatLeavesNoFile) {
    LogCapture log;
    ImagePtr frame = randomImage(FORMAT_YUV420SP, 4, 4, 5);
    const std::string fresh = tempPath("refused.bmp");
    // A file left by an earlier run would make the exists() check below fail even though nothing
    // was written now.
    std::remove(fresh.c_str());
    EXPECT_EQ(frame->writeToFile(fresh.c_str(), IMAGE_FILE_BMP), -1);
    EXPECT_EQ(log.count("ERROR|", "Color format YUV420SP is not supported. Image writing to bmp failed.\n"), 1u);
    EXPECT_FALSE(exists(fresh));
    const std::string kept = tempPath("kept.bmp");
    writeText(kept, "earlier contents");
    // The target already has contents, so their survival shows that the format is refused before
    // the file is opened for truncation.
    EXPECT_EQ(frame->writeToFile(kept.c_str(), IMAGE_FILE_FROM_NAME), -1);
    EXPECT_EQ(contents(kept), "earlier contents");
}

TEST(ImageFiles, BmpDataToFailedOrFailingStreams) {
    LogCapture log;
    ImagePtr gray = randomImage(FORMAT_GRAY8, 40, 40, 6);
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_EQ(writeBMPData(failed, 40, 40, gray->data(), FORMAT_GRAY8), -1);
    EXPECT_TRUE(log.lines.empty()) << "a failed stream is refused silently";
    // Fails after the headers: no success.
    LimitedBuffer buffer(1200);
    std::ostream limited(&buffer);
    EXPECT_EQ(writeBMPData(limited, 40, 40, gray->data(), FORMAT_GRAY8), -1);
    EXPECT_EQ(buffer.written.size(), 1200u);
    // No pixels for a non-empty size.
    std::ostringstream ok;
    EXPECT_EQ(writeBMPData(ok, 4, 4, nullptr, FORMAT_GRAY8), -1);
    std::ostringstream none;
    // A null pointer is acceptable when there are no pixels. The result is the two headers alone,
    // 14 + 40 = 54 bytes, as a 32-bit image has no palette.
    EXPECT_EQ(writeBMPData(none, 0, 0, nullptr, FORMAT_RGBA32), 0);
    EXPECT_EQ(none.str().size(), 54u);
}

TEST(ImageFiles, UnwritableFilesAreErrors) {
    LogCapture log;
    ImagePtr gray = randomImage(FORMAT_GRAY8, 30, 30, 7);
    const std::string missingDir = tempPath("no_such_dir/x.bmp");
    EXPECT_EQ(gray->writeToFile(missingDir.c_str(), IMAGE_FILE_BMP), -1);
    EXPECT_EQ(gray->writeToFile(missingDir.c_str(), IMAGE_FILE_PNG), -1);
    EXPECT_EQ(gray->writeToFile(missingDir.c_str(), IMAGE_FILE_JPEG), -1);
    EXPECT_EQ(gray->writeToFile(nullptr, IMAGE_FILE_BMP), -1);
    // Earlier failures in this test may have logged similar text, so the log is emptied to tie the
    // next message to writeGrayBMP.
    log.clear();
    EXPECT_FALSE(writeGrayBMP(missingDir.c_str(), 30, 30, gray->data()));
    EXPECT_TRUE(log.has("ERROR|", "Can not open"));
    EXPECT_FALSE(writeGrayBMP(nullptr, 30, 30, gray->data()));
    // /dev/full is a Linux device on which every write fails for lack of space. Files this small
    // can sit in the stream's buffer until it is flushed, so a writer sees the error only if it
    // checks the stream after flushing or closing.
    if (exists("/dev/full")) {
        // Opening works; the writes fail.
        EXPECT_EQ(gray->writeToFile("/dev/full", IMAGE_FILE_BMP), -1);
        EXPECT_EQ(gray->writeToFile("/dev/full", IMAGE_FILE_PGM), -1);
        log.clear();
        EXPECT_FALSE(writeGrayBMP("/dev/full", 30, 30, gray->data()));
        EXPECT_TRUE(log.has("ERROR|", "/dev/full"));
    }
}

// ---- PGM ----

TEST(ImageFiles, PgmStretchesContrastByAWholeFactor) {
    ImagePtr gray = createImage(nullptr, 101, 3, FORMAT_GRAY8);
    uint8_t* p = gray->mutableData();
    // 37 and 101 have no common factor, so each row of 101 pixels takes every value from 10 to 110
    // exactly once. That fixes the minimum and maximum the stretch depends on.
    for (int i = 0; i < 303; ++i) p[i] = uint8_t(10 + (i * 37) % 101);
    const std::string path = tempPath("stretch.pgm");
    ASSERT_EQ(gray->writeToFile(path.c_str(), IMAGE_FILE_PGM), 0);
    const std::string s = contents(path);
    EXPECT_EQ(s.substr(0, 13), "P5\n101 3\n255\n");
    Decoded d;
    ASSERT_TRUE(decodeWithPillow(path, "L", d));
    ASSERT_EQ(d.pixels.size(), 303u);
    // The range is 110 - 10 = 100, and 255 / 100 cut to a whole number is 2. The brightest pixel
    // therefore becomes 200, not 255.
    for (int i = 0; i < 303; ++i) ASSERT_EQ(d.pixels[i], 2 * (p[i] - 10)) << i;
    testsupport::GrayImage back;
    ASSERT_TRUE(testsupport::readPnm(path, back));
    EXPECT_EQ(back.pixels, d.pixels);
    // The first plane of a YUV frame is what is written.
    ImagePtr frame = randomImage(FORMAT_YUV420P, 6, 4, 8);
    ASSERT_EQ(frame->writeToFile(path.c_str(), IMAGE_FILE_PGM), 0);
    // The header "P5\n6 4\n255\n" has 11 bytes and the 6 x 4 first plane has 24; chroma planes
    // would make the file longer.
    EXPECT_EQ(contents(path).size(), 11u + 24u);
}

// With minimum equal to maximum the range is zero and there is no stretch factor to compute. The
// write has to fail before the target is opened, so that a new file is not created and an old one
// keeps its contents.
TEST(ImageFiles, ConstantImageWritesNoPgm) {
    LogCapture log;
    ImagePtr flat = createImage(nullptr, 4, 4, FORMAT_GRAY8);
    std::memset(flat->mutableData(), 9, 16);
    const std::string fresh = tempPath("flat.pgm");
    std::remove(fresh.c_str());
    EXPECT_EQ(flat->writeToFile(fresh.c_str(), IMAGE_FILE_PGM), -1);
    EXPECT_FALSE(exists(fresh));
    const std::string kept = tempPath("flat_kept.pgm");
    writeText(kept, "keep me");
    EXPECT_EQ(flat->writeToFile(kept.c_str(), IMAGE_FILE_PGM), -1);
    EXPECT_EQ(contents(kept), "keep me");
    EXPECT_EQ(createImage(nullptr, 0, 0, FORMAT_GRAY8)->writeToFile(fresh.c_str(), IMAGE_FILE_PGM), -1);
}

// ---- types by name, PNG and JPEG ----

TEST(ImageFiles, TypeFromTheName) {
    LogCapture log;
    ImagePtr gray = randomImage(FORMAT_GRAY8, 5, 5, 9);
    const std::string png = tempPath("named.png");
    // The old text matches no file signature, so the type still comes from the name, and it makes
    // visible that the failing PNG write truncates the file.
    writeText(png, "old");
    EXPECT_EQ(gray->writeToFile(png.c_str(), IMAGE_FILE_FROM_NAME), -1);
    EXPECT_TRUE(exists(png));
    EXPECT_EQ(contents(png), "") << "PNG files are created empty";

    const std::string jpg = tempPath("named.jpg");
    log.clear();
    // JPEG has its own error code, distinct from the general -1, but it also leaves an empty file
    // behind.
    EXPECT_EQ(gray->writeToFile(jpg.c_str(), IMAGE_FILE_FROM_NAME), WD_FAIL_JPEGLIB_NOT_USE);
    EXPECT_EQ(log.count("ERROR|", "WD_FAIL_JPEGLIB_NOT_USE"), 1u);
    EXPECT_TRUE(exists(jpg));
    EXPECT_EQ(contents(jpg), "");

    // A name ending in pgm that does not exist yet is classified by nothing: BMP.
    const std::string pgmName = tempPath("fresh_name.pgm");
    std::remove(pgmName.c_str());
    EXPECT_EQ(gray->writeToFile(pgmName.c_str(), IMAGE_FILE_FROM_NAME), 0);
    EXPECT_EQ(contents(pgmName).substr(0, 2), "BM");
    // An existing file is classified by its old contents.
    EXPECT_EQ(gray->writeToFile(pgmName.c_str(), IMAGE_FILE_PGM), 0);
    // The file now starts with P5 from the PGM write just above, so PGM is chosen here; the same
    // name gave a BMP while no file existed.
    EXPECT_EQ(gray->writeToFile(pgmName.c_str(), IMAGE_FILE_FROM_NAME), 0);
    EXPECT_EQ(contents(pgmName).substr(0, 2), "P5");
}

// The two return codes tell the stages apart. The first frame converts and then fails at the
// encoder; the second fails in the conversion with -1, and the missing encoder message shows that
// the encoder was not reached.
TEST(ImageFiles, JpegConvertsToTheNativeFormatFirst) {
    LogCapture log;
    ImagePtr frame = randomImage(FORMAT_YUV420SP, 6, 4, 10);
    const std::string path = tempPath("frame.jpg");
    EXPECT_EQ(frame->writeToFile(path.c_str(), IMAGE_FILE_JPEG), WD_FAIL_JPEGLIB_NOT_USE) << "YUV420SP -> YCbCr";
    ImagePtr packed = randomImage(FORMAT_UYVY, 6, 4, 11);
    log.clear();
    EXPECT_EQ(packed->writeToFile(path.c_str(), IMAGE_FILE_JPEG), -1);
    // The message prints the formats as decimal enum values, so renumbering the formats would
    // break this line.
    EXPECT_TRUE(log.has("ERROR|", "Can not convert 1048576 format to native 1 format\n"));
    EXPECT_FALSE(log.has("WD_FAIL_JPEGLIB_NOT_USE"));
}

TEST(ImageFiles, TypesWithoutWriterAreRefusedBeforeOpening) {
    LogCapture log;
    ImagePtr gray = randomImage(FORMAT_GRAY8, 5, 5, 12);
    const std::string kept = tempPath("typed.raw"), fresh = tempPath("typed_new.raw");
    // 0xFFFFFFFF is -1 as an unsigned number, the value getFileType returns for an unknown type.
    // Passed explicitly it must be refused, without the BMP fallback that applies to names.
    for (uint32_t type : {5u, 6u, 7u, 8u, 9u, 11u, 0xFFFFFFFFu}) {
        writeText(kept, "data");
        std::remove(fresh.c_str());
        EXPECT_EQ(gray->writeToFile(kept.c_str(), type), -1) << type;
        EXPECT_EQ(contents(kept), "data") << type;
        EXPECT_EQ(gray->writeToFile(fresh.c_str(), type), -1) << type;
        EXPECT_FALSE(exists(fresh)) << type;
    }
    // A name that maps to a type without writer is written as BMP.
    const std::string yuv = tempPath("capture.yuv");
    // The fallback also holds on a repeated run: the file left behind starts with BM and is then
    // classified as BMP by its contents.
    EXPECT_EQ(gray->writeToFile(yuv.c_str(), IMAGE_FILE_FROM_NAME), 0);
    EXPECT_EQ(contents(yuv).substr(0, 2), "BM");
}

TEST(ImageFiles, FileTypeTable) {
    // The names pin down the matching: "420" counts even when it is apart from "yuv", as in
    // "a.yuv_nv21_420.raw", while "yuv42" stays type 5. Upper-case extensions and a bare "bmp"
    // without a dot match nothing.
    struct Case {
        const char* name;
        int32_t type;
    } cases[] = {{"cap.yuv420", 6}, {"cap.yuv", 5},   {"a.yuv_nv21_420.raw", 6}, {"cap.yuv42", 5}, {"x.rgb", 7},
                 {"x.jpg", 2},      {"x.png", 1},     {"x.bmp", 0},  {"x.dng", 9},  {"x.obj", -1},
                 {"x.JPG", -1},     {"bmp", -1},      {"", -1}};
    for (const Case& c : cases) {
        // Because the folder is missing, no file can be opened and only the name can decide the
        // type.
        const std::string path = tempPath(std::string("types/") + c.name);  // a folder that does not exist
        EXPECT_EQ(getFileType(path.c_str()), c.type) << c.name;
    }
    EXPECT_EQ(getFileType("x.BMP"), -1);
    EXPECT_EQ(getFileType(nullptr), -1);

    // The bytes are a std::string with an explicit length where needed, since the JPEG sample
    // contains a zero byte. The last PNG sample differs only in its eighth byte, so a check of a
    // shorter prefix would fail.
    struct Content {
        std::string bytes;
        int32_t type;
    } contentsTable[] = {{"BM012345", 0},
                         {std::string("\x89PNG\r\n\x1A\n", 8), 1},
                         {std::string("\xFF\xD8\xFF\xE0\0\x10JF", 8), 2},
                         {"P5\n3 2\n25", 3},
                         {"P6\n3 2\n25", -1},
                         {"BM", -1},
                         {std::string("\x89PNG\r\n\x1A\x0B", 8), -1}};
    for (const Content& c : contentsTable) {
        const std::string path = tempPath("classified.dat");
        writeText(path, c.bytes);
        EXPECT_EQ(getFileType(path.c_str()), c.type) << c.bytes;
    }
    // The stream is left where it was.
    std::istringstream in("xxBM345678");
    // Detection must start at the current position: from offset 2 the stream reads "BM345678",
    // while from offset 0 it would read "xx".
    in.seekg(2);
    EXPECT_EQ(detectFileType(in), 0);
    EXPECT_EQ(in.tellg(), std::streampos(2));
    std::istringstream shortStream("BM1");
    EXPECT_EQ(detectFileType(shortStream), -1);
    // Reading past the end of three bytes sets the stream's error flags, so detection has to clear
    // them to leave the stream usable.
    EXPECT_TRUE(shortStream.good());
}

// ---- OBJ ----

namespace {

// Packs floats into an image with one column per element and one row per component, so {1, 2, 3}
// with count 1 and perElement 3 is a single vertex. The bits are copied unchanged into 32-bit
// pixels, and values must not hold more than count * perElement floats or the copy runs past the
// buffer.
ImagePtr floats(std::vector<float> values, int count, int perElement) {
    ImagePtr image = createImage(nullptr, uint16_t(count), uint16_t(perElement), FORMAT_GRAY32);
    std::memcpy(image->mutableData(), values.data(), values.size() * sizeof(float));
    return image;
}

}  // namespace

TEST(ImageFiles, MeshOfOneVertexAndOneFace) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 2, 2, 13);
    ImagePtr vertices = floats({1, 2, 3}, 1, 3);
    // Indices in memory count from 0 while OBJ counts from 1, so this face is written as "f 1 1
    // 1".
    uint32_t faceData[] = {0, 0, 0};
    ImagePtr faces = wrapImage(faceData, 1, 3, ImageFormat(FORMAT_RESERVED_0));
    image->attachImage(vertices.get(), MESH_VERTICES);
    image->attachImage(faces.get(), MESH_FIRST_FACE_GROUP);
    const std::string path = tempPath("mesh.obj");
    ASSERT_EQ(image->writeToFile(path.c_str(), IMAGE_FILE_MESH), 0);
    EXPECT_EQ(contents(path), "v 1.0000000 2.0000000 3.0000000\n\nf 1 1 1\n");
}

TEST(ImageFiles, MeshWithEveryReferenceLayout) {
    ImagePtr image = randomImage(FORMAT_GRAY8, 2, 2, 14);
    ImagePtr vertices = floats({0, 0, 0, 1.5f, -2.25f, 0.125f}, 2, 3);
    ImagePtr normals = floats({0, 0, 1}, 1, 3);
    ImagePtr texture = floats({0.5f, 1}, 1, 2);
    uint32_t two[] = {0, 0, 1, 0};           // 1 face, 2 references of vertex/texture
    uint32_t twoNormal[] = {1, 0, 0, 0};     // vertex//normal
    uint32_t three[] = {0, 0, 0, 1, 0, 0};   // vertex/texture/normal
    uint32_t other[] = {7, 7};
    // The width is the number of faces and the height the references per face; the format sets how
    // many indices each reference has. Here 1 * 2 * 2 = 4 values, and {0, 0, 1, 0} becomes "1/1
    // 2/1". The vertex/texture/normal group needs 1 * 2 * 3 = 6.
    ImagePtr g3 = wrapImage(two, 1, 2, ImageFormat(FORMAT_RESERVED_1));
    ImagePtr g4 = wrapImage(twoNormal, 1, 2, ImageFormat(FORMAT_RESERVED_2));
    ImagePtr g5 = wrapImage(three, 1, 2, ImageFormat(FORMAT_RESERVED_3));
    // This format describes no reference layout, so its two faces come out as two empty "f " lines
    // and the sevens never appear.
    ImagePtr g6 = wrapImage(other, 2, 1, FORMAT_GRAY32);
    ImagePtr g8 = wrapImage(other, 1, 1, ImageFormat(FORMAT_RESERVED_0));  // after a gap: not read
    image->attachImage(vertices.get(), MESH_VERTICES);
    image->attachImage(normals.get(), MESH_NORMALS);
    image->attachImage(texture.get(), MESH_TEXTURE_COORDINATES);
    image->attachImage(g3.get(), 3);
    image->attachImage(g4.get(), 4);
    image->attachImage(g5.get(), 5);
    image->attachImage(g6.get(), 6);
    image->attachImage(g8.get(), 8);
    std::ostringstream out;
    // A precision other than the seven decimals of the output shows both that the writer sets its
    // own and that it restores the caller's afterwards.
    out.precision(3);
    ASSERT_EQ(writeImageMesh(ImagePtr::share(image.get()), out), 0);
    // The order is fixed as v, vt, vn and then the face groups, each after a blank line, even
    // though the normals were attached before the texture coordinates.
    EXPECT_EQ(out.str(),
              "v 0.0000000 0.0000000 0.0000000\n"
              "v 1.5000000 -2.2500000 0.1250000\n"
              "vt 0.5000000 1.0000000\n"
              "vn 0.0000000 0.0000000 1.0000000\n"
              "\nf 1/1 2/1\n"
              "\nf 2//1 1//1\n"
              "\nf 1/1/1 2/1/1\n"
              "\nf \nf \n");
    // The stream's own settings come back.
    EXPECT_EQ(out.precision(), 3);
    EXPECT_FALSE(out.flags() & std::ios::fixed);
    EXPECT_EQ(writeImageMesh(ImagePtr(), out), -1);
}

TEST(ImageFiles, MeshRefusals) {
    LogCapture log;
    ImagePtr image = randomImage(FORMAT_GRAY8, 2, 2, 15);
    // A vertex image whose buffer cannot hold width x 3 floats.
    ImagePtr tooSmall = randomImage(FORMAT_GRAY8, 4, 1, 16);
    // Four elements of three floats need 48 bytes, but this image has only 4. The size must be
    // checked before any output, as the empty stream below confirms.
    image->attachImage(tooSmall.get(), MESH_VERTICES);
    std::ostringstream out;
    EXPECT_EQ(writeImageMesh(ImagePtr::share(image.get()), out), -1);
    EXPECT_EQ(out.str(), "");
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    // All counts are zero, so nothing would be written; the stream's state alone causes the
    // refusal. The same arguments succeed on a good stream below.
    EXPECT_EQ(writeOBJ(failed, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), -1);
    std::ostringstream fine;
    EXPECT_EQ(writeOBJ(fine, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0), -1) << "missing vertex data";
    EXPECT_EQ(writeOBJ(fine, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 0);
    // Also covers the refused call with a vertex count of 1: it must not leave a partial line
    // behind.
    EXPECT_EQ(fine.str(), "");
    // Mesh files that cannot be written.
    ImagePtr mesh = randomImage(FORMAT_GRAY8, 2, 2, 17);
    ImagePtr vertices = floats({1, 2, 3}, 1, 3);
    mesh->attachImage(vertices.get(), MESH_VERTICES);
    if (exists("/dev/full")) {
        EXPECT_EQ(mesh->writeToFile("/dev/full", IMAGE_FILE_MESH), -1);
    }
    EXPECT_EQ(mesh->writeToFile(tempPath("no_dir/m.obj").c_str(), IMAGE_FILE_MESH), -1);
    // Vertices without any face group still make a valid mesh, so the failure just above comes
    // from the path and not from the data.
    EXPECT_EQ(mesh->writeToFile(tempPath("m.obj").c_str(), IMAGE_FILE_MESH), 0);
}
