// Switch: hands on one of two strand inputs, so two look variants can live in
// one graph. Only the chosen input is active, so graph walks along active
// inputs see that branch alone.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

class SwitchOp final : public Operator {
public:
    std::string typeName() const override { return "Switch"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"a", PortType::Strands, true, ValueKind::Any},
                PortSpec{"b", PortType::Strands, true, ValueKind::Any}};
    }
    std::string role() const override { return "utility"; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("index", ParamValue{int64_t(0)}, "0: pass a, 1: pass b").softRange(0, 1)};
    }

    // Every index but 0 passes b.
    std::size_t selected() const { return params().getInt("index", 0) == 0 ? 0 : 1; }

    bool inputActive(std::size_t index) const override { return index == selected(); }
    bool inputRequired(std::size_t index) const override { return inputActive(index); }

    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        const std::size_t sel = selected();
        std::shared_ptr<const StrandSet> strands = strandsFromValue(&inputs.at(sel));
        if (!strands) throw GraphError(std::string("Switch: input ") + (sel == 0 ? "a" : "b") + " not connected");
        return NodeValue{std::move(strands)};
    }

    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        const std::size_t sel = selected();
        if (!incremental || sel >= incremental->inputChanges.size() || !incremental->inputChanges[sel]) return false;
        out = evaluate(context, inputs);
        changes = *incremental->inputChanges[sel];
        return true;
    }
};

}  // namespace

void registerSwitchOperator(OperatorRegistry& registry) {
    registry.add("Switch",
                 OperatorInfo{"utility", "Picks one of two inputs: look variants.", "variant choose pick", "", false},
                 [] { return std::make_unique<SwitchOp>(); });
}

}  // namespace quorvane
