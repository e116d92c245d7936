#pragma once
// Scalp meshes the benchmarks share.
#include <quorvane/scalp_mesh.h>

#include <cmath>
#include <cstdint>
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

}  // namespace quorvane::bench
