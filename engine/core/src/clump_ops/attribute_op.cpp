// Attribute: writes one per-strand channel (a number, a map or an expression
// per strand) for later nodes and the renderers to read by name.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Returns null when the context has no "scalp" entry. The caller has to hold the returned pointer
// for as long as its ScalarField is in use, since the field is given only the raw pointer.
std::shared_ptr<const ScalpMesh> scalpOf(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// Whether a strand's value may depend on more than that strand (a value of
// the whole set), so values kept from the previous run may be stale.
bool variesWithTheSet(const ScalarField& field) {
    // A connected input counts as varying unless it is uniform; its own dependencies are not
    // looked into.
    if (field.input) return !field.input->isUniform();
    return field.mapped && field.source == MapRef::Source::Expression && field.expression &&
           field.expression->readsStrands();
}

// Both evaluation entry points go through run, so a full and an incremental run share the same
// checks and the same field setup.
class AttributeOp final : public Operator {
public:
    std::string typeName() const override { return "Attribute"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    std::string role() const override { return "utility"; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("name", ParamValue{std::string("attr")},
                      "The attribute's name: the per-strand channel this node writes (an attribute map, an "
                      "expression, a renderer reads it by name; a name made upstream is overwritten)")
                .writesChannel(),
            ParamSpec("value", ParamValue{1.0},
                      "The value per strand (mappable: a number, a map, or an expression such as fit(rand, 0.2, 0.8) "
                      "for a random value per strand)")
                .softRange(0, 1),
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        // The result can be ignored: each return of false in run sits behind an incremental input
        // or a previous output, and both are absent here.
        run(context, inputs, nullptr, out, nullptr);
        return out;
    }

    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        if (!incremental) return false;
        return run(context, inputs, incremental, out, &changes);
    }

private:
    // Returns false to decline an incremental run, before out or changes has been written. With
    // incremental null it computes every strand and leaves changes alone.
    bool run(const EvalContext& context, const std::vector<NodeValue>& inputs, IncrementalInputs* incremental,
             NodeValue& out, StrandChanges* changes) {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, 0, "Attribute");
        const std::string name = params().getText("name", "");
        if (name.empty()) throw GraphError("Attribute: channel name is empty");
        const StrandChanges* record = nullptr;
        std::shared_ptr<const StrandSet> previous;
        if (incremental) {
            // Without a change record, or without a previous output that fits these strands, there
            // is nothing to tell which stored values still hold.
            record = incremental->changesOf(0);
            if (!record) return false;
            previous = reusableOutput(incremental->previous, *strands);
            if (!previous) return false;
        }
        const std::shared_ptr<const ScalpMesh> scalp = scalpOf(context);
        ScalarField value(params(), "value", scalp.get(), nullptr);
        value.prepare(*strands);
        if (previous) {
            if (variesWithTheSet(value)) return false;
            // No strand changed, so the previous output itself is handed on and no new set is
            // allocated.
            if (record->strands.empty()) {
                out = NodeValue{previous};
                *changes = *record;
                return true;
            }
        }
        // Starting from a copy of the input carries its points and other channels through; only
        // the named channel is written below.
        auto result = std::make_shared<StrandSet>(*strands);
        if (value.isMapped()) {
            if (!previous) {
                std::vector<float>& channel = result->addStrandChannel(name, 0.0f);
                const std::size_t n = result->strandCount();
                // Each index writes its own slot, so the strands can be computed in parallel
                // without a lock. Sets of up to 256 strands use the plain loop.
                auto one = [&](std::size_t i) { channel[i] = value.at(*result, i); };
                if (n > 256)
                    parallelRange(0, n, one, 256);
                else
                    for (std::size_t i = 0; i < n; ++i) one(i);
            } else {
                // The listed strands index straight into the channel, so one past the end makes
                // the run decline before anything is read.
                const std::vector<uint32_t>& listed = record->strands;
                for (uint32_t s : listed)
                    if (s >= result->strandCount()) return false;
                // The new values wait in their own buffer until the old channel has been copied
                // in, so the field is evaluated on the set as it came from the input.
                std::vector<float> values(listed.size());
                auto one = [&](std::size_t k) { values[k] = value.at(*result, listed[k]); };
                if (listed.size() > 128)
                    parallelRange(0, listed.size(), one, 128);
                else
                    for (std::size_t k = 0; k < listed.size(); ++k) one(k);
                // The old channel supplies the values of all unlisted strands; a previous output
                // without a channel of this name cannot do that.
                std::vector<float>* channel = result->copyStrandChannelFrom(name, *previous);
                if (!channel) return false;
                // values runs parallel to listed, not to the strands: listed {3, 7} with values
                // {0.2, 0.9} sets channel[3] to 0.2 and channel[7] to 0.9.
                for (std::size_t k = 0; k < listed.size(); ++k) (*channel)[listed[k]] = values[k];
                *changes = *record;
            }
        } else {
            // An unmapped value is one number for the whole set, so it is read once and fills the
            // channel, in an incremental run too.
            result->addStrandChannel(name, value.at(*strands, 0));
            if (record) *changes = *record;
        }
        out = NodeValue{std::shared_ptr<const StrandSet>(std::move(result))};
        return true;
    }
};

}  // namespace

void registerAttributeOperator(OperatorRegistry& registry) {
    registry.add("Attribute",
                 OperatorInfo{"utility",
                              "Writes a per-strand channel for later nodes or the shader: a number, a map or an "
                              "expression.",
                              "channel primvar data", "", false},
                 [] { return std::make_unique<AttributeOp>(); });
}

}  // namespace quorvane
