// Grooms planned by the look planner from their first stage, run on the
// OpenGL engine and on the CPU engine from the same base: the shipped
// example and a groom of Interpolate, Clump (10,000 centres), Noise, Curl and
// Width over 100,000 strands agree to rounding, repeat bit for bit on GL, and
// a drag of the Clump's strength agrees too.

#ifdef QUORVANE_WITH_LOOK_GL

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "look_gl/gl_test_support.h"
#include "look_planner_test_graph.h"
#include "quorvane/groom_file.h"
#include "quorvane/groom_session.h"
#include "quorvane/guide.h"
#include "quorvane/look_engine.h"
#include "quorvane/look_gl.h"
#include "quorvane/look_node_role.h"
#include "quorvane/look_plan_check.h"
#include "quorvane/look_plan_state.h"
#include "quorvane/scalp_mesh.h"
#include "quorvane/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

struct Readback {
    std::vector<Vec3f> points;
    std::vector<float> widths;
};

Readback runOn(LookPlanState& state, const LookPlan& plan, const ScalpMesh* scalp, gpu::LookEngine& engine) {
    state.setBase(engine, plan, scalp, false);
    engine.runPlan(plan.params, true, gpu::LookOutputs{});
    return {engine.readPoints(), engine.readWidths()};
}

double boxDiagonal(const std::vector<Vec3f>& points) {
    Vec3f lo = points.at(0), hi = points.at(0);
    for (const Vec3f& p : points) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    return (hi - lo).length();
}

// GL against the CPU engine, in units of the groom's bounding box diagonal;
// printed, then held to 1e-5.
void expectAgree(const char* name, const Readback& cpu, const Readback& gl) {
    ASSERT_EQ(gl.points.size(), cpu.points.size());
    ASSERT_EQ(gl.widths.size(), cpu.widths.size());
    ASSERT_FALSE(cpu.points.empty());
    const double diagonal = boxDiagonal(cpu.points);
    const PointDeviation d = pointDeviation(cpu.points, gl.points);
    double widthsMax = 0.0, widthsMean = 0.0;
    for (std::size_t i = 0; i < cpu.widths.size(); ++i) {
        const double e = std::fabs(double(cpu.widths[i]) - double(gl.widths[i]));
        widthsMax = std::max(widthsMax, e);
        widthsMean += e;
    }
    if (!cpu.widths.empty()) widthsMean /= double(cpu.widths.size());
    std::printf("[ %s ] %zu points: positions max %.3g, mean %.3g; widths max %.3g, mean %.3g of the diagonal %.4g\n",
                name, cpu.points.size(), d.largest / diagonal, d.mean / diagonal, widthsMax / diagonal,
                widthsMean / diagonal, diagonal);
    EXPECT_LE(d.largest, 1e-5 * diagonal) << name;
    EXPECT_LE(widthsMax, 1e-5 * diagonal) << name;
}

void expectSameBits(const Readback& a, const Readback& b) {
    ASSERT_EQ(a.points.size(), b.points.size());
    ASSERT_EQ(a.widths.size(), b.widths.size());
    EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(Vec3f)), 0);
    EXPECT_EQ(std::memcmp(a.widths.data(), b.widths.data(), a.widths.size() * sizeof(float)), 0);
}

// Interpolate from 4,000 guides over a 4 x 2.5 scalp gridded 400 x 250, then
// Clump (10,000 centres), Noise, Curl and Width: 100,000 strands of 16 points.
struct BigGroom {
    TestDoc t;
    std::shared_ptr<ScalpMesh> scalp = std::make_shared<ScalpMesh>(
        std::vector<Vec3f>{{0, 0, 0}, {4, 0, 0}, {4, 2.5f, 0}, {0, 2.5f, 0}},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    uint32_t mesh = 0, guideNode = 0, scatter = 0, interp = 0, clump = 0, noise = 0, curl = 0, width = 0;

    uint32_t value(const std::string& name, PortType type, NodeValue v) {
        return t.named(name, std::make_unique<coretest::HookOp>(
                                 "X", std::vector<PortSpec>{}, std::vector<PortSpec>{coretest::port("out", type)},
                                 std::vector<ParamSpec>{},
                                 [v](const EvalContext&, const std::vector<NodeValue>&, Operator&) { return v; }));
    }

    BigGroom() {
        scalp->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
        // Wavy, leaning guides of 16 points on an 80 x 50 grid.
        auto guides = std::make_shared<GuideSet>();
        for (int g = 0; g < 4000; ++g) {
            Guide guide;
            guide.id = static_cast<uint64_t>(g + 1);
            const float a = 0.37f * float(g);
            const Vec3f root(0.025f + float(g % 80) * 0.05f, 0.025f + float(g / 80) * 0.05f, 0.0f);
            guide.root = scalp->closestPoint(root).root;
            for (int j = 0; j < 16; ++j) {
                const float s = float(j) / 15.0f;
                guide.points.push_back(root + Vec3f(0.15f * s * std::sin(3.0f * s + a), 0.1f * s * s * std::cos(a),
                                                    0.9f * s));
            }
            guides->guides.push_back(std::move(guide));
        }
        mesh = value("mesh", PortType::Mesh, NodeValue{std::shared_ptr<const ScalpMesh>(scalp)});
        guideNode = value("guides", PortType::Guides, NodeValue{std::shared_ptr<const GuideSet>(guides)});
        scatter = t.real("scatter", "Scatter");
        t.params(scatter).set("layout", ParamValue{std::string("uvGrid")});
        t.params(scatter).set("gridColumns", ParamValue{int64_t(400)});
        t.params(scatter).set("gridRows", ParamValue{int64_t(250)});
        interp = t.real("interp", "Interpolate");
        // The planner asks the skin's clearance through the host, which GL refuses.
        t.params(interp).set("keepClearance", ParamValue{false});
        clump = t.real("clump", "Clump");
        t.params(clump).set("count", ParamValue{int64_t(10000)});
        t.params(clump).set("strength", ParamValue{0.6});
        noise = t.real("noise", "Noise");
        t.params(noise).set("amplitude", ParamValue{0.03});
        t.params(noise).set("frequency", ParamValue{2.0});
        curl = t.real("curl", "Curl");
        t.params(curl).set("radius", ParamValue{0.01});
        t.params(curl).set("frequency", ParamValue{4.0});
        // Only the points coming in: points Curl added would keep it on the CPU.
        t.params(curl).set("tolerance", ParamValue{0.0});
        width = t.real("width", "Width");
        t.params(width).set("width", ParamValue{0.02});
        t.params(width).set("randomness", ParamValue{0.3});
        t.link(mesh, scatter);
        t.link(scatter, interp, 0);
        t.link(guideNode, interp, 1);
        t.link(mesh, interp, 2);
        t.link(interp, clump);
        t.link(clump, noise);
        t.link(noise, curl);
        t.link(curl, width);
        t.doc.graph.setCacheIntermediates(true);
        evaluate();
    }
    void evaluate() {
        t.doc.output = width;
        ExternalInputs externals;
        externals.set("scalp", NodeValue{std::shared_ptr<const ScalpMesh>(scalp)}, 1);
        EvalContext context;
        context.externals = &externals;
        context.strandSegments = 15;
        t.doc.graph.evaluateOutputs(width, context);
    }
    LookPlanSession session() const {
        LookPlanSession s;
        s.graph = &t.doc;
        s.graphGeneration = 1;
        s.scalp = scalp;
        return s;
    }
    ShownStrands shown() const {
        const Graph* g = &t.doc.graph;
        const uint32_t out = t.doc.output;
        return [g, out] { return cachedStrands(*g, out); };
    }
};

class GlPlannedGroomTest : public gl::test::GlTest {};

TEST_F(GlPlannedGroomTest, TheShippedExamplePlannedFromItsFirstStageAgreesAndRepeats) {
    GroomFile file = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
    GroomSession groom(std::move(file.data));
    ViewRequest request;
    request.density = 1.0f;
    request.viewport = true;
    groom.view(request);
    const LookPlanSession s = lookPlanSession(groom);
    ASSERT_TRUE(s.graph);
    const Graph* graph = &s.graph->graph;
    const uint32_t output = s.graph->output;
    const ShownStrands shown = [graph, output] { return cachedStrands(*graph, output); };
    ASSERT_TRUE(shown());
    LookPlanState state;
    LookPlan plan;
    std::string why;
    ASSERT_TRUE(state.build(s, shown, {}, PlanRequest{PlanRequest::From, "*"}, plan, why)) << why;
    EXPECT_EQ(describePlan(plan), "interpolate length width");

    auto cpu = gpu::makeCpuLookEngine();
    auto gl = gpu::makeGLLookEngine();
    const Readback expect = runOn(state, plan, s.scalp.get(), *cpu);
    EXPECT_EQ(pointDeviation(expect.points, plan.output->positions()).largest, 0.0);
    std::size_t moved = 0;
    const std::vector<Vec3f>& base = plan.base->positions();
    if (base.size() == expect.points.size())
        for (std::size_t p = 0; p < base.size(); ++p) moved += base[p] != expect.points[p];
    EXPECT_GT(moved, expect.points.size() / 2) << "the groom moved too little to test anything";
    const Readback got = runOn(state, plan, s.scalp.get(), *gl);
    expectAgree("example", expect, got);
    EXPECT_TRUE(gpu::kernelProgramsReady(plan.params, &why)) << why;
    expectSameBits(got, runOn(state, plan, s.scalp.get(), *gl));
    gl->resetRun();
}

TEST_F(GlPlannedGroomTest, AGroomOfFiveStagesOverAHundredThousandStrandsAgreesAndRepeats) {
    BigGroom g;
    const auto shownNow = g.shown()();
    ASSERT_TRUE(shownNow);
    ASSERT_EQ(shownNow->strandCount(), 100000u);
    ASSERT_EQ(shownNow->pointCount(), 1600000u);
    LookPlanState state;
    LookPlan plan;
    std::string why;
    ASSERT_TRUE(state.build(g.session(), g.shown(), {}, PlanRequest{PlanRequest::From, "*"}, plan, why)) << why;
    EXPECT_EQ(describePlan(plan), "interpolate clump noise curl width");

    auto cpu = gpu::makeCpuLookEngine();
    auto gl = gpu::makeGLLookEngine();
    const Readback expect = runOn(state, plan, g.scalp.get(), *cpu);
    const PointDeviation toEvaluation = pointDeviation(expect.points, shownNow->positions());
    EXPECT_EQ(toEvaluation.largest, 0.0);
    std::size_t moved = 0;
    const std::vector<Vec3f>& base = plan.base->positions();
    if (base.size() == expect.points.size())
        for (std::size_t p = 0; p < base.size(); ++p) moved += base[p] != expect.points[p];
    EXPECT_GT(moved, expect.points.size() / 2) << "the groom moved too little to test anything";

    const Readback got = runOn(state, plan, g.scalp.get(), *gl);
    expectAgree("groom", expect, got);
    EXPECT_TRUE(gpu::kernelProgramsReady(plan.params, &why)) << why;
    expectSameBits(got, runOn(state, plan, g.scalp.get(), *gl));
    gl->resetRun();
}

TEST_F(GlPlannedGroomTest, ADragOfTheClumpsStrengthPlannedByThePlannerAgrees) {
    BigGroom g;
    auto cpu = gpu::makeCpuLookEngine();
    auto gl = gpu::makeGLLookEngine();
    LookPlanState state;
    std::vector<Vec3f> previous;
    for (double strength : {0.75, 0.9}) {
        SCOPED_TRACE(strength);
        DraggedParams dragged;
        dragged["clump"]["strength"] = DraggedValue{strength};
        LookPlan plan;
        std::string why;
        ASSERT_TRUE(state.build(g.session(), g.shown(), dragged, PlanRequest{}, plan, why)) << why;
        const Readback expect = runOn(state, plan, g.scalp.get(), *cpu);
        const Readback got = runOn(state, plan, g.scalp.get(), *gl);
        expectAgree("drag", expect, got);
        // Each strength moves the strands: the drag reached the run.
        EXPECT_GT(pointDeviation(expect.points, g.shown()()->positions()).largest, 1e-4);
        if (!previous.empty()) {
            EXPECT_GT(pointDeviation(expect.points, previous).largest, 1e-4);
        }
        previous = expect.points;
    }
    gl->resetRun();
}

}  // namespace
}  // namespace quorvane

#endif
