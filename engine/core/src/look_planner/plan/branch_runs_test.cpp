/*
 * Tests that a Merge's second input is read as a run of its own, that a merge result of the wrong
 * size is turned down, and that the centres switch is read once. The merge tests evaluate a small
 * graph, bind its stages with a dragged param and pass the plan to LookInputs. The switch is
 * tested in child processes, because its value lasts as long as the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "look_inputs_entries.h"
#include "look_planner_test_graph.h"
#include "quorvane/look/gpu_look_inputs.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// x and y merged (y through a Noise the drag changes), then a Smooth.
struct MergeRig {
    TestDoc t;
    uint32_t x, y, bNoise, merge, top;
    LookChain chain;
    const DraggedParams dragged{{"bnoise", {{"amplitude", 1.0}}}};

    explicit MergeRig(bool appends) {
        x = t.source("x");
        y = t.source("y");
        bNoise = t.hook("bnoise", "Noise");
        merge = appends ? t.appending("merge", "Merge") : t.changing("merge", "Merge");
        top = t.hook("top", "Smooth");
        t.link(x, merge, 0);
        t.link(y, bNoise);
        t.link(bNoise, merge, 1);
        t.link(merge, top);
        t.doc.graph.setCacheIntermediates(true);
        t.evaluate(top);
        chain.source = x;
        chain.output = top;
        // The chain follows input a only, from x through the merge to the Smooth. y and its Noise
        // are in no stage here; binding finds them as the merge's branch.
        chain.stages = {LookStage{26, merge, -1, -1, -1, 0}, LookStage{19, top, 0, -1, -1, 0}};
    }
};

TEST(BranchRuns, AMergesInputBIsReadAsItsOwnRun) {
    MergeRig r(true);
    gpu::StagePlan plan;
    std::string why;
    ASSERT_TRUE(bindLookStages(r.t.doc, r.chain, r.dragged, plan, why)) << why;
    // There is a branch because the dragged amplitude reaches the merge through its input b.
    ASSERT_TRUE(plan.stages[0].branch);
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    gpu::LookInputsRequest request;
    request.done = {r.bNoise};
    ASSERT_TRUE(inputs.read(r.t.doc, r.chain, plan, request, out, why)) << why;
    ASSERT_TRUE(out[0].branch);
    // The run starts from the strands that enter the Noise, which are y's, and the Noise is its
    // one stage.
    EXPECT_EQ(out[0].branch->strands, cachedStrands(r.t.doc.graph, r.y));
    EXPECT_EQ(out[0].branch->plan.stages.size(), 1u);
    EXPECT_EQ(out[0].branch->plan.inputs.size(), 1u);
}

TEST(BranchRuns, AMergeResultNotLaidOutAsAThenB) {
    MergeRig r(false);  // the result is input a alone
    gpu::StagePlan plan;
    std::string why;
    ASSERT_TRUE(bindLookStages(r.t.doc, r.chain, r.dragged, plan, why)) << why;
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    // The counts can't add up when the result holds a alone, so the read stops before the branch's
    // own inputs are read.
    EXPECT_FALSE(inputs.read(r.t.doc, r.chain, plan, {}, out, why));
    EXPECT_EQ(why, "merge's input b: its strands are not laid out after a's in merge's result");
}

// Gives an exit code: 1 for on, 2 for off, 3 if the second call followed the changed variable.
int switchedOn(const char* value) {
    if (value)
        setenv("QUORVANE_GPU_CENTERS_BRANCH", value, 1);
    else
        unsetenv("QUORVANE_GPU_CENTERS_BRANCH");
    const bool first = gpu::centersBranchEnabled();
    // Read once: a later change is not seen.
    setenv("QUORVANE_GPU_CENTERS_BRANCH", first ? "0" : "1", 1);
    return first == gpu::centersBranchEnabled() ? (first ? 1 : 2) : 3;
}

TEST(BranchRuns, TheCentresBranchSwitchIsReadOnce) {
    // Each value needs a fresh process, and the threadsafe style runs the test binary anew for
    // each child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* off : {"0", "0ff"}) EXPECT_EXIT(std::exit(switchedOn(off)), testing::ExitedWithCode(2), "") << off;
    // The empty string is set but its first character isn't '0', so it counts as on.
    for (const char* on : {"1", ""}) EXPECT_EXIT(std::exit(switchedOn(on)), testing::ExitedWithCode(1), "") << on;
    EXPECT_EXIT(std::exit(switchedOn(nullptr)), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace quorvane
