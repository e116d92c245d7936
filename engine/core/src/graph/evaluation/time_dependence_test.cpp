/*
 * Exercises graphReadsTime on small graphs whose node types the fixture registers before a test
 * body runs. A test wires nodes, asks whether the result at one node depends on the time, and in
 * several cases edits a param on the same graph and asks again, so the answer has to follow the
 * current params and not just the wiring. The routes to the time covered are the node type, the
 * context hash, held nodes, expressions in params and param inputs.
 */
#include <quorvane/graph/time_dependence.h>

#include <quorvane/graph/graph.h>
#include <quorvane/foundation/hash.h>

#include "graph_json_test_operators.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvane {
namespace {

using testing::port;
using testing::registerTestType;
using testing::strandsType;
using testing::TestOperator;
using testing::TestType;

// A node that holds nodes of its own, as a compound does.
class HoldingOperator : public TestOperator {
public:
    // The inner operator comes from the registry by name, so its type has to be registered before
    // a HoldingOperator is built.
    HoldingOperator(TestType type, std::string innerType)
        : TestOperator(std::move(type)), inner_(OperatorRegistry::builtin().create(innerType)) {}
    bool forEachInnerNode(const std::string& prefix, const NodeVisitor& visitor) const override {
        return visitor(prefix + "inner", *inner_);
    }

private:
    std::unique_ptr<Operator> inner_;
};

class TimeDependenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestType(strandsType("Plain"));
        registerTestType(strandsType("Jiggle"));
        registerTestType(strandsType("Simulate"));
        // Wind's context hash takes the time unless a constant strength of 0 leaves it still.
        TestType wind = strandsType("Wind", {ParamSpec("strength", ParamValue(1.0))});
        // Time enters in whole milliseconds: 1.5 seconds gives 1500. With strength 0 the result is
        // the constant 0, so two different times cannot be told apart by it.
        wind.contextHash = [](const Operator& op, const EvalContext& context) -> uint64_t {
            if (op.params().getNumber("strength", 1.0) == 0.0) return 0;
            return hashCombine(0x57u, static_cast<uint64_t>(context.time * 1000.0));
        };
        registerTestType(wind);
        registerTestType(strandsType("Width", {ParamSpec("width", ParamValue(0.01), "Width (mappable)")}));
        TestType expression;
        expression.type = "Expression";
        expression.outputs = {port("value", PortType::Value, false, ValueKind::Number)};
        expression.params = {ParamSpec("expression", ParamValue(std::string("$length / $longest")))};
        registerTestType(expression);
        OperatorRegistry::builtin().add("Holder", {}, [] {
            return std::unique_ptr<Operator>(new HoldingOperator(strandsType("Holder"), "Simulate"));
        });
    }

    // Puts two Plain nodes after the upstream one, so a true answer at the returned node has to
    // come through two connections. The upstream node is added first, and tests rely on that when
    // they fetch it with nodeIds().front().
    uint32_t chain(const std::string& upstreamType) {
        const uint32_t upstream = graph.addNode(upstreamType);
        const uint32_t middle = graph.addNode("Plain");
        const uint32_t out = graph.addNode("Plain");
        graph.connect(upstream, middle, 0);
        graph.connect(middle, out, 0);
        return out;
    }

    Graph graph;
};

TEST_F(TimeDependenceTest, PlainNodesDoNotReadTime) {
    EXPECT_FALSE(graphReadsTime(graph, chain("Plain")));
    // The chain has just three nodes and none is numbered 99: an unknown id has to answer false
    // and not throw.
    EXPECT_FALSE(graphReadsTime(graph, 99));
}

TEST_F(TimeDependenceTest, JiggleAndSimulateReadTimeByType) {
    const uint32_t out = chain("Jiggle");
    EXPECT_TRUE(graphReadsTime(graph, out));
    graph.setBypass(graph.nodeIds().front(), true);  // bypassed nodes are walked all the same
    EXPECT_TRUE(graphReadsTime(graph, out));
    Graph other;
    const uint32_t sim = other.addNode("Simulate");
    EXPECT_TRUE(graphReadsTime(other, sim));
}

TEST_F(TimeDependenceTest, AContextHashOfTheTimeCounts) {
    const uint32_t out = chain("Wind");
    const uint32_t wind = graph.nodeIds().front();
    EXPECT_TRUE(graphReadsTime(graph, out));
    graph.operatorOf(wind).params().set("strength", ParamValue(0.0));
    EXPECT_FALSE(graphReadsTime(graph, out));
}

TEST_F(TimeDependenceTest, InnerNodesOfACompoundAreTested) { EXPECT_TRUE(graphReadsTime(graph, chain("Holder"))); }

TEST_F(TimeDependenceTest, AnExpressionOfTheFrameDrivingAParamReadsTime) {
    const uint32_t width = graph.addNode("Width");
    MapRef wave;
    wave.source = MapRef::Source::Expression;
    wave.name = "sin($frame)";
    graph.operatorOf(width).params().set("width", ParamValue(wave));
    EXPECT_TRUE(graphReadsTime(graph, width));

    wave.name = "0.5 + $u";
    // The param holds its own copy of the MapRef, so the new name counts only once it is set
    // again.
    graph.operatorOf(width).params().set("width", ParamValue(wave));
    EXPECT_FALSE(graphReadsTime(graph, width));
}

TEST_F(TimeDependenceTest, AParamInputFedFromTheFrameReadsTime) {
    const uint32_t width = graph.addNode("Width");
    // Turns the width param into an input slot behind the strands input, which is why the
    // expression connects to slot 1.
    graph.setParamInputs(width, {"width"});
    const uint32_t expression = graph.addNode("Expression");
    graph.connect(expression, width, 1);
    // The default expression text does not mention the frame, so being driven by an Expression
    // node is not enough by itself.
    EXPECT_FALSE(graphReadsTime(graph, width));
    graph.operatorOf(expression).params().set("expression", ParamValue(std::string("sin($frame)")));
    EXPECT_TRUE(graphReadsTime(graph, width));
}

}  // namespace
}  // namespace quorvane
