// Flyaway: a stable random fraction of the strands strays from the groomed
// flow past a point along the length, and is marked in the "flyaway"
// channel. The bending is the look engine's flyaway stage, which picks its
// strays with the same draw as the channel.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/ops/last_input_memo.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/random.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

// The stray draw; the flyaway stage's per-strand row holds the same value.
float strayDraw(uint64_t id, int64_t seed) {
    // Depends on the strand's id and the seed only, not on its index or points, so reordering or
    // bending strands leaves the choice alone. If this and the stage's row drift apart, marks and
    // bent strands no longer agree.
    return unitFromHash(hashCombine(id, static_cast<uint64_t>(seed) ^ 0xf1a7ull));
}

// Full and incremental evaluation share one run(); the incremental pointer tells them apart, and
// memo_ links one run to the next.
class FlyawayOp final : public SingleRunOperator {
public:
    std::string typeName() const override { return "Flyaway"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"strands", PortType::Strands, false}}; }
    std::string role() const override { return "look"; }
    int32_t version() const override { return 2; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    // The last value is the extends flag: marks already in the channel are kept and added to, not
    // replaced.
    std::vector<ChannelWrite> channelWrites() const override { return {ChannelWrite{"flyaway", "", true}}; }

    // fraction records its default of 0.03 from before version 2, so a version-1 node without a
    // stored value keeps its look. start ends at 0.99, which leaves some length beyond it for the
    // stray to bend.
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("fraction", ParamValue{0.01}, "Fraction of strands that stray (mappable)", "fraction")
                .softRange(0, 1)
                .changedSince(2, ParamValue{0.03}),
            ParamSpec("stray", ParamValue{0.75},
                      "How far strays wander from the flow at the tip, scene units (mappable)", "length")
                .softRange(0, 3),
            ParamSpec("frequency", ParamValue{1.5}, "Arcs per strand length").softRange(0, 5),
            ParamSpec("start", ParamValue{0.25}, "Where along the length strays leave the flow, 0 root to 1 tip")
                .range(0, 0.99),
            ParamSpec("standOut", ParamValue{0.5}, "How much strays stand out along their root direction, 0-1",
                      "fraction")
                .range(0, 1),
            ParamSpec("lengthen", ParamValue{0.15}, "Extra length of strays, a fraction of their length (up to)")
                .minimum(0)
                .softRange(0, 1),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
        };
    }

    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        // Lets the next incremental run accept the replacement as its previous output.
        memo_.retarget(oldOutput, replacement);
    }

private:
    // Returning false declines an incremental run. Each such return comes before value or changes
    // is written and before points are taken from the previous output.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& value, StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> in = requireStrands(inputs, 0, "Flyaway");
        const ExternalInputs::Entry* entry = context.external("scalp");
        const std::shared_ptr<const ScalpMesh> scalp = entry ? scalpFromValue(&entry->value) : nullptr;
        ScalarField fraction(params(), "fraction", scalp.get(), nullptr);
        ScalarField stray(params(), "stray", scalp.get(), nullptr);
        // Both fields are prepared for these strands before isStray reads one and the memo
        // compares them.
        fraction.prepare(*in);
        stray.prepare(*in);
        const std::vector<const ScalarField*> fields = {&fraction, &stray};
        const int64_t seed = params().getInt("seed", 0);

        const StrandChanges* record = nullptr;
        std::shared_ptr<const StrandSet> previous;
        if (incremental) {
            record = incremental->changesOf(0);
            if (!record || !changes) return false;
            previous = reusableOutput(incremental->previous, *in);
            // Marks and points of unlisted strands are carried over, which only holds if the
            // previous output is the remembered one and was made with matching fields.
            if (!previous || !memo_.allowsReuse(previous, fields)) return false;
            // Nothing changed, so the same object is passed on without a copy.
            if (record->strands.empty()) {
                *changes = *record;
                value = NodeValue{previous};
                return true;
            }
        }
        // The comparison is strict: fraction 0 picks nobody even at a draw of 0, and at 0.3 a draw
        // of 0.29 strays while 0.3 does not. One-point strands have no length to bend and are
        // never marked.
        const auto isStray = [&](std::size_t s) {
            return in->strandPointCount(s) >= 2 && fraction.at(*in, s) > strayDraw(in->ids()[s], seed);
        };
        auto out = std::make_shared<StrandSet>(*in);
        const std::vector<float>* incoming = in->strandChannel("flyaway");
        // A channel of another length cannot be indexed by strand, so it counts as absent.
        if (incoming && incoming->size() != in->strandCount()) incoming = nullptr;
        if (record) {
            std::vector<float>* marks = out->copyStrandChannelFrom("flyaway", *previous);
            if (!marks || marks->size() != in->strandCount()) return false;
            // Comes after the last check that can return false, because it may take the points out
            // of the previous output.
            memo_.adoptPositions(*out, previous, *incremental);
            gpu::runStageOnSelection(gpu::StageKind::Flyaway, params(), in, record->strands, scalp.get(), *out,
                                     gpu::StageInputs{});
            // Written for every listed strand, stray or not. One that no longer strays falls back
            // to its incoming mark, or 0, instead of keeping the old 1.
            for (uint32_t s : record->strands) (*marks)[s] = isStray(s) ? 1.0f : (incoming ? (*incoming)[s] : 0.0f);
            *changes = *record;
        } else {
            // incoming points into the input set, so resetting the channel on the copy does not
            // disturb it.
            std::vector<float>& marks = out->addStrandChannel("flyaway", 0.0f);
            if (incoming) marks = *incoming;
            // One byte per strand lets threads write neighbouring entries without touching each
            // other's, which a packed vector of bool would not.
            std::vector<uint8_t> strays(in->strandCount(), 0);
            const auto test = [&](std::size_t s) { strays[s] = isStray(s) ? 1 : 0; };
            if (in->strandCount() > 256)
                parallelRange(0, in->strandCount(), test, 256);
            else
                for (std::size_t s = 0; s < in->strandCount(); ++s) test(s);
            gpu::runStageInPlace(gpu::StageKind::Flyaway, params(), in, scalp.get(), *out, gpu::StageInputs{});
            // Looked up again after the stage has worked on the set, instead of relying on the
            // earlier reference.
            std::vector<float>& q = *out->mutableStrandChannel("flyaway");
            // Only ever raises a mark to 1, so marks from an earlier Flyaway survive.
            for (std::size_t s = 0; s < strays.size(); ++s)
                if (strays[s]) q[s] = 1.0f;
        }
        std::shared_ptr<const StrandSet> result = std::move(out);
        // Done last, so that the memo refers to the finished set together with the fields that
        // shaped it.
        memo_.remember(result, fields);
        value = NodeValue{std::move(result)};
        return true;
    }

    LastInputMemo memo_;
};

}  // namespace

void registerFlyawayOperator(OperatorRegistry& registry) {
    registry.add("Flyaway",
                 OperatorInfo{"look", "Stray hairs leaving the flow. After Clump.", "strays frizz loose", "", false},
                 [] { return std::make_unique<FlyawayOp>(); });
}

}  // namespace quorvane
