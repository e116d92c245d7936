/*
 * Checks surface fronts on two kinds of mesh: flat planes, where the answers must equal plain
 * straight distances, and a folded ear, where two close sheets are joined by a rim alone. The
 * first tests look at single fronts and the kinds of answer a query gets. The later ones cover
 * sources that get no front, and the reuse of fronts and occlusion counts between successive
 * SurfaceFronts. Queries are made by projecting a point onto the mesh with queryAt.
 */
#include <quorvane/growth/surface_fronts.h>

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/growth/surface_graph.h>

#include <gtest/gtest.h>

#include "../collision/test_meshes.h"

#include <cmath>
#include <limits>
#include <memory>

namespace quorvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// An ear: a bottom sheet in z = 0 (normals -z) and a top sheet in z = 0.1
// (normals +z) over [0, 1]^2, joined along x = 1 by a rim (normals +x).
ScalpMesh ear() {
    // Grid steps are 0.05 along the sheets and up the rim, so edges are of similar length
    // throughout.
    const int n = 20, rim = 2;
    // The outline in x and z, 43 points: 21 along the bottom, 2 up the rim and 20 back along the
    // top. It is not closed at x = 0, so a path between the sheets must go round x = 1.
    std::vector<Vec3f> path;
    for (int i = 0; i <= n; ++i) path.emplace_back(float(i) / float(n), 0.0f, 0.0f);
    for (int i = 1; i <= rim; ++i) path.emplace_back(1.0f, 0.0f, 0.1f * float(i) / float(rim));
    // Starts at n - 1 because the last rim point is already the top sheet's corner at x = 1.
    for (int i = n - 1; i >= 0; --i) path.emplace_back(float(i) / float(n), 0.0f, 0.1f);
    const int columns = int(path.size());
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    for (int j = 0; j <= n; ++j)
        for (const Vec3f& q : path) p.emplace_back(q.x, float(j) / float(n), q.z);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i + 1 < columns; ++i) {
            // Each cell is split along a-d. The winding a, c, d gives -z while the outline runs
            // towards +x, +x up the rim and +z on the way back.
            const int a = j * columns + i, b = a + 1, c = a + columns, d = c + 1;
            t.push_back({a, c, d});
            t.push_back({a, d, b});
        }
    return ScalpMesh(std::move(p), std::move(t));
}

// Leaves hasNormal alone, so the tests can see whether a query needed the normal.
FrontQuery queryAt(const ScalpMesh& mesh, const Vec3f& p) {
    const SurfacePoint sp = mesh.closestPointBruteForce(p);
    FrontQuery q;
    q.root = sp.root;
    q.position = sp.position;
    return q;
}

float squaredDistance(const Vec3f& a, const Vec3f& b) { return dot(a - b, a - b); }

TEST(SurfaceFront, FlatPatchKeepsStraightDistances) {
    const ScalpMesh mesh = testing::planeMesh(0.0f, 1.0f, 16);
    auto graph = std::make_shared<const SurfaceGraph>(mesh);
    const StrandRoot root = mesh.closestPointBruteForce(Vec3f(0.5f, 0.5f, 0.0f)).root;
    auto front = buildSurfaceFront(*graph, root, 0.4f);
    ASSERT_GT(front->nodes.size(), 100u);
    EXPECT_TRUE(front->occluded.empty());
    for (const FrontNode& node : front->nodes) {
        if (!std::isfinite(node.distance)) continue;
        EXPECT_EQ(node.anchor, 0u);
        // Exact equality is fair: every node hangs on the source anchor, whose distance is 0, so
        // the build computes this same length instead of a sum of edges.
        EXPECT_EQ(node.distance, (graph->vertexPosition(node.vertex) - front->position).length());
        // Compares addresses, so find must return the very node in the front.
        EXPECT_EQ(front->find(node.vertex), &node);
    }
    // A vertex number the mesh does not have: the probing must end at an empty slot.
    EXPECT_EQ(front->find(uint32_t(graph->vertexCount()) + 5), nullptr);

    SurfaceFronts fronts(graph, {root}, {0.4f}, nullptr);
    FrontQuery q = queryAt(mesh, Vec3f(0.62f, 0.41f, 0));
    // Past the clear radius so that the shortcut does not answer.
    EXPECT_EQ(fronts.distance(0, q, 0.5f).kind, FrontDistance::Straight);
    EXPECT_FALSE(q.hasNormal);  // answered before the normal was needed
    FrontQuery same;
    same.root = root;
    same.position = graph->positionAt(root);
    // The root's own triangle is answered straight, however large the squared distance passed in.
    EXPECT_EQ(fronts.distance(0, same, 100.0f).kind, FrontDistance::Straight);
}

TEST(SurfaceFront, AnEarListsTheFarSheetAndMeasuresRoundTheRim) {
    const ScalpMesh mesh = ear();
    auto graph = std::make_shared<const SurfaceGraph>(mesh);
    const Vec3f source(0.5f, 0.5f, 0.0f);
    const StrandRoot root = mesh.closestPointBruteForce(source).root;
    ASSERT_GE(root.face, 0);

    // 1.5 is longer than the way round the rim, about 1.1, so the front gets to the point opposite
    // the source.
    SurfaceFronts wide(graph, {root}, {1.5f}, nullptr);
    const SurfaceFront& front = *wide.fronts[0];
    const FrontQuery above = queryAt(mesh, Vec3f(0.5f, 0.5f, 0.1f));
    ASSERT_GE(above.root.face, 0);
    // The face opposite is just 0.1 away in a straight line, well within the radius, but is
    // reached only past a bend, so it must be listed.
    EXPECT_TRUE(std::binary_search(front.occluded.begin(), front.occluded.end(), uint32_t(above.root.face)));
    EXPECT_GT((*wide.occlusion)[size_t(above.root.face)], 0);
    EXPECT_GT(front.anchors.size(), 1u);

    FrontQuery q = above;
    const float straight = squaredDistance(q.position, front.position);
    const FrontDistance d = wide.distance(0, q, straight);
    ASSERT_EQ(d.kind, FrontDistance::AlongSurface);
    // The straight distance is 0.1, so anything up to 0.5 would mean the gap was jumped.
    EXPECT_GT(d.distance, std::sqrt(straight) * 5.0f);
    EXPECT_NEAR(d.distance, 1.1f, 0.1f);  // 0.5 out, 0.1 round the rim, 0.5 back
    EXPECT_TRUE(std::isfinite(d.twist));
    // The twist and the sight test need the normal, so this query must have filled it in.
    EXPECT_TRUE(q.hasNormal);
    EXPECT_NEAR(q.normal.z, 1.0f, 1e-5f);

    // Points on the near sheet stay straight.
    FrontQuery near = queryAt(mesh, Vec3f(0.7f, 0.4f, 0.0f));
    EXPECT_EQ(wide.distance(0, near, squaredDistance(near.position, front.position)).kind, FrontDistance::Straight);

    // A front too short to go round the rim leaves the far sheet unreached.
    SurfaceFronts narrow(graph, {root}, {0.3f}, nullptr);
    FrontQuery q2 = above;
    EXPECT_EQ(narrow.distance(0, q2, straight).kind, FrontDistance::Unreached);
    EXPECT_FALSE(narrow.fronts[0]->occluded.empty());
}

TEST(SurfaceFront, RadiusZeroStillSettlesTheSourceCorners) {
    const ScalpMesh mesh = testing::planeMesh(0.0f, 1.0f, 4);
    const SurfaceGraph graph(mesh);
    // Face 5, whose corners are looked up below at 3 * 5 + k.
    const StrandRoot root{5, 0.2f, 0.3f};
    auto front = buildSurfaceFront(graph, root, 0.0f);
    for (int k = 0; k < 3; ++k) {
        const FrontNode* node = front->find(graph.corners[3 * 5 + k]);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(std::isfinite(node->distance));
    }
    // Every corner lies within its longest edge of the source, so the
    // neighbours were touched; nothing farther was relaxed.
    for (const FrontNode& node : front->nodes) EXPECT_LE(node.distance, 1.0f) << node.vertex;
}

TEST(SurfaceFronts, SourcesWithoutAFrontAnswerNothing) {
    const ScalpMesh mesh = testing::planeMesh(0.0f, 1.0f, 4);
    auto graph = std::make_shared<const SurfaceGraph>(mesh);
    // In turn: no face, one past the last face, a negative radius and a NaN radius; the fifth
    // source is valid and must be unaffected by the others.
    const std::vector<StrandRoot> roots = {
        {-1, 0, 0}, {int32_t(graph->triangleCount()), 0, 0}, {3, 0.1f, 0.1f}, {3, 0.1f, 0.1f}, {3, 0.2f, 0.2f}};
    const std::vector<float> radii = {0.5f, 0.5f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
    SurfaceFronts fronts(graph, roots, radii, nullptr);
    for (size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(fronts.fronts[c], nullptr);
        // An infinite clear radius would pass the shortcut's distance test, so distanceAround has
        // to turn away a null front first, as the NoAnswer below confirms.
        EXPECT_EQ(fronts.clearRadiiSquared[c], kInf);
        FrontQuery q = queryAt(mesh, Vec3f(0.5f, 0.5f, 0));
        EXPECT_EQ(fronts.distance(c, q, 0.0f).kind, FrontDistance::NoAnswer);
    }
    ASSERT_NE(fronts.fronts[4], nullptr);
    EXPECT_FLOAT_EQ(fronts.clearRadiiSquared[4], (0.5f * 0.999f) * (0.5f * 0.999f));
    FrontQuery off;
    off.root.face = -1;
    EXPECT_EQ(fronts.distance(4, off, 0.0f).kind, FrontDistance::NoAnswer);
    // A query far away on triangles the front never touched.
    const ScalpMesh big = testing::planeMesh(0.0f, 1.0f, 40);
    auto bigGraph = std::make_shared<const SurfaceGraph>(big);
    SurfaceFronts small(bigGraph, {big.closestPointBruteForce(Vec3f(0.1f, 0.1f, 0)).root}, {0.1f}, nullptr);
    FrontQuery far = queryAt(big, Vec3f(0.9f, 0.9f, 0));
    // 1.28 is the squared distance between the two points, 0.8 * 0.8 twice.
    EXPECT_EQ(small.distance(0, far, 1.28f).kind, FrontDistance::Unreached);
}

TEST(SurfaceFronts, RebuildingReusesFrontsAndOcclusion) {
    const ScalpMesh mesh = ear();
    auto graph = std::make_shared<const SurfaceGraph>(mesh);
    const std::vector<StrandRoot> roots = {mesh.closestPointBruteForce(Vec3f(0.5f, 0.5f, 0)).root,
                                           mesh.closestPointBruteForce(Vec3f(0.3f, 0.6f, 0.1f)).root};
    // The counter is shared by the whole process, so the test compares differences from here. All
    // the steps use one graph and depend on their order, because each build also fills that
    // graph's cache.
    const uint64_t before = surfaceFrontBuilds();
    auto first = std::make_shared<const SurfaceFronts>(graph, roots, std::vector<float>{0.4f, 0.5f}, nullptr);
    EXPECT_EQ(first->built, 2u);
    EXPECT_EQ(surfaceFrontBuilds(), before + 2);

    auto second = std::make_shared<const SurfaceFronts>(graph, roots, std::vector<float>{0.4f, 0.5f}, first.get());
    EXPECT_EQ(second->built, 0u);
    // Pointer equality shows that the fronts are shared, not rebuilt with equal contents; the same
    // goes for the occlusion counts.
    EXPECT_EQ(second->fronts[0], first->fronts[0]);
    EXPECT_EQ(second->fronts[1], first->fronts[1]);
    EXPECT_EQ(second->occlusion, first->occlusion);

    // One radius changes: only that front is built, and the counts follow.
    auto third = std::make_shared<const SurfaceFronts>(graph, roots, std::vector<float>{0.4f, 0.7f}, second.get());
    EXPECT_EQ(third->built, 1u);
    EXPECT_EQ(third->fronts[0], first->fronts[0]);
    EXPECT_NE(third->fronts[1], first->fronts[1]);
    EXPECT_NE(third->occlusion, first->occlusion);
    const SurfaceFronts scratch(graph, roots, std::vector<float>{0.4f, 0.7f}, nullptr);
    // Compares the contents: the counts corrected from the previous object must equal those summed
    // from nothing.
    EXPECT_EQ(*third->occlusion, *scratch.occlusion);
    EXPECT_EQ(scratch.built, 0u);  // both fronts come from the graph's cache
    EXPECT_EQ(scratch.fronts[1], third->fronts[1]);
    // Two builds for the first object and one for the changed radius.
    EXPECT_EQ(surfaceFrontBuilds(), before + 3);
}

}  // namespace
}  // namespace quorvane
