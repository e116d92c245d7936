// Whole plans on the OpenGL engine against the CPU engine.

#include "gl_test_support.h"
#include "kernel_texts.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>

namespace quorvane::gl::test {
namespace {

// Strands of k points stand on rows of 400 roots, 0.01 apart in x and z, and climb 0.1 in y per
// point while they curl by 0.02. The phase in x depends on the strand, so neighbours differ. With
// k = 16 a strand rises by 1.5.
std::shared_ptr<StrandSet> curlyStrands(std::size_t n, std::size_t k) {
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> points(k);
    std::vector<float> widths(k, 0.01f);
    for (std::size_t i = 0; i < n; ++i) {
        const float x0 = float(i % 400) * 0.01f;
        const float z0 = float(i / 400) * 0.01f;
        for (std::size_t j = 0; j < k; ++j) {
            const float t = float(j) * 0.1f;
            points[j] = Vec3f(x0 + 0.02f * std::sin(3.0f * t + float(i)), t, z0 + 0.02f * std::cos(2.0f * t));
        }
        // Ids start at 1, one above the strand's index.
        set->addStrand(i + 1, points, widths);
    }
    return set;
}

// Length, Width and Bend, one after the other.
gpu::StagePlan threeStagePlan(const std::shared_ptr<const StrandSet>& strands) {
    ParamSet length;
    length.set("keep", 0.8);
    ParamSet width;
    width.set("width", 0.05);
    width.set("randomness", 0.2);
    ParamSet bend;
    bend.set("angle", 40.0);
    gpu::StagePlan plan;
    const std::pair<gpu::StageKind, const ParamSet*> stages[] = {
        {gpu::StageKind::Length, &length}, {gpu::StageKind::Width, &width}, {gpu::StageKind::Bend, &bend}};
    // Each stage is planned alone and then linked by hand into one plan, so its input has to be
    // set again here: an index into the joined list, not into the plan it came from.
    for (const auto& [kind, params] : stages) {
        gpu::StagePlan one = gpu::planStage(kind, gpu::StageParamReader(*params), strands, nullptr, {});
        gpu::Stage stage = one.stages.at(0);
        // The first stage reads the uploaded strands (-1) and each later one the stage before it:
        // Width gets 0 and Bend gets 1.
        stage.input = plan.stages.empty() ? -1 : static_cast<int64_t>(plan.stages.size() - 1);
        plan.stages.push_back(stage);
        // The single-stage plan dies at the end of this turn of the loop, so what it keeps alive
        // for its stage must move on to the joined plan.
        for (auto& keep : one.keepAlive) plan.keepAlive.push_back(keep);
    }
    // Bend's root frames, as the host gives every GPU engine.
    plan.inputs.resize(3);
    // Inputs go by the index of the stage, so this entry belongs to Bend, the third one. A change
    // in the order of the stages must change this index as well.
    plan.inputs[2].roots = gpu::rootInputs(*strands, nullptr);
    return plan;
}

class GlPlanTest : public GlTest {};

TEST_F(GlPlanTest, AThreeStagePlanOverManyStrandsAgreesAndRepeatsBitForBit) {
    const std::shared_ptr<const StrandSet> strands = curlyStrands(100000, 16);
    const gpu::StagePlan plan = threeStagePlan(strands);

    // The CPU engine gives the reference. Both engines get the same strands and the same plan
    // object, so a difference can only come from how they run it.
    auto cpu = gpu::makeCpuLookEngine();
    cpu->uploadStrands(strands, nullptr);
    cpu->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> expect = cpu->readPoints();
    const std::vector<float> expectWidths = cpu->readWidths();
    ASSERT_EQ(expect.size(), strands->pointCount());

    auto gl = gpu::makeGLLookEngine();
    std::string why;
    gl->uploadStrands(strands, nullptr);
    gl->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> got = gl->readPoints();
    const std::vector<float> gotWidths = gl->readWidths();
    ASSERT_EQ(got.size(), expect.size());
    ASSERT_EQ(gotWidths.size(), expectWidths.size());
    ASSERT_EQ(expectWidths.size(), strands->pointCount());
    // Asked after the run, when the programs the plan needs must be there; the reason is printed
    // if they are not.
    EXPECT_TRUE(gpu::kernelProgramsReady(plan, &why)) << why;

    double worst = 0.0;
    std::size_t moved = 0;
    // The worst gap is taken per coordinate, not as a distance. A point counts as moved when the
    // CPU result differs from the uploaded position, and more than half must move, so that two
    // engines doing nothing can't pass.
    for (std::size_t p = 0; p < got.size(); ++p) {
        const double d[3] = {gapOf(got[p].x, expect[p].x), gapOf(got[p].y, expect[p].y), gapOf(got[p].z, expect[p].z)};
        for (double v : d) worst = std::max(worst, std::fabs(v));
        if (expect[p] != strands->positions()[p]) ++moved;
    }
    EXPECT_LT(worst, 2e-5) << "points of strands about 1.6 long";
    EXPECT_GT(moved, got.size() / 2);
    // The bound is 1e-6 for widths up to 1 and relative above that; the widths here are near 0.05,
    // so it acts as an absolute one.
    for (std::size_t p = 0; p < gotWidths.size(); ++p)
        ASSERT_NEAR(gotWidths[p], expectWidths[p], 1e-6f * std::max(1.0f, std::fabs(expectWidths[p]))) << p;

    // The same engine runs the plan again without a new upload, so anything left over from the
    // first run would show. The bytes are compared, which is stricter than comparing floats: 0 and
    // -0 would differ.
    gl->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> again = gl->readPoints();
    ASSERT_EQ(again.size(), got.size());
    EXPECT_EQ(std::memcmp(again.data(), got.data(), got.size() * sizeof(Vec3f)), 0);
    gl->resetRun();
}

TEST_F(GlPlanTest, APlanNeedingAKernelWithoutAnOpenGLFormIsRefused) {
    // Every kernel has a form now: a context of its own without Flow's text.
    setKernelTextSource([](int index) -> const char* { return index == gpu::kFlow ? nullptr : embeddedKernelText(index); });
    {
        // The inner scope sets the lifetimes: the engine is declared after the context, so it is
        // destroyed first, while its context still exists, and both are gone before the text
        // source is reset below.
        HeadlessGlContext own;
        ASSERT_TRUE(own.makeCurrent());
        const std::shared_ptr<const StrandSet> strands = curlyStrands(10, 4);
        ParamSet flow;
        const gpu::StagePlan plan =
            gpu::planStage(gpu::StageKind::Flow, gpu::StageParamReader(flow), strands, nullptr, {});
        auto gl = gpu::makeGLLookEngine();
        std::string why;
        // The upload stands outside the try block, since the refusal has to come from running the
        // plan and not from handing over the strands.
        gl->uploadStrands(strands, nullptr);
        try {
            gl->runPlan(plan, false, gpu::LookOutputs{});
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "GPU preview: FlowCS has no OpenGL form yet");
        }
        // The query must refuse for the same reason as the run, word for word, so a caller can ask
        // beforehand and show the same message.
        EXPECT_FALSE(gpu::kernelProgramsReady(plan, &why));
        EXPECT_EQ(why, "GPU preview: FlowCS has no OpenGL form yet");
        gl->resetRun();
    }
    // The replaced text source and the current context outlive this test unless they are put back;
    // later tests would otherwise run without Flow's text or on a context that no longer exists.
    setKernelTextSource(nullptr);
    sharedContext().makeCurrent();
}

}  // namespace
}  // namespace quorvane::gl::test
