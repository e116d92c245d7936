#pragma once

// What the flow, tangle and wet nodes decided on their last run, for the GPU
// preview that plans the same stages from the same params.

#include <quorvane/tangle_state.h>

#include <memory>
#include <optional>

namespace quorvane {

struct FlowField;
class Operator;
class ScalpMesh;
class StrandSet;

// The field and the scalp a Flow node laid `strands` with. The field is null
// when the run had no arrows; the scalp is kept alive with the answer.
struct FlowSource {
    std::shared_ptr<const FlowField> field;
    std::shared_ptr<const ScalpMesh> scalp;
};

// Nothing unless op is a Flow node whose last output is still alive and is
// `strands` (or the same strands with the preview marks removed).
std::optional<FlowSource> flowSourceOf(const Operator& op, const std::shared_ptr<const StrandSet>& strands);

// The partners a Tangle node paired `strands` with on its last run.
std::shared_ptr<const TangleState> tangleStateFor(const Operator& op, const std::shared_ptr<const StrandSet>& strands);

}  // namespace quorvane
