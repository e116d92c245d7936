#pragma once

// The named meshes of a groom node: extra scalps (joined with the scalp by
// the engine) and collider meshes (read by ColliderMesh nodes by name), from
// compound arrays of (mesh, name, rest mesh); and the joined scalp's points
// that the scalp history samples.

#include "node_input_cache.h"

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MTime.h>

#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/foundation/vec.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya {

// In element order, names unique (the first wins), each a scalp name.
std::vector<NamedScalp> readExtraScalps(const MObject& node, NodeInputCache* cache);
// By name; a repeated name replaces the earlier mesh.
std::map<std::string, std::shared_ptr<const ScalpMesh>> readColliders(const MObject& node, NodeInputCache* cache);
// Empty when the plug is not connected; else the given name, else the
// connected shape's transform name without namespace.
std::string connectedMeshName(const MPlug& meshPlug, const std::string& givenName);
// The scalp's points, then each extra scalp's, in list order; empty without a scalp.
std::vector<Vec3f> joinedScalpPoints(const std::shared_ptr<const ScalpMesh>& scalp,
                                     const std::vector<NamedScalp>& extraScalps);
// The same layout at another time; an extra scalp whose mesh has another
// vertex count then keeps its stored points.
std::vector<Vec3f> joinedScalpPointsAt(const MObject& node, const MTime& time,
                                       const std::vector<NamedScalp>& extraScalps);

}  // namespace quorvane::maya
