// Length, Output and Width: the nodes that trim strands, mark the graph's
// result and set widths. Length and Width run their per-strand math as look
// stages on the CPU, over a copy or, incrementally, the changed strands only.

#include <quorvane/builtin_registration.h>
#include <quorvane/eval_context.h>
#include <quorvane/graph_error.h>
#include <quorvane/look_params.h>
#include <quorvane/look_stage.h>
#include <quorvane/look_stage_run.h>
#include <quorvane/operator.h>
#include <quorvane/operator_registry.h>
#include <quorvane/parallel.h>
#include <quorvane/ramp.h>
#include <quorvane/scalar_field.h>
#include <quorvane/scalp_mesh.h>
#include <quorvane/stage_inputs.h>
#include <quorvane/strand_set.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

using gpu::StageKind;

PortSpec curvesPort(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }
PortSpec strandsPort(const char* name) { return PortSpec{name, PortType::Strands, false, ValueKind::Any}; }

std::shared_ptr<const ScalpMesh> sharedScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// What an incremental run patches: the input's changes and the previous
// output of the same layout.
struct Patch {
    const StrandChanges* changes = nullptr;
    std::shared_ptr<const StrandSet> previous;
};

bool patchable(const IncrementalInputs& incremental, const StrandSet& strands, Patch& patch) {
    patch.changes = incremental.changesOf(0);
    if (!patch.changes) return false;
    patch.previous = reusableOutput(incremental.previous, strands);
    return patch.previous != nullptr;
}

// Length -------------------------------------------------------------------------

bool runLength(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
               IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Length");
    const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
    ScalarField keep(params, "keep", scalp.get(), nullptr);
    keep.prepare(*strands);
    ScalarField fraction(params, "fraction", scalp.get(), nullptr);
    fraction.prepare(*strands);

    if (incremental) {
        Patch patch;
        if (!changes || !patchable(*incremental, *strands, patch)) return false;
        // A value of the whole set (longest) changes every strand's.
        if (!keep.isUniform() || !fraction.isUniform()) return false;
        *changes = *patch.changes;
        if (patch.changes->strands.empty()) {
            out = NodeValue{patch.previous};
            return true;
        }
        auto copy = std::make_shared<StrandSet>(*strands);
        adoptPreviousPositions(*copy, patch.previous, *incremental);
        gpu::runStageOnSelection(StageKind::Length, params, strands, patch.changes->strands, scalp.get(), *copy,
                                 gpu::StageInputs{});
        out = NodeValue{std::shared_ptr<const StrandSet>(std::move(copy))};
        return true;
    }
    out = NodeValue{gpu::runStageOnCopy(StageKind::Length, params, strands, scalp.get(), gpu::StageInputs{})};
    return true;
}

class LengthOp final : public Operator {
public:
    std::string typeName() const override { return "Length"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "shape"; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("keep", ParamValue{1.0},
                      "Share of each strand's length kept from the root, 0-1 (mappable; to lengthen, Transform's "
                      "scale)",
                      "fraction")
                .range(0, 1),
            ParamSpec("fraction", ParamValue{1.0}, "Share of the strands trimmed at random, 0-1 (mappable)", "fraction")
                .softRange(0, 1),
            ParamSpec("randomness", ParamValue{0.0},
                      "The most share of its kept length a strand trimmed at random loses, 0-1: each loses up to this "
                      "(0: no random trim)",
                      "fraction")
                .range(0, 1),
            ParamSpec("seed", ParamValue{int64_t{0}}, "Random seed").notAnimatable().asAdvanced(),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        runLength(params(), context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return incremental && runLength(params(), context, inputs, incremental, out, &changes);
    }
};

// Output -------------------------------------------------------------------------

class OutputOp final : public Operator {
public:
    std::string typeName() const override { return "Output"; }
    std::vector<PortSpec> inputs() const override { return {strandsPort("strands")}; }
    std::string role() const override { return "utility"; }

    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        return NodeValue{requireStrands(inputs, "Output")};
    }
};

// Width --------------------------------------------------------------------------

// Feather shafts keep the widths they came with (1 where none came per point).
void restoreRachis(StrandSet& result, const StrandSet& input, const std::vector<float>& rachis, std::size_t strand,
                   bool incomingPerPoint) {
    if (strand >= rachis.size() || !(rachis[strand] >= 0.5f)) return;
    const std::size_t first = input.strandBegin(strand);
    const std::size_t n = input.strandPointCount(strand);
    std::vector<float>& widths = result.mutableWidths();
    for (std::size_t j = 0; j < n; ++j) widths[first + j] = incomingPerPoint ? input.widths()[first + j] : 1.0f;
}

bool runWidth(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
              IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Width");
    const std::shared_ptr<const ScalpMesh> scalp = sharedScalp(context);
    ScalarField width(params, "width", scalp.get(), nullptr);
    width.prepare(*strands);

    Patch patch;
    if (incremental) {
        if (!changes || !patchable(*incremental, *strands, patch)) return false;
        if (!width.isUniform()) return false;
        *changes = *patch.changes;
        if (patch.changes->strands.empty()) {
            out = NodeValue{patch.previous};
            return true;
        }
    }
    auto result = std::make_shared<StrandSet>(*strands);
    const std::vector<float>* rachis = strands->strandChannel("rachis");
    const bool incomingPerPoint = strands->widths().size() == strands->pointCount();
    if (incremental) {
        const std::vector<uint32_t>& list = patch.changes->strands;
        result->copyWidthsFrom(*patch.previous);
        gpu::runStageOnSelection(StageKind::Width, params, strands, list, scalp.get(), *result, gpu::StageInputs{});
        if (rachis) {
            // Touch the widths once before the loop so that workers share one detached array.
            result->mutableWidths();
            auto restore = [&](std::size_t k) { restoreRachis(*result, *strands, *rachis, list[k], incomingPerPoint); };
            if (list.size() > 128)
                parallelRange(0, list.size(), restore, 128);
            else
                for (std::size_t k = 0; k < list.size(); ++k) restore(k);
        }
    } else {
        result->mutableWidths().resize(strands->pointCount(), 0.0f);
        gpu::runStageInPlace(StageKind::Width, params, strands, scalp.get(), *result, gpu::StageInputs{});
        if (rachis) {
            result->mutableWidths();
            parallelRange(
                0, strands->strandCount(),
                [&](std::size_t s) { restoreRachis(*result, *strands, *rachis, s, incomingPerPoint); }, 4096);
        }
    }
    out = NodeValue{std::shared_ptr<const StrandSet>(std::move(result))};
    return true;
}

class WidthOp final : public Operator {
public:
    std::string typeName() const override { return "Width"; }
    std::vector<PortSpec> inputs() const override { return {strandsPort("strands")}; }
    std::string role() const override { return "shape"; }

    std::vector<ParamSpec> paramSpecs() const override {
        Ramp profile;
        profile.keys = {{0.0f, 1.0f}, {1.0f, 0.3f}};
        return {
            ParamSpec("width", ParamValue{0.007},
                      "Width, scene units (mappable, per point: e.g. an expression of t or a point channel)", "width")
                .softRange(0, 0.05),
            ParamSpec("profile", ParamValue{profile}, "Width along the length, root to tip, times width"),
            ParamSpec("randomness", ParamValue{0.0},
                      "Per-strand variation of the width, 0-1: up to that share thinner or thicker", "fraction")
                .range(0, 1),
            ParamSpec("seed", ParamValue{int64_t{0}}, "Random seed").notAnimatable().asAdvanced(),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        runWidth(params(), context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return incremental && runWidth(params(), context, inputs, incremental, out, &changes);
    }
};

}  // namespace

void registerLengthOperator(OperatorRegistry& registry) {
    registry.add(
        "Length",
        OperatorInfo{"shape", "Trims strands to a share of their length.", "trim cut shorten haircut", "", false},
        [] { return std::make_unique<LengthOp>(); });
}

void registerOutputOperator(OperatorRegistry& registry) {
    registry.add("Output",
                 OperatorInfo{"utility", "What the groom shows and renders.", "result render final", "", false},
                 [] { return std::make_unique<OutputOp>(); });
}

void registerWidthOperator(OperatorRegistry& registry) {
    registry.add("Width", OperatorInfo{"shape", "Strand thickness, root to tip.", "thickness radius taper", "", false},
                 [] { return std::make_unique<WidthOp>(); });
}

}  // namespace quorvane
