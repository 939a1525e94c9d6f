// Keeps C++ exceptions inside the library. Every function of the C interface
// and of the JNI layer runs its body through guarded(): whatever the body
// throws (std::bad_alloc, std::length_error, any other exception) becomes the
// function's error value and an error line in the log, so a host never sees
// an exception cross a C or JNI frame.
#pragma once

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

// Logs that `function` was abandoned because of `what`.
void logInterfaceFailure(const char* function, const char* what) noexcept;

// The body's answer, or errorValue when the body throws.
template <class Body>
std::invoke_result_t<Body&> guarded(std::invoke_result_t<Body&> errorValue, const char* function,
                                    Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        logInterfaceFailure(function, "out of memory");
    } catch (const std::exception& e) {
        logInterfaceFailure(function, e.what());
    } catch (...) {
        logInterfaceFailure(function, "unknown exception");
    }
    return errorValue;
}

// The same for a function without an answer.
template <class Body>
void guarded(const char* function, Body&& body) noexcept {
    guarded(false, function, [&body] {
        body();
        return true;
    });
}
