#pragma once

// What the system can still give this process, from the kernel's own
// records: the memory it counts as available and the free swap
// (/proc/meminfo), and the room the memory limit of the process's control
// group leaves, cgroup v2 or v1, and of every group above it
// (/proc/self/cgroup names the group). The machine's whole memory is not
// what a process beside others can take: past what the kernel can give, its
// memory killer ends the process instead of an allocation failing.

#include <cstddef>
#include <cstdint>

namespace quorvane::detail {

struct SystemRoom {
    // MemAvailable and SwapFree; UINT64_MAX when the record cannot be read.
    uint64_t machine = UINT64_MAX;
    // The least room a limit of the process's group or of a group above it
    // leaves: the limit less what the group holds that the kernel cannot
    // take back (its use, this process's pages among it, less its file
    // pages, active and inactive, written back or not). UINT64_MAX without a
    // limit.
    uint64_t group = UINT64_MAX;
    // The least of those limits; UINT64_MAX without one.
    uint64_t groupLimit = UINT64_MAX;
};

// Read afresh each time. Allocates nothing: a failed allocation's message
// asks too.
SystemRoom systemRoom() noexcept;

// The group whose limit its processes share, the outermost of the process's
// groups with a memory limit, as its path under the cgroup mount
// ("/sys/fs/cgroup/memory/farm/job" for v1): its length in `out`, or 0
// without a limit (or a path that does not fit). Allocates nothing.
std::size_t sharedMemoryGroup(char* out, std::size_t size) noexcept;

// The folder the records are read under: "" but while a test stands its own
// in (SystemRecordsForTesting).
const char* systemRecordsRoot() noexcept;

// The text of one of the kernel's records, ended by a zero, in the caller's
// buffer: its length, or 0 when it is missing, empty or not a regular file
// (a pipe at its name would hold the process). Allocates nothing.
std::size_t kernelRecordText(const char* path, char* text, std::size_t size) noexcept;

// Tests read the records from under `root` (a folder holding proc/meminfo,
// proc/self/cgroup and sys/fs/cgroup/...) while one of these lives; the
// text must outlive it.
class SystemRecordsForTesting {
public:
    explicit SystemRecordsForTesting(const char* root);
    ~SystemRecordsForTesting();
    SystemRecordsForTesting(const SystemRecordsForTesting&) = delete;
    SystemRecordsForTesting& operator=(const SystemRecordsForTesting&) = delete;

private:
    const char* previous_;
};

}  // namespace quorvane::detail
