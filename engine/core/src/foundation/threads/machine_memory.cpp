#include "foundation/threads/machine_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

std::atomic<uint64_t> standIn{0};

// The number a control group file holds; "max" (no limit), an unreadable or
// a missing file give UINT64_MAX.
uint64_t numberIn(const char* path) {
    std::ifstream file(path);
    std::string text;
    if (file >> text && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        return std::strtoull(text.c_str(), nullptr, 10);
    return UINT64_MAX;
}

uint64_t measured() {
    uint64_t bytes = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) bytes = uint64_t(pages) * uint64_t(pageSize);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) bytes = std::min<uint64_t>(bytes, limit.rlim_cur);
    return std::min(bytes, numberIn("/sys/fs/cgroup/memory.max"));
}

uint64_t left(uint64_t bound, uint64_t used) { return bound > used ? bound - used : 0; }

}  // namespace

uint64_t availableMemoryBytes() {
    const uint64_t stand = standIn.load(std::memory_order_relaxed);
    if (stand != 0) return stand;
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &data) != 6)
            size = resident = data = 0;
        std::fclose(statm);
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    const uint64_t page = pageSize > 0 ? uint64_t(pageSize) : 4096;
    uint64_t bytes = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES);
    if (pages > 0) bytes = left(uint64_t(pages) * page, resident * page);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min(bytes, left(limit.rlim_cur, size * page));
    if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min(bytes, left(limit.rlim_cur, data * page));
    const uint64_t groupMax = numberIn("/sys/fs/cgroup/memory.max");
    if (groupMax != UINT64_MAX) {
        const uint64_t groupUse = numberIn("/sys/fs/cgroup/memory.current");
        bytes = std::min(bytes, left(groupMax, groupUse == UINT64_MAX ? 0 : groupUse));
    }
    return bytes;
}

uint64_t machineMemoryBytes() {
    const uint64_t stand = standIn.load(std::memory_order_relaxed);
    if (stand != 0) return stand;
    static const uint64_t bytes = measured();
    return bytes;
}

MachineMemoryForTesting::MachineMemoryForTesting(uint64_t bytes) : previous_(standIn.exchange(bytes)) {}

MachineMemoryForTesting::~MachineMemoryForTesting() { standIn.store(previous_); }

}  // namespace quorvane::detail
