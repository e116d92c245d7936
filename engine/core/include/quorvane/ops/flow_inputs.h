#pragma once

// The Flow stage's host inputs built from the session's flow field: the
// per-strand root records, the field packed as tables for the GPU, and the
// field itself answering the CPU kernel's direction queries.

#include <quorvane/look/look_stage.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

struct FlowField;
class ScalpMesh;
class StrandSet;

namespace gpu {

// For every strand, or the listed ones in list order (grain 1024). The field
// may be null (no arrows); the scalp may be null (no root records).
std::shared_ptr<const FlowInputs> flowInputs(const StrandSet& strands, const ScalpMesh* scalp,
                                             std::shared_ptr<const FlowField> field,
                                             const std::vector<uint32_t>* strandList = nullptr);

}  // namespace gpu
}  // namespace quorvane
