// Image::writeToFile and the mesh writer over attached images.
#include "src/ImageFiles.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qor/Logger.h"

using namespace media;

namespace {

// The writable elements of an attached image of `count` elements of
// `elementBytes` bytes; false (logged) when it has no pixels or its buffer is
// known to be smaller.
bool elementsOf(const ImagePtr& image, uint64_t count, uint64_t elementBytes, int32_t id, const void*& elements) {
    elements = nullptr;
    if (count == 0 || elementBytes == 0) return true;
    const PixelBuffer* buffer = image->buffer();
    elements = image->mutableData();
    if (!elements || (buffer && buffer->capacity > 0 && buffer->capacity < count * elementBytes)) {
        QLOG_ERROR("Mesh image %d holds fewer than %llu bytes\n", id, (unsigned long long)(count * elementBytes));
        return false;
    }
    return true;
}

// Writes the bytes to the file; -1 (logged) when it cannot be opened or written.
int32_t writeFile(const char* path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeToFile", "Can not open %s for writing\n", path);
        return -1;
    }
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    if (file.fail()) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeToFile", "Writing of %s failed\n", path);
        return -1;
    }
    return 0;
}

// Binary PGM of the first plane, its contrast stretched by the whole factor
// 255 / (max - min); -1 (logged) for an image without pixels or contrast.
int32_t renderPgm(const Image& image, std::ostream& out) {
    const uint8_t* data = image.data();
    const size_t n = size_t(image.width()) * image.height();
    if (!data || n == 0) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeToFile", "Image has no pixels for pgm\n");
        return -1;
    }
    uint8_t lo = 255, hi = 0;
    for (size_t i = 0; i < n; ++i) {
        lo = data[i] < lo ? data[i] : lo;
        hi = data[i] > hi ? data[i] : hi;
    }
    if (lo == hi) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeToFile",
                 "Image of the single value %d is not written as pgm\n", int(lo));
        return -1;
    }
    const int32_t s = 255 / (int32_t(hi) - lo);
    out << "P5\n" << image.width() << ' ' << image.height() << "\n255\n";
    std::string pixels(n, '\0');
    for (size_t i = 0; i < n; ++i) pixels[i] = char(uint8_t(int32_t(float(s) * float(int32_t(data[i]) - lo))));
    out.write(pixels.data(), std::streamsize(n));
    return out.good() ? 0 : -1;
}

}  // namespace

int32_t writeImageMesh(ImagePtr image, std::ostream& out) {
    if (!image) return -1;
    ImagePtr vertices = image->findAttachedImage(MESH_VERTICES);
    ImagePtr texture = image->findAttachedImage(MESH_TEXTURE_COORDINATES);
    ImagePtr normals = image->findAttachedImage(MESH_NORMALS);
    std::vector<ImagePtr> faces;
    for (int32_t id = MESH_FIRST_FACE_GROUP;; ++id) {
        ImagePtr group = image->findAttachedImage(id);
        if (!group) break;
        faces.push_back(group);
    }

    const void* v = nullptr;
    const void* t = nullptr;
    const void* nv = nullptr;
    const uint32_t vertexCount = vertices ? uint32_t(vertices->width()) : 0;
    const uint32_t textureCount = texture ? uint32_t(texture->width()) : 0;
    const uint32_t normalCount = normals ? uint32_t(normals->width()) : 0;
    if ((vertices && !elementsOf(vertices, vertexCount, 3 * sizeof(float), MESH_VERTICES, v)) ||
        (texture && !elementsOf(texture, textureCount, 2 * sizeof(float), MESH_TEXTURE_COORDINATES, t)) ||
        (normals && !elementsOf(normals, normalCount, 3 * sizeof(float), MESH_NORMALS, nv)))
        return -1;
    std::vector<ObjFaceGroup> groups(faces.size());
    for (size_t g = 0; g < faces.size(); ++g) {
        ObjFaceGroup& group = groups[g];
        group.faceCount = uint32_t(faces[g]->width());
        group.referencesPerFace = uint32_t(faces[g]->height());
        group.layout = uint32_t(faces[g]->format());
        const uint64_t references = uint64_t(group.faceCount) * group.referencesPerFace;
        const void* indices = nullptr;
        if (!elementsOf(faces[g], references, indicesPerReference(group.layout) * sizeof(uint32_t),
                        MESH_FIRST_FACE_GROUP + int32_t(g), indices))
            return -1;
        group.indices = static_cast<const uint32_t*>(indices);
    }
    return writeOBJ(out, static_cast<const float*>(v), vertexCount, static_cast<const float*>(t), textureCount,
                    static_cast<const float*>(nv), normalCount, groups.data(), uint32_t(groups.size()));
}

int32_t Image::writeToFile(const char* path, uint32_t fileType) const {
    if (!path) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeToFile", "No file name\n");
        return -1;
    }
    if (fileType == IMAGE_FILE_FROM_NAME) {
        const int32_t named = getFileType(path);
        fileType = named >= IMAGE_FILE_BMP && named <= IMAGE_FILE_PGM ? uint32_t(named) : uint32_t(IMAGE_FILE_BMP);
    }
    if (fileType > IMAGE_FILE_MESH) {
        logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeToFile", "No writer for file type %u\n",
                 fileType);
        return -1;
    }

    // PNG and JPEG have no codec: their files are created and stay empty.
    if (fileType == IMAGE_FILE_PNG || fileType == IMAGE_FILE_JPEG) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file.is_open()) {
            logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeToFile", "Can not open %s for writing\n",
                     path);
            return -1;
        }
        if (fileType == IMAGE_FILE_PNG) {
            writePNGData(file);
            return -1;
        }
        const ImageFormat own = format();
        const ImageFormat native = nativeFormatForFileType(own, IMAGE_FILE_JPEG);
        if (native == own) return writeJPGData(file, uint32_t(width()), uint32_t(height()), data(), own);
        ImagePtr copy = converted(native);
        if (!copy) {
            logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeToFile",
                     "Can not convert %d format to native %d format\n", int32_t(own), int32_t(native));
            return -1;
        }
        return writeJPGData(file, uint32_t(copy->width()), uint32_t(copy->height()), copy->data(), native);
    }

    // The other files are made in memory first, so that a refused image
    // leaves an existing file as it was.
    std::ostringstream bytes(std::ios::binary);
    int32_t result;
    switch (fileType) {
        case IMAGE_FILE_BMP:
            result = writeBMPData(bytes, uint32_t(width()), uint32_t(height()), data(), format());
            break;
        case IMAGE_FILE_PGM: result = renderPgm(*this, bytes); break;
        default: result = writeImageMesh(ImagePtr::share(const_cast<Image*>(this)), bytes); break;
    }
    if (result != 0) return -1;
    return writeFile(path, bytes.str());
}
