#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/platform/c_number.h>

#include "foundation/threads/machine_memory.h"

#include <cstdio>

namespace quorvane {

namespace {

// An amount as the message shows it: in GB to a tenth, and below a tenth of
// a GB in MB to a tenth (below that in bytes), where a tenth of a GB showed
// a real shortage as "needs 0.0 GB ... more than the 0.0 GB".
void writeAmount(char* text, std::size_t size, uint64_t bytes) {
    constexpr double megabyte = 1024.0 * 1024.0;
    constexpr double gigabyte = 1024.0 * megabyte;
    const double value = static_cast<double>(bytes);
    if (value >= 0.1 * gigabyte)
        quorvane::platform::snprintfC(text, size, "%.1f GB", value / gigabyte);
    else if (value >= 0.1 * megabyte)
        quorvane::platform::snprintfC(text, size, "%.1f MB", value / megabyte);
    else
        quorvane::platform::snprintfC(text, size, "%llu bytes", static_cast<unsigned long long>(bytes));
}

}  // namespace

std::string memoryRefusal(const std::string& what, uint64_t bytes) {
    const uint64_t available = detail::availableMemoryBytes(bytes);
    if (bytes <= available) return std::string();
    char needed[40], left[40], text[120];
    writeAmount(needed, sizeof needed, bytes);
    writeAmount(left, sizeof left, available);
    quorvane::platform::snprintfC(text, sizeof text, " needs %s of memory, more than the %s this process can take", needed, left);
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
