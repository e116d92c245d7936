// A Width stage whose width is mapped by "$length / $longest" through a
// field program, on the OpenGL engine against the CPU engine.

#include "gl_test_support.h"

#include <quorvane/field_program.h>
#include <quorvane/look_engine.h>
#include <quorvane/look_gl.h>
#include <quorvane/look_params.h>
#include <quorvane/param.h>
#include <quorvane/strand_set.h>

#include <cmath>
#include <cstring>

namespace quorvane::gl::test {
namespace {


using GlMappedWidthTest = GlTest;

// Builds 4000 strands of different lengths, runs one Width plan on the CPU and OpenGL engines and
// requires the widths to agree at every point. The plan comes from planStage, but its mapped slot
// is filled by hand, so both engines get the same field program. The CPU result is the reference,
// and its own range is checked too, so that two engines which both ignored the mapping could not
// pass merely by agreeing.
TEST_F(GlMappedWidthTest, LengthOverLongestThroughAFieldProgramAgrees) {
    constexpr std::size_t kStrands = 4000;
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(16);
    for (std::size_t s = 0; s < kStrands; ++s) {
        // 7919 shares no factor with 1000, so each run of 1000 strands takes every remainder once:
        // strand 0 gets scale 0.2, strand 1 gets 919 / 999 and so about 0.94.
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
    // Four ints an instruction: two quantities are pushed, then one binary operation leaves a
    // single value, so the stack never holds more than two.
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
    // The same zero for each strand, so the spread of widths checked below has to come from the
    // program.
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
    // The sizes must match before the loop indexes expect by the size of got.
    ASSERT_EQ(got.size(), expect.size());
    ASSERT_EQ(got.size(), strands->pointCount());
    double worst = 0.0, sum = 0.0;
    float lo = 1.0f, hi = 0.0f;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double e = std::fabs(double(got[i]) - expect[i]);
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

}  // namespace
}  // namespace quorvane::gl::test
