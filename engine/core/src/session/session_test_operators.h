/*
 * Supplies small graph operators and a JSON graph text for session tests to run.
 * registerSessionTestOperators has to run before a session evaluates a graph that names these
 * types; chainGraph then writes a graph of one source and two shape nodes. TestSourceOp makes
 * strands, while TestShapeOp and TestPinOp copy the strands they are given before changing them,
 * so an upstream result stays as it was. Those three add to run counts shared by the whole
 * program, by which a test tells a fresh evaluation from a cached one. StandInOp passes its first
 * input on and counts nothing.
 */
#pragma once

// Small operators the session tests register under their own names, and
// stand-ins for the default graph's types while the real ones are absent.

#include <quorvane/graph/field_value.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::session_testing {

// A static in an inline function is one map for the whole program, so counts carry over from test
// to test. Compare a count with one taken earlier, not with a fixed number. Reading a name through
// operator[] inserts it at 0.
inline std::map<std::string, int>& runs() {
    static std::map<std::string, int> counts;
    return counts;
}
// Counts one run: nodes run on the loop's threads, several graphs or
// sessions at once, and an unguarded map loses its entries to the race.
inline void countRun(const std::string& name) {
    // Held only while this function adds; runs() itself takes no lock, so read the counts when no
    // evaluation is under way.
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    ++runs()[name];
}

// "count" strands of 3 points, spread along x by "spacing" and lifted by the
// control "lift" when a host sets it; reads the scalp only for its stamp.
class TestSourceOp : public Operator {
public:
    std::string typeName() const override { return "TestSource"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("count", ParamValue{int64_t(4)}), ParamSpec("spacing", ParamValue{1.0}, "", "length"),
                ParamSpec("length", ParamValue{2.0})};
    }
    // evaluate asks the context for this same name, so the two strings have to change together.
    std::vector<std::string> externalInputs() const override { return {"control:lift"}; }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>&) override {
        countRun(typeName());
        // Stays 0 when the context has no such entry or when its value holds no field.
        float lift = 0.0f;
        if (const auto* entry = context.external("control:lift")) {
            // The field is sampled once, at a default StrandRoot, so every strand gets the same
            // lift even from a field that varies over the surface.
            if (const auto field = fieldFromValue(&entry->value)) lift = field->atSurfacePoint(StrandRoot{});
        }
        const auto count = static_cast<std::size_t>(params().getInt("count", 4));
        const float spacing = static_cast<float>(params().getNumber("spacing", 1.0));
        const float length = static_cast<float>(params().getNumber("length", 2.0));
        auto set = std::make_shared<StrandSet>();
        // Ids start at 1. With the default spacing 1 and length 2, i = 2 gives id 3 and the points
        // (2, 0, lift), (2, 1, lift), (2, 2, lift). All strands share one StrandRoot although
        // their positions differ. A count of 0 gives an empty set, not a null one.
        for (std::size_t i = 0; i < count; ++i) {
            const float x = spacing * static_cast<float>(i);
            set->addStrand(1 + i, {Vec3f(x, 0.0f, lift), Vec3f(x, 0.5f * length, lift), Vec3f(x, length, lift)},
                           std::vector<float>(3, 0.1f), StrandRoot{0, 0.25f, 0.25f});
        }
        return std::shared_ptr<const StrandSet>(set);
    }
};

// Hands its strands on; "fail" throws, "poison" makes the first point NaN.
class TestShapeOp : public Operator {
public:
    std::string typeName() const override { return "TestShape"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("fail", ParamValue{false}), ParamSpec("poison", ParamValue{false}),
                ParamSpec("shift", ParamValue{0.0}, "Shift along x (mappable)")};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        // Counted before the "fail" check, so a run that throws counts too.
        countRun(typeName());
        // The text says 'bad' whichever node throws; that is the name chainGraph gives the node
        // taking the test's parameters.
        if (params().getBool("fail", false)) throw std::runtime_error("node 'bad': it was told to fail");
        auto strands = strandsFromValue(&in[0]);
        if (!strands) return NodeValue{};
        const float shift = static_cast<float>(params().getNumber("shift", 0.0));
        const bool poison = params().getBool("poison", false);
        // With nothing to change the very same set goes on, uncopied. The "out" node of
        // chainGraph, which has no parameters, takes this path.
        if (shift == 0.0f && !poison) return strands;
        // The input is shared and const, so the shift and the NaN go into a copy.
        auto out = std::make_shared<StrandSet>(*strands);
        auto& points = out->mutablePositions();
        for (Vec3f& p : points) p.x += shift;
        // Only the x of the first point is lost; an empty set has no point to poison.
        if (poison && !points.empty()) points[0].x = std::numeric_limits<float>::quiet_NaN();
        return std::shared_ptr<const StrandSet>(out);
    }
};

// Puts one instance pinned to the rest pose at "t" on the first strand.
class TestPinOp : public Operator {
public:
    std::string typeName() const override { return "TestPin"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("t", ParamValue{1.4})}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        countRun(typeName());
        auto strands = strandsFromValue(&in[0]);
        // Without a first strand there is no id to pin to, so the input goes on unchanged.
        if (!strands || strands->strandCount() == 0) return in[0];
        auto out = std::make_shared<StrandSet>(*strands);
        auto instances = std::make_shared<InstanceSet>();
        InstanceSet::Instance pinned;
        // The instance names its strand by id, not by index: for strands from TestSource that is
        // 1, not 0.
        pinned.strand = strands->ids()[0];
        pinned.t = static_cast<float>(params().getNumber("t", 1.4));
        pinned.pinToRest = true;
        instances->instances.push_back(pinned);
        out->setInstances(std::move(instances));
        return std::shared_ptr<const StrandSet>(out);
    }
};

// Hands its input on: the default graph's types where no real one exists.
class StandInOp : public Operator {
public:
    StandInOp(std::string type, std::vector<PortSpec> ins, PortSpec out)
        : type_(std::move(type)), inputs_(std::move(ins)), output_(std::move(out)) {}
    std::string typeName() const override { return type_; }
    std::vector<PortSpec> inputs() const override { return inputs_; }
    PortSpec output() const override { return output_; }
    std::vector<ParamSpec> paramSpecs() const override {
        // The type name picks the parameters, as one class stands in for several types; the others
        // declare none.
        if (type_ == "Length")
            return {ParamSpec("fraction", ParamValue(1.0)), ParamSpec("randomness", ParamValue(0.0))};
        if (type_ == "Scalp")
            return {ParamSpec("subdivision", ParamValue(std::string("matchRender"))),
                    ParamSpec("input", ParamValue(std::string("")))};
        return {};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        return in.empty() ? NodeValue() : in.front();
    }

private:
    std::string type_;
    std::vector<PortSpec> inputs_;
    PortSpec output_;
};

inline void registerSessionTestOperators() {
    OperatorRegistry& registry = OperatorRegistry::builtin();
    registry.add("TestSource", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new TestSourceOp); });
    registry.add("TestShape", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new TestShapeOp); });
    registry.add("TestPin", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new TestPinOp); });
    const PortSpec strands{"strands", PortType::Strands, false, ValueKind::Any};
    const PortSpec scalp{"scalp", PortType::Mesh, false, ValueKind::Any};
    const PortSpec guides{"guides", PortType::Guides, false, ValueKind::Any};
    // A copy, so that Scatter's scalp input keeps its own setting while Interpolate's becomes
    // optional.
    PortSpec optionalScalp = scalp;
    optionalScalp.optional = true;
    const auto standIn = [&](const std::string& type, std::vector<PortSpec> ins, PortSpec out) {
        // A type registered before this call keeps its operator.
        if (registry.contains(type)) return;
        // The factory captures copies, because the registry calls it after the locals here are
        // gone.
        registry.add(type, OperatorInfo{},
                     [type, ins, out] { return std::unique_ptr<Operator>(new StandInOp(type, ins, out)); });
    };
    standIn("Scalp", {}, scalp);
    standIn("Guides", {}, guides);
    standIn("Scatter", {scalp}, strands);
    standIn("Interpolate", {strands, guides, optionalScalp}, strands);
    for (const char* type : {"Length", "Noise", "Width", "Resample", "Output"}) standIn(type, {strands}, strands);
}

// A chain source -> shape (named "bad") -> output shape (named "out").
inline std::string chainGraph(const std::string& badParams = "{}", int count = 4) {
    return std::string("{\"version\": 1, \"nodes\": [") +
           "{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"count\": " + std::to_string(count) + "}}," +
           "{\"name\": \"bad\", \"type\": \"TestShape\", \"params\": " + badParams + "}," +
           "{\"name\": \"out\", \"type\": \"TestShape\"}]," +
           "\"connections\": [{\"from\": \"src\", \"to\": \"bad\", \"input\": \"strands\"}," +
           "{\"from\": \"bad\", \"to\": \"out\", \"input\": \"strands\"}], \"output\": \"out\"}";
}

}  // namespace quorvane::session_testing
