// The check harness: grooms planned from their first stage that plans, run
// on a fresh CPU look engine from all their base strands, give the CPU
// evaluation's points bit for bit.

#include "quorvane/look/look_plan_check.h"

#include "look_inputs_sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "plan_check_groom.h"
#include "shipped_example_session.h"
#include "quorvane/session/groom_session.h"
#include "quorvane/look/look_bounds.h"
#include "quorvane/look/look_engine.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::Groom;

// Each case builds a groom and names the stages its plan should hold. The evaluated points are the
// reference, so the deviation must be exactly 0 with no tolerance.
TEST(PlanCheck, GroomsRunOnTheCpuEngineAsTheCpuEvaluates) {
    struct Case {
        const char* name;
        const char* stages;
        std::function<uint32_t(Groom&)> build;
    };
    const Case cases[] = {
        {"noise", "noise",
         [](Groom& g) {
             return g.after(g.hair("hair", 0.05f), "Noise", "noise", {{"amplitude", ParamValue{0.3}}});
         }},
        {"curl", "curl",
         [](Groom& g) {
             return g.after(g.hair("hair", 0.05f), "Curl", "curl", {{"radius", ParamValue{0.2}}});
         }},
        {"gravity", "gravity",
         [](Groom& g) {
             return g.after(g.hair("hair", 0.05f), "Gravity", "gravity", {{"strength", ParamValue{0.6}}});
         }},
        {"clump", "clump",
         [](Groom& g) {
             return g.after(g.hair("hair", 0.05f), "Clump", "clump",
                            {{"size", ParamValue{2.0}}, {"strength", ParamValue{0.8}}});
         }},
        {"noise, bend and width", "noise bend width",
         [](Groom& g) {
             const uint32_t noise = g.after(g.hair("hair", 0.05f), "Noise", "noise", {{"amplitude", ParamValue{0.2}}});
             const uint32_t bend = g.after(noise, "Bend", "bend", {{"angle", ParamValue{30.0}}});
             return g.after(bend, "Width", "width", {{"width", ParamValue{0.03}}});
         }},
        {"a cull opening the run", "cull noise",
         [](Groom& g) {
             // The first stage here removes strands, so the counts checked below are those left
             // after the Cull, not those of the base.
             const uint32_t cull = g.after(g.hair("hair", 0.05f), "Cull", "cull", {{"keep", ParamValue{0.6}}});
             return g.after(cull, "Noise", "noise", {{"amplitude", ParamValue{0.2}}});
         }},
        {"a merge of two branches", "noise merge",
         [](Groom& g) {
             const uint32_t a = g.after(g.hair("hairA", 0.05f), "Noise", "noise", {{"amplitude", ParamValue{0.2}}});
             const uint32_t merge = g.after(a, "Merge", "merge");
             // The second groom goes into input 1. The chain follows input 0, so the Noise of the
             // first branch and the Merge are the stages expected.
             g.t.link(g.hair("hairB", -0.1f), merge, 1);
             return merge;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Groom g;
        const uint32_t output = c.build(g);
        // Must come before the check, which measures against strands already evaluated.
        g.evaluate(output);
        LookPlanState state;
        auto engine = gpu::makeCpuLookEngine();
        // An empty start name lets the check try the chain's stages one after another until one
        // can be planned.
        const PlanCheck check = checkPlan(state, g.session(), g.shown(), "", *engine);
        ASSERT_EQ(check.why, "");
        EXPECT_EQ(check.stages, c.stages);
        const auto cpu = cachedStrands(g.t.doc.graph, output);
        EXPECT_EQ(check.positions.largest, 0.0);
        EXPECT_EQ(check.positions.mean, 0.0);
        EXPECT_EQ(check.positions.count, cpu->pointCount());
        EXPECT_EQ(check.points, cpu->pointCount());
        EXPECT_EQ(check.strands, cpu->strandCount());
        if (check.hasWidths) {
            EXPECT_EQ(check.widthsMax, 0.0);
        }

        // The output lies in the plan's bounds at 1, and those in the bounds at 2.
        LookPlan plan;
        // The check does not hand out its plan, so the same start is planned once more to get the
        // params and base the bounds need.
        std::string why;
        LookChain chain;
        ASSERT_TRUE(lookChain(g.t.doc, chain, why)) << why;
        const std::string first = g.t.doc.nodeName(chain.stages.front().node);
        ASSERT_TRUE(state.build(g.session(), g.shown(), {}, PlanRequest{PlanRequest::From, first}, plan, why)) << why;
        const PreviewBounds one = lookBounds(plan.params, *plan.base, 1.0f),
                            two = lookBounds(plan.params, *plan.base, 2.0f);
        ASSERT_TRUE(one.valid);
        const StrandSet::Extent e = cpu->extent();
        const float lo[3] = {e.min.x, e.min.y, e.min.z}, hi[3] = {e.max.x, e.max.y, e.max.z};
        for (int k = 0; k < 3; ++k) {
            // The bounds must hold the evaluated extent on every axis; they may be larger, so this
            // is not a test for equality.
            EXPECT_LE(one.minimum[k], lo[k]) << k;
            EXPECT_GE(one.maximum[k], hi[k]) << k;
            // The larger factor may only widen the bounds: the box at 2 holds the box at 1.
            EXPECT_LE(two.minimum[k], one.minimum[k]);
            EXPECT_GE(two.maximum[k], one.maximum[k]);
        }
    }
}

// Strands longer than a stage's GPU kernels walk in one invocation: the
// stage is the CPU's, the plan starts after it.
TEST(PlanCheck, StrandsPastTheKernelsLoopsAreTheCpus) {
    Groom g;
    // 5000 points a strand is above the 4748 that Smooth allows.
    const uint32_t hair = g.hair("hair", 0.05f, 5000, 0.3);
    const uint32_t smooth = g.after(hair, "Smooth", "smooth");
    g.evaluate(smooth);
    LookPlanState state;
    auto engine = gpu::makeCpuLookEngine();
    EXPECT_EQ(checkPlan(state, g.session(), g.shown(), "", *engine).why,
              "smooth: strands of more than 4748 points are past what the GPU's loops take (the CPU's)");
    // The chain now has a stage after the Smooth. The check fails to plan from the Smooth, goes on
    // to the Noise and plans from there, with the smoothed strands as its base.
    const uint32_t noise = g.after(smooth, "Noise", "noise", {{"amplitude", ParamValue{0.2}}});
    g.evaluate(noise);
    const PlanCheck check = checkPlan(state, g.session(), g.shown(), "", *engine);
    ASSERT_EQ(check.why, "");
    EXPECT_EQ(check.stages, "noise");
    EXPECT_EQ(check.positions.largest, 0.0);

    // The limits: a ramp of more keys searches longer; copies take any length.
    gpu::Stage stage;
    stage.kind = gpu::StageKind::Curl;
    EXPECT_EQ(gpu::longestStrandOnGpu(stage.kind, stage), 1916u);
    for (int k = 0; k < 8; ++k) stage.ramp.keys.push_back({0.1f * float(k), 1.0f});
    EXPECT_EQ(gpu::longestStrandOnGpu(stage.kind, stage), 1482u);
    // The largest value of the type stands for "no limit".
    EXPECT_EQ(gpu::longestStrandOnGpu(gpu::StageKind::Merge, stage), UINT64_MAX);
    EXPECT_EQ(gpu::longestStrandOnGpu(gpu::StageKind::MeshCut, gpu::Stage{}), 255u);
    EXPECT_EQ(gpu::longestStrandOnGpu(gpu::StageKind::Flow, gpu::Stage{}), 255u);
    // Noise walks a strand a thread only when kinky in world space.
    gpu::Stage noiseStage;
    noiseStage.kind = gpu::StageKind::Noise;
    noiseStage.setInt(5, 1);
    EXPECT_EQ(gpu::longestStrandOnGpu(noiseStage.kind, noiseStage), 10922u);
    noiseStage.setInt(6, 1);
    EXPECT_EQ(gpu::longestStrandOnGpu(noiseStage.kind, noiseStage), 3681u);
    // Collide walks each of its passes over the strand.
    gpu::Stage collide;
    collide.kind = gpu::StageKind::Collide;
    // The limit is shared out among the passes: 72 / 2 = 36 and 72 / 4 = 18. A count of 0 has the
    // same limit as one pass.
    for (const auto& [passes, longest] : {std::pair{0, 72u}, {1, 72u}, {2, 36u}, {4, 18u}}) {
        collide.setInt(4, passes);
        EXPECT_EQ(gpu::longestStrandOnGpu(collide.kind, collide), longest) << passes << " passes";
    }
}

// The planner refuses each long-walking stage one point past the strand
// length the GL kernel tests check it at, and not at that length.
TEST(PlanCheck, EachLongWalkingStageIsTheCpusJustPastItsLimit) {
    // The limits are written out as numbers, not taken from the function under test, so a change
    // to a stage's limit shows up here and has to be made on purpose.
    const struct {
        const char* type;
        gpu::StageKind kind;
        uint32_t longest;
    } cases[] = {{"Curl", gpu::StageKind::Curl, 1916},
                 {"Static", gpu::StageKind::Static, 2047},
                 {"SelfCollide", gpu::StageKind::SelfCollide, 2047},
                 {"Smooth", gpu::StageKind::Smooth, 4748},
                 {"Clump", gpu::StageKind::Clump, 5461},
                 {"Tangle", gpu::StageKind::Tangle, 6553},
                 {"BlendNeighbors", gpu::StageKind::BlendNeighbors, 4095}};
    const std::string past = " points are past what the GPU's loops take (the CPU's)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(gpu::longestStrandOnGpu(c.kind, gpu::Stage{}), c.longest);
        // Tests both sides of the limit, for Curl 1916 and 1917 points, with a new groom each time
        // so no cached result carries over.
        for (const uint32_t points : {c.longest, c.longest + 1}) {
            Groom g;
            // The node is called "stage" for every type, which is why the expected reason below
            // starts with that word.
            const uint32_t node = g.after(g.hair("hair", 0.05f, int(points), 0.3), c.type, "stage");
            g.evaluate(node);
            LookPlanState state;
            auto engine = gpu::makeCpuLookEngine();
            const std::string why = checkPlan(state, g.session(), g.shown(), "", *engine).why;
            if (points > c.longest)
                EXPECT_EQ(why, "stage: strands of more than " + std::to_string(c.longest) + past);
            else
                EXPECT_EQ(why.find(past), std::string::npos) << why;
        }
    }
}

// Static with one strand's tip far off over the groom's cell: its grid is
// past what a look engine holds. The CPU evaluation fails in the node's
// words; at no strength (the input handed on, no grid laid) the plan check
// and a drag of the strength give them as their reason.
TEST(PlanCheck, AStaticPointFarOffFailsInTheNodesWords) {
    // Starts with the node's name in this groom, "static", whereas the exception from the
    // evaluation starts with the type, "Static".
    const std::string reason = "static: its strands reach too far for its grid's cell (the CPU's)";
    for (const float distance : {1e5f, 1e6f, 1e7f}) {
        SCOPED_TRACE(distance);
        Groom g;
        const uint32_t far = g.edited(g.hair("hair", 0.05f), "far", [distance](StrandSet& s) {
            // Moves a single point, so the reach of the whole groom comes from one tip and the
            // other strands stay near each other.
            s.mutableStrandPoints(3)[7] += Vec3f(distance, 0.0f, 0.0f);
        });
        const uint32_t node = g.after(far, "Static", "static", {{"strength", ParamValue{1.0}}});
        try {
            g.evaluate(node);
            // Reached only if the evaluation did not throw; without it the test would pass
            // silently in that case.
            ADD_FAILURE() << "evaluated";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Static: its strands reach too far for its grid's cell");
        }
        // The evaluation has to succeed now, since both the check and the drag start from an
        // evaluated groom.
        g.t.params(node).set("strength", ParamValue{0.0});
        g.evaluate(node);
        LookPlanState state;
        auto engine = gpu::makeCpuLookEngine();
        EXPECT_EQ(checkPlan(state, g.session(), g.shown(), "", *engine).why, reason);
        LookPlan plan;
        std::string why;
        DraggedParams dragged;
        // Drags are keyed by node name, then param name. The stored strength stays 0, so only the
        // dragged value asks for the grid.
        dragged["static"]["strength"] = DraggedValue{1.0};
        EXPECT_FALSE(state.build(g.session(), g.shown(), dragged, PlanRequest{}, plan, why));
        EXPECT_EQ(why, reason);
    }
}

TEST(PlanCheck, NothingToRunIsNamed) {
    Groom g;
    const uint32_t hair = g.hair("hair", 0.05f);
    // The groom has no node after the hair, so the chain offers nothing to plan from.
    g.evaluate(hair);
    LookPlanState state;
    auto engine = gpu::makeCpuLookEngine();
    const PlanCheck check = checkPlan(state, g.session(), g.shown(), "", *engine);
    EXPECT_EQ(check.why, "the graph ends with Grow, which the GPU does not run");
    // Nothing was measured, so the deviation keeps its defaults.
    EXPECT_EQ(check.positions.count, 0u);

    const uint32_t noise = g.after(hair, "Noise", "noise");
    g.evaluate(noise);
    // A start name that is given is used as it is: with no node called "nothing" the plan fails,
    // although the Noise alone would plan.
    EXPECT_EQ(checkPlan(state, g.session(), g.shown(), "nothing", *engine).why,
              "no node of the drag is one the GPU runs");
}

TEST(PlanCheck, TheShippedExampleGroom) {
    const std::unique_ptr<GroomSession> session = plannertest::viewedShippedExample();
    const LookPlanSession s = lookPlanSession(*session);
    ASSERT_TRUE(s.graph);
    const ShownStrands shown = plannertest::outputShown(s);
    // Makes sure there are strands to show before their point count is read further down.
    ASSERT_TRUE(shown());
    LookPlanState state;
    auto engine = gpu::makeCpuLookEngine();
    const PlanCheck check = checkPlan(state, s, shown, "", *engine);
    ASSERT_EQ(check.why, "");
    EXPECT_EQ(check.stages, "interpolate length width");
    EXPECT_EQ(check.positions.largest, 0.0);
    EXPECT_EQ(check.positions.count, shown()->pointCount());
    if (check.hasWidths) {
        EXPECT_EQ(check.widthsMax, 0.0);
    }
}

// The plan is built on the evaluation at strength 0.3 with 0.7 laid over it, and must give the
// points of a full evaluation at 0.7.
TEST(PlanCheck, AClumpStrengthDragRunsAsTheCpuAtTheDraggedValue) {
    Groom g;
    const uint32_t clump =
        g.after(g.hair("hair", 0.05f), "Clump", "clump", {{"size", ParamValue{2.0}}, {"strength", ParamValue{0.3}}});
    g.evaluate(clump);
    LookPlanState state;
    LookPlan plan;
    std::string why;
    DraggedParams dragged;
    dragged["clump"]["strength"] = DraggedValue{0.7};
    ASSERT_TRUE(state.build(g.session(), g.shown(), dragged, PlanRequest{}, plan, why)) << why;
    auto engine = gpu::makeCpuLookEngine();
    // These are the steps checkPlan takes, done by hand because it has no way to pass dragged
    // values.
    state.setBase(*engine, plan, g.scalp.get(), false);
    engine->runPlan(plan.params, false, gpu::LookOutputs{});
    const std::vector<Vec3f> points = engine->readPoints();
    // Copied now, because the evaluation below replaces the cached strands with those at 0.7.
    const std::vector<Vec3f> before = cachedStrands(g.t.doc.graph, clump)->positions();

    g.t.params(clump).set("strength", ParamValue{0.7});
    g.evaluate(clump);
    const PointDeviation d = pointDeviation(points, cachedStrands(g.t.doc.graph, clump)->positions());
    EXPECT_EQ(d.largest, 0.0);
    EXPECT_EQ(d.count, before.size());
    // Shows that the drag really moved points. Without this, a strength with no effect would also
    // meet the zero deviation above.
    EXPECT_GT(pointDeviation(points, before).largest, 1e-3);
}

}  // namespace
}  // namespace quorvane
