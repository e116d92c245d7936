#pragma once

// What a BlendNeighbors node found for the strand set it produced, for hosts
// that run its stage themselves (the GPU preview).

#include <quorvane/look/look_stage.h>

#include <memory>

namespace quorvane {

class Operator;
class StrandSet;

// Per strand up to 16 neighbours (strand indices, nearest first) with weights
// summing to 1: offsets has strand count + 1 entries, ids and weights one per
// neighbour, records the root normal per strand. Immutable once published.
struct BlendNeighborsState : gpu::NeighbourLists {};

// The lists op (a BlendNeighbors node) kept for strands, its last output:
// false, out untouched, for another node type, a null set or one the node
// did not produce (or that has since died).
bool cachedNeighboursOf(const Operator& op, const std::shared_ptr<const StrandSet>& strands,
                        std::shared_ptr<const BlendNeighborsState>& out);

}  // namespace quorvane
