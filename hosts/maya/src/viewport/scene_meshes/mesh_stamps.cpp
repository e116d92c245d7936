// Mesh change stamps from counts, matrices, boxes and sampled points.

#include "mesh_stamps.h"

#include <quorvane/foundation/hash.h>

#include <maya/MBoundingBox.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MSelectionList.h>

namespace quorvane::maya {

namespace {

// Folds a mesh's shape into one 64-bit hash that callers can compare to notice a change. Each
// helper takes the running seed and returns the next, so the order of the steps is part of the
// result. Both public functions end in stampOf and differ in whether the world matrix counts and
// how many points are read. Values are narrowed to float first, so differences below float
// precision go unnoticed.
uint64_t addFloat(uint64_t seed, double v) { return hashCombineFloat(seed, static_cast<float>(v)); }

uint64_t addBox(uint64_t seed, const MBoundingBox& box) {
    const MPoint lo = box.min(), hi = box.max();
    for (double v : {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z}) seed = addFloat(seed, v);
    return seed;
}

// Points at indices (n - 1) i / (samples - 1), or all of them.
uint64_t addPoints(uint64_t seed, const MFnMesh& mesh, int n, int samples) {
    const bool all = samples <= 0 || n <= samples;
    const int count = all ? n : samples;
    MPoint p;
    for (int i = 0; i < count; ++i) {
        // Spreads the samples from first to last vertex: with 1,000 points and 48 samples, i = 1
        // gives 21 and i = 47 gives 999. The 64-bit product avoids overflow on large meshes.
        const int index = all ? i : static_cast<int>((static_cast<int64_t>(n - 1) * i) / (samples - 1));
        if (!mesh.getPoint(index, p)) continue;
        seed = addFloat(addFloat(addFloat(seed, p.x), p.y), p.z);
    }
    return seed;
}

bool isMeshPath(const MDagPath& path) { return path.isValid() && path.hasFn(MFn::kMesh); }

// Counts, then the world matrix when asked, the local box and the points.
uint64_t stampOf(const MDagPath& path, bool withWorld, int samples) {
    if (!isMeshPath(path)) return 0;
    MStatus status;
    MFnMesh mesh(path, &status);
    if (!status) return 0;
    const int n = mesh.numVertices();
    uint64_t seed = hashCombine(hashCombine(0, static_cast<uint64_t>(n)), static_cast<uint64_t>(mesh.numPolygons()));
    // With the matrix, moving the transform alone changes the stamp; without it, only the mesh
    // itself does.
    if (withWorld) {
        const MMatrix world = path.inclusiveMatrix();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) seed = addFloat(seed, world[r][c]);
    }
    seed = addBox(seed, MFnDagNode(path).boundingBox());
    seed = addPoints(seed, mesh, n, samples);
    // 0 is kept for "no mesh", so a hash that happens to be 0 becomes 1.
    return seed == 0 ? 1 : seed;
}

}  // namespace

uint64_t meshStamp(const MDagPath& path) { return stampOf(path, true, 48); }

uint64_t meshStampByName(const MString& name) {
    MSelectionList list;
    MDagPath path;
    if (!list.add(name) || !list.getDagPath(0, path)) return 0;
    // A name may give the transform, which is then extended to its shape.
    if (!path.hasFn(MFn::kMesh) && !path.extendToShape()) return 0;
    // Small meshes hash every point; large ones 64 samples.
    MStatus status;
    const int n = MFnMesh(path, &status).numVertices();
    return stampOf(path, false, status && n > 4096 ? 64 : 0);
}

}  // namespace quorvane::maya
