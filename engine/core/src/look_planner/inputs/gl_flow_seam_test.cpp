// A Flow node over a band or sphere scalp planned and run on the OpenGL
// engine against the CPU evaluation: strands rooted just before the seam are
// laid across it by pins running around the scalp. With the seam's vertices
// shared or split (a column of its own at the first column's places), and a
// sphere's poles split too, the GPU's walk over the scalp crosses it where
// the CPU's closest-point search does, and of triangles exactly as near both
// keep the same one.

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

// A UV sphere about the z axis, radius 1, its seam split as the band's and
// each pole split too: a vertex of its own for every column's triangle.
std::shared_ptr<const ScalpMesh> splitSphere() {
    const int rings = 16, columns = kAround + 1;
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    for (int j = 1; j < rings; ++j)
        for (int i = 0; i < columns; ++i) {
            const float a = kTurn * float(i % kAround) / kAround, h = 3.1415927f * float(j) / rings;
            p.push_back(Vec3f(std::sin(h) * std::cos(a), std::sin(h) * std::sin(a), std::cos(h)));
        }
    auto at = [&](int j, int i) { return (j - 1) * columns + i; };
    for (int j = 1; j + 1 < rings; ++j)
        for (int i = 0; i < kAround; ++i) {
            t.push_back({at(j, i), at(j + 1, i), at(j + 1, i + 1)});
            t.push_back({at(j, i), at(j + 1, i + 1), at(j, i + 1)});
        }
    for (int i = 0; i < kAround; ++i) {
        const int north = static_cast<int>(p.size());
        p.push_back(Vec3f(0.0f, 0.0f, 1.0f));
        t.push_back({north, at(1, i), at(1, i + 1)});
        const int south = static_cast<int>(p.size());
        p.push_back(Vec3f(0.0f, 0.0f, -1.0f));
        t.push_back({south, at(rings - 1, i + 1), at(rings - 1, i)});
    }
    return std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
}

// Pins around the scalp, a little up it, pointing toward growing angles or
// (`sense` -1) toward falling ones.
std::shared_ptr<const FlowField> aroundTheBand(const ScalpMesh& scalp, float sense) {
    FlowSet set;
    for (int k = 0; k < 12; ++k) {
        const float a = kTurn * float(k) / 12.0f + 0.0137f * float(k % 5);
        const SurfacePoint at = scalp.closestPoint(Vec3f(std::cos(a), std::sin(a), 0.5f));
        set.pins.push_back(makeFlowPin(scalp, at, Vec3f(-sense * std::sin(a), sense * std::cos(a), 0.05f)));
    }
    return std::make_shared<const FlowField>(set, scalp);
}

// 400 strands of 16 points standing on the scalp on the near side of the
// seam (just below a full turn for `sense` 1, just above angle 0 for -1),
// at heights `low` to `high` (on a sphere: its radius there shrinks), their
// angles turned by `turn`.
std::shared_ptr<const StrandSet> beforeTheSeam(const ScalpMesh& scalp, bool sphere, float sense, float low,
                                               float high, float turn) {
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(16);
    for (std::size_t s = 0; s < 400; ++s) {
        const float off = 0.02f + 0.3f * float(s % 20) / 20.0f;
        const float a = (sense > 0.0f ? kTurn - off : off) + turn;
        const float z = low + (high - low) * float(s / 20) / 20.0f, r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        const Vec3f toward = sphere ? Vec3f(r * std::cos(a), r * std::sin(a), z) : Vec3f(std::cos(a), std::sin(a), z);
        const SurfacePoint hit = scalp.closestPoint(toward);
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = hit.position + hit.normal * (0.02f * float(k));
        set->addStrand(s + 1, p, {}, hit.root);
    }
    return set;
}

class GlFlowSeamTest : public gl::test::GlTest {};

TEST_F(GlFlowSeamTest, FlowCrossesASharedOrSplitSeamAsTheCpuEvaluates) {
    struct Case {
        const char* what;
        bool sphere, split;
        float sense, low, high, turn;
    };
    const Case cases[] = {
        {"band, shared seam", false, false, 1.0f, 0.1f, 0.9f, 0.0f},
        {"band, split seam", false, true, 1.0f, 0.1f, 0.9f, 0.0f},
        {"band, split seam, toward falling angles", false, true, -1.0f, 0.1f, 0.9f, 0.0f},
        // Strands that step onto the seam's or a pole's split vertices,
        // where triangles on either side, each with a normal of its own,
        // hold the nearest point to the bit.
        {"sphere, split seam and poles, toward falling angles", true, true, -1.0f, -0.8f, 0.8f, 0.0f},
        {"sphere, split seam and poles, toward growing angles", true, true, 1.0f, -0.8f, 0.8f, 0.0f},
        {"sphere, split seam and poles, roots turned", true, true, -1.0f, -0.8f, 0.8f, 0.001f},
        {"sphere, toward falling angles by the north pole", true, true, -1.0f, 0.9f, 0.999f, 0.0f},
        {"sphere, toward falling angles by the south pole", true, true, -1.0f, -0.999f, -0.9f, 0.0f},
        {"sphere, toward growing angles by the north pole", true, true, 1.0f, 0.9f, 0.999f, 0.0f},
        {"sphere, toward falling angles, pole to pole", true, true, -1.0f, -0.99f, 0.99f, 0.0003f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<const ScalpMesh> scalp = c.sphere ? splitSphere() : band(c.split);
        const std::shared_ptr<const FlowField> field = aroundTheBand(*scalp, c.sense);
        const std::shared_ptr<const StrandSet> strands =
            beforeTheSeam(*scalp, c.sphere, c.sense, c.low, c.high, c.turn);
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
        for (const Vec3f& q : cpu->positions()) crossed += q.y * c.sense > 0.0f;
        EXPECT_GT(crossed, cpu->pointCount() / 4) << "too few points cross the seam to test anything";

        LookPlanState state;
        auto gl = gpu::makeGLLookEngine();
        const PlanCheck check = checkPlan(state, session, shown, "", *gl);
        gl->resetRun();
        ASSERT_EQ(check.why, "");
        EXPECT_EQ(check.stages, "flow");
        EXPECT_EQ(check.positions.count, cpu->pointCount());
        std::printf("[ %s ] %zu of %llu points past the seam; GL against the CPU: max %.3g, mean %.3g\n", c.what,
                    crossed, static_cast<unsigned long long>(cpu->pointCount()),
                    check.positions.largest, check.positions.mean);
        EXPECT_LE(check.positions.largest, 1e-5 * 2.0);  // the groom spans about 2
    }
}

}  // namespace
}  // namespace quorvane

#endif
