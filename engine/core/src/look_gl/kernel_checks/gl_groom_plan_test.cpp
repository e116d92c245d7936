// A groom of Interpolate, Clump (10,000 centres), Noise, Curl and Width over
// 100,000 strands as one plan, run on the OpenGL engine and on the CPU
// engine: positions and widths agree to rounding, GL repeats bit for bit,
// and a drag of the Clump's strength agrees too.

#include "gl_groom_fixture.h"
#include "gl_test_support.h"

#include <quorvane/look/look_gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorvane::gl::test {
namespace {

struct RunResult {
    std::vector<Vec3f> points;
    std::vector<float> widths;
};

RunResult runOn(gpu::LookEngine& engine, const GroomPlan& groom) {
    engine.uploadStrands(groom.strands, nullptr);
    engine.runPlan(groom.plan, false, gpu::LookOutputs{});
    return {engine.readPoints(), engine.readWidths()};
}

// The worst and mean point deviation, in units of the bounding box diagonal.
struct Deviation {
    double worst = 0.0, mean = 0.0;
    std::size_t worstAt = 0;
};

Deviation deviation(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    Vec3f lo = a[0], hi = a[0];
    for (const Vec3f& p : a) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const double diagonal = (hi - lo).length();
    Deviation d;
    for (std::size_t p = 0; p < a.size(); ++p) {
        const double off = (a[p] - b[p]).length() / diagonal;
        d.mean += off;
        if (off > d.worst) {
            d.worst = off;
            d.worstAt = p;
        }
    }
    d.mean /= double(a.size());
    return d;
}

class GlGroomPlanTest : public GlTest {};

TEST_F(GlGroomPlanTest, AGroomOfFiveStagesAgreesWithTheCpuEngineAndRepeats) {
    const GroomPlan groom;
    auto cpu = gpu::makeCpuLookEngine();
    const RunResult expect = runOn(*cpu, groom);
    ASSERT_EQ(expect.points.size(), kStrands * kPoints);

    auto gl = gpu::makeGLLookEngine();
    const RunResult got = runOn(*gl, groom);
    std::string why;
    EXPECT_TRUE(gpu::kernelProgramsReady(groom.plan, &why)) << why;
    ASSERT_EQ(got.points.size(), expect.points.size());
    ASSERT_EQ(got.widths.size(), expect.widths.size());

    std::size_t moved = 0;
    for (std::size_t p = 0; p < expect.points.size(); ++p) moved += expect.points[p] != groom.strands->positions()[p];
    EXPECT_GT(moved, expect.points.size() / 2) << "the groom moved too little to test anything";
    const Deviation d = deviation(expect.points, got.points);
    std::printf("[ groom ] max %.3g, mean %.3g of the bounding box diagonal (worst at point %zu)\n", d.worst, d.mean,
                d.worstAt);
    EXPECT_LE(d.worst, 1e-5);
    for (std::size_t p = 0; p < got.widths.size(); ++p)
        ASSERT_NEAR(got.widths[p], expect.widths[p], 1e-6f * std::max(1.0f, std::fabs(expect.widths[p]))) << p;

    // Twice on GL: the same bits.
    gl->runPlan(groom.plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> again = gl->readPoints();
    ASSERT_EQ(again.size(), got.points.size());
    EXPECT_EQ(std::memcmp(again.data(), got.points.data(), got.points.size() * sizeof(Vec3f)), 0);
    gl->resetRun();
}

TEST_F(GlGroomPlanTest, ADragOfTheClumpsStrengthAgrees) {
    auto cpu = gpu::makeCpuLookEngine();
    auto gl = gpu::makeGLLookEngine();
    for (double strength : {0.6, 0.75, 0.9}) {
        const GroomPlan groom(strength);
        const RunResult expect = runOn(*cpu, groom);
        const RunResult got = runOn(*gl, groom);
        ASSERT_EQ(got.points.size(), expect.points.size());
        const Deviation d = deviation(expect.points, got.points);
        EXPECT_LE(d.worst, 1e-5) << "strength " << strength;
    }
    gl->resetRun();
}

TEST_F(GlGroomPlanTest, TwoWordBindingRecordsPastSixtyFiveThousandGuidesGiveTheSameGroom) {
    // 66,000 spare guides first: the same guides' shapes, bound by 32-bit index.
    const GroomPlan narrow(0.6, nullptr, 2);
    const GroomPlan wide(0.6, nullptr, 2, 66000);
    auto cpu = gpu::makeCpuLookEngine();
    const RunResult expect = runOn(*cpu, narrow);
    auto gl = gpu::makeGLLookEngine();
    const RunResult got = runOn(*gl, wide);
    ASSERT_EQ(got.points.size(), expect.points.size());
    EXPECT_LE(deviation(expect.points, got.points).worst, 1e-5);
    const RunResult cpuWide = runOn(*cpu, wide);
    EXPECT_EQ(std::memcmp(cpuWide.points.data(), expect.points.data(), expect.points.size() * sizeof(Vec3f)), 0);
    gl->resetRun();
}

TEST_F(GlGroomPlanTest, InterpolateWithClearanceOnFieldTablesAgrees) {
    const GroomPlan groom(0.6, planeClearance(false), 1);
    auto cpu = gpu::makeCpuLookEngine();
    const RunResult expect = runOn(*cpu, groom);
    std::size_t lifted = 0;
    const GroomPlan plain(0.6, nullptr, 1);
    const RunResult unlifted = runOn(*cpu, plain);
    for (std::size_t p = 0; p < expect.points.size(); ++p) lifted += expect.points[p] != unlifted.points[p];
    EXPECT_GT(lifted, 1000u) << "the skin lifted too little to test anything";
    auto gl = gpu::makeGLLookEngine();
    const RunResult got = runOn(*gl, groom);
    ASSERT_EQ(got.points.size(), expect.points.size());
    const Deviation d = deviation(expect.points, got.points);
    std::printf("[ clearance ] %zu points lifted; max %.3g, mean %.3g of the bounding box diagonal\n", lifted, d.worst,
                d.mean);
    EXPECT_LE(d.worst, 1e-5);
    gl->resetRun();
}

TEST_F(GlGroomPlanTest, AClearanceAskedThroughTheHostIsRefusedAndTheCpuRunIsUnchanged) {
    const GroomPlan groom(0.6, planeClearance(true), 1);
    auto cpu = gpu::makeCpuLookEngine();
    const RunResult before = runOn(*cpu, groom);
    auto gl = gpu::makeGLLookEngine();
    gl->uploadStrands(groom.strands, nullptr);
    try {
        gl->runPlan(groom.plan, false, gpu::LookOutputs{});
        FAIL() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: Interpolate's clearance asked through the host is the CPU engine's");
    }
    gl->resetRun();
    auto again = gpu::makeCpuLookEngine();
    const RunResult after = runOn(*again, groom);
    ASSERT_EQ(after.points.size(), before.points.size());
    EXPECT_EQ(std::memcmp(after.points.data(), before.points.data(), before.points.size() * sizeof(Vec3f)), 0);
}

}  // namespace
}  // namespace quorvane::gl::test
