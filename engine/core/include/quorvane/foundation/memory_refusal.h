#pragma once

// The one rule for a size from outside (a flag, a node's param, a file, a
// message, a script's number): what it would make is measured against what
// the process can still take before anything is allocated, since past that
// the system's memory killer ends the process instead of an allocation
// failing.

#include <cstdint>
#include <string>

namespace quorvane {

// Empty when `bytes` fit in what the process can still take; else
// "<what> needs <n> GB of memory, more than the <m> GB this process can
// take", `what` naming the size asked for and where it came from.
std::string memoryRefusal(const std::string& what, uint64_t bytes);

}  // namespace quorvane
