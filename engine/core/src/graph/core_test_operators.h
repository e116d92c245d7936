#pragma once

// Small operators of the graph core's tests: a strand source, an offset, a
// pass-through, value and field sources, and configurable ports.

#include <quorvane/graph/field_value.h>
#include <quorvane/graph/graph.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::coretest {

// The message of the GraphError the call throws, or "no error".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

// Runs per operator label, so tests can tell which nodes ran.
inline std::map<std::string, int>& runs() {
    static std::map<std::string, int> counts;
    return counts;
}
// Counts one run: nodes run on the loop's threads, several graphs or
// sessions at once, and an unguarded map loses its entries to the race.
inline void countRun(const std::string& name) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    ++runs()[name];
}

inline std::shared_ptr<StrandSet> makeStrands(std::size_t count, std::size_t points = 3, float x = 0.0f) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<Vec3f> p;
        for (std::size_t j = 0; j < points; ++j) p.push_back(Vec3f{x + float(i), float(j), 0.0f});
        set->addStrand(100 + i, p, std::vector<float>(points, 0.1f), StrandRoot{int32_t(i), 0.25f, 0.25f});
    }
    return set;
}

// Makes "count" strands; its result is a new set on every run.
class SourceOp : public Operator {
public:
    std::string typeName() const override { return "CoreSource"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("count", ParamValue{int64_t(3)})}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        countRun(label());
        return std::shared_ptr<const StrandSet>(makeStrands(static_cast<std::size_t>(params().getInt("count", 3))));
    }
};

// Moves every point by "amount" along x.
class OffsetOp : public Operator {
public:
    std::string typeName() const override { return "CoreOffset"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"in", PortType::Strands, false, ValueKind::Any}}; }
    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("amount", ParamValue{1.0}, "How far (mappable)")};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        countRun(label());
        auto strands = strandsFromValue(&in[0]);
        if (!strands) return NodeValue{};
        auto out = std::make_shared<StrandSet>(*strands);
        const float amount = static_cast<float>(params().getNumber("amount", 1.0));
        for (Vec3f& p : out->mutablePositions()) p.x += amount;
        return std::shared_ptr<const StrandSet>(out);
    }
};

// Hands its input on; an optional hook decides what it returns instead.
class HookOp : public Operator {
public:
    using Hook = std::function<NodeValue(const EvalContext&, const std::vector<NodeValue>&, Operator&)>;
    HookOp(std::string type, std::vector<PortSpec> in, std::vector<PortSpec> out, std::vector<ParamSpec> specs = {},
           Hook hook = nullptr)
        : type_(std::move(type)),
          in_(std::move(in)),
          out_(std::move(out)),
          specs_(std::move(specs)),
          hook_(std::move(hook)) {}
    std::string typeName() const override { return type_; }
    std::vector<PortSpec> inputs() const override { return in_; }
    PortSpec output() const override { return out_.front(); }
    std::vector<PortSpec> outputs() const override { return out_; }
    std::vector<ParamSpec> paramSpecs() const override { return specs_; }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& in) override {
        countRun(label());
        if (hook_) return hook_(context, in, *this);
        return in.empty() ? NodeValue{} : in[0];
    }

private:
    std::string type_;
    std::vector<PortSpec> in_;
    std::vector<PortSpec> out_;
    std::vector<ParamSpec> specs_;
    Hook hook_;
};

inline PortSpec port(const std::string& name, PortType type, ValueKind kind = ValueKind::Any) {
    return PortSpec{name, type, true, kind};
}

// A Value source giving its "value" param as a uniform value.
inline std::unique_ptr<Operator> valueSource(ParamValue value, ValueKind kind, bool timeVarying = false) {
    return std::make_unique<HookOp>(
        "CoreValue", std::vector<PortSpec>{}, std::vector<PortSpec>{port("value", PortType::Value, kind)},
        std::vector<ParamSpec>{ParamSpec("value", value)},
        [timeVarying](const EvalContext&, const std::vector<NodeValue>&, Operator& op) -> NodeValue {
            auto u = std::make_shared<UniformValue>();
            u->value = op.params().value("value");
            u->timeVarying = timeVarying;
            return std::shared_ptr<const UniformValue>(u);
        });
}

inline std::unique_ptr<Operator> fieldSource(float value) {
    return std::make_unique<HookOp>("CoreField", std::vector<PortSpec>{},
                                    std::vector<PortSpec>{port("field", PortType::Field)}, std::vector<ParamSpec>{},
                                    [value](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
                                        return constantField(value);
                                    });
}

inline std::unique_ptr<Operator> guidesSource(std::size_t count) {
    return std::make_unique<HookOp>(
        "CoreGuides", std::vector<PortSpec>{}, std::vector<PortSpec>{port("guides", PortType::Guides)},
        std::vector<ParamSpec>{}, [count](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
            auto guides = std::make_shared<GuideSet>();
            for (std::size_t i = 0; i < count; ++i) {
                Guide& g = guides->addGuide(7 + i, {Vec3f{float(i), 0, 0}, Vec3f{float(i), 1, 0}});
                g.attributes["stiff"] = 0.5f + float(i);
            }
            return std::shared_ptr<const GuideSet>(guides);
        });
}

// Registers the core test types in the built-in registry once, as a host
// adds its own types at start-up.
inline void registerCoreTestTypes() {
    static const bool done = [] {
        OperatorRegistry& r = OperatorRegistry::builtin();
        r.add("CoreSource", {"source", "Test strands.", "test", "", false},
              [] { return std::make_unique<SourceOp>(); });
        r.add("CoreOffset", {"shape", "Test offset.", "test", "", false}, [] { return std::make_unique<OffsetOp>(); });
        return true;
    }();
    (void)done;
}

}  // namespace quorvane::coretest
