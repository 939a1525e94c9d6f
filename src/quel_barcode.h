/* Public C interface of libquel_barcode: the barcode recognizer, the barcode
 * generator and the image record the generator returns.
 * No function lets a C++ exception out: whatever fails inside one, memory
 * running out included, gives its error value below with an error line in
 * the log, and the handle stays usable and can be released. */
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

/* Recognizer handle. A handle is used by one thread at a time. */
typedef void* quel_barcode_recognizer;

/* Creates a recognizer.
 * mode: bit 0 or bit 1 set turn tracking on (a found code is followed from
 * frame to frame and stays reported, with its moving transform and outline,
 * on frames where it is not read again but the tracker measures it; a code
 * that leaves the view or is lost is reported at most one frame more; a
 * linear code is now and then lost for a frame), bit 1 lets up to three
 * objects be followed at once; with both
 * clear (mode 0 included) each frame is read on its own, nothing is tracked.
 * The detector's bits: 0x100 reports codes that are found but not decoded
 * (type "None", empty text), 0x200 writes debug images and text files on
 * every frame (named from the debug prefix, by default into the working
 * directory), 0x400 lets the QR alignment also fit polynomial warps. Accepted:
 * modes up to 0x702 (1794); a negative mode tracks by its bits 0 and 1 and
 * sets no detector bit.
 * target: a mask of the symbologies to read, 1 linear (EAN-8, EAN-13, UPC-A,
 * UPC-E, Code 128, Code 39, Code 93, Interleaved 2 of 5), 2 QR, 4 Micro QR,
 * 8 EAN/UPC add-ons, 16 the template reader of EAN-13/UPC-A instead of the
 * linear reader (with it, bit 1 reads EAN-13 and UPC-A only), 32 DataMatrix;
 * 0 means 3. Accepted: 0 to 63.
 * Sets the process-wide worker pool to one thread per processor. Null, with
 * an error in the log, for a mode or target outside the accepted values and
 * when the engine cannot be built. */
QUEL_API quel_barcode_recognizer quel_vision_barcode_recognizer_init(int32_t mode, int32_t target);

/* Releases a recognizer (null is allowed) and stops the process-wide worker
 * pool; the next init starts it again. */
QUEL_API void quel_vision_barcode_recognizer_release(quel_barcode_recognizer handle);

/* Fixes the frame size: every frame handed to process is read as its first
 * width * height bytes, an 8-bit gray image row after row. 0, or -1 for a size
 * the engine refuses (the previous size then stays): sides below 7, or more
 * than 10240 x 7680 either way round. */
QUEL_API int32_t quel_vision_barcode_recognizer_set_image_size(quel_barcode_recognizer handle, int32_t width,
                                                               int32_t height);

/* Forgets the followed objects. 0 / -1. */
QUEL_API int32_t quel_vision_barcode_recognizer_reset(quel_barcode_recognizer handle);

/* Processes one frame: the frame's processing time in milliseconds (0 or
 * more), or a negative error (-1 for null arguments). The getters below then
 * describe the objects of this frame. */
QUEL_API int32_t quel_vision_barcode_recognizer_process(quel_barcode_recognizer handle, const uint8_t* frame);

/* A prefix for the debug images and text files the detectors write; the text
 * is copied. 1 accepted, 0 refused (memory running out included), -1 for a
 * null handle. */
QUEL_API int32_t quel_vision_barcode_recognizer_set_debug_prefix(quel_barcode_recognizer handle, const char* prefix);

/* The camera's horizontal field of view in degrees; it sets the focal factor
 * F = 0.5 / tan(degrees / 2), the focal length in units of the longer frame
 * side (without it F is 1, a camera of about 53 degrees over a landscape
 * frame). 0 / -1. */
QUEL_API int32_t quel_vision_barcode_recognizer_set_horiz_fov(quel_barcode_recognizer handle, float degrees);

/* The smallest span of a code that is reported, in pixels (default 40; a
 * value below 0.001 or NaN restores it): 2-D codes of a smaller area than span * span
 * and linear codes whose scanline is not longer are left out. 0 / -1. */
QUEL_API int32_t quel_vision_barcode_recognizer_set_min_span(quel_barcode_recognizer handle, float span);

/* The region of interest as four floats x0, y0, x1, y1 in pixels. The set
 * and get forms need the frame size first. 0 / -1. */
QUEL_API int32_t quel_vision_barcode_recognizer_set_ROI(quel_barcode_recognizer handle, const float* rect);
QUEL_API int32_t quel_vision_barcode_recognizer_get_ROI(quel_barcode_recognizer handle, float* rect);
/* The region in which the recognizer expects codes in the next frames. */
QUEL_API int32_t quel_vision_barcode_recognizer_get_suggested_ROI(quel_barcode_recognizer handle, float* rect);

/* The number of objects of the last frame, or -1: at most 1 without mode
 * bit 1, at most 3 with it (several codes in view: without it one of them is
 * reported, the largest region's first; with it the followed codes, and the
 * codes beside them as the searches every seventh frame find them). */
QUEL_API int32_t quel_vision_barcode_recognizer_get_recognized_object_count(quel_barcode_recognizer handle);

/* The decoded text of object index (NUL-terminated; owned by the recognizer,
 * valid until the next frame), or null for a bad index. */
QUEL_API const char* quel_vision_barcode_recognizer_get_recognized_object_text(quel_barcode_recognizer handle,
                                                                              int32_t index);

/* The type name of object index: "None" (mode bit 0x100: found, not
 * decoded), "QR", "EAN8", "EAN13", "UPCE", "UPCA", "CODE25" (Interleaved 2 of
 * 5), "CODE39", "CODE128", "CODE93", "MicroQR" or "DataMatrix" (a static
 * text); null for a bad index. */
QUEL_API const char* quel_vision_barcode_recognizer_get_recognized_object_type(quel_barcode_recognizer handle,
                                                                              int32_t index);

/* Camera plane. The transform and the outline are in camera coordinates: x to
 * the right, y down, z along the view; a point (X, Y, Z) lies on the camera
 * plane at (x, y) = (X / Z, Y / Z), and its pixel (pixel centres, the frame's
 * centre pixel at (width / 2, height / 2)) is
 *   px = width / 2 + F * max(width, height) * x,
 *   py = height / 2 + F * max(width, height) * y,
 * with F the focal factor (1 unless set_horiz_fov set another).
 * With the field of view set, the outline is the transform's projection of
 * the object's rectangle (one unit wide, its aspect high, centred in its plane
 * z = 0). Without it the pose is fitted for the default camera, which cannot
 * match a code seen by another one exactly; the outline then keeps the
 * measured corners of the code, as points of the transform's plane. A field
 * of view set while a code is followed applies to its outline from the next
 * frame. */

/* The object's 4 x 4 transform, 16 floats in column order: element (r, c) at
 * 4c + r, the translation in 12..14; it maps the object's plane to camera
 * coordinates. 0 / -1. */
QUEL_API int32_t quel_vision_barcode_recognizer_get_recognized_object_transform_matrix(
    quel_barcode_recognizer handle, int32_t index, float* matrix);

/* The object's outline, its four corners on the camera plane as eight floats
 * x0, y0 .. x3, y3 (pixels by the rule above). 0 / -1. */
QUEL_API int32_t quel_vision_barcode_recognizer_get_recognized_object_rectangle(quel_barcode_recognizer handle,
                                                                               int32_t index, float* corners);

/* The scanline that read a linear object, x0, y0, x1, y1 in pixels; -1 for a
 * QR object and a bad index. */
QUEL_API int32_t quel_vision_barcode_recognizer_get_recognized_object_scanline(quel_barcode_recognizer handle,
                                                                              int32_t index, float* line);

#ifdef __cplusplus
}
#endif

#endif /* QUEL_BARCODE_H */
