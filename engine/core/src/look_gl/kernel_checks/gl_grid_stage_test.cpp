// Static and SelfCollide stages over a hair grid, planned as the nodes plan
// them, on the OpenGL engine against the CPU engine.

#include "gl_test_support.h"

#include <quorvane/collision/hair_grid.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane::gl::test {
namespace {

std::shared_ptr<const ScalpMesh> floorSquare(float size) {
    std::vector<Vec3f> points = {Vec3f(-1, -1, 0), Vec3f(size, -1, 0), Vec3f(size, size, 0), Vec3f(-1, size, 0)};
    std::vector<ScalpMesh::Triangle> triangles = {{0, 1, 2}, {0, 2, 3}};
    return std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
}

// Strands standing packed on the square, leaning and waving a little.
std::shared_ptr<const StrandSet> tuft(std::size_t strands, std::size_t points, float spacing) {
    auto set = std::make_shared<StrandSet>();
    const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(double(strands))));
    std::vector<Vec3f> p(points);
    for (std::size_t i = 0; i < strands; ++i) {
        const float x = 0.8f + spacing * float(i % side), y = 0.8f + spacing * float(i / side);
        for (std::size_t k = 0; k < points; ++k) {
            const float t = 0.1f * float(k);
            p[k] = Vec3f(x + 0.1f * t + 0.01f * std::sin(3.0f * t + float(i)), y + 0.01f * std::cos(2.0f * t + i), t);
        }
        set->addStrand(i + 1, p);
    }
    return set;
}

struct GridStage {
    gpu::StagePlan plan;
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const ScalpMesh> scalp;
};

GridStage planGridStage(gpu::StageKind kind, const char* node, std::shared_ptr<const StrandSet> strands,
                        std::shared_ptr<const ScalpMesh> scalp, bool floorThroughHost = false) {
    ParamSet params;
    params.set("strength", 1.0);
    params.set("packing", 0.05);
    params.set("randomness", 0.5);
    auto layout = std::make_shared<HairGridLayout>();
    std::string message;
    EXPECT_TRUE(buildHairGridLayout(node, *strands, scalp, *layout, message, 1.0)) << message;
    auto inputs = std::make_shared<gpu::HairGridInputs>();
    if (scalp) inputs->scalpBand = buildScalpBand(*scalp, layout->cell, layout->bandMarginCells);
    if (layout->floorCollider.mesh)
        inputs->roots = std::shared_ptr<const std::vector<StrandRoot>>(strands, &strands->roots());
    if (floorThroughHost) {
        // A deformed scalp's floor: the collider, no field tables.
        layout->floorFieldData = nullptr;
        layout->floorCollider.mesh = scalp;
        inputs->roots = std::shared_ptr<const std::vector<StrandRoot>>(strands, &strands->roots());
    }
    inputs->layout = layout;
    gpu::StageInputs stageInputs;
    stageInputs.hairGrid = inputs;
    GridStage g;
    g.plan = gpu::planStage(kind, gpu::StageParamReader(params, std::string()), strands, scalp.get(), stageInputs);
    g.strands = std::move(strands);
    g.scalp = std::move(scalp);
    return g;
}

std::vector<Vec3f> runOn(gpu::LookEngine& engine, const GridStage& g) {
    engine.uploadStrands(g.strands, g.scalp.get(), nullptr);
    engine.runPlan(g.plan, false, gpu::LookOutputs{});
    return engine.readPoints();
}

double diagonalOf(const StrandSet& s) {
    Vec3f lo = s.positions()[0], hi = lo;
    for (const Vec3f& p : s.positions()) {
        lo = componentMin(lo, p);
        hi = componentMax(hi, p);
    }
    const Vec3f d = hi - lo;
    return std::sqrt(double(dot(d, d)));
}

// The stage on both engines: points farther apart than 1e-5 of the
// diagonal, the largest and mean gaps, points the CPU moved.
struct Agreement {
    double worst = 0.0, mean = 0.0, bound = 0.0;
    std::size_t points = 0, off = 0, moved = 0;
};
Agreement agreementOf(const GridStage& g) {
    auto cpu = gpu::makeCpuLookEngine();
    auto gl = gpu::makeGLLookEngine();
    const std::vector<Vec3f> expect = runOn(*cpu, g);
    const std::vector<Vec3f> got = runOn(*gl, g);
    Agreement a;
    EXPECT_EQ(got.size(), expect.size());
    if (got.size() != expect.size()) return a;
    a.points = got.size();
    a.bound = 1e-5 * diagonalOf(*g.strands);
    double sum = 0.0;
    for (std::size_t p = 0; p < got.size(); ++p) {
        const double e = distanceOf(got[p], expect[p]);
        a.worst = std::max(a.worst, e);
        sum += e;
        a.off += e > a.bound;
        a.moved += expect[p] != g.strands->positions()[p];
    }
    a.mean = got.empty() ? 0.0 : sum / double(got.size());
    gl->resetRun();
    return a;
}

using GlGridStageTest = GlTest;

TEST_F(GlGridStageTest, StaticAndSelfCollideStagesAgreeWithTheCpuEngine) {
    struct Case {
        gpu::StageKind kind;
        const char* node;
        std::size_t strands;
        bool scalp;
    };
    const Case cases[] = {{gpu::StageKind::Static, "Static", 100000, false},
                          {gpu::StageKind::SelfCollide, "SelfCollide", 100000, false},
                          {gpu::StageKind::Static, "Static", 400, true},
                          {gpu::StageKind::SelfCollide, "SelfCollide", 400, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + (c.scalp ? " on a scalp" : "") + ", " + std::to_string(c.strands));
        const float spacing = c.strands > 1000 ? (c.kind == gpu::StageKind::SelfCollide ? 0.0015f : 0.004f) : 0.02f;
        const GridStage g =
            planGridStage(c.kind, c.node, tuft(c.strands, 16, spacing), c.scalp ? floorSquare(3.0f) : nullptr);
        const Agreement a = agreementOf(g);
        EXPECT_GT(a.moved, a.points / 20) << "the stage moved too little to compare";
        EXPECT_EQ(a.off, 0u) << "worst " << a.worst << " of bound " << a.bound;
        RecordProperty(std::string(c.node) + (c.scalp ? "_scalp" : "") + "_max", std::to_string(a.worst));
        RecordProperty(std::string(c.node) + (c.scalp ? "_scalp" : "") + "_mean", std::to_string(a.mean));
        std::printf("%s%s, %zu strands: max %.3g, mean %.3g (bound %.3g)\n", c.node, c.scalp ? " on a scalp" : "",
                    c.strands, a.worst, a.mean, a.bound);
    }
}

// Strands as long as the planner gives these stages on the GPU (2,047
// points): within llvmpipe's loop budget. SelfCollide also over one to four
// strands, whose hair near a node lies on a line or nearly so: the sheet's
// axis there is ill-conditioned, and was the sums' rounding.
TEST_F(GlGridStageTest, StaticAndSelfCollideAgreeUpToThePlannersLimit) {
    struct Case {
        gpu::StageKind kind;
        const char* node;
        std::size_t strands, points;
    };
    std::vector<Case> cases = {{gpu::StageKind::Static, "Static", 4, 2047},
                               {gpu::StageKind::SelfCollide, "SelfCollide", 25, 2047}};
    for (std::size_t strands = 1; strands <= 4; ++strands)
        for (std::size_t points : {2, 16, 2047})
            cases.push_back({gpu::StageKind::SelfCollide, "SelfCollide", strands, points});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + ", " + std::to_string(c.strands) + " of " + std::to_string(c.points));
        const GridStage g = planGridStage(c.kind, c.node, tuft(c.strands, c.points, 0.02f), floorSquare(3.0f));
        const Agreement a = agreementOf(g);
        EXPECT_GT(a.moved, 0u) << "the stage moved nothing";
        EXPECT_EQ(a.off, 0u) << "worst " << a.worst << " of bound " << a.bound;
    }
}

TEST_F(GlGridStageTest, AFloorThroughTheHostIsRefusedBeforeAnyDispatch) {
    for (const auto& [kind, node] :
         {std::pair{gpu::StageKind::Static, "Static"}, std::pair{gpu::StageKind::SelfCollide, "SelfCollide"}}) {
        SCOPED_TRACE(node);
        const GridStage g = planGridStage(kind, node, tuft(100, 8, 0.02f), floorSquare(3.0f), true);
        auto gl = gpu::makeGLLookEngine();
        gl->uploadStrands(g.strands, g.scalp.get(), nullptr);
        try {
            gl->runPlan(g.plan, false, gpu::LookOutputs{});
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "GPU preview: the hair grid's floor over a deformed scalp is the CPU engine's");
        }
        gl->resetRun();
        // The CPU engine runs it, with one root per strand.
        auto cpu = gpu::makeCpuLookEngine();
        EXPECT_EQ(runOn(*cpu, g).size(), g.strands->pointCount());
        GridStage shortList = g;
        ASSERT_EQ(shortList.plan.inputs.size(), 1u);
        auto inputs = std::make_shared<gpu::HairGridInputs>(*shortList.plan.inputs[0].hairGrid);
        inputs->roots =
            std::make_shared<const std::vector<StrandRoot>>(g.strands->roots().begin(), g.strands->roots().end() - 1);
        shortList.plan.inputs[0].hairGrid = inputs;
        cpu->uploadStrands(shortList.strands, shortList.scalp.get(), nullptr);
        try {
            cpu->runPlan(shortList.plan, false, gpu::LookOutputs{});
            ADD_FAILURE() << "no refusal of a short root list";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "GPU preview: the hair grid's floor over a deformed scalp is the CPU engine's");
        }
        cpu->resetRun();
    }
}

}  // namespace
}  // namespace quorvane::gl::test
