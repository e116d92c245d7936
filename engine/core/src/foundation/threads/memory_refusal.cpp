#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/platform/c_number.h>

#include "foundation/threads/machine_memory.h"

#include <cstdio>
#include <cstring>

namespace quorvane {

namespace {

// An amount as the message shows it: in GB, and below a tenth of a GB in MB
// (below a tenth of a MB in bytes), to `digits` decimals.
void writeAmount(char* text, std::size_t size, uint64_t bytes, int digits) {
    constexpr double megabyte = 1024.0 * 1024.0;
    constexpr double gigabyte = 1024.0 * megabyte;
    const double value = static_cast<double>(bytes);
    if (value >= 0.1 * gigabyte)
        quorvane::platform::snprintfC(text, size, "%.*f GB", digits, value / gigabyte);
    else if (value >= 0.1 * megabyte)
        quorvane::platform::snprintfC(text, size, "%.*f MB", digits, value / megabyte);
    else
        quorvane::platform::snprintfC(text, size, "%llu bytes", static_cast<unsigned long long>(bytes));
}

// Both amounts of a refusal, to a tenth where that tells them apart and to
// as many more decimals as it takes where it does not, so that a shortage
// never reads "needs 0.3 GB ... more than the 0.3 GB". Past a thousandth the
// two are shown in bytes.
void writeAmounts(char (&needed)[40], char (&left)[40], uint64_t neededBytes, uint64_t leftBytes) {
    for (int digits = 1; digits <= 3; ++digits) {
        writeAmount(needed, sizeof needed, neededBytes, digits);
        writeAmount(left, sizeof left, leftBytes, digits);
        if (std::strcmp(needed, left) != 0) return;
    }
    quorvane::platform::snprintfC(needed, sizeof needed, "%llu bytes", static_cast<unsigned long long>(neededBytes));
    quorvane::platform::snprintfC(left, sizeof left, "%llu bytes", static_cast<unsigned long long>(leftBytes));
}

}  // namespace

std::string memoryRefusal(const std::string& what, uint64_t bytes) {
    const uint64_t available = detail::availableMemoryBytes(bytes);
    if (bytes <= available) return std::string();
    char needed[40], left[40], text[120];
    writeAmounts(needed, left, bytes, available);
    quorvane::platform::snprintfC(text, sizeof text, " needs %s of memory, more than the %s this process can take",
                                  needed, left);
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
