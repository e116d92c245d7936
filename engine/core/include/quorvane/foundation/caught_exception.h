#pragma once

// What a host's entry point reports for an exception it caught: the entry
// points a renderer or Maya calls let nothing out, and the report itself must
// not throw while memory is short.

#include <quorvane/foundation/out_of_memory_error.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>

namespace quorvane {

// Only inside a catch block, and valid while it runs: the text of the
// exception in flight. One that says what ran out already (OutOfMemoryError)
// or any other std::exception says its own; a bare std::bad_alloc "not enough
// memory to <what>: fewer strands or points, or more memory", written into
// `buffer`; anything else `other`. Allocates nothing.
template <std::size_t Size>
const char* caughtExceptionText(const char* what, const char* other, char (&buffer)[Size]) noexcept {
    try {
        throw;
    } catch (const OutOfMemoryError& error) {
        return error.what();
    } catch (const std::bad_alloc&) {
        std::snprintf(buffer, Size, "not enough memory to %s: fewer strands or points, or more memory", what);
        return buffer;
    } catch (const std::exception& error) {
        // Rethrown, not copied: the caller's exception, alive in its handler.
        return error.what();
    } catch (...) {
        return other;
    }
}

}  // namespace quorvane
