/*
 * Turns a GltfDocument into the glTF JSON tree while appending its vertex, index and, for binary
 * output, image bytes to a GltfBuffer. toGltfJson drives the work: each primitive is checked
 * before it is written, and every array position handed out on the way becomes a reference
 * elsewhere in the JSON, so the order of appends matters. Bad input throws std::invalid_argument,
 * possibly after part of the buffer has been filled. The "buffers" entry and the URIs of external
 * images are left to the caller, who knows the file names.
 */
#include "gltf_json.h"

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quorvane {

// Every value other than 0 and 2 falls back to "MASK", so 1 and 7 give the same result.
const char* alphaModeName(int32_t mode) {
    if (mode == 0) return "OPAQUE";
    if (mode == 2) return "BLEND";
    return "MASK";
}

namespace gltf {
namespace {

using nlohmann::json;

constexpr int32_t kArrayBuffer = 34962;
// Spare capacity, not a limit: a longer JSON costs glbBytes a reallocation but still gives the
// same bytes.
constexpr std::size_t kHeaderRoom = 64 * 1024;
constexpr int32_t kElementArrayBuffer = 34963;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

[[noreturn]] void fail(const std::string& text) { throw std::invalid_argument("glTF: " + text); }

bool finite(float value) { return std::isfinite(value); }

float clamp01(float value) { return std::min(std::max(value, 0.0f), 1.0f); }

// A list that is present must hold one entry per position.
template <class List>
void checkCount(const List& list, std::size_t positions, const std::string& prefix, const char* what) {
    if (!list.empty() && list.size() != positions) fail(prefix + what + " does not match the positions");
}

// The squares are taken in double, since a finite float such as 1e30 would overflow to infinity
// when squared as a float. A length of 1.0005 passes and 1.002 does not.
bool unitLength(float x, float y, float z) {
    if (!finite(x) || !finite(y) || !finite(z)) return false;
    const double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    return std::fabs(length - 1.0) < 0.001;
}

// Must run before writePrimitive, which reads the lists without checking them again. List lengths
// are compared first, then the values; an empty optional list is accepted and its attribute is
// later left out.
void checkPrimitive(const GltfPrimitive& p, const GltfDocument& document, const std::string& prefix) {
    const std::size_t n = p.positions.size();
    if (n == 0) fail(prefix + "a primitive has no positions");
    if (p.indices.empty() || p.indices.size() % 3 != 0) fail(prefix + "indices must be whole triangles");
    if (!p.normals.empty() && p.normals.size() != n) fail(prefix + "normals do not match the positions");
    if (!p.tangents.empty() && p.tangents.size() != n) fail(prefix + "tangents do not match the positions");
    checkCount(p.texcoord0, n, prefix, "TEXCOORD_0");
    checkCount(p.texcoord1, n, prefix, "TEXCOORD_1");
    checkCount(p.colors, n, prefix, "COLOR_0");
    checkCount(p.tint, n, prefix, "_TINT");
    // -1 stands for no material. The size is cast to a signed type because -1 compared with an
    // unsigned size would turn into a huge number and be refused. With two materials, -1, 0 and 1
    // pass.
    if (p.material < -1 || p.material >= int64_t(document.materials.size())) fail(prefix + "no such material");
    if (uint64_t(n) > 4294967295ull) fail(prefix + "too many vertices");
    for (uint32_t index : p.indices)
        if (index >= n) fail(prefix + "an index is out of range");
    // Positions also end up as min and max in the JSON text, which has no way to write NaN or
    // infinity.
    for (const Vec3f& q : p.positions)
        if (!finite(q.x) || !finite(q.y) || !finite(q.z)) fail(prefix + "a position is not finite");
    for (const Vec3f& q : p.normals)
        if (!unitLength(q.x, q.y, q.z)) fail(prefix + "a normal is not a unit vector");
    for (const auto& t : p.tangents)
        if (!unitLength(t[0], t[1], t[2]) || (t[3] != 1.0f && t[3] != -1.0f))
            fail(prefix + "a tangent is not a unit vector with w +1 or -1");
    for (const auto* uvs : {&p.texcoord0, &p.texcoord1})
        for (const auto& uv : *uvs)
            if (!finite(uv[0]) || !finite(uv[1])) fail(prefix + "a UV is not finite");
    for (const auto& c : p.colors)
        if (!finite(c[0]) || !finite(c[1]) || !finite(c[2]) || !finite(c[3])) fail(prefix + "a color is not finite");
    for (const Vec3f& t : p.tint)
        if (!finite(t.x) || !finite(t.y) || !finite(t.z)) fail(prefix + "a tint is not finite");
}

// An estimate from above, used just to reserve memory. Indices count as 4 bytes even if they are
// written as 2, and the last 32 bytes cover alignment padding. Three positions and three indices
// give 36 + 12 + 32 = 80, while writePrimitive appends 42.
std::size_t primitiveBytes(const GltfPrimitive& p) {
    return p.positions.size() * sizeof(Vec3f) + p.normals.size() * sizeof(Vec3f) + p.tangents.size() * 16 +
           p.texcoord0.size() * 8 + p.texcoord1.size() * 8 + p.colors.size() * 16 + p.tint.size() * sizeof(Vec3f) +
           p.indices.size() * 4 + 32;
}

// Appends one accessor per list present, then one for the indices, and returns the primitive that
// refers to them by position. Accessors are shared by all meshes, so the numbers keep rising from
// one primitive to the next.
json writePrimitive(const GltfPrimitive& p, GltfBuffer& buffer, json& accessors) {
    json attributes = json::object();
    const std::size_t n = p.positions.size();
    auto add = [&](const char* name, const void* data, std::size_t count, int components, const char* type,
                   bool bounds) {
        // An empty list gets no attribute at all rather than an accessor with a count of zero.
        if (count == 0) return;
        attributes[name] = appendAccessor(buffer, accessors, static_cast<const float*>(data), count, components, type,
                                          kArrayBuffer, bounds);
    };
    // The lists are read as plain runs of floats, so padding inside Vec3f would shift every value
    // after the first vector.
    static_assert(sizeof(Vec3f) == 12, "Vec3f is three packed floats");
    // glTF requires min and max on POSITION, hence the bounds for this attribute alone.
    add("POSITION", p.positions.data(), n, 3, "VEC3", true);
    add("NORMAL", p.normals.data(), p.normals.size(), 3, "VEC3", false);
    add("TANGENT", p.tangents.data(), p.tangents.size(), 4, "VEC4", false);
    add("TEXCOORD_0", p.texcoord0.data(), p.texcoord0.size(), 2, "VEC2", false);
    add("TEXCOORD_1", p.texcoord1.data(), p.texcoord1.size(), 2, "VEC2", false);
    add("COLOR_0", p.colors.data(), p.colors.size(), 4, "VEC4", false);
    add("_TINT", p.tint.data(), p.tint.size(), 3, "VEC3", false);

    int32_t view = 0;
    int32_t componentType = 0;
    // With 65535 vertices the highest index is 65534, so 65535, which glTF reserves as the
    // primitive restart value, never appears. checkPrimitive has held every index below n, so
    // narrowing to 16 bits loses nothing.
    if (n <= 65535) {
        std::vector<uint16_t> shortIndices(p.indices.begin(), p.indices.end());
        view = appendBufferView(buffer, shortIndices.data(), shortIndices.size() * 2, kElementArrayBuffer);
        componentType = 5123;
    } else {
        view = appendBufferView(buffer, p.indices.data(), p.indices.size() * 4, kElementArrayBuffer);
        componentType = 5125;
    }
    // Taken before the push, when the size equals the position the new accessor will get.
    const int32_t indexAccessor = int32_t(accessors.size());
    accessors.push_back(
        {{"bufferView", view}, {"componentType", componentType}, {"count", p.indices.size()}, {"type", "SCALAR"}});

    json primitive = {{"attributes", attributes}, {"indices", indexAccessor}, {"mode", 4}};
    if (p.material >= 0) primitive["material"] = p.material;
    return primitive;
}

json materialJson(const GltfDocument& document, const GltfMaterial& m) {
    // A finite factor outside 0 to 1 is clamped, so 1.2 becomes 1, but NaN or infinity in these
    // three is refused.
    if (!finite(m.metallicFactor) || !finite(m.roughnessFactor) || !finite(m.alphaCutoff))
        fail("material '" + m.name + "' is not finite");
    json pbr = {
        {"baseColorFactor", {m.baseColorFactor[0], m.baseColorFactor[1], m.baseColorFactor[2], m.baseColorFactor[3]}},
        {"metallicFactor", clamp01(m.metallicFactor)},
        {"roughnessFactor", clamp01(m.roughnessFactor)}};
    // A negative texture index means the material has no such map, and the key is left out.
    if (m.baseColorTexture >= 0) pbr["baseColorTexture"] = textureInfoJson(document, m.baseColorTexture, m);
    if (m.metallicRoughnessTexture >= 0)
        pbr["metallicRoughnessTexture"] = textureInfoJson(document, m.metallicRoughnessTexture, m);
    json out = {{"name", m.name},
                {"pbrMetallicRoughness", pbr},
                {"alphaMode", alphaModeName(m.alphaMode)},
                {"doubleSided", m.doubleSided}};
    if (m.normalTexture >= 0) out["normalTexture"] = textureInfoJson(document, m.normalTexture, m);
    // Comparing the name instead of the number gives the cutoff to every mode that alphaModeName
    // falls back to "MASK" for.
    if (std::string(alphaModeName(m.alphaMode)) == "MASK") out["alphaCutoff"] = clamp01(m.alphaCutoff);
    if (m.occlusionTexture >= 0) {
        json info = textureInfoJson(document, m.occlusionTexture, m);
        info["strength"] = clamp01(m.occlusionStrength);
        out["occlusionTexture"] = info;
    }
    json extras = parseExtras(m.extras, "material '" + m.name + "'");
    if (!extras.is_null()) out["extras"] = extras;
    return out;
}

}  // namespace

// Pads the buffer to a multiple of 4, appends the bytes and returns the new view's position. After
// 42 bytes the next view starts at 44, while the earlier view still states its true length of 42.
// The bytes must not lie inside buffer.data, whose storage can move as it grows. A target of 0
// leaves the key out, as is done for images.
int32_t appendBufferView(GltfBuffer& buffer, const void* bytes, std::size_t length, int32_t target) {
    buffer.data.resize((buffer.data.size() + 3) / 4 * 4, 0);
    const std::size_t offset = buffer.data.size();
    if (length > 0) {
        const auto* begin = static_cast<const uint8_t*>(bytes);
        buffer.data.insert(buffer.data.end(), begin, begin + length);
    }
    json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}};
    if (target != 0) view["target"] = target;
    buffer.views.push_back(std::move(view));
    return int32_t(buffer.views.size() - 1);
}

// Expects count * components tightly packed floats at data. The view is appended first because the
// accessor needs its index.
int32_t appendAccessor(GltfBuffer& buffer, json& accessors, const float* data, std::size_t count, int components,
                       const char* type, int32_t target, bool bounds) {
    const std::size_t values = count * std::size_t(components);
    const int32_t view = appendBufferView(buffer, data, values * 4, target);
    json accessor = {{"bufferView", view}, {"componentType", 5126}, {"count", count}, {"type", type}};
    if (bounds && count > 0) {
        // Both bounds start from the first element, which is why count must be above zero here.
        // Positions (1,5,0) and (3,2,0) give min (1,2,0) and max (3,5,0): each component is taken
        // by itself, so neither has to be a real vertex.
        std::vector<float> low(data, data + components);
        std::vector<float> high = low;
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < components; ++c) {
                const float value = data[i * components + c];
                low[c] = std::min(low[c], value);
                high[c] = std::max(high[c], value);
            }
        accessor["min"] = low;
        accessor["max"] = high;
    }
    accessors.push_back(std::move(accessor));
    return int32_t(accessors.size() - 1);
}

// The index is checked against the images although it names a texture: toGltfJson writes one
// texture per image in the same order, so both share their numbering.
json textureInfoJson(const GltfDocument& document, int32_t index, const GltfMaterial& material) {
    if (index < 0 || std::size_t(index) >= document.images.size())
        fail(material.name + " names a texture that does not exist");
    return {{"index", index}, {"texCoord", 0}};
}

// Empty text gives null, which callers take as "no extras". Anything else has to be an object:
// "[1]", "3" and even "null" are refused.
json parseExtras(const std::string& text, const std::string& who) {
    if (text.empty()) return nullptr;
    // The value is copied into the document and written out, both recursive.
    if (!detail::jsonNestsWithin(text))
        fail(who + " extras nest deeper than " + std::to_string(detail::kJsonNestingLimit) + " levels");
    json value = quorvane::platform::parseJsonC<json>(text, nullptr, false);
    // Malformed text arrives here as a discarded value, so it gets the same error, naming its
    // owner, as a value of the wrong type.
    if (value.is_discarded() || !value.is_object()) fail(who + " extras must be a JSON object");
    return value;
}

json toGltfJson(const GltfDocument& document, GltfBuffer& buffer, bool binary) {
    if (document.meshes.empty()) fail("no meshes");

    std::size_t reserve = 0;
    for (const GltfMesh& mesh : document.meshes)
        for (const GltfPrimitive& p : mesh.primitives) reserve += primitiveBytes(p);
    // Images enter the buffer only in binary output; the extra 4 bytes each cover their padding.
    if (binary)
        for (const GltfImage& image : document.images) reserve += image.bytes.size() + 4;
    // Headroom lets an in-memory GLB put its header and JSON in front of the
    // data without a second allocation of the whole buffer.
    buffer.data.reserve(buffer.data.size() + reserve + kHeaderRoom);

    json accessors = json::array();
    json meshes = json::array();
    json nodes = json::array();
    for (const GltfMesh& mesh : document.meshes) {
        if (mesh.primitives.empty()) fail("mesh '" + mesh.name + "' has no primitives");
        const std::string prefix = "mesh '" + mesh.name + "': ";
        json primitives = json::array();
        for (const GltfPrimitive& p : mesh.primitives) {
            checkPrimitive(p, document, prefix);
            primitives.push_back(writePrimitive(p, buffer, accessors));
        }
        // Node and mesh are pushed together, so node i always shows mesh i. The root node below
        // relies on this when it lists mesh numbers as its children.
        nodes.push_back({{"mesh", meshes.size()}, {"name", mesh.name}});
        meshes.push_back({{"name", mesh.name}, {"primitives", std::move(primitives)}});
    }
    json sceneNodes = json::array();
    // A named document gets a root node above its meshes. Two meshes give nodes 0 and 1, a root at
    // 2 with children 0 and 1, and a scene listing just 2; without a name the scene lists 0 and 1.
    if (!document.name.empty()) {
        json children = json::array();
        for (std::size_t i = 0; i < meshes.size(); ++i) children.push_back(i);
        // Read before the root is pushed, so it is the root's own index.
        sceneNodes.push_back(nodes.size());
        nodes.push_back({{"children", std::move(children)}, {"name", document.name}});
    } else {
        for (std::size_t i = 0; i < meshes.size(); ++i) sceneNodes.push_back(i);
    }

    json materials = json::array();
    for (const GltfMaterial& material : document.materials) materials.push_back(materialJson(document, material));

    json images = json::array();
    json textures = json::array();
    for (std::size_t i = 0; i < document.images.size(); ++i) {
        const GltfImage& image = document.images[i];
        // The length test comes first so that memcmp never reads past a short image. Only the
        // signature is compared; the image is not decoded.
        if (image.bytes.size() <= 8 || std::memcmp(image.bytes.data(), kPngSignature, 8) != 0)
            fail("texture '" + image.name + "' is not a PNG");
        json entry = {{"name", image.name}};
        // Otherwise the entry has just a name here, and writeGltf adds the "uri" at the same image
        // position.
        if (binary) {
            entry["bufferView"] = appendBufferView(buffer, image.bytes.data(), image.bytes.size(), 0);
            entry["mimeType"] = "image/png";
        }
        images.push_back(std::move(entry));
        textures.push_back({{"name", image.name}, {"sampler", 0}, {"source", i}});
    }

    json asset = {{"generator", document.generator}, {"version", "2.0"}};
    json assetExtras = parseExtras(document.extras, "the asset's");
    if (!assetExtras.is_null()) asset["extras"] = assetExtras;

    json out = json::object();
    out["asset"] = std::move(asset);
    out["scene"] = 0;
    out["scenes"] = json::array({{{"nodes", std::move(sceneNodes)}}});
    out["nodes"] = std::move(nodes);
    out["meshes"] = std::move(meshes);
    out["accessors"] = std::move(accessors);
    // glTF does not allow these top-level arrays to be empty, so they are left out when there is
    // nothing to list.
    if (!materials.empty()) out["materials"] = std::move(materials);
    if (!images.empty()) {
        out["textures"] = std::move(textures);
        out["images"] = std::move(images);
        out["samplers"] = json::array({{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 33071}, {"wrapT", 33071}}});
    }
    // Padding the end makes the buffer's size a multiple of 4, as a GLB chunk needs; glbChunks
    // writes that size as both byteLength and chunk length. It has to follow the last append.
    buffer.data.resize((buffer.data.size() + 3) / 4 * 4, 0);
    out["bufferViews"] = buffer.views;
    return out;
}

}  // namespace gltf
}  // namespace quorvane
