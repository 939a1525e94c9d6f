// File-type detection and the BMP, PNG and OBJ writers.
#include <cstring>
#include <fstream>
#include <ios>
#include <istream>
#include <ostream>
#include <string>

#include "qor/ImageReader.h"
#include "qor/Logger.h"

using namespace media;

// ---- file types ----

int32_t detectFileType(std::istream& in) {
    // The position is remembered so that the caller can read the file from the same place after
    // the check. A stream that cannot tell its position gives -1, and then the bytes read stay
    // consumed.
    const std::streampos start = in.tellg();
    // Unsigned, because signature bytes such as 0x89 and 0xFF would compare as negative numbers in
    // a signed char.
    unsigned char b[8] = {};
    in.read(reinterpret_cast<char*>(b), 8);
    const bool complete = in.gcount() == 8;
    // A stream shorter than eight bytes sets the fail bit, and seekg does nothing while that is
    // set, so the state is cleared before seeking back.
    in.clear();
    if (start != std::streampos(-1)) in.seekg(start);
    if (!complete) return IMAGE_FILE_UNKNOWN;
    if (b[0] == 'B' && b[1] == 'M') return IMAGE_FILE_BMP;
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::memcmp(b, kPng, 8) == 0) return IMAGE_FILE_PNG;
    if (b[0] == 0xFF && b[1] == 0xD8) return IMAGE_FILE_JPEG;
    if (b[0] == 'P' && b[1] == '5') return IMAGE_FILE_PGM;
    return IMAGE_FILE_UNKNOWN;
}

int32_t getFileType(const char* path) {
    if (!path) return IMAGE_FILE_UNKNOWN;
    const std::string name(path);
    // Without this test the subtraction in substr below would wrap around for a shorter name and
    // substr would throw.
    if (name.size() >= 4) {
        // The last ".yuv" anywhere in the path decides, and what follows it selects the layout:
        // "clip.yuv420p" is planar, "clip.yuv" semi-planar.
        const size_t yuv = name.rfind(".yuv");
        if (yuv != std::string::npos) {
            const std::string rest = name.substr(yuv + 4);
            return rest.size() >= 3 && rest.find("420") != std::string::npos ? IMAGE_FILE_YUV_PLANAR
                                                                             : IMAGE_FILE_YUV_SEMIPLANAR;
        }
        static const struct {
            const char* ending;
            int32_t type;
        } kEndings[] = {{".rgb", IMAGE_FILE_RGB}, {".jpg", IMAGE_FILE_JPEG}, {".png", IMAGE_FILE_PNG},
                        {".bmp", IMAGE_FILE_BMP}, {".dng", IMAGE_FILE_DNG}};
        // The comparison is case-sensitive and covers four characters, so "a.PNG" and "a.jpeg"
        // fall through to the signature check. A matching ending is believed without opening the
        // file, which need not exist.
        const std::string ending = name.substr(name.size() - 4);
        for (const auto& e : kEndings)
            if (ending == e.ending) return e.type;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return IMAGE_FILE_UNKNOWN;
    return detectFileType(in);
}

// ---- BMP ----

namespace {

// BMP numbers are little-endian. Writing them byte by byte gives the same file on a host of either
// byte order.
void put16(std::ostream& out, uint32_t v) {
    const char b[2] = {char(v & 0xFF), char((v >> 8) & 0xFF)};
    out.write(b, 2);
}

void put32(std::ostream& out, uint32_t v) {
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    out.write(b, 4);
}

// Bits per pixel in the file: 8, 24 or 32; 0 for a format the writer refuses.
uint32_t bmpBits(ImageFormat format) {
    // Grey is tested first because it is written through a palette and needs no colour channels.
    if (format == FORMAT_GRAY8) return 8;
    if (!formatHasClass(CLASS_RGB_COMPATIBLE, format)) return 0;
    return bitsPerPixel(format) == 32 ? 32 : 24;
}

}  // namespace

int32_t writeBMPData(std::ostream& out, uint32_t width, uint32_t height, const uint8_t* data, ImageFormat format) {
    if (!out.good()) return -1;
    const uint32_t bits = bmpBits(format);
    if (bits == 0) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeBMPData",
                 "Color format %s is not supported. Image writing to bmp failed.\n", formatName(format));
        return -1;
    }
    // A null pointer is accepted for an image without pixels; headers, and the palette for grey,
    // are still written.
    if (!data && width > 0 && height > 0) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeBMPData",
                 "Image of %u x %u has no pixels. Image writing to bmp failed.\n", width, height);
        return -1;
    }
    const uint64_t rowBytes = uint64_t(bits / 8) * width;
    // Rows in a BMP are padded to a multiple of four bytes. Three pixels of 24 bits take 9 bytes
    // and get 3 more; with two such rows the file has 54 + 2 * 12 = 78 bytes.
    const uint64_t padding = rowBytes % 4 == 0 ? 0 : 4 - rowBytes % 4;
    // The file header takes 14 bytes and the info header 40, together 54; the grey palette adds
    // 256 entries of 4 bytes, which makes 1078.
    const uint32_t offset = bits == 8 ? 1078 : 54;
    const uint64_t fileSize = offset + (rowBytes + padding) * height;

    out.write("BM", 2);
    put32(out, uint32_t(fileSize));
    put16(out, 0);
    put16(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, width);
    // A positive height means that the rows are stored from the bottom up, which is why the pixel
    // loop below starts at the last row.
    put32(out, height);
    put16(out, 1);
    put16(out, bits);
    for (int i = 0; i < 4; ++i) put32(out, 0);  // compression, image size, resolutions
    // The number of palette entries. The zero after it declares all colours important.
    put32(out, bits == 8 ? 256 : 0);
    put32(out, 0);
    if (bits == 8) {
        // A grey ramp, entry i being (i, i, i), so the pixel bytes can be written unchanged as
        // palette indices.
        char palette[1024];
        for (int i = 0; i < 256; ++i) {
            palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = char(i);
            palette[4 * i + 3] = char(255);
        }
        out.write(palette, sizeof(palette));
    }

    // Source positions of blue, green, red (and alpha) in a pixel; RGB_DEEP
    // samples are 16 bits wide and give their high bytes.
    const bool deep = format == FORMAT_RGB_DEEP;
    const uint32_t sampleBytes = deep ? 2 : 1;
    const uint32_t pixelBytes = uint32_t(bitsPerPixel(format) / 8);
    // In the order in which BMP stores a pixel. The fourth entry is used for 32-bit output; with
    // 24 bits the channel loop stops after three.
    int32_t from[4] = {channelIndex(format, CHANNEL_BLUE), channelIndex(format, CHANNEL_GREEN),
                       channelIndex(format, CHANNEL_RED), channelIndex(format, CHANNEL_ALPHA)};
    const uint32_t channels = bits / 8;
    const char zeros[4] = {0, 0, 0, 0};
    // One buffer reused for each row; the loop below overwrites all of its bytes, so nothing
    // carries over from the row before.
    std::string row(size_t(rowBytes), '\0');
    // The test comes before the decrement, so the unsigned y runs from height - 1 down to 0, and a
    // height of 0 skips the loop.
    for (uint32_t y = height; y-- > 0;) {
        // The source rows are tightly packed, with no padding of their own, and the offset is
        // computed in 64 bits so that large images do not wrap.
        const uint8_t* line = data + uint64_t(y) * width * pixelBytes;
        if (bits == 8) {
            out.write(reinterpret_cast<const char*>(line), std::streamsize(width));
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = line + uint64_t(x) * pixelBytes;
                // For 16-bit samples this picks the second byte, the high one in little-endian
                // order: channel 2 is read from byte 5 of the pixel. For 8-bit samples the added
                // offset is zero.
                for (uint32_t c = 0; c < channels; ++c)
                    row[size_t(x) * channels + c] = char(p[uint32_t(from[c]) * sampleBytes + (sampleBytes - 1)]);
            }
            out.write(row.data(), std::streamsize(rowBytes));
        }
        out.write(zeros, std::streamsize(padding));
    }
    // Pushes buffered bytes out before the state is tested, so that a write error that surfaces at
    // the flush is still reported.
    out.flush();
    if (!out.good()) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeBMPData",
                 "Image writing to bmp failed: the stream refused the data.\n");
        return -1;
    }
    return 0;
}

bool writeGrayBMP(const char* path, uint32_t width, uint32_t height, const uint8_t* data) {
    if (!path) {
        QLOG_ERROR("No path for the bmp file\n");
        return false;
    }
    // An existing file is emptied at this point, so a later failure does not bring back its old
    // content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        QLOG_ERROR("Can not open %s for writing\n", path);
        return false;
    }
    if (writeBMPData(out, width, height, data, FORMAT_GRAY8) != 0) {
        QLOG_ERROR("Writing of %s failed\n", path);
        return false;
    }
    // Closed explicitly because an error on closing would go unnoticed in the destructor.
    out.close();
    if (out.fail()) {
        QLOG_ERROR("Writing of %s failed\n", path);
        return false;
    }
    return true;
}

int32_t writePNGData(std::ostream&) { return -1; }

// ---- OBJ ----

uint32_t indicesPerReference(uint32_t layout) {
    // The number of indices that make up one corner of a face, 0 for a layout that is not listed.
    // writeOBJ uses it both as the stride through the index array and as the count of numbers to
    // print.
    switch (layout) {
        case FORMAT_RESERVED_0: return 1;
        case FORMAT_RESERVED_1:
        case FORMAT_RESERVED_2: return 2;
        case FORMAT_RESERVED_3: return 3;
        default: return 0;
    }
}

int32_t writeOBJ(std::ostream& out, const float* vertices, uint32_t vertexCount, const float* textureCoordinates,
                 uint32_t textureCount, const float* normals, uint32_t normalCount, const ObjFaceGroup* groups,
                 uint32_t groupCount) {
    if (!out.good()) return -1;
    bool missing = (vertexCount && !vertices) || (textureCount && !textureCoordinates) || (normalCount && !normals) ||
                   (groupCount && !groups);
    // The loop condition tests missing first, so a null groups pointer is never dereferenced. A
    // group without faces or corners may have null indices.
    for (uint32_t g = 0; !missing && g < groupCount; ++g)
        missing = groups[g].faceCount && groups[g].referencesPerFace && indicesPerReference(groups[g].layout) &&
                  !groups[g].indices;
    if (missing) {
        QLOG_ERROR("Mesh data is missing\n");
        return -1;
    }
    // The stream belongs to the caller, so its number format is saved here and put back after the
    // last group. The earlier returns happen before anything is changed.
    const std::ios::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out.precision(7);
    // With fixed notation the precision counts decimals, so 1.5 is written as 1.5000000 and small
    // values do not switch to exponents.
    out.setf(std::ios::fixed, std::ios::floatfield);
    for (uint32_t i = 0; i < vertexCount; ++i)
        out << "v " << vertices[3 * i] << ' ' << vertices[3 * i + 1] << ' ' << vertices[3 * i + 2] << "\n";
    for (uint32_t i = 0; i < textureCount; ++i)
        out << "vt " << textureCoordinates[2 * i] << ' ' << textureCoordinates[2 * i + 1] << "\n";
    for (uint32_t i = 0; i < normalCount; ++i)
        out << "vn " << normals[3 * i] << ' ' << normals[3 * i + 1] << ' ' << normals[3 * i + 2] << "\n";
    for (uint32_t g = 0; g < groupCount; ++g) {
        const ObjFaceGroup& group = groups[g];
        const uint32_t n = indicesPerReference(group.layout);
        // The doubled slash leaves the texture place of a corner empty. Indices {0, 0, 1, 0, 2, 0}
        // with three corners per face then give "f 1//1 2//1 3//1".
        const char* joint = group.layout == FORMAT_RESERVED_2 ? "//" : "/";
        out << "\n";
        for (uint32_t f = 0; f < group.faceCount; ++f) {
            out << 'f';
            for (uint32_t k = 0; k < group.referencesPerFace; ++k) {
                out << ' ';
                // Corners lie one after another, n indices each. The 64-bit product keeps the
                // offset from wrapping in large meshes.
                const uint32_t* reference = n ? group.indices + (uint64_t(f) * group.referencesPerFace + k) * n
                                              : nullptr;
                for (uint32_t j = 0; j < n; ++j) {
                    if (j) out << joint;
                    // OBJ counts from 1 while the arrays count from 0. Widening before the
                    // addition keeps the largest 32-bit index from becoming 0.
                    out << uint64_t(reference[j]) + 1;
                }
            }
            out << "\n";
        }
    }
    out.flags(flags);
    out.precision(precision);
    out.flush();
    if (!out.good()) {
        QLOG_ERROR("Writing of the mesh failed\n");
        return -1;
    }
    return 0;
}
