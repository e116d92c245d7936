/*
 * Checks how param inputs and controls are accepted, converted, bound and taken back on a Graph.
 * Most cases use the Knobs node, which has params of several kinds, including some that must be
 * refused as inputs or as keys. Values reach it either through connected source nodes or through
 * ExternalInputs filled by withControls. The exact texts of the errors are part of what is tested.
 */
#include "core_test_operators.h"

#include <quorvane/graph/field_value.h>
#include <quorvane/graph/graph.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <limits>

namespace quorvane {
namespace {

using coretest::errorOf;
using coretest::HookOp;
using coretest::port;

// A node with params of every kind the bindings care about.
std::unique_ptr<Operator> knobs() {
    ParamSpec fixed("count", ParamValue{int64_t(4)});
    // Can be exposed as an input but not keyed, nor fed by a value that varies over time.
    fixed = std::move(fixed).notAnimatable();
    ParamSpec hidden("ports", ParamValue{int64_t(1)});
    // No port at all, so exposing it is refused with the message about the node's own ports.
    hidden.port = ParamPort::None;
    ParamSpec choice("name", ParamValue{std::string("a")});
    choice.choices = {"a", "b"};
    ParamSpec rampOnly("shape", ParamValue{Ramp()});
    // Asks for a Value port although it holds a ramp; exposing it gives the other refusal, that no
    // node gives what it holds.
    rampOnly.port = ParamPort::Value;
    // The one port of its own takes slot 0, so the first exposed param of this node is at slot 1
    // in the tests below.
    return std::make_unique<HookOp>(
        "Knobs", std::vector<PortSpec>{port("in", PortType::Strands)},
        std::vector<PortSpec>{port("out", PortType::Strands)},
        std::vector<ParamSpec>{ParamSpec("size", ParamValue{1.0}), ParamSpec("on", ParamValue{false}),
                               ParamSpec("steps", ParamValue{int64_t(2)}), ParamSpec("dir", ParamValue{Vec3f{0, 1, 0}}),
                               choice, fixed, hidden, rampOnly});
}

EvalContext withControls(ExternalInputs& inputs, std::initializer_list<std::pair<const char*, float>> values) {
    // The context keeps a pointer to inputs, so the caller's object has to outlive the context
    // returned.
    for (const auto& v : values) inputs.set(std::string("control:") + v.first, constantField(v.second), 1);
    EvalContext ctx;
    ctx.externals = &inputs;
    return ctx;
}

TEST(ParamInputsTest, ExposingChecksEveryNameFirst) {
    Graph g;
    const uint32_t n = g.addNode(knobs());
    g.setParamInputs(n, {"size"});
    // The refused list must not replace the one set before, which the next check reads back.
    EXPECT_EQ(errorOf([&] { g.setParamInputs(n, {"size", "size"}); }), "param 'size' exposed twice");
    EXPECT_EQ(g.paramInputs(n), (std::vector<std::string>{"size"}));
    EXPECT_EQ(errorOf([&] { g.setParamInputs(n, {"nope"}); }), "Knobs has no param 'nope' to expose");
    EXPECT_EQ(errorOf([&] { g.setParamInputs(n, {"ports"}); }),
              "Knobs param 'ports' cannot be an input: it sets the node's own ports");
    EXPECT_EQ(errorOf([&] { g.setParamInputs(n, {"shape"}); }),
              "Knobs param 'shape' cannot be an input: no node gives what it holds");
    const uint32_t v = g.addNode(coretest::valueSource(2.0, ValueKind::Number));
    // Connected so that the new list has a link to drop; size is in both lists and still loses it.
    g.connect(v, n, 1);
    g.setParamInputs(n, {"size", "steps"});
    EXPECT_FALSE(g.inputSource(n, 1));  // a new list leaves every param slot unconnected
}

TEST(ParamInputsTest, ValueInputsWriteTheParamAndGiveItBack) {
    Graph g;
    const uint32_t s = g.addNode(std::make_unique<coretest::SourceOp>());
    const uint32_t n = g.addNode(knobs());
    const uint32_t v = g.addNode(coretest::valueSource(2.5, ValueKind::Number));
    g.connect(s, n, 0);
    g.setParamInputs(n, {"steps"});
    g.connect(v, n, 1);
    EXPECT_TRUE(g.paramDriven(n, "steps"));
    // An edit made before the first binding, so 7 and not the declared 2 is the base to come back.
    g.operatorOf(n).params().set("steps", int64_t(7));
    g.evaluate(n, EvalContext());
    // 2.5 becomes 3 on the way into an integer param.
    EXPECT_EQ(g.operatorOf(n).params().getInt("steps", 0), 3);
    // The stored params show the user's 7 while the node itself holds the bound 3.
    EXPECT_EQ(std::get<int64_t>(g.storedParams(n).value("steps")), 7);
    g.disconnect(n, 1);
    // Disconnecting alone restores the value; no further evaluation is needed.
    EXPECT_EQ(g.operatorOf(n).params().getInt("steps", 0), 7);
}

TEST(ParamInputsTest, ValueInputRefusals) {
    struct Case {
        const char* param;
        std::function<std::unique_ptr<Operator>()> source;
        const char* message;
    } cases[] = {
        {"count", [] { return coretest::valueSource(3.0, ValueKind::Number, true); },
         "node 'k': Knobs param 'count' cannot take a value that changes over time (an expression of the frame, a "
         "keyed value): it sets how many strands, points or cards there are, or where they go, which must stay the "
         "same on every frame"},
        {"name", [] { return coretest::valueSource(std::string("zz"), ValueKind::Text); },
         "node 'k': Knobs param 'name' is fed a value it cannot take: param 'name' takes choice: 'zz' is not one of "
         "its choices (a, b)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        Graph g;
        const uint32_t n = g.addNode(knobs());
        // The label is what puts "node 'k': " in front of the messages; the tests without a label
        // expect none.
        g.setLabel(n, "k");
        g.setParamInputs(n, {c.param});
        const uint32_t src = g.addNode(c.source());
        g.connect(src, n, 1);
        EXPECT_EQ(errorOf([&] { g.evaluate(n, EvalContext()); }), c.message);
    }
}

TEST(ParamInputsTest, AValueIntoAFieldPortBecomesAConstantField) {
    Graph g;
    // Starts at a value the source does not give, so the final check also shows that the operator
    // ran.
    float seen = -1.0f;
    const uint32_t n = g.addNode(std::make_unique<HookOp>(
        "Masked", std::vector<PortSpec>{}, std::vector<PortSpec>{port("out", PortType::Strands)},
        std::vector<ParamSpec>{ParamSpec("mask", ParamValue{1.0}, "Where (mappable)")},
        [&seen](const EvalContext&, const std::vector<NodeValue>&, Operator& op) -> NodeValue {
            // Read during the run because the field is on the params only for that time, as the
            // last check confirms.
            if (auto field = op.params().findShared("mask")) seen = field->upperBound();
            return NodeValue{};
        }));
    const uint32_t v = g.addNode(coretest::valueSource(0.75, ValueKind::Number));
    g.setParamInputs(n, {"mask"});
    // Masked has no ports of its own, so its first param input is at slot 0.
    g.connect(v, n, 0);
    // A connected field input does not count as driving the param, since the stored value is left
    // alone.
    EXPECT_FALSE(g.paramDriven(n, "mask"));
    g.evaluate(n, EvalContext());
    EXPECT_EQ(seen, 0.75f);
    EXPECT_FALSE(g.operatorOf(n).params().findShared("mask"));  // taken off after the run
}

TEST(ParamInputsTest, AFieldOnAValuePortIsRefusedAtEvaluation) {
    Graph g;
    const uint32_t n = g.addNode(knobs());
    g.setParamInputs(n, {"steps"});
    const uint32_t f = g.addNode(coretest::fieldSource(1.0f));
    // Wired past the connect checks, as a stale file could.
    g.node(n).inputSources[1] = f;
    EXPECT_EQ(errorOf([&] { g.evaluate(n, EvalContext()); }),
              "Knobs param 'steps' takes one value for the whole node, not a value per strand or a curve");
}

// A node that counts how often its params are asked for.
class CountingSpecsOp : public Operator {
public:
    CountingSpecsOp(int count, int* asked) : count_(count), asked_(asked) {}
    std::string typeName() const override { return "CountingSpecs"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override {
        // Counts through a pointer so that the test can read and reset the number while the graph
        // owns the operator.
        ++*asked_;
        std::vector<ParamSpec> declarations;
        for (int i = 0; i < count_; ++i) declarations.emplace_back("p" + std::to_string(i), ParamValue{1.0});
        return declarations;
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return {}; }

private:
    int count_;
    int* asked_;
};

// As many value inputs as a script's file exposes: an evaluation asks the
// node for its params as often with many as with few, rather than once for
// every input (each answer as long as the inputs are many).
TEST(ParamInputsTest, AnEvaluationAsksForTheParamsAsOftenHoweverManyAreInputs) {
    std::vector<int> askedPerEvaluation;
    for (const int count : {2, 40}) {
        SCOPED_TRACE(count);
        int asked = 0;
        Graph g;
        // The operator keeps the address of asked, which is declared before the graph and so
        // outlives it.
        const uint32_t n = g.addNode(std::make_unique<CountingSpecsOp>(count, &asked));
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) names.push_back("p" + std::to_string(i));
        g.setParamInputs(n, names);
        for (int i = 0; i < count; ++i) g.connect(g.addNode(coretest::valueSource(2.0 + i, ValueKind::Number)), n, i);
        g.evaluate(n, EvalContext());
        g.operatorOf(n).params().set("p0", 5.0);  // a change, so the next evaluation runs the node again
        // The calls made while exposing, connecting and first evaluating grow with the setup and
        // are left out; the second evaluation alone is measured.
        asked = 0;
        g.evaluate(n, EvalContext());
        // The last source gives 2.0 + (count - 1), which is 1 + count: 3 for two inputs and 41 for
        // forty. This shows that the last input was really bound.
        EXPECT_EQ(g.operatorOf(n).params().getFloat("p" + std::to_string(count - 1), 0.0f), 1.0f + count);
        askedPerEvaluation.push_back(asked);
    }
    // Equal counts for 2 and 40 inputs mean that no lookup inside the loop over inputs asks the
    // operator again.
    EXPECT_EQ(askedPerEvaluation[0], askedPerEvaluation[1]);
}

TEST(ParamControlsTest, KeyingChecksAndMessages) {
    Graph g;
    const uint32_t n = g.addNode(knobs());
    using Map = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(errorOf([&] { g.setParamControls(n, Map{{"nope", {"c"}}}); }), "Knobs has no param 'nope' to key");
    EXPECT_EQ(errorOf([&] {
                  g.setParamControls(n, Map{{"name", {"c"}}});
              }),
              "Knobs param 'name' cannot be keyed: only numbers, switches and vectors can");
    EXPECT_EQ(errorOf([&] {
                  g.setParamControls(n, Map{{"dir", {"c"}}});
              }),
              "Knobs param 'dir' is keyed by three controls (x, y, z)");
    EXPECT_EQ(errorOf([&] {
                  g.setParamControls(n, Map{{"size", {"a", "b"}}});
              }),
              "Knobs param 'size' is keyed by one control");
    EXPECT_EQ(errorOf([&] {
                  g.setParamControls(n, Map{{"size", {""}}});
              }),
              "Knobs param 'size': a control needs a name");
    EXPECT_EQ(errorOf([&] {
                  g.setParamControls(n, Map{{"count", {"c"}}});
              }),
              "Knobs param 'count' cannot be keyed: it sets how many strands, points or cards there are, or where "
              "they go, which must stay the same on every frame");
    // None of the refused calls above may leave a partial keying behind.
    EXPECT_TRUE(g.paramControls(n).empty());
    const uint32_t m = g.addNode(knobs());
    g.setParamControls(n, Map{{"size", {"shared"}}, {"steps", {"b"}}});
    g.setParamControls(m, Map{{"size", {"shared"}}});
    // The control used by both nodes is listed once, and the names come out sorted.
    EXPECT_EQ(g.controlInputNames(), (std::vector<std::string>{"control:b", "control:shared"}));
}

TEST(ParamControlsTest, ControlsConvertByKind) {
    struct Case {
        const char* param;
        float control;
        ParamValue expected;
    } cases[] = {
        {"on", 0.5f, ParamValue{true}},          {"on", 0.49f, ParamValue{false}},
        {"steps", 2.5f, ParamValue{int64_t(3)}}, {"steps", -2.5f, ParamValue{int64_t(-3)}},
        {"size", 0.25f, ParamValue{0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        Graph g;
        const uint32_t n = g.addNode(knobs());
        g.setParamControls(n, {{c.param, {"c"}}});
        ExternalInputs inputs;
        g.bindControls(withControls(inputs, {{"c", c.control}}));
        // The hash takes in the kind as well as the value, so an integer 3 stored as a double 3.0
        // would not pass.
        EXPECT_EQ(hashParamValue(0, g.operatorOf(n).params().value(c.param)), hashParamValue(0, c.expected));
    }
}

TEST(ParamControlsTest, AnIntegerControlOutOfRangeIsAnError) {
    Graph g;
    const uint32_t n = g.addNode(knobs());
    g.setParamControls(n, {{"steps", {"c"}}});
    ExternalInputs inputs;
    // 1e30 is far beyond an int64_t. The digits in the message are those of the nearest float,
    // widened to double.
    const EvalContext ctx = withControls(inputs, {{"c", 1e30f}});
    EXPECT_EQ(errorOf([&] { g.bindControls(ctx); }),
              "Knobs param 'steps' is keyed to a control value it cannot take: param 'steps' takes integer: "
              "1000000015047466219876688855040.000000 is out of range for an integer");
    // NaN has its own case because it compares false with both ends of a range, so a plain test
    // for too small or too large would let it through.
    const EvalContext nan = withControls(inputs, {{"c", std::numeric_limits<float>::quiet_NaN()}});
    EXPECT_EQ(errorOf([&] { g.bindControls(nan); }),
              "Knobs param 'steps' is keyed to a control value it cannot take: param 'steps' takes integer: "
              "nan is out of range for an integer");
}

TEST(ParamControlsTest, OwnValuesComeBackAndUserEditsSurvive) {
    Graph g;
    const uint32_t n = g.addNode(knobs());
    ParamSet& params = g.operatorOf(n).params();
    g.setParamControls(n, {{"dir", {"x", "y", "z"}}, {"size", {"s"}}});
    ExternalInputs inputs;
    // z is left out on purpose, so dir has only two of its three controls.
    const EvalContext partial = withControls(inputs, {{"x", 1.0f}, {"y", 2.0f}, {"s", 4.0f}});
    g.bindControls(partial);
    // y has a control giving 2.0, yet the whole vector falls back to its own (0, 1, 0).
    EXPECT_EQ(params.getVec3("dir", Vec3f{}).y, 1.0f);  // z missing: its own value back
    EXPECT_EQ(params.getNumber("size", 0), 4.0);
    EXPECT_EQ(std::get<double>(g.storedParams(n).value("size")), 1.0);
    params.set("size", 9.0);  // the user edits a keyed param
    // This run finds 9.0 where it last wrote 4.0, takes 9.0 as the new base and writes 4.0 again.
    g.bindControls(partial);
    EXPECT_EQ(params.getNumber("size", 0), 4.0);
    g.setParamControls(n, {});
    // Unkeying gives back the edited 9.0, not the 1.0 from before the first binding.
    EXPECT_EQ(params.getNumber("size", 0), 9.0);
}

TEST(ParamControlsTest, AValueInputWinsOverControls) {
    Graph g;
    const uint32_t n = g.addNode(knobs());
    const uint32_t v = g.addNode(coretest::valueSource(6.0, ValueKind::Number));
    g.setParamInputs(n, {"size"});
    g.connect(v, n, 1);
    g.setParamControls(n, {{"size", {"s"}}});
    ExternalInputs inputs;
    g.evaluate(n, withControls(inputs, {{"s", 4.0f}}));
    // Both are set up for size, the input with 6.0 and the control with 4.0.
    EXPECT_EQ(g.operatorOf(n).params().getNumber("size", 0), 6.0);
    // bindControls passes over a driven param before it makes a record, so nothing is left to
    // restore.
    EXPECT_TRUE(g.node(n).controlOverrides.empty());
}

TEST(ParamControlsTest, KeyedSourcesMarkTheirValuesAsVarying) {
    Graph g;
    const uint32_t v = g.addNode(coretest::valueSource(3.0, ValueKind::Number));
    // The source itself is keyed: its own 3.0 is replaced by the control's 5.0 before n reads it.
    g.setParamControls(v, {{"value", {"k"}}});
    const uint32_t n = g.addNode(knobs());
    g.setParamInputs(n, {"size"});
    g.connect(v, n, 1);
    ExternalInputs inputs;
    g.evaluate(n, withControls(inputs, {{"k", 5.0f}}));
    // The mark comes from the source being keyed; n has no controls of its own.
    EXPECT_TRUE(g.node(n).variesOverTime);
    EXPECT_EQ(g.operatorOf(n).params().getNumber("size", 0), 5.0);
    const NodeValue out = g.cachedOutput(v);
    // The output of the source must carry the mark too, for whatever reads that value later.
    EXPECT_TRUE(uniformFromValue(&out)->timeVarying);
}

}  // namespace
}  // namespace quorvane
