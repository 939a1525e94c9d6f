// Binds the converter names of the conversion table to the colour, YUV and
// RGB565 converters, passing each the extra arguments of its pair.
#include <cstring>

#include "src/ColourConverters.h"

namespace {

// The converter is a template argument, so each instantiation is an ordinary function that fits
// the ColourPairRunner pointer type. The pair's arguments are left unnamed because these
// converters work from the two images alone.
template <bool (*Converter)(const Image*, Image*)>
bool plain(const Image* src, Image* dst, const ColourPairArguments&) {
    return Converter(src, dst);
}

// For converters that serve both the plain and the wide 4:2:0 layouts: two pairs of the conversion
// table can share one converter name and differ only in a.wide.
template <bool (*Converter)(const Image*, Image*, uint8_t)>
bool withWide(const Image* src, Image* dst, const ColourPairArguments& a) {
    return Converter(src, dst, a.wide);
}

// Takes converters of the same signature as withDestination, so the compiler accepts either
// wrapper in a row of kRunners. The choice decides which format of the pair the converter
// receives: a reader of several RGB layouts needs this one.
template <bool (*Converter)(const Image*, Image*, ImageFormat)>
bool withSource(const Image* src, Image* dst, const ColourPairArguments& a) {
    return Converter(src, dst, ImageFormat(a.source));
}

// The counterpart for converters with a fixed source and a choice of output. For a pair from HSV
// to BGR24 the converter is handed BGR24, and the source format is not passed on.
template <bool (*Converter)(const Image*, Image*, ImageFormat)>
bool withDestination(const Image* src, Image* dst, const ColourPairArguments& a) {
    return Converter(src, dst, ImageFormat(a.destination));
}

// Both formats are 32-bit integers in the pair, hence the casts. The source goes first, as in the
// parameter order of the converters; both have the same type, so a swap would still compile.
template <bool (*Converter)(const Image*, Image*, ImageFormat, ImageFormat)>
bool withBoth(const Image* src, Image* dst, const ColourPairArguments& a) {
    return Converter(src, dst, ImageFormat(a.source), ImageFormat(a.destination));
}

// The RGBA32 form reads 4-byte pixels; a pair with a pixel size goes to the
// form that reads 3- or 4-byte pixels.
bool rgbToYuv420sp(const Image* src, Image* dst, const ColourPairArguments& a) {
    // A pixelBits of 0 picks the three-argument form; 24 or 32 goes to the four-argument form,
    // which tells the two pixel sizes apart itself.
    return a.pixelBits ? convert_RGB_to_YUV420SP(src, dst, uint32_t(a.pixelBits), a.wide)
                       : convert_RGB_to_YUV420SP(src, dst, a.wide);
}

// The name points at a string literal, which lives as long as the program, so no copy is kept.
struct NamedRunner {
    const char* name;
    ColourPairRunner run;
};

// The names are keys matched letter by letter, so their uneven spelling ("RGBCompatible" beside
// "RGBcompatible", "YUY420SP" beside "YUV420SP") must stay in step with the conversion table. A
// new converter needs a row here before it can be found by name.
const NamedRunner kRunners[] = {
    {"convert_RGBCompatible_to_CIELABCompatible", withBoth<convert_RGBCompatible_to_CIELABCompatible>},
    {"convert_YUY420SP_to_CIELAB", plain<convert_YUY420SP_to_CIELAB>},
    {"convert_YUY420SP_to_CIELAB32", plain<convert_YUY420SP_to_CIELAB32>},
    {"convert_RGBcompatible_to_HSV", withSource<convert_RGBcompatible_to_HSV>},
    {"convert_HSV_to_RGBCompatible", withDestination<convert_HSV_to_RGBCompatible>},
    {"convert_RGBcompatible_to_RGBcompatible", withBoth<convert_RGBcompatible_to_RGBcompatible>},
    {"convert_RGBcompatible_to_RGB48", withSource<convert_RGBcompatible_to_RGB48>},
    {"convert_RGB48_to_RGBcompatible", withDestination<convert_RGB48_to_RGBcompatible>},
    {"convert_wideYUV420SP_to_YUV420SP", plain<convert_wideYUV420SP_to_YUV420SP>},
    {"convert_wideYUV420P_to_YUV420P", plain<convert_wideYUV420P_to_YUV420P>},
    {"convert_YUV420SP_to_wideYUV420SP", plain<convert_YUV420SP_to_wideYUV420SP>},
    {"convert_YUV420P_to_RGBA32", withWide<convert_YUV420P_to_RGBA32>},
    {"convert_YUV420P_to_BGRA32", withWide<convert_YUV420P_to_BGRA32>},
    {"convert_YUV420SP_to_RGBA32", withWide<convert_YUV420SP_to_RGBA32>},
    {"convert_YUV420SP_to_BGRA32", withWide<convert_YUV420SP_to_BGRA32>},
    {"convert_YUY2_to_RGBA32", plain<convert_YUY2_to_RGBA32>},
    {"convert_YUY2_to_BGRA32", plain<convert_YUY2_to_BGRA32>},
    {"convert_YUY2_to_RGB565", plain<convert_YUY2_to_RGB565>},
    {"convert_YV16_to_RGBA32", plain<convert_YV16_to_RGBA32>},
    {"convert_YVU9_to_RGBA32", plain<convert_YVU9_to_RGBA32>},
    {"convert_YCbCr_to_RGBcompatible", withDestination<convert_YCbCr_to_RGBcompatible>},
    {"convert_RGB_to_YUV420SP", rgbToYuv420sp},
    {"convert_BGR_to_YUV420SP", withWide<convert_BGR_to_YUV420SP>},
    {"convert_RGBA32_to_YUV420P", withWide<convert_RGBA32_to_YUV420P>},
    {"convert_BGRA32_to_YUV420P", withWide<convert_BGRA32_to_YUV420P>},
    {"convert_ARGB32_to_YUV420SP", plain<convert_ARGB32_to_YUV420SP>},
    {"convert_ARGB32_to_YUV420P", plain<convert_ARGB32_to_YUV420P>},
    {"convert_RGB565_to_YUV420SP", plain<convert_RGB565_to_YUV420SP>},
    {"convert_RGBA32_to_YVU9", plain<convert_RGBA32_to_YVU9>},
    {"convert_RGBcompatible_to_YCbCr", withSource<convert_RGBcompatible_to_YCbCr>},
    {"convert_YUV420SP_to_YVU9", plain<convert_YUV420SP_to_YVU9>},
    {"convert_YVU9_to_YUV420SP", plain<convert_YVU9_to_YUV420SP>},
    {"convert_YUV420SP_to_YUV420P", plain<convert_YUV420SP_to_YUV420P>},
    {"convert_YUV420P_to_YUV420SP", plain<convert_YUV420P_to_YUV420SP>},
    {"convert_YUV420P_to_wideYUV420P", plain<convert_YUV420P_to_wideYUV420P>},
    {"convert_YUV2_to_YUV420SP", plain<convert_YUV2_to_YUV420SP>},
    {"convert_YCbCr_to_YUV420P", plain<convert_YCbCr_to_YUV420P>},
    {"convert_YCbCr_to_YUV420SP", plain<convert_YCbCr_to_YUV420SP>},
    {"convert_YUV420P_to_YCbCr", plain<convert_YUV420P_to_YCbCr>},
    {"convert_YUV420SP_to_YCbCr", plain<convert_YUV420SP_to_YCbCr>},
    {"convert_YVU9_to_GRAY8", plain<convert_YVU9_to_GRAY8>},
    {"convert_RGBA32_to_RGB565", plain<convert_RGBA32_to_RGB565>},
    {"convert_RGB565_to_RGBA32", plain<convert_RGB565_to_RGBA32>},
};

}  // namespace

// Scans the table from the top and compares exact, case-sensitive names. The result is a plain
// function pointer, so a caller can look it up once and keep it.
ColourPairRunner findColourConverter(const char* converterName) {
    // strcmp must not be given a null pointer, so a missing name is answered like an unknown one.
    if (!converterName) return nullptr;
    for (const NamedRunner& r : kRunners)
        if (std::strcmp(r.name, converterName) == 0) return r.run;
    return nullptr;
}
