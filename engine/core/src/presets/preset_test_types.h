#pragma once

// Node types of the presets tests, registered before any test runs: the spec
// catalog is built once, on first use, from the types registered by then.

#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::preset_testing {

// A type whose params carry every unit word the fitting knows and some it
// does not; "size" measures only while "mode" is "absolute". Version 2
// changed the default of "reach" from 1.0 to 2.0.
class MeasuringOp : public Operator {
public:
    std::string typeName() const override { return "ScaleTestMeasuring"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    int32_t version() const override { return 2; }
    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("length", ParamValue(1.5), "", "length"),
                ParamSpec("width", ParamValue(0.01), "", "width"),
                ParamSpec("density", ParamValue(100.0), "", "density"),
                ParamSpec("perLength", ParamValue(4.0), "", "perLength"),
                ParamSpec("angle", ParamValue(30.0), "", "angle"),
                ParamSpec("mode", ParamValue(std::string("absolute"))),
                ParamSpec("size", ParamValue(2.0), "", "length").unitOnlyWhen("mode", {"absolute"}),
                ParamSpec("reach", ParamValue(2.0), "", "length").changedSince(2, ParamValue(1.0))};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return NodeValue{}; }
};

// A type with one plain number a preset would expose ("amount") behind
// params that are passed over: a switch, an advanced number, a text.
class KnobOp : public Operator {
public:
    explicit KnobOp(std::string type, std::string role) : type_(std::move(type)), role_(std::move(role)) {}
    std::string typeName() const override { return type_; }
    std::string role() const override { return role_; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("enabled", ParamValue(true)),
                ParamSpec("detail", ParamValue(0.5)).asAdvanced(),
                ParamSpec("grain", ParamValue(0.5)).inGroup("Advanced"),
                ParamSpec("label", ParamValue(std::string("knob"))),
                ParamSpec("amount", ParamValue(0.5), "", "length"),
                ParamSpec("count", ParamValue(int64_t{3}))};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return NodeValue{}; }

private:
    std::string type_;
    std::string role_;
};

class PresetTypes : public ::testing::Environment {
public:
    void SetUp() override {
        OperatorRegistry& registry = OperatorRegistry::builtin();
        registry.add("ScaleTestMeasuring", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new MeasuringOp); });
        registry.add("PresetTestKnob", OperatorInfo{},
                     [] { return std::unique_ptr<Operator>(new KnobOp("PresetTestKnob", "deform")); });
        registry.add("PresetTestField", OperatorInfo{},
                     [] { return std::unique_ptr<Operator>(new KnobOp("PresetTestField", "field")); });
    }
};

inline ::testing::Environment* const presetTypes = ::testing::AddGlobalTestEnvironment(new PresetTypes);

}  // namespace quorvane::preset_testing
