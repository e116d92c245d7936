/*
 * Builds small meshes by hand and checks the graph made from them: welding, adjacency, normals,
 * the vertex grid, the graphs shared between equal shapes and the fronts one graph remembers. The
 * SurfaceGraph cases construct a graph directly and read its arrays; vertex numbers follow the
 * order in which points first appear, so expected lists can be written out. The SharedSurfaceGraph
 * cases go through process-wide state and empty it first, since graphs left by another case would
 * count towards its limit.
 */
#include <quorvane/growth/surface_graph.h>

#include <quorvane/foundation/named_cache.h>
#include <quorvane/growth/surface_fronts.h>

#include <gtest/gtest.h>

#include "../collision/test_meshes.h"

#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace quorvane {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Copies a vertex's run into a vector so the whole list compares at once. Order matters here: the
// constructor sorts the neighbours and drops duplicates and the vertex itself.
std::vector<uint32_t> neighboursOf(const SurfaceGraph& g, uint32_t v) {
    uint32_t count = 0;
    const uint32_t* n = g.neighboursOf(v, count);
    return std::vector<uint32_t>(n, n + count);
}

// Triangles are listed in ascending order, once per corner on the vertex, so a collapsed triangle
// can appear twice.
std::vector<uint32_t> trianglesOf(const SurfaceGraph& g, uint32_t v) {
    uint32_t count = 0;
    const uint32_t* t = g.trianglesOf(v, count);
    return std::vector<uint32_t>(t, t + count);
}

TEST(SurfaceGraph, CoincidentPointsWeldAndJoinTheirTriangles) {
    // Two triangles that share an edge only by position.
    const ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
    // Points 3 and 5 weld onto vertices 1 and 2, and point 4 becomes vertex 3, so triangle {3, 4,
    // 5} turns into corners {1, 3, 2}.
    const SurfaceGraph g(mesh);
    ASSERT_EQ(g.vertexCount(), 4u);
    EXPECT_EQ(g.corners, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(neighboursOf(g, 0), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(neighboursOf(g, 1), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(neighboursOf(g, 3), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(trianglesOf(g, 1), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(g.vertexNormal(1), Vec3f(0, 0, 1));
    // Lengths run parallel to the sorted neighbours {0, 2, 3}, so entry 1 is the edge to vertex 2,
    // the diagonal from (1, 0) to (0, 1).
    const float* lengths = g.edgeLengthsOf(1);
    EXPECT_FLOAT_EQ(lengths[1], std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(g.maxIncidentEdge(1), std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(g.longestEdge(), std::sqrt(2.0f));
    // Mean of 1, 1, 1, 1, sqrt2 counted from both ends, on an eighth-octave grid.
    const double mean = (8.0 + 2.0 * std::sqrt(2.0)) / 10.0;
    // The mean is about 1.083, whose log2 times 8 is about 0.92; that rounds to 1, giving 2^(1/8),
    // about 1.09.
    EXPECT_EQ(g.typicalEdge(), static_cast<float>(std::pow(2.0, std::round(8.0 * std::log2(mean)) / 8.0)));
}

TEST(SurfaceGraph, WeldToleranceFollowsTheFirstPoints) {
    // The diagonal of the finite points is 100, so the tolerance is 1e-4.
    const ScalpMesh mesh({{0, 0, 0},
                          {100, 0, 0},
                          {50, 0, 0},
                          {50.00015f, 0, 0},
                          {50.00008f, 0, 0},
                          {50.00022f, 0, 0},
                          {kNaN, 0, 0},
                          {kNaN, 0, 0}},
                         {});
    const SurfaceGraph g(mesh);
    // Point 3 is farther than the tolerance from every earlier point: its own
    // vertex, although point 4 lies between it and point 2. Point 4 welds to
    // the lowest partner (2), point 5 to point 3. NaN points stand alone.
    ASSERT_EQ(g.vertexCount(), 6u);
    EXPECT_EQ(g.corners.size(), 0u);
    EXPECT_EQ(g.vertexPosition(2), Vec3f(50, 0, 0));
    EXPECT_EQ(g.vertexPosition(3), Vec3f(50.00015f, 0, 0));
    EXPECT_TRUE(std::isnan(g.vertexPosition(4).x));
    EXPECT_TRUE(std::isnan(g.vertexPosition(5).x));
    // A position that is not finite gets -1, which keeps both NaN vertices out of the cell lists
    // and leaves the four finite ones.
    EXPECT_EQ(g.cellOf(g.vertexPosition(4)), -1);
    EXPECT_EQ(g.cellVertices.size(), 4u);  // NaN vertices lie in no cell

    // Welding goes by the points' order: points 4 and 5 land on the vertices of 2 and 3.
    const ScalpMesh tri({{50, 0, 0}, {50.00015f, 0, 0}, {50.00008f, 0, 0}, {50.00022f, 0, 0}, {0, 0, 0}, {100, 0, 0}},
                        {{2, 3, 4}, {0, 1, 5}});
    const SurfaceGraph h(tri);
    // Points 2 and 3 weld to vertices 0 and 1, so the far points 4 and 5 become vertices 2 and 3.
    EXPECT_EQ(h.corners, (std::vector<uint32_t>{0, 1, 2, 0, 1, 3}));
}

// Many points in clusters within and just past the weld tolerance, some
// not finite: each welds to its lowest-numbered earlier point within the
// tolerance, as a search of every pair finds.
TEST(SurfaceGraph, ClustersWeldAsEveryPairAsks) {
    // A fixed seed with unsigned arithmetic that wraps gives the same points on each run, so a
    // failure can be repeated.
    uint64_t state = 7;
    auto unit = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the top 24 bits, which a float holds exactly, so the result lies in [0,
        // 1) and never rounds up to 1.
        return static_cast<float>(state >> 40) * 0x1p-24f;
    };
    std::vector<Vec3f> points;
    for (int c = 0; c < 600; ++c) {
        const Vec3f centre(unit() * 100.0f, unit() * 100.0f, unit() * 100.0f);
        // One to four copies: the product stays below 4, so the cast yields 0 to 3.
        const int copies = 1 + static_cast<int>(unit() * 4.0f);
        for (int k = 0; k < copies; ++k) {
            // The tolerance is about 1.7e-4 here: offsets from well inside to past it.
            const float r = 3e-4f * unit();
            points.push_back(centre + Vec3f(r * (unit() - 0.5f), r * (unit() - 0.5f), r * (unit() - 0.5f)));
        }
        // Only x is NaN, which is why testing x alone is enough to recognise these points below.
        if (c % 97 == 0) points.push_back(Vec3f(kNaN, centre.y, centre.z));
    }
    std::vector<ScalpMesh::Triangle> triangles;
    // The triangles have no meaning as a surface; they exist so that g.corners exposes the vertex
    // each point was welded to.
    for (int32_t i = 0; i + 2 < static_cast<int32_t>(points.size()); i += 3) triangles.push_back({i, i + 1, i + 2});
    const ScalpMesh mesh(points, triangles);
    const SurfaceGraph g(mesh);

    Vec3f lo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    Vec3f hi = -lo;
    for (const Vec3f& p : points)
        if (std::isfinite(p.x)) lo = componentMin(lo, p), hi = componentMax(hi, p);
    auto distance = [](const Vec3f& a, const Vec3f& b) {
        const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    const double diagonal = distance(lo, hi), tol = diagonal > 0.0 ? diagonal * 1e-6 : 1e-12;
    std::vector<uint32_t> weld(points.size());
    uint32_t vertices = 0;
    std::size_t joined = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::size_t partner = i;
        if (std::isfinite(points[i].x))
            for (std::size_t j = 0; j < i && partner == i; ++j)
                if (distance(points[j], points[i]) <= tol) partner = j;
        // The partner may itself have been welded, so its vertex is copied rather than its index.
        // Numbering a new vertex only when there is no partner matches the graph's order of first
        // points.
        weld[i] = partner < i ? weld[partner] : vertices++;
        joined += partner < i ? 1 : 0;
    }
    ASSERT_EQ(g.vertexCount(), vertices);
    // Without enough joined points the comparison could pass while hardly exercising the weld.
    EXPECT_GT(joined, 200u);
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(g.corners[3 * t + k], weld[triangles[t][k]]) << t;
}

TEST(SurfaceGraph, EmptyAndNonFiniteMeshesHaveNoGrid) {
    const ScalpMesh none;
    const SurfaceGraph empty(none);
    EXPECT_EQ(empty.vertexCount(), 0u);
    EXPECT_TRUE(empty.cellStart.empty());
    const ScalpMesh nan({{kNaN, 0, 0}, {0, kNaN, 0}}, {});
    const SurfaceGraph g(nan);
    EXPECT_EQ(g.vertexCount(), 2u);
    EXPECT_TRUE(g.cellStart.empty());
    // The constructor returns before sizing the grid when no vertex is finite, so the cell keeps
    // its initial size.
    EXPECT_EQ(g.gridCell, 1.0f);
    int visited = 0;
    g.forEachVertexNear(Vec3f(0, 0, 0), 1e9f, [&](uint32_t) { ++visited; });
    EXPECT_EQ(visited, 0);
}

TEST(SurfaceGraph, WithoutTrianglesTheGridCellGrowsUntilItFits) {
    const ScalpMesh mesh({{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0.75f}}, {});
    // With no edges the cell starts at a millionth of the extent, 1e-6, and grows by 1.26 per
    // step. The limit of 2097152 is 128 cubed; after 39 steps the cell is about 0.0082, giving 122
    // cells per axis, which fits.
    const SurfaceGraph g(mesh);
    EXPECT_EQ(g.typicalEdge(), 0.0f);
    EXPECT_EQ(g.longestEdge(), 0.0f);
    EXPECT_TRUE(g.neighbours.empty());
    auto cells = [](float cell) {
        const double n = std::trunc(1.0 / cell) + 1.0;
        return n * n * n;
    };
    EXPECT_LE(cells(g.gridCell), 2097152.0);
    // One growth step earlier there were about 154 cells per axis, too many, so the loop stopped
    // at the first size that fits.
    EXPECT_GT(cells(g.gridCell / 1.26f), 2097152.0);
    EXPECT_EQ(g.gridSize[0] * g.gridSize[1] * g.gridSize[2] + 1, int64_t(g.cellStart.size()));
    std::set<uint32_t> near;
    g.forEachVertexNear(Vec3f(0.5f, 0.25f, 0.75f), 0.01f, [&](uint32_t v) { near.insert(v); });
    EXPECT_EQ(near, (std::set<uint32_t>{2}));
    std::set<uint32_t> all;
    g.forEachVertexNear(Vec3f(0.5f, 0.5f, 0.5f), 1.0f, [&](uint32_t v) { all.insert(v); });
    EXPECT_EQ(all.size(), 3u);
    int outside = 0;
    g.forEachVertexNear(Vec3f(5, 5, 5), 1.0f, [&](uint32_t) { ++outside; });
    EXPECT_EQ(outside, 0);
}

TEST(SurfaceGraph, CollapsedTrianglesLinkButAddNoNormal) {
    // Triangle 1 has two corners on one welded vertex.
    const ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 3, 4}});
    const SurfaceGraph g(mesh);
    ASSERT_EQ(g.vertexCount(), 4u);
    // Triangle 1 becomes corners {1, 1, 3}, so it is listed twice at vertex 1, while the neighbour
    // lists stay unique.
    EXPECT_EQ(trianglesOf(g, 1), (std::vector<uint32_t>{0, 1, 1}));
    EXPECT_EQ(neighboursOf(g, 1), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(neighboursOf(g, 3), (std::vector<uint32_t>{1}));
    // Vertex 3 belongs to the collapsed triangle alone, so nothing is added to its normal and it
    // stays zero.
    EXPECT_EQ(g.vertexNormal(3), Vec3f(0, 0, 0));
    EXPECT_EQ(g.vertexNormal(1), Vec3f(0, 0, 1));
}

// A scalp's normals are unit at every size a float holds: past about 1.8e19
// units its edges' float cross products are infinite.
TEST(SurfaceGraph, NormalsOfScalpsOfEverySize) {
    // At 1e-15 the weld tolerance must shrink with the mesh, or the corners would merge. At 1e20 a
    // cross product reaches 1e40, past a float, so the constructor takes the normals in double
    // instead.
    for (const float size : {1e-15f, 1.0f, 1e15f, 1e20f, 1e30f, 1e37f}) {
        const ScalpMesh mesh({{0, 0, 0}, {size, 0, 0}, {0, size, 0}, {size, size, 0}}, {{0, 1, 2}, {1, 3, 2}});
        const SurfaceGraph g(mesh);
        for (uint32_t v = 0; v < g.vertexCount(); ++v) EXPECT_EQ(g.vertexNormal(v), Vec3f(0, 0, 1)) << size;
        EXPECT_EQ(g.normalAt(StrandRoot{1, 0.25f, 0.25f}), Vec3f(0, 0, 1)) << size;
    }
}

TEST(SurfaceGraph, BuiltOnTheRestPose) {
    ScalpMesh mesh({{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}, {{0, 1, 2}});
    mesh.setRestPoints({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
    // The pose lies at z = 5 with unit edges and the rest points at z = 0 with edges of 2, so a
    // value read from the pose would show.
    const SurfaceGraph g(mesh);
    EXPECT_EQ(g.vertexPosition(1), Vec3f(2, 0, 0));
    EXPECT_EQ(g.positionAt(StrandRoot{0, 0.5f, 0.5f}), Vec3f(1, 1, 0));
    EXPECT_EQ(g.normalAt(StrandRoot{0, 0.5f, 0.5f}), Vec3f(0, 0, 1));
}

TEST(SharedSurfaceGraph, KeepsFourShapes) {
    releaseProcessCaches();
    auto meshAt = [](float z) { return ScalpMesh({{0, 0, z}, {1, 0, z}, {0, 1, z}}, {{0, 1, 2}}); };
    const auto first = sharedSurfaceGraph(meshAt(0));
    EXPECT_EQ(sharedSurfaceGraph(meshAt(0)), first);
    for (int k = 1; k <= 4; ++k) sharedSurfaceGraph(meshAt(float(k)));
    // Four newer shapes have pushed the first out. Holding first keeps its address in use, so a
    // rebuilt graph cannot compare equal to it by chance.
    EXPECT_NE(sharedSurfaceGraph(meshAt(0)), first);
    // An animated pose of a mesh with rest points shares its graph.
    ScalpMesh animated = meshAt(9);
    animated.setRestPoints(meshAt(0).points);
    const auto restGraph = sharedSurfaceGraph(animated);
    EXPECT_EQ(sharedSurfaceGraph(animated.withPoints(meshAt(10).points)), restGraph);
}

TEST(SharedSurfaceGraph, ThreadsRacingOnANewShapeShareOneGraph) {
    releaseProcessCaches();
    const ScalpMesh mesh = testing::planeMesh(0.0f, 1.0f, 60, 3.0f);
    std::vector<std::shared_ptr<const SurfaceGraph>> got(8);
    std::vector<std::thread> threads;
    // The vector is sized before the threads start and each writes its own slot, so the results
    // need no lock. Several threads may build a graph, but the second search under the insert lock
    // makes them return the same one.
    for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = sharedSurfaceGraph(mesh); });
    for (auto& th : threads) th.join();
    for (const auto& graph : got) EXPECT_EQ(graph, got[0]);
    EXPECT_EQ(sharedSurfaceGraph(mesh), got[0]);
}

TEST(SurfaceGraph, FrontCacheMatchesRootAndRadiusBitForBit) {
    const ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const SurfaceGraph g(mesh);
    const StrandRoot root{0, 0.25f, 0.25f};
    auto front = buildSurfaceFront(g, root, 0.5f);
    g.rememberFront(front);
    EXPECT_EQ(g.cachedFront(root, 0.5f), front);
    // The key holds the bits of the floats, so even the next representable radius misses.
    EXPECT_EQ(g.cachedFront(root, std::nextafter(0.5f, 1.0f)), nullptr);
    EXPECT_EQ(g.cachedFront(StrandRoot{0, 0.25f, -0.0f}, 0.5f), nullptr);
    StrandRoot zero{0, 0.25f, 0.0f};
    g.rememberFront(buildSurfaceFront(g, zero, 0.5f));
    EXPECT_NE(g.cachedFront(zero, 0.5f), nullptr);
    // Now that the front for 0.0 is stored, this shows that -0.0 misses although the two compare
    // equal as floats.
    EXPECT_EQ(g.cachedFront(StrandRoot{0, 0.25f, -0.0f}, 0.5f), nullptr);

    // Asked together, each ask answers as it does alone.
    const StrandRoot roots[4] = {root, root, StrandRoot{0, 0.25f, -0.0f}, zero};
    const float radii[4] = {0.5f, std::nextafter(0.5f, 1.0f), 0.5f, 0.5f};
    std::shared_ptr<const SurfaceFront> found[4];
    g.cachedFronts(roots, radii, 4, found);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(found[i], g.cachedFront(roots[i], radii[i])) << i;
    EXPECT_EQ(found[0], front);
    EXPECT_NE(found[3], nullptr);
}

}  // namespace
}  // namespace quorvane
