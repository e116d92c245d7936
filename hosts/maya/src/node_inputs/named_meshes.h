#pragma once

// Maya meshes found by name, in their own object space: the instance
// prototypes exports and the viewport look up.

#include <maya/MDagPath.h>

#include <quorvane/foundation/vec.h>

#include <array>
#include <string>
#include <vector>

namespace quorvane::maya {

struct NamedMesh {
    std::vector<Vec3f> points;   // one per polygon corner
    std::vector<Vec3f> normals;  // one per polygon corner
    std::vector<std::array<int, 3>> triangles;  // into the corners
    std::vector<Vec2f> uvs;  // one per corner, only when the mesh has UVs
    bool found = false;
};

// The mesh of a mesh's or its transform's name.
bool findMeshPath(const std::string& name, MDagPath& path);
void readNamedMesh(const std::string& name, NamedMesh& result);

}  // namespace quorvane::maya
