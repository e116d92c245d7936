/*
 * Converts a laid-out card mesh and its baked textures into one glTF mesh with a material and two
 * or three PNG images, appended to a GltfDocument. Input checks, geometry and PNG encoding all
 * work on local values first, and the document is changed at the end, so a refusal leaves it as it
 * was. Image and material indices are taken from the document's current sizes, which lets several
 * meshes share one document.
 */
#include "gltf_geometry.h"

#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/image/png.h>

#include <quorvane/platform/json.h>

#include <stdexcept>

namespace quorvane {
namespace {

[[noreturn]] void fail(const std::string& text) { throw std::invalid_argument("glTF: " + text); }

// Compares array lengths alone. Indices out of range in the quads are refused later, while the
// geometry is built.
bool laidOut(const CardMesh& cards) {
    const std::size_t n = cards.positions.size();
    return !cards.quads.empty() && cards.normals.size() == n && cards.u.size() == n &&
           cards.v.size() == n;
}

// (0, 0) for every vertex; each card's rows then run across from 0 to 1 and
// along from 0 at the root row to 1 at the tip row.
std::vector<std::array<float, 2>> rootToTipUvs(const CardMesh& cards) {
    // A card of 3 rows with across 2 gets 0, 0.5 and 1 in both directions. Vertices that belong to
    // no card's rows keep (0, 0).
    const std::size_t n = cards.positions.size();
    std::vector<std::array<float, 2>> out(n, {0.0f, 0.0f});
    for (const CardMesh::Card& card : cards.cards) {
        // A value below 1 counts as one column, which also keeps the division by across from being
        // by zero.
        const int64_t across = card.across < 1 ? 1 : card.across;
        for (int64_t r = 0; r < card.stations; ++r) {
            // A single row has no length to run along; it gets 0 instead of 0 / 0.
            const float t = card.stations < 2 ? 0.0f : float(r) / float(card.stations - 1);
            for (int64_t c = 0; c <= across; ++c) {
                // A row holds across + 1 vertices: with firstVertex 0 and across 2, row 1 column 2
                // is 0 + 1 * 3 + 2 = 5.
                const uint64_t vertex = uint64_t(card.firstVertex) + uint64_t(r * (across + 1) + c);
                if (vertex < n) out[vertex] = {float(c) / float(across), t};
            }
        }
    }
    return out;
}

}  // namespace

std::string cardMaterialExtras(const GltfExportSettings& settings, const std::string& kind) {
    // The JSON library reads a braced list of pairs as an object if each pair begins with a
    // string; an entry of another shape would turn the whole list into an array.
    const nlohmann::json channels = {
        {"baseColor", "RGB: the strands' color (sRGB); A: coverage (opacity, cut at alphaCutoff)"},
        {"orm", "R: ambient occlusion (1 open); G, B: 1 (the roughness and metallic factors apply as they are)"},
        {"tint",
         "_TINT (vertex attribute, linear RGB, 0..2, 1 none): each card's own strands' color over its shared "
         "texture's; multiply baseColor's RGB by it"}};
    const nlohmann::json extras = {
        {"quorvane",
         {{"kind", kind},
          {"hairLook", {{"roughness", settings.roughness}, {"specular", settings.specular}}},
          {"channels", channels}}}};
    // Compact text. The replace handler puts the Unicode replacement character where a string is
    // not valid UTF-8, where the default handler would throw.
    return extras.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns the index of the new mesh in the document.
int32_t addCardMesh(GltfDocument& document, const CardMesh& cards, const CardTextures& textures,
                    const GltfExportSettings& settings) {
    if (!laidOut(cards)) fail("the cards are not laid out");
    if (textures.size < 1) fail("the cards are not baked");
    outputAllocation("glTF cards");

    const std::size_t n = cards.positions.size();
    GltfPrimitive primitive;
    primitive.positions.reserve(n);
    primitive.normals.reserve(n);
    primitive.texcoord0.reserve(n);
    std::vector<std::array<float, 2>> uvs(n);
    for (std::size_t i = 0; i < n; ++i) {
        primitive.positions.push_back(gltf::toGltfPosition(cards.positions[i], settings));
        primitive.normals.push_back(toGltfNormal(cards.normals[i], settings));
        // glTF counts v from the top of the image and the cards count it from the bottom, so v 0
        // becomes 1. The tangents are computed from the unflipped uvs.
        primitive.texcoord0.push_back({cards.u[i], 1.0f - cards.v[i]});
        uvs[i] = {cards.u[i], cards.v[i]};
    }

    std::vector<uint32_t> triangles;
    triangles.reserve(cards.quads.size() / 4 * 6);
    // The q + 3 bound leaves out an incomplete quad at the end.
    for (std::size_t q = 0; q + 3 < cards.quads.size(); q += 4) {
        // A negative index turns into a huge unsigned one (-1 becomes 4294967295), so the later
        // upper bound check catches it too.
        const auto a = uint32_t(cards.quads[q]), b = uint32_t(cards.quads[q + 1]), c = uint32_t(cards.quads[q + 2]),
                   d = uint32_t(cards.quads[q + 3]);
        // Splits along the diagonal from a to c: quad 0, 1, 3, 2 gives 0, 1, 3 and 0, 3, 2.
        triangles.insert(triangles.end(), {a, b, c, a, c, d});
    }
    // Winding may reorder corners, so the tangents are computed afterwards from the final indices.
    primitive.indices = windTowardNormals(primitive.positions, primitive.normals, triangles);
    if (settings.tangents)
        primitive.tangents = computeTangents(primitive.positions, primitive.normals, uvs, primitive.indices);
    // Tints are passed on when there is exactly one per vertex; otherwise the primitive has none.
    if (cards.tints.size() == n) primitive.tint = cards.tints;
    if (settings.rootToTip) primitive.texcoord1 = rootToTipUvs(cards);

    const int32_t size = textures.size;
    const std::vector<uint8_t> baseColor = combineRgbAlpha(size, textures.color, textures.coverage);
    std::vector<uint8_t> orm;
    orm.reserve(textures.occlusion.size() * 3);
    // glTF reads occlusion from red, roughness from green and metallic from blue. 255 is a factor
    // of 1, so the material's own factors apply unchanged.
    for (uint8_t o : textures.occlusion) orm.insert(orm.end(), {o, 255, 255});
    const bool withNormal = !textures.normal.empty() && textures.normal.size() == textures.tangent.size();
    const std::vector<uint8_t> normal = withNormal ? flipNormalGreen(textures) : std::vector<uint8_t>();
    // The entries point at the pixel vectors above, which must live until encodePngs returns.
    // Their order fixes the image indices used by the material.
    std::vector<PngImage> maps = {{size, size, 4, &baseColor}, {size, size, 3, &orm}};
    if (withNormal) maps.push_back({size, size, 3, &normal});
    std::vector<std::vector<uint8_t>> pngs = encodePngs(maps);

    // Nothing below can fail: the document changes only from here.
    const auto firstImage = int32_t(document.images.size());
    document.images.push_back({settings.name + "_BaseColor", std::move(pngs[0])});
    document.images.push_back({settings.name + "_ORM", std::move(pngs[1])});
    if (withNormal) document.images.push_back({settings.name + "_Normal", std::move(pngs[2])});

    GltfMaterial material;
    material.name = settings.name + "_Mat";
    material.baseColorTexture = firstImage;
    material.metallicRoughnessTexture = firstImage + 1;
    material.occlusionTexture = firstImage + 1;
    material.normalTexture = withNormal ? firstImage + 2 : -1;
    material.metallicFactor = 0.0f;
    material.roughnessFactor = settings.roughness;
    material.alphaMode = settings.alphaMode;
    material.alphaCutoff = settings.alphaCutoff;
    material.doubleSided = true;
    material.extras = cardMaterialExtras(settings, "cards");
    // Read before the push, when the size is the index the new material will get.
    primitive.material = int32_t(document.materials.size());
    document.materials.push_back(std::move(material));

    document.meshes.push_back({settings.name, {std::move(primitive)}});
    return int32_t(document.meshes.size() - 1);
}

}  // namespace quorvane
