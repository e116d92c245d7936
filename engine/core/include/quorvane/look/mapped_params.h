#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/look/dragged_params.h"

namespace quorvane {

struct GraphDocument;
class Graph;
struct LookChain;
namespace gpu {
struct StageMappedValues;
}

// Every dragged value is one the GPU reads, of its kind, on a param no node
// feeds; false with the first reason.
bool checkDraggedParams(const GraphDocument& doc, const DraggedParams& dragged, std::string& why);
// Each stage's mapped fields still hold after the earlier stages moved the
// strands they were sampled from; one record per chain stage.
bool checkMappedParams(const GraphDocument& doc, const LookChain& chain,
                       const std::vector<gpu::StageMappedValues>& fields, std::string& why);
// The node's "affect" is read per strand by its stage.
bool affectDriven(const Graph& graph, uint32_t id);
// The param's input is fed by a Control node.
bool paramFedByControl(const Graph& graph, uint32_t id, const std::string& param);
// The name of a stage kind's mapped slot (0 or 1), empty for none.
std::string mappedSlotName(int32_t kind, int slot);

}  // namespace quorvane
