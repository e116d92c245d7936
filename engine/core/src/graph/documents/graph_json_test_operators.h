/*
 * Builds operators from plain data, so a test can declare a type without writing a class. A
 * TestType is filled in, often through port and strandsType, and registerTestType adds a factory
 * that makes TestOperator objects, each answering the Operator interface from its own copy. Names
 * go into the shared built-in registry, so they remain there after the test that added them.
 */
#pragma once

// Small operators the graph JSON tests register under the names their graphs
// use; each describes its ports and params and computes nothing.

#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

struct TestType {
    std::string type;
    std::vector<PortSpec> inputs;
    // Must keep at least one entry, because TestOperator::output() takes the front of this list.
    std::vector<PortSpec> outputs{PortSpec{"out", PortType::Strands, false, ValueKind::Any}};
    std::vector<ParamSpec> params;
    int32_t version = 1;
    std::string role;
    std::vector<ChannelWrite> fixedWrites;
    std::vector<bool> required;  // empty: the base rule (input 0 only)
    std::vector<bool> active;    // empty: every input active
    std::function<uint64_t(const Operator&, const EvalContext&)> contextHash;
};

class TestOperator : public Operator {
public:
    explicit TestOperator(TestType type) : type_(std::move(type)) {}
    std::string typeName() const override { return type_.type; }
    std::vector<PortSpec> inputs() const override { return type_.inputs; }
    PortSpec output() const override { return type_.outputs.front(); }
    std::vector<PortSpec> outputs() const override { return type_.outputs; }
    // Passes the first input through, so a chain can be evaluated without any geometry work. An
    // operator with no inputs gives an empty value.
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        return inputs.empty() ? NodeValue() : inputs.front();
    }
    std::vector<ParamSpec> paramSpecs() const override { return type_.params; }
    int32_t version() const override { return type_.version; }
    std::string role() const override { return type_.role; }
    std::vector<ChannelWrite> channelWrites() const override {
        // The fixed writes are added after those the base class reports and do not replace them.
        std::vector<ChannelWrite> writes = Operator::channelWrites();
        writes.insert(writes.end(), type_.fixedWrites.begin(), type_.fixedWrites.end());
        return writes;
    }
    bool inputRequired(std::size_t index) const override {
        // Once the list is set, an index past its end counts as not required: with {true, false},
        // input 2 is optional.
        return type_.required.empty() ? Operator::inputRequired(index)
                                      : index < type_.required.size() && type_.required[index];
    }
    bool inputActive(std::size_t index) const override {
        // An index past the end of a non-empty list is inactive, while an empty list makes every
        // input active.
        return type_.active.empty() || (index < type_.active.size() && type_.active[index]);
    }
    uint64_t contextHash(const EvalContext& context) const override {
        return type_.contextHash ? type_.contextHash(*this, context) : 0;
    }

private:
    TestType type_;
};

inline PortSpec port(const std::string& name, PortType type = PortType::Strands, bool optional = false,
                     ValueKind kind = ValueKind::Any) {
    return PortSpec{name, type, optional, kind};
}

inline void registerTestType(const TestType& type, OperatorInfo info = {}) {
    // The factory captures the description by value, so changing the caller's TestType afterwards
    // has no effect on operators created later.
    OperatorRegistry::builtin().add(type.type, std::move(info),
                                    [type] { return std::unique_ptr<Operator>(new TestOperator(type)); });
}

// A strands-in, strands-out node of that type.
inline TestType strandsType(const std::string& name, std::vector<ParamSpec> params = {}) {
    TestType type;
    type.type = name;
    type.inputs = {port("strands")};
    type.params = std::move(params);
    return type;
}

// The types the built-in default graph names, with just the ports it wires.
inline void registerDefaultGraphTypes() {
    TestType scalp;
    scalp.type = "Scalp";
    scalp.outputs = {port("scalp", PortType::Mesh)};
    registerTestType(scalp);
    TestType guides;
    guides.type = "Guides";
    guides.outputs = {port("guides", PortType::Guides)};
    registerTestType(guides);
    TestType scatter;
    scatter.type = "Scatter";
    scatter.inputs = {port("scalp", PortType::Mesh)};
    registerTestType(scatter);
    TestType interpolate;
    interpolate.type = "Interpolate";
    // The order sets the slot numbers: strands 0, guides 1, scalp 2. A test looks up slot 2 by
    // number, so keep the order.
    interpolate.inputs = {port("strands"), port("guides", PortType::Guides), port("scalp", PortType::Mesh, true)};
    registerTestType(interpolate);
    // Tests rely on the 0.8 default to tell an untouched fraction from one that was read.
    registerTestType(
        strandsType("Length", {ParamSpec("fraction", ParamValue(0.8)), ParamSpec("randomness", ParamValue(0.0))}));
    for (const char* name : {"Noise", "HairColor", "Width", "Resample", "Output"}) registerTestType(strandsType(name));
}

}  // namespace quorvane::testing
