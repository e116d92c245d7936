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
#include <fstream>
#include <iterator>
#include <string>

#include "look_gl/gl_test_support.h"
#include "planned_groom_fixture.h"
#include "shipped_example_session.h"
#include "quorvane/groom/groom_file.h"
#include "quorvane/session/groom_session.h"
#include "quorvane/look/interpolate_binding.h"
#include "quorvane/look/look_stage.h"
#include "quorvane/look/look_engine.h"
#include "quorvane/look/look_gl.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_check.h"
#include "quorvane/look/look_plan_state.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::PlannedGroom;

// What one run leaves behind, copied out of the engine, so that it can still be compared after the
// same engine has run again.
struct Readback {
    std::vector<Vec3f> points;
    std::vector<float> widths;
};

// Runs the whole plan from its base and reads the result back. The base is set anew on each call,
// so one state and one plan can serve both engines in turn, and a second call on the same engine
// starts from the base rather than from the strands the first call left. The reads have to follow
// runPlan, since they return what it made.
Readback runOn(LookPlanState& state, const LookPlan& plan, const ScalpMesh* scalp, gpu::LookEngine& engine) {
    state.setBase(engine, plan, scalp, false);
    engine.runPlan(plan.params, true, gpu::LookOutputs{});
    return {engine.readPoints(), engine.readWidths()};
}

// The length that the tolerances are scaled by. A box from (0, 0, 0) to (3, 4, 0) gives 5. The
// points must not be empty: at(0) throws on an empty list, which is why expectAgree asserts that
// there are points before it calls this.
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
    // The sizes are asserted first because the loops below index both readbacks by the CPU's
    // count. A failed ASSERT leaves this helper only, so the test that called it goes on to its
    // next check.
    ASSERT_EQ(gl.points.size(), cpu.points.size());
    ASSERT_EQ(gl.widths.size(), cpu.widths.size());
    ASSERT_FALSE(cpu.points.empty());
    const double diagonal = boxDiagonal(cpu.points);
    const PointDeviation d = pointDeviation(cpu.points, gl.points);
    double widthsMax = 0.0, widthsMean = 0.0;
    for (std::size_t i = 0; i < cpu.widths.size(); ++i) {
        const double e = std::fabs(valueGap(cpu.widths[i], gl.widths[i]));
        widthsMax = std::max(widthsMax, e);
        widthsMean += e;
    }
    // Without widths both figures stay 0 and the check on them passes. The guard keeps the mean
    // from becoming 0/0.
    if (!cpu.widths.empty()) widthsMean /= double(cpu.widths.size());
    std::size_t unequal = 0;
    // This counts exact differences for the printed line alone. The engines may round differently,
    // so a count above zero is no failure; only the two limits below decide.
    for (std::size_t i = 0; i < cpu.points.size(); ++i) unequal += cpu.points[i] != gl.points[i];
    std::printf("[ %s ] %zu points, %zu unequal: positions max %.3g, mean %.3g; widths max %.3g, mean %.3g of the diagonal %.4g\n",
                name, cpu.points.size(), unequal, d.largest / diagonal, d.mean / diagonal, widthsMax / diagonal,
                widthsMean / diagonal, diagonal);
    // A groom with a diagonal of 20 may differ by 2e-4. The widths are held to the same length, so
    // their limit scales with the size of the groom and not with how thick the strands are.
    EXPECT_LE(d.largest, 1e-5 * diagonal) << name;
    EXPECT_LE(widthsMax, 1e-5 * diagonal) << name;
}

// Compares bytes instead of values, which is stricter than ==: 0.0 and -0.0 are equal as floats
// but fail here. Equal sizes are asserted first, so that memcmp never reads past the shorter list.
void expectSameBits(const Readback& a, const Readback& b) {
    ASSERT_EQ(a.points.size(), b.points.size());
    ASSERT_EQ(a.widths.size(), b.widths.size());
    EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(Vec3f)), 0);
    EXPECT_EQ(std::memcmp(a.widths.data(), b.widths.data(), a.widths.size() * sizeof(float)), 0);
}

class GlPlannedGroomTest : public gl::test::GlTest {};

// The checks form a chain: the CPU engine must reproduce the plan's own output exactly, GL must
// then agree with the CPU engine within the tolerance, and a second GL run must repeat the first
// bit for bit. A break early in the chain makes the later comparisons say little.
TEST_F(GlPlannedGroomTest, TheShippedExamplePlannedFromItsFirstStageAgreesAndRepeats) {
    const std::unique_ptr<GroomSession> groom = plannertest::viewedShippedExample();
    const LookPlanSession s = lookPlanSession(*groom);
    ASSERT_TRUE(s.graph);
    const ShownStrands shown = plannertest::outputShown(s);
    ASSERT_TRUE(shown());
    LookPlanState state;
    LookPlan plan;
    std::string why;
    ASSERT_TRUE(state.build(s, shown, {}, PlanRequest{PlanRequest::From, "*"}, plan, why)) << why;
    // Pins the stages that were planned. Were one left out or the start moved to a later stage,
    // both engines could still agree with each other while testing less.
    EXPECT_EQ(describePlan(plan), "interpolate length width");

    auto cpu = gpu::makeCpuLookEngine();
    auto gl = gpu::makeGLLookEngine();
    const Readback expect = runOn(state, plan, s.scalp.get(), *cpu);
    EXPECT_EQ(pointDeviation(expect.points, plan.output->positions()).largest, 0.0);
    // Points are compared one by one only when the base and the result have the same count. With
    // different counts moved stays 0 and the check below fails, so equal counts are part of what
    // is tested.
    std::size_t moved = 0;
    const std::vector<Vec3f>& base = plan.base->positions();
    if (base.size() == expect.points.size())
        for (std::size_t p = 0; p < base.size(); ++p) moved += base[p] != expect.points[p];
    EXPECT_GT(moved, expect.points.size() / 2) << "the groom moved too little to test anything";
    const Readback got = runOn(state, plan, s.scalp.get(), *gl);
    expectAgree("example", expect, got);
    EXPECT_TRUE(gpu::kernelProgramsReady(plan.params, &why)) << why;
    // The second run uses the same engine and state, so anything left over from the first run that
    // leaks into the second shows up as different bits.
    expectSameBits(got, runOn(state, plan, s.scalp.get(), *gl));
    gl->resetRun();
}

// The shipped example with its scalp wired into Interpolate, so that it keeps
// clearance: with the scalp as it is, and deformed away from its rest pose.
std::unique_ptr<GroomSession> exampleKeepingClearance(bool deformed) {
    std::ifstream in(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The example's text must contain this key exactly, with no spaces in it. The new connection
    // becomes the first of the array and brings its own trailing comma, so the array must already
    // hold at least one connection for the JSON to stay valid.
    const std::string connections = "\"connections\":[";
    text.insert(text.find(connections) + connections.size(),
                "{\"from\":\"scalp\",\"input\":\"scalp\",\"to\":\"interpolate\"},");
    GroomFile file = groomFileFromJson(text, std::string(QUORVANE_EXAMPLES_DIR) + "/patch");
    auto session = std::make_unique<GroomSession>(std::move(file.data));
    // A bump in front of the strands of the front guides, which they would
    // sink into.
    auto scalp = std::make_shared<ScalpMesh>(*lookPlanSession(*session).scalp);
    std::vector<Vec3f> points = scalp->points;
    for (Vec3f& p : points) {
        // The squared distance in the xz plane from the bump's centre; below 0.01 means within a
        // radius of 0.1. A point 0.08 off in x and 0.05 off in z has 0.0089 and is raised by 4,
        // while one 0.1 and 0.05 off has 0.0125 and stays.
        const float d2 = (p.x - 0.833333f) * (p.x - 0.833333f) + (p.z + 4.166667f) * (p.z + 4.166667f);
        if (d2 < 0.01f) p.y += 4.0f;
    }
    if (deformed) {
        // The rest pose is copied after the bump is added and before the deformation, so the bump
        // is in both poses and they differ only by the lift and the tilt: a point at x = 2 rises
        // by 0.5. The copy is also needed because points is moved into the new mesh.
        std::vector<Vec3f> rest = points;
        for (Vec3f& p : points) p = Vec3f(p.x, p.y + 0.4f + 0.05f * p.x, p.z);
        scalp = std::make_shared<ScalpMesh>(std::move(points), scalp->triangles);
        scalp->setRestPoints(rest);
    } else {
        scalp = std::make_shared<ScalpMesh>(std::move(points), scalp->triangles);
    }
    // The bumped scalp has to be in place before the view is requested, so that the strands shown
    // are the ones made over it.
    session->setScalp(scalp);
    ViewRequest request;
    request.density = 1.0f;
    request.viewport = true;
    session->view(request);
    return session;
}

// The clearance is taken in grid mode for the GPU: Interpolate plans on GL
// (no note), GL agrees with the CPU engine to rounding, and both follow the
// evaluation's exact test of the skin within the grid's sampling.
TEST_F(GlPlannedGroomTest, TheExampleKeepingClearancePlansInterpolateOnGl) {
    // Both forms of the scalp go through the same checks. Only the deformed one has a rest pose,
    // and only for that one is a walkGraph expected in the clearance.
    for (bool deformed : {false, true}) {
        SCOPED_TRACE(deformed ? "deformed scalp" : "scalp at rest");
        const std::unique_ptr<GroomSession> groom = exampleKeepingClearance(deformed);
        const LookPlanSession s = lookPlanSession(*groom);
        ASSERT_TRUE(s.graph);
        ASSERT_EQ(s.scalp->hasRest(), deformed);
        const ShownStrands shown = plannertest::outputShown(s);
        ASSERT_TRUE(shown());
        LookPlanState state;
        LookPlan plan;
        std::string why;
        ASSERT_TRUE(state.build(s, shown, {}, PlanRequest{PlanRequest::From, "*"}, plan, why)) << why;
        ASSERT_EQ(describePlan(plan), "interpolate length width");
        // The first stage's inputs are Interpolate's because the description of the plan was
        // asserted just above. The pointer is checked with ASSERT since the lines after it read
        // through it.
        const gpu::InterpolateInputs* interp = plan.params.inputs.at(0).interpolate.get();
        ASSERT_TRUE(interp && interp->clearance);
        EXPECT_FALSE(interp->clearance->hostMode);
        EXPECT_EQ(bool(interp->clearance->walkGraph), deformed);

        auto cpu = gpu::makeCpuLookEngine();
        auto gl = gpu::makeGLLookEngine();
        const Readback expect = runOn(state, plan, s.scalp.get(), *cpu);
        const Readback got = runOn(state, plan, s.scalp.get(), *gl);
        expectAgree(deformed ? "clearance, deformed" : "clearance", expect, got);
        const std::vector<Vec3f>& evaluated = shown()->positions();
        const double diagonal = boxDiagonal(evaluated);
        const PointDeviation toEvaluation = pointDeviation(evaluated, got.points);
        // Without its clearance the same plan leaves strands in the skin.
        LookPlan unclear = plan;
        // Copying the plan still shares the Interpolate inputs with it, so they are copied too
        // before the clearance and the walk are taken out. Otherwise the change would reach the
        // plan that the other runs were made from.
        auto bare = std::make_shared<gpu::InterpolateInputs>(*interp);
        bare->clearance.reset();
        bare->walk.reset();
        unclear.params.inputs[0].interpolate = bare;
        const Readback sunk = runOn(state, unclear, s.scalp.get(), *cpu);
        std::size_t lifted = 0;
        // Both CPU runs start from the same base and differ only in the clearance, so point p is
        // the same point in each and every difference is the clearance's doing.
        for (std::size_t p = 0; p < sunk.points.size(); ++p) lifted += sunk.points[p] != expect.points[p];
        std::printf("[ clearance ] %zu points lifted; GL against the evaluation: max %.3g, mean %.3g of the diagonal\n",
                    lifted, toEvaluation.largest / diagonal, toEvaluation.mean / diagonal);
        EXPECT_GT(lifted, 100u) << "the clearance moved too little to test anything";
        // A hundred times looser than the limit between the engines: with a diagonal of 10 this
        // allows 0.01, where GL and the CPU engine may differ by 0.0001. The evaluation tests the
        // skin exactly, and the grid only samples it.
        EXPECT_LE(toEvaluation.largest, 1e-3 * diagonal);
        gl->resetRun();
    }
}

// Follows the same chain as the shipped example, but at a size where many strands share the work:
// 1,600,000 points over 100,000 strands are 16 points a strand. The counts are asserted so that a
// smaller fixture fails here instead of passing as a lighter test.
TEST_F(GlPlannedGroomTest, AGroomOfFiveStagesOverAHundredThousandStrandsAgreesAndRepeats) {
    PlannedGroom g;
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
    // The CPU engine has to match the evaluation to the last bit, so that the tolerance used for
    // GL below measures GL alone.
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

// One state and one pair of engines serve both strengths, as in a real drag, so the second plan is
// built on what the first left behind. The request is the default one, not the one from the first
// stage that the other tests use.
TEST_F(GlPlannedGroomTest, ADragOfTheClumpsStrengthPlannedByThePlannerAgrees) {
    PlannedGroom g;
    auto cpu = gpu::makeCpuLookEngine();
    auto gl = gpu::makeGLLookEngine();
    LookPlanState state;
    std::vector<Vec3f> previous;
    for (double strength : {0.75, 0.9}) {
        SCOPED_TRACE(strength);
        DraggedParams dragged;
        // The dragged value goes to the planner beside the session and is not written into the
        // groom. The strands that shown() returns therefore keep the undragged strength, and the
        // check below can measure the drag against them.
        dragged["clump"]["strength"] = DraggedValue{strength};
        LookPlan plan;
        std::string why;
        ASSERT_TRUE(state.build(g.session(), g.shown(), dragged, PlanRequest{}, plan, why)) << why;
        const Readback expect = runOn(state, plan, g.scalp.get(), *cpu);
        const Readback got = runOn(state, plan, g.scalp.get(), *gl);
        expectAgree("drag", expect, got);
        // Each strength moves the strands: the drag reached the run.
        EXPECT_GT(pointDeviation(expect.points, g.shown()()->positions()).largest, 1e-4);
        // The first strength has nothing before it to compare with. At the second, this catches a
        // run that still shows the first: agreement between the engines would not, as both could
        // be equally stale.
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
