#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/look/look_stage.h"

namespace quorvane {

struct GraphDocument;
class Graph;
class ScalpMesh;
class StrandSet;
struct LookChain;

namespace gpu {

// The mapped params of a chain's stages, with the strand sets they were
// read from (the chain's strand key) and the read's number (0: never read).
struct LookFields {
    std::vector<StageMappedValues> stages;
    std::vector<std::shared_ptr<const StrandSet>> sources;
    uint64_t stamp = 0;
};

}  // namespace gpu

// Reads the mapped params of every stage (slots 0 and 1 by kind, slot 2
// "affect") into out, stamped with a new read number; false with the reason,
// out untouched.
bool readLookFields(const GraphDocument& doc, const LookChain& chain, const ScalpMesh* scalp, gpu::LookFields& out,
                    std::string& why);

// The fields were read for this chain from the very strand sets it reads now.
bool fieldsFitChain(const Graph& graph, const LookChain& chain, const gpu::LookFields& fields);

}  // namespace quorvane
