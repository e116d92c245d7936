// The solver's batches against the lazily built collision indexes: a
// deformed scalp (rest-pose collision) and a collider that moves every frame
// give the same bits on 16 threads as on one. Run under ThreadSanitizer too.

#include "guide_solver.h"

#include "scalp/scalp_test_meshes.h"

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

// The flat grid as rest pose, its points bulged upward.
std::shared_ptr<const ScalpMesh> deformedScalp() {
    const ScalpMesh flat = scalp_testing::gridMesh(8, [](float, float) { return 0.0f; });
    std::vector<Vec3f> bulged = flat.points;
    for (Vec3f& p : bulged) p.z += 0.3f * std::cos(p.x) * std::cos(p.y);
    auto mesh = std::make_shared<ScalpMesh>(flat.withPoints(bulged));
    mesh->setRestPoints(flat.points);
    return mesh;
}

// A square lid over the hair, lowered frame by frame.
std::shared_ptr<const ScalpMesh> lid(int frame) {
    const float z = 1.6f - 0.15f * static_cast<float>(frame);
    return std::make_shared<ScalpMesh>(
        std::vector<Vec3f>{Vec3f(-2, -2, z), Vec3f(2, -2, z), Vec3f(2, 2, z), Vec3f(-2, 2, z)},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
}

// Guides rooted over the scalp, leaning so that the lid meets them.
std::shared_ptr<const GuideSet> rootedGuides(const ScalpMesh& scalp) {
    auto set = std::make_shared<GuideSet>();
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 12; ++k) {
            const Vec3f base(-0.9f + 0.15f * static_cast<float>(i), -0.9f + 0.15f * static_cast<float>(k), 0.0f);
            const SurfacePoint at = scalp.closestPoint(base);
            std::vector<Vec3f> points;
            for (int j = 0; j < 7 + (i % 3); ++j)
                points.push_back(at.position +
                                 Vec3f(0.04f * static_cast<float>(j), 0.0f, 0.2f * static_cast<float>(j)));
            Guide& guide = set->addGuide(static_cast<uint64_t>(1 + 12 * i + k), points);
            guide.root = at.root;
        }
    return set;
}

struct Simulated {
    std::vector<Vec3f> points;
};

void simulateWithLid(void* out) {
    const auto scalp = deformedScalp();
    SimSettings settings;
    settings.groomedUnderGravity = false;
    settings.windSpeed = 60.0f;
    settings.repulsion = 0.5f;
    settings.volume = 0.3f;
    SimInputs inputs;
    inputs.scalp = scalp;
    inputs.guides = rootedGuides(*scalp);
    inputs.colliders = {lid(0)};
    GuideSolver solver;
    solver.start(settings, 24.0, 1, inputs);
    for (int frame = 1; frame <= 4; ++frame) {
        inputs.colliders = {lid(frame)};
        solver.step(inputs, 1, {});
    }
    static_cast<Simulated*>(out)->points = solver.positions();
}

TEST(GuideSolverThreads, ADeformedScalpAndAMovingColliderGiveTheSameBitsOnAnyThreadCount) {
    Simulated one, many;
    runWithThreads(1, &simulateWithLid, &one);
    runWithThreads(16, &simulateWithLid, &many);
    ASSERT_EQ(one.points.size(), many.points.size());
    ASSERT_FALSE(one.points.empty());
    EXPECT_EQ(std::memcmp(one.points.data(), many.points.data(), one.points.size() * sizeof(Vec3f)), 0);
    for (const Vec3f& p : one.points) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

}  // namespace
}  // namespace quorvane
