/*
 * Checks that look plans run on the CPU look engine give the same strands as evaluating the graph,
 * and that a plan which cannot be made is refused with a named reason. The rigs evaluate a small
 * graph with its intermediate results kept, then fill a LookPlanSession that points at it. A test
 * builds a plan from session, shown strands and drag or request, hands its base to an engine, runs
 * it and compares the points with cachedStrands. The stroke tests go through planStroke and
 * replanAfterCompute, which keep the plan and a give-up latch in LookPlanState between calls.
 */
#include "quorvane/look/look_plan_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "look_planner_test_graph.h"
#include "quorvane/nodes/graph_edit.h"
#include "quorvane/session/groom_session.h"
#include "quorvane/guides/guide.h"
#include "quorvane/session/sculpt.h"
#include "quorvane/look/look_bounds.h"
#include "quorvane/look/look_engine.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/session/part_lines.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// Upright strands on a 10 x 10 square: src -> noise -> bend, bend the output.
struct PlanRig {
    TestDoc t;
    std::shared_ptr<const ScalpMesh> scalp =
        std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                                    std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    std::shared_ptr<StrandSet> strands = std::make_shared<StrandSet>();
    uint32_t src = 0, noise = 0, bend = 0;
    LookPlanSession session;
    LookPlanState state;

    // The noise node's name can be chosen so that a test can give it a compound path such as
    // "comp/noise".
    explicit PlanRig(const std::string& noiseName = "noise") {
        for (int i = 0; i < 30; ++i) {
            // The roots alternate between the two triangles. u reaches at most 0.26 and v at most
            // 0.26, so the first corner's weight stays at 0.48 or more and each root lies inside
            // its face.
            const StrandRoot root{i % 2, 0.1f + 0.02f * float(i % 9), 0.2f + 0.01f * float(i % 7)};
            const auto& tri = scalp->triangles[root.face];
            const Vec3f base = scalp->points[tri[0]] * (1.0f - root.u - root.v) + scalp->points[tri[1]] * root.u +
                               scalp->points[tri[2]] * root.v;
            std::vector<Vec3f> p;
            for (int j = 0; j < 6; ++j) p.push_back(base + Vec3f(0.0f, 0.0f, 0.3f * j));
            strands->addStrand(100 + i, p, {}, root);
        }
        std::shared_ptr<const StrandSet> fixed = strands;
        // The hook holds its own reference to the strands and returns the same object at each
        // evaluation, so what changes between evaluations comes from Noise and Bend.
        src = t.hook("src", "X", [fixed](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
            return fixed;
        });
        noise = t.real(noiseName, "Noise");
        t.params(noise).set("amplitude", ParamValue{0.3});
        t.link(src, noise);
        bend = t.real("bend", "Bend");
        t.params(bend).set("angle", ParamValue{25.0});
        t.link(noise, bend);
        t.doc.output = bend;
        // Set before evaluating: a plan may start in the middle of the chain, and it then needs
        // the strands that the node before it left behind.
        t.doc.graph.setCacheIntermediates(true);
        evaluate();
        // The session points into this rig, so a rig must stay where it was built; a copy would
        // still refer to the first one's document.
        session.graph = &t.doc;
        session.graphGeneration = 1;
        session.scalp = scalp;
    }
    // Must be called again after a parameter changes, since cachedStrands reads the last result
    // and does not see the new value by itself.
    void evaluate() {
        ExternalInputs externals;
        externals.set("scalp", NodeValue{std::shared_ptr<const ScalpMesh>(scalp)}, 1);
        EvalContext context;
        context.externals = &externals;
        t.doc.graph.evaluateOutputs(bend, context);
    }
    ShownStrands shown() const {
        const Graph* g = &t.doc.graph;
        const uint32_t out = bend;
        // The cache is read when the function is called, so it follows later evaluations. The
        // graph is held by plain pointer, and the function must not outlive the rig.
        return [g, out] { return cachedStrands(*g, out); };
    }
    bool build(const DraggedParams& dragged, PlanRequest request, LookPlan& plan, std::string& why) {
        return state.build(session, shown(), dragged, request, plan, why);
    }
    // The plan run on a fresh CPU look engine.
    std::vector<Vec3f> run(const LookPlan& plan) {
        auto engine = gpu::makeCpuLookEngine();
        // The engine is new and holds no strands, so the state must forget what it handed to an
        // earlier one.
        state.forgetBase();
        state.setBase(*engine, plan, scalp.get(), false);
        engine->runPlan(plan.params, false, gpu::LookOutputs{});
        return engine->readPoints();
    }
};

DraggedParams drag(const std::string& node, const std::string& param, double value) {
    DraggedParams d;
    d[node][param] = DraggedValue{value};
    return d;
}

// Compares bits and not values, so even 0.0 against -0.0 counts as a difference. The sizes are
// compared first, which keeps memcmp within both arrays.
bool sameBits(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3f)) == 0;
}

TEST(LookPlanEntry, AFromPlanRunsLikeTheCpu) {
    PlanRig r;
    LookPlan plan;
    std::string why;
    // "*" asks for the whole chain: the first stage the GPU can run is Noise, fed by the hook's
    // strands, and Bend follows it.
    ASSERT_TRUE(r.build({}, PlanRequest{PlanRequest::From, "*"}, plan, why)) << why;
    ASSERT_EQ(plan.chain.stages.size(), 2u);
    EXPECT_EQ(plan.runNode, r.noise);
    const std::vector<Vec3f> points = r.run(plan);
    const auto cpu = cachedStrands(r.t.doc.graph, r.bend);
    EXPECT_TRUE(sameBits(points, cpu->positions()));
    // The run's output lies in its bounds.
    const PreviewBounds box = lookBounds(plan.params, *plan.base, 1.0f);
    ASSERT_TRUE(box.valid);
    for (const Vec3f& p : points) {
        EXPECT_GE(p.x, box.minimum[0]);
        EXPECT_LE(p.z, box.maximum[2]);
    }

    // A named node starts there.
    ASSERT_TRUE(r.build({}, PlanRequest{PlanRequest::From, "bend"}, plan, why)) << why;
    EXPECT_EQ(plan.chain.stages.size(), 1u);
    EXPECT_EQ(plan.runNode, r.bend);
}

TEST(LookPlanEntry, ADragRunsLikeTheCpuAtTheDraggedValue) {
    PlanRig r;
    LookPlan plan;
    std::string why;
    // The graph still holds an angle of 25 here, so 60 can reach the plan through the drag alone.
    // The graph gets 60 after the run, to make the result to compare with.
    ASSERT_TRUE(r.build(drag("bend", "angle", 60.0), PlanRequest{}, plan, why)) << why;
    ASSERT_EQ(plan.chain.stages.size(), 1u);
    const std::vector<Vec3f> points = r.run(plan);
    r.t.params(r.bend).set("angle", ParamValue{60.0});
    r.evaluate();
    EXPECT_TRUE(sameBits(points, cachedStrands(r.t.doc.graph, r.bend)->positions()));

    // Two drags over one chain read the fields once.
    PlanRig s;
    // The counter is read as a difference because it belongs to the state and runs on across
    // builds. The two amplitudes differ but the chain does not, so the second build reuses what
    // the first one read.
    const uint64_t before = s.state.fieldReads;
    ASSERT_TRUE(s.build(drag("noise", "amplitude", 0.5), PlanRequest{}, plan, why)) << why;
    ASSERT_TRUE(s.build(drag("noise", "amplitude", 0.6), PlanRequest{}, plan, why)) << why;
    EXPECT_EQ(s.state.fieldReads, before + 1);
}

TEST(LookPlanEntry, Refusals) {
    PlanRig r;
    LookPlan plan;
    // A marker value: a refused build has to leave the caller's plan untouched, and any write to
    // runNode would replace the 99.
    plan.runNode = 99;
    std::string why;
    struct Case {
        const char* text;
        std::function<void(PlanRig&)> setUp;
        DraggedParams dragged;
        PlanRequest request;
    };
    // Each case expects the exact reason, so the cases also fix the order of the checks. The one
    // without a graph has an empty drag too, and still the graph is what gets named.
    const Case cases[] = {
        {"a brush stroke is live", [](PlanRig& p) { p.session.previewHierarchy = true; }, {}, PlanRequest{}},
        {"a brush stroke is live",
         [](PlanRig& p) { p.session.liveStroke = true; },
         {},
         PlanRequest{PlanRequest::From, "*"}},
        {"no graph", [](PlanRig& p) { p.session.graph = nullptr; }, {}, PlanRequest{}},
        {"the guides do not shape the strands through an Interpolate the GPU runs",
         nullptr,
         {},
         PlanRequest{PlanRequest::Stroke, ""}},
        {"no node of the drag is one the GPU runs", nullptr, {}, PlanRequest{PlanRequest::From, "nothing"}},
        {"the viewport shows other strands than the graph's output", nullptr, {}, PlanRequest{PlanRequest::From, "*"}},
    };
    for (const Case& c : cases) {
        PlanRig p;
        // A case with a null setUp uses the rig as it was built.
        if (c.setUp) c.setUp(p);
        ShownStrands shown = p.shown();
        // The case is picked by the word "viewport" in its expected text, so rewording that
        // message also changes which case gets the source without strands.
        if (std::string(c.text).find("viewport") != std::string::npos) shown = [] { return nullptr; };
        EXPECT_FALSE(p.state.build(p.session, shown, c.dragged, c.request, plan, why)) << c.text;
        EXPECT_EQ(why, c.text);
        EXPECT_EQ(plan.runNode, 99u);  // left as it was
    }
    // A stroke while the hierarchy is set is planned past the live check.
    r.session.previewHierarchy = true;
    // The same flag refuses an ordinary drag as a live stroke in the first case above. A Stroke
    // request passes that check and fails later, as this graph has no Interpolate.
    EXPECT_FALSE(r.build({}, PlanRequest{PlanRequest::Stroke, ""}, plan, why));
    EXPECT_EQ(why, "the guides do not shape the strands through an Interpolate the GPU runs");
}

TEST(LookPlanEntry, ARenamedCompoundStartsAtItsFirstInnerStage) {
    PlanRig r("comp/noise");
    CompoundFlattening flattening;
    // No node is named "comp"; the flattening maps that name to the inner node "comp/noise", which
    // is where the plan must start.
    flattening.outputPaths["comp"] = "comp/noise";
    r.session.flattening = &flattening;
    LookPlan plan;
    std::string why;
    ASSERT_TRUE(r.build({}, PlanRequest{PlanRequest::From, "comp"}, plan, why)) << why;
    EXPECT_EQ(plan.runNode, r.noise);
    r.session.flattening = nullptr;
    // Without the mapping, "comp" matches no node and the same request is refused.
    EXPECT_FALSE(r.build({}, PlanRequest{PlanRequest::From, "comp"}, plan, why));
}

TEST(LookPlanEntry, GroomScaleScalesMeasuringDrags) {
    TestDoc t;
    std::vector<ParamSpec> declared = {ParamSpec("len", ParamValue{1.0}, "", "length"),
                                       ParamSpec("per", ParamValue{1.0}, "", "perLength"),
                                       ParamSpec("dense", ParamValue{1.0}, "", "density"),
                                       ParamSpec("curve", ParamValue{Ramp()}, "", "length"),
                                       ParamSpec("move", ParamValue{Vec3f(0, 0, 0)}, "", "length"),
                                       ParamSpec("plain", ParamValue{1.0})};
    // The operator gets no evaluation function, as the test needs nothing but its declared
    // parameters and their units.
    t.named("n", std::make_unique<coretest::HookOp>("X", std::vector<PortSpec>{},
                                                    std::vector<PortSpec>{coretest::port("out", PortType::Strands)},
                                                    declared));
    DraggedParams d;
    Ramp ramp;
    ramp.keys = {{0.0f, 0.5f}};
    d["n"]["len"] = 3.0;
    d["n"]["per"] = 3.0;
    d["n"]["dense"] = 3.0;
    d["n"]["curve"] = ramp;
    d["n"]["move"] = Vec3f(1, 2, 3);
    d["n"]["plain"] = 3.0;
    d["other"]["len"] = 3.0;
    // At scale 2 a length is multiplied by 2 (3 to 6), a perLength value divided by 2 (3 to 1.5)
    // and a density divided by 2 squared (3 to 0.75). A vector scales in each component. A ramp
    // stays as it is even when declared a length, as do a parameter without a unit and a node that
    // the document does not have.
    scaleDraggedValues(t.doc, 2.0, d);
    EXPECT_EQ(std::get<double>(d["n"]["len"]), 6.0);
    EXPECT_EQ(std::get<double>(d["n"]["per"]), 1.5);
    EXPECT_EQ(std::get<double>(d["n"]["dense"]), 0.75);
    EXPECT_EQ(std::get<Ramp>(d["n"]["curve"]).keys, ramp.keys);
    EXPECT_EQ(std::get<Vec3f>(d["n"]["move"]), Vec3f(2, 4, 6));
    EXPECT_EQ(std::get<double>(d["n"]["plain"]), 3.0);
    EXPECT_EQ(std::get<double>(d["other"]["len"]), 3.0);
}

TEST(LookPlanState, StrokeLatchAndTheParts) {
    PlanRig r;
    std::string why;
    // Nothing shapes guides: given up for the stroke, and not tried again.
    EXPECT_FALSE(r.state.planStroke(r.session, r.shown(), why));
    EXPECT_EQ(why, "the stroke does not shape guides");
    EXPECT_TRUE(r.state.gaveUp);
    why.clear();
    // This would let the stroke past the reason given above, yet the call still fails and leaves
    // why empty: the latch is tested first and a stroke that was given up reports its reason once.
    r.session.previewHierarchy = true;
    EXPECT_FALSE(r.state.planStroke(r.session, r.shown(), why));
    EXPECT_TRUE(why.empty());
    // The latch holds until a reset, which the second half needs to start from a clean state.
    r.state.reset();
    EXPECT_FALSE(r.state.gaveUp);

    // A planned stroke whose parts object changed drops its plan.
    r.state.planned = true;
    // The state is filled in by hand to look like a planned stroke, as this graph has no guides to
    // plan one from.
    r.state.plan = std::make_unique<LookPlan>();
    r.state.partsAtPlan = std::make_shared<const PartLines>();
    // Both PartLines are empty and equal in content, so the change is seen from the object's
    // address and not from what it holds.
    r.session.parts = std::make_shared<const PartLines>();
    EXPECT_FALSE(r.state.replanAfterCompute(r.session, r.shown(), why));
    EXPECT_EQ(why, "the parts changed");
    EXPECT_FALSE(r.state.plan);
    EXPECT_TRUE(r.state.gaveUp);
    why.clear();
    // Dropping the plan sets the same latch, so the next call fails without a new reason.
    EXPECT_FALSE(r.state.planStroke(r.session, r.shown(), why));
    EXPECT_TRUE(why.empty());
}

TEST(LookPlanState, ANewGraphAtTheOldAddressIsNotTheCurrentOne) {
    // An optional keeps the rig in its own storage, so the second emplace builds the new document
    // at the address of the destroyed one.
    std::optional<PlanRig> r;
    r.emplace();
    LookPlan plan;
    std::string why;
    ASSERT_TRUE(r->build({}, PlanRequest{PlanRequest::From, "*"}, plan, why)) << why;
    EXPECT_TRUE(planIsCurrent(plan, r->session));
    const GraphDocument* address = &r->t.doc;
    r.reset();
    r.emplace();
    // The test means nothing unless the addresses match, so it stops here if they differ.
    ASSERT_EQ(&r->t.doc, address);
    // The generation is now all that tells the two graphs apart; a check by address alone would
    // take the old plan for a current one.
    r->session.graphGeneration = 2;
    EXPECT_FALSE(planIsCurrent(plan, r->session));
}

// Guides on the 10 x 10 scalp through a Sculpt into an Interpolate, then a Noise.
struct SculptRig {
    TestDoc t;
    std::shared_ptr<const ScalpMesh> scalp =
        std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                                    std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    uint32_t sculpt = 0, interp = 0, noise = 0;
    // A pointer to a pointer: the guides node captures the outer one, so a test can put another
    // guide set in the inner one and the next evaluation of that node returns it.
    std::shared_ptr<std::shared_ptr<const GuideSet>> current = std::make_shared<std::shared_ptr<const GuideSet>>();
    SculptEditsByNode edits;
    LookPlanSession session;
    LookPlanState state;

    SculptRig() {
        auto guides = std::make_shared<GuideSet>();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                Guide g;
                // Ids run from 1 to 9, row by row, and are one more than the index. The middle
                // guide (x = 1, y = 1) has id 5 and index 4, and stands at 4.5, 4.5.
                g.id = static_cast<uint64_t>(1 + x + 3 * y);
                const Vec3f p(1.5f + 3.0f * x, 1.5f + 3.0f * y, 0.0f);
                g.root = scalp->closestPoint(p).root;
                // The lean grows with the column: the tip (j = 5) is moved in x by 0, 0.5 or 1.0,
                // so the guides differ in shape and not just in place.
                for (int j = 0; j < 6; ++j) g.points.push_back(p + Vec3f(0.1f * j * x, 0.05f * j, 0.3f * j));
                guides->guides.push_back(g);
            }
        *current = guides;
        auto held = current;
        const uint32_t guideNode = t.named(
            "guides",
            std::make_unique<coretest::HookOp>(
                "X", std::vector<PortSpec>{}, std::vector<PortSpec>{coretest::port("out", PortType::Guides)},
                std::vector<ParamSpec>{},
                [held](const EvalContext&, const std::vector<NodeValue>&, Operator&) { return NodeValue{*held}; }));
        const uint32_t mesh = t.meshNode("mesh", scalp);
        sculpt = t.real("sculpt", "Sculpt");
        t.doc.graph.setLabel(sculpt, "sculpt");
        t.link(guideNode, sculpt);
        const uint32_t scatter = t.real("scatter", "Scatter");
        t.params(scatter).set("density", ParamValue{2.0});
        t.link(mesh, scatter);
        interp = t.real("interp", "Interpolate");
        // Interpolate takes the scattered roots on input 0, the guides on 1 and the mesh on 2.
        t.link(scatter, interp, 0);
        t.link(sculpt, interp, 1);
        t.link(mesh, interp, 2);
        noise = t.real("noise", "Noise");
        t.params(noise).set("amplitude", ParamValue{0.2});
        t.link(interp, noise);
        t.doc.output = noise;
        t.doc.graph.setCacheIntermediates(true);
        // One guide, the middle one, has edits, with a key at each end.
        edits["sculpt"].guides[5] = {SculptKey{0.0f, 0.4f, 0.1f, 1.0f}, SculptKey{1.0f, 0.8f, 0.0f, 1.3f}};
        // Evaluated without the edits, so the cached strands are unsculpted while the session
        // below does carry them. A plan that shows their effect must have applied them itself.
        evaluate(nullptr);
        session.graph = &t.doc;
        session.graphGeneration = 1;
        session.scalp = scalp;
        session.sculptEdits = &edits;
    }
    // With the edits handed to the Sculpt node, or none.
    void evaluate(const SculptEdits* withEdits) {
        ExternalInputs externals;
        externals.set("scalp", NodeValue{scalp}, 1);
        // With a null argument the Sculpt node's input is left out altogether, not set to an empty
        // set of edits.
        if (withEdits)
            externals.set(sculptInputKey("sculpt"), NodeValue{std::make_shared<const SculptEdits>(*withEdits)}, 2);
        EvalContext context;
        context.externals = &externals;
        t.doc.graph.evaluateOutputs(noise, context);
    }
};

TEST(LookPlanEntry, ADraggedSculptStrengthPlansFromTheStageMadeFromIt) {
    SculptRig r;
    LookPlan plan;
    std::string why;
    DraggedParams dragged = drag("sculpt", "strength", 0.5);
    // The value equals the one in the graph, so this second drag must not change the points, just
    // compete for where the plan starts.
    dragged["noise"]["amplitude"] = DraggedValue{0.2};  // a later stage dragged too: the Sculpt's comes first
    const Graph* g = &r.t.doc.graph;
    const uint32_t out = r.noise;
    ASSERT_TRUE(r.state.build(
        r.session, [g, out] { return cachedStrands(*g, out); }, dragged, PlanRequest{}, plan, why))
        << why;
    // Sculpt is not a stage itself. The plan takes the sculpted guides into Interpolate and runs
    // Noise after it, which makes two stages.
    ASSERT_EQ(plan.chain.stages.size(), 2u);
    EXPECT_EQ(plan.runNode, r.interp);
    auto engine = gpu::makeCpuLookEngine();
    r.state.setBase(*engine, plan, r.scalp.get(), false);
    engine->runPlan(plan.params, false, gpu::LookOutputs{});
    const std::vector<Vec3f> points = engine->readPoints();
    // Copied now, because the evaluation below replaces the cached strands with sculpted ones.
    const std::vector<Vec3f> unsculpted = cachedStrands(r.t.doc.graph, r.noise)->positions();

    // The CPU with the edits at that strength.
    r.t.params(r.sculpt).set("strength", ParamValue{0.5});
    r.evaluate(&r.edits["sculpt"]);
    const auto cpu = cachedStrands(r.t.doc.graph, r.noise);
    // Must hold before the loops, which index both arrays by the same i.
    ASSERT_EQ(points.size(), cpu->positions().size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < points.size(); ++i) worst = std::max(worst, (points[i] - cpu->positions()[i]).length());
    // Interpolated strands are compared within a tolerance, not bit for bit as in the tests
    // without guides.
    EXPECT_LE(worst, 1e-5f);
    float moved = 0.0f;
    for (std::size_t i = 0; i < points.size(); ++i) moved = std::max(moved, (points[i] - unsculpted[i]).length());
    // Guards against an empty success: if the strength had no effect on either side, the
    // comparison above would pass as well.
    EXPECT_GT(moved, 1e-3f);
}

TEST(LookPlanSession, TakesTheSessionsLiveState) {
    GroomSession session;
    LookPlanSession s = lookPlanSession(session);
    EXPECT_EQ(s.graph, session.evaluationGraph());
    EXPECT_EQ(s.graphGeneration, session.evaluationGeneration());
    EXPECT_FALSE(s.liveStroke || s.previewHierarchy || s.partPreviews || s.sculptTargetEdits);
    EXPECT_EQ(s.groomScale, 1.0);
    session.setLiveStroke(true);
    // The session struct is a snapshot, so it has to be taken again after the groom session
    // changes.
    s = lookPlanSession(session);
    EXPECT_TRUE(s.liveStroke);
    LookPlanState state;
    LookPlan plan;
    std::string why;
    // The live stroke is refused before the shown strands are asked for, which is why a null
    // source is enough here.
    EXPECT_FALSE(state.build(s, nullptr, {}, PlanRequest{}, plan, why));
    EXPECT_EQ(why, "a brush stroke is live");
}

TEST(LookPlanState, AStrokePlansOnceAndFollowsTheMovedGuides) {
    SculptRig r;
    // Marks the stroke as one that shapes guides; without it planStroke gives up.
    r.session.previewHierarchy = true;
    const Graph* g = &r.t.doc.graph;
    const uint32_t out = r.noise;
    const ShownStrands shown = [g, out] { return cachedStrands(*g, out); };
    std::string why;
    ASSERT_TRUE(r.state.planStroke(r.session, shown, why)) << why;
    EXPECT_EQ(r.state.runNodeName, "interp");
    ASSERT_TRUE(r.state.plan);
    auto runPlan = [&](const LookPlan& plan) {
        auto engine = gpu::makeCpuLookEngine();
        // The engine is new at each call, so incremental is off and the whole base is handed over.
        r.state.setBase(*engine, plan, r.scalp.get(), false);
        engine->runPlan(plan.params, false, gpu::LookOutputs{});
        return engine->readPoints();
    };
    auto farthest = [](const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
        // Infinity makes the tolerance checks fail on a size mismatch, before the loop could read
        // past the shorter array.
        if (a.size() != b.size()) return INFINITY;
        float worst = 0.0f;
        for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, (a[i] - b[i]).length());
        return worst;
    };
    // The cached strands hold no sculpt edits although the session has some, so a stroke's plan
    // follows the guides as the graph last evaluated them.
    EXPECT_LE(farthest(runPlan(*r.state.plan), cachedStrands(*g, out)->positions()), 1e-5f);
    // A second call in the same stroke keeps the plan.
    const LookPlan* first = r.state.plan.get();
    ASSERT_TRUE(r.state.planStroke(r.session, shown, why));
    // The same address shows that the plan was kept and not rebuilt to equal values.
    EXPECT_EQ(r.state.plan.get(), first);

    // A dab moves one guide; the shape computes, the stroke is planned again.
    auto moved = std::make_shared<GuideSet>(**r.current);
    // Stretches the middle guide by 1.3 from its root. The root itself is the first point and gets
    // a zero offset, so it stays put for the points after it; the tip goes from a height of 1.5 to
    // 1.95.
    for (Vec3f& p : moved->guides[4].points) p = p + (p - moved->guides[4].points[0]) * 0.3f;
    const std::vector<Vec3f> before = cachedStrands(*g, out)->positions();
    *r.current = moved;
    r.t.params(r.t.doc.names.at("guides")).set("dab", ParamValue{1.0});  // the guides node evaluates again
    r.evaluate(nullptr);
    // Comes after the evaluation, since the new plan is made from the guides that it left in the
    // cache.
    ASSERT_TRUE(r.state.replanAfterCompute(r.session, shown, why)) << why;
    const std::vector<Vec3f> after = runPlan(*r.state.plan);
    EXPECT_LE(farthest(after, cachedStrands(*g, out)->positions()), 1e-5f);
    // Shows that the dab reached the strands, so the match above is not one between two unmoved
    // sets.
    EXPECT_GT(farthest(after, before), 1e-3f);
}

// Upright strands on the 10 x 10 square; "bump" lifts one of them.
class BumpSource : public Operator {
public:
    std::string typeName() const override { return "TestBumpSource"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("bump", ParamValue{int64_t(-1)})}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        auto s = coretest::makeStrands(8, 4, 1.0f);
        const int64_t bump = params().getInt("bump", -1);
        // The default of -1, or an index past the eight strands, lifts none of them.
        if (bump >= 0 && bump < 8)
            for (std::size_t j = 0; j < 4; ++j) s->mutableStrandPoints(static_cast<std::size_t>(bump))[j].z += 0.5f;
        return std::shared_ptr<const StrandSet>(s);
    }
};

// A copy of its input; incrementally it names the strands that differ from its last result.
class Differ : public Operator {
public:
    std::string typeName() const override { return "TestDiffer"; }
    std::vector<PortSpec> inputs() const override { return {coretest::port("in", PortType::Strands)}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        // Makes a new set at each evaluation, so a changed strand can't be told from the object's
        // address and has to be found by comparing points.
        return std::shared_ptr<const StrandSet>(std::make_shared<StrandSet>(*strandsFromValue(&in[0])));
    }
    bool evaluateIncremental(const EvalContext& ctx, const std::vector<NodeValue>& in, IncrementalInputs* inc,
                             NodeValue& out, StrandChanges& changes) override {
        auto previous = strandsFromValue(&inc->previous);
        out = evaluate(ctx, in);
        auto next = strandsFromValue(&out);
        // Without an earlier result, or with another strand count, strands can't be matched by
        // index, so it reports that it can't name the changes.
        if (!previous || previous->strandCount() != next->strandCount()) return false;
        // The comparison reads four points of each strand, the number BumpSource makes; a source
        // with shorter strands would be read past its end.
        for (std::size_t s = 0; s < next->strandCount(); ++s)
            if (std::memcmp(previous->strandPoints(s), next->strandPoints(s), 4 * sizeof(Vec3f)) != 0)
                changes.strands.push_back(static_cast<uint32_t>(s));
        return true;
    }
};

TEST(LookPlanState, AnIncrementalBaseHandsOnTheChangedStrandsOnly) {
    TestDoc t;
    const uint32_t source = t.named("source", std::make_unique<BumpSource>());
    const uint32_t differ = t.named("differ", std::make_unique<Differ>());
    t.link(source, differ);
    const uint32_t noise = t.real("noise", "Noise");
    t.link(differ, noise);
    t.doc.output = noise;
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(noise);
    LookPlanSession session;
    session.graph = &t.doc;
    session.graphGeneration = 1;
    LookPlanState state;
    const Graph* g = &t.doc.graph;
    const ShownStrands shown = [g, noise] { return cachedStrands(*g, noise); };
    LookPlan plan;
    std::string why;
    ASSERT_TRUE(state.build(session, shown, {}, PlanRequest{PlanRequest::From, "*"}, plan, why)) << why;
    // The source is the node that feeds the first stage, so the base is Differ's result and its
    // list of changed strands applies to it directly.
    ASSERT_EQ(plan.chain.source, differ);
    // One engine and one state serve the whole test: handing over a few strands makes sense only
    // while the engine still holds the rest.
    auto engine = gpu::makeCpuLookEngine();
    EXPECT_FALSE(state.setBase(*engine, plan, nullptr, true));  // nothing handed on before: all of it

    t.params(source).set("bump", ParamValue{int64_t(5)});
    t.evaluate(noise);
    ASSERT_TRUE(state.build(session, shown, {}, PlanRequest{PlanRequest::From, "*"}, plan, why)) << why;
    // The bump lifted strand 5 alone, and Differ named it during the evaluation above.
    const auto changes = state.setBase(*engine, plan, nullptr, true);
    ASSERT_TRUE(changes);
    EXPECT_FALSE(changes->all);
    EXPECT_EQ(changes->strands, (std::vector<uint32_t>{5}));
    engine->runPlan(plan.params, false, gpu::LookOutputs{});
    // A deviation of exactly 0 over all strands shows that the seven strands not handed over were
    // still right in the engine.
    EXPECT_EQ(pointDeviation(engine->readPoints(), cachedStrands(*g, noise)->positions()).largest, 0.0);

    // Not incremental, or after the engine was made anew: all of it.
    EXPECT_FALSE(state.setBase(*engine, plan, nullptr, false));
    state.forgetBase();
    EXPECT_FALSE(state.setBase(*engine, plan, nullptr, true));
}

TEST(LookPlanEntry, StrandsMadeFromTheDraggedSculptAreTheCpus) {
    TestDoc t;
    auto guides = std::make_shared<GuideSet>();
    for (int g = 0; g < 3; ++g) {
        Guide guide;
        guide.id = 1 + g;
        for (int j = 0; j < 4; ++j) guide.points.push_back(Vec3f(float(g), 0.0f, 0.3f * j));
        guides->guides.push_back(guide);
    }
    std::shared_ptr<const GuideSet> fixed = guides;
    const uint32_t guideNode = t.named(
        "guides", std::make_unique<coretest::HookOp>(
                      "X", std::vector<PortSpec>{}, std::vector<PortSpec>{coretest::port("out", PortType::Guides)},
                      std::vector<ParamSpec>{}, [fixed](const EvalContext&, const std::vector<NodeValue>&, Operator&) {
                          return NodeValue{fixed};
                      }));
    const uint32_t sculpt = t.real("sculpt", "Sculpt");
    t.link(guideNode, sculpt);
    // Guides made into strands by a node the GPU does not run.
    const uint32_t made =
        t.named("made", std::make_unique<coretest::HookOp>(
                            "X", std::vector<PortSpec>{coretest::port("in", PortType::Guides)},
                            std::vector<PortSpec>{coretest::port("out", PortType::Strands)}, std::vector<ParamSpec>{},
                            [](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
                                auto g = guidesFromValue(&in[0]);
                                auto out = std::make_shared<StrandSet>();
                                for (const Guide& guide : g->guides)
                                    out->addStrand(guide.id, guide.points, {}, StrandRoot{});
                                return std::shared_ptr<const StrandSet>(out);
                            }));
    t.link(sculpt, made);
    const uint32_t noise = t.real("noise", "Noise");
    t.link(made, noise);
    t.doc.output = noise;
    t.doc.graph.setCacheIntermediates(true);
    t.evaluate(noise);
    SculptEditsByNode edits;
    // The ids are 1 to 3, so the edit falls on the middle guide.
    edits["sculpt"].guides[2] = {SculptKey{0.0f, 0.5f, 0.0f, 1.0f}};
    LookPlanSession session;
    session.graph = &t.doc;
    session.graphGeneration = 1;
    session.sculptEdits = &edits;
    LookPlanState state;
    LookPlan plan;
    std::string why;
    const Graph* g = &t.doc.graph;
    // Noise is the first stage the GPU runs, and it would start from the cached strands of "made".
    // Those come from the guides at the graph's own strength, so the drag to 0.5 would not show,
    // and the build is refused with the node's name.
    EXPECT_FALSE(state.build(
        session, [g, noise] { return cachedStrands(*g, noise); }, drag("sculpt", "strength", 0.5), PlanRequest{}, plan,
        why));
    EXPECT_EQ(why, "the strands the GPU starts from (made) are made from the dragged Sculpt node's guides");
}

}  // namespace
}  // namespace quorvane
