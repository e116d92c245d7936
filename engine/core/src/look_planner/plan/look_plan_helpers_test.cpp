/*
 * Checks the plan helpers on small graphs built through TestDoc and on chains written out by hand.
 * The blend test rewires one graph step by step, so its later expectations depend on the earlier
 * links. The channel test has to evaluate its graph first, because the helper under test reads
 * cached strands.
 */
#include "quorvane/look/look_plan_helpers.h"

#include <gtest/gtest.h>

#include "look_planner_test_graph.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

TEST(LookPlanHelpers, BlendForks) {
    TestDoc t;
    const uint32_t x = t.source("x");
    const uint32_t a = t.hook("a", "Noise");
    const uint32_t b = t.hook("b", "Smooth");
    const uint32_t blend = t.hook("blend", "Blend");
    t.link(x, a);
    t.link(x, b);
    t.link(a, blend, 0);
    t.link(b, blend, 1);
    std::vector<uint32_t> first, second;
    uint32_t fork = 0;
    ASSERT_TRUE(blendFork(t.doc, blend, first, second, fork));
    // The fork is the source both runs stop at.
    EXPECT_EQ(fork, x);
    EXPECT_EQ(first, (std::vector<uint32_t>{a}));
    EXPECT_EQ(second, (std::vector<uint32_t>{b}));

    // Input 1 of the blend now comes from a Width instead of the Smooth, which makes the fork
    // unusable until that node is bypassed.
    const uint32_t width = t.hook("w", "Width");
    t.link(x, width);
    t.link(width, blend, 1);
    EXPECT_FALSE(blendFork(t.doc, blend, first, second, fork));
    t.doc.graph.setBypass(width, true);
    EXPECT_TRUE(blendFork(t.doc, blend, first, second, fork));
}

TEST(LookPlanHelpers, ChannelsAndTails) {
    TestDoc t;
    const uint32_t x = t.source("x");
    // This hook copies its input and adds a "region" channel, so the channel differs between the
    // stage's input and output.
    const uint32_t interp = t.hook("interp", "Interpolate", [](const EvalContext&, const std::vector<NodeValue>& in,
                                                              Operator&) -> NodeValue {
        auto out = std::make_shared<StrandSet>(*strandsFromValue(&in[0]));
        out->addStrandChannel("region", 1.0f);
        return std::shared_ptr<const StrandSet>(out);
    });
    const uint32_t noise = t.changing("noise", "Noise");
    t.link(x, interp);
    t.link(interp, noise);
    // Set before evaluating, so that the strands of interp are still cached when the channel check
    // looks at both stages.
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(noise);
    LookChain chain;
    chain.source = x;
    chain.output = noise;
    chain.stages = {LookStage{0, interp, -1, -1, -1, 0}, LookStage{3, noise, 0, -1, -1, 0}};
    EXPECT_EQ(chainStartStrands(t.doc.graph, chain), cachedStrands(t.doc.graph, x));
    EXPECT_TRUE(channelKeptByStages(t.doc.graph, chain, 2, false, ""));
    EXPECT_TRUE(channelKeptByStages(t.doc.graph, chain, 2, false, "region"));
    // The same graph as the line above: only the flag turns the channel added by interp from
    // accepted into rejected.
    EXPECT_FALSE(channelKeptByStages(t.doc.graph, chain, 2, true, "region"));

    // An empty node set is enough here, as noise is itself a chain entry and is found before the
    // set is consulted.
    EXPECT_EQ(lastChainEntryUpstream(chain, {}, t.doc.graph, noise), 1);
    EXPECT_EQ(lastChainEntryUpstream(chain, {}, t.doc.graph, x), -1);
    EXPECT_TRUE(tailSelfContained(chain.stages, 1));
    // Both stages now read -1, which is also the input of stage 0, so it counts as the tail's
    // shared input.
    chain.stages[1].input = -1;
    EXPECT_TRUE(tailSelfContained(chain.stages, 0));
}

// Node 7 fills stages 1 to 3, each reading the stage before, and the lookup must give the last of
// them, 3.
TEST(LookPlanHelpers, LastEntryOfAWetsLevels) {
    LookChain chain;
    chain.stages = {LookStage{3, 5, -1, -1, -1, 0}, LookStage{2, 7, 0, -1, 0, 0}, LookStage{2, 7, 1, -1, 1, 0},
                    LookStage{2, 7, 2, -1, 2, 0}};
    TestDoc t;
    EXPECT_EQ(lastChainEntryUpstream(chain, {}, t.doc.graph, 7), 3);
    EXPECT_EQ(lastChainEntryUpstream(chain, {}, t.doc.graph, 0), -1);
    // The tail from 2 shares input 1; pointing stage 3 at stage 0 gives it a second input from
    // before the tail.
    std::vector<LookStage> stages = chain.stages;
    stages[3].input = 0;  // reads from before the tail
    EXPECT_FALSE(tailSelfContained(stages, 2));
}

}  // namespace
}  // namespace quorvane
