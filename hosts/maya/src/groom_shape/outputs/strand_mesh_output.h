#pragma once

// The vertices-only update of the strand-mesh output: the sources' vertex
// positions end to end, and a copy of the last mesh moved onto them.

#include <maya/MObject.h>

#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <vector>

namespace quorvane::maya {

// vertexCount positions: each source with strands at its own offset.
std::vector<Vec3f> strandMeshVertices(const std::vector<StrandMeshSource>& sources, const ScalpMesh* scalp,
                                      uint64_t vertexCount);
// A copy of the cached mesh data with these points; null when the copy or
// the setting fails.
MObject movedStrandMesh(const MObject& cached, const std::vector<Vec3f>& vertices);

}  // namespace quorvane::maya
