#pragma once
// Scalp meshes and strands on them that the benchmarks share.
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane::bench {

// A wavy n x n grid over [0, 1]^2: (n + 1)^2 points, 2 n^2 triangles, or n^2
// quads when asked.
inline ScalpMesh wavyGrid(int n, bool asQuads = false) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = static_cast<float>(i) / static_cast<float>(n);
            const float y = static_cast<float>(j) / static_cast<float>(n);
            points.push_back({x, y, 0.05f * std::sin(20.0f * x) * std::cos(15.0f * y)});
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            triangles.push_back({a, b, c});
            triangles.push_back({a, c, d});
        }
    }
    ScalpMesh mesh(std::move(points), std::move(triangles));
    if (asQuads) mesh.setPolygons(std::vector<int32_t>(static_cast<size_t>(n) * n, 2));
    return mesh;
}

// A head-sized patch, 20 units across: the wavy grid at 316, scaled.
inline ScalpMesh headPatch() {
    ScalpMesh grid = wavyGrid(316);
    for (Vec3f& p : grid.points) p = p * 20.0f;
    return ScalpMesh(std::move(grid.points), std::move(grid.triangles));
}

// Strand s's root on the mesh, spread by a hash of s over its triangles.
inline StrandRoot hashedRoot(const ScalpMesh& mesh, std::size_t s) {
    const uint64_t h = (s + 1) * 0x9e3779b97f4a7c15ull;
    const float u = static_cast<float>((h >> 40) & 0xffff) / 65536.0f * 0.5f;
    const float v = static_cast<float>((h >> 24) & 0xffff) / 65536.0f * 0.5f;
    return StrandRoot{static_cast<int32_t>((h >> 8) % mesh.triangles.size()), u, v};
}

// `count` strands of `points` points on hashed roots of `mesh`, ids 0 to
// count - 1; shape(s, i, t, root, normal) places point i (t = i / (points - 1)).
template <class Shape>
std::shared_ptr<StrandSet> hashedStrands(const ScalpMesh& mesh, std::size_t count, std::size_t points, Shape shape) {
    auto set = std::make_shared<StrandSet>();
    set->resizeUniform(count, points);
    std::vector<uint64_t>& ids = set->mutableIds();
    std::vector<StrandRoot>& roots = set->mutableRoots();
    std::vector<Vec3f>& positions = set->mutablePositions();
    parallelRange(
        0, count,
        [&](std::size_t s) {
            const StrandRoot root = hashedRoot(mesh, s);
            ids[s] = s;
            roots[s] = root;
            const Vec3f p = mesh.positionAt(root);
            const Vec3f n = mesh.normalAt(root);
            for (std::size_t i = 0; i < points; ++i) {
                const float t = static_cast<float>(i) / static_cast<float>(points - 1);
                positions[s * points + i] = shape(s, i, t, p, n);
            }
        },
        1024);
    return set;
}

}  // namespace quorvane::bench
