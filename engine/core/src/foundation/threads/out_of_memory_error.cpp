#include <quorvane/foundation/out_of_memory_error.h>

#include "foundation/threads/machine_memory.h"

#include <cstdio>

namespace quorvane {

namespace {

// What ran out and what would help. Under an address-space or data limit
// taken up by blocks the process freed, what ran out is room for a block
// larger than any of them: the memory check counts them as available, and
// more memory alone would not help.
void shortage(char* out, std::size_t size, const char* doing) noexcept {
    uint64_t fresh = 0, freed = 0;
    if (!detail::freedMemoryHoldsAddressSpace(fresh, freed)) {
        std::snprintf(out, size, "not enough memory to %s: fewer strands or points, or more memory", doing);
        return;
    }
    constexpr double megabyte = 1024.0 * 1024.0;
    std::snprintf(out, size,
                  "not enough address space to %s: the process's limit leaves %.0f MB for a large block beside "
                  "%.0f MB freed in smaller pieces: fewer strands or points, or a higher limit",
                  doing, static_cast<double>(fresh) / megabyte, static_cast<double>(freed) / megabyte);
}

}  // namespace

OutOfMemoryError::OutOfMemoryError(const char* message) noexcept {
    std::snprintf(text_, sizeof text_, "%s", message ? message : "");
}

OutOfMemoryError OutOfMemoryError::inNode(const std::string& name, const std::string& type) noexcept {
    char tail[384];
    shortage(tail, sizeof tail, "evaluate this node");
    char text[2 * sizeof tail];  // cut to what the error keeps
    if (name.empty() || name == type)
        std::snprintf(text, sizeof text, "%s: %s", type.c_str(), tail);
    else
        std::snprintf(text, sizeof text, "%s (%s): %s", name.c_str(), type.c_str(), tail);
    return OutOfMemoryError(text);
}

OutOfMemoryError OutOfMemoryError::toDo(const std::string& what) noexcept { return toDo(what.c_str()); }

OutOfMemoryError OutOfMemoryError::toDo(const char* what) noexcept {
    char text[512];
    shortage(text, sizeof text, what);
    return OutOfMemoryError(text);
}

}  // namespace quorvane
