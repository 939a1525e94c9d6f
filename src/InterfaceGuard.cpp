/*
 * Writes the error line for an exception that guarded() has caught.
 */
#include "InterfaceGuard.h"

#include "qor/Logger.h"

void logInterfaceFailure(const char* function, const char* what) noexcept {
    logPrint("ERROR", currentLogger(), __FILE__, __LINE__, function, "%s abandoned: %s\n", function, what);
}
