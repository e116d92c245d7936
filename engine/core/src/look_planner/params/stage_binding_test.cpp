/*
 * Drives bindLookStages over small graphs and checks the bound stage records or the exact refusal
 * text. Most chains are built by hand with one stage, so a test can choose the kind, the node and
 * the pass freely. Whether a node or its source was evaluated first matters throughout, because
 * several kinds refuse when the last evaluation kept nothing for them.
 */
#include <gtest/gtest.h>

#include "look_planner_test_graph.h"
#include "quorvane/ops/card_operators.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

struct Bound {
    bool ok = false;
    std::string why;
    gpu::StagePlan plan;
};

// Starts from an empty plan each time; the test of kept lists calls bindLookStages directly, since
// it needs one plan across calls.
Bound bind(const TestDoc& t, const LookChain& chain, const DraggedParams& dragged = {}) {
    Bound b;
    b.ok = bindLookStages(t.doc, chain, dragged, b.plan, b.why);
    return b;
}

// The kind is the plain integer that binding casts to StageKind, so it has to match the node's
// type. Both inputs are -1, and a pass of -1 means the stage is no Wet level.
LookChain oneStage(uint32_t source, int32_t kind, uint32_t node, int32_t pass = -1) {
    LookChain chain;
    chain.source = source;
    chain.output = node;
    chain.stages = {LookStage{kind, node, -1, -1, pass, 0}};
    return chain;
}

// A source of `count` strands of `points` points, with a strand channel.
uint32_t strandsSource(TestDoc& t, const std::string& name, std::size_t count, std::size_t points,
                       const std::string& channel = {}, float value = 0.0f) {
    // Captures by value, since the hook runs at evaluation, after this function has returned.
    return t.hook(name, "X", [=](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
        auto strands = coretest::makeStrands(count, points);
        if (!channel.empty()) strands->addStrandChannel(channel, value);
        return std::shared_ptr<const StrandSet>(strands);
    });
}

TEST(StageBinding, SeedsOfClumps) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t clump = t.real("c", "Clump");
    t.link(x, clump);
    t.params(clump).set("seed", ParamValue{int64_t(7)});
    const LookChain chain = oneStage(x, 2, clump);

    // The dragged 7 equals the stored seed, so the picked centers would not change and the stage
    // binds.
    Bound b = bind(t, chain, {{"c", {{"seed", 7.0}}}});
    ASSERT_TRUE(b.ok) << b.why;
    ASSERT_EQ(b.plan.stages.size(), 1u);
    EXPECT_EQ(b.plan.stages[0].seed, 7);
    EXPECT_EQ(b.plan.stages[0].strandLimit, 0u);  // no Merge
    b = bind(t, chain, {{"c", {{"seed", 9.0}}}});
    EXPECT_EQ(b.why, "c picks its own centers by its seed (the CPU's)");
    b = bind(t, chain, {{"c", {{"seed", std::nan("")}}}});
    EXPECT_EQ(b.why, "c.seed: out of range for an integer");
    // 1e19 lies above 2 to the 63rd, about 9.22e18, so it fits no int64_t.
    b = bind(t, chain, {{"c", {{"seed", 1e19}}}});
    EXPECT_EQ(b.why, "c.seed: out of range for an integer");

    // With centers taken from the input points, a new seed is allowed, and 9.7 is cut to 9.
    t.params(clump).set("centersFrom", ParamValue{std::string("inputPoints")});
    b = bind(t, chain, {{"c", {{"seed", 9.7}}}});
    ASSERT_TRUE(b.ok) << b.why;
    EXPECT_EQ(b.plan.stages[0].seed, 9);
}

TEST(StageBinding, InterpolatePointCounts) {
    // Each row is the source's point count and the expected word 4, with -1 standing for a
    // refusal: 64 is the last count accepted, 10 is raised to 32 and 65 is one too many.
    for (const auto& row : std::vector<std::pair<std::size_t, int32_t>>{{64, 64}, {10, 32}, {65, -1}}) {
        TestDoc t;
        const uint32_t src = strandsSource(t, "src", 3, row.first);
        const uint32_t interp = t.hook("interp", "Interpolate");
        t.params(interp).set("take", ParamValue{std::string("shape")});
        t.link(src, interp);
        // The point count comes from the cached input strands, so the source is evaluated before
        // binding.
        t.evaluate(src);
        const Bound b = bind(t, oneStage(src, 0, interp));
        if (row.second < 0) {
            EXPECT_EQ(b.why, "interp: strands of more than 64 points are the CPU's");
        } else {
            ASSERT_TRUE(b.ok) << b.why;
            EXPECT_EQ(b.plan.stages[0].intWord(4), row.second) << row.first;
        }
    }
}

TEST(StageBinding, TubesAndRachis) {
    // An id of -1 puts the strands outside the tubes and the stage binds; 0 is already a tube and
    // refuses.
    for (float tube : {-1.0f, 0.0f}) {
        TestDoc t;
        const uint32_t src = t.hook("src", "X", [tube](const EvalContext&, const std::vector<NodeValue>&,
                                                        Operator&) -> NodeValue {
            auto strands = coretest::makeStrands(3, 4);
            strands->addStrandChannel("tubeId", tube);
            strands->addStrandChannel("tubeU", 0.0f);
            strands->addStrandChannel("tubeV", 0.0f);
            return std::shared_ptr<const StrandSet>(strands);
        });
        const uint32_t clump = t.real("c", "Clump");
        t.params(clump).set("followTubes", ParamValue{true});
        t.link(src, clump);
        t.evaluate(src);
        const Bound b = bind(t, oneStage(src, 2, clump));
        if (tube < 0.0f) {
            EXPECT_TRUE(b.ok) << b.why;
        } else {
            EXPECT_EQ(b.why, "c clumps strands inside their tubes (followTubes): the CPU's");
        }
    }
    TestDoc t;
    // The presence of the rachis channel refuses a Width stage; its value is not looked at.
    const uint32_t src = strandsSource(t, "src", 2, 4, "rachis", 1.0f);
    const uint32_t width = t.real("w", "Width");
    t.link(src, width);
    t.evaluate(src);
    EXPECT_EQ(bind(t, oneStage(src, 5, width)).why, "w leaves the feathers' shafts as wide as their rachis (the CPU's)");
}

TEST(StageBinding, MirrorOpensTheRun) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t mirror = t.hook("m", "Mirror");
    const uint32_t noise = t.hook("n", "Noise");
    t.link(x, mirror);
    t.link(mirror, noise);
    LookChain chain = oneStage(x, 29, mirror);
    t.params(mirror).set("axis", ParamValue{std::string("x")});
    t.params(mirror).set("offset", ParamValue{0.25});
    Bound b = bind(t, chain);
    ASSERT_TRUE(b.ok) << b.why;
    EXPECT_EQ(b.plan.stages[0].intWord(4), 0);
    EXPECT_EQ(b.plan.stages[0].floatWord(0), 0.25f);
    // Nothing upstream is dragged, so binding succeeds with no branch.
    EXPECT_FALSE(b.plan.stages[0].branch);
    t.params(mirror).set("axis", ParamValue{std::string("z")});
    EXPECT_EQ(bind(t, chain).plan.stages[0].intWord(4), 2);

    // Putting another stage in front moves the Mirror to index 1. The check goes by the place in
    // the chain and not by the links in the graph.
    chain.stages.insert(chain.stages.begin(), LookStage{3, noise, -1, -1, -1, 0});
    EXPECT_EQ(bind(t, chain).why, "m is not the run's first node");
}

TEST(StageBinding, Affect) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t noise = t.real("n", "Noise");
    t.link(x, noise);
    const LookChain chain = oneStage(x, 3, noise);
    // An affect of 1 leaves nothing to blend, so keepResult stays 0 and keepScale holds its
    // default of 1.
    t.params(noise).set("affect", ParamValue{1.0});
    Bound b = bind(t, chain);
    ASSERT_TRUE(b.ok) << b.why;
    EXPECT_EQ(b.plan.stages[0].keepResult, 0);
    EXPECT_EQ(b.plan.stages[0].keepScale, 1.0f);
    t.params(noise).set("affect", ParamValue{0.5});
    b = bind(t, chain);
    ASSERT_TRUE(b.ok) << b.why;
    EXPECT_EQ(b.plan.stages[0].keepResult, 1);
    EXPECT_EQ(b.plan.stages[0].keepScale, 0.5f);
    // The dragged 0.8 wins over the stored 0.5.
    b = bind(t, chain, {{"n", {{"affect", 0.8}}}});
    ASSERT_TRUE(b.ok) << b.why;
    EXPECT_EQ(b.plan.stages[0].keepScale, 0.8f);
}

TEST(StageBinding, ARefusalKeepsThePreviousList) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t noise = t.real("n", "Noise");
    const uint32_t clump = t.real("c", "Clump");
    t.link(x, noise);
    t.link(noise, clump);
    LookChain chain = oneStage(x, 3, noise);
    // The refused node is second, so the noise stage has already bound when the refusal comes; a
    // half-built list would show in the plan.
    chain.stages.push_back(LookStage{2, clump, 0, -1, -1, 0});
    gpu::StagePlan plan;
    std::string why;
    ASSERT_TRUE(bindLookStages(t.doc, chain, {}, plan, why)) << why;
    ASSERT_EQ(plan.stages.size(), 2u);
    const gpu::Stage before = plan.stages[1];
    EXPECT_FALSE(bindLookStages(t.doc, chain, {{"c", {{"seed", 3.0}}}}, plan, why));
    EXPECT_EQ(why, "c picks its own centers by its seed (the CPU's)");
    ASSERT_EQ(plan.stages.size(), 2u);
    // The refused drag asked for seed 3; the plan must still hold the seed of the first call.
    EXPECT_EQ(plan.stages[1].seed, before.seed);

    // A Merge with nothing cached at its first input.
    const uint32_t merge = t.appending("merge", "Merge");
    t.link(clump, merge);
    // The Merge is met while counting strands, before a single stage is bound, which is why the
    // text names no node.
    chain.stages.push_back(LookStage{26, merge, 1, -1, -1, 0});
    EXPECT_FALSE(bindLookStages(t.doc, chain, {}, plan, why));
    EXPECT_EQ(why, "not evaluated");
}

TEST(StageBinding, PartsFoundInTheFlow) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t part = t.real("p", "Part");
    t.link(x, part);
    t.params(part).set("partsFrom", ParamValue{std::string("auto")});
    // Nothing has been evaluated, so there are no found parts to use; drawn parts bind from the
    // same state.
    EXPECT_EQ(bind(t, oneStage(x, 6, part)).why, "p keeps no parts found in the hair's flow for its result");
    t.params(part).set("partsFrom", ParamValue{std::string("drawn")});
    EXPECT_TRUE(bind(t, oneStage(x, 6, part)).ok);
}

TEST(StageBinding, AJiggleWithoutItsScalpMotion) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t jiggle = t.real("j", "Jiggle");
    t.link(x, jiggle);
    // Evaluation alone is not enough for a Jiggle: it has to leave scalp motion behind.
    t.evaluate(jiggle);  // no scalp history: nothing kept
    EXPECT_EQ(bind(t, oneStage(x, 24, jiggle)).why, "j keeps no scalp motion for its result");
}

TEST(StageBinding, WindKeepsItsTime) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t wind = t.real("wind", "Wind");
    t.link(x, wind);
    const LookChain chain = oneStage(x, 10, wind);
    // An unevaluated Wind node has no kept time, and that check comes before the one on strength.
    EXPECT_EQ(bind(t, chain).why, "wind keeps no time for its result");
    t.params(wind).set("strength", ParamValue{0.0});
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(wind);
    const Bound b = bind(t, chain);
    EXPECT_TRUE(b.ok) << b.why;
    // The same node bound just above at strength 0; it is the drag on strength that turns this
    // into a refusal.
    EXPECT_EQ(bind(t, chain, {{"wind", {{"strength", 0.5}}}}).why,
              "wind blows nowhere at its own strength, so its time is not kept (the CPU's)");
}

TEST(StageBinding, WetLevels) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t wet = t.real("wet", "Wet");
    t.link(x, wet);
    t.params(wet).set("levels", ParamValue{int64_t(7)});
    t.params(wet).set("wetness", ParamValue{0.5});
    LookChain chain;
    chain.source = x;
    appendNodeStages(t.doc.graph, wet, 2, chain.stages);
    ASSERT_EQ(chain.stages.size(), 5u);  // 7 acts as 5
    // The stages are appended from the last level to the first; reversing them lets index and pass
    // agree in the loop below.
    std::reverse(chain.stages.begin(), chain.stages.end());
    // The stages can be listed from the parameters alone, but binding them needs the levels kept
    // by an evaluation.
    EXPECT_EQ(bind(t, chain).why, "wet keeps no levels for its result");

    t.params(x).set("count", ParamValue{int64_t(40)});
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(wet);
    std::shared_ptr<const WetState> state;
    ASSERT_TRUE(wetStateOf(t.doc.graph.operatorOf(wet), cachedStrands(t.doc.graph, wet), state));
    const Bound b = bind(t, chain);
    ASSERT_TRUE(b.ok) << b.why;
    for (int32_t pass = 0; pass < 5; ++pass) {
        const gpu::Stage& stage = b.plan.stages[static_cast<std::size_t>(pass)];
        const ParamSet& level = state->levelParams[static_cast<std::size_t>(pass)];
        EXPECT_EQ(stage.plannerIndex, pass);
        EXPECT_EQ(stage.seed, level.getInt("seed", 0));
        EXPECT_EQ(stage.floatWord(0), float(level.getNumber("strength", 0.0)));
        // Wetness is not dragged, so the profile worked out at binding must equal the one the node
        // used in its evaluation.
        EXPECT_EQ(stage.ramp.keys, level.getRamp("profile", Ramp()).keys);
        EXPECT_EQ(stage.tabulateRamp, 1);
    }
}

}  // namespace
}  // namespace quorvane
