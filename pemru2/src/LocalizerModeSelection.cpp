// Mode selection by name ("SelectMode" with a text).
#include "Localizer.h"

// Mode selection by name is not part of the library yet: every name is refused.
int32_t Localizer::selectMode(const char* mode) {
    (void)mode;
    return -2;
}
