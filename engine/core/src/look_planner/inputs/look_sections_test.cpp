// Jiggle, twist and root sections of a look inputs read, and planned runs of
// those stages on the CPU look engine against the graph's own evaluation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/threads/machine_memory.h"
#include "look_inputs_entries.h"
#include "look_planner_test_graph.h"
#include "quorvane/look/dragged_params.h"
#include "quorvane/graph/eval_context.h"
#include "quorvane/session/flow.h"
#include "quorvane/look/gpu_look_inputs.h"
#include "quorvane/guides/guide.h"
#include "quorvane/look/look_bounds.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_engine.h"
#include "quorvane/look/look_fields.h"
#include "look_inputs_sections.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/graph/scalp_history.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/look/strand_layout.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// The unit square moved along x and turned about z.
std::vector<Vec3f> gridPoints(float dx, float turn = 0.0f) {
    // The corner order matters: Rig's two triangles index these four as 0, 1, 2 and 0, 2, 3, and
    // upright() roots strands by those indices.
    std::vector<Vec3f> p = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)};
    // The turn is about the origin and comes before the shift, so dx itself is not rotated. Both
    // new coordinates are computed from the old q, as the assignment happens once the whole vector
    // is built.
    for (Vec3f& q : p)
        q = Vec3f(q.x * std::cos(turn) - q.y * std::sin(turn) + dx, q.x * std::sin(turn) + q.y * std::cos(turn), q.z);
    return p;
}

// Upright strands of six points rooted on both triangles of a unit square.
std::shared_ptr<const StrandSet> upright(const ScalpMesh& scalp, std::size_t count) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) {
        // The weights stay inside the triangle: u reaches at most 0.1 + 0.2 = 0.3 and v at most
        // 0.2 + 0.18 = 0.38, which leaves the first corner at least 0.32. Faces alternate with i,
        // and the remainders by 2, 5 and 7 repeat together only after 70 strands, so the 40 of a
        // Rig have distinct roots.
        const StrandRoot root{int32_t(i % 2), 0.1f + 0.05f * float(i % 5), 0.2f + 0.03f * float(i % 7)};
        const auto& tri = scalp.triangles[root.face];
        const Vec3f base = scalp.points[tri[0]] * (1.0f - root.u - root.v) + scalp.points[tri[1]] * root.u +
                           scalp.points[tri[2]] * root.v;
        std::vector<Vec3f> points;
        // Each step leans 0.01 along x and rises 0.2, so a strand ends 0.05 across and 1.0 up. Its
        // length is sqrt(1 + 0.0025), the figure the restore test builds its expected longest
        // strand on.
        for (int j = 0; j < 6; ++j) points.push_back(base + Vec3f(0.01f * j, 0.0f, 0.2f * j));
        // Ids start at 10, so an id never equals its strand's index in the set and a mix-up of the
        // two would show.
        set->addStrand(10 + i, points, {}, root);
    }
    return set;
}

// A groom over a moving square scalp, evaluated with its scalp and history.
struct Rig {
    TestDoc t;
    std::shared_ptr<const ScalpMesh> scalp =
        std::make_shared<ScalpMesh>(gridPoints(0.0f), std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    // Must stay declared after scalp: members are initialised in order of declaration and this one
    // reads the mesh.
    std::shared_ptr<const StrandSet> strands = upright(*scalp, 40);
    ExternalInputs externals;
    EvalContext context;
    uint32_t src = 0;

    Rig() {
        // The hook captures this shared pointer by value, so it does not refer back to the Rig and
        // hands on the very same strand set at each evaluation.
        auto fixed = strands;
        src = t.hook("src", "X", [fixed](const EvalContext&, const std::vector<NodeValue>&, Operator&) -> NodeValue {
            return fixed;
        });
        // The context holds the address of this Rig's externals, so a copied Rig would still
        // evaluate against the first one's.
        context.externals = &externals;
        context.time = 10.0 / 24.0;
        externals.set("scalp", NodeValue{scalp}, 1);
        std::vector<std::vector<Vec3f>> frames;
        // Frame k lies 0.1 k back along x and is turned by 0.03 k radians, so the eighth is at
        // -0.8 and 0.24. The scalp has to move in both ways for a jiggle to change the strands,
        // which expectSameAsCpu insists on.
        for (int k = 1; k <= 8; ++k) frames.push_back(gridPoints(-0.1f * float(k), 0.03f * float(k)));
        externals.set("scalpHistory", NodeValue{makeScalpHistory(1.0 / 24.0, std::move(frames), {})}, 2);
        // The comparisons and input reads take what nodes kept from their evaluation, including
        // nodes in the middle of a chain.
        t.doc.graph.setCacheIntermediates(true);
    }
    // Links to the new node's first input; a second input, such as a reference or guides, is
    // linked by the test itself.
    uint32_t after(uint32_t from, const std::string& type, const std::string& name) {
        const uint32_t id = t.real(name, type);
        t.link(from, id);
        return id;
    }
    // Comes before planning in the tests: cachedStrands and the kept motions, partners and
    // neighbours are there only for a node that has been evaluated.
    void evaluate(uint32_t id) { t.doc.graph.evaluateOutputs(id, context); }

    LookChain chainTo(uint32_t node) {
        LookChain chain;
        std::string why;
        EXPECT_TRUE(lookChainFrom(t.doc, node, chain, why)) << why;
        return chain;
    }
    // Binds the stages first, then reads the mapped fields of the same chain into the plan. The
    // result tells only whether the stages bound; fields that fail to read are reported as a test
    // failure without changing it.
    bool bind(const LookChain& chain, gpu::StagePlan& plan, const DraggedParams& dragged = {}) {
        std::string why;
        const bool ok = bindLookStages(t.doc, chain, dragged, plan, why);
        EXPECT_TRUE(ok) << why;
        gpu::LookFields fields;
        EXPECT_TRUE(readLookFields(t.doc, chain, scalp.get(), fields, why)) << why;
        plan.mappedValues = fields.stages;
        return ok;
    }
    // Gives the scalp both ways: entries are keyed on its address, and the shared pointer lets
    // them hold the mesh so that no other can take that address while they live.
    gpu::LookInputsRequest request() const {
        gpu::LookInputsRequest r;
        r.scalp = scalp.get();
        r.scalpShared = scalp;
        return r;
    }
    // The chain's points as planned and run by the CPU look engine.
    gpu::StagePlan plan;  // the last planned run's
    // Filled by planned() with the strands the run starts from. expectSameAsCpu measures the
    // bounds from it, so it means nothing before a planned run.
    std::shared_ptr<const StrandSet> start;

    std::vector<Vec3f> planned(const LookChain& chain, gpu::LookInputs& inputs, const DraggedParams& dragged = {}) {
        // Starts from an empty plan so that no stage or input of an earlier run is left in it.
        plan = gpu::StagePlan();
        // An empty result makes the callers' size comparison fail, so a plan that did not bind
        // cannot pass as a match.
        if (!bind(chain, plan, dragged)) return {};
        std::string why;
        // Needs the bound stages, and writes to the inputs of the same plan that the engine is
        // given below.
        EXPECT_TRUE(inputs.read(t.doc, chain, plan, request(), plan.inputs, why)) << why;
        std::shared_ptr<const StrandSet> output;
        // Gives both the strands at the start of the chain and an output; only the start is used
        // here, as the points to compare have to come from the engine.
        EXPECT_TRUE(runBaseStrands(t.doc, chain, start, output, why)) << why;
        if (!start) return {};
        auto engine = gpu::makeCpuLookEngine();
        // The order is fixed: the plan runs on the uploaded strands, and the points are read back
        // after the run.
        engine->uploadStrands(start, scalp.get());
        engine->runPlan(plan, false, gpu::LookOutputs{});
        return engine->readPoints();
    }
    // Bit for bit the points the graph's evaluation made, which differ from
    // the points it started from.
    void expectSameAsCpu(const LookChain& chain) {
        // A reader of its own, so nothing kept from a test's earlier reads can stand in for a
        // value this run should build.
        gpu::LookInputs inputs;
        const std::vector<Vec3f> points = planned(chain, inputs);
        const auto cpu = cachedStrands(t.doc.graph, chain.output);
        ASSERT_TRUE(cpu);
        // The byte comparisons below use this one size for each array, so they may run only once
        // it is known to match.
        ASSERT_EQ(points.size(), cpu->positions().size());
        EXPECT_EQ(std::memcmp(points.data(), cpu->positions().data(), points.size() * sizeof(Vec3f)), 0);
        // Guards against an empty success: a stage that did nothing on either side would agree bit
        // for bit too. It also relies on the stage keeping the number of points.
        EXPECT_NE(std::memcmp(strands->positions().data(), cpu->positions().data(), points.size() * sizeof(Vec3f)), 0);
        // The run's points lie in its bounds, and those at 1 in those at 2.
        const PreviewBounds one = lookBounds(plan, *start, 1.0f), two = lookBounds(plan, *start, 2.0f);
        ASSERT_TRUE(one.valid && two.valid);
        for (const Vec3f& p : points) {
            const float q[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(q[k], one.minimum[k]);
                EXPECT_LE(q[k], one.maximum[k]);
            }
        }
        // Checked axis by axis: the box at scale 2 may equal the box at scale 1 but must not cut
        // into it on either side.
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(two.minimum[k], one.minimum[k]);
            EXPECT_GE(two.maximum[k], one.maximum[k]);
        }
    }
};

TEST(JiggleInputs, APlannedJiggleMatchesTheCpu) {
    Rig r;
    const uint32_t jiggle = r.after(r.src, "Jiggle", "jiggle");
    r.evaluate(jiggle);
    const LookChain chain = r.chainTo(jiggle);
    ASSERT_EQ(chain.stages.size(), 1u);
    // The chain's number for a Jiggle stage; NoKeptMotionIsNamed writes the same number into a
    // chain made by hand.
    EXPECT_EQ(chain.stages[0].kind, 24);
    r.expectSameAsCpu(chain);
}

TEST(JiggleInputs, ADraggedDampingRebuildsTheSameValueReuses) {
    Rig r;
    const uint32_t jiggle = r.after(r.src, "Jiggle", "jiggle");
    r.evaluate(jiggle);
    const LookChain chain = r.chainTo(jiggle);
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    // Each call makes a new plan but reads through the one LookInputs outside, so a pointer that
    // comes back unchanged can only have been kept by that reader.
    auto readAt = [&](double damping) {
        DraggedParams dragged;
        dragged["jiggle"]["damping"] = DraggedValue{damping};
        gpu::StagePlan plan;
        EXPECT_TRUE(r.bind(chain, plan, dragged));
        EXPECT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
        return out.at(0).jiggle;
    };
    const auto a = readAt(0.3);
    ASSERT_TRUE(a && a->lagFrames);
    // Compares pointers, not contents: an equal value built a second time would fail here.
    EXPECT_EQ(readAt(0.3), a);
    const auto b = readAt(0.6);
    // The test still holds a, so its address cannot be given to the new record and the inequality
    // is a real one.
    EXPECT_NE(b, a);
    EXPECT_NE(*b->lagFrames, *a->lagFrames);
    // One entry per node: the earlier value is built again.
    const auto again = readAt(0.3);
    // Reading at 0.6 replaced the node's entry, so 0.3 gives a new record whose lag frames still
    // equal the first ones.
    EXPECT_NE(again, a);
    EXPECT_EQ(*again->lagFrames, *a->lagFrames);
}

TEST(JiggleInputs, ADraggedHistoryRunsAsTheCpuAtThatHistory) {
    // Eight frames of the scalp are kept: a stored history of 6 reads six of
    // them, the default 12 all eight.
    struct Case {
        int64_t stored;
        double dragged;
        bool binds;
    };
    // A stored 6 can be dragged down to 3 or up to 8, as eight frames are there, but not to 10. A
    // stored 12 already reads all eight, so 20 binds although it too is past the count.
    for (const Case& c :
         {Case{6, 3.0, true}, Case{6, 8.0, true}, Case{6, 10.0, false}, Case{12, 20.0, true}, Case{12, 4.0, true}}) {
        SCOPED_TRACE(testing::Message() << c.stored << " dragged to " << c.dragged);
        Rig r;
        const uint32_t jiggle = r.after(r.src, "Jiggle", "jiggle");
        // Set before the evaluation, since the stored history decides which frames the node
        // samples.
        r.t.params(jiggle).set("history", ParamValue{c.stored});
        r.evaluate(jiggle);
        const LookChain chain = r.chainTo(jiggle);
        // A copy of the points, as the node is evaluated again further down and its cached result
        // changes.
        const std::vector<Vec3f> storedPoints = cachedStrands(r.t.doc.graph, jiggle)->positions();
        DraggedParams dragged;
        dragged["jiggle"]["history"] = DraggedValue{c.dragged};
        // The refusal comes from binding, before any input is read, so the case ends here.
        if (!c.binds) {
            gpu::StagePlan plan;
            std::string why;
            EXPECT_FALSE(bindLookStages(r.t.doc, chain, dragged, plan, why));
            EXPECT_EQ(why, "jiggle.history reads frames of the scalp not sampled for it (the CPU's)");
            continue;
        }
        gpu::LookInputs inputs;
        // The graph still holds the stored history at this point; only the dragged value tells the
        // plan of the other one.
        const std::vector<Vec3f> points = r.planned(chain, inputs, dragged);
        // The stage carries the dragged history itself, not the number of frames found: dragged to
        // 20 the word is 20, though eight frames exist.
        EXPECT_EQ(r.plan.stages.at(0).intWord(4), static_cast<int32_t>(c.dragged));
        // The CPU's evaluation at the dragged history, bit for bit.
        r.t.params(jiggle).set("history", ParamValue{static_cast<int64_t>(c.dragged)});
        r.evaluate(jiggle);
        const std::vector<Vec3f>& cpu = cachedStrands(r.t.doc.graph, jiggle)->positions();
        ASSERT_EQ(points.size(), cpu.size());
        EXPECT_EQ(std::memcmp(points.data(), cpu.data(), cpu.size() * sizeof(Vec3f)), 0);
        // Only 12 dragged to 20 leaves the points as they were, both reading the same eight
        // frames. 12 to 4 reads fewer, and 6 to 3 or to 8 reads another number than six.
        const bool sameFrames = c.stored == 12 && c.dragged >= 8.0;
        EXPECT_EQ(std::memcmp(storedPoints.data(), cpu.data(), cpu.size() * sizeof(Vec3f)) == 0, sameFrames);
    }
}

TEST(JiggleInputs, NoKeptMotionIsNamed) {
    Rig r;
    const uint32_t jiggle = r.after(r.src, "Jiggle", "jiggle");
    // Evaluated without a scalp history: the strands pass through, no motion kept.
    EvalContext bare;
    r.t.doc.graph.evaluateOutputs(jiggle, bare);
    LookChain chain;
    // Chain and plan are written by hand with little more than the kind and the node, so that the
    // refusal tested is the input read's own and not one from making the chain or binding it.
    chain.source = r.src;
    chain.output = jiggle;
    chain.stages = {LookStage{24, jiggle, -1, -1, -1, 0}};
    gpu::StagePlan plan;
    plan.stages.resize(1);
    plan.stages[0].kind = gpu::StageKind::Jiggle;
    plan.stages[0].node = jiggle;
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    EXPECT_FALSE(inputs.read(r.t.doc, chain, plan, r.request(), out, why));
    EXPECT_EQ(why, "jiggle keeps no scalp motion for its result");
}

TEST(RootInputs, StagesOverOneRootArrayShareTheirRecord) {
    Rig r;
    const uint32_t first = r.after(r.src, "Bend", "bend1");
    r.t.params(first).set("angle", ParamValue{30.0});
    const uint32_t second = r.after(first, "Bend", "bend2");
    r.t.params(second).set("angle", ParamValue{-12.0});
    // Evaluating the second Bend evaluates the first on the way, so both stages have results to
    // read.
    r.evaluate(second);
    const LookChain chain = r.chainTo(second);
    ASSERT_EQ(chain.stages.size(), 2u);
    gpu::StagePlan plan;
    ASSERT_TRUE(r.bind(chain, plan));
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
    ASSERT_TRUE(out[0].roots);
    // One record by pointer, not two equal ones: a Bend moves points but keeps the root array it
    // was given.
    EXPECT_EQ(out[0].roots, out[1].roots);
    r.expectSameAsCpu(chain);

    // Another scalp: a record of its own.
    auto other = std::make_shared<const ScalpMesh>(*r.scalp);
    gpu::LookInputsRequest moved = r.request();
    moved.scalp = other.get();
    moved.scalpShared = other;
    // Holding the old record keeps its address taken, so the inequality below cannot fail by
    // chance.
    const auto before = out[0].roots;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, moved, out, why)) << why;
    EXPECT_NE(out[0].roots, before);
    EXPECT_EQ(out[0].roots, out[1].roots);
}

TEST(TwistInputs, AxesFromGuidesAndTheirRefusals) {
    Rig r;
    auto guides = std::make_shared<GuideSet>();
    for (int g = 0; g < 2; ++g) {
        Guide guide;
        guide.id = 1 + g;
        // Two upright guides at x 0.3 and 0.7, five points each, rising from z 0 to 1 over the
        // middle of the square.
        for (int j = 0; j < 5; ++j) guide.points.push_back(Vec3f(0.3f + 0.4f * g, 0.5f, 0.25f * j));
        guides->guides.push_back(guide);
    }
    std::shared_ptr<const GuideSet> axes = guides;
    const uint32_t axesNode = r.t.named(
        "axes", std::make_unique<coretest::HookOp>(
                    "Guides", std::vector<PortSpec>{}, std::vector<PortSpec>{coretest::port("out", PortType::Guides)},
                    std::vector<ParamSpec>{},
                    [axes](const EvalContext&, const std::vector<NodeValue>&, Operator&) { return NodeValue{axes}; }));
    const uint32_t twist = r.after(r.src, "Twist", "twist");
    r.t.params(twist).set("turns", ParamValue{1.5});
    // Input 1 takes the axes; without guides there the twist would look to the clumps of a
    // channel.
    r.t.link(axesNode, twist, 1);
    r.evaluate(twist);
    const LookChain chain = r.chainTo(twist);
    ASSERT_EQ(chain.stages.size(), 1u);
    r.expectSameAsCpu(chain);

    gpu::StagePlan plan;
    ASSERT_TRUE(r.bind(chain, plan));
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
    const auto first = out[0].twist;
    ASSERT_TRUE(first && first->axes);
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
    // The second read finds strands and guides unchanged and hands back the same record.
    EXPECT_EQ(out[0].twist, first);

    // Guides the plan makes for the run (a dragged Sculpt's, a stroke's).
    gpu::LookInputsRequest made = r.request();
    // The very guide set the node already gives: the refusal rests on the request naming the node
    // as one whose guides are made for the run, not on the guides being different.
    made.guidesByNode[axesNode] = axes;
    EXPECT_FALSE(inputs.read(r.t.doc, chain, plan, made, out, why));
    EXPECT_EQ(why, "twist's axes are guides made for the run (the CPU's)");
    EXPECT_EQ(out[0].twist, first);  // the failed read left its output
}

// A node handing on a fixed value at one output of the given port type.
uint32_t fixedValue(TestDoc& t, const std::string& name, PortType type, NodeValue value) {
    // The value is captured in the hook, so evaluations give the same pointer each time. The port
    // type decides what the output can be linked to; the input is left unlinked in these tests.
    return t.named(name, std::make_unique<coretest::HookOp>(
                             "X", std::vector<PortSpec>{coretest::port("in", PortType::Strands)},
                             std::vector<PortSpec>{coretest::port("out", type)}, std::vector<ParamSpec>{},
                             [value](const EvalContext&, const std::vector<NodeValue>&, Operator&) { return value; }));
}

// The strands stretched to twice their segment lengths about their roots.
std::shared_ptr<const StrandSet> stretched(const StrandSet& strands) {
    // Works on a copy, so the strands passed in stay as the run's start.
    auto out = std::make_shared<StrandSet>(strands);
    for (std::size_t s = 0; s < out->strandCount(); ++s) {
        Vec3f* p = out->mutableStrandPoints(s);
        // Runs from the last point down to 1 and never reaches 0, so the root stays in place. For
        // six points j takes 5, 4, 3, 2, 1; a strand of one point or none is left alone.
        for (std::size_t j = out->strandPointCount(s); j-- > 1;) p[j] = p[0] + (p[j] - p[0]) * 2.0f;
    }
    return out;
}

TEST(LinkedInputs, RestoreLengthReferences) {
    Rig r;
    const auto reference = stretched(*r.strands);
    const uint32_t ref = fixedValue(r.t, "ref", PortType::Curves, NodeValue{reference});
    const uint32_t restore = r.after(r.src, "RestoreLength", "restore");
    r.t.link(ref, restore, 1);
    r.evaluate(restore);
    const LookChain chain = r.chainTo(restore);
    ASSERT_EQ(chain.stages.size(), 1u);
    // The reference is no strand input of the stage in the chain; it reaches the run through the
    // restore slot.
    EXPECT_EQ(chain.stages[0].input2, -1);
    gpu::StagePlan plan;
    ASSERT_TRUE(r.bind(chain, plan));
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
    ASSERT_TRUE(out[0].restore);
    // The reference is twice as long as the strands, 2 * sqrt(1.0025) or about 2.0025. The read
    // raises longest to cover it, as restored strands can grow to that length.
    EXPECT_NEAR(out[0].longest, 2.0f * std::sqrt(1.0f + 0.0025f) * 1.0f, 1e-4f);
    const auto first = out[0].restore;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
    EXPECT_EQ(out[0].restore, first);
    r.expectSameAsCpu(chain);

    // "even" needs no reference.
    r.t.params(restore).set("mode", ParamValue{std::string("even")});
    r.evaluate(restore);
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
    EXPECT_FALSE(out[0].restore);

    // Unconnected: nothing to read.
    r.t.params(restore).set("mode", ParamValue{std::string("segments")});
    r.t.doc.graph.disconnect(restore, 1);
    r.evaluate(restore);
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
    EXPECT_FALSE(out[0].restore);
}

TEST(LinkedInputs, ARestoreReferenceMadeFromTheRunIsTheCpus) {
    Rig r;
    const uint32_t bend = r.after(r.src, "Bend", "bend");
    r.t.params(bend).set("angle", ParamValue{20.0});
    // This node takes the bent strands and feeds the reference. Its type has no stage, so a drag
    // of the bend would change the reference in a way the run could not follow.
    const uint32_t copy = r.t.changing("copy", "X");
    r.t.link(bend, copy);
    const uint32_t restore = r.after(bend, "RestoreLength", "restore");
    r.t.link(copy, restore, 1);
    r.evaluate(restore);
    const LookChain chain = r.chainTo(restore);
    // Bend and restore only: the copy hangs beside the chain and is not a stage of it.
    ASSERT_EQ(chain.stages.size(), 2u);
    gpu::StagePlan plan;
    ASSERT_TRUE(r.bind(chain, plan));
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    EXPECT_FALSE(inputs.read(r.t.doc, chain, plan, r.request(), out, why));
    EXPECT_EQ(why,
              "restore's reference is made from what the run moves, through nodes the GPU does not run (the CPU's)");
}

TEST(LinkedInputs, MeshCutTakesTheMeshAtItsSecondInput) {
    Rig r;
    const uint32_t mesh = fixedValue(r.t, "mesh", PortType::Mesh, NodeValue{r.scalp});
    const uint32_t cut = r.t.named(
        "cut", std::make_unique<coretest::HookOp>("MeshCut",
                                                  std::vector<PortSpec>{coretest::port("in", PortType::Strands),
                                                                        coretest::port("mesh", PortType::Mesh)},
                                                  std::vector<PortSpec>{coretest::port("out", PortType::Strands)}));
    r.t.link(r.src, cut);
    r.t.link(mesh, cut, 1);
    r.evaluate(cut);
    LookChain chain;
    chain.source = r.src;
    chain.output = cut;
    // As in the jiggle test above, the stage is written by hand to reach the reader directly.
    chain.stages = {LookStage{25, cut, -1, -1, -1, 0}};
    gpu::StagePlan plan;
    plan.stages.resize(1);
    plan.stages[0].kind = gpu::StageKind::MeshCut;
    plan.stages[0].node = cut;
    gpu::LookInputs inputs;
    std::vector<gpu::StageInputs> out;
    std::string why;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
    ASSERT_TRUE(out[0].meshCut && out[0].meshCut->meshData);
    const auto first = out[0].meshCut;
    ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
    EXPECT_EQ(out[0].meshCut, first);
}

TEST(WeldedRings, SeamsShareOneRing) {
    // Four points, 1 and 2 on one another; ring table at word 20, entries at 25.
    auto words = std::make_shared<std::vector<uint32_t>>(20, 0u);
    (*words)[17] = 20;
    (*words)[18] = 25;
    // Ring p is the entries from table[p] up to table[p + 1], counted from word 18, so four points
    // need five offsets. Here each point holds one triangle: 0, 0, 1, 1.
    const uint32_t table[] = {0, 1, 2, 3, 4};
    const uint32_t rings[] = {0, 0, 1, 1};
    words->insert(words->end(), std::begin(table), std::end(table));
    words->insert(words->end(), std::begin(rings), std::end(rings));
    std::shared_ptr<const std::vector<uint32_t>> given = words;

    const ScalpMesh distinct({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    // No two points coincide, so the same pointer comes back and nothing is copied.
    EXPECT_EQ(gpu::weldedRings(given, distinct), given);

    // Points 1 and 2 both lie at (1, 0, 0), each used by a different triangle, as along a seam.
    const ScalpMesh seam({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 1}}, {{0, 1, 3}, {2, 3, 0}});
    const auto welded = gpu::weldedRings(given, seam);
    ASSERT_NE(welded, given);
    const std::vector<uint32_t>& w = *welded;
    EXPECT_TRUE(std::equal(given->begin() + 20, given->end(), w.begin() + 20));  // the old blocks stay
    const uint32_t at = w[17], from = w[18];
    // The joined table is appended after the 20 + 5 + 4 = 29 words given, so it starts at word 29.
    // Only the words that say where the table and the entries lie are turned to the new blocks.
    EXPECT_EQ(at, given->size());
    auto ring = [&](uint32_t p) {
        return std::vector<uint32_t>(w.begin() + from + w[at + p], w.begin() + from + w[at + p + 1]);
    };
    // The union of ring 1, {0}, and ring 2, {1}; both points get all of it, while points 0 and 3
    // keep their own.
    EXPECT_EQ(ring(1), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(ring(2), ring(1));
    EXPECT_EQ(ring(0), (std::vector<uint32_t>{0}));
    EXPECT_EQ(ring(3), (std::vector<uint32_t>{1}));
}

// Many points on one another each get the group's whole ring: the points
// times the ring. Joined rings past what the process can take are no grid.
TEST(WeldedRings, RingsOfManyPointsOnOneAnotherAreHeldToMemory) {
    constexpr uint32_t n = 3000;
    auto words = std::make_shared<std::vector<uint32_t>>(20, 0u);
    (*words)[17] = 20;
    (*words)[18] = 20 + n + 1;
    // Offsets 0 to n, then one entry for each point: point p holds only p before the join.
    for (uint32_t p = 0; p <= n; ++p) words->push_back(p);
    for (uint32_t p = 0; p < n; ++p) words->push_back(p);
    std::shared_ptr<const std::vector<uint32_t>> given = words;
    const ScalpMesh stack(std::vector<Vec3f>(n, Vec3f(1, 1, 1)), {{0, 1, 2}});
    {
        // 16 MiB for the length of this block. The joined entries alone are 3000 * 3000 =
        // 9,000,000 words of four bytes, about 36 MB, so the join has to be refused.
        const detail::MachineMemoryForTesting machine(uint64_t(16) << 20);
        EXPECT_EQ(gpu::weldedRings(given, stack), nullptr);
    }
    // The same call without the limit, which shows that memory was the only reason for the
    // refusal.
    const auto welded = gpu::weldedRings(given, stack);
    ASSERT_NE(welded, nullptr);
    const std::vector<uint32_t>& w = *welded;
    // The entries are the last block of the words, so what follows their start is the total: n
    // points with n entries each.
    EXPECT_EQ(w.size() - w[18], uint64_t(n) * n);
    EXPECT_EQ(w[w[17] + n] - w[w[17] + n - 1], n);
}

// A Flow node laid over the rig's scalp with that many pins and sinks.
struct FlowRig : Rig {
    // Set at the end of the constructor, once the node has been made and evaluated.
    uint32_t flow = 0;
    FlowRig(std::size_t pins, std::size_t sinks) {
        FlowSet set;
        for (std::size_t i = 0; i < pins; ++i) {
            FlowPin pin;
            // u stays below 0.7 with v at 0.2, so a pin lies inside its triangle however many
            // there are; the sinks below do the same along v.
            pin.root = StrandRoot{int32_t(i % 2), 0.2f + 0.5f * float(i) / float(pins + 1), 0.2f};
            pin.local = Vec3f(1.0f, 0.0f, 0.0f);
            set.pins.push_back(pin);
        }
        for (std::size_t i = 0; i < sinks; ++i) {
            FlowSink sink;
            sink.root = StrandRoot{int32_t(i % 2), 0.3f, 0.2f + 0.5f * float(i) / float(sinks + 1)};
            set.sinks.push_back(sink);
        }
        // The field is laid over the Rig's own scalp, which the base has already built, and must
        // be among the externals before the node is evaluated.
        externals.set("flow", NodeValue{std::make_shared<const FlowField>(set, *scalp)}, 3);
        flow = after(src, "Flow", "flow");
        evaluate(flow);
    }
    // Reads with a new LookInputs at each call, so no result depends on an earlier one. If binding
    // fails, it returns false and leaves why as it was.
    bool read(const gpu::LookInputsRequest& request, std::vector<gpu::StageInputs>& out, std::string& why) {
        const LookChain chain = chainTo(flow);
        gpu::StagePlan plan;
        if (!bind(chain, plan)) return false;
        gpu::LookInputs inputs;
        return inputs.read(t.doc, chain, plan, request, out, why);
    }
};

TEST(LinkedInputs, FlowArrowLimitsAndItsScalp) {
    struct Case {
        std::size_t pins, sinks;
        const char* why;  // empty: it binds
    };
    // The kernel scans every arrow at each point: 4,096 pins leave strands
    // of 3 points at most to the GPU.
    const char* tooMany = "flow: its flow has too many arrows for the GPU (the CPU's)";
    // The rig's strands have six points, so 4,096 pins pass the arrow limit but fail the strand
    // length; one more pin fails the arrow limit itself. For sinks the last count that binds is
    // 256.
    for (const Case& c : {Case{4096, 0,
                               "flow: strands of more than 3 points are past what the GPU's loops take over "
                               "its flow's arrows (the CPU's)"},
                          Case{4097, 0, tooMany}, Case{1, 256, ""}, Case{1, 257, tooMany}}) {
        SCOPED_TRACE(std::to_string(c.pins) + " pins, " + std::to_string(c.sinks) + " sinks");
        FlowRig r(c.pins, c.sinks);
        std::vector<gpu::StageInputs> out;
        std::string why;
        EXPECT_EQ(r.read(r.request(), out, why), !*c.why) << why;
        if (!*c.why) {
            ASSERT_TRUE(out.at(0).flow);
            // The scalp's grid, which the GPU walks.
            EXPECT_TRUE(out.at(0).flow->optionalList);
        } else {
            EXPECT_EQ(why, c.why);
        }
    }
    // Few enough arrows for both limits, so the refusal below can only come from the scalp.
    FlowRig r(3, 1);
    // Equal in every point, yet refused: the flow asks for the mesh it was laid over, not for one
    // like it.
    auto other = std::make_shared<const ScalpMesh>(*r.scalp);
    gpu::LookInputsRequest elsewhere = r.request();
    elsewhere.scalp = other.get();
    elsewhere.scalpShared = other;
    std::vector<gpu::StageInputs> out;
    std::string why;
    EXPECT_FALSE(r.read(elsewhere, out, why));
    EXPECT_EQ(why, "flow: the scalp it lays its strands over is not at hand");
    r.expectSameAsCpu(r.chainTo(r.flow));
}

TEST(LinkedInputs, NeighboursAndPartnersTheNodesKept) {
    for (const char* type : {"BlendNeighbors", "Tangle"}) {
        SCOPED_TRACE(type);
        Rig r;
        // Moves the strands ahead of the linked stage, so that the stage works on points the run
        // made and not on the source's.
        const uint32_t noise = r.after(r.src, "Noise", "noise");
        r.t.params(noise).set("amplitude", ParamValue{0.1});
        const uint32_t node = r.after(noise, type, "linked");
        r.t.params(node).set("strength", ParamValue{0.8});
        r.evaluate(node);
        const LookChain chain = r.chainTo(node);
        ASSERT_EQ(chain.stages.size(), 2u);
        gpu::StagePlan plan;
        ASSERT_TRUE(r.bind(chain, plan));
        gpu::LookInputs inputs;
        std::vector<gpu::StageInputs> out;
        std::string why;
        ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
        if (std::string(type) == "Tangle") {
            ASSERT_TRUE(out[1].tangle);
            const auto first = out[1].tangle;
            ASSERT_TRUE(inputs.read(r.t.doc, chain, plan, r.request(), out, why)) << why;
            EXPECT_EQ(out[1].tangle, first);
        } else {
            EXPECT_TRUE(out[1].neighbours);
        }
        // A new reader, so the comparison does not lean on the entries read above.
        gpu::LookInputs fresh;
        const std::vector<Vec3f> points = r.planned(chain, fresh);
        // The largest deviation has to be exactly zero; there is no tolerance.
        EXPECT_EQ(pointDeviation(points, cachedStrands(r.t.doc.graph, node)->positions()).largest, 0.0);

        // Not evaluated since: nothing kept for the strands at hand.
        const uint32_t cold = r.after(noise, type, "cold");
        LookChain unevaluated = chain;
        // Only the chain is pointed at the cold node; the plan is the one bound before. The reader
        // already holds the first node's entries, and these must not answer for another node.
        unevaluated.stages[1].node = cold;
        unevaluated.output = cold;
        EXPECT_FALSE(inputs.read(r.t.doc, unevaluated, plan, r.request(), out, why));
        EXPECT_EQ(why, std::string("cold keeps no ") + (std::string(type) == "Tangle" ? "partners" : "neighbours") +
                           " for its result");
    }
}

}  // namespace
}  // namespace quorvane
