// Format conversion: the dispatcher that picks a converter by the pair of
// formats, and the worker behind Image::converted.
#pragma once

#include <cstdint>

#include "src/Image.h"

// The derived-image getter's parameters of a conversion (not read by the worker).
struct ConversionParameters {
    uint32_t sourceFormat;
    uint32_t destinationFormat;
};

// Fills dst (created by the getter in the wanted format and the source's size).
// A GRAY8 destination of a source whose leading plane is gray, and a destination
// of the source's own format, share the source's pixel buffer; everything else
// goes through convert().
bool convertImage(const ConversionParameters* parameters, const Image* src, Image* dst);

// Converts src into dst by their formats. Both must exist and have the same
// size. A pair without converter fails with "Converter from %s to %s image
// format is absent\n" and leaves dst untouched; equal formats without their
// own converter are copied byte for byte.
bool convert(const Image* src, Image* dst);
