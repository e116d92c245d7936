// Maya meshes as scalps: conversion, change tests, subdivision, transform
// scale, extra scalps and colliders.

#include "scalp_reading.h"

#include "extra_meshes.h"
#include "mesh_subdivision.h"
#include "named_meshes.h"
#include "node_scene.h"

#include <maya/MColorArray.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <mayastandin/scene.h>

#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::maya {
namespace {

using testing::createMesh;
using testing::gridMesh;
using testing::meshData;
using testing::MeshLayout;

// The scene is global, so it is emptied before and after each test; otherwise names such as groom1
// would carry over into the next one.
class ScalpReadingTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
};

TEST_F(ScalpReadingTest, ARestMeshOfAnotherVertexCountIsIgnoredWithANote) {
    // 12 vertices under 10 (a 5 x 1 grid against a 4 x 1 grid).
    const MObject scalp = meshData(gridMesh(5, 1, 1.0f));
    // A grid of 4 by 1 cells has 5 x 2 = 10 points, so the count check refuses it as rest for the
    // 12 points.
    const MObject rest = meshData(gridMesh(4, 1, 1.0f));
    std::string note;
    const auto mesh = readScalpMesh(scalp, rest, &note);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->points.size(), 12u);
    EXPECT_FALSE(mesh->hasRest());
    EXPECT_EQ(
        note,
        "restMesh: ignored, it has 10 vertices and the scalp 12 (the rest mesh must be the same mesh, undeformed)");
    // Null mesh data returns before the rest mesh is looked at.
    EXPECT_EQ(readScalpMesh(MObject(), MObject(), &note), nullptr);
}

// The 2 by 2 grid has 4 quads, which give 2 triangles each: 8 triangles and 24 corners. The mesh
// differs from its rest only in height, so a point read from the wrong one shows at once.
TEST_F(ScalpReadingTest, ARestMeshOfTheSameLayoutGivesRestPointsAndTriangles) {
    MeshLayout moved = gridMesh(2, 2, 1.0f);
    // The points lie flat as x, y, z, so starting at 1 with a step of 3 raises only the y values.
    for (size_t i = 1; i < moved.points.size(); i += 3) moved.points[i] += 0.5f;
    const auto mesh = readScalpMesh(meshData(moved), meshData(gridMesh(2, 2, 1.0f)), nullptr);
    ASSERT_TRUE(mesh && mesh->hasRest());
    EXPECT_EQ(mesh->points[0].y, 0.5f);
    EXPECT_EQ(mesh->restPoints[0].y, 0.0f);
    EXPECT_EQ(mesh->triangles.size(), 8u);
    EXPECT_EQ(mesh->trianglesPerPolygon, (std::vector<int32_t>{2, 2, 2, 2}));
    EXPECT_EQ(mesh->cornerUvs.size(), 24u);
}

// Compares pointers, not contents: callers take the same object to mean that nothing changed, so
// an equal copy would fail here.
TEST_F(ScalpReadingTest, AnUnmovedMeshGivesTheSameObjectAMovedVertexANewOne) {
    MeshLayout layout = gridMesh(3, 3, 2.0f);
    const mayastandin::GroomNodes groom = testing::createGroomOn("groom1", layout);
    NodeInputCache cache;
    const auto first = readScalp(groom.shape, &cache);
    ASSERT_TRUE(first);
    EXPECT_EQ(readScalp(groom.shape, &cache), first);

    // Index 1 is the y of the first vertex. The connectivity stays as it was, so triangles and UVs
    // must survive the move.
    layout.points[1] = 0.25f;
    testing::setMeshGeometry(groom.scalp, layout);
    const auto moved = readScalp(groom.shape, &cache);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved, first);
    EXPECT_EQ(moved->points[0].y, 0.25f);
    EXPECT_EQ(moved->triangles, first->triangles);
    EXPECT_EQ(moved->cornerUvs, first->cornerUvs);
    // The move was recorded in the cache, so a further read finds nothing moved and returns the
    // object stored by the last one.
    EXPECT_EQ(readScalp(groom.shape, &cache), moved);
    // A scalp updated through the cache must equal one converted from scratch, or results would
    // depend on the order of edits.
    EXPECT_EQ(readScalp(groom.shape, nullptr)->contentHash, moved->contentHash);
}

// The grid's mesh data with every corner of the colour set "tint" at the red.
MObject tintedMesh(const MeshLayout& layout, float red) {
    const MObject data = meshData(layout);
    MFnMesh mesh(data);
    const MString set("tint");
    mesh.createColorSetDataMesh(set);
    MColorArray colors;
    colors.append(MColor(red, 0.0f, 0.0f, 1.0f));
    // The palette holds a single colour, and the line after assigns its index 0 to each polygon
    // corner.
    mesh.setColors(colors, &set);
    mesh.assignColors(MIntArray(static_cast<unsigned int>(layout.connects.size()), 0), &set);
    return data;
}

// Takes one cache through the branches of readScalp in order, so each step relies on the hashes
// left by the one before. The red value tells which mesh the colours came from.
TEST_F(ScalpReadingTest, AColourChangeIsSeenUnlessPointsMovedWithTheSurfaceCheckOff) {
    MeshLayout layout = gridMesh(2, 2, 1.0f);
    const mayastandin::GroomNodes groom = testing::createGroomOn("groom1", layout);
    const MPlug outMesh = testing::plugOf(groom.scalp, "outMesh");
    // Replaces the whole mesh data on outMesh, so points and colours can change in a single edit.
    const auto setGeometry = [&](const MObject& data) {
        MDGModifier edits;
        edits.newPlugValue(outMesh, data);
        edits.doIt();
    };
    const auto red = [](const std::shared_ptr<const ScalpMesh>& scalp) { return scalp->colorSet("tint")->front().r; };
    NodeInputCache cache;
    setGeometry(tintedMesh(layout, 0.25f));
    const auto first = readScalp(groom.shape, &cache);
    ASSERT_TRUE(first && first->hasColorSet("tint"));

    // Same points, new colour: the shape hashes match, the surface hash differs, and the mesh is
    // converted.
    setGeometry(tintedMesh(layout, 0.5f));
    const auto recoloured = readScalp(groom.shape, &cache);
    EXPECT_EQ(red(recoloured), 0.5f) << "nothing moved: the surface is compared";

    // The previous read left checkSurface off, so the moved points take the quick path. Height
    // 0.25 arrives while red stays at 0.5, although the mesh now holds 0.75.
    layout.points[1] = 0.25f;
    setGeometry(tintedMesh(layout, 0.75f));
    const auto moved = readScalp(groom.shape, &cache);
    EXPECT_EQ(moved->points[0].y, 0.25f);
    EXPECT_EQ(red(moved), 0.5f) << "moved points alone keep the colours";

    // With the check on, the surface is compared even though points moved. The stored hash still
    // belongs to red 0.5, so red 1.0 forces a conversion.
    cache.checkSurface = true;
    layout.points[1] = 0.5f;
    setGeometry(tintedMesh(layout, 1.0f));
    const auto checked = readScalp(groom.shape, &cache);
    EXPECT_EQ(checked->points[0].y, 0.5f);
    EXPECT_EQ(red(checked), 1.0f) << "an armed surface check converts anew";
    // One read uses the check up; a caller has to set it again for the next.
    EXPECT_FALSE(cache.checkSurface);
}

// UVs and colour sets are validated separately, so broken UV ids must not cost the scalp its
// paint.
TEST_F(ScalpReadingTest, AUvIdOutOfRangeDropsTheUvsButNotTheColourSets) {
    const MObject data = meshData(gridMesh(1, 1, 1.0f));
    MFnMesh mesh(data);
    mesh.createColorSetDataMesh("tint");
    MColorArray colors;
    colors.append(MColor(0.5f, 0.25f, 1.0f, 1.0f));
    colors.append(MColor(-1.0f, -1.0f, -1.0f, -1.0f));
    const MString set("tint");
    mesh.setColors(colors, &set);
    MIntArray ids;
    // The quad's second corner points at the -1 entry, Maya's mark for an unset colour; the other
    // three are painted.
    for (int id : {0, 1, 0, 0}) ids.append(id);
    mesh.assignColors(ids, &set);
    // Fewer UVs than the assigned ids reach.
    MFloatArray u(2, 0.5f), v(2, 0.5f);
    ASSERT_TRUE(mesh.setUVs(u, v));

    const auto scalp = readScalpMesh(data, MObject(), nullptr);
    ASSERT_TRUE(scalp);
    EXPECT_FALSE(scalp->hasUvs());
    ASSERT_TRUE(scalp->hasColorSet("tint"));
    bool unset = false, painted = false;
    // Corners are searched instead of indexed, so the test does not depend on how the quad is
    // split into triangles.
    for (const Rgba& c : *scalp->colorSet("tint")) {
        unset = unset || (c.r == 0.0f && c.a == 0.0f);
        painted = painted || (c.r == 0.5f && c.b == 1.0f);
    }
    EXPECT_TRUE(unset) << "Maya's unset colour reads as (0, 0, 0, 0)";
    EXPECT_TRUE(painted);
}

// Walks one shape through the sources of render subdivision. The attributes add up from step to
// step, so the order of the edits matters.
TEST_F(ScalpReadingTest, RenderSubdivisionComesFromTheConnectedShape) {
    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    MFnDependencyNode scalpShape(groom.scalp);
    const MPlug inMesh = testing::plugOf(groom.shape, "inMesh");
    std::string source;
    EXPECT_EQ(readSubdivision(inMesh, &source), 0);
    testing::plugOf(groom.scalp, "displaySmoothMesh").setInt(1);
    testing::plugOf(groom.scalp, "smoothLevel").setInt(2);
    EXPECT_EQ(readSubdivision(inMesh, &source), 2);
    EXPECT_EQ(source, "smooth mesh preview, level 2");

    // Smooth mesh preview is still on at level 2 here, so a result of 1 shows that the Arnold
    // attribute takes precedence.
    MFnNumericAttribute type, iterations;
    scalpShape.addAttribute(type.create("aiSubdivType", "aist", MFnNumericData::kInt, 1));
    EXPECT_EQ(readSubdivision(inMesh, &source), 1) << "without iterations Arnold's count is 1";
    EXPECT_EQ(source, "Arnold catclark, 1 iteration");
    scalpShape.addAttribute(iterations.create("aiSubdivIterations", "aisi", MFnNumericData::kInt, 5));
    // Five iterations are held to 3 levels, while the source text goes on naming the 5 that were
    // set.
    EXPECT_EQ(readSubdivision(inMesh, &source), 3);
    EXPECT_EQ(source, "Arnold catclark, 5 iterations");
    // Type 2 gives no subdivision and an empty source. The smooth preview, though still on, does
    // not step in once the Arnold type exists.
    testing::plugOf(groom.scalp, "aiSubdivType").setInt(2);
    EXPECT_EQ(readSubdivision(inMesh, &source), 0);
    EXPECT_EQ(source, "");

    testing::plugOf(groom.scalp, "aiSubdivType").setInt(1);
    const auto scalp = readScalp(groom.shape, nullptr);
    ASSERT_TRUE(scalp);
    EXPECT_EQ(scalp->renderSubdivision, 3);
    EXPECT_EQ(scalp->renderSubdivisionFrom, "Arnold catclark, 5 iterations");
    // Setting values the scalp already has must return the same object; readScalp applies
    // subdivision on each read, and a new object would look like a change.
    EXPECT_EQ(withRenderSubdivision(scalp, 3, "Arnold catclark, 5 iterations"), scalp);
}

// Uniform scales of 2 on the mesh and 3 on root give determinants 8 and 27, whose cube roots
// multiply to 6.
TEST_F(ScalpReadingTest, TheTransformScaleMultipliesTheShallowestInfluence) {
    createMesh("bodyMesh", gridMesh(1, 1, 1.0f));
    const MObject root = mayastandin::createNode("transform", "root");
    mayastandin::createNode("transform", "child", root);
    mayastandin::createNode("skinCluster", "skin1");
    for (const char* axis : {"scaleX", "scaleY", "scaleZ"}) {
        mayastandin::plugNamed(std::string("bodyMesh.") + axis).setDouble(2.0);
        mayastandin::plugNamed(std::string("root.") + axis).setDouble(3.0);
    }
    // The deeper joint is connected first, so the search has to go on past element 0 to reach
    // root.
    ASSERT_TRUE(mayastandin::connect("child.worldMatrix[0]", "skin1.matrix[0]"));
    ASSERT_TRUE(mayastandin::connect("root.worldMatrix[0]", "skin1.matrix[1]"));
    ASSERT_TRUE(mayastandin::connect("skin1.outputGeometry[0]", "bodyMeshShape.inMesh"));
    mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    MDGModifier edits;
    // createGroom connects a scalp of its own. Removing it first lets the test check that an
    // unconnected inMesh gives 0.
    edits.disconnect(mayastandin::plugNamed("groom1ScalpShape.worldMesh[0]"),
                     mayastandin::plugNamed("groom1Shape.inMesh"));
    edits.doIt();
    EXPECT_EQ(scalpTransformScale(groom.shape, MTime(1.0)), 0.0);
    ASSERT_TRUE(mayastandin::connect("bodyMeshShape.worldMesh[0]", "groom1Shape.inMesh"));
    EXPECT_NEAR(scalpTransformScale(groom.shape, MTime(1.0)), 6.0, 1e-9);
}

// Grid sizes grow with the index, so the point count tells which element a result came from:
// element 2 has 8 points, element 3 has 10 and element 4 has 12.
TEST_F(ScalpReadingTest, ExtraScalpsKeepTheFirstOfAValidName) {
    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    // Of these, "scalp" is the main scalp's own name and "2nd" starts with a digit; both are
    // refused. The second "ears" loses to the first.
    const char* names[] = {"scalp", "2nd", "ears", "ears", ""};
    int index = 0;
    for (const char* name : names) {
        const std::string mesh = "extra" + std::to_string(index);
        createMesh(mesh, gridMesh(1 + index, 1, 1.0f));
        const std::string element = "groom1Shape.extraScalps[" + std::to_string(index) + "]";
        ASSERT_TRUE(mayastandin::connect(mesh + "Shape.worldMesh[0]", element + ".extraScalpMesh"));
        mayastandin::plugNamed(element + ".extraScalpName").setString(name);
        ++index;
    }
    mayastandin::plugNamed("groom1Shape.extraScalps[5].extraScalpName").setString("tail");  // no mesh
    NodeInputCache cache;
    const std::vector<NamedScalp> scalps = readExtraScalps(groom.shape, &cache);
    ASSERT_EQ(scalps.size(), 2u);
    EXPECT_EQ(scalps[0].first, "ears");
    EXPECT_EQ(scalps[0].second->points.size(), 8u) << "the first ears (a 3 x 1 grid)";
    EXPECT_EQ(scalps[1].first, "extra4") << "an unnamed element takes its transform's name";
    const std::vector<NamedScalp> again = readExtraScalps(groom.shape, &cache);
    // The cache must hand back the same mesh object, not an equal one.
    EXPECT_EQ(again[0].second, scalps[0].second) << "unchanged meshes are not converted again";

    const auto joined = joinedScalpPoints(readScalp(groom.shape, nullptr), scalps);
    // The main scalp's 4 points, then 8 from ears and 12 from extra4.
    EXPECT_EQ(joined.size(), 4u + 8u + 12u);
    // Without a main scalp there is nothing to join to, even though extras exist.
    EXPECT_TRUE(joinedScalpPoints(nullptr, scalps).empty());
}

// The opposite of extra scalps, where the first of a name stays. The second grid, 2 by 1 cells,
// has 6 points against the first one's 4, so the count shows which was kept.
TEST_F(ScalpReadingTest, CollidersOfARepeatedNameKeepTheLater) {
    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    for (int i = 0; i < 2; ++i) {
        const std::string mesh = "body" + std::to_string(i);
        createMesh(mesh, gridMesh(1 + i, 1, 1.0f));
        const std::string element = "groom1Shape.colliderMeshes[" + std::to_string(i) + "]";
        ASSERT_TRUE(mayastandin::connect(mesh + "Shape.worldMesh[0]", element + ".colliderMesh"));
        mayastandin::plugNamed(element + ".colliderName").setString("body");
    }
    const auto colliders = readColliders(groom.shape, nullptr);
    ASSERT_EQ(colliders.size(), 1u);
    EXPECT_EQ(colliders.at("body")->points.size(), 6u);
}

TEST_F(ScalpReadingTest, ConnectedMeshNamesDropTheNamespace) {
    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    const MObject ears = createMesh("head_ears", gridMesh(1, 1, 1.0f));
    // The name comes from the transform above the shape, so the parent is renamed and the shape
    // keeps its own name.
    MFnDependencyNode(MFnDagNode(ears).parent(0)).setName("head:ears");
    ASSERT_TRUE(mayastandin::connect("head_earsShape.worldMesh[0]", "groom1Shape.extraScalps[0].extraScalpMesh"));
    const MPlug plug = mayastandin::plugNamed("groom1Shape.extraScalps[0].extraScalpMesh");
    EXPECT_EQ(connectedMeshName(plug, ""), "ears");
    EXPECT_EQ(connectedMeshName(plug, "given"), "given");
    // Without a connected mesh even a given name yields an empty result.
    EXPECT_EQ(connectedMeshName(mayastandin::plugNamed("groom1Shape.extraScalps[1].extraScalpMesh"), "given"), "");
}

// Points are split per polygon corner: two quads give 8 points, normals and UVs where the grid
// itself has 6 vertices.
TEST_F(ScalpReadingTest, NamedMeshesAreReadByTheirTransformsNameInObjectSpace) {
    createMesh("prototype", gridMesh(2, 1, 1.0f));
    for (const char* axis : {"translateX", "translateY"})
        mayastandin::plugNamed(std::string("prototype.") + axis).setDouble(5.0);
    NamedMesh mesh;
    readNamedMesh("prototype", mesh);
    ASSERT_TRUE(mesh.found);
    EXPECT_EQ(mesh.points.size(), 8u) << "one point per polygon corner";
    EXPECT_EQ(mesh.normals.size(), 8u);
    EXPECT_EQ(mesh.uvs.size(), 8u);
    ASSERT_EQ(mesh.triangles.size(), 4u);
    // Triangles 0 and 1 belong to the first quad with corners 0 to 3, so triangle 2 opens the
    // second quad at corner 4.
    EXPECT_EQ(mesh.triangles[2], (std::array<int, 3>{4, 5, 6}));
    // The transform is moved by 5 in x, which would carry points past this limit if it were
    // applied.
    for (const Vec3f& p : mesh.points) EXPECT_LT(p.x, 1.5f) << "no transform applied";
    EXPECT_NEAR(std::fabs(mesh.normals[0].y), 1.0f, 1e-6f);

    mayastandin::createCurve("strand", {MPoint(0, 0, 0), MPoint(0, 1, 0), MPoint(0, 2, 0), MPoint(0, 3, 0)});
    // The same struct is passed again after a successful read, so found has to be reset for a node
    // that is no mesh and for an empty name.
    readNamedMesh("strand", mesh);
    EXPECT_FALSE(mesh.found);
    readNamedMesh("", mesh);
    EXPECT_FALSE(mesh.found);
}

}  // namespace
}  // namespace quorvane::maya
