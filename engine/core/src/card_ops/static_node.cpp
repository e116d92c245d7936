// Static: charged hair repels itself. The strands are splatted into the hair
// grid over the scalp, a charge potential is solved there and the points are
// pushed along its field; the node decides whether anything can move and
// keeps the scalp band between evaluations.

#include "static_node.h"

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

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Has no incremental path of its own: an evaluation covers the whole set, and the scalp band is
// what stays behind for the next one.
class StaticOp final : public Operator {
public:
    std::string typeName() const override { return "Static"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"strands", PortType::Strands, false}}; }
    std::string role() const override { return "look"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        // The default profile goes from 0 at the root to 1 at the tip, so the root carries no
        // charge and the tip carries it in full.
        Ramp profile;
        profile.keys = {{0.0f, 0.0f}, {1.0f, 1.0f}};
        return {
            ParamSpec("strength", ParamValue{0.5},
                      "How charged the hair is (mappable): strands spread apart, the outer layer puffs out and the "
                      "tips lift away; 0 leaves the strands as they came",
                      "fraction")
                .minimum(0)
                .softRange(0, 1),
            ParamSpec("randomness", ParamValue{0.5},
                      "How much the charge varies between strands, 0-1: some strands fly farther", "fraction")
                .range(0, 1),
            ParamSpec("profile", ParamValue{profile}, "Charge along the length, root to tip (dry ends carry most)"),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> in = requireStrands(inputs, 0, "Static");
        const ExternalInputs::Entry* entry = context.external("scalp");
        // Stays null when the scene has no scalp; the pointer is then passed on as it is.
        const std::shared_ptr<const ScalpMesh> scalp = entry ? scalpFromValue(&entry->value) : nullptr;
        ScalarField strength(params(), "strength", scalp.get(), nullptr);
        strength.prepare(*in);
        // Hands back the input object itself when nothing can move. An unmapped strength of 0
        // stops here, while 0.5 goes on. A mapped strength goes on whatever its bound, since its
        // values come from the map. Written as a negated "greater than", the test also stops on a
        // bound that is not a number.
        if (in->strandCount() == 0 || !(strength.isMapped() || strength.upperBound() > 0.0f)) return NodeValue{in};
        return NodeValue{splatHairGrid(static_cast<int32_t>(gpu::StageKind::Static), "Static", params(), context, in,
                                       scalp, cache_)};
    }

    // Returns a copy made under the lock, so a caller on another thread never reads the cache
    // while it is being replaced. The cache is mutable because this const method has to lock its
    // mutex.
    gpu::ScalpBand band() const {
        std::lock_guard<std::mutex> lock(cache_.mutex);
        return cache_.band;
    }

private:
    // The band is keyed by the scalp object it holds, so it never outlives it.
    mutable ScalpBandCache cache_;
};

}  // namespace

// StaticOp is local to this source, so code elsewhere reaches the band through this function. An
// operator of another type gives null, which callers must expect.
gpu::ScalpBand staticScalpBandOf(const Operator& op) {
    const auto* node = dynamic_cast<const StaticOp*>(&op);
    return node ? node->band() : nullptr;
}

// The factory makes a new node per call, so each one has its own band and its own mutex.
void registerStaticOperator(OperatorRegistry& registry) {
    registry.add("Static",
                 OperatorInfo{"look",
                              "Hair charged with static repels itself, like dry winter hair: strands spread, the "
                              "outer layer puffs out, tips lift and locks fray.",
                              "charged puff repel", "", false},
                 [] { return std::make_unique<StaticOp>(); });
}

}  // namespace quorvane
