/*
 * Holds InterpolateClearance's field push to its collider push, bit for bit, and checks when the
 * field may be walked at all. Two equal records are built around a sphere, each with its own
 * distance field, and short straight walks ask both the same questions. A walk carries its probes
 * and its FieldWalk from step to step, so remembered state is tested along with single answers.
 */
#include <quorvane/collision/collision_surface.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "collision/test_meshes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace quorvane {
namespace {

std::shared_ptr<InterpolateClearance> sphereClearance(float beside) {
    auto mesh = testing::sphere(0.5f, 24, 48, Vec3f(0.5f, 0.5f, 0.5f));
    auto c = std::make_shared<InterpolateClearance>();
    c->scalp = mesh;
    c->gridStep = beside;
    c->hostMode = true;
    // A field of its own, filled only by the asks made of it.
    auto surface = std::make_shared<CollisionSurface>();
    surface->mesh = mesh;
    surface->field = std::make_shared<const MeshDistanceField>(mesh, 1.0f / 64.0f, 0.125f, 4);
    c->collider = surface;
    return c;
}

// Walks of asks around a sphere, from inside the skin to outside the field's
// grid: the field push answers as the collider push to the bit (answer,
// probe and move), on a field of its own filled by its own asks.
TEST(InterpolateClearance, TheFieldPushAnswersAsTheColliderPush) {
    for (float beside : {0.0f, 0.03f}) {
        const auto asked = sphereClearance(beside);
        const auto walked = sphereClearance(beside);
        ASSERT_TRUE(walked->walksField());
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::uniform_real_distribution<float> shell(0.4f, 0.75f);
        int pushes = 0, undecided = 0;
        for (int strand = 0; strand < 400; ++strand) {
            // Starts lie 0.4 to 0.75 from the centre of a sphere of radius 0.5, so walks begin on
            // both sides of the skin.
            Vec3f p = Vec3f(0.5f, 0.5f, 0.5f) + Vec3f(unit(rng), unit(rng), unit(rng)).normalized() * shell(rng);
            const Vec3f step = Vec3f(unit(rng), unit(rng), unit(rng)) * 0.02f;
            FieldWalk walk;
            float probeA[2] = {-1.0f, 0.0f}, probeB[2] = {-1.0f, 0.0f};
            for (int k = 0; k < 24; ++k, p += step) {
                const float maxDepth = k % 5 == 0 ? 0.2f : 0.06f;  // 0.2: past the band, the mesh decides
                // Fresh at every step, while walk lives for the whole strand: the collider side
                // searches without a remembered place, so a stale walk would show as a difference.
                CollisionCursor cursor;
                // Preset to 9 so that a side which leaves its move unwritten differs from one that
                // writes it.
                Vec3f a(9.0f, 9.0f, 9.0f), b(9.0f, 9.0f, 9.0f);
                const uint32_t ra = asked->colliderPush(p, 0.02f, maxDepth, 0.1f, probeA, a, cursor);
                const uint32_t rb = walked->fieldPush(p, 0.02f, maxDepth, 0.1f, probeB, b, walk);
                ASSERT_EQ(ra, rb) << strand << " " << k;
                // Bits rather than values, because == would let 0 and -0 pass as equal.
                for (int j = 0; j < 2; ++j) ASSERT_EQ(floatBits(probeA[j]), floatBits(probeB[j])) << strand << " " << k;
                ASSERT_EQ(floatBits(a.x), floatBits(b.x));
                ASSERT_EQ(floatBits(a.y), floatBits(b.y));
                ASSERT_EQ(floatBits(a.z), floatBits(b.z));
                pushes += ra;
                Vec3f ignored;
                CollisionInfo info;
                // collide answers 2 where the field alone cannot decide.
                undecided += asked->collider->field->collide(p, 0.02f, maxDepth, 0.1f, ignored, &info) == 2;
            }
        }
        // Out of 9600 asks per round, enough must push and enough must be undecided for the
        // comparison to have covered both kinds of answer.
        EXPECT_GT(pushes, 500);
        EXPECT_GT(undecided, 200);
    }
}

TEST(InterpolateClearance, OnlyAColliderWithAFieldAndNoRestPoseWalksItsField) {
    auto c = sphereClearance(0.0f);
    EXPECT_TRUE(c->walksField());
    // A copy, so that dropping the field leaves the surface it came from as it was.
    auto bare = std::make_shared<CollisionSurface>(*c->collider);
    bare->field.reset();
    c->collider = bare;
    EXPECT_FALSE(c->walksField());
    c->collider.reset();
    EXPECT_FALSE(c->walksField());

    // Rest points 0.5 below the present ones make this a deformed mesh, for which
    // makeCollisionSurface sets restPose.
    ScalpMesh moved = testing::planeMesh(0.0f, 1.0f, 4);
    std::vector<Vec3f> rest = moved.points;
    for (Vec3f& v : rest) v.z -= 0.5f;
    moved.setRestPoints(rest);
    auto deformed = std::make_shared<const ScalpMesh>(moved);
    c->collider =
        std::make_shared<CollisionSurface>(makeCollisionSurface(deformed, 0.02f, 0.06f, 0.1f, {1.0f / 64.0f, 4}));
    ASSERT_TRUE(c->collider->restPose);
    EXPECT_FALSE(c->walksField());
}

}  // namespace
}  // namespace quorvane
