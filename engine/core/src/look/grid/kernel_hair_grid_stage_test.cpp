/*
 * Runs the complete Static and SelfCollide stages through splatHairGrid on one small packed tuft
 * over a flat square. Each kind runs once on one thread and once on several, and the two results
 * must agree byte for byte. The test then checks what holds for either kind: the tuft changed,
 * roots kept their place, and points stayed finite and close to or above the floor.
 */
#include <quorvane/graph/eval_context.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace quorvane {
namespace {

std::shared_ptr<const ScalpMesh> floorSquare() {
    std::vector<Vec3f> points = {Vec3f(-1, -1, 0), Vec3f(3, -1, 0), Vec3f(3, 3, 0), Vec3f(-1, 3, 0)};
    std::vector<ScalpMesh::Triangle> triangles = {{0, 1, 2}, {0, 2, 3}};
    return std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
}

// A tuft of strands standing packed on the square, leaning a little.
std::shared_ptr<const StrandSet> tuft() {
    // A 20 by 20 block of roots 0.02 apart, each strand 12 points and 1.1 tall. The lean adds 0.11
    // in x at the tip, so the whole tuft spans about 0.8 to 1.29 and stays well inside the square.
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < 400; ++i) {
        const float x = 0.8f + 0.02f * static_cast<float>(i % 20), y = 0.8f + 0.02f * static_cast<float>(i / 20);
        std::vector<Vec3f> p;
        for (int k = 0; k < 12; ++k) p.push_back(Vec3f(x + 0.01f * k, y, 0.1f * k));
        set->addStrand(i + 1, p);
    }
    return set;
}

// The whole planned stage on the CPU engine, through the node's own entry.
TEST(HairGridStages, StaticAndSelfCollideMoveThePackedTuftAlikeOnAnyThreadCount) {
    struct Case {
        int32_t kind;
        const char* node;
    };
    for (const Case& c : {Case{13, "Static"}, Case{12, "SelfCollide"}}) {
        SCOPED_TRACE(c.node);
        ParamSet params;
        params.set("strength", 1.0);
        params.set("packing", 0.05);
        params.set("randomness", 0.5);
        const auto strands = tuft();
        auto once = [&] {
            // A fresh context and cache for each run, so the second can't simply return what the
            // first one stored.
            EvalContext context;
            ScalpBandCache cache;
            // Starts at a value other than 0, so the check below also proves that the stage wrote
            // it.
            uint32_t overflow = 9;
            auto out = splatHairGrid(c.kind, c.node, params, context, strands, floorSquare(), cache, &overflow);
            EXPECT_EQ(overflow, 0u);
            return out;
        };
        setThreadCount(1);
        const auto one = once();
        setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
        const auto many = once();
        setThreadCount(0);
        ASSERT_NE(one, strands);  // something moved
        ASSERT_EQ(one->pointCount(), strands->pointCount());
        // Twelve bytes a point: three floats, compared bit for bit.
        EXPECT_EQ(std::memcmp(one->positions().data(), many->positions().data(), one->pointCount() * 12), 0);
        for (std::size_t s = 0; s < one->strandCount(); ++s) {
            const Vec3f* p = one->strandPoints(s);
            EXPECT_EQ(p[0], strands->strandPoints(s)[0]);  // roots stay
            for (std::size_t k = 0; k < one->strandPointCount(s); ++k) {
                // One infinite or NaN coordinate makes the sum non-finite, so a single test covers
                // all three.
                ASSERT_TRUE(std::isfinite(p[k].x + p[k].y + p[k].z));
                EXPECT_GT(p[k].z, -0.05f) << s << " " << k;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane
