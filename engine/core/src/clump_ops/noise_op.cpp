// Noise: displaces strand points by fractal noise (waves, or frizz on a few
// strands at a high frequency, or sharp kinks). The arithmetic is the look
// engine's "noise" stage, so the preview draws the same strands.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/ops/last_input_memo.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/platform/c_number.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

std::shared_ptr<const ScalpMesh> scalpOf(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// The first octave's weight at x features per segment: it fades out from
// 0.5 to 1, as the stage's octaves do.
float octaveWeight(float x) {
    if (x <= 0.0f) return 1.0f;
    float t = (x - 0.5f) / 0.5f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

class NoiseOp final : public Operator {
public:
    std::string typeName() const override { return "Noise"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Curves, false, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"out", PortType::Curves, false, ValueKind::Any}; }
    std::string role() const override { return "look"; }
    int32_t version() const override { return 2; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("amplitude", ParamValue{0.2}, "Displacement size, scene units (mappable, per point)", "length")
                .softRange(0, 1),
            ParamSpec("frequency", ParamValue{3.0}, "Features per scene unit (world) or per strand length (strand)",
                      "perLength")
                .softRange(0, 20)
                .unitOnlyWhen("space", {"world"}),
            ParamSpec("octaves", ParamValue{int64_t(1)}, "Fractal octaves")
                .range(1, 8)
                .asAdvanced()
                .changedSince(2, ParamValue{int64_t(2)}),
            ParamSpec("profile", ParamValue{Ramp::linear(0.0f, 1.0f)}, "Amplitude along the length, root to tip"),
            [] {
                ParamSpec s("space", ParamValue{std::string("strand")},
                            "strand: independent per strand; world: coherent across strands");
                s.choices = {"strand", "world"};
                return s;
            }(),
            ParamSpec("fraction", ParamValue{1.0},
                      "Share of the strands that get it, 0-1 (mappable): a few, at a high frequency, for frizz",
                      "fraction")
                .softRange(0, 1),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
            [] {
                ParamSpec s("mode", ParamValue{std::string("smooth")},
                            "smooth: waves; kinky: sharp kinks, straight between random offsets frequency apart "
                            "(scraggle, frizz)");
                s.choices = {"smooth", "kinky"};
                return s;
            }(),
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

    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        memo_.retarget(oldOutput, replacement);
    }

private:
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, 0, "Noise");
        const std::shared_ptr<const ScalpMesh> scalp = scalpOf(context);
        ScalarField amplitude(params(), "amplitude", scalp.get(), nullptr);
        ScalarField fraction(params(), "fraction", scalp.get(), nullptr);
        amplitude.prepare(*strands);
        fraction.prepare(*strands);
        const std::vector<const ScalarField*> fields = {&amplitude, &fraction};
        const float frequency = params().getFloat("frequency", 0.0);
        const bool strandSpace = params().getText("space", "") != "world";
        const bool kinky = params().getText("mode", "") == "kinky";

        std::shared_ptr<const StrandSet> result;
        if (incremental) {
            const StrandChanges* record = incremental->changesOf(0);
            if (!record || !changes) return false;
            std::shared_ptr<const StrandSet> previous = reusableOutput(incremental->previous, *strands);
            if (!previous || !memo_.allowsReuse(previous, fields)) return false;
            *changes = *record;
            if (record->strands.empty()) {
                out = NodeValue{std::move(previous)};
                return true;
            }
            auto copy = std::make_shared<StrandSet>(*strands);
            memo_.adoptPositions(*copy, previous, *incremental);
            previous.reset();
            gpu::runStageOnSelection(gpu::StageKind::Noise, params(), strands, record->strands, scalp.get(), *copy,
                                     gpu::StageInputs{});
            result = std::move(copy);
        } else {
            const std::size_t n = strands->uniformPointCount();
            if (!kinky && strandSpace && n >= 2) {
                const float perSegment = frequency / static_cast<float>(n - 1);
                if (octaveWeight(perSegment) == 0.0f) {
                    char number[64];
                    quorvane::platform::snprintfC(number, sizeof number, "%f", static_cast<double>(frequency));
                    context.note(std::string("frequency ") + number + " is finer than the strands' " +
                                 std::to_string(n - 1) +
                                 " segments draw: the noise fades out; raise Resample's segments or lower the "
                                 "frequency");
                }
            }
            result = gpu::runStageOnCopy(gpu::StageKind::Noise, params(), strands, scalp.get(), gpu::StageInputs{});
        }
        memo_.remember(result, fields);
        out = NodeValue{std::move(result)};
        return true;
    }

    LastInputMemo memo_;
};

}  // namespace

void registerNoiseOperator(OperatorRegistry& registry) {
    registry.add("Noise",
                 OperatorInfo{"look", "Random displacement; on a fraction of the strands at a high frequency, frizz.",
                              "frizz random jitter", "", false},
                 [] { return std::make_unique<NoiseOp>(); });
}

}  // namespace quorvane
