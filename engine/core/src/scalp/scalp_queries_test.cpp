/*
 * Checks closest-point and ray queries on ScalpMesh, the shape of its tree and the packed GPU
 * words. The main theme is that a pose whose tree was refitted must give the same answer as a mesh
 * built from scratch on the same points. Those tests query the rest mesh first so that a tree
 * exists, derive a pose with `withPoints`, and compare faces, positions and ray parameters
 * exactly. The others use tiny meshes whose answers can be worked out by hand.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

using scalp_testing::TestRandom;

TEST(ScalpQueries, PackForGpuLayout) {
    const ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const auto words = mesh.packForGpu();
    ASSERT_NE(words, nullptr);
    // Seven header words, 2 for the node, 6 for its box, 1 for the triangle order, 9 for points, 9
    // for normals and 3 for corner indices make 37. The header holds the node count and then the
    // start of each block.
    ASSERT_EQ(words->size(), 37u);
    const std::vector<uint32_t> header(words->begin(), words->begin() + 7);
    EXPECT_EQ(header, (std::vector<uint32_t>{1, 7, 9, 15, 16, 25, 34}));
    EXPECT_EQ((*words)[7], 0u);   // leaf: first 0
    EXPECT_EQ((*words)[8], 1u);   // count 1
    EXPECT_EQ((*words)[15], 0u);  // triangle order
    EXPECT_EQ((*words)[36], 2u);  // last corner index
}

TEST(ScalpQueries, ClosestPointMatchesBruteForce) {
    const ScalpMesh mesh = scalp_testing::bumpyGrid(24);
    TestRandom random(7);
    for (int i = 0; i < 500; ++i) {
        // The range reaches past the grid's [-1, 1] extent, so borders and corners are nearest for
        // some queries too.
        const Vec3f p(random.uniform(-1.5f, 1.5f), random.uniform(-1.5f, 1.5f), random.uniform(-1.0f, 1.0f));
        float distance = -1.0f;
        const SurfacePoint tree = mesh.closestPoint(p, std::numeric_limits<float>::infinity(), &distance);
        const SurfacePoint brute = mesh.closestPointBruteForce(p);
        ASSERT_GE(tree.root.face, 0);
        // At ties (to float precision) the triangle may differ; the distance may not.
        const float bruteDistance = (p - brute.position).length();
        EXPECT_NEAR((p - tree.position).length(), bruteDistance, 1e-6f);
        EXPECT_NEAR(distance, bruteDistance, 1e-6f);
        // On the same triangle the two searches must agree to the bit, not just within the
        // tolerance.
        if (tree.root.face == brute.root.face) {
            EXPECT_EQ(tree.position, brute.position);
        }
        EXPECT_EQ(tree.position, mesh.positionAt(tree.root));
    }
}

TEST(ScalpQueries, RefittedTreesAnswerLikeFreshOnes) {
    const ScalpMesh rest = scalp_testing::bumpyGrid(16);
    rest.closestPoint({0, 0, 0});  // builds the tree every pose will refit
    ScalpMesh pose = rest;
    TestRandom random(11);
    for (int frame = 1; frame <= 100; ++frame) {
        std::vector<Vec3f> points = rest.points;
        const float phase = 0.1f * static_cast<float>(frame);
        for (Vec3f& p : points) {
            p = rotateAxisAngle(p, Vec3f(0, 0, 1), phase) + Vec3f(0.0f, 0.0f, 0.2f * std::sin(phase + 3.0f * p.x));
        }
        // Each pose derives from the previous one, but its points are computed from the rest mesh,
        // so the refits are chained for 100 frames without rounding errors building up in the
        // points.
        pose = pose.withPoints(points);
        const ScalpMesh fresh(points, rest.triangles);
        ASSERT_TRUE(pose.bvhIsRefitted());
        for (int i = 0; i < 20; ++i) {
            const Vec3f p(random.uniform(-1.5f, 1.5f), random.uniform(-1.5f, 1.5f), random.uniform(-1.0f, 1.0f));
            const SurfacePoint a = pose.closestPoint(p);
            const SurfacePoint b = fresh.closestPoint(p);
            ASSERT_EQ(a.root.face, b.root.face) << "frame " << frame;
            EXPECT_EQ(a.position, b.position);
            const Vec3f down(0, 0, -1);
            // The surface stays within 0.5 of z = 0, so a start at z = 2 is above it. Some rays
            // can still pass outside the rotated grid, and then both meshes must miss.
            const Vec3f from(p.x * 0.5f, p.y * 0.5f, 2.0f);
            SurfacePoint ha, hb;
            // A miss leaves the outputs untouched, so equal starting values keep the comparisons
            // below valid in that case.
            float ta = 0, tb = 0;
            ASSERT_EQ(pose.intersectRay(from, down, &ha, &ta), fresh.intersectRay(from, down, &hb, &tb));
            EXPECT_EQ(ha.root.face, hb.root.face);
            EXPECT_EQ(ta, tb);
        }
    }
}

TEST(ScalpQueries, DistanceLimits) {
    const ScalpMesh mesh = scalp_testing::quadMesh();
    float distance = -1.0f;
    // The comparison is strict: a point on the surface is not within 0.
    EXPECT_EQ(mesh.closestPoint({0.5f, 0.5f, 0.0f}, 0.0f, &distance).root.face, -1);
    // When nothing is found the distance still gets written, here as the limit of 0.
    EXPECT_EQ(distance, 0.0f);

    const SurfacePoint far = mesh.closestPoint({0.5f, 0.5f, 3.0f}, 2.0f, &distance);
    EXPECT_EQ(far.root.face, -1);
    EXPECT_EQ(far.position, Vec3f());
    EXPECT_GE(distance, 2.0f);

    // The shared diagonal is x = y. This point has y > x, so it lies over triangle 1, one unit up
    // and within the limit of 2.
    const SurfacePoint near = mesh.closestPoint({0.25f, 0.5f, 1.0f}, 2.0f, &distance);
    EXPECT_EQ(near.root.face, 1);
    EXPECT_EQ(near.normal, Vec3f(0, 0, 1));
    EXPECT_FLOAT_EQ(distance, 1.0f);
}

TEST(ScalpQueries, TiesResolveTheSameOnRefittedTrees) {
    // A point above the shared diagonal is exactly as far from both triangles.
    const ScalpMesh mesh = scalp_testing::bumpyGrid(6);
    mesh.closestPoint({0, 0, 0});
    // The points are unchanged, so a different face below could come only from how the tree is
    // searched, not from the geometry.
    const ScalpMesh pose = mesh.withPoints(mesh.points);
    ASSERT_TRUE(pose.bvhIsRefitted());
    const ScalpMesh fresh(mesh.points, mesh.triangles);
    // The grid stores each quad as (a, b, c) and (a, c, d), so corners 0 and 2 of an even triangle
    // are the ends of the shared diagonal.
    for (size_t t = 0; t < mesh.triangles.size(); t += 2) {
        const Vec3f a = mesh.points[mesh.triangles[t][0]];
        const Vec3f c = mesh.points[mesh.triangles[t][2]];
        const Vec3f onDiagonal = (a + c) * 0.5f + Vec3f(0, 0, 0.5f);
        EXPECT_EQ(pose.closestPoint(onDiagonal).root.face, fresh.closestPoint(onDiagonal).root.face);
        SurfacePoint ha, hb;
        pose.intersectRay(onDiagonal, Vec3f(0, 0, -1), &ha);
        fresh.intersectRay(onDiagonal, Vec3f(0, 0, -1), &hb);
        EXPECT_EQ(ha.root.face, hb.root.face);
    }
}

TEST(ScalpQueries, Rays) {
    const ScalpMesh mesh = scalp_testing::quadMesh();
    SurfacePoint hit;
    float t = -1.0f;
    EXPECT_FALSE(mesh.intersectRay({0.5f, 0.5f, 1.0f}, {0, 0, 0}, &hit, &t));

    // Here x > y, so the ray meets triangle 0. It starts 2 above the surface and the direction has
    // length 2, which gives t = 1.
    ASSERT_TRUE(mesh.intersectRay({0.75f, 0.25f, 2.0f}, {0, 0, -2}, &hit, &t));
    EXPECT_EQ(hit.root.face, 0);
    EXPECT_FLOAT_EQ(t, 1.0f);  // in units of the direction's length
    EXPECT_EQ(hit.position, Vec3f(0.75f, 0.25f, 0.0f));
    EXPECT_EQ(hit.normal, Vec3f(0, 0, 1));

    ASSERT_TRUE(mesh.intersectRay({0.75f, 0.25f, 0.0f}, {0, 0, 1}, &hit, &t));
    EXPECT_EQ(t, 0.0f);  // starting on the surface

    EXPECT_FALSE(mesh.intersectRay({-1.0f, 0.5f, 0.0f}, {1, 0, 0}));  // in the plane
    EXPECT_FALSE(mesh.intersectRay({0.5f, 0.5f, 1.0f}, {0, 0, 1}));   // pointing away
    EXPECT_FALSE(mesh.intersectRay({3.0f, 0.5f, 1.0f}, {0, 0, -1}));  // beside it
}

TEST(ScalpQueries, CoincidentPointsMakeOneLeaf) {
    // With every corner in one place no split can separate the triangles, so all ten stay in the
    // root, beyond the four that TreeShape allows per leaf on a normal grid.
    std::vector<Vec3f> points(12, Vec3f(1, 2, 3));
    std::vector<ScalpMesh::Triangle> triangles;
    for (int32_t i = 0; i < 10; ++i) triangles.push_back({i, i + 1, i + 2});
    const ScalpMesh mesh(points, triangles);
    EXPECT_EQ(mesh.bvh().tree->nodes.size(), 1u);
    EXPECT_EQ(mesh.bvh().tree->nodes[0].count, 10u);
    const SurfacePoint p = mesh.closestPoint({0, 0, 0});
    // All ten triangles are equally near, and the lowest index is reported.
    EXPECT_EQ(p.root.face, 0);
    EXPECT_EQ(p.position, Vec3f(1, 2, 3));
    // The ray passes exactly through the point, but triangles without area count as parallel to it
    // and are missed.
    EXPECT_FALSE(mesh.intersectRay({1, 2, 0}, {0, 0, 1}));
}

TEST(ScalpQueries, TreeShape) {
    const ScalpMesh mesh = scalp_testing::bumpyGrid(10);
    const ScalpMesh::FittedBvh& fitted = mesh.bvh();
    EXPECT_FALSE(fitted.refitted);
    const auto& nodes = fitted.tree->nodes;
    std::vector<int> seen(mesh.triangles.size(), 0);
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (nodes[k].count == 0) {
            // A count of 0 marks an inner node, whose `first` is a node index. Because children
            // come later, a pass from the last node to the first meets them before their parent.
            EXPECT_GT(nodes[k].first, k);  // children after their parent
            continue;
        }
        EXPECT_LE(nodes[k].count, 4u);
        for (uint32_t i = nodes[k].first; i < nodes[k].first + nodes[k].count; ++i) {
            ++seen[fitted.tree->triangleOrder[i]];
            if (i > nodes[k].first) {
                // Ascending order inside a leaf, together with a strict comparison in the ray
                // search, makes the lower triangle win a tie there.
                EXPECT_LT(fitted.tree->triangleOrder[i - 1], fitted.tree->triangleOrder[i]);
            }
        }
    }
    // Every triangle sits in exactly one leaf: none is lost and none is tested twice.
    for (int s : seen) EXPECT_EQ(s, 1);
    // The grid spans [-1, 1] and its heights stay within 0.3, so the largest coordinate is 1.
    EXPECT_FLOAT_EQ(fitted.maxAbsCoordinate, 1.0f);
}

TEST(ScalpQueries, ConcurrentFirstQueriesShareOneTree) {
    const ScalpMesh rest = scalp_testing::bumpyGrid(20);
    rest.closestPoint({0, 0, 0});
    std::vector<Vec3f> points = rest.points;
    for (Vec3f& p : points) p = p * 1.5f;
    const ScalpMesh pose = rest.withPoints(points);  // refitted, fresh tree not built yet
    const ScalpMesh fresh(points, rest.triangles);
    const size_t n = 4000;
    std::vector<int32_t> got(n), want(n);
    // The query point depends on `i` alone, so the serial loop below asks exactly the same
    // questions whatever order the threads ran in.
    auto at = [](size_t i) {
        const float a = static_cast<float>(i) * 0.618034f;
        return Vec3f(1.4f * std::sin(a * 3.1f), 1.4f * std::cos(a * 1.7f), 0.3f * std::sin(a));
    };
    // Each call writes just its own element of `got`, so the results need no lock. Close cases may
    // ask for the fresh tree from several threads at once.
    parallelRange(
        0, n, [&](size_t i) { got[i] = pose.closestPoint(at(i)).root.face; }, 16);
    for (size_t i = 0; i < n; ++i) want[i] = fresh.closestPoint(at(i)).root.face;
    EXPECT_EQ(got, want);
}

TEST(ScalpQueries, MeshWithoutATreeAnswersNothing) {
    ScalpMesh filled;  // filled field by field: no tree was made for it
    filled.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    filled.triangles = {{0, 1, 2}};
    float distance = 0.0f;
    // The point is 1 away and within the limit of 5, yet nothing is found, and the distance
    // becomes infinity rather than the limit.
    EXPECT_EQ(filled.closestPoint({0, 0, 1}, 5.0f, &distance).root.face, -1);
    EXPECT_TRUE(std::isinf(distance));
    // The ray would cross the triangle at (0.2, 0.2), so the miss comes from the absent tree
    // alone.
    EXPECT_FALSE(filled.intersectRay({0.2f, 0.2f, 1}, {0, 0, -1}));
    EXPECT_EQ(filled.packForGpu(), nullptr);
}

}  // namespace
}  // namespace quorvane
