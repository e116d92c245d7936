/*
 * Breaks one coordinate of small hand-made meshes, then checks which scales or feathers are kept,
 * how their vertices are renumbered, and that the same selection cuts a later key alike. The two
 * mesh helpers return a finite mesh whose lift changes only y, so a second call with another lift
 * plays the part of a later motion key. As x is the vertex index, the x values that come out tell
 * which source vertices were kept. The selection always comes first, as the cut depends on it.
 */
#include "finite_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvane::arnold {
namespace {

const float kInf = std::numeric_limits<float>::infinity();

// Scale 11 owns triangle 0 (vertices 0-2), scale 12 triangle 1 (3-5); the
// third triangle (0, 2, 4) belongs to no scale; scale 13's range lies past
// the triangles. Every point is its index along x.
ScaleMesh scales(float lift = 0.0f) {
    ScaleMesh mesh;
    for (int i = 0; i < 6; ++i) {
        mesh.points.emplace_back(float(i), lift, 0.0f);
        mesh.normals.emplace_back(0.0f, 0.0f, 1.0f);
        mesh.uvs.emplace_back(0.1f * i, 0.0f);
        mesh.colors.emplace_back(0.0f, 0.1f * i, 0.0f);
    }
    mesh.triangles = {0, 1, 2, 3, 4, 5, 0, 2, 4};
    ScaleMesh::Scale a;
    a.id = 11;
    a.vertexCount = 3;
    a.triangleCount = 1;
    ScaleMesh::Scale b = a;
    b.id = 12;
    b.firstVertex = 3;
    b.firstTriangle = 1;
    ScaleMesh::Scale c = a;
    c.id = 13;
    // Only three triangles exist, so the range 10 to 11 covers none. With no triangle to fail on,
    // this scale is expected to stay in each case below, even when no point is finite.
    c.firstTriangle = 10;
    c.triangleCount = 2;
    mesh.scales = {a, b, c};
    return mesh;
}

std::vector<uint64_t> idsOf(const ScaleMesh& mesh) {
    std::vector<uint64_t> ids;
    for (const ScaleMesh::Scale& s : mesh.scales) ids.push_back(s.id);
    return ids;
}

TEST(FiniteMeshes, ScalesWithAPointOrNormalThatIsNotFiniteAreLeftOutWhole) {
    EXPECT_FALSE(finiteScales(scales()).has_value()) << "every scale finite: nothing to choose";
    struct Case {
        const char* name;
        bool normal;
        std::size_t vertex;
        std::vector<uint64_t> ids;
        std::vector<uint32_t> triangles;  // in the kept vertices' numbering
        std::vector<float> xs;            // the kept points
        std::vector<uint32_t> firstTriangles;
    };
    // Kept vertices close ranks and the indices follow. In the second case vertex 1 goes, so 0, 2,
    // 3, 4, 5 become 0 to 4: triangle (3, 4, 5) turns into (2, 3, 4) and (0, 2, 4) into (0, 1, 3).
    const std::vector<Case> cases = {
        // The scale-less triangle uses vertex 4 too: it goes with it.
        {"a point of scale 12", false, 4, {11, 13}, {0, 1, 2}, {0, 1, 2}, {0, 1}},
        // Scale 11's other vertices are finite: the scale-less triangle stays.
        {"a normal of scale 11", true, 1, {12, 13}, {2, 3, 4, 0, 1, 3}, {0, 2, 3, 4, 5}, {0, 2}},
    };
    for (const Case& c : cases) {
        ScaleMesh mesh = scales();
        (c.normal ? mesh.normals : mesh.points)[c.vertex].y = c.normal ? std::nanf("") : kInf;
        const std::optional<MeshSelection> selection = finiteScales(mesh);
        ASSERT_TRUE(selection.has_value()) << c.name;
        // Counts scales, not triangles: in the first case the scale-less triangle is dropped as
        // well, yet the count stays 1.
        EXPECT_EQ(selection->left, 1u) << c.name;
        const std::optional<ScaleMesh> kept = selectScales(mesh, *selection);
        ASSERT_TRUE(kept.has_value()) << c.name;
        EXPECT_EQ(idsOf(*kept), c.ids) << c.name;
        EXPECT_EQ(kept->triangles, c.triangles) << c.name;
        std::vector<float> xs;
        for (const Vec3f& p : kept->points) xs.push_back(p.x);
        EXPECT_EQ(xs, c.xs) << c.name;
        EXPECT_EQ(kept->normals.size(), xs.size()) << c.name;
        EXPECT_EQ(kept->uvs.size(), xs.size()) << c.name;
        EXPECT_EQ(kept->colors.size(), xs.size()) << c.name;
        std::vector<uint32_t> firsts;
        // Scale 13 has no kept triangle, so its start is expected at the end of the kept ones: 1
        // in the first case, 2 in the second.
        for (const ScaleMesh::Scale& s : kept->scales) firsts.push_back(s.firstTriangle);
        EXPECT_EQ(firsts, c.firstTriangles) << c.name;

        // A later key of the same layout is cut the same way, its own
        // values kept; one of another layout is not cut at all.
        const std::optional<ScaleMesh> later = selectScales(scales(2.0f), *selection);
        ASSERT_TRUE(later.has_value()) << c.name;
        EXPECT_EQ(idsOf(*later), c.ids) << c.name;
        EXPECT_EQ(later->triangles, c.triangles) << c.name;
        EXPECT_EQ(later->points.size(), xs.size()) << c.name;
        EXPECT_EQ(later->points.front().y, 2.0f) << c.name;
        ScaleMesh other = scales(2.0f);
        // Points and triangles still match here, so only the number of scales can refuse the mesh.
        // The next attempt restores the scales and differs by one extra point.
        other.scales.pop_back();
        EXPECT_FALSE(selectScales(other, *selection).has_value()) << c.name;
        other = scales(2.0f);
        other.points.emplace_back();
        EXPECT_FALSE(selectScales(other, *selection).has_value()) << c.name;
    }

    // Nothing finite: nothing kept.
    ScaleMesh far = scales();
    for (Vec3f& p : far.points) p.x = kInf;
    const std::optional<MeshSelection> none = finiteScales(far);
    // A selection that keeps no vertex is still a selection. An absent one would mean that
    // everything is finite and the mesh can be used uncut.
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->left, 2u) << "scale 13 owns no triangle and stays";
    const std::optional<ScaleMesh> empty = selectScales(far, *none);
    // The layout matches, so the cut succeeds and gives an empty mesh instead of none.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->triangles.empty());
    EXPECT_TRUE(empty->points.empty());
}

// Three feathers: curve 4 a quad (vertices 0-3), curve 7 a quad and a tip
// triangle (4-8), curve 9 a quad (9-12).
LayerMesh rachis(float lift = 0.0f) {
    LayerMesh mesh;
    for (int i = 0; i < 13; ++i) mesh.positions.emplace_back(float(i), lift, 0.0f);
    mesh.faceSizes = {4, 4, 3, 4};
    // The tip triangle (6, 7, 8) shares vertices 6 and 7 with the quad of curve 7; vertex 8 is
    // used by the tip alone.
    mesh.faceIndices = {0, 1, 2, 3, 4, 5, 6, 7, 6, 7, 8, 9, 10, 11, 12};
    mesh.faceCurveIds = {4, 7, 7, 9};
    // One UV index per face corner, 15 in all, cycling through four values. The last quad starts
    // at corner 11 and so reads 3, 0, 1, 2, which makes its corners recognisable after the cut.
    for (int i = 0; i < 15; ++i) mesh.uvIndices.push_back(i % 4);
    mesh.us = {0, 1, 1, 0};
    mesh.vs = {0, 0, 1, 1};
    mesh.vertexCurveIds = {4, 4, 4, 4, 7, 7, 7, 7, 7, 9, 9, 9, 9};
    mesh.vertexGroupIds = std::vector<float>(13, 1.0f);
    mesh.curveCount = 3;
    return mesh;
}

TEST(FiniteMeshes, FeathersWhoseRachisHasAPointThatIsNotFiniteAreLeftOutWhole) {
    EXPECT_FALSE(finiteRachis(rachis()).has_value());
    LayerMesh mesh = rachis();
    // The quad of curve 7 does not touch this vertex, but it must go too, because a feather is
    // kept or dropped whole.
    mesh.positions[8].z = -kInf;  // the tip of curve 7
    const std::optional<MeshSelection> selection = finiteRachis(mesh);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->left, 1u);
    const std::optional<LayerMesh> kept = selectRachis(mesh, *selection);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->faceSizes, (std::vector<int32_t>{4, 4}));
    // Vertices 9 to 12 become 4 to 7 once the five vertices of curve 7 are gone.
    EXPECT_EQ(kept->faceIndices, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(kept->uvIndices, (std::vector<int32_t>{0, 1, 2, 3, 3, 0, 1, 2}));
    EXPECT_EQ(kept->faceCurveIds, (std::vector<int32_t>{4, 9}));
    EXPECT_EQ(kept->vertexCurveIds, (std::vector<float>{4, 4, 4, 4, 9, 9, 9, 9}));
    EXPECT_EQ(kept->vertexGroupIds.size(), 8u);
    EXPECT_EQ(kept->positions.size(), 8u);
    EXPECT_EQ(kept->positions[4].x, 9.0f);
    // The UV values are not cut, only the corner indices into them are, so those indices need no
    // renumbering.
    EXPECT_EQ(kept->us, mesh.us);
    EXPECT_EQ(kept->curveCount, 2u);

    const std::optional<LayerMesh> later = selectRachis(rachis(3.0f), *selection);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->faceIndices, kept->faceIndices);
    EXPECT_EQ(later->positions[4], Vec3f(9.0f, 3.0f, 0.0f));
    LayerMesh other = rachis(3.0f);
    // Adds a face on existing vertices: the point count still agrees and the face layout alone
    // causes the refusal.
    other.faceSizes.push_back(3);
    other.faceIndices.insert(other.faceIndices.end(), {0, 1, 2});
    EXPECT_FALSE(selectRachis(other, *selection).has_value());
}

}  // namespace
}  // namespace quorvane::arnold
