/*
 * Tests the scalp mesh from its setters to its hashes: exact error messages, areas and normals at
 * extreme scales, lookups off the surface, rest poses, pieces, the shared search tree and what
 * each key reacts to. Most tests start from a small quad of two triangles or a bumpy grid, change
 * one thing and compare with the untouched mesh. The scale tests multiply a unit grid's points and
 * expect areas to follow the square of the scale while normals stay put.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/scalp/uv_grid.h>

#include "scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using scalp_testing::quadMesh;

using scalp_testing::testPiece;

// With 1 the second piece follows the first and both cover the quad's two triangles; with 2 it
// skips triangle 1 and leaves a gap.
std::vector<ScalpPiece> twoPieces(uint64_t secondFirstTriangle) {
    return {testPiece("a", 0, 1, 0, 2), testPiece("b", secondFirstTriangle, 1, 2, 2)};
}

// Every message of the mesh and the subdivision plan, with the error class.
TEST(ScalpMeshErrors, MessagesAreExact) {
    // outOfRange picks the expected class: std::out_of_range when true, std::invalid_argument when
    // false.
    struct Case {
        const char* message;
        bool outOfRange;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"ScalpMesh: triangle index out of range", true,
         [] {
             // Three points allow indices 0 to 2, so 3 is the first one past the end.
             ScalpMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}});
         }},
        {"ScalpMesh: triangle index out of range", true,
         [] {
             ScalpMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{-1, 1, 2}});
         }},
        {"ScalpMesh: expected one UV per triangle corner", false,
         [] { quadMesh().setCornerUvs(std::vector<Vec2f>(5)); }},
        {"ScalpMesh: expected one color per triangle corner", false,
         [] { quadMesh().setColorSet("c", std::vector<Rgba>(7)); }},
        {"ScalpMesh: rest points must match the mesh's point count", false,
         [] { quadMesh().setRestPoints(std::vector<Vec3f>(3)); }},
        {"ScalpMesh: a polygon with a negative triangle count", false,
         [] {
             // The counts add up to 2, which is the quad's triangle count, so only the check on
             // the sign can reject them.
             quadMesh().setPolygons({3, -1});
         }},
        {"ScalpMesh: the polygons' triangles (3) are not the mesh's (2)", false,
         [] {
             // Both counts are valid on their own; their sum of 3 is what fails.
             quadMesh().setPolygons({2, 1});
         }},
        {"ScalpMesh: the scalp 'b' does not follow the one before it", false,
         [] { quadMesh().setPieces(twoPieces(2)); }},
        {"ScalpMesh: the scalps' triangles and points are not the mesh's", false,
         [] {
             std::vector<ScalpPiece> p = twoPieces(1);
             // The piece left is valid and starts at 0, but it covers only one of the quad's two
             // triangles.
             p.pop_back();
             quadMesh().setPieces(p);
         }},
        {"ScalpMesh: new points must match the mesh's point count", false,
         [] { quadMesh().withPoints(std::vector<Vec3f>(5)); }},
        {"SubdivisionPlan: levels must be 1 to 3", false, [] { SubdivisionPlan::build(quadMesh(), 0); }},
        {"SubdivisionPlan: levels must be 1 to 3", false, [] { SubdivisionPlan::build(quadMesh(), 4); }},
        {"SubdivisionPlan: the points are not the cage's", false,
         [] { SubdivisionPlan::build(quadMesh(), 1)->refinePoints(std::vector<Vec3f>(5)); }},
        {"SubdivisionPlan: the values are not the cage's vertices'", false,
         [] { SubdivisionPlan::build(quadMesh(), 1)->refineValues(std::vector<float>(4), 0); }},
        {"SubdivisionPlan: the values are not the cage's vertices'", false,
         [] { SubdivisionPlan::build(quadMesh(), 1)->refineValues(std::vector<float>(7), 2); }},
        {"SubdivisionPlan: the colors are not the cage's corners'", false,
         [] { SubdivisionPlan::build(quadMesh(), 1)->refineCornerColors(std::vector<Rgba>(5)); }},
        {"SubdivisionPlan: not this plan's cage", false,
         [] {
             SubdivisionPlan::build(quadMesh(), 1)->apply(ScalpMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // The lambda builds its own mesh, so one case can't affect the next.
            c.run();
            // This failure isn't fatal, so the remaining cases still run, and SCOPED_TRACE names
            // the one that failed.
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange);
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const std::invalid_argument& e) {
            // The two exception classes are siblings under std::logic_error, so neither handler
            // can catch the other's errors, and any other class fails the test.
            EXPECT_FALSE(c.outOfRange);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ScalpMeshErrors, FailedSetterKeepsThePreviousValue) {
    ScalpMesh mesh = quadMesh();
    // Two triangles with three corners each need six UVs.
    const std::vector<Vec2f> uvs(6, Vec2f(0.5f, 0.25f));
    mesh.setCornerUvs(uvs);
    const uint64_t hash = mesh.contentHash;
    // A rejected call must leave both the array and the hashes as they were, otherwise caches
    // would hold data under the wrong key.
    EXPECT_THROW(mesh.setCornerUvs(std::vector<Vec2f>(5)), std::invalid_argument);
    EXPECT_EQ(mesh.cornerUvs.size(), 6u);
    EXPECT_EQ(mesh.contentHash, hash);
    // An empty list clears the UVs instead of failing the count check, and brings their hash back
    // to 0.
    mesh.setCornerUvs({});
    EXPECT_FALSE(mesh.hasUvs());
    EXPECT_EQ(mesh.cornerUvsHash, 0u);
}

TEST(ScalpMesh, DerivedDataOfAQuad) {
    const ScalpMesh mesh = quadMesh();
    EXPECT_FLOAT_EQ(mesh.totalArea, 1.0f);
    ASSERT_EQ(mesh.triangleAreas.size(), 2u);
    EXPECT_FLOAT_EQ(mesh.triangleAreas[0], 0.5f);
    for (const Vec3f& n : mesh.pointNormals) EXPECT_EQ(n, Vec3f(0, 0, 1));
    // The root's u and v weigh corners 1 and 2, and corner 0 gets the rest: 0.25 * (0, 0) + 0.5 *
    // (1, 0) + 0.25 * (1, 1) = (0.75, 0.25).
    EXPECT_EQ(mesh.positionAt({0, 0.5f, 0.25f}), Vec3f(0.75f, 0.25f, 0.0f));
    EXPECT_EQ(mesh.normalAt({1, 0.2f, 0.2f}), Vec3f(0, 0, 1));
    // The quad has faces 0 and 1, so 2 is the first one past the end and -1 is the mark for no
    // face.
    EXPECT_TRUE(mesh.contains({1, 0, 0}));
    EXPECT_FALSE(mesh.contains({2, 0, 0}));
    EXPECT_FALSE(mesh.contains({-1, 0, 0}));
}

// Past about 4.3e9 units the squares of an edge cross product overflow a
// float: every area and normal of the mesh is measured past that, so a large
// scalp keeps its areas (scale² times the unit scalp's) and unit normals,
// while a scalp whose squares fit measures exactly as the plain length does.
TEST(ScalpMesh, LargeScalpsKeepTheirAreasAndNormals) {
    ScalpMesh unit = scalp_testing::bumpyGrid(4);
    std::vector<ScalpMesh::Uv> uvs;
    // One UV per corner in triangle order; x and y are mapped so that -1 goes to 0 and 1 goes to
    // 1.
    for (const ScalpMesh::Triangle& t : unit.triangles)
        for (int32_t i : t) uvs.push_back({0.5f * (unit.points[i].x + 1.0f), 0.5f * (unit.points[i].y + 1.0f)});
    unit.setCornerUvs(uvs);
    const StrandRoot root{5, 0.25f, 0.25f};
    const float unitDensity = uvFrameAt(unit, root).density;
    ASSERT_GT(unitDensity, 0.0f);
    // The tolerance is relative, since the areas span dozens of orders of magnitude. A NaN or an
    // infinite result compares false and fails.
    auto near = [](double got, double want) { return std::fabs(got - want) <= 1e-5 * std::fabs(want); };
    // At 1e10 a cross product is near 1e20 and its square near 1e40, past a float's 3.4e38. At
    // 1e18 the areas, near 1e36, still fit.
    for (const float scale : {1.0f, 1e5f, 1e10f, 1e15f, 1e18f}) {
        std::vector<Vec3f> points = unit.points;
        for (Vec3f& p : points) p = p * scale;
        ScalpMesh mesh(points, unit.triangles);
        mesh.setRestPoints(points);
        mesh.setCornerUvs(uvs);
        // Taken in double so that the expected value adds no float rounding of its own.
        const double square = double(scale) * double(scale);
        EXPECT_TRUE(near(mesh.totalArea, square * unit.totalArea)) << scale << ": " << mesh.totalArea;
        EXPECT_TRUE(near(meshArea(points, mesh.triangles), square * unit.totalArea)) << scale;
        EXPECT_TRUE(near(mesh.poseArea(points), square * unit.totalArea)) << scale;
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
            EXPECT_TRUE(near(mesh.triangleAreas[t], square * unit.triangleAreas[t])) << scale << " triangle " << t;
            // The rest points are the current points, so both areas must come out bit for bit
            // equal.
            EXPECT_EQ(mesh.restTriangleAreas[t], mesh.triangleAreas[t]) << scale << " triangle " << t;
            const ScalpMesh::Triangle& tri = mesh.triangles[t];
            const Vec3f edges = cross(points[tri[1]] - points[tri[0]], points[tri[2]] - points[tri[0]]);
            // The plain length is finite only while its squares fit. There the result must match
            // it exactly, not just closely.
            if (std::isfinite(edges.length())) {
                EXPECT_EQ(mesh.triangleAreas[t], 0.5f * edges.length()) << scale << " triangle " << t;
            }
        }
        for (std::size_t p = 0; p < mesh.points.size(); ++p) {
            EXPECT_NEAR(mesh.pointNormals[p].length(), 1.0f, 1e-6f) << scale << " point " << p;
            EXPECT_NEAR((mesh.pointNormals[p] - unit.pointNormals[p]).length(), 0.0f, 1e-5f) << scale << " point " << p;
        }
        EXPECT_NEAR(mesh.normalAt(root).length(), 1.0f, 1e-6f) << scale;
        const UvFrame frame = uvFrameAt(mesh, root);
        EXPECT_TRUE(frame.ok) << scale;
        // The UVs stay fixed while the points grow, so the density grows with the scale itself and
        // not with its square.
        EXPECT_TRUE(near(frame.density, double(scale) * unitDensity)) << scale << ": " << frame.density;
    }
}

// Below about 1e-9 units the squares of an edge cross product underflow a
// float: the areas are measured past that too (scale² times the unit
// scalp's), and the normals stay unit, not zero.
TEST(ScalpMesh, SmallScalpsKeepTheirAreasAndNormals) {
    const ScalpMesh unit = scalp_testing::bumpyGrid(4);
    auto near = [](double got, double want) { return std::fabs(got - want) <= 1e-5 * std::fabs(want); };
    // At 1e-17 the areas are near 1e-34, which a float holds, but the squares under the length
    // would be near 1e-68 and become 0.
    for (const float scale : {1e-9f, 1e-11f, 1e-12f, 1e-15f, 1e-17f}) {
        std::vector<Vec3f> points = unit.points;
        for (Vec3f& p : points) p = p * scale;
        ScalpMesh mesh(points, unit.triangles);
        // Without this restTotalArea() would only repeat the current pose's area.
        mesh.setRestPoints(points);
        const double square = double(scale) * double(scale);
        EXPECT_TRUE(near(mesh.totalArea, square * unit.totalArea)) << scale << ": " << mesh.totalArea;
        EXPECT_TRUE(near(mesh.restTotalArea(), square * unit.totalArea)) << scale;
        EXPECT_TRUE(near(meshArea(points, mesh.triangles), square * unit.totalArea)) << scale;
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
            EXPECT_TRUE(near(mesh.triangleAreas[t], square * unit.triangleAreas[t])) << scale << " triangle " << t;
        for (std::size_t p = 0; p < mesh.points.size(); ++p) {
            EXPECT_NEAR(mesh.pointNormals[p].length(), 1.0f, 1e-6f) << scale << " point " << p;
            EXPECT_NEAR((mesh.pointNormals[p] - unit.pointNormals[p]).length(), 0.0f, 1e-5f) << scale << " point " << p;
        }
        EXPECT_NEAR(mesh.normalAt({5, 0.25f, 0.25f}).length(), 1.0f, 1e-6f) << scale;
    }
}

// A right triangle with legs past about 1.84e19 has a float cross product
// past a float but an area within one (up to legs of about 2.6e19): it keeps
// that area, and one past it has none.
TEST(ScalpMesh, TrianglesPastAFloatsCrossProductKeepTheirAreas) {
    // Legs of 1.9e19 give a cross product of 3.61e38, past a float, but an area of 1.8e38. At
    // 2.6e19 the area is 3.38e38 and just fits; at 2.7e19 it is 3.65e38 and doesn't.
    for (const float legs : {1.9e19f, 2.2e19f, 2.6e19f, 2.7e19f}) {
        const ScalpMesh mesh({{0, 0, 0}, {legs, 0, 0}, {0, legs, 0}}, {{0, 1, 2}});
        const double want = 0.5 * double(legs) * double(legs);
        // An area that a float can't hold is expected as 0, not as infinity.
        const double kept = want <= double(std::numeric_limits<float>::max()) ? want : 0.0;
        EXPECT_NEAR(mesh.totalArea, kept, 1e-6 * want) << legs;
        EXPECT_NEAR(meshArea(mesh.points, mesh.triangles), kept, 1e-6 * want) << legs;
        // The normal has to survive even for the last size, whose area is dropped.
        EXPECT_EQ(mesh.pointNormals[0], Vec3f(0, 0, 1)) << legs;
    }
}

// Past about 1.3e19 units an edge cross product itself is past a float: the
// areas are taken as 0 (a float cannot hold them), but the normals keep their
// directions, unit as the unit scalp's, never zero.
TEST(ScalpMesh, ScalpsPastAFloatsAreaKeepUnitNormals) {
    const ScalpMesh unit = scalp_testing::bumpyGrid(4);
    for (const float scale : {1e20f, 1e30f, 1e38f}) {
        std::vector<Vec3f> points = unit.points;
        for (Vec3f& p : points) p = p * scale;
        const ScalpMesh mesh(points, unit.triangles);
        // Exactly 0: one infinite triangle area would make the whole sum infinite.
        EXPECT_EQ(mesh.totalArea, 0.0f) << scale;
        for (std::size_t p = 0; p < mesh.points.size(); ++p) {
            EXPECT_NEAR(mesh.pointNormals[p].length(), 1.0f, 1e-6f) << scale << " point " << p;
            // Unit length alone would accept a wrong direction, so the normal is also compared
            // with the unit scalp's.
            EXPECT_NEAR((mesh.pointNormals[p] - unit.pointNormals[p]).length(), 0.0f, 1e-5f) << scale << " point " << p;
        }
        EXPECT_NEAR(mesh.normalAt({5, 0.25f, 0.25f}).length(), 1.0f, 1e-6f) << scale;
    }
}

TEST(ScalpMesh, DegenerateAndUnusedPointsHaveZeroNormals) {
    // Triangle 0 is real; triangle 1's corners coincide; point 5 is on no triangle.
    const ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}, {2, 2, 2}, {9, 9, 9}}, {{0, 1, 2}, {3, 4, 3}});
    // Corners 3 and 4 share a position, so two edges of the triangle can't span an area.
    EXPECT_EQ(mesh.triangleAreas[1], 0.0f);
    EXPECT_EQ(mesh.pointNormals[3], Vec3f());
    EXPECT_EQ(mesh.pointNormals[5], Vec3f());
    // Blending three zero normals must stay zero; dividing by their length would give NaN.
    EXPECT_EQ(mesh.normalAt({1, 0.3f, 0.3f}), Vec3f());
}

TEST(ScalpMesh, PointsWithoutTriangles) {
    ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}}, {});
    EXPECT_EQ(mesh.totalArea, 0.0f);
    EXPECT_EQ(mesh.pointNormals[0], Vec3f());
    // No triangles means no corners, so an empty list is the right size here, for UVs and colors
    // alike. Three UVs are too many.
    mesh.setCornerUvs({});
    mesh.setColorSet("c", {});
    EXPECT_THROW(mesh.setCornerUvs(std::vector<Vec2f>(3)), std::invalid_argument);
    EXPECT_FALSE(mesh.contains({0, 0, 0}));
    EXPECT_EQ(mesh.uvAt({0, 0, 0}), Vec2f());
    // With no surface to hit the query still returns, and face -1 tells the caller that nothing
    // was found.
    EXPECT_EQ(mesh.closestPoint({0, 0, 0}).root.face, -1);
    EXPECT_EQ(mesh.packForGpu(), nullptr);
}

TEST(ScalpMesh, LookupsOffTheMeshGiveDefaults) {
    ScalpMesh mesh = quadMesh();
    // The UVs repeat the quad's x and y, so the lookup at u 0.5 and v 0.25 gives (0.75, 0.25), as
    // the position does.
    mesh.setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    mesh.setColorSet("red", std::vector<Rgba>(6, Rgba(1, 0, 0, 1)));
    EXPECT_EQ(mesh.uvAt({0, 0.5f, 0.25f}), Vec2f(0.75f, 0.25f));
    EXPECT_EQ(mesh.uvAt({2, 0, 0}), Vec2f());
    EXPECT_EQ(mesh.colorAt("red", {1, 0.5f, 0.5f}), Rgba(1, 0, 0, 1));
    // An unknown set and a root off the mesh both give the default color, so callers can't tell
    // the two apart by the result.
    EXPECT_EQ(mesh.colorAt("blue", {1, 0.5f, 0.5f}), Rgba());
    EXPECT_EQ(mesh.colorAt("red", {-1, 0, 0}), Rgba());
    // Face 0 is valid, but the mesh has no rest pose, so the fallback passed in comes back.
    EXPECT_EQ(mesh.restPositionOr({0, 0, 0}, Vec3f(7, 7, 7)), Vec3f(7, 7, 7));
    EXPECT_EQ(mesh.colorSetNames(), std::vector<std::string>{"red"});
    mesh.removeColorSet("red");
    // Removing a name that isn't there is allowed and does nothing.
    mesh.removeColorSet("missing");
    EXPECT_FALSE(mesh.hasColorSet("red"));
    // The hash has to go with the set, or the content key would still count the removed colors.
    EXPECT_TRUE(mesh.colorSetHashes.empty());
}

TEST(ScalpMesh, RestPoseAndAreas) {
    ScalpMesh mesh = quadMesh();
    std::vector<Vec3f> rest = mesh.points;
    // Doubling each length makes areas four times larger: the total goes from 1 to 4 and one
    // triangle from 0.5 to 2.
    for (Vec3f& p : rest) p = p * 2.0f;
    mesh.setRestPoints(rest);
    EXPECT_FLOAT_EQ(mesh.restTotalArea(), 4.0f);
    EXPECT_FLOAT_EQ(mesh.restTriangleArea(1), 2.0f);
    EXPECT_DOUBLE_EQ(mesh.areaAtRest(), 4.0);
    // A root with u = 1 is corner 1 of its triangle, at (1, 0, 0) in the current pose and (2, 0,
    // 0) at rest.
    EXPECT_EQ(mesh.restPositionOr({0, 1, 0}, Vec3f()), Vec3f(2, 0, 0));
    // An empty list removes the rest pose. The area then falls back to the current points, and
    // positions fall back to the caller's value.
    mesh.setRestPoints({});
    EXPECT_FLOAT_EQ(mesh.restTotalArea(), 1.0f);
    EXPECT_EQ(mesh.restPointsHash, 0u);
    EXPECT_EQ(mesh.restPositionOr({0, 1, 0}, Vec3f(5, 5, 5)), Vec3f(5, 5, 5));
}

TEST(ScalpMesh, PoseAreaIgnoresAFewStretchedTriangles) {
    // Three separate triangles of area 0.5 each.
    ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {9, 0, 0}, {10, 0, 0}, {9, 1, 0}},
                   {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
    mesh.setRestPoints(mesh.points);
    EXPECT_DOUBLE_EQ(mesh.poseArea(mesh.restPoints), 1.5);
    std::vector<Vec3f> posed = mesh.points;
    // The plain area of this pose is 5 + 0.5 + 0.5 = 6, yet the expected pose area stays at 1.5
    // because two of the three triangles kept their size.
    posed[1] = Vec3f(10, 0, 0);  // the first triangle ten times larger
    EXPECT_DOUBLE_EQ(mesh.poseArea(posed), 1.5);
    // Without a rest pose it is the plain area.
    EXPECT_DOUBLE_EQ(quadMesh().poseArea(quadMesh().points), 1.0);
}

TEST(ScalpMesh, ScalePointsToArea) {
    ScalpMesh mesh = quadMesh();
    std::vector<Vec3f> points = mesh.points;
    // The area is 1 already and the target is within rounding of it, so the call reports no change
    // and leaves the points untouched.
    EXPECT_FALSE(scalePointsToArea(points, mesh.triangles, 1.0 + 1e-7));
    EXPECT_EQ(points, mesh.points);
    // A negative area can't be reached by scaling, so it is refused.
    EXPECT_FALSE(scalePointsToArea(points, mesh.triangles, -1.0));
    ASSERT_TRUE(scalePointsToArea(points, mesh.triangles, 4.0));
    EXPECT_NEAR(meshArea(points, mesh.triangles), 4.0, 1e-5);
    // Going from area 1 to 4 doubles lengths about (0.5, 0.5), so the corner at 0 moves to 0.5 -
    // 0.5 * 2 = -0.5.
    EXPECT_EQ(points[0], Vec3f(-0.5f, -0.5f, 0.0f));  // scaled about the centroid

    mesh.setRestPoints(mesh.points);
    auto shared = std::make_shared<const ScalpMesh>(mesh);
    auto scaled = withRestScaledToArea(shared, 9.0);
    ASSERT_NE(scaled, shared);
    EXPECT_NEAR(scaled->restTotalArea(), 9.0f, 1e-4f);
    // Only the rest pose is scaled; the current points stay.
    EXPECT_EQ(scaled->points, mesh.points);
    // When there is nothing to scale the same pointer comes back, not an equal copy, so callers
    // can compare pointers to see a change.
    EXPECT_EQ(withRestScaledToArea(shared, 1.0), shared);
    auto noRest = std::make_shared<const ScalpMesh>(quadMesh());
    EXPECT_EQ(withRestScaledToArea(noRest, 9.0), noRest);
}

TEST(ScalpMesh, PiecesAndRenderSubdivision) {
    ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
    // The second piece starts at triangle 1 and point 3, just where the first one ends, as
    // setPieces() demands.
    const std::vector<ScalpPiece> pieces{testPiece("scalp", 0, 1, 0, 3), testPiece("brows", 1, 1, 3, 3)};
    const uint64_t before = mesh.contentHash;
    mesh.setPieces(pieces);
    EXPECT_NE(mesh.piecesHash, 0u);
    EXPECT_NE(mesh.contentHash, before);
    ASSERT_NE(mesh.pieceNamed("brows"), nullptr);
    EXPECT_EQ(mesh.pieceNamed("brows")->firstPoint, 3u);
    EXPECT_EQ(mesh.pieceNamed("lashes"), nullptr);
    mesh.setPieces({});
    EXPECT_TRUE(mesh.piecesOrEmpty().empty());
    // The pieces' hash is left out of the key when it is 0, so clearing them restores the earlier
    // key exactly.
    EXPECT_EQ(mesh.contentHash, before);

    // A negative level is stored as 0, and level 0 adds nothing to the content hash.
    mesh.setRenderSubdivision(-2, "x");
    EXPECT_EQ(mesh.renderSubdivision, 0);
    EXPECT_EQ(mesh.contentHash, before);
    mesh.setRenderSubdivision(1, "x");
    EXPECT_NE(mesh.contentHash, before);
    const uint64_t one = mesh.contentHash;
    // The text that goes with the level is not part of the hash; only the level is.
    mesh.setRenderSubdivision(1, "another text");
    EXPECT_EQ(mesh.contentHash, one);
}

TEST(ScalpMesh, CopiesShareTheTreeAndWithPointsRefits) {
    const ScalpMesh mesh = scalp_testing::bumpyGrid(8);
    const ScalpMesh copy = mesh;  // NOLINT: the copy is the point
    // The copy holds the same lazy tree, so a tree built through either mesh serves both.
    EXPECT_EQ(copy.lazyBvh, mesh.lazyBvh);
    EXPECT_FALSE(mesh.withPoints(mesh.points).bvhIsRefitted());  // the source had no tree yet

    // Called only for its side effect: the first query builds the tree that withPoints() can then
    // refit.
    mesh.closestPoint({0, 0, 1});
    ScalpMesh pose = mesh.withPoints(mesh.points);
    EXPECT_TRUE(pose.bvhIsRefitted());
    EXPECT_EQ(pose.bvh().tree, mesh.bvh().tree);
    EXPECT_FALSE(pose.isPiece);
    for (int frame = 0; frame < 3; ++frame) {
        // Each pose is made from the one before it, which shows that a refitted mesh can be
        // refitted again without a new build.
        pose = pose.withPoints(pose.points);
        EXPECT_TRUE(pose.bvhIsRefitted());
        EXPECT_EQ(pose.bvh().tree, mesh.bvh().tree);  // still the first tree built
    }
}

TEST(ScalpMeshKeys, GoldenTopologyValues) {
    const ScalpMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // Rebuilds both values by hand for one triangle over three points: the topology hash is seeded
    // from the triangle count, the fingerprint from a constant and both counts.
    uint64_t topology = hash64(1 + 0x7090);
    uint64_t fingerprint = hashCombine(hashCombine(0xa2eeb888461e9513ull, 3), 1);
    for (uint64_t i : {0, 1, 2}) {
        topology = hashCombine(topology, i);
        fingerprint = hashCombine(fingerprint, i);
    }
    EXPECT_EQ(mesh.topologyHash, topology);
    EXPECT_EQ(mesh.topologyFingerprint(), fingerprint);
    // A stored file keeps the fingerprint: it is not the guide hierarchy's key.
    EXPECT_NE(mesh.topologyFingerprint(), mesh.topologyHash);
    // The checks above use the same hash functions as the mesh and would follow a change in them.
    // This literal would not, so it guards the fingerprints already stored in files.
    EXPECT_EQ(mesh.topologyFingerprint(), 0xd5b07b1174c1c65cull) << std::hex << mesh.topologyFingerprint();
}

TEST(ScalpMeshKeys, NewPositionsChangeOnlyPositionHashes) {
    ScalpMesh mesh = scalp_testing::bumpyGrid(3);
    mesh.setCornerUvs(std::vector<Vec2f>(3 * mesh.triangles.size(), Vec2f(0.5f, 0.5f)));
    mesh.setColorSet("c", std::vector<Rgba>(3 * mesh.triangles.size(), Rgba(1, 1, 1, 1)));
    std::vector<Vec3f> moved = mesh.points;
    // Moving all points by the same amount keeps every triangle's shape, yet the position hashes
    // must still change.
    for (Vec3f& p : moved) p.z += 1.0f;

    {
        const ScalpMesh same = mesh.withPoints(mesh.points);
        // Equal positions give an equal key even though the mesh was built anew, since the hashes
        // depend on values alone.
        EXPECT_EQ(same.contentHash, mesh.contentHash);
    }
    const ScalpMesh noRest = mesh.withPoints(moved);
    EXPECT_EQ(noRest.topologyHash, mesh.topologyHash);
    EXPECT_EQ(noRest.cornerUvsHash, mesh.cornerUvsHash);
    EXPECT_EQ(noRest.colorSetHashes, mesh.colorSetHashes);
    EXPECT_NE(noRest.pointsHash, mesh.pointsHash);
    EXPECT_NE(noRest.contentHash, mesh.contentHash);
    // There is no rest pose yet, so the shape key and rest hash have to follow the current points.
    EXPECT_NE(noRest.shapeKey(), mesh.shapeKey());
    EXPECT_NE(noRest.restHash(), mesh.restHash());
    EXPECT_TRUE(noRest.sameExceptPoints(mesh));
    EXPECT_EQ(noRest.topologyFingerprint(), mesh.topologyFingerprint());

    // From here on the shape key and rest hash are tied to the rest pose and must ignore the moved
    // points, while the content hash still sees them.
    mesh.setRestPoints(mesh.points);
    const ScalpMesh withRest = mesh.withPoints(moved);
    EXPECT_EQ(withRest.shapeKey(), mesh.shapeKey());
    EXPECT_EQ(withRest.restHash(), mesh.restHash());
    EXPECT_NE(withRest.contentHash, mesh.contentHash);
}

TEST(ScalpMeshKeys, WhatEachKeySees) {
    const ScalpMesh plain = quadMesh();
    ScalpMesh colored = quadMesh();
    colored.setColorSet("c", std::vector<Rgba>(6));
    EXPECT_NE(colored.contentHash, plain.contentHash);
    // Colors belong to the content but not to the shape, so data derived from the shape stays
    // valid when they change.
    EXPECT_EQ(colored.shapeKey(), plain.shapeKey());
    EXPECT_FALSE(colored.sameExceptPoints(plain));
    EXPECT_EQ(colored.topologyFingerprint(), plain.topologyFingerprint());

    ScalpMesh polygons = quadMesh();
    // One polygon made of both triangles. It leaves the content hash alone, so sameExceptPoints()
    // is what notices it.
    polygons.setPolygons({2});
    EXPECT_EQ(polygons.contentHash, plain.contentHash);
    EXPECT_FALSE(polygons.sameExceptPoints(plain));

    // A missing set's key depends on the name and differs from an empty set's.
    ScalpMesh empty({{0, 0, 0}}, {});
    empty.setColorSet("c", {});
    EXPECT_NE(plain.colorSetHash("c"), plain.colorSetHash("d"));
    EXPECT_NE(plain.colorSetHash("c"), empty.colorSetHash("c"));
    // A stored empty set hashes its name from 0, while a missing one starts from another seed;
    // that keeps the two apart.
    EXPECT_EQ(empty.colorSetHash("c"), hashCombineString(0, "c"));
}

}  // namespace
}  // namespace quorvane
