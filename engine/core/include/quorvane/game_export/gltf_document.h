#pragma once

// glTF 2.0 output: an in-memory document of meshes, materials and PNG
// images, written either as one binary glTF (GLB) file or as a JSON text
// with a ".bin" buffer and PNG files beside it. Validation errors are
// std::invalid_argument with a text beginning "glTF: ".

#include <quorvane/foundation/vec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// Triangles. Every list but positions and indices may be empty; a list that
// is not empty holds one entry per position.
struct GltfPrimitive {
    std::vector<Vec3f> positions;
    std::vector<Vec3f> normals;                  // unit length
    std::vector<std::array<float, 4>> tangents;  // xyz unit length, w +1 or -1
    std::vector<std::array<float, 2>> texcoord0;
    std::vector<std::array<float, 2>> texcoord1;
    std::vector<std::array<float, 4>> colors;
    std::vector<Vec3f> tint;        // written as "_TINT"
    std::vector<uint32_t> indices;  // three per triangle
    int32_t material = -1;          // -1: none
};

struct GltfMesh {
    std::string name;
    std::vector<GltfPrimitive> primitives;
};

// Texture indices are image indices (image i is texture i); -1 for none.
struct GltfMaterial {
    std::string name;
    std::array<float, 4> baseColorFactor{1.0f, 1.0f, 1.0f, 1.0f};
    int32_t baseColorTexture = -1;
    int32_t metallicRoughnessTexture = -1;
    int32_t occlusionTexture = -1;
    int32_t normalTexture = -1;
    float metallicFactor = 0.0f;
    float roughnessFactor = 0.5f;
    float occlusionStrength = 1.0f;
    int32_t alphaMode = 1;  // 0 opaque, 1 mask, 2 blend
    float alphaCutoff = 0.5f;
    bool doubleSided = true;
    std::string extras;  // empty, or the text of a JSON object
};

struct GltfImage {
    std::string name;
    std::vector<uint8_t> bytes;  // a whole PNG file
};

struct GltfDocument {
    std::vector<GltfMesh> meshes;
    std::string name;  // when set, one root node of this name above the mesh nodes
    std::vector<GltfMaterial> materials;
    std::vector<GltfImage> images;
    std::string generator = "Quorvane";
    std::string extras;  // empty, or the text of a JSON object: the asset's extras
};

// "OPAQUE" for 0, "BLEND" for 2, "MASK" otherwise.
const char* alphaModeName(int32_t mode);

// The GLB file in three pieces: the file header with the JSON chunk, the
// BIN chunk's header (empty without binary data), the binary data.
std::array<std::vector<uint8_t>, 3> glbChunks(const GltfDocument& document);
// The three pieces joined: an in-memory GLB.
std::vector<uint8_t> glbBytes(const GltfDocument& document);

// Writes the document as one GLB file (binary) or as the JSON text at path
// with its ".bin" and PNG files beside it. Returns the written files' paths,
// path first. Every file is filled through its temporary first and the set
// is moved into place only when all are written, the JSON last, so a failed
// write leaves an existing set as it was.
std::vector<std::string> writeGltf(const std::string& path, const GltfDocument& document, bool binary);

// Writes the spans in order into one file through its temporary; throws
// std::runtime_error "can't write " + the temporary path.
void writeFileReplacing(const std::string& path, const std::vector<std::pair<const uint8_t*, std::size_t>>& spans);

}  // namespace quorvane
