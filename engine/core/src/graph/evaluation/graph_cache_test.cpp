/*
 * Tests how a graph keeps, drops and takes over results: the byte budget, the cache keys, copying,
 * adopting another graph's results, and the preview-free output. Most cases build a Chain,
 * evaluate its end and then look at cacheValid, the eviction count or the evaluation count to see
 * which nodes ran or kept their results. Keys are compared through a fresh EvaluationScratch each
 * time, since a scratch answers from memory once it knows a node.
 */
#include "core_test_operators.h"

#include "foundation/threads/machine_memory.h"

#include <quorvane/graph/graph.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using coretest::HookOp;
using coretest::OffsetOp;
using coretest::port;
using coretest::SourceOp;

// Three nodes in a row, source to mid to end. Two chains built this way match in types, labels and
// wiring, which the adoption tests depend on.
struct Chain {
    Graph g;
    uint32_t source, mid, end;
    Chain() {
        coretest::registerCoreTestTypes();
        source = g.addNode("CoreSource");
        mid = g.addNode("CoreOffset");
        end = g.addNode("CoreOffset");
        g.setLabel(source, "source");
        g.setLabel(mid, "mid");
        g.setLabel(end, "end");
        g.connect(source, mid, 0);
        g.connect(mid, end, 0);
    }
};

TEST(CacheBudgetTest, ASmallBudgetKeepsOnlyTheEvaluatedNode) {
    Chain c;
    // One byte is less than any result here needs. The node asked for stays all the same, so the
    // two nodes before it are the ones to go.
    c.g.setCacheLimit(1);
    c.g.evaluate(c.end, EvalContext());
    EXPECT_TRUE(c.g.node(c.end).cacheValid);
    EXPECT_FALSE(c.g.node(c.source).cacheValid);
    EXPECT_FALSE(c.g.node(c.mid).cacheValid);
    EXPECT_EQ(c.g.cacheEvictions(), 2u);
}

TEST(CacheBudgetTest, AGraphKeepsNoMoreThanTheMachinesShareForKeptResults) {
    // Its own limit is far above what a small machine's share leaves.
    Chain c;
    c.g.setCacheLimit(uint64_t(1) << 40);
    {
        // The simulated machine lasts only to the end of this block, so the roomy chain below is
        // evaluated without it.
        const detail::MachineMemoryForTesting machine(4);
        c.g.evaluate(c.end, EvalContext());
    }
    EXPECT_TRUE(c.g.node(c.end).cacheValid);
    EXPECT_FALSE(c.g.node(c.source).cacheValid);
    EXPECT_FALSE(c.g.node(c.mid).cacheValid);
    // On a machine with room, everything stays.
    Chain roomy;
    roomy.g.setCacheLimit(uint64_t(1) << 40);
    roomy.g.evaluate(roomy.end, EvalContext());
    EXPECT_EQ(roomy.g.cacheEvictions(), 0u);
}

TEST(CacheBudgetTest, TheLeastRecentlyUsedGoesFirstAndOnlyWhatFreesBytes) {
    Graph g;
    const uint32_t a = g.addNode(std::make_unique<SourceOp>());
    const uint32_t a1 = g.addNode(std::make_unique<OffsetOp>());
    const uint32_t b = g.addNode(std::make_unique<SourceOp>());
    const uint32_t b1 = g.addNode(std::make_unique<OffsetOp>());
    g.connect(a, a1, 0);
    g.connect(b, b1, 0);
    // A limit of 0 means no limit, so the first branch can be measured whole before a real budget
    // is set.
    g.setCacheLimit(0);
    g.evaluate(a1, EvalContext());
    const uint64_t oneBranch = g.cachedBytes();
    const uint64_t sourcePositions = 3 * 3 * sizeof(Vec3f);
    // Nothing runs here, as a is still cached, but its use stamp moves on: a1 was last used by
    // evaluation 1, a by evaluation 2, and b and b1 will be by evaluation 3.
    g.evaluate(a, EvalContext());  // a is now used more recently than a1
    // Room for both branches but one set of positions.
    g.setCacheLimit(2 * oneBranch - sourcePositions);
    g.evaluate(b1, EvalContext());
    EXPECT_EQ(g.cacheEvictions(), 1u);
    EXPECT_FALSE(g.node(a1).cacheValid);  // used longest ago, and its positions are its own
    EXPECT_TRUE(g.node(a).cacheValid);
    EXPECT_TRUE(g.node(b).cacheValid);
    EXPECT_TRUE(g.node(b1).cacheValid);
}

TEST(CacheBudgetTest, NoLimitEvictsNothingAndSharedArraysCountOnce) {
    Chain c;
    c.g.setCacheLimit(0);
    // Both offsets now hand on the source's strands, so three nodes hold one and the same set of
    // arrays and cachedBytes has to equal the source's arrays counted once.
    c.g.setBypass(c.mid, true);
    c.g.setBypass(c.end, true);
    c.g.evaluate(c.end, EvalContext());
    EXPECT_EQ(c.g.cacheEvictions(), 0u);
    auto strands = strandsFromValue(&c.g.node(c.source).cachedOutputs[0]);
    uint64_t bytes = 0;
    strands->forEachArray([&bytes](const void*, std::size_t n) { bytes += n; });
    EXPECT_EQ(c.g.cachedBytes(), bytes);
    // Every node holds the same arrays: dropping one would free nothing.
    c.g.setCacheLimit(1);
    c.g.clearCache();
    c.g.evaluate(c.end, EvalContext());
    EXPECT_EQ(c.g.cacheEvictions(), 0u);
    EXPECT_TRUE(c.g.node(c.source).cacheValid);
}

TEST(CacheBudgetTest, TurningIntermediatesOffDropsResults) {
    Chain c;
    c.g.evaluate(c.end, EvalContext());
    c.g.setCacheIntermediates(false);
    for (uint32_t id : {c.source, c.mid, c.end}) EXPECT_FALSE(c.g.node(id).cacheValid);
    // Turning it on again brings nothing back; the nodes stay empty until the next evaluation.
    c.g.setCacheIntermediates(true);
    EXPECT_FALSE(c.g.node(c.end).cacheValid);
    EXPECT_EQ(c.g.cachedBytes(), 0u);
}

TEST(CacheKeyTest, CloneComputesTheSameKeysAndKeepsResults) {
    Chain c;
    EvalContext ctx;
    c.g.evaluate(c.end, ctx);
    Graph copy(c.g);
    for (uint32_t id : {c.source, c.mid, c.end}) {
        // Two scratches, because keys are remembered by node id and both graphs use the same ids.
        // With a shared one the second call would return the first graph's key and the check could
        // not fail.
        Graph::EvaluationScratch a, b;
        EXPECT_EQ(c.g.cacheKeyOf(id, ctx, a), copy.cacheKeyOf(id, ctx, b));
    }
    const uint64_t before = copy.evaluationCount();
    EXPECT_TRUE(sameValue(copy.evaluate(c.end, ctx), c.g.cachedOutput(c.end)));
    // An unchanged count shows that the copy answered from the results it took over.
    EXPECT_EQ(copy.evaluationCount(), before);
    EXPECT_EQ(copy.label(c.mid), "mid");
}

TEST(CacheKeyTest, CloneRefusesATypeTheRegistryLacks) {
    Graph g;
    g.addNode(std::make_unique<HookOp>("CoreUnregistered", std::vector<PortSpec>{},
                                       std::vector<PortSpec>{port("out", PortType::Strands)}));
    try {
        Graph copy(g);
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "unknown operator type 'CoreUnregistered'");
    }
    EXPECT_EQ(g.nodeIds().size(), 1u);
}

// Its own version is 2, so 1 can be set as an older one and 2 as the current one.
class VersionTwoOp : public OffsetOp {
public:
    int32_t version() const override { return 2; }
};

TEST(CacheKeyTest, KeysFollowParamsVersionsAndBypass) {
    Chain c;
    EvalContext ctx;
    const auto key = [&](uint32_t id) {
        // A new scratch per call, or a key asked for after a change would be the remembered one.
        Graph::EvaluationScratch s;
        return c.g.cacheKeyOf(id, ctx, s);
    };
    const uint64_t end = key(c.end);
    const uint64_t mid = key(c.mid);
    // The source's param changes its own key, which is folded into mid's and through that into
    // end's.
    c.g.operatorOf(c.source).params().set("count", int64_t(4));
    EXPECT_NE(key(c.end), end);
    EXPECT_NE(key(c.mid), mid);
    // A bypassed node that hands on its input: its params do not matter.
    c.g.setBypass(c.end, true);
    const uint64_t bypassed = key(c.end);
    c.g.operatorOf(c.end).params().set("amount", 9.0);
    EXPECT_EQ(key(c.end), bypassed);
    Graph v;
    const uint32_t n = v.addNode(std::make_unique<VersionTwoOp>());
    Graph::EvaluationScratch s0;
    const uint64_t newest = v.cacheKeyOf(n, ctx, s0);
    v.operatorOf(n).setVersion(2);
    Graph::EvaluationScratch s1;
    EXPECT_EQ(v.cacheKeyOf(n, ctx, s1), newest);
    v.operatorOf(n).setVersion(1);
    Graph::EvaluationScratch s2;
    EXPECT_NE(v.cacheKeyOf(n, ctx, s2), newest);
}

TEST(CacheKeyTest, MapParamsAddWhatTheyRead) {
    EvalContext ctx;
    ExternalInputs externals;
    externals.set("scalp", NodeValue{}, 77);
    ctx.externals = &externals;
    ParamSet params;
    MapRef attribute;
    attribute.source = MapRef::Source::Attribute;
    attribute.name = "group";
    params.set("m", attribute);
    EXPECT_EQ(paramsContextHash(params, ctx), 0u);
    MapRef colorSet;
    colorSet.source = MapRef::Source::ColorSet;
    colorSet.name = "density";
    params.set("m", colorSet);
    const uint64_t withScalp = paramsContextHash(params, ctx);
    // The context holds a pointer to externals, so the new hash is seen without setting it again.
    // The param itself is unchanged; only the scalp hash goes from 77 to 78.
    externals.set("scalp", NodeValue{}, 78);
    EXPECT_NE(paramsContextHash(params, ctx), withScalp);
    params.set("expression", std::string("1 + 2"));
    EXPECT_EQ(paramsContextHash(params, ctx), paramsContextHash(params, ctx));
}

TEST(AdoptCacheTest, LabelledNodesKeepTheirResults) {
    Chain old;
    EvalContext ctx;
    old.g.evaluate(old.end, ctx);
    Chain fresh;
    // Only end differs from the old chain, so source and mid should find their results by key.
    fresh.g.operatorOf(fresh.end).params().set("amount", 3.0);
    fresh.g.adoptCache(old.g);
    const uint64_t before = fresh.g.evaluationCount();
    fresh.g.evaluate(fresh.end, ctx);
    EXPECT_EQ(fresh.g.evaluationCount() - before, 1u);  // only the changed node ran
    // The serial comes along with the result, so nodes below can tell that it is the same one.
    EXPECT_EQ(fresh.g.resultSerialOf(fresh.mid), old.g.resultSerialOf(old.mid));
    EXPECT_TRUE(sameValue(fresh.g.cachedOutput(fresh.source), old.g.cachedOutput(old.source)));
}

// A result taken over still says what its node cannot read, for as long as
// the node holds it, and no longer.
TEST(AdoptCacheTest, TakenResultsKeepTheirNotes) {
    Chain old;
    EvalContext ctx;
    old.g.operatorOf(old.mid).params().set("bogus", 1.0);
    old.g.evaluate(old.end, ctx);
    ASSERT_EQ(old.g.notes().count(old.mid), 1u);
    Chain fresh;
    fresh.g.operatorOf(fresh.mid).params().set("bogus", 1.0);
    fresh.g.adoptCache(old.g);
    const uint64_t before = fresh.g.evaluationCount();
    fresh.g.evaluate(fresh.end, ctx);
    EXPECT_EQ(fresh.g.evaluationCount(), before);  // nothing ran
    // Both maps are keyed by node id; the chains add their nodes in the same order, which makes
    // them comparable.
    EXPECT_EQ(fresh.g.notes(), old.g.notes());
    // This changes mid's key, so mid runs again and the note about the param goes.
    fresh.g.operatorOf(fresh.mid).params().erase("bogus");
    fresh.g.evaluate(fresh.end, ctx);
    EXPECT_EQ(fresh.g.notes().count(fresh.mid), 0u);
}

TEST(PreviewFreeTest, MarkedStrandsLeaveTheHandedOutResult) {
    Graph g;
    const uint32_t n = g.addNode(std::make_unique<HookOp>(
        "Marked", std::vector<PortSpec>{}, std::vector<PortSpec>{port("out", PortType::Strands)},
        std::vector<ParamSpec>{}, [](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
            auto s = coretest::makeStrands(4);
            // Strand 2 alone is marked 2, the others 1. The handed-out result has three strands
            // and no "_preview" channel, while the cache keeps all four.
            s->addStrandChannel("_preview", 1.0f)[2] = 2.0f;
            return std::shared_ptr<const StrandSet>(s);
        }));
    EvalContext ctx;
    auto first = g.evaluateStrands(n, ctx);
    EXPECT_EQ(first->strandCount(), 3u);
    EXPECT_FALSE(first->strandChannel("_preview"));
    // Compares pointers, not contents: a second copy with equal strands would fail.
    EXPECT_EQ(g.evaluateStrands(n, ctx), first);  // the copy is remembered
    const NodeValue cached = g.cachedOutput(n);
    EXPECT_EQ(strandsFromValue(&cached)->strandCount(), 4u);
    EXPECT_TRUE(sameValue(g.cachedPreviewFreeOutput(n, 0), NodeValue{first}));
    ctx.keepPreview = true;
    EXPECT_EQ(g.evaluateStrands(n, ctx)->strandCount(), 4u);
    std::vector<std::string> names;
    EXPECT_TRUE(g.cachedChannels(n, names));
    EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace quorvane
