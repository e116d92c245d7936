#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/graph_error.h>

#include <stdexcept>
#include <string>

namespace quorvane {
namespace gpu {

namespace {

// The run's records and small tables beside its arrays.
constexpr uint64_t kRunTables = uint64_t(2) << 20;

StageParamReader operatorReader(const ParamSet& params) { return StageParamReader(params, std::string()); }

// The engine writes results by point index into the output while it reads
// the input in place: one array for both would be read after being written.
void requireSeparate(const std::shared_ptr<const StrandSet>& strands, const StrandSet& output) {
    if (strands.get() == &output)
        throw std::invalid_argument("stage run: the output set is the input set; run it on a copy");
    if (output.strandCount() != strands->strandCount() || output.pointCount() != strands->pointCount())
        throw std::invalid_argument("stage run: the output set has another strand or point layout than the input");
}

// Before the run takes its output: a binding the run's upload would refuse
// is refused now, and what the run takes at its peak is measured against
// what the process can still take: the array it writes, where it is the
// input's until then and so made afresh, the results of the plan's stages
// before its last, which the next reads, and the point-to-strand table and
// strand words the engine lays out for a run over strands of unlike
// lengths or with mapped values. Past that the system's memory killer
// would end the process instead of the run being refused.
void refuseBeforeTheOutput(StageKind kind, const StagePlan& plan, const LookEngine& engine,
                           const std::shared_ptr<const StrandSet>& strands, uint64_t runStrands, bool listed,
                           const StrandSet& output) {
    refuseBindingsPastLimit(engine, kind, plan, runStrands);
    const bool widths = kind == StageKind::Width;
    const bool fresh = widths ? output.widths().data() == strands->widths().data()
                              : output.positions().data() == strands->positions().data();
    const uint64_t points = output.pointCount();
    uint64_t bytes = fresh ? heapBlockBytes(sizeProduct(points, widths ? sizeof(float) : sizeof(Vec3f))) : 0;
    std::size_t lastNonWidth = plan.stages.size();
    for (std::size_t s = 0; s < plan.stages.size(); ++s)
        if (plan.stages[s].kind != StageKind::Width) lastNonWidth = s;
    // The engine takes turns with three arrays for the results between stages.
    constexpr uint64_t kBetweenResults = 3;
    uint64_t between = 0;
    for (std::size_t s = 0; s < lastNonWidth && between < kBetweenResults; ++s)
        if (plan.stages[s].kind != StageKind::Width) ++between;
    bytes = sizeSum(bytes, sizeProduct(between, heapBlockBytes(sizeProduct(points, sizeof(Vec3f)))));
    if (listed || strands->uniformPointCount() == 0)
        bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(points, sizeof(uint32_t))));
    bool programs = false;
    for (const StageMappedValues& stage : plan.mappedValues)
        for (const MappedValues& slot : stage.slots) programs = programs || slot.program != nullptr;
    if (programs) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(runStrands, sizeof(uint32_t))));
    // The engine's rows of the stages' records, where it must make them
    // larger than those it keeps: the new beside the old until they are
    // laid, made to size where it keeps none. An engine off the host lays
    // them in a host array first.
    const uint64_t rows = LookEngine::stageRowsBytes(plan, strands->strandCount());
    const uint64_t keptRows = engine.hostBufferBytes(kStageRowsBuffer);
    if (engine.runsOnHost())
        bytes = sizeSum(bytes, engine.reserveTakeBytes(keptRows, rows));
    else if (rows > keptRows)
        bytes = sizeSum(bytes, heapBlockBytes(rows + rows / 8));
    if (bytes == 0) return;
    bytes = sizeSum(bytes, kRunTables);
    const std::string refusal =
        stepMemoryRefusal(std::string(stageKindName(kind)) + (widths ? ": a result's widths of " : ": a result of ") +
                              std::to_string(points) + " points (" + std::to_string(output.strandCount()) + " strands)",
                          bytes);
    if (!refusal.empty()) throw GraphError(refusal);
}

}  // namespace

uint64_t stageRunOnCopyBytes(const StrandSet& strands) {
    const uint64_t points = strands.pointCount();
    uint64_t bytes = heapBlockBytes(sizeProduct(points, sizeof(Vec3f)));
    if (strands.uniformPointCount() == 0) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(points, sizeof(uint32_t))));
    return sizeSum(bytes, kRunTables);
}

std::shared_ptr<const StrandSet> runStageOnCopy(StageKind kind, const ParamSet& params,
                                                const std::shared_ptr<const StrandSet>& strands, const ScalpMesh* scalp,
                                                StageInputs inputs) {
    return runStageOnCopyWith(kind, operatorReader(params), strands, scalp, std::move(inputs));
}

std::shared_ptr<const StrandSet> runStageOnCopyWith(StageKind kind, const StageParamReader& reader,
                                                    const std::shared_ptr<const StrandSet>& strands,
                                                    const ScalpMesh* scalp, StageInputs inputs) {
    if (!strands || strands->strandCount() == 0) return strands;
    auto out = std::make_shared<StrandSet>(*strands);
    runStageOnCpu(kind, reader, strands, scalp, *out, std::move(inputs));
    return out;
}

void runStageInPlace(StageKind kind, const ParamSet& params, const std::shared_ptr<const StrandSet>& strands,
                     const ScalpMesh* scalp, StrandSet& output, StageInputs inputs) {
    runStageOnCpu(kind, operatorReader(params), strands, scalp, output, std::move(inputs));
}

void runStageOnCpu(StageKind kind, const StageParamReader& reader, const std::shared_ptr<const StrandSet>& strands,
                   const ScalpMesh* scalp, StrandSet& output, StageInputs inputs) {
    if (!strands || strands->strandCount() == 0) return;
    requireSeparate(strands, output);
    const StagePlan plan = planStage(kind, reader, strands, scalp, std::move(inputs), nullptr);
    // What the engine keeps from a run before is counted by the ask and
    // reused by the run: it stays between the two.
    const ThreadCpuLookEngineUse use;
    LookEngine& engine = *threadCpuLookEngine();
    refuseBeforeTheOutput(kind, plan, engine, strands, strands->strandCount(), false, output);
    engine.uploadStrands(strands, scalp, nullptr);
    LookOutputs outputs;
    outputs.inPlace = true;
    if (kind == StageKind::Width) {
        // The Width kernel writes every point's width; the input's are read
        // from the input set.
        outputs.widths = output.widthsForOverwrite().data();
    } else {
        outputs.points = reinterpret_cast<float*>(output.positionsForOverwrite().data());
    }
    runPlan(engine, kind, plan, outputs);
}

void runStageOnSelection(StageKind kind, const ParamSet& params, const std::shared_ptr<const StrandSet>& strands,
                         const std::vector<uint32_t>& strandList, const ScalpMesh* scalp, StrandSet& output,
                         StageInputs inputs) {
    runStageOnSelectionWith(kind, operatorReader(params), strands, strandList, scalp, output, std::move(inputs));
}

void runStageOnSelectionWith(StageKind kind, const StageParamReader& reader,
                             const std::shared_ptr<const StrandSet>& strands, const std::vector<uint32_t>& strandList,
                             const ScalpMesh* scalp, StrandSet& output, StageInputs inputs) {
    if (!strands || strandList.empty()) return;
    requireSeparate(strands, output);
    const StagePlan plan = planStage(kind, reader, strands, scalp, std::move(inputs), &strandList);
    const ThreadCpuLookEngineUse use;
    LookEngine& engine = *threadCpuLookEngine();
    refuseBeforeTheOutput(kind, plan, engine, strands, strandList.size(), true, output);
    engine.setStrandsView(strands, scalp, std::make_shared<const std::vector<uint32_t>>(strandList));
    LookOutputs outputs;
    outputs.inPlace = true;
    if (kind == StageKind::Width) {
        std::vector<float>& widths = output.mutableWidths();
        widths.resize(output.pointCount(), 1.0f);
        outputs.widths = widths.data();
    } else {
        output.invalidateCaches();
        outputs.points = reinterpret_cast<float*>(output.mutablePositions().data());
    }
    runPlan(engine, kind, plan, outputs);
}

}  // namespace gpu
}  // namespace quorvane
