/*
 * Checks the texel table that ties the texels of an image to places on a scalp mesh, and the
 * surface topology that table refers to. Small meshes built by withUvs, quad and twoCharts go
 * either through texelTableFor, which hands out finished shared tables, or through the separate
 * build steps on a bare TexelTable with just its size or kinds set. Expected numbers are worked
 * out from texel centres, with row 0 at the top of the image and V running upward. sameTable
 * compares two tables by content, so builds with different thread counts can be held to the same
 * result.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texel_table.h>

#include "foundation/threads/machine_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorvane {
namespace {

// UVs belong to triangle corners, not to points: three per triangle, in triangle order. That lets
// one point carry different UVs in two triangles, which the seam tests depend on.
ScalpMesh withUvs(std::vector<Vec3f> points, std::vector<ScalpMesh::Triangle> triangles, std::vector<Vec2f> uvs) {
    ScalpMesh m(std::move(points), std::move(triangles));
    m.setCornerUvs(std::move(uvs));
    return m;
}

// A unit quad in 3D and UV, split along its diagonal.
ScalpMesh quad() {
    return withUvs({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}},
                   {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
}

// Floats are compared exactly, without a tolerance, because the build has to give the same values
// whatever the thread count. The topology pointer is left out of the comparison, and a NaN
// position would make two tables unequal.
bool sameTable(const TexelTable& a, const TexelTable& b) {
    auto rootsEqual = [](const std::vector<StrandRoot>& x, const std::vector<StrandRoot>& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(x[i] == y[i])) return false;
        return true;
    };
    auto positionsEqual = [](const std::vector<Vec3f>& x, const std::vector<Vec3f>& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].x != y[i].x || x[i].y != y[i].y || x[i].z != y[i].z) return false;
        return true;
    };
    return a.width == b.width && a.height == b.height && rootsEqual(a.roots, b.roots) && a.kinds == b.kinds &&
           positionsEqual(a.positions, b.positions) && a.coveredCount == b.coveredCount && a.cellSize == b.cellSize &&
           a.gridSize == b.gridSize && a.cellStart == b.cellStart && a.cellTexels == b.cellTexels &&
           a.seamTexels == b.seamTexels && a.seamNeighbours == b.seamNeighbours && a.gutterTexels == b.gutterTexels &&
           a.gutterSources == b.gutterSources;
}

TEST(TexelTableTest, OneTriangleCoversItsHalf) {
    const ScalpMesh m = withUvs({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {{0, 0}, {1, 0}, {0, 1}});
    const std::shared_ptr<const TexelTable> t = texelTableFor(m, 4, 4);
    // Rows 0 to 3 cover 1, 2, 3 and 4 texels, which makes 10. The centres with x == y lie exactly
    // on the slanted edge, where u + v = 1, so this also fixes that an edge counts as inside.
    EXPECT_EQ(t->coveredCount, 10u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(t->kinds[y * 4 + x] != 0, x <= y) << x << "," << y;
    // Texel 12 is column 0 of row 3, so its centre is u = 0.5 / 4 = 0.125 and v = 1 - 3.5 / 4 =
    // 0.125. The points equal the UVs here, which is why the position's x is 0.125 too.
    EXPECT_EQ(t->roots[12], (StrandRoot{0, 0.125f, 0.125f}));
    EXPECT_EQ(t->positions[12].x, 0.125f);
    // Texel 3 is the top right corner, outside the triangle. An uncovered texel has face -1 and
    // zero coordinates.
    EXPECT_EQ(t->roots[3], (StrandRoot{-1, 0, 0}));
    // Every covered texel is listed once, in the cell of its position.
    ASSERT_EQ(t->cellTexels.size(), 10u);
    const int nx = t->gridSize[0], ny = t->gridSize[1];
    // Cell c owns the slice of cellTexels from cellStart[c] up to cellStart[c + 1], so cellStart
    // has one more entry than there are cells. Cells are numbered with x fastest, then y, then z.
    for (std::size_t c = 0; c + 1 < t->cellStart.size(); ++c)
        for (uint32_t k = t->cellStart[c]; k < t->cellStart[c + 1]; ++k) {
            const auto cell = t->cellOf(t->positions[t->cellTexels[k]]);
            EXPECT_EQ(std::size_t(cell[0] + nx * (cell[1] + ny * cell[2])), c);
        }
}

TEST(TexelTableTest, TheHigherTriangleTakesASharedEdge) {
    // Triangles 2 and 5 form the quad; the others lie outside the image.
    const std::vector<Vec2f> off = {{5, 5}, {6, 5}, {5, 6}};
    std::vector<Vec2f> uvs;
    for (int t = 0; t < 6; ++t) {
        if (t == 2)
            uvs.insert(uvs.end(), {{0, 0}, {1, 0}, {1, 1}});
        else if (t == 5)
            uvs.insert(uvs.end(), {{0, 0}, {1, 1}, {0, 1}});
        else
            uvs.insert(uvs.end(), off.begin(), off.end());
    }
    const ScalpMesh m = withUvs({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 2, 3}}, uvs);
    const std::shared_ptr<const TexelTable> t = texelTableFor(m, 4, 4);
    EXPECT_EQ(t->coveredCount, 16u);
    // These four texels run from bottom left to top right, and their centres have u == v, exactly
    // on the edge that triangles 2 and 5 share. Texel 15 below has u = 0.875 and v = 0.125,
    // clearly inside triangle 2, which shows that triangle 5 wins the edge and not the whole
    // image.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(t->roots[(3 - x) * 4 + x].face, 5) << x;
    EXPECT_EQ(t->roots[3 * 4 + 3].face, 2);
}

TEST(TexelTableTest, GridOfOneTexelAndRefusals) {
    const std::shared_ptr<const TexelTable> one = texelTableFor(quad(), 1, 1);
    EXPECT_EQ(one->coveredCount, 1u);
    // A single covered texel spans no extent in space, so the cell size cannot come from the
    // extent. The test pins the small fixed size and the two cells per axis used then.
    EXPECT_EQ(one->gridSize, (std::array<int32_t, 3>{2, 2, 2}));
    EXPECT_EQ(one->cellSize, 1e-6f / 4);
    const ScalpMesh bare({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // One pair has a zero width and the other a negative height, so both sides are checked.
    // ADD_FAILURE records a missing exception and lets the loop go on to the next pair.
    for (auto [w, h] : {std::pair<int, int>{0, 4}, {4, -1}}) {
        try {
            texelTableFor(quad(), w, h);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "TexturePaint: the image needs a positive size");
        }
    }
    try {
        texelTableFor(bare, 4, 4);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "the scalp has no UVs to paint a texture map on");
    }
    // Collinear UVs cover nothing: no covered texel, no grid.
    const ScalpMesh flat = withUvs({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {{0, 0}, {0.5f, 0.5f}, {1, 1}});
    const std::shared_ptr<const TexelTable> none = texelTableFor(flat, 8, 8);
    EXPECT_EQ(none->coveredCount, 0u);
    EXPECT_EQ(none->gridSize, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_TRUE(none->gutterTexels.empty());
}

// Per-face 0-1 UVs put every triangle in every band of rows: the band lists
// are the triangles times the bands, counted in 64 bits and held to what the
// process can take before they are made.
TEST(TexelTableTest, BandListsOfEveryTriangleInEveryBandAreHeldToMemory) {
    // The image is 1 texel wide and 65536 high, which gives 65536 / 8 = 8192 bands. 2000 triangles
    // in 8192 bands make 16384000 entries, and at 4 bytes each that is 62.5 MB, above the 32 MB
    // the test allows.
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    std::vector<Vec2f> uvs;
    for (int32_t t = 0; t < 2000; ++t) {
        points.insert(points.end(), {Vec3f(float(t), 0, 0), Vec3f(float(t) + 1, 0, 0), Vec3f(float(t), 1, 0)});
        triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
        uvs.insert(uvs.end(), {Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1)});
    }
    ScalpMesh perFace(std::move(points), std::move(triangles));
    perFace.setCornerUvs(std::move(uvs));
    TexelTable table;
    table.width = 1;
    table.height = 65536;
    {
        // The limit holds for the enclosing block. The same call after the block runs without it
        // and has to succeed, so the refusal comes from the limit and not from the mesh.
        const detail::MachineMemoryForTesting machine(uint64_t(32) << 20);
        try {
            rasterizeTexels(table, perFace);
            FAIL() << "rasterized";
        } catch (const std::invalid_argument& e) {
            // rfind with position 0 matches only at the start of the text, so this is a prefix
            // test that leaves the rest of the message free.
            EXPECT_EQ(std::string(e.what()).rfind("a texture map of 1 x 65536: its 16384000 band entries (2000 "
                                                  "triangles over 8192 bands of 8 rows) needs 62.5 MB of memory",
                                                  0),
                      0u)
                << e.what();
        }
    }
    rasterizeTexels(table, perFace);
    // The column's lower half in texels (V runs upward), under the triangles.
    EXPECT_NEAR(static_cast<double>(table.coveredCount), 32768.0, 100.0);
    // The last texel is at the bottom, where v is close to 0 and u = 0.5, well inside the
    // triangles.
    EXPECT_GE(table.roots[65535].face, 0);
}

TEST(TexelTableTest, TablesAreSharedUntilTheScalpMoves) {
    const ScalpMesh m = quad();
    const std::shared_ptr<const TexelTable> a = texelTableFor(m, 16, 16);
    // Comparing shared pointers compares identity: the second request must return the very same
    // table, not an equal copy. The next line shows that the image size is part of what identifies
    // a table.
    EXPECT_EQ(texelTableFor(m, 16, 16), a);
    EXPECT_NE(texelTableFor(m, 16, 8), a);
    const ScalpMesh moved = m.withPoints({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
    const std::shared_ptr<const TexelTable> b = texelTableFor(moved, 16, 16);
    EXPECT_NE(b, a);
    // The UVs stay the same while the points double, so texel 0 keeps its place on the triangle
    // and its position scales by exactly 2.
    EXPECT_EQ(b->positions[0].x, 2 * a->positions[0].x);
    EXPECT_EQ(surfaceTopologyFor(m), surfaceTopologyFor(m));
    // The topology holds the points as well, so moving them calls for a new one even though the
    // triangles are unchanged.
    EXPECT_NE(surfaceTopologyFor(moved), surfaceTopologyFor(m));
}

// Non-finite or huge UVs skip their own triangle only (UBSan checks the casts).
TEST(TexelTableTest, NonFiniteUvsSkipTheirTriangle) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::shared_ptr<const TexelTable> clean = texelTableFor(quad(), 8, 8);
    for (const Vec2f bad : {Vec2f{nan, 0}, Vec2f{0, std::numeric_limits<float>::infinity()}, Vec2f{1e30f, -1e30f}}) {
        // The triangle with the bad corner comes last, as face 2. A texel it wrongly claimed would
        // show up as a difference from the clean quad's faces 0 and 1.
        const ScalpMesh m =
            withUvs({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {0, 2, 3}, {0, 1, 4}},
                    {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}, bad, {0.5f, 0.5f}, {0, 1}});
        const std::shared_ptr<const TexelTable> t = texelTableFor(m, 8, 8);
        if (bad.x == 1e30f) continue;  // a finite huge triangle may cover texels; only defined behaviour is asked
        for (std::size_t i = 0; i < t->roots.size(); ++i) EXPECT_EQ(t->roots[i], clean->roots[i]) << i;
    }
    // Non-finite points keep the grid's casts defined.
    const ScalpMesh wild = withUvs({{nan, 0, 0}, {1e38f, 0, 0}, {-1e38f, 1, 0}}, {{0, 1, 2}}, {{0, 0}, {1, 0}, {0, 1}});
    const std::shared_ptr<const TexelTable> t = texelTableFor(wild, 8, 8);
    // Covered texels are filed in the grid even when their position is not finite, so the two
    // counts stay equal.
    EXPECT_EQ(t->cellTexels.size(), t->coveredCount);
}

// A grid of quads whose right half is a second chart, laid out apart in UV.
ScalpMesh twoCharts(int n) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    std::vector<Vec2f> uvs;
    // The height depends on i + j alone, so the copies of a grid corner made for neighbouring
    // quads are identical and can be welded.
    auto point = [&](int i, int j) {
        points.push_back({float(i) / n, float(j) / n, 0.1f * std::sin(float(i + j))});
        return int32_t(points.size() - 1);
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Each quad gets its own corner points; welding joins them.
            const int32_t a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            // The side is chosen per quad, not per corner. With n = 4 the corners at x = 2 get u =
            // 0.225 from the left quads and 0.325 from the right ones: one line in space, two in
            // UV, which is the seam.
            const bool right = 2 * i >= n;
            auto uv = [&](int x, int y) {
                const float u = 0.45f * x / n + (right ? 0.1f : 0.0f), v = 0.9f * y / n + 0.05f;
                return Vec2f{u, v};
            };
            triangles.push_back({a, b, c});
            uvs.insert(uvs.end(), {uv(i, j), uv(i + 1, j), uv(i + 1, j + 1)});
            triangles.push_back({a, c, d});
            uvs.insert(uvs.end(), {uv(i, j), uv(i + 1, j + 1), uv(i, j + 1)});
        }
    return withUvs(points, triangles, uvs);
}

TEST(TexelTableTest, SeamNeighboursCrossToTheOtherChart) {
    const ScalpMesh m = twoCharts(4);
    const std::shared_ptr<const TexelTable> t = texelTableFor(m, 64, 64);
    const SurfaceTopology& topo = *t->topology;
    // Each quad adds two triangles and each column has four quads, so triangle 2 * 2 * 4 = 16 is
    // the first one of column 2, where the right chart begins.
    EXPECT_NE(topo.charts[0], topo.charts[2 * 2 * 4]);
    int crossed = 0;
    for (std::size_t k = 0; k < t->seamTexels.size(); ++k) {
        const uint32_t i = t->seamTexels[k];
        const int x = i % 64;
        EXPECT_EQ(t->kinds[i], static_cast<uint8_t>(TexelKind::Seam));
        // Left chart texels at its right border, looking right.
        const int64_t n = t->seamNeighbours[8 * k + 4];
        if (x > 8 && x < 16 && t->kinds[i + 1] == 0 && n >= 0) {
            EXPECT_NE(topo.charts[t->roots[n].face], topo.charts[t->roots[i].face]);
            // The right chart starts at u = 0.325 and continues the surface.
            EXPECT_GE(n % 64, 20);
            EXPECT_LE(n % 64, 23);
            ++crossed;
        }
        EXPECT_EQ(t->neighbours(i)[4], n);
    }
    // Without this count the checks inside the loop could pass by not running at all.
    EXPECT_GT(crossed, 0);
    // Interior texels use fixed offsets; empty ones have none.
    for (uint64_t i = 0; i < t->texelCount(); ++i) {
        if (t->kinds[i] == static_cast<uint8_t>(TexelKind::Interior)) {
            // Slot 0 is the texel up and to the left: one row of 64 back and one column more, so
            // 65 less. The first interior texel found is enough.
            EXPECT_EQ(t->neighbours(i)[0], int64_t(i) - 65);
            break;
        }
    }
    // Texel 0 has v above 0.99 while the charts stop at 0.95, so it is empty. An index just past
    // the end must give the same answer as an empty texel.
    EXPECT_EQ(t->neighbours(0), (std::array<int64_t, 8>{-1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(t->neighbours(t->texelCount()), (std::array<int64_t, 8>{-1, -1, -1, -1, -1, -1, -1, -1}));
}

TEST(TexelTableTest, GutterOfALoneTexelIsADiamond) {
    TexelTable t;
    t.width = t.height = 40;
    t.kinds.assign(1600, 0);
    t.kinds[20 * 40 + 20] = 1;
    // buildGutter is run on a table with just its size and kinds set, so it has to work without
    // roots, positions or topology.
    buildGutter(t);
    std::size_t k = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // The gutter reaches 8 steps counted along rows and columns, which makes a diamond.
            // The loop visits texels in index order, so it also fixes that gutterTexels is
            // ascending, which a binary search over it needs.
            const int d = std::abs(x - 20) + std::abs(y - 20);
            if (d == 0 || d > 8) continue;
            ASSERT_LT(k, t.gutterTexels.size());
            EXPECT_EQ(t.gutterTexels[k], uint32_t(y * 40 + x));
            EXPECT_EQ(t.gutterSources[k], 820u);
            ++k;
        }
    EXPECT_EQ(k, t.gutterTexels.size());
    // Ties go to the smaller source index.
    TexelTable two;
    two.width = 5;
    two.height = 1;
    // Texel 1 is one step from both 0 and 2 and takes 0. Texels 3 and 4 are one and two steps from
    // texel 2.
    two.kinds = {1, 0, 1, 0, 0};
    buildGutter(two);
    EXPECT_EQ(two.gutterTexels, (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_EQ(two.gutterSources, (std::vector<uint32_t>{0, 2, 2}));
}

TEST(SurfaceTopologyTest, EdgesLinkThroughWeldedEnds) {
    for (auto [gap, linked] : {std::pair<float, bool>{1e-7f, true}, {1e-5f, false}}) {
        // Diagonal of the points' box: 1 (the far corner at (0.6, 0.8)).
        const ScalpMesh m({{0, 0, 0}, {0.6f, 0, 0}, {0, 0.8f, 0}, {0.6f, 0.8f, 0}, {0.6f + gap, 0, 0}, {0, 0.8f, 0}},
                          {{0, 1, 2}, {4, 3, 5}});
        const std::shared_ptr<const SurfaceTopology> t = buildSurfaceTopology(m);
        // Edge k runs from corner k to the next one, so edge 1 of the first triangle and edge 2 of
        // the second are the same line from (0.6, 0) to (0, 0.8). They link only if points 1 and
        // 4, which lie gap apart, are welded.
        EXPECT_EQ(t->edgeNeighbours[0][1], linked ? 1 : -1) << gap;
        EXPECT_EQ(t->edgeNeighbours[1][2], linked ? 0 : -1) << gap;
        EXPECT_EQ(t->edgeNeighbours[0][0], -1);
        EXPECT_EQ(t->charts, (std::vector<int32_t>{0, 0}));
    }
    // A third triangle on one edge keeps -1 there.
    const ScalpMesh fan({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    const std::shared_ptr<const SurfaceTopology> f = buildSurfaceTopology(fan);
    // The first two triangles on the edge pair up with each other in face order, and the third
    // finds the edge taken.
    EXPECT_EQ(f->edgeNeighbours[0][0], 1);
    EXPECT_EQ(f->edgeNeighbours[1][0], 0);
    EXPECT_EQ(f->edgeNeighbours[2][0], -1);
    // UVs that differ along the shared edge split the charts.
    ScalpMesh seam = quad();
    EXPECT_EQ(buildSurfaceTopology(seam)->charts[0], buildSurfaceTopology(seam)->charts[1]);
    seam.setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 0.9f}, {0, 1}});
    const std::shared_ptr<const SurfaceTopology> s = buildSurfaceTopology(seam);
    // The link follows the points and stays, though the corner at (1, 1, 0) has UV (1, 1) in one
    // triangle and (1, 0.9) in the other. Charts follow the UVs and split.
    EXPECT_EQ(s->edgeNeighbours[0][2], 1);
    EXPECT_NE(s->charts[0], s->charts[1]);
    const ScalpMesh point({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}, {0, 2, 3}});
    const std::shared_ptr<const SurfaceTopology> p = buildSurfaceTopology(point);
    // With all points in one place an edge has the same welded point at both ends, and such an
    // edge links nothing.
    EXPECT_EQ(p->edgeNeighbours[0], (std::array<int32_t, 3>{-1, -1, -1}));
}

TEST(TexelTableTest, OneThreadAndAllAgree) {
    const ScalpMesh m = twoCharts(24);
    // The order matters: the grid, seams and gutter are derived from what rasterizeTexels writes,
    // and the topology is set before findSeamTexels is called.
    auto build = [&] {
        TexelTable t;
        t.width = 300;
        t.height = 257;
        rasterizeTexels(t, m);
        buildTexelGrid(t);
        t.topology = buildSurfaceTopology(m);
        findSeamTexels(t, m);
        buildGutter(t);
        return t;
    };
    setThreadCount(1);
    const TexelTable serial = build();
    setThreadCount(0);
    const TexelTable parallel = build();
    EXPECT_TRUE(sameTable(serial, parallel));
    // Empty lists would compare equal trivially, so the mesh must really produce seams and a
    // gutter.
    EXPECT_GT(serial.seamTexels.size(), 0u);
    EXPECT_GT(serial.gutterTexels.size(), 0u);
    // Eight threads missing the cache at once get equal tables.
    const ScalpMesh fresh = twoCharts(23);
    // The slots exist before the threads start and each thread writes its own, so no lock is
    // needed. k is captured by value because the loop goes on changing it.
    std::vector<std::shared_ptr<const TexelTable>> got(8);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) threads.emplace_back([&, k] { got[k] = texelTableFor(fresh, 128, 96); });
    for (std::thread& th : threads) th.join();
    // Contents are compared, not pointers, since threads that miss together may each build their
    // own table.
    for (int k = 1; k < 8; ++k) EXPECT_TRUE(sameTable(*got[k], *got[0])) << k;
}

}  // namespace
}  // namespace quorvane
