// Flow: lays short hair along the flow arrows on the scalp. The laying is
// the look engine's flow stage; the node feeds it the session's field and
// remembers the field and scalp behind its output for the GPU preview.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/ops/card_operators.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/session/flow.h>
#include <quorvane/ops/flow_inputs.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

const char* const kNoArrows =
    "no flow arrows: lay some with the Flow tool (Groom Tools > Create > Flow); strands lie along their own "
    "direction";

PortSpec curvesPort(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }

// The operator keeps a record of its last run: the output with the field and scalp that made it.
// run() writes it, reuseCache() follows a replaced output, and source() answers from it, each
// under mutex_.
class FlowOp final : public SingleRunOperator {
public:
    std::string typeName() const override { return "Flow"; }
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "grow"; }
    // run() fetches these two by the same names from the context, so the strings here and there
    // must agree.
    std::vector<std::string> externalInputs() const override { return {"scalp", "flow"}; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("lift", ParamValue{12.0}, "Angle off the skin at the root, degrees (mappable)", "angle")
                .softRange(0, 90),
            ParamSpec("bend", ParamValue{0.6},
                      "How much the angle falls toward the tip, 0-1 (1: the tip lies on the skin)", "fraction")
                .range(0, 1),
            ParamSpec("rollRandom", ParamValue{6.0},
                      "Up to this many degrees of random turn of each strand around the scalp's normal, off the flow",
                      "angle")
                .minimum(0)
                .softRange(0, 45),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").notAnimatable().asAdvanced(),
        };
    }

    // When a set stands in for this node's output, the record moves to it, so source() still
    // recognises the strands. If oldOutput is not the recorded output, nothing changes.
    void reuseCache(const std::shared_ptr<const StrandSet>& oldOutput,
                    const std::shared_ptr<const StrandSet>& replacement) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (valid_ && oldOutput && output_.lock() == oldOutput) output_ = replacement;
    }

    // Gives the field and scalp only for strands that match the recorded output. Before the first
    // run, after that output has been freed, or for null or other strands, the answer is empty.
    std::optional<FlowSource> source(const std::shared_ptr<const StrandSet>& strands) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!valid_) return std::nullopt;
        const std::shared_ptr<const StrandSet> last = output_.lock();
        if (!last || !strands || !samePreview(last, strands)) return std::nullopt;
        return FlowSource{field_, scalp_};
    }

private:
    // Does both full and incremental runs; incremental is null for a full one. Returning false
    // means the change cannot be handled incrementally, and this is settled before out, the
    // changes or the record are touched.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Flow");
        const ExternalInputs::Entry* scalpEntry = context.external("scalp");
        // The entry's own pointer: the record outlives this run.
        const std::shared_ptr<const ScalpMesh> scalp = scalpEntry ? scalpFromValue(&scalpEntry->value) : nullptr;
        const ExternalInputs::Entry* flowEntry = context.external("flow");
        std::shared_ptr<const FlowField> field = flowEntry ? flowFieldFromValue(&flowEntry->value) : nullptr;
        // Here lift is used only to decide whether an incremental run is possible; the stage gets
        // its values from params().
        ScalarField lift(params(), "lift", scalp.get(), nullptr);
        lift.prepare(*strands);

        std::shared_ptr<const StrandSet> previous;
        const StrandChanges* record = nullptr;
        if (incremental) {
            record = incremental->changesOf(0);
            if (!record || !changes) return false;
            previous = reusableOutput(incremental->previous, *strands);
            // Needs a previous output that still fits these strands, and one lift for all of them;
            // a lift that varies is left to a full run.
            if (!previous || !lift.isUniform()) return false;
            if (record->strands.empty()) {
                *changes = *record;
                out = NodeValue{previous};
                return true;
            }
        }
        // A field without arrows is treated like no field at all, so what follows has a single
        // case to handle. The strands are still run through the stage.
        if (!field || field->empty()) {
            context.note(kNoArrows);
            field = nullptr;
        }
        // Each strand's row of twelve words the field is read through, the
        // copy of them the run's engine takes, and the run, asked for before
        // any is taken.
        const uint64_t rowStrands = record ? record->strands.size() : strands->strandCount();
        // A row is 12 * 4 = 48 bytes, so 1000 strands need 48,000 bytes twice, before block
        // overhead, plus the run. A refusal is thrown before the tables are built, and the record
        // of the last run stays as it was.
        const std::string refusal = stepMemoryRefusal(
            "Flow: the field's rows of " + std::to_string(rowStrands) + " strands",
            sizeSum(sizeProduct(2, heapBlockBytes(sizeProduct(rowStrands, 12 * sizeof(uint32_t)))),
                    gpu::stageRunOnCopyBytes(*strands)));
        if (!refusal.empty()) throw GraphError(refusal);
        std::shared_ptr<const StrandSet> result;
        gpu::StageInputs stageInputs;
        if (record) {
            stageInputs.flow = gpu::flowInputs(*strands, scalp.get(), field, &record->strands);
            // The new set starts as a copy of the input and takes over positions from the previous
            // output, and the stage is then run for the changed strands alone. Adopting after the
            // stage could put old positions over new ones.
            auto copy = std::make_shared<StrandSet>(*strands);
            // flowSourceOf reads the output's points under mutex_ from the
            // preview planner's thread.
            adoptPreviousPositions(*copy, previous, *incremental, mutex_, output_);
            // The rows were built from the same record->strands list, so row k and the k-th
            // selected strand belong together.
            gpu::runStageOnSelection(gpu::StageKind::Flow, params(), strands, record->strands, scalp.get(), *copy,
                                     std::move(stageInputs));
            *changes = *record;
            result = std::move(copy);
        } else {
            stageInputs.flow = gpu::flowInputs(*strands, scalp.get(), field);
            result = gpu::runStageOnCopy(gpu::StageKind::Flow, params(), strands, scalp.get(), std::move(stageInputs));
        }
        {
            // The whole record changes under one lock, so a reader on another thread cannot pair
            // this output with the field or scalp of an earlier run.
            std::lock_guard<std::mutex> lock(mutex_);
            // Has to come before result is moved into out below, since a moved-from pointer would
            // leave the record empty.
            output_ = result;
            field_ = field;
            scalp_ = scalp;
            valid_ = true;
        }
        out = NodeValue{std::move(result)};
        return true;
    }

    mutable std::mutex mutex_;
    // Weak, so the record does not keep a large strand set alive; once it is freed, source() finds
    // nothing. The field and scalp below are owned, as they must outlast the run for the preview.
    std::weak_ptr<const StrandSet> output_;
    std::shared_ptr<const FlowField> field_;
    std::shared_ptr<const ScalpMesh> scalp_;
    bool valid_ = false;
};

}  // namespace

// Can be asked about any operator: one that is not a Flow node gives an empty answer, as does a
// Flow node whose last output does not match the strands.
std::optional<FlowSource> flowSourceOf(const Operator& op, const std::shared_ptr<const StrandSet>& strands) {
    const auto* flow = dynamic_cast<const FlowOp*>(&op);
    return flow ? flow->source(strands) : std::nullopt;
}

void registerFlowOperator(OperatorRegistry& registry) {
    registry.add(
        "Flow",
        OperatorInfo{"shape",
                     "Lays short hair along the flow arrows on the scalp. The arrows are kept on the groom, "
                     "laid with the Flow tool (Groom Tools > Create > Flow); Quorvane > Utilities > Delete All "
                     "Flow Arrows removes them.",
                     "arrows comb short hair direction", "", false},
        [] { return std::make_unique<FlowOp>(); });
}

}  // namespace quorvane
