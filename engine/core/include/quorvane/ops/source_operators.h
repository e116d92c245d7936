#pragma once

// Helpers shared by the node types that bring the groom's meshes into a
// graph. The node types themselves register through builtin_registration.h.

#include <quorvane/graph/param.h>

#include <memory>
#include <string>

namespace quorvane {

class ScalpMesh;

// The `subdivision` param of the Scalp and ColliderMesh nodes; noun names
// the mesh in its description ("scalp", "collider").
ParamSpec subdivisionParamSpec(const std::string& noun);

// What a refinement did, for a node's note: "Catmull-Clark xL: T triangles
// from F faces", or "Subdivision off (...)" under matchRender; empty when
// there is nothing to say. Either mesh may be null.
std::string subdivisionNote(const std::string& setting, const ScalpMesh* refined, const ScalpMesh* source);

}  // namespace quorvane
