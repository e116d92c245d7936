#pragma once

// A scene mesh named by an instance set, as the engine's prototype: for the
// exports' scales and the viewport's instance meshes.

#include <quorvane/foundation/instance_prototype.h>

#include <string>

namespace quorvane::maya {

// A Maya mesh of that name as a prototype: its corners, normals, UVs and
// triangles; unusable when the mesh is missing or has no triangles.
// `found` (may be null) tells whether the name gave a mesh at all.
InstancePrototype readPrototypeMesh(const std::string& name, bool* found = nullptr);

}  // namespace quorvane::maya
