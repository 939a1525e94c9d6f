/*
 * Expands the shared parameter list into the table that maps an id to its name, and stops the
 * build if an id differs from its position in the list. The names without an id are defined
 * separately at the end.
 */
#include "LocalizerParamNames.h"

#include <cstddef>

const char* const kLocalizerParamNames[kLocalizerParamCount + 1] = {
    nullptr,
#define QUEL_LOCALIZER_PARAM_NAME(id, constant, name) name,
    QUEL_LOCALIZER_PARAMS(QUEL_LOCALIZER_PARAM_NAME)
#undef QUEL_LOCALIZER_PARAM_NAME
};

namespace {

// The names are placed by position: the list must give the ids 1, 2, ... in order.
constexpr uint32_t kListedIds[] = {
    0,
#define QUEL_LOCALIZER_PARAM_LISTED(id, constant, name) id,
    QUEL_LOCALIZER_PARAMS(QUEL_LOCALIZER_PARAM_LISTED)
#undef QUEL_LOCALIZER_PARAM_LISTED
};

// The leading 0 stands for the null entry. Ids 1, 2, 4 would fail at index 3, where 4 is found.
constexpr bool idsFollowPositions() {
    for (size_t i = 0; i < sizeof(kListedIds) / sizeof(kListedIds[0]); ++i)
        if (kListedIds[i] != i) return false;
    return true;
}

static_assert(sizeof(kListedIds) / sizeof(kListedIds[0]) == kLocalizerParamCount + 1, "one entry per id");
static_assert(idsFollowPositions(), "ids in list order, without gaps");

}  // namespace

// Outside the table, so no id leads to this name.
const char* const kParamAnnotation = "Annotation";
const char* const kParamMinObjectSpan = "MinObjectSpan";

const char* const kParamBarcodeText = "BarcodeText";
const char* const kParamDetectionLine = "DetectionLine";
const char* const kParamQRVersion = "QRVersion";
const char* const kParamQRErrorCorrection = "QRErrorCorrection";
const char* const kParamBarcodeType = "BarcodeType";
const char* const kParamOutlineCorners = "OutlineCorners";
