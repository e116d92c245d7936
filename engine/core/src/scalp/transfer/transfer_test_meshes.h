#pragma once

// Small scalps for the transfer tests: a dome over a grid, with corner UVs.

#include <quorvane/scalp/scalp_mesh.h>

#include <functional>
#include <memory>
#include <vector>

namespace quorvane::testing {

using PointMap = std::function<Vec3f(const Vec3f&)>;

// A dome z = 1 - 0.5 (x^2 + y^2) over [-1, 1]^2, n x n quads of two triangles,
// each point passed through `warp`; UVs (x + 1) / 2, (y + 1) / 2 scaled by uvScale.
inline std::shared_ptr<const ScalpMesh> dome(int n = 8, const PointMap& warp = nullptr, float uvScale = 1.0f,
                                             bool withUvs = true) {
    std::vector<Vec3f> points;
    std::vector<Vec2f> gridUv;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = -1.0f + 2.0f * float(i) / float(n);
            const float y = -1.0f + 2.0f * float(j) / float(n);
            const Vec3f p(x, y, 1.0f - 0.5f * (x * x + y * y));
            points.push_back(warp ? warp(p) : p);
            gridUv.emplace_back(uvScale * float(i) / float(n), uvScale * float(j) / float(n));
        }
    }
    std::vector<ScalpMesh::Triangle> triangles;
    std::vector<Vec2f> uvs;
    const auto at = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const ScalpMesh::Triangle a = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            const ScalpMesh::Triangle b = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            for (const auto& t : {a, b}) {
                triangles.push_back(t);
                for (int c : t) uvs.push_back(gridUv[size_t(c)]);
            }
        }
    }
    auto mesh = std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
    if (withUvs) mesh->setCornerUvs(std::move(uvs));
    return mesh;
}

// A single triangle with the given corners and corner UVs.
inline std::shared_ptr<const ScalpMesh> triangle(const Vec3f& a, const Vec3f& b, const Vec3f& c,
                                                 const std::vector<Vec2f>& uvs) {
    auto mesh = std::make_shared<ScalpMesh>(std::vector<Vec3f>{a, b, c}, std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    if (!uvs.empty()) mesh->setCornerUvs(uvs);
    return mesh;
}

// A strip of `count` triangles whose UVs each cover the whole square, as
// exporters write per-face 0-1 UVs: every triangle enters every cell of a
// UV grid.
inline std::shared_ptr<const ScalpMesh> wholeSquarePerFace(std::size_t count) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    std::vector<Vec2f> uvs;
    for (std::size_t t = 0; t < count; ++t) {
        const float x = static_cast<float>(t);
        const int32_t first = static_cast<int32_t>(points.size());
        points.insert(points.end(), {Vec3f(x, 0, 0), Vec3f(x + 1, 0, 0), Vec3f(x, 1, 0)});
        triangles.push_back({first, first + 1, first + 2});
        uvs.insert(uvs.end(), {Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1)});
    }
    auto mesh = std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
    mesh->setCornerUvs(std::move(uvs));
    return mesh;
}

}  // namespace quorvane::testing
