/*
 * Exercises the walk from a node graph to a stage chain, and the functions that cut, link and
 * compare such chains. Small graphs are built with TestDoc and walked, and the stages found are
 * compared as compact views in run order. Failures are checked by their exact text, since the
 * reason is part of the result. The last two tests also evaluate the graph with intermediate
 * caching on, because they follow which strand sets the nodes hold and whether fields read earlier
 * still match them.
 */
#include "quorvane/look/look_chain.h"

#include <gtest/gtest.h>

#include "look_planner_test_graph.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// Leaves out input2 and beforeMerge, which the blend and merge tests check on their own.
struct StageView {
    int32_t kind;
    uint32_t node;
    int64_t input;
    int32_t pass;
    bool operator==(const StageView& o) const {
        return kind == o.kind && node == o.node && input == o.input && pass == o.pass;
    }
};

std::vector<StageView> view(const LookChain& chain) {
    std::vector<StageView> out;
    for (const LookStage& s : chain.stages) out.push_back({s.kind, s.node, s.input, s.pass});
    return out;
}

std::string failure(const TestDoc& t, uint32_t from) {
    LookChain chain;
    // A marker no test graph uses as an id, so any write to the chain during a failed walk shows
    // up.
    chain.output = 4242;
    std::string why;
    EXPECT_FALSE(lookChainFrom(t.doc, from, chain, why));
    EXPECT_EQ(chain.output, 4242u);  // left as it was
    return why;
}

TEST(LookChain, OutputClumpNoiseFromASource) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t noise = t.hook("noise", "Noise");
    const uint32_t clump = t.hook("clump", "Clump");
    const uint32_t out = t.hook("out", "Output");
    t.link(x, noise);
    t.link(noise, clump);
    t.link(clump, out);
    t.doc.output = out;
    LookChain chain;
    std::string why = "untouched";
    ASSERT_TRUE(lookChain(t.doc, chain, why));
    EXPECT_EQ(why, "untouched");
    EXPECT_EQ(chain.source, x);
    EXPECT_EQ(chain.output, out);
    // The Output node does no work of its own, so it is passed over while still being the chain's
    // output.
    EXPECT_EQ(chain.passed, (std::vector<uint32_t>{out}));
    // Noise reads the source, hence -1, and the clump reads stage 0. A pass of -1 marks a node
    // with a single stage.
    EXPECT_EQ(view(chain), (std::vector<StageView>{{3, noise, -1, -1}, {2, clump, 0, -1}}));
    EXPECT_EQ(chain.indexOf(clump), 1);
    EXPECT_EQ(chain.indexOf(out), -1);
    EXPECT_EQ(chain.nodeOfKind(3), noise);
    // 0 stands for no such node.
    EXPECT_EQ(chain.nodeOfKind(9), 0u);
}

TEST(LookChain, WetLevelsReadTheLevelBefore) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t noise = t.hook("noise", "Noise");
    const uint32_t wet = t.hook("wet", "Wet");
    t.params(wet).set("wetness", 0.5);
    t.params(wet).set("levels", int64_t(3));
    t.link(x, noise);
    t.link(noise, wet);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(t.doc, wet, chain, why)) << why;
    // Three levels become three stages of one node. Level 0 reads the noise at 0, and the others
    // read the stage just before them.
    EXPECT_EQ(view(chain), (std::vector<StageView>{
                               {3, noise, -1, -1}, {2, wet, 0, 0}, {2, wet, 1, 1}, {2, wet, 2, 2}}));
    EXPECT_EQ(chain.indexOf(wet), 1);

    // A cut at the second level moves to the first.
    const LookChain tail = chainTail(t.doc.graph, chain, 2);
    EXPECT_EQ(view(tail), (std::vector<StageView>{{2, wet, -1, 0}, {2, wet, 0, 1}, {2, wet, 1, 2}}));
    EXPECT_EQ(tail.source, noise);
    EXPECT_EQ(tail.output, wet);
    // A cut at 0, or at 9 in a chain of four stages, gives back the whole chain.
    EXPECT_EQ(chainTail(t.doc.graph, chain, 0), chain);
    EXPECT_EQ(chainTail(t.doc.graph, chain, 9), chain);
    EXPECT_NE(tail, chain);

    // Called directly, the levels come out highest first, the order lookChainFrom relies on before
    // it reverses its list.
    std::vector<LookStage> stages;
    appendNodeStages(t.doc.graph, wet, 2, stages);
    ASSERT_EQ(stages.size(), 3u);
    EXPECT_EQ(stages[0].pass, 2);
    EXPECT_EQ(stages[1].pass, 1);
    EXPECT_EQ(stages[2].pass, 0);
}

TEST(LookChain, SwitchFollowsItsIndexUnlessBypassed) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t a = t.hook("a", "Noise");
    const uint32_t b = t.hook("b", "Clump");
    const uint32_t sw = t.hook("sw", "Switch");
    t.link(x, a);
    t.link(x, b);
    t.link(a, sw, 0);
    t.link(b, sw, 1);
    // Both inputs are connected, so the stage found shows which one the walk took: index 1 leads
    // to the clump.
    t.params(sw).set("index", int64_t(1));
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(t.doc, sw, chain, why)) << why;
    EXPECT_EQ(view(chain), (std::vector<StageView>{{2, b, -1, -1}}));
    EXPECT_EQ(chain.passed, (std::vector<uint32_t>{sw}));
    // A bypassed Switch hands on its first input whatever its index says, so the same walk now
    // finds the noise.
    t.doc.graph.setBypass(sw, true);
    ASSERT_TRUE(lookChainFrom(t.doc, sw, chain, why)) << why;
    EXPECT_EQ(view(chain), (std::vector<StageView>{{3, a, -1, -1}}));
}

TEST(LookChain, MergesAndCountChangingStages) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t upper = t.hook("upper", "Merge");
    const uint32_t noise = t.hook("noise", "Noise");
    const uint32_t lower = t.hook("lower", "Merge");
    t.link(x, upper);
    t.link(upper, noise);
    t.link(noise, lower);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(t.doc, lower, chain, why)) << why;
    // Walking up from lower, the second Merge met ends the run and becomes its source. The noise
    // in between is marked as running before the Merge.
    EXPECT_EQ(chain.source, upper);
    EXPECT_EQ(view(chain), (std::vector<StageView>{{3, noise, -1, -1}, {26, lower, 0, -1}}));
    EXPECT_EQ(chain.stages[0].beforeMerge, 1);
    EXPECT_EQ(chain.stages[1].beforeMerge, 0);

    // A Cull above a Merge ends the walk before it.
    TestDoc c;
    const uint32_t src = c.source("src");
    const uint32_t cull = c.hook("cull", "Cull");
    const uint32_t merge = c.hook("merge", "Merge");
    c.link(src, cull);
    c.link(cull, merge);
    ASSERT_TRUE(lookChainFrom(c.doc, merge, chain, why)) << why;
    // Here the Cull is the source but not a stage, because a Merge has already been met.
    EXPECT_EQ(chain.source, cull);
    EXPECT_EQ(view(chain), (std::vector<StageView>{{26, merge, -1, -1}}));

    // At the top of a run without a Merge, the Cull is the first stage and the source.
    const uint32_t top = c.hook("top", "Noise");
    c.link(cull, top);
    ASSERT_TRUE(lookChainFrom(c.doc, top, chain, why)) << why;
    EXPECT_EQ(chain.source, cull);
    // With no Merge below it the Cull is a stage as well, so the noise reads stage 0 rather than
    // the source.
    EXPECT_EQ(view(chain), (std::vector<StageView>{{27, cull, -1, -1}, {3, top, 0, -1}}));
}

TEST(LookChain, BlendRunsWithBranchesThatMeetAgain) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t fork = t.hook("fork", "Noise");
    const uint32_t a = t.hook("a", "Clump");
    const uint32_t b = t.hook("b", "Smooth");
    const uint32_t color = t.hook("color", "HairColor");
    const uint32_t blend = t.hook("blend", "Blend");
    t.link(x, fork);
    t.link(fork, a);
    // Puts a passed node in branch b, so linking b to the fork has to go through it.
    t.link(fork, color);
    t.link(color, b);
    t.link(a, blend, 0);
    t.link(b, blend, 1);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(t.doc, blend, chain, why)) << why;
    EXPECT_EQ(chain.source, x);
    // Both a and b read the fork at 0. The blend reads a at 1 as its first input and b at 2 as its
    // second, which the view does not show.
    EXPECT_EQ(view(chain), (std::vector<StageView>{{3, fork, -1, -1}, {2, a, 0, -1}, {19, b, 0, -1}, {11, blend, 1, -1}}));
    EXPECT_EQ(chain.stages[3].input2, 2);
    EXPECT_EQ(chain.passed, (std::vector<uint32_t>{color}));

    // Branches forking at a Split's two outputs stop the walk at the Blend.
    TestDoc s;
    const uint32_t src = s.source("src");
    const uint32_t split = s.hook("split", "Split", nullptr, 2);
    const uint32_t p = s.hook("p", "Noise");
    const uint32_t q = s.hook("q", "Noise");
    const uint32_t mix = s.hook("mix", "Blend");
    const uint32_t top = s.hook("top", "Clump");
    s.link(src, split);
    // The last two arguments of link are the input of the target and the output of the node it
    // comes from, so p and q read different outputs of the split.
    s.link(split, p, 0, 0);
    s.link(split, q, 0, 1);
    s.link(p, mix, 0);
    s.link(q, mix, 1);
    s.link(mix, top);
    ASSERT_TRUE(lookChainFrom(s.doc, top, chain, why)) << why;
    // The blend is not taken apart here: it becomes the source, and the clump above it is the only
    // stage.
    EXPECT_EQ(chain.source, mix);
    EXPECT_EQ(view(chain), (std::vector<StageView>{{2, top, -1, -1}}));
}

TEST(LookChain, ReasonTexts) {
    TestDoc t;
    const uint32_t script = t.hook("script", "Script");
    EXPECT_EQ(failure(t, script), "the graph ends with Script, which the GPU does not run (a script node runs on the CPU)");
    const uint32_t src = t.source("src");
    EXPECT_EQ(failure(t, src), "the graph ends with CoreSource, which the GPU does not run");
    EXPECT_EQ(failure(t, 0), "no output");
    // An id that names no node gets the same answer as 0.
    EXPECT_EQ(failure(t, 999), "no output");

    const uint32_t lonely = t.hook("lonely", "Noise");
    EXPECT_EQ(failure(t, lonely), "node 'lonely' has no input");

    // Passed over through a Split's second output.
    const uint32_t split = t.hook("split", "Split", nullptr, 2);
    // Bypassing makes the split a passed node. Otherwise it might stop the walk as a source, which
    // may be read by any output.
    t.doc.graph.setBypass(split, true);
    const uint32_t after = t.hook("after", "Noise");
    t.link(src, split);
    t.link(split, after, 0, 1);
    EXPECT_EQ(failure(t, after), "node 'split' hands on another output than its first");

    uint32_t previous = t.hook("c0", "HairColor");
    // 300 pass-through nodes are more than the 256 moves allowed, so the walk gives up before it
    // reaches c0 and reports the limit instead of c0's lack of an input.
    for (int i = 1; i < 300; ++i) {
        const uint32_t next = t.hook("c" + std::to_string(i), "HairColor");
        t.link(previous, next);
        previous = next;
    }
    EXPECT_EQ(failure(t, previous), "no node feeds the GPU's");

    LookChain chain;
    std::string why;
    // Nothing feeds lonely, so no walk takes place and the reason stays "none".
    EXPECT_FALSE(inputChain(t.doc, lonely, chain, why));
    EXPECT_EQ(why, "lonely's input: none");
    EXPECT_FALSE(inputChain(t.doc, after, chain, why));
    // The input's walk begins at the Split itself, through its first output.
    EXPECT_EQ(why, "after's input: the graph ends with CoreSource, which the GPU does not run");

    const uint32_t refuse = t.hook("bands", "Bands");
    t.params(refuse).set("guardsBy", std::string("longest"));
    t.link(src, refuse);
    // A refusal ends the walk at once and its reason is handed on as it is, without the "the graph
    // ends with" prefix.
    EXPECT_EQ(failure(t, refuse), "bands picks its guard hairs by length (the CPU's)");

    // A Curl the GPU runs, stopped because its last result added points.
    TestDoc c;
    const uint32_t strands = c.source("strands");
    // The replacement result has five points per strand, which stands for a curl that added
    // points.
    const uint32_t curl = c.hook("curl", "Curl", [](const EvalContext&, const std::vector<NodeValue>&, Operator&) {
        return NodeValue{std::shared_ptr<const StrandSet>(coretest::makeStrands(3, 5))};
    });
    c.link(strands, curl);
    c.doc.graph.setCacheIntermediates(true);
    // The refusal depends on the last result, so the curl has to be evaluated with caching on
    // before the walk.
    c.evaluate(curl);
    EXPECT_EQ(failure(c, curl),
              "the graph ends with Curl: curl adds points for its tolerance (the GPU keeps each strand's point count)");
}

TEST(LookChain, StrandKeyFollowsTheCache) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t noise = t.changing("noise", "Noise");
    t.link(x, noise);
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(noise);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(t.doc, noise, chain, why)) << why;
    const auto key = chainStrands(t.doc.graph, chain);
    // One entry for the source and two for the single stage, its input and its output.
    ASSERT_EQ(key.size(), 3u);
    ASSERT_TRUE(key[0]);
    // The noise is fed straight by the source, so both entries must be the same set and not just
    // equal ones. The noise itself makes a new set, which is why the third differs.
    EXPECT_EQ(key[0], key[1]);
    ASSERT_TRUE(key[2]);
    EXPECT_NE(key[2], key[1]);
}

}  // namespace
}  // namespace quorvane

#include "quorvane/look/look_fields.h"

namespace quorvane {
namespace {

TEST(LookFields, FitTheChainWhileEveryStrandSetIsTheSame) {
    plannertest::TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t noise = t.changing("noise", "Noise");
    const uint32_t clump = t.changing("clump", "Clump");
    t.link(x, noise);
    t.link(noise, clump);
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(clump);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(t.doc, clump, chain, why)) << why;
    gpu::LookFields fields;
    fields.stages.resize(2);
    fields.sources = chainStrands(t.doc.graph, chain);
    // The stage count and the strand sets already match here, so the stamp of 0 alone has to make
    // the fields unfit.
    EXPECT_FALSE(fieldsFitChain(t.doc.graph, chain, fields));  // never read
    fields.stamp = 1;
    EXPECT_TRUE(fieldsFitChain(t.doc.graph, chain, fields));

    // The clump's input re-evaluated into a new set.
    t.params(noise).set("amplitude", 2.0);
    t.evaluate(clump);
    EXPECT_FALSE(fieldsFitChain(t.doc.graph, chain, fields));
    fields.sources = chainStrands(t.doc.graph, chain);
    EXPECT_TRUE(fieldsFitChain(t.doc.graph, chain, fields));
    // The sources still match, so this isolates the rule that the fields need one entry per stage:
    // one is left for a chain of two.
    fields.stages.pop_back();
    EXPECT_FALSE(fieldsFitChain(t.doc.graph, chain, fields));
}

}  // namespace
}  // namespace quorvane
