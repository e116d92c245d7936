#pragma once

// For tests that run under an address-space limit in a child process of
// their own: the limit is what the process has mapped now and some room.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace quorvane::testing {

// Holds the process to its address space now and `room` bytes more; false
// when its size cannot be read or the limit cannot be set.
inline bool holdAddressSpaceTo(uint64_t room) {
    unsigned long long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    if (pages == 0) return false;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(room);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace quorvane::testing
