/*
 * Runs the mesh builders on new polymesh nodes and reads the resulting arrays, user data and links
 * back through the Arnold API. The fixture makes one quad and one set of three scale triangles;
 * the same maker with another lift gives the next motion key. A key test therefore exports the
 * whole mesh first, with two keys, and only then writes key 1. Refused keys are checked by reading
 * vlist again, which must still hold the last accepted positions. Several tests also require that
 * no error and no failed user data declaration was counted.
 */
#include "mesh_builders.h"

#include "builder_test_support.h"

#include <quorvane/cards/layer_mesh.h>
#include <quorvane/scales/scales.h>

#include <cmath>
#include <limits>

namespace quorvane::arnold {
namespace {

using testing::BuilderTest;
using testing::floatsOf;
using testing::uintsOf;
using testing::userArray;
using testing::vectorsOf;

class MeshBuilders : public BuilderTest {
protected:
    // The lift moves the points along y and leaves counts, faces and UVs alone, so quad(2.0f) is
    // an acceptable next key for quad().
    static LayerMesh quad(float lift = 0.0f) {
        LayerMesh mesh;
        mesh.positions = {{0, lift, 0}, {1, lift, 0}, {1, lift, 1}, {0, lift, 1}};
        mesh.faceSizes = {4};
        mesh.faceIndices = {0, 1, 2, 3};
        mesh.us = {0.0f, 1.0f, 1.0f, 0.0f};
        mesh.vs = {0.0f, 0.5f};  // shorter than us: the missing v count 0
        mesh.uvIndices = {0, 1, 2, 3};
        return mesh;
    }

    // Three triangles: scale 0 owns the first, scale 1 the second, the third
    // belongs to none; scale 2's range lies past the triangles.
    static ScaleMesh scales(float random0 = 0.25f, float lift = 0.0f) {
        ScaleMesh mesh;
        // x equals the point's index and each colour has its own green value, so a swapped or
        // shifted element shows up in the comparisons.
        for (int i = 0; i < 6; ++i) {
            mesh.points.emplace_back(float(i), lift, 0.0f);
            mesh.normals.emplace_back(0.0f, 0.0f, 1.0f);
            mesh.uvs.emplace_back(0.1f * i, 0.0f);
            mesh.colors.emplace_back(0.0f, 0.1f * i, 0.0f);
        }
        // Nine indices over six points: the third triangle reuses points 0, 2 and 4, so
        // per-triangle and per-point data have different lengths and cannot be mixed up unnoticed.
        mesh.triangles = {0, 1, 2, 3, 4, 5, 0, 2, 4};
        ScaleMesh::Scale a;
        a.id = 11;
        a.vertexCount = 3;
        a.firstTriangle = 0;
        a.triangleCount = 1;
        // This is the value expected in the "scaleId" user data, where the tests look for 0.25 and
        // 0.75, not for the ids 11 and 12.
        a.random = random0;
        a.rootUv = Vec2f(0.1f, 0.2f);
        a.variant = 3;
        a.color = Vec3f(1, 0, 0);
        // The copy keeps the vertex count, the root UV and the triangle count of one, so the
        // second scale covers triangle 1 alone.
        ScaleMesh::Scale b = a;
        b.id = 12;
        b.firstTriangle = 1;
        b.random = 0.75f;
        b.variant = 4;
        b.color = Vec3f(0, 0, 1);
        ScaleMesh::Scale c = a;
        c.id = 13;
        // The range covers triangles 10 and 11 of a mesh that has three. Per-triangle arrays have
        // three elements, so its values must not be written anywhere.
        c.firstTriangle = 10;
        c.triangleCount = 2;
        mesh.scales = {a, b, c};
        return mesh;
    }
};

TEST_F(MeshBuilders, RachisMeshWritesKeysFacesUvsAndColours) {
    AtNode* polymesh = node("polymesh", "/rachis");
    const LayerMesh mesh = quad();
    const std::vector<Vec3f> colors(4, Vec3f(0.5f, 0.45f, 0.4f));
    // The second pass exports to the same node again. "rachisColor" exists by then, and declaring
    // it once more would show in the failed declarations checked at the end.
    for (int pass = 0; pass < 2; ++pass) setRachisMesh(polymesh, mesh, colors, 2);
    const AtArray* vlist = AiNodeGetArray(polymesh, "vlist");
    EXPECT_EQ(AiArrayGetNumKeys(vlist), 2u);
    // Keys lie one after the other in vlist. An export fills both with the same points, so four
    // vertices and two keys give eight vectors.
    std::vector<Vec3f> twice = mesh.positions;
    twice.insert(twice.end(), mesh.positions.begin(), mesh.positions.end());
    EXPECT_EQ(vectorsOf(vlist), twice);
    EXPECT_EQ(uintsOf(AiNodeGetArray(polymesh, "nsides")), std::vector<uint32_t>{4});
    EXPECT_EQ(uintsOf(AiNodeGetArray(polymesh, "vidxs")), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(uintsOf(AiNodeGetArray(polymesh, "uvidxs")), (std::vector<uint32_t>{0, 1, 2, 3}));
    const AtArray* uvlist = AiNodeGetArray(polymesh, "uvlist");
    ASSERT_EQ(AiArrayGetNumElements(uvlist), 4u);
    // Vertex 1 has the last v given, 0.5; vertex 3 has a u but no v and reads 0.
    EXPECT_EQ(AiArrayGetVec2(uvlist, 1).y, 0.5f);
    EXPECT_EQ(AiArrayGetVec2(uvlist, 3).y, 0.0f);
    EXPECT_TRUE(AiNodeGetBool(polymesh, "smoothing"));
    // Varying means one value per vertex, which is why the colours must be as many as the
    // positions.
    EXPECT_EQ(AiUserParamGetCategory(AiNodeLookUpUserParameter(polymesh, "rachisColor")), AI_USERDEF_VARYING);
    EXPECT_EQ(vectorsOf(userArray(polymesh, "rachisColor"), true), colors);
    EXPECT_EQ(failedDeclarations(), 0u);
    EXPECT_EQ(errors(), 0u);
}

TEST_F(MeshBuilders, RachisPointsKeyNeedsTheSameVerticesAndFaces) {
    AtNode* polymesh = node("polymesh", "/rachis");
    const LayerMesh exported = quad();
    // With no colours the user data is not declared at all, which the next check confirms.
    setRachisMesh(polymesh, exported, {}, 2);
    EXPECT_EQ(AiNodeLookUpUserParameter(polymesh, "rachisColor"), nullptr);
    ASSERT_TRUE(setRachisPointsKey(polymesh, exported, quad(2.0f), 1));
    // Key 1 starts after the four points of key 0, so element 5 is vertex 1 of key 1, at (1, 2, 0)
    // for a lift of 2.
    EXPECT_EQ(vectorsOf(AiNodeGetArray(polymesh, "vlist"))[5], Vec3f(1, 2, 0));
    LayerMesh otherFaces = quad(3.0f);
    // The same number of indices in another order: comparing counts alone would accept this mesh.
    otherFaces.faceIndices = {0, 2, 1, 3};
    LayerMesh fewer = quad(3.0f);
    // Here the faces are equal and the vertex count differs, the opposite case of the one above.
    fewer.positions.pop_back();
    EXPECT_FALSE(setRachisPointsKey(polymesh, exported, otherFaces, 1));
    EXPECT_FALSE(setRachisPointsKey(polymesh, exported, fewer, 1));
    // The array was made with two keys, so 1 is the highest key it takes, although the mesh itself
    // would fit.
    EXPECT_FALSE(setRachisPointsKey(polymesh, exported, quad(3.0f), 2));
    LayerMesh far = quad(3.0f);
    far.positions[1].z = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(setRachisPointsKey(polymesh, exported, far, 1));
    // The refused meshes all have a lift of 3, so a y of 2 shows that none of them reached this
    // vertex.
    EXPECT_EQ(vectorsOf(AiNodeGetArray(polymesh, "vlist"))[5], Vec3f(1, 2, 0));
}

TEST_F(MeshBuilders, ScalesMeshWritesPerTriangleScaleData) {
    AtNode* polymesh = node("polymesh", "/scales");
    AtNode* s0 = node("standard_surface", "s0");
    AtNode* s1 = node("standard_surface", "s1");
    const ScaleMesh mesh = scales();
    // One slot per scale, not per triangle: scale 0 takes shader 0, scales 1 and 2 take shader 1.
    const std::vector<uint8_t> slots = {0, 1, 1};
    setScalesMesh(polymesh, mesh, {s0, s1}, &slots, 2);
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(polymesh, "vlist")), 2u);
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(polymesh, "nlist")), 2u);
    // Only points and normals move between keys; the UVs need a single key.
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(polymesh, "uvlist")), 1u);
    // Points, normals and UVs are all stored per point, so the three index lists are the same
    // triangle list.
    for (const char* name : {"vidxs", "nidxs", "uvidxs"})
        EXPECT_EQ(uintsOf(AiNodeGetArray(polymesh, name)), mesh.triangles) << name;
    EXPECT_EQ(uintsOf(AiNodeGetArray(polymesh, "nsides")), (std::vector<uint32_t>{3, 3, 3}));
    // The third triangle belongs to no scale and gets zero, here as in the variant and root colour
    // below.
    EXPECT_EQ(floatsOf(userArray(polymesh, "scaleId")), (std::vector<float>{0.25f, 0.75f, 0.0f}));
    const AtArray* variant = userArray(polymesh, "scaleVariant");
    ASSERT_EQ(AiArrayGetNumElements(variant), 3u);
    EXPECT_EQ(AiArrayGetInt(variant, 0), 3);
    EXPECT_EQ(AiArrayGetInt(variant, 1), 4);
    EXPECT_EQ(AiArrayGetInt(variant, 2), 0);
    EXPECT_EQ(AiArrayGetVec2(userArray(polymesh, "scaleUV"), 0).y, 0.2f);
    EXPECT_EQ(vectorsOf(userArray(polymesh, "scaleRootColor"), true),
              (std::vector<Vec3f>{{1, 0, 0}, {0, 0, 1}, {0, 0, 0}}));
    EXPECT_EQ(vectorsOf(userArray(polymesh, "scaleColor"), true), mesh.colors);
    // The colour is per point, unlike the root colour, which has one value for each triangle.
    EXPECT_EQ(AiUserParamGetCategory(AiNodeLookUpUserParameter(polymesh, "scaleColor")), AI_USERDEF_VARYING);
    const AtArray* shidxs = AiNodeGetArray(polymesh, "shidxs");
    ASSERT_EQ(AiArrayGetNumElements(shidxs), 3u);
    // Slots become 0, 1, 0: triangle 0 is scale 0's, triangle 1 is scale 1's, and the triangle
    // without a scale falls back to slot 0. The slot of scale 2 appears nowhere, as its range
    // holds no triangle.
    EXPECT_EQ(AiArrayGetByte(shidxs, 0), 0);
    EXPECT_EQ(AiArrayGetByte(shidxs, 1), 1);
    EXPECT_EQ(AiArrayGetByte(shidxs, 2), 0);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(polymesh, "shader")), 2u);
    EXPECT_TRUE(AiNodeGetBool(polymesh, "smoothing"));
}

TEST_F(MeshBuilders, ShaderIndicesOnlyForSeveralShadersNoneEmpty) {
    AtNode* s0 = node("standard_surface", "s0");
    AtNode* s1 = node("standard_surface", "s1");
    const std::vector<uint8_t> slots = {0, 2, 1};
    struct Case {
        const char* what;
        std::vector<AtNode*> shaders;
        const std::vector<uint8_t>* slots;
        uint32_t shaderCount;
        bool shidxs;
    };
    // The empty shader is dropped, so {s0, null, s1} gives two nodes and s1 moves from position 2
    // to 1. A slot of 2 would then no longer name s1, which is why shidxs must stay empty in that
    // case.
    const Case cases[] = {
        {"one shader", {s0}, &slots, 1, false},
        {"an empty shader among several", {s0, nullptr, s1}, &slots, 2, false},
        {"no slots", {s0, s1}, nullptr, 2, false},
        {"two shaders", {s0, s1}, &slots, 2, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own node, so arrays set by one case cannot satisfy the checks of the
        // next.
        AtNode* polymesh = AiNode(nullptr, "polymesh", c.what);
        setScalesMesh(polymesh, scales(), c.shaders, c.slots, 1);
        EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(polymesh, "shader")), c.shaderCount) << c.what;
        // Only whether indices were written is compared here; their values are checked in the test
        // of the per-triangle data.
        EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(polymesh, "shidxs")) > 0, c.shidxs) << c.what;
    }
}

TEST_F(MeshBuilders, ScalesMeshTwiceKeepsItsUserDataAndTakesTheNewArrays) {
    AtNode* polymesh = node("polymesh", "/scales");
    setScalesMesh(polymesh, scales(0.25f), {}, nullptr, 1);
    // Another random and another lift, so both the user data and the points must come from the
    // second call. No shaders and null slots are valid input.
    setScalesMesh(polymesh, scales(0.5f, 2.0f), {}, nullptr, 1);
    EXPECT_EQ(failedDeclarations(), 0u);
    EXPECT_EQ(errors(), 0u);
    EXPECT_EQ(floatsOf(userArray(polymesh, "scaleId")), (std::vector<float>{0.5f, 0.75f, 0.0f}));
    EXPECT_EQ(vectorsOf(AiNodeGetArray(polymesh, "vlist")), scales(0.5f, 2.0f).points);
}

TEST_F(MeshBuilders, ScalesKeyWritesBothArraysOrNeither) {
    AtNode* polymesh = node("polymesh", "/scales");
    const ScaleMesh exported = scales();
    setScalesMesh(polymesh, exported, {}, nullptr, 2);
    ScaleMesh moved = scales(0.25f, 5.0f);
    // The lift does not touch the normals, so they are changed by hand; otherwise an unwritten
    // nlist would look the same as a written one.
    for (Vec3f& n : moved.normals) n = Vec3f(0, 1, 0);
    ASSERT_TRUE(setScalesKey(polymesh, exported, moved, 1));
    // Six points a key: element 6 is point 0 of key 1.
    EXPECT_EQ(vectorsOf(AiNodeGetArray(polymesh, "vlist"))[6], Vec3f(0, 5, 0));
    EXPECT_EQ(vectorsOf(AiNodeGetArray(polymesh, "nlist"))[6], Vec3f(0, 1, 0));

    ScaleMesh otherId = moved;
    // Points and triangles still match here; only the id tells that this is another scale.
    otherId.scales[1].id = 99;
    ScaleMesh otherCount = moved;
    otherCount.scales[0].vertexCount = 4;
    EXPECT_FALSE(setScalesKey(polymesh, exported, otherId, 1));
    EXPECT_FALSE(setScalesKey(polymesh, exported, otherCount, 1));
    EXPECT_FALSE(setScalesKey(polymesh, exported, moved, 2));
    // A lift of 7 makes a wrongly written key visible, since the accepted one has 5. Each mesh
    // then gets a single bad value, one in the points and one in the normals.
    ScaleMesh farPoint = scales(0.25f, 7.0f), farNormal = farPoint;
    for (ScaleMesh* m : {&farPoint, &farNormal})
        for (Vec3f& n : m->normals) n = Vec3f(0, 1, 0);
    farPoint.points[2].x = std::nanf("");
    farNormal.normals[3].y = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(setScalesKey(polymesh, exported, farPoint, 1));
    EXPECT_FALSE(setScalesKey(polymesh, exported, farNormal, 1));
    // The mesh with the bad normal has finite points, so an unchanged vlist shows that the normals
    // are checked before the points are written.
    EXPECT_EQ(vectorsOf(AiNodeGetArray(polymesh, "vlist"))[6], Vec3f(0, 5, 0));

    // nlist with fewer keys than vlist: key 1 is refused and vlist keeps it.
    const std::vector<Vec3f> vlistBefore = vectorsOf(AiNodeGetArray(polymesh, "vlist"));
    // Replaces nlist by an array of six normals with a single key.
    AiNodeSetArray(polymesh, "nlist", AiArrayConvert(6, 1, AI_TYPE_VECTOR, exported.normals.data()));
    EXPECT_FALSE(setScalesKey(polymesh, exported, scales(0.25f, 9.0f), 1));
    EXPECT_EQ(vectorsOf(AiNodeGetArray(polymesh, "vlist")), vlistBefore);
}

TEST_F(MeshBuilders, SetShaderMakesAOneNodeArrayOrResets) {
    AtNode* curves = node("curves", "/c");
    AtNode* shader = node("standard_hair", "hair");
    setShader(curves, shader);
    ASSERT_EQ(AiArrayGetNumElements(AiNodeGetArray(curves, "shader")), 1u);
    EXPECT_EQ(AiArrayGetPtr(AiNodeGetArray(curves, "shader"), 0), shader);
    // Null clears the shader set above, leaving an empty array rather than an array holding one
    // null.
    setShader(curves, nullptr);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(curves, "shader")), 0u);
}

TEST_F(MeshBuilders, DefaultSurfacesReadTheirColourUserData) {
    struct Case {
        // A function pointer lets both link functions run through the same checks.
        void (*link)(AtNode*, AtNode*);
        const char* attribute;
        float specular, roughness;
    };
    const Case cases[] = {{linkRachisShader, "rachisColor", 0.5f, 0.3f}, {linkScaleShader, "scaleColor", 0.6f, 0.35f}};
    for (const Case& c : cases) {
        AtNode* surface = AiNode(nullptr, "standard_surface", (std::string(c.attribute) + "Surface").c_str());
        AtNode* color = AiNode(nullptr, "user_data_rgb", c.attribute);
        c.link(surface, color);
        EXPECT_STREQ(AiNodeGetStr(color, "attribute").c_str(), c.attribute);
        // The grey is what the surface shows on a mesh without the user data, such as a rachis
        // exported with no colours.
        const AtRGB fallback = AiNodeGetRGB(color, "default");
        EXPECT_EQ(fallback.r, 0.5f);
        EXPECT_EQ(fallback.g, 0.5f);
        EXPECT_EQ(fallback.b, 0.5f);
        EXPECT_EQ(AiNodeGetFlt(surface, "base"), 1.0f);
        EXPECT_EQ(AiNodeGetFlt(surface, "specular"), c.specular);
        EXPECT_EQ(AiNodeGetFlt(surface, "specular_roughness"), c.roughness);
        // The colour must arrive through a link to the node, not as a value copied into
        // base_color.
        EXPECT_EQ(aistandin::linkSource(surface, "base_color"), color);
    }
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold
