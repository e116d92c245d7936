#pragma once

// The entry points through which operators run their look stage on the
// calling thread's CPU look engine, writing straight into their output, and
// the patch that writes re-evaluated strands back into a previous output.

#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

class ParamSet;
class ScalpMesh;
class StrandSet;
struct EvalContext;

// A Static or SelfCollide node's last scalp band, under its own lock.
struct ScalpBandCache {
    std::mutex mutex;
    std::shared_ptr<const ScalpMesh> scalp;
    double cell = 0.0;
    double margin = 0.0;
    gpu::ScalpBand band;
};

// The scalp's signed distance and normal at the grid cells near it; empty
// when none can be laid. box: minimum x, y, z, then maximum x, y, z.
gpu::ScalpBand buildScalpBand(const ScalpMesh& scalp, double cell, double marginCells,
                              const std::optional<std::array<float, 6>>& box = std::nullopt);
gpu::ScalpBand cachedScalpBand(ScalpBandCache& cache, const std::shared_ptr<const ScalpMesh>& scalp, double cell,
                               double marginCells);
// The grid layout and scalp band a Static or SelfCollide stage over the
// strands reads. NoLayout (message set) when no grid can be laid, NoBand
// (message set, naming which) when the scalp band cannot be laid at the
// grid's cell or the strands reach too far for it.
enum class HairGridBuild { Built, NoLayout, NoBand };
HairGridBuild buildHairGridInputs(const std::string& nodeType, const std::shared_ptr<const StrandSet>& strands,
                                  const std::shared_ptr<const ScalpMesh>& scalp, ScalpBandCache& cache, double unit,
                                  std::shared_ptr<const gpu::HairGridInputs>& out, std::string& message);
// Lays the node's hair grid and runs its stage; the input itself when the
// grid cannot be laid or the run moved nothing. overflow, when given, gets
// the grid's count of what did not fit (the node notes part of the hair
// went untreated).
std::shared_ptr<const StrandSet> splatHairGrid(int32_t kind, const std::string& nodeType, const ParamSet& params,
                                               const EvalContext& context,
                                               const std::shared_ptr<const StrandSet>& strands,
                                               const std::shared_ptr<const ScalpMesh>& scalp, ScalpBandCache& cache,
                                               uint32_t* overflow = nullptr);

namespace gpu {

// What one stage run on a fresh copy of `strands` takes at its peak (the
// array it writes, the point-to-strand table of strands of unlike lengths,
// the run's tables): for a node that asks once for what it makes before the
// run together with the run, before it takes any of it.
uint64_t stageRunOnCopyBytes(const StrandSet& strands);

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
