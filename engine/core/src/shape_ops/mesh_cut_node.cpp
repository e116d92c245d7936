// MeshCut: cuts strands where they first cross a mesh, an obstacle
// ("outside") or a haircut's hull ("inside"), keeping each strand's point
// count. The cut itself is the look engine's meshCut stage.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include "stage_node.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

using shape_ops::curvesPort;

// Neither parameter is read here: params() goes whole to the stage, which applies keep and offset.
// run() either passes the strands through, hands back the previous output, cuts every strand, or
// cuts only the changed ones. It stores nothing between calls, and earlier results reach it only
// through IncrementalInputs.
class MeshCutOp final : public SingleRunOperator {
public:
    std::string typeName() const override { return "MeshCut"; }
    std::vector<PortSpec> inputs() const override {
        return {curvesPort("strands"), PortSpec{"mesh", PortType::Mesh, true, ValueKind::Any}};
    }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec keep("keep", ParamValue{std::string("outside")},
                       "outside: the mesh is an obstacle, strands are cut where they first go into it; inside: the "
                       "mesh is a hull (a haircut's shape), strands are cut where they first come out of it. A "
                       "strand rooted on the side cut away is cut to nothing (with nothing on the mesh input the "
                       "strands pass through)");
        keep.choices = {"outside", "inside"};
        return {
            keep,
            ParamSpec("offset", ParamValue{0.0}, "Cut this much shorter than the crossing, along the strand", "length")
                .minimum(0)
                .softRange(0, 1),
        };
    }

private:
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "MeshCut");
        // The mesh port is optional, so the vector may hold one value or an empty second one; both
        // end up as a null mesh.
        const std::shared_ptr<const ScalpMesh> mesh = inputs.size() >= 2 ? scalpFromValue(&inputs[1]) : nullptr;
        if (!mesh || mesh->triangles.empty() || strands->strandCount() == 0) {
            // An incremental call never takes the pass-through path. It declines by returning
            // false, leaving out and changes untouched.
            if (incremental) return false;
            // Only a missing mesh is noted. A mesh without triangles, or a set without strands,
            // passes through silently.
            if (!mesh) context.note("no mesh: connect a mesh (a ColliderMesh) to cut by; the strands pass through");
            out = NodeValue{strands};
            return true;
        }
        std::shared_ptr<const StrandSet> previous;
        const StrandChanges* record = nullptr;
        if (incremental) {
            record = incremental->changesOf(0);
            // Without a change record for the strands, previous stays null and the check below
            // declines.
            if (record) previous = reusableOutput(incremental->previous, *strands);
            // The mesh must be the one the previous output was cut by.
            if (!previous || !changes || !incremental->unchanged(1)) return false;
            // No strand changed and the mesh is the same, so the previous output still holds and
            // is shared, not copied.
            if (record->strands.empty()) {
                *changes = *record;
                out = NodeValue{previous};
                return true;
            }
        }
        // Built only after the early returns, so no mesh data is prepared for a call that declines
        // or reuses its output.
        gpu::StageInputs stageInputs;
        stageInputs.meshCut = gpu::meshCutInputs(mesh.get());
        if (!incremental) {
            out = NodeValue{
                gpu::runStageOnCopy(gpu::StageKind::MeshCut, params(), strands, nullptr, std::move(stageInputs))};
            return true;
        }
        // The copy starts from the new input, takes over the previous positions, and then has the
        // recorded strands cut again from the uncut input. Adopting must come first, or it could
        // overwrite the fresh cuts. With a record of {0}, only strand 0 goes through the stage.
        auto copy = std::make_shared<StrandSet>(*strands);
        adoptPreviousPositions(*copy, previous, *incremental);
        // The previous output is not needed past this point, so this reference to it is dropped
        // before the stage runs.
        previous.reset();
        gpu::runStageOnSelection(gpu::StageKind::MeshCut, params(), strands, record->strands, nullptr, *copy,
                                 std::move(stageInputs));
        *changes = *record;
        out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
        return true;
    }
};

}  // namespace

void registerMeshCutOperator(OperatorRegistry& registry) {
    registry.add("MeshCut",
                 OperatorInfo{"collide", "Cuts strands where they cross a mesh: an obstacle, or a haircut's hull.",
                              "cut hull obstacle trim", "", false},
                 [] { return std::make_unique<MeshCutOp>(); });
}

}  // namespace quorvane
