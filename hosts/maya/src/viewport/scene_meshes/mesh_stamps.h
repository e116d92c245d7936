#pragma once

// Cheap change stamps of scene meshes, so occluders and instance
// prototypes are reread only when their mesh changed.

#include <maya/MDagPath.h>
#include <maya/MString.h>

#include <cstdint>

namespace quorvane::maya {

// Counts, the inclusive world matrix, the local box and 48 sampled points;
// 0 when the path is invalid or not a mesh, else never 0.
uint64_t meshStamp(const MDagPath& path);
// Counts, the local box and the points (64 sampled above 4,096 vertices),
// no world matrix; 0 when the name gives no mesh, else never 0.
uint64_t meshStampByName(const MString& name);

}  // namespace quorvane::maya
