#pragma once

#include <cstdint>

namespace quorvane::detail {

// The memory this process can have, in bytes: the machine's physical memory,
// or less where the process is held to less (its address-space limit, its
// control group's memory.max). Operators that size their output by a
// parameter check it before they allocate.
uint64_t machineMemoryBytes();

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
