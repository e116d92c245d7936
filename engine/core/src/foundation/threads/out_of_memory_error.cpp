#include <quorvane/foundation/out_of_memory_error.h>

#include <quorvane/foundation/large_block_gate.h>
#include <quorvane/platform/c_number.h>

#include "foundation/threads/machine_memory.h"

#include <cstdio>

namespace quorvane {

namespace {

// What ran out and what would help. Under an address-space or data limit
// taken up by blocks the process freed, what ran out is room for a block
// larger than any of them: the memory check counts them as available, and
// more memory alone would not help.
void shortage(char* out, std::size_t size, const char* doing) noexcept {
    constexpr double megabyte = 1024.0 * 1024.0;
    // A block the gate refused, with what it needed and the room it found.
    uint64_t block = 0, room = 0;
    if (lastGateRefusal(block, room)) {
        quorvane::platform::snprintfC(out, size,
                      "not enough memory to %s: a block of %.1f MB needs more than the %.1f MB this process can "
                      "take: fewer strands or points, or more memory",
                      doing, static_cast<double>(block) / megabyte, static_cast<double>(room) / megabyte);
        return;
    }
    uint64_t fresh = 0, freed = 0;
    if (!detail::freedMemoryHoldsAddressSpace(fresh, freed)) {
        std::snprintf(out, size, "not enough memory to %s: fewer strands or points, or more memory", doing);
        return;
    }
    quorvane::platform::snprintfC(out, size,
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
