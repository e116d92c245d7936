/*
 * Folds a mesh's points, connectivity, UVs, colours and matrix into a running 64-bit hash, where
 * each step takes the state so far and returns the next. The result therefore depends on the order
 * of the folds as well as on the values. The entry points at the end differ only in which parts
 * they fold, and they go through one helper that settles null and non-mesh objects before any mesh
 * call is made.
 */
#include "mesh_hashes.h"

#include <maya/MColorArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnGeometryData.h>
#include <maya/MFnMesh.h>
#include <maya/MStringArray.h>

#include <cstring>

namespace quorvane::maya {

// The bit pattern is hashed, not the numeric value, so 0.0 and -0.0 give different hashes.
uint64_t mixDouble(uint64_t h, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return hashCombine(h, bits);
}

// The length goes in first so that neighbouring lists can't run together: {1} then {4} folds 1, 1,
// 1, 4, while {1, 4} then an empty list folds 2, 1, 4, 0.
uint64_t hashInts(uint64_t h, const MIntArray& values) {
    h = mixInt(h, values.length());
    for (unsigned int i = 0; i < values.length(); ++i) h = mixInt(h, values[i]);
    return h;
}

uint64_t hashFloats(uint64_t h, const MFloatArray& values) {
    h = mixInt(h, values.length());
    for (unsigned int i = 0; i < values.length(); ++i) h = mixFloat(h, values[i]);
    return h;
}

uint64_t hashMeshPoints(uint64_t h, const MFnMesh& mesh) {
    h = mixInt(h, mesh.numVertices());
    MFloatPointArray points;
    mesh.getPoints(points, MSpace::kObject);
    for (unsigned int i = 0; i < points.length(); ++i) {
        h = mixFloat(h, points[i].x);
        h = mixFloat(h, points[i].y);
        h = mixFloat(h, points[i].z);
    }
    return h;
}

// Point positions are left out, so moving a vertex keeps this value. UV values come from the
// current set alone, whose name is folded too, while colours are read from every colour set.
uint64_t hashMeshSurface(uint64_t h, const MFnMesh& mesh) {
    MIntArray counts, connects;
    mesh.getVertices(counts, connects);
    h = hashInts(h, counts);
    h = hashInts(h, connects);
    h = mixName(h, mesh.currentUVSetName().asChar());
    MFloatArray u, v;
    mesh.getUVs(u, v);
    h = hashFloats(h, u);
    h = hashFloats(h, v);
    MIntArray uvCounts, uvIds;
    // The ids tie face corners to entries of u and v, so reassigning corners shows even when the
    // UV values stay the same.
    mesh.getAssignedUVs(uvCounts, uvIds);
    h = hashInts(h, uvCounts);
    h = hashInts(h, uvIds);
    MStringArray sets;
    mesh.getColorSetNames(sets);
    for (unsigned int s = 0; s < sets.length(); ++s) {
        h = mixName(h, sets[s].asChar());
        MColorArray colors;
        mesh.getFaceVertexColors(colors, &sets[s]);
        h = mixInt(h, colors.length());
        for (unsigned int i = 0; i < colors.length(); ++i) {
            h = mixFloat(h, colors[i].r);
            h = mixFloat(h, colors[i].g);
            h = mixFloat(h, colors[i].b);
            h = mixFloat(h, colors[i].a);
        }
    }
    return h;
}

// MMatrix starts as identity and is overwritten only when the function set attaches to the data.
MMatrix geometryMatrix(const MObject& data) {
    MMatrix matrix;
    MStatus status;
    MFnGeometryData geometry(data, &status);
    if (status) geometry.getMatrix(matrix);
    return matrix;
}

uint64_t hashGeometryMatrix(uint64_t h, const MObject& data) {
    const MMatrix matrix = geometryMatrix(data);
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) h = mixDouble(h, matrix(r, c));
    return h;
}

namespace {

// The mesh of the data object, or the value a null object (0) or a non-mesh (1) folds in.
template <class Fold>
uint64_t overMesh(uint64_t seed, const MObject& data, Fold fold) {
    // Tested before the function set is attached, so null and non-mesh data end in different
    // hashes for the same seed.
    if (data.isNull()) return mixInt(seed, 0);
    MStatus status;
    MFnMesh mesh(data, &status);
    if (!status) return mixInt(seed, 1);
    return fold(seed, mesh);
}

}  // namespace

// The vertex count is added because the surface part holds no points: a vertex that no polygon
// uses would otherwise go unseen.
uint64_t meshSurfaceHash(uint64_t seed, const MObject& meshData) {
    return overMesh(seed, meshData, [](uint64_t h, const MFnMesh& mesh) {
        return hashMeshSurface(mixInt(h, mesh.numVertices()), mesh);
    });
}

// The innermost call runs first, so the order is points, surface, matrix. The matrix is read from
// the data object, which is why the lambda captures it.
uint64_t meshHash(uint64_t seed, const MObject& meshData) {
    return overMesh(seed, meshData, [&](uint64_t h, const MFnMesh& mesh) {
        return hashGeometryMatrix(hashMeshSurface(hashMeshPoints(h, mesh), mesh), meshData);
    });
}

// Of the connectivity only the polygon count is folded, so turning a polygon's corners leaves this
// hash as it was.
uint64_t meshShapeHash(uint64_t seed, const MObject& meshData) {
    return overMesh(seed, meshData, [&](uint64_t h, const MFnMesh& mesh) {
        return hashGeometryMatrix(mixInt(hashMeshPoints(h, mesh), mesh.numPolygons()), meshData);
    });
}

// Sees how the mesh is wired, not where it lies: UVs count by set name and number, colour sets by
// name alone. A single quad starts with 4 vertices, 1 polygon and 4 face vertices.
uint64_t meshTopologyHash(uint64_t seed, const MObject& meshData) {
    return overMesh(seed, meshData, [](uint64_t h, const MFnMesh& mesh) {
        h = mixInt(h, mesh.numVertices());
        h = mixInt(h, mesh.numPolygons());
        h = mixInt(h, mesh.numFaceVertices());
        MIntArray counts, connects;
        mesh.getVertices(counts, connects);
        h = hashInts(h, counts);
        h = hashInts(h, connects);
        h = mixName(h, mesh.currentUVSetName().asChar());
        h = mixInt(h, mesh.numUVs());
        MStringArray sets;
        mesh.getColorSetNames(sets);
        for (unsigned int s = 0; s < sets.length(); ++s) h = mixName(h, sets[s].asChar());
        return h;
    });
}

}  // namespace quorvane::maya
