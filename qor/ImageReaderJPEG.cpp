// JPEG entry point: no JPEG codec is part of the library, so nothing is written.
#include "qor/ImageReader.h"
#include "qor/Logger.h"

int32_t writeJPGData(std::ostream&, uint32_t, uint32_t, const uint8_t*, ImageFormat) {
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, "writeJPGData", "WD_FAIL_JPEGLIB_NOT_USE");
    return WD_FAIL_JPEGLIB_NOT_USE;
}
