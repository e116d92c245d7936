#pragma once

// Change tests of Maya meshes: the data folded into 64-bit hashes with the
// engine's combine step, so an unchanged input is recognised without
// converting it.

#include <maya/MFloatArray.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>

#include <quorvane/foundation/hash.h>

#include <cstdint>
#include <string_view>

class MFnMesh;

namespace quorvane::maya {

inline uint64_t mixInt(uint64_t h, int64_t v) { return hashCombine(h, static_cast<uint64_t>(v)); }
inline uint64_t mixFloat(uint64_t h, float v) { return hashCombine(h, floatBits(v)); }
uint64_t mixDouble(uint64_t h, double v);
inline uint64_t mixName(uint64_t h, std::string_view name) { return hashCombine(h, fnv1a64(name)); }

uint64_t hashInts(uint64_t h, const MIntArray& values);
uint64_t hashFloats(uint64_t h, const MFloatArray& values);
uint64_t hashMeshPoints(uint64_t h, const MFnMesh& mesh);
uint64_t hashMeshSurface(uint64_t h, const MFnMesh& mesh);
uint64_t hashGeometryMatrix(uint64_t h, const MObject& data);

// The matrix a geometry data object carries; identity when it has none.
MMatrix geometryMatrix(const MObject& data);

// A null object folds in 0 and a data object that is no mesh 1.
uint64_t meshSurfaceHash(uint64_t seed, const MObject& meshData);
uint64_t meshHash(uint64_t seed, const MObject& meshData);
uint64_t meshShapeHash(uint64_t seed, const MObject& meshData);
uint64_t meshTopologyHash(uint64_t seed, const MObject& meshData);

}  // namespace quorvane::maya
