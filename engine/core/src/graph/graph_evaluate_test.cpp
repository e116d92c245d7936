/*
 * Checks graph evaluation from the outside: which value comes back, how often an operator ran, and
 * what the graph records as counts, words, notes and serials. Several tests build a Chain, change
 * one thing, evaluate again and read x of the first point, which starts at 0 and grows by 1 at
 * each offset left at its default. Run counts live in a table shared by the tests and are keyed by
 * node label, so each Chain is given a tag of its own.
 */
#include "core_test_operators.h"

#include <quorvane/graph.h>
#include <quorvane/strand_set.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using coretest::HookOp;
using coretest::OffsetOp;
using coretest::port;
using coretest::runs;
using coretest::SourceOp;

// source -> offset "mid" -> offset "end", labelled by the test's name.
struct Chain {
    Graph g;
    uint32_t source, mid, end;
    explicit Chain(const std::string& tag) {
        source = g.addNode(std::make_unique<SourceOp>());
        mid = g.addNode(std::make_unique<OffsetOp>());
        end = g.addNode(std::make_unique<OffsetOp>());
        g.setLabel(source, tag + "source");
        g.setLabel(mid, tag + "mid");
        g.setLabel(end, tag + "end");
        // The run table outlives a test, so counts left under these labels by an earlier run are
        // dropped before anything is evaluated.
        for (const char* n : {"source", "mid", "end"}) runs().erase(tag + n);
        g.connect(source, mid, 0);
        g.connect(mid, end, 0);
    }
    int ran(const std::string& tag, const char* which) { return runs()[tag + which]; }
};

TEST(GraphEvaluateTest, SecondEvaluationIsAllHits) {
    Chain c("hits.");
    EvalContext ctx;
    auto first = c.g.evaluateStrands(c.end, ctx);
    ASSERT_TRUE(first);
    // 0 from the source plus 1 from each of the two offsets.
    EXPECT_EQ(first->positions()[0].x, 2.0f);
    EXPECT_EQ(c.g.evaluationCount(), 3u);
    auto second = c.g.evaluateStrands(c.end, ctx);
    // Compares shared pointers: the second call has to return the very same StrandSet, not one
    // with equal contents.
    EXPECT_EQ(second, first);
    EXPECT_EQ(c.g.evaluationCount(), 3u);
    for (const char* n : {"source", "mid", "end"}) EXPECT_EQ(c.ran("hits.", n), 1) << n;
    // The evaluated node hits at once, so nothing upstream is even visited.
    EXPECT_EQ(c.g.lastEvaluationTimes().at(c.end), 0.0);
    EXPECT_EQ(c.g.evaluationWords().at(c.end), "full");
}

TEST(GraphEvaluateTest, DownstreamParamChangeRerunsThatNodeOnly) {
    Chain c("down.");
    EvalContext ctx;
    c.g.evaluate(c.end, ctx);
    c.g.operatorOf(c.end).params().set("amount", 5.0);
    auto out = c.g.evaluateStrands(c.end, ctx);
    // The source's 0, plus 1 from mid, plus the new amount of 5.
    EXPECT_EQ(out->positions()[0].x, 6.0f);
    EXPECT_EQ(c.ran("down.", "source"), 1);
    EXPECT_EQ(c.ran("down.", "mid"), 1);
    EXPECT_EQ(c.ran("down.", "end"), 2);
    // Only the changed node's key moved: a time change alone keeps every cache.
    ctx.time = 3.0;
    c.g.evaluate(c.end, ctx);
    EXPECT_EQ(c.ran("down.", "end"), 2);
}

TEST(GraphEvaluateTest, BypassHandsTheVeryInputOn) {
    Chain c("bypass.");
    EvalContext ctx;
    c.g.evaluate(c.end, ctx);
    c.g.setBypass(c.end, true);
    // Read before the bypassed evaluation, so that sameValue below, which compares pointers, shows
    // that the bypass passes on this object and not an equal copy.
    const NodeValue mid = c.g.cachedOutput(c.mid);
    const NodeValue out = c.g.evaluate(c.end, ctx);
    EXPECT_TRUE(sameValue(out, mid));
    EXPECT_EQ(c.g.evaluationWords().at(c.end), "bypass");
    EXPECT_EQ(c.g.notes().count(c.end), 0u);
    EXPECT_EQ(c.ran("bypass.", "end"), 1);
}

TEST(GraphEvaluateTest, EvaluationModesSkipByContext) {
    Chain c("modes.");
    c.g.setEvaluationMode(c.end, Evaluation::ViewportOnly);
    EvalContext render;
    // Only the render context has to say so: a default EvalContext counts as a viewport one, as
    // the checks below rely on.
    render.viewport = false;
    // The skipped end node passes on mid's result, so x stops at 1. In the viewport the node runs
    // and x reaches 2.
    EXPECT_EQ(c.g.evaluateStrands(c.end, render)->positions()[0].x, 1.0f);
    EvalContext viewport;
    EXPECT_EQ(c.g.evaluateStrands(c.end, viewport)->positions()[0].x, 2.0f);
    c.g.setEvaluationMode(c.end, Evaluation::RenderOnly);
    EXPECT_EQ(c.g.evaluateStrands(c.end, viewport)->positions()[0].x, 1.0f);
}

TEST(GraphEvaluateTest, AffectOffBypassesAndPartialAffectBlends) {
    Chain c("affect.");
    EvalContext ctx;
    c.g.operatorOf(c.end).params().set("affect", 0.0);
    EXPECT_EQ(c.g.evaluateStrands(c.end, ctx)->positions()[0].x, 1.0f);
    EXPECT_EQ(c.g.evaluationWords().at(c.end), "bypass");
    c.g.operatorOf(c.end).params().set("affect", 0.5);
    // Halfway between the strands that came in, at x 1, and the node's full result, at x 2.
    EXPECT_FLOAT_EQ(c.g.evaluateStrands(c.end, ctx)->positions()[0].x, 1.5f);
}

TEST(GraphEvaluateTest, AffectOnAChangedCountIsANote) {
    Graph g;
    const uint32_t s = g.addNode(std::make_unique<SourceOp>());
    const uint32_t grow = g.addNode(
        std::make_unique<HookOp>("Grow", std::vector<PortSpec>{port("in", PortType::Strands)},
                                 std::vector<PortSpec>{port("out", PortType::Strands)}, std::vector<ParamSpec>{},
                                 [](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
                                     // Makes four strands whatever came in, so input and result
                                     // cannot be paired strand by strand for a mix. The whole
                                     // result is returned and the graph leaves a note in place of
                                     // an error.
                                     return std::shared_ptr<const StrandSet>(coretest::makeStrands(4));
                                 }));
    g.connect(s, grow, 0);
    g.operatorOf(grow).params().set("affect", 0.5);
    auto out = g.evaluateStrands(grow, EvalContext());
    EXPECT_EQ(out->strandCount(), 4u);
    EXPECT_EQ(g.notes().at(grow), "affect is not applied: this node changes how many strands or points there are");
}

TEST(GraphEvaluateTest, WrongKindAtAPortNamesTheNode) {
    Graph g;
    const uint32_t guides = g.addNode(coretest::guidesSource(2));
    const uint32_t curves =
        g.addNode(std::make_unique<HookOp>("Curvy", std::vector<PortSpec>{port("in", PortType::Curves)},
                                           std::vector<PortSpec>{port("out", PortType::Curves)}));
    const uint32_t takes = g.addNode(std::make_unique<OffsetOp>());
    g.setLabel(takes, "offset");
    g.connect(guides, curves, 0);
    // Wired while the Curves output was unresolved, then fed guides.
    g.node(takes).inputSources[0] = curves;
    try {
        g.evaluate(takes, EvalContext());
        FAIL();
    } catch (const GraphError& e) {
        // The text carries the node's label, its type, the port and both kinds, and the test pins
        // it word for word.
        EXPECT_STREQ(e.what(),
                     "node 'offset': CoreOffset input 'in' takes strands but gets guides from the node before it");
    }
}

TEST(GraphEvaluateTest, GuidesThroughCurvesPortsComeBackAsGuides) {
    Graph g;
    const uint32_t guides = g.addNode(coretest::guidesSource(2));
    const uint32_t curves = g.addNode(
        std::make_unique<HookOp>("Lift", std::vector<PortSpec>{port("in", PortType::Curves)},
                                 std::vector<PortSpec>{port("out", PortType::Curves)}, std::vector<ParamSpec>{},
                                 [](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
                                     // The input was guides, yet the hook reads strands:
                                     // strandsFromValue would give null for a GuideSet, so the
                                     // graph must have converted it at the Curves port. The
                                     // payload is const and may be shared, hence the copy before
                                     // the points are moved.
                                     auto s = std::make_shared<StrandSet>(*strandsFromValue(&in[0]));
                                     for (Vec3f& p : s->mutablePositions()) p.y += 1.0f;
                                     return std::shared_ptr<const StrandSet>(s);
                                 }));
    g.connect(guides, curves, 0);
    const NodeValue out = g.evaluate(curves, EvalContext());
    auto set = guidesFromValue(&out);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->guides.size(), 2u);
    EXPECT_EQ(set->guides[1].id, 8u);
    // The point came in at y 1 and was lifted by 1. The id and the stiff attribute around this
    // check show that the conversion to strands and back loses neither.
    EXPECT_EQ(set->guides[1].points[1].y, 2.0f);
    EXPECT_EQ(set->guides[1].attributes.at("stiff"), 1.5f);
}

TEST(GraphEvaluateTest, OutputCountsAndIndexes) {
    Graph g;
    // No function is given to the hook, and it then yields a single value although two outputs are
    // declared.
    const uint32_t two = g.addNode(
        std::make_unique<HookOp>("Two", std::vector<PortSpec>{},
                                 std::vector<PortSpec>{port("a", PortType::Strands), port("b", PortType::Strands)}));
    try {
        g.evaluate(two, EvalContext());
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "Two made 1 values for 2 outputs");
    }
    try {
        // The outputs are numbered 0 and 1, so 2 is the first index out of range.
        g.evaluateOutput(two, 2, EvalContext());
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "Two has no output 2");
    }
    // A failed evaluation leaves neither a cached output nor a step in the count.
    EXPECT_TRUE(isEmptyValue(g.cachedOutput(two)));
    EXPECT_EQ(g.evaluationCount(), 0u);
}

TEST(GraphEvaluateTest, EmptyResultKeepsItsSerial) {
    Graph g;
    const uint32_t empty = g.addNode(std::make_unique<HookOp>("Nothing", std::vector<PortSpec>{},
                                                              std::vector<PortSpec>{port("out", PortType::Strands)}));
    g.evaluate(empty, EvalContext());
    const uint64_t serial = g.resultSerialOf(empty);
    EXPECT_NE(serial, 0u);
    g.clearCache();
    EXPECT_EQ(g.resultSerialOf(empty), 0u);
    g.evaluate(empty, EvalContext());
    EXPECT_NE(g.resultSerialOf(empty), serial);  // a dropped cache draws a new serial
    // Setting a param makes the cached result stale without dropping it, so the next run has the
    // old empty value to compare its new one with.
    g.operatorOf(empty).params().set("x", 1.0);
    const uint64_t again = g.resultSerialOf(empty);
    g.evaluate(empty, EvalContext());
    EXPECT_EQ(g.resultSerialOf(empty), again);  // same empty value: consumers see no change
}

TEST(GraphEvaluateTest, WithoutIntermediatesNothingIsKept) {
    Chain c("store.");
    c.g.setCacheIntermediates(false);
    EvalContext ctx;
    EXPECT_EQ(c.g.evaluateStrands(c.end, ctx)->positions()[0].x, 2.0f);
    EXPECT_EQ(c.g.evaluateStrands(c.end, ctx)->positions()[0].x, 2.0f);
    // Two evaluations mean two runs of the source, since the first left nothing to reuse.
    EXPECT_EQ(c.ran("store.", "source"), 2);
    for (uint32_t id : {c.source, c.mid, c.end}) EXPECT_FALSE(c.g.node(id).cacheValid);
    c.g.setCacheIntermediates(true);
    c.g.evaluate(c.end, ctx);
    // Storing starts again with the next evaluation, and covers nodes along the way, not just the
    // one asked for.
    EXPECT_TRUE(c.g.node(c.mid).cacheValid);
}

TEST(GraphEvaluateTest, NotesAreJoinedPerNode) {
    Graph g;
    const uint32_t n = g.addNode(std::make_unique<HookOp>(
        "Noisy", std::vector<PortSpec>{}, std::vector<PortSpec>{port("out", PortType::Strands)},
        std::vector<ParamSpec>{}, [](const EvalContext& ctx, const std::vector<NodeValue>&, Operator&) -> NodeValue {
            // Four calls end as two notes: the repeated text and the empty one are dropped, and
            // the order of first appearance is kept.
            ctx.note("first");
            ctx.note("second");
            ctx.note("first");
            ctx.note("");
            return NodeValue{};
        }));
    g.evaluate(n, EvalContext());
    EXPECT_EQ(g.notes().at(n), "first; second");
}

TEST(GraphEvaluateTest, ContextHashCoversDensityPointsAndScale) {
    EvalContext a;
    EvalContext b;
    b.time = 9.0;
    // The time is left out of the context hash on purpose of caching: nodes that do not read it
    // keep their results from frame to frame, and those that do must add it through their own
    // hash.
    EXPECT_EQ(a.hash(), b.hash());
    // A difference in the seventh decimal has to count, so the scale cannot be rounded coarsely
    // before it is hashed.
    b.groomScale = 1.0000001;
    EXPECT_NE(a.hash(), b.hash());
    // Put back to its default, so that the next difference can only come from maxPoints.
    b.groomScale = 1.0;
    b.maxPoints = 10;
    EXPECT_NE(a.hash(), b.hash());
}

}  // namespace
}  // namespace quorvane
