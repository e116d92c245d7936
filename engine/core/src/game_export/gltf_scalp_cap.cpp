/*
 * Adds a textured shell over the scalp to a glTF document, so that hair cards have colored skin
 * beneath them. One entry point bakes the color and coverage maps from the strands and hands them
 * on; the other takes finished maps, builds the mesh slightly above the scalp and appends an
 * image, a material and a mesh that refer to each other by index. The scalp must have UVs, since
 * they place the texture and decide where vertices split.
 */
#include "gltf_geometry.h"

#include <quorvane/export/output_allocation.h>
#include <quorvane/image/png.h>
#include <quorvane/cardmaps/scalp_bake.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

namespace quorvane {
namespace {

[[noreturn]] void fail(const std::string& text) { throw std::invalid_argument("glTF: " + text); }

const char* const kCapExtras =
    R"({"quorvane":{"channels":{"baseColor":"RGB: the hair's color on the scalp (sRGB); A: how much hair covers the skin"},"kind":"scalpCap"}})";

// Longest side of the axis-aligned bounding box, or 0 for no points, which makes the lift 0 too.
float largestSide(const std::vector<Vec3f>& points) {
    if (points.empty()) return 0.0f;
    Vec3f low = points[0], high = points[0];
    for (const Vec3f& p : points) {
        low = componentMin(low, p);
        high = componentMax(high, p);
    }
    const Vec3f side = high - low;
    return std::max(side.x, std::max(side.y, side.z));
}

}  // namespace

int32_t addScalpCap(GltfDocument& document, const StrandSet& strands, const ScalpMesh& scalp, int32_t capResolution,
                    int32_t cardResolution, const GltfExportSettings& settings) {
    outputAllocation("glTF scalp cap");
    ScalpBakeSettings bake;
    // A capResolution of 1 or more is clamped, so 4 bakes at 16. At 0 or below the cards'
    // resolution is used, and 2048 if that is not positive either.
    bake.size = capResolution >= 1 ? std::clamp(capResolution, 16, 16384) : (cardResolution > 0 ? cardResolution : 2048);
    bake.reach = 0.0f;
    bake.color = Vec3f(0.3f, 0.2f, 0.12f);
    bake.strand_width = 0.0f;
    bake.fill = true;
    const ScalpTextures textures = bakeScalpTextures(strands, scalp, bake);
    // The lift scales with the scalp: a longest side of 25 units raises the cap by 0.1.
    return addScalpCapMesh(document, scalp, textures, 0.004f * largestSide(scalp.points), settings);
}

int32_t addScalpCapMesh(GltfDocument& document, const ScalpMesh& scalp, const ScalpTextures& textures, float lift,
                        const GltfExportSettings& settings) {
    if (scalp.cornerUvs.empty()) fail("the scalp has no UVs");
    if (textures.size < 1) fail("the scalp is not baked");
    // The scalp's constructor and setters hold its triangles' indices and
    // its one UV per corner.

    // Area-weighted vertex normals in the scene's axes.
    std::vector<Vec3f> sums(scalp.points.size());
    for (const auto& [a, b, c] : scalp.triangles) {
        // The cross product is left at its full length, twice the triangle's area, which is what
        // weights the sums by area.
        const Vec3f face = cross(scalp.points[b] - scalp.points[a], scalp.points[c] - scalp.points[a]);
        sums[a] += face;
        sums[b] += face;
        sums[c] += face;
    }

    GltfPrimitive primitive;
    std::vector<std::array<float, 2>> uvs;
    // Keyed by point and UV: a point on a UV seam gets one vertex for each distinct UV, while
    // corners that agree share one.
    std::map<std::tuple<int32_t, float, float>, uint32_t> welded;
    primitive.indices.reserve(scalp.triangles.size() * 3);
    for (std::size_t t = 0; t < scalp.triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const int32_t index = scalp.triangles[t][k];
            const ScalpMesh::Uv uv = scalp.cornerUvs[3 * t + k];
            // The offered index is the next free one. For a key already present emplace keeps the
            // old entry, so at->second is right in both cases.
            const auto [at, added] =
                welded.emplace(std::make_tuple(index, uv.x, uv.y), uint32_t(primitive.positions.size()));
            if (added) {
                Vec3f n = sums[index].normalized();
                // Negated so that a NaN length also takes the upward fallback, as does a point
                // whose face normals sum to zero.
                if (!(n.length() > 0.5f)) n = Vec3f(0.0f, 1.0f, 0.0f);
                primitive.positions.push_back(gltf::toGltfPosition(scalp.points[index] + n * lift, settings));
                primitive.normals.push_back(toGltfNormal(n, settings));
                // V is flipped for glTF, whose texture origin is the top left; uvs keeps the
                // unflipped pair for the tangents.
                primitive.texcoord0.push_back({uv.x, 1.0f - uv.y});
                uvs.push_back({uv.x, uv.y});
            }
            primitive.indices.push_back(at->second);
        }
    primitive.indices = windTowardNormals(primitive.positions, primitive.normals, primitive.indices);
    if (settings.tangents)
        primitive.tangents = computeTangents(primitive.positions, primitive.normals, uvs, primitive.indices);

    const int32_t size = textures.size;
    std::vector<uint8_t> png = encodePng(size, size, 4, combineRgbAlpha(size, textures.color, textures.coverage));

    // Taken before the push, so the size is the index the new image gets.
    const auto image = int32_t(document.images.size());
    document.images.push_back({settings.name + "_BaseColor", std::move(png)});
    GltfMaterial material;
    material.name = settings.name + "_Mat";
    material.baseColorTexture = image;
    material.roughnessFactor = settings.roughness;
    material.metallicFactor = 0.0f;
    // Any nonzero setting becomes 2 for the cap.
    material.alphaMode = settings.alphaMode == 0 ? 0 : 2;
    material.doubleSided = false;
    material.extras = kCapExtras;
    primitive.material = int32_t(document.materials.size());
    document.materials.push_back(std::move(material));
    document.meshes.push_back({settings.name, {std::move(primitive)}});
    return int32_t(document.meshes.size() - 1);
}

}  // namespace quorvane
