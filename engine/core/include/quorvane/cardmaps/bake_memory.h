#pragma once

// What the texture bakes hold at once, so that a caller can refuse a size the
// process cannot hold before the bake starts: past it, the system's memory
// killer ends the process instead of the bake failing.

#include <cstdint>
#include <string>

namespace quorvane {

// The least the card bake holds at a side of `side` texels: its work buffers
// (eleven values a texel, three of them vectors, and two masks) and the
// textures made from them.
uint64_t cardBakeBytes(int32_t side);
// The least the hair cap bake holds: its work buffers and its image.
uint64_t hairCapBakeBytes(int32_t side);

// Empty when `bytes` fit in what the process can still take; else
// "<what> needs <n> GB of memory, more than the <m> GB this process can
// take", `what` naming the size asked for.
std::string memoryRefusal(const std::string& what, uint64_t bytes);
// memoryRefusal of "<flag> <side>".
std::string bakeMemoryRefusal(const char* flag, int32_t side, uint64_t bytes);

}  // namespace quorvane
