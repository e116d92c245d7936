#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <stdexcept>

namespace quorvane {
namespace gpu {

namespace {

StageParamReader operatorReader(const ParamSet& params) { return StageParamReader(params, std::string()); }

// The engine writes results by point index into the output while it reads
// the input in place: one array for both would be read after being written.
void requireSeparate(const std::shared_ptr<const StrandSet>& strands, const StrandSet& output) {
    if (strands.get() == &output)
        throw std::invalid_argument("stage run: the output set is the input set; run it on a copy");
    if (output.strandCount() != strands->strandCount() || output.pointCount() != strands->pointCount())
        throw std::invalid_argument("stage run: the output set has another strand or point layout than the input");
}

}  // namespace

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
    LookEngine& engine = *threadCpuLookEngine();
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
    LookEngine& engine = *threadCpuLookEngine();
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
