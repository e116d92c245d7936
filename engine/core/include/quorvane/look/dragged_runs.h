#pragma once

// What a live drag changes: the nodes it names, the stages made from them,
// and the first stage the GPU must run again.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "quorvane/look/dragged_params.h"

namespace quorvane {

struct GraphDocument;
class Graph;
struct LookChain;

// The node, or a node upstream of it through any input (params' inputs
// included), is in the set.
bool dependsOnAny(const Graph& graph, uint32_t node, const std::unordered_set<uint32_t>& nodes);
// The ids of the nodes the dragged values name; unknown names are skipped.
std::unordered_set<uint32_t> draggedNodeIds(const GraphDocument& doc, const DraggedParams& dragged);
// The first stage made from a node of the set, or -1.
int64_t firstStageMadeFrom(const Graph& graph, const LookChain& chain, const std::unordered_set<uint32_t>& nodes);
// The first stage that is a dragged node, or a Merge whose input b, or a
// Cull, Split or Mirror whose input, is made from one; -1 for none.
int64_t firstDraggedStage(const GraphDocument& doc, const LookChain& chain, const DraggedParams& dragged);

}  // namespace quorvane
