// The OpenGL form of Flow against its CPU form, as a planned stage: the CPU
// engine asks a field through its host record, the OpenGL engine reads the
// same field packed as tables and walks the scalp's own tables.

#include "gl_flow_fixture.h"
#include "gl_test_support.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::gl::test {
namespace {

using GlFlowTest = GlTest;

TEST_F(GlFlowTest, StrandsLaidAcrossAWeldedSeamAgree) {
    const auto band = weldedBand();
    auto field = std::make_shared<FlowPinField>();
    field->scalp = band.get();
    for (int k = 0; k < 12; ++k) {
        const float a = 6.2831853f * float(k) / 12.0f + 0.0137f * float(k % 5);
        field->pinAt.push_back(Vec3f(std::cos(a), std::sin(a), 0.5f));
        field->pinDir.push_back(Vec3f(-std::sin(a), std::cos(a), 0.05f));  // around the band
    }
    field->sinkAt = {Vec3f(0.99968f, 0.0253f, 0.3127f)};  // at the seam
    field->sinkRadius = {0.25f};
    field->sinkAngle = {1.2217305f};
    // Strands rooted just before the seam (angle below 2 pi), laid across it.
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(16);
    for (std::size_t s = 0; s < 400; ++s) {
        const float a = 6.2831853f - 0.02f - 0.3f * float(s % 20) / 20.0f, z = 0.1f + 0.8f * float(s / 20) / 20.0f;
        const SurfacePoint hit = band->closestPoint(Vec3f(std::cos(a), std::sin(a), z));
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = hit.position + hit.normal * (0.02f * float(k));
        set->addStrand(s + 1, p, {}, hit.root);
    }
    const std::shared_ptr<const StrandSet> strands = set;
    ParamSet params;
    params.set("lift", 10.0);
    gpu::StageInputs stageInputs;
    stageInputs.flow = inputsOf(*strands, *band, field);
    const gpu::StagePlan plan = gpu::planStage(gpu::StageKind::Flow, gpu::StageParamReader(params, std::string()),
                                               strands, band.get(), stageInputs);
    auto cpu = gpu::makeCpuLookEngine();
    cpu->uploadStrands(strands, band.get(), nullptr);
    cpu->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> expect = cpu->readPoints();
    auto gl = gpu::makeGLLookEngine();
    gl->uploadStrands(strands, band.get(), nullptr);
    gl->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> got = gl->readPoints();
    gl->resetRun();
    ASSERT_EQ(got.size(), expect.size());
    double worst = 0.0;
    std::size_t crossed = 0;
    for (std::size_t q = 0; q < got.size(); ++q) {
        worst = std::max(worst, distanceOf(got[q], expect[q]));
        crossed += expect[q].y > 0.0f;  // past the seam at angle 0
    }
    EXPECT_LE(worst, 2e-5);
    EXPECT_GT(crossed, got.size() / 10);
    std::printf("Flow across a welded seam: max %.3g\n", worst);
}

// Flow with no field, pins, sinks and per-vertex vectors over the dome, on
// `count` strands of `points` each, against the CPU engine.
void flowOverTheDomeAgrees(std::size_t count, std::size_t points) {
    const auto scalp = flowDome();
    auto pinsOnly = std::make_shared<FlowPinField>();
    pinsOnly->scalp = scalp.get();
    for (float x : {-0.6f, 0.0f, 0.6f})
        for (float y : {-0.6f, 0.0f, 0.6f}) {
            pinsOnly->pinAt.push_back(scalp->closestPoint(Vec3f(x, y, 1.0f)).position);
            pinsOnly->pinDir.push_back(Vec3f(0.3f * y, 1.0f, 0.2f * x));
        }
    auto withSinks = std::make_shared<FlowPinField>(*pinsOnly);
    withSinks->sinkAt = {scalp->closestPoint(Vec3f(0.3f, 0.2f, 1.0f)).position,
                         scalp->closestPoint(Vec3f(-0.4f, -0.3f, 1.0f)).position};
    withSinks->sinkRadius = {0.4f, 0.3f};
    withSinks->sinkAngle = {1.2217305f, 3.1415927f};
    auto withVectors = std::make_shared<FlowPinField>(*withSinks);
    for (const Vec3f& v : scalp->points) withVectors->vertex.push_back(Vec3f(1.0f, 0.4f * v.x, 0.1f));
    struct Case {
        const char* what;
        std::shared_ptr<const FlowPinField> field;
        double lift, bend, roll;
    };
    const Case cases[] = {{"no field", nullptr, 20.0, 0.0, 0.0},
                          {"pins", pinsOnly, 30.0, 0.5, 0.0},
                          {"pins and sinks", withSinks, 10.0, 1.0, 15.0},
                          {"per-vertex vectors", withVectors, 45.0, 0.3, 0.0}};
    const auto strands = rootedStrands(*scalp, count, true, points);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamSet params;
        params.set("lift", c.lift);
        params.set("bend", c.bend);
        params.set("rollRandom", c.roll);
        gpu::StageInputs stageInputs;
        stageInputs.flow = inputsOf(*strands, *scalp, c.field);
        const gpu::StagePlan plan = gpu::planStage(gpu::StageKind::Flow, gpu::StageParamReader(params, std::string()),
                                                   strands, scalp.get(), stageInputs);
        auto cpu = gpu::makeCpuLookEngine();
        cpu->uploadStrands(strands, scalp.get(), nullptr);
        cpu->runPlan(plan, false, gpu::LookOutputs{});
        const std::vector<Vec3f> expect = cpu->readPoints();
        auto gl = gpu::makeGLLookEngine();
        gl->uploadStrands(strands, scalp.get(), nullptr);
        gl->runPlan(plan, false, gpu::LookOutputs{});
        const std::vector<Vec3f> got = gl->readPoints();
        gl->resetRun();
        ASSERT_EQ(got.size(), expect.size());
        double worst = 0.0, sum = 0.0;
        std::size_t moved = 0, off = 0;
        const double bound = 1e-5 * 2.0;  // the groom spans about 2
        for (std::size_t p = 0; p < got.size(); ++p) {
            const double e = distanceOf(got[p], expect[p]);
            worst = std::max(worst, e);
            sum += e;
            off += e > bound;
            moved += expect[p] != strands->positions()[p];
        }
        EXPECT_GT(moved, got.size() / 2);
        EXPECT_EQ(off, 0u) << "worst " << worst;
        std::printf("Flow, %s: max %.3g, mean %.3g\n", c.what, worst, sum / got.size());
    }
}

TEST_F(GlFlowTest, FlowOverAScalpWithPinsSinksAndVectorsAgreesWithTheCpu) { flowOverTheDomeAgrees(3000, 12); }

// Strands as long as the planner gives Flow (255 points): each point asks
// the field and the scalp around it in one invocation a strand; on
// llvmpipe, whose loop cap ends an invocation's loops, strands of 1,000
// points came out units off.
TEST_F(GlFlowTest, StrandsUpToThePlannersLimitAgreeWithTheCpu) { flowOverTheDomeAgrees(8, 255); }

}  // namespace
}  // namespace quorvane::gl::test
