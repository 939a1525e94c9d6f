/* Public C interface of libquel_barcode: the barcode generator and the image
 * record it returns. */
#ifndef QUEL_BARCODE_H
#define QUEL_BARCODE_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define QUEL_API __attribute__((visibility("default")))
#else
#define QUEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An image crossing the library boundary (32 bytes on 64-bit targets).
 * format is the Java format index of the Image class: 0 RGBA32, 1 BGRA32,
 * 2 RGB24, 3 none, 4 RGB565, 5 GRAY32, 6 GRAY8, 7 YUV2, 8 YVU9, 9 YUV420P,
 * 10 YUV420SP, 11 YUV420P_WIDE, 12 YUV420SP_WIDE, 13 YV16, 14 ARGB32,
 * 15 ABGR32. Generated images are GRAY8 (0 dark, 255 light), width * height
 * bytes row after row. */
typedef struct ImageHandle {
    uint32_t width;
    uint32_t height;
    uint8_t* data;     /* pixel bytes */
    uint32_t size;     /* bytes available at data */
    uint32_t format;   /* Java format index */
    char* description; /* owned text, or null */
} ImageHandle;

/* Generator handle. */
typedef void* quel_barcode_generator;

/* Creates a generator. From then on the process-wide log tag is
 * "BarcodeGenerator" and log lines carry no source location. Null when
 * memory runs out. */
QUEL_API quel_barcode_generator quel_vision_barcode_generator_init(void);

/* Releases a generator; null is allowed. */
QUEL_API void quel_vision_barcode_generator_release(quel_barcode_generator handle);

/* A QR symbol of the NUL-terminated text, at the smallest version that holds
 * it, four pixels per module with a quiet zone of four modules.
 * mode: 1 byte mode, 2 UTF-8 byte mode (with flag != 0 behind a byte-order
 * mark), any other value alphanumeric mode (digits, upper-case letters and
 * " $%*+-./:" only). level: 1 M, 2 Q, 3 H, any other value L.
 * Null for a null handle or text, an empty text, a text that the mode cannot
 * hold or that fits no version.
 * The record, its data and its description are allocated with malloc: the
 * caller frees data, description and the record with free. */
QUEL_API ImageHandle* quel_vision_barcode_generator_create_qr_image(quel_barcode_generator handle, const char* text,
                                                                    int32_t mode, int32_t level, int32_t flag);

/* A linear barcode of the NUL-terminated text, one pixel per module, quiet
 * zones included. type: 2 EAN-8 (7 digits), 3 EAN-13 (12 digits), 4 UPC-E
 * (6 digits, number system 0), 5 UPC-A (11 digits), 6 Interleaved 2 of 5,
 * 7 Code 39, 8 Code 128. EAN/UPC check digits are computed (a given one is
 * replaced). flag asks for a caption, which this library does not draw.
 * Null for any other type and for a text the symbology refuses. Freed like
 * the result of quel_vision_barcode_generator_create_qr_image. */
QUEL_API ImageHandle* quel_vision_barcode_generator_create_barcode_image(quel_barcode_generator handle,
                                                                         const char* text, int32_t type,
                                                                         int32_t flag);

#ifdef __cplusplus
}
#endif

#endif /* QUEL_BARCODE_H */
