#pragma once

// The entry points through which operators run their look stage on the
// calling thread's CPU look engine, writing straight into their output, and
// the patch that writes re-evaluated strands back into a previous output.

#include <quorvane/look_params.h>
#include <quorvane/look_stage.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class ParamSet;
class ScalpMesh;
class StrandSet;

namespace gpu {

// A new set with the stage applied; the input itself when it is null or empty.
std::shared_ptr<const StrandSet> runStageOnCopy(StageKind kind, const ParamSet& params,
                                                const std::shared_ptr<const StrandSet>& strands, const ScalpMesh* scalp,
                                                StageInputs inputs);
std::shared_ptr<const StrandSet> runStageOnCopyWith(StageKind kind, const StageParamReader& reader,
                                                    const std::shared_ptr<const StrandSet>& strands,
                                                    const ScalpMesh* scalp, StageInputs inputs);
// The output must have the input's strand and point layout (a copy serves).
void runStageInPlace(StageKind kind, const ParamSet& params, const std::shared_ptr<const StrandSet>& strands,
                     const ScalpMesh* scalp, StrandSet& output, StageInputs inputs);
void runStageOnCpu(StageKind kind, const StageParamReader& reader, const std::shared_ptr<const StrandSet>& strands,
                   const ScalpMesh* scalp, StrandSet& output, StageInputs inputs);
// Only the listed strands of the output change.
void runStageOnSelection(StageKind kind, const ParamSet& params, const std::shared_ptr<const StrandSet>& strands,
                         const std::vector<uint32_t>& strandList, const ScalpMesh* scalp, StrandSet& output,
                         StageInputs inputs);
void runStageOnSelectionWith(StageKind kind, const StageParamReader& reader,
                             const std::shared_ptr<const StrandSet>& strands, const std::vector<uint32_t>& strandList,
                             const ScalpMesh* scalp, StrandSet& output, StageInputs inputs);

}  // namespace gpu

// Strand i of changed replaces strand indices[i] of target (same point
// counts, else std::invalid_argument and nothing written). Channels are
// copied only when their values change bit for bit, so that shared channel
// arrays stay shared.
void writeStrandsAt(StrandSet& target, const StrandSet& changed, const std::vector<uint32_t>& indices);

}  // namespace quorvane
