// Collide (two field-table surfaces) and MeshCut (a closed mesh) stages,
// planned as the nodes plan them, on the OpenGL engine against the CPU
// engine over 100,000 strands.

#include "gl_test_support.h"

#include "collision/test_meshes.h"
#include "gl_cut_mesh_fixture.h"

#include <quorvane/collision/distance_field.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstring>

namespace quorvane::gl::test {
namespace {

// With 16 points a strand, this makes 1,600,000 points for each engine to compute and for
// expectAgree to compare.
constexpr std::size_t kStrands = 100000;

// Strands rising from just under the plane z = 0, leaning through the space
// of a ball resting above it.
std::shared_ptr<const StrandSet> brush() {
    auto set = std::make_shared<StrandSet>();
    // Smallest square grid that holds every strand: the root of 100,000 is about 316.2, so side is
    // 317 and the last row stays partly empty.
    const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(double(kStrands))));
    std::vector<Vec3f> p(16);
    for (std::size_t s = 0; s < kStrands; ++s) {
        // The remainder gives the column and the quotient the row, so strand 317 starts row 1 at
        // column 0. Roots start at -0.7 and stop just short of 0.7 on both axes.
        const float x = -0.7f + 1.4f * float(s % side) / float(side), y = -0.7f + 1.4f * float(s / side) / float(side);
        for (std::size_t i = 0; i < p.size(); ++i) {
            const float t = float(i) / 15.0f;
            // At t = 0 the point lies at z = -0.01, below the plane; at t = 1 it has risen to 0.39
            // and leaned 0.2 along x. The sine takes its phase from the strand index, so
            // neighbouring strands differ.
            p[i] = Vec3f(x + 0.2f * t, y + 0.02f * std::sin(5.0f * t + float(s)), -0.01f + 0.5f * t - 0.1f * t * t);
        }
        set->addStrand(s + 1, p);
    }
    return set;
}

double diagonalOf(const StrandSet& s) {
    // Both corners start from the first point, so the set must hold at least one.
    Vec3f lo = s.positions()[0], hi = lo;
    for (const Vec3f& p : s.positions()) {
        lo = componentMin(lo, p);
        hi = componentMax(hi, p);
    }
    const Vec3f d = hi - lo;
    return std::sqrt(double(dot(d, d)));
}

// Points agree within 1e-5 of the groom's diagonal; max and mean printed.
void expectAgree(const gpu::StagePlan& plan, const std::shared_ptr<const StrandSet>& strands, const char* what) {
    // The CPU engine's points are the reference; both engines get the same strands and the same
    // plan.
    auto cpu = gpu::makeCpuLookEngine();
    cpu->uploadStrands(strands, nullptr, nullptr);
    cpu->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> expect = cpu->readPoints();
    auto gl = gpu::makeGLLookEngine();
    gl->uploadStrands(strands, nullptr, nullptr);
    gl->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> got = gl->readPoints();
    gl->resetRun();
    ASSERT_EQ(got.size(), expect.size());
    // The brush's diagonal is about 2.18, which puts the bound near 2.2e-5 scene units.
    const double bound = 1e-5 * diagonalOf(*strands);
    double worst = 0.0, sum = 0.0;
    std::size_t off = 0, moved = 0;
    for (std::size_t p = 0; p < got.size(); ++p) {
        const double e = distanceOf(got[p], expect[p]);
        worst = std::max(worst, e);
        sum += e;
        off += e > bound;
        moved += expect[p] != strands->positions()[p];
    }
    // Two engines that both left the strands alone would agree perfectly, so more than a twentieth
    // of the points, 80,000 here, must differ from the input in the CPU's answer.
    EXPECT_GT(moved, got.size() / 20) << what << " moved too little to compare";
    EXPECT_EQ(off, 0u) << what << ": worst " << worst << " of bound " << bound;
    std::printf("%s: max %.3g, mean %.3g (bound %.3g)\n", what, worst, sum / got.size(), bound);
}

using GlSurfaceStageTest = GlTest;

TEST_F(GlSurfaceStageTest, CollideWithTwoFieldTableSurfacesAgrees) {
    const auto strands = brush();
    static const auto plane = quorvane::testing::plane(-1.5f, 1.5f, 12);
    static const auto ball = quorvane::testing::sphere(0.2f, 12, 16, Vec3f(0.1f, 0.0f, 0.3f));
    const MeshDistanceField planeField{plane, 1.0f / 64.0f, 0.125f, 4};
    const MeshDistanceField ballField{ball, 1.0f / 64.0f, 0.125f, 4};
    // The same grids and offset serve a hard and a soft pass; only the softness parameter changes
    // between them.
    for (const double softness : {0.0, 0.1}) {
        SCOPED_TRACE(softness);
        ParamSet params;
        params.set("method", std::string("field"));
        params.set("offset", 0.01);
        params.set("maxDepth", 0.05);
        params.set("iterations", 4);
        params.set("softness", softness);
        auto inputs = std::make_shared<gpu::CollideInputs>();
        inputs->grids = {planeField.kernelData(0.01f, 0.1f), ballField.kernelData(0.01f, 0.1f)};
        // The mask's bits follow the order of grids: 2 is binary 10, so planeField (bit 0) is
        // clear and ballField (bit 1) is set. Reordering grids means changing the mask too.
        inputs->surfaceMask = 2;  // the ball collides; the plane is the scalp
        gpu::StageInputs stageInputs;
        stageInputs.collide = inputs;
        const gpu::StagePlan plan = gpu::planStage(gpu::StageKind::Collide, gpu::StageParamReader(params, std::string()),
                                                   strands, nullptr, stageInputs);
        expectAgree(plan, strands, softness > 0.0 ? "Collide, soft" : "Collide");
    }
}

TEST_F(GlSurfaceStageTest, CollideHostSurfacesAreRefusedBeforeAnyDispatch) {
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {Vec3f(0, 0, -0.01f), Vec3f(0, 0, 0.5f)});
    const std::shared_ptr<const StrandSet> strands = set;
    static const auto plane = quorvane::testing::plane(-1.5f, 1.5f, 12);
    const MeshDistanceField planeField{plane, 1.0f / 64.0f, 0.125f, 4};
    ParamSet params;
    params.set("method", std::string("field"));
    params.set("offset", 0.01);
    auto inputs = std::make_shared<gpu::CollideInputs>();
    inputs->grids = {planeField.kernelData(0.01f, 0.1f)};
    // Bit 0 marks the only grid, planeField, as the host's. One strand of two points is enough,
    // since the plan has to be refused, not computed.
    inputs->hostMask = 1;  // the surface deforms: the host answers it
    gpu::StageInputs stageInputs;
    stageInputs.collide = inputs;
    const gpu::StagePlan plan = gpu::planStage(gpu::StageKind::Collide, gpu::StageParamReader(params, std::string()),
                                               strands, nullptr, stageInputs);
    auto gl = gpu::makeGLLookEngine();
    gl->uploadStrands(strands, nullptr, nullptr);
    // Returning normally records a failure, and the whole message is compared, so rewording the
    // engine's text breaks this test.
    try {
        gl->runPlan(plan, false, gpu::LookOutputs{});
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: Collide's deformed surfaces are the CPU engine's, with each strand's root");
    }
    gl->resetRun();
}

TEST_F(GlSurfaceStageTest, MeshCutAgainstAClosedMeshAgrees) {
    const auto strands = brush();
    for (const char* keep : {"inside", "outside"}) {
        SCOPED_TRACE(keep);
        ParamSet params;
        params.set("offset", 0.02);
        params.set("keep", std::string(keep));
        auto inputs = std::make_shared<gpu::MeshCutInputs>();
        // Strands rooted well inside the box start within it at z = -0.01 and rise through its
        // top, z = 0.25, at about t = 0.59, while those rooted near x = -0.7 start outside. Both
        // values of keep therefore have something to cut.
        inputs->meshData = std::make_shared<std::vector<uint32_t>>(boxMesh({-0.5f, -0.6f, -0.3f}, {0.4f, 0.5f, 0.25f}).words());
        gpu::StageInputs stageInputs;
        stageInputs.meshCut = inputs;
        const gpu::StagePlan plan = gpu::planStage(gpu::StageKind::MeshCut, gpu::StageParamReader(params, std::string()),
                                                   strands, nullptr, stageInputs);
        expectAgree(plan, strands, (std::string("MeshCut, keep ") + keep).c_str());
    }
}

}  // namespace
}  // namespace quorvane::gl::test
