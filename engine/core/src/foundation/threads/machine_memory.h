#pragma once

#include <cstdint>

namespace quorvane::detail {

// The memory this process can have, in bytes: the machine's physical memory,
// or less where the process is held to less (its address-space limit, the
// memory limit of its control group or of a group above it). Operators that
// size their output by a parameter check it before they allocate.
uint64_t machineMemoryBytes();

// The memory this process can still take, in bytes: the least of what the
// kernel can still give (its MemAvailable with the free swap; the machine's
// memory less the process's resident pages where the kernel does not say),
// the room its control groups' limits leave (system_memory_room.h), and what
// the process's address space leaves under RLIMIT_AS and its data under
// RLIMIT_DATA. Asked afresh each time. When that falls short of `wanted`,
// what the process holds idle is let go of and counts (its caches and array
// pools, releaseIdleMemory), and what the process freed counts too: the
// allocator's free blocks, which it takes again within the address space
// and data it holds, and their pages, which it gives back to the system
// first. A stand-in machine of the tests is taken as free.
uint64_t availableMemoryBytes(uint64_t wanted = 0);

// Whether an address-space or data limit leaves less room for a block the
// system must map afresh than the allocator holds free in blocks the process
// freed: a block larger than any of those finds no room, though the memory
// counts as available. `fresh` and `freed` say how much of each. Allocates
// nothing: a failed allocation's message asks.
bool freedMemoryHoldsAddressSpace(uint64_t& fresh, uint64_t& freed) noexcept;

// What the process has mapped and its data, in bytes, from its own record
// of them (/proc/self/statm); false when that cannot be read. Allocates
// nothing: it is asked when memory runs short.
bool processMappedBytes(uint64_t& addressSpace, uint64_t& data) noexcept;

// Tests stand in a machine of the given size while one of these lives.
class MachineMemoryForTesting {
public:
    explicit MachineMemoryForTesting(uint64_t bytes);
    ~MachineMemoryForTesting();
    MachineMemoryForTesting(const MachineMemoryForTesting&) = delete;
    MachineMemoryForTesting& operator=(const MachineMemoryForTesting&) = delete;

private:
    uint64_t previous_;
};

}  // namespace quorvane::detail
