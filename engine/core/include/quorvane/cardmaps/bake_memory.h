#pragma once

// What the texture bakes hold at once, so that a caller can refuse a size the
// process cannot hold before the bake starts: past it, the system's memory
// killer ends the process instead of the bake failing.

#include <quorvane/foundation/memory_refusal.h>

#include <cstdint>
#include <string>

namespace quorvane {

struct CardMesh;

// The least the card bake holds at a side of `side` texels: its work buffers
// (eleven values a texel, three of them vectors, and two masks) and the
// textures made from them.
uint64_t cardBakeBytes(int32_t side);
// What the card bake's drawing holds beside cardBakeBytes: the records of
// every texel of the blocks of the cards drawn at once, one on each of the
// engine's threads, the largest blocks counted (a stored atlas may lay cells
// over one another).
uint64_t cardRasterBytes(const CardMesh& cards, int32_t side);
// The least the hair cap bake holds: its work buffers and its image.
uint64_t hairCapBakeBytes(int32_t side);
// The least a card map write holds: the bake's work buffers at `bakedSide`
// (they become the float maps), the maps reduced to `resolution` when the
// bake was supersampled, and one file's packed values and bytes.
uint64_t cardMapBakeBytes(int32_t bakedSide, int32_t resolution);

// memoryRefusal of "<flag> <side>".
std::string bakeMemoryRefusal(const char* flag, int32_t side, uint64_t bytes);
// memoryRefusal of "<what> <given>", followed by " (baked at <side>)" when
// the bake's side is not the one given (clamped or supersampled).
std::string bakeMemoryRefusal(const std::string& what, int32_t given, int32_t side, uint64_t bytes);

}  // namespace quorvane
