#include "look_test_support.h"

#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/collision/hair_grid.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quorvane {
namespace {

std::shared_ptr<const ScalpMesh> square(float side) {
    std::vector<Vec3f> points = {Vec3f(0, 0, 0), Vec3f(side, 0, 0), Vec3f(side, side, 0), Vec3f(0, side, 0)};
    std::vector<ScalpMesh::Triangle> triangles = {{0, 1, 2}, {0, 2, 3}};
    return std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
}

std::shared_ptr<const StrandSet> standing(std::size_t n) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < n; ++i) {
        const float x = 0.5f + 0.1f * static_cast<float>(i % 10);
        const float y = 0.5f + 0.1f * static_cast<float>(i / 10);
        set->addStrand(i + 1, {Vec3f(x, y, 0.0f), Vec3f(x, y, 0.5f), Vec3f(x, y, 1.0f)});
    }
    return set;
}

// Stands in for the grid kernels: every dispatch is accepted, nothing moves.
void idleKernel(const gpu::KernelArgs&, const gpu::GroupRange&) {}

TEST(ScalpBand, RecordsFollowCellOrder) {
    const auto scalp = square(2.0f);
    const gpu::ScalpBand band = buildScalpBand(*scalp, 0.5, 1.5);
    ASSERT_NE(band, nullptr);
    const std::vector<uint32_t>& w = *band;
    const uint32_t records = w[6];
    EXPECT_GT(records, 0u);
    EXPECT_EQ(w[7], 0u);
    const uint64_t cells = static_cast<uint64_t>(w[3]) * w[4] * w[5];
    EXPECT_EQ(w.size(), 8 + cells + 4 * records);
    uint32_t next = 0;
    for (uint64_t c = 0; c < cells; ++c) {
        if (w[8 + c] == 0xffffffffu) continue;
        EXPECT_EQ(w[8 + c], next++);
    }
    EXPECT_EQ(next, records);
    EXPECT_EQ(buildScalpBand(*scalp, 0.0, 1.5), nullptr);
    EXPECT_EQ(buildScalpBand(*scalp, 1e-6, 1.5), nullptr);  // more cells than a band holds
    // Sides each under the cap whose product passes 2^64 by a few cells: it
    // wrapped to a band of 1.2 million cells marked far past its end.
    const auto wide = std::make_shared<ScalpMesh>(
        std::vector<Vec3f>{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(16776679, 16769303, 65566)},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    EXPECT_EQ(buildScalpBand(*wide, 1.0, 0.0), nullptr);

    ScalpBandCache cache;
    const gpu::ScalpBand first = cachedScalpBand(cache, scalp, 0.5, 1.5);
    EXPECT_EQ(cachedScalpBand(cache, scalp, 0.5, 1.5), first);
    EXPECT_NE(cachedScalpBand(cache, scalp, 0.25, 1.5), first);
}

TEST(SplatHairGrid, ARunMovingNothingReturnsItsInput) {
    gpu::test::KernelInstall kernels({{gpu::kGridClear, &idleKernel},
                                      {gpu::kGridBounds, &idleKernel},
                                      {gpu::kGridLay, &idleKernel},
                                      {gpu::kGridMark, &idleKernel},
                                      {gpu::kGridDilate, &idleKernel},
                                      {gpu::kGridCompact, &idleKernel},
                                      {gpu::kGridZero, &idleKernel},
                                      {gpu::kGridSplat, &idleKernel},
                                      {gpu::kStaticReach, &idleKernel},
                                      {gpu::kStaticMoments, &idleKernel},
                                      {gpu::kStaticNode, &idleKernel},
                                      {gpu::kGridUnknowns, &idleKernel},
                                      {gpu::kGridSor, &idleKernel},
                                      {gpu::kStaticField, &idleKernel},
                                      {gpu::kStaticPush, &idleKernel},
                                      {gpu::kGridWalk, &gpu::test::offsetKernel}});
    const auto strands = standing(20);
    ParamSet params;
    params.set("strength", 0.0);
    EvalContext context;
    ScalpBandCache cache;
    // The walk kernel stands in as offsetKernel: with strength 0 it leaves every point.
    uint32_t overflow = 7;
    EXPECT_EQ(splatHairGrid(13, "Static", params, context, strands, square(2.0f), cache, &overflow), strands);
    // A node type without a grid hands its input on.
    EXPECT_EQ(splatHairGrid(13, "Clump", params, context, strands, nullptr, cache), strands);
}

TEST(SplatHairGrid, AScalpTooLargeForTheCellIsRefused) {
    // A scalp of no area (its cell then follows the hair) lying across a
    // large box, and a strand folded back and forth: a long strand in a small
    // box. Neither the whole band nor the band over the strands fits.
    std::vector<Vec3f> points = {Vec3f(0, 0, 0), Vec3f(100, 100, 100), Vec3f(50, 50, 50)};
    auto scalp = std::make_shared<ScalpMesh>(std::move(points), std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    auto strands = std::make_shared<StrandSet>();
    std::vector<Vec3f> folded;
    for (int i = 0; i < 400; ++i) folded.push_back(Vec3f(static_cast<float>(i % 2), 0.5f, 0.5f));
    strands->addStrand(1, folded);
    ParamSet params;
    params.set("strength", 1.0);
    EvalContext context;
    ScalpBandCache cache;
    try {
        splatHairGrid(13, "Static", params, context, strands, scalp, cache);
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "Static: its scalp is too large for its grid's cell");
    }
    // A strand with a point far off: the curve sampling refuses at once (a
    // point 1e7 away once asked for 2.9 GB of samples, one 1e9 away threw
    // bad_alloc); nearer (1e5, 1e6) the grid is past what a look engine
    // holds, refused in the same words before the engine sees it.
    auto square =
        std::make_shared<ScalpMesh>(std::vector<Vec3f>{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)},
                                    std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    for (float distance : {1e5f, 1e6f, 1e7f, 1e9f}) {
        auto far = std::make_shared<StrandSet>();
        far->addStrand(1, {Vec3f(0.5f, 0.5f, 0), Vec3f(0.5f, 0.5f, 0.5f), Vec3f(distance, 0.5f, 1)});
        for (const char* node : {"Static", "SelfCollide"}) {
            try {
                splatHairGrid(13, node, params, context, far, square, cache);
                ADD_FAILURE() << node << " " << distance;
            } catch (const GraphError& e) {
                EXPECT_EQ(std::string(e.what()), std::string(node) + ": its strands reach too far for its grid's cell");
            } catch (const std::exception& e) {
                ADD_FAILURE() << node << " " << distance << ": " << e.what();
            }
        }
    }
}

// A point far off along all three axes: the brick product wrapped and the
// node failed with the library's words about a vector's size. The cell now
// grows until the bricks fit and the node evaluates; farther out the curve
// samples pass their cap and the node refuses in its own words.
TEST(SplatHairGrid, APointFarOffOnADiagonalGrowsTheCellOrIsTooFar) {
    auto square =
        std::make_shared<ScalpMesh>(std::vector<Vec3f>{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)},
                                    std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    ParamSet params;
    params.set("strength", 1.0);
    EvalContext context;
    const struct {
        float d;
        bool evaluates;
    } cases[] = {{1.6e6f, true}, {2.2e6f, false}};
    for (const auto& c : cases) {
        auto far = std::make_shared<StrandSet>();
        far->addStrand(1, {Vec3f(0.5f, 0.5f, 0), Vec3f(0.5f, 0.5f, 0.5f), Vec3f(c.d, c.d, c.d)});
        for (const char* node : {"Static", "SelfCollide"}) {
            ScalpBandCache cache;
            try {
                const auto moved = splatHairGrid(13, node, params, context, far, square, cache);
                EXPECT_TRUE(c.evaluates) << node << " " << c.d;
                ASSERT_NE(moved, nullptr);
                EXPECT_EQ(moved->pointCount(), 3u);
            } catch (const GraphError& e) {
                EXPECT_FALSE(c.evaluates) << node << " " << c.d << ": " << e.what();
                EXPECT_EQ(std::string(e.what()), std::string(node) + ": its strands reach too far for its grid's cell");
            } catch (const std::exception& e) {
                ADD_FAILURE() << node << " " << c.d << ": " << e.what();
            }
        }
    }
}

}  // namespace
}  // namespace quorvane
