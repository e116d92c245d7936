// SelfCollide: pushes strands apart where the hair grid finds them packed
// tighter than hair can pack, so layers rest on one another. The grid and
// the push are the look engine's selfCollide stage; the node keeps the scalp
// grid between evaluations.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include "stage_node.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Has the same evaluate and register shape as the other nodes, but carries state: cache_ is handed
// to each grid run and lives as long as the node does.
class SelfCollideOp final : public Operator {
public:
    std::string typeName() const override { return "SelfCollide"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::string role() const override { return "shape"; }
    // The scalp is no wired port: it comes from the session under this name, the one
    // shape_ops::sharedScalp looks up.
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    // The default profile is 0 at the root, reaches 1 at 15% of the length and stays there to the
    // tip, so hair is held where it grows and pushed fully over the rest. packing stops at 0.01,
    // which keeps a share of zero out of the range.
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("strength", ParamValue{1.0},
                      "How far overpacked hair is pushed apart, 0-1 (mappable): 1 spreads it to the packing, 0 "
                      "leaves the strands as they came",
                      "fraction")
                .range(0, 1),
            ParamSpec("packing", ParamValue{0.3},
                      "The share of space hair may fill, 0-1: where it is packed tighter it is pushed apart. Lower "
                      "gives more volume (real hair packs to about 0.2 to 0.5)",
                      "fraction")
                .range(0.01, 1),
            ParamSpec("profile", ParamValue{Ramp{{{0.0f, 0.0f}, {0.15f, 1.0f}, {1.0f, 1.0f}}, false}},
                      "Push along the length, root to tip"),
        };
    }

    // Decides first whether any push is possible, and only then starts the grid run.
    // requireStrands comes before everything else, so the strands pointer can be dereferenced
    // below.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "SelfCollide");
        // Null when the session supplies no scalp; the strength field and the grid run are both
        // given that null.
        const std::shared_ptr<const ScalpMesh> scalp = shape_ops::sharedScalp(context);
        ScalarField strength(params(), "strength", scalp.get(), nullptr);
        // The field is prepared on these strands before its bound is read in the test below.
        strength.prepare(*strands);
        // A plain strength of 0 returns the input pointer and leaves cache_ untouched. A mapped
        // strength always goes on to the run, whatever its bound. Writing the test as !(bound > 0)
        // also sends a NaN bound down the early way out.
        if (strands->strandCount() == 0 || (!strength.isMapped() && !(strength.upperBound() > 0.0f)))
            return NodeValue{strands};
        return NodeValue{splatHairGrid(static_cast<int32_t>(gpu::StageKind::SelfCollide), "SelfCollide", params(),
                                       context, strands, scalp, cache_)};
    }

private:
    // The scalp grid, rebuilt only for another scalp or other layout settings.
    ScalpBandCache cache_;
};

}  // namespace

// The category here is "collide", not the "shape" that role() returns; the two are separate
// values.
void registerSelfCollideOperator(OperatorRegistry& registry) {
    registry.add("SelfCollide",
                 OperatorInfo{"collide",
                              "Hair no longer passes through itself: where it is packed tighter than it can be, it is "
                              "pushed apart, so layers rest on one another.",
                              "self collision layers packed intersect", "", false},
                 [] { return std::make_unique<SelfCollideOp>(); });
}

}  // namespace quorvane
