/*
 * Tests how drags map to chain stages and to the branches planned for them. Each case builds a
 * small graph and reads or hand-fills a chain, and those that plan a branch evaluate the graph
 * first with intermediates cached. They cover a whole chain as tail, parameter inputs, a Merge's
 * second input and the input of a count-changing stage, along with the refusals and their wording.
 */
#include "quorvane/look/dragged_runs.h"

#include <gtest/gtest.h>

#include "look_planner_test_graph.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_chain.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// x -> noise -> clump -> out, evaluated with its intermediates cached.
struct NoiseClump {
    TestDoc t;
    uint32_t x, noise, clump, out;
    LookChain chain;
    NoiseClump() {
        x = t.source("x");
        noise = t.hook("noise", "Noise");
        clump = t.hook("clump", "Clump");
        out = t.hook("out", "Output");
        t.link(x, noise);
        t.link(noise, clump);
        t.link(clump, out);
        t.doc.output = out;
        // Caching has to be on before the evaluation, or the strands between the nodes would not
        // be kept for the planner to read.
        t.doc.graph.setCacheIntermediates(true);
        t.evaluate(out);
        std::string why;
        EXPECT_TRUE(lookChain(t.doc, chain, why)) << why;
    }
};

TEST(DraggedRuns, FirstDraggedStageAndTheWholeChainAsTail) {
    NoiseClump r;
    const DraggedParams noise{{"noise", {{"amplitude", 0.3}}}};
    // The source x is not a stage, so noise is stage 0 and clump is stage 1.
    EXPECT_EQ(firstDraggedStage(r.t.doc, r.chain, noise), 0);
    EXPECT_EQ(firstDraggedStage(r.t.doc, r.chain, {{"clump", {{"strength", 0.3}}}}), 1);
    std::shared_ptr<LookBranch> branch;
    std::string why;
    ASSERT_TRUE(planChainTail(r.t.doc, r.chain, 0, noise, branch, why)) << why;
    ASSERT_TRUE(branch && branch->plan);
    // A tail that starts at stage 0 is the whole chain, so the branch's chain equals the original.
    EXPECT_EQ(*branchChain(*branch), r.chain);
    EXPECT_EQ(branch->plan->stages.size(), 2u);

    // A node not in the graph names nothing.
    const DraggedParams ghost{{"ghost", {{"amplitude", 0.3}}}};
    EXPECT_TRUE(draggedNodeIds(r.t.doc, ghost).empty());
    EXPECT_EQ(firstDraggedStage(r.t.doc, r.chain, ghost), -1);
    EXPECT_EQ(firstStageMadeFrom(r.t.doc.graph, r.chain, {}), -1);
    // x is not a stage itself, but noise draws from it, so the first stage made from it is 0.
    EXPECT_EQ(firstStageMadeFrom(r.t.doc.graph, r.chain, {r.x}), 0);
}

TEST(DraggedRuns, ParamInputsCount) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t noise = t.hook("noise", "Noise");
    const uint32_t clump = t.real("clump", "Clump");
    t.link(x, noise);
    t.link(noise, clump);
    t.doc.graph.setParamInputs(clump, {"strength"});
    const uint32_t mask = t.named("mask", coretest::fieldSource(0.5f));
    // The mask goes into the last slot, counted after strength was made an input, so the walk has
    // to cover parameter inputs as well as the strand inputs.
    t.link(mask, clump, t.doc.graph.inputSpecs(clump).size() - 1);
    LookChain chain;
    chain.source = x;
    // The chain is filled in by hand and nothing is evaluated, because the search reads only the
    // graph's links and each stage's node.
    chain.stages = {LookStage{3, noise, -1, -1, -1, 0}, LookStage{2, clump, 0, -1, -1, 0}};
    EXPECT_TRUE(dependsOnAny(t.doc.graph, clump, {mask}));
    EXPECT_FALSE(dependsOnAny(t.doc.graph, noise, {mask}));
    // Noise at stage 0 sits above clump and does not see the mask, so the answer is stage 1.
    EXPECT_EQ(firstStageMadeFrom(t.doc.graph, chain, {mask}), 1);
}

TEST(DraggedRuns, ATailFromStrandsTheDragMakes) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t noise = t.hook("noise", "Noise");
    const uint32_t script = t.hook("script", "Script");
    const uint32_t clump = t.hook("clump", "Clump");
    t.link(x, noise);
    t.link(noise, script);
    t.link(script, clump);
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(clump);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(t.doc, clump, chain, why)) << why;
    // The chain starts at script's strands rather than at x, which leaves noise above the source
    // and outside the chain.
    ASSERT_EQ(chain.source, script);
    std::shared_ptr<LookBranch> branch;
    // Dragging noise would change the strands the chain starts from, which no stage of the chain
    // can remake, so planning fails with a reason and leaves the branch null.
    EXPECT_FALSE(planChainTail(t.doc, chain, 0, {{"noise", {{"amplitude", 1.0}}}}, branch, why));
    EXPECT_EQ(why,
              "the strands the run up clump starts from (script) are made from a dragged node (the CPU's)");
    EXPECT_FALSE(branch);
}

TEST(DraggedRuns, AMergeWhoseInputBAloneIsDragged) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t y = t.source("y");
    const uint32_t bNoise = t.hook("bnoise", "Noise");
    const uint32_t merge = t.appending("merge", "Merge");
    const uint32_t top = t.hook("top", "Smooth");
    t.link(x, merge, 0);
    t.link(y, bNoise);
    t.link(bNoise, merge, 1);
    t.link(merge, top);
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(top);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(t.doc, top, chain, why)) << why;
    ASSERT_EQ(chain.indexOf(merge), 0);
    const DraggedParams dragged{{"bnoise", {{"amplitude", 1.0}}}};
    // bnoise is not a stage of this chain. It is reached through the Merge's second input, so the
    // Merge's index, 0, is the answer.
    EXPECT_EQ(firstDraggedStage(t.doc, chain, dragged), 0);

    std::shared_ptr<LookBranch> branch;
    ASSERT_TRUE(planMergeBranch(t.doc, merge, dragged, branch, why)) << why;
    ASSERT_TRUE(branch);
    // Input b gets its own chain, from y through the single stage bnoise.
    EXPECT_EQ(branchChain(*branch)->source, y);
    EXPECT_EQ(branch->plan->stages.size(), 1u);
    // Nothing dragged up b: no branch.
    ASSERT_TRUE(planMergeBranch(t.doc, merge, {{"top", {{"strength", 1.0}}}}, branch, why));
    // The branch still held the previous plan, so this also shows that a successful call with
    // nothing to plan clears it.
    EXPECT_FALSE(branch);
    // Dragging b's source leaves b to the CPU.
    EXPECT_FALSE(planMergeBranch(t.doc, merge, {{"y", {{"count", 2.0}}}}, branch, why));
    EXPECT_EQ(why, "merge's input b is made from the dragged node through nodes the GPU does not run (y)");

    // The Merge's stage takes the branch and the count of input a.
    gpu::StagePlan plan;
    ASSERT_TRUE(bindLookStages(t.doc, chain, dragged, plan, why)) << why;
    // Merge and top are the two stages; bnoise is carried in the Merge's branch and adds none
    // here.
    ASSERT_EQ(plan.stages.size(), 2u);
    EXPECT_TRUE(plan.stages[0].branch);
    EXPECT_EQ(plan.stages[0].intWord(4), 3);
}

TEST(DraggedRuns, ACountChangingStagesInput) {
    TestDoc t;
    const uint32_t src = t.source("src");
    const uint32_t noise = t.hook("noise", "Noise");
    const uint32_t cull = t.hook("cull", "Cull");
    t.link(src, noise);
    t.link(noise, cull);
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(cull);
    // Starting with a branch already set lets the next check show that it is cleared, not merely
    // left null.
    std::shared_ptr<LookBranch> branch = makeLookBranch({});
    std::string why;
    // An unknown name is no failure: the call succeeds and gives no branch.
    ASSERT_TRUE(planDraggedInput(t.doc, cull, {{"ghost", {{"a", 1.0}}}}, branch, why));
    EXPECT_FALSE(branch);
    ASSERT_TRUE(planDraggedInput(t.doc, cull, {{"noise", {{"amplitude", 1.0}}}}, branch, why)) << why;
    ASSERT_TRUE(branch);
    // The branch runs from src up to cull's input, so noise is its one stage and cull is not part
    // of it.
    EXPECT_EQ(branchChain(*branch)->stages.size(), 1u);
    // src is where the branch would start, so a drag on it cannot be replayed by a stage. The
    // refusal also drops the branch made by the call before.
    EXPECT_FALSE(planDraggedInput(t.doc, cull, {{"src", {{"count", 1.0}}}}, branch, why));
    EXPECT_EQ(why, "cull's input is made from the dragged node through nodes the GPU does not run (src)");
    EXPECT_FALSE(branch);
}

}  // namespace
}  // namespace quorvane
