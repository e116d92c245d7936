/*
 * Runs gpu::LookInputs over a graph with real Scatter and Interpolate nodes and checks which
 * binding, guide rows and root normals the stage receives. InterpolateRig builds and evaluates the
 * graph and binds the plan in its constructor; the tests then read with the node's own guides or
 * with live ones that stand in for a node's output, as during a stroke. The rig's LookInputs keeps
 * its entries from read to read, so the order of reads within a test matters. Refusals are told
 * apart by their exact reason.
 */
#include <gtest/gtest.h>

#include "look_planner_test_graph.h"
#include "quorvane/look/gpu_look_inputs.h"
#include "quorvane/guides/guide.h"
#include "quorvane/look/interpolate_binding.h"
#include "quorvane/ops/interpolate_entries.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_fields.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/look/stage_maps.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// Two triangles in the plane z = 0 share the diagonal from corner 0 to corner 2. UVs are given per
// triangle corner, six in all, so the two shared corners appear twice.
std::shared_ptr<const ScalpMesh> squareScalp(float size) {
    auto mesh = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}},
                                            std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    mesh->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return mesh;
}

// The guide rises straight from p in five points 0.25 apart, 1 unit in all. Its root is the
// scalp's closest point to p, so p has to lie on the scalp for root and first point to coincide.
Guide guideAt(uint64_t id, const ScalpMesh& scalp, Vec3f p) {
    Guide g;
    g.id = id;
    g.root = scalp.closestPoint(p).root;
    for (int j = 0; j < 5; ++j) g.points.push_back(p + Vec3f(0.0f, 0.0f, 0.25f * j));
    return g;
}

// A 5 x 5 grid of guides over a 10 x 10 square.
std::shared_ptr<GuideSet> guideGrid(const ScalpMesh& scalp) {
    auto guides = std::make_shared<GuideSet>();
    // Ids run from 1 to 25 in the order of the list. Index 12, which later tests move, is x = 2, y
    // = 2: id 13 at (5, 5, 0).
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            guides->guides.push_back(
                guideAt(static_cast<uint64_t>(1 + x + 5 * y), scalp, {1.0f + 2.0f * x, 1.0f + 2.0f * y, 0.0f}));
    return guides;
}

struct InterpolateRig {
    TestDoc t;
    // Must stay declared before guides, whose initializer reads it, because members are
    // initialized in the order of their declaration.
    std::shared_ptr<const ScalpMesh> scalp = squareScalp(10.0f);
    std::shared_ptr<GuideSet> guides = guideGrid(*scalp);
    uint32_t mesh, guideNode, scatter, interp;
    LookChain chain;
    gpu::StagePlan plan;
    gpu::LookInputs inputs;

    uint32_t value(const std::string& name, PortType type, NodeValue v) {
        return t.named(name, std::make_unique<coretest::HookOp>(
                                 "X", std::vector<PortSpec>{}, std::vector<PortSpec>{coretest::port("out", type)},
                                 std::vector<ParamSpec>{},
                                 [v](const EvalContext&, const std::vector<NodeValue>&, Operator&) { return v; }));
    }

    explicit InterpolateRig(int64_t neighbors = 3) {
        mesh = value("mesh", PortType::Mesh, NodeValue{scalp});
        guideNode = value("guides", PortType::Guides, NodeValue{std::shared_ptr<const GuideSet>(guides)});
        scatter = t.real("scatter", "Scatter");
        t.params(scatter).set("density", ParamValue{4.0});
        interp = t.real("interp", "Interpolate");
        t.params(interp).set("neighbors", ParamValue{neighbors});
        t.link(mesh, scatter);
        t.link(scatter, interp, 0);
        t.link(guideNode, interp, 1);
        t.link(mesh, interp, 2);
        // The reader takes strands, guides and scalp from the cached outputs of the nodes before
        // Interpolate, so this has to be on before the evaluation.
        t.doc.graph.setCacheIntermediates(true);
        t.evaluate(interp);
        chain.source = scatter;
        chain.output = interp;
        chain.stages = {LookStage{0, interp, -1, -1, -1, 0}};
        std::string why;
        // Fills in the stage's constants, among them the point count that the read compares with
        // the strands.
        EXPECT_TRUE(bindLookStages(t.doc, chain, {}, plan, why)) << why;
    }

    bool read(std::vector<gpu::StageInputs>& out, std::string& why, const gpu::LookInputsRequest& request = {}) {
        return inputs.read(t.doc, chain, plan, request, out, why);
    }
    // The key is the node that feeds the guides input directly, so the read takes these guides in
    // place of that node's cached output.
    gpu::LookInputsRequest live(std::shared_ptr<GuideSet> g) const {
        gpu::LookInputsRequest request;
        request.guidesByNode[guideNode] = std::move(g);
        return request;
    }
};

TEST(InterpolateInputs, TheNodesOwnBindingAndItsGuideRows) {
    InterpolateRig r;
    std::vector<gpu::StageInputs> out;
    std::string why;
    ASSERT_TRUE(r.read(out, why)) << why;
    ASSERT_TRUE(out[0].interpolate);
    const auto& in = *out[0].interpolate;
    ASSERT_TRUE(in.state && in.guideRows && in.rootNormals);
    EXPECT_EQ(in.guideRows->n, 32u);
    EXPECT_EQ(in.guideRows->restRoots.size(), 25u);
    EXPECT_EQ(in.rootNormals->size(), cachedInputStrands(r.t.doc.graph, r.interp, 0)->strandCount());
    EXPECT_EQ(r.inputs.guidesPrepared, 25u);
    // The guides are the ones the node bound, so preparing their rows needs no new binding.
    EXPECT_EQ(r.inputs.rebinds, 0u);

    // Nothing changed: nothing is prepared again.
    const auto rows = in.guideRows;
    ASSERT_TRUE(r.read(out, why)) << why;
    EXPECT_EQ(out[0].interpolate->guideRows, rows);
    // The counter covers the last read alone: it went back from 25 to 0 and was not added to.
    EXPECT_EQ(r.inputs.guidesPrepared, 0u);
}

TEST(InterpolateInputs, MovedGuidesBindAgain) {
    InterpolateRig r;
    std::vector<gpu::StageInputs> out;
    std::string why;
    ASSERT_TRUE(r.read(out, why)) << why;
    const auto state = out[0].interpolate->state;

    // A move within the tolerance keeps the node's binding.
    auto nudged = std::make_shared<GuideSet>(*r.guides);
    // Guide 12 stands about 7.07 from the origin, where sameRoot allows about 7e-5, so a shift of
    // 1e-6 is far inside. The new set still has its rows built again; only the state stays the
    // same.
    for (Vec3f& p : nudged->guides[12].points) p.x += 1e-6f;
    ASSERT_TRUE(r.read(out, why, r.live(nudged))) << why;
    EXPECT_EQ(r.inputs.rebinds, 0u);
    EXPECT_EQ(out[0].interpolate->state, state);

    auto moved = std::make_shared<GuideSet>(*r.guides);
    // The id stays 13, so the guide still counts as the same one. It moves about 0.63, far past
    // the tolerance.
    moved->guides[12] = guideAt(13, *r.scalp, {5.6f, 5.2f, 0.0f});
    ASSERT_TRUE(r.read(out, why, r.live(moved))) << why;
    EXPECT_EQ(r.inputs.rebinds, 1u);
    EXPECT_NE(out[0].interpolate->state, state);

    // A field reading Interpolate's blends cannot follow a binding made here.
    gpu::LookFields fields;
    fields.stages.resize(1);
    fields.stages[0].slots[0].flags[kFieldBlendedByInterpolate] = 1;
    // These are the moved guides of the last read, so their rows still fit and nothing is bound
    // this time. The entry remembers that its binding was made here, and that is enough to refuse
    // the field.
    gpu::LookInputsRequest request = r.live(moved);
    request.fields = &fields;
    EXPECT_FALSE(r.read(out, why, request));
    EXPECT_EQ(why, "interp reads what Interpolate blends from guides bound again (the CPU's)");
}

TEST(InterpolateInputs, LiveGuidesUpstreamOfTheGuidesInput) {
    InterpolateRig r;
    std::vector<gpu::StageInputs> out;
    std::string why;
    // The stroke's guides stand for a node the guides input reaches only through another.
    const uint32_t stroke = r.value("stroke", PortType::Guides, NodeValue{std::shared_ptr<const GuideSet>(r.guides)});
    const uint32_t relay = r.t.named(
        "relay", std::make_unique<coretest::HookOp>("X", std::vector<PortSpec>{coretest::port("in", PortType::Guides)},
                                                   std::vector<PortSpec>{coretest::port("out", PortType::Guides)}));
    r.t.link(stroke, relay);
    r.t.link(relay, r.interp, 1);
    // The node needs a result for its new connection, since the read asks for the kept binding
    // before it looks at live guides.
    r.t.evaluate(r.interp);
    gpu::LookInputsRequest request;
    // The key is the stroke node, while the guides input comes from relay, so the live guides
    // cannot be put in directly.
    request.guidesByNode[stroke] = r.guides;
    EXPECT_FALSE(r.read(out, why, request));
    EXPECT_EQ(why, "interp's guides are made from stroke through nodes the GPU does not run (the CPU's)");
}

TEST(InterpolateInputs, StrandsBlendingMoreThanSixteenGuides) {
    for (int64_t neighbors : {3, 24}) {
        InterpolateRig r(neighbors);
        std::vector<gpu::StageInputs> out;
        std::string why;
        const bool read = r.read(out, why);
        // The widest row of the node's own binding decides.
        InterpolateState kept;
        const NodeValue made = r.t.doc.graph.cachedOutput(r.interp);
        ASSERT_TRUE(interpolateStateOf(r.t.doc.graph.operatorOf(r.interp), &made, kept));
        BindingRows all;
        flattenBindingRows(kept.binding.get(), 0, kept.strandCount, all);
        uint32_t widest = 0;
        // The widest row is measured on the binding itself, so the expected outcome does not
        // assume how many guides a neighbors setting leads to.
        for (std::size_t s = 0; s + 1 < all.rowStart.size(); ++s)
            widest = std::max(widest, all.rowStart[s + 1] - all.rowStart[s]);
        SCOPED_TRACE(widest);
        if (widest > 16) {
            EXPECT_FALSE(read);
            EXPECT_EQ(why, "interp: strands blend more than 16 guides (the CPU's)");
        } else {
            EXPECT_TRUE(read) << why;
        }
        // Makes sure that the refusal is really exercised for 24 neighbors and the test does not
        // pass on narrow rows alone.
        if (neighbors == 24) {
            EXPECT_GT(widest, 16u);
        }
    }
}

TEST(InterpolateInputs, GuidesTheBindingCannotFollow) {
    InterpolateRig r;
    std::vector<gpu::StageInputs> out;
    std::string why;
    auto fewer = std::make_shared<GuideSet>(*r.guides);
    fewer->guides.pop_back();
    EXPECT_FALSE(r.read(out, why, r.live(fewer)));
    EXPECT_EQ(why, "interp: guides were added or removed (the CPU binds again)");
    auto swapped = std::make_shared<GuideSet>(*r.guides);
    // Count and positions stay the same, so only the comparison of ids, guide by guide, can notice
    // the swap.
    std::swap(swapped->guides[0].id, swapped->guides[1].id);
    EXPECT_FALSE(r.read(out, why, r.live(swapped)));
    EXPECT_EQ(why, "interp: other guides (the CPU binds again)");
    // Nothing has been read with success yet, so the output is still as empty as it began.
    EXPECT_TRUE(out.empty());

    // Constants bound for another point count.
    r.plan.stages[0].setInt(4, 40);
    EXPECT_FALSE(r.read(out, why));
    EXPECT_EQ(why, "interp: its params were read for other strands");
}

}  // namespace
}  // namespace quorvane
