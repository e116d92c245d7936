#pragma once

// Boxes and constants shared by the scalp tree's build and its queries.

#include <quorvane/scalp/scalp_mesh.h>

#include <vector>

namespace quorvane::detail {

inline constexpr float kMaxFloat = 3.4028235e38f;

// Traversal stack depth; median splits keep the tree's depth logarithmic.
inline constexpr int kTreeStackSize = 64;

inline float axisOf(const Vec3f& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// Grows only on strict comparisons, so a NaN coordinate never enters.
struct TreeBox {
    Vec3f min{kMaxFloat, kMaxFloat, kMaxFloat};
    Vec3f max{-kMaxFloat, -kMaxFloat, -kMaxFloat};

    void grow(const Vec3f& p) {
        if (p.x < min.x) min.x = p.x;
        if (p.y < min.y) min.y = p.y;
        if (p.z < min.z) min.z = p.z;
        if (p.x > max.x) max.x = p.x;
        if (p.y > max.y) max.y = p.y;
        if (p.z > max.z) max.z = p.z;
    }
};

// The tree's triangle corners by coordinate, for the closest-point query's
// leaf test.
void fitTriangleCorners(const ScalpMesh& mesh, ScalpMesh::FittedBvh& target);

// The largest |coordinate| of the points; the scale of query tolerances.
float maxAbsCoordinate(const std::vector<Vec3f>& points);

// 1e-5 of the larger of the tree's and the query's scale.
float queryTolerance(const ScalpMesh::FittedBvh& tree, const Vec3f& p);

// The tree whose answers need no checking: the mesh's own when it was built
// for this pose, else the fresh one once built; null while only a refitted
// tree exists. The mesh must have triangles and a tree.
const ScalpMesh::FittedBvh* settledBvh(const ScalpMesh& mesh);

// Whether q lies in the triangle's bounding box grown by `tolerance`: a
// refitted tree's answer outside it may come from a stale box.
bool pointNearTriangleBox(const ScalpMesh& mesh, uint32_t triangle, const Vec3f& q, float tolerance);

// The surface point at (u, v) of the triangle, with its interpolated normal.
SurfacePoint surfacePointOn(const ScalpMesh& mesh, uint32_t triangle, float u, float v);

}  // namespace quorvane::detail
