#pragma once

// What goes into a glTF document for real-time engines: the baked hair
// cards of one level of detail and the scalp cap (the groom baked into the
// scalp's UVs, on a mesh lifted just above the skin). Errors are
// std::invalid_argument with a text beginning "glTF: "; every check comes
// before the first image is appended, so a failed builder leaves the
// document as it was.

#include <quorvane/game_export/gltf_document.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

struct CardMesh;
struct CardTextures;
struct ScalpTextures;
class ScalpMesh;
class StrandSet;

struct GltfExportSettings {
    std::string name;       // the mesh, and the base of its material's and images' names
    float scale = 1.0f;     // applied to every position
    bool zUp = false;       // the scene is Z-up: (x, y, z) becomes (x, z, -y)
    bool tangents = true;   // compute and write tangents
    bool rootToTip = true;  // the cards' second UV set
    int32_t alphaMode = 1;  // 0 opaque, 1 mask, 2 blend
    float alphaCutoff = 0.5f;
    float roughness = 0.5f;
    float specular = 0.5f;
};

// Returns the index of the added mesh.
int32_t addCardMesh(GltfDocument& document, const CardMesh& cards, const CardTextures& textures,
                    const GltfExportSettings& settings);
// Bakes the strands into the scalp's UVs (cap resolution 1 and up clamped to
// 16..16384; else the card resolution when above 0, else 2048), then adds
// the cap mesh.
int32_t addScalpCap(GltfDocument& document, const StrandSet& strands, const ScalpMesh& scalp, int32_t capResolution,
                    int32_t cardResolution, const GltfExportSettings& settings);
int32_t addScalpCapMesh(GltfDocument& document, const ScalpMesh& scalp, const ScalpTextures& textures, float lift,
                        const GltfExportSettings& settings);

// The cards material's extras: compact JSON under the one key "quorvane".
std::string cardMaterialExtras(const GltfExportSettings& settings, const std::string& kind);
// RGBA texels of an RGB map and an alpha map of size × size texels.
std::vector<uint8_t> combineRgbAlpha(int32_t size, const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& alpha);
// Converted to glTF axes and normalised; (0, 1, 0) when degenerate.
Vec3f toGltfNormal(const Vec3f& normal, const GltfExportSettings& settings);
// Every triangle turned to wind counter-clockwise seen from the side its
// vertex normals point to. Throws "glTF: an index is out of range" for an
// index past the positions or normals.
std::vector<uint32_t> windTowardNormals(const std::vector<Vec3f>& positions, const std::vector<Vec3f>& normals,
                                        const std::vector<uint32_t>& triangles);
// Per-vertex (x, y, z, w) tangents from the triangles' UV directions.
std::vector<std::array<float, 4>> computeTangents(const std::vector<Vec3f>& positions,
                                                  const std::vector<Vec3f>& normals,
                                                  const std::vector<std::array<float, 2>>& uvs,
                                                  const std::vector<uint32_t>& triangles);

}  // namespace quorvane
