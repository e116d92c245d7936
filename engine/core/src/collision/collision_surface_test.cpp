/*
 * Checks the ways of pushing a point out of a scalp surface against one another: the direct mesh
 * query, a distance field, and a query through the rest pose. The direct query is pinned first on
 * a unit square, where heights and pushes can be worked out by hand. The later tests build
 * surfaces with makeCollisionSurface, check which helper was attached, and then use the direct
 * query as the reference for the others.
 */
#include <quorvane/collision/collision_surface.h>

#include <quorvane/collision/distance_field.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace quorvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

const ScalpMesh& unitSquare() {
    // Two triangles from (0, 0, 0) to (1, 1, 0), normals +z.
    static const ScalpMesh mesh = testing::planeMesh(0.0f, 1.0f, 1);
    return mesh;
}

// The zone is open at both ends: with offset 1 and maxDepth 1 a height must lie strictly between
// -1 and 1 to be moved. Height -0.5 needs a push of 1.5 to reach the offset plane. The coordinates
// are exact in binary, so the results can be compared with EXPECT_EQ.
TEST(PushOutOfMesh, UnitSquareZone) {
    struct Case {
        Vec3f point;
        bool moved;
        Vec3f to;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f}, true, {0.5f, 0.5f, 1.0f}},
        {{0.5f, 0.5f, 1.0f}, false, {}},   // h = offset is outside the zone
        {{0.5f, 0.5f, -1.0f}, false, {}},  // h = -maxDepth too
        {{0.5f, 0.5f, -0.5f}, true, {0.5f, 0.5f, 1.0f}},
    };
    for (const Case& c : cases) {
        // A recognisable starting value shows that a refused call leaves push untouched.
        Vec3f push(7, 7, 7);
        EXPECT_EQ(pushOutOfMesh(unitSquare(), c.point, 1.0f, 1.0f, 5.0f, push, nullptr), c.moved);
        if (c.moved) {
            EXPECT_EQ(c.point + push, c.to);
        } else {
            EXPECT_EQ(push, Vec3f(7, 7, 7));
        }
    }
}

TEST(PushOutOfMesh, LateralLimitRefusesPointsOffTheBorder) {
    // The nearest surface point is (1, 0.5, 0) on the border, 2 to the side and 0.2 below, so the
    // distance is sqrt(4 + 0.04). The push still follows the face normal: 0.8 in z and nothing
    // sideways.
    const Vec3f p(3.0f, 0.5f, 0.2f);
    Vec3f push;
    ASSERT_TRUE(pushOutOfMesh(unitSquare(), p, 1.0f, 1.0f, 5.0f, push, nullptr));
    EXPECT_NEAR(push.x, 0.0f, 1e-6f);
    EXPECT_NEAR(push.y, 0.0f, 1e-6f);
    EXPECT_NEAR(push.z, 0.8f, 1e-6f);
    CollisionInfo info;
    EXPECT_TRUE(pushOutOfMesh(unitSquare(), p, 1.0f, 1.0f, 5.0f, push, &info));
    // The sideways gap of 2 now exceeds the limit, so the same point is refused, yet height and
    // distance are still reported.
    info.lateralLimit = 1.0f;
    EXPECT_FALSE(pushOutOfMesh(unitSquare(), p, 1.0f, 1.0f, 5.0f, push, &info));
    EXPECT_NEAR(info.height, 0.2f, 1e-6f);
    EXPECT_NEAR(info.distance, std::sqrt(4.04f), 1e-5f);
}

TEST(PushOutOfMesh, NothingWithinReach) {
    Vec3f push(1, 2, 3);
    CollisionInfo info;
    // The square is 3 away and the reach is 2. A miss reports the reach itself as the distance and
    // minus infinity as the height.
    EXPECT_FALSE(pushOutOfMesh(unitSquare(), Vec3f(0.5f, 0.5f, 3.0f), 1.0f, 1.0f, 2.0f, push, &info));
    EXPECT_EQ(info.height, -kInf);
    EXPECT_EQ(info.distance, 2.0f);
    EXPECT_EQ(push, Vec3f(1, 2, 3));
}

TEST(MakeCollisionSurface, PicksTheWayEachMeshIsAnswered) {
    DistanceFieldSettings s;
    s.cellSize = 1.0f / 32.0f;
    const CollisionSurface none = makeCollisionSurface(nullptr, 0.02f, 0.1f, 0.1f, s);
    EXPECT_EQ(none.mesh, nullptr);
    auto noTriangles =
        std::make_shared<const ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}}, std::vector<ScalpMesh::Triangle>());
    EXPECT_EQ(makeCollisionSurface(noTriangles, 0.02f, 0.1f, 0.1f, s).mesh, nullptr);

    auto still = testing::plane(0.0f, 1.0f, 4);
    const CollisionSurface fielded = makeCollisionSurface(still, 0.02f, 0.1f, 0.1f, s);
    EXPECT_EQ(fielded.mesh, still);
    ASSERT_NE(fielded.field, nullptr);
    // The band is rounded up to a power of two: log2(0.1) is about -3.32, its ceiling is -3, and
    // 2^-3 is 0.125 exactly.
    EXPECT_EQ(fielded.field->band, 0.125f);
    EXPECT_EQ(fielded.restPose, nullptr);

    ScalpMesh moved = testing::planeMesh(23.0f, 24.0f, 4);
    std::vector<Vec3f> rest = moved.points;
    // Rest points that differ from the current points rule out a field, because meshDistanceField
    // returns null for such a mesh.
    for (Vec3f& p : rest) p.z -= 0.5f;
    moved.setRestPoints(rest);
    auto deformed = std::make_shared<const ScalpMesh>(moved);
    const CollisionSurface posed = makeCollisionSurface(deformed, 0.02f, 0.1f, 0.1f, s);
    EXPECT_EQ(posed.field, nullptr);
    EXPECT_NE(posed.restPose, nullptr);
    DistanceFieldSettings coarse;
    coarse.cellSize = 1.0f;
    const CollisionSurface thin = makeCollisionSurface(deformed, 0.5f, 2.0f, 1.0f, coarse);
    EXPECT_EQ(thin.field, nullptr);
    EXPECT_EQ(thin.restPose, nullptr);
    ASSERT_EQ(thin.mesh, deformed);
    // With neither, every query is the exact test.
    Vec3f p(23.5f, 23.5f, 0.3f);
    CollisionCursor cursor = thin.cursorAt(StrandRoot{0, 0.2f, 0.2f}, p);
    EXPECT_EQ(cursor.vertex, -1);
    ASSERT_TRUE(thin.pushOut(p, 0.5f, 2.0f, 1.0f, cursor, nullptr));
    EXPECT_NEAR(p.z, 0.5f, 1e-6f);
}

// Whichever way a surface answers, it agrees with the exact test away from
// the zone's edges.
TEST(CollisionSurface, FieldAndRestPoseAgreeWithTheExactTest) {
    DistanceFieldSettings s;
    s.cellSize = 1.0f / 64.0f;
    auto still = testing::sphere(0.5f, 24, 48, Vec3f(0.5f, 0.5f, 0.5f));
    std::vector<Vec3f> posedPoints;
    // The turn takes the sphere's centre from (0.5, 0.5, 0.5) to (2.5, 0.5, 0.5), the centre used
    // for k = 1 below.
    for (const Vec3f& p : still->points)
        posedPoints.push_back(Vec3f(-p.y, p.x, p.z) + Vec3f(3, 0, 0));  // a quarter turn about z
    ScalpMesh posed(posedPoints, still->triangles);
    posed.setRestPoints(still->points);
    auto deformed = std::make_shared<const ScalpMesh>(posed);
    const CollisionSurface surfaces[2] = {makeCollisionSurface(still, 0.02f, 0.06f, 0.1f, s),
                                          makeCollisionSurface(deformed, 0.02f, 0.06f, 0.1f, s)};
    ASSERT_NE(surfaces[0].field, nullptr);
    ASSERT_NE(surfaces[1].restPose, nullptr);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Around a radius of 0.5 this gives heights of roughly -0.08 to 0.04, which overshoots the
    // zone of -0.06 to 0.02 on both sides, so refusals are tested as well as pushes.
    std::uniform_real_distribution<float> shell(0.42f, 0.54f);
    for (int k = 0; k < 2; ++k) {
        const CollisionSurface& surface = surfaces[k];
        const Vec3f centre = k == 0 ? Vec3f(0.5f, 0.5f, 0.5f) : Vec3f(2.5f, 0.5f, 0.5f);
        int moved = 0;
        for (int i = 0; i < 2000; ++i) {
            const Vec3f p = centre + Vec3f(unit(rng), unit(rng), unit(rng)).normalized() * shell(rng);
            Vec3f exactPush;
            const bool exact = pushOutOfMesh(*surface.mesh, p, 0.02f, 0.06f, 0.1f, exactPush, nullptr);
            const SurfacePoint sp = surface.mesh->closestPointBruteForce(p);
            const float h = dot(p - sp.position, sp.normal);
            // Within 0.003 of either edge a small difference in height can flip the decision, so a
            // point at h = 0.0215 is skipped.
            if (std::fabs(h - 0.02f) < 0.003f || std::fabs(h + 0.06f) < 0.003f) continue;
            CollisionCursor cursor = surface.cursorAt(StrandRoot{-1, 0, 0}, p);
            Vec3f q = p;
            CollisionInfo info;
            info.decideOutside = true;
            const bool pushed = surface.pushOut(q, 0.02f, 0.06f, 0.1f, cursor, &info);
            ASSERT_EQ(pushed, exact) << k << " h " << h;
            if (pushed) {
                ++moved;
                // pushOut moves the point itself while pushOutOfMesh hands back a displacement,
                // hence the sum on one side.
                EXPECT_NEAR((q - (p + exactPush)).length(), 0.0f, 0.003f) << k;
            }
        }
        // Guards against a run in which nearly every point was refused or skipped and the
        // comparison above proved little.
        EXPECT_GT(moved, 300) << k;
    }
}

TEST(PushOutWithField, UsesTheFieldOrTheMesh) {
    auto mesh = testing::plane(0.0f, 1.0f, 4);
    const MeshDistanceField field(mesh, 1.0f / 64.0f, 0.125f, 4);
    // The null entry takes the direct mesh path, so both paths must meet the same expectations.
    for (const MeshDistanceField* f : {&field, static_cast<const MeshDistanceField*>(nullptr)}) {
        Vec3f p(0.4f, 0.6f, 0.01f);
        ASSERT_TRUE(pushOutWithField(*mesh, f, p, 0.03f, 0.2f, 0.1f, nullptr));
        EXPECT_NEAR(p.z, 0.03f, 1e-4f);
        // The surface is within the reach of 0.1, but height 0.05 is above the offset of 0.03, so
        // the point must come back bit for bit unchanged.
        Vec3f above(0.4f, 0.6f, 0.05f);
        EXPECT_FALSE(pushOutWithField(*mesh, f, above, 0.03f, 0.2f, 0.1f, nullptr));
        EXPECT_EQ(above.z, 0.05f);
    }
}

}  // namespace
}  // namespace quorvane
