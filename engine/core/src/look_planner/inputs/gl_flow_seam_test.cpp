// A Flow node over a band scalp planned and run on the OpenGL engine against
// the CPU evaluation: strands rooted just before the band's seam are laid
// across it by pins running around the band. With the seam's vertices shared
// or split (a column of its own at the first column's places), the GPU's walk
// over the scalp crosses it where the CPU's closest-point search does.

#ifdef QUORVANE_WITH_LOOK_GL

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "look_gl/gl_test_support.h"
#include "look_planner/look_planner_test_graph.h"
#include "quorvane/graph/eval_context.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/look/look_gl.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_check.h"
#include "quorvane/look/look_plan_state.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/session/flow.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

constexpr int kAround = 48;
constexpr int kUp = 8;
constexpr float kTurn = 6.2831853f;

// A band about the z axis, radius 1, height 1. Split: the seam's vertices
// are a last column of their own at the first column's very places.
std::shared_ptr<const ScalpMesh> band(bool split) {
    const int columns = split ? kAround + 1 : kAround;
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    for (int j = 0; j <= kUp; ++j)
        for (int i = 0; i < columns; ++i) {
            const float a = kTurn * float(i % kAround) / kAround;
            p.push_back(Vec3f(std::cos(a), std::sin(a), float(j) / kUp));
        }
    for (int j = 0; j < kUp; ++j)
        for (int i = 0; i < kAround; ++i) {
            const int a = j * columns + i, b = j * columns + (split ? i + 1 : (i + 1) % kAround);
            t.push_back({a, b, b + columns});
            t.push_back({a, b + columns, a + columns});
        }
    return std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
}

// Pins around the band, a little up it.
std::shared_ptr<const FlowField> aroundTheBand(const ScalpMesh& scalp) {
    FlowSet set;
    for (int k = 0; k < 12; ++k) {
        const float a = kTurn * float(k) / 12.0f + 0.0137f * float(k % 5);
        const SurfacePoint at = scalp.closestPoint(Vec3f(std::cos(a), std::sin(a), 0.5f));
        set.pins.push_back(makeFlowPin(scalp, at, Vec3f(-std::sin(a), std::cos(a), 0.05f)));
    }
    return std::make_shared<const FlowField>(set, scalp);
}

// 400 strands of 16 points standing on the band just before the seam.
std::shared_ptr<const StrandSet> beforeTheSeam(const ScalpMesh& scalp) {
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(16);
    for (std::size_t s = 0; s < 400; ++s) {
        const float a = kTurn - 0.02f - 0.3f * float(s % 20) / 20.0f, z = 0.1f + 0.8f * float(s / 20) / 20.0f;
        const SurfacePoint hit = scalp.closestPoint(Vec3f(std::cos(a), std::sin(a), z));
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = hit.position + hit.normal * (0.02f * float(k));
        set->addStrand(s + 1, p, {}, hit.root);
    }
    return set;
}

class GlFlowSeamTest : public gl::test::GlTest {};

TEST_F(GlFlowSeamTest, FlowCrossesASharedOrSplitSeamAsTheCpuEvaluates) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split seam" : "shared seam");
        const std::shared_ptr<const ScalpMesh> scalp = band(split);
        const std::shared_ptr<const FlowField> field = aroundTheBand(*scalp);
        const std::shared_ptr<const StrandSet> strands = beforeTheSeam(*scalp);
        plannertest::TestDoc t;
        t.doc.graph.setCacheIntermediates(true);
        const uint32_t source = t.hook(
            "hair", "Grow",
            [strands](const EvalContext&, const std::vector<NodeValue>&, Operator&) { return NodeValue{strands}; });
        const uint32_t flow = t.real("flow", "Flow");
        t.params(flow).set("lift", ParamValue{10.0});
        t.params(flow).set("bend", ParamValue{0.0});
        t.params(flow).set("rollRandom", ParamValue{0.0});
        t.link(source, flow);
        t.doc.output = flow;
        ExternalInputs externals;
        externals.set("scalp", NodeValue{scalp}, 1);
        externals.set("flow", NodeValue{field}, 1);
        EvalContext context;
        context.externals = &externals;
        t.doc.graph.evaluateOutputs(flow, context);

        LookPlanSession session;
        session.graph = &t.doc;
        session.graphGeneration = 1;
        session.scalp = scalp;
        const Graph* graph = &t.doc.graph;
        const ShownStrands shown = [graph, flow] { return cachedStrands(*graph, flow); };
        const std::shared_ptr<const StrandSet> cpu = shown();
        ASSERT_TRUE(cpu);
        std::size_t crossed = 0;  // past the seam at angle 0
        for (const Vec3f& q : cpu->positions()) crossed += q.y > 0.0f;
        EXPECT_GT(crossed, cpu->pointCount() / 4) << "too few points cross the seam to test anything";

        LookPlanState state;
        auto gl = gpu::makeGLLookEngine();
        const PlanCheck check = checkPlan(state, session, shown, "", *gl);
        gl->resetRun();
        ASSERT_EQ(check.why, "");
        EXPECT_EQ(check.stages, "flow");
        EXPECT_EQ(check.positions.count, cpu->pointCount());
        std::printf("[ %s ] %zu of %llu points past the seam; GL against the CPU: max %.3g, mean %.3g\n",
                    split ? "split seam" : "shared seam", crossed, static_cast<unsigned long long>(cpu->pointCount()),
                    check.positions.largest, check.positions.mean);
        EXPECT_LE(check.positions.largest, 1e-5 * 2.0);  // the groom spans about 2
    }
}

}  // namespace
}  // namespace quorvane

#endif
