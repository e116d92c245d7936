#pragma once

#include <cstdint>

namespace quorvane::detail {

// The memory this process can have, in bytes: the machine's physical memory,
// or less where the process is held to less (its address-space limit, its
// control group's memory.max). Operators that size their output by a
// parameter check it before they allocate.
uint64_t machineMemoryBytes();

// The memory this process can still take, in bytes: machineMemoryBytes less
// what the process already holds against each of those bounds (its resident
// pages against the machine, its address space against RLIMIT_AS, its data
// against RLIMIT_DATA, its control group's use against memory.max). Asked
// afresh each time. A stand-in machine of the tests is taken as free.
uint64_t availableMemoryBytes();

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
