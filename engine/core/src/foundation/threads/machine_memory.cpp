#include "foundation/threads/machine_memory.h"

#include <quorvane/foundation/standard_streams.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

std::atomic<uint64_t> standIn{0};

// The number a control group file holds; "max" (no limit), an unreadable or
// a missing file give UINT64_MAX.
uint64_t numberIn(const char* path) {
    const int fd = openAboveStandardStreams([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return UINT64_MAX;
    char text[32];
    ssize_t got;
    while ((got = ::read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (got <= 0) return UINT64_MAX;
    std::size_t length = static_cast<std::size_t>(got);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
    text[length] = '\0';
    if (length == 0 || std::strspn(text, "0123456789") != length) return UINT64_MAX;
    return std::strtoull(text, nullptr, 10);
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
    if (std::FILE* statm = readAboveStandardStreams("/proc/self/statm")) {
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
