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

// The same words for a room already measured: a reader whose bound was that
// room ("<what> needs <n> of memory, more than the <m> this process can
// take"), with its figures as memoryRefusal tells them apart.
std::string memoryRefusalWithRoom(const std::string& what, uint64_t bytes, uint64_t room);

// An amount as a refusal shows it: "1.5 GB", "0.2 MB" below a tenth of a GB,
// "24576 bytes" below a tenth of a MB.
std::string memoryAmountText(uint64_t bytes);

// What one heap block asked for with `bytes` takes of the process: the
// allocator's header and 16-byte steps (32 bytes at least), whole pages for
// a block large enough to be mapped on its own. 0 for none.
uint64_t heapBlockBytes(uint64_t bytes);

// A node of a std::map or std::set holding a `value`-byte element: its
// links and colour beside the element.
constexpr uint64_t treeNodeBytes(uint64_t value) { return 4 * sizeof(void*) + value; }

}  // namespace quorvane
