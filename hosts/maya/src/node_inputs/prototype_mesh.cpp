/*
 * Reads a scene mesh by name and repacks it as an instance prototype, with flat triangle corners
 * and a hash over points and indices.
 */
#include "prototype_mesh.h"

#include "named_meshes.h"

#include <quorvane/foundation/hash.h>

namespace quorvane::maya {

namespace {
constexpr uint64_t kScenePrototypeSeed = 0x51c3a9e2d7b04f61ull;
}

InstancePrototype readPrototypeMesh(const std::string& name, bool* found) {
    NamedMesh mesh;
    readNamedMesh(name, mesh);
    if (found) *found = mesh.found;
    InstancePrototype prototype;
    prototype.points = std::move(mesh.points);
    prototype.normals = std::move(mesh.normals);
    // UVs are kept only with exactly one per point; otherwise they stay empty, so a reader can
    // index them like the points.
    if (mesh.uvs.size() == prototype.points.size()) prototype.uvs = std::move(mesh.uvs);
    prototype.triangles.reserve(mesh.triangles.size() * 3);
    for (const auto& triangle : mesh.triangles)
        for (const int corner : triangle) prototype.triangles.push_back(static_cast<uint32_t>(corner));
    // The scales cache and the viewport's instance build tell prototypes
    // apart by this hash, so it folds the geometry they copy.
    uint64_t h = kScenePrototypeSeed;
    for (const Vec3f& p : prototype.points) {
        h = hashCombineFloat(h, p.x);
        h = hashCombineFloat(h, p.y);
        h = hashCombineFloat(h, p.z);
    }
    for (const uint32_t index : prototype.triangles) h = hashCombine(h, index);
    // A hash of 0 is replaced by 1, so a prototype from here never carries 0.
    prototype.hash = h == 0 ? 1 : h;
    // A mesh that exists but has no triangles sets found and is still unusable.
    prototype.usable = mesh.found && !prototype.triangles.empty();
    return prototype;
}

}  // namespace quorvane::maya
