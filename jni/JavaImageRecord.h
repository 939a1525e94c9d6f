// The native side of a Java Image: the public image record, followed by where
// its pixel buffer comes from, so that each kind of buffer is given back the
// way it was obtained.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "quel_barcode.h"

enum JavaImageBuffer : uint32_t {
    kImageBufferNone = 0,   // no pixels
    kImageBufferBytes = 1,  // elements of a Java byte array
    kImageBufferInts = 2,   // elements of a Java int array
    kImageBufferOwned = 3,  // a malloc buffer of the library (a generator result)
};

struct JavaImageRecord {
    ImageHandle image;  // first: a handle is the address of both records
    uint32_t buffer = kImageBufferNone;
    jobject array = nullptr;  // global reference to the array whose elements are at image.data
};

static_assert(offsetof(JavaImageRecord, image) == 0, "the image record leads");

// The Java handle of a generator result: a new record takes over the result's
// pixels and description, and the result's own record is freed. 0 for a null
// result, and when memory runs out (the result is freed whole then).
jlong adoptGeneratedImage(ImageHandle* image);
