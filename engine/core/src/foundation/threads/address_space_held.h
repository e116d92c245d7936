#pragma once
// For the tests of the memory rule: a process run under an address-space or
// data limit has that limit counted as room too, so a test of what the
// system or the group leaves cannot set the room it means to.

#include <sys/resource.h>

namespace quorvane::testing {

inline bool heldToAnAddressSpace() {
    rlimit limit{};
    for (int resource : {RLIMIT_AS, RLIMIT_DATA})
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    return false;
}

}  // namespace quorvane::testing
