/*
 * Checks the glTF export of cards and of the scalp cap, from tangents and winding through images
 * and materials to the JSON extras. The helpers build very small inputs, namely a flat grid card,
 * a unit square scalp and maps of constant colour, so expected vertices and indices can be written
 * out by hand. Tests add these to a fresh GltfDocument and look at its parts; some also call
 * glbBytes, which throws if the assembled document is not valid. errorOf turns a refusal into text
 * that can be compared.
 */
#include "gltf_json.h"

#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/game_export/gltf_cards.h>
#include <quorvane/cardmaps/scalp_bake.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

using nlohmann::json;

// One card of `stations` rows of across + 1 vertices in the x-y plane,
// normals +z, atlas UVs over the whole atlas.
CardMesh gridCard(int32_t stations, int32_t across) {
    // gridCard(3, 2) has 9 vertices, numbered along each row from the root, and 4 quads. u and v
    // equal x and y, so expected UVs can be read off the positions.
    CardMesh mesh;
    CardMesh::Card card;
    card.firstVertex = 0;
    card.stations = stations;
    card.across = across;
    for (int r = 0; r < stations; ++r)
        for (int c = 0; c <= across; ++c) {
            const float x = float(c) / float(across);
            // A single row stays at y 0, which avoids dividing by zero.
            const float y = stations > 1 ? float(r) / float(stations - 1) : 0.0f;
            mesh.positions.push_back({x, y, 0.0f});
            mesh.normals.push_back({0.0f, 0.0f, 1.0f});
            mesh.u.push_back(x);
            mesh.v.push_back(y);
        }
    for (int r = 0; r + 1 < stations; ++r)
        for (int c = 0; c < across; ++c) {
            const int32_t a = r * (across + 1) + c;
            // Corners go counter-clockwise seen from +z, in agreement with the normals: the first
            // quad with across 2 is 0, 1, 4, 3.
            mesh.quads.insert(mesh.quads.end(), {a, a + 1, a + across + 2, a + across + 1});
        }
    mesh.cards.push_back(card);
    return mesh;
}

// Each map has one constant byte throughout. A size of 0 gives empty maps, which the tests use for
// cards that have not been baked.
CardTextures bakedTextures(int32_t size, bool withNormal) {
    CardTextures t;
    t.size = size;
    const std::size_t texels = std::size_t(size) * size;
    t.color.assign(3 * texels, 100);
    t.coverage.assign(texels, 200);
    t.occlusion.assign(texels, 50);
    // Both maps are filled together, since addCardMesh writes a normal map when the normal and
    // tangent maps are equally long and the normal map is not empty.
    if (withNormal) {
        t.tangent.assign(3 * texels, 128);
        t.normal.assign(3 * texels, 10);
    }
    return t;
}

GltfExportSettings namedSettings() {
    GltfExportSettings settings;
    settings.name = "hair";
    return settings;
}

// Returns an empty string when nothing is thrown, so a missing error shows as a mismatch.
// Exceptions of other types pass through and fail the test.
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type, so
// the width sits at bytes 16 to 19, highest byte first.
uint32_t pngWidth(const std::vector<uint8_t>& png) {
    return (uint32_t(png[16]) << 24) | (uint32_t(png[17]) << 16) | (uint32_t(png[18]) << 8) | png[19];
}

// One document goes through all the refusals, so the empty checks at the end cover each of them.
TEST(GltfCards, RefusesCardsNotLaidOutOrNotBakedLeavingTheDocument) {
    GltfDocument document;
    CardMesh noQuads = gridCard(3, 2);
    noQuads.quads.clear();
    CardMesh badIndex = gridCard(3, 2);
    // Becomes 4294967295 when cast to unsigned and must be refused as out of range.
    badIndex.quads[5] = -1;
    CardMesh pastEnd = gridCard(3, 2);
    // The smallest index that is too large: with 9 vertices the last valid one is 8.
    pastEnd.quads[2] = int32_t(pastEnd.positions.size());
    CardMesh noUvs = gridCard(3, 2);
    // One v fewer than there are positions breaks the rule of one value per vertex.
    noUvs.v.pop_back();
    const auto settings = namedSettings();
    EXPECT_EQ(errorOf([&] { addCardMesh(document, noQuads, bakedTextures(4, true), settings); }),
              "glTF: the cards are not laid out");
    EXPECT_EQ(errorOf([&] { addCardMesh(document, noUvs, bakedTextures(4, true), settings); }),
              "glTF: the cards are not laid out");
    EXPECT_EQ(errorOf([&] { addCardMesh(document, gridCard(3, 2), bakedTextures(0, true), settings); }),
              "glTF: the cards are not baked");
    EXPECT_EQ(errorOf([&] { addCardMesh(document, badIndex, bakedTextures(4, true), settings); }),
              "glTF: an index is out of range");
    EXPECT_EQ(errorOf([&] { addCardMesh(document, pastEnd, bakedTextures(4, true), settings); }),
              "glTF: an index is out of range");
    CardTextures mismatched = bakedTextures(4, true);
    // One texel short of size * size. The geometry is valid here, so the refusal comes from the
    // image step, which still precedes any change to the document.
    mismatched.coverage.pop_back();
    EXPECT_EQ(errorOf([&] { addCardMesh(document, gridCard(3, 2), mismatched, settings); }),
              "glTF: the baked maps do not match their size");
    EXPECT_TRUE(document.meshes.empty());
    EXPECT_TRUE(document.images.empty());
    EXPECT_TRUE(document.materials.empty());
}

TEST(GltfCards, ImagesMaterialAndPrimitiveOfOneCardMesh) {
    for (bool withNormal : {true, false}) {
        GltfDocument document;
        CardMesh cards = gridCard(3, 2);
        // One tint per vertex, the count at which tints are carried over.
        cards.tints.assign(cards.positions.size(), {1.0f, 0.5f, 1.0f});
        EXPECT_EQ(addCardMesh(document, cards, bakedTextures(8, withNormal), namedSettings()), 0);
        ASSERT_EQ(document.images.size(), withNormal ? 3u : 2u);
        EXPECT_EQ(document.images[0].name, "hair_BaseColor");
        EXPECT_EQ(document.images[1].name, "hair_ORM");
        if (withNormal) {
            EXPECT_EQ(document.images[2].name, "hair_Normal");
        }
        EXPECT_EQ(pngWidth(document.images[0].bytes), 8u);
        // Byte 25 is the header's colour type, after width, height and bit depth: 6 means RGBA and
        // 2 means RGB.
        EXPECT_EQ(document.images[0].bytes[25], 6);  // RGBA
        EXPECT_EQ(document.images[1].bytes[25], 2);  // RGB

        ASSERT_EQ(document.materials.size(), 1u);
        const GltfMaterial& m = document.materials[0];
        EXPECT_EQ(m.name, "hair_Mat");
        EXPECT_EQ(m.baseColorTexture, 0);
        EXPECT_EQ(m.metallicRoughnessTexture, 1);
        EXPECT_EQ(m.occlusionTexture, 1);
        // -1 marks a material without a normal texture.
        EXPECT_EQ(m.normalTexture, withNormal ? 2 : -1);
        EXPECT_TRUE(m.doubleSided);
        EXPECT_EQ(m.alphaMode, 1);
        EXPECT_EQ(json::parse(m.extras)["quorvane"]["kind"], "cards");

        const GltfPrimitive& p = document.meshes[0].primitives[0];
        EXPECT_EQ(document.meshes[0].name, "hair");
        EXPECT_EQ(p.material, 0);
        // Four quads of two triangles each, so 24 indices.
        EXPECT_EQ(p.indices.size(), 4u * 6u);
        EXPECT_EQ(p.tint, cards.tints);
        EXPECT_EQ(p.tangents.size(), p.positions.size());
        // Vertex 1 is the middle of the root row, with u 0.5 and v 0 before the flip.
        EXPECT_EQ(p.texcoord0[1][0], 0.5f);
        EXPECT_EQ(p.texcoord0[1][1], 1.0f);  // v flipped
        // The whole document validates.
        EXPECT_NO_THROW(glbBytes(document));
    }
}

TEST(GltfCards, RootToTipUvsRunAcrossAndAlongEachCard) {
    GltfDocument document;
    addCardMesh(document, gridCard(3, 2), bakedTextures(4, false), namedSettings());
    const auto& uv = document.meshes[0].primitives[0].texcoord1;
    // Listed row by row from the root: the first component runs across the card, the second from
    // root to tip.
    const std::vector<std::array<float, 2>> expected = {{0, 0},   {0.5, 0},   {1, 0}, {0, 0.5}, {0.5, 0.5},
                                                        {1, 0.5}, {0, 1},     {0.5, 1}, {1, 1}};
    EXPECT_EQ(uv, expected);

    // One station: the second components are 0.
    CardMesh one = gridCard(2, 1);
    // The mesh still has four vertices but the card now claims just the first two, so vertices 2
    // and 3 keep the (0, 0) fill.
    one.cards[0].stations = 1;
    GltfDocument other;
    addCardMesh(other, one, bakedTextures(4, false), namedSettings());
    const auto& single = other.meshes[0].primitives[0].texcoord1;
    EXPECT_EQ(single[0], (std::array<float, 2>{0, 0}));
    EXPECT_EQ(single[1], (std::array<float, 2>{1, 0}));
    EXPECT_EQ(single[2], (std::array<float, 2>{0, 0}));  // outside the card's one row

    // Switching both options off must leave the attributes empty, not filled with defaults.
    GltfExportSettings without = namedSettings();
    without.rootToTip = false;
    without.tangents = false;
    GltfDocument plain;
    addCardMesh(plain, gridCard(3, 2), bakedTextures(4, false), without);
    EXPECT_TRUE(plain.meshes[0].primitives[0].texcoord1.empty());
    EXPECT_TRUE(plain.meshes[0].primitives[0].tangents.empty());
}

// Covers the change from z up to y up together with the scale, then the winding.
TEST(GltfCards, AxesScaleAndWinding) {
    GltfExportSettings settings = namedSettings();
    settings.zUp = true;
    settings.scale = 2.0f;
    CardMesh cards = gridCard(2, 1);
    cards.positions[3] = {1.0f, 2.0f, 3.0f};
    GltfDocument document;
    addCardMesh(document, cards, bakedTextures(4, false), settings);
    const GltfPrimitive& p = document.meshes[0].primitives[0];
    // (1, 2, 3) turns into (x, z, -y) = (1, 3, -2) and is then doubled. The normal below turns the
    // same way but is not scaled.
    EXPECT_EQ(p.positions[3], Vec3f(2.0f, 6.0f, -4.0f));
    EXPECT_EQ(p.normals[0], Vec3f(0.0f, 1.0f, -0.0f));

    // Normals +z with the quad counter-clockwise seen from +z: kept; normals
    // -z: both triangles reversed.
    GltfDocument facing;
    addCardMesh(facing, gridCard(2, 1), bakedTextures(4, false), namedSettings());
    // The quad is 0, 1, 3, 2, split along the diagonal from 0 to 3.
    EXPECT_EQ(facing.meshes[0].primitives[0].indices, (std::vector<uint32_t>{0, 1, 3, 0, 3, 2}));
    CardMesh flipped = gridCard(2, 1);
    for (Vec3f& n : flipped.normals) n = {0.0f, 0.0f, -1.0f};
    GltfDocument against;
    addCardMesh(against, flipped, bakedTextures(4, false), namedSettings());
    // Reversing swaps the last two corners of each triangle: 0, 1, 3 becomes 0, 3, 1.
    EXPECT_EQ(against.meshes[0].primitives[0].indices, (std::vector<uint32_t>{0, 3, 1, 0, 2, 3}));
}

TEST(GltfCards, NormalsAndTangentsOfDegenerateInput) {
    const GltfExportSettings settings;
    // A zero normal has no direction to keep, so the result is +y.
    EXPECT_EQ(toGltfNormal({0, 0, 0}, settings), Vec3f(0, 1, 0));
    EXPECT_EQ(toGltfNormal({0, 0, 4}, settings), Vec3f(0, 0, 1));

    // One triangle with all UVs equal adds nothing: each tangent is built
    // from an axis, perpendicular to its normal, and of unit length.
    const std::vector<Vec3f> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Normals along z, along x and on a diagonal, so a single fixed axis could not serve as a
    // starting direction for all of them without care: it might be parallel to one.
    const std::vector<Vec3f> normals = {{0, 0, 1}, {1, 0, 0}, Vec3f(1, 1, 0).normalized()};
    const std::vector<std::array<float, 2>> uvs(3, {0.5f, 0.5f});
    const auto tangents = computeTangents(positions, normals, uvs, {0, 1, 2});
    for (std::size_t i = 0; i < 3; ++i) {
        const Vec3f t(tangents[i][0], tangents[i][1], tangents[i][2]);
        EXPECT_NEAR(dot(t, normals[i]), 0.0f, 1e-6f) << i;
        EXPECT_NEAR(t.length(), 1.0f, 1e-6f) << i;
        // The fourth component is the handedness glTF uses to build the bitangent, and must be
        // exactly 1 or -1 even here.
        EXPECT_EQ(std::fabs(tangents[i][3]), 1.0f);
    }
    EXPECT_EQ(errorOf([&] { computeTangents(positions, normals, {}, {0, 1, 2}); }),
              "glTF: tangents need a normal and a UV per position");
    // Index 3 is one past the end of three positions.
    EXPECT_EQ(errorOf([&] { computeTangents(positions, normals, uvs, {0, 1, 3}); }),
              "glTF: an index is out of range");

    // A proper mapping: u along x gives the tangent +x, w +1.
    const std::vector<std::array<float, 2>> mapped = {{0, 0}, {1, 0}, {0, 1}};
    const auto straight = computeTangents(positions, std::vector<Vec3f>(3, {0, 0, 1}), mapped, {0, 1, 2});
    EXPECT_EQ(straight[0], (std::array<float, 4>{1, 0, 0, 1}));
    // The same u with v running against y: the tangent direction is unchanged but the bitangent
    // turns round, which shows as w -1.
    const std::vector<std::array<float, 2>> mirrored = {{0, 1}, {1, 1}, {0, 0}};
    EXPECT_EQ(computeTangents(positions, std::vector<Vec3f>(3, {0, 0, 1}), mirrored, {0, 1, 2})[0][3], -1.0f);
}

TEST(GltfCards, MaterialExtrasText) {
    GltfExportSettings settings;
    // 0.25 and 0.75 are exact in binary, so the float settings equal the double values parsed from
    // the JSON.
    settings.roughness = 0.25f;
    settings.specular = 0.75f;
    const json extras = json::parse(cardMaterialExtras(settings, "cards"));
    EXPECT_EQ(extras.size(), 1u);
    EXPECT_EQ(extras["quorvane"]["hairLook"], json({{"roughness", 0.25}, {"specular", 0.75}}));
    EXPECT_EQ(extras["quorvane"]["channels"]["orm"],
              "R: ambient occlusion (1 open); G, B: 1 (the roughness and metallic factors apply as they are)");
    // Compact, keys sorted.
    EXPECT_EQ(cardMaterialExtras(settings, "cards").rfind(R"({"quorvane":{"channels":{"baseColor":"RGB: )", 0), 0u);
}

// Two triangles over a unit square; seam splits the shared corner 2's UV.
ScalpMesh squareScalp(bool seam) {
    // The faces are wound so that their normal is +y: for the first, (1, 0, 1) cross (1, 0, 0) is
    // (0, 1, 0).
    ScalpMesh mesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 1), Vec3f(0, 0, 1)}, {{0, 2, 1}, {0, 3, 2}});
    using Uv = ScalpMesh::Uv;
    // One UV per face corner, in face order, here for vertices 0, 2, 1 and then 0, 3, 2. Vertex 2
    // is thus given twice, third from the start of the second face as the last entry, and the seam
    // changes that one.
    mesh.setCornerUvs({Uv{0, 0}, Uv{1, 1}, Uv{1, 0}, Uv{0, 0}, Uv{0, 1}, seam ? Uv{0.9f, 0.9f} : Uv{1, 1}});
    return mesh;
}

ScalpTextures capTextures(int32_t size) {
    ScalpTextures t;
    t.size = size;
    t.color.assign(std::size_t(3) * size * size, 90);
    t.coverage.assign(std::size_t(size) * size, 255);
    return t;
}

// Corners that share vertex and UV become one output vertex, so the square needs 4. With the seam
// vertex 2 carries two different UVs and has to be stored twice, making 5.
TEST(GltfScalpCap, CornersWeldByVertexAndUv) {
    for (bool seam : {false, true}) {
        GltfDocument document;
        GltfExportSettings settings = namedSettings();
        settings.name = "cap";
        EXPECT_EQ(addScalpCapMesh(document, squareScalp(seam), capTextures(4), 0.5f, settings), 0);
        const GltfPrimitive& p = document.meshes[0].primitives[0];
        ASSERT_EQ(p.positions.size(), seam ? 5u : 4u);
        if (seam) {
            // Output vertices come in order of first use: 0, 2, 1, 3 and then the second copy of
            // 2. Entries 1 and 4 are therefore the same point.
            EXPECT_EQ(p.positions[4], p.positions[1]);
        }
        // The face normal is +y; the cap sits lift above it and winds toward it.
        EXPECT_EQ(p.positions[0], Vec3f(0.0f, 0.5f, 0.0f));
        EXPECT_EQ(p.normals[0], Vec3f(0.0f, 1.0f, 0.0f));
        // Entry 1 is scalp vertex 2, whose UV (1, 1) becomes (1, 0) once v is flipped.
        EXPECT_EQ(p.texcoord0[1], (std::array<float, 2>{1.0f, 0.0f}));
        EXPECT_TRUE(p.texcoord1.empty());
        EXPECT_TRUE(p.tint.empty());
        // The cross product of two edges gives the side the triangle faces; positive y means it
        // faces along the normal.
        const Vec3f face = cross(p.positions[p.indices[1]] - p.positions[p.indices[0]],
                                 p.positions[p.indices[2]] - p.positions[p.indices[0]]);
        EXPECT_GT(face.y, 0.0f);
        EXPECT_NO_THROW(glbBytes(document));
    }
}

// Mode 0 is kept for the cap, while 1 and 2 both come out as 2. Unlike the cards, the cap is
// single sided and has neither a normal nor an occlusion texture.
TEST(GltfScalpCap, MaterialFollowsTheAlphaMode) {
    for (const auto& [mode, capMode] : {std::pair<int, int>{0, 0}, {1, 2}, {2, 2}}) {
        GltfDocument document;
        GltfExportSettings settings = namedSettings();
        settings.alphaMode = mode;
        settings.roughness = 0.3f;
        addScalpCapMesh(document, squareScalp(false), capTextures(4), 0.0f, settings);
        const GltfMaterial& m = document.materials[0];
        EXPECT_EQ(m.alphaMode, capMode) << mode;
        EXPECT_FALSE(m.doubleSided);
        EXPECT_EQ(m.baseColorTexture, 0);
        EXPECT_EQ(m.normalTexture, -1);
        EXPECT_EQ(m.occlusionTexture, -1);
        EXPECT_EQ(m.roughnessFactor, 0.3f);
        EXPECT_EQ(json::parse(m.extras)["quorvane"]["kind"], "scalpCap");
        EXPECT_EQ(document.images[0].name, "hair_BaseColor");
    }
}

TEST(GltfScalpCap, RefusesAScalpWithoutUvsOrBake) {
    GltfDocument document;
    // A valid triangle on which setCornerUvs was never called.
    ScalpMesh bare({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 0, 1)}, {{0, 1, 2}});
    EXPECT_EQ(errorOf([&] { addScalpCapMesh(document, bare, capTextures(4), 0, namedSettings()); }),
              "glTF: the scalp has no UVs");
    // The UVs are present here, so the size of 0 is the one reason to refuse.
    EXPECT_EQ(errorOf([&] { addScalpCapMesh(document, squareScalp(false), capTextures(0), 0, namedSettings()); }),
              "glTF: the scalp is not baked");
    EXPECT_TRUE(document.images.empty());
    EXPECT_TRUE(document.meshes.empty());
}

// A cap resolution of 0 falls back to the card resolution, and when both are 0 the size is 2048. A
// cap value that is set wins over the card's 512, and 9 comes out as 16.
TEST(GltfScalpCap, CapTextureSizeFromTheResolutions) {
    StrandSet strands;
    // One short strand rising from the middle of the square is enough input for the bake.
    strands.addStrand(1, {Vec3f(0.5f, 0.0f, 0.5f), Vec3f(0.5f, 0.1f, 0.5f)});
    for (const auto& [cap, card, size] : {std::tuple<int, int, uint32_t>{0, 0, 2048}, {0, 512, 512}, {9, 512, 16}}) {
        GltfDocument document;
        addScalpCap(document, strands, squareScalp(false), cap, card, namedSettings());
        EXPECT_EQ(pngWidth(document.images[0].bytes), size) << cap << " " << card;
        // Lift: 0.004 of the largest side (1).
        EXPECT_EQ(document.meshes[0].primitives[0].positions[0], Vec3f(0.0f, 0.004f, 0.0f));
    }
}

}  // namespace
}  // namespace quorvane
