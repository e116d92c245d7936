#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/platform/c_number.h>

#include "foundation/threads/machine_memory.h"

#include <cstdio>
#include <cstring>

namespace quorvane {

namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;
constexpr double kGigabyte = 1024.0 * kMegabyte;

// The unit an amount is shown in: GB, and below a tenth of a GB MB (below a
// tenth of a MB bytes, as 1).
double unitOf(uint64_t bytes) {
    const double value = static_cast<double>(bytes);
    return value >= 0.1 * kGigabyte ? kGigabyte : value >= 0.1 * kMegabyte ? kMegabyte : 1.0;
}

// An amount in `unit`, to `digits` decimals.
void writeAmount(char* text, std::size_t size, uint64_t bytes, int digits, double unit) {
    if (unit == 1.0) {
        quorvane::platform::snprintfC(text, size, "%llu bytes", static_cast<unsigned long long>(bytes));
        return;
    }
    quorvane::platform::snprintfC(text, size, "%.*f %s", digits, static_cast<double>(bytes) / unit,
                                  unit == kGigabyte ? "GB" : "MB");
}

// Both amounts of a refusal, each in its own unit, to a tenth where that
// tells them apart and to as many more decimals as it takes where it does
// not, so that a shortage never reads "needs 0.3 GB ... more than the 0.3
// GB". They are told apart in the needed amount's unit: across a unit's
// edge, "0.1 GB" and "102.4 MB" are one amount. Past a thousandth the two
// are shown in bytes.
void writeAmounts(char (&needed)[40], char (&left)[40], uint64_t neededBytes, uint64_t leftBytes) {
    const double neededUnit = unitOf(neededBytes), leftUnit = unitOf(leftBytes);
    for (int digits = 1; digits <= 3; ++digits) {
        writeAmount(needed, sizeof needed, neededBytes, digits, neededUnit);
        writeAmount(left, sizeof left, leftBytes, digits, neededUnit);
        if (std::strcmp(needed, left) != 0) {
            writeAmount(left, sizeof left, leftBytes, digits, leftUnit);
            return;
        }
    }
    writeAmount(needed, sizeof needed, neededBytes, 0, 1.0);
    writeAmount(left, sizeof left, leftBytes, 0, 1.0);
}

}  // namespace

std::string memoryRefusal(const std::string& what, uint64_t bytes) {
    const uint64_t available = detail::availableMemoryBytes(bytes);
    if (bytes <= available) return std::string();
    return memoryRefusalWithRoom(what, bytes, available);
}

std::string memoryRefusalWithRoom(const std::string& what, uint64_t bytes, uint64_t room) {
    char needed[40], left[40], text[120];
    writeAmounts(needed, left, bytes, room);
    quorvane::platform::snprintfC(text, sizeof text, " needs %s of memory, more than the %s this process can take",
                                  needed, left);
    return what + text;
}

std::string memoryAmountText(uint64_t bytes) {
    char text[40];
    writeAmount(text, sizeof text, bytes, 1, unitOf(bytes));
    return text;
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
