#pragma once

// The run shared by shape nodes whose per-strand math is one look stage:
// a full run over a copy, or, incrementally, the changed strands written
// into a set that holds the previous output's positions.

#include <quorvane/graph/eval_context.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace shape_ops {

inline PortSpec curvesPort(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }

inline std::shared_ptr<const ScalpMesh> sharedScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// fields: the node's mapped params; any that is not uniform declines the
// incremental run (a value of the whole set changes every strand's).
inline bool runStageNode(gpu::StageKind kind, const std::string& type, const ParamSet& params,
                         const EvalContext& context, const std::vector<NodeValue>& inputs,
                         const std::vector<const char*>& fields, IncrementalInputs* incremental, NodeValue& out,
                         StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, type);
    const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
    bool uniform = true;
    for (const char* name : fields) {
        ScalarField field(params, name, scalp.get(), nullptr);
        field.prepare(*strands);
        uniform = uniform && field.isUniform();
    }
    if (!incremental) {
        out = NodeValue{gpu::runStageOnCopy(kind, params, strands, scalp.get(), gpu::StageInputs{})};
        return true;
    }
    const StrandChanges* record = incremental->changesOf(0);
    if (!changes || !record || !uniform) return false;
    const std::shared_ptr<const StrandSet> previous = reusableOutput(incremental->previous, *strands);
    if (!previous) return false;
    *changes = *record;
    if (record->strands.empty()) {
        out = NodeValue{previous};
        return true;
    }
    auto copy = std::make_shared<StrandSet>(*strands);
    adoptPreviousPositions(*copy, previous, *incremental);
    gpu::runStageOnSelection(kind, params, strands, record->strands, scalp.get(), *copy, gpu::StageInputs{});
    out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
    return true;
}

}  // namespace shape_ops
}  // namespace quorvane
