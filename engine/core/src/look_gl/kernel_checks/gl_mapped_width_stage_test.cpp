// A Width stage whose width is mapped by "$length / $longest" through a
// field program, on the OpenGL engine against the CPU engine.

#include "gl_kernel_rig.h"
#include "gl_test_support.h"

#include <quorvane/look/field_program.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace quorvane::gl::test {
namespace {


using GlMappedWidthTest = GlTest;

TEST_F(GlMappedWidthTest, LengthOverLongestThroughAFieldProgramAgrees) {
    constexpr std::size_t kStrands = 100000;
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(16);
    for (std::size_t s = 0; s < kStrands; ++s) {
        const float scale = 0.2f + 0.8f * float((s * 7919) % 1000) / 999.0f;
        for (std::size_t k = 0; k < p.size(); ++k)
            p[k] = Vec3f(float(s % 400) * 0.01f + 0.01f * std::sin(float(k + s)), scale * 0.1f * float(k),
                         float(s / 400) * 0.01f);
        set->addStrand(s + 1, p);
    }
    const std::shared_ptr<const StrandSet> strands = set;
    ParamSet params;
    params.set("width", 0.05);
    gpu::StagePlan plan = gpu::planStage(gpu::StageKind::Width, gpu::StageParamReader(params), strands, nullptr, {});
    // "$length / $longest", remapped into [0.2, 1] of the width, as the planner compiles it.
    auto program = std::make_shared<gpu::FieldProgram>();
    program->code = {gpu::FieldProgram::kStrandQuantity, 0, 0, 0, gpu::FieldProgram::kStrandQuantity, 1, 0, 0,
                     gpu::FieldProgram::kBinary,         3, 0, 0};
    program->stackDepth = 2;
    program->readsShape = 1;
    program->readsLongest = 1;
    program->min = 0.2f;
    program->max = 1.0f;
    for (std::size_t s = 0; s < kStrands; ++s) program->longestStrands.push_back(static_cast<int32_t>(s));
    plan.mappedValues.resize(1);
    gpu::MappedValues& slot = plan.mappedValues[0].slots[0];
    slot.mode = 1;
    slot.values.assign(kStrands, 0.0f);
    slot.readsStrands = 1;
    slot.program = program;

    auto cpu = gpu::makeCpuLookEngine();
    cpu->uploadStrands(strands, nullptr);
    cpu->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<float> expect = cpu->readWidths();
    auto gl = gpu::makeGLLookEngine();
    gl->uploadStrands(strands, nullptr);
    gl->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<float> got = gl->readWidths();
    gl->resetRun();
    ASSERT_EQ(got.size(), expect.size());
    ASSERT_EQ(got.size(), strands->pointCount());
    double worst = 0.0, sum = 0.0;
    float lo = 1.0f, hi = 0.0f;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double e = std::fabs(gapOf(got[i], expect[i]));
        worst = std::max(worst, e);
        sum += e;
        lo = std::min(lo, expect[i]);
        hi = std::max(hi, expect[i]);
    }
    // Widths of 0.01 to 0.05: rounding of the division and the remap.
    EXPECT_LE(worst, 1e-9);
    EXPECT_LT(lo, 0.03f);  // the shortest strands map low, the longest high
    EXPECT_GT(hi, 0.045f);
    std::printf("Width by $length / $longest: max %.3g, mean %.3g\n", worst, sum / got.size());
}

// Longest over a list far longer than one invocation's loops may run, the
// longest strand last, and a strand of NaN length passed over.
TEST_F(GlMappedWidthTest, LongestReadsTheWholeList) {
    for (const uint32_t n : {300u, 100000u}) {
        SCOPED_TRACE(n);
        DualRig rig;
        std::vector<uint32_t> offsets{0};
        std::vector<float> points;
        for (uint32_t s = 0; s < n; ++s) {
            const float step = s == 7 ? std::numeric_limits<float>::quiet_NaN() : 0.1f + 0.00001f * float(s);
            for (int k = 0; k < 16; ++k) points.insert(points.end(), {0.0f, step * float(k), float(s)});
            offsets.push_back(offsets.back() + 16);
        }
        std::vector<uint32_t> list(5, 0);  // the list starts past other words
        for (uint32_t s = 0; s < n; ++s) list.push_back(s);
        rig.put(0, offsets);
        rig.put(kRigIn, points);
        rig.put(kRigOut, std::vector<float>(4, -1.0f));
        rig.put(kRigAux0, list);
        rig.bindings.in4 = kRigAux0;
        rig.look.gStrandCount = n;
        rig.look.gAux[0] = 5;
        rig.look.gAux[1] = n;
        rig.run(gpu::kLongest, 1, 256);
        rig.expectSameWords(kRigOut, 1, "longest");
        EXPECT_NEAR(DualRig::read(*rig.gl, kRigOut, 1)[0], 15.0f * (0.1f + 0.00001f * float(n - 1)), 1e-4f);
    }
}

}  // namespace
}  // namespace quorvane::gl::test
