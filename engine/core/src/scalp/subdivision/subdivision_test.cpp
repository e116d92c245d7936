/*
 * Checks Catmull-Clark refinement of scalp meshes on cages small enough to work out by hand. The
 * first tests drive a single level directly: faces go in, and refined points, child faces and
 * colours come out. Later tests build a whole plan from a mesh, apply it, and carry strand roots
 * between cage and refined triangles both ways. The last ones go through the process-wide plan
 * cache and the functions on shared meshes, where getting the very same object back is part of
 * what is checked. Refined points are laid out as vertices, then edge points, then face points,
 * and many expected indices follow from that.
 */
#include <quorvane/foundation/named_cache.h>
#include <quorvane/scalp/subdivision.h>

#include "scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

using scalp_testing::cubeMesh;
using scalp_testing::quadMesh;

// Each entry of setPolygons counts the triangles of one polygon, so {2} joins the quad's two
// triangles into a single face. Without it the diagonal refines as an edge of its own.
ScalpMesh quadWithPolygon() {
    ScalpMesh mesh = quadMesh();
    mesh.setPolygons({2});
    return mesh;
}

TEST(SubdivisionLevel, OneQuad) {
    FaceList faces;
    faces.vertices = {0, 1, 2, 3};
    faces.offsets = {0, 4};
    const auto level = SubdivisionPlan::Level::build(faces, 4);
    // The edges are numbered (0, 1), (0, 3), (1, 2), (2, 3), so their points take indices 4 to 7
    // and the face point takes 8: 4 + 4 + 1 = 9.
    EXPECT_EQ(level->edgeCount, 4);
    EXPECT_EQ(level->refinedCount(), 9);
    // Each vertex belongs to one face only. Kind 2 goes with a vertex that keeps its position,
    // which the comparison of r[i] with p[i] confirms.
    for (uint8_t kind : level->vertexKind) EXPECT_EQ(kind, 2);
    const std::vector<Vec3f> p{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    const std::vector<Vec3f> r = level->refinePoints(p);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], p[i]);
    EXPECT_EQ(r[4], Vec3f(1, 0, 0));  // edge (0, 1)
    EXPECT_EQ(r[5], Vec3f(0, 1, 0));  // edge (0, 3)
    EXPECT_EQ(r[8], Vec3f(1, 1, 0));  // face point
    const FaceList child = level->childFaces();
    // A child quad runs from its cage corner to the next edge point, the face point and the
    // previous edge point. Corner 1 gives {1, 6, 8, 4}: edge (1, 2), the centre, edge (0, 1).
    EXPECT_EQ(child.vertices, (std::vector<int32_t>{0, 4, 8, 5, 1, 6, 8, 4, 2, 7, 8, 6, 3, 5, 8, 7}));

    const std::vector<Rgba> colors{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    const std::vector<Rgba> fv = level->refineFaceVaryingColors(colors);
    // Child quad j starts at cage corner j, so entry 4 * j keeps that corner's colour. Entry 1
    // lies on edge (0, 1) and is the mean of red and green.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(fv[4 * j], colors[j]);
    EXPECT_EQ(fv[1], Rgba(0.5f, 0.5f, 0, 1));
    // Eight floats at width 2 are two channels for each of the four vertices. The weights of each
    // refined point add up to 1, so a constant has to come out unchanged.
    const std::vector<float> values = level->refineValues(std::vector<float>(8, 3.0f), 2);
    for (float v : values) EXPECT_EQ(v, 3.0f);
}

TEST(SubdivisionLevel, ClosedCube) {
    const ScalpMesh cube = cubeMesh();
    std::vector<int32_t> fvc, cfv;
    const FaceList faces = cube.buildFaces(fvc, cfv);
    ASSERT_EQ(faces.faceCount(), 6u);
    const auto level = SubdivisionPlan::Level::build(faces, 8);
    // 8 vertices + 12 edges + 6 faces = 26. The surface is closed, so no vertex is on a boundary
    // and all have kind 0.
    EXPECT_EQ(level->refinedCount(), 26);
    for (uint8_t kind : level->vertexKind) EXPECT_EQ(kind, 0);
    const std::vector<Vec3f> r = level->refinePoints(cube.points);
    // Vertex 0: N = mean of (1,0,0), (0,1,0), (0,0,1); Q = mean of three face centres.
    const float n = 1.0f / 3.0f, q = (0.5f + 0.5f + 0.0f) / 3.0f;
    // At valence 3 the smooth rule is (N + Q + P) / 3, and P is the origin here. N and Q are both
    // 1/3 on each axis, so the corner moves to 2/9, about 0.222.
    EXPECT_NEAR(r[0].x, (n + q) / 3.0f, 1e-6f);
    EXPECT_NEAR(r[0].y, (n + q) / 3.0f, 1e-6f);
    EXPECT_NEAR(r[0].z, (n + q) / 3.0f, 1e-6f);
}

TEST(SubdivisionLevel, OddTopology) {
    // Three triangles on edge 0-1; vertex 5 unused; face 3 has a repeated vertex.
    FaceList faces;
    faces.vertices = {0, 1, 2, 1, 0, 3, 0, 1, 4, 2, 2, 3};
    faces.offsets = {0, 3, 6, 9, 12};
    const auto level = SubdivisionPlan::Level::build(faces, 6);
    EXPECT_EQ(level->vertexKind[5], 2);
    const std::vector<Vec3f> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {7, 7, 7}};
    // The six vertices come first even though vertex 5 is in no face, so edge points start at
    // index 6.
    const std::vector<Vec3f> r = level->refinePoints(p);
    EXPECT_EQ(r[5], p[5]);
    // The result is the plain midpoint. The centres of the three faces all have x = 1/3 and would
    // have pulled the point below 0.5 if they took part.
    EXPECT_EQ(r[6 + 0], Vec3f(0.5f, 0, 0));  // edge (0, 1) used three times: a boundary
    EXPECT_EQ(level->edgeFaces[0][1], -1);
    // Edge (2, 2) has equal ends: its point is the vertex, and it is nobody's neighbour.
    int32_t loopEdge = -1;
    for (int32_t e = 0; e < level->edgeCount; ++e) {
        if (level->edgeVertices[e][0] == 2 && level->edgeVertices[e][1] == 2) loopEdge = e;
    }
    ASSERT_GE(loopEdge, 0);
    EXPECT_EQ(r[6 + loopEdge], p[2]);
    // The neighbours of vertex v fill the range from neighbourOffsets[v] up to, but not including,
    // neighbourOffsets[v + 1].
    for (int32_t k = level->neighbourOffsets[2]; k < level->neighbourOffsets[3]; ++k) {
        EXPECT_NE(level->neighbours[k], 2);
    }
}

TEST(SubdivisionPlan, QuadWithAndWithoutPolygons) {
    const ScalpMesh cage = quadWithPolygon();
    const auto plan = SubdivisionPlan::build(cage, 1);
    EXPECT_EQ(plan->cageFaceCount, 1u);
    EXPECT_EQ(plan->refinedPointCount, 9u);
    ASSERT_EQ(plan->refinedTriangles.size(), 8u);
    // The child quad {0, 4, 8, 5} is split from its first corner into {0, 4, 8} and {0, 8, 5}, so
    // refined triangles 2k and 2k + 1 come from child quad k.
    EXPECT_EQ(plan->refinedTriangles[0], (ScalpMesh::Triangle{0, 4, 8}));
    EXPECT_EQ(plan->refinedTriangles[1], (ScalpMesh::Triangle{0, 8, 5}));
    const ScalpMesh refined = plan->apply(cage);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(refined.points[i], cage.points[i]);
    EXPECT_EQ(refined.subdivisionLevel, 1);
    EXPECT_EQ(refined.cageFaceCount, 1u);

    // Without polygons the two triangles are the faces: 4 vertices + 5 edges + 2 faces = 11
    // points, and 3 child quads for each triangle give 12 triangles.
    const auto split = SubdivisionPlan::build(quadMesh(), 1);
    EXPECT_EQ(split->cageFaceCount, 2u);
    EXPECT_EQ(split->refinedPointCount, 11u);
    EXPECT_EQ(split->refinedTriangles.size(), 12u);
}

TEST(SubdivisionPlan, PolygonsThatAreNotDisksStaySeparate) {
    // Two triangles that share only a vertex, declared one polygon: not a disk.
    ScalpMesh cage({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
    cage.setPolygons({2});
    EXPECT_EQ(SubdivisionPlan::build(cage, 1)->cageFaceCount, 2u);
    // A cube keeps its six quads.
    EXPECT_EQ(SubdivisionPlan::build(cubeMesh(), 1)->cageFaceCount, 6u);
    // The first level leaves 26 points, 48 edges and 24 quads, which add up to the 98 points of
    // the second.
    EXPECT_EQ(SubdivisionPlan::build(cubeMesh(), 2)->refinedPointCount, 98u);
}

TEST(SubdivisionPlan, RootsRoundTrip) {
    const auto plan = SubdivisionPlan::build(quadWithPolygon(), 1);
    // Refined triangle 0 is {0, 4, 8}. Point 4 is halfway to corner 1 and point 8 halfway to
    // corner 2, so u and v are halved on the way to the cage: 0.5 becomes 0.25 and 0.25 becomes
    // 0.125.
    const StrandRoot onCage = plan->cageRoot({0, 0.5f, 0.25f});
    EXPECT_EQ(onCage.face, 0);
    EXPECT_NEAR(onCage.u, 0.25f, 1e-6f);
    EXPECT_NEAR(onCage.v, 0.125f, 1e-6f);
    const StrandRoot back = plan->refinedRoot({0, 0.25f, 0.125f});
    EXPECT_EQ(back.face, 0);
    EXPECT_NEAR(back.u, 0.5f, 1e-6f);
    EXPECT_NEAR(back.v, 0.25f, 1e-6f);
    EXPECT_EQ(plan->cageRoot({0, 0, 0}), (StrandRoot{0, 0, 0}));
    EXPECT_EQ(plan->refinedRoot({0, 0, 0}), (StrandRoot{0, 0, 0}));
    // The refined triangles are 0 to 7, so -1 and 8 lie just outside on either side. The answer is
    // then face -1 with zero coordinates, not a clamped root.
    for (const StrandRoot& bad : {StrandRoot{-1, 0.2f, 0.2f}, StrandRoot{8, 0.2f, 0.2f}}) {
        EXPECT_EQ(plan->cageRoot(bad), (StrandRoot{-1, 0, 0}));
    }
    EXPECT_EQ(plan->refinedRoot({2, 0.1f, 0.1f}), (StrandRoot{-1, 0, 0}));
    EXPECT_EQ(plan->refinedRoot({-1, 0.1f, 0.1f}), (StrandRoot{-1, 0, 0}));

    // Three levels on the cube: positions agree both ways.
    const ScalpMesh cube = cubeMesh();
    const auto deep = SubdivisionPlan::build(cube, 3);
    for (int32_t t = 0; t < 12; ++t) {
        const StrandRoot r{t, 0.3f, 0.2f};
        const StrandRoot there = deep->refinedRoot(r);
        ASSERT_GE(there.face, 0);
        const StrandRoot again = deep->cageRoot(there);
        ASSERT_EQ(again.face, r.face);
        EXPECT_NEAR(again.u, r.u, 1e-5f);
        EXPECT_NEAR(again.v, r.v, 1e-5f);
    }
}

TEST(SubdivisionPlan, UvSeamsRefineAsBoundaries) {
    ScalpMesh cage = quadMesh();  // two triangle faces sharing the diagonal 0-2
    // The second triangle lies on another UV island: a seam along the diagonal.
    cage.setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {2, 0}, {3, 1}, {2, 1}});
    const auto plan = SubdivisionPlan::build(cage, 1);
    ASSERT_EQ(plan->uvLevels.size(), 1u);
    EXPECT_EQ(plan->uvLevels[0]->vertexCount, 6);  // vertices 0 and 2 split along the seam
    // Each island has three edges of its own, so the diagonal is counted twice among the UV edges
    // and once among the position edges.
    EXPECT_EQ(plan->uvLevels[0]->edgeCount, 6);
    EXPECT_EQ(plan->levels[0]->edgeCount, 5);  // positions refine across it
    const ScalpMesh refined = plan->apply(cage);
    ASSERT_EQ(refined.cornerUvs.size(), 36u);
    EXPECT_EQ(refined.cornerUvs[0], Vec2f(0, 0));  // UV corners of one face stay put
    // Each cage triangle becomes 3 quads, or 6 triangles with 18 corners. Corner 18 is therefore
    // the first one of the second cage triangle, on the other island.
    EXPECT_EQ(refined.cornerUvs[18], Vec2f(2, 0));
}

TEST(SubdivisionPlan, ColorSetsKeepTheirCageCorners) {
    ScalpMesh cage = quadWithPolygon();
    cage.setColorSet("c", {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}});
    const ScalpMesh refined = SubdivisionPlan::build(cage, 1)->apply(cage);
    // A child quad is two triangles, so quad k starts at corner 6 * k. Quad 3 starts at 18 and
    // takes white, the last corner colour of the second cage triangle.
    const std::vector<Rgba>& c = *refined.colorSet("c");
    ASSERT_EQ(c.size(), 24u);
    EXPECT_EQ(c[0], Rgba(1, 0, 0, 1));   // quad 0 carries vertex point 0
    EXPECT_EQ(c[6], Rgba(0, 1, 0, 1));   // quad 1 carries vertex point 1
    EXPECT_EQ(c[18], Rgba(1, 1, 1, 1));  // quad 3 carries vertex point 3
}

TEST(SubdivisionPlan, PiecesAtOtherLevelsMakeACompositePlan) {
    ScalpMesh cage({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}},
                   {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
    cage.setPolygons({2, 2});
    std::vector<ScalpPiece> pieces{scalp_testing::testPiece("scalp", 0, 2, 0, 4),
                                   scalp_testing::testPiece("beard", 2, 2, 4, 4)};
    pieces[1].subdivision = 2;
    cage.setPieces(pieces);
    // The level passed here applies to the first piece, while the second uses its own level 2. One
    // quad gives 4 quads and 9 points at level 1, and 16 quads and 25 points at level 2.
    const auto plan = SubdivisionPlan::build(cage, 1);
    ASSERT_TRUE(plan->isComposite());
    EXPECT_EQ(plan->pieces[0].refinedTriangleCount, 8u);
    EXPECT_EQ(plan->pieces[1].firstRefinedTriangle, 8u);
    EXPECT_EQ(plan->pieces[1].refinedTriangleCount, 32u);
    EXPECT_EQ(plan->pieces[1].firstRefinedPoint, 9u);
    EXPECT_EQ(plan->refinedPointCount, 9u + 25u);
    EXPECT_EQ(plan->cageFaceCount, 2u);
    const ScalpMesh refined = plan->apply(cage);
    EXPECT_EQ(refined.points[9], cage.points[4]);
    const StrandRoot r = plan->refinedRoot({2, 0.25f, 0.125f});
    // Cage triangle 2 is the first of the second piece, whose refined triangles begin after the 8
    // of the first. The root has to be shifted by those offsets in both directions.
    EXPECT_GE(r.face, 8);
    const StrandRoot back = plan->cageRoot(r);
    EXPECT_EQ(back.face, 2);
    EXPECT_NEAR(back.u, 0.25f, 1e-5f);
    const std::vector<float> values = plan->refineValues(std::vector<float>(8, 1.0f), 1);
    EXPECT_EQ(values.size(), plan->refinedPointCount);
}

TEST(SubdivisionPlan, CacheSharesPlansAndDropsTheLeastRecentlyUsed) {
    // Plans left by earlier tests in the same process would take up places and change which plan
    // is dropped.
    releaseProcessCaches();
    const ScalpMesh a = quadWithPolygon();
    std::vector<Vec3f> moved = a.points;
    for (Vec3f& p : moved) p.z = 5.0f;
    const ScalpMesh b = a.withPoints(moved);
    const auto first = SubdivisionPlan::of(a, 1);
    EXPECT_EQ(SubdivisionPlan::of(b, 1), first);  // positions are not in the key

    // Eight other plans: grids of 1..8 quads make distinct topologies.
    const auto cube = SubdivisionPlan::of(cubeMesh(), 1);
    // The first plan, the cube and seven grids make nine plans for eight places, so the last grid
    // pushes one out. The lookup at n == 3 leaves the cube as the oldest; without it the first
    // plan would go.
    for (int n = 1; n <= 7; ++n) {
        SubdivisionPlan::of(scalp_testing::gridMesh(n + 1, [](float, float) { return 0.0f; }), 1);
        if (n == 3) {
            EXPECT_EQ(SubdivisionPlan::of(a, 1), first);  // used again: moves to the front
        }
    }
    EXPECT_EQ(SubdivisionPlan::of(a, 1), first);          // still cached
    // The variable cube still holds the dropped plan, so the rebuilt one cannot land on the same
    // address and compare equal by chance.
    EXPECT_NE(SubdivisionPlan::of(cubeMesh(), 1), cube);  // the least recently used was dropped
}

TEST(SubdividedScalps, ParseLevels) {
    // Numbers are limited to 3, so "7" gives 3. Text that is not recognised, such as "10" or "Off"
    // with a capital, yields the fallback, which is limited as well: "x" with -1 gives 0.
    const struct {
        const char* text;
        int fallback;
        int expected;
    } cases[] = {{"off", 2, 0}, {"0", 2, 0},  {"2", 0, 2},   {"7", 0, 3},  {"matchRender", 2, 2},
                 {"", 5, 3},    {"10", 1, 1}, {"Off", 1, 1}, {"1", -1, 1}, {"x", -1, 0}};
    for (const auto& c : cases) EXPECT_EQ(parseSubdivisionLevels(c.text, c.fallback), c.expected) << c.text;
}

TEST(SubdividedScalps, SubdivideAndReuse) {
    auto cage = std::make_shared<const ScalpMesh>(quadWithPolygon());
    // With nothing to refine, the same pointer comes back, not a copy.
    EXPECT_EQ(subdivideScalp(cage, 0), cage);
    EXPECT_EQ(subdivideScalp(cage, -2), cage);
    auto empty = std::make_shared<const ScalpMesh>(ScalpMesh({{0, 0, 0}}, {}));
    EXPECT_EQ(subdivideScalp(empty, 2), empty);
    EXPECT_EQ(subdivideScalp(cage, 5)->subdivisionLevel, 3);

    auto refined = subdivideScalp(cage, 1);
    EXPECT_EQ(refined->cage, cage);
    EXPECT_EQ(subdivideScalpReusing(cage, 1, cage, refined), refined);

    std::vector<Vec3f> moved = cage->points;
    moved[2].z = 1.0f;
    auto movedCage = std::make_shared<const ScalpMesh>(cage->withPoints(moved));
    auto again = subdivideScalpReusing(movedCage, 1, cage, refined);
    ASSERT_NE(again, refined);
    EXPECT_EQ(again->cage, movedCage);
    // Moving a point leaves the topology alone, so the triangles stay equal while the points are
    // refined afresh from the moved cage.
    EXPECT_EQ(again->triangles, refined->triangles);
    EXPECT_EQ(again->points, SubdivisionPlan::of(*movedCage, 1)->refinePoints(moved));
}

TEST(SubdividedScalps, CageRestPositions) {
    ScalpMesh cageMesh = quadWithPolygon();
    std::vector<Vec3f> rest = cageMesh.points;
    // The rest pose differs from the points only in z, so a result with z = 2 shows that the rest
    // positions were read.
    for (Vec3f& p : rest) p.z = 2.0f;
    cageMesh.setRestPoints(rest);
    auto cage = std::make_shared<const ScalpMesh>(cageMesh);
    auto refined = subdivideScalp(cage, 1);

    const SubdividedScalp linked(refined);
    ASSERT_NE(linked.plan, nullptr);
    EXPECT_EQ(linked.cage, cage);
    // This takes a root on the refined mesh, while cageRootRestPositionOr takes one on the cage.
    // Both return the given fallback when the root is out of range.
    const Vec3f r = linked.cageRestPositionOr({0, 0.5f, 0.25f}, Vec3f(9, 9, 9));
    EXPECT_NEAR(r.x, 0.375f, 1e-6f);  // the cage root (0, 0.25, 0.125)
    EXPECT_NEAR(r.y, 0.125f, 1e-6f);
    EXPECT_EQ(r.z, 2.0f);
    EXPECT_EQ(linked.cageRestPositionOr({99, 0, 0}, Vec3f(9, 9, 9)), Vec3f(9, 9, 9));
    EXPECT_EQ(linked.cageRootRestPositionOr({1, 0, 0}, Vec3f()), Vec3f(0, 0, 2));
    EXPECT_EQ(SubdivisionPlan::planFor(*cage, *refined), linked.plan);

    // A cage, or a refined mesh without its link, is seen on its own.
    const SubdividedScalp plain(cage);
    EXPECT_EQ(plain.plan, nullptr);
    EXPECT_EQ(plain.cageRestPositionOr({1, 0, 0}, Vec3f()), Vec3f(0, 0, 2));
    auto unlinked = std::make_shared<ScalpMesh>(*refined);
    unlinked->setCage(nullptr);
    const SubdividedScalp orphan(unlinked);
    EXPECT_EQ(orphan.cage, nullptr);
    EXPECT_EQ(orphan.cageRestPositionOr({0, 0, 0}, Vec3f(4, 4, 4)), Vec3f(0, 0, 2));  // its own rest pose
    // A null mesh is accepted, and each query then answers with its fallback.
    EXPECT_EQ(SubdividedScalp(nullptr).cageRootRestPositionOr({0, 0, 0}, Vec3f(1, 1, 1)), Vec3f(1, 1, 1));
}

}  // namespace
}  // namespace quorvane
