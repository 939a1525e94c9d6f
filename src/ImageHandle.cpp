/*
 * Translates Java format indexes through one fixed table, which the buffer size calculation also
 * goes through.
 */
#include "ImageHandle.h"

using namespace media;

ImageFormat javaFormatToImageFormat(uint32_t index) {
    // An entry's position is its Java index, so the order must stay: kJavaFormatGray8 (6) relies
    // on FORMAT_GRAY8 being seventh.
    static const ImageFormat kFormats[16] = {
        FORMAT_RGBA32,       FORMAT_BGRA32,        FORMAT_RGB24, FORMAT_NONE,   FORMAT_RGB565, FORMAT_GRAY32,
        FORMAT_GRAY8,        FORMAT_YUV2,          FORMAT_YVU9,  FORMAT_YUV420P, FORMAT_YUV420SP,
        FORMAT_YUV420P_WIDE, FORMAT_YUV420SP_WIDE, FORMAT_YV16,  FORMAT_ARGB32, FORMAT_ABGR32,
    };
    return index < 16 ? kFormats[index] : FORMAT_NONE;
}

uint32_t javaBufferSize(uint32_t index, uint32_t width, uint32_t height) {
    const ImageFormat format = javaFormatToImageFormat(index);
    return format == FORMAT_NONE ? 0 : imageBufferSize(format, width, height);
}
