/*
 * Exercises the graph's pull evaluation from one end node: which operators run, which cached
 * results are reused, and what a bypass, a mode or an error does to the value handed on. Small
 * graphs are built from the operators in coretest and from a logging operator defined here, then
 * evaluated, changed and evaluated again. Results are mostly judged by the x of the first point,
 * since each offset adds its amount to it, while run counts and evaluation counts tell a cache hit
 * from a recomputation. The run counters are shared by the whole test program, so each linear
 * chain labels its nodes with a prefix of its own. The later tests pin cache keys bit by bit and
 * evaluate a chain of 100000 nodes on a small stack.
 */
#include "core_test_operators.h"
#include "small_stack_thread.h"

#include <quorvane/graph/graph.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <vector>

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
    // With default amounts each offset adds 1, and the first point of the source starts at x = 0,
    // so mid gives 1 and end gives 2. The expected values in the tests below rest on this.
    explicit Chain(const std::string& tag) {
        source = g.addNode(std::make_unique<SourceOp>());
        mid = g.addNode(std::make_unique<OffsetOp>());
        end = g.addNode(std::make_unique<OffsetOp>());
        g.setLabel(source, tag + "source");
        g.setLabel(mid, tag + "mid");
        g.setLabel(end, tag + "end");
        // The counters outlive a test, so they are cleared here; otherwise a repeated run in the
        // same process would start from the old counts.
        for (const char* n : {"source", "mid", "end"}) runs().erase(tag + n);
        g.connect(source, mid, 0);
        g.connect(mid, end, 0);
    }
    // A node that never ran has no entry, and the lookup then creates one that reads 0.
    int ran(const std::string& tag, const char* which) { return runs()[tag + which]; }
};

TEST(GraphEvaluateTest, SecondEvaluationIsAllHits) {
    Chain c("hits.");
    EvalContext ctx;
    // The chain is pulled from its last node, and the operators upstream run because their results
    // are needed.
    auto first = c.g.evaluateStrands(c.end, ctx);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->positions()[0].x, 2.0f);
    EXPECT_EQ(c.g.evaluationCount(), 3u);
    auto second = c.g.evaluateStrands(c.end, ctx);
    // The same pointer comes back, not just an equal set, so a hit shares the cached result.
    EXPECT_EQ(second, first);
    EXPECT_EQ(c.g.evaluationCount(), 3u);
    for (const char* n : {"source", "mid", "end"}) EXPECT_EQ(c.ran("hits.", n), 1) << n;
    // The evaluated node hits at once, so nothing upstream is even visited.
    EXPECT_EQ(c.g.lastEvaluationTimes().at(c.end), 0.0);
    // A hit leaves the word at "full", although no operator ran in the second evaluation.
    EXPECT_EQ(c.g.evaluationWords().at(c.end), "full");
}

TEST(GraphEvaluateTest, DownstreamParamChangeRerunsThatNodeOnly) {
    Chain c("down.");
    EvalContext ctx;
    c.g.evaluate(c.end, ctx);
    // The new amount alters the key of end but not those of source and mid: their cached x = 1 is
    // reused and 1 + 5 gives 6.
    c.g.operatorOf(c.end).params().set("amount", 5.0);
    auto out = c.g.evaluateStrands(c.end, ctx);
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
    // Read before the next evaluation: mid is still cached from the first one, and the bypassed
    // end must return this same value instead of its own earlier result.
    const NodeValue mid = c.g.cachedOutput(c.mid);
    const NodeValue out = c.g.evaluate(c.end, ctx);
    EXPECT_TRUE(sameValue(out, mid));
    EXPECT_EQ(c.g.evaluationWords().at(c.end), "bypass");
    // A bypass is reported through the evaluation word only and leaves no note.
    EXPECT_EQ(c.g.notes().count(c.end), 0u);
    // The one run dates from before the bypass was set.
    EXPECT_EQ(c.ran("bypass.", "end"), 1);
}

TEST(GraphEvaluateTest, EvaluationModesSkipByContext) {
    Chain c("modes.");
    // A node whose mode excludes the context hands its input on, so end yields mid's x = 1 instead
    // of 2. A default context counts as a viewport one, hence only the render context clears the
    // flag.
    c.g.setEvaluationMode(c.end, Evaluation::ViewportOnly);
    EvalContext render;
    render.viewport = false;
    EXPECT_EQ(c.g.evaluateStrands(c.end, render)->positions()[0].x, 1.0f);
    EvalContext viewport;
    EXPECT_EQ(c.g.evaluateStrands(c.end, viewport)->positions()[0].x, 2.0f);
    // Changing the mode must take effect in spite of the result of 2 just cached for the same
    // context.
    c.g.setEvaluationMode(c.end, Evaluation::RenderOnly);
    EXPECT_EQ(c.g.evaluateStrands(c.end, viewport)->positions()[0].x, 1.0f);
}

// An affect of 0 gives the input unchanged and reports a bypass. A value in between mixes input
// and result: halfway from 1 to 2 is 1.5.
TEST(GraphEvaluateTest, AffectOffBypassesAndPartialAffectBlends) {
    Chain c("affect.");
    EvalContext ctx;
    c.g.operatorOf(c.end).params().set("affect", 0.0);
    EXPECT_EQ(c.g.evaluateStrands(c.end, ctx)->positions()[0].x, 1.0f);
    EXPECT_EQ(c.g.evaluationWords().at(c.end), "bypass");
    c.g.operatorOf(c.end).params().set("affect", 0.5);
    EXPECT_FLOAT_EQ(c.g.evaluateStrands(c.end, ctx)->positions()[0].x, 1.5f);
}

TEST(GraphEvaluateTest, AffectOnAChangedCountIsANote) {
    Graph g;
    const uint32_t s = g.addNode(std::make_unique<SourceOp>());
    // The hook ignores its input and makes 4 strands, so its points cannot be paired with those of
    // the input for a blend.
    const uint32_t grow = g.addNode(
        std::make_unique<HookOp>("Grow", std::vector<PortSpec>{port("in", PortType::Strands)},
                                 std::vector<PortSpec>{port("out", PortType::Strands)}, std::vector<ParamSpec>{},
                                 [](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
                                     return std::shared_ptr<const StrandSet>(coretest::makeStrands(4));
                                 }));
    g.connect(s, grow, 0);
    // The hook never looks at its parameters, so both the attempt to blend and the note come from
    // the graph. The full result is kept, not dropped.
    g.operatorOf(grow).params().set("affect", 0.5);
    auto out = g.evaluateStrands(grow, EvalContext());
    EXPECT_EQ(out->strandCount(), 4u);
    EXPECT_EQ(g.notes().at(grow), "affect is not applied: this node changes how many strands or points there are");
}

TEST(GraphEvaluateTest, WrongKindAtAPortNamesTheNode) {
    Graph g;
    const uint32_t guides = g.addNode(coretest::guidesSource(2));
    // The port is declared as Curves, but what leaves the node at run time is guides. The check
    // must therefore look at the actual value, as the declared type would not reveal the mismatch.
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
        // FAIL leaves the test at once, so it is reached only if no GraphError was thrown.
        FAIL();
    } catch (const GraphError& e) {
        // The message carries the node's label, the operator's type name, the port and both kinds,
        // and its exact text is part of what is tested.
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
                                     // The input is shared and const, so the hook edits a copy.
                                     // Changing it in place would alter the result cached for the
                                     // node before.
                                     auto s = std::make_shared<StrandSet>(*strandsFromValue(&in[0]));
                                     for (Vec3f& p : s->mutablePositions()) p.y += 1.0f;
                                     return std::shared_ptr<const StrandSet>(s);
                                 }));
    g.connect(guides, curves, 0);
    const NodeValue out = g.evaluate(curves, EvalContext());
    // The hook returned plain strands, yet the value reads back as guides: the graph restores ids
    // and attributes from the input, while the points keep the lift of 1 (y goes from 1 to 2).
    auto set = guidesFromValue(&out);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->guides.size(), 2u);
    EXPECT_EQ(set->guides[1].id, 8u);
    EXPECT_EQ(set->guides[1].points[1].y, 2.0f);
    EXPECT_EQ(set->guides[1].attributes.at("stiff"), 1.5f);
}

TEST(GraphEvaluateTest, OutputCountsAndIndexes) {
    Graph g;
    // The operator declares two outputs, but its default evaluation supplies a single value.
    const uint32_t two = g.addNode(
        std::make_unique<HookOp>("Two", std::vector<PortSpec>{},
                                 std::vector<PortSpec>{port("a", PortType::Strands), port("b", PortType::Strands)}));
    try {
        g.evaluate(two, EvalContext());
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "Two made 1 values for 2 outputs");
    }
    // Outputs are numbered from 0, so 2 is one past the end. The index is checked before the
    // operator runs, or the message about the value count would appear here too.
    try {
        g.evaluateOutput(two, 2, EvalContext());
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "Two has no output 2");
    }
    // A failed evaluation stores no output and is not counted.
    EXPECT_TRUE(isEmptyValue(g.cachedOutput(two)));
    EXPECT_EQ(g.evaluationCount(), 0u);
}

// An empty value is a result like any other: it gets a nonzero serial, while 0 means that no
// result is held.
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
    g.operatorOf(empty).params().set("x", 1.0);
    // Taken before the re-evaluation, so that the comparison spans the parameter change.
    const uint64_t again = g.resultSerialOf(empty);
    g.evaluate(empty, EvalContext());
    EXPECT_EQ(g.resultSerialOf(empty), again);  // same empty value: consumers see no change
}

TEST(GraphEvaluateTest, WithoutIntermediatesNothingIsKept) {
    Chain c("store.");
    // Each evaluation now starts again from the source, which is why its run count reaches 2. Even
    // the requested end node keeps no valid cache.
    c.g.setCacheIntermediates(false);
    EvalContext ctx;
    EXPECT_EQ(c.g.evaluateStrands(c.end, ctx)->positions()[0].x, 2.0f);
    EXPECT_EQ(c.g.evaluateStrands(c.end, ctx)->positions()[0].x, 2.0f);
    EXPECT_EQ(c.ran("store.", "source"), 2);
    for (uint32_t id : {c.source, c.mid, c.end}) EXPECT_FALSE(c.g.node(id).cacheValid);
    c.g.setCacheIntermediates(true);
    c.g.evaluate(c.end, ctx);
    EXPECT_TRUE(c.g.node(c.mid).cacheValid);
}

TEST(GraphEvaluateTest, NotesAreJoinedPerNode) {
    Graph g;
    const uint32_t n = g.addNode(std::make_unique<HookOp>(
        "Noisy", std::vector<PortSpec>{}, std::vector<PortSpec>{port("out", PortType::Strands)},
        std::vector<ParamSpec>{}, [](const EvalContext& ctx, const std::vector<NodeValue>&, Operator&) -> NodeValue {
            // Notes keep the order in which they first appear; a repeated or empty one is dropped,
            // so four calls leave two notes.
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
    // Time is left out of the hash, which is why moving it alone does not invalidate caches.
    b.time = 9.0;
    EXPECT_EQ(a.hash(), b.hash());
    b.groomScale = 1.0000001;
    EXPECT_NE(a.hash(), b.hash());
    // The scale goes back to its default so that only maxPoints can account for the next
    // difference.
    b.groomScale = 1.0;
    b.maxPoints = 10;
    EXPECT_NE(a.hash(), b.hash());
}

// Output i is input i (or the first), moved by "amount" along x; each run
// is logged by type name.
class LoggedOp : public Operator {
public:
    // The log is borrowed, not owned, and must outlive each evaluation of the operator.
    LoggedOp(std::string type, std::size_t inputs, std::size_t outputs, std::vector<std::string>* log)
        : type_(std::move(type)), inputs_(inputs), outputs_(outputs), log_(log) {}
    std::string typeName() const override { return type_; }
    std::vector<PortSpec> inputs() const override {
        std::vector<PortSpec> ports;
        for (std::size_t i = 0; i < inputs_; ++i) ports.push_back(port("in" + std::to_string(i), PortType::Strands));
        return ports;
    }
    // Needs at least one output, as does evaluate below, which takes element 0.
    PortSpec output() const override { return outputs().front(); }
    std::vector<PortSpec> outputs() const override {
        std::vector<PortSpec> ports;
        for (std::size_t i = 0; i < outputs_; ++i) ports.push_back(port("out" + std::to_string(i), PortType::Strands));
        return ports;
    }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("amount", ParamValue{0.0})}; }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& in) override {
        return evaluateOutputs(context, in)[0];
    }
    // With three inputs and two outputs, output 0 comes from input 0 and output 1 from input 1;
    // with one input and two outputs, both come from input 0. The list of inputs must not be
    // empty.
    std::vector<NodeValue> evaluateOutputs(const EvalContext&, const std::vector<NodeValue>& in) override {
        // Logged once per run, whatever the number of outputs, so the log shows the order in which
        // operators really ran.
        log_->push_back(type_);
        const float amount = static_cast<float>(params().getNumber("amount", 0.0));
        std::vector<NodeValue> out;
        for (std::size_t i = 0; i < outputs_; ++i) {
            const std::shared_ptr<const StrandSet> strands = strandsFromValue(&in[i < in.size() ? i : 0]);
            if (!strands) {
                // An unconnected or empty input still yields a placeholder, since the graph
                // rejects a result whose length differs from the declared outputs.
                out.emplace_back();
                continue;
            }
            // Inputs may be shared with other nodes and the cache, so the points are moved in a
            // copy.
            auto moved = std::make_shared<StrandSet>(*strands);
            for (Vec3f& p : moved->mutablePositions()) p.x += amount;
            out.push_back(std::shared_ptr<const StrandSet>(std::move(moved)));
        }
        return out;
    }

private:
    std::string type_;
    std::size_t inputs_, outputs_;
    std::vector<std::string>* log_;
};

// A source feeding a diamond: one branch through a bypassed node that hands
// its input on, the other straight; a two-output merge with an open slot,
// its second output taken further.
struct Diamond {
    Graph g;
    // The operators hold a pointer to this vector, so a Diamond has to stay where it was built.
    std::vector<std::string> order;
    uint32_t source, right, skip, left, merge, take, end;
    Diamond() {
        source = g.addNode(std::make_unique<SourceOp>());
        right = g.addNode(std::make_unique<LoggedOp>("Right", 1, 1, &order));
        skip = g.addNode(std::make_unique<LoggedOp>("Skip", 1, 1, &order));
        left = g.addNode(std::make_unique<LoggedOp>("Left", 1, 1, &order));
        merge = g.addNode(std::make_unique<LoggedOp>("Merge", 3, 2, &order));
        take = g.addNode(std::make_unique<LoggedOp>("Take", 1, 1, &order));
        end = g.addNode(std::make_unique<LoggedOp>("End", 1, 1, &order));
        g.operatorOf(right).params().set("amount", 2.0);
        // The amount would show up as 7 in the result if the bypass were ignored.
        g.operatorOf(skip).params().set("amount", 7.0);
        g.operatorOf(left).params().set("amount", 0.5);
        g.operatorOf(end).params().set("amount", 1.0);
        g.setBypass(skip, true);
        g.connect(source, right, 0);
        g.connect(right, skip, 0);
        // Merge has three inputs, of which only 0 and 1 are wired; slot 2 stays open on purpose.
        g.connect(skip, merge, 0);
        g.connect(source, left, 0);
        g.connect(left, merge, 1);
        // The last argument picks merge's second output, which carries the left branch. The right
        // branch ends in output 0, which nothing reads.
        g.connect(merge, take, 0, 1);
        g.connect(take, end, 0);
    }
};

// Keys of a graph with every case a key walks (a shared source, a bypass,
// an open slot, a second output), pinned to the bit.
TEST(GraphEvaluateTest, CacheKeysAndOrderOfADiamondArePinned) {
    Diamond d;
    EvalContext ctx;
    Graph::EvaluationScratch scratch;
    // Computes keys without evaluating anything and leaves the key and wiring hash of each
    // upstream node in the scratch.
    const uint64_t endKey = d.g.cacheKeyOf(d.end, ctx, scratch);
    struct Pinned {
        uint32_t id;
        uint64_t key, wiring;
    };
    // Any change to what is hashed, or in which order, shows up here even if evaluation still
    // gives the right points. The amounts set in Diamond feed these keys too.
    const std::vector<Pinned> pinned = {
        {d.source, 0xd6ef46ed6d318e21ull, 0xd671595444f1ea0dull},
        {d.right, 0x1d0c4c5cfb71f174ull, 0x19b5c49d7f948e8full},
        {d.skip, 0xcefa5af62c80dcf7ull, 0x4737c6856edc07a7ull},
        {d.left, 0xfb16357d8f22c341ull, 0xc8599fa3959610a9ull},
        {d.merge, 0x30a884a8e02a391dull, 0x607a408830063b7full},
        {d.take, 0x71b5e790dc726e06ull, 0xd4b693398ecdaa28ull},
        {d.end, 0x41f625a7c3fa31e1ull, 0xd22bcc87e81548afull},
    };
    for (const Pinned& p : pinned) {
        EXPECT_EQ(scratch.keys.at(p.id), p.key) << p.id;
        EXPECT_EQ(scratch.wiringHashes.at(p.id), p.wiring) << p.id;
    }
    EXPECT_EQ(scratch.keys.at(d.end), endKey);

    auto strands = d.g.evaluateStrands(d.end, ctx);
    ASSERT_TRUE(strands);
    // Follows the left branch: 0 + 0.5 at left, unchanged through merge and take, then + 1 at end.
    EXPECT_EQ(strands->positions()[0].x, 1.5f);
    // Inputs are evaluated in slot order, so Right comes before Left, and it runs although its
    // output is not used further. Skip is missing because a bypassed operator is never called.
    EXPECT_EQ(d.order, (std::vector<std::string>{"Right", "Left", "Merge", "Take", "End"}));
    // The key stored by evaluation must equal the one computed beforehand, for the bypassed node
    // as well.
    for (const Pinned& p : pinned) EXPECT_EQ(d.g.node(p.id).cacheKey, p.key) << p.id;
}

// Evaluation, cache keys and every walk over a node's inputs use the heap, so
// a chain far deeper than a small stack could recurse through evaluates on one.
TEST(GraphEvaluateTest, ADeepChainEvaluatesOnASmallStack) {
    const std::size_t depth = 100000;
    Graph g;
    std::vector<uint32_t> ids{g.addNode(std::make_unique<SourceOp>())};
    g.operatorOf(ids[0]).params().set("count", int64_t(1));
    std::size_t offsets = 0;
    for (std::size_t i = 1; i <= depth; ++i) {
        ids.push_back(g.addNode(std::make_unique<OffsetOp>()));
        // Every 1000th node is bypassed: 100 of the 100000, leaving 99900 offsets that each add 1.
        if (i % 1000 == 0) {
            g.setBypass(ids.back(), true);
        } else {
            ++offsets;
        }
    }
    // Linked from the far end, so that no cycle check walks a long chain.
    for (std::size_t i = depth; i >= 1; --i) g.connect(ids[i - 1], ids[i], 0);
    EvalContext ctx;
    // ASSERT_TRUE inside the lambda returns from the lambda only, not from the test.
    coretest::runOnSmallStack([&] {
        const auto first = g.evaluateStrands(ids.back(), ctx);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->positions()[0].x, float(offsets));
        // Bypassed nodes count as evaluated too: 100000 chain nodes and the source make 100001.
        EXPECT_EQ(g.evaluationCount(), depth + 1);
        EXPECT_EQ(g.evaluateStrands(ids.back(), ctx), first);
        EXPECT_EQ(g.evaluationCount(), depth + 1);

        std::size_t visited = 0;
        EXPECT_TRUE(g.forEachActiveUpstream(ids.back(), [&](const std::string&, const Operator&) {
            ++visited;
            return true;
        }));
        // Unlike the evaluation count, this walk leaves bypassed nodes out: 99900 offsets plus the
        // source.
        EXPECT_EQ(visited, offsets + 1);

        // A change at the top reruns the whole chain below it.
        g.operatorOf(ids[1]).params().set("amount", 2.0);
        // The first offset now adds 2 instead of 1, which raises the sum from 99900 to 99901.
        EXPECT_EQ(g.evaluateStrands(ids.back(), ctx)->positions()[0].x, float(offsets + 1));
        // The source is reused, so the second pass adds 100000 to the earlier 100001, giving
        // 200001.
        EXPECT_EQ(g.evaluationCount(), 2 * depth + 1);

        // Without kept results the evaluation takes a different course, which must also manage the
        // full depth on the small stack.
        g.setCacheIntermediates(false);
        EXPECT_EQ(g.evaluateStrands(ids.back(), ctx)->positions()[0].x, float(offsets + 1));
        EXPECT_FALSE(g.node(ids[depth / 2]).cacheValid);
    });
}

}  // namespace
}  // namespace quorvane
