/*
 * Exercises the graph's nodes and wires through its public calls: ids, single and batch linking,
 * type resolution, parameter slots and the upstream walks. Small operators with chosen ports stand
 * in for real ones, so each test decides which types meet. Refused calls are checked by their
 * exact error text, taken with errorOf, and the wiring is often read back afterwards to show what
 * the call left behind.
 */
#include "core_test_operators.h"

#include <quorvane/graph/graph.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using coretest::errorOf;
using coretest::HookOp;
using coretest::port;

// One Strands input and one Strands output, so these nodes can be chained in any order, loops
// included, without a type error getting in the way. The type name shows up in error texts.
std::unique_ptr<Operator> strandsNode(const std::string& type = "S") {
    return std::make_unique<HookOp>(type, std::vector<PortSpec>{port("in", PortType::Strands)},
                                    std::vector<PortSpec>{port("out", PortType::Strands)});
}

TEST(GraphNodesTest, IdsStartAtOneAndAreNeverReused) {
    Graph g;
    const uint32_t a = g.addNode(strandsNode());
    const uint32_t b = g.addNode(strandsNode());
    EXPECT_EQ(a, 1u);
    g.connect(a, b, 0);
    g.removeNode(a);
    // Two ids have been given out, so the next is 3 although 1 is free again.
    EXPECT_EQ(g.addNode(strandsNode()), 3u);
    // b's only slot was fed by a, and removing a set it back to unconnected.
    EXPECT_FALSE(g.inputSource(b, 0));
    EXPECT_EQ(errorOf([&] { g.node(a); }), "unknown node 1");
    EXPECT_EQ(errorOf([&] { g.addNode(std::unique_ptr<Operator>()); }), "addNode: null operator");
}

// Links placed together are checked for cycles once, and a batch that fails
// anywhere leaves every earlier wire as it was.
TEST(GraphNodesTest, ConnectAllChecksTheWholeBatchAndLeavesTheGraphOnFailure) {
    Graph g;
    const uint32_t a = g.addNode(strandsNode("A"));
    const uint32_t b = g.addNode(strandsNode("B"));
    const uint32_t c = g.addNode(strandsNode("C"));
    const uint32_t guides = g.addNode(coretest::guidesSource(1));
    g.connect(a, b, 0);
    // Reads the source of slot 0 of a, b and c. inputSource leaves the variable alone for an
    // unconnected slot, so such a slot is recorded as 0.
    auto wiring = [&] {
        std::vector<uint32_t> sources;
        for (uint32_t id : {a, b, c}) {
            uint32_t source = 0;
            g.inputSource(id, 0, &source);
            sources.push_back(source);
        }
        return sources;
    };
    const std::vector<uint32_t> before = wiring();
    // Both links have matching types and are placed; with a -> b already there they close the loop
    // a, b, c, so the failure comes from the cycle search at the end of the batch.
    EXPECT_EQ(errorOf([&] { g.connectAll({{b, c, 0, 0}, {c, a, 0, 0}}); }), "connection would create a cycle");
    EXPECT_EQ(wiring(), before);
    // A node linked to itself also passes the type checks and is found by that same search.
    EXPECT_EQ(errorOf([&] { g.connectAll({{c, c, 0, 0}}); }), "connection would create a cycle");
    // b -> c is already placed when the Guides link is refused, so the wiring can match only if
    // the first link is taken back as well.
    EXPECT_EQ(errorOf([&] { g.connectAll({{b, c, 0, 0}, {guides, a, 0, 0}}); }), "type mismatch: Guides -> Strands");
    EXPECT_EQ(wiring(), before);
    EXPECT_FALSE(g.hasCycle());

    g.connectAll({{b, c, 0, 0}});
    // In the order a, b, c: a has no source, b is still fed by a, and c is now fed by b.
    EXPECT_EQ(wiring(), (std::vector<uint32_t>{0, a, b}));
}

TEST(GraphNodesTest, ConnectChecksComeBeforeChanges) {
    Graph g;
    const uint32_t s = g.addNode(strandsNode());
    const uint32_t t = g.addNode(strandsNode("T"));
    const uint32_t guides = g.addNode(coretest::guidesSource(1));
    const uint32_t field = g.addNode(coretest::fieldSource(1.0f));
    const uint32_t number = g.addNode(coretest::valueSource(1.0, ValueKind::Number));
    const uint32_t vector = g.addNode(coretest::valueSource(Vec3f{}, ValueKind::Vec3));
    // Slot 0 takes strands, slot 1 one integer value and slot 2 a field, which covers the three
    // kinds of input the checks below tell apart.
    const uint32_t takes = g.addNode(std::make_unique<HookOp>(
        "Takes",
        std::vector<PortSpec>{port("in", PortType::Strands), port("count", PortType::Value, ValueKind::Integer),
                              port("mask", PortType::Field)},
        std::vector<PortSpec>{port("out", PortType::Strands)}));
    EXPECT_EQ(errorOf([&] { g.connect(s, s, 0); }), "connection would create a cycle");
    g.connect(s, t, 0);
    // s feeds t by now, so the search upstream from t meets s.
    EXPECT_EQ(errorOf([&] { g.connect(t, s, 0); }), "connection would create a cycle");
    // Slots and outputs count from 0, and these nodes have one of each, so slot 4 here and output
    // 1 below are both out of range.
    EXPECT_EQ(errorOf([&] { g.connect(s, t, 4); }), "T has no input slot 4");
    EXPECT_EQ(errorOf([&] { g.connect(s, t, 0, 1); }), "S has no output 1");
    EXPECT_EQ(errorOf([&] { g.connect(guides, t, 0); }), "type mismatch: Guides -> Strands");
    EXPECT_EQ(errorOf([&] { g.connect(field, takes, 1); }),
              "type mismatch: Field -> Value: 'count' takes one value for the whole node, and a field gives one per "
              "strand (drive it with a Value node, or an Expression set to give a value)");
    EXPECT_EQ(errorOf([&] { g.connect(vector, takes, 1); }),
              "type mismatch: a vec3 Value cannot feed 'count', which takes integer");
    // The mask names no value kind, and a Field input like that accepts numbers only.
    EXPECT_EQ(errorOf([&] { g.connect(vector, takes, 2); }),
              "type mismatch: a vec3 Value cannot feed 'mask', which takes a field or a number");
    // The same Number output is accepted by the integer slot and by the field slot, and one output
    // may feed several inputs.
    g.connect(number, takes, 1);
    g.connect(number, takes, 2);
    uint32_t source = 0;
    EXPECT_TRUE(g.inputSource(t, 0, &source));
    EXPECT_EQ(source, s);
    const uint32_t other = g.addNode(strandsNode());
    g.connect(other, t, 0);  // replaces the first source
    EXPECT_TRUE(g.inputSource(t, 0, &source));
    EXPECT_EQ(source, other);
}

// Curves on both sides: what this output gives depends on what is wired to the input.
std::unique_ptr<Operator> curvesNode() {
    return std::make_unique<HookOp>("Curvy", std::vector<PortSpec>{port("in", PortType::Curves)},
                                    std::vector<PortSpec>{port("out", PortType::Curves)});
}

TEST(GraphNodesTest, CurvesOutputsResolveThroughTheirInput) {
    Graph g;
    const uint32_t guides = g.addNode(coretest::guidesSource(1));
    const uint32_t curves = g.addNode(curvesNode());
    const uint32_t target = g.addNode(strandsNode());
    // With nothing connected there is no type to resolve, and the answer is Curves.
    EXPECT_EQ(g.outputType(curves, 0), PortType::Curves);
    g.connect(curves, target, 0);  // unresolved Curves may feed Strands
    // The wire is taken off so that the same link can be tried again once the input is fed by
    // guides.
    g.disconnect(target, 0);
    g.connect(guides, curves, 0);
    EXPECT_EQ(g.outputType(curves, 0), PortType::Guides);
    // The same link as before is now refused, because the output resolves to the Guides that come
    // in.
    EXPECT_EQ(errorOf([&] { g.connect(curves, target, 0); }), "type mismatch: Guides -> Strands");
    EXPECT_EQ(errorOf([&] { g.outputIndex(curves, "x"); }), "Curvy has no output 'x' (out)");
    EXPECT_EQ(g.outputIndex(curves, "out"), 0u);
}

TEST(GraphNodesTest, ParamInputSlotsGrowTheWiring) {
    Graph g;
    const uint32_t s = g.addNode(std::make_unique<coretest::SourceOp>());
    const uint32_t o = g.addNode(std::make_unique<coretest::OffsetOp>());
    const uint32_t f = g.addNode(coretest::fieldSource(0.5f));
    // The operator's own input stays slot 0, and "amount" becomes slot 1, a Field.
    g.setParamInputs(o, {"amount"});
    EXPECT_EQ(g.inputSpecs(o).size(), 2u);
    EXPECT_EQ(g.inputSpecs(o)[1].type, PortType::Field);
    g.connect(s, o, 0);
    g.connect(f, o, 1);
    // placeConnection sizes the wiring to all the specs, so it covers the parameter slot as well
    // as the operator's own.
    EXPECT_EQ(g.node(o).inputSources.size(), 2u);
    g.disconnect(o, 7);  // past the wiring: no change, no error
    EXPECT_TRUE(g.inputSource(o, 1));
}

TEST(GraphNodesTest, UpstreamWalkPassesOverBypassedNodes) {
    Graph g;
    const uint32_t a = g.addNode(strandsNode());
    const uint32_t b = g.addNode(strandsNode());
    const uint32_t c = g.addNode(strandsNode());
    g.setLabel(a, "a");
    g.setLabel(b, "b");
    g.setLabel(c, "c");
    g.connect(a, b, 0);
    g.connect(b, c, 0);
    g.setBypass(b, true);
    std::vector<std::string> seen;
    const auto visit = [&seen](const std::string& path, const Operator& op) {
        seen.push_back(path + ":" + op.label());
        return true;
    };
    EXPECT_TRUE(g.forEachActiveUpstream(c, visit, "top/"));
    // b is passed over and the walk goes on to its source. The prefix appears in the path alone;
    // the part after the colon is the operator's own label, which setLabel keeps equal to the
    // node's.
    EXPECT_EQ(seen, (std::vector<std::string>{"top/c:c", "top/a:a"}));
    seen.clear();
    g.setBypass(a, true);  // unconnected: shown itself
    g.forEachActiveUpstream(a, visit);
    EXPECT_EQ(seen, (std::vector<std::string>{"a:a"}));
    // A visitor that returns false ends the walk, and the walk returns false in turn.
    EXPECT_FALSE(g.forEachActiveUpstream(c, [](const std::string&, const Operator&) { return false; }));
}

TEST(GraphNodesTest, NodesFeedingOutputs) {
    Graph g;
    const uint32_t a = g.addNode(strandsNode());
    const uint32_t lone = g.addNode(strandsNode());
    const uint32_t out = g.addNode(strandsNode("Output"));
    g.connect(a, out, 0);
    // The Output node itself belongs to the set, along with what feeds it.
    EXPECT_EQ(g.nodesFeedingOutputs(), (std::set<uint32_t>{a, out}));
    EXPECT_FALSE(g.nodesFeedingOutputs().count(lone));
}

}  // namespace
}  // namespace quorvane
