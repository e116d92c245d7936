/*
 * Writes an opacity for each point: the opacity parameter, times a random factor per strand, times
 * a ramp along the strand. runRenderData checks whether an incremental run is possible, asks about
 * memory, copies the input strands and fills the channel through colorStrands. An incremental run
 * starts from the previous output's channel and recomputes the listed strands, and it returns
 * false when it cannot go ahead. RenderDataOp supplies the parameters and the channel name that
 * the graph sees.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include "color_node_support.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace color_ops {
namespace {

// Mixed into the seed so that these draws differ from those another operator makes from the same
// strand ids and seed.
constexpr uint64_t kOpacitySalt = 0xbac17;

bool runRenderData(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
                   IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "RenderData");
    const std::shared_ptr<const ScalpMesh> scalp = evaluationScalp(context);
    ScalarField opacity(params, "opacity", scalp.get(), nullptr);
    opacity.prepare(*strands);
    // Decides where the opacity enters the product: once per strand, or at each point when it
    // varies along the strand.
    const bool perPoint = opacity.variesAlongStrand();
    const Ramp profile = params.getRamp("opacityProfile", Ramp::constant(1.0f));
    const float random = params.getFloat("opacityRandom", 0.0);
    const uint64_t seed = static_cast<uint64_t>(params.getInt("seed", 0));

    const StrandChanges* listed = nullptr;
    std::shared_ptr<const StrandSet> previous;
    if (incremental) {
        listed = incremental->changesOf(0);
        previous = reusableOutput(incremental->previous, *strands);
        // Tested before the memory request and the copy, so a refused incremental run costs
        // little. A non-uniform opacity always leads to a refusal.
        if (!changes || !listed || !previous || !opacity.isUniform()) return false;
        if (listed->strands.empty()) {
            out = NodeValue{previous};
            *changes = *listed;
            return true;
        }
    }

    // The opacity channel it writes is a point array of its own.
    const std::string refusal = stepMemoryRefusal(
        "RenderData: an opacity channel of " + std::to_string(strands->pointCount()) + " points",
        heapBlockBytes(uint64_t(strands->pointCount()) * sizeof(float)));
    // Thrown before the copy and the new channel are made. The count is widened to 64 bits before
    // multiplying: a million points at 4 bytes each ask for 4,000,000 bytes plus whatever
    // heapBlockBytes adds.
    if (!refusal.empty()) throw GraphError(refusal);
    auto result = std::make_shared<StrandSet>(*strands);
    std::vector<float>* written = nullptr;
    if (incremental) {
        written = result->copyPointChannelFrom("opacity", *previous);
        // The channel is indexed by point, so a previous one of another length cannot be reused.
        if (!written || written->size() != result->pointCount()) return false;
    } else {
        written = &result->addPointChannel("opacity", 1.0f);
    }
    float* values = written->data();
    const ProfileTable table(profile, result->uniformPointCount());
    const std::vector<uint64_t>& ids = result->ids();
    const StrandSet& set = *result;
    const auto strand = [&](std::size_t i) {
        // Stays 1 when opacity varies along the strand. The loop does the reverse with p, so the
        // opacity is multiplied in exactly once.
        float d = perPoint ? 1.0f : clamp01(opacity.at(set, i));
        // Randomness only lowers the opacity: with random 0.4 and a draw of 0.5 the factor is 0.8,
        // so 0.9 becomes 0.72.
        if (random > 0.0f) d *= 1.0f - unitFromHash(hash64(combineKey(ids[i], seed ^ kOpacitySalt))) * random;
        const std::size_t n = set.strandPointCount(i);
        const std::size_t a = set.strandBegin(i);
        for (std::size_t j = 0; j < n; ++j) {
            const float p = perPoint ? clamp01(opacity.atPoint(set, i, j)) : 1.0f;
            // Continuing with 0.72, a profile value of 0.5 at this point gives 0.36. The clamp
            // matters when the ramp goes outside 0 to 1.
            values[a + j] = clamp01(p * d * table.at(j, n));
        }
    };
    // Listed strands are always recomputed: a mapped opacity may read a
    // root, colour set or channel that moved with the strand.
    colorStrands(set, incremental ? listed : nullptr, changes, strand);
    out = NodeValue{std::shared_ptr<const StrandSet>(result)};
    return true;
}

// Ties runRenderData to the graph. The channel named in channelWrites must remain the one that
// function fills.
class RenderDataOp final : public ColorNode<runRenderData> {
public:
    std::string typeName() const override { return "RenderData"; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    std::vector<ChannelWrite> channelWrites() const override { return {ChannelWrite{"opacity", "", false}}; }

    // With these defaults each factor is 1, so an untouched node writes full opacity at every
    // point.
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("opacity", ParamValue{1.0}, "How opaque each strand is, 0-1 (mappable), times opacityProfile",
                      "fraction")
                .range(0, 1)
                .inGroup("Opacity"),
            ParamSpec("opacityProfile", ParamValue{Ramp::constant(1.0f)},
                      "Opacity along the strand, root to tip, times opacity")
                .inGroup("Opacity"),
            ParamSpec("opacityRandom", ParamValue{0.0}, "Each strand up to this share less opaque, at random",
                      "fraction")
                .range(0, 1)
                .inGroup("Opacity"),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
        };
    }
};

}  // namespace
}  // namespace color_ops

// Registers under the same name that typeName() returns, with a factory that makes a new node per
// call.
void registerRenderDataOperator(OperatorRegistry& registry) {
    registry.add("RenderData",
                 OperatorInfo{"color", "Render controls per strand for the shader: opacity along the strands.",
                              "opacity shader", "", false},
                 [] { return std::make_unique<color_ops::RenderDataOp>(); });
}

}  // namespace quorvane
