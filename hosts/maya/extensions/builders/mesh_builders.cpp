/*
 * Writes the meshes of feathers' rachis and of scales into Arnold polymesh nodes, with their
 * colours and scale values as user data, and links the shaders that read those colours. Setting a
 * mesh fixes its topology and its number of keys. The key functions then overwrite the points, and
 * for scales the normals, of a single key, after comparing the new mesh with the exported one. The
 * colour attributes' names are shared between the mesh and link functions and must be changed in
 * both.
 */
#include "mesh_builders.h"

#include "ai_arrays.h"
#include "curve_builders.h"

#include <quorvane/cards/layer_mesh.h>
#include <quorvane/scales/scales.h>

namespace quorvane::arnold {
namespace {

void linkSurface(AtNode* surface, AtNode* userData, const char* attribute, float specular, float roughness) {
    AiNodeSetStr(userData, "attribute", attribute);
    // Grey for a mesh without the attribute, which happens when its colours do not match its
    // points in number.
    AiNodeSetRGB(userData, "default", 0.5f, 0.5f, 0.5f);
    AiNodeSetFlt(surface, "base", 1.0f);
    AiNodeSetFlt(surface, "specular", specular);
    AiNodeSetFlt(surface, "specular_roughness", roughness);
    AiNodeLink(userData, "base_color", surface);
}

// Equal ids and vertex counts in the same order mean that point i belongs to the same scale in
// both meshes, so its keys describe one moving point.
bool sameScales(const ScaleMesh& a, const ScaleMesh& b) {
    if (a.points.size() != b.points.size() || a.scales.size() != b.scales.size()) return false;
    for (std::size_t i = 0; i < a.scales.size(); ++i)
        if (a.scales[i].id != b.scales[i].id || a.scales[i].vertexCount != b.scales[i].vertexCount) return false;
    return true;
}

}  // namespace

void setRachisMesh(AtNode* polymesh, const LayerMesh& mesh, const std::vector<Vec3f>& colors, unsigned keys) {
    AiNodeSetArray(polymesh, "vlist", vectorArray(mesh.positions, keys));
    AiNodeSetArray(polymesh, "nsides", uintArray(mesh.faceSizes));
    AiNodeSetArray(polymesh, "vidxs", uintArray(mesh.faceIndices));
    std::vector<Vec2f> uvs(mesh.us.size());
    // A `vs` shorter than `us` gives v = 0 for the rest.
    for (std::size_t i = 0; i < uvs.size(); ++i) uvs[i] = Vec2f(mesh.us[i], i < mesh.vs.size() ? mesh.vs[i] : 0.0f);
    AiNodeSetArray(polymesh, "uvlist", vector2Array(uvs));
    AiNodeSetArray(polymesh, "uvidxs", uintArray(mesh.uvIndices));
    AiNodeSetBool(polymesh, "smoothing", true);
    // The colours are one per vertex, so a list of any other length is left out. The attribute has
    // to be declared on the node before its array can be set.
    if (!colors.empty() && colors.size() == mesh.positions.size() &&
        declareUserData(polymesh, "rachisColor", "varying RGB", AI_USERDEF_VARYING, AI_TYPE_RGB, nullptr))
        AiNodeSetArray(polymesh, "rachisColor", rgbArray(colors));
}

bool setRachisPointsKey(AtNode* polymesh, const LayerMesh& exported, const LayerMesh& next, unsigned key) {
    // Equal counts alone would let points be matched to other corners, hence the comparison of the
    // face indices. Everything is checked before the key is written.
    if (next.positions.size() != exported.positions.size() || next.faceIndices != exported.faceIndices ||
        !allFinite(next.positions))
        return false;
    AtArray* vlist = keyTarget(polymesh, "vlist", key, next.positions.size());
    if (vlist == nullptr) return false;
    // An empty mesh has nothing to write and counts as success.
    return next.positions.empty() || AiArraySetKey(vlist, static_cast<uint8_t>(key), next.positions.data());
}

void setScalesMesh(AtNode* polymesh, const ScaleMesh& mesh, const std::vector<AtNode*>& shaders,
                   const std::vector<uint8_t>* slots, unsigned keys) {
    AiNodeSetArray(polymesh, "vlist", vectorArray(mesh.points, keys));
    AiNodeSetArray(polymesh, "nlist", vectorArray(mesh.normals, keys));
    AiNodeSetArray(polymesh, "uvlist", vector2Array(mesh.uvs));
    AiNodeSetArray(polymesh, "vidxs", uintArray(mesh.triangles));
    AiNodeSetArray(polymesh, "nidxs", uintArray(mesh.triangles));
    AiNodeSetArray(polymesh, "uvidxs", uintArray(mesh.triangles));
    const std::size_t triangles = mesh.triangles.size() / 3;
    AiNodeSetArray(polymesh, "nsides", uintArray(std::vector<uint32_t>(triangles, 3u)));
    AiNodeSetBool(polymesh, "smoothing", true);

    // One value per triangle, as Arnold's uniform data is per face. Triangles that belong to no
    // scale keep the zeros set here and shader slot 0.
    std::vector<float> ids(triangles, 0.0f);
    std::vector<Vec2f> uvs(triangles);
    std::vector<int32_t> variants(triangles, 0);
    std::vector<Vec3f> rootColors(triangles);
    std::vector<uint8_t> triangleSlots(triangles, 0);
    for (std::size_t s = 0; s < mesh.scales.size(); ++s) {
        const ScaleMesh::Scale& scale = mesh.scales[s];
        // Clamps the scale's range to the triangles there are. Of 3 triangles, a range of 2 from
        // 10 becomes 3 to 3 and writes nothing, and one of 5 from 2 becomes 2 to 3 and writes only
        // triangle 2.
        const std::size_t first = std::min<std::size_t>(scale.firstTriangle, triangles);
        const std::size_t end = std::min<std::size_t>(first + scale.triangleCount, triangles);
        // `slots` runs parallel to the scales; one without an entry uses the first shader.
        const uint8_t slot = slots != nullptr && s < slots->size() ? (*slots)[s] : 0;
        for (std::size_t t = first; t < end; ++t) {
            ids[t] = scale.random;
            uvs[t] = scale.rootUv;
            variants[t] = scale.variant;
            rootColors[t] = scale.color;
            triangleSlots[t] = slot;
        }
    }
    if (declareUserData(polymesh, "scaleId", "uniform FLOAT", AI_USERDEF_UNIFORM, AI_TYPE_FLOAT, nullptr))
        AiNodeSetArray(polymesh, "scaleId", floatArray(ids));
    if (declareUserData(polymesh, "scaleUV", "uniform VECTOR2", AI_USERDEF_UNIFORM, AI_TYPE_VECTOR2, nullptr))
        AiNodeSetArray(polymesh, "scaleUV", vector2Array(uvs));
    if (declareUserData(polymesh, "scaleVariant", "uniform INT", AI_USERDEF_UNIFORM, AI_TYPE_INT, nullptr))
        AiNodeSetArray(polymesh, "scaleVariant", intArray(variants));
    if (declareUserData(polymesh, "scaleRootColor", "uniform RGB", AI_USERDEF_UNIFORM, AI_TYPE_RGB, nullptr))
        AiNodeSetArray(polymesh, "scaleRootColor", rgbArray(rootColors));
    // Unlike the values above, this one is per vertex, so it needs exactly one colour per point.
    if (mesh.colors.size() == mesh.points.size() &&
        declareUserData(polymesh, "scaleColor", "varying RGB", AI_USERDEF_VARYING, AI_TYPE_RGB, nullptr))
        AiNodeSetArray(polymesh, "scaleColor", rgbArray(mesh.colors));

    std::vector<AtNode*> used;
    for (AtNode* shader : shaders)
        if (shader != nullptr) used.push_back(shader);
    AiNodeSetArray(polymesh, "shader", nodeArray(used));
    // Slots count positions in `shaders`, nulls included. With {A, null, B} the node holds {A, B},
    // and slot 2 would point past its end, so no indices are written once a shader is missing. A
    // single shader needs none.
    if (slots != nullptr && used.size() == shaders.size() && used.size() >= 2)
        AiNodeSetArray(polymesh, "shidxs", keyedArray(triangleSlots.data(), triangles, 1, AI_TYPE_BYTE, 1));
}

bool setScalesKey(AtNode* polymesh, const ScaleMesh& exported, const ScaleMesh& next, unsigned key) {
    // The normals are written with the point count as their size, so the two lists must be equally
    // long.
    if (!sameScales(exported, next) || next.normals.size() != next.points.size() || !allFinite(next.points) ||
        !allFinite(next.normals))
        return false;
    // Both checked before either is written: a new vlist key beside stale
    // normals would shade the moved scales wrongly.
    AtArray* vlist = keyTarget(polymesh, "vlist", key, next.points.size());
    AtArray* nlist = keyTarget(polymesh, "nlist", key, next.points.size());
    if (vlist == nullptr || nlist == nullptr) return false;
    if (next.points.empty()) return true;
    return AiArraySetKey(vlist, static_cast<uint8_t>(key), next.points.data()) &&
           AiArraySetKey(nlist, static_cast<uint8_t>(key), next.normals.data());
}

void setShader(AtNode* node, AtNode* shader) {
    if (shader == nullptr) {
        // Takes the parameter back to its default instead of storing an array with a null node in
        // it.
        AiNodeResetParameter(node, "shader");
        return;
    }
    AiNodeSetArray(node, "shader", nodeArray({shader}));
}

void linkRachisShader(AtNode* surface, AtNode* userData) { linkSurface(surface, userData, "rachisColor", 0.5f, 0.3f); }
void linkScaleShader(AtNode* surface, AtNode* userData) { linkSurface(surface, userData, "scaleColor", 0.6f, 0.35f); }

}  // namespace quorvane::arnold
