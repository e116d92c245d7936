#pragma once

// Maya mesh data as the engine's scalp: points in the data's geometry space,
// the mesh's triangulation, corner UVs, colour sets and rest points; the
// node's scalp read with change tests; points and scale at other times.

#include "node_input_cache.h"

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MTime.h>

#include <quorvane/foundation/vec.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {
class ScalpMesh;
}

namespace quorvane::maya {

// Null when the data is no mesh. A rest mesh of another vertex count is
// ignored with a note.
std::shared_ptr<ScalpMesh> readScalpMesh(const MObject& meshData, const MObject& restData, std::string* note);
// Null without a usable inMesh, and when the scalp comes from the groom's
// own output (input_loops.h): then nothing is pulled. Unchanged meshes give
// the cached scalp.
std::shared_ptr<const ScalpMesh> readScalp(const MObject& node, NodeInputCache* cache);
// The plug inMesh is connected from ("headShape.worldMesh[0]"), empty when
// none is. Asks Maya: main thread only.
std::string scalpSourceOf(const MObject& node);
// Why a groom has no scalp to grow on, from what inMesh is connected to and
// the scalp read from it; empty when the scalp has faces. "inMesh: no scalp
// mesh is connected", "inMesh: <source> gives no mesh", "inMesh: the scalp
// mesh <node> has no faces".
std::string scalpAbsence(const std::string& source, const ScalpMesh* scalp);
// The scalp joined with the extra scalps, read without a cache.
std::shared_ptr<const ScalpMesh> readCombinedScalp(const MObject& node);
// Empty for a null object or a non-mesh.
std::vector<Vec3f> meshPoints(const MObject& meshData);
std::vector<Vec3f> scalpPointsAt(const MObject& node, const MTime& time);
// The world scale of the shape on inMesh (times its skin's shallowest
// influence); 0 when inMesh is not connected.
double scalpTransformScale(const MObject& node, const MTime& time);
// The cube root of the matrix's absolute 3x3 determinant; 0 without data.
double matrixScale(const MPlug& matrixPlug);

}  // namespace quorvane::maya
