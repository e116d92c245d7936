#pragma once

// The glTF JSON and its one binary buffer, shared by the two file forms.

#include <quorvane/game_export/gltf_document.h>

#include <quorvane/platform/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::gltf {

// The buffer while it is built, with the JSON array of its views. Every view
// starts at a multiple of 4 bytes.
struct GltfBuffer {
    std::vector<uint8_t> data;
    nlohmann::json views = nlohmann::json::array();
};

// Validates the document, appends its vertex and index data (and, binary,
// its images) to the buffer and returns the glTF JSON without "buffers".
nlohmann::json toGltfJson(const GltfDocument& document, GltfBuffer& buffer, bool binary);

// target 0 writes no "target".
int32_t appendBufferView(GltfBuffer& buffer, const void* bytes, std::size_t length, int32_t target);
// count × components floats; bounds adds "min" and "max".
int32_t appendAccessor(GltfBuffer& buffer, nlohmann::json& accessors, const float* data, std::size_t count,
                       int components, const char* type, int32_t target, bool bounds);

nlohmann::json textureInfoJson(const GltfDocument& document, int32_t index, const GltfMaterial& material);

// Null for an empty text; the object it holds; else "glTF: " + who +
// " extras must be a JSON object".
nlohmann::json parseExtras(const std::string& text, const std::string& who);

}  // namespace quorvane::gltf
