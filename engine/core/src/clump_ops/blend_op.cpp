// Blend: moves strands a toward b, two looks of the same strands (dry to wet),
// by a mix that may vary per strand, per point and along the length. The
// points are the look engine's "blend" stage; widths and the look channels
// follow here with the same weights.

#include "look_channels.h"

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/ops/strand_resampling.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Thrown when the strand counts or the ids differ. Differing point counts are not an error, since
// run resamples those.
const char* const kNotSameStrands =
    "Blend: a and b must be the same strands (branch both from one node, e.g. Interpolate; no Scatter, Length cut or "
    "Merge in between)";

// Null without a "scalp" entry. run keeps the shared pointer in a local because the mix field and
// the stage calls take only the raw one.
std::shared_ptr<const ScalpMesh> scalpOf(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// The profile along a strand, tabulated once when every strand of a shares
// one point count.
struct ProfileRecord {
    Ramp ramp;
    // Zero means the strands do not share one point count; the table then stays empty and at
    // evaluates the ramp directly.
    std::size_t n = 0;
    std::vector<float> table;

    // Point 2 of 5 lies at u = 2 / 4 = 0.5. A strand of one point counts as its root, u = 0, which
    // also avoids dividing by zero.
    float at(std::size_t i, std::size_t count) const {
        const float u = count < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(count - 1);
        return count == n && !table.empty() ? table[i] : ramp.evaluate(u);
    }
};

// Compares the key values exactly. A ramp without keys counts as constant, as the loop never
// reaches front().
bool constantRamp(const Ramp& ramp) {
    for (const auto& key : ramp.keys)
        if (key.second != ramp.keys.front().second) return false;
    return true;
}

// run does the work for both entry points. The look stage blends the positions, while this class
// blends widths and look channels with weights from the same mix and profile.
class BlendOp final : public Operator {
public:
    std::string typeName() const override { return "Blend"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"a", PortType::Strands, false, ValueKind::Any},
                PortSpec{"b", PortType::Strands, false, ValueKind::Any}};
    }
    // Only a is declared required, yet run still throws when b is missing.
    bool inputRequired(std::size_t index) const override { return index == 0; }
    std::string role() const override { return "utility"; }
    // Goes with changedSince(2, false) on keepLength: that parameter's default was false before
    // version 2.
    int32_t version() const override { return 2; }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec include("include", ParamValue{std::string("shapeAndLook")},
                          "What moves toward b: the shape (points, widths) and the look (HairColor's color, melanin, "
                          "redness, roughness), or the shape alone; IDs and other channels always stay a's");
        // run tests only for "shape", so a choice added here would blend the look as well unless
        // run is changed too.
        include.choices = {"shapeAndLook", "shape"};
        return {
            ParamSpec("mix", ParamValue{1.0}, "0: a, 1: b (mappable, per point)", "fraction").softRange(0, 1),
            ParamSpec("profile", ParamValue{Ramp::constant(1.0f)}, "Mix along the length, root to tip"),
            ParamSpec("keepLength", ParamValue{true},
                      "Blend each segment's way and length from the root, so a strand midway between a curly look "
                      "and a straight one keeps its length (off: its points blended, which pulls such a strand in)")
                .asAdvanced()
                .changedSince(2, ParamValue{false}),
            include,
            ParamSpec("mixChannel", ParamValue{std::string("blend")},
                      "Per-strand channel receiving the mix, e.g. for the shader (empty: none)")
                .asAdvanced()
                .writesChannel(),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        run(context, inputs, nullptr, out, nullptr);
        return out;
    }

    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        if (!incremental) return false;
        return run(context, inputs, incremental, out, &changes);
    }

private:
    // Returns false to decline. The order matters: the strand check throws in both kinds of run,
    // then the incremental conditions are settled before any output is allocated.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) {
        std::shared_ptr<const StrandSet> a = requireStrands(inputs, 0, "Blend");
        std::shared_ptr<const StrandSet> b = requireStrands(inputs, 1, "Blend");
        // Strands are paired by index, so the ids must agree in order as well as in content.
        if (a->strandCount() != b->strandCount() || a->ids() != b->ids()) throw GraphError(kNotSameStrands);
        bool sameCounts = true;
        for (std::size_t s = 0; s < a->strandCount() && sameCounts; ++s)
            sameCounts = a->strandPointCount(s) == b->strandPointCount(s);
        if (!sameCounts) {
            if (incremental) return false;
            // Each pair takes the larger of its two counts, so 4 and 7 points both become 7. From
            // here on a and b are the resampled sets and point i of one matches point i of the
            // other.
            std::vector<uint64_t> counts(a->strandCount());
            for (std::size_t s = 0; s < counts.size(); ++s)
                counts[s] = std::max(a->strandPointCount(s), b->strandPointCount(s));
            a = resampleStrands(*a, counts, false);
            b = resampleStrands(*b, counts, false);
        }
        const std::shared_ptr<const ScalpMesh> scalp = scalpOf(context);
        ScalarField mix(params(), "mix", scalp.get(), nullptr);
        mix.prepare(*a);
        const bool mixVaries = mix.variesAlongStrand();
        ProfileRecord profile;
        profile.ramp = params().getRamp("profile", Ramp::constant(1.0f));
        profile.n = a->uniformPointCount();
        if (profile.n > 0) {
            profile.table.resize(profile.n);
            // Uses the same position formula as ProfileRecord::at, so a tabulated weight equals a
            // directly evaluated one.
            for (std::size_t j = 0; j < profile.n; ++j)
                profile.table[j] = profile.ramp.evaluate(
                    profile.n < 2 ? 0.0f : static_cast<float>(j) / static_cast<float>(profile.n - 1));
        }
        const std::string channelName = params().getText("mixChannel", "");
        const bool includeLook = params().getText("include", "") != "shape";

        std::shared_ptr<const StrandSet> prev;
        std::vector<uint32_t> changed;
        if (incremental) {
            const StrandChanges* ca = incremental->changesOf(0);
            const StrandChanges* cb = incremental->changesOf(1);
            prev = reusableOutput(incremental->previous, *a);
            // Unlisted strands keep their stored blend, which is only right while the mix is one
            // number for the whole set; a varying mix therefore declines.
            if (!ca || !cb || !prev || !mix.isUniform()) return false;
            // set_union needs both lists in ascending order. Lists {9} and {2, 9} merge to {2, 9},
            // so a strand changed on both sides is blended once.
            std::set_union(ca->strands.begin(), ca->strands.end(), cb->strands.begin(), cb->strands.end(),
                           std::back_inserter(changed));
            for (uint32_t s : changed)
                if (s >= a->strandCount()) return false;
            // With no change on either side the previous output is passed on as it is, under an
            // empty change record.
            if (changed.empty()) {
                out = NodeValue{std::move(prev)};
                *changes = StrandChanges{};
                return true;
            }
        }

        // The copy of a is what keeps the ids and all channels not blended below as a's.
        auto result = std::make_shared<StrandSet>(*a);
        const ChannelTarget target{prev.get(), result.get()};
        std::vector<float>* mixTarget = nullptr;
        if (!channelName.empty()) {
            // In an incremental run a null channel means the previous output cannot supply the mix
            // of the unlisted strands, so the run declines.
            mixTarget = target.channel(false, channelName, false, 0.0f);
            if (prev && !mixTarget) return false;
        }
        if (prev) {
            // The unlisted strands must already hold their blended points and widths, so the
            // buffers start from the previous output and not from a.
            takeOrCopyBuffers(*result, prev, *incremental);
        } else {
            result->mutableWidths();
        }
        // Widths blend only when both sides have one per point; otherwise the result keeps a's.
        const bool bothWidths = a->widths().size() == a->pointCount() && b->widths().size() == b->pointCount();
        const bool profileConstant = constantRamp(profile.ramp);
        LookBlendPlan plan;
        // The look needs weights per point as soon as the mix or the profile varies along the
        // strand. With both constant, one weight per strand is enough.
        if (includeLook) plan = planLookBlend(*a, *b, mixVaries || !profileConstant, target);
        if (!plan.valid) return false;

        gpu::StageInputs stageInputs;
        // The stage gets a as its main input and b through this field, after any resampling, so
        // the two point layouts match.
        stageInputs.lookB = b;
        if (prev)
            gpu::runStageOnSelection(gpu::StageKind::Blend, params(), a, changed, scalp.get(), *result, stageInputs);
        else
            gpu::runStageInPlace(gpu::StageKind::Blend, params(), a, scalp.get(), *result, stageInputs);

        std::vector<float>* widths = &result->mutableWidths();
        // Buffers from the previous output already hold blended widths, which have to go back to
        // a's before blending again. With a = 1, b = 3 and weight 0.5 the result is 2; starting
        // from that 2 would give 2.5.
        const bool resetWidths = prev && a->widths().size() == result->pointCount();
        // Touches only the points and channel entries of strand s, which is what allows the
        // parallel calls below.
        auto strand = [&](std::size_t s) {
            const std::size_t o = result->strandBegin(s);
            const std::size_t c = result->strandPointCount(s);
            if (resetWidths) std::copy(a->widths().begin() + o, a->widths().begin() + o + c, widths->begin() + o);
            const float strandMix = clamp01(mix.at(*a, s));
            if (mixTarget) (*mixTarget)[s] = strandMix;
            // The loop reads b at a's offsets, so the strand must begin at the same point and have
            // the same length in both sets.
            const bool sameLayout = b->strandBegin(s) == o && b->strandPointCount(s) == c;
            auto weight = [&](std::size_t i) {
                // The mix is clamped before the profile scales it: a mix of 1.5 with a profile of
                // 0.4 weighs 0.4, not 0.6.
                const float m = mixVaries ? clamp01(mix.atPoint(*a, s, i)) : strandMix;
                return m * profile.at(i, c);
            };
            float sum = 0.0f;
            if (sameLayout)
                for (std::size_t i = 0; i < c; ++i) {
                    const float w = weight(i);
                    // The stored width is still a's at this moment, so width 1 against 3 with
                    // weight 0.25 becomes 1.5.
                    if (bothWidths) (*widths)[o + i] += (b->widths()[o + i] - (*widths)[o + i]) * w;
                    sum += w;
                }
            if (includeLook) {
                // A per-strand value can take only one weight, so it gets the mean over the
                // points: weights 0, 0.5 and 1 give 0.5. An empty strand gets 0 and skips the
                // division.
                const float mean = c == 0 ? 0.0f : sum / static_cast<float>(c);
                plan.applyToStrand(s, mean, o, c, [&](std::size_t i) { return sameLayout ? weight(i) : 0.0f; });
            }
        };
        if (prev) {
            if (changed.size() > 128)
                parallelRange(
                    0, changed.size(), [&](std::size_t k) { strand(changed[k]); }, 128);
            else
                for (uint32_t s : changed) strand(s);
        } else {
            const std::size_t n = a->strandCount();
            // Small sets stay on the calling thread; the limit is 256 strands here and 128 for a
            // list of changed ones.
            if (n > 256)
                parallelRange(0, n, strand, 256);
            else
                for (std::size_t s = 0; s < n; ++s) strand(s);
        }
        out = NodeValue{std::shared_ptr<const StrandSet>(std::move(result))};
        if (prev) {
            *changes = StrandChanges{};
            // Moved only now, because the stage call and the loop above still read the list.
            changes->strands = std::move(changed);
        }
        return true;
    }

    // The previous output's widths and positions, moved when the graph
    // handed it over and nobody but the record and this run holds it; the
    // count is read and the buffers moved under the node's lock, so two runs
    // of one node never both see themselves alone.
    void takeOrCopyBuffers(StrandSet& result, const std::shared_ptr<const StrandSet>& prev,
                           const IncrementalInputs& incremental) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mayTakeOver(prev, incremental)) {
            // The set is shared as const, but mayTakeOver has just confirmed the takeover.
            // Afterwards prev must not be read for widths or positions.
            StrandSet& source = const_cast<StrandSet&>(*prev);
            result.takeWidthsFrom(source);
            result.takePositionsFrom(source);
        } else {
            result.copyWidthsFrom(*prev);
            result.copyPositionsFrom(*prev);
        }
    }

    // One lock per operator instance; it covers only the handover of the buffers, not the
    // blending.
    std::mutex mutex_;
};

}  // namespace

void registerBlendOperator(OperatorRegistry& registry) {
    registry.add(
        "Blend",
        OperatorInfo{"utility", "Mixes two looks of the same strands (dry to wet).", "mix looks wet dry", "", false},
        [] { return std::make_unique<BlendOp>(); });
}

}  // namespace quorvane
