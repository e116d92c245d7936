#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/platform/c_number.h>

#include "foundation/threads/machine_memory.h"

#include <cstdio>

namespace quorvane {

std::string memoryRefusal(const std::string& what, uint64_t bytes) {
    const uint64_t available = detail::availableMemoryBytes();
    if (bytes <= available) return std::string();
    constexpr double gigabyte = 1024.0 * 1024.0 * 1024.0;
    char text[120];
    quorvane::platform::snprintfC(text, sizeof text,
                                  " needs %.1f GB of memory, more than the %.1f GB this process can take",
                                  static_cast<double>(bytes) / gigabyte, static_cast<double>(available) / gigabyte);
    return what + text;
}

}  // namespace quorvane
