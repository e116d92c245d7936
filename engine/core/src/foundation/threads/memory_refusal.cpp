#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/platform/c_number.h>

#include "foundation/threads/machine_memory.h"

#include <cstdio>

namespace quorvane {

std::string memoryRefusal(const std::string& what, uint64_t bytes) {
    const uint64_t available = detail::availableMemoryBytes(bytes);
    if (bytes <= available) return std::string();
    constexpr double gigabyte = 1024.0 * 1024.0 * 1024.0;
    char text[120];
    quorvane::platform::snprintfC(text, sizeof text,
                                  " needs %.1f GB of memory, more than the %.1f GB this process can take",
                                  static_cast<double>(bytes) / gigabyte, static_cast<double>(available) / gigabyte);
    return what + text;
}

uint64_t heapBlockBytes(uint64_t bytes) {
    if (bytes == 0) return 0;
    constexpr uint64_t header = sizeof(void*);
    constexpr uint64_t step = 16;
    constexpr uint64_t smallest = 32;
    // Past this a block is mapped by itself: a header of two words, and the
    // pages that hold it.
    constexpr uint64_t mapped = 128 * 1024;
    constexpr uint64_t page = 4096;
    if (bytes > UINT64_MAX - 2 * page) return UINT64_MAX;
    if (bytes >= mapped) return (bytes + 2 * header + page - 1) / page * page;
    const uint64_t block = (bytes + header + step - 1) / step * step;
    return block < smallest ? smallest : block;
}

}  // namespace quorvane
