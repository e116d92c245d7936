#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorvane/look/field_reads.h"
#include "quorvane/graph/param.h"

namespace quorvane {

struct GraphDocument;
class Graph;
class ScalarField;
class ScalpMesh;
struct LookChain;
namespace gpu {
struct MappedValues;
}

// The node's params with the values cached at its connected param inputs,
// as the graph's evaluation sees them.
ParamSet nodeParams(const Graph& graph, uint32_t id);

// What a mapped field reads that the chain's stages before `stage` change.
FieldReads fieldReads(const Graph& graph, const LookChain& chain, std::size_t stage, const ScalarField& field);
// Sets the report's flags for one channel a map reads.
void checkChannelWriters(const Graph& graph, const LookChain& chain, std::size_t stage, const std::string& channel,
                         FieldReads& reads);

// Flags of a resolved map in MappedValues::flags.
enum StageFieldFlag : std::size_t { kFieldFixed = 0, kFieldBlendedByInterpolate = 1, kFieldStrandWidths = 2 };

// Resolves one mapped param of a chain stage into sampled values or a field
// program; true for an unmapped param (the record untouched); false with
// the reason when the node is left to the CPU.
bool resolveStageMap(const GraphDocument& doc, const LookChain& chain, std::size_t stage, const ScalpMesh* scalp,
                     const std::string& param, bool perPointAllowed, gpu::MappedValues& record, std::string& why);

}  // namespace quorvane
