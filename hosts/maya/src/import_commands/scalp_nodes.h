#pragma once

// The Maya side of a groom file's scalp: a named Maya mesh read as an engine
// scalp, and the file's scalp made as a new transform and mesh through a
// DAG modifier, so that undo removes both and redo brings them back.

#include <quorvane/scalp/scalp_mesh.h>

#include <maya/MDagModifier.h>
#include <maya/MObjectHandle.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya {

// The mesh a node name (a mesh or a transform over one) stands for, in world
// space; empty when the name is not a mesh.
std::shared_ptr<const ScalpMesh> scalpFromMeshName(const std::string& name);

struct ScalpToMake {
    std::shared_ptr<const ScalpMesh> scalp;
    std::vector<std::string> colorSets;  // made on the mesh, in order
    MString name;                        // of the transform; the mesh is name + "Shape"
};

// Makes the transform and mesh with the modifier, fills the mesh (points,
// triangles, UVs shared where vertex and UV agree, colour sets) and forces
// it into the initial shading group. made gets the transform.
MStatus makeScalpMesh(const ScalpToMake& what, MDagModifier& modifier, MObjectHandle& made);

// One UV per distinct (vertex, u, v) of the corners in corner order, and
// each corner's UV index.
struct SharedUvs {
    std::vector<float> u, v;
    std::vector<int> cornerUv;
};
SharedUvs shareCornerUvs(const ScalpMesh& scalp);

}  // namespace quorvane::maya
