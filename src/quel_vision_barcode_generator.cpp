// The generator's C interface.
#include <cstdlib>
#include <new>

#include "BarcodeInfo.h"
#include "ImageHandle.h"
#include "InterfaceGuard.h"
#include "qor/Logger.h"
#include "quel_barcode.h"

namespace {

// Every logPrint call below passes this along with __LINE__, which ties a log record to its call.
const char* const kSource = "src/quel_vision_barcode_generator";

// Encodes and copies the symbol into a new GRAY8 record; null on any failure
// (a partly made record is freed).
ImageHandle* makeImage(BarcodeInfo* info, const char* text, uint32_t kind, uint32_t modeIndex, uint8_t level,
                       uint8_t flag) {
    // Encoding comes first because width() and height() are then read from the same info object.
    if (!info->encode(text, kind, modeIndex, level, flag)) return nullptr;
    const uint32_t w = info->width();
    const uint32_t h = info->height();
    // Widened to 64 bits before the multiply: 70000 x 70000 is 4900000000, which would wrap to
    // 605032704 in 32 bits and pass the test below.
    const uint64_t bytes = uint64_t(w) * h;
    // Empty symbols stop here, and the upper bound keeps the later cast of bytes to uint32_t
    // lossless.
    if (w == 0 || h == 0 || bytes > UINT32_MAX) return nullptr;
    // The record and its pixels come from calloc and malloc, so both have to be given back with
    // free, never with delete.
    ImageHandle* image = static_cast<ImageHandle*>(std::calloc(1, sizeof(ImageHandle)));
    if (!image) return nullptr;
    image->data = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
    // The null test stands first so that renderImage is not handed a null buffer. free accepts
    // null, so one path serves both failures.
    if (!image->data || !info->renderImage(image->data, w, h)) {
        std::free(image->data);
        std::free(image);
        return nullptr;
    }
    // One byte per pixel without row padding: a 100 x 40 symbol gives size 4000.
    image->width = w;
    image->height = h;
    image->size = uint32_t(bytes);
    image->format = kJavaFormatGray8;
    image->description = nullptr;
    return image;
}

}  // namespace

extern "C" {

// The handle is a heap BarcodeInfo that the caller owns until it passes it to release. Null means
// that the record or one of its two buffers could not be made.
QUEL_API quel_barcode_generator quel_vision_barcode_generator_init(void) {
    return guarded(nullptr, __func__, [&]() -> quel_barcode_generator {
        // This changes the shared Logger instance, so it affects other users of that logger too.
        Logger::instance().setSourcePrefix(false);
        setLogTag("BarcodeGenerator");
        logPrint("INFO", currentLogger(), kSource, __LINE__, "quel_vision_barcode_generator_init",
                 "Start quel_vision_barcode_generator_init()\n");
        BarcodeInfo* info = new (std::nothrow) BarcodeInfo();
        // A constructor has no return value to report failure with, so its two pointers are tested
        // here. The create functions can then rely on both being present.
        if (info && (!info->symbol || !info->text)) {
            delete info;
            info = nullptr;
        }
        logPrint("INFO", currentLogger(), kSource, __LINE__, "quel_vision_barcode_generator_init",
                 "Function quel_vision_barcode_generator_init() finished with %p result\n", static_cast<void*>(info));
        return info;
    });
}

// Deleting null does nothing, so a null handle is only logged. Images created earlier are separate
// allocations and are not freed here.
QUEL_API void quel_vision_barcode_generator_release(quel_barcode_generator handle) {
    guarded(__func__, [&] {
        logPrint("INFO", currentLogger(), kSource, __LINE__, "quel_vision_barcode_generator_release",
                 "Start quel_vision_barcode_generator_release(%p)\n", handle);
        delete static_cast<BarcodeInfo*>(handle);
        logPrint("INFO", currentLogger(), kSource, __LINE__, "quel_vision_barcode_generator_release",
                 "Function quel_vision_barcode_generator_release(%p) finished\n", handle);
    });
}

// A null handle yields a null image. Mode and level values out of range are not errors: they fall
// back to 0.
QUEL_API ImageHandle* quel_vision_barcode_generator_create_qr_image(quel_barcode_generator handle, const char* text,
                                                                    int32_t mode, int32_t level, int32_t flag) {
    return guarded(nullptr, __func__, [&]() -> ImageHandle* {
        static const char* const kName = "quel_vision_barcode_generator_create_qr_image";
        logPrint("INFO", currentLogger(), kSource, __LINE__, kName,
                 "Start quel_vision_barcode_generator_create_qr_image(%p, %p, %d, %d, %d)\n", handle,
                 static_cast<const void*>(text), int(mode), int(level), int(flag));
        ImageHandle* image = nullptr;
        if (handle) {
            const uint32_t modeIndex = (mode == 1 || mode == 2) ? uint32_t(mode) : 0;
            // The range is tested before narrowing; a bare cast to uint8_t would turn level 257
            // into 1.
            const uint8_t lvl = (level >= 1 && level <= 3) ? uint8_t(level) : 0;
            // Comparing with 0 keeps a flag such as 256 set, where narrowing it to uint8_t would
            // give 0.
            image = makeImage(static_cast<BarcodeInfo*>(handle), text, kBarcodeQR, modeIndex, lvl, flag != 0);
        }
        logPrint("INFO", currentLogger(), kSource, __LINE__, kName,
                 "Function quel_vision_barcode_generator_create_qr_image(%p, %p, %d, %d) finished with %p result\n",
                 handle, static_cast<const void*>(text), int(mode), int(level), static_cast<void*>(image));
        return image;
    });
}

// Shares makeImage with the QR function, but passes 0 for both the mode index and the level.
QUEL_API ImageHandle* quel_vision_barcode_generator_create_barcode_image(quel_barcode_generator handle,
                                                                         const char* text, int32_t type, int32_t flag) {
    return guarded(nullptr, __func__, [&]() -> ImageHandle* {
        static const char* const kName = "quel_vision_barcode_generator_create_barcode_image";
        logPrint("INFO", currentLogger(), kSource, __LINE__, kName,
                 "Start quel_vision_barcode_generator_create_barcode_image(%p, %p, %d, %d)\n", handle,
                 static_cast<const void*>(text), int(type), int(flag));
        ImageHandle* image = nullptr;
        if (handle) {
            // The test relies on the numeric order of the kind constants: a kind numbered outside
            // EAN8 to Code128 becomes 0 here.
            const uint32_t kind =
                (type >= int32_t(kBarcodeEAN8) && type <= int32_t(kBarcodeCode128)) ? uint32_t(type) : 0;
            image = makeImage(static_cast<BarcodeInfo*>(handle), text, kind, 0, 0, flag != 0);
        }
        logPrint(
            "INFO", currentLogger(), kSource, __LINE__, kName,
            "Function quel_vision_barcode_generator_create_barcode_image(%p, %p, %d, %d) finished with %p result\n",
            handle, static_cast<const void*>(text), int(type), int(flag), static_cast<void*>(image));
        return image;
    });
}

}  // extern "C"
