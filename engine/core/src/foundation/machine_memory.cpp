#include "foundation/machine_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

std::atomic<uint64_t> standIn{0};

uint64_t measured() {
    // Starts at the maximum so that a source that cannot be read sets no limit.
    uint64_t bytes = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) bytes = uint64_t(pages) * uint64_t(pageSize);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) bytes = std::min<uint64_t>(bytes, limit.rlim_cur);
    // "max" (no limit) or a number of bytes.
    std::ifstream group("/sys/fs/cgroup/memory.max");
    std::string text;
    if (group >> text && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        bytes = std::min<uint64_t>(bytes, std::strtoull(text.c_str(), nullptr, 10));
    return bytes;
}

}  // namespace

uint64_t machineMemoryBytes() {
    const uint64_t stand = standIn.load(std::memory_order_relaxed);
    if (stand != 0) return stand;
    static const uint64_t bytes = measured();
    return bytes;
}

// Keeps the value it replaces, so nested objects must end in reverse order to restore it
// correctly.
MachineMemoryForTesting::MachineMemoryForTesting(uint64_t bytes) : previous_(standIn.exchange(bytes)) {}

MachineMemoryForTesting::~MachineMemoryForTesting() { standIn.store(previous_); }

}  // namespace quorvane::detail
