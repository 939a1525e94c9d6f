// Image files written for inspection: file-type codes and their detection,
// the BMP and Wavefront OBJ writers, and the PNG and JPEG entry points (no
// image codec is built in: they write nothing). There is no image reader.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "qor/ImageFormat.h"

enum ImageFileType : int32_t {
    IMAGE_FILE_UNKNOWN = -1,
    IMAGE_FILE_BMP = 0,
    IMAGE_FILE_PNG = 1,
    IMAGE_FILE_JPEG = 2,
    IMAGE_FILE_PGM = 3,
    IMAGE_FILE_MESH = 4,           // Wavefront OBJ, written only when asked for
    IMAGE_FILE_YUV_SEMIPLANAR = 5,  // raw, no writer
    IMAGE_FILE_YUV_PLANAR = 6,      // raw, no writer
    IMAGE_FILE_RGB = 7,             // raw, no writer
    IMAGE_FILE_DNG = 9,             // no writer
    IMAGE_FILE_FROM_NAME = 10,      // Image::writeToFile only: the type getFileType gives
};

// Result of the JPEG entry point.
constexpr int32_t WD_FAIL_JPEGLIB_NOT_USE = 18;

// The type of a path: ".yuv" in the name (6 when "420" follows it, else 5),
// then the endings ".rgb", ".jpg", ".png", ".bmp", ".dng" (case-sensitive),
// then the first bytes of an existing file; -1 otherwise.
int32_t getFileType(const char* path);
// The type from the next 8 bytes of the stream ("BM" 0, the PNG signature 1,
// 0xFF 0xD8 2, "P5" 3, else -1); the stream is left at its position.
int32_t detectFileType(std::istream& in);

// BMP of 8 (GRAY8, with a gray palette), 24 (RGB24, BGR24; RGB_DEEP by the
// high bytes of its samples) or 32 bits per pixel (the four 32-bit RGB
// orders), rows bottom-up, written as blue, green, red (, alpha). 0 when
// written; -1 when the stream is not good before or after writing, or the
// format is refused (logged).
int32_t writeBMPData(std::ostream& out, uint32_t width, uint32_t height, const uint8_t* data, ImageFormat format);
// Writes a GRAY8 picture as a BMP file; an existing file is replaced. False
// (logged) when the file cannot be opened or written.
bool writeGrayBMP(const char* path, uint32_t width, uint32_t height, const uint8_t* data);
// Logs "WD_FAIL_JPEGLIB_NOT_USE" and returns WD_FAIL_JPEGLIB_NOT_USE; writes nothing.
int32_t writeJPGData(std::ostream& out, uint32_t width, uint32_t height, const uint8_t* data, ImageFormat format);
// Returns -1; writes nothing.
int32_t writePNGData(std::ostream& out);

// One face group of a mesh: `faceCount` faces of `referencesPerFace` vertex
// references each. The layout code tells what a reference holds: 0x10000 one
// u32 index, 0x20000 two joined by "/", 0x40000 two joined by "//", 0x80000
// three joined by "/"; any other code writes an empty reference.
struct ObjFaceGroup {
    uint32_t faceCount = 0;
    uint32_t referencesPerFace = 0;
    uint32_t layout = 0;
    const uint32_t* indices = nullptr;
};

// Number of u32 indices in one vertex reference of a face layout (0 for other codes).
uint32_t indicesPerReference(uint32_t layout);

// Wavefront OBJ text: "v x y z", "vt u v", "vn x y z" lines in fixed notation
// with 7 decimals, then per face group an empty line and "f" lines with
// 1-based indices. 0 when written; -1 when the stream is not good before or
// after writing.
int32_t writeOBJ(std::ostream& out, const float* vertices, uint32_t vertexCount, const float* textureCoordinates,
                 uint32_t textureCount, const float* normals, uint32_t normalCount, const ObjFaceGroup* groups,
                 uint32_t groupCount);
