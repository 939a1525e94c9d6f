// The image record of the library boundary and its Java format indexes.
#pragma once

#include <cstdint>

#include "qor/ImageFormat.h"
#include "quel_barcode.h"

static_assert(sizeof(void*) != 8 || sizeof(ImageHandle) == 32, "the image record is 32 bytes");

// Java format index of generated images.
constexpr uint32_t kJavaFormatGray8 = 6;

// The ImageFormat of a Java format index; FORMAT_NONE for 3 and above 15.
media::ImageFormat javaFormatToImageFormat(uint32_t index);
// Bytes of an image of that Java format and size; 0 for 3 and above 15.
uint32_t javaBufferSize(uint32_t index, uint32_t width, uint32_t height);
