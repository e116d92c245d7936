#include "foundation/threads/machine_memory.h"

#include "foundation/heap_in_use.h"
#include "foundation/threads/system_memory_room.h"
#include "foundation/threads/thread_settings.h"

#include <quorvane/foundation/size_arithmetic.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

namespace quorvane {

// The process's idle pools and caches (named_cache.h), where the program has
// them: a program of the file readers alone has none to let go.
std::size_t releaseIdleMemory() noexcept __attribute__((weak));

}  // namespace quorvane

namespace quorvane::detail {

namespace {

std::atomic<uint64_t> standIn{0};

uint64_t measured() {
    uint64_t bytes = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) bytes = uint64_t(pages) * uint64_t(pageSize);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min<uint64_t>(bytes, limit.rlim_cur);
    return std::min(bytes, systemRoom().groupLimit);
}

uint64_t left(uint64_t bound, uint64_t used) { return bound > used ? bound - used : 0; }

// What the process holds, in bytes: its address space, its resident pages
// and its data.
struct Held {
    uint64_t size = 0, resident = 0, data = 0;
};

Held held() noexcept {
    Held out;
    char text[160];
    if (kernelRecordText("/proc/self/statm", text, sizeof text) == 0) return out;
    uint64_t fields[6] = {};
    char* at = text;
    for (uint64_t& field : fields) {
        char* end = nullptr;
        field = std::strtoull(at, &end, 10);
        if (end == at) return out;
        at = end;
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    const uint64_t page = pageSize > 0 ? uint64_t(pageSize) : 4096;
    // statm: size, resident, shared, text, lib, data.
    out.size = sizeProduct(fields[0], page);
    out.resident = sizeProduct(fields[1], page);
    out.data = sizeProduct(fields[5], page);
    return out;
}

bool limitOf(int resource, uint64_t& bound) noexcept {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    bound = limit.rlim_cur;
    return true;
}

}  // namespace

// Weak: a program built without the engine's thread pool (a fuzz target of
// the decoders) starts no workers, so keeps no stacks for them.
uint64_t addressSpaceForWorkersToStart() noexcept __attribute__((weak));

namespace {

// The room the address-space and data limits leave for what the system
// must map afresh; UINT64_MAX without either limit. The stacks of the
// workers the pool may still start are taken already: oneTBB starts one at
// any later moment of a loop, from a thread of its own, and one that finds
// no room for its stack ends the process, where a block refused for them is
// refused by name.
uint64_t freshAddressSpace(const Held& now) noexcept {
    uint64_t bytes = UINT64_MAX, bound = 0;
    if (limitOf(RLIMIT_AS, bound)) bytes = std::min(bytes, left(bound, now.size));
    if (limitOf(RLIMIT_DATA, bound)) bytes = std::min(bytes, left(bound, now.data));
    if (bytes != UINT64_MAX && addressSpaceForWorkersToStart) bytes = left(bytes, addressSpaceForWorkersToStart());
    return bytes;
}

// What the process holds free of what it took: blocks it freed that the
// allocator keeps mapped and hands out again before it maps more. Walks the
// allocator's lists: asked only when the plain count falls short.
uint64_t allocatorFreeBytes() noexcept {
#if QV_PLAIN_MALLOC
    const struct mallinfo2 info = mallinfo2();
    return info.fordblks;
#else
    return 0;
#endif
}

uint64_t measuredAvailable(uint64_t freed) {
    const Held now = held();
    // What the kernel can still give, not the machine's whole memory: the
    // other processes' pages are not this one's to take. The process's own
    // pages are counted as taken once, in the kernel's count and in its
    // group's use.
    const SystemRoom room = systemRoom();
    uint64_t bytes = room.machine;
    if (bytes == UINT64_MAX) {
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) bytes = left(uint64_t(pages) * uint64_t(pageSize), now.resident);
    }
    // The freed blocks stay within the address space and the data the
    // limits count, and are taken again without more of either.
    const uint64_t fresh = freshAddressSpace(now);
    if (fresh != UINT64_MAX) bytes = std::min(bytes, sizeSum(fresh, freed));
    return std::min(bytes, room.group);
}

}  // namespace

bool processMappedBytes(uint64_t& addressSpace, uint64_t& data) noexcept {
    const Held now = held();
    addressSpace = now.size;
    data = now.data;
    return now.size != 0;
}

uint64_t availableMemoryBytes(uint64_t wanted) {
    const uint64_t stand = standIn.load(std::memory_order_relaxed);
    if (stand != 0) return stand;
    const uint64_t plain = measuredAvailable(0);
    if (plain >= wanted) return plain;
    // What the process holds idle is its to take: let go of, and counted
    // with the room measured before, since the system's records may not show
    // the pages given back yet.
    const uint64_t idle = quorvane::releaseIdleMemory ? quorvane::releaseIdleMemory() : 0;
    if (idle != 0 && sizeSum(plain, idle) >= wanted) return sizeSum(plain, idle);
#if QV_PLAIN_MALLOC
    // The freed blocks' pages go back to the system, so that the resident
    // counts no longer hold them; their address space stays the process's.
    malloc_trim(0);
#endif
    return std::max(sizeSum(plain, idle), measuredAvailable(allocatorFreeBytes()));
}

bool freedMemoryHoldsAddressSpace(uint64_t& fresh, uint64_t& freed) noexcept {
    fresh = freshAddressSpace(held());
    if (fresh == UINT64_MAX) return false;
    freed = allocatorFreeBytes();
    return freed > fresh;
}

uint64_t machineMemoryBytes() {
    const uint64_t stand = standIn.load(std::memory_order_relaxed);
    if (stand != 0) return stand;
    // Kept without a guarded static: a child forked while another thread
    // measured would wait on that thread's guard for ever. Threads that race
    // here each measure the same machine.
    static std::atomic<uint64_t> kept{0};
    uint64_t bytes = kept.load(std::memory_order_acquire);
    if (bytes == 0) {
        bytes = measured();
        kept.store(bytes, std::memory_order_release);
    }
    return bytes;
}

MachineMemoryForTesting::MachineMemoryForTesting(uint64_t bytes) : previous_(standIn.exchange(bytes)) {}

MachineMemoryForTesting::~MachineMemoryForTesting() { standIn.store(previous_); }

}  // namespace quorvane::detail
