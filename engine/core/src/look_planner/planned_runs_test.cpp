// Planned runs against the CPU evaluation: a chain bound and read by the
// planner, run by the CPU look engine from the strands it starts from, gives
// the points the graph's evaluation made.

#include <gtest/gtest.h>

#include <cmath>

#include "look_planner_test_graph.h"
#include "quorvane/look/dragged_runs.h"
#include "quorvane/look/gpu_look_inputs.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_engine.h"
#include "quorvane/look/look_fields.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/look/strand_layout.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// A flat square of two triangles with one UV per triangle corner, six in all, listed in triangle
// order. They make u = x / size and v = y / size: on a size of 10 the point (5, 2.5) has the UV
// (0.5, 0.25).
std::shared_ptr<const ScalpMesh> squareScalp(float size) {
    auto mesh = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}},
                                            std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    mesh->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return mesh;
}

// What the tests share: a graph on a square scalp and the comparison of a planned run with the
// graph's own result. A test builds its nodes, turns on the keeping of intermediates, evaluates,
// and then plans; the order matters because planning reads the kept results.
struct Rig {
    TestDoc t;
    std::shared_ptr<const ScalpMesh> scalp = squareScalp(10.0f);
    uint32_t mesh = 0;

    Rig() { mesh = t.meshNode("mesh", scalp); }

    // Standing strands of 8 points on a scattered square.
    uint32_t hair() { return t.standingHair(mesh); }

    // The points the chain gives as planned and run by the CPU look engine
    // from the strands it starts from.
    std::vector<Vec3f> planned(const LookChain& chain, const gpu::LookInputsRequest& request,
                               const DraggedParams& dragged = {}) {
        gpu::StagePlan plan;
        std::string why;
        // EXPECT and not ASSERT, as this function returns a value and a fatal assertion needs a
        // void one. The steps after a failure still run, and each adds its own reason.
        EXPECT_TRUE(bindLookStages(t.doc, chain, dragged, plan, why)) << why;
        gpu::LookFields fields;
        EXPECT_TRUE(readLookFields(t.doc, chain, scalp.get(), fields, why)) << why;
        // Has to happen before inputs.read, which is given the plan and so sees the stages' mapped
        // values.
        plan.mappedValues = fields.stages;
        gpu::LookInputs inputs;
        // Reads straight into the plan's own inputs, so that runPlan finds them there.
        EXPECT_TRUE(inputs.read(t.doc, chain, plan, request, plan.inputs, why)) << why;
        std::shared_ptr<const StrandSet> start, output;
        EXPECT_TRUE(runBaseStrands(t.doc, chain, start, output, why)) << why;
        // Without strands there is nothing to upload. The empty result differs in size from the
        // evaluation's points, so the caller's comparison fails too.
        if (!start) return {};
        auto engine = gpu::makeCpuLookEngine();
        engine->uploadStrands(start, scalp.get());
        engine->runPlan(plan, false, gpu::LookOutputs{});
        return engine->readPoints();
    }

    // The look chain ending at node, which must hold `stages` stages.
    void chainTo(uint32_t node, std::size_t stages, LookChain& chain) {
        // These assertions leave this helper and not the test, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        std::string why;
        ASSERT_TRUE(lookChainFrom(t.doc, node, chain, why)) << why;
        ASSERT_EQ(chain.stages.size(), stages);
    }

    // The largest distance between points of the same index. Arrays of different sizes give
    // infinity, so a run that made the wrong number of points cannot pass a tolerance.
    static float farthest(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
        if (a.size() != b.size()) return INFINITY;
        float worst = 0.0f;
        for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, (a[i] - b[i]).length());
        return worst;
    }

    // Runs the chain as planned and compares with the evaluation's points.
    void expectSameAsCpu(const LookChain& chain, const gpu::LookInputsRequest& request, float tolerance) {
        const std::vector<Vec3f> points = planned(chain, request);
        // Taken from the graph and not from the run: the source's strands show how far the
        // evaluation moved the points.
        const std::shared_ptr<const StrandSet> start = cachedStrands(t.doc.graph, chain.source);
        const std::shared_ptr<const StrandSet> cpu = cachedStrands(t.doc.graph, chain.output);
        ASSERT_TRUE(start && cpu);
        EXPECT_LE(farthest(points, cpu->positions()), tolerance);
        // The run did something to compare.
        if (start->pointCount() == points.size()) {
            // Guards against a chain that does nothing, where any run would agree: with a
            // tolerance of 1e-5 some point must have moved more than 1e-4. When the counts differ,
            // index by index distances mean nothing and the check is left out.
            EXPECT_GT(farthest(start->positions(), cpu->positions()), 10.0f * tolerance);
        }
    }
};

// The plain case: the Clump is the run's one stage and the request is empty, so the strands it
// reads are the very ones it was evaluated on.
TEST(PlannedRuns, AClumpWithTheCentresItKept) {
    Rig r;
    const uint32_t hair = r.hair();
    const uint32_t clump = r.t.real("clump", "Clump");
    r.t.params(clump).set("size", ParamValue{2.0});
    r.t.params(clump).set("strength", ParamValue{0.8});
    r.t.link(hair, clump);
    r.t.doc.graph.setCacheIntermediates(true);
    r.t.evaluate(clump);
    LookChain chain;
    ASSERT_NO_FATAL_FAILURE(r.chainTo(clump, 1, chain));
    r.expectSameAsCpu(chain, {}, 1e-5f);
}

// Here the strands reach the Clump through a Noise of the same run, so its centres have to move
// with them.
TEST(PlannedRuns, AClumpWhoseCentresMoveWithTheRun) {
    Rig r;
    const uint32_t hair = r.hair();
    const uint32_t noise = r.t.real("noise", "Noise");
    r.t.params(noise).set("amplitude", ParamValue{0.2});
    const uint32_t clump = r.t.real("clump", "Clump");
    r.t.params(clump).set("size", ParamValue{2.0});
    r.t.params(clump).set("strength", ParamValue{0.8});
    r.t.params(clump).set("copyAmount", ParamValue{0.5});
    r.t.link(hair, noise);
    r.t.link(noise, clump);
    r.t.doc.graph.setCacheIntermediates(true);
    r.t.evaluate(clump);
    LookChain chain;
    ASSERT_NO_FATAL_FAILURE(r.chainTo(clump, 2, chain));
    gpu::LookInputsRequest request;
    // Names the Noise as a node the run makes again, so its kept result is not to be taken as what
    // the Clump will read.
    request.done = {noise};
    r.expectSameAsCpu(chain, request, 1e-4f);
}

TEST(PlannedRuns, CentresPickedByTheirWeight) {
    // Without a scalp the centres are picked by their weight over the
    // strands: those stay the run's picks while the weight reads nothing the
    // run changes before the Clump.
    struct Case {
        const char* weight;
        // True when the planned run must match the evaluation, false when reading the inputs must
        // be refused.
        bool follows;
    };
    // An unset weight and one on $u do not depend on the points the Noise moves, so the centres
    // picked before still hold. $length does: moving the points changes the strands' lengths, and
    // with them the weights.
    for (const Case& c : {Case{"", true}, Case{"0.5 + 0.4 * $u", true}, Case{"$length / 3", false}}) {
        SCOPED_TRACE(c.weight);
        Rig r;
        const uint32_t hair = r.hair();
        const uint32_t noise = r.t.real("noise", "Noise");
        r.t.params(noise).set("amplitude", ParamValue{0.2});
        const uint32_t clump = r.t.real("clump", "Clump");
        r.t.params(clump).set("size", ParamValue{2.0});
        r.t.params(clump).set("strength", ParamValue{0.8});
        // The empty case leaves centerWeight as the node has it by default instead of setting an
        // empty expression.
        if (c.weight[0]) {
            MapRef map;
            map.source = MapRef::Source::Expression;
            map.name = c.weight;
            r.t.params(clump).set("centerWeight", map);
        }
        r.t.link(hair, noise);
        r.t.link(noise, clump);
        r.t.doc.graph.setCacheIntermediates(true);
        r.t.evaluate(clump);
        LookChain chain;
        std::string why;
        ASSERT_TRUE(lookChainFrom(r.t.doc, clump, chain, why)) << why;
        ASSERT_EQ(chain.stages.size(), 2u);
        gpu::LookInputsRequest request;
        request.done = {noise};
        if (c.follows) {
            r.expectSameAsCpu(chain, request, 1e-4f);
            continue;
        }
        // Binding succeeds for the refused case as well; the refusal comes from reading the
        // inputs, so the plan is made by hand here instead of through planned().
        gpu::StagePlan plan;
        ASSERT_TRUE(bindLookStages(r.t.doc, chain, {}, plan, why)) << why;
        gpu::LookInputs inputs;
        std::vector<gpu::StageInputs> out;
        EXPECT_FALSE(inputs.read(r.t.doc, chain, plan, request, out, why));
        EXPECT_EQ(why, "clump picks its centers by a centerWeight the run changes (the CPU's)");
    }
}

// Two nodes on the same hair: a Wet, whose levels become separate stages, and a Clump that stays
// unlinked until the end.
TEST(PlannedRuns, ClumpInputsFollowTheSeedAndTheWetLevels) {
    Rig r;
    const uint32_t hair = r.hair();
    const uint32_t clump = r.t.real("clump", "Clump");
    r.t.params(clump).set("size", ParamValue{2.0});
    r.t.params(clump).set("centersFrom", ParamValue{std::string("inputPoints")});
    const uint32_t wet = r.t.real("wet", "Wet");
    r.t.params(wet).set("levels", ParamValue{int64_t(3)});
    r.t.params(wet).set("wetness", ParamValue{0.6});
    r.t.params(wet).set("clumpSize", ParamValue{3.0});
    r.t.link(hair, wet);
    r.t.doc.graph.setCacheIntermediates(true);
    r.t.evaluate(wet);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(r.t.doc, wet, chain, why)) << why;
    // One node gives several stages: levels is 3, so the single Wet makes three.
    ASSERT_EQ(chain.stages.size(), 3u);
    gpu::StagePlan plan;
    ASSERT_TRUE(bindLookStages(r.t.doc, chain, {}, plan, why)) << why;
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, {}, out, why)) << why;
    // One entry per level: each level's own centres.
    ASSERT_TRUE(out[0].clump && out[1].clump && out[2].clump);
    // Compares which clump each strand belongs to; equal values would mean two levels had been
    // given the same centres.
    EXPECT_NE(out[0].clump->clumpOfStrand, out[1].clump->clumpOfStrand);
    EXPECT_NE(out[1].clump->clumpOfStrand, out[2].clump->clumpOfStrand);

    // A new seed makes new random values over the same centres.
    const auto before = out[1].clump;
    // Changes the seed of the middle level in the plan alone; the graph's parameter stays. The
    // same `inputs` object reads again, so this also checks that it does not hand back what it
    // read for the old seed.
    plan.stages[1].seed += 1;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, {}, out, why)) << why;
    EXPECT_EQ(out[1].clump->clumpOfStrand, before->clumpOfStrand);
    EXPECT_EQ(out[1].clump->centreCurves, before->centreCurves);
    // First the pointers, then the values behind them: a fresh array with the old numbers would
    // pass the first check and fail the second.
    EXPECT_NE(out[1].clump->variation, before->variation);
    EXPECT_NE(*out[1].clump->variation, *before->variation);
    // Binds a plan of its own from the graph, so the seed raised above plays no part in it.
    r.expectSameAsCpu(chain, {}, 1e-5f);

    // Centres from input points with nothing at the input: no choice kept.
    r.t.link(hair, clump);
    r.t.evaluate(clump);
    LookChain own;
    ASSERT_TRUE(lookChainFrom(r.t.doc, clump, own, why)) << why;
    // The plan is bound anew, because the one above still describes the three stages of the Wet.
    ASSERT_TRUE(bindLookStages(r.t.doc, own, {}, plan, why)) << why;
    EXPECT_FALSE(inputs.read(r.t.doc, own, plan, {}, out, why));
    EXPECT_EQ(why, "clump keeps no center choice for its result");
}

// Guides on a 4 x 4 grid over the square, leaning by column.
std::shared_ptr<const GuideSet> guideGrid(const ScalpMesh& scalp) {
    // Sixteen guides with ids 1 to 16 and roots at 1, 3.5, 6 and 8.5 along each side. For x = 2
    // and y = 1 the id is 7, the root (6, 3.5, 0) and the last point (7, 3.75, 1.5).
    auto guides = std::make_shared<GuideSet>();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            Guide g;
            g.id = static_cast<uint64_t>(1 + x + 4 * y);
            const Vec3f p(1.0f + 2.5f * x, 1.0f + 2.5f * y, 0.0f);
            g.root = scalp.closestPoint(p).root;
            for (int j = 0; j < 6; ++j) g.points.push_back(p + Vec3f(0.1f * j * x, 0.05f * j, 0.3f * j));
            guides->guides.push_back(g);
        }
    return guides;
}

// A Rig whose strands are grown by an Interpolate from the guide grid. The constructor links the
// nodes and turns on the keeping of intermediates but does not evaluate: a test adds its own nodes
// first and evaluates at the end of them.
struct GrownRig : Rig {
    uint32_t guideNode = 0, scatter = 0, interp = 0;
    GrownRig(double density = 3.0) {
        const std::shared_ptr<const GuideSet> guides = guideGrid(*scalp);
        guideNode = t.named(
            "guides",
            std::make_unique<coretest::HookOp>(
                "X", std::vector<PortSpec>{}, std::vector<PortSpec>{coretest::port("out", PortType::Guides)},
                std::vector<ParamSpec>{},
                [guides](const EvalContext&, const std::vector<NodeValue>&, Operator&) { return NodeValue{guides}; }));
        scatter = t.real("scatter", "Scatter");
        t.params(scatter).set("density", ParamValue{density});
        interp = t.real("interp", "Interpolate");
        t.link(mesh, scatter);
        // Interpolate takes the scattered strands at input 0, the guides at 1 and the scalp mesh
        // at 2.
        t.link(scatter, interp, 0);
        t.link(guideNode, interp, 1);
        t.link(mesh, interp, 2);
        t.doc.graph.setCacheIntermediates(true);
    }
};

// The Clump gets the Interpolate's strands twice: directly, and through a Noise as the curves its
// centres are made from. A run that makes the Interpolate again must therefore make the centres
// again too.
TEST(PlannedRuns, CentresMadeFromTheRunsInterpolate) {
    for (bool script : {false, true}) {
        SCOPED_TRACE(script ? "through a Script" : "through a Noise");
        GrownRig r(0.5);
        const uint32_t noise = r.t.real("noise", "Noise");
        r.t.params(noise).set("amplitude", ParamValue{0.3});
        uint32_t feed = r.interp;
        if (script) {
            // A node between the Interpolate and the Noise that the run cannot carry out, so the
            // centres' branch can no longer be followed back to the run's own strands.
            feed = r.t.hook("script", "Script");
            r.t.link(r.interp, feed);
        }
        r.t.link(feed, noise);
        const uint32_t clump = r.t.real("clump", "Clump");
        r.t.params(clump).set("centersFrom", ParamValue{std::string("inputCurves")});
        r.t.params(clump).set("strength", ParamValue{0.7});
        r.t.link(r.interp, clump, 0);
        r.t.link(noise, clump, 1);
        r.t.evaluate(clump);
        LookChain chain;
        chain.source = r.scatter;
        chain.output = clump;
        // Written by hand so that the run starts at the Scatter and holds the Interpolate as its
        // first stage, with the Clump after it.
        chain.stages = {LookStage{0, r.interp, -1, -1, -1, 0}, LookStage{2, clump, 0, -1, -1, 0}};
        if (!script) {
            r.expectSameAsCpu(chain, {}, 1e-4f);
            continue;
        }
        gpu::StagePlan plan;
        std::string why;
        ASSERT_TRUE(bindLookStages(r.t.doc, chain, {}, plan, why)) << why;
        gpu::LookInputs inputs;
        std::vector<gpu::StageInputs> out;
        EXPECT_FALSE(inputs.read(r.t.doc, chain, plan, {}, out, why));
        EXPECT_EQ(why,
                  "clump's centers are made from strands the run moves before the GPU's part of their branch (the "
                  "CPU's)");
    }
}

// A Static finds its neighbours through a grid over the hair. The test goes through the ways the
// scalp can be given, from both pointers to none.
TEST(PlannedRuns, AStaticOverItsHairGrid) {
    Rig r;
    const uint32_t hair = r.hair();
    const uint32_t stat = r.t.real("static", "Static");
    r.t.params(stat).set("strength", ParamValue{0.6});
    r.t.link(hair, stat);
    r.t.doc.graph.setCacheIntermediates(true);
    ExternalInputs externals;
    // The evaluation needs the scalp too, so it is run with externals here instead of through the
    // plain evaluate(): both sides must go by the same scalp.
    externals.set("scalp", NodeValue{r.scalp}, 1);
    EvalContext context;
    context.externals = &externals;
    r.t.doc.graph.evaluateOutputs(stat, context);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(r.t.doc, stat, chain, why)) << why;
    ASSERT_EQ(chain.stages.size(), 1u);
    gpu::LookInputsRequest request;
    request.scalp = r.scalp.get();
    // The request takes the scalp twice, as a plain pointer and as a shared one; the check below
    // drops the second and keeps the first.
    request.scalpShared = r.scalp;
    r.expectSameAsCpu(chain, request, 1e-5f);

    // The scalp as a pointer alone is not the groom's shared one.
    gpu::StagePlan plan;
    ASSERT_TRUE(bindLookStages(r.t.doc, chain, {}, plan, why)) << why;
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    request.scalpShared.reset();
    EXPECT_FALSE(inputs.read(r.t.doc, chain, plan, request, out, why));
    EXPECT_EQ(why, "static: the groom's scalp is not at hand");
    // Without a scalp the grid goes by the strands: fine at the run's start,
    // not over strands an earlier stage moves.
    request.scalp = nullptr;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, request, out, why)) << why;
    EXPECT_TRUE(out[0].hairGrid);
    // Makes the stage read another stage's output instead of the run's start. The chain has no
    // earlier stage, which does not matter here, as the inputs are read but the plan is not run.
    chain.stages[0].input = 0;
    EXPECT_FALSE(inputs.read(r.t.doc, chain, plan, request, out, why));
    EXPECT_EQ(why, "static has no scalp: its grid's cell goes by the strands the run moves before it (the CPU's)");
}

// The quad rises from 0.9 at x = -1 to 1.5 at x = 11, so over the middle of the scalp, at x = 5,
// it lies at 1.2.
TEST(PlannedRuns, ACollideAgainstAColliderField) {
    Rig r;
    const uint32_t hair = r.hair();
    // A slanted quad the strands pass through.
    auto quad = std::make_shared<const ScalpMesh>(
        std::vector<Vec3f>{{-1, -1, 0.9f}, {11, -1, 1.5f}, {11, 11, 1.5f}, {-1, 11, 0.9f}},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    const uint32_t collider = r.t.meshNode("collider", quad);
    const uint32_t collide = r.t.real("collide", "Collide");
    r.t.params(collide).set("offset", ParamValue{0.1});
    r.t.link(hair, collide, 0);
    // The collider goes to input 2; the strands are at input 0.
    r.t.link(collider, collide, 2);
    r.t.doc.graph.setCacheIntermediates(true);
    r.t.evaluate(collide);
    LookChain chain;
    ASSERT_NO_FATAL_FAILURE(r.chainTo(collide, 1, chain));
    r.expectSameAsCpu(chain, {}, 1e-4f);
}

// The guides themselves are the centre curves, and the request says they are being made again.
// That works while copyAmount is 0; with 0.5 the inputs are refused.
TEST(PlannedRuns, GuidesAsCentreCurvesWhileAStrokeMovesThem) {
    for (double copyAmount : {0.0, 0.5}) {
        GrownRig r;
        const uint32_t clump = r.t.real("clump", "Clump");
        r.t.params(clump).set("centersFrom", ParamValue{std::string("inputCurves")});
        r.t.params(clump).set("strength", ParamValue{0.7});
        r.t.params(clump).set("copyAmount", ParamValue{copyAmount});
        r.t.link(r.interp, clump, 0);
        r.t.link(r.guideNode, clump, 1);
        r.t.evaluate(clump);
        LookChain chain;
        // The run starts after the Interpolate, so the grown strands are taken as kept and the
        // Clump is the one stage.
        chain.source = r.interp;
        chain.output = clump;
        chain.stages = {LookStage{2, clump, -1, -1, -1, 0}};
        gpu::LookInputsRequest request;
        request.done = {r.guideNode};  // the stroke's guides
        if (copyAmount == 0.0) {
            r.expectSameAsCpu(chain, request, 1e-5f);
            continue;
        }
        gpu::StagePlan plan;
        std::string why;
        ASSERT_TRUE(bindLookStages(r.t.doc, chain, {}, plan, why)) << why;
        gpu::LookInputs inputs;
        std::vector<gpu::StageInputs> out;
        EXPECT_FALSE(inputs.read(r.t.doc, chain, plan, request, out, why));
        EXPECT_EQ(why,
                  "clump's centers are guides the run moves at their roots, adds or removes, or shares by copyAmount "
                  "(the CPU's)");
    }
}

// The dragged Noise lies up the Merge's input b, outside the chain's stages, which follow input a.
// The run has to make b's strands again with the dragged value before it merges them.
TEST(PlannedRuns, AMergeWhoseInputBTheDragMakesAgain) {
    Rig r;
    const uint32_t hair = r.hair();
    const uint32_t bNoise = r.t.real("bnoise", "Noise");
    r.t.params(bNoise).set("amplitude", ParamValue{0.4});
    r.t.link(hair, bNoise);
    const uint32_t merge = r.t.real("merge", "Merge");
    r.t.link(hair, merge, 0);
    r.t.link(bNoise, merge, 1);
    const uint32_t top = r.t.real("top", "Noise");
    r.t.params(top).set("amplitude", ParamValue{0.1});
    r.t.link(merge, top);
    r.t.doc.graph.setCacheIntermediates(true);
    r.t.evaluate(top);
    LookChain chain;
    // Two stages, the Merge and the Noise named top; bNoise is not among them.
    ASSERT_NO_FATAL_FAILURE(r.chainTo(top, 2, chain));
    ASSERT_EQ(chain.indexOf(merge), 0);

    // The drag's value, planned from the caches before it; then the CPU's.
    gpu::LookInputsRequest request;
    request.done = {bNoise};
    // Must come before the parameter is set and evaluated below: the plan has to reach the new
    // amplitude of 0.9 from results kept at 0.4.
    const std::vector<Vec3f> points = r.planned(chain, request, {{"bnoise", {{"amplitude", 0.9}}}});
    // A copy of the points, since the next evaluation replaces the kept result.
    const std::vector<Vec3f> before = cachedStrands(r.t.doc.graph, top)->positions();
    r.t.params(bNoise).set("amplitude", ParamValue{0.9});
    r.t.evaluate(top);
    const std::vector<Vec3f> after = cachedStrands(r.t.doc.graph, top)->positions();
    // Shows that the drag changed the result; without it, a run that ignored the dragged value
    // could pass the last check.
    EXPECT_GT(Rig::farthest(before, after), 1e-2f);
    EXPECT_LE(Rig::farthest(points, after), 1e-5f);
}

// The stages whose output has another strand count than their input, each
// with the params that make it so on the rigs' strands.
struct CountChangingStage {
    const char* type;
    std::vector<std::pair<const char*, ParamValue>> params;
};
// Built once and shared by the two tests below, so a type added here is run by both. Its params
// must change the strand count on the hair of Rig, which the first of those tests checks.
const std::vector<CountChangingStage>& countChangingStages() {
    static const std::vector<CountChangingStage> stages = {
        {"Cull", {{"keep", ParamValue{0.6}}}},
        {"Split", {{"select", ParamValue{0.5}}}},
        {"Mirror",
         {{"axis", ParamValue{std::string("x")}},
          {"offset", ParamValue{5.0}},
          {"mode", ParamValue{std::string("add")}},
          {"reattach", ParamValue{false}}}},
    };
    return stages;
}

// As with the Merge, the dragged Noise comes before the run's first stage, but here that stage
// also changes how many strands there are, so points before and after it cannot be matched by
// index.
TEST(PlannedRuns, ACountChangingStageWhoseInputTheDragMakesAgain) {
    for (const CountChangingStage& c : countChangingStages()) {
        SCOPED_TRACE(c.type);
        Rig r;
        const uint32_t hair = r.hair();
        const uint32_t noise = r.t.real("noise", "Noise");
        r.t.params(noise).set("amplitude", ParamValue{0.2});
        const uint32_t gather = r.t.real("gather", c.type);
        for (const auto& p : c.params) r.t.params(gather).set(p.first, p.second);
        const uint32_t top = r.t.real("top", "Noise");
        r.t.params(top).set("amplitude", ParamValue{0.1});
        r.t.link(hair, noise);
        r.t.link(noise, gather);
        r.t.link(gather, top);
        r.t.doc.graph.setCacheIntermediates(true);
        r.t.evaluate(top);
        LookChain chain;
        ASSERT_NO_FATAL_FAILURE(r.chainTo(top, 2, chain));
        ASSERT_EQ(chain.indexOf(gather), 0);
        const std::size_t taken = cachedInputStrands(r.t.doc.graph, gather, 0)->strandCount();
        const std::size_t made = cachedStrands(r.t.doc.graph, gather)->strandCount();
        // If the params left the count alone, the test would pass without trying what it is for.
        EXPECT_NE(made, taken);

        // The drag's value, planned from the caches before it; then the CPU's.
        gpu::LookInputsRequest request;
        request.done = {noise};
        const DraggedParams dragged{{"noise", {{"amplitude", 0.7}}}};
        // Planned while the kept results still have the amplitude of 0.2; the graph gets 0.7
        // further down.
        const std::vector<Vec3f> points = r.planned(chain, request, dragged);
        const std::vector<Vec3f> before = cachedStrands(r.t.doc.graph, top)->positions();
        r.t.params(noise).set("amplitude", ParamValue{0.7});
        r.t.evaluate(top);
        const std::vector<Vec3f> after = cachedStrands(r.t.doc.graph, top)->positions();
        EXPECT_GT(Rig::farthest(before, after), 1e-2f);
        EXPECT_LE(Rig::farthest(points, after), 1e-5f);
    }
}

// A count-changing stage whose branch runs an Interpolate the drag changes
// makes the blends anew inside the branch; a field after the stage reading
// those blends per strand is the CPU's, and without the branch it runs here.
TEST(PlannedRuns, AFieldReadingBlendsAnInterpolateMakesInACountChangingBranch) {
    for (const CountChangingStage& c : countChangingStages()) {
        SCOPED_TRACE(c.type);
        GrownRig r;
        // A starting value for the drag below to change, from 2.0 to 0.8.
        r.t.params(r.interp).set("limitDistance", ParamValue{2.0});
        const uint32_t gather = r.t.real("gather", c.type);
        for (const auto& p : c.params) r.t.params(gather).set(p.first, p.second);
        const uint32_t top = r.t.real("top", "Noise");
        MapRef influence;
        influence.source = MapRef::Source::Attribute;
        influence.name = "guideInfluence";
        // The amplitude is read per strand from guideInfluence, which is what ties the last Noise
        // to the blends of the Interpolate.
        r.t.params(top).set("amplitude", influence);
        r.t.link(r.interp, gather);
        r.t.link(gather, top);
        r.t.evaluate(top);
        LookChain chain;
        ASSERT_NO_FATAL_FAILURE(r.chainTo(top, 2, chain));
        ASSERT_EQ(chain.indexOf(gather), 0);

        // limitDistance dragged: the branch makes Interpolate's blends again.
        gpu::StagePlan plan;
        std::string why;
        ASSERT_TRUE(bindLookStages(r.t.doc, chain, {{"interp", {{"limitDistance", 0.8}}}}, plan, why)) << why;
        // The drag lies upstream of the first stage, so binding gives that stage a branch that
        // makes its input again. The refusal below depends on there being one.
        ASSERT_TRUE(plan.stages[0].branch);
        gpu::LookFields fields;
        ASSERT_TRUE(readLookFields(r.t.doc, chain, r.scalp.get(), fields, why)) << why;
        plan.mappedValues = fields.stages;
        gpu::LookInputsRequest request;
        request.done = {r.interp};
        // A pointer to the local `fields`, which has to outlive each read made with this request.
        request.fields = &fields;
        gpu::LookInputs inputs;
        std::vector<gpu::StageInputs> out;
        EXPECT_FALSE(inputs.read(r.t.doc, chain, plan, request, out, why));
        EXPECT_EQ(why, "top reads what Interpolate blends before gather (the CPU's)");

        // Nothing upstream dragged: no branch, and the run is the GPU's.
        r.expectSameAsCpu(chain, {}, 1e-5f);

        // The branch with a field that reads no blends: the GPU's.
        r.t.params(top).set("amplitude", ParamValue{0.3});
        // The parameter is no longer mapped, so the graph is evaluated again before its fields are
        // read.
        r.t.evaluate(top);
        // Refills the object request.fields points at, so the request needs no change, whereas
        // plan.mappedValues has to be set again. The plan still holds the branch from the drag,
        // which leaves the field as the one difference from the refused read.
        ASSERT_TRUE(readLookFields(r.t.doc, chain, r.scalp.get(), fields, why)) << why;
        plan.mappedValues = fields.stages;
        EXPECT_TRUE(inputs.read(r.t.doc, chain, plan, request, out, why)) << why;
    }
}

TEST(PlannedRuns, ANoiseAtHalfItsAffect) {
    Rig r;
    const uint32_t hair = r.hair();
    const uint32_t noise = r.t.real("noise", "Noise");
    r.t.params(noise).set("amplitude", ParamValue{0.5});
    r.t.params(noise).set("affect", ParamValue{0.5});
    r.t.link(hair, noise);
    r.t.doc.graph.setCacheIntermediates(true);
    r.t.evaluate(noise);
    LookChain chain;
    ASSERT_NO_FATAL_FAILURE(r.chainTo(noise, 1, chain));
    r.expectSameAsCpu(chain, {}, 1e-5f);
}

// Runs just the end of a chain: the drag changes the Noise, so the Smooth before it can be taken
// from its kept result, while the Clump after it has to follow.
TEST(PlannedRuns, ADraggedNoiseAndTheClumpAfterIt) {
    Rig r;
    const uint32_t hair = r.hair();
    const uint32_t smooth = r.t.real("smooth", "Smooth");
    const uint32_t noise = r.t.real("noise", "Noise");
    r.t.params(noise).set("amplitude", ParamValue{0.2});
    const uint32_t clump = r.t.real("clump", "Clump");
    r.t.params(clump).set("size", ParamValue{2.0});
    r.t.params(clump).set("strength", ParamValue{0.8});
    r.t.link(hair, smooth);
    r.t.link(smooth, noise);
    r.t.link(noise, clump);
    r.t.doc.graph.setCacheIntermediates(true);
    r.t.evaluate(clump);
    LookChain chain;
    std::string why;
    ASSERT_TRUE(lookChainFrom(r.t.doc, clump, chain, why)) << why;
    ASSERT_EQ(chain.stages.size(), 3u);
    const DraggedParams dragged{{"noise", {{"amplitude", 0.6}}}};
    // The stages are Smooth, Noise and Clump, numbered from 0, so the dragged Noise is stage 1.
    const int64_t k = firstDraggedStage(r.t.doc, chain, dragged);
    ASSERT_EQ(k, 1);
    std::shared_ptr<LookBranch> tail;
    ASSERT_TRUE(planChainTail(r.t.doc, chain, static_cast<std::size_t>(k), dragged, tail, why)) << why;
    const LookChain& run = *branchChain(*tail);
    // Stages 1 and 2 remain, and the tail's source is the Smooth, whose kept strands become the
    // start of the run.
    ASSERT_EQ(run.stages.size(), 2u);
    EXPECT_EQ(run.source, smooth);

    gpu::LookInputsRequest request;
    // The Clump's kept input was made with the old amplitude, so the request marks the Noise as
    // made again.
    request.done = {noise};
    const std::vector<Vec3f> points = r.planned(run, request, dragged);
    r.t.params(noise).set("amplitude", ParamValue{0.6});
    r.t.evaluate(clump);
    // Compared with the whole graph evaluated at 0.6, not just its tail, so a wrong start would
    // show as well.
    EXPECT_LE(Rig::farthest(points, cachedStrands(r.t.doc.graph, clump)->positions()), 1e-4f);
}

// The Interpolate alone, run from the scattered strands: the first stage has to grow the hair from
// the guides and not just move points it was given.
TEST(PlannedRuns, AnInterpolateWithItsOwnBinding) {
    Rig r;
    auto guides = std::make_shared<GuideSet>();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The same formula as in guideGrid, written out again, so a change there does not
            // reach this test.
            Guide g;
            g.id = static_cast<uint64_t>(1 + x + 4 * y);
            const Vec3f p(1.0f + 2.5f * x, 1.0f + 2.5f * y, 0.0f);
            g.root = r.scalp->closestPoint(p).root;
            for (int j = 0; j < 6; ++j) g.points.push_back(p + Vec3f(0.1f * j * x, 0.05f * j, 0.3f * j));
            guides->guides.push_back(g);
        }
    const uint32_t guideNode = r.t.named(
        "guides", std::make_unique<coretest::HookOp>(
                      "X", std::vector<PortSpec>{}, std::vector<PortSpec>{coretest::port("out", PortType::Guides)},
                      std::vector<ParamSpec>{},
                      [g = std::shared_ptr<const GuideSet>(guides)](const EvalContext&, const std::vector<NodeValue>&,
                                                                    Operator&) { return NodeValue{g}; }));
    const uint32_t scatter = r.t.real("scatter", "Scatter");
    r.t.params(scatter).set("density", ParamValue{3.0});
    const uint32_t interp = r.t.real("interp", "Interpolate");
    r.t.link(r.mesh, scatter);
    r.t.link(scatter, interp, 0);
    r.t.link(guideNode, interp, 1);
    r.t.link(r.mesh, interp, 2);
    r.t.doc.graph.setCacheIntermediates(true);
    r.t.evaluate(interp);
    LookChain chain;
    chain.source = scatter;
    chain.output = interp;
    // The one stage has kind 0, the kind the other hand-written chain here gives its Interpolate.
    chain.stages = {LookStage{0, interp, -1, -1, -1, 0}};
    r.expectSameAsCpu(chain, {}, 1e-5f);
}

}  // namespace
}  // namespace quorvane
