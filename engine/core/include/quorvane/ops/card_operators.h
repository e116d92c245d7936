#pragma once

// What the flow, tangle and wet nodes decided on their last run, for the GPU
// preview that plans the same stages from the same params.

#include <quorvane/ops/clump_cache.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/look/tangle_state.h>

#include <cstdint>

#include <memory>
#include <optional>
#include <vector>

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

// What a Wet node's levels decided, biggest clumps first: each level Clump
// node's params as it ran and the clumps it made.
struct WetState {
    float wetness = 0.0f;
    std::vector<ParamSet> levelParams;
    std::vector<ClumpAssignment> levelClumps;
};

// True, with state set, when op is a Wet node whose last output is that very
// strands object and every level kept its clumps.
bool wetStateOf(const Operator& op, const std::shared_ptr<const StrandSet>& strands,
                std::shared_ptr<const WetState>& state);

// A wet level's clump profile: no pull up to c = (0.9 - 0.6 w) 2^(-level/2)
// along the strand, easing in to 1.6 c, then harder toward the tip.
Ramp wetLevelProfile(float wetness, int32_t level);
// The level's clump seed, a non-negative integer.
int64_t wetLevelSeed(int64_t seed, int32_t level);

}  // namespace quorvane
